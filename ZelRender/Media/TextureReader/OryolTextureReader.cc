/*
 * Reads a rendered picture back into the CPU frame of a media sample. ReadFrame prepares and
 * checks the frame, then takes one of three paths: plain readback for RGBA, a shader pass that
 * packs YUV into a narrow RGBA target, or a CPU conversion for sizes that do not pack. Init must
 * come first, since it sets the context, the size and the rgba_ target that the paths draw into.
 * The converters and nv12_ are created on the first GPU conversion and then kept, as is staging_,
 * which only grows.
 */
#include "TextureReader/OryolTextureReader.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>

#include "ColorConvert/RgbToYuvConverter.h"
#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "TextureReader/Bt709ToI420.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace zelrender {
namespace {

// The library returns null for an unknown format, and a null string must not reach the log stream.
const char* FormatName(int format) {
  const char* name = av_get_pix_fmt_name(AVPixelFormat(format));
  return name ? name : "null";
}

// YUVJ420P means full range whatever color_range says. Other formats need the JPEG tag, so an
// unspecified range counts as video range.
bool IsFullRange(const AVFrame* f) {
  return f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
}

// RGBA rows into the three planes of an I420 frame with BT.709 or BT.601 coefficients.
void RgbaToI420(const uint8_t* rgba, int stride, bool bt709, bool fullRange, AVFrame* out, int w,
                int h) {
  if (bt709) {
    Bt709ToI420(rgba, stride, RgbByteOrder::RGBA, fullRange, out->data[0], out->linesize[0],
                out->data[1], out->linesize[1], out->data[2], out->linesize[2], w, h);
  } else if (!fullRange) {
    // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory. This call
    // and the full-range one below use BT.601 weights.
    libyuv::ABGRToI420(rgba, stride, out->data[0], out->linesize[0], out->data[1],
                       out->linesize[1], out->data[2], out->linesize[2], w, h);
  } else {
    // libyuv's full-range BT.601 encoder takes BGRA order only.
    std::shared_ptr<AVFrame> bgra = vlm::NewAVFrame(w, h, AV_PIX_FMT_BGRA, 1);
    LCHECK(bgra && bgra->buf[0]) << "bgra frame allocation failed";
    libyuv::ABGRToARGB(rgba, stride, bgra->data[0], bgra->linesize[0], w, h);
    libyuv::ARGBToJ420(bgra->data[0], bgra->linesize[0], out->data[0], out->linesize[0],
                       out->data[1], out->linesize[1], out->data[2], out->linesize[2], w, h);
  }
}

}  // namespace

OryolTextureReader::~OryolTextureReader() {
  converters_[0].reset();
  converters_[1].reset();
  // The context test must come first because gfx() asserts on it. Each label frees a texture and
  // its pass together, and nv12_ has one only if the GPU path has run.
  if (context_ && gfx().IsValid()) {
    if (rgba_.label.IsValid()) gfx().DestroyResources(rgba_.label);
    if (nv12_.label.IsValid()) gfx().DestroyResources(nv12_.label);
  }
}

Oryol::Gfx& OryolTextureReader::gfx() const {
  o_assert(context_);
  return *context_->gfx();
}

// ReadFrame accepts exactly these formats. A new entry also needs its own conversion branch, since
// both converters write anything other than NV12 as three planes.
std::vector<AVPixelFormat> OryolTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA};
}

OryolTextureReader::Resources OryolTextureReader::MakeTarget(int width, int height) const {
  Resources r;
  // Both resources are created between the push and the pop, so they share one label and can be
  // destroyed with one call. The pass is built from the texture, which therefore comes first.
  gfx().PushResourceLabel();
  Oryol::TextureSetup ts = Oryol::TextureSetup::RenderTarget2D(
      width, height, Oryol::PixelFormat::RGBA8, Oryol::PixelFormat::None);
  ts.Sampler.MinFilter = Oryol::TextureFilterMode::Linear;
  ts.Sampler.MagFilter = Oryol::TextureFilterMode::Linear;
  r.texture = gfx().CreateResource(ts);
  r.pass = gfx().CreateResource(Oryol::PassSetup::From(r.texture));
  r.label = gfx().PopResourceLabel();
  return r;
}

int OryolTextureReader::Init(Oryol::AppContext* context, int width, int height) {
  // MakeTarget reaches the graphics device through context_, so this is assigned before the target
  // is made.
  context_ = context;
  width_ = width;
  height_ = height;
  rgba_ = MakeTarget(width, height);
  return 0;
}

// One flag serves both conversion paths, so only the first conversion is logged, even if a later
// frame has another format or range.
void OryolTextureReader::LogOnce(const std::string& text) {
  if (conversionLogged_) return;
  conversionLogged_ = true;
  LLOG(I) << text;
}

bool OryolTextureReader::ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                   const Oryol::RenderPassItem* source,
                                   const std::function<void()>&) {
  // A frame already in the sample keeps its format, colour space and range, which then steer the
  // conversion; NV12 is only the default for a sample without one.
  if (!sample->frame_) sample->SetFrame(vlm::NewAVFrame(width_, height_, AV_PIX_FMT_NV12, 0));
  AVFrame* outFrame = sample->frame_.get();
  LCHECK(outFrame) << "frame allocation failed";
  const ColorSpace space =
      outFrame->colorspace == AVCOL_SPC_BT709 ? ColorSpace::BT709 : ColorSpace::BT601;
  // Only a frame without storage takes the reader's size. One that brings its own buffers must
  // already match it, as checked below.
  if (!outFrame->buf[0]) {
    outFrame->width = width_;
    outFrame->height = height_;
    // A frame without a usable format cannot get storage; the format check below reports it.
    if (outFrame->format >= 0) av_frame_get_buffer(outFrame, 0);
  }
  LCHECK_EQ(outFrame->width, width_);
  LCHECK_EQ(outFrame->height, height_);
  const std::vector<AVPixelFormat> formats = SupportedPixelFormats();
  if (std::find(formats.begin(), formats.end(), outFrame->format) == formats.end()) {
    LLOG(E) << "output format: " << FormatName(outFrame->format) << " is not support";
    return false;
  }
  // This also catches a failed av_frame_get_buffer, whose result is not examined above.
  if (!outFrame->buf[0]) {
    LLOG(E) << "Convert error.";
    return false;
  }
  if (outFrame->format == AV_PIX_FMT_RGBA) {
    ConvertDirectly(outFrame, source);
    return true;
  }
  // The converters are built with colorSpace_, so it is fixed once they exist. The GPU path keeps
  // that choice for later frames, while the CPU path looks at each frame's own tag.
  if (!converters_[0]) colorSpace_ = space;
  // One RGBA texel carries four bytes, so the width must divide by 4, and the half-height chroma
  // needs an even height. 1920 x 1080 goes to the GPU, 1918 x 1080 to the CPU.
  const bool ok = (width_ % 4 != 0 || height_ % 2 != 0) ? ConvertByCPU(outFrame, source)
                                                        : ConvertByGPU(outFrame, source);
  if (!ok) {
    LLOG(E) << "Convert error.";
    return false;
  }
  return true;
}

void OryolTextureReader::ConvertDirectly(AVFrame* frame, const Oryol::RenderPassItem* source) {
  LCHECK(frame->format == AV_PIX_FMT_RGBA) << "outFrameFormat == AV_PIX_FMT_RGBA";
  BlitFlipped(context_, source, rgba_.pass, width_, height_);
  const size_t rowBytes = size_t(width_) * 4;
  // The readback writes rows of exactly width * 4 bytes, so it can go straight into the frame only
  // when the frame has no padding. A width of 100 with a linesize of 448 goes through staging_,
  // and the 400 used bytes of each row are copied.
  if (size_t(frame->linesize[0]) == rowBytes) {
    gfx().ReadFrame(0, 0, width_, height_, Oryol::PixelFormat::RGBA8, frame->data[0], rgba_.pass);
    return;
  }
  staging_.resize(std::max(staging_.size(), rowBytes * height_));
  gfx().ReadFrame(0, 0, width_, height_, Oryol::PixelFormat::RGBA8, staging_.data(), rgba_.pass);
  av_image_copy_plane(frame->data[0], frame->linesize[0], staging_.data(), int(rowBytes),
                      int(rowBytes), height_);
}

