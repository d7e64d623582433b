/*
 * Uploads packed RGB and RGBA frames into a single GL texture whose storage is allocated once and
 * then refilled. One table, Layout, decides both which pixel formats are accepted and how GL must
 * read them, so the test, creation, reuse and load agree. Because a load writes into existing
 * storage, the frame must first come from CreateTextureFrame or pass the reuse test, and a picture
 * larger than its texture is refused.
 */
#include "TextureLoader/RgbTextureLoader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "av_toolbox/MediaSample.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// The first three fields are the arguments glTexImage2D needs; bytesPerPixel is for checking
// strides and turning them into pixels.
struct RgbLayout {
  GLint internal;
  GLenum format;
  GLenum type;
  int bytesPerPixel;
};

// A format outside the table returns false and leaves the output unset. A new format needs an
// entry here and a code in MakeColorFormat, which is fatal without one.
bool Layout(int format, RgbLayout* out) {
  switch (format) {
    case AV_PIX_FMT_RGB24: *out = {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case AV_PIX_FMT_RGBA: *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    case AV_PIX_FMT_RGB48LE: *out = {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 6}; return true;
    case AV_PIX_FMT_RGBA64LE: *out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8}; return true;
    default: return false;
  }
}

}  // namespace

bool RgbTextureLoader::CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const {
  RgbLayout layout;
  return sample && sample->frame_ && Layout(sample->frame_->format, &layout);
}

std::shared_ptr<TextureFrame> RgbTextureLoader::CreateTextureFrame(
    const std::shared_ptr<vlm::MediaSample>& sample) {
  RgbLayout layout;
  if (!sample || !sample->frame_ || !Layout(sample->frame_->format, &layout)) return nullptr;
  const AVFrame* f = sample->frame_.get();
  GLuint name = 0;
  texture_loader::GenTextures(1, GL_TEXTURE_2D, &name, __FILE__, __LINE__);
  // No bind is needed: GenTextures leaves its only texture bound. The null pointer reserves
  // storage that LoadFrame fills later.
  glTexImage2D(GL_TEXTURE_2D, 0, layout.internal, f->width, f->height, 0, layout.format,
               layout.type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture_loader::LogGlError(__FILE__, __LINE__);
  std::vector<std::unique_ptr<STex>> texs;
  texs.push_back(std::make_unique<STex>(name, Oryol::TextureType::Texture2D));
  // The colour space can stay unspecified, since the frame skips the YUV conversion for these
  // formats and keeps an identity matrix.
  return std::make_shared<TextureFrame>(
      std::move(texs), f->width, f->height,
      MakeColorFormat(AVPixelFormat(f->format), f->color_range), ColorSpace::Unspecified,
      Shared(), /*lowBitSamples=*/false, /*upsideDown=*/true);
}

bool RgbTextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                             const std::shared_ptr<vlm::MediaSample>& sample) const {
  RgbLayout layout;
  if (!frame || !sample || !sample->frame_ || !Layout(sample->frame_->format, &layout))
    return false;
  const AVFrame* f = sample->frame_.get();
  // The storage was made for one pixel format: another one would lose alpha or depth.
  return frame->GetWidth() == f->width && frame->GetHeight() == f->height &&
         frame->GetColorFormat() == MakeColorFormat(AVPixelFormat(f->format), f->color_range);
}

// Blocks until the GPU has completed the commands issued so far; FinishLoad calls it when syncing
// after a load is switched on.
void RgbTextureLoader::SyncLoadingFrame() { glFinish(); }

bool RgbTextureLoader::LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                 const std::shared_ptr<TextureFrame>& frame, int32_t) {
  RgbLayout layout;
  if (!sample || !sample->frame_ || !frame || frame->GetNativeTextures().empty() ||
      !Layout(sample->frame_->format, &layout))
    return false;
  const AVFrame* f = sample->frame_.get();
  // The stride must cover a full row: a 1920 pixel wide RGBA row needs at least 7680 bytes, and a
  // negative stride fails too. The size limits matter because glTexSubImage2D cannot grow the
  // texture and rejects a region beyond it.
  if (f->data[0] == nullptr || f->width <= 0 || f->height <= 0 ||
      f->linesize[0] < f->width * layout.bytesPerPixel || f->width > frame->GetWidth() ||
      f->height > frame->GetHeight()) {
    LLOG(E) << "rgb frame does not fit its texture: " << f->width << "x" << f->height;
    return false;
  }
  // An alignment of 1 stops GL from rounding the start of each row up to its default 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, f->linesize[0] / layout.bytesPerPixel);
  glBindTexture(GL_TEXTURE_2D, frame->GetNativeTextures()[0]->NativeId());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f->width, f->height, layout.format, layout.type,
                  f->data[0]);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Row length is context state, so it is cleared lest later uploads with tightly packed rows read
  // with this frame's stride.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  FinishLoad(sample, *frame);
  return true;
}

}  // namespace zelrender
