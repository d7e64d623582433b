/*
 * Reads the colour description of an H.264 or HEVC stream out of its codec extradata. FFmpeg
 * parses the extradata into an SPS and a PPS buffer, and the SPS supplies range, matrix, primaries
 * and transfer. The two SPS layouts name these fields differently, so both are copied into one
 * local struct first; the presence check and the output are then written once for both codecs.
 */
#include "av_toolbox/CodecUtils.h"

#include <memory>
#include <sstream>

#include "av_toolbox/parameter_sets.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vlm {
namespace codecutils {
namespace {

// av_buffer_unref takes the pointer's address and nulls it; here that is the deleter's own copy,
// which nothing reads afterwards.
struct BufferUnref {
  void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using SetRef = std::unique_ptr<AVBufferRef, BufferUnref>;

struct Colour {
  bool described;
  bool full_range;
  int matrix;
  int primaries;
  int transfer;
};

}  // namespace

bool RetriveColorInfoFromExtraData(const uint8_t* extradata, int size, AVCodecID codec,
                                   ColorInfo& info) {
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return false;
  if (extradata == nullptr || size <= 0) {
    std::ostringstream pointer;
    if (extradata != nullptr) {
      pointer << static_cast<const void*>(extradata);
    } else {
      pointer << "null";
    }
    LLOG(E) << "invalid args, ptr: " << pointer.str() << " size: " << size
            << " codec: " << static_cast<int>(codec);
    return false;
  }

  AVBufferRef* sps_raw = nullptr;
  AVBufferRef* pps_raw = nullptr;
  const int ret = codec == AV_CODEC_ID_H264
                      ? av_h264_extradata_parse(nullptr, extradata, size, &sps_raw, &pps_raw)
                      : av_h265_extradata_parse(nullptr, extradata, size, &sps_raw, &pps_raw);
  // Owned before the result is checked, so a parse that fails after handing out one buffer still
  // releases it.
  const SetRef sps(sps_raw);
  const SetRef pps(pps_raw);
  if (ret < 0 || !sps || !pps) {
    LLOG(E) << "parse extradata failed, " << FFmpegErrorToString(ret);
    return false;
  }

  Colour colour{};
  if (codec == AV_CODEC_ID_H264) {
    // The buffer holds the parsed struct, not the raw NAL unit, and stays readable while `sps`
    // keeps its reference.
    const auto* s = reinterpret_cast<const H264SPS*>(sps->data);
    colour = {s->colour_description_present_flag != 0, s->full_range != 0, s->colorspace,
              s->color_primaries, s->color_trc};
  } else {
    const auto* s = reinterpret_cast<const HEVCSPS*>(sps->data);
    colour = {s->colour_description_present_flag != 0, s->full_range != 0, s->matrix_coeffs,
              s->colour_primaries, s->transfer_characteristic};
  }
  if (!colour.described) {
    LLOG(W) << "sps does not contain color info";
    return false;
  }
  info.color_range = colour.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  info.color_space = colour.matrix;
  info.color_primaries = colour.primaries;
  info.color_trc = colour.transfer;
  return true;
}

}  // namespace codecutils
}  // namespace vlm
