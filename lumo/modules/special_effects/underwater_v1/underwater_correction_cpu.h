// The first-generation CPU corrector: linearise, lift red by the means of the unclipped 8 × 8
// blocks, grey-world white balance on the red-rich and bright pixels, back to sRGB, a
// per-channel percentile stretch, then a mix with the incoming frame by how red each pixel
// is. In video mode the gains and stretch points are smoothed from frame to frame.
#pragma once

#include <opencv2/core.hpp>

#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionCpu : public UnderwaterCorrectionBase {
 public:
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;

  aError Process(const cv::Mat& in, cv::Mat& out);

  // The stages, on linear 16-bit BGR (RedCompensate, masks) or 8-bit BGR (WhiteFix, Blend).
  void RedCompensate(const cv::_InputOutputArray& image);
  cv::Mat BlendingMask(const cv::Mat& image);
  cv::Mat HighlightMask(const cv::Mat& image, int maximum);
  void Blend(cv::Mat& result, const cv::Mat& source, const cv::Mat& mask);
  void WhiteFix(cv::Mat& image, float low_fraction, float high_fraction, cv::Vec<float, 3>& low,
                cv::Vec<float, 3>& high, float weight);

  // The gains in force after a frame measured `measured`: video frames after the first are
  // smoothed by `weight`, or moved 70 % at once when the red-to-blue ratio jumps.
  static cv::Vec3f SmoothGains(const cv::Vec3f& previous, const cv::Vec3f& measured, float weight,
                               bool smooth);

  const cv::Vec3f& wb_gains() const { return wb_gains_; }
  int frame_count() const { return frame_count_; }
  const cv::Mat& result() const { return result8_; }

 private:
  aError Frame(const cv::Mat& in, cv::Mat& out, bool video);

  cv::Vec3f wb_gains_{0, 0, 0};
  cv::Mat result8_;
  int frame_count_ = 0;
};

}  // namespace lumo
