// OpenCL counterparts of the lens-table remaps, lens tables, parallax correction and lens bit
// mask. Kernels are compiled at run time from source held here; every call runs synchronously
// on the default queue. Failures are logged at level E, never thrown.
//
// Images and maps are handed to the kernels as bare buffers, so every matrix must be whole and
// continuous (no ROI view); a view is refused with an error record and nothing is run.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {

class opencl_vlm {
 public:
  opencl_vlm() = delete;

  // Remap through plane mapIndex of stacked normalised tables (mapWidth x mapHeight each),
  // rounded half up to in's depth. 8- and 16-bit types with 1 to 3 channels only.
  static void mapImageNorm(const cv::UMat& in, cv::UMat& out, const cv::UMat& map, int mapWidth,
                           int mapHeight, int mapIndex);
  // Remap into an 8-bit output; 16-bit input is scaled by alpha.
  static void mapImageNormUchar(const cv::UMat& in, cv::UMat& out, const cv::UMat& map,
                                float alpha);
  // Bit k of each output byte set where plane k of alphaVect is above 0.
  static void getAlphaIndex(const cv::UMat& alphaVect, cv::UMat& alphaIndex, int outWidth,
                            int outHeight, int vectSize);
  // Lens table of the ROI of an outWidth x outHeight equirectangular grid. The lens curve is
  // the one the CPU tables use.
  static void getMapNorm(cv::UMat& mapImage, float cx, float cy, float radius, int width,
                         int height, int outWidth, int outHeight, int lensType,
                         cv::UMat& rotation, int roiX, int roiY, int roiWidth, int roiHeight,
                         float unused, float showFov);
  static void getMapNorm(cv::UMat& mapImage, cv::UMat& mapMask, float cx, float cy,
                         float radius, int width, int height, int outWidth, int outHeight,
                         int lensType, cv::UMat& rotation, int roiX, int roiY, int roiWidth,
                         int roiHeight, float unused, float showFov);
  // Parallax correction of plane i of the stacked tables inMap; rays with z = 0 give (0, 0).
  static void getRealMap(cv::UMat& inMap, cv::UMat& outMap, cv::UMat& sphereMap,
                         const cv::Point3_<float>& camera, const float& toCeiling,
                         const float& toFloor, int i);
};

}  // namespace stitcher_ostra
}  // namespace vlm
