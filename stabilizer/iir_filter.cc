/*
 * Designs Butterworth filters and runs them over three-channel signals. The design takes the
 * denominator from dcof_bwlp and a binomial numerator from ccof_bw, then scales the numerator for
 * unit passband gain. Both batch filters normalise the coefficients before calling FilterInPlace,
 * and filtFilt runs it forward and backward over a padded copy so that the delays cancel.
 * IIRFilter is separate: it keeps its own history and needs setCoeffs before Filter outputs
 * anything but zero.
 */
#include "stabilizer/iir_filter.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

namespace vlm {
namespace iirf {
namespace {

// Binomial pattern of the numerator; nullptr when the array cannot be allocated.
int* ccof_bw(int n) {
  int* c = static_cast<int*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(int)));
  if (c == nullptr) return nullptr;
  c[0] = 1;
  c[1] = n;
  // Only the first half is computed and then mirrored: for n = 4, c[2] = 3 * 4 / 2 = 6 gives 1 4 6
  // 4 1.
  for (int i = 2; i <= n / 2; ++i) {
    c[i] = (n - i + 1) * c[i - 1] / i;
    c[n - i] = c[i];
  }
  c[n - 1] = n;
  c[n] = 1;
  return c;
}

// The direct filter over n columns of `data` (3 doubles each), overwriting them with the output;
// a and b are already normalised and of one length m. z holds the 3 x m initial state.
void FilterInPlace(const std::vector<double>& b, const std::vector<double>& a, double* data,
                   Eigen::Index n, std::vector<double>& z) {
  const Eigen::Index m = static_cast<Eigen::Index>(a.size());
  const Eigen::Index last = m - 1;
  // The inputs of the last m samples, since the outputs overwrite them.
  std::vector<double> inputs(static_cast<size_t>(3 * m), 0.0);
  for (Eigen::Index k = 0; k < n; ++k) {
    double* yk = data + 3 * k;
    double* xk = inputs.data() + 3 * (k % m);
    for (int c = 0; c < 3; ++c) xk[c] = yk[c];
    // j must fall: each step adds its term to the column just written for j + 1, so z column 0
    // ends as the whole sum. Early on, column k still holds its initial value and enters there;
    // column `last` is never written, so its starting value is added to every output from sample
    // `last` on.
    for (Eigen::Index j = std::min(last, k); j >= 1; --j) {
      const double bj = b[j], aj = a[j];
      const double* xs = inputs.data() + 3 * ((k - j) % m);
      const double* ys = data + 3 * (k - j);
      double* zd = z.data() + 3 * (j - 1);
      const double* zs = z.data() + 3 * j;
      for (int c = 0; c < 3; ++c) zd[c] = bj * xs[c] - aj * ys[c] + zs[c];
    }
    for (int c = 0; c < 3; ++c) yk[c] = b[0] * xk[c] + z[c];
  }
}

// Same checks and normalisation as filter(); 0 or its error code.
int PrepareCoefficients(std::vector<double>& b, std::vector<double>& a) {
  if (a.empty()) return -1;
  if (std::all_of(a.begin(), a.end(), [](double v) { return v == 0.0; })) return -2;
  if (a[0] == 0.0) return -3;
  if (a[0] != 1.0) {
    const double a0 = a[0];
    for (double& v : a) v /= a0;
    for (double& v : b) v /= a0;
  }
  const size_t m = std::max(a.size(), b.size());
  a.resize(m, 0.0);
  b.resize(m, 0.0);
  return 0;
}

// Scales the unit-step state by the first sample of each channel; the last of the m columns stays
// zero, as zzi from filtFilt has m - 1 entries.
std::vector<double> InitialState(const Eigen::VectorXd& zzi, const double* first, size_t m) {
  std::vector<double> z(3 * m, 0.0);
  for (Eigen::Index j = 0; j < zzi.size(); ++j) {
    for (int c = 0; c < 3; ++c) z[3 * j + c] = zzi[j] * first[c];
  }
  return z;
}

}  // namespace

