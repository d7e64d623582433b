/*
 * Converts between pixels and viewing rays for two fisheye lens models by relating the distance
 * from the image centre to the angle off the optical axis. Going to a ray, the pixel's distance is
 * turned into an angle, by solving the polynomial or dividing by the focal length, and the pixel
 * offset is then rescaled to the sine of that angle. Projection runs the other way, and its
 * overloads with matrices transform the point first and then share the plain overload. Nothing is
 * modified after construction, but the polynomial model works in degrees and the equidistant one
 * in radians, so values must not be carried between them.
 */
#include "lens/fisheye_camera.h"

#include <cmath>
#include <limits>
#include <vector>

#include "lens/lens_type.h"
#include "lens/polynomial_roots.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Compared with a squared length in the polynomial model, so it cuts off vectors shorter than
// about 0.000345.
constexpr float kFloatEpsilon = 1.1920929e-7f;

template <typename T>
cv::Mat_<T> Column(const cv::Point3_<T>& p) {
  return (cv::Mat_<T>(3, 1) << p.x, p.y, p.z);
}

template <typename T>
cv::Point3_<T> Point(const cv::Mat_<T>& m) {
  // A result of another shape comes from a K or D of the wrong size.
  CV_Assert(m.rows == 3 && m.cols == 1);
  return cv::Point3_<T>(m(0), m(1), m(2));
}

// The K form of projection: always K * point.
template <typename T>
cv::Point3_<T> TimesK(const cv::Point3_<T>& point, const cv::Mat_<T>& K) {
  return Point<T>(cv::Mat_<T>(K * Column(point)));
}

// The (K, D) form of projection: point - D, then K * point, each only when given.
template <typename T>
cv::Point3_<T> MinusDTimesK(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                            const cv::Mat_<T>& D) {
  // The subtraction must come before the product. With the same D and the inverse of the K given
  // to toRay, this undoes toRay's result: inverse(K) * (K * ray + D - D) = ray.
  cv::Mat_<T> v = Column(point);
  if (!D.empty()) v = cv::Mat_<T>(v - D);
  if (!K.empty()) v = cv::Mat_<T>(K * v);
  return Point<T>(v);
}

// The projections return void, so this value is the caller's only sign that a direction was
// refused.
template <typename T>
cv::Point_<T> NoPixel() {
  return cv::Point_<T>(-1, -1);
}

}  // namespace

template <typename T>
tagFisheyeIntrincParams<T>::tagFisheyeIntrincParams(int type, int version)
    : cx(0), cy(0), radius(1), fov(static_cast<T>(getLensFov(type))), lensType(type),
      lensVersion(version) {
  // The loop below reads c[0] to c[4] unchecked, so the table lookup has to deliver at least five
  // coefficients.
  std::vector<double> c;
  getLensPolyCoeffs(c, type);
  for (int i = 0; i < 5; ++i) coeffs[i] = static_cast<T>(c[i]);
}

template <typename T>
FisheyeCamera<T>::FisheyeCamera(const tagFisheyeIntrincParams<T>& intrinsics)
    : lensType(intrinsics.lensType), lensVersion(intrinsics.lensVersion), cx(intrinsics.cx),
      cy(intrinsics.cy), fov(static_cast<T>(getLensFov(intrinsics.lensType))) {
  std::vector<double> c;
  getLensPolyCoeffs(c, lensType);
  const double h = static_cast<double>(fov * static_cast<T>(0.5));
  // P at half the field of view, in degrees. Dividing the circle radius by it makes scale * P(h)
  // land exactly on that radius: with P(h) = 100 and a radius of 1400 pixels, scale is 14, and
  // invScale turns 700 pixels back into 50.
  const T pMax = static_cast<T>(c[0] + c[1] * h + c[2] * h * h + c[3] * h * h * h +
                                c[4] * h * h * h * h);
  for (int i = 0; i < 5; ++i) coeffs[i] = static_cast<T>(c[i]);
  scale = intrinsics.radius / pMax;
  invScale = pMax / intrinsics.radius;
}

