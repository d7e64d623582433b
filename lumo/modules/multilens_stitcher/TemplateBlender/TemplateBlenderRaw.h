// The CPU template blender for raw (Bayer) frames. Every lens frame is developed into a 16-bit
// three-channel image (channel c = filter colour c): defect pixels, white balance and gain map
// on the mosaic, RCD demosaicing, and a per-channel stretch back to the white level. The
// developed images are blended with the white level as the ceiling; the top/bottom fixer gets
// grey images developed from the mosaics, and colour equalisation is the raw variant, measured
// on alphas of a 360 / N blend angle.
//
// The demosaicer is made by the first development and keeps the Bayer layout of that moment.
// Calls on one instance must not overlap; the row loops end before an operation returns.
#pragma once

#include <memory>
#include <vector>

#include "isp/white_balance.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace lumo {
namespace isp {
class Demosaic;
}
}  // namespace lumo

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderRaw : public TemplateBlenderImpl {
 public:
  TemplateBlenderRaw();
  ~TemplateBlenderRaw() override;

  using TemplateBlenderImpl::blendImage;

  void setDngParams(const lumo::DngImageParams& params) override;
  // One lens: Bayer frame (16-bit, one channel) in, developed image (16-bit, three channels)
  // out. 0, or -1 (logged) with `developed` untouched. The caller's frame is never changed.
  int rawPreprocess(const cv::Mat& raw, cv::Mat& developed) override;
  // Without DNG parameters: logged, no colour equalisation.
  void initColorAdjustment() override;
  // One developed image per lens of the offset; a lens whose image is missing blends as black.
  int blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int plane) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  // inputs[0]: the raw frames of the offset's lenses; outputs[0]: the 16-bit three-channel output.
  int blendImage(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;

  int alphaBlendAllRaw(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& mapStack,
                       const cv::Mat& alphaStack, const cv::Mat& colorAlpha, bool colorAlphaFlag,
                       const cv::Mat& VR180MaskAlpha, float whiteLevel);

  // The per-channel gains W * wb[c] / D_c of the current parameters; a channel whose D_c is not
  // positive gets 1 (logged). False without parameters.
  bool channelGains(float gains[3]) const;

  std::shared_ptr<lumo::DngImageParams> mDngParams;
  std::shared_ptr<lumo::isp::Demosaic> mDemosaic;
};

}  // namespace stitcher_ostra
}  // namespace vlm
