// The OpenCL template blender: the CPU template blender's tables and blend on cv::UMat, so every
// pixel step runs through OpenCV's OpenCL layer on the default device. `init` builds, once per
// offset, the sphere map, one fisheye-to-sphere map block per lens in use, the seam alphas and
// the 8-bit alpha index; each plane of a frame is then one `ocl_alphaBlendAll` launch.
//
// Stacked tables hold one block of mapHeight rows per lens in use, block i described by
// mapROI[i]. `getFisheye2SphereMap()` and `getSphereMap()` hand out headers on the live buffers
// (the seamless blender writes into the first); the top/bottom fixer gets views of the map stack
// and its corrected maps are uploaded back into it.
//
// No lock and no thread of its own: calls on one instance must not overlap, and nobody may write
// through the shared headers while a blend of this instance runs.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "multilens_stitcher/TemplateBlender/TemplateBlenderBase.h"

namespace vlm {
class TopBtmFixer;
namespace stitcher_ostra {

class OpenclColorAdjustment;

class OpenclTemplateBlenderImpl : public TemplateBlenderBase {
 public:
  OpenclTemplateBlenderImpl();
  ~OpenclTemplateBlenderImpl() override;

  using TemplateBlenderBase::blendFrame;
  using TemplateBlenderBase::blendImage;
  using TemplateBlenderBase::getFisheye2SphereMap;
  using TemplateBlenderBase::setLogoImage;

  // Ignored unless one offset per lens in use is given.
  void setSeamLinePosOffset(const std::vector<float>& offsets) override;
  // A cv::Mat is uploaded (copied); a cv::UMat is shared.
  void setRotation(const cv::_InputArray& rotation) override;
  void setLogoImage(const cv::_InputArray& logo) override;
  // correct false: the map (circleNum blocks) becomes the blending map. correct true: the map
  // stacks one block per lens of the full offset; with the fixer's distances its pole bands are
  // corrected in place, then the blocks of the lenses in use are packed into the blending map.
  // A map of another shape is refused (E record).
  void setFisheye2SphereMap(const cv::_InputArray& map, bool correct) override;
  void setLogoImage(const std::vector<cv::_InputArray>& logos,
                    const std::vector<cv::_InputArray>& alphas) override;
  // -10 without a lens in use or with lens data the offset left short, -40 when a table kernel
  // failed.
  lumo::aError init(const std::string& offsetText) override;
  void initColorAdjustment() override;
  // One CV_32FC1 alpha per lens in use (a list of UMats or of Mats), resized into its block.
  void setAlpha(const cv::_InputArray& alphas) override;
  // images: one frame per lens of the full offset. The kernel's status (0, or -1 ... -4).
  int blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int plane) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  void updateTopFixer(std::vector<cv::_InputArray> images) override;
  void resetTopFixer() override;
  // Both return the first non-zero plane result (0 when every plane blended).
  int blendImage(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;

  // Tables. Both return 0 or the first failing kernel status (below -1).
  int getAlpha1(PANOTYPE type, float angle, int seamMode, int oppositeCentre);
  int getMap(PANOTYPE type);
  void setSeamLinePos(const std::vector<float>& positions);
  void initTopFixer();

  // Headers on the live buffers (no copy).
  cv::UMat getFisheye2SphereMap() const { return fisheye2SphereMap; }
  cv::UMat getSphereMap() const { return sphereMap; }

  cv::UMat rotation;
  cv::UMat sphereMap;
  cv::UMat sphereAlpha;
  cv::UMat sphereAlphaIndex;
  cv::UMat leftSphereAlpha;
  cv::UMat rightSphereAlpha;
  cv::UMat fisheye2SphereMap;
  cv::UMat topFixerMap;
  std::vector<cv::Rect> mapROI;
  cv::UMat dummyColorAlpha;
  std::vector<std::shared_ptr<OpenclColorAdjustment>> colorAdjustments;
  std::vector<cv::UMat> colorAlphas;
  std::vector<std::vector<cv::UMat>> tempOuts;
  std::vector<cv::UMat> logoImages;
  std::vector<cv::UMat> logoAlphas;
  cv::UMat VR180MaskAlpha;
  int outWidth = 0;
  int outHeight = 0;
  std::shared_ptr<vlm::TopBtmFixer> topBtmFixer;

 protected:
  // Replaces the three equaliser lists: one adjuster per entry of gainTypes, its gain buffer of
  // that type over every lens in use, its temporaries of the matching entry of tempTypes.
  void setUpColorAdjusters(const std::vector<int>& gainTypes, const std::vector<int>& tempTypes);
  // The frames of the lenses in use, in lens order, from one frame per offset lens.
  std::vector<cv::UMat> framesInUse(const std::vector<cv::UMat>& all) const;
  // Whether the fixer may run: switched on, created, one camera point per lens in use.
  bool topFixerReady() const;
  float topFixerScale() const;
  // The frames in use of images[0] for a fixer pass, or false (E record) when they do not
  // cover the lenses.
  bool topFixerFrames(const std::vector<cv::_InputArray>& images, const char* function,
                      std::vector<cv::UMat>& kept) const;
  int sampleMax() const;
  // Sets each plane's output region, blends it; the first non-zero plane result, or 0.
  int blendPlanes(std::vector<cv::_InputArray>& inputs,
                  std::vector<cv::_InputOutputArray>& outputs);
  // Y, U and V planes (full size) and the 8-bit alpha of a grey, BGR or BGRA logo; false, with
  // a level-I record from `source`, for another channel count.
  static bool yuvLogoPlanes(const cv::_InputArray& logo, const char* source,
                            std::vector<cv::Mat>& yuv, cv::Mat& alpha);
};

}  // namespace stitcher_ostra
}  // namespace vlm
