// A ring of horizontal fisheye lenses for the template blender's tests and benchmark: the
// offset text, and lens frames rendered from a smooth equirectangular picture by splatting a
// fine sphere grid through each lens's own table.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tb_test {

struct RingLayout {
  int lenses = 6;
  int frameSize = 512;   // square frames
  int lensType = 1;      // 220 degrees
  int lensVersion = 7;
  bool translations = true;
  float ringRadius = 30;  // offset units
  // Rendering only: each lens's roll (degrees) beyond what the offset text says.
  std::vector<float> turns;
};

// Lens i looks out horizontally at longitude 60 i + 180 (yaw 360 i / n).
std::string ringOffset(const RingLayout& layout);

// The smooth picture's BGR value at a unit direction.
cv::Vec3f smoothColour(const cv::Vec3f& d);

// An equirectangular picture (CV_8UC3) of the smooth colours.
cv::Mat smoothPanorama(int width, int height);

// One CV_8UC3 frame per lens of `layout`, seeing the smooth picture.
std::vector<cv::Mat> renderRing(const RingLayout& layout, int fineWidth = 2400);

// The same, seeing `scene` (BGR value at a unit rig direction).
std::vector<cv::Mat> renderRing(const RingLayout& layout, int fineWidth,
                                const std::function<cv::Vec3f(const cv::Vec3f&)>& scene);

// Frames of one flat value per lens.
std::vector<cv::Mat> flatFrames(int lenses, int size, int type, const std::vector<double>& values);

double psnrRows(const cv::Mat& a, const cv::Mat& b, int firstRow, int endRow);

}  // namespace tb_test
