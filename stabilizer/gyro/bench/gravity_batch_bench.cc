// The gravity-fitting batch (FILTERTYPE 8: gyro integration, then levelling by the refined
// gravity) over 300 000 samples, 600 s at 500 Hz, on one core. No packaged tool integrates gyro
// with gravity levelling, so there is no peer here; the target is under 0.5 s.
#include <benchmark/benchmark.h>

#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stabilizer/gyro/test/imu_fixture.h"

namespace {

const vlm::Stabilizer::GyroDataVector& Samples() {
  static const vlm_test::ImuTrack track = vlm_test::MakeImuTrack(600.0, 500.0, 5);
  return track.samples;
}

void RunBatch(benchmark::State& state, int filterType) {
  const auto& samples = Samples();
  for (auto _ : state) {
    vlm::Stabilizer::GyroStabilizer stab(
        static_cast<vlm::Stabilizer::GYROTYPE>(vlm_test::ImuTrack::kGyroType),
        static_cast<vlm::Stabilizer::FILTERTYPE>(filterType),
        static_cast<vlm::Stabilizer::VIDEOMODE>(1));
    if (stab.inputGyroDataBatch(samples, true, false) != 0) state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(stab.GetAllRotations()->back());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}

void BM_GravityFittingBatch(benchmark::State& state) { RunBatch(state, 8); }
BENCHMARK(BM_GravityFittingBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BoxGravityBatch(benchmark::State& state) { RunBatch(state, 10); }
BENCHMARK(BM_BoxGravityBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
