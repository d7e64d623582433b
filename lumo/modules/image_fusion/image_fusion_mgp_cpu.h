// MGP, the colour fusion of the render path: levels two seam-centred panoramas across their seam
// with MGP2 and turns the levelled panoramas into ratio maps (or YUV bias maps).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "image_fusion/image_fusion_base.h"
#include "image_fusion/mgp2.h"

namespace lumo {

class ImageFusionMGPCpu : public ImageFusionBase {
 public:
  ImageFusionMGPCpu();
  ~ImageFusionMGPCpu() override = default;

  aError Init(int width, int height) override;
  aError GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                     cv::OutputArray ratio_right) override;
  aError GetRatioMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                         cv::OutputArray ratio_right, const cv::Mat& mask) override;
  aError GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray y_left,
                           cv::OutputArray u_left, cv::OutputArray v_left, cv::OutputArray y_right,
                           cv::OutputArray u_right, cv::OutputArray v_right,
                           const cv::Mat& mask) override;
  void SetTriangularization(bool on) override { mgp_->setTriangularization(on); }
  void SetMaxIterations(int n) override { mgp_->setMaxIterations(n); }
  void SetAdjustRegionPercent(double p) override { mgp_->setAdjustRegionPercent(p); }
  void Reset() override { mgp_->reset(); }

  // Copies the rows next to the four seam rows outward over the adjust region.
  void ExtendPixelValue(cv::Mat& image, double p);
  // Bilinear remap of a float (or 16-bit) 3-channel map through the wrap buffer; destination
  // elements whose source row lies outside lo … hi become neutral (1 resp. 0).
  void InverseRemap(cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, int lo, int hi,
                    cv::Mat& dst);
  void InverseRemapInt16(cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, int lo, int hi,
                         cv::Mat& dst);
  void RGB2YUV(const cv::Mat& src, cv::Mat& dst);
  void ComputeYUVBiasMap(cv::Mat& left, cv::Mat& right, cv::Mat& fused_left, cv::Mat& fused_right,
                         cv::Mat& bias_left, cv::Mat& bias_right, int top, int bottom);

  const MGP2& mgp() const { return *mgp_; }

 private:
  // The widened panoramas levelled and cut back over rows top … bottom; fills the band bounds.
  void LevelBand(cv::Mat& left, cv::Mat& right, const cv::Mat& mask, double p, int& top,
                 int& bottom);

  int width_ = 200;
  int height_ = 100;
  std::shared_ptr<MGP2> mgp_;
  cv::Mat fwd_map_x_, fwd_map_y_;
  cv::Mat inv_map_x_, inv_map_y_;
  cv::Mat remapped_left_, remapped_right_;
  cv::Mat ratio_left_, ratio_right_;
  cv::Mat wrap_buffer_;
  cv::Mat wrap_buffer_int16_;
  cv::Mat bias_left_, bias_right_;
  std::vector<cv::Mat> widened_;
  std::vector<cv::Mat> consistency_;
  std::vector<cv::Mat> fused_;
};

}  // namespace lumo
