/*
 * Mirrors one-plane BGRA pixel buffers in GL rectangle textures and keeps the two copies in step
 * through the buffer's lock hooks. Creating a texture uploads the buffer's pixels and installs the
 * hooks: a lock then reads the texture back, and a write unlock uploads the buffer. These copies
 * happen only while the cache's context is current on the calling thread. The texture object holds
 * a reference to its buffer, the buffer's hooks point back without one, and the cache holds a
 * reference to each texture until a flush or its own end retires it.
 */
#include "platform/corevideo/cv_opengl_texture_cache.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "platform/corevideo/cv_buffer_object.h"

namespace {

// Binds the rectangle texture with the pixel-store state given, and puts back what it changed:
// the renderer caches its own GL state.
class RectangleScope {
 public:
  // The keys choose the direction: GL_PACK_* for reading a texture back, GL_UNPACK_* for
  // uploading. Row length is in pixels and lets GL step over the stride's padding: 448-byte BGRA
  // rows give 448 / 4 = 112.
  RectangleScope(GLuint name, GLenum rowLengthKey, GLint rowLength, GLenum alignKey)
      : rowLengthKey_(rowLengthKey), alignKey_(alignKey) {
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &binding_);
    glGetIntegerv(rowLengthKey, &rowLength_);
    glGetIntegerv(alignKey, &align_);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    glPixelStorei(rowLengthKey, rowLength);
    glPixelStorei(alignKey, 4);
  }
  ~RectangleScope() {
    glPixelStorei(rowLengthKey_, rowLength_);
    glPixelStorei(alignKey_, align_);
    glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(binding_));
  }

 private:
  GLenum rowLengthKey_, alignKey_;
  GLint binding_ = 0, rowLength_ = 0, align_ = 4;
};

}  // namespace

class CVOpenGLTextureObject : public __CVBuffer {
 public:
  CVOpenGLTextureObject(CGLContextObj context, CVPixelBufferObject* buffer, GLuint name)
      : context_(context), buffer_(buffer), name_(name) {
    buffer_->retain();
  }

  static CVOpenGLTextureObject* From(CVBufferRef buffer) {
    return dynamic_cast<CVOpenGLTextureObject*>(buffer);
  }
  GLuint name() const { return name_; }

  // Copies the texture into the buffer when the cache's context is current here.
  void ReadBack() const {
    // GL calls act on the thread's current context, where name_ could belong to something else,
    // hence the check. After Retire the name is 0 and this does nothing.
    if (CGLGetCurrentContext() != context_ || name_ == 0) return;
    const CVPlane& plane = buffer_->planes()[0];
    RectangleScope scope(name_, GL_PACK_ROW_LENGTH, GLint(plane.bytes_per_row / 4),
                         GL_PACK_ALIGNMENT);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, plane.base);
  }

  // Copies the buffer into the texture when the cache's context is current here.
  void Upload() const {
    if (CGLGetCurrentContext() != context_ || name_ == 0) return;
    const CVPlane& plane = buffer_->planes()[0];
    RectangleScope scope(name_, GL_UNPACK_ROW_LENGTH, GLint(plane.bytes_per_row / 4),
                         GL_UNPACK_ALIGNMENT);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(buffer_->width()),
                    GLsizei(buffer_->height()), GL_BGRA, GL_UNSIGNED_BYTE, plane.base);
  }

  // Must run before this object goes away, as both hooks hold a raw pointer to it.
  void Unhook() {
    buffer_->SetLockHook(nullptr);
    buffer_->SetWriteUnlockHook(nullptr);
  }

  // Leaves the buffer with the texture's last pixels (when it can) and drops the GL texture.
  void Retire() {
    // The read back needs the GL name, so it comes before the delete.
    ReadBack();
    Unhook();
    if (CGLGetCurrentContext() == context_) glDeleteTextures(1, &name_);
    // A caller may still hold this object; with name 0 later copies are skipped and
    // CVOpenGLTextureGetName returns 0.
    name_ = 0;
  }

 protected:
  ~CVOpenGLTextureObject() override {
    Unhook();
    buffer_->release();
  }

 private:
  CGLContextObj context_;
  CVPixelBufferObject* buffer_;
  GLuint name_;
};

