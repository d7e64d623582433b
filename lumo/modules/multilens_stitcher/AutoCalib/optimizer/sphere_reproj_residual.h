// The cost of one feature match of the bundle adjustment: both image points are turned into unit
// rays through the polynomial fisheye model (circle and polynomial from the solver's blocks),
// rotated into the rig frame, and the weighted difference of the two rays is the residual.
#pragma once

#include <cmath>

#include "multilens_stitcher/AutoCalib/optimizer/closed_form_roots.h"

namespace vlm {

using roots::cubicRootInRange;
using roots::quarticRootInRange;

// The rotated unit ray of the image point (x, y) for the circle (cx, cy, radius), the radius
// polynomial p0..p4 of the incidence angle in degrees, the rotation vector w and the field of
// view `fov` (degrees). NaN when the point sits on the centre or no admissible angle exists.
template <typename T>
void pointToSphere(const double* point, const T* poly, const T* circle, const T* rotation,
                   double fov, T* out) {
  using roots::ValuePart;
  using std::cos;
  using std::sin;
  using std::sqrt;
  const T dx = T(point[0]) - circle[0];
  const T dy = T(point[1]) - circle[1];
  const T r = sqrt(dx * dx + dy * dy);
  const T h(fov * 0.5);
  const T ph = poly[0] + h * (poly[1] + h * (poly[2] + h * (poly[3] + h * poly[4])));
  const T q0 = poly[0] - (ph / circle[2]) * r;
  T t;
  if (ValuePart(poly[4]) != 0) {
    t = quarticRootInRange(q0, poly[1], poly[2], poly[3], poly[4], T(0), h);
  } else if (ValuePart(poly[3]) != 0) {
    t = cubicRootInRange(q0, poly[1], poly[2], poly[3], T(0), h);
  } else if (ValuePart(poly[2]) != 0) {
    const T D = poly[1] * poly[1] - 4.0 * poly[2] * q0;
    t = ValuePart(D) >= 0 ? (sqrt(D) - poly[1]) / (2.0 * poly[2]) : roots::NotANumber<T>();
  } else {
    t = -q0 / poly[1];
  }
  const T theta = t * (3.141592653589793 / 180.0);
  const T st = sin(theta);
  const T ray[3] = {dx / r * st, dy / r * st, cos(theta)};

  const T phi2 = rotation[0] * rotation[0] + rotation[1] * rotation[1] + rotation[2] * rotation[2];
  const T cross[3] = {rotation[1] * ray[2] - rotation[2] * ray[1],
                      rotation[2] * ray[0] - rotation[0] * ray[2],
                      rotation[0] * ray[1] - rotation[1] * ray[0]};
  if (ValuePart(phi2) > 2.220446049250313e-16) {
    const T phi = sqrt(phi2);
    const T c = cos(phi);
    const T s = sin(phi);
    const T u[3] = {rotation[0] / phi, rotation[1] / phi, rotation[2] / phi};
    const T uCross[3] = {cross[0] / phi, cross[1] / phi, cross[2] / phi};
    const T uDot = u[0] * ray[0] + u[1] * ray[1] + u[2] * ray[2];
    for (int k = 0; k < 3; ++k) out[k] = ray[k] * c + uCross[k] * s + u[k] * uDot * (1.0 - c);
  } else {
    for (int k = 0; k < 3; ++k) out[k] = ray[k] + cross[k];
  }
}

struct SphereReprojResidual {
  SphereReprojResidual(const double* pointA, const double* pointB, double fov, double weight)
      : pointA(pointA), pointB(pointB), fov(fov), weight(weight) {}

  template <typename T>
  bool operator()(const T* circleA, const T* rotationA, const T* circleB, const T* rotationB,
                  const T* poly, T* residual) const {
    T rayA[3];
    T rayB[3];
    pointToSphere(pointA, poly, circleA, rotationA, fov, rayA);
    pointToSphere(pointB, poly, circleB, rotationB, fov, rayB);
    for (int k = 0; k < 3; ++k) residual[k] = (rayA[k] - rayB[k]) * weight;
    return true;
  }

  const double* pointA;  // (x, y) pixels, owned by the problem
  const double* pointB;
  double fov;     // degrees
  double weight;
};

}  // namespace vlm
