/*
 * Supplies what the concrete loaders share: the mapping from FFmpeg formats to colour codes, the
 * closing step of a load, and GL helpers for making textures and logging errors. Loaders filter
 * the pixel format before asking for a code, since an unmapped one ends in a fatal check. The GL
 * helpers log trouble and carry on, so a caller learns of a failure only from the log.
 */
#include "TextureLoader/TextureLoader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "Core/Log.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zelrender {

ColorFormat MakeColorFormat(AVPixelFormat format, AVColorRange range) {
  // Any range but JPEG, including an unspecified one, counts as video range.
  const bool full = range == AVCOL_RANGE_JPEG;
  switch (format) {
    case AV_PIX_FMT_NV12:
      return full ? ColorFormat::NV12_Full : ColorFormat::NV12_Video;
    case AV_PIX_FMT_YUV420P:
      return full ? ColorFormat::YUV420P_Full : ColorFormat::YUV420P_Video;
    case AV_PIX_FMT_YUVJ420P:
      // The J format means full range by itself, so the range argument is ignored.
      return ColorFormat::YUV420P_Full;
    case AV_PIX_FMT_P010LE:
      return full ? ColorFormat::P010_Full : ColorFormat::P010_Video;
    case AV_PIX_FMT_YUV420P10LE:
      return full ? ColorFormat::YUV420P10_Full : ColorFormat::YUV420P10_Video;
    // 8-bit 4:2:2 and 4:4:4 have one code each, whatever the range: a user's video-range file
    // must not end the program.
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return ColorFormat::YUV422P;
    case AV_PIX_FMT_YUV422P10LE:
      return ColorFormat::YUV422P10;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return ColorFormat::YUV444P;
    case AV_PIX_FMT_YUV444P10LE:
      return ColorFormat::YUV444P10;
    case AV_PIX_FMT_RGB24:
      return ColorFormat::RGB24;
    case AV_PIX_FMT_RGBA:
      return ColorFormat::RGBA32;
    case AV_PIX_FMT_RGB48LE:
      return ColorFormat::RGB48;
    case AV_PIX_FMT_RGBA64LE:
      return ColorFormat::RGBA64;
    default:
      break;
  }
  const char* formatName = av_get_pix_fmt_name(format);
  const char* rangeName = av_color_range_name(range);
  // Both FFmpeg name functions return null for unknown values, which must not be streamed as a
  // string.
  LCHECK(false) << "pixel format: " << (formatName ? formatName : "null")
                << ", color range: " << (rangeName ? rangeName : "null");
  return ColorFormat::NV12_Video;
}

// Frames with different matrices can map to one value: SMPTE170M and unspecified both give BT601,
// so they do not prevent reuse of each other's textures.
ColorSpace MakeYuvColorSpace(AVColorSpace space) {
  return space == AVCOL_SPC_BT709 ? ColorSpace::BT709 : ColorSpace::BT601;
}

void TextureLoader::DestroyTextureFrame(const std::shared_ptr<TextureFrame>&) {}

void TextureLoader::FinishLoad(const std::shared_ptr<vlm::MediaSample>&, TextureFrame& frame) {
  // The virtual call reaches the concrete loader's own way of waiting for the GPU.
  if (syncAfterLoad_) SyncLoadingFrame();
  // The sample record carries no stream rotation yet: frames show unrotated.
  frame.SetRotation(0.0f);
}

namespace texture_loader {

const char* GlErrorName(uint32_t error) {
  switch (error) {
    case 0x0500: return "GL_INVALID_ENUM";
    case 0x0501: return "GL_INVALID_VALUE";
    case 0x0502: return "GL_INVALID_OPERATION";
    case 0x0503: return "GL_STACK_OVERFLOW";
    case 0x0504: return "GL_STACK_UNDERFLOW";
    case 0x0505:
    case 0x0507: return "GL_OUT_OF_MEMORY";
    case 0x0506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x8031: return "GL_TABLE_TOO_LARGE";
    default: return "Unknown error";
  }
}

void LogGlError(const char* file, int line) {
  // glGetError returns one recorded error and clears it. The error may stem from any earlier GL
  // call, so the file and line tell where it was noticed, not where it arose.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    Oryol::Log::Warn("glGetError: %s, file: %s, line:%d", GlErrorName(error), file, line);
}

// The last texture stays bound on return, and callers making a single texture depend on that. They
// pass names preset to 0, so a failed generation can be recognised.
void GenTextures(int count, uint32_t target, uint32_t* names, const char* file, int line) {
  glGenTextures(count, names);
  LogGlError(file, line);
  bool failed = false;
  for (int i = 0; i < count; i++) {
    if (names[i] == 0) failed = true;
    // The first bind gives the name its texture type; the parameters below apply to whatever is
    // bound.
    glBindTexture(target, names[i]);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering from blending in pixels of the opposite edge.
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  if (failed) LLOG(W) << "Warning: textureLoader generate textures failed!";
}

}  // namespace texture_loader

}  // namespace zelrender
