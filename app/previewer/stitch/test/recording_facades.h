// Recording stand-ins of the engine facades for the adapter and strategy tests: every call is
// appended to one list as "name(args)"; the knobs choose results and exceptions.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "vlm_test/log_capture.h"

namespace recording {

struct Knobs {
  bool openclAvailable = false;
  int seamlessInitCode = 0;
  bool templateInitResult = true;
  int seamlessBlendResult = 0;
  bool templateBlendResult = true;
  // Call name -> cv::Exception code thrown by that call (0: a std::runtime_error).
  std::map<std::string, int> throwOn;
  // Runs inside the template engine's blendImage: sees the inputs, may fill the outputs.
  std::function<void(std::vector<cv::_InputArray>&, std::vector<cv::_InputOutputArray>&)> onBlend;
  // Runs inside the seamless engine's pixel-buffer blendFrame and gives its code; unset, the
  // facade refuses (-1). Not recorded in Calls().
  std::function<int(std::vector<CVPixelBufferRef>&, CVPixelBufferRef)> onBufferBlend;
};

std::vector<std::string>& Calls();
Knobs& Settings();
int OpenclQueries();
// Forgets the calls and restores the default knobs.
void Reset();

// A test that starts and ends with no calls recorded and the default knobs.
class Fixture : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
};

// What `call` wrote to standard output, then to standard error.
template <typename F>
std::string QuietLog(F&& call) {
  return vlm_test::CapturedLog(std::forward<F>(call));
}

}  // namespace recording
