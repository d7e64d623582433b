// The rules of the synchronous VideoToolbox decode path (FFmpeg's own H.264 / HEVC decoders
// handing each picture to VideoToolbox) that do not depend on FFmpeg's internals. This FFmpeg has
// no VideoToolbox acceleration to change, so synchronous hardware decoding of H.264 and HEVC is
// served by the asynchronous decoders (SynchronousVideoToolboxDecoderName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_toolbox/parameter_sets.h"
#include "platform/videotoolbox/video_toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace vt {

// The acceleration's context with the four additions; the defaults are those of a context the
// decoder makes itself.
struct VideoToolboxSyncContext {
  VTDecompressionSessionRef session = nullptr;
  VTDecompressionOutputCallback output_callback = nullptr;
  OSType cv_pix_fmt_type = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  CMVideoFormatDescriptionRef format_description = nullptr;
  CMVideoCodecType codec_type = 0;
  int cv_pix_width = 0;
  int cv_pix_height = 0;
  int force_10bit_output_nv12 = 0;
  int cm_video_format_description_create_from_extradata = -1;
};

// YUV420P 'y420', UYVY422 '2vuy', NV12 '420f' (full range) or '420v', BGRA 'BGRA', else 0.
OSType av_map_videotoolbox_format_from_pixfmt(AVPixelFormat pix_fmt, AVColorRange range);

// Size of the frames allocated for pictures: the context's requested size when both are set.
void VideoToolboxFrameSize(const AVCodecContext* avctx, const VideoToolboxSyncContext* vt,
                           int* width, int* height);

// The avcC record from the extradata (bytes 1..3 from the active SPS) and the SPS's colour
// description copied into the codec context where it is specified.
bool SyncAvcCExtradataCreate(AVCodecContext* avctx, const H264SPS& active_sps,
                             std::vector<uint8_t>* record);
// The HEVC SPS's colour description into the codec context (unspecified without one).
void SyncHvcCColourInfo(AVCodecContext* avctx, const HEVCSPS& sps);

// Output pixel format of session start: HEVC by luma bit depth and range, H.264 through
// av_map_videotoolbox_format_from_pixfmt, others keep `current`.
OSType SyncOutputPixelFormat(AVCodecContext* avctx, int hevc_bit_depth, bool force_10bit,
                             OSType current);

// Where the picture's sample starts: the first slice NAL unit (type 1 or 5) of a 4-byte
// length-prefixed bitstream. AVERROR_UNKNOWN (logged) for 4 bytes or less or no slice.
int FindFirstH264Slice(void* logctx, const uint8_t* data, size_t size, size_t* offset);

// End of a picture that gave no image: AVERROR_UNKNOWN (reconfigure) without bad data, a retry
// (AVERROR(EAGAIN), error flag 0x20) for 1 to 63 bad-data reports, AVERROR_EXTERNAL
// (reconfigure) from 64 on.
int EndOfPictureWithoutImage(void* logctx, int bad_data_count, AVFrame* frame, bool* reconfigure);
// A picture with an image after bad data carries flag 0x20 and resets the count.
void EndOfPictureWithImage(void* logctx, int* bad_data_count, AVFrame* frame);

// The decoder that serves synchronous hardware decoding of `codec`; null for other codecs.
const char* SynchronousVideoToolboxDecoderName(AVCodecID codec);

}  // namespace vt
}  // namespace vlm
