// The direct (photometric) offset refinement of lenses 0 and 1: the driver DirectStitcher runs
// the optimiser over each image set in turn, and the view sampler DirectMatcher renders one lens
// into a narrow band along the equator of a common equirectangular panorama.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "lens/offset.h"

namespace vlm {

class DirectStitcher {
 public:
  void init(vlm::Offset& value) { offset = value; }
  // Each set starts from the result of the one before; an empty list changes nothing.
  void addImages(std::vector<std::vector<cv::Mat>>& imageSets);
  void getOffset(vlm::Offset& out) const { out = offset; }

  vlm::Offset offset;
};

class DirectMatcher {
 public:
  void setOffset(vlm::Offset& value) { offset = value; }
  // Renders lens `lens` of `src` into `dst`: trunc((90 - latitude) * width / 180) rows, `width`
  // columns, src's type, covering polar angles from about `latitude` to 180 - `latitude`.
  void getImage(const cv::Mat& src, cv::Mat& dst, int lens, std::vector<float>& radiusTable,
                float angleStep, int width, float latitude);

  // The band's row count, and its upper polar limit put on the panorama's row grid.
  static int bandRows(int width, float latitude);
  static float bandLatitude(int width, float latitude);

  vlm::Offset offset;
};

}  // namespace vlm
