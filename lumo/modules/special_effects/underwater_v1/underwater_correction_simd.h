// The first-generation corrector in 128-bit SIMD loops: red lifted in proportion to green,
// grey-world white balance measured on a dehazed copy, back to sRGB, then a per-channel
// stretch. Process also fills the per-frame CorrectionParam and the blending mask, which the
// Metal corrector applies on the GPU.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

// The per-frame parameters; the Metal kernel declares the same 80-byte layout.
struct CorrectionParam {
  float diff[4];      // mean G − R, B − R, G − B (values 0 ... 1)
  float wb_ratio[4];  // divisors of blue, green, red; 1
  float min[4];       // white-fix low levels (8-bit scale); 0
  float scale[4];     // white-fix stretch factors; 1
  float real_min;     // smallest low level
  float max_max;      // largest high level of the frame
  float padd[2];
};
static_assert(sizeof(CorrectionParam) == 80, "the kernel reads 80 bytes");
static_assert(offsetof(CorrectionParam, wb_ratio) == 16, "kernel layout");
static_assert(offsetof(CorrectionParam, min) == 32, "kernel layout");
static_assert(offsetof(CorrectionParam, scale) == 48, "kernel layout");
static_assert(offsetof(CorrectionParam, real_min) == 64, "kernel layout");
static_assert(offsetof(CorrectionParam, max_max) == 68, "kernel layout");
static_assert(offsetof(CorrectionParam, padd) == 72, "kernel layout");

class UnderwaterCorrectionSimd : public UnderwaterCorrectionBase {
 public:
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;

  // `out` may be empty: then only the parameters, the masks and the 8-bit output are made.
  aError Process(const cv::Mat& in, cv::Mat& out);

  void RedCompensateSimd(cv::Mat& image, CorrectionParam& param);
  void Dehaze(const cv::Mat& blending, const cv::Mat& highlight, const cv::Mat& image, cv::Mat& out);
  // Gains (blue / green, 1, red / green); a gain whose divisor is ≤ 1e-6 comes out NaN.
  void AutoWbAnalyzeSimd(const cv::Mat& image, int limit, cv::Vec3f& gains);
  void AutoWbApplySimd(cv::Mat& image, int limit, const CorrectionParam& param);
  void histogram(const cv::Mat& image);
  void WhiteFixAnalyze(const cv::Mat& image, CorrectionParam& param, cv::Vec3f& low, cv::Vec3f& high);
  void WhiteFixApplySimd(cv::Mat& image, const CorrectionParam& param);

  // Runs the vector loops' plain scalar twins (exact division in place of the reciprocal).
  void set_scalar_reference(bool on) { scalar_ = on; }

  const CorrectionParam& param() const { return param_; }
  const cv::Mat& blending_mask() const { return blending_; }
  const cv::Mat& highlight_mask() const { return highlight_; }
  const cv::Mat& output8() const { return out8_; }
  const cv::Vec3f& previous_gains() const { return prev_wb_gains_; }
  const std::vector<std::vector<uint32_t>>& histograms() const { return histograms_; }

 protected:
  aError Frame(const cv::Mat& in, cv::Mat& out, bool video);
  void Masks(const cv::Mat& image);

  CorrectionParam param_{};
  cv::Mat blending_;
  cv::Mat highlight_;
  cv::Mat dehazed_;
  uint32_t partial_[6][3][256] = {};
  int frame_count_ = 0;
  bool scalar_ = false;
  bool out8_is_callers_ = false;
};

}  // namespace lumo
