// Two speed figures of the sensor-data path, each beside its plain peer on the same input and
// one thread:
//  - a 1 s window of a 1-hour exposure region (108,000 records of 16 bytes) found by bisecting
//    through MemCachedFileBuffer, against reading the whole region and std::lower_bound, from
//    a local file and from a loopback HTTP server, also opened again over a warm disk cache
//    (time, and bytes read per window);
//  - FixGyroData::Consume of a 200 MB region of 56-byte gyro items through the file buffer,
//    against one pread of the region (throughput).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source/MemCachedFileBuffer.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/RawDataItems.h"
#include "extra_info/gyro_data_parser.h"
#include "iosource/ffmpeg_util.h"
#include "logging/llog.h"
#include "vlm_test/test_support.h"

// After Eigen (through the gyro records): <resolv.h> defines a macro that Eigen's names clash
// with.
#include <httplib.h>

namespace {

using zelrender::MemCachedFileBuffer;
using zelrender::RawExposureItem;

constexpr int64_t kRecords = 108000;      // one hour at 30 fps
constexpr int64_t kStepUs = 33333;        // microsecond timestamps
constexpr int64_t kRegionStart = 4096;    // the trailer frame sits after some media bytes
constexpr int64_t kRegionBytes = kRecords * 16;
constexpr int64_t kWindowStartUs = 1800LL * 1000000;  // the window 30 min in
constexpr int64_t kWindowUs = 1000000;

vlm_test::TempDir& Dir() {
  static vlm_test::TempDir dir("zelrender_bench");
  return dir;
}

std::vector<uint8_t> ExposureFile() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kRegionStart + kRegionBytes + 512), 0x5A);
  for (int64_t i = 0; i < kRecords; ++i) {
    const RawExposureItem item{i * kStepUs, 0.008};
    std::memcpy(bytes.data() + kRegionStart + i * 16, &item, 16);
  }
  return bytes;
}

