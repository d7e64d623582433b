// The regression spline: basis, evaluation, the penalised fit against an independent dense
// solve, and the refinement of the smoothness weights.
#include "stabilizer/footage/regression_spline.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

namespace {

using vlm::RegressionSpline;

RegressionSpline::KnotVector Knots(std::initializer_list<double> t) {
  return RegressionSpline::KnotVector(t);
}

RegressionSpline::KnotVector EvenKnots(int n, double t0, double h) {
  RegressionSpline::KnotVector k;
  // Computed from the index rather than by repeated addition, so rounding errors do not add up
  // along the knots.
  for (int i = 0; i < n; ++i) k.push_back(t0 + h * i);
  return k;
}

// Knots with seeded uneven spacing.
RegressionSpline::KnotVector UnevenKnots(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  // The smallest step is 0.05, so the knots strictly increase and no interval is empty.
  std::uniform_real_distribution<double> step(0.05, 0.2);
  RegressionSpline::KnotVector k = {0};
  while (static_cast<int>(k.size()) < n) k.push_back(k.back() + step(rng));
  return k;
}

// A zero curve on the given knots, with one column of three components per knot, ready for
// DoFittingSpline.
RegressionSpline Spline(const RegressionSpline::KnotVector& knots) {
  RegressionSpline s;
  s.setKnotsAndCoefficients(knots, Eigen::MatrixXd::Zero(3, static_cast<Eigen::Index>(knots.size())));
  return s;
}

// N samples spread over the curve's range, values from `f`.
struct Samples {
  Eigen::VectorXd times;
  Eigen::Matrix3Xd values;
};
template <class F>
Samples Sample(const RegressionSpline::KnotVector& k, int count, uint32_t seed, const F& f) {
  std::mt19937 rng(seed);
  // Segments run from record 2 to n - 4, so the curve covers knot 2 to knot n - 3; samples outside
  // would be extrapolated.
  std::uniform_real_distribution<double> u(k[2], k[k.size() - 3]);
  Samples s{Eigen::VectorXd(count), Eigen::Matrix3Xd(3, count)};
  for (int i = 0; i < count; ++i) s.times[i] = u(rng);
  // The times are sorted before the values are computed, so column i of the values belongs to
  // sorted time i.
  std::sort(s.times.data(), s.times.data() + count);
  for (int i = 0; i < count; ++i) s.values.col(i) = f(s.times[i]);
  return s;
}

Eigen::Vector3d Wiggle(double t) {
  return Eigen::Vector3d(std::sin(3 * t), t * t - 0.5 * t, std::cos(5 * t) + 0.2 * t);
}

TEST(RegressionSpline, EvenKnotsGiveTheUniformQuadraticBasis) {
  Eigen::Matrix3d uniform;
  // Rows are the powers 1, u, u^2 and columns the three control points. After halving, u = 0 gives
  // the weights (0.5, 0.5, 0) and u = 1 gives (0, 0.5, 0.5).
  uniform << 1, 1, 0, -2, 2, 0, 1, -2, 1;
  uniform *= 0.5;
  for (double h : {1.0, 0.066}) {
    const RegressionSpline s = Spline(EvenKnots(10, 3.0, h));
    const int n = 10;
    for (int r = 0; r < n; ++r) {
      // With ten knots, records 2 to 6 start a segment; the others must have a zero basis.
      const Eigen::Matrix3d expected = (r >= 2 && r <= n - 4) ? uniform : Eigen::Matrix3d::Zero();
      // isApprox is relative and leaves no tolerance against a zero matrix, so the zero records
      // also get the absolute test of isZero.
      EXPECT_TRUE(s.knots()[r].basis.isApprox(expected, 1e-12) ||
                  (expected.isZero() && s.knots()[r].basis.isZero()))
          << "record " << r << "\n" << s.knots()[r].basis;
      EXPECT_EQ(s.knots()[r].weight, 1.0);
    }
  }
  // Uneven knots: the three basis functions still sum to one at every u.
  const RegressionSpline s = Spline(UnevenKnots(12, 3));
  for (int r = 2; r <= 8; ++r) {
    // The weights sum to one at every u when the constant row sums to 1 and the u and u^2 rows
    // each sum to 0.
    EXPECT_LT((s.knots()[r].basis.rowwise().sum() - Eigen::Vector3d(1, 0, 0)).norm(), 1e-12) << r;
  }
}

TEST(RegressionSpline, SegmentsOfTimesAndTheLocalIndices) {
  const RegressionSpline s = Spline(Knots({0, 1, 2, 3, 4, 5, 6, 7}));  // segments 2 .. 4
  const struct {
    double t;
    int segment;
    double u;
  } cases[] = {
      {2, 2, 0}, {3, 3, 0}, {3.25, 3, 0.25}, {4.5, 4, 0.5},
      {1, 2, -1},    // before t2: segment 2, extrapolated
      {5, 4, 1},     // t_{n-3}: the last segment
      {7.5, 4, 3.5},
  };
  for (const auto& c : cases) {
    const Eigen::VectorXi idx = s.localCoefficientVectorIndices(c.t);
    // A segment uses three control points of three components, nine consecutive variables, counted
    // from record 2. Time 3.25 is in segment 3 and so gives 3 to 11.
    EXPECT_EQ(idx, Eigen::VectorXi::LinSpaced(9, 3 * (c.segment - 2), 3 * (c.segment - 2) + 8))
        << c.t;
    // The basis row: the segment's basis at u, one identity block per control point.
    const Eigen::Vector3d beta = s.knots()[c.segment].basis.transpose() *
                                 Eigen::Vector3d(1, c.u, c.u * c.u);
    const Eigen::MatrixXd phi = s.Phi(c.t, 0);
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(phi.block(0, 3 * p, 3, 3).isApprox(beta[p] * Eigen::Matrix3d::Identity(), 1e-12))
          << c.t;
    }
  }
  // A zero-length interval gives a zero power vector rather than a division by zero.
  const RegressionSpline flat = Spline(Knots({0, 1, 2, 2, 3, 4, 5}));
  EXPECT_TRUE(flat.computeU(0.5, 2, 0).isZero(0));  // [t2, t3] = [2, 2]
  EXPECT_TRUE(flat.computeU(0.5, 3, 3).isZero(0));
  EXPECT_EQ(flat.computeU(0.5, 3, 0), Eigen::Vector3d(1, 0.5, 0.25));
  // The interval [2, 3] has length one, so derivatives by u and by t agree: at u = 0.5 the first
  // derivative of (1, u, u^2) is (0, 1, 1).
  EXPECT_EQ(flat.computeU(0.5, 3, 1), Eigen::Vector3d(0, 1, 1));
  EXPECT_EQ(flat.computeU(0.5, 3, 2), Eigen::Vector3d(0, 0, 2));
  // Time 2 is both knot 2 and knot 3; first index 3 = 3 * (3 - 2) means segment 3 was chosen.
  EXPECT_EQ(flat.localCoefficientVectorIndices(2)[0], 3);  // the empty interval is skipped
}

