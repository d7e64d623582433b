// Vector forms of the RCD demosaic (internal to the RCD demosaicer). They run over whole-width
// bands of rows and give what the scalar tiles give: the tiles' windows reach far enough that
// every value an output pixel depends on is the value a whole-frame pass would compute.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo {
namespace isp {
namespace rcd_simd {

struct BandJob {
  const uint16_t* raw;  // the raw frame, rawStep samples per row
  ptrdiff_t rawStep;
  uint16_t* out;  // the three-channel output, outStep values per row
  ptrdiff_t outStep;
  int rows, cols;  // at least 13 each
  uint32_t filter;
  float maxValue, eps, epssq;  // maxValue at least 1, so no product below over- or underflows
  bool rgb;
  int y0, y1;  // output rows [y0, y1), inside [6, rows - 6); columns 6 .. cols - 7
  float* scratch;  // ScratchFloats() floats, kept by the caller between bands
  // The scratch holds the pass of the band that ended at y0, of the same frame: the pass goes
  // on from there instead of starting afresh 10 rows above y0.
  bool resume;
};

// The work rows are rings of rows, each row split into its even columns and its odd ones, so the
// pixels of one colour along a row are neighbours in memory. The size functions have internal
// linkage, so that no copy built for a wider instruction set can stand in for them.
constexpr int kHalfPad = 8;  // floats before each half row
// Half rows of all rings together (see the ring list in the .inl).
constexpr int kHalfRows = 98;

// Floats from one half row to the next: the half, its pads and the lanes of a vector that runs
// past its end.
static inline ptrdiff_t HalfStride(int cols) {
  return (static_cast<ptrdiff_t>(cols + 1) / 2 + 2 * kHalfPad + 16 + 7) / 8 * 8;
}

static inline size_t ScratchFloats(int cols) {
  return static_cast<size_t>(HalfStride(cols)) * kHalfRows;
}

void RunBandSse2(const BandJob& job);
void RunBandAvx2(const BandJob& job);
void RunBandAvx512(const BandJob& job);

// Whether the AVX2 level may use sixteen lanes where the processor has AVX-512 (true by
// default); tests turn it off to check the eight-lane form on such a processor too.
void AllowAvx512(bool allow);
bool UseAvx512();

}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
