// Helpers shared by the two single-image HDR Metal back ends and their kernels.
#pragma once

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "metal/metal_texture.h"

namespace lumo {
namespace sihdr {

// The source texels [begin, end) that output texel `i` of a shrink by `cell` covers. A cell
// narrower than a texel (a frame smaller than the working size) keeps at least the texel under
// its start, so no cell averages nothing.
struct CellRange {
  uint32_t begin;
  uint32_t end;
};

inline CellRange CellOf(uint32_t i, float cell, uint32_t source_size) {
  uint32_t begin = static_cast<uint32_t>(std::ceil(static_cast<float>(i) * cell));
  uint32_t end = static_cast<uint32_t>(std::ceil(static_cast<float>(i + 1) * cell));
  if (end > source_size) end = source_size;
  if (begin >= end) {
    begin = static_cast<uint32_t>(std::floor(static_cast<float>(i) * cell));
    if (begin >= source_size) begin = source_size - 1;
    end = begin + 1;
  }
  return {begin, end};
}

// A pass step that failed writes "lumo: " and the error, and the pass gives up.
inline bool StepFailed(const aError& err, const char* file, int line) {
  if (err.code == kErrOk) return false;
  ForwardError(err, file, line);
  return true;
}
#define SIHDR_STEP_FAILED(expr) ::lumo::sihdr::StepFailed((expr), __FILE__, __LINE__)

// Reads a BGRA texture back into out: BGRA32 straight (into `staging` when out is empty), BGR
// through `staging` and a conversion. Made whenever missing: a BGR read-back into a non-empty
// out needs it too.
inline void DownloadAndConvert(MetalTexture& texture, ePixelFormat format, cv::Mat& staging,
                               cv::Mat& out) {
  if (staging.empty()) staging.create(texture.height(), texture.width(), CV_8UC4);
  if (format == BGRA32) {
    if (out.empty()) out = staging;
    out.create(texture.height(), texture.width(), CV_8UC4);
    SIHDR_STEP_FAILED(texture.Download(out));
  } else {
    SIHDR_STEP_FAILED(texture.Download(staging));
    cv::cvtColor(staging, out, cv::COLOR_BGRA2BGR);
  }
}

}  // namespace sihdr
}  // namespace lumo