TEST(RegressionSpline, DerivativesMatchFiniteDifferences) {
  const RegressionSpline::KnotVector k = UnevenKnots(14, 9);
  std::mt19937 rng(4);
  std::normal_distribution<double> g;
  Eigen::MatrixXd c(3, k.size());
  for (Eigen::Index i = 0; i < c.size(); ++i) c.data()[i] = g(rng);
  RegressionSpline s;
  s.setKnotsAndCoefficients(k, c);
  const double e = 1e-6;
  for (int seg = 2; seg <= static_cast<int>(k.size()) - 4; ++seg) {
    // At the midpoint, t - e and t + e stay in one quadratic piece, since half the shortest
    // interval is 0.025 and e is 1e-6.
    const double t = 0.5 * (k[seg] + k[seg + 1]);  // away from the knots
    const Eigen::Vector3d d1 = (s.eval(t + e) - s.eval(t - e)) / (2 * e);
    const Eigen::Vector3d d2 = (s.eval(t + e) - 2 * s.eval(t) + s.eval(t - e)) / (e * e);
    EXPECT_TRUE((s.evalD(t, 1) - d1).norm() < 1e-6 * (1 + d1.norm())) << seg;
    // The second difference divides rounding errors by e * e = 1e-12, which is why its tolerance
    // is much wider than that of the first derivative.
    EXPECT_TRUE((s.evalD(t, 2) - d2).norm() < 1e-2 * (1 + d2.norm())) << seg;
    // Each piece is quadratic, so derivatives from the third on must be exactly zero.
    EXPECT_TRUE(s.evalD(t, 3).isZero(0));
    EXPECT_TRUE(s.evalD(t, 7).isZero(0));
  }
  // The curve is continuous with a continuous first derivative across knots.
  for (int seg = 3; seg <= static_cast<int>(k.size()) - 4; ++seg) {
    // Knots 2 and n - 3 are the ends of the curve, so the joins between segments are knots 3 to n
    // - 4. The second derivative may jump there and is not compared.
    const double t = k[seg];
    EXPECT_LT((s.eval(t - 1e-9) - s.eval(t + 1e-9)).norm(), 1e-7);
    EXPECT_LT((s.evalD(t - 1e-9, 1) - s.evalD(t + 1e-9, 1)).norm(), 1e-6);
  }
}

