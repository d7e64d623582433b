/*
 * Uploads planar YUV frames into three single-channel textures, for the one chroma layout the
 * loader instance was set up with. Creation, reuse and the format test rely on the frame's
 * software format, and ChromaSize gives both creation and loading the size of the chroma planes. A
 * load checks all planes first, then either uploads at once or parks the upload in the frame until
 * EnsureUploaded runs it. The frame's own colour format decides the sample width, so it must have
 * been created or matched for the sample.
 */
#include "TextureLoader/Yuv420pTextureLoader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// False means no frame or no software format; the format must not be read then. CUDA frames pass
// the later tests by the layout they hold in device memory.
bool SwFormat(const vlm::MediaSample& sample, AVPixelFormat* format, AVColorRange* range) {
  AVFrame* f = sample.frame_.get();
  if (f == nullptr) return false;
  *range = f->color_range;
  return vlm::VideoFrameSwFormat(f, format, range);
}

// The 8-bit, full-range J and 10-bit variants of a layout differ in range or sample width but
// share plane proportions, so one loader takes them all.
bool InLayout(Yuv420pTextureLoader::YuvFormat layout, AVPixelFormat format) {
  switch (layout) {
    case Yuv420pTextureLoader::YuvFormat::YUV420:
      return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
             format == AV_PIX_FMT_YUV420P10LE;
    case Yuv420pTextureLoader::YuvFormat::YUV422:
      return format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P ||
             format == AV_PIX_FMT_YUV422P10LE;
    case Yuv420pTextureLoader::YuvFormat::YUV444:
      return format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_YUVJ444P ||
             format == AV_PIX_FMT_YUV444P10LE;
  }
  return false;
}

}  // namespace

// For 1920x1080 the chroma planes are 960x540 in 4:2:0, 960x1080 in 4:2:2 and 1920x1080 in 4:4:4.
void Yuv420pTextureLoader::ChromaSize(int w, int h, int* cw, int* ch) const {
  switch (format_) {
    case YuvFormat::YUV420: *cw = w / 2; *ch = h / 2; break;
    case YuvFormat::YUV422: *cw = w / 2; *ch = h; break;
    default: *cw = w; *ch = h; break;
  }
}

bool Yuv420pTextureLoader::CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const {
  AVPixelFormat format;
  AVColorRange range;
  return sample && SwFormat(*sample, &format, &range) && InLayout(format_, format);
}

