// Helpers shared by the single-image HDR Metal kernels.
#pragma once

#include <cmath>
#include <cstdint>

#include "Utils/aerror.h"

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

}  // namespace sihdr
}  // namespace lumo
