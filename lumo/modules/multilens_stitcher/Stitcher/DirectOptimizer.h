// The photometric optimiser of the direct refinement: matches the brightness of lens images 0
// and 1 once, then runs at most ten damped Gauss-Newton updates of the circles of lenses 0 and
// 1 and the Euler angles of lens 1 on the difference of their band views, the Jacobian from
// forward differences (eleven renderings, one thread each). Keeps the best offset seen.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"

namespace vlm {

// table[k] = the lens polynomial of `type` at k * step degrees (the angle accumulated in double),
// up to half the field of view plus 20 degrees.
void buildRadiusTable(std::vector<float>& table, vlm::Lens::LENSTYPE type, float step);

class DirectOptimizer {
 public:
  void setOffset(vlm::Offset& value);
  // Copies images 0 and 1, which the brightness matching rewrites; the others stay shared.
  void setImages(std::vector<cv::Mat>& set);
  // Leaves the offset unchanged without two 8-bit images (1 or 3 channels, one type) and two
  // lenses with readable circles and angles. Worker failures are rethrown once all are joined.
  void optimizer();
  vlm::Offset getOffset() const { return offset; }

  // Brightness matching: remaps image 0 (when its band is brighter) or image 1 in place.
  void preProcess(cv::Mat& image0, cv::Mat& image1, std::vector<float>& table);
  cv::Mat computeJacobian(std::vector<cv::Mat>& set, std::vector<float>& table, float step,
                          vlm::Offset& work, cv::Mat& residual);
  // out[i] = a[i] - b[i] over the flattened floats from N/4 up to N - N/4 - 1; every other entry
  // of the N x 1 column is 1000000.
  void absSubImage(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);
  // Scales each residual entry above thr = min(30, mean / 2) (mean over entries up to 255,
  // divided by their count + 1) and its Jacobian row by thr / |r|, or by 0 above 300.
  static void robustWeights(cv::Mat& residual, cv::Mat& jacobian);

  vlm::Offset offset;
  std::vector<cv::Mat> images;
  float angleStep = 0.0036f;
  std::vector<float> radiusTable;
};

}  // namespace vlm
