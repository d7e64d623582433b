// Connect to the first sample of a file clip: from its front cache (a 1920x960 clip, our own
// cache; no peer does this step) and, without a cache, after a seek to a mid-GOP time of a
// 3840x1920 H.264 clip beside the same seek and decode written on libavformat/libavcodec and
// beside the ffmpeg tool's accurate seek of one frame; then frames per second over a whole clip
// beside `ffmpeg -threads N -i clip.mp4 -f null -`. Same file, time and thread count in each
// pair. The files are made at start-up in a temporary folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "logging/llog.h"
#include "reader/test/reader_test_support.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

// Shared by the reader options, the libav decoder and the ffmpeg command lines, so each pair runs
// with the same setting.
constexpr int kThreads = 4;
constexpr double kSeekMs = 1400;  // frame 42 at 30 fps: mid-GOP (key frames every 30)

// Encodes 3 s at 30 fps, which is 90 frames. A GOP of 30 with scene-cut detection off puts key
// frames at 0, 30 and 60 only, so the cost of a seek to a given time is predictable. The B-frames
// make decode order differ from display order.
std::string Make(const std::string& name, const std::string& size) {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  return test::MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=3", "-c:v",
             "libx264", "-preset", "veryfast", "-g", "30", "-bf", "2", "-sc_threshold", "0",
             "-pix_fmt", "yuv420p"});
}
// The file is encoded when a benchmark first asks for it, so a filtered run does not pay for the
// size it does not use.
const std::string& Small() {
  static const std::string path = Make("bench_1920x960.mp4", "1920x960");
  return path;
}
const std::string& Large() {
  static const std::string path = Make("bench_3840x1920.mp4", "3840x1920");
  return path;
}

PreviewerOptions Options() {
  PreviewerOptions options;
  // Keeps decoding in software, so that it can be compared with the libavcodec and ffmpeg runs.
  options[PreviewerOptionKey::kEnableVideoHWAccel] = false;
  options[PreviewerOptionKey::kDecoderThreads] = kThreads;
  return options;
}

void BM_FrontCacheConnectToFirstSample(benchmark::State& state) {
  auto clip = test::BuiltClip(Small(), AVType::VIDEO, 0, 3000, 3000);
  auto source = test::SourceFor(*clip);
  // Declared before the reader so that the folder outlives it.
  vlm_test::TempDir dir;
  FileClipFrameReader reader(clip, source.get(), nullptr, Options());
  reader.interrupter = std::make_shared<Interrupter>();
  reader.cacheDirectory = dir.path();
  // The cache is written once before timing starts. A non-null result is an error and ends the
  // benchmark.
  if (reader.PrepareCache()) return state.SkipWithError("cache");
  for (auto _ : state) {
    std::shared_ptr<MediaSample> s;
    if (reader.Connect() || reader.NextSample(&s) || !s) return state.SkipWithError("read");
    benchmark::DoNotOptimize(s->frame_->data[0]);
    // Disconnecting and resetting the source prepare the next round and are kept out of the
    // measured time.
    state.PauseTiming();
    reader.Disconnect();
    source->Reset(AVType::VIDEO);
    state.ResumeTiming();
  }
}

void BM_ReaderSeekConnectToFirstSample(benchmark::State& state) {
  auto clip = test::BuiltClip(Large(), AVType::VIDEO, 0, 3000, 3000);
  auto source = test::SourceFor(*clip);
  FileClipFrameReader reader(clip, source.get(), nullptr, Options());
  for (auto _ : state) {
    // The clip and the source are each set to the target time before connecting, and this
    // positioning is part of what is timed.
    clip->SeekToMediaTime(kSeekMs);
    source->Reset(AVType::VIDEO);
    source->SetSeekTime(kSeekMs, AVType::VIDEO);
    std::shared_ptr<MediaSample> s;
    if (reader.Connect() || reader.NextSample(&s) || !s) return state.SkipWithError("read");
    // Frame 42 lies at 42 * 1000 / 30 = 1400 ms exactly. The check rejects a run that delivers
    // another frame, such as the key frame at 1000 ms, which would look faster for doing less
    // work.
    if (std::llround(s->meta->frame_time_ms) != kSeekMs) return state.SkipWithError("frame");
    benchmark::DoNotOptimize(s->frame_->data[0]);
    state.PauseTiming();
    reader.Disconnect();
    state.ResumeTiming();
  }
}

