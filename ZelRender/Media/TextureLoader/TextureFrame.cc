/*
 * Holds the colour rules of a decoded picture and the lifetime of its textures. The format
 * predicates work on the numeric codes, and the frame's constructor uses them to derive one matrix
 * and one chroma offset from format, range, colour space and bit placement. After that the
 * conversion does not change, so a frame can only be refilled with samples of the same kind.
 * Uploads may be parked in the frame until a reader asks for them.
 */
#include "TextureLoader/TextureFrame.h"

#include <GL/gl.h>

#include "Util/GPUSyncEvent.h"
#include "logging/llog.h"

namespace zelrender {

namespace {
// Numbers are compared because codes 16 to 19 have no enumerator.
int Code(ColorFormat f) { return static_cast<int>(f); }
}  // namespace

bool IsRgbColorFormat(ColorFormat f) {
  const int c = Code(f);
  return (c >= 12 && c <= 15) || c == 18 || c == 19;
}
bool IsOESColorFormat(ColorFormat f) { return Code(f) == 20 || Code(f) == 21; }
bool IsFullRangeColorFormat(ColorFormat f) {
  const int c = Code(f);
  return c == 1 || c == 3 || c == 5 || c == 7 || c == 21;
}
bool Is16BitColorFormat(ColorFormat f) {
  const int c = Code(f);
  return (c >= 4 && c <= 7) || c == 9 || c == 11 || c == 14 || c == 15;
}
int SubPlaneCount(ColorFormat f) {
  const int c = Code(f);
  if (c == 0 || c == 1 || c == 4 || c == 5) return 1;
  if (c >= 2 && c <= 11) return 2;
  return 0;
}

const glm::mat4 kYUVToRGBMatrix_BT601(1.0f, 1.0f, 1.0f, 0.0f,       //
                                      0.0f, -0.344f, 1.772f, 0.0f,  //
                                      1.402f, -0.714f, 0.0f, 0.0f,  //
                                      0.0f, 0.0f, 0.0f, 1.0f);
const glm::mat4 kYUVToRGBMatrix_BT709(1.0f, 1.0f, 1.0f, 0.0f,         //
                                      0.0f, -0.1873f, 1.8556f, 0.0f,  //
                                      1.5748f, -0.4681f, 0.0f, 0.0f,  //
                                      0.0f, 0.0f, 0.0f, 1.0f);

STex::STex(uint32_t nativeId, Oryol::TextureType::Code textureType, API api)
    : nativeId_(nativeId), textureType_(textureType), api_(api) {}

STex::~STex() {
  switch (static_cast<int32_t>(api_)) {
    case 0:
      if (nativeId_ != 0) {
        const GLuint name = nativeId_;
        glDeleteTextures(1, &name);
        nativeId_ = 0;
      }
      break;
    case 1:
      // Under this API code the destructor frees nothing, so the name must already be zero.
      LCHECK(nativeId_ == 0);
      break;
    default:
      LCHECK(false) << "TODO: support this api";
      break;
  }
}

TextureFrame::TextureFrame(std::vector<std::unique_ptr<STex>> nativeTextures, int32_t width,
                           int32_t height, ColorFormat colorFormat, ColorSpace colorSpace,
                           ContextShared contextShared, bool lowBitSamples, bool upsideDown)
    : nativeTexures_(std::move(nativeTextures)),
      width_(width),
      height_(height),
      colorFormat_(colorFormat),
      colorSpace_(colorSpace),
      contextShared_(contextShared),
      upsideDown_(upsideDown),
      lowBitSamples_(lowBitSamples),
      syncEvent_(std::make_shared<GPUSyncEvent>(true)) {
  // Must precede the conversion, which looks at the first texture.
  LCHECK(nativeTexures_.size() > 0);
  ComputeColorConversion();
}

TextureFrame::~TextureFrame() = default;

void TextureFrame::ComputeColorConversion() {
  const int c = Code(colorFormat_);
  const bool external =
      nativeTexures_.front()->TextureType() == Oryol::TextureType::TextureExternalOES;
  // RGB codes in an ordinary texture keep the identity matrix and zero offset; an external texture
  // is converted whatever its code.
  if (!(c >= 20 || c <= 11 || c == 16 || c == 17 || external)) return;

  glm::mat4 m = colorSpace_ == ColorSpace::BT709 ? kYUVToRGBMatrix_BT709 : kYUVToRGBMatrix_BT601;
  if (!IsFullRangeColorFormat(colorFormat_)) {
    // Video range: Y from [16, 235], chroma from [16, 240] out of 255.
    m[0] *= 1.1643835f;
    // 1.1383928 is 255/224, as the luma factor is 255/219. The constant column, 16/255 times the
    // already scaled luma column, must come after that scaling: Y = 16/255 then gives 0 and
    // 235/255 gives 1.
    m[1] *= 1.1383928f;
    m[2] *= 1.1383928f;
    m[3] += -0.0627451f * m[0];
  }
  if (lowBitSamples_ && Is16BitColorFormat(colorFormat_)) {
    // 10-bit values in the low bits of 16-bit samples, normalised by 65535: scale as if by 1024.
    m[0] *= 64.0f;
    // The constant column is left alone, as it applies to values already scaled up. The chroma
    // offset is subtracted before the matrix, so it is 128/255 divided by 64.
    m[1] *= 64.0f;
    m[2] *= 64.0f;
    uvOffset_ = 0.0078431247f;
  } else {
    uvOffset_ = 0.50196f;
  }
  colorConvertMatrix_ = m;
}

void TextureFrame::EnsureUploaded() {
  if (!pendingUpload_) return;
  // The member is emptied before the call, so a nested EnsureUploaded returns at once. The
  // explicit null is needed because a moved-from function has an unspecified state.
  const std::function<void()> upload = std::move(pendingUpload_);
  pendingUpload_ = nullptr;
  upload();
}

void TextureFrame::SignalConsumed(Oryol::Gfx* gfx) { syncEvent_->Singal(gfx); }

bool TextureFrame::WaitConsumed(int32_t timeoutMs) {
  return syncEvent_->WaitSubmitedDraw(timeoutMs);
}

void TextureFrame::SetUnderlyingSample(std::shared_ptr<vlm::MediaSample> sample) {
  sample_ = std::move(sample);
}

}  // namespace zelrender
