#include "codec_util.h"

#include "logging/llog.h"

namespace vlm {

namespace {

void FreeDecodeContext(AVCodecContext* ctx) {
  if (ctx == nullptr) return;
  if (ctx->opaque != nullptr) {
    if (ctx->pix_fmt == AV_PIX_FMT_CUDA) {
      auto* cell = static_cast<AVBufferRef**>(ctx->opaque);
      av_buffer_unref(cell);
      delete cell;
      ctx->opaque = nullptr;
      LLOG(V) << "unref cuvid decode opaque.";
    } else if (ctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX) {
      delete static_cast<VideoToolboxOpaque*>(ctx->opaque);
      ctx->opaque = nullptr;
    }
  }
  avcodec_free_context(&ctx);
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
  return std::shared_ptr<AVCodecContext>(ctx, FreeDecodeContext);
}

std::shared_ptr<AVCodecParameters> NewAVCodecParameters() {
  AVCodecParameters* par = avcodec_parameters_alloc();
  LCHECK(par != nullptr);
  return std::shared_ptr<AVCodecParameters>(par, [](AVCodecParameters* p) {
    avcodec_parameters_free(&p);
  });
}

}  // namespace vlm