double* dcof_bwlp(int n, double f) {
  if (n < 1) return nullptr;
  std::vector<std::complex<double>> A(static_cast<size_t>(n), 0.0);
  const double theta = M_PI * f;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  for (int k = 0; k < n; ++k) {
    const double phi = M_PI * (2.0 * k + 1.0) / (2.0 * n);
    const double d = 1.0 + s * std::sin(phi);
    const std::complex<double> p(-c / d, -s * std::cos(phi) / d);
    // Multiplies the polynomial so far by (1 + p z^-1); j falls so that A[j - 1] is still the old
    // coefficient. The leading 1 is implicit, which is why A[0] gains p alone.
    for (int j = k; j >= 1; --j) A[j] += p * A[j - 1];
    A[0] += p;
  }
  double* a = static_cast<double*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(double)));
  if (a == nullptr) return nullptr;
  a[0] = 1.0;
  // The poles are real or come in conjugate pairs, so the imaginary parts are only rounding.
  for (int j = 1; j <= n; ++j) a[j] = A[j - 1].real();
  return a;
}

int getButterCoeff(int order, double sampleRate, double cutoff, std::vector<double>& a,
                   std::vector<double>& b, Stabilizer::FILTERPASSTYPE type) {
  a.clear();
  b.clear();
  // Cut-off as a fraction of Nyquist: 50 Hz at a 200 Hz rate gives 0.5, and a first-order low pass
  // then has b = 0.5, 0.5 and a = 1, 0 up to rounding.
  const double f = 2.0 * cutoff / sampleRate;
  const double omega = M_PI * f;
  if (type != Stabilizer::LOWPASS && type != Stabilizer::HIGHPASS) return -1;
  // Below order 1 the coefficient arrays would be written past their end.
  if (order < 1) return -1;
  const int n = order;
  double* dcof = dcof_bwlp(n, f);
  if (dcof == nullptr) {
    std::perror("Unable to calculate d coefficients");
    return -1;
  }
  int* ccof = ccof_bw(n);
  if (ccof == nullptr) {
    std::perror("Unable to calculate c coefficients");
    std::free(dcof);
    return -1;
  }
  if (type == Stabilizer::HIGHPASS) {
    // Alternating signs turn (1 + z^-1)^n into (1 - z^-1)^n, moving the zeros from Nyquist to zero
    // frequency.
    for (int k = 1; k <= n; k += 2) ccof[k] = -ccof[k];
  }
  double product = 1.0;
  for (int k = 0; k < n / 2; ++k) {
    product *= 1.0 + std::sin(omega) * std::sin((2.0 * k + 1.0) * M_PI / (2.0 * n));
  }
  const double sinHalf = std::sin(omega / 2.0);
  const double cosHalf = std::cos(omega / 2.0);
  const double base = type == Stabilizer::LOWPASS ? sinHalf : cosHalf;
  // An odd order has one real pole without a partner; the loop above covers only the n / 2 pairs.
  if (n % 2 == 1) product *= sinHalf + cosHalf;
  const double sf = std::pow(base, n) / product;
  for (int k = 0; k <= n; ++k) {
    b.push_back(ccof[k] * sf);
    a.push_back(dcof[k]);
  }
  std::free(dcof);
  std::free(ccof);
  return 0;
}

int filter(std::vector<double>& b, std::vector<double>& a, const Signal3& x, Signal3& y,
           const Signal3& zi) {
  const int prepared = PrepareCoefficients(b, a);
  if (prepared != 0) return prepared;
  const size_t m = a.size();
  std::vector<double> z(3 * m, 0.0);
  const Eigen::Index copied = std::min<Eigen::Index>(zi.cols(), static_cast<Eigen::Index>(m));
  for (Eigen::Index j = 0; j < copied; ++j) {
    for (int c = 0; c < 3; ++c) z[3 * j + c] = zi(c, j);
  }
  Signal3 out = x;
  FilterInPlace(b, a, out.data(), out.cols(), z);
  y = std::move(out);
  return 0;
}

void add_index_range(std::vector<int>& indices, int start, int end, int step) {
  if (step <= 0) return;
  for (long long v = start; v <= end; v += step) indices.push_back(static_cast<int>(v));
}

void add_index_const(std::vector<int>& indices, int value, size_t count) {
  indices.insert(indices.end(), count, value);
}

