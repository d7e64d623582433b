// Gyro sample loading and set-up over a 10-minute CAMM track (10 ms packets of one exposure
// record and five gyroscope/accelerometer pairs, 500 samples per second): our track parsing
// beside `ffprobe -show_packets -select_streams d` on the same file (MB/s of the file), and the
// set-up of a four-lens VR180 preview over the whole track (viewport filter fed every 0.025 s),
// an absolute figure: no packaged tool levels a multi-lens preview from gyro data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "camm_track.h"
#include "stitch/gyro_manager.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int64_t kTrackMs = 10 * 60 * 1000;
constexpr int kPairsPerPacket = 5;

struct Track {
  vlm_test::TempDir dir{"gyro_bench"};
  std::string path;
  double bytes = 0;
  bool ok = false;

  Track() {
    path = dir / "track.mp4";
    std::vector<camm_test::Packet> packets;
    packets.reserve(static_cast<size_t>(kTrackMs / 10));
    for (int64_t ms = 0; ms < kTrackMs; ms += 10) {
      camm_test::Bytes data = camm_test::Exposure(8000000);
      for (int k = 0; k < kPairsPerPacket; ++k) {
        const double t = (static_cast<double>(ms) + 2.0 * k) / 1000.0;
        const camm_test::Bytes pair = camm_test::Cat(
            {camm_test::Vec(2, 0.01f, static_cast<float>(0.2 * std::sin(t)), 0.1f),
             camm_test::Vec(3, 0.0f, static_cast<float>(0.1 * std::cos(t)), 1.0f)});
        data.insert(data.end(), pair.begin(), pair.end());
      }
      packets.push_back({ms, std::move(data)});
    }
    ok = camm_test::WriteTrack(path, packets);
    struct stat st {};
    if (ok && stat(path.c_str(), &st) == 0) bytes = static_cast<double>(st.st_size);
  }
};

Track& track() {
  static Track t;
  return t;
}

// Our loader: demuxing and the CAMM record walk of every packet.
void BM_CammTrackParse(benchmark::State& state) {
  Track& t = track();
  if (!t.ok) {
    state.SkipWithError("the track could not be written");
    return;
  }
  size_t samples = 0;
  for (auto _ : state) {
    GyroManager manager;
    manager.loadVideoGyro(t.path, 0.0);
    samples = manager.items.size();
    benchmark::DoNotOptimize(samples);
  }
  state.SetBytesProcessed(static_cast<int64_t>(t.bytes) * state.iterations());
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_CammTrackParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: ffprobe walking the same data track's packets (its text output read through a pipe).
void BM_FfprobeShowPackets(benchmark::State& state) {
  Track& t = track();
  if (!t.ok) {
    state.SkipWithError("the track could not be written");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string out;
    if (vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_packets",
                              "-select_streams", "d", t.path},
                             &out) != 0) {
      state.SkipWithError("ffprobe failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(t.bytes) * state.iterations());
}
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseManualTime();

// The set-up of a VR180 four-lens preview at the middle of the track: loading, the window fed to
// the stabiliser and the viewport filter over the whole recording.
void BM_Vr180SetUp(benchmark::State& state) {
  Track& t = track();
  if (!t.ok) {
    state.SkipWithError("the track could not be written");
    return;
  }
  StitchParam param;
  param.input.type = 1;
  param.input.lensCount = 4;
  param.gyro.version = 4;
  param.gyro.type = 3;
  param.gyro.filter = 0;
  param.gyro.timeOffset = 0;
  param.gyro.files = {t.path};
  param.blend.mode = 7;
  param.blend.previewTime = kTrackMs / 2;
  PreviewerEx driver;
  for (auto _ : state) {
    driver.initGyroStabilizer(param);
    if (!driver.gyroReady || !driver.stabilizer->viewportFilter) {
      state.SkipWithError("the set-up fed nothing");
      break;
    }
  }
}
BENCHMARK(BM_Vr180SetUp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
