// Map and alpha builders of the OpenCL template blender, on OpenCV's default OpenCL device:
// the sphere map, the two kinds of lens alpha and the pole blending of an updated fisheye
// map. Each runs its kernel synchronously and returns 0, -1 (precondition), -2 (kernel
// creation), -3 (argument) or -4 (run). Every buffer must be a whole continuous UMat (offset 0),
// else -1: the kernels address it from its start with rows back to back.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {
namespace stitcher_ostra {

class opencl_vlm_template {
 public:
  // map: CV_32FC3, H x W, allocated by the caller.
  static int opencl_getSphereMap(cv::UMat& map);
  // alpha: CV_32FC1 of the sphere map's size; 1 between the seams at yaw0 and yaw1.
  static int ocl_getMidSphereAlpha1(cv::UMat& alpha, float yaw0, float yaw1,
                                    const cv::UMat& sphereMap, PANOTYPE type, float blendAngle);
  // The cross-fade of width blendAngle about the seam at yaw inside the sector [sFi, eFi);
  // rising, or falling when flag is non-zero.
  static int ocl_getSphereAlpha1(cv::UMat& alpha, float yaw, float sFi, float eFi,
                                 float blendAngle, const cv::UMat& sphereMap, PANOTYPE type,
                                 int flag);
  // mask is replaced by the VR180 weight (CV_32FC1 of the sphere map's size): 1 about the
  // front, falling to 0 towards the sides, 0 in the left and right quarters.
  static int ocl_getVR180MaskAlpha(cv::UMat& mask, const cv::UMat& sphereMap);
  // One plane: block i (i < circleNum) of the stacks is sampled from images[idxDict[i]]; out
  // receives the outWidth x outHeight window at (outOffX, outOffY) of rows outWidthReal pixels
  // wide. 6 or 8 images of out's type; any other count is logged and refused (-1).
  static int ocl_alphaBlendAll(const std::vector<cv::UMat>& images, const cv::UMat& idxDict,
                               cv::UMat& out, const cv::UMat& SphereMapVect,
                               const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex,
                               const cv::UMat& sphereMap, const cv::UMat& rotation,
                               const cv::UMat& colorAlpha, const cv::UMat& VR180MaskAlpha,
                               bool colorAlphaFlag, float maxVal, float blackVal, int circleNum,
                               int outWidth, int outHeight, int outWidthReal, bool mVR180Flag,
                               int outOffX, int outOffY);
  // Block `index` of outMap fades towards originMap over heightRatio of the rows at each pole.
  static int ocl_blendTopFisheyeMap(cv::UMat& outMap, const cv::UMat& originMap, int index,
                                    float heightRatio);
};

}  // namespace stitcher_ostra
}  // namespace vlm
