/*
 * Renders one lens into a thin equatorial band and drives the refinement built on such views.
 * addImages hands each image set to one optimizer, whose offset carries over, so the order of the
 * sets can affect the result. getImage turns the lens angles into a rotation and leaves the
 * sampling to Dewarper.
 */
#include "multilens_stitcher/Stitcher/DirectStitcher.h"

#include <algorithm>
#include <cmath>

#include "multilens_stitcher/Geometry/Dewarper.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Stitcher/DirectOptimizer.h"

namespace vlm {

void DirectStitcher::addImages(std::vector<std::vector<cv::Mat>>& imageSets) {
  DirectOptimizer optimizer;
  optimizer.setOffset(offset);
  for (std::vector<cv::Mat>& set : imageSets) {
    optimizer.setImages(set);
    optimizer.optimizer();
    offset = optimizer.getOffset();
  }
}

int DirectMatcher::bandRows(int width, float latitude) {
  return static_cast<int>((90 - latitude) * width / 180);
}

// Rounds down to a whole step of 360 / width degrees: width 1200 and latitude 84.5 give 281 steps
// of 0.3, or 84.3.
float DirectMatcher::bandLatitude(int width, float latitude) {
  return std::trunc(width * latitude / 360) * 360 / width;
}

void DirectMatcher::getImage(const cv::Mat& src, cv::Mat& dst, int lens,
                             std::vector<float>& radiusTable, float angleStep, int width,
                             float latitude) {
  std::vector<float> roll, pitch, yaw;
  offset.getEuler(roll, pitch, yaw);
  const int rows = bandRows(width, latitude);
  // A lens index without angles leaves the view at these zeros.
  dst = cv::Mat::zeros(std::max(rows, 0), std::max(width, 0), src.type());
  if (lens < 0 || static_cast<size_t>(lens) >= roll.size() ||
      static_cast<size_t>(lens) >= pitch.size() || static_cast<size_t>(lens) >= yaw.size() ||
      width <= 0 || rows <= 0) {
    return;
  }
  stitcher_ostra::Dewarper dewarper;
  dewarper.setOffset(offset);
  dewarper.setLatitudeFov(bandLatitude(width, latitude), 180);
  dewarper.setLongitudeFov(0, 360);
  // The rotations act on one matrix and do not commute, so the order of the calls must stay.
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  float* m = R.ptr<float>();
  stitcher_ostra::Transform::rotPitch(pitch[lens] + 90, m);
  stitcher_ostra::Transform::rotYaw(yaw[lens], m);
  stitcher_ostra::Transform::rotRoll(roll[lens], m);
  if (lens == 0) stitcher_ostra::Transform::rotYaw(180, m);
  stitcher_ostra::Transform::rotPitch(90, m);
  dewarper.setThreadNum(2);
  dewarper.setRotation(R);
  dewarper.getLongitudeImage(src, dst, lens, radiusTable, angleStep);
}

}  // namespace vlm
