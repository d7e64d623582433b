// Small helpers of the OpenCL tests: moving matrices to and from the device, and catching what
// the logger writes.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>

#include "vlm_test/log_capture.h"

namespace ocl_test {

inline cv::UMat up(const cv::Mat& m) {
  cv::UMat u;
  m.copyTo(u);
  return u;
}

inline cv::Mat down(const cv::UMat& u) { return u.getMat(cv::ACCESS_READ).clone(); }

// Everything the logger wrote while fn ran.
inline std::string logOf(const std::function<void()>& fn) { return vlm_test::CapturedLog(fn); }

}  // namespace ocl_test