const std::string& ExposurePath() {
  static const std::string path = [] {
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
    vlm::InitFFmpeg();
    const std::string p = Dir().File("exposure.bin");
    const std::vector<uint8_t> bytes = ExposureFile();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

// Bytes this process has read through system calls so far.
int64_t ReadChars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A loopback server for the exposure file that counts the body bytes it sends.
class RangeServer {
 public:
  RangeServer() : body_(ExposureFile()) {
    // httplib answers Range requests itself, asking the provider for the ranged bytes only.
    server_.Get("/exposure.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t n = std::min<size_t>(length, 65536);
            if (!sink.write(reinterpret_cast<const char*>(body_.data() + offset), n)) {
              return false;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            sent_ += static_cast<int64_t>(n);
            return true;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~RangeServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/exposure.bin";
  }
  int port() const { return port_; }
  int64_t Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::vector<uint8_t> body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  int64_t sent_ = 0;
};

RangeServer& Server() {
  static RangeServer server;
  return server;
}

// First record index whose timestamp is not below target, with one read per probe.
bool Bisect(MemCachedFileBuffer<RawExposureItem>& buffer, int64_t target, uint64_t* index) {
  uint64_t lo = 0;
  uint64_t hi = buffer.Count();
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    RawExposureItem item{};
    if (!buffer.Read(&item, mid)) return false;
    if (target > item.timestamp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index = lo;
  return true;
}

// Bisects to the window's first record, then reads on from there (no seek: the read-ahead
// buffer holds the records that follow) until the window ends.
size_t WindowThroughBuffer(const std::string& uri, const std::string& cacheDir = "") {
  MemCachedFileBuffer<RawExposureItem> buffer(uri, kRegionStart, kRegionStart + kRegionBytes,
                                              cacheDir);
  uint64_t index = 0;
  if (!Bisect(buffer, kWindowStartUs, &index)) return 0;
  std::vector<RawExposureItem> window;
  RawExposureItem item{};
  for (; index < buffer.Count() && buffer.Read(&item, index); ++index) {
    if (item.timestamp >= kWindowStartUs + kWindowUs) break;
    window.push_back(item);
  }
  return window.size();
}

size_t WindowFromWholeRegion(const std::vector<RawExposureItem>& region) {
  auto key = [](const RawExposureItem& item, int64_t t) { return item.timestamp < t; };
  const auto a = std::lower_bound(region.begin(), region.end(), kWindowStartUs, key);
  const auto b = std::lower_bound(region.begin(), region.end(), kWindowStartUs + kWindowUs, key);
  return static_cast<size_t>(b - a);
}

template <typename Run>
void TimeWindow(benchmark::State& state, Run run, const std::function<int64_t()>& bytes) {
  int64_t total = 0;
  for (auto _ : state) {
    const int64_t before = bytes();
    const size_t n = run();
    total += bytes() - before;
    if (n != 30) state.SkipWithError("wrong window");
  }
  state.counters["bytes_read"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}

void BM_ExposureWindow_MemCached_File(benchmark::State& state) {
  const std::string& path = ExposurePath();
  TimeWindow(state, [&] { return WindowThroughBuffer(path); }, ReadChars);
}
BENCHMARK(BM_ExposureWindow_MemCached_File)->Unit(benchmark::kMillisecond);

void BM_ExposureWindow_WholeRegion_File(benchmark::State& state) {
  const std::string& path = ExposurePath();
  TimeWindow(
      state,
      [&] {
        std::vector<RawExposureItem> region(kRecords);
        const int fd = open(path.c_str(), O_RDONLY);
        const ssize_t got = pread(fd, region.data(), kRegionBytes, kRegionStart);
        close(fd);
        return got == kRegionBytes ? WindowFromWholeRegion(region) : 0;
      },
      ReadChars);
}
BENCHMARK(BM_ExposureWindow_WholeRegion_File)->Unit(benchmark::kMillisecond);

void BM_ExposureWindow_MemCached_Http(benchmark::State& state) {
  ExposurePath();
  RangeServer& server = Server();
  TimeWindow(state, [&] { return WindowThroughBuffer(server.Url()); }, [&] { return server.Sent(); });
}
BENCHMARK(BM_ExposureWindow_MemCached_Http)->Unit(benchmark::kMillisecond);

// A file opened again with a cache folder: the disk slice cache answers what was read before.
void BM_ExposureWindow_MemCached_HttpCached(benchmark::State& state) {
  ExposurePath();
  RangeServer& server = Server();
  const std::string cache = Dir().File("cache");
  WindowThroughBuffer(server.Url(), cache);  // the first open fills the cache
  TimeWindow(state, [&] { return WindowThroughBuffer(server.Url(), cache); },
             [&] { return server.Sent(); });
}
BENCHMARK(BM_ExposureWindow_MemCached_HttpCached)->Unit(benchmark::kMillisecond);

void BM_ExposureWindow_WholeRegion_Http(benchmark::State& state) {
  ExposurePath();
  RangeServer& server = Server();
  TimeWindow(
      state,
      [&] {
        httplib::Client client("127.0.0.1", server.port());
        const auto res = client.Get(
            "/exposure.bin", {{"Range", "bytes=" + std::to_string(kRegionStart) + "-" +
                                            std::to_string(kRegionStart + kRegionBytes - 1)}});
        if (!res || res->body.size() != static_cast<size_t>(kRegionBytes)) return size_t{0};
        std::vector<RawExposureItem> region(kRecords);
        std::memcpy(region.data(), res->body.data(), static_cast<size_t>(kRegionBytes));
        return WindowFromWholeRegion(region);
      },
      [&] { return server.Sent(); });
}
BENCHMARK(BM_ExposureWindow_WholeRegion_Http)->Unit(benchmark::kMillisecond);

constexpr int64_t kGyroBytes = 200LL * 1000 * 1000 / 56 * 56;

const std::string& GyroPath() {
  static const std::string path = [] {
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
    vlm::InitFFmpeg();
    const std::string p = Dir().File("gyro.bin");
    std::vector<uint8_t> chunk(56 * 65536);
    FILE* f = std::fopen(p.c_str(), "wb");
    int64_t ts = 0;
    for (int64_t written = 0; written < kGyroBytes;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kGyroBytes - written, chunk.size()));
      for (size_t at = 0; at < n; at += 56) {
        std::memcpy(chunk.data() + at, &ts, sizeof(ts));
        ++ts;
      }
      std::fwrite(chunk.data(), 1, n, f);
      written += static_cast<int64_t>(n);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_GyroConsume_FixGyroData(benchmark::State& state) {
  const std::string& path = GyroPath();
  for (auto _ : state) {
    auto buffer = std::make_shared<zelrender::RawDataFileBuffer>(
        path, 0, static_cast<size_t>(kGyroBytes), sizeof(extra_info::MotionItem), "");
    zelrender::FixGyroData gyro(static_cast<vlm::Stabilizer::GYROTYPE>(7), 0.0, buffer);
    int64_t sum = 0;
    const bool ok = gyro.Consume(static_cast<size_t>(state.range(0)),
                                 [&](void* items, size_t n, size_t, bool&) {
                                   int64_t ts = 0;
                                   std::memcpy(&ts, static_cast<uint8_t*>(items) + (n - 1) * 56, 8);
                                   sum += ts;
                                 });
    if (!ok) state.SkipWithError("consume failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kGyroBytes);
}
BENCHMARK(BM_GyroConsume_FixGyroData)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GyroConsume_OnePread(benchmark::State& state) {
  const std::string& path = GyroPath();
  for (auto _ : state) {
    std::vector<uint8_t> region(static_cast<size_t>(kGyroBytes));
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t got = pread(fd, region.data(), region.size(), 0);
    close(fd);
    if (got != kGyroBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(region.data());
  }
  state.SetBytesProcessed(state.iterations() * kGyroBytes);
}
BENCHMARK(BM_GyroConsume_OnePread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
