// lumo::HDR, the entry point of multi-exposure HDR merging: orders a bracket of 8-bit images
// from darkest to brightest, optionally aligns it to its median image with the lens offset
// string, fuses it with the multi-band (METHOD_MBB) or the pyramid (METHOD_MLP) engine and
// boosts the saturation of the result.
//
//   lumo::HDR hdr(lumo::HDR::METHOD_MBB);
//   hdr.removeMotion = !offset.empty();
//   lumo::aError r = hdr.run(bracket, merged, offset, {});
//
// cv::Mat copies share pixels: sorting and alignment rewrite the caller's images. Another
// thread may set cancelRequested; run reports it at its next check point with -5.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HDR/mbb_hdr.h"
#include "HDR/mlp_hdr.h"
#include "Utils/aerror.h"

namespace lumo {

class HDR {
 public:
  enum METHOD { METHOD_MBB = 0, METHOD_MLP = 1 };

  explicit HDR(METHOD method);

  // 0 merged; -10 invalid input or settings; -5 cancelled; -4 an exception inside (its text as
  // the message); otherwise the engine's failure.
  aError run(std::vector<cv::Mat>& images, cv::Mat& out, std::string offset,
             const std::vector<cv::Mat>& masks);
  void resetCancel();

  void SortImage(std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks);
  // Brightness key: the mean of about 100 x 100 sampled pixels. Raises cv::Exception (-215)
  // for an empty or non-8-bit image.
  float FastAvg(const cv::Mat& img);
  void FixSaturateMaskAllZero(std::vector<cv::Mat>& masks);

  // Aligns every image to the one of median brightness; writes alignMasks, validRect and
  // maxShift.
  void globalAlignment(std::vector<cv::Mat>& images, std::string offset);
  void findMinMaxRect();

  std::shared_ptr<MBB_HDR> mbb;
  std::shared_ptr<MLP_HDR> mlp;
  std::atomic<bool> cancelRequested{false};
  bool removeMotion = true;
  bool pano = false;
  float saturationFactor = 1.2f;
  std::vector<cv::Mat> alignMasks;
  cv::Rect validRect{0, 0, 0, 0};
  double maxShift = 0;

 private:
  aError RunSteps(std::vector<cv::Mat>& images, cv::Mat& out, const std::string& offset,
                  const std::vector<cv::Mat>& masks);
  bool CancelSeen();

  friend class HDRTestPeer;
  std::function<void()> fusionProbe_;  // tests: runs right before the engine
};

}  // namespace lumo
