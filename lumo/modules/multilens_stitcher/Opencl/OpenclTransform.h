// OpenCL sphere map and remap through a normalised or pixel map. Same rules as OpenclDewarp.h:
// whole, continuous matrices only; failures are logged at level E.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {

class openclTransform {
 public:
  openclTransform() = delete;

  // 0 on success; -2 no kernel, -3 an argument could not be set (or a ROI view), -4 run failed.
  static int opencl_getSphereMap(cv::UMat& map);
  // mode 0 (clamp) only: CV_8UC1 / CV_8UC3 through a normalised map, CV_32FC2 through a pixel
  // map. The map is stretched corner to corner over dst.
  static void getImage(const cv::UMat& src, cv::UMat& dst, const cv::UMat& map, int mode,
                       int normalised);
};

}  // namespace stitcher_ostra
}  // namespace vlm
