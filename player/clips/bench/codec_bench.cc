// Speed of the player's codecs beside the ffmpeg tool on the same input and thread count:
// 3840x1920 H.264 and 10-bit HEVC decoding (and HEVC to NV12), libx264 encoding, and the ProRes
// session (UYVY in, converted to 10-bit 4:2:2 by the session) beside prores_ks profile 2. Each
// pair reports frames per second; the tool's figure includes its start-up and demuxing, about
// 0.1 s a run. The media are made at start-up in a temporary folder removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clips/FFmpegDecoder.h"
#include "clips/FFmpegEncoder.h"
#include "clips/ProresEncoder.h"
#include "clips/test/clips_test_support.h"
#include "clips/test/encode_test_support.h"
#include "logging/llog.h"
#include "platform/videotoolbox/vt_test_seam.h"

namespace vlm {
namespace {

constexpr int kThreads = 4;
// The tool's raw-video arguments spell this size out as 1920x960. Raw files carry no header, so a
// change here alone would make ffmpeg cut the data into pictures at the wrong offsets.
constexpr int kEncodeWidth = 1920;
constexpr int kEncodeHeight = 960;
constexpr int kEncodeFrames = 30;

// Built on the first Get and then shared. The benchmarks call Get before their timing loops, so
// neither the ffmpeg runs that make the files nor the drawing of the frames counts towards a
// result.
struct Media {
  static Media& Get() {
    static Media media;
    return media;
  }
  std::string h264, hevc10, yuv, uyvy;
  test::Stream h264_stream, hevc10_stream;
  std::vector<std::shared_ptr<AVFrame>> yuv_frames, uyvy_frames;

