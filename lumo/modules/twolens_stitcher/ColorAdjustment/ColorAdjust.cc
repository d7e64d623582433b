/*
 * Builds two per-direction light tables from a sphere map, without looking at any frame. The
 * offset supplies the lens type and the sphere map the size, so both must be set before init,
 * which measures each direction's distance and, for two lens types, turns it into factors.
 * getCompensation then stacks the two tables.
 */
#include "twolens_stitcher/ColorAdjustment/ColorAdjust.h"

#include <algorithm>
#include <cmath>

namespace vlm {
namespace {

float rise(float a) {
  // The negated comparison also catches NaN, which acos gives for a component slightly beyond 1,
  // and yields factor 1. For a = 1.3 the next line gives 2 * 0.5 * 0.5 + 1 = 1.5.
  if (!(a > 0.8f)) return 1.0f;
  return ((a - 0.8f) + (a - 0.8f)) * (a - 0.8f) + 1.0f;
}

}  // namespace

ColorAdjust::ColorAdjust() = default;
ColorAdjust::~ColorAdjust() = default;

void ColorAdjust::setOffset(std::string offset) {
  offset_.setOffset(offset);
  Lens::LENSTYPE type = 0;
  if (offset_.getLensType(type, 0)) lensType_ = type;
}

void ColorAdjust::setSphereMap(const cv::Mat& sphereMap) {
  sphereMap_ = sphereMap;
  width_ = sphereMap.cols;
  height_ = sphereMap.rows;
}

void ColorAdjust::setEye2SphereAlpha(const std::vector<cv::Mat>& alphas) {
  // Clones are appended, so a second call adds to the earlier images instead of replacing them.
  for (const cv::Mat& a : alphas) alphas_.push_back(a.clone());
}

void ColorAdjust::setEye2SphereMap(const std::vector<cv::Mat>& maps) {
  for (const cv::Mat& m : maps) maps_.push_back(m.clone());
}

void ColorAdjust::getSphereDistance(cv::Mat& distance, const cv::Mat& sphereMap) {
  distance = cv::Mat::zeros(std::max(height_, 0), std::max(width_, 0), CV_32FC1);
  if (sphereMap.type() != CV_32FC3 || sphereMap.dims != 2) return;
  // Only directions the given map holds are read.
  const int rows = std::min(height_, sphereMap.rows);
  const int cols = std::min(width_, sphereMap.cols);
  for (int r = 0; r < rows; ++r) {
    const cv::Vec3f* d = sphereMap.ptr<cv::Vec3f>(r);
    float* out = distance.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      out[c] = static_cast<float>(static_cast<double>(2.0f * std::acos(-d[c][0])) / M_PI);
    }
  }
}

void ColorAdjust::lightCompensation() {
  tables_.assign(2, cv::Mat());
  for (cv::Mat& t : tables_) t = cv::Mat(distance_.size(), CV_32FC3, cv::Scalar::all(1.0));
  for (int r = 0; r < distance_.rows; ++r) {
    const float* d = distance_.ptr<float>(r);
    cv::Vec3f* t0 = tables_[0].ptr<cv::Vec3f>(r);
    cv::Vec3f* t1 = tables_[1].ptr<cv::Vec3f>(r);
    for (int c = 0; c < distance_.cols; ++c) {
      // The distance is measured from lens 1's axis and the two axes lie 2 apart, so 2 - d is the
      // distance from lens 0's.
      t0[c] = cv::Vec3f::all(rise(2.0f - d[c]));
      t1[c] = cv::Vec3f::all(rise(d[c]));
    }
  }
}

void ColorAdjust::init() {
  getSphereDistance(distance_, sphereMap_);
  if (lensType_ == 27 || lensType_ == 17) lightCompensation();
}

cv::Mat ColorAdjust::getCompensation() {
  if (tables_.size() != 2 || tables_[0].empty()) return cv::Mat();
  cv::Mat out;
  cv::vconcat(tables_[0], tables_[1], out);
  return out;
}

}  // namespace vlm
