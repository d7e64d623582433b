/*
 * Turns a list of accelerations into a slowly varying gravity estimate, in place. RefineGravity
 * takes box means m, derives one unit direction per block from them, and scores entries by how
 * well m agrees with 1 g and with that direction. The scores weight a second box mean over the raw
 * list, which is then low-passed. v is written only in that last step, so an earlier refusal
 * leaves it as it was.
 */
#include "stabilizer/gyro/gravity_estimator2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stabilizer/iir_filter.h"

namespace vlm {
namespace {

constexpr size_t kBlockLength = 5000;
constexpr double kRemainderShare = 0.35;
constexpr double kWeightShare = 0.3;
constexpr double kMinLength = 0.001;
// The low pass runs at a fixed nominal rate whatever the spacing of the list.
constexpr double kFilterRate = 33.0;
constexpr double kFilterCutoff = 0.05;
constexpr int kFilterOrder = 3;

// Unit mean of m over [begin, end); false when it has no positive length.
bool MeanDirection(const Vector3dVector& m, size_t begin, size_t end, Eigen::Vector3d& dir) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (size_t i = begin; i < end; ++i) sum += m[i];
  const Eigen::Vector3d mean = sum / static_cast<double>(end - begin);
  const double len = mean.norm();
  // The negated test also refuses NaN, which an empty range yields as 0 / 0.
  if (!(len > 0)) return false;
  dir = mean / len;
  return true;
}

}  // namespace

bool GravityEstimator2::DownSample(Vector3dVector& v, int factor) {
  if (factor < 1) return false;
  const size_t f = static_cast<size_t>(factor);
  const size_t size = v.size();
  if (size < 2 * f) return false;
  const double scale = 1.0 / factor;
  size_t blocks = 0;
  // A block starts only while b * f < size - f, which keeps its reads inside v: 11 entries with
  // factor 5 give blocks at 0 and 5.
  for (size_t b = 0; b == 0 || b * f < size - f; ++b) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (size_t i = b * f; i < b * f + f; ++i) sum += v[i];
    v[b] = sum * scale;  // block b only reads entries at or after b * f >= b
    blocks = b + 1;
  }
  v.resize(blocks);
  return true;
}

bool GravityEstimator2::RefineGravity(Vector3dVector& v, int halfWindow) {
  const size_t N = v.size();
  if (N == 0 || halfWindow < 0) return false;
  const size_t W = static_cast<size_t>(halfWindow);
  // With no full window anywhere the box means have no source of their own: every one takes the
  // mean of the whole list, and the weighted box is skipped for the same reason.
  const bool fullWindows = N > 2 * W;

  Vector3dVector m(N);
  if (fullWindows) {
    // Prefix sums make each box a single subtraction, whatever its width.
    Vector3dVector S(N + 1);
    S[0].setZero();
    for (size_t i = 0; i < N; ++i) S[i + 1] = S[i] + v[i];
    const double scale = 1.0 / static_cast<double>(2 * W + 1);
    for (size_t i = W; i < N - W; ++i) m[i] = (S[i + W] - S[i - W]) * scale;
    for (size_t i = 0; i < W; ++i) m[i] = m[W];
    for (size_t i = N - W; i < N; ++i) m[i] = m[N - W - 1];
  } else {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& x : v) sum += x;
    std::fill(m.begin(), m.end(), Eigen::Vector3d(sum / static_cast<double>(N)));
  }

  Vector3dVector d(N);
  const size_t L = std::min(N, kBlockLength);
  Eigen::Vector3d dir;
  for (size_t s = 0; s + L <= N; s += L) {
    if (!MeanDirection(m, s, s + L, dir)) return false;
    std::fill(d.begin() + static_cast<std::ptrdiff_t>(s),
              d.begin() + static_cast<std::ptrdiff_t>(s + L), dir);
  }
  const size_t a = N - N % L;
  if (a > 0 && a < N) {
    // With N = 11000 the last 1000 entries are under 0.35 * 5000 = 1750 and borrow the direction
    // of the block before; with N = 12000 the last 2000 get their own.
    if (kRemainderShare * static_cast<double>(L) > static_cast<double>(N - a)) {
      dir = d[a - 1];
    } else if (!MeanDirection(m, a, N, dir)) {
      return false;
    }
    std::fill(d.begin() + static_cast<std::ptrdiff_t>(a), d.end(), dir);
  }

  std::vector<double> w(N, 0.0);
  double h = 0;
  for (size_t i = 0; i < N; ++i) {
    const double K = m[i].norm();
    const double D = d[i].norm();
    const double den = m[i].dot(d[i]) + K * D;
    // K + 1 / K is smallest, 2, at K = 1, so K = 0.8 and K = 1.25 both give exp(-0.5), about 0.61.
    // The cross product over den is the tangent of half the angle between m and d; opposite
    // vectors make den 0 and keep weight 0.
    if (K > kMinLength && D > kMinLength && den > 0) {
      w[i] =
          std::exp(10.0 * (2.0 - (K + 1.0 / K))) * std::exp(-5.0 * m[i].cross(d[i]).norm() / den);
    }
    h += w[i];
  }
  h /= static_cast<double>(N);

  if (fullWindows) {
    const double minWeight = 2.0 * static_cast<double>(W) * kWeightShare * h;
    for (size_t E = W; E < N - W; ++E) {
      double T = 0;
      Eigen::Vector3d U = Eigen::Vector3d::Zero();
      for (size_t j = E - W; j < E + W; ++j) {
        T += w[j];
        U += w[j] * v[j];
      }
      // The strict test also bars a division by T = 0. A box that is too light repeats the entry
      // before it; the first one keeps its block direction.
      if (T > minWeight) {
        d[E] = U / T;
      } else if (E > W) {
        d[E] = d[E - 1];
      }
    }
    for (size_t i = 0; i < W; ++i) {
      d[i] = d[W];
      d[N - W + i] = d[N - W - 1];
    }
  }

  std::vector<double> fa, fb;
  iirf::getButterCoeff(kFilterOrder, kFilterRate, kFilterCutoff, fa, fb, Stabilizer::LOWPASS);
  iirf::Signal3 x(3, static_cast<Eigen::Index>(N));
  for (size_t i = 0; i < N; ++i) x.col(static_cast<Eigen::Index>(i)) = d[i];
  iirf::Signal3 y;
  // On a nonzero result v keeps its input and the method still returns true.
  if (iirf::filtFilt(fb, fa, x, y) == 0) {
    for (size_t i = 0; i < N; ++i) v[i] = y.col(static_cast<Eigen::Index>(i));
  }
  return true;
}

}  // namespace vlm
