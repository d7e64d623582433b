/*
 * Builds FFmpeg codec contexts, codec parameters and buffer references whose clean-up is tied to
 * their owner. Lookups by name try the VideoToolbox names first; such a context has no AVCodec
 * behind it, so its name travels in the shared pointer's deleter, where AVCodecContextName reads
 * it back. Lookups by id go to FFmpeg, and the hardware factories choose a name or prepare pix_fmt
 * and get_format. On release pix_fmt decides how `opaque` is destroyed, so the two fields must
 * agree for as long as the context lives.
 */
#include "codec_util.h"

#include <cstring>
#include <new>

#include "av_toolbox/decoder.h"
#include "av_toolbox/vt_codecs.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

namespace vlm {

namespace {

// The type behind `opaque` is recorded nowhere but in pix_fmt, so code that fills `opaque` must
// leave pix_fmt at CUDA or VIDEOTOOLBOX until release. With another format `opaque` is left alone
// and just the context is freed.
void FreeDecodeContext(AVCodecContext* ctx) {
  if (ctx == nullptr) return;
  if (ctx->opaque != nullptr) {
    if (ctx->pix_fmt == AV_PIX_FMT_CUDA) {
      auto* cell = static_cast<AVBufferRef**>(ctx->opaque);
      // Drops the buffer reference while the heap cell still holds the pointer; deleting the cell
      // alone would leak the reference.
      av_buffer_unref(cell);
      delete cell;
      ctx->opaque = nullptr;
      LLOG(V) << "unref cuvid decode opaque.";
    } else if (ctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX) {
      // The base class has a virtual destructor, so this runs the derived type's own clean-up.
      delete static_cast<VideoToolboxOpaque*>(ctx->opaque);
      ctx->opaque = nullptr;
    }
  }
  avcodec_free_context(&ctx);
}

// The release of the by-name and encoder contexts; carries our codec's name where FFmpeg's
// context has no codec of that name.
struct ContextRelease {
  const char* name = nullptr;  // ours, or null
  bool close = false;          // avcodec_close first
  void operator()(AVCodecContext* ctx) const {
    if (ctx == nullptr) return;
    if (close) avcodec_close(ctx);
    // A hardware set-up may have filled `opaque`. FreeDecodeContext frees the context as well, so
    // the return keeps it from being freed a second time below.
    if (ctx->opaque != nullptr) {
      FreeDecodeContext(ctx);
      return;
    }
    avcodec_free_context(&ctx);
  }
};

// The context is released with `release` should the shared pointer itself fail.
std::shared_ptr<AVCodecContext> Own(AVCodecContext* ctx, const ContextRelease& release) {
  try {
    return std::shared_ptr<AVCodecContext>(ctx, release);
  } catch (...) {
    release(ctx);
    throw;
  }
}

// Compares contents, so `name` must not be null. Both MJPEG names give the same id, so codec_id
// alone cannot tell that decoder from the encoder.
AVCodecID OurCodecId(const char* name) {
  if (std::strcmp(name, kH264VideoToolboxAsyncName) == 0) return AV_CODEC_ID_H264;
  if (std::strcmp(name, kHEVCVideoToolboxAsyncName) == 0) return AV_CODEC_ID_HEVC;
  if (std::strcmp(name, kMjpegVideoToolboxDecoderName) == 0) return AV_CODEC_ID_MJPEG;
  if (std::strcmp(name, kMjpegVideoToolboxEncoderName) == 0) return AV_CODEC_ID_MJPEG;
  return AV_CODEC_ID_NONE;
}

bool IsOurEncoder(const char* name) { return std::strcmp(name, kMjpegVideoToolboxEncoderName) == 0; }

// A context of the id for one of our codecs; `name` is one of vt_codecs.h's constants.
std::shared_ptr<AVCodecContext> NewOurContext(const char* name, bool close) {
  // Allocated without a codec, so type and id are filled in by hand and ctx->codec stays null.
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  LCHECK(ctx != nullptr) << "alloc codec context nullptr";
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = OurCodecId(name);
  return Own(ctx, ContextRelease{name, close});
}

// Our constant for `name`, or null when the name is not one of ours.
const char* OurName(const char* name, bool encoder) {
  // The direction must match too: the MJPEG encoder's name with `encoder` false gives null here,
  // and the caller goes on to FFmpeg's decoder list.
  if (VideoToolboxCodecLongName(name) == nullptr || IsOurEncoder(name) != encoder) return nullptr;
  for (const char* ours : {kH264VideoToolboxAsyncName, kHEVCVideoToolboxAsyncName,
                           kMjpegVideoToolboxDecoderName, kMjpegVideoToolboxEncoderName}) {
    // Returns the constant rather than the caller's pointer, because ContextRelease keeps the
    // address for the life of the context and the caller's string may be gone by then.
    if (std::strcmp(ours, name) == 0) return ours;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<AVCodecContext> NewAVDecodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) {
    LLOG(W) << "unable to find decoder ID:" << static_cast<int>(id);
    return {};
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  LCHECK(ctx != nullptr) << "alloc codec context nullptr";
  try {
    return std::shared_ptr<AVCodecContext>(ctx, FreeDecodeContext);
  } catch (...) {
    FreeDecodeContext(ctx);
    throw;
  }
}

std::shared_ptr<AVCodecParameters> NewAVCodecParameters() {
  AVCodecParameters* par = avcodec_parameters_alloc();
  LCHECK(par != nullptr);
  auto release = [](AVCodecParameters* p) { avcodec_parameters_free(&p); };
  try {
    return std::shared_ptr<AVCodecParameters>(par, release);
  } catch (...) {
    release(par);
    throw;
  }
}

std::shared_ptr<AVCodecContext> NewAVDecodeContextFromName(const char* name) {
  // Null becomes an empty string because the strcmp calls in OurName and the log line need a real
  // string.
  if (name == nullptr) name = "";
  if (const char* ours = OurName(name, false)) return NewOurContext(ours, false);
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  if (codec == nullptr) {
    LLOG(W) << "unable to find decoder:" << name;
    return {};
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  LCHECK(ctx != nullptr) << "alloc codec context nullptr";
  return Own(ctx, ContextRelease{});
}

std::shared_ptr<AVCodecContext> NewAVHwaccelDecodeContextFromID(AVCodecID id,
                                                                bool prefer_official_hwaccel) {
  switch (id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: {
      if (!prefer_official_hwaccel) {
        return NewAVDecodeContextFromName(id == AV_CODEC_ID_H264 ? kH264VideoToolboxAsyncName
                                                                 : kHEVCVideoToolboxAsyncName);
      }
      auto ctx = NewAVDecodeContextFromID(id);
      if (ctx) {
        // Set ahead of opening: Decoder reads pix_fmt to decide whether the acceleration hooks
        // apply, and FreeDecodeContext reads it to interpret `opaque`.
        ctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
        ctx->get_format = UseVideoToolboxPixelFormat;
      }
      return ctx;
    }
    case AV_CODEC_ID_MJPEG:
      return NewAVDecodeContextFromName(kMjpegVideoToolboxDecoderName);
    default:
      return {};
  }
}

AVPixelFormat UseVideoToolboxPixelFormat(AVCodecContext* ctx, const AVPixelFormat*) {
  // FFmpeg may call get_format more than once for a context; a hwaccel_context that is already set
  // skips the set-up. The list of offered formats is not consulted.
  if (ctx->hwaccel_context == nullptr) {
    const VideoToolboxAccelHooks hooks = GetVideoToolboxAccelHooks();
    const int ret = hooks.init ? hooks.init(ctx) : AVERROR(ENOSYS);
    if (ret < 0) {
      LLOG(E) << "av_videotoolbox_default_init err:" << FFmpegErrorToString(ret);
      // The free hook runs after a failed init too, so it has to cope with a context that is set
      // up in part or not at all.
      if (hooks.free) hooks.free(ctx);
      return AV_PIX_FMT_NONE;
    }
    LLOG(I) << "use videotoolbox decode.";
  }
  return AV_PIX_FMT_VIDEOTOOLBOX;
}

std::shared_ptr<AVCodecContext> NewAVEncodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) {
    LLOG(W) << "unable to find encoder, ID:" << static_cast<int>(id);
    return {};
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  LCHECK(ctx != nullptr) << "alloc codec context nullptr";
  return Own(ctx, ContextRelease{});
}

std::shared_ptr<AVCodecContext> NewAVHwaccelEncodeContextFromID(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG: return NewAVEncodeContextFromName(kMjpegVideoToolboxEncoderName);
    // This name and the H.264 one below fail OurName's encoder test, so they are looked up in
    // FFmpeg, and the result is empty if FFmpeg was built without them.
    case AV_CODEC_ID_HEVC: return NewAVEncodeContextFromName("hevc_videotoolbox");
    case AV_CODEC_ID_H264: return NewAVEncodeContextFromName("h264_videotoolbox");
    default: return {};
  }
}

std::shared_ptr<AVCodecContext> NewAVEncodeContextFromName(const char* name) {
  if (name == nullptr) name = "";
  if (const char* ours = OurName(name, true)) return NewOurContext(ours, true);
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) {
    LLOG(W) << "unable to find encoder name:" << name;
    return {};
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  LCHECK(ctx != nullptr) << "alloc codec context nullptr";
  // Unlike NewAVEncodeContextFromID, this asks for avcodec_close ahead of the free.
  return Own(ctx, ContextRelease{nullptr, true});
}

const char* AVCodecContextName(const std::shared_ptr<AVCodecContext>& ctx) {
  if (!ctx) return "";
  // get_deleter matches the exact deleter type and gives null for others, so a context from
  // NewAVDecodeContextFromID, whose deleter is a plain function, goes on to FFmpeg's codec name.
  if (const auto* release = std::get_deleter<ContextRelease>(ctx)) {
    if (release->name != nullptr) return release->name;
  }
  if (ctx->codec != nullptr && ctx->codec->name != nullptr) return ctx->codec->name;
  return "";
}

HwaccelContext::HwaccelContext(AVBufferRef* ref) {
  // The caller keeps its own reference. av_buffer_ref gives null when it cannot allocate, so ref()
  // can be null even for a non-null argument.
  if (ref != nullptr) ref_ = av_buffer_ref(ref);
}

HwaccelContext::~HwaccelContext() {
  if (ref_ != nullptr) av_buffer_unref(&ref_);
}

}  // namespace vlm