// Solves P(theta) = radius * invScale by moving the right side into the constant term q0. The
// branches go by the highest non-zero coefficient, so that no solver is handed a zero leading
// term.
template <typename T>
T FisheyeCamera<T>::incidenceAngle(T radius) const {
  const T q0 = coeffs[0] - radius * invScale;
  const T c1 = coeffs[1], c2 = coeffs[2], c3 = coeffs[3], c4 = coeffs[4];
  const T hi = fov * static_cast<T>(0.5);
  if (c4 != 0) return vlm::QuarticRootInRange(c4, c3, c2, c1, q0, T(0), hi);
  if (c3 != 0) return vlm::CubicRootInRange(c3, c2, c1, q0, T(0), hi);
  if (c2 != 0) {
    // With c1 = 2, c2 = 0.5 and q0 = -6, disc is 16 and the root is (4 - 2) / 1 = 2 degrees.
    const T disc = c1 * c1 - 4 * c2 * q0;
    if (disc >= 0) return (std::sqrt(disc) - c1) / (2 * c2);
    return std::numeric_limits<T>::quiet_NaN();
  }
  return -q0 / c1;
}

template <typename T>
cv::Point3_<T> FisheyeCamera<T>::rayAt(const cv::Point_<T>& pixel, bool* ok) const {
  const T dx = pixel.x - cx;
  const T dy = pixel.y - cy;
  const T rho = std::sqrt(dx * dx + dy * dy);
  // The centre is the optical axis; the formula below would divide zero by zero there.
  if (rho == 0) {
    *ok = true;
    return cv::Point3_<T>(0, 0, 1);
  }
  const T theta = incidenceAngle(rho);
  *ok = !std::isnan(theta);
  const T radians = static_cast<T>(static_cast<double>(theta) * kPi / 180.0);
  // Dividing by rho makes (dx, dy) a unit direction, so the ray has length 1: sin^2 + cos^2. A NaN
  // angle passes through to all three components.
  const T s = std::sin(radians) * (T(1) / rho);
  return cv::Point3_<T>(dx * s, dy * s, std::cos(radians));
}

template <typename T>
int FisheyeCamera<T>::toRay(const cv::Point_<T>& pixel, cv::Point3_<T>& ray) const {
  bool ok = false;
  ray = rayAt(pixel, &ok);
  return ok ? 0 : -1;
}

template <typename T>
int FisheyeCamera<T>::toRay(const cv::Point_<T>& pixel, const cv::Mat_<T>& K,
                            const cv::Mat_<T>& D, cv::Point3_<T>& ray) const {
  bool ok = false;
  const cv::Point3_<T> r0 = rayAt(pixel, &ok);
  // Also computed when the pixel has no ray, in which case the NaN carries into the result.
  // Neither matrix may be empty here, unlike in the equidistant model.
  ray = Point<T>(cv::Mat_<T>(K * Column(r0) + D));
  return ok ? 0 : -1;
}

template <typename T>
void FisheyeCamera<T>::projection(const cv::Point3_<T>& point, cv::Point_<T>& pixel) const {
  const T x = point.x, y = point.y, z = point.z;
  if (x * x + y * y + z * z < kFloatEpsilon) {
    pixel = NoPixel<T>();
    return;
  }
  const T rho = std::sqrt(x * x + y * y);
  const T theta = static_cast<T>(static_cast<double>(std::atan2(rho, z)) * 180.0 / kPi);
  // The comparison is strict, so a direction at exactly half the field of view is refused too.
  if (!(static_cast<double>(fov) * 0.5 > static_cast<double>(theta))) {  // also for NaN
    pixel = NoPixel<T>();
    return;
  }
  // Must come before the division by rho below; it also puts the axis on the centre whatever
  // coeffs[0] is.
  if (rho == 0) {  // on the axis (theta is 0 here)
    pixel = cv::Point_<T>(cx, cy);
    return;
  }
  const T r = scale * (coeffs[0] + coeffs[1] * theta + coeffs[2] * theta * theta +
                       coeffs[3] * theta * theta * theta +
                       coeffs[4] * theta * theta * theta * theta);
  // x / rho and y / rho are the cosine and sine of the direction around the axis, so the pixel
  // lies r away from the centre in that direction.
  pixel = cv::Point_<T>(x * r / rho + cx, y * r / rho + cy);
}

