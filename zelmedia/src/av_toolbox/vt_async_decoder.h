// The asynchronous VideoToolbox H.264 and HEVC decoders ("h264_videotoolboxasync",
// "hevc_videotoolboxasync"): every packet goes to the decompression session at once; pictures
// come back on VideoToolbox's threads into a queue sorted by picture order count and leave it
// in display order as frames carrying the CoreVideo pixel buffer (format
// AV_PIX_FMT_VIDEOTOOLBOX, buffer in data[3]).
//
// The operations below have the shape of an FFmpeg decoder that pulls its packets from a
// source; CreateVideoToolboxDecoder (vt_codecs.h) wraps them as a DecoderBackend.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/vt_access_unit_parser.h"
#include "platform/videotoolbox/video_toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace vt {

struct VTAsyncDecoder;

// One per submitted packet: the frame reference handed to VideoToolbox.
struct VTAsyncSampleInfo {
  uint32_t generation;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;  // global POC
  uint32_t pict_type;
  VTAsyncDecoder* owner;
};

// One per queued picture.
struct VTAsyncFrameRecord {
  uint32_t info_flags;
  CVImageBufferRef image;  // retained
  uint32_t generation;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;
  uint32_t pict_type;
  VTAsyncDecoder* owner;
  int32_t bad_data_count;  // reset by this picture's arrival, else 0
};

// The decoders' options, shared by both.
struct VTAsyncOptions {
  std::string cv_pix_fmt_type = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
  int cv_pix_width = 0;
  int cv_pix_height = 0;
  bool force_10bit_output_nv12 = false;
  int cm_video_format_description_create_from_extradata = -1;
};
// Takes the options named above out of `options`; AVERROR(ERANGE) / AVERROR(EINVAL) for a
// value out of range or not a number.
int ReadVTAsyncOptions(AVDictionary** options, VTAsyncOptions* out);

// Decoder state; one per open decoder.
struct VTAsyncDecoder {
  VTAsyncOptions options;
  VTDecompressionSessionRef session = nullptr;
  VTDecompressionOutputCallback output_handler = nullptr;
  OSType cv_pix_fmt = 0;
  int cv_pix_width = 0;
  int cv_pix_height = 0;
  CMVideoFormatDescriptionRef format_description = nullptr;
  CMVideoCodecType codec_type = 0;
  int key_frame_submitted = 0;
  int64_t last_output_poc = -1;
  int64_t poc_base = 0;
  int32_t max_poc = 0;
  int32_t dropped_count = 0;
  int64_t last_output_pts = AV_NOPTS_VALUE;
  int use_poc_order = 0;
  int reorder_depth = 5;
  AVPacket* packet = nullptr;
  int failed = 0;
  FFVTCodecParser* parser = nullptr;
  std::mutex mutex;  // queue, session status, restart count, bad-data count, generation
  std::vector<VTAsyncFrameRecord*> queue;  // ascending global POC
  uint32_t session_status = 0;
  int restart_count = 0;
  uint32_t generation = 0;
  int draining = 0;
  int bad_data_count = 0;
  uint32_t bit_depth = 0;

  AVCodecContext* avctx = nullptr;
  // The packet source: 0 with a packet, AVERROR(EAGAIN) or AVERROR_EOF.
  std::function<int(AVPacket*)> get_packet;
};

int videotoolboxasync_init(AVCodecContext* avctx, VTAsyncDecoder* s);
int videotoolboxasync_receive_frame(AVCodecContext* avctx, VTAsyncDecoder* s, AVFrame* frame);
void videotoolboxasync_decode_flush(AVCodecContext* avctx, VTAsyncDecoder* s);
int videotoolboxasync_close(AVCodecContext* avctx, VTAsyncDecoder* s);

// Session set-up and tear-down (vt_session_setup.cc).
int videotoolboxasync_start_session(AVCodecContext* avctx, VTAsyncDecoder* s);
void videotoolboxasync_stop_session(AVCodecContext* avctx, VTAsyncDecoder* s, bool discard_queue);

// The VideoToolbox output handler; `refcon` is the decoder state.
void videotoolboxasync_decoder_callback(void* refcon, void* sample_info, OSStatus status,
                                        VTDecodeInfoFlags flags, CVImageBufferRef image,
                                        CMTime pts, CMTime duration);

// Start codes to 4-byte lengths, keeping picture NAL units only (HEVC 0..9 and 16..23, H.264 1
// and 5). On success `out` holds the bytes (av_malloc'd, size + 1024 capacity) and `first_at` /
// `first_size` the first kept unit with its three start-code bytes in front; *out_size is 0
// when nothing was kept.
int vt_avc_parse_nal_units(void* logctx, bool hevc, const uint8_t* data, int size, uint8_t** out,
                           int* out_size, int* first_at, int* first_size);

// Output pixel formats by option text; 0 for none of the four.
OSType PixelFormatFromName(const std::string& name);
const char* PixelFormatLongName(OSType format);  // "unknown" for none of the four

}  // namespace vt
}  // namespace vlm
