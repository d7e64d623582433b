// Demuxing speed: a 4K HEVC and a 5.7K H.264 MP4 from local disk through AVDemuxer with the
// Annex-B filter, beside the same read loop written against libavformat and the filter in this
// process (packets released at once or kept until the next read; "faults" counts the minor
// page faults of a pass), the floor of two copies of the file, and the ffmpeg tool doing the
// same copy; and the Open of a remote MP4 through the probe cache, cold and warm, against a
// local HTTP server. The media are encoded at start-up into a temporary folder that is removed
// at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/av_demuxer.h"
#include "av_toolbox/bench/fault_counter.h"
#include "av_toolbox/test/http_test_server.h"
#include "cache/FormatCacheManager.h"
#include "logging/llog.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

// Runs a program (no shell); what it writes goes to err_path. True on exit 0.
bool Run(const std::vector<std::string>& args, const std::string& err_path) {
  std::string output;
  const int status = vlm_test::RunProgram(args, &output);
  std::ofstream(err_path, std::ios::binary | std::ios::trunc) << output;
  return status == 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

class Media {
 public:
  static Media& Get() {
    static Media media;
    return media;
  }
  bool ok() const { return !hevc_.empty(); }
  const std::string& hevc() const { return hevc_; }
  const std::string& h264_large() const { return h264_large_; }
  // 0: the 4K HEVC file, 1: the 5.7K H.264 file.
  const std::string& file(int64_t which) const { return which == 0 ? hevc_ : h264_large_; }
  const std::string& dir() const { return dir_.path(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::vector<uint8_t>& small_bytes() const { return small_bytes_; }

 private:
  Media() {
    if (!dir_.ok()) return;
    // CTest's one pass checks that every case runs: 1 s files spare most of the encoding.
    const std::string four = vlm_test::BenchOnePass() ? "1" : "4";
    const std::string two = vlm_test::BenchOnePass() ? "1" : "2";
    const std::string out = dir_.File("hevc4k.mp4");
    // Noise keeps the bit rate near a camera's; x265 ultrafast keeps the encode short.
    const bool made = Run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                           "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=3840x2160:rate=30:duration=" + four +
                               ",noise=alls=20:allf=t",
                           "-f", "lavfi", "-i", "sine=frequency=440:duration=" + four, "-c:v",
                           "libx265", "-preset", "ultrafast", "-b:v", "60M", "-x265-params",
                           "log-level=error:pools=3:frame-threads=2", "-pix_fmt", "yuv420p", "-c:a",
                           "aac", "-shortest", out},
                          dir_.File("encode.log"));
    if (!made) {
      std::fprintf(stderr, "could not encode the 4K HEVC fixture:\n%s\n",
                   ReadText(dir_.File("encode.log")).c_str());
      return;
    }
    const std::string small = dir_.File("hevc1080.mp4");
    // A lighter file with its index first, as a server would best offer it.
    if (!Run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
              "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + four, "-f", "lavfi",
              "-i", "sine=frequency=440:duration=" + four, "-c:v", "libx265", "-preset",
              "ultrafast", "-b:v", "8M", "-x265-params", "log-level=error:pools=3:frame-threads=2",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart",
              small},
             dir_.File("encode.log"))) {
      std::fprintf(stderr, "could not encode the 1080p HEVC fixture:\n%s\n",
                   ReadText(dir_.File("encode.log")).c_str());
      return;
    }
    const std::string large = dir_.File("h264_5k7.mp4");
    // Camera-like 5.7K H.264 with 2-6 MB packets: the size where the allocator starts to
    // hand memory back to the system between packets.
    if (!Run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
              "lavfi", "-i",
              "testsrc2=size=5760x2880:rate=30:duration=" + two + ",noise=alls=8:allf=t",
              "-f", "lavfi", "-i", "sine=frequency=440:duration=" + two, "-c:v", "libx264",
              "-preset", "ultrafast", "-crf", "22", "-g", "30", "-x264-params", "threads=4",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", large},
             dir_.File("encode.log"))) {
      std::fprintf(stderr, "could not encode the 5.7K H.264 fixture:\n%s\n",
                   ReadText(dir_.File("encode.log")).c_str());
      return;
    }
    h264_large_ = large;
    hevc_ = out;
    bytes_ = ReadBytes(out);
    small_bytes_ = ReadBytes(small);
  }

  static std::vector<uint8_t> ReadBytes(const std::string& path) { return ReadFile(path); }

  vlm_test::TempDir dir_{"vlm_demux_bench"};
  std::string hevc_;
  std::string h264_large_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> small_bytes_;
};

// All packets of an opened demuxer; returns the bytes handed out.
int64_t DrainPackets(AVDemuxer& demuxer, int64_t* packets) {
  std::shared_ptr<ZelPacket> pkt;
  int64_t bytes = 0;
  while (demuxer.NextPacket(pkt) == 0) {
    bytes += pkt->size;
    ++*packets;
  }
  return bytes;
}

// The demux loop only: ffmpeg's own rtime also starts after the input is opened and probed.
void BM_AVDemuxerAnnexB(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AVDemuxer demuxer(media.hevc());
    if (demuxer.Open(nullptr, nullptr) != 0) return state.SkipWithError("open failed");
    state.ResumeTiming();
    bytes += DrainPackets(demuxer, &packets);
  }
  state.SetBytesProcessed(bytes);
  state.counters["packets"] = benchmark::Counter(static_cast<double>(packets) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AVDemuxerAnnexB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AVDemuxerOpenAndAnnexB(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, packets = 0;
  for (auto _ : state) {
    AVDemuxer demuxer(media.hevc());
    if (demuxer.Open(nullptr, nullptr) != 0) return state.SkipWithError("open failed");
    bytes += DrainPackets(demuxer, &packets);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AVDemuxerOpenAndAnnexB)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the caller treats each packet: released before the next read, or kept until the next
// call hands out its successor (a player's queue), so two packets are alive at every read.
enum PacketPattern { kReleaseAtOnce = 0, kKeepUntilNext = 1 };

// The read loop of a player: every packet of the file, Annex B video, one pattern; the demuxer
// opened for each pass (reopen:1) or opened once and rewound between passes, as a player
// reads on for minutes (reopen:0).
void BM_DemuxReadLoop(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  const std::string& path = media.file(state.range(0));
  const bool keep = state.range(1) == kKeepUntilNext;
  const bool reopen = state.range(2) != 0;
  int64_t bytes = 0, packets = 0, faults = 0;
  std::unique_ptr<AVDemuxer> demuxer;
  for (auto _ : state) {
    state.PauseTiming();
    if (reopen || !demuxer) {
      demuxer.reset();
      demuxer = std::make_unique<AVDemuxer>(path);
      if (demuxer->Open(nullptr, nullptr) != 0) return state.SkipWithError("open failed");
    } else if (demuxer->Seek(-1, 0, AVSEEK_FLAG_BACKWARD) < 0) {
      return state.SkipWithError("rewind failed");
    }
    const int64_t faults_before = bench::MinorFaults();
    state.ResumeTiming();
    std::shared_ptr<ZelPacket> pkt;
    while (demuxer->NextPacket(pkt) == 0) {
      bytes += pkt->size;
      ++packets;
      if (!keep) pkt.reset();
    }
    state.PauseTiming();
    faults += bench::MinorFaults() - faults_before;
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults) /
                                                static_cast<double>(state.iterations()));
  state.SetBytesProcessed(bytes);
  state.counters["packets"] = benchmark::Counter(static_cast<double>(packets) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DemuxReadLoop)
    ->ArgNames({"file", "keep", "reopen"})
    ->ArgsProduct({{0, 1}, {kReleaseAtOnce, kKeepUntilNext}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same loop written against libavformat and the bitstream filter directly.
class PeerDemux {
 public:
  explicit PeerDemux(const std::string& path) {
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) return;
    fmt_->max_analyze_duration = 1000000;
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return;
    video_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_ < 0) return;
    const AVCodecID codec = fmt_->streams[video_]->codecpar->codec_id;
    const AVBitStreamFilter* filter = av_bsf_get_by_name(
        codec == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    if (filter == nullptr || av_bsf_alloc(filter, &bsf_) < 0) return;
    if (avcodec_parameters_copy(bsf_->par_in, fmt_->streams[video_]->codecpar) < 0) return;
    bsf_->time_base_in = fmt_->streams[video_]->time_base;
    ok_ = av_bsf_init(bsf_) == 0;
  }
  ~PeerDemux() {
    av_bsf_free(&bsf_);
    avformat_close_input(&fmt_);
  }
  PeerDemux(const PeerDemux&) = delete;
  PeerDemux& operator=(const PeerDemux&) = delete;
  bool ok() const { return ok_; }
  // Back to the first packet, the filter ready for a new pass.
  bool Rewind() {
    av_bsf_flush(bsf_);
    return av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // Every packet; returns the bytes handed out.
  int64_t Drain(bool keep, int64_t* packets) {
    AVPacket* in = av_packet_alloc();
    AVPacket* out = av_packet_alloc();
    AVPacket* held = av_packet_alloc();
    int64_t bytes = 0;
    const auto deliver = [&](AVPacket* p) {
      bytes += p->size;
      ++*packets;
      if (keep) {
        av_packet_unref(held);
        av_packet_move_ref(held, p);
      } else {
        av_packet_unref(p);
      }
    };
    bool eof = false;
    while (!eof) {
      if (av_read_frame(fmt_, in) < 0) {
        eof = true;
        av_bsf_send_packet(bsf_, nullptr);
      } else if (in->stream_index != video_) {
        deliver(in);
        continue;
      } else if (av_bsf_send_packet(bsf_, in) < 0) {
        av_packet_unref(in);
      }
      while (av_bsf_receive_packet(bsf_, out) == 0) deliver(out);
    }
    av_packet_free(&held);
    av_packet_free(&out);
    av_packet_free(&in);
    return bytes;
  }

 private:
  AVFormatContext* fmt_ = nullptr;
  AVBSFContext* bsf_ = nullptr;
  int video_ = -1;
  bool ok_ = false;
};

void BM_PeerDemuxReadLoop(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  const std::string& path = media.file(state.range(0));
  const bool keep = state.range(1) == kKeepUntilNext;
  const bool reopen = state.range(2) != 0;
  int64_t bytes = 0, packets = 0, faults = 0;
  std::unique_ptr<PeerDemux> peer;
  for (auto _ : state) {
    state.PauseTiming();
    if (reopen || !peer) {
      peer.reset();
      peer = std::make_unique<PeerDemux>(path);
      if (!peer->ok()) return state.SkipWithError("peer open failed");
    } else if (!peer->Rewind()) {
      return state.SkipWithError("peer rewind failed");
    }
    const int64_t faults_before = bench::MinorFaults();
    state.ResumeTiming();
    bytes += peer->Drain(keep, &packets);
    state.PauseTiming();
    faults += bench::MinorFaults() - faults_before;
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults) /
                                                static_cast<double>(state.iterations()));
  state.SetBytesProcessed(bytes);
  state.counters["packets"] = benchmark::Counter(static_cast<double>(packets) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PeerDemuxReadLoop)
    ->ArgNames({"file", "keep", "reopen"})
    ->ArgsProduct({{0, 1}, {kReleaseAtOnce, kKeepUntilNext}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of both read loops: every byte of the file copied twice in packet-sized pieces,
// as the read into the packet and the Annex B filter's rewrite copy it.
void BM_TwoCopiesOfTheFile(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  const std::vector<uint8_t> bytes = ReadFile(media.file(state.range(0)));
  constexpr size_t kPiece = 4 << 20;
  std::vector<uint8_t> first(kPiece), second(kPiece);
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      const size_t n = std::min(kPiece, bytes.size() - at);
      std::memcpy(first.data(), bytes.data() + at, n);
      std::memcpy(second.data(), first.data(), n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_TwoCopiesOfTheFile)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ffmpeg tool on the same file. Manual time is the whole process; "rtime_ms" is the
// tool's own -benchmark figure for its copy loop.
void BM_FFmpegToolAnnexBCopy(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  const std::string err = media.dir() + "/tool.log";
  double rtime_total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-i",
                         media.hevc(), "-map", "0", "-c", "copy", "-bsf:v", "hevc_mp4toannexb",
                         "-f", "null", "-"},
                        err);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) return state.SkipWithError("ffmpeg tool failed");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    const std::string text = ReadText(err);
    const size_t at = text.find("rtime=");
    if (at != std::string::npos) rtime_total += std::atof(text.c_str() + at + 6);
  }
  state.counters["rtime_ms"] =
      benchmark::Counter(rtime_total * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FFmpegToolAnnexBCopy)->Unit(benchmark::kMillisecond)->UseManualTime();

// Both remote files, each on its own server.
struct RemoteFixture {
  RemoteFixture()
      : large("hevc4k.mp4", Media::Get().bytes()), small("hevc1080.mp4", Media::Get().small_bytes()) {
    cache_root = Media::Get().dir() + "/cache";
  }
  test::ServedFile large;
  test::ServedFile small;
  std::string cache_root;
};

RemoteFixture& Remote() {
  static RemoteFixture fixture;
  return fixture;
}

int OpenRemote(const std::string& url, bool probe_cache, const std::string& root) {
  AVDemuxer demuxer(url);
  IOSourceParam param;
  param.enable_format_parse_cache = probe_cache;
  param.cache_setting = DiskCacheSetting(root, DiskCacheSetting::kFormatParse);
  demuxer.SetIOSourceParam(param);
  return demuxer.Open(nullptr, nullptr);
}

// file 0: the 4K file (index at the end), 1: the 1080p file (index first).
// mode 0: no probe cache (FFmpeg's own HTTP); 1: probe cache, cold (a new URL each time);
// 2: probe cache, warm (the URL's cache committed before).
void BM_RemoteOpen(benchmark::State& state) {
  Media& media = Media::Get();
  if (!media.ok()) return state.SkipWithError("no fixture");
  RemoteFixture& remote = Remote();
  test::ServedFile& served = state.range(0) == 0 ? remote.large : remote.small;
  if (!served.ok()) return state.SkipWithError("no server");
  const int mode = static_cast<int>(state.range(1));
  const std::string warm_url = served.url("warm.mp4");
  if (mode == 2 && OpenRemote(warm_url, true, remote.cache_root) != 0) {
    return state.SkipWithError("priming open failed");
  }
  static int64_t n = 0;  // across runs: every cold open gets a URL never opened before
  const int requests_before = served.requests();
  for (auto _ : state) {
    const std::string url =
        mode == 2 ? warm_url : served.url("cold" + std::to_string(n++) + ".mp4");
    if (OpenRemote(url, mode != 0, remote.cache_root) != 0) {
      return state.SkipWithError("open failed");
    }
  }
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(served.requests() - requests_before) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RemoteOpen)
    ->ArgNames({"file", "mode"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vlm
