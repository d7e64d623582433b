// The per-pixel steps of the OpenCL stereo eye: rect-view and cone maps, the rect ramp and its
// projection onto the sphere, the flow interpolation of the rect maps, their write-back into the
// lens maps and the two-lens composition of one output plane.
//
// Each helper runs one kernel synchronously on OpenCV's default device (16 x 16 groups) and
// returns 0, -1 (a buffer that is not whole and continuous, or of a size or type the kernel
// would read past), -2 (the kernel could not be created) or -4 (binding or running failed);
// failures are logged at level E. ocl_getImage returns 0 at once for an output type other than
// 8-bit with 1, 2 or 3 channels, and for an empty output.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {
namespace opencl_vlm_blender3D {

// map: CV_32FC2, rect size; sphere position (pixels) of every rect-view pixel.
int ocl_getSphere2RectMap(cv::UMat& map, int sphereWidth, int sphereHeight, float hfov, float yaw,
                          float pitch);
// 1 where the rotated sphere direction lies within fov / 2 of the axis, else 0.
int ocl_getFisheyeAlpha(cv::UMat& alpha, const cv::UMat& sphereMap, float fov,
                        const cv::UMat& rot);
// alpha0 drops the points that alpha1 misses at the point or at its mirror column.
int ocl_blendFisheyeAlpha(cv::UMat& alpha0, const cv::UMat& alpha1);
int ocl_getRectAlpha(cv::UMat& alpha, float cx, float cy, float minRadius, float maxRadius);
// fisheyeAlpha0 becomes fisheyeAlpha with the ramp inside the rect view; fisheyeAlpha1 gets its
// complement there (elsewhere it keeps what the caller left).
int ocl_getFisheyeAlphaFromRectAlpha(const cv::UMat& fisheyeAlpha, cv::UMat& fisheyeAlpha0,
                                     cv::UMat& fisheyeAlpha1, const cv::UMat& sphereMap,
                                     const cv::UMat& rectAlpha, float hfov, float fi, float theta);
// Inside roi, where the eye's ramp is strictly between 0 and 1, both rect maps move part of the
// way along the flows; the outputs share the caller's buffers.
int ocl_slerpOFMap(cv::UMat leftRectMapOut, cv::UMat rightRectMapOut, const cv::UMat& leftRectMap,
                   const cv::UMat& rightRectMap, const cv::UMat& rectAlpha,
                   const cv::UMat& flowR2L, const cv::UMat& flowL2R, const cv::Rect& roi,
                   int m3dType);
// Writes rectMap back into fisheyeMap where the lens weight is positive and the ramp is in the
// blend band.
int ocl_getFisheyeMapFromRectMap(cv::UMat& fisheyeMap, const cv::UMat& fisheyeAlpha,
                                 const cv::UMat& sphereMap, const cv::UMat& rectMap,
                                 const cv::UMat& rectAlpha, float hfov, float fi, float theta);
// Composes out from two lens images through their maps and weights and the mask; uncovered
// pixels get 0 when updateFlow is set (first plane), else 128.
int ocl_getImage(cv::UMat& out, std::vector<cv::UMat> images, std::vector<cv::UMat> fisheyeMaps,
                 std::vector<cv::UMat> fisheyeAlphas, cv::UMat maskAlpha, PANOTYPE type,
                 int updateFlow);

// Test seam: replaces the map or the image program text (nullptr restores the built-in one).
void setProgramTextForTest(const char* mapText, const char* imageText);

}  // namespace opencl_vlm_blender3D
}  // namespace vlm