int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const Signal3& x,
             Signal3& y) {
  std::vector<double> B = b;
  std::vector<double> A = a;
  const int m = static_cast<int>(std::max(A.size(), B.size()));
  // With fewer than two coefficients there is no state to start, and the initial-condition
  // matrix would be empty.
  if (m < 2) return -1;
  const int nfact = 3 * (m - 1);
  const Eigen::Index n = x.cols();
  // The padding reads column nfact, so one more column than nfact is needed: order 2 gives m = 3,
  // nfact = 6 and at least 7 columns.
  if (n <= nfact) return -1;
  A.resize(static_cast<size_t>(m), 0.0);
  B.resize(static_cast<size_t>(m), 0.0);

  // rows, cols and values list the same entries in the same order: first column, then diagonal,
  // then superdiagonal. For m = 3, S is [1 + a1, -1; a2, 1].
  std::vector<int> rows, cols;
  std::vector<double> values;
  add_index_range(rows, 0, m - 2, 1);
  if (m > 2) {
    add_index_range(rows, 1, m - 2, 1);
    add_index_range(rows, 0, m - 3, 1);
  }
  add_index_const(cols, 0, static_cast<size_t>(m - 1));
  if (m > 2) {
    add_index_range(cols, 1, m - 2, 1);
    add_index_range(cols, 1, m - 2, 1);
  }
  values.push_back(1.0 + A[1]);
  if (m > 2) {
    for (int i = 2; i <= m - 1; ++i) values.push_back(A[i]);
    values.insert(values.end(), static_cast<size_t>(m - 2), 1.0);
    values.insert(values.end(), static_cast<size_t>(m - 2), -1.0);
  }
  const int size = m - 1;
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(size, size);
  for (size_t k = 0; k < rows.size(); ++k) S(rows[k], cols[k]) = values[k];
  Eigen::VectorXd rhs(size);
  for (int i = 0; i < size; ++i) rhs[i] = B[i + 1] - B[0] * A[i + 1];
  const Eigen::VectorXd zzi = S.partialPivLu().inverse() * rhs;

  Signal3 s(3, n + 2 * nfact);
  for (int k = 0; k < nfact; ++k) {
    // Point reflection about the end samples avoids a jump at the edges: with first values 5 and
    // 7, the column before them is 3.
    s.col(k) = 2.0 * x.col(0) - x.col(nfact - k);
    s.col(nfact + n + k) = 2.0 * x.col(n - 1) - x.col(n - 2 - k);
  }
  s.middleCols(nfact, n) = x;

  std::vector<double> bf = B, af = A;
  if (PrepareCoefficients(bf, af) != 0) return -2;
  std::vector<double> z = InitialState(zzi, s.data(), static_cast<size_t>(m));
  FilterInPlace(bf, af, s.data(), s.cols(), z);
  s.rowwise().reverseInPlace();
  // The backward pass starts from the end of the forward output, so its state is rebuilt from that
  // sample.
  z = InitialState(zzi, s.data(), static_cast<size_t>(m));
  FilterInPlace(bf, af, s.data(), s.cols(), z);
  y = s.middleCols(nfact, n).rowwise().reverse();
  return 0;
}

void IIRFilter::setCoeffs(const Eigen::VectorXd& feedback_, const Eigen::VectorXd& feedForward_) {
  feedback = feedback_;
  feedForward = feedForward_;
  // Three feed-forward and two feedback coefficients give 6, so Filter first returns true on the
  // seventh call.
  warmUp = feedForward.size() + feedback.size() + 1;
  Reset();
}

void IIRFilter::Reset() {
  sampleCount = 0;
  inputs.assign(static_cast<size_t>(feedForward.size()), Eigen::Vector3d::Zero());
  outputs.assign(static_cast<size_t>(feedback.size()), Eigen::Vector3d::Zero());
}

bool IIRFilter::Filter(const Eigen::Vector3d& x, Eigen::Vector3d& y) {
  if (!inputs.empty()) inputs.pop_back();
  inputs.push_front(x);
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 0; i < feedForward.size() && i < static_cast<Eigen::Index>(inputs.size()); ++i) {
    v += feedForward[i] * inputs[static_cast<size_t>(i)];
  }
  // outputs still ends at the previous sample here, so outputs[0] pairs with a1; v is pushed only
  // afterwards.
  for (Eigen::Index i = 0; i < feedback.size(); ++i) v -= feedback[i] * outputs[static_cast<size_t>(i)];
  ++sampleCount;
  if (!outputs.empty()) {
    outputs.pop_back();
    outputs.push_front(v);
  }
  y = v;
  return sampleCount > warmUp;
}

}  // namespace iirf
}  // namespace vlm
