// The one implementation of ODSFlow, visible to its tests.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "flow/ods_flow.h"

namespace lumo {
namespace flow {

class ODSFlowImpl : public ODSFlow {
 public:
  static constexpr int kLevels = 20;

  ODSFlowImpl() = default;
  ~ODSFlowImpl() override = default;

  lumo::aError Calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow) override;
  lumo::aError SetValidMask(cv::InputArray mask0, cv::InputArray mask1) override;
  lumo::aError Reset() override;

  void MakePyramid(const cv::Mat& I0, const cv::Mat& I1);

  // Updates F(y, x) with the best of its own vector and the six hexagon neighbours' vectors.
  static void HexSearch(const cv::Mat& I0x, const cv::Mat& I0y, const cv::Mat& I1x,
                        const cv::Mat& I1y, const cv::Mat_<cv::Vec2f>& P, int x, int y, int r,
                        cv::Mat_<cv::Vec2f>& F);
  // Gradient difference of candidate f at (x, y) plus the weak pull towards P(y, x).
  static float Loss(const cv::Mat& I0x, const cv::Mat& I0y, const cv::Mat& I1x,
                    const cv::Mat& I1y, const cv::Mat_<cv::Vec2f>& P, int x, int y,
                    const cv::Vec2f& f);

  // Read-only views for tests.
  const std::vector<float>& scales() const { return scales_; }
  const std::vector<cv::Mat>& gradX0() const { return grad_x0_; }
  const std::vector<cv::Mat>& gradX1() const { return grad_x1_; }
  const std::vector<cv::Mat>& maskPyramid() const { return mask_pyramid_; }
  const cv::Mat& validMask() const { return valid_mask_; }

 private:
  cv::Mat valid_mask_;
  cv::Size image_size_;
  std::vector<float> scales_;
  std::vector<cv::Mat> grad_x0_;
  std::vector<cv::Mat> grad_y0_;
  std::vector<cv::Mat> grad_x1_;
  std::vector<cv::Mat> grad_y1_;
  std::vector<cv::Mat> mask_pyramid_;
  std::vector<cv::Mat_<cv::Vec<float, 2> > > flow_pyramid_;
  bool fresh_start_ = true;
};

}  // namespace flow
}  // namespace lumo
