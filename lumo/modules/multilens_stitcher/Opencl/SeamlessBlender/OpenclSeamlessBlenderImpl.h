// The OpenCL seamless blender: the CPU seamless blender's algorithm with the maps, weights and
// strip images on cv::UMat. It owns an OpenCL template blender of its pixel format and bends
// that blender's live fisheye-to-sphere map in place along the flow of every seam. Only the
// flows run on the CPU, one thread per seam, on strip images downloaded for them; every other
// step is issued from the calling thread.
//
// Per-strip and per-lens maps are one UMat each in a list (the kernels want whole buffers);
// the two flow weights and the fisheye-to-sphere map are stacked, one band per lens.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

namespace vlm {
class TopBtmFixer;
namespace stitcher_ostra {

class DynamicStitcher;
class OpenclTemplateBlenderImpl;

class OpenclSeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  OpenclSeamlessBlenderImpl() = default;
  ~OpenclSeamlessBlenderImpl() override;

  using SeamlessBlenderBase::setFisheye2SphereMap;

  // Moves the seams of init by one offset per seam; a shorter list is refused (E record).
  void setSeamLinePosOffset(const std::vector<float>& offsets) override;
  void setColorAdjustment(bool flag) override;
  void resetTopFixer() override;
  void setTopColorAdjust(float value) override;
  void setLogoImage(const cv::_InputArray& logo) override;
  void setLogoImage(const std::vector<cv::_InputArray>& logos,
                    const std::vector<cv::_InputArray>& alphas) override;
  void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) override;
  void setRotation(const cv::_InputArray& rotation) override;
  lumo::aError init(const std::string& offsetText) override;
  void initDynamicStitcher(int a, int b, const std::vector<int>& list, std::string text) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  void updateTopFixer(std::vector<cv::_InputArray> images) override;
  int blendImage(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  void resetFrame() override {}
  // out must hold a UMat; it becomes a header on the working map.
  void getFisheye2SphereMap(const cv::_InputOutputArray& out) override;
  void beforeInit() override;
  void afterInit() override {}

  // Both rethrow the last cv::Exception of a lens after finishing the other lenses.
  void getAlpha1(PANOTYPE panoType, float blendAngle);
  void getMap(PANOTYPE panoType);
  void getFisheye2LineMap();
  void regetFisheye2LineMap() { getFisheye2LineMap(); }
  // The per-frame seam step on the N frames of the lenses in use; motion 0 is a still frame.
  void getOpFisheye2SphereMap(const std::vector<cv::UMat>& images, cv::UMat& out, float scale,
                              int motion);

  cv::UMat mSphereMap;
  std::vector<cv::UMat> mLeftFisheye2LineMap;
  std::vector<cv::UMat> mRightFisheye2LineMap;
  std::vector<cv::UMat> mSphere2LineMap;
  std::vector<cv::UMat> mLine2SphereMap;
  cv::UMat mLeftSphereAlpha;
  cv::UMat mRightSphereAlpha;
  std::vector<cv::Mat> mFlowL2R;
  std::vector<cv::Mat> mFlowR2L;
  std::shared_ptr<vlm::TopBtmFixer> mTopBtmFixer;
  cv::UMat mFisheye2SphereMap;
  std::shared_ptr<OpenclTemplateBlenderImpl> mTemplateBlender;
  std::vector<std::shared_ptr<lumo::of::OpticalFlow>> mOpticalFlows;
  std::vector<std::shared_ptr<DynamicStitcher>> mDynamicStitchers;

 protected:
  // The two-way flow of seam i between its two 8-bit strip images, on the seam's own thread.
  // Tests put a known flow here.
  virtual void calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R,
                            cv::Mat& flowR2L, int motion);
  // Test seam: called for every lens of getAlpha1 and getMap before its kernels.
  virtual void beforeLens(int) {}
  // The frames of images[0] picked by the availability flags, or false (logged).
  bool selectFrames(const std::vector<cv::_InputArray>& images, const char* function,
                    std::vector<cv::UMat>& selected);
  bool hasDynamicStitchers() const;
  bool topFixerShared(const char* function) const;
  void restorePlainMap();
  void keepPlainMap();

  // The map as last set (init, setFisheye2SphereMap, a fixer pass), before any frame bent it.
  cv::UMat mPlainFisheye2SphereMap;

 private:
  int blend(std::vector<cv::_InputArray>& images, std::vector<cv::_InputOutputArray>& outputs,
            int motion);
  void fixerPass(std::vector<cv::_InputArray>& images, bool first);
  std::atomic<bool> mDynamicFallbackLogged{false};
};

}  // namespace stitcher_ostra
}  // namespace vlm