// The hand-written counterpart of the reader's seek: go back to a key frame, then decode and
// discard until the target is reached. The file is opened and probed once outside the loop, while
// the decoder is created afresh in each round.
void BM_LibavSeekDecode(benchmark::State& state) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, Large().c_str(), nullptr, nullptr) < 0) {
    return state.SkipWithError("open");
  }
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Converts milliseconds to the stream's own ticks so it can be compared with pts. With a time
  // base of 1/15360, 1400 ms becomes 21504.
  const int64_t target = av_rescale_q(static_cast<int64_t>(kSeekMs), AVRational{1, 1000},
                                      stream->time_base);
  for (auto _ : state) {
    // The reader opens its decoder on each connect too.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, stream->codecpar);
    ctx->thread_count = kThreads;
    ctx->pkt_timebase = stream->time_base;
    avcodec_open2(ctx, codec, nullptr);
    // Lands on the key frame at or before the target, here frame 30, so frames 30 to 41 are
    // decoded and thrown away. The new decoder context has no frames left over from an earlier
    // position, so no flush is needed.
    av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD);
    bool found = false, eof = false;
    while (!found) {
      if (!eof) {
        if (av_read_frame(format, pkt) < 0) {
          eof = true;
          // A null packet starts draining: the decoder gives up the frames it holds back for
          // threading and reordering. The eof flag keeps it from being sent twice.
          avcodec_send_packet(ctx, nullptr);
        } else {
          // The loop below takes out all ready frames before the next packet is read, so the
          // decoder has room for it. Packets of other streams are dropped.
          if (pkt->stream_index == index) avcodec_send_packet(ctx, pkt);
          av_packet_unref(pkt);
        }
      }
      while (!found && avcodec_receive_frame(ctx, frame) == 0) {
        // Frames come out in display order, so the first with pts at or past the target is the
        // wanted one. It stays referenced until it has been used, and earlier ones are released at
        // once.
        found = frame->pts >= target;
        if (!found) av_frame_unref(frame);
      }
      // After the drain no more frames can come; without this exit the loop would spin for ever on
      // a target past the last frame.
      if (eof && !found) break;
    }
    // Freed ahead of the check so that the failure path releases it too. The frame holds its own
    // reference to its buffer, so its data stays valid.
    avcodec_free_context(&ctx);
    if (!found) return state.SkipWithError("decode");
    benchmark::DoNotOptimize(frame->data[0]);
    av_frame_unref(frame);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&format);
}

void BM_FFmpegToolSeekOneFrame(benchmark::State& state) {
  const std::string at = std::to_string(kSeekMs / 1000.0);
  for (auto _ : state) {
    // Placing -ss before -i makes ffmpeg seek in the input and decode up to the exact time,
    // instead of decoding from the start. Each iteration also includes starting the process.
    const int status = vlm_test::RunProgram(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-threads", std::to_string(kThreads),
         "-ss", at, "-i", Large(), "-frames:v", "1", "-f", "null", "-"});
    if (status != 0) return state.SkipWithError("ffmpeg");
  }
}

void BM_ReaderWholeClip(benchmark::State& state) {
  auto clip = test::BuiltClip(Small(), AVType::VIDEO, 0, 3000, 3000);
  auto source = test::SourceFor(*clip);
  FileClipFrameReader reader(clip, source.get(), nullptr, Options());
  int64_t frames = 0;
  for (auto _ : state) {
    if (reader.Connect()) return state.SkipWithError("connect");
    test::ReadResult r = test::ReadAll(reader);
    // The clip has 3 s * 30 fps = 90 frames; any other count means the run did not do the full
    // work and its rate would mislead.
    if (r.error || r.samples.size() != 90) return state.SkipWithError("read");
    frames += static_cast<int64_t>(r.samples.size());
    // Unlike in the connect benchmarks, the teardown is timed here, as the tool's run also
    // includes its own.
    reader.Disconnect();
    source->Reset(AVType::VIDEO);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FFmpegToolWholeClip(benchmark::State& state) {
  int64_t frames = 0;
  for (auto _ : state) {
    const int status = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error",
                                             "-threads", std::to_string(kThreads), "-i", Small(),
                                             "-f", "null", "-"});
    if (status != 0) return state.SkipWithError("ffmpeg");
    // The tool's frames are not counted but taken from the length of the same file. Ten runs in
    // 1.5 s would report 900 / 1.5 = 600 fps.
    frames += 90;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Wall time is used because decoder threads and child processes do work that the CPU time of the
// benchmark thread does not show.
BENCHMARK(BM_FrontCacheConnectToFirstSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderSeekConnectToFirstSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavSeekDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegToolSeekOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderWholeClip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegToolWholeClip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm
