// Copies a rectangle of colour pixels on the GPU: glBlitFramebuffer where formats and sample
// counts allow, else one textured triangle. The GL state it touches is saved and restored.
#pragma once

#include <cstdint>
#include <string>

#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gl/glTable.h"

namespace Oryol {
namespace _priv {

class OpenGLBlitter {
 public:
  struct Attachment {
    GLuint texture = 0;      // 0: nothing to sample (the default framebuffer)
    GLint framebuffer = -1;  // -1: none known, 0: the display's default framebuffer
    GLenum textureType = 0;
    struct {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    } region;
    int level = 0;
    int samples = 1;
    int width = 0;
    int height = 0;
  };
  struct BlitArgs {
    Attachment src;
    Attachment dst;
    GLenum filter = GL_LINEAR;
    std::string ToString() const;
  };

  void init(const gfxPointers& ptrs);
  void terminate();
  void blit(const BlitArgs& args);

  // Test access: the transient textures and vertex buffers kept between blits.
  GLuint cachedTexture(int index) const { return textureCache[index].texture; }
  GLuint cachedBuffer(int index) const { return bufferCache[index].buffer; }

  struct State {
    void save();
    void restore();
    bool saved = false;
    GLint activeTexture = 0;
    GLint sampler0 = 0;
    GLint texture0 = 0;
    GLint framebuffer = 0;
    GLint arrayBuffer = 0;
    GLint attrib0Enabled = 0;
    GLint program = 0;
    GLint vao = 0;
    GLboolean stencilTest = GL_FALSE, scissorTest = GL_FALSE, cullFace = GL_FALSE,
              blend = GL_FALSE;
    GLint viewport[4] = {0, 0, 0, 0};
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  };

 private:
  bool fastBlit(BlitArgs& args);
  void bindToFrameBuffer(Attachment& att, GLenum target);
  GLuint getBuffer(const uint8_t* data, int len);
  GLuint getTexture(int width, int height);

  gfxPointers pointers;
  GLuint sampler = 0;
  GLuint fbos[3] = {0, 0, 0};
  bool fboInUse[3] = {false, false, false};
  GLuint programs[3] = {0, 0, 0};
  GLuint vao = 0;
  struct bufferEntry {
    GLuint buffer = 0;
    uint8_t mem[4096];
    int len = 0;
    uint64_t lastUse = 0;
  };
  bufferEntry bufferCache[4];
  struct textureEntry {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    uint64_t lastUse = 0;
  };
  textureEntry textureCache[2];
  uint64_t useCounter = 0;
};

}  // namespace _priv
}  // namespace Oryol
