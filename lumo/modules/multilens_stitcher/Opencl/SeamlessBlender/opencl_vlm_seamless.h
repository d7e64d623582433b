// The seam geometry of the OpenCL seamless blender: strip-to-sphere and sphere-to-strip maps of
// one seam's line strip (a cylinder about the horizontal axis perpendicular to the seam's
// meridian), map composition, and the per-frame flow warp of one lens band of the
// fisheye-to-sphere map.
//
// Each helper runs one kernel synchronously on OpenCV's default device (16 x 16 groups) and
// returns 0, -1 (a buffer that is not whole and continuous, or of a size or type the kernel would
// read or write past), -2 (no kernel), -3 (an argument could not be bound) or -4 (the run
// failed); failures are logged at level E.
#pragma once

#include <opencv2/core.hpp>

#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {
namespace opencl_vlm_seamless {

// map: the strip (outHeight x outWidth, CV_32FC2) receives sphere-grid positions of an
// inWidth x inHeight grid.
int ocl_getSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int outWidth, int outHeight,
                          float yaw, float sTheta, float eTheta, PANOTYPE);
// Inside the blend zone (0 < alpha < 1) map receives strip positions; a pixel that falls before
// the strip gets alpha 0.
int ocl_getLine2SphereMap(cv::UMat& map, cv::UMat& alpha, const cv::UMat& sphereMap,
                          int lineWidth, int lineHeight, float fi, float sTheta, float eTheta,
                          PANOTYPE);
// mapOut = map1 sampled at map0 (horizontal wrap, vertical clamp).
int ocl_mapMerge(const cv::UMat& map0, const cv::UMat& map1, cv::UMat& mapOut, int width0,
                 int height0, int width1, int height1);
// Band `index` of lineSphereMap, inside the zone of band `index` of sphereAlpha, becomes
// fisheye2LineMap sampled at the strip position moved by (1 - alpha) of the flow.
int ocl_getLineSphereMap(const cv::UMat& fisheye2LineMap, const cv::UMat& flow,
                         const cv::UMat& sphereAlpha, const cv::UMat& line2SphereMap,
                         cv::UMat& lineSphereMap, int lineWidth, int lineHeight, int outWidth,
                         int outHeight, int index);

// Test seam: replaces the shared program text (nullptr restores the built-in one).
void setSharedProgramTextForTest(const char* text);

}  // namespace opencl_vlm_seamless
}  // namespace vlm
