// lumo::dynamic_stitcher::DynamicBeltImage: which block rows and rectangles of the overlap belt
// need dynamic stitching this frame, either from what the render view shows (view mode) or from
// the row disparities of the previous frame (disparity mode). Belt x runs across the seam
// (width W), y along it (height H). One caller thread; the sphere map is shared read-only.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace lumo {
namespace dynamic_stitcher {

class DynamicBeltImage {
 public:
  DynamicBeltImage() = default;

  // map: per grid cell of the belt, the panorama pixel (u, v) shown there (2-channel float);
  // shared, not copied.
  void SetSphere2BeltMap(const cv::Mat& map, int sphereWidth, int sphereHeight);
  // Appends the default grid of m_width x m_height: 8 columns, 60 rows.
  void InitGrid(std::vector<cv::Vec2i>& rows, std::vector<cv::Vec2i>& cols) const;
  // View mode: rows [y0, y1) of the block rows (empty: the default grid).
  void Init(const std::vector<cv::Vec2i>& rows, int width, int height);
  // Disparity mode: rows, columns [x0, x1) and the central x-range [first, second).
  void Init(const std::vector<cv::Vec2i>& rows, const std::vector<cv::Vec2i>& cols, int width,
            int height, cv::Vec2i centerRange);

  // Belt points to unit directions; leaves spherePoints alone without a map.
  void ProjectBelt2Sphere(const std::vector<cv::Vec2f>& beltPoints,
                          std::vector<cv::Vec3f>& spherePoints) const;
  // Direction to render-view coordinates ([0, 1] x [0, 1] spans the view); (-2, -2) when the
  // direction lies behind the projection centre. Angles in degrees, distance in sphere radii.
  static void ProjectSphereToRender(cv::Vec3f point, cv::Vec2f& out, float yaw, float pitch,
                                    float horizontalFov, float verticalFov, float viewDistance);

  // View mode: rows seen by the view (with their neighbours) and their full-width rectangles.
  void Calc(float horizontalFov, float verticalFov, float yaw, float pitch, float viewDistance);
  // Disparity mode: full-width rectangles over rows whose |dx| exceeds threshold (negative:
  // half the central width), the central range elsewhere.
  void Calc(const std::vector<cv::Vec2f>& rowDisparities, float threshold);

  void GetValidBlockRowFlags(std::vector<bool>& out) const { out = m_validRowFlags; }
  void GetValidBeltRegions(std::vector<cv::Rect>& out) const { out = m_validBeltRegions; }

  int width() const { return m_width; }
  int height() const { return m_height; }
  int centerX() const { return m_centerX; }
  int centerWidth() const { return m_centerWidth; }
  const std::vector<cv::Vec2i>& rowRanges() const { return m_rowRanges; }
  const std::vector<cv::Vec2i>& colRanges() const { return m_colRanges; }
  const std::vector<cv::Vec3f>& rowSpherePoints() const { return m_rowSpherePoints; }

 private:
  int m_width = 0;
  int m_height = 0;
  cv::Mat m_sphere2BeltMap;
  int m_sphereWidth = 0;
  int m_sphereHeight = 0;
  std::vector<cv::Vec2i> m_rowRanges;
  std::vector<cv::Vec2i> m_colRanges;
  std::vector<cv::Vec3f> m_rowSpherePoints;
  std::vector<bool> m_validRowFlags;
  std::vector<cv::Rect> m_validBeltRegions;
  int m_centerX = 0;
  int m_centerWidth = 0;
  int m_centerMargin = 2;
};

}  // namespace dynamic_stitcher
}  // namespace lumo