struct __CVOpenGLTextureCache : NSObject {
  explicit __CVOpenGLTextureCache(CGLContextObj context) : context(context) {}
  // Retires held textures too; their objects live on until the holders release them, without a GL
  // name to use.
  ~__CVOpenGLTextureCache() override { Flush(true); }

  void Flush(bool all) {
    std::vector<CVOpenGLTextureObject*> kept;
    for (CVOpenGLTextureObject* t : textures) {
      // A count of 1 means only the cache's own reference is left.
      if (all || t->retainCount() == 1) {
        t->Retire();
        t->release();
      } else {
        kept.push_back(t);
      }
    }
    textures.swap(kept);
  }

  CGLContextObj context;
  std::vector<CVOpenGLTextureObject*> textures;  // one reference each
};

CVReturn CVOpenGLTextureCacheCreate(CFAllocatorRef, CFDictionaryRef, CGLContextObj cglContext,
                                    CGLPixelFormatObj, CFDictionaryRef,
                                    CVOpenGLTextureCacheRef* cacheOut) {
  if (!cacheOut) return kCVReturnInvalidArgument;
  *cacheOut = nullptr;
  if (!cglContext) return kCVReturnInvalidArgument;
  *cacheOut = new __CVOpenGLTextureCache(cglContext);
  return kCVReturnSuccess;
}

CVReturn CVOpenGLTextureCacheCreateTextureFromImage(CFAllocatorRef,
                                                    CVOpenGLTextureCacheRef textureCache,
                                                    CVImageBufferRef sourceImage, CFDictionaryRef,
                                                    CVOpenGLTextureRef* textureOut) {
  if (!textureOut) return kCVReturnInvalidArgument;
  *textureOut = nullptr;
  CVPixelBufferObject* buffer = CVPixelBufferObject::From(sourceImage);
  // The GL calls below would otherwise go to whatever context is current.
  if (!textureCache || !buffer || CGLGetCurrentContext() != textureCache->context) {
    return kCVReturnInvalidArgument;
  }
  // CVPixelBufferCreate sets io_surface() when the attributes carry IOSurface properties.
  if (buffer->format() != kCVPixelFormatType_32BGRA || buffer->planar() ||
      !buffer->io_surface()) {
    return kCVReturnPixelBufferNotOpenGLCompatible;
  }
  const CVPlane& plane = buffer->planes()[0];
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return kCVReturnAllocationFailed;
  {
    RectangleScope scope(name, GL_UNPACK_ROW_LENGTH, GLint(plane.bytes_per_row / 4),
                         GL_UNPACK_ALIGNMENT);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, GLsizei(buffer->width()),
                 GLsizei(buffer->height()), 0, GL_BGRA, GL_UNSIGNED_BYTE, plane.base);
  }
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return kCVReturnAllocationFailed;
  }
  // The reference from new goes to the caller.
  auto* texture = new CVOpenGLTextureObject(textureCache->context, buffer, name);
  texture->retain();  // the cache's reference
  textureCache->textures.push_back(texture);
  // The hooks capture no reference: the texture already retains the buffer, so one would form a
  // cycle. The list's reference keeps the texture alive until Retire removes the hooks.
  buffer->SetLockHook([texture] { texture->ReadBack(); });
  buffer->SetWriteUnlockHook([texture] { texture->Upload(); });
  *textureOut = texture;
  return kCVReturnSuccess;
}

uint32_t CVOpenGLTextureGetTarget(CVOpenGLTextureRef texture) {
  // A retired texture still reports its target, while its name is 0.
  return CVOpenGLTextureObject::From(texture) ? GL_TEXTURE_RECTANGLE : 0;
}

uint32_t CVOpenGLTextureGetName(CVOpenGLTextureRef texture) {
  CVOpenGLTextureObject* object = CVOpenGLTextureObject::From(texture);
  return object ? object->name() : 0;
}

void CVOpenGLTextureCacheFlush(CVOpenGLTextureCacheRef textureCache, CVOptionFlags) {
  if (textureCache) textureCache->Flush(false);
}

void CVOpenGLTextureCacheRelease(CVOpenGLTextureCacheRef textureCache) {
  if (textureCache) textureCache->release();
}

size_t CVOpenGLTextureCacheTextureCount(CVOpenGLTextureCacheRef textureCache) {
  return textureCache ? textureCache->textures.size() : 0;
}