TEST(RegressionSpline, LinearSamplesAreReproduced) {
  for (const RegressionSpline::KnotVector& k : {EvenKnots(40, -1, 0.066), UnevenKnots(30, 2)}) {
    RegressionSpline s = Spline(k);
    const Eigen::Vector3d a(0.3, -2, 5), b(1.5, 0.25, -3);
    // The explicit Vector3d makes the lambda return a value rather than an unevaluated Eigen
    // expression.
    const Samples data = Sample(k, 400, 8, [&](double t) { return Eigen::Vector3d(a + b * t); });
    // A straight line has no second derivative, so the penalty costs nothing and the fit can pass
    // through every sample.
    s.DoFittingSpline(data.times, data.values);
    for (Eigen::Index i = 0; i < data.times.size(); ++i) {
      EXPECT_LT((s.eval(data.times[i]) - data.values.col(i)).norm(), 1e-9) << data.times[i];
    }
  }
}

TEST(RegressionSpline, SixKnotsMakeOneSegment) {
  RegressionSpline s = Spline(Knots({0, 0.1, 0.25, 0.5, 0.6, 0.8}));
  const Samples data = Sample(Knots({0, 0.1, 0.25, 0.5, 0.6, 0.8}), 30, 1, Wiggle);
  s.DoFittingSpline(data.times, data.values);
  // Six knots leave only segment 2, whose control points are records 2 to 4: three times three
  // components make 9 variables.
  EXPECT_EQ(s.normalMatrix().rows(), 9);
  EXPECT_EQ(s.penaltyMatrix().rows(), 9);
  const Eigen::MatrixXd block = s.segmentQuadraticIntegralDiag(Eigen::Vector3d::Ones(), 0, 2);
  // With a single segment of weight 1, the whole penalty matrix is that segment's block.
  EXPECT_TRUE(Eigen::MatrixXd(s.penaltyMatrix()).isApprox(block, 1e-14));
  EXPECT_FALSE(s.knots()[3].coefficient.isZero(0));
  // Records 0, 1 and 5 are not fit variables; they take the coefficient of the nearest fitted
  // record, 2 or 4.
  EXPECT_EQ(s.knots()[0].coefficient, s.knots()[2].coefficient);
  EXPECT_EQ(s.knots()[1].coefficient, s.knots()[2].coefficient);
  EXPECT_EQ(s.knots()[5].coefficient, s.knots()[4].coefficient);
  // Five knots: no segment, no fit, a zero curve.
  RegressionSpline five = Spline(Knots({0, 0.1, 0.2, 0.3, 0.4}));
  // With n = 5 the last segment would be n - 4 = 1, before the first one, 2, so the matrices stay
  // empty.
  five.DoFittingSpline(data.times, data.values);
  EXPECT_EQ(five.eval(0.25), Eigen::Vector3d::Zero());
  EXPECT_EQ(five.normalMatrix().size(), 0);
  bool called = false;
  // The assignment both records the call and returns true, so a single call would show.
  five.DoFittingSpline(data.times, data.values, [&](double) { return called = true; });
  EXPECT_FALSE(called);
}

