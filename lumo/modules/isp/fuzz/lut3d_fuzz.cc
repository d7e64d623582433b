// The LUT file reader over arbitrary bytes, then the table applied to every colour level.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <tbb/global_control.h>

#include "isp/lut3d.h"
#include "logging/llog.h"

// Every refused file writes a record, and a worker hand-off costs more than these small
// images: keep the runs quiet and on one thread.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  static tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  lumo::LUT3d<unsigned char> lut;
  std::string title;
  int version = 0;
  lumo::aError err(-1, "", "lumo");
  try {
    err = lut.LoadFromFile(file, &title, &version);
  } catch (const std::runtime_error&) {
  }
  std::fclose(file);
  if (err.code != 0) return 0;
  static const cv::Mat levels = [] {
    cv::Mat m(16, 16, CV_8UC3);
    for (int p = 0; p < 256; ++p) m.at<cv::Vec3b>(p / 16, p % 16) = cv::Vec3b(p, 255 - p, p ^ 0x5a);
    return m;
  }();
  cv::Mat out(levels.size(), CV_8UC3);
  lut.Apply(levels, out);
  lumo::LUT3d<unsigned char> identity(lut.range(), lut.step());
  lut.MergeParallel(identity, 0.5f).Apply(levels, out);
  return 0;
}
