// Multi-frame video denoise as callers see it: open a back end by compute type, set the pixel
// format, then one call per frame. Frames come out in order, each once: -20 asks for the next
// frame, an empty frame at the end drains the window, -21 means the stream is over.
//
//   lumo::sequenceDenoise denoise;
//   denoise.open(lumo::CPU);
//   denoise.setPixelFormat(lumo::BGRA32);
//   std::vector<cv::Mat> out;
//   lumo::aError err = denoise.denoiseVideoFrame(frame, out);  // -20 until the window fills
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "sequence_denoise/sequence_denoise_base.h"

namespace lumo {

class sequenceDenoise {
 public:
  static bool IsComputeTypeSupport(eComputeType type);

  // cpu and simd give the CPU back end, metal the Metal one; -3 otherwise (nothing changes).
  aError open(eComputeType type);
  aError setPixelFormat(ePixelFormat format);
  // Initialises the back end on the first non-empty frame (YUV420 frames carry their chroma
  // rows below the luma), then clears `out` and hands the frame on.
  aError denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out);

 private:
  std::shared_ptr<sequenceDenoiseBase> impl_;
  bool initialized_ = false;
};

}  // namespace lumo
