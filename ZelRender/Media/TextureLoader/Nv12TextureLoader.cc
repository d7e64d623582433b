/*
 * Uploads two-plane video frames into a pair of GL textures, one for luma and one for interleaved
 * chroma at half size. The format test, creation and reuse all start from the frame's software
 * format, so a hardware frame is judged by the pixels it holds. Creation allocates empty storage
 * and fixes the colour conversion; a load then obtains host-readable planes, checks their row
 * sizes, uploads both and ends in FinishLoad. The load does not compare formats with the frame, so
 * the caller must have created or matched the frame for the sample.
 */
#include "TextureLoader/Nv12TextureLoader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace zelrender {

namespace {

// A false result means the sample holds no frame or no software format was found; the outputs may
// then be unset, so callers test the result before they look at the format.
bool SwFormat(const vlm::MediaSample& sample, AVPixelFormat* format, AVColorRange* range) {
  AVFrame* f = sample.frame_.get();
  if (f == nullptr) return false;
  *range = f->color_range;
  return vlm::VideoFrameSwFormat(f, format, range);
}

// Both formats store U and V as pairs in the second plane, which is why a single two-channel
// texture serves for chroma.
bool IsTwoPlane(AVPixelFormat format) {
  return format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_P010LE;
}

// Each plane's rows must hold the bytes the upload reads.
bool PlaneFits(const uint8_t* data, size_t lineSize, size_t rowBytes, int rows) {
  return data != nullptr && rows > 0 && rowBytes > 0 && lineSize >= rowBytes;
}

}  // namespace

bool Nv12TextureLoader::CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const {
  AVPixelFormat format;
  AVColorRange range;
  // A VideoToolbox buffer of any other layout has no two planes to upload.
  return sample && SwFormat(*sample, &format, &range) && IsTwoPlane(format);
}

std::shared_ptr<TextureFrame> Nv12TextureLoader::CreateTextureFrame(
    const std::shared_ptr<vlm::MediaSample>& sample) {
  AVPixelFormat format;
  AVColorRange range;
  // The format test must come before MakeColorFormat below, which is fatal for a format it has no
  // code for.
  if (!sample || !SwFormat(*sample, &format, &range) || !IsTwoPlane(format)) return nullptr;
  const AVFrame* f = sample->frame_.get();
  const int w = f->width, h = f->height;
  const bool wide = format == AV_PIX_FMT_P010LE;
  GLuint names[2] = {0, 0};
  glActiveTexture(GL_TEXTURE0);
  texture_loader::GenTextures(2, GL_TEXTURE_2D, names, __FILE__, __LINE__);
  const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  // GenTextures leaves the last name bound, so the luma texture has to be bound again before its
  // storage is made.
  glBindTexture(GL_TEXTURE_2D, names[0]);
  // A null pixel pointer allocates storage without filling it. A 1920x1080 p010le frame gets R16
  // at 1920x1080 here and RG16 at 960x540 below.
  glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_R16 : GL_R8, w, h, 0, GL_RED, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, names[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RG16 : GL_RG8, w / 2, h / 2, 0, GL_RG, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture_loader::LogGlError(__FILE__, __LINE__);
  std::vector<std::unique_ptr<STex>> texs;
  for (GLuint name : names) texs.push_back(std::make_unique<STex>(name, Oryol::TextureType::Texture2D));
  // p010le keeps its 10 bits in the high bits of each word: read as is, no low-bit scaling.
  return std::make_shared<TextureFrame>(std::move(texs), w, h, MakeColorFormat(format, range),
                                        MakeYuvColorSpace(f->colorspace), Shared(),
                                        /*lowBitSamples=*/false, /*upsideDown=*/true);
}

// Format, range and colour space must match as well as size, because the frame computes its
// conversion matrix once, in its constructor.
bool Nv12TextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                              const std::shared_ptr<vlm::MediaSample>& sample) const {
  AVPixelFormat format;
  AVColorRange range;
  if (!frame || !sample || !SwFormat(*sample, &format, &range) || !IsTwoPlane(format)) return false;
  const AVFrame* f = sample->frame_.get();
  return frame->GetColorFormat() == MakeColorFormat(format, range) &&
         frame->GetWidth() == f->width && frame->GetHeight() == f->height &&
         frame->GetColorSpace() == MakeYuvColorSpace(f->colorspace);
}

void Nv12TextureLoader::SyncLoadingFrame() { glFinish(); }

bool Nv12TextureLoader::LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                  const std::shared_ptr<TextureFrame>& frame, int32_t) {
  if (!sample || !sample->frame_ || !frame || frame->GetNativeTextures().size() != 2) return false;
  std::shared_ptr<AVFrame> avf = sample->frame_;
  AVPixelFormat format;
  AVColorRange range = avf->color_range;
  if (!vlm::VideoFrameSwFormat(avf.get(), &format, &range) || !IsTwoPlane(format)) return false;
  // The software format was read from the CUDA frame above; from here on, sizes, strides and plane
  // pointers come from the host copy.
  if (avf->format == AV_PIX_FMT_CUDA) {
    std::shared_ptr<AVFrame> host = vlm::CopyCUDAFrameToHost(avf);
    if (!host) {
      LLOG(E) << "copy cuda frame error" << ", width:" << avf->width << ", height:" << avf->height;
      return false;
    }
    avf = host;
  }
  int w = avf->width, h = avf->height;
  const uint8_t* planes[2] = {avf->data[0], avf->data[1]};
  // A negative stride becomes 0 and so fails PlaneFits, instead of turning into a huge unsigned
  // value that would pass it.
  size_t lines[2] = {size_t(std::max(avf->linesize[0], 0)), size_t(std::max(avf->linesize[1], 0))};
  CVPixelBufferRef buffer = nullptr;
  if (avf->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    // FFmpeg keeps the pixel buffer in data[3] of a VideoToolbox frame; the size and planes are
    // then taken from that buffer.
    buffer = reinterpret_cast<CVPixelBufferRef>(avf->data[3]);
    if (buffer == nullptr || CVPixelBufferGetPlaneCount(buffer) < 2) return false;
    w = int(CVPixelBufferGetWidth(buffer));
    h = int(CVPixelBufferGetHeight(buffer));
    // The plane addresses may be read only while the lock is held. Past this point a failure is
    // recorded in fits instead of returning at once, so that the unlock is reached.
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    for (int i = 0; i < 2; i++) {
      lines[i] = CVPixelBufferGetBytesPerRowOfPlane(buffer, i);
      planes[i] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, i));
    }
  }
  const int bytes = format == AV_PIX_FMT_P010LE ? 2 : 1;
  // A chroma row holds w / 2 pairs: for w = 1920 that is 1920 bytes in nv12 and 3840 in p010le. A
  // width or height of 1 leaves no chroma and is refused.
  const bool fits = w > 0 && h > 0 && PlaneFits(planes[0], lines[0], size_t(w) * bytes, h) &&
                    PlaneFits(planes[1], lines[1], size_t(w / 2) * 2 * bytes, h / 2);
  if (fits) {
    const GLenum type = bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    const auto& texs = frame->GetNativeTextures();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts row length in pixels, not bytes: a p010le stride of 4096 bytes gives 2048 here
    // and, at two samples a pair, 1024 for chroma.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(lines[0] / bytes));
    glBindTexture(GL_TEXTURE_2D, texs[0]->NativeId());
    // Storage is specified anew on each load, so the upload takes its size from the buffer and not
    // from the frame record.
    glTexImage2D(GL_TEXTURE_2D, 0, bytes == 2 ? GL_R16 : GL_R8, w, h, 0, GL_RED, type, planes[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(lines[1] / 2 / bytes));
    glBindTexture(GL_TEXTURE_2D, texs[1]->NativeId());
    glTexImage2D(GL_TEXTURE_2D, 0, bytes == 2 ? GL_RG16 : GL_RG8, w / 2, h / 2, 0, GL_RG, type,
                 planes[1]);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  // glTexImage2D has finished reading client memory when it returns, so the buffer can be released
  // before the GPU has used the texture.
  if (buffer != nullptr) CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  if (!fits) {
    LLOG(E) << "nv12 frame planes do not cover " << w << "x" << h;
    return false;
  }
  FinishLoad(sample, *frame);
  return true;
}

}  // namespace zelrender