bool OryolTextureReader::ConvertByGPU(AVFrame* frame, const Oryol::RenderPassItem* source) {
  Oryol::Id rgbTexture;
  // A null source stands for the default framebuffer, which has no texture to sample, so it is
  // first copied into rgba_.
  if (source == nullptr) {
    // Unflipped: the converter flips, as it does for a source pass's texture, whose rows lie
    // as the default framebuffer's do. A flipped copy here would come out upside down.
    gfx().Blit(0, 0, width_, height_, 0, 0, width_, height_, Oryol::Id::InvalidId(),
               rgba_.pass);
    rgbTexture = rgba_.texture;
  } else {
    rgbTexture = source->passSetup.ColorAttachments[0].Texture;
  }
  if (!converters_[0]) {
    // The target holds NV12 bytes four to a texel: 1920 x 1080 needs 480 x 1620 texels, with 1080
    // rows of luma followed by 540 of chroma.
    nv12_ = MakeTarget(width_ / 4, height_ * 3 / 2);
    for (int i = 0; i < 2; ++i) {
      converters_[i] = std::make_shared<RgbToYuvConverter>(ColorFormat(i), colorSpace_, width_,
                                                           height_, true, true);
      converters_[i]->Init(context_);
    }
  }
  const bool fullRange = IsFullRange(frame);
  // The index is also the ColorFormat value given at creation, so value 1 must remain the
  // full-range one.
  RgbToYuvConverter& converter = *converters_[fullRange ? 1 : 0];
  gfx().BeginPass(nv12_.pass);
  converter.UpdateTexture(rgbTexture);
  converter.Draw();
  gfx().EndPass();

  const size_t lumaSize = size_t(width_) * height_;
  // For 1920 x 1080 this is 2073600 luma bytes plus 1036800 chroma bytes, the same as 480 * 1620 *
  // 4.
  staging_.resize(std::max(staging_.size(), lumaSize * 3 / 2));
  gfx().ReadFrame(0, 0, width_ / 4, height_ * 3 / 2, Oryol::PixelFormat::RGBA8, staging_.data(),
                  nv12_.pass);
  LogOnce(std::string("convert to ") + FormatName(frame->format) + " with " +
          (fullRange ? " full_range" : "video_range"));
  const uint8_t* luma = staging_.data();
  const uint8_t* chroma = staging_.data() + lumaSize;
  if (frame->format == AV_PIX_FMT_NV12) {
    const uint8_t* planes[4] = {luma, chroma, nullptr, nullptr};
    // Both strides equal the width, because a chroma row holds width / 2 pairs of U and V bytes.
    const int strides[4] = {width_, width_, 0, 0};
    av_image_copy(frame->data, frame->linesize, planes, strides, AV_PIX_FMT_NV12, width_,
                  height_);
  } else {
    libyuv::NV12ToI420(luma, width_, chroma, width_, frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2],
                       width_, height_);
  }
  return true;
}

bool OryolTextureReader::ConvertByCPU(AVFrame* frame, const Oryol::RenderPassItem* source) {
  // The readback goes directly into this frame, so its rows must be free of padding.
  std::shared_ptr<AVFrame> rgba = vlm::NewAVFrame(width_, height_, AV_PIX_FMT_RGBA, 1);
  if (!rgba || !rgba->buf[0]) return false;
  BlitFlipped(context_, source, rgba_.pass, width_, height_);
  gfx().ReadFrame(0, 0, width_, height_, Oryol::PixelFormat::RGBA8, rgba->data[0], rgba_.pass);

  const bool bt709 = frame->colorspace == AVCOL_SPC_BT709;
  const bool fullRange = IsFullRange(frame);
  const uint8_t* src = rgba->data[0];
  const int stride = rgba->linesize[0];
  if (frame->format == AV_PIX_FMT_NV12) {
    LogOnce(fullRange ? "convert to nv12 with full range" : "convert to nv12 with video range");
    // RgbaToI420 writes only separate planes, so NV12 output needs this temporary frame, whose U
    // and V are then interleaved.
    std::shared_ptr<AVFrame> i420 = vlm::NewAVFrame(width_, height_, AV_PIX_FMT_YUV420P, 32);
    if (!i420 || !i420->buf[0]) return false;
    RgbaToI420(src, stride, bt709, fullRange, i420.get(), width_, height_);
    libyuv::I420ToNV12(i420->data[0], i420->linesize[0], i420->data[1], i420->linesize[1],
                       i420->data[2], i420->linesize[2], frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], width_, height_);
  } else {
    LogOnce(fullRange ? "convert to yuv420p with full range"
                      : "convert to yuv420p with video range");
    RgbaToI420(src, stride, bt709, fullRange, frame, width_, height_);
  }
  return true;
}

}  // namespace zelrender
