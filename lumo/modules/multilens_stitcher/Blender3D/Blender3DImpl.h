// The CPU stereo blender of one eye. init builds, once, the sphere map, the eye's 400 x 400
// rectilinear view with its map into the sphere, the coverage of the eye (with its mirror
// test), the radial rect alpha that splits the view between the two lenses, both lens weights
// and sphere-to-fisheye maps, their rect-view maps, the mask alpha and a DIS flow. Per frame,
// plane 0 renders both lenses into the view's flow region at four times its resolution, area-
// reduces them, measures the two-way flow, moves both rect maps part of the way along it and
// writes them back into the blend band of the lens maps; every plane is then composed into the
// eye's region of the output (PANOTYPE 7: halves side by side, 3: top and bottom).
//
// Two eye instances may blend at once on the same inputs and outputs: each writes only its own
// region and its own members. One thread drives an instance at a time.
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

class Blender3DImpl : public Blender3DBase {
 public:
  Blender3DImpl();
  ~Blender3DImpl() override;

  // Builds every map, weight and the flow; 0 (logged) and nothing built when the offset has
  // no lens or a pair index names none.
  int doInit() override;
  int blendImage(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> images,
                 std::vector<cv::_InputOutputArray> outputs) override;

  // One plane: lensImages holds the vector of that plane's lens images, out the eye's region of
  // the output plane; firstPlane 1 runs the flow and moves the maps first.
  int blend(const cv::_InputArray& lensImages, const cv::_InputOutputArray& out, int firstPlane);

  static void getSphere2RectMap(cv::Mat& map, int sphereWidth, int sphereHeight, float hfov,
                                float fi, float theta);
  static void getFisheyeAlpha(cv::Mat& alpha, const cv::Mat& sphereMap, float fov,
                              cv::Mat_<float>& rotation, float yaw);
  static void getFisheyeAlphaFromRectAlpha(const cv::Mat& coverage, cv::Mat& ownAlpha,
                                           cv::Mat& partnerAlpha, const cv::Mat& sphereMap,
                                           const cv::Mat& rectAlpha, float hfov, float fi,
                                           float theta);
  static void getFisheyeMapFromRectMap(cv::Mat& lensMap, const cv::Mat& lensAlpha,
                                       const cv::Mat& sphereMap, const cv::Mat& rectMap,
                                       const cv::Mat& rectAlpha, float hfov, float fi, float theta);
  // The mask ramp of a coverage before it is multiplied by the coverage and blurred.
  static cv::Mat maskAlphaRamp(const cv::Mat& coverage, const cv::Mat& sphereMap);
  static void slerpOFMap(cv::Mat_<cv::Vec2f> leftRectMapOut, cv::Mat_<cv::Vec2f> rightRectMapOut,
                         const cv::Mat& leftRectMap, const cv::Mat& rightRectMap,
                         const cv::Mat& rectAlpha, const cv::Mat& flowR2L, const cv::Mat& flowL2R,
                         const cv::Rect& roi, int m3dType);

  void initLeft();
  void initRight();
  void getMaskAlpha();
  void getImage(cv::Mat& out, std::vector<cv::Mat> images, std::vector<cv::Mat> fisheyeMaps,
                std::vector<cv::Mat> fisheyeAlphas, int firstPlane);
  // The eye's region of an output plane of width x height; empty for a layout or eye without
  // one.
  cv::Rect eyeRegion(int width, int height) const;

  cv::Mat mMaskAlpha;
  cv::Mat mSphereMap;
  cv::Mat mFisheyeAlpha;
  cv::Mat mRectAlpha;
  std::shared_ptr<lumo::of::OpticalFlow> mOpticalFlow;
  cv::Mat mLeftFisheyeMap;
  cv::Mat mRightFisheyeMap;
  cv::Mat mLeftMask;
  cv::Mat mRightMask;
  cv::Mat mLeftRectMap;
  cv::Mat mRightRectMap;
  cv::Mat mSphere2RectMap;
  cv::Mat mLeftFisheyeAlpha;
  cv::Mat mRightFisheyeAlpha;
  cv::Mat_<cv::Vec2f> mFlowL2R;
  cv::Mat_<cv::Vec2f> mFlowR2L;

 protected:
  // The two-way flow between the two renderings of the flow region (replaced by what the flow
  // makes of them); withMotion picks calcWithMotion. Tests put a known flow here.
  virtual void calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                           bool withMotion);

 private:
  void buildMaps();
  void initLens(int lens, cv::Mat& fisheyeMap, cv::Mat& mask, cv::Mat& rectMap);
  int blendPlanes(const std::vector<cv::_InputArray>& images,
                  const std::vector<cv::_InputOutputArray>& outputs, const char* function);
  void moveMapsAlongFlow(const cv::Mat& left, const cv::Mat& right);

  // Set by a doInit that built everything; an instance without it blends nothing.
  bool mInitialised = false;
};

}  // namespace stitcher_ostra
}  // namespace vlm
