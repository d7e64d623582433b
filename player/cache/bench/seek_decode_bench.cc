// Seek plus decode to a mid-GOP time of a 3840x2160 H.264 file: the reader and its decoding
// output beside the same seek and decode written directly on libavformat/libavcodec, with the
// same thread count; and the ffmpeg tool's accurate seek of one frame for the record (its figure
// includes start-up and probing). The file is made at start-up in a temporary folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/MediaAsset.h"
#include "cache/MediaAssetReader.h"
#include "cache/MediaAssetReaderFrameOutput.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

// Shared by all three benchmarks, so the timings compare decoding with equal parallelism.
constexpr int kThreads = 4;
constexpr int64_t kTargetMs = 1360;  // frame 34: mid-GOP (key frames every 24 frames)

const std::string& File() {
  // Built on the first call and then reused, so every benchmark reads the same clip and encoding
  // happens once.
  static const std::string path = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    // Scene-cut detection is off (-sc_threshold 0), so key frames stay at multiples of 24. At 25
    // fps a frame lasts 40 ms: the key frame before 1360 ms is frame 24 at 960 ms.
    return test::MediaFixtures::Get().Make(
        "bench_4k_h264.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25:duration=2", "-c:v", "libx264",
         "-preset", "veryfast", "-g", "24", "-bf", "2", "-sc_threshold", "0", "-pix_fmt",
         "yuv420p"});
  }();
  return path;
}

// Opening the file and starting the reader stay outside the loop, so only the seek and the decode
// up to the target are timed.
void BM_ReaderSeekDecode(benchmark::State& state) {
  auto asset = std::make_shared<MediaAsset>(File(), 0);
  if (asset->Load()) return state.SkipWithError("load");
  auto track = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  const int64_t target = av_rescale_q(kTargetMs, AVRational{1, 1000}, track->time_base);
  OutputSettings settings;
  // Software decoding, to match the plain libavcodec decoder in the next benchmark.
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  settings[OutputSettingKey::kThreads] = kThreads;
  auto reader = std::make_shared<MediaAssetReader>(asset);
  auto output = std::make_shared<MediaAssetReaderFrameOutput>(track, settings, nullptr);
  reader->AddOutput(output);
  if (reader->StartReading()) return state.SkipWithError("open");
  for (auto _ : state) {
    reader->Seek(track->stream_index, target, AVSEEK_FLAG_BACKWARD);
    output->Flush();
    std::shared_ptr<MediaSample> frame;
    auto err = output->NextSampleToTime(
        frame, target, MediaAssetReaderFrameOutput::SAMPLE_AFTER_TIME);
    // The target falls exactly on a frame, so any other pts means the seek or the decode went
    // astray and the timing would be meaningless.
    if (err || !frame || frame->frame_->pts != target) return state.SkipWithError("decode");
    benchmark::DoNotOptimize(frame->frame_->data[0]);
  }
}

void BM_LibavSeekDecode(benchmark::State& state) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, File().c_str(), nullptr, nullptr) < 0) {
    return state.SkipWithError("open");
  }
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, stream->codecpar);
  ctx->thread_count = kThreads;
  ctx->pkt_timebase = stream->time_base;
  avcodec_open2(ctx, codec, nullptr);
  const int64_t target = av_rescale_q(kTargetMs, AVRational{1, 1000}, stream->time_base);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD);
    // Drops frames left from the previous iteration and ends a drain, after which the decoder
    // would otherwise refuse new packets.
    avcodec_flush_buffers(ctx);
    bool found = false, eof = false;
    while (!found) {
      if (!eof) {
        if (av_read_frame(format, pkt) < 0) {
          eof = true;
          // A null packet starts draining: frames held back for reordering or by decoder threads
          // still come out. It is sent once, since eof stays set.
          avcodec_send_packet(ctx, nullptr);
        } else {
          if (pkt->stream_index == index) avcodec_send_packet(ctx, pkt);
          av_packet_unref(pkt);
        }
      }
      // Takes every ready frame before the next packet is sent, so the decoder has room for it.
      // Frames 24 to 33 are dropped and frame 34, the eleventh, ends the search.
      while (!found && avcodec_receive_frame(ctx, frame) == 0) {
        found = frame->pts >= target;
        if (!found) av_frame_unref(frame);
      }
      // The drain has given its last frame; without this the loop would never end.
      if (eof && !found) break;
    }
    if (!found) return state.SkipWithError("decode");
    benchmark::DoNotOptimize(frame->data[0]);
    av_frame_unref(frame);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&format);
}

void BM_FFmpegToolSeekOneFrame(benchmark::State& state) {
  // Dividing by 1000.0 keeps the fraction, giving "1.360000"; integer division would give 1.
  const std::string at = std::to_string(kTargetMs / 1000.0);
  for (auto _ : state) {
    // Placed before -i, -threads applies to the decoder and -ss seeks the input.
    const int status = vlm_test::RunProgram(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-threads", std::to_string(kThreads),
         "-ss", at, "-i", File(), "-frames:v", "1", "-f", "null", "-"});
    if (status != 0) return state.SkipWithError("ffmpeg");
  }
}

// Wall time, because the work runs on decoder threads or in a child process, which the main
// thread's CPU time would miss.
BENCHMARK(BM_ReaderSeekDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavSeekDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegToolSeekOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm

