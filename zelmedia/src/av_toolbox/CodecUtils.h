// Colour description of H.264 and HEVC streams, taken from the sequence parameter set in the
// codec extradata.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vlm {
namespace codecutils {

// FFmpeg's enumeration values.
struct ColorInfo {
  int32_t color_range;      // AVColorRange
  int32_t color_space;      // AVColorSpace (matrix coefficients)
  int32_t color_primaries;  // AVColorPrimaries
  int32_t color_trc;        // AVColorTransferCharacteristic
};

// For H.264 and HEVC: the colour description of the SPS named by the lowest-id PPS. Writes
// `info` only when it returns true; false (with a log line) for bad extradata or an SPS
// without a colour description, false silently for other codecs.
bool RetriveColorInfoFromExtraData(const uint8_t* extradata, int size, AVCodecID codec,
                                   ColorInfo& info);

}  // namespace codecutils
}  // namespace vlm
