// Engine codes to GL enumerations. A code outside a table is a programming error.
#pragma once

#include "Gfx/GfxTypes.h"
#include "Gfx/private/gl/glTable.h"

namespace Oryol {
namespace _priv {

class glTypes {
 public:
  static GLenum asGLTexImageFormat(PixelFormat::Code c);
  static GLenum asGLTexImageInternalFormat(PixelFormat::Code c);
  static GLenum asGLTexImageType(PixelFormat::Code c);
  static GLenum asGLDepthAttachmentFormat(PixelFormat::Code c);
  static GLenum asGLIndexType(IndexType::Code c);
  static GLenum asGLPrimitiveType(PrimitiveType::Code c);
  static GLenum asGLShaderStage(ShaderStage::Code c);
  static GLenum asGLTexFilterMode(TextureFilterMode::Code c);
  static GLenum asGLTexWrapMode(TextureWrapMode::Code c);
  static GLenum asGLTextureTarget(TextureType::Code c);
  static GLenum asGLBufferUsage(Usage::Code c);
  static GLenum asGLCubeFaceTarget(int faceIndex);
  // The frame-buffer status as logged.
  static const char* framebufferStatusName(GLenum status);
};

}  // namespace _priv
}  // namespace Oryol
