// Shared pieces of the raw pipeline: the Bayer layout type and its colour-filter code, the
// process-wide verbose flag, and the 8-bit grey preview of a 16-bit Bayer frame.
#pragma once

#include <atomic>
#include <cstdint>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace vlm {

// Colour order of the top-left 2 x 2 tile of a Bayer frame (row 0, then row 1).
enum RAWTYPE : int {
  RAW_GRBG = 0,
  RAW_RGGB = 1,
  RAW_BGGR = 2,
  RAW_GBRG = 3,
};

}  // namespace vlm

namespace lumo {
namespace isp {

// When true, defect pixel correction and raw development log their run times at level I.
extern std::atomic<bool> verbose;

// Colours of the filter code.
enum : int { kRed = 0, kGreen = 1, kBlue = 2 };

// Colour (0 red, 1 green, 2 blue) of the sample at (row, col) under a filter code.
inline int FC(int row, int col, uint32_t filter) {
  return static_cast<int>((filter >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3);
}

// The 32-bit colour-filter code of a raw type; -10 and code 0 for any other value.
aError GetFilterFromRawType(vlm::RAWTYPE raw_type, uint32_t* filter);
// The same as a value; 0 (logged) for an unknown raw type.
uint32_t FilterCodeFromRawType(vlm::RAWTYPE raw_type);

// 8-bit grey of a 16-bit Bayer frame through the sRGB curve with contrast, half size (one
// pixel per 2 x 2 tile) or, with full_size, resized back to the frame's size. The output must
// already have the right size and type. Host images or UMats on both sides.
aError FastGoodGray(cv::InputArray input, cv::OutputArray output, vlm::RAWTYPE raw_type,
                    int max_value, bool full_size);

namespace common {
aError FastGoodGrayCPU(const cv::Mat& input, cv::Mat& output, vlm::RAWTYPE raw_type,
                       int max_value, bool full_size);
}  // namespace common

// A failure of the raw pipeline: the code with an empty message and the module "lumo"; the
// reason is in the caller's own log record.
inline aError IspError(int code) { return aError(code, std::string(), "lumo"); }

}  // namespace isp
}  // namespace lumo
