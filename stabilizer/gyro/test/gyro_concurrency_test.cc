/*
 * Stress test that lets one thread feed IMU samples to a GyroStabilizer while the main thread runs
 * its queries, once for filter type 8 and once for 13. Two atomic flags link the threads: queries
 * begin when the feeder is running, and a last round follows after it is done. Results gather in
 * one flag that is checked after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stabilizer/gyro/test/imu_fixture.h"

namespace {

using vlm::Stabilizer::FILTERTYPE;
using vlm::Stabilizer::GyroStabilizer;
using vlm::Stabilizer::GYROTYPE;
using vlm::Stabilizer::VIDEOMODE;

// The queries that lock may run while another thread feeds single samples.
TEST(GyroStabilizerThreads, QueriesWhileSamplesArrive) {
  const vlm_test::ImuTrack track = vlm_test::MakeImuTrack(4.0, 500.0, 77);
  for (int filterType : {8, 13}) {
    SCOPED_TRACE(filterType);
    GyroStabilizer stab(static_cast<GYROTYPE>(vlm_test::ImuTrack::kGyroType),
                        static_cast<FILTERTYPE>(filterType), static_cast<VIDEOMODE>(1));
    std::atomic<bool> started{false}, done{false};
    std::thread feeder([&] {
      started = true;
      for (const auto& s : track.samples) stab.inputGyroData(s);
      done = true;
    });
    while (!started) std::this_thread::yield();
    int queries = 0;
    bool allUnit = true;
    vlm::Stabilizer::TimestampVector times{0.5, 1.0, 1.5, 2.0, 3.0};
    vlm::QuaternionVector out;
    // At least one round after the feeder has finished, so the last one sees every sample.
    for (bool last = false; !last; ++queries) {
      last = done;
      Eigen::Quaterniond q;
      // The query times sweep 1.000 to 2.999 s. Code 2 means fewer than two cached rotations, a
      // normal answer while the feeder warms up.
      const int code = stab.getSmoothedQuaternion(q, 1.0 + 0.001 * (queries % 2000));
      allUnit = allUnit && (code == 2 || std::abs(q.norm() - 1.0) < 1e-9);
      Eigen::Matrix3d M;
      stab.getSmoothedMatrix(&M, 2.0);
      allUnit = allUnit && M.allFinite();
      if (stab.getMultipleQuaternions(times, out) == 0) {
        allUnit = allUnit && out.size() == times.size();
      }
      allUnit = allUnit && stab.getPredictedMatrix(&M, 0.01) == 0 && M.allFinite();
    }
    feeder.join();
    EXPECT_TRUE(allUnit);
    EXPECT_GT(queries, 0);
    // 4 s at 500 Hz feed 2000 samples, so the cache has long been trimming.
    EXPECT_EQ(stab.GetAllTimestamps()->size(), 50u);  // the default cache length
  }
}

}  // namespace
