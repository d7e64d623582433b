// The per-sample FOV limits run their boundary tests on parallel rows: the result must not
// depend on the thread count, and must agree with a plain bisection.
#include <gtest/gtest.h>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/test/auto_fov_baseline.h"

namespace {

TEST(AutoFovLimits, ParallelLimitsMatchAPlainBisection) {
  vlm::FootageFilterAutoFov f;
  f.projectBoundry_ = lens_test::StereoBoundary(100);
  f.setDynamicFov(100 * 0.017453292519943295, 25);
  footage_test::FeedSwinging(f, 600, 0.9);
  ASSERT_TRUE(f.CalMaxFovLimit());
  const std::vector<double> first = f.maxFovLimits;
  ASSERT_TRUE(f.CalMaxFovLimit());
  EXPECT_EQ(f.maxFovLimits, first);
  const std::vector<double> plain = footage_test::BisectedLimits(f);
  ASSERT_EQ(plain.size(), first.size());
  int narrowed = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_NEAR(first[i], plain[i], 0.3 * 0.017453292519943295) << i;
    if (first[i] < f.maxFov) ++narrowed;
  }
  EXPECT_GT(narrowed, 50);  // the footage does reach the boundary
  EXPECT_LT(narrowed, 590);
}

}  // namespace
