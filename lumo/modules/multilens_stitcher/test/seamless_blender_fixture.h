// What the seamless blender tests share: catching the log, and the ring of template_blender_rig
// with its offset and frames made once per suite.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "template_blender_rig.h"

namespace sb_test {

// Log records of every level, from both streams.
inline void startLog() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}
inline std::string takeLog() {
  const std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

class RingFrames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    offset_ = new std::string(tb_test::ringOffset(tb_test::RingLayout()));
    frames_ = new std::vector<cv::Mat>(tb_test::renderRing(tb_test::RingLayout()));
  }
  static void TearDownTestSuite() {
    delete offset_;
    delete frames_;
    offset_ = nullptr;
    frames_ = nullptr;
  }

  static inline std::string* offset_ = nullptr;
  static inline std::vector<cv::Mat>* frames_ = nullptr;
};

}  // namespace sb_test