std::shared_ptr<TextureFrame> Yuv420pTextureLoader::CreateTextureFrame(
    const std::shared_ptr<vlm::MediaSample>& sample) {
  AVPixelFormat format;
  AVColorRange range;
  // Testing the layout first keeps MakeColorFormat from meeting a format that would be fatal.
  if (!sample || !SwFormat(*sample, &format, &range) || !InLayout(format_, format)) return nullptr;
  const AVFrame* f = sample->frame_.get();
  const int w = f->width, h = f->height;
  const ColorFormat color = MakeColorFormat(format, range);
  const bool wide = Is16BitColorFormat(color);
  const GLint internal = wide ? GL_R16 : GL_R8;
  const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  int cw, ch;
  ChromaSize(w, h, &cw, &ch);
  GLuint names[3] = {0, 0, 0};
  texture_loader::GenTextures(3, GL_TEXTURE_2D, names, __FILE__, __LINE__);
  for (int i = 0; i < 3; i++) {
    glBindTexture(GL_TEXTURE_2D, names[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, i == 0 ? w : cw, i == 0 ? h : ch, 0, GL_RED, type,
                 nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  texture_loader::LogGlError(__FILE__, __LINE__);
  std::vector<std::unique_ptr<STex>> texs;
  for (GLuint name : names) texs.push_back(std::make_unique<STex>(name, Oryol::TextureType::Texture2D));
  // These 10-bit formats keep their value in the low bits, so the frame is told to scale by 64: a
  // sample of 940 reads as 940/65535, about 0.0143, and becomes about 0.918.
  return std::make_shared<TextureFrame>(std::move(texs), w, h, color,
                                        MakeYuvColorSpace(f->colorspace), Shared(),
                                        /*lowBitSamples=*/wide, /*upsideDown=*/true);
}

// Range and colour space count too, since they are baked into the frame's conversion matrix.
bool Yuv420pTextureLoader::CanResuseTextureFrame(
    const std::shared_ptr<TextureFrame>& frame,
    const std::shared_ptr<vlm::MediaSample>& sample) const {
  AVPixelFormat format;
  AVColorRange range;
  if (!frame || !sample || !SwFormat(*sample, &format, &range) || !InLayout(format_, format))
    return false;
  const AVFrame* f = sample->frame_.get();
  return frame->GetColorFormat() == MakeColorFormat(format, range) &&
         frame->GetWidth() == f->width && frame->GetHeight() == f->height &&
         frame->GetColorSpace() == MakeYuvColorSpace(f->colorspace);
}

void Yuv420pTextureLoader::SyncLoadingFrame() { glFinish(); }

bool Yuv420pTextureLoader::LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                     const std::shared_ptr<TextureFrame>& frame, int32_t) {
  if (!sample || !sample->frame_ || !frame || frame->GetNativeTextures().size() != 3) return false;
  std::shared_ptr<AVFrame> avf = sample->frame_;
  // A CUDA frame has no planes the CPU can read. The host copy replaces it in avf, and the upload
  // below holds on to that copy.
  if (avf->format == AV_PIX_FMT_CUDA) {
    std::shared_ptr<AVFrame> host = vlm::CopyCUDAFrameToHost(avf);
    if (!host) return false;
    avf = host;
  }
  const bool wide = Is16BitColorFormat(frame->GetColorFormat());
  const int bytes = wide ? 2 : 1;
  const GLint internal = wide ? GL_R16 : GL_R8;
  const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  const int w = avf->width, h = avf->height;
  int cw, ch;
  ChromaSize(w, h, &cw, &ch);
  // All three planes are checked before any is uploaded, so a bad frame leaves the textures as
  // they were. It also has to happen now because a deferred upload cannot report failure. A 10-bit
  // plane 960 wide needs a stride of at least 1920 bytes.
  for (int i = 0; i < 3; i++) {
    const int pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
    if (avf->data[i] == nullptr || pw <= 0 || ph <= 0 || avf->linesize[i] < pw * bytes) {
      LLOG(E) << "yuv frame plane " << i << " does not cover " << pw << "x" << ph;
      return false;
    }
  }
  const auto& texs = frame->GetNativeTextures();
  const GLuint names[3] = {texs[0]->NativeId(), texs[1]->NativeId(), texs[2]->NativeId()};
  // Capturing avf by value keeps the pixels alive until the upload has run. Plain texture names
  // are captured, not the frame: the frame stores this closure, and owning it from inside would
  // form a cycle that is never freed.
  auto upload = [avf, names, w, h, cw, ch, internal, type, bytes] {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; i++) {
      // Row length is in pixels, so the stride is divided by the sample size: 2048 bytes of 10-bit
      // data are 1024 pixels.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, avf->linesize[i] / bytes);
      glBindTexture(GL_TEXTURE_2D, names[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, internal, i == 0 ? w : cw, i == 0 ? h : ch, 0, GL_RED, type,
                   avf->data[i]);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  if (!deferUpload_) {
    // An upload still parked from an earlier load is dropped; run later, it would overwrite the
    // new picture with the old one.
    frame->SetPendingUpload(nullptr);
    upload();
  } else {
    // Run in the middle of someone else's drawing: what it binds and sets is put back.
    frame->SetPendingUpload([upload] {
      GLint binding = 0, alignment = 4, rowLength = 0;
      // The query sees the texture unit active at that moment, which is also the one the upload
      // binds to.
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
      glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
      glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
      upload();
      glBindTexture(GL_TEXTURE_2D, GLuint(binding));
      glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    });
  }
  FinishLoad(sample, *frame);
  return true;
}

}  // namespace zelrender
