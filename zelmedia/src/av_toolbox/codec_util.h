// Factories of FFmpeg codec state owned by shared pointers, and the system's choice of
// VideoToolbox codecs for hardware decoding and encoding.
//
// The VideoToolbox codecs ("h264_videotoolboxasync", "hevc_videotoolboxasync",
// "mjpeg_videotoolbox_decoder", "mjpeg_videotoolbox_encoder") are not in FFmpeg's lists: the
// by-name factories ask vt_codecs.h first and give a context of the codec's id that carries our
// name (AVCodecContextName), to be driven through CreateVideoToolboxDecoder or an encoder
// backend instead of FFmpeg's codec calls.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

// What a VideoToolbox set-up keeps in a decoder context's `opaque`: a heap object of a type
// derived from this one, deleted by the context's deleter.
class VideoToolboxOpaque {
 public:
  virtual ~VideoToolboxOpaque() = default;
};

// A software decoder context for the id, allocated but not opened. Its deleter first releases
// what a hardware set-up left in `opaque` (pixel format CUDA: a heap cell holding an
// AVBufferRef*; pixel format VideoToolbox: a VideoToolboxOpaque), then frees the context.
// Empty (with a warning) when FFmpeg has no decoder for the id.
std::shared_ptr<AVCodecContext> NewAVDecodeContextFromID(AVCodecID id);

// Codec parameters freed with avcodec_parameters_free; allocation failure is a check failure.
std::shared_ptr<AVCodecParameters> NewAVCodecParameters();

// The named decoder's context (ours first, then FFmpeg's), not opened; empty with
// "unable to find decoder:" + name.
std::shared_ptr<AVCodecContext> NewAVDecodeContextFromName(const char* name);

// H.264 / HEVC: "h264_videotoolboxasync" / "hevc_videotoolboxasync", or with
// `prefer_official_hwaccel` FFmpeg's own decoder set up for its VideoToolbox acceleration
// (pix_fmt VIDEOTOOLBOX, get_format UseVideoToolboxPixelFormat); MJPEG:
// "mjpeg_videotoolbox_decoder" either way; any other id: empty, silently.
std::shared_ptr<AVCodecContext> NewAVHwaccelDecodeContextFromID(AVCodecID id,
                                                                bool prefer_official_hwaccel);

// get_format of the official path: sets FFmpeg's VideoToolbox acceleration up once per context
// (the hooks of decoder.h; an absent hook is a failed set-up) and answers
// AV_PIX_FMT_VIDEOTOOLBOX, or AV_PIX_FMT_NONE when the set-up failed.
AVPixelFormat UseVideoToolboxPixelFormat(AVCodecContext* ctx, const AVPixelFormat* formats);

// FFmpeg's default encoder for the id, not opened; empty with "unable to find encoder, ID:".
std::shared_ptr<AVCodecContext> NewAVEncodeContextFromID(AVCodecID id);

// MJPEG: "mjpeg_videotoolbox_encoder", HEVC: "hevc_videotoolbox", H.264: "h264_videotoolbox",
// through NewAVEncodeContextFromName; any other id: empty, silently.
std::shared_ptr<AVCodecContext> NewAVHwaccelEncodeContextFromID(AVCodecID id);

// The named encoder's context (ours first, then FFmpeg's), closed and freed on release; empty
// with "unable to find encoder name:" + name.
std::shared_ptr<AVCodecContext> NewAVEncodeContextFromName(const char* name);

// The name of the codec the context was made for: ours for the contexts above that carry one,
// else FFmpeg's codec's; "" when neither is known.
const char* AVCodecContextName(const std::shared_ptr<AVCodecContext>& ctx);

// Holds one reference to a hardware device or frames context.
class HwaccelContext {
 public:
  // Takes a new reference to `ref` (none for null).
  explicit HwaccelContext(AVBufferRef* ref);
  ~HwaccelContext();
  HwaccelContext(const HwaccelContext&) = delete;
  HwaccelContext& operator=(const HwaccelContext&) = delete;

  AVBufferRef* ref() const { return ref_; }

 private:
  AVBufferRef* ref_ = nullptr;
};

}  // namespace vlm
