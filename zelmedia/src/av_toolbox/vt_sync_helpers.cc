/*
 * Helpers for a synchronous VideoToolbox decoder, covering session setup and the end of each
 * picture. For setup they derive the frame size, output pixel format, avcC record and colour
 * properties from the codec context and the active SPS, writing the colours back into that
 * context. For each picture they locate the first H.264 slice and decide what a missing image
 * means. They keep no state of their own: the bad-data count and the reconfigure flag belong to
 * the caller.
 */
#include "av_toolbox/vt_sync_helpers.h"

#include "av_toolbox/decoder.h"
#include "av_toolbox/vt_session_setup.h"

namespace vlm {
namespace vt {

// Returns 0 for a format with no mapping. The range matters for NV12 alone.
OSType av_map_videotoolbox_format_from_pixfmt(AVPixelFormat pix_fmt, AVColorRange range) {
  switch (pix_fmt) {
    case AV_PIX_FMT_YUV420P: return kCVPixelFormatType_420YpCbCr8Planar;
    case AV_PIX_FMT_UYVY422: return kCVPixelFormatType_422YpCbCr8;
    case AV_PIX_FMT_NV12:
      return range == AVCOL_RANGE_JPEG ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                       : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    case AV_PIX_FMT_BGRA: return kCVPixelFormatType_32BGRA;
    default: return 0;
  }
}

void VideoToolboxFrameSize(const AVCodecContext* avctx, const VideoToolboxSyncContext* vt,
                           int* width, int* height) {
  // Both overrides must be positive to count: 1920x0 falls back to the context's size as a pair,
  // never mixing the two sources.
  if (vt && vt->cv_pix_width > 0 && vt->cv_pix_height > 0) {
    *width = vt->cv_pix_width;
    *height = vt->cv_pix_height;
  } else {
    *width = avctx->width;
    *height = avctx->height;
  }
}

bool SyncAvcCExtradataCreate(AVCodecContext* avctx, const H264SPS& active_sps,
                             std::vector<uint8_t>* record) {
  // Byte 0 is the NAL header, so profile_idc, the constraint flags and level_idc sit at 1 to 3;
  // the SPS data must hold at least four bytes.
  const uint8_t profile_level[3] = {active_sps.data[1], active_sps.data[2], active_sps.data[3]};
  // The result is held until the end because the colours below are applied even when no record
  // could be built.
  const bool built =
      BuildAvcCRecord(avctx, avctx->extradata, avctx->extradata_size, profile_level, record);
  // An unspecified value leaves what the context already has, whereas SyncHvcCColourInfo resets
  // all three when the SPS has no colour description.
  if (active_sps.colorspace != AVCOL_SPC_UNSPECIFIED) {
    avctx->colorspace = static_cast<AVColorSpace>(active_sps.colorspace);
  }
  if (active_sps.color_trc != AVCOL_TRC_UNSPECIFIED) {
    avctx->color_trc = static_cast<AVColorTransferCharacteristic>(active_sps.color_trc);
  }
  if (active_sps.color_primaries != AVCOL_PRI_UNSPECIFIED) {
    avctx->color_primaries = static_cast<AVColorPrimaries>(active_sps.color_primaries);
  }
  av_log(avctx, AV_LOG_INFO, "set color info from sps: %d, %d, %d\n", active_sps.colorspace,
         active_sps.color_trc, active_sps.color_primaries);
  return built;
}

void SyncHvcCColourInfo(AVCodecContext* avctx, const HEVCSPS& sps) {
  if (sps.colour_description_present_flag) {
    avctx->color_primaries = static_cast<AVColorPrimaries>(sps.colour_primaries);
    avctx->color_trc = static_cast<AVColorTransferCharacteristic>(sps.transfer_characteristic);
    avctx->colorspace = static_cast<AVColorSpace>(sps.matrix_coeffs);
    av_log(avctx, AV_LOG_INFO, "set color info from sps: %d, %d, %d\n", sps.matrix_coeffs,
           sps.transfer_characteristic, sps.colour_primaries);
  } else {
    avctx->color_primaries = AVCOL_PRI_UNSPECIFIED;
    avctx->color_trc = AVCOL_TRC_UNSPECIFIED;
    avctx->colorspace = AVCOL_SPC_UNSPECIFIED;
  }
}

OSType SyncOutputPixelFormat(AVCodecContext* avctx, int hevc_bit_depth, bool force_10bit,
                             OSType current) {
  // Every range other than JPEG, unspecified included, is treated as video range.
  const bool full = avctx->color_range == AVCOL_RANGE_JPEG;
  // Codecs other than HEVC and H.264 get the caller's format back unchanged.
  OSType format = current;
  if (avctx->codec_id == AV_CODEC_ID_HEVC) {
    // Only a depth of exactly 10 can select a 10-bit format; any other value gives 8-bit NV12,
    // whatever force_10bit says.
    if (hevc_bit_depth != 10) {
      format = full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                    : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    } else if (force_10bit) {
      av_log(avctx, AV_LOG_WARNING, "force videotoolboxasync decode 10bit to nv12\n");
      format = full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                    : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    } else {
      format = full ? kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                    : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
    }
    av_log(avctx, AV_LOG_DEBUG, "force 10bit output nv12: %d\n", force_10bit ? 1 : 0);
  } else if (avctx->codec_id == AV_CODEC_ID_H264) {
    format = av_map_videotoolbox_format_from_pixfmt(AV_PIX_FMT_NV12, avctx->color_range);
  }
  av_log(avctx, AV_LOG_INFO, "set videotoolbox cv_pix_fmt_type: 0x%x, color_range %d\n", format,
         avctx->color_range);
  return format;
}

// Expects units with 4-byte big-endian length prefixes, not start codes. On success *offset is the
// position of the slice's length field, not of its header byte; on failure it is left unwritten.
int FindFirstH264Slice(void* logctx, const uint8_t* data, size_t size, size_t* offset) {
  size_t at = 0;
  if (data != nullptr && size > 4) {
    // Stop when the next unit's header byte would lie outside the bitstream.
    while (at + 4 < size) {
      const size_t length = (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) |
                            (size_t{data[at + 2]} << 8) | data[at + 3];
      // The low five bits are the NAL type; 1 and 5 are non-IDR and IDR slices. With 00 00 00 02
      // 09 F0 followed by a unit whose header is 65, the first pass sees type 9 and moves at to 6,
      // the second reads 65 at index 10, type 5, and returns offset 6.
      const int type = data[at + 4] & 0x1f;
      if (type == 1 || type == 5) {
        *offset = at;
        return 0;
      }
      // Comparing with the bytes left avoids overflow in at + 4 + length; the loop condition keeps
      // the subtraction from wrapping.
      if (length > size - at - 4) break;
      at += 4 + length;
    }
  }
  av_log(logctx, AV_LOG_ERROR, "unexpected h.264 frame data\n");
  av_log(logctx, AV_LOG_ERROR, "Failed to decode frame (%s, %d)\n", "unknown", -1);
  return AVERROR_UNKNOWN;
}

// A count of 0 or less means the image is missing for another reason, so a reconfigure is
// requested at once. Counts 1 to 63 ask for another try, and 64 or more gives up and reconfigures.
// *reconfigure is only ever set to true here, so the caller has to clear it.
int EndOfPictureWithoutImage(void* logctx, int bad_data_count, AVFrame* frame, bool* reconfigure) {
  if (bad_data_count <= 0) {
    *reconfigure = true;
    return AVERROR_UNKNOWN;
  }
  if (bad_data_count < 64) {
    frame->decode_error_flags |= 0x20;
    av_log(logctx, AV_LOG_WARNING,
           "callback has no frame output as kVTVideoDecoderBadDataErr, try again. frame: %p\n",
           static_cast<void*>(frame));
    return AVERROR(EAGAIN);
  }
  av_log(logctx, AV_LOG_WARNING, "too many kVTVideoDecoderBadDataErr\n");
  *reconfigure = true;
  return AVERROR_EXTERNAL;
}

// Zeroing the count makes the limit of 64 apply to failures since the last image, not to the whole
// stream. The frame is flagged only when it ends such a run.
void EndOfPictureWithImage(void* logctx, int* bad_data_count, AVFrame* frame) {
  if (*bad_data_count <= 0) return;
  frame->decode_error_flags |= 0x20;
  av_log(logctx, AV_LOG_WARNING,
         "got an valid frame. reset kVTVideoDecoderBadDataErr counter: %d\n", *bad_data_count);
  *bad_data_count = 0;
}

// Null for codecs other than H.264 and HEVC, so check before using it as a string.
const char* SynchronousVideoToolboxDecoderName(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264: return kH264VideoToolboxAsyncName;
    case AV_CODEC_ID_HEVC: return kHEVCVideoToolboxAsyncName;
    default: return nullptr;
  }
}

}  // namespace vt
}  // namespace vlm
