// Views of one lens of a calibrated multi-lens camera for the offset refinement: cube faces,
// an equidistant polar (latitude) view, an equirectangular longitude strip, and the conversion
// of cube-layout points back to fisheye pixels.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "lens/offset.h"

namespace vlm {
namespace stitcher_ostra {

class Dewarper {
 public:
  Dewarper() = default;
  ~Dewarper() = default;

  void setOffset(const vlm::Offset& offset);
  void setThreadNum(int threads) { threadNum_ = threads; }
  void setLatitudeFov(float a, float b);
  void setLongitudeFov(float a, float b);
  // A CV_32F matrix is shared with the caller; another type is converted.
  void setRotation(const cv::Mat& rotation);

  // Cube table (2S x 3S, CV_32FC2, normalised) and mask of lens `index`; faceScale widens each
  // face beyond its cube edge. Six threads, one per face. Without a rotation the view frame is
  // the lens frame.
  void getCubeMap(cv::Mat& table, int index, cv::Mat& mask, float faceScale);
  // Polar view table (CV_32FC2, normalised) over the latitude ring.
  void getLatitudeMap(cv::Mat& table, int index);
  // Equirectangular strip over the longitude range, rendered from `image` (8-bit, 1 or 3
  // channels; other channel counts leave the zeroed output). `radiusTable[e]` is the lens curve
  // at e * step degrees; an index past its end leaves the pixel 0.
  void getLongitudeImage(const cv::Mat& image, cv::Mat& out, int index,
                         std::vector<float>& radiusTable, float step);
  // Fisheye pixel (clamped to the image) and view direction of a cube-layout point.
  void cube2Fisheye(const cv::Vec<float, 2>& point, cv::Vec<float, 2>& fisheye, int width,
                    int unused, int index, cv::Vec<float, 3>& direction, float faceScale);

  int threadNum() const { return threadNum_; }
  float latitudeLower() const { return latLower_; }
  float latitudeUpper() const { return latUpper_; }
  float longitudeLower() const { return lonLower_; }
  float longitudeUpper() const { return lonUpper_; }
  const cv::Mat_<float>& rotation() const { return rotation_; }
  const std::string& offsetText() const { return offsetText_; }

 private:
  struct LensValues;
  LensValues lensValues(int index) const;
  cv::Vec3f rotate(const cv::Vec3f& p) const;

  std::string offsetText_;
  vlm::Offset offset_;
  int threadNum_ = 8;
  float latLower_ = 0, latUpper_ = 0;
  float lonLower_ = 0, lonUpper_ = 0;
  cv::Mat_<float> rotation_;
};

}  // namespace stitcher_ostra
}  // namespace vlm
