// The CPU seamless blender for raw (Bayer, 16-bit) frames: it develops every lens frame to an
// 8-bit grey image for the seam flows and the zenith/nadir fixer, and lets the raw template
// blender develop and blend the output.
#pragma once

#include <memory>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace lumo {
struct DngImageParams;
}

namespace vlm {
namespace stitcher_ostra {

class SeamlessBlenderRaw : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderRaw();
  ~SeamlessBlenderRaw() override;

  void setDngParams(const lumo::DngImageParams& params) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  int blendImage(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  void beforeInit() override;

  std::shared_ptr<lumo::DngImageParams> mDngParams;

 private:
  // The grey image of one raw frame with the current parameters.
  void developGrey(const cv::Mat& raw, cv::Mat& grey) const;
};

}  // namespace stitcher_ostra
}  // namespace vlm