// The same penalised least squares solved densely from the curve's own values: a column per
// fit variable from a unit control point, and the penalty from the (constant per segment)
// second derivative of each unit curve.
Eigen::MatrixXd DenseFit(const RegressionSpline& fitted, const Samples& data) {
  // Only the knot times and weights are read from the fitted curve; its coefficients are not used,
  // which keeps this solution independent of the one under test.
  const RegressionSpline::KnotRecords& rec = fitted.knots();
  const int n = static_cast<int>(rec.size());
  // The variables are the control points of records 2 to n - 2, three components each.
  const int vars = 3 * (n - 3);
  RegressionSpline::KnotVector knots;
  for (const auto& r : rec) knots.push_back(r.time);
  const Eigen::Index count = data.times.size();
  Eigen::MatrixXd a(3 * count, vars), p = Eigen::MatrixXd::Zero(vars, vars);
  // Only the entries for segments 2 to n - 4 are filled and read; the others stay uninitialised.
  std::vector<Eigen::MatrixXd> second(static_cast<size_t>(n), Eigen::MatrixXd(3, vars));
  for (int v = 0; v < vars; ++v) {
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(3, n);
    // Variable 7, for example, is component 1 of record 4.
    c(v % 3, 2 + v / 3) = 1;
    RegressionSpline unit;
    unit.setKnotsAndCoefficients(knots, c);
    // The curve is linear in its control points, so the values of a unit curve are one column of
    // the design matrix, three rows per sample.
    for (Eigen::Index i = 0; i < count; ++i) a.block(3 * i, v, 3, 1) = unit.eval(data.times[i]);
    for (int s = 2; s <= n - 4; ++s) {
      second[s].col(v) = unit.evalD(0.5 * (knots[s] + knots[s + 1]), 2);
    }
  }
  for (int s = 2; s <= n - 4; ++s) {
    // The second derivative is constant within a segment, so the integral of its square is the
    // interval length times the product, scaled by the segment's weight.
    p += rec[s].weight * (knots[s + 1] - knots[s]) * second[s].transpose() * second[s];
  }
  // The values are stored column by column, x, y, z per sample, which matches the row order of a.
  const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(data.values.data(), 3 * count);
  const Eigen::VectorXd x = (a.transpose() * a + p).ldlt().solve(a.transpose() * b);
  return Eigen::Map<const Eigen::MatrixXd>(x.data(), 3, n - 3);
}

void ExpectFitted(const RegressionSpline& s, const Eigen::MatrixXd& expected) {
  for (int r = 2; r <= static_cast<int>(s.knots().size()) - 2; ++r) {
    // Column 0 of the expected matrix is record 2. The added 1 keeps the bound usable for
    // coefficients near zero.
    EXPECT_LT((s.knots()[r].coefficient - expected.col(r - 2)).norm(),
              1e-8 * (1 + expected.col(r - 2).norm()))
        << "record " << r;
  }
}

TEST(RegressionSpline, TheFitIsTheDensePenalisedLeastSquaresSolution) {
  const RegressionSpline::KnotVector k = UnevenKnots(16, 21);
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0, 0.05);
  RegressionSpline s = Spline(k);
  Samples data = Sample(k, 120, 5, Wiggle);
  // Noise makes the data and the penalty pull against each other, so a wrong penalty changes the
  // solution.
  for (Eigen::Index i = 0; i < data.values.size(); ++i) data.values.data()[i] += noise(rng);
  s.DoFittingSpline(data.times, data.values);
  ExpectFitted(s, DenseFit(s, data));
  // After a refinement the weights differ per knot; the solve still matches.
  int calls = 0;
  // With 120 samples, the first pass and calls 121 to 199 of the second can flag times below 0.6.
  // The third pass flags nothing, which ends the refinement.
  s.DoFittingSpline(data.times, data.values, [&](double t) { return ++calls < 200 && t < 0.6; });
  EXPECT_NE(s.knots()[3].weight, 1.0);
  ExpectFitted(s, DenseFit(s, data));
}

