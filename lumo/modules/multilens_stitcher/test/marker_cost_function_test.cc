// The marker residual and its quartic root search, on plain numbers and on the solver's dual
// numbers.
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerCostFunction.h"

namespace {

using vlm::MarkerOptimizerSpace::AutoStitcherCostFunction;
using vlm::MarkerOptimizerSpace::solveQuarticInRange;
using Cost = ceres::AutoDiffCostFunction<AutoStitcherCostFunction, 3, 3, 3, 2, 2, 1, 1, 2, 3>;

constexpr double kPi = 3.141592653589793;
constexpr int kBlockSizes[8] = {3, 3, 2, 2, 1, 1, 2, 3};

// The parameter blocks of one pair, in the functor's order.
struct Blocks {
  std::array<double, 3> eulerA{0, 0, 0}, eulerB{0, 0, 0};
  std::array<double, 2> centreA{480, 480}, centreB{480, 480};
  double radiusA = 460, radiusB = 460;
  std::array<double, 2> head{0, 1};
  std::array<double, 3> tail{0, 0, 0};

  // The lens polynomial of lens type 40 in radians with linear coefficient 1.
  Blocks() {
    std::vector<double> c;
    getLensPolyCoeffs(c, 40);
    tail = {c[2] * 57.29577951308232 / c[1], c[3] * 3282.806350011744 / c[1],
            c[4] * 188090.94881441945 / c[1]};
  }
  std::array<double*, 8> pointers() {
    return {eulerA.data(), eulerB.data(), centreA.data(), centreB.data(),
            &radiusA,      &radiusB,      head.data(),    tail.data()};
  }
};

const double kFov = 200 * kPi / 180;

std::array<double, 3> Evaluate(const AutoStitcherCostFunction& f, Blocks& b) {
  std::array<double, 3> r{};
  auto p = b.pointers();
  f(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], r.data());
  return r;
}

AutoStitcherCostFunction Pair(float ax, float ay, float bx, float by) {
  return AutoStitcherCostFunction(ax, ay, bx, by, kFov, kFov, 0, 0, 3);
}

double Poly(const Blocks& b, double t) {
  return b.head[0] + t * (b.head[1] + t * (b.tail[0] + t * (b.tail[1] + t * b.tail[2])));
}

TEST(MarkerCostFunction, CentreAndAxisObservations) {
  Blocks b;
  b.eulerB = {0, -90, 0};
  // Lens a (all angles 0) sees its centre along (-1, 0, 0), lens b (pitch -90) along (0, 0, 1).
  const auto r = Evaluate(Pair(480, 480, 480, 480), b);
  EXPECT_NEAR(r[0], -1, 1e-12);
  EXPECT_NEAR(r[1], 0, 1e-12);
  EXPECT_NEAR(r[2], -1.5, 1e-12);

  // The derivatives at the centre are finite (the azimuth has none there).
  std::unique_ptr<Cost> cost(new Cost(new AutoStitcherCostFunction(Pair(480, 480, 480, 480))));
  std::vector<std::vector<double>> jac(8);
  std::vector<double*> jp(8);
  for (int k = 0; k < 8; ++k) {
    jac[k].assign(3 * kBlockSizes[k], 0);
    jp[k] = jac[k].data();
  }
  auto p = b.pointers();
  double res[3];
  ASSERT_TRUE(cost->Evaluate(p.data(), res, jp.data()));
  for (int k = 0; k < 8; ++k) {
    for (double v : jac[k]) EXPECT_TRUE(std::isfinite(v)) << "block " << k;
  }
  for (int k : {2, 4, 6, 7}) {  // lens a's centre, radius and the polynomial
    for (int i = 0; i < 3 * kBlockSizes[k]; ++i) EXPECT_EQ(jac[k][i], 0) << "block " << k;
  }
}

TEST(MarkerCostFunction, PointsRightAndBelowTheCentreUnderTheIdentity) {
  Blocks b;
  b.eulerA = {0, -90, 0};
  b.eulerB = {0, -90, 0};
  const double rho = 200;
  // theta solves P(theta) = P(fov / 2) * rho / R, found here by bisection.
  const double target = Poly(b, kFov / 2) * rho / b.radiusA;
  double lo = 0, hi = kFov / 2;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (Poly(b, mid) < target ? lo : hi) = mid;
  }
  const double theta = (lo + hi) / 2;
  // Lens b at its centre: (0, 0, 1); the residual is then v_a - (0, 0, 1) with z weighted.
  const auto right = Evaluate(Pair(480 + rho, 480, 480, 480), b);
  EXPECT_NEAR(right[0], std::sin(theta), 1e-9);
  EXPECT_NEAR(right[1], 0, 1e-9);
  EXPECT_NEAR(right[2], 1.5 * (std::cos(theta) - 1), 1e-9);
  const auto below = Evaluate(Pair(480, 480 + rho, 480, 480), b);
  EXPECT_NEAR(below[0], 0, 1e-9);
  EXPECT_NEAR(below[1], std::sin(theta), 1e-9);
  EXPECT_NEAR(below[2], 1.5 * (std::cos(theta) - 1), 1e-9);

  // Beyond the rim no angle lies within half the field of view: the optical axis.
  const auto outside = Evaluate(Pair(480 + 600, 480, 480, 480), b);
  for (double v : outside) EXPECT_NEAR(v, 0, 1e-12);
}

