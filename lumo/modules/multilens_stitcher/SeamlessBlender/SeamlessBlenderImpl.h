// The CPU seamless blender. It owns a template blender of its pixel format and shares that
// blender's fisheye-to-sphere map. At init it lays a line strip along every seam meridian and
// works out, once, where every strip pixel lies in the output and in the two neighbouring
// fisheyes, and where every output pixel of a seam zone lies in its strip. Per frame both lenses
// of every seam are rendered into the strip, the two-way flow between the strip images is
// measured, and only the zone pixels of the shared map are rewritten along that flow, always
// from the unchanging strip maps; then the template blender blends.
//
// Every per-lens, per-seam and per-strip plane is a band of one stacked matrix. Work is forked
// per seam, lens or row range and joined before an operation returns; an instance is driven by
// one thread at a time.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

namespace vlm {
class TopBtmFixer;
namespace stitcher_ostra {

class DynamicStitcher;
class TemplateBlenderImpl;

class SeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  SeamlessBlenderImpl() = default;
  ~SeamlessBlenderImpl() override;

  using SeamlessBlenderBase::setFisheye2SphereMap;

  void setColorAdjustment(bool flag) override;
  void resetTopFixer() override;
  void setTopColorAdjust(float value) override;
  void setLogoImage(const cv::_InputArray& logo) override;
  void setLogoImage(const std::vector<cv::_InputArray>& logos,
                    const std::vector<cv::_InputArray>& alphas) override;
  void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) override;
  void setRotation(const cv::_InputArray& rotation) override;
  lumo::aError init(const std::string& offsetText) override;
  // One dynamic stitcher per seam on the seam's two fisheye-to-line maps; after init.
  void initDynamicStitcher(int a, int b, const std::vector<int>& list, std::string text) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  void updateTopFixer(std::vector<cv::_InputArray> images) override;
  int blendImage(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendLine(const cv::_InputArray& images, int index, const cv::_OutputArray& left,
                const cv::_OutputArray& right) override;
  int blendLine(const cv::_InputArray& images, const cv::_OutputArray& left,
                const cv::_OutputArray& right) override;
  int setFrame(std::vector<cv::_InputArray> images, const cv::_InputOutputArray& map) override;
  void getFisheye2SphereMap(const cv::_InputOutputArray& out) override;
  void getSphereAlpha(const cv::_InputOutputArray& out) override;
  void getSphereAlphaIndex(const cv::_InputOutputArray& out) override;
  void getSeamLinePos(std::vector<float>& out) override;
  void beforeInit() override;
  void afterInit() override {}

  void initAvailableIndex();
  void InitOpFlows();
  void getMapAndAlpha(PANOTYPE panoType);
  void getAlpha1(PANOTYPE panoType, float blendAngle);
  void getMap(PANOTYPE panoType);
  void getSphere2LineMap(cv::Mat& band, float yaw, int);
  void getLine2SphereMap(cv::Mat& band, const cv::Mat& alpha, float yaw, int);
  void getFisheye2LineMap();

  // The per-frame pipeline on the N images of the lenses in use; motion 0 is a still frame.
  void getOpFisheye2SphereMap(const cv::_InputArray& images, cv::Mat& map, float scale,
                              int motion);
  // Bends one lens band of the map along one flow (zone pixels only).
  void getLineSphereMap(const cv::Mat& lineMap, const cv::Mat& flow, const cv::Mat& alpha,
                        const cv::Mat& lineCoords, cv::Mat& out, int, int threads);

  cv::Mat mSphereMap;
  cv::Mat mLeftFisheye2LineMap;
  cv::Mat mRightFisheye2LineMap;
  cv::Mat mLine2SphereMap;
  cv::Mat mSphere2LineMap;
  cv::Mat mFlowL2R;
  cv::Mat mFlowR2L;
  std::vector<cv::Rect> mLineRects;
  std::vector<cv::Rect> mSphereRects;
  std::vector<std::shared_ptr<lumo::of::OpticalFlow>> mOpticalFlows;
  std::vector<std::shared_ptr<DynamicStitcher>> mDynamicStitchers;
  std::shared_ptr<TemplateBlenderImpl> mTemplateBlender;
  cv::Mat mFisheye2SphereMap;
  cv::Mat mLeftSphereAlpha;
  cv::Mat mRightSphereAlpha;
  cv::Mat mSphereAlpha;
  std::shared_ptr<vlm::TopBtmFixer> mTopBtmFixer;

 protected:
  // The two-way flow of seam i between its two 8-bit strip images (replaced by what the flow
  // makes of them). Tests put a known flow here.
  virtual void calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R,
                            cv::Mat& flowR2L, int motion);
  // The lens frames of images[0] picked by the availability flags, or false (logged) when the
  // list does not hold one frame per lens of the offset.
  bool selectFrames(const std::vector<cv::_InputArray>& images, const char* function,
                    std::vector<cv::Mat>& all, std::vector<cv::Mat>& selected);
  // One dynamic stitcher per seam is set up (OPTFLOWTYPE 4 runs them, otherwise DIS).
  bool hasDynamicStitchers() const;
  // The fixer pass shared by setTopFixerImage and updateTopFixer, after the template's step.
  void finishTopFixer(const std::vector<cv::Mat>& used, float scale, bool mask);
  // Hands this blender's settings to a template blender it drives, as blender type `type`.
  void configureTemplateBlender(TemplateBlenderImpl& t, BLENDERTYPE type) const;
  // Puts the unbent map back before a fixer pass, and keeps the map after it.
  void restorePlainMap();
  void keepPlainMap();

  // The map as last set (init, setFisheye2SphereMap, a fixer pass), before any frame bent it.
  cv::Mat mPlainFisheye2SphereMap;

 private:
  std::atomic<bool> mDynamicFallbackLogged{false};
};

}  // namespace stitcher_ostra
}  // namespace vlm
