/*
 * Each read draws the picture into a pooled BGRA pixel buffer through a GL texture made from it,
 * then hands that buffer on or converts its bytes on the CPU. Init builds the texture cache and
 * the pool for one size, and ReadFrame returns false without them. ReadFrame registers the texture
 * with the graphics layer just for one flipped blit, wraps the buffer in an AVFrame and passes it
 * to FillSample, which chooses by the format of the sample's frame. The cache, the pool and the
 * count of textures since the last flush live in resources_ and are released and reset together.
 */
#include "TextureReader/PixelBufferTextureReader.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include "Core/App/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "TextureReader/Bt709ToI420.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"
#include "platform/system/autorelease_pool.h"

namespace zelrender {
namespace {

// The caller owns the returned dictionary and has to release it, as SetupResources does once the
// pool is made.
CFDictionaryRef BgraBufferAttributes(int width, int height) {
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  auto number = [&](CFStringRef key, int64_t value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    CFDictionarySetValue(dict, key, n);
    // The dictionary's type callbacks retain the number, so the local reference is given up here
    // or it would leak.
    CFRelease(n);
  };
  number(kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA);
  number(kCVPixelBufferWidthKey, width);
  number(kCVPixelBufferHeightKey, height);
  CFDictionarySetValue(dict, kCVPixelBufferOpenGLCompatibilityKey, kCFBooleanTrue);
  // An empty dictionary is enough to ask for IOSurface backing; the texture cache refuses a BGRA
  // buffer that lacks it.
  CFMutableDictionaryRef surface = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, kCVPixelBufferIOSurfacePropertiesKey, surface);
  CFRelease(surface);
  return dict;
}

// BGRA rows into an I420 frame: BT.709 by our own encoder, BT.601 by libyuv.
void BgraToI420(const uint8_t* src, int stride, bool bt709, bool fullRange, AVFrame* out, int w,
                int h) {
  // libyuv names formats by the little-endian word, so its "ARGB" is B, G, R, A in memory and the
  // buffer's bytes go in unswapped.
  if (bt709) {
    Bt709ToI420(src, stride, RgbByteOrder::BGRA, fullRange, out->data[0], out->linesize[0],
                out->data[1], out->linesize[1], out->data[2], out->linesize[2], w, h);
  } else if (fullRange) {
    // J420 is libyuv's full-range BT.601; ARGBToI420 below is the video-range one.
    libyuv::ARGBToJ420(src, stride, out->data[0], out->linesize[0], out->data[1],
                       out->linesize[1], out->data[2], out->linesize[2], w, h);
  } else {
    libyuv::ARGBToI420(src, stride, out->data[0], out->linesize[0], out->data[1],
                       out->linesize[1], out->data[2], out->linesize[2], w, h);
  }
}

}  // namespace

PixelBufferTextureReader::~PixelBufferTextureReader() { ReleaseResources(); }

std::vector<AVPixelFormat> PixelBufferTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P,
          AV_PIX_FMT_YUVJ420P,     AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA};
}

int PixelBufferTextureReader::Init(Oryol::AppContext* context, int width, int height) {
  context_ = context;
  width_ = width;
  height_ = height;
  return SetupResources(width, height);
}

// Also runs on a reader that was never set up, with both handles null. Resetting the struct keeps
// a second call from releasing the same handles again.
void PixelBufferTextureReader::ReleaseResources() {
  CVPixelBufferPoolRelease(resources_.pool);
  CVOpenGLTextureCacheRelease(resources_.textureCache);
  resources_ = Resources();
}

// Returns 0, or -1 when the cache or the pool cannot be made. A GL context has to be current.
int PixelBufferTextureReader::SetupResources(int width, int height) {
  NSAutoreleasePoolScope autorelease;
  ReleaseResources();
  // The cache is bound to the context current now; ReadFrame has to run with that same one, since
  // textures cannot be made off it.
  const CGLContextObj cgl = CGLGetCurrentContext();
  CVReturn err = CVOpenGLTextureCacheCreate(nullptr, nullptr, cgl, CGLGetPixelFormat(cgl), nullptr,
                                            &resources_.textureCache);
  if (err != kCVReturnSuccess) {
    LLOG(E) << "CVOpenGLTextureCacheCreate failed with err " << err;
    return -1;
  }
  resources_.count = 0;
  CFDictionaryRef attributes = BgraBufferAttributes(width, height);
  err = CVPixelBufferPoolCreate(nullptr, nullptr, attributes, &resources_.pool);
  CFRelease(attributes);
  if (err != kCVReturnSuccess) {
    LLOG(E) << "CVPixelBufferPoolCreate failed with err " << err;
    return -1;
  }
  return 0;
}

// One flag covers all texts, so only the reader's first logged conversion is recorded, even if
// later frames ask for another format or range.
void PixelBufferTextureReader::LogOnce(const char* text) {
  if (conversionLogged_) return;
  conversionLogged_ = true;
  LLOG(I) << text;
}

bool PixelBufferTextureReader::ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                         const Oryol::RenderPassItem* source,
                                         const std::function<void()>&) {
  if (!resources_.textureCache || !resources_.pool) return false;
  CVPixelBufferRef buffer = nullptr;
  CVReturn err = CVPixelBufferPoolCreatePixelBuffer(nullptr, resources_.pool, &buffer);
  if (err != kCVReturnSuccess) {
    LLOG(E) << "CreatePixelBuffer failed with err " << err;
    return false;
  }
  CVOpenGLTextureRef texture = nullptr;
  err = CVOpenGLTextureCacheCreateTextureFromImage(nullptr, resources_.textureCache, buffer,
                                                   nullptr, &texture);
  if (err != kCVReturnSuccess) {
    LLOG(E) << "CreateTextureFromImage failed with err " << err;
    CVPixelBufferRelease(buffer);
    return false;
  }
  // Counts textures made, not frames delivered: a read that fails later still counts towards the
  // next flush.
  ++resources_.count;

  Oryol::Gfx& gfx = *context_->gfx();
  // The texture and the pass are both created under this label, so the single DestroyResources
  // below removes the two together.
  gfx.PushResourceLabel();
  // Wraps the cache's existing texture instead of allocating one. The type has to match its
  // target, which is a rectangle texture.
  Oryol::TextureSetup ts = Oryol::TextureSetup::FromNativeTexture(
      width_, height_, 1, Oryol::TextureType::TextureRectangle, Oryol::PixelFormat::RGBA8,
      Oryol::Usage::Static, intptr_t(CVOpenGLTextureGetName(texture)), 0);
  ts.IsRenderTarget = true;
  ts.DepthFormat = Oryol::PixelFormat::None;
  ts.SampleCount = 1;
  ts.Sampler.MinFilter = Oryol::TextureFilterMode::Nearest;
  ts.Sampler.MagFilter = Oryol::TextureFilterMode::Nearest;
  const Oryol::Id target = gfx.CreateResource(ts);
  const Oryol::Id pass = gfx.CreateResource(Oryol::PassSetup::From(target));
  const Oryol::ResourceLabel label = gfx.PopResourceLabel();
  // The engine's row 0 is the bottom of the picture, while the buffer's readers expect the top row
  // first.
  BlitFlipped(context_, source, pass, width_, height_);
  // Submits the blit before the texture is let go and the buffer passes to its next reader.
  glFlush();
  // The engine's objects refer to the cache texture's GL name, so they go before the texture
  // itself is released.
  gfx.DestroyResources(label);
  CVBufferRelease(texture);

  std::shared_ptr<AVFrame> bufferFrame = vlm::RefCVPixelBufferToFrame(buffer);
  if (!bufferFrame) {
    CVPixelBufferRelease(buffer);
    return false;
  }
  // The 11th texture triggers the flush: the count runs 1 to 10, then 11 becomes 0. It has to
  // follow the release above, because a flush keeps textures that are still held.
  if (resources_.count > 10) {
    CVOpenGLTextureCacheFlush(resources_.textureCache, 0);
    resources_.count = 0;
  }
  return FillSample(sample, bufferFrame);
}

