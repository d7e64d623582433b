// The line integral's eight-lane form (AVX2): both ways of eight neighbouring pixels of a row
// advance together, every lane doing what the scalar walk does, so the results are the same.
// Compiled for AVX2 alone; call only when LicAvx2Supported().
#pragma once

#include <cstdint>

namespace lumo {
namespace cartoon_simd {

struct LicPlane {
  const int32_t* pixels;  // rows × cols, continuous
  const float* field;     // rows × cols × 2, continuous
  int rows, cols;
  const int* weights;
  int length;  // at least 2
  float eps;
  int32_t* path;  // nullptr, or 2 × path_steps entries a pixel
  int path_steps;
};

bool LicAvx2Supported();
// Fills dst[0 .. n) of row y for the largest n that is a multiple of eight; returns n.
int LicRowAvx2(const LicPlane& plane, int y, uint8_t* dst);

}  // namespace cartoon_simd
}  // namespace lumo
