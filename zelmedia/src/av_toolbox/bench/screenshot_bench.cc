// ScreenshotAt on a 5.7K HEVC file beside the same shot written against libavformat and
// libavcodec in this process (a decoder per shot, or one kept across shots) and beside the
// ffmpeg tool taking the same picture (`ffmpeg -threads 1 -ss T -i in.mp4 -frames:v 1 -f null
// -`), all decoding with one thread; "faults" counts the minor page faults of a shot.
// The file is encoded at start-up with libx265 ultrafast: 3 s at 30 frames per second, a
// closed GOP of 30 frames, so 1.0 s and 2.0 s are key frames and 1.5 s lies mid-GOP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av_toolbox/bench/fault_counter.h"
#include "iosource/ffmpeg_util.h"
#include "video_parser.h"
#include "vlm_test/test_support.h"

namespace {

// Runs the ffmpeg tool with `args`; its output goes to /dev/null. True on exit status 0.
bool RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                  "error"};
  all.insert(all.end(), args.begin(), args.end());
  return vlm_test::RunProgram(all) == 0;
}

// The fixture, made once; removed with its folder at exit.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture instance;
    return instance;
  }
  const std::string& path() const { return path_; }

 private:
  Fixture() {
    if (!dir_.ok()) return;
    const std::string out = dir_.File("in.mp4");
    if (RunTool({"-y", "-f", "lavfi", "-i", "testsrc2=size=5760x2880:rate=30:duration=3",
                 "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                 "keyint=30:min-keyint=30:scenecut=0:bframes=0:open-gop=0:log-level=error",
                 "-tag:v", "hvc1", "-pix_fmt", "yuv420p", out})) {
      path_ = out;
    }
  }
  vlm_test::TempDir dir_{"screenshot_bench"};
  std::string path_;
};

// Seek and decode on an opened parser (the file is probed once).
void BM_ScreenshotAt(benchmark::State& state) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  vlm::InitFFmpeg();
  vlm::VideoParser parser(path);
  if (!parser.Open()) return state.SkipWithError("open failed");
  const int64_t faults_before = vlm::bench::MinorFaults();
  for (auto _ : state) {
    std::shared_ptr<AVFrame> frame;
    if (parser.ScreenshotAt(state.range(0), frame) != 0) return state.SkipWithError("failed");
    benchmark::DoNotOptimize(frame.get());
  }
  state.counters["faults"] = benchmark::Counter(
      static_cast<double>(vlm::bench::MinorFaults() - faults_before), benchmark::Counter::kAvgIterations);
}

// Open, probe, seek and decode each time, as the tool does.
void BM_OpenAndScreenshotAt(benchmark::State& state) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  vlm::InitFFmpeg();
  for (auto _ : state) {
    vlm::VideoParser parser(path);
    std::shared_ptr<AVFrame> frame;
    if (!parser.Open() || parser.ScreenshotAt(state.range(0), frame) != 0) {
      return state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(frame.get());
  }
}

// The same screenshots written against libavformat and libavcodec directly, in this process:
// seek back to the key frame, decode its packet with one thread. With `keep_decoder` the
// decoding context lives across shots (flushed between them), as a caller taking many
// screenshots of one file could write it; otherwise each shot opens its own, as one shot does.
class PeerScreenshots {
 public:
  explicit PeerScreenshots(const std::string& path) {
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) return;
    fmt_->max_analyze_duration = 1000000;
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return;
    video_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~PeerScreenshots() {
    avcodec_free_context(&kept_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avformat_close_input(&fmt_);
  }
  PeerScreenshots(const PeerScreenshots&) = delete;
  PeerScreenshots& operator=(const PeerScreenshots&) = delete;
  bool ok() const { return video_ >= 0 && pkt_ != nullptr && frame_ != nullptr; }

  bool At(int64_t time_ms, bool keep_decoder) {
    AVStream* st = fmt_->streams[video_];
    const int64_t target = av_rescale_q(time_ms, AVRational{1, 1000}, st->time_base);
    if (av_seek_frame(fmt_, video_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    AVCodecContext* ctx = keep_decoder ? kept_ : nullptr;
    if (ctx == nullptr) {
      ctx = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
      if (ctx == nullptr || avcodec_parameters_to_context(ctx, st->codecpar) < 0 ||
          avcodec_open2(ctx, nullptr, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return false;
      }
      ctx->pkt_timebase = st->time_base;
      if (keep_decoder) kept_ = ctx;
    } else {
      avcodec_flush_buffers(ctx);
    }
    bool ok = false;
    while (av_read_frame(fmt_, pkt_) >= 0) {
      const bool video = pkt_->stream_index == video_;
      if (video) ok = avcodec_send_packet(ctx, pkt_) >= 0;
      av_packet_unref(pkt_);
      if (video) break;
    }
    ok = ok && avcodec_send_packet(ctx, nullptr) >= 0 && avcodec_receive_frame(ctx, frame_) == 0;
    av_frame_unref(frame_);
    if (!keep_decoder) avcodec_free_context(&ctx);
    return ok;
  }

 private:
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* kept_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  int video_ = -1;
};

void RunPeerAt(benchmark::State& state, bool keep_decoder) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  PeerScreenshots peer(path);
  if (!peer.ok()) return state.SkipWithError("peer open failed");
  const int64_t faults_before = vlm::bench::MinorFaults();
  for (auto _ : state) {
    if (!peer.At(state.range(0), keep_decoder)) return state.SkipWithError("peer failed");
  }
  state.counters["faults"] = benchmark::Counter(
      static_cast<double>(vlm::bench::MinorFaults() - faults_before), benchmark::Counter::kAvgIterations);
}

void BM_PeerScreenshotAt(benchmark::State& state) { RunPeerAt(state, false); }
void BM_PeerScreenshotAtKeptDecoder(benchmark::State& state) { RunPeerAt(state, true); }

void RunToolAt(benchmark::State& state, bool accurate_seek) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  char at[32];
  std::snprintf(at, sizeof(at), "%.3f", static_cast<double>(state.range(0)) / 1000.0);
  std::vector<std::string> args = {"-threads", "1", "-ss", at};
  // Without accurate seeking the tool, like ScreenshotAt, stops at the key frame.
  if (!accurate_seek) args.push_back("-noaccurate_seek");
  for (const char* a : {"-i", path.c_str(), "-frames:v", "1", "-f", "null", "-"}) {
    args.push_back(a);
  }
  for (auto _ : state) {
    if (!RunTool(args)) return state.SkipWithError("ffmpeg failed");
  }
}

void BM_FFmpegTool(benchmark::State& state) { RunToolAt(state, true); }
void BM_FFmpegToolNoAccurateSeek(benchmark::State& state) { RunToolAt(state, false); }

// Times in milliseconds: a key frame, mid-GOP, the last key frame.
#define SCREENSHOT_TIMES Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ScreenshotAt)->SCREENSHOT_TIMES;
BENCHMARK(BM_PeerScreenshotAt)->SCREENSHOT_TIMES;
BENCHMARK(BM_PeerScreenshotAtKeptDecoder)->SCREENSHOT_TIMES;
BENCHMARK(BM_OpenAndScreenshotAt)->SCREENSHOT_TIMES;
BENCHMARK(BM_FFmpegTool)->SCREENSHOT_TIMES;
BENCHMARK(BM_FFmpegToolNoAccurateSeek)->SCREENSHOT_TIMES;

}  // namespace
