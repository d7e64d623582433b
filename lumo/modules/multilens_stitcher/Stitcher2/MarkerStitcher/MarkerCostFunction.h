// The residual of one marker pair of the marker refinement: each pixel observation becomes a unit
// viewing direction in the panorama frame (lens polynomial inverted in closed form, then the
// lens's Euler rotation undone), and the residual is the difference of the two directions with
// the vertical component weighted 1.5. Written once over the scalar type, so plain doubles and
// ceres::Jet take the same steps; every comparison is made on value parts.
#pragma once

#include <cmath>

#include "multilens_stitcher/AutoCalib/optimizer/closed_form_roots.h"

namespace vlm {
namespace MarkerOptimizerSpace {

using roots::Complex;
using roots::ValuePart;

// The real part of the first of the four Ferrari roots of c0 + c1 t + ... + c4 t^4, tried in the
// order r1, r4, r3, r2, that lies in [lower, upper]; 0 when none does (also for c4 = 0).
template <typename T>
T solveQuarticInRange(const T& c0, const T& c1, const T& c2, const T& c3, const T& c4,
                      const T& lower, const T& upper) {
  using std::sqrt;
  typedef Complex<T> C;
  const T& a = c4;
  const T& b = c3;
  const T& c = c2;
  const T& d = c1;
  const T& e = c0;
  const T delta0 = (c * c - 3.0 * b * d + 12.0 * a * e) / 9.0;
  const T delta1 =
      (2.0 * c * c * c - 9.0 * b * c * d + 27.0 * a * d * d + 27.0 * b * b * e - 72.0 * a * c * e) /
      54.0;
  const T h = delta1 * delta1 - delta0 * delta0 * delta0;
  const C rootH = ValuePart(h) >= 0 ? C(sqrt(h), T(0)) : C(T(0), sqrt(-h));
  const C plus = C(delta1) + rootH;
  const C minus = C(delta1) - rootH;
  const C W = ValuePart(roots::Abs(plus)) > ValuePart(roots::Abs(minus)) ? plus : minus;
  const C cube = roots::PolarCubeRoot(W);
  const bool cubeZero = roots::IsZero(cube);

  const C omega(T(-0.5), T(0.8660254037844386));
  const T base = b * b - (8.0 / 3.0) * a * c;
  C Y[2];
  C S[2];
  C Cj = cube;
  for (int j = 0; j < 2; ++j) {
    if (j == 1) Cj = cube * omega;
    Y[j] = cubeZero ? C(T(0), T(0)) : Cj + C(delta0) / Cj;
    S[j] = roots::Sqrt(C(base) + (4.0 * a) * Y[j]);
  }
  const int j = ValuePart(roots::Abs(S[1])) > ValuePart(roots::Abs(S[0])) ? 1 : 0;
  const C s = S[j];

  C U;
  C V;
  if (!roots::IsZero(s)) {
    U = C(2.0 * b * b - (16.0 / 3.0) * a * c) - (4.0 * a) * Y[j];
    V = C(-2.0 * b * b * b + 8.0 * a * b * c - 16.0 * a * a * d) / s;
  } else {
    U = C(base);
    V = C(T(0), T(0));
  }
  const C minusB(-b);
  const C rootMinus = roots::Sqrt(U - V);
  const C rootPlus = roots::Sqrt(U + V);
  const C fourA(4.0 * a);
  const C r1 = (minusB - s + rootMinus) / fourA;
  const C r2 = (minusB - s - rootMinus) / fourA;
  const C r3 = (minusB + s + rootPlus) / fourA;
  const C r4 = (minusB + s - rootPlus) / fourA;
  const double lo = ValuePart(lower);
  const double hi = ValuePart(upper);
  for (const C* r : {&r1, &r4, &r3, &r2}) {
    const double re = ValuePart(r->re);
    if (re >= lo && re <= hi) return r->re;
  }
  return T(0);
}

struct AutoStitcherCostFunction {
  AutoStitcherCostFunction(float ax, float ay, float bx, float by, double fovA, double fovB,
                           double extraAngleA, double extraAngleB, int residualForm)
      : pointA{ax, ay},
        pointB{bx, by},
        fovA(fovA),
        fovB(fovB),
        extraAngleA(extraAngleA),
        extraAngleB(extraAngleB),
        residualForm(residualForm) {}