template <typename T>
void FisheyeCamera<T>::projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                                  cv::Point_<T>& pixel) const {
  projection(TimesK(point, K), pixel);
}

template <typename T>
void FisheyeCamera<T>::projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                                  const cv::Mat_<T>& D, cv::Point_<T>& pixel) const {
  projection(MinusDTimesK(point, K, D), pixel);
}

template <typename T>
int EquidistFisheyeCamera<T>::toRay(const cv::Point_<T>& pixel, cv::Point3_<T>& ray) const {
  const T dx = pixel.x - cx;
  const T dy = pixel.y - cy;
  const T rho = std::sqrt(dx * dx + dy * dy);
  // With f = 500 and a pixel 300 right of and 400 below the centre, rho is 500 and theta 1 radian,
  // giving the ray (0.505, 0.673, 0.540).
  const T theta = rho / f;
  if (static_cast<double>(theta) > static_cast<double>(fov) * 0.5) {
    ray = cv::Point3_<T>(0, 0, 0);
    return -1;
  }
  if (rho == 0) {
    ray = cv::Point3_<T>(0, 0, 1);
    return 0;
  }
  const T s = std::sin(theta);
  ray = cv::Point3_<T>(dx * s / rho, dy * s / rho, std::cos(theta));
  return 0;
}

template <typename T>
int EquidistFisheyeCamera<T>::toRay(const cv::Point_<T>& pixel, const cv::Mat_<T>& K,
                                    const cv::Mat_<T>& D, cv::Point3_<T>& ray) const {
  cv::Point3_<T> r0;
  if (toRay(pixel, r0) != 0) {
    // The zero ray is passed on as it is, without K or D, so that D cannot turn a failure into a
    // plausible direction.
    ray = r0;
    return -1;
  }
  cv::Mat_<T> v = Column(r0);
  if (!K.empty()) v = cv::Mat_<T>(K * v);
  if (!D.empty()) v = cv::Mat_<T>(v + D);
  ray = Point<T>(v);
  return 0;
}

template <typename T>
void EquidistFisheyeCamera<T>::projection(const cv::Point3_<T>& point,
                                          cv::Point_<T>& pixel) const {
  const T x = point.x, y = point.y, z = point.z;
  const T rho = std::sqrt(x * x + y * y);
  const T theta = std::atan2(rho, z);
  // A zero vector gets through this test, because atan2(0, 0) is 0; the rho test below catches it.
  // Negating the comparison refuses NaN as well.
  if (!(static_cast<double>(theta) < static_cast<double>(fov) * 0.5)) {
    pixel = NoPixel<T>();
    return;
  }
  if (rho == 0) {
    // The forward axis is the centre; a zero vector or the backward axis has no direction.
    pixel = theta == 0 && z > 0 ? cv::Point_<T>(cx, cy) : NoPixel<T>();
    return;
  }
  const T r = f * theta;
  pixel = cv::Point_<T>(x * r / rho + cx, y * r / rho + cy);
}

template <typename T>
void EquidistFisheyeCamera<T>::projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                                          cv::Point_<T>& pixel) const {
  projection(TimesK(point, K), pixel);
}

template <typename T>
void EquidistFisheyeCamera<T>::projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                                          const cv::Mat_<T>& D, cv::Point_<T>& pixel) const {
  projection(MinusDTimesK(point, K, D), pixel);
}

// The member definitions live in this source, and the header declares these instantiations extern.
// Using another scalar type from elsewhere needs its own lines here and there, or linking fails.
template struct tagFisheyeIntrincParams<float>;
template class FisheyeCamera<float>;
template class EquidistFisheyeCamera<float>;
