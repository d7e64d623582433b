/*
 * Fits and evaluates a quadratic spline in three dimensions, trading closeness to the samples
 * against the integral of the squared second derivative. Setting the knots builds a 3 x 3 basis
 * matrix per usable segment, which evaluation, fitting and penalty all read. The first fit stores
 * the normal equations; the refit with a callback needs them and changes just the segment weights
 * and the penalty before solving again. With n knots the usable segments are 2 to n - 4, and
 * segment s blends the coefficients of knots s, s + 1 and s + 2.
 */
#include "stabilizer/footage/regression_spline.h"

#include <Eigen/IterativeLinearSolvers>
#include <algorithm>
#include <cmath>

namespace vlm {
namespace {

constexpr double kEdge = 1e-10;
constexpr int kRefinements = 12;
constexpr double kFlaggedExponent = -1.074539710063888;  // e^x = 10^(-7/15)
constexpr double kExponentStep = 0.12;
// A solve that stops short of machine precision is still taken below this error.
constexpr double kAcceptedError = 1e-10;

typedef Eigen::Triplet<double> Triplet;

}  // namespace

RegressionSpline::RegressionSpline() = default;
RegressionSpline::~RegressionSpline() = default;

// New knots also reset the weights and the fitted flag, so a refit does nothing until a full fit
// has run again. With one column per knot, column r goes to knot r; otherwise column 0 goes to
// knot 2, the first one a usable segment reads.
void RegressionSpline::setKnotsAndCoefficients(const KnotVector& knots,
                                               const Eigen::MatrixXd& coefficients) {
  const int n = static_cast<int>(knots.size());
  const bool full = coefficients.cols() == n;
  knots_.assign(knots.size(), Knot());
  for (int r = 0; r < n; ++r) {
    Knot& k = knots_[static_cast<size_t>(r)];
    k.time = knots[static_cast<size_t>(r)];
    const int column = full ? r : r - 2;
    if (column >= 0 && column < coefficients.cols() && coefficients.rows() == 3) {
      k.coefficient = coefficients.col(column);
    }
  }
  fitted_ = false;
  initializeBasisMatrices();
}

void RegressionSpline::initializeBasisMatrices() {
  const int n = knotCount();
  for (int s = 0; s < n; ++s) {
    Knot& k = knots_[static_cast<size_t>(s)];
    k.basis = (s >= 2 && s <= n - 4) ? Eigen::Matrix3d(M(3, s)) : Eigen::Matrix3d::Zero();
  }
}

// Rows are powers of the local parameter u, columns are coefficients. The order is raised by one
// by multiplying M(k - 1, s) with a + u * b; placing prev one row lower in bottom is the
// multiplication by u. Evenly spaced knots give, for k = 3, the rows (0.5, 0.5, 0), (-1, 1, 0) and
// (0.5, -1, 0.5).
Eigen::MatrixXd RegressionSpline::M(int k, int s) const {
  if (k <= 1) return Eigen::MatrixXd::Ones(1, 1);
  // Knots s - k + 2 .. s + k - 1 shape the basis.
  if (s - k + 2 < 0 || s + k - 1 >= knotCount()) return Eigen::MatrixXd::Zero(k, k);
  const auto t = [&](int i) { return knots_[static_cast<size_t>(i)].time; };
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(k - 1, k), b = Eigen::MatrixXd::Zero(k - 1, k);
  for (int r = 0; r <= k - 2; ++r) {
    const int j = s + r - k + 2;
    const double den = t(s + r + 1) - t(j);
    const double d0 = den > 0 ? (t(s) - t(j)) / den : 0;
    const double d1 = den > 0 ? (t(s + 1) - t(s)) / den : 0;
    a(r, r) = 1 - d0;
    a(r, r + 1) = d0;
    b(r, r) = -d1;
    b(r, r + 1) = d1;
  }
  const Eigen::MatrixXd prev = M(k - 1, s);
  Eigen::MatrixXd top = Eigen::MatrixXd::Zero(k, k - 1), bottom = Eigen::MatrixXd::Zero(k, k - 1);
  top.topRows(k - 1) = prev;
  bottom.bottomRows(k - 1) = prev;
  return top * a + bottom * b;
}

// Callers test hasSegment first, because with fewer than six knots the clamp bounds would be
// reversed. The upper margin puts a time exactly on knot n - 3 into segment n - 4, the last usable
// one.
int RegressionSpline::segmentOf(double t) const {
  const int n = knotCount();
  const double hi = knots_[static_cast<size_t>(n - 3)].time - kEdge;
  const double lo = knots_[2].time + kEdge;
  const double limited = std::max(lo, std::min(hi, t));  // a time that is not a number -> hi
  const auto first = std::upper_bound(knots_.begin(), knots_.end(), limited,
                                      [](double v, const Knot& k) { return v < k.time; });
  const int s = static_cast<int>(first - knots_.begin()) - 1;
  return std::clamp(s, 2, n - 4);
}

double RegressionSpline::localParameter(double t, int s) const {
  const double h = knots_[static_cast<size_t>(s + 1)].time - knots_[static_cast<size_t>(s)].time;
  return h > 0 ? (t - knots_[static_cast<size_t>(s)].time) / h : 0;
}

// Derivative k of (1, u, u squared) with respect to time rather than u, hence the division by h to
// the power k. For u = 0.5, h = 2 and k = 1 the result is (0, 0.5, 0.5).
Eigen::VectorXd RegressionSpline::computeU(double u, int s, int k) const {
  Eigen::VectorXd out = Eigen::VectorXd::Zero(3);
  if (s < 0 || s + 1 >= knotCount() || k < 0 || k > 2) return out;
  const double h = knots_[static_cast<size_t>(s + 1)].time - knots_[static_cast<size_t>(s)].time;
  if (!(h > 0)) return out;
  static const double kFalling[3][3] = {{1, 1, 1}, {0, 1, 2}, {0, 0, 2}};  // j! / (j - k)!
  for (int j = k; j <= 2; ++j) {
    out[j] = kFalling[k][j] * std::pow(u, j - k) / std::pow(h, k);
  }
  return out;
}

Eigen::VectorXd RegressionSpline::eval(double t) const { return evalD(t, 0); }

Eigen::VectorXd RegressionSpline::evalD(double t, int k) const {
  if (!hasSegment()) return Eigen::VectorXd::Zero(3);
  const int s = segmentOf(t);
  // Only the choice of segment is limited, not t: beyond the usable range u leaves 0 to 1 and the
  // end segment's parabola is continued. Midway through a segment of evenly spaced knots the three
  // coefficients count 0.125, 0.75 and 0.125.
  const Eigen::VectorXd u = computeU(localParameter(t, s), s, k);
  Eigen::Matrix3d c;
  for (int i = 0; i < 3; ++i) c.col(i) = knots_[static_cast<size_t>(s + i)].coefficient;
  return c * (knots_[static_cast<size_t>(s)].basis.transpose() * u);
}

// Multiplied by the segment's three coefficients stacked knot by knot, this matrix gives the same
// value as evalD.
Eigen::MatrixXd RegressionSpline::Phi(double t, int k) const {
  Eigen::MatrixXd phi = Eigen::MatrixXd::Zero(3, 9);
  if (!hasSegment()) return phi;
  const int s = segmentOf(t);
  const Eigen::Vector3d beta =
      knots_[static_cast<size_t>(s)].basis.transpose() * computeU(localParameter(t, s), s, k);
  for (int c = 0; c < 3; ++c) phi.block(0, 3 * c, 3, 3) = beta[c] * Eigen::Matrix3d::Identity();
  return phi;
}

Eigen::VectorXi RegressionSpline::localCoefficientVectorIndices(double t) const {
  const int s = hasSegment() ? segmentOf(t) : 2;
  return Eigen::VectorXi::LinSpaced(9, 3 * (s - 2), 3 * (s - 2) + 8);
}

// Entry (j, l) is the integral over the segment's duration of u^j times u^l.
Eigen::MatrixXd RegressionSpline::Vi(int i) const {
  const int s = i + 2;
  Eigen::MatrixXd v = Eigen::MatrixXd::Zero(3, 3);
  if (s < 0 || s + 1 >= knotCount()) return v;
  const double h = knots_[static_cast<size_t>(s + 1)].time - knots_[static_cast<size_t>(s)].time;
  for (int j = 0; j < 3; ++j) {
    for (int l = 0; l < 3; ++l) v(j, l) = h / (j + l + 1);
  }
  return v;
}

Eigen::MatrixXd RegressionSpline::Bij(int r, int c) const {
  Eigen::MatrixXd b = Eigen::MatrixXd::Zero(9, 3);
  if (r < 0 || r >= knotCount() || c < 0 || c > 2) return b;
  for (int d = 0; d < 3; ++d) b.block(3 * d, d, 3, 1) = knots_[static_cast<size_t>(r)].basis.col(c);
  return b;
}

// Turns nine coefficients ordered by knot into polynomial coefficients ordered by dimension, the
// layout of the weighted blocks.
Eigen::MatrixXd RegressionSpline::Mi(int r) const {
  Eigen::MatrixXd m(9, 9);
  for (int c = 0; c < 3; ++c) m.block(0, 3 * c, 9, 3) = Bij(r, c);
  return m;
}

Eigen::MatrixXd RegressionSpline::segmentQuadraticIntegralDiag(const Eigen::VectorXd& w, int i,
                                                               int k) const {
  const int s = i + 2;
  if (s < 0 || s + 1 >= knotCount() || w.size() < 3) return Eigen::MatrixXd::Zero(9, 9);
  const double h = knots_[static_cast<size_t>(s + 1)].time - knots_[static_cast<size_t>(s)].time;
  // d maps polynomial coefficients to those of the time derivative, so wrapping v in it k times
  // integrates the squared k-th derivative. For k = 2 only v(2, 2) is left, 4 / h^3, which is 32
  // for h = 0.5.
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(3, 3);
  if (h > 0) {
    d(0, 1) = 1 / h;
    d(1, 2) = 2 / h;
  }
  Eigen::MatrixXd v = Vi(i);
  for (int j = 0; j < k; ++j) v = d.transpose() * v * d;
  Eigen::MatrixXd weighted = Eigen::MatrixXd::Zero(9, 9);
  const double omega = knots_[static_cast<size_t>(s)].weight;
  for (int dim = 0; dim < 3; ++dim) weighted.block(3 * dim, 3 * dim, 3, 3) = w[dim] * omega * v;
  const Eigen::MatrixXd m = Mi(s);
  return m.transpose() * weighted * m;
}

RegressionSpline::SparseMatrix RegressionSpline::curveQuadraticIntegralDiagSparse(
    const Eigen::VectorXd& w, int k) const {
  const int size = std::max(0, fitSize());
  SparseMatrix p(size, size);
  std::vector<Triplet> triplets;
  for (int s = 2; s <= knotCount() - 4; ++s) {
    const Eigen::MatrixXd q = segmentQuadraticIntegralDiag(w, s - 2, k);
    const int at = 3 * (s - 2);
    for (int c = 0; c < 9; ++c) {
      for (int r = 0; r < 9; ++r) triplets.emplace_back(at + r, at + c, q(r, c));
    }
  }
  // Neighbouring segments share two knots' coefficients; setFromTriplets sums the entries that
  // land on the same cell.
  p.setFromTriplets(triplets.begin(), triplets.end());
  return p;
}

void RegressionSpline::InitSplineTmpMatrix(const Eigen::VectorXd& times,
                                           const Eigen::Matrix3Xd& values) {
  if (!hasSegment()) return;
  const Eigen::Index count = std::min<Eigen::Index>(times.size(), values.cols());
  SparseMatrix a(3 * count, fitSize()), b(3 * count, 1);
  std::vector<Triplet> at, bt;
  at.reserve(static_cast<size_t>(27 * count));
  bt.reserve(static_cast<size_t>(3 * count));
  for (Eigen::Index i = 0; i < count; ++i) {
    const int s = segmentOf(times[i]);
    const Eigen::MatrixXd phi = Phi(times[i], 0);
    const int row = static_cast<int>(3 * i);
    for (int d = 0; d < 3; ++d) {
      for (int c = 0; c < 3; ++c) {
        for (int e = 0; e < 3; ++e) {
          at.emplace_back(row + d, 3 * (s - 2) + 3 * c + e, phi(d, 3 * c + e));
        }
      }
      bt.emplace_back(row + d, 0, values(d, i));
    }
  }
  a.setFromTriplets(at.begin(), at.end());
  b.setFromTriplets(bt.begin(), bt.end());
  const SparseMatrix aT = a.transpose();
  // The normal equations do not contain the segment weights, so refits can reuse them.
  normal_ = aT * a;
  rhs_ = aT * b;
  fitted_ = true;
}

// Ignores both arguments. It has to run after a weight change and before solve, which reads the
// stored penalty.
void RegressionSpline::UpdateSplineWeightMartix(int, int) {
  penalty_ = curveQuadraticIntegralDiagSparse(Eigen::Vector3d(lambda_, lambda_, lambda_), 2);
}

void RegressionSpline::solve() {
  const SparseMatrix k = normal_ + penalty_;
  Eigen::BiCGSTAB<SparseMatrix, Eigen::IncompleteLUT<double>> solver;
  solver.compute(k);
  if (solver.info() != Eigen::Success) return;
  const Eigen::VectorXd b = Eigen::VectorXd(rhs_.toDense());
  const Eigen::VectorXd x = solver.solve(b);
  // At machine-epsilon tolerance BiCGSTAB often stalls just short of it on long paths; a
  // residual that small is a solution all the same.
  const bool converged = solver.info() == Eigen::Success ||
                         (solver.info() == Eigen::NoConvergence && solver.error() < kAcceptedError);
  // A failed solve leaves the previous coefficients in place.
  if (!converged || !x.allFinite()) return;
  const int n = knotCount();
  for (int r = 2; r <= n - 2; ++r) {
    knots_[static_cast<size_t>(r)].coefficient = x.segment<3>(3 * (r - 2));
  }
  // No usable segment reads knots 0, 1 and n - 1; they copy the nearest solved coefficient.
  knots_[static_cast<size_t>(n - 1)].coefficient = knots_[static_cast<size_t>(n - 2)].coefficient;
  knots_[0].coefficient = knots_[2].coefficient;
  knots_[1].coefficient = knots_[2].coefficient;
}

void RegressionSpline::DoFittingSpline(const Eigen::VectorXd& times,
                                       const Eigen::Matrix3Xd& values) {
  if (!hasSegment()) return;
  InitSplineTmpMatrix(times, values);
  UpdateSplineWeightMartix(3, 0);
  solve();
}

// Loosens the smoothing where samples are still rejected: each of at most 12 rounds tests the
// times, lowers the weights around the segments hit and solves again, so a callback that reads the
// curve sees the latest solve. The values are not needed, being already part of the stored
// right-hand side.
void RegressionSpline::DoFittingSpline(const Eigen::VectorXd& times, const Eigen::Matrix3Xd&,
                                       const std::function<bool(double)>& rejects) {
  if (!hasSegment() || !fitted_ || normal_.rows() != fitSize()) return;
  const int n = knotCount();
  std::vector<char> flagged(static_cast<size_t>(n));
  for (int left = kRefinements; left > 0; --left) {
    std::fill(flagged.begin(), flagged.end(), 0);
    bool any = false;
    for (Eigen::Index i = 0; i < times.size(); ++i) {
      if (rejects(times[i])) {
        flagged[static_cast<size_t>(segmentOf(times[i]))] = 1;
        any = true;
      }
    }
    if (!any) return;
    std::vector<double> a(static_cast<size_t>(n), 0.0);
    for (int s = 0; s < n; ++s) {
      if (flagged[static_cast<size_t>(s)]) a[static_cast<size_t>(s)] = kFlaggedExponent;
    }
    // One copy spreads to the right and the other to the left. From about -1.075 the exponent
    // stays negative for eight knots, ending near -0.115; the ninth value is positive, which stops
    // the spread and is skipped below.
    std::vector<double> b = a;
    // Neighbours lose less, 0.12 less in the exponent per knot, until it turns positive.
    for (int j = 0; j + 1 < n; ++j) {
      if (a[j] < 0 && a[j + 1] == 0) a[j + 1] = a[j] + kExponentStep;
    }
    for (int j = n - 1; j >= 1; --j) {
      if (b[j] < 0 && b[j - 1] == 0) b[j - 1] = b[j] + kExponentStep;
    }
    for (int j = 0; j < n; ++j) {
      // The stronger reduction wins. Factors build up over the rounds: a segment flagged once
      // keeps about 0.341 of its weight, one flagged three times about 0.040.
      const double m = std::min(a[j], b[j]);
      if (m < 0) knots_[static_cast<size_t>(j)].weight *= std::exp(m);
    }
    UpdateSplineWeightMartix(3, 0);
    solve();
  }
}

}  // namespace vlm
