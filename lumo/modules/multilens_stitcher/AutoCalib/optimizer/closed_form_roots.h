// Closed-form real roots of the lens radius polynomials, generic over the scalar type so that
// the same steps run on plain numbers and on automatic-differentiation dual numbers. Every branch
// compares value parts only; the derivatives are those of the closed form that gave the value.
#pragma once

#include <cmath>
#include <limits>

namespace vlm {
namespace roots {

inline double ValuePart(double x) { return x; }
inline double ValuePart(float x) { return x; }
// Dual numbers carry their value in `a` (ceres::Jet); nested duals unwrap recursively.
template <typename T>
auto ValuePart(const T& x) -> decltype(ValuePart(x.a)) {
  return ValuePart(x.a);
}

template <typename T>
T NotANumber() {
  return T(std::numeric_limits<double>::quiet_NaN());
}

// A complex number over T: std::complex is only defined for the built-in floating types.
template <typename T>
struct Complex {
  T re;
  T im;
  Complex() : re(0), im(0) {}
  Complex(const T& r, const T& i) : re(r), im(i) {}
  explicit Complex(const T& r) : re(r), im(0) {}
};

template <typename T>
Complex<T> operator+(const Complex<T>& a, const Complex<T>& b) {
  return Complex<T>(a.re + b.re, a.im + b.im);
}
template <typename T>
Complex<T> operator-(const Complex<T>& a, const Complex<T>& b) {
  return Complex<T>(a.re - b.re, a.im - b.im);
}
template <typename T>
Complex<T> operator-(const Complex<T>& a) {
  return Complex<T>(-a.re, -a.im);
}
template <typename T>
Complex<T> operator*(const Complex<T>& a, const Complex<T>& b) {
  return Complex<T>(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re);
}
template <typename T>
Complex<T> operator*(const T& s, const Complex<T>& a) {
  return Complex<T>(s * a.re, s * a.im);
}
template <typename T>
Complex<T> operator/(const Complex<T>& a, const Complex<T>& b) {
  const T d = b.re * b.re + b.im * b.im;
  return Complex<T>((a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d);
}
template <typename T>
Complex<T> operator/(const Complex<T>& a, const T& s) {
  return Complex<T>(a.re / s, a.im / s);
}

template <typename T>
bool IsZero(const Complex<T>& z) {
  return ValuePart(z.re) == 0 && ValuePart(z.im) == 0;
}

template <typename T>
T Abs(const Complex<T>& z) {
  using std::abs;
  using std::sqrt;
  // Written per case so that a real or imaginary z keeps finite derivatives.
  if (ValuePart(z.im) == 0) return abs(z.re);
  if (ValuePart(z.re) == 0) return abs(z.im);
  return sqrt(z.re * z.re + z.im * z.im);
}

// The principal square root: non-negative real part; a negative real number gives i times the
// root of its magnitude.
template <typename T>
Complex<T> Sqrt(const Complex<T>& z) {
  using std::sqrt;
  if (ValuePart(z.im) == 0) {
    if (ValuePart(z.re) >= 0) return Complex<T>(sqrt(z.re), T(0) * z.im);
    return Complex<T>(T(0) * z.im, sqrt(-z.re));
  }
  const T r = Abs(z);
  if (ValuePart(z.re) >= 0) {
    const T re = sqrt((r + z.re) * 0.5);
    return Complex<T>(re, z.im / (re * 2.0));
  }
  T im = sqrt((r - z.re) * 0.5);
  if (ValuePart(z.im) < 0) im = -im;
  return Complex<T>(z.im / (im * 2.0), im);
}

// |z|^(1/3) (cos(a/3) + i sin(a/3)), a = atan2(Im z, Re z) in [-pi, pi] (signed zeros kept).
template <typename T>
Complex<T> PolarCubeRoot(const Complex<T>& z) {
  using std::atan2;
  using std::cos;
  using std::pow;
  using std::sin;
  const T alpha = atan2(z.im, z.re);
  const T m = pow(Abs(z), 1.0 / 3.0);
  return Complex<T>(m * cos(alpha / 3.0), m * sin(alpha / 3.0));
}

// The real root of q0 + q1 t + q2 t^2 + q3 t^3 + q4 t^4 in [lo, hi]: of the four closed-form
// roots, tried in a fixed order, the first whose real part lies in the interval and whose
// imaginary part is below 2^-23 times its real part's magnitude; NaN when none qualifies.
template <typename T>
T quarticRootInRange(const T& q0, const T& q1, const T& q2, const T& q3, const T& q4,
                     const T& lo, const T& hi) {
  using std::abs;
  using std::sqrt;
  typedef Complex<T> C;
  const T& a = q4;
  const T& b = q3;
  const T& c = q2;
  const T& d = q1;
  const T& e = q0;
  const T delta0 = c * c - 3.0 * b * d + 12.0 * a * e;
  const T delta1 = 2.0 * c * c * c - 9.0 * b * c * d + 27.0 * b * b * e + 27.0 * a * d * d -
                   72.0 * a * c * e;
  const T P = delta1 / 54.0;
  const T Q = delta0 / 9.0;
  const T D = P * P - Q * Q * Q;
  C sqrtD;
  if (ValuePart(D) > 0) {
    sqrtD = C(sqrt(D), T(0));
  } else if (ValuePart(D) < 0) {
    sqrtD = C(T(0), sqrt(-D));
  } else {
    sqrtD = C(T(0), T(0));
  }
  const C plus(P + sqrtD.re, sqrtD.im);
  const C minus(P - sqrtD.re, -sqrtD.im);  // a negative zero when sqrtD is real
  const C s = ValuePart(Abs(minus)) < ValuePart(Abs(plus)) ? plus : minus;
  const C cube = PolarCubeRoot(s);
  const C t = ValuePart(Abs(cube)) == 0 ? C(T(0), T(0)) : C(Q, T(0)) / cube;

  const C omega(T(-0.5), T(0.8660254037844386));
  const C omegaInv(T(-0.5), T(-0.8660254037844386));
  const C sum0 = cube + t;
  const C sum1 = omega * cube + omegaInv * t;
  const T base = b * b - (8.0 / 3.0) * a * c;
  const C R0 = Sqrt(C(base + 4.0 * a * sum0.re, 4.0 * a * sum0.im));
  const C R1 = Sqrt(C(base + 4.0 * a * sum1.re, 4.0 * a * sum1.im));
  const bool useOne = ValuePart(Abs(R1)) > ValuePart(Abs(R0));
  const C R = useOne ? R1 : R0;
  const C sum = useOne ? sum1 : sum0;

  C K;
  C G;
  if (IsZero(R)) {
    K = C(base, T(0));
    G = C(T(0), T(0));
  } else {
    const T k2 = 2.0 * b * b - (16.0 / 3.0) * a * c;
    K = C(k2 - 4.0 * a * sum.re, -4.0 * a * sum.im);
    const T g = -(2.0 * b * b * b - 8.0 * a * b * c + 16.0 * a * a * d);
    G = C(g, T(0)) / R;
  }

  static const int kSigns[4][2] = {{-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
  const T fourA = 4.0 * a;
  for (const auto& sign : kSigns) {
    const T sigma(static_cast<double>(sign[0]));
    const T tau(static_cast<double>(sign[1]));
    const C W = K + sigma * G;
    const C g = Sqrt(W);
    const C Z = C(-b + sigma * R.re + tau * g.re, sigma * R.im + tau * g.im) / fourA;
    const double re = ValuePart(Z.re);
    const double im = ValuePart(Z.im);
    if (re >= ValuePart(lo) && re <= ValuePart(hi) &&
        std::abs(im) < 1.1920928955078125e-7 * std::abs(re)) {
      return Z.re;
    }
  }
  return NotANumber<T>();
}

// The real root of q0 + q1 t + q2 t^2 + q3 t^3: with a single real (or a repeated) root that
// root even outside [lo, hi], otherwise the first of the three within it; NaN when none is.
template <typename T>
T cubicRootInRange(const T& q0, const T& q1, const T& q2, const T& q3, const T& lo,
                   const T& hi) {
  using std::abs;
  using std::sqrt;
  typedef Complex<T> C;
  const T& a = q3;
  const T& b = q2;
  const T& c = q1;
  const T& d = q0;
  const T Q = -4.0 * (2.0 * b * b * b - 9.0 * a * b * c + 27.0 * a * a * d);
  const T U = 4.0 * (3.0 * a * c - b * b);
  const T D = Q * Q + U * U * U;
  const bool realRoot = ValuePart(D) >= 0;
  const C sqrtD = realRoot ? C(sqrt(D), T(0)) : C(T(0), sqrt(-D));
  const C z1(Q + sqrtD.re, sqrtD.im);
  const C z2(Q - sqrtD.re, -sqrtD.im);
  auto cubeRoot = [](const C& z) {
    // Taken on the right half-plane, so a real z of either sign gives its real cube root.
    const double lambda = ValuePart(z.re) > 0 ? 1.0 : -1.0;
    const C turned(lambda * z.re, lambda * z.im);
    const C root = PolarCubeRoot(turned);
    return C(lambda * root.re, lambda * root.im);
  };
  const C u1 = cubeRoot(z1);
  const C u2 = cubeRoot(z2);
  const double l = ValuePart(lo);
  const double h = ValuePart(hi);
  auto inRange = [l, h](const T& x) { return ValuePart(x) >= l && ValuePart(x) <= h; };
  const double imagSum = ValuePart((u1.im + u2.im) / (6.0 * a));
  if (std::abs(imagSum) < 1e-10) {
    const T rho1 = (u1.re + u2.re - 2.0 * b) / (6.0 * a);
    if (realRoot || inRange(rho1)) return rho1;
  }
  const T sqrt3(1.732050807568877);
  const T rho2 = (-4.0 * b - u1.re - u2.re + sqrt3 * (u2.im - u1.im)) / (12.0 * a);
  if (inRange(rho2)) return rho2;
  const T rho3 = (-4.0 * b - u1.re - u2.re - sqrt3 * (u2.im - u1.im)) / (12.0 * a);
  if (inRange(rho3)) return rho3;
  return NotANumber<T>();
}

}  // namespace roots
}  // namespace vlm
