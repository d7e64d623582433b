#include "lens/polynomial_roots.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct QuarticCase {
  const char* what;
  double c[5];  // ascending powers
  double lo, hi;
  double root;  // -1: none
};

TEST(SolveQuartic, TableOfRootsAndNoRootCases) {
  const QuarticCase cases[] = {
      // (x - 1)(x - 2)(x - 3)(x - 4): the roots come out in the order 2, 3, 4, 1.
      {"four roots, whole range", {24, -50, 35, -10, 1}, 0, 10, 2},
      {"lower end past 2", {24, -50, 35, -10, 1}, 2.5, 10, 3},
      {"lower end past 4", {24, -50, 35, -10, 1}, 4.5, 10, -1},
      {"within 1e-4 of the lower end", {24, -50, 35, -10, 1}, 2.00005, 10, 2},
      {"within 1e-4 of the upper end", {24, -50, 35, -10, 1}, 0, 0.99995, 1},
      {"range below every root", {24, -50, 35, -10, 1}, -5, 0.5, -1},
      // x^4 + 1 has no real root; its complex roots have real part 0.7071.
      {"complex roots only", {1, 0, 0, 0, 1}, 0, 1, -1},
      {"complex pair and real pair", {-2, 0, -1, 0, 1}, 0, 2, std::sqrt(2.0)},
      {"double root", {12, -31, 27, -9, 1}, 0, 10, 1},
      {"quadruple root", {1, -4, 6, -4, 1}, 0, 10, 1},
      {"no quartic term", {1, 2, 1, 1, 0}, -10, 10, -1},
  };
  for (const QuarticCase& c : cases) {
    SCOPED_TRACE(c.what);
    const double x = solveQuartic(c.c, c.lo, c.hi);
    if (c.root == -1) {
      EXPECT_EQ(x, -1.0);
    } else {
      EXPECT_NEAR(x, c.root, 1e-6);
    }
  }
}

TEST(SolveQuartic, InvertsALensPolynomialOverItsRange) {
  // Type 19's curve (degrees) minus the radius at a known angle.
  const double k[5] = {0, 0.024134, -7.4557e-05, 2.0846e-06, -1.4576e-08};
  for (double theta = 1; theta < 100; theta += 3.5) {
    const double p = k[1] * theta + k[2] * theta * theta + k[3] * std::pow(theta, 3) +
                     k[4] * std::pow(theta, 4);
    const double c[5] = {-p, k[1], k[2], k[3], k[4]};
    EXPECT_NEAR(solveQuartic(c, 0, 100), theta, 1e-7) << theta;
  }
}

TEST(QuarticRootInRange, FindsRealRootsAndRefusesComplexOnes) {
  // a x^4 + b x^3 + c x^2 + d x + e
  EXPECT_FLOAT_EQ(vlm::QuarticRootInRange(1, -10, 35, -50, 24, 0, 10), 2);
  EXPECT_FLOAT_EQ(vlm::QuarticRootInRange(1, -10, 35, -50, 24, 2.5f, 10), 3);
  EXPECT_FLOAT_EQ(vlm::QuarticRootInRange(1, -10, 35, -50, 24, 3.5f, 4.5f), 4);
  EXPECT_TRUE(std::isnan(vlm::QuarticRootInRange(1, -10, 35, -50, 24, 4.5f, 10)));
  EXPECT_TRUE(std::isnan(vlm::QuarticRootInRange(1, 0, 0, 0, 1, 0, 1)));
  // A lens polynomial (degrees, tiny leading terms) still gives its root at full precision.
  const float k[5] = {0, 0.024134f, -7.4557e-05f, 2.0846e-06f, -1.4576e-08f};
  for (float theta : {0.5f, 20.0f, 50.0f, 99.0f}) {
    const double p = k[1] * theta + k[2] * theta * theta + k[3] * std::pow(theta, 3) +
                     k[4] * std::pow(theta, 4);
    EXPECT_NEAR(vlm::QuarticRootInRange(k[4], k[3], k[2], k[1], static_cast<float>(-p), 0, 100),
                theta, 1e-3f * theta);
  }
}

TEST(CubicRootInRange, OneRealRootIgnoresTheRangeThreeRealRootsDoNot) {
  // x^3 - 8: one real root (2), taken even outside the range.
  EXPECT_NEAR(vlm::CubicRootInRange(1, 0, 0, -8, 10, 20), 2, 1e-5);
  // (x - 1)(x - 2)(x - 3): three real roots, each found by its range.
  EXPECT_NEAR(vlm::CubicRootInRange(1, -6, 11, -6, 0, 1.5f), 1, 1e-5);
  EXPECT_NEAR(vlm::CubicRootInRange(1, -6, 11, -6, 1.5f, 2.5f), 2, 1e-5);
  EXPECT_NEAR(vlm::CubicRootInRange(1, -6, 11, -6, 2.5f, 5), 3, 1e-5);
  EXPECT_TRUE(std::isnan(vlm::CubicRootInRange(1, -6, 11, -6, 4, 5)));
}

}  // namespace
