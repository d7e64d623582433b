/*
 * Checks that a nominal 30 or 60 fps becomes the 1000/1001 rate, sign kept, while 24, 25 and
 * 30.001 pass through unchanged.
 */
#include "Util/StabilizerUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelrender {
namespace {

TEST(StabilizerUtil, CalculateRealFrameRate) {
  const struct {
    double fps;
    double want;
  } cases[] = {
      {30.0, 29.97002997002997},  {60.0, 59.94005994005994}, {25.0, 25.0},
      {24.0, 24.0},               {-30.0, -29.97002997002997}, {0.0, 0.0},
      {30.0000005, 30.0000005 * 0.999000999000999},           {30.001, 30.001},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(StabilizerUtil::CalculateRealFrameRate(c.fps), c.want, 1e-12) << c.fps;
  }
  // Kept out of the table because EXPECT_NEAR cannot match NaN, nor infinity against itself, as
  // their difference is NaN.
  EXPECT_TRUE(std::isnan(StabilizerUtil::CalculateRealFrameRate(std::nan(""))));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(StabilizerUtil::CalculateRealFrameRate(inf), inf);
}

}  // namespace
}  // namespace zelrender
