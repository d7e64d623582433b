// The read-ahead asset on a local 3840x2160 H.264 file (made at start-up, read once before
// timing so that it sits in the page cache):
// - reading every packet through the "PacketData" thread, beside the ffmpeg tool copying every
//   stream to the null muxer (`ffmpeg -i f -map 0 -c copy -f null -`), both in MB/s of file;
// - the same reading timed alone, once the input is open: the read-ahead beside libavformat's
//   av_read_frame loop (what `ffmpeg -c copy` runs), both in one benchmark, with their ratio,
//   and beside that loop doing the read-ahead's memory work too (Annex B, packets kept), the
//   limit for the read-ahead;
// - the plain inner asset's reading, its packets dropped or kept, to show where the time goes;
// - a seek to a key frame that the storage holds, then the first packet, beside av_seek_frame
//   and av_read_frame on an open libavformat context.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "asyn_asset/AsynMediaAsset.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

constexpr int kSeekFrame = 75;  // a key frame (every 25 frames) in the middle of the file

const std::string& File() {
  static const std::string path = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    const std::string made = test::MediaFixtures::Get().Make(
        "bench_4k_h264.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25:duration=6", "-c:v", "libx264",
         "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
    if (!made.empty()) test::ReadBytes(made);  // warm the page cache
    return made;
  }();
  return path;
}

int64_t FileBytes() { return static_cast<int64_t>(test::ReadBytes(File()).size()); }

std::shared_ptr<AsynMediaAsset> OpenAsset(int bufferSize) {
  auto asset = std::make_shared<AsynMediaAsset>(File(), std::make_shared<PreviewCacheSession>(), 0);
  IOSourceParam param;
  if (bufferSize > 0) param.EnableBuffering(bufferSize, bufferSize / 10);
  asset->SetIOSourceParam(param);
  return asset;
}

void BM_AsynReadAhead(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  const int64_t bytes = FileBytes();
  for (auto _ : state) {
    std::shared_ptr<AsynMediaAsset> asset = OpenAsset(0);
    if (asset->Load()) return state.SkipWithError("load");
    std::shared_ptr<MediaSample> sample;
    int64_t packets = 0;
    std::shared_ptr<Error> error;
    while (!(error = asset->NextSample(sample))) ++packets;
    if (error->code != AVERROR_EOF || packets == 0) return state.SkipWithError("read");
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_FFmpegCopyToNull(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  const int64_t bytes = FileBytes();
  const std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-i",
                                         File(),
                                         "-map",
                                         "0",
                                         "-c",
                                         "copy",
                                         "-f",
                                         "null",
                                         "-"};
  for (auto _ : state) {
    if (vlm_test::RunProgram(argv) != 0) return state.SkipWithError("ffmpeg");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Minor page faults of the whole process so far: the first touches of fresh memory.
int64_t PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Every packet through the read-ahead once the asset is loaded, in ms; negative on failure.
// `first_ms` gets the wait for the first packet (the thread's start and first read), `faults`
// the page faults meanwhile.
double ReadAheadMs(double* first_ms = nullptr, int64_t* faults = nullptr) {
  std::shared_ptr<AsynMediaAsset> asset = OpenAsset(0);
  if (asset->Load()) return -1.0;
  const int64_t faults_before = PageFaults();
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<MediaSample> sample;
  int64_t packets = 0;
  std::shared_ptr<Error> error;
  while (!(error = asset->NextSample(sample))) {
    if (packets++ == 0 && first_ms != nullptr) *first_ms = MsSince(start);
  }
  const double ms = MsSince(start);
  if (faults != nullptr) *faults = PageFaults() - faults_before;
  return error->code == AVERROR_EOF && packets > 0 ? ms : -1.0;
}

// The same reading as `ffmpeg -c copy` does once the input is open: av_read_frame to the end on
// one thread, each packet dropped as the null muxer would, in ms; negative on failure.
double LibavReadMs(int64_t* faults = nullptr) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, File().c_str(), nullptr, nullptr) < 0) return -1.0;
  avformat_find_stream_info(format, nullptr);
  AVPacket* pkt = av_packet_alloc();
  const int64_t faults_before = PageFaults();
  const auto start = std::chrono::steady_clock::now();
  int64_t packets = 0;
  while (av_read_frame(format, pkt) >= 0) {
    benchmark::DoNotOptimize(pkt->data);
    av_packet_unref(pkt);
    ++packets;
  }
  const double ms = MsSince(start);
  if (faults != nullptr) *faults = PageFaults() - faults_before;
  av_packet_free(&pkt);
  avformat_close_input(&format);
  return packets > 0 ? ms : -1.0;
}