 private:
  Media() {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    auto& fixtures = test::MediaFixtures::Get();
    // Thirty frames at 30 fps, one second of video. The decoding benchmarks give the tool's frame
    // count as a literal 30, so the two numbers have to change together.
    const std::vector<std::string> source = {"-f", "lavfi", "-i",
                                             "testsrc2=size=3840x1920:rate=30", "-frames:v", "30"};
    auto with = [&](std::vector<std::string> args) {
      std::vector<std::string> all = source;
      all.insert(all.end(), args.begin(), args.end());
      return all;
    };
    h264 = fixtures.Make("bench_h264.mp4", with({"-c:v", "libx264", "-preset", "veryfast",
                                                  "-pix_fmt", "yuv420p"}));
    hevc10 = fixtures.Make("bench_hevc10.mp4",
                           with({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le"}));
    h264_stream = test::ReadStream(h264);
    hevc10_stream = test::ReadStream(hevc10);
    // The same pictures feed the encoders from memory and, through the raw files, the tool: planar
    // 4:2:0 for x264 and packed UYVY for ProRes.
    for (int i = 0; i < kEncodeFrames; ++i) {
      yuv_frames.push_back(test::PatternFrame(kEncodeWidth, kEncodeHeight, AV_PIX_FMT_YUV420P, i));
      uyvy_frames.push_back(test::PatternFrame(kEncodeWidth, kEncodeHeight, AV_PIX_FMT_UYVY422, i));
    }
    yuv = Raw("frames.yuv", yuv_frames);
    uyvy = Raw("frames.uyvy", uyvy_frames);
  }
  // Writes the frames back to back with alignment 1, which drops the row padding that linesize may
  // include; the rawvideo reader expects none. At 1920x960 a YUV420P picture takes 2764800 bytes
  // and a UYVY one 3686400.
  std::string Raw(const std::string& name, const std::vector<std::shared_ptr<AVFrame>>& frames) {
    const std::string path = test::MediaFixtures::Get().dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& f : frames) {
      const auto format = static_cast<AVPixelFormat>(f->format);
      const int size = av_image_get_buffer_size(format, f->width, f->height, 1);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      av_image_copy_to_buffer(bytes.data(), size, f->data, f->linesize, format, f->width,
                              f->height, 1);
      out.write(reinterpret_cast<const char*>(bytes.data()), size);
    }
    return path;
  }
};

// One iteration is one whole run of the tool. The frame count comes from the caller and is not
// read from the tool's output, so it must equal what the input holds or the rate is wrong.
void RunTool(benchmark::State& state, const std::vector<std::string>& args, int frames) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                   "error", "-benchmark"};
  argv.insert(argv.end(), args.begin(), args.end());
  for (auto _ : state) {
    std::string output;
    if (vlm_test::RunProgram(argv, &output) != 0) {
      state.SkipWithError(output.c_str());
      return;
    }
  }
  // The library multiplies the counter by the iterations and divides it by the elapsed time: 30
  // frames, 3 iterations and 1.5 s give 60 fps.
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

// Opens a new decoder in each iteration, so set-up is timed here as the tool's start-up is there.
// The packets were read beforehand, so demuxing is not timed.
void Decode(benchmark::State& state, const test::Stream& stream, bool nv12) {
  if (!stream.ok()) {
    state.SkipWithError("no media");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) {
    FFmpegDecoder decoder;
    OutputSettings settings = test::SettingsFor(stream, false);
    settings[OutputSettingKey::kThreads] = kThreads;
    settings[OutputSettingKey::kForce10BitVideoOutputNV12] = nv12;
    if (decoder.Open(settings)) {
      state.SkipWithError("open failed");
      return;
    }
    frames = test::DecodeAll(decoder, stream.packets).size();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames),
                                             benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeH264(benchmark::State& state) { Decode(state, Media::Get().h264_stream, false); }
void BM_FFmpegDecodeH264(benchmark::State& state) {
  RunTool(state, {"-threads", std::to_string(kThreads), "-i", Media::Get().h264, "-f", "null", "-"},
          30);
}
void BM_DecodeHEVC10(benchmark::State& state) { Decode(state, Media::Get().hevc10_stream, false); }
void BM_FFmpegDecodeHEVC10(benchmark::State& state) {
  RunTool(state,
          {"-threads", std::to_string(kThreads), "-i", Media::Get().hevc10, "-f", "null", "-"}, 30);
}
void BM_DecodeHEVC10ToNV12(benchmark::State& state) {
  Decode(state, Media::Get().hevc10_stream, true);
}
void BM_FFmpegDecodeHEVC10ToNV12(benchmark::State& state) {
  RunTool(state, {"-threads", std::to_string(kThreads), "-i", Media::Get().hevc10, "-pix_fmt",
                  "nv12", "-f", "null", "-"},
          30);
}

// Preset, bit rate, thread count and frame rate repeat the tool's arguments in
// BM_FFmpegEncodeX264; change both or the pair compares different work.
void BM_EncodeX264(benchmark::State& state) {
  const auto& frames = Media::Get().yuv_frames;
  for (auto _ : state) {
    InputSettings s;
    s[InputSettingKey::kCodecID] = AV_CODEC_ID_H264;
    s[InputSettingKey::kEnableVideoHwaccel] = false;
    s[InputSettingKey::kTimebase] = AVRational{1, 30};
    s[InputSettingKey::kVideoFramerate] = AVRational{30, 1};
    s[InputSettingKey::kVideoPixelFormat] = AV_PIX_FMT_YUV420P;
    s[InputSettingKey::kVideoWidth] = kEncodeWidth;
    s[InputSettingKey::kVideoHeight] = kEncodeHeight;
    s[InputSettingKey::kVideoBitrate] = 8000000;
    s[InputSettingKey::kPreset] = std::string("veryfast");
    s[InputSettingKey::kThreads] = kThreads;
    FFmpegEncoder encoder;
    if (encoder.Open(s)) {
      state.SkipWithError("open failed");
      return;
    }
    std::vector<std::shared_ptr<ZelPacket>> packets;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Counts in the 1/30 time base, so frame 15 is at 0.5 s. The frames are reused by each
      // iteration and get the same times again.
      frames[i]->pts = static_cast<int64_t>(i);
      encoder.EncodeFrame(frames[i], packets);
    }
    encoder.SendEOF(packets);
    benchmark::DoNotOptimize(packets.size());
  }
  state.counters["fps"] =
      benchmark::Counter(kEncodeFrames, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_FFmpegEncodeX264(benchmark::State& state) {
  RunTool(state,
          {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x960", "-r", "30", "-i",
           Media::Get().yuv, "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8000000",
           "-x264-params", "force-cfr=1", "-threads", std::to_string(kThreads), "-f", "null", "-"},
          kEncodeFrames);
}

void BM_EncodeProResSession(benchmark::State& state) {
  vtseam::VTTestSeamScope seam;
  const auto& frames = Media::Get().uyvy_frames;
  for (auto _ : state) {
    // A new context for each run, because the encoder's constructor writes its settings into the
    // shared one. Size, time base and rate are the caller's part and are filled in before Open.
    auto ctx = NewAVEncodeContextFromID(AV_CODEC_ID_PRORES);
    ctx->width = kEncodeWidth;
    ctx->height = kEncodeHeight;
    ctx->time_base = AVRational{1, 30};
    ctx->framerate = AVRational{30, 1};
    ProresEncoder encoder(ctx);
    if (encoder.Open() != 0) {
      state.SkipWithError("open failed");
      return;
    }
    size_t packets = 0;
    std::shared_ptr<ZelPacket> pkt;
    for (const auto& frame : frames) {
      // EAGAIN is the cue to empty the packet queue and offer the same frame again; any other
      // result ends the loop and moves on to the next frame.
      while (encoder.SendFrame(frame) == AVERROR(EAGAIN)) {
        while (encoder.ReceivePacket(pkt) == 0) ++packets;
      }
    }
    // Finishing can be put off in the same way, so it is retried before the last drain collects
    // what remains.
    while (encoder.SendEOF() == AVERROR(EAGAIN)) {
      while (encoder.ReceivePacket(pkt) == 0) ++packets;
    }
    while (encoder.ReceivePacket(pkt) == 0) ++packets;
    benchmark::DoNotOptimize(packets);
  }
  state.counters["fps"] =
      benchmark::Counter(kEncodeFrames, benchmark::Counter::kIsIterationInvariantRate);
}
// The first -pix_fmt describes the raw input and the second asks for 10-bit 4:2:2, so the tool
// converts from UYVY as the session does.
void BM_FFmpegEncodeProRes(benchmark::State& state) {
  RunTool(state,
          {"-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x960", "-r", "30", "-i",
           Media::Get().uyvy, "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le",
           "-f", "null", "-"},
          kEncodeFrames);
}

// Wall-clock time is needed because work runs in codec threads and in a child process, which the
// benchmark thread's CPU time would miss. Iterations(3) fixes the run count instead of letting the
// library search for one.
#define VLM_PAIR(ours, theirs)                                                        \
  BENCHMARK(ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);      \
  BENCHMARK(theirs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

VLM_PAIR(BM_DecodeH264, BM_FFmpegDecodeH264);
VLM_PAIR(BM_DecodeHEVC10, BM_FFmpegDecodeHEVC10);
VLM_PAIR(BM_DecodeHEVC10ToNV12, BM_FFmpegDecodeHEVC10ToNV12);
VLM_PAIR(BM_EncodeX264, BM_FFmpegEncodeX264);
VLM_PAIR(BM_EncodeProResSession, BM_FFmpegEncodeProRes);

}  // namespace
}  // namespace vlm