TEST(RegressionSpline, RefinementLowersTheWeightsAroundAFlaggedSegment) {
  const RegressionSpline::KnotVector k = EvenKnots(40, 0, 0.1);
  RegressionSpline s = Spline(k);
  const Samples data = Sample(k, 300, 3, Wiggle);
  s.DoFittingSpline(data.times, data.values);
  const int flagged = 20;
  // Only during the first iteration, only in segment 20.
  int calls = 0;
  const Eigen::Index count = data.times.size();
  // The call counter limits flagging to the first pass, which asks once per sample.
  s.DoFittingSpline(data.times, data.values, [&](double t) {
    ++calls;
    return calls <= count && t >= k[flagged] && t < k[flagged + 1];
  });
  EXPECT_EQ(calls, 2 * count);  // the second iteration finds nothing and stops
  for (int r = 0; r < 40; ++r) {
    const int distance = std::abs(r - flagged);
    // The factor grows with distance from the flagged segment, from about 0.341 at 0 to about
    // 0.892 at 8. At 9 the exponent would be positive and raise the weight, so records further
    // away must keep 1.
    const double expected = distance <= 8 ? std::exp(-1.074539710063888 + 0.12 * distance) : 1.0;
    EXPECT_NEAR(s.knots()[r].weight, expected, 1e-15) << r;
  }
  ExpectFitted(s, DenseFit(s, data));
}

TEST(RegressionSpline, RefinementSolvesTwelveTimesAtMostAndOnlyWhenATestFails) {
  const RegressionSpline::KnotVector k = UnevenKnots(20, 6);
  const Samples data = Sample(k, 150, 12, Wiggle);
  const Eigen::Index count = data.times.size();
  {
    RegressionSpline s = Spline(k);
    s.DoFittingSpline(data.times, data.values);
    const RegressionSpline::KnotRecords before = s.knots();
    int calls = 0;
    // The test is false at every call and only counts, so coefficients and weights must stay bit
    // for bit as the full fit left them.
    s.DoFittingSpline(data.times, data.values, [&](double) { return ++calls < 0; });
    EXPECT_EQ(calls, count);  // one look, no solve
    for (size_t r = 0; r < before.size(); ++r) {
      EXPECT_EQ(s.knots()[r].coefficient, before[r].coefficient);
      EXPECT_EQ(s.knots()[r].weight, 1.0);
    }
  }
  {
    RegressionSpline s = Spline(k);
    s.DoFittingSpline(data.times, data.values);
    int calls = 0;
    // Always true, so only the iteration limit can end the refinement.
    s.DoFittingSpline(data.times, data.values, [&](double) { return ++calls > 0; });
    EXPECT_EQ(calls, 12 * count);
    // Every segment flagged in each of the twelve iterations.
    for (int r = 2; r <= static_cast<int>(k.size()) - 4; ++r) {
      // Although neighbours are flagged too, a weight drops by a single factor per iteration, the
      // one for distance 0. Twelve of them give about 2.5e-6, hence the tiny tolerance.
      EXPECT_NEAR(s.knots()[r].weight, std::exp(12 * -1.074539710063888), 1e-18) << r;
    }
    ExpectFitted(s, DenseFit(s, data));
  }
  {
    // No full fit on these knots: nothing to refine.
    RegressionSpline s = Spline(k);
    int calls = 0;
    s.DoFittingSpline(data.times, data.values, [&](double) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
    s.DoFittingSpline(data.times, data.values);
    // Setting knots and coefficients discards the earlier fit, so the next refinement must not
    // call the test, and the curve is the zero one just set.
    s.setKnotsAndCoefficients(k, Eigen::MatrixXd::Zero(3, 18));  // n - 2 columns
    s.DoFittingSpline(data.times, data.values, [&](double) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(s.eval(1.0).isZero(0));
  }
}

}  // namespace
