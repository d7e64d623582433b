/*
 * Converts between fisheye image points and directions, builds lens tables, and composes or
 * rewrites maps. Table rows, map composition, axis rotations and the nearest remap are handed to
 * the stitcher_ostra code, while the two point conversions and the 5.7K rewrite are worked out
 * here. Both point conversions use one lens curve in degrees, scaled so that half the given field
 * of view lands on the circle radius, so they need the same fov and lens type to undo each other.
 */
#include "lens/lens_map.h"

#include <cmath>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "lens/lens_type.h"
#include "lens/polynomial_roots.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace vlm {

namespace {

double lensPoly(const std::vector<double>& c, double t) {
  return c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t;
}

}  // namespace

void Dewarp::getMap(cv::Mat& map, cv::Mat& directions, float cx, float cy, float radius,
                    int lensType, int imageWidth, int imageHeight, int mapWidth, int mapHeight,
                    cv::Mat& rotation, float fov) {
  const stitcher_ostra::detail::LensProjection lens(lensType, cx, cy, radius);
  const float halfCone = fov >= 0 ? fov / 2 : lens.fov / 2;
  // Only the address of the first row is passed on, so the rotation has to be a continuous float
  // matrix.
  const float* R = rotation.ptr<float>();
  // Each table row is written by one worker alone, while the lens and the rotation are only read,
  // so the blocks need no locking.
  kerfa::ParallelRows(0, mapHeight, 1, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      stitcher_ostra::detail::lensTableRow(lens, R, directions.ptr<cv::Vec3f>(i),
                                           map.ptr<cv::Vec2f>(i), mapWidth, imageWidth,
                                           imageHeight, halfCone);
    }
  });
}

void Transform::rotRoll(float angle, float* matrix) {
  stitcher_ostra::Transform::rotRoll(angle, matrix);
}
void Transform::rotPitch(float angle, float* matrix) {
  stitcher_ostra::Transform::rotPitch(angle, matrix);
}
void Transform::rotYaw(float angle, float* matrix) {
  stitcher_ostra::Transform::rotYaw(angle, matrix);
}

void Transform::mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA,
                         int widthB, int heightB, MAPTYPE) {
  // Strides count floats, two per map entry: a dense map 100 wide has a stride of 200. The output
  // shares mapA's stride. A negative width becomes 0 before the cast, which would otherwise turn
  // it into a huge number.
  const size_t a = 2 * static_cast<size_t>(std::max(widthA, 0));
  stitcher_ostra::detail::composeMaps(mapA, mapB, out, widthA, heightA, widthB, heightB, a,
                                      2 * static_cast<size_t>(widthB), a, true);
}

void Transform::mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA,
                         int widthB, int heightB, int strideA, int strideB, int strideOut) {
  stitcher_ostra::detail::composeMaps(mapA, mapB, out, widthA, heightA, widthB, heightB,
                                      static_cast<size_t>(strideA), static_cast<size_t>(strideB),
                                      static_cast<size_t>(strideOut), true);
}

cv::Point3_<float> Transform::eyePoint2d2Point3d(cv::Point_<float> point, float cx, float cy,
                                                 float radius, cv::Mat& matrix, float fov,
                                                 int lensType) {
  std::vector<double> c;
  getLensPolyCoeffs(c, lensType);
  const double F = getLensFov(lensType);
  const float dx = point.x - cx, dy = point.y - cy;
  const float rho = std::sqrt(dx * dx + dy * dy);
  const float h = fov / 2;
  const double degToRad = M_PI / 180.0;
  // Also the answer for points on or beyond the circle, where the curve is not tried; at rho =
  // radius it gives exactly h.
  const float linearTheta = static_cast<float>((h * rho / radius) * degToRad);
  float theta = linearTheta;
  if (radius > rho) {
    // Solves curve(theta) = rho * curve(h) / radius by moving the target into the constant term
    // and seeking a zero between 0 and half the lens type's field. With fov 200 and the curve r =
    // theta, a point at half the radius has the target 50, hence 50 degrees if the range reaches
    // that far.
    const float target = static_cast<float>(rho * lensPoly(c, h) / radius);
    const double shifted[5] = {c[0] - target, c[1], c[2], c[3], c[4]};
    const double root = solveQuartic(shifted, 0, F / 2);
    // No root in range (-1): the curve cannot be inverted here, so take the linear model.
    if (root != -1) theta = static_cast<float>(root * degToRad);
  }
  const float phi = std::atan2(dy, dx);
  // Unit vector with z along the optical axis: theta 0 gives (0, 0, 1) whatever phi is.
  const float d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                      std::cos(theta)};
  float out[3];
  for (int r = 0; r < 3; ++r) {
    const float* m = matrix.ptr<float>(r);
    out[r] = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
  }
  return cv::Point3_<float>(out[0], out[1], out[2]);
}

// The direction needs no unit length but must not be zero, since it is divided by its norm. A
// result of eyePoint2d2Point3d has to be turned back by the inverse matrix first.
cv::Point_<float> Transform::point3d2EyePoint2d(cv::Point3_<float> v, float cx, float cy,
                                                float radius, cv::Mat&, float fov,
                                                int lensType) {
  std::vector<double> c;
  getLensPolyCoeffs(c, lensType);
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const float theta = std::acos(v.z / n) * static_cast<float>(180.0 / M_PI);
  const float phi = std::atan2(v.y / n, v.x / n);
  const float h = fov / 2;
  const float ph = static_cast<float>(lensPoly(c, h));
  // No limit is applied: a direction beyond fov / 2 lands wherever the curve puts it, which for a
  // rising curve is outside the circle.
  const float rho = static_cast<float>(radius * lensPoly(c, theta) / ph);
  return cv::Point_<float>(cx + rho * std::cos(phi), cy + rho * std::sin(phi));
}

// Upper rows are squeezed into the left half of the image and lower rows into the right half: a
// horizontal position of 0.6 becomes 0.3 or 0.8. With an odd row count the middle row belongs to
// the lower part.
void Transform::convertFisheye2SphereMap_57KTo4K(cv::Mat& map, int) {
  const int rows = map.rows, cols = map.cols;
  const int half = rows / 2;
  float* data = reinterpret_cast<float*>(map.data);
  kerfa::ParallelForEach(0, rows, 1, [&](int r) {
    float* row = data + static_cast<size_t>(r) * cols * 2;
    for (int j = 0; j < cols; ++j) {
      float& u = row[2 * j];
      const float v = row[2 * j + 1];
      // Entries with neither coordinate positive mean no source pixel. Without this test, (0, 0)
      // in the lower rows would become (0.5, 0) and look like a real position.
      if (u > 0 || v > 0) {
        u = (r < half) ? u * 0.5f : static_cast<float>(u * 0.5 + 0.5);
      }
    }
  });
}

void Transform::getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                int threads) {
  stitcher_ostra::Transform::getImageNorm_nn(src, dst, map, threads);
}

}  // namespace vlm