// The same loop doing the memory work the read-ahead must do: the video turned into Annex B by
// FFmpeg's filter (what the inner asset hands out) and every packet kept until the kept bytes
// reach the storage's default limit of handed-out packets, the oldest then dropped, in ms;
// negative on failure. Keeping tens of MiB means writing each packet to memory that is no
// longer in the cache, where the dropping loop reuses one warm buffer.
double LibavKeepingReadMs(int64_t* faults = nullptr) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, File().c_str(), nullptr, nullptr) < 0) return -1.0;
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVBSFContext* bsf = nullptr;
  bool ready = video >= 0 && av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsf) >= 0 &&
               avcodec_parameters_copy(bsf->par_in, format->streams[video]->codecpar) >= 0;
  if (ready) {
    bsf->time_base_in = format->streams[video]->time_base;
    ready = av_bsf_init(bsf) >= 0;
  }
  if (!ready) {
    av_bsf_free(&bsf);
    avformat_close_input(&format);
    return -1.0;
  }
  std::deque<AVPacket*> kept;
  int64_t keptBytes = 0;
  auto keep = [&](AVPacket* pkt) {
    keptBytes += pkt->size;
    kept.push_back(pkt);
    while (keptBytes >= PacketDataStorage::kDefaultBackLimit) {
      keptBytes -= kept.front()->size;
      av_packet_free(&kept.front());
      kept.pop_front();
    }
  };
  AVPacket* pkt = av_packet_alloc();
  const int64_t faults_before = PageFaults();
  const auto start = std::chrono::steady_clock::now();
  while (av_read_frame(format, pkt) >= 0) {
    if (pkt->stream_index == video) {
      if (av_bsf_send_packet(bsf, pkt) < 0) av_packet_unref(pkt);
      AVPacket* out = av_packet_alloc();
      while (av_bsf_receive_packet(bsf, out) == 0) {
        keep(out);
        out = av_packet_alloc();
      }
      av_packet_free(&out);
    } else {
      keep(av_packet_clone(pkt));
      av_packet_unref(pkt);
    }
  }
  const double ms = MsSince(start);
  if (faults != nullptr) *faults = PageFaults() - faults_before;
  const bool read = !kept.empty();
  for (AVPacket* p : kept) av_packet_free(&p);
  av_packet_free(&pkt);
  av_bsf_free(&bsf);
  avformat_close_input(&format);
  return read ? ms : -1.0;
}

// Ours and the peer's reading in turns on the same file, one thread each: the time of each and
// the ratio peer / ours (1 or more: the read-ahead reads as fast as the peer). The peer doing
// the read-ahead's memory work as well gives the limit: `keeping_ratio` is that peer / ours.
// The `*_faults` counters are the page faults of each reading.
void BM_ReadAheadBesideLibavRead(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  double ours = 0.0;
  double peer = 0.0;
  double keeping = 0.0;
  double first = 0.0;
  int64_t ours_faults = 0;
  int64_t peer_faults = 0;
  int64_t keeping_faults = 0;
  for (auto _ : state) {
    double first_ms = 0.0;
    int64_t fa = 0;
    int64_t fb = 0;
    int64_t fc = 0;
    const double a = ReadAheadMs(&first_ms, &fa);
    first += first_ms;
    const double b = LibavReadMs(&fb);
    const double c = LibavKeepingReadMs(&fc);
    if (a < 0 || b < 0 || c < 0) return state.SkipWithError("read");
    ours_faults += fa;
    peer_faults += fb;
    keeping_faults += fc;
    ours += a;
    peer += b;
    keeping += c;
    state.SetIterationTime((a + b + c) / 1000.0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["ours_first_ms"] = first / n;
  state.counters["peer_ms"] = peer / n;
  state.counters["ratio"] = ours > 0 ? peer / ours : 0.0;
  state.counters["peer_keeping_ms"] = keeping / n;
  state.counters["keeping_ratio"] = ours > 0 ? keeping / ours : 0.0;
  state.counters["ours_faults"] = static_cast<double>(ours_faults) / n;
  state.counters["peer_faults"] = static_cast<double>(peer_faults) / n;
  state.counters["peer_keeping_faults"] = static_cast<double>(keeping_faults) / n;
  state.SetBytesProcessed(state.iterations() * FileBytes());
}

// Where the read-ahead's time goes: the plain inner asset read on this thread, its packets
// dropped at once (as the peer does) or kept until the end (as the storage keeps them).
void BM_PlainAssetRead(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  const bool keep = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    MediaAsset asset(File(), 0);
    asset.SetFastParse(true);
    asset.SetEnableMjpegDemuxer(true);
    if (asset.Load()) return state.SkipWithError("load");
    std::vector<std::shared_ptr<MediaSample>> kept;
    state.ResumeTiming();
    std::shared_ptr<MediaSample> sample;
    while (!asset.NextSample(sample)) {
      if (keep) kept.push_back(std::move(sample));
    }
    state.PauseTiming();
    kept.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * FileBytes());
}

void BM_AsynSeekFromMemory(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  // Room for the whole file, so that every seek lands among stored packets.
  std::shared_ptr<AsynMediaAsset> asset = OpenAsset(512 * 1024 * 1024);
  if (asset->Load()) return state.SkipWithError("load");
  std::shared_ptr<MediaAssetTrack> video = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  std::vector<int64_t> pts;
  std::shared_ptr<MediaSample> sample;
  while (!asset->NextSample(sample)) pts.push_back(sample->packet->pts);
  if (pts.size() <= kSeekFrame) return state.SkipWithError("short file");
  const int64_t target = pts[kSeekFrame];
  for (auto _ : state) {
    asset->Seek(video->stream_index, target, AVSEEK_FLAG_BACKWARD);
    if (asset->NextSample(sample) || sample->packet->pts != target) {
      return state.SkipWithError("seek");
    }
    benchmark::DoNotOptimize(sample->packet->data);
  }
}

void BM_LibavSeekFirstPacket(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("fixture");
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, File().c_str(), nullptr, nullptr) < 0) {
    return state.SkipWithError("open");
  }
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* stream = format->streams[index];
  const int64_t target =
      av_rescale_q(kSeekFrame, av_inv_q(stream->avg_frame_rate), stream->time_base);
  AVPacket* pkt = av_packet_alloc();
  for (auto _ : state) {
    av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD);
    if (av_read_frame(format, pkt) < 0) return state.SkipWithError("read");
    benchmark::DoNotOptimize(pkt->data);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&format);
}

BENCHMARK(BM_AsynReadAhead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAheadBesideLibavRead)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlainAssetRead)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynSeekFromMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibavSeekFirstPacket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vlm
