// Seam strips for the tracker's tests and benchmark: one smooth random texture, cut into image 0
// and image 1 at a chosen horizontal shift for every frame of a sequence. No test framework here,
// so the benchmark builds it too.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {
namespace testing {

class SeamScene {
 public:
  // Strips of `strip` size; shifts up to maxShift pixels either way stay inside the texture.
  SeamScene(cv::Size strip, unsigned seed, int maxShift = 32);

  // img1(x + dx, y) shows what img0(x, y) shows: the tracker should read a disparity of +dx.
  void frame(float dx, cv::Mat* img0, cv::Mat* img1) const;

  // Rows [rows.start, rows.end) of img get fresh uniform noise drawn from seed.
  static void fillNoise(cv::Mat& img, cv::Range rows, unsigned seed);

 private:
  cv::Size strip_;
  int margin_;
  cv::Mat texture_;
};

}  // namespace testing
}  // namespace stitcher_ostra
}  // namespace vlm
