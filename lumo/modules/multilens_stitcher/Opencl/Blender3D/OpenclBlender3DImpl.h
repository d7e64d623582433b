// The OpenCL stereo blender of one eye: the CPU eye's algorithm with every image, map and
// weight in cv::UMat buffers and the per-pixel steps as the kernels of opencl_vlm_blender3D.
// The mask alpha and the eye flow are computed on the host. Kernels take whole buffers only, so
// the eye's output region, the flow region of the rect maps and the moved maps are copied into
// fresh UMats (and the output region back).
//
// One thread drives an instance at a time; every step runs synchronously on that thread.
#pragma once

#include <memory>
#include <vector>

#include "multilens_stitcher/Blender3D/Blender3DBase.h"

namespace lumo {
namespace of {
class OpticalFlow;
}
}  // namespace lumo

namespace vlm {
namespace stitcher_ostra {

class OpenclBlender3DImpl : public Blender3DBase {
 public:
  OpenclBlender3DImpl();
  ~OpenclBlender3DImpl() override;

  // 1 when every map and weight is built; 0 (logged) and nothing built when the offset has no
  // lens or a pair index names none.
  int doInit() override;
  int blendImage(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;

  void initLeft();
  void initRight();
  void getMaskAlpha(const cv::UMat& sphereMap, const cv::UMat& fisheyeAlpha, cv::UMat& maskAlpha);
  // One plane: images holds that plane's lens images (UMats or Mats) indexed by lens; out is the
  // eye's target; updateFlow 1 measures the flow and moves the maps first.
  int blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int, int updateFlow);

  cv::UMat mMaskAlpha;
  cv::UMat mSphereMap;
  cv::UMat mFisheyeAlpha;
  cv::UMat mRectAlpha;
  std::shared_ptr<lumo::of::OpticalFlow> mOpticalFlow;
  cv::UMat mLeftFisheyeMap, mRightFisheyeMap;
  cv::UMat mLeftMask, mRightMask;
  cv::UMat mLeftRectMap, mRightRectMap;
  cv::UMat mSphere2RectMap;
  cv::UMat mLeftFisheyeAlpha, mRightFisheyeAlpha;
  cv::Mat mFlowL2R, mFlowR2L;

 protected:
  // The two-way flow between the two renderings of the flow region; withMotion picks
  // calcWithMotion. Tests put a known flow here.
  virtual void calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                           bool withMotion);

 private:
  void buildMaps();
  void initLens(int lens, cv::UMat& fisheyeMap, cv::UMat& mask, cv::UMat& rectMap);
  void moveMapsAlongFlow(const cv::UMat& L, const cv::UMat& R);
  int blendPlanes(const std::vector<cv::_InputArray>& images,
                  const std::vector<cv::_InputOutputArray>& outputs, const char* function);
  cv::Rect eyeRegion(int width, int height) const;

  // Set by a doInit that built everything; an instance without it blends nothing.
  bool mInitialised = false;
};

}  // namespace stitcher_ostra
}  // namespace vlm
