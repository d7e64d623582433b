#include "lens/polynomial_roots.h"

#include <array>
#include <cmath>
#include <complex>
#include <limits>

namespace {

template <typename T>
using Complex = std::complex<T>;

// omega^m = exp(m i 2 pi / 3).
template <typename T>
Complex<T> Omega(int m) {
  const T turn = static_cast<T>(2 * 3.14159265358979323846 / 3);
  return std::exp(Complex<T>(0, static_cast<T>(m) * turn));
}

template <typename T>
Complex<T> PrincipalCubeRoot(const Complex<T>& z) {
  if (z == Complex<T>(0, 0)) return Complex<T>(0, 0);
  return std::exp(std::log(z) / static_cast<T>(3));
}

// The four roots of a x^4 + b x^3 + c x^2 + d x + e in their fixed order
// (s1, s2) = (-1, +1), (+1, -1), (+1, +1), (-1, -1).
template <typename T>
std::array<Complex<T>, 4> QuarticRoots(T a, T b, T c, T d, T e) {
  typedef Complex<T> C;
  const T q = (c * c - 3 * b * d + 12 * a * e) / 9;
  const T r = (2 * c * c * c - 9 * b * c * d + 27 * b * b * e + 27 * a * d * d - 72 * a * c * e) / 54;
  const C s = std::sqrt(C(r * r - q * q * q, 0));
  const C z = std::norm(r + s) > std::norm(r - s) ? C(r) + s : C(r) - s;
  const C cube = PrincipalCubeRoot(z);
  const C t = cube == C(0, 0) ? C(0, 0) : C(q) / cube;

  const T base = b * b - 8 * a * c / 3;
  const C w0 = std::sqrt(C(base) + C(4 * a) * (cube + Omega<T>(3) * t));
  const C w1 = std::sqrt(C(base) + C(4 * a) * (Omega<T>(1) * cube + Omega<T>(2) * t));
  const bool useW1 = std::norm(w1) > std::norm(w0);
  const C w = useW1 ? w1 : w0;
  const int k = useW1 ? 1 : 0;
  C bigE, g;
  if (w != C(0, 0)) {
    bigE = C(2 * b * b - 16 * a * c / 3) - C(4 * a) * (Omega<T>(k) * cube + Omega<T>(3 - k) * t);
    g = C(-2 * b * b * b + 8 * a * b * c - 16 * a * a * d) / w;
  } else {
    bigE = C(base);
    g = C(0, 0);
  }
  std::array<C, 4> roots;
  const int signs[4][2] = {{-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) {
    const T s1 = static_cast<T>(signs[i][0]);
    const T s2 = static_cast<T>(signs[i][1]);
    roots[i] = (s1 * w - b + s2 * std::sqrt(bigE + s1 * g)) / (4 * a);
  }
  return roots;
}

// How far from the real axis a computed root of a double-precision quartic may lie and still
// count as real: the closed form loses about half the digits near repeated roots.
constexpr double kRealRootSlack = 1e-6;

}  // namespace

namespace vlm {

// Both are evaluated in double precision: in single precision the rounding of a real root's
// imaginary part is about as large as the acceptance test allows, and most real roots fail it.

float QuarticRootInRange(float a, float b, float c, float d, float e, float lo, float hi) {
  constexpr double kEpsilon = 1.1920929e-7;
  for (const Complex<double>& x : QuarticRoots<double>(a, b, c, d, e)) {
    if (x.real() >= lo && x.real() <= hi && std::fabs(x.imag()) < kEpsilon * std::fabs(x.real())) {
      return static_cast<float>(x.real());
    }
  }
  return std::numeric_limits<float>::quiet_NaN();
}

float CubicRootInRange(float af, float bf, float cf, float df, float lo, float hi) {
  typedef Complex<double> C;
  const double a = af, b = bf, c = cf, d = df;
  const double e = -4 * (2 * b * b * b - 9 * a * b * c + 27 * a * a * d);
  const double f = 4 * (3 * a * c - b * b);
  const double disc = e * e + f * f * f;
  const C s = std::sqrt(C(disc, 0));
  const double sigma1 = e + s.real() > 0 ? 1.0 : -1.0;
  const C u1 = sigma1 * PrincipalCubeRoot(sigma1 * (C(e) + s));
  const double sigma2 = e - s.real() > 0 ? 1.0 : -1.0;
  const C u2 = sigma2 * PrincipalCubeRoot(sigma2 * (C(e) - s));
  const auto inRange = [lo, hi](double x) { return x >= lo && x <= hi; };

  const C t1 = (u1 + u2 - 2 * b) / (6 * a);
  if (std::fabs(t1.imag()) < 1e-10) {
    // One real root: it is taken wherever it lies.
    if (disc >= 0 || inRange(t1.real())) return static_cast<float>(t1.real());
  }
  const double root3 = std::sqrt(3.0);
  const double t2 = ((C(-1, root3) * u1).real() + (C(-1, -root3) * u2).real() - 4 * b) / (12 * a);
  if (inRange(t2)) return static_cast<float>(t2);
  const double t3 = ((C(-1, -root3) * u1).real() + (C(-1, root3) * u2).real() - 4 * b) / (12 * a);
  if (inRange(t3)) return static_cast<float>(t3);
  return std::numeric_limits<float>::quiet_NaN();
}

}  // namespace vlm

double solveQuartic(const double* coeffs, double lo, double hi) {
  constexpr double kEndSlack = 1e-4;
  for (const Complex<double>& x :
       QuarticRoots(coeffs[4], coeffs[3], coeffs[2], coeffs[1], coeffs[0])) {
    const double v = x.real();
    const bool aboveLo = v > lo || std::fabs(v - lo) < kEndSlack;
    const bool belowHi = v < hi || std::fabs(v - hi) < kEndSlack;
    const bool real = std::fabs(x.imag()) <= kRealRootSlack * std::fmax(1.0, std::fabs(v));
    if (aboveLo && belowHi && real) return v;
  }
  return -1.0;
}
