// Motion JPEG over VideoToolbox: the decoder "mjpeg_videotoolbox_decoder" (asynchronous, at
// most max input + 1 packets in flight, pictures in arrival order, an invalid session re-made)
// and the encoder "mjpeg_videotoolbox_encoder" (one key-frame packet per picture).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

#include "platform/videotoolbox/video_toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace vt {

struct MjpegTiming {
  int64_t pts, dts, duration;
};

struct MjpegOutputNode {
  OSStatus status;
  CVImageBufferRef image;  // retained, may be null
  VTDecodeInfoFlags flags;
  CMTime pts, duration;
  MjpegTiming* timing;
};

struct MjpegDecoderState {
  AVCodecContext* avctx = nullptr;
  VTDecompressionSessionRef session = nullptr;
  CMVideoFormatDescriptionRef format_description = nullptr;
  CFDictionaryRef attributes = nullptr;
  int sent = 0;
  int received = 0;
  int last_error = 0;
  int session_invalid = 0;
  std::mutex mutex;  // the output list
  std::list<MjpegOutputNode*> outputs;
  int draining = 0;
  int max_input = 2;  // "videotoolbox_mjpegdec_max_input"
  // Re-making an invalid session gives up after this many tries in one receive call (about six
  // seconds at one try per 30 ms) and reports the failure.
  int max_session_retries = 200;
  // The packet source: 0 with a packet, AVERROR(EAGAIN) or AVERROR_EOF.
  std::function<int(AVPacket*)> get_packet;
};

int ReadMjpegDecoderOptions(AVDictionary** options, MjpegDecoderState* s);
int MjpegDecoderInit(AVCodecContext* avctx, MjpegDecoderState* s);
int MjpegDecoderReceiveFrame(AVCodecContext* avctx, MjpegDecoderState* s, AVFrame* frame);
void MjpegDecoderFlush(AVCodecContext* avctx, MjpegDecoderState* s);
int MjpegDecoderClose(AVCodecContext* avctx, MjpegDecoderState* s);

struct MjpegEncoderState {
  AVCodecID codec_id = AV_CODEC_ID_MJPEG;
  VTCompressionSessionRef session = nullptr;
  std::mutex mutex;
  std::condition_variable sample_arrived;
  int async_error = 0;
  std::deque<CMSampleBufferRef> queue;  // retained
  int64_t frames_out = 0;
  int64_t frames_in = 0;
  bool realtime = false;  // option "realtime"
  bool range_warning_given = false;
  bool flushing = false;
  // A flush waits at most this long for each encoded picture, then reports failure.
  int flush_timeout_ms = 5000;
};

// Options: "realtime" (0 or 1).
int ReadMjpegEncoderOptions(AVDictionary** options, MjpegEncoderState* s);
int MjpegEncoderInit(AVCodecContext* avctx, MjpegEncoderState* s);
// `frame` null: flush. On 0, *got_packet says whether `pkt` holds a packet.
int MjpegEncoderEncode(AVCodecContext* avctx, MjpegEncoderState* s, AVPacket* pkt,
                       const AVFrame* frame, int* got_packet);
int MjpegEncoderClose(AVCodecContext* avctx, MjpegEncoderState* s);

// The Quality property from global quality (with the fixed-quality flag): 1.0 at 2 × 118,
// 0.0 at 31 × 118 and above.
double MjpegQualityFromGlobalQuality(int global_quality);

}  // namespace vt
}  // namespace vlm
