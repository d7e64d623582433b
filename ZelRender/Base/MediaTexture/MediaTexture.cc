/*
 * Wraps a frame's native textures as engine resources and answers layout and colour questions for
 * the converters. The constructor makes the wrappers but does not ask for the upload; that happens
 * when a texture id is fetched or a converter is updated, so ids should be obtained through those
 * paths before drawing, and the consumed signal comes after the draws. When an external texture is
 * given, the frame is left out of all this and neutral answers are returned instead.
 */
#include "MediaTexture/MediaTexture.h"

#include <cmath>

#include "ColorConvert/ColorConverter.h"
#include "Gfx/Gfx.h"
#include "Gfx/GfxSetup.h"
#include "TextureLoader/TextureFrame.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

Oryol::PixelFormat::Code RgbPixelFormat(ColorFormat format) {
  switch (format) {
    case ColorFormat::RGB24:
      return Oryol::PixelFormat::RGB8;
    case ColorFormat::RGBA32:
      return Oryol::PixelFormat::RGBA8;
    case ColorFormat::RGB48:
      return Oryol::PixelFormat::RGB16;
    case ColorFormat::RGBA64:
      return Oryol::PixelFormat::RGBA16;
    default:
      // An unlisted format is logged and treated as RGBA8, so creation goes on.
      LLOG(E) << "color format for rgb texture not support: " << static_cast<int>(format);
      return Oryol::PixelFormat::RGBA8;
  }
}

bool Is16BitPlanar(ColorFormat format) {
  switch (format) {
    case ColorFormat::P010_Video:
    case ColorFormat::P010_Full:
    case ColorFormat::YUV420P10_Video:
    case ColorFormat::YUV420P10_Full:
    case ColorFormat::YUV422P10:
    case ColorFormat::YUV444P10:
      return true;
    default:
      return false;
  }
}

}  // namespace

MediaTexture::MediaTexture(Oryol::Gfx* gfx, int32_t width, int32_t height,
                           const std::shared_ptr<TextureFrame>& frame, Oryol::Id externalTexture)
    : gfx_(gfx),
      gfxRef_(gfx),
      width_(width),
      height_(height),
      frame_(frame),
      externalTexture_(externalTexture) {
  LCHECK(gfx_ != nullptr);
  if (frame_) {
    // Read even when an external texture is given, so a forwarded texture can still take its
    // orientation and matrix from a frame.
    rotation_ = frame_->GetRotation();
    upsideDown_ = frame_->IsUpsideDown();
    textureMatrix = frame_->GetTextureMatrix();
  }
  if (!externalTexture_.IsValid()) {
    LCHECK(frame != nullptr);
    CreateTextures();
  }
}

MediaTexture::~MediaTexture() {
  // The wrappers are freed before the frame is let go, because they refer to native textures that
  // the frame provides.
  gfxRef_.FreeLabel(&label_);
  frame_.reset();
  subPlaneTextures_.clear();
  mainTexture_ = Oryol::Id::InvalidId();
  externalTexture_ = Oryol::Id::InvalidId();
}

void MediaTexture::CreateTextures() {
  const auto& natives = frame_->GetNativeTextures();
  auto wrap = [&](size_t plane, int32_t w, int32_t h, Oryol::PixelFormat::Code format) {
    // A plane the frame does not have makes at() throw instead of reading past the list.
    const STex& tex = *natives.at(plane);
    return gfx_->CreateResource(Oryol::TextureSetup::FromNativeTexture(
        w, h, 1, tex.TextureType(), format, Oryol::Usage::Dynamic,
        static_cast<intptr_t>(tex.NativeId()), 0));
  };

  // Resources created up to the matching pop carry one label, which lets the destructor free all
  // planes with a single call.
  gfx_->PushResourceLabel();
  if (frame_->IsRgbTexture()) {
    mainTexture_ = wrap(0, width_, height_, RgbPixelFormat(frame_->GetColorFormat()));
  } else if (frame_->IsOESTexture()) {
    mainTexture_ = wrap(0, width_, height_, Oryol::PixelFormat::RGBA8);
  } else {
    // Samples wider than 8 bits need 16-bit channels. An 8-bit 1920x1080 frame with one sub-plane
    // gives a 1920x1080 L8 texture and a 960x540 RG8 one; with two sub-planes the chroma becomes
    // two 960x540 L8 textures.
    const bool wide = Is16BitPlanar(frame_->GetColorFormat());
    const auto luma = wide ? Oryol::PixelFormat::R16 : Oryol::PixelFormat::L8;
    const auto chroma = wide ? Oryol::PixelFormat::RG16 : Oryol::PixelFormat::RG8;
    mainTexture_ = wrap(0, width_, height_, luma);
    // The engine is always given half sizes, whatever the subsampling.
    const int32_t w2 = width_ / 2;
    const int32_t h2 = height_ / 2;
    const int subPlanes = frame_->GetSubPlaneCount();
    if (subPlanes == 1) {
      subPlaneTextures_.push_back(wrap(1, w2, h2, chroma));
    } else {
      const TextureFrame* frame = frame_.get();
      LCHECK_EQ(frame->GetSubPlaneCount(), 2);
      subPlaneTextures_.push_back(wrap(1, w2, h2, luma));
      subPlaneTextures_.push_back(wrap(2, w2, h2, luma));
    }
  }
  label_ = gfx_->PopResourceLabel();
}

