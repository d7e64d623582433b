// Fisheye lens tables of the multi-lens engine: per output pixel, the position in one lens's
// fisheye image (divided by the image size) that the pixel takes, and its parallax correction
// for a ceiling and a floor plane.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {

namespace detail {

// The lens projection of one lens type onto an image circle, worked out once per call:
// r(theta) = scale * P(theta), theta in degrees, all in single precision.
struct LensProjection {
  float fov = 0;      // full field of view in degrees
  float c[5] = {0};   // lens curve coefficients c0..c4
  float scale = 0;    // radius / P(fov / 2)
  float cx = 0, cy = 0;

  LensProjection(int lensType, float centerX, float centerY, float radius);
  float poly(float theta) const {
    const float t2 = theta * theta;
    return c[0] + c[1] * theta + c[2] * t2 + c[3] * t2 * theta + c[4] * t2 * t2;
  }
  // theta (degrees) and phi of a lens-frame direction.
  static void angles(float x, float y, float z, float& theta, float& phi);
  void point(float theta, float phi, float& px, float& py) const;
};

// One row of the unmasked table: directions rotated into the lens frame, in-cone (0 <= theta
// <= halfCone) pixels projected and clamped into the image, others (0, 0).
void lensTableRow(const LensProjection& lens, const float* rotation, const cv::Vec3f* dirs,
                  cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                  float halfCone);
// lensTableRow with the angles of eight directions at a time in single-precision polynomials
// (within a few millionths of a pixel of the exact row); directions within a hundredth of a
// degree of the cone's edge take the exact row, so both rows put the same pixels in the cone.
void lensTableRowFast(const LensProjection& lens, const float* rotation, const cv::Vec3f* dirs,
                      cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                      float halfCone);
// One row of the masked table: only in-cone positions inside the image are written.
void maskedLensTableRow(const LensProjection& lens, const float* rotation,
                        const cv::Vec3f* dirs, cv::Vec2f* out, uchar* mask, int mapWidth,
                        int imageWidth, int imageHeight, float halfCone);
// The same two rows with every angle worked out for every pixel: the references of the
// rows above, which skip the work for directions plainly outside the cone.
void lensTableRowReference(const LensProjection& lens, const float* rotation,
                           const cv::Vec3f* dirs, cv::Vec2f* out, int mapWidth, int imageWidth,
                           int imageHeight, float halfCone);
void maskedLensTableRowReference(const LensProjection& lens, const float* rotation,
                                 const cv::Vec3f* dirs, cv::Vec2f* out, uchar* mask,
                                 int mapWidth, int imageWidth, int imageHeight, float halfCone);

}  // namespace detail

class Dewarp {
 public:
  Dewarp() = delete;

  // Lens table of rows 0..mapHeight-1 and columns 0..mapWidth-1; (0, 0) outside the lens
  // cone, in-cone positions clamped to the image.
  static void getMap(cv::Mat& map, cv::Mat& directions, float cx, float cy, float radius,
                     int lensType, int imageWidth, int imageHeight, int mapWidth,
                     int mapHeight, cv::Mat& rotation);
  // The same with a validity mask: the whole map and mask are cleared, then only in-cone
  // positions inside the image are written (mask 255).
  static void getMap(cv::Mat& map, cv::Mat& mask, const cv::Mat& directions, float cx, float cy,
                     float radius, int lensType, int imageWidth, int imageHeight, int mapWidth,
                     int mapHeight, cv::Mat& rotation);

  // Parallax correction of a lens table for a lens at `camera`, with the scene a plane
  // `toCeiling` above and `toFloor` below. Directions parallel to both planes (z = 0) meet
  // neither and are written (0, 0), the mark of a pixel that takes nothing from the lens.
  static void getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                         const cv::Point3_<float>& camera, float toCeiling, float toFloor);
  // Only rows firstRow..endRow-1 are written.
  static void getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                         const int& firstRow, const int& endRow,
                         const cv::Point3_<float>& camera, float toCeiling, float toFloor);
};

}  // namespace stitcher_ostra
}  // namespace vlm
