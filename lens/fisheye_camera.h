// Fisheye camera models of one lens image: the polynomial model, whose image radius is a
// fourth-degree polynomial of the incidence angle (in degrees), and the equidistant model, whose
// image radius is proportional to the incidence angle. `toRay` turns a pixel into a unit
// viewing ray, `projection` a 3-D direction (+z the optical axis, x right, y down) back into a
// pixel. The image centre and the optical axis correspond.
//
//   tagFisheyeIntrincParams<float> lens(type, version);
//   lens.cx = 1440; lens.cy = 1440; lens.radius = 1400;
//   FisheyeCamera<float> camera(lens);
//   cv::Point3f ray;
//   if (camera.toRay(cv::Point2f(2000, 1500), ray) == 0) { ... }
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

// The per-lens intrinsics of the polynomial model.
template <typename T>
struct tagFisheyeIntrincParams {
  // Centre (0, 0), radius 1, and the field of view and polynomial of `lensType` from the lens
  // tables (lens_type.h).
  tagFisheyeIntrincParams(int lensType, int lensVersion);

  T cx;      // image-circle centre, pixels
  T cy;
  T radius;  // image radius at half the field of view, pixels
  T fov;     // full field of view, degrees
  T coeffs[5];  // c0..c4 of the radius polynomial, ascending powers of the angle in degrees
  int32_t lensType;
  int32_t lensVersion;
};

// The interface of both models. K is 3 x 3 and D 3 x 1; a K or D of another size makes the
// matrix arithmetic throw cv::Exception.
template <typename T>
class Camera {
 public:
  virtual ~Camera() = default;
  // 0 with a unit ray, or -1 when the pixel has no ray inside the field of view.
  virtual int toRay(const cv::Point_<T>& pixel, const cv::Mat_<T>& K, const cv::Mat_<T>& D,
                    cv::Point3_<T>& ray) const = 0;
  virtual int toRay(const cv::Point_<T>& pixel, cv::Point3_<T>& ray) const = 0;
  // The pixel, or (-1, -1) for a direction outside the field of view.
  virtual void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                          const cv::Mat_<T>& D, cv::Point_<T>& pixel) const = 0;
  virtual void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                          cv::Point_<T>& pixel) const = 0;
  virtual void projection(const cv::Point3_<T>& point, cv::Point_<T>& pixel) const = 0;
};

// Image radius scale * P(theta), theta in degrees, P from the lens tables of the lens type.
template <typename T>
class FisheyeCamera : public Camera<T> {
 public:
  // Centre and radius from the record; field of view and polynomial are looked up again by the
  // record's lens type.
  explicit FisheyeCamera(const tagFisheyeIntrincParams<T>& intrinsics);

  // toRay with K and D gives K * ray + D, both always applied. A pixel whose radius the
  // polynomial does not reach within half the field of view gives -1 and a NaN ray.
  int toRay(const cv::Point_<T>& pixel, const cv::Mat_<T>& K, const cv::Mat_<T>& D,
            cv::Point3_<T>& ray) const override;
  int toRay(const cv::Point_<T>& pixel, cv::Point3_<T>& ray) const override;
  // The (K, D) form takes point - D (when D is not empty), then K * point (when K is not
  // empty); the K form always takes K * point.
  void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K, const cv::Mat_<T>& D,
                  cv::Point_<T>& pixel) const override;
  void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                  cv::Point_<T>& pixel) const override;
  void projection(const cv::Point3_<T>& point, cv::Point_<T>& pixel) const override;

  int32_t lensType;
  int32_t lensVersion;
  T cx;
  T cy;
  T fov;  // degrees
  T coeffs[5];
  T scale;
  T invScale;

 private:
  T incidenceAngle(T radius) const;  // degrees, NaN when no root is acceptable
  cv::Point3_<T> rayAt(const cv::Point_<T>& pixel, bool* ok) const;
};

// Image radius f * theta, theta in radians. Callers fill the four values.
template <typename T>
class EquidistFisheyeCamera : public Camera<T> {
 public:
  EquidistFisheyeCamera(T cx, T cy, T f, T fov) : cx(cx), cy(cy), f(f), fov(fov) {}

  // Outside half the field of view: the ray (0, 0, 0) and -1. With K and D: K * ray (when K is
  // not empty) + D (when D is not empty).
  int toRay(const cv::Point_<T>& pixel, const cv::Mat_<T>& K, const cv::Mat_<T>& D,
            cv::Point3_<T>& ray) const override;
  int toRay(const cv::Point_<T>& pixel, cv::Point3_<T>& ray) const override;
  void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K, const cv::Mat_<T>& D,
                  cv::Point_<T>& pixel) const override;
  void projection(const cv::Point3_<T>& point, const cv::Mat_<T>& K,
                  cv::Point_<T>& pixel) const override;
  void projection(const cv::Point3_<T>& point, cv::Point_<T>& pixel) const override;

  T cx;
  T cy;
  T f;    // pixels per radian
  T fov;  // full field of view, radians
};

extern template struct tagFisheyeIntrincParams<float>;
extern template class FisheyeCamera<float>;
extern template class EquidistFisheyeCamera<float>;