const TextureFrame* MediaTexture::Frame() const {
  // The queries below go through this, so an external texture hides the frame even if one was
  // passed in.
  return externalTexture_.IsValid() ? nullptr : frame_.get();
}

Oryol::Id MediaTexture::GetTexture() const {
  if (externalTexture_.IsValid()) return externalTexture_;
  if (frame_) frame_->EnsureUploaded();
  return mainTexture_;
}

Oryol::Id MediaTexture::GetSubPlaneTexture(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= subPlaneTextures_.size()) {
    return Oryol::Id::InvalidId();
  }
  if (frame_) frame_->EnsureUploaded();
  return subPlaneTextures_[static_cast<size_t>(index)];
}

std::string MediaTexture::GetLayoutFormat() const {
  // Must come before the count: OES and RGB textures both have no sub-planes, so the count alone
  // would report OES as RGB. An external texture does end up as RGB.
  if (GetTextureSampleType() == Oryol::TextureType::TextureExternalOES) return "OES";
  switch (GetSubPlaneCount()) {
    case 1:
      return "NV12";
    case 2:
      return "YUV";
    default:
      return "RGB";
  }
}

Oryol::TextureType::Code MediaTexture::GetTextureSampleType() const {
  const TextureFrame* frame = Frame();
  if (!frame || frame->GetNativeTextures().empty()) return Oryol::TextureType::Texture2D;
  return frame->GetNativeTextures()[0]->TextureType();
}

void MediaTexture::SignalConsumed() {
  if (Frame()) frame_->SignalConsumed(gfx_);
}

glm::mat4 MediaTexture::GetColorConvertMatrix() const {
  const TextureFrame* frame = Frame();
  return frame ? frame->GetColorConvertMatrix() : glm::mat4(1.0f);
}

float MediaTexture::GetUVOffset() const {
  const TextureFrame* frame = Frame();
  return frame ? frame->GetUVOffset() : 0.0f;
}

bool MediaTexture::TypeSame(const MediaTexture* a, const MediaTexture* b) {
  // Two nulls count as the same, one null does not. Size is not compared; the offset is allowed a
  // difference below 0.00001, but the matrices must match exactly.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->GetTextureSampleType() == b->GetTextureSampleType() &&
         a->GetSubPlaneCount() == b->GetSubPlaneCount() &&
         std::fabs(a->GetUVOffset() - b->GetUVOffset()) < 1e-5f &&
         a->GetColorConvertMatrix() == b->GetColorConvertMatrix();
}

std::shared_ptr<ColorConverterFactory> MediaTexture::GetConverterFactory() const {
  const TextureFrame* frame = Frame();
  return frame ? zelrender::GetConverterFactory(*frame) : nullptr;
}

bool MediaTexture::UpdateConverter(ColorConverter* converter) const {
  const TextureFrame* frame = Frame();
  if (!converter || !frame) return false;
  frame_->EnsureUploaded();  // the converter is about to read the planes
  // The main plane comes first, followed by the sub-planes in plane order.
  std::vector<Oryol::Id> ids{mainTexture_};
  ids.insert(ids.end(), subPlaneTextures_.begin(), subPlaneTextures_.end());
  return zelrender::UpdateConverter(*frame, converter, ids);
}

bool MediaTexture::IsCompatibleConverter(const ColorConverter* converter) const {
  const TextureFrame* frame = Frame();
  // Without a frame there is nothing to convert, so only the absence of a converter fits.
  // ColorConvertCache then passes over its idle converters, gets a null factory and returns null.
  if (!frame) return converter == nullptr;
  return zelrender::IsCompatibleConverter(*frame, converter);
}

}  // namespace zelrender