TEST(MarkerCostFunction, WholeTurnsOfAnyAngleGiveTheSameResidual) {
  struct Case {
    int angle;
    double a, b;
  };
  const std::vector<Case> cases = {{0, 10, 370}, {0, -10, -370}, {1, 10, 370},
                                   {1, -10, -370}, {2, 10, 370}, {2, -10, -730}};
  for (const Case& c : cases) {
    Blocks one, two;
    one.eulerA = {3, 4, 5};
    two.eulerA = {3, 4, 5};
    one.eulerA[c.angle] = c.a;
    two.eulerA[c.angle] = c.b;
    one.eulerB = two.eulerB = {1, 2, 60};
    const auto f = Pair(600, 300, 350, 500);
    const auto r1 = Evaluate(f, one);
    const auto r2 = Evaluate(f, two);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r1[k], r2[k], 1e-9) << c.angle << " " << c.b;
  }
}

TEST(MarkerCostFunction, IdenticalObservationsInIdenticalLenses) {
  Blocks b;
  b.eulerA = b.eulerB = {5, -20, 33};
  for (double v : Evaluate(Pair(700, 250, 700, 250), b)) EXPECT_EQ(v, 0);
}

// Coefficients in ascending powers of the product of (t - r) over the roots.
std::vector<double> FromRoots(const std::vector<double>& roots) {
  std::vector<double> c = {1.0};
  for (double r : roots) {
    std::vector<double> next(c.size() + 1, 0.0);
    for (size_t k = 0; k < c.size(); ++k) {
      next[k + 1] += c[k];
      next[k] -= r * c[k];
    }
    c = next;
  }
  return c;
}

TEST(MarkerCostFunction, QuarticRootWithinTheBounds) {
  const std::vector<double> q = FromRoots({0.1, 0.2, 0.3, 0.4});
  auto solve = [&](double lo, double hi) {
    return solveQuarticInRange(q[0], q[1], q[2], q[3], q[4], lo, hi);
  };
  // One root in range: that one, bounds included.
  EXPECT_NEAR(solve(0.15, 0.25), 0.2, 1e-9);
  EXPECT_NEAR(solve(0.3, 0.3 + 1e-12), 0.3, 1e-9);
  // None in range, or no quartic term: 0.
  EXPECT_EQ(solve(0.5, 0.9), 0);
  EXPECT_EQ(solveQuarticInRange(-1.0, 2.0, 0.5, 0.1, 0.0, 0.0, 10.0), 0);
  // Several in range: a fixed one of them, and the next when that one is cut off.
  const double first = solve(0, 1);
  bool isRoot = false;
  for (double r : {0.1, 0.2, 0.3, 0.4}) isRoot = isRoot || std::abs(first - r) < 1e-9;
  EXPECT_TRUE(isRoot) << first;
  const double second = first < 0.25 ? solve(first + 0.05, 1) : solve(0, first - 0.05);
  EXPECT_GT(std::abs(second - first), 0.05);
  // A root with a non-zero imaginary part still counts by its real part:
  // ((t - 0.2)^2 + 1)(t - 2)(t - 3) has the pair 0.2 +- i.
  const std::vector<double> complexPair = {6.24, -7.6, 9.04, -5.4, 1};
  EXPECT_NEAR(solveQuarticInRange(complexPair[0], complexPair[1], complexPair[2], complexPair[3],
                                  complexPair[4], 0.0, 1.0),
              0.2, 1e-9);
}

TEST(MarkerCostFunction, DualNumbersMatchPlainNumbersAndCentralDifferences) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(-20, 20);
  std::uniform_real_distribution<float> pixel(150, 810);
  for (int trial = 0; trial < 5; ++trial) {
    Blocks b;
    b.eulerA = {angle(rng), angle(rng), angle(rng)};
    b.eulerB = {angle(rng), angle(rng), 60 + angle(rng)};
    b.centreA = {478, 483};
    b.centreB = {485, 476};
    b.radiusB = 455;
    const AutoStitcherCostFunction f = Pair(pixel(rng), pixel(rng), pixel(rng), pixel(rng));
    Cost cost(new AutoStitcherCostFunction(f));
    std::vector<std::vector<double>> jac(8);
    std::vector<double*> jp(8);
    for (int k = 0; k < 8; ++k) {
      jac[k].assign(3 * kBlockSizes[k], 0);
      jp[k] = jac[k].data();
    }
    auto p = b.pointers();
    double withJ[3], without[3];
    ASSERT_TRUE(cost.Evaluate(p.data(), withJ, jp.data()));
    ASSERT_TRUE(cost.Evaluate(p.data(), without, nullptr));
    const auto plain = Evaluate(f, b);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(withJ[k], without[k], 1e-12);
      EXPECT_NEAR(withJ[k], plain[k], 1e-12);
    }
    for (int block = 0; block < 8; ++block) {
      for (int i = 0; i < kBlockSizes[block]; ++i) {
        double* x = p[block] + i;
        const double saved = *x;
        const double h = block <= 1 ? 1e-5 : 1e-6 * std::max(1.0, std::abs(saved));
        *x = saved + h;
        const auto up = Evaluate(f, b);
        *x = saved - h;
        const auto down = Evaluate(f, b);
        *x = saved;
        for (int r = 0; r < 3; ++r) {
          const double numeric = (up[r] - down[r]) / (2 * h);
          EXPECT_NEAR(jac[block][r * kBlockSizes[block] + i], numeric,
                      1e-5 * std::max(1.0, std::abs(numeric)))
              << "trial " << trial << " block " << block << " entry " << i << " residual " << r;
        }
      }
    }
  }
}

}  // namespace
