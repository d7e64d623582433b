// Shared by the H.264 and HEVC parameter-set readers: the extradata layouts and handing out
// decoded sets as FFmpeg buffer references.
#pragma once

#include <cstring>
#include <vector>

#include "av_toolbox/h2645_bitstream.h"
#include "av_toolbox/parameter_sets.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace h2645 {

// The NAL units of length-prefixed records: `count` units, each after a 16-bit big-endian
// length, from data[*pos]; false when the record ends early.
inline bool ReadLengthPrefixedUnits(const uint8_t* data, size_t size, size_t* pos, int count,
                                    std::vector<Rbsp>* units) {
  for (int i = 0; i < count; ++i) {
    if (size - *pos < 2) return false;
    const size_t length = (static_cast<size_t>(data[*pos]) << 8) | data[*pos + 1];
    *pos += 2;
    if (size - *pos < length) return false;
    if (length > 0) units->push_back(UnescapeNal(data + *pos, length));
    *pos += length;
  }
  return true;
}

// Keeps the NAL unit in the set's own buffer, cut to its capacity.
inline void StoreNal(const Rbsp& nal, void* logctx, uint8_t* data, int* data_size) {
  size_t size = nal.size();
  if (size > static_cast<size_t>(kMaxStoredNalBytes)) {
    av_log(logctx, AV_LOG_DEBUG, "Truncating likely oversized parameter set\n");
    size = kMaxStoredNalBytes;
  }
  std::memcpy(data, nal.data(), size);
  *data_size = static_cast<int>(size);
}

// A new reference to a copy of the set; null when allocation fails.
template <typename T>
AVBufferRef* NewSetReference(const T& set) {
  AVBufferRef* ref = av_buffer_alloc(sizeof(T));
  if (ref != nullptr) std::memcpy(ref->data, &set, sizeof(T));
  return ref;
}

// FFmpeg's colour enumerations share the standards' code points; values FFmpeg has no name for
// (reserved ones) become "unspecified".
inline void NormaliseColour(int* primaries, int* transfer, int* matrix) {
  if (av_color_primaries_name(static_cast<AVColorPrimaries>(*primaries)) == nullptr) {
    *primaries = AVCOL_PRI_UNSPECIFIED;
  }
  if (av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(*transfer)) == nullptr) {
    *transfer = AVCOL_TRC_UNSPECIFIED;
  }
  if (av_color_space_name(static_cast<AVColorSpace>(*matrix)) == nullptr) {
    *matrix = AVCOL_SPC_UNSPECIFIED;
  }
}

// Sample aspect ratios of aspect_ratio_idc 0 to 16 (H.264 Table E-1, H.265 Table E-1).
inline AVRational SampleAspectRatio(int idc) {
  static const AVRational kTable[17] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11},
                                        {40, 33}, {24, 11},  {20, 11}, {32, 11}, {80, 33},
                                        {18, 11}, {15, 11},  {64, 33}, {160, 99}, {4, 3},
                                        {3, 2},   {2, 1}};
  return (idc >= 0 && idc < 17) ? kTable[idc] : AVRational{0, 1};
}

// The head of vui_parameters(), the same in H.264 and HEVC: the sample aspect ratio, the
// overscan flags and the video signal type. A VUI cut short keeps what was read before the cut
// (many encoders have written truncated ones): `parts` counts the pieces read whole (1 the
// aspect ratio, 2 the overscan flags, 3 the signal type).
struct VuiHead {
  int parts = 0;
  AVRational sar{0, 1};
  int signal_present = 0;
  int video_format = 5;
  int full_range = 0;
  int colour_present = 0;
  int primaries = AVCOL_PRI_UNSPECIFIED;
  int transfer = AVCOL_TRC_UNSPECIFIED;
  int matrix = AVCOL_SPC_UNSPECIFIED;
};

// False, after logging `overread_message`, when the VUI ends inside the head.
// `sar_suffix` ends the unknown-aspect-ratio warning ("" for H.264, "." for HEVC).
inline bool ReadVuiHead(BitReader& br, void* logctx, const char* overread_message,
                        const char* sar_suffix, VuiHead* head) {
  auto cut = [&]() {
    if (!br.overread()) return false;
    av_log(logctx, AV_LOG_WARNING, "%s", overread_message);
    return true;
  };
  if (br.Flag()) {
    const int idc = static_cast<int>(br.Bits(8));
    if (idc == 255) {
      head->sar.num = static_cast<int>(br.Bits(16));
      head->sar.den = static_cast<int>(br.Bits(16));
    } else if (idc < 17) {
      head->sar = SampleAspectRatio(idc);
    } else {
      av_log(logctx, AV_LOG_WARNING, "Unknown SAR index: %d%s\n", idc, sar_suffix);
    }
  }
  if (cut()) return false;
  head->parts = 1;

  if (br.Flag()) br.Flag();  // overscan_info_present_flag, overscan_appropriate_flag
  if (cut()) return false;
  head->parts = 2;

  head->signal_present = br.Flag();
  if (head->signal_present) {
    head->video_format = static_cast<int>(br.Bits(3));
    head->full_range = br.Flag();
    head->colour_present = br.Flag();
    if (head->colour_present) {
      head->primaries = static_cast<int>(br.Bits(8));
      head->transfer = static_cast<int>(br.Bits(8));
      head->matrix = static_cast<int>(br.Bits(8));
      NormaliseColour(&head->primaries, &head->transfer, &head->matrix);
    }
  }
  if (cut()) return false;
  head->parts = 3;
  return true;
}

}  // namespace h2645
}  // namespace vlm