  // Degrees reduced by whole turns (sign kept), in radians.
  template <typename T>
  static T reducedRadians(const T& degrees) {
    const long long turns = static_cast<long long>(std::trunc(ValuePart(degrees))) / 360;
    return (degrees - T(360.0 * static_cast<double>(turns))) * (3.141592653589793 / 180.0);
  }

  // out := out * R, R the elementary rotation about `axis` (0 x, 1 y, 2 z).
  template <typename T>
  static void rotateRight(T* m, int axis, const T& angle) {
    using std::cos;
    using std::sin;
    const T c = cos(angle);
    const T s = sin(angle);
    T r[9] = {T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};
    if (axis == 0) {
      r[4] = c; r[5] = -s; r[7] = s; r[8] = c;
    } else if (axis == 1) {
      r[0] = c; r[2] = s; r[6] = -s; r[8] = c;
    } else {
      r[0] = c; r[1] = -s; r[3] = s; r[4] = c;
    }
    T out[9];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        out[3 * i + k] = m[3 * i] * r[k] + m[3 * i + 1] * r[3 + k] + m[3 * i + 2] * r[6 + k];
      }
    }
    for (int i = 0; i < 9; ++i) m[i] = out[i];
  }

  // The unit panorama direction of one observation.
  template <typename T>
  static void direction(const float* point, const T* euler, const T* centre, const T* radius,
                        const T* head, const T* tail, double fov, double extraAngle, T* v) {
    using std::atan2;
    using std::cos;
    using std::sin;
    using std::sqrt;
    const T dx = T(static_cast<double>(point[0])) - centre[0];
    const T dy = T(static_cast<double>(point[1])) - centre[1];
    T d[3];
    if (ValuePart(dx) == 0 && ValuePart(dy) == 0) {
      // At the centre the azimuth has no derivative: the optical axis, held still.
      d[0] = T(0);
      d[1] = T(0);
      d[2] = T(1);
    } else {
      const T rho = sqrt(dx * dx + dy * dy);
      const T t0(fov / 2);
      const T p0 = head[0] + t0 * (head[1] + t0 * (tail[0] + t0 * (tail[1] + t0 * tail[2])));
      const T k = p0 * rho / radius[0];
      const T theta =
          solveQuarticInRange(head[0] - k, head[1], tail[0], tail[1], tail[2], T(0), t0);
      const T phi = atan2(dy, dx);
      d[0] = sin(theta) * cos(phi);
      d[1] = sin(theta) * sin(phi);
      d[2] = cos(theta);
    }
    T m[9] = {T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};
    rotateRight(m, 1, reducedRadians(euler[1] + 90.0));
    rotateRight(m, 2, reducedRadians(euler[2]));
    rotateRight(m, 0, reducedRadians(euler[0]));
    rotateRight(m, 2, reducedRadians(T(extraAngle)));
    for (int i = 0; i < 3; ++i) v[i] = m[i] * d[0] + m[3 + i] * d[1] + m[6 + i] * d[2];
    const T norm = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] = v[i] / norm;
  }

  template <typename T>
  bool operator()(const T* const eulerA, const T* const eulerB, const T* const centreA,
                  const T* const centreB, const T* const radiusA, const T* const radiusB,
                  const T* const head, const T* const tail, T* residual) const {
    T va[3];
    T vb[3];
    direction(pointA, eulerA, centreA, radiusA, head, tail, fovA, extraAngleA, va);
    direction(pointB, eulerB, centreB, radiusB, head, tail, fovB, extraAngleB, vb);
    residual[0] = va[0] - vb[0];
    residual[1] = va[1] - vb[1];
    residual[2] = 1.5 * (va[2] - vb[2]);
    return true;
  }

  float pointA[2];
  float pointB[2];
  double fovA;  // radians
  double fovB;
  double extraAngleA;  // degrees
  double extraAngleB;
  int residualForm;  // 3: the only form built
};

}  // namespace MarkerOptimizerSpace
}  // namespace vlm
