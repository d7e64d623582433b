// Vector forms of the two passes of defect pixel correction (internal to it), one per
// instruction set. They give exactly what the scalar code gives.
#pragma once

#include <cstdint>

namespace lumo {
namespace isp {
namespace dpc_simd {

// Pass 1 over columns 2 ... of one interior row, from the rows two above (`up`), at (`mid`)
// and two below (`down`); returns the column where the scalar code goes on.
int ExcessRowSse2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
                  int cols);
int ExcessRowAvx2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
                  int cols);

// The columns from 2 on whose value pass 2 may change, in order, into `flagged` (room for
// `cols` entries); returns their count and sets *end to the column where the scalar code goes
// on. The others keep their value for certain.
int FlagRowSse2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int cols,
                uint16_t black, int* flagged, int* end);
int FlagRowAvx2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int cols,
                uint16_t black, int* flagged, int* end);

}  // namespace dpc_simd
}  // namespace isp
}  // namespace lumo
