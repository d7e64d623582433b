// The iterated filters' passes run their frames on worker threads that share the boundary.
#include <gtest/gtest.h>

#include <random>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/gyro/sequence_filters.h"

namespace {

// Filters the same 64 random rotations three times. The result must not depend on how the frames
// are spread over the threads.
TEST(SequenceFilterThreads, ParallelPassesMatchOnEveryRun) {
  const auto boundary = lens_test::StereoBoundary(60);
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-1, 1);
  vlm::QuaternionVector raw;
  for (int i = 0; i < 64; ++i) {
    raw.push_back(Eigen::Quaterniond(
        Eigen::AngleAxisd(0.2 * u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())));
  }
  vlm::QuaternionVector first;
  for (int run = 0; run < 3; ++run) {
    vlm::QuaternionVector q = raw;
    vlm::QuaternionIteratorWindowFilterWithBoundry2(q, raw, {}, boundary, 4, true);
    // Continues from the output of the filter above, so a difference in either one reaches the
    // comparison.
    vlm::QuaternionWindowFilterWithBoundry(q, raw, raw, {}, boundary, 2);
    if (run == 0) {
      first = q;
      continue;
    }
    // Compared without tolerance: even a difference in the last bit counts.
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].coeffs(), first[i].coeffs());
  }
}

}  // namespace
