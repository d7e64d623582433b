// The 8-bit template blend eight output pixels at a time with AVX2: the map-space taps are
// worked out once per pixel for every lens (all lens blocks share one layout), alphas, maps
// and lens pixels are read a pixel's two neighbouring columns in one load, and the
// alpha-weighted mean is taken in single precision with the scalar blend's formulas, clamp and
// NaN rules. The scalar blend stays the reference.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace vlm {
namespace stitcher_ostra {
namespace blend {

class SpanBlender {
 public:
  // Lens i reads images[i] through maps[i] (CV_32FC2, normalised lens positions) weighted by
  // alphas[i] (CV_32FC1) where bit i of index is set; `cube` scales positions by size - 1.
  // ready() is false where the AVX2 path cannot take these: no AVX2, not 8-bit of 1 to 3
  // channels, blocks of other shapes or strides, lens images of 2 GiB and more.
  SpanBlender(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& maps,
              const std::vector<cv::Mat>& alphas, const cv::Mat& index, bool cube,
              const float* maxVal);
  SpanBlender() = default;
  bool ready() const { return ready_; }

  // n pixels at the interleaved map positions pos: bytes to dst (cn per pixel), or where
  // values is given, the unrounded means to it instead (cn floats per pixel).
  void run(const float* pos, int n, uchar* dst, float* values) const;

 private:
  struct Lens {
    const uchar* data;
    const cv::Mat* image;
    int32_t step, cols, rows, limit;  // limit: the last offset an 8-byte read may start at
    float scaleX, scaleY;
    const float* map;
    const float* alpha;
  };
  template <int CN>
  void group(const float* pos, int n, uchar* dst, float* values) const;

  bool ready_ = false;
  int cn_ = 0;
  std::vector<Lens> lenses_;
  const cv::Mat* index_ = nullptr;
  int mapCols_ = 0, mapRows_ = 0;
  int32_t mapStep_ = 0, alphaStep_ = 0;  // in floats
  float maxVal_[3] = {255, 255, 255};
};

}  // namespace blend
}  // namespace stitcher_ostra
}  // namespace vlm
