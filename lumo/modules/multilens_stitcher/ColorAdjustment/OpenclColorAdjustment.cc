/*
 * Turns a set of lens frames into per-lens gain maps: each frame is remapped and blurred on the
 * device, copied to the host and handed to the gradient fusion, whose gains are written through
 * views into the caller's colour alpha. The sphere map, the temporaries and the seam positions
 * have to be set before getColorAlpha, which refuses mismatched sizes with an error record and
 * leaves its output alone.
 */
#include "multilens_stitcher/ColorAdjustment/OpenclColorAdjustment.h"

#include <opencv2/imgproc.hpp>

#include <iostream>

#include "logging/llog.h"
#include "multilens_stitcher/ColorAdjustment/FusionDriver.h"
#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"

namespace vlm {
namespace stitcher_ostra {

OpenclColorAdjustment::OpenclColorAdjustment()
    : gradientFusion(std::make_shared<CGradientFusion>()) {}

OpenclColorAdjustment::~OpenclColorAdjustment() = default;

void OpenclColorAdjustment::setSeamLinePos(const std::vector<float>& degrees) {
  seamLinePos.clear();
  for (float d : degrees)
    seamLinePos.push_back(static_cast<float>(double(d) * 3.141592653589793 / 180.0));
}

void OpenclColorAdjustment::setAlphaAndMaps(const cv::UMat&, const cv::UMat&, int) {
  std::cout << "Shouldn't be here" << std::flush;
}

void OpenclColorAdjustment::getColorAlpha(const std::vector<cv::UMat>& images,
                                          cv::UMat& colorAlpha, int maxVal) {
  const int ns = static_cast<int>(seamLinePos.size());
  const int m = static_cast<int>(images.size());
  if (ns == 0 || m != ns || tempOut.size() < images.size() || eye2SphereMap.empty()) {
    LLOG(E) << "lumo: getColorAlpha: " << m << " images, " << ns << " seams, " << tempOut.size()
            << " temporaries";
    return;
  }
  // With 4 lenses and a stacked map of 2048 rows both heights are 512; the check above has already
  // made m equal to ns.
  const int R = eye2SphereMap.rows, W = eye2SphereMap.cols;
  const int hl = R / ns, hi = R / m;
  for (int j = 0; j < ns; ++j) {
    if (tempOut[j].rows != hl || tempOut[j].cols != W) {
      LLOG(E) << "lumo: getColorAlpha: temporary " << j << " is not " << W << "x" << hl;
      return;
    }
  }
  // The gains go through views of this matrix, so its size and type must already be right.
  if (colorAlpha.rows != ns * hl || colorAlpha.cols != W ||
      colorAlpha.type() != CV_MAKETYPE(CV_32F, tempOut[0].channels())) {
    LLOG(E) << "lumo: getColorAlpha: colour alpha of the wrong size or type";
    return;
  }
  for (int j = 0; j < m; ++j) {
    opencl_vlm::mapImageNorm(images[j], tempOut[j], eye2SphereMap, W, hi, j);
    cv::GaussianBlur(tempOut[j], tempOut[j], cv::Size(11, 11), 2.0, 2.0, cv::BORDER_REFLECT_101);
  }
  colorAlphaBlocks.resize(ns);
  for (int j = 0; j < ns; ++j) colorAlphaBlocks[j] = colorAlpha(cv::Rect(0, j * hl, W, hl));
  std::vector<cv::Mat> host(ns);
  for (int j = 0; j < ns; ++j) tempOut[j].copyTo(host[j]);
  CGradientFusion& fusion = *gradientFusion;
  const bool ok =
      detail::prepareFusion(fusion, detail::fusionSize(W, hl), seamLinePos, maxVal, host) &&
      fusion.getRGBGainMapList(colorAlphaBlocks);
  // host ends with this call, so the longer-lived fusion object must not keep a pointer to it.
  fusion.srcImages = nullptr;
  // A refused fusion (an odd or not 2:1 working size) leaves the lenses uncorrected.
  if (!ok) colorAlpha.setTo(cv::Scalar::all(1.0));
}

}  // namespace stitcher_ostra
}  // namespace vlm