bool PixelBufferTextureReader::FillSample(const std::shared_ptr<vlm::MediaSample>& sample,
                                          const std::shared_ptr<AVFrame>& bufferFrame) {
  AVFrame* frame = sample->frame_.get();
  // With no frame, or a VideoToolbox one, the sample's frame is replaced by the buffer's and no
  // pixel is copied. Any other frame is filled in place.
  if (!frame || frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    sample->SetFrame(bufferFrame);
    return true;
  }
  // FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3].
  auto* buffer = reinterpret_cast<CVPixelBufferRef>(bufferFrame->data[3]);
  const int w = int(CVPixelBufferGetWidth(buffer));
  const int h = int(CVPixelBufferGetHeight(buffer));
  const int stride = int(CVPixelBufferGetBytesPerRow(buffer));
  // A frame with a format but no storage takes the buffer's size. A negative format,
  // AV_PIX_FMT_NONE, cannot be allocated and is refused.
  if (!frame->buf[0]) {
    frame->width = w;
    frame->height = h;
    if (frame->format < 0 || av_frame_get_buffer(frame, 0) < 0) return false;
  }
  // A frame of another size would be written past its planes.
  if (frame->width != w || frame->height != h) {
    LLOG(E) << "frame size " << frame->width << "x" << frame->height << " differs from "
            << w << "x" << h;
    return false;
  }
  // The lock brings what GL drew into the buffer's bytes; reading them before it could give stale
  // pixels.
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  const auto* src = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  // Any other colour space, unspecified included, is treated as BT.601.
  const bool bt709 = frame->colorspace == AVCOL_SPC_BT709;
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  bool ok = true;
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: {
      // YUVJ420P means full range by itself, whatever color_range says.
      const bool full = fullRange || frame->format == AV_PIX_FMT_YUVJ420P;
      LogOnce(full ? "convert to yuv420p with full range" : "convert to yuv420p with video range");
      BgraToI420(src, stride, bt709, full, frame, w, h);
      break;
    }
    // SupportedPixelFormats does not list this format, so ResolvePixelFormat will not choose it; a
    // frame that already has it is still converted.
    case AV_PIX_FMT_YUV422P:
      libyuv::ARGBToI422(src, stride, frame->data[0], frame->linesize[0], frame->data[1],
                         frame->linesize[1], frame->data[2], frame->linesize[2], w, h);
      break;
    case AV_PIX_FMT_NV12:
      // libyuv's direct NV12 path is BT.601 video range only. The other combinations go through a
      // temporary I420 frame whose chroma planes are then interleaved.
      if (!fullRange && !bt709) {
        LogOnce("convert to nv12 with video range");
        libyuv::ARGBToNV12(src, stride, frame->data[0], frame->linesize[0], frame->data[1],
                           frame->linesize[1], w, h);
        break;
      } else {
        LogOnce(fullRange ? "convert to nv12 with full range" : "convert to nv12 with video range");
        std::shared_ptr<AVFrame> i420 = vlm::NewAVFrame(
            w, h, fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, 32);
        if (!i420 || !i420->buf[0]) {
          // Leaves through the flag, not a return, so that the buffer is still unlocked below.
          ok = false;
          break;
        }
        BgraToI420(src, stride, bt709, fullRange, i420.get(), w, h);
        libyuv::I420ToNV12(i420->data[0], i420->linesize[0], i420->data[1], i420->linesize[1],
                           i420->data[2], i420->linesize[2], frame->data[0], frame->linesize[0],
                           frame->data[1], frame->linesize[1], w, h);
      }
      break;
    case AV_PIX_FMT_RGBA:
      // libyuv's "ABGR" is R, G, B, A in memory, so this only swaps red and blue.
      libyuv::ARGBToABGR(src, stride, frame->data[0], frame->linesize[0], w, h);
      break;
    case AV_PIX_FMT_BGRA:
      libyuv::ARGBCopy(src, stride, frame->data[0], frame->linesize[0], w, h);
      break;
    default:
      ok = false;
      break;
  }
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  return ok;
}

}  // namespace zelrender
