// What the GL implementation offers, probed once per process, and the GL fence.
#pragma once

#include <cstdint>

#include "Gfx/GfxTypes.h"
#include "Gfx/private/gl/glTable.h"

namespace Oryol {
namespace _priv {

class glCaps {
 public:
  enum Flavour { GL_CORE_3_3 = 0, GLES2 = 1, GLES3 = 2 };
  enum Limit {
    MaxTextureSize = 0,
    MaxCubeMapTextureSize,
    MaxViewPortWidth,
    MaxViewPortHeight,
    MaxVertexAttribs,
    MaxVertexUniformComponents,
    MaxVaryingVectors,  // stays 0
    MaxCombinedTextureImageUnits,
    MaxVertexTextureImageUnits,
    MaxFragmentUniformComponents,
    NumLimits,
  };
  enum Feature {
    TextureCompressionDXT = 0,
    TextureCompressionPVRTC,
    TextureCompressionETC2,
    TextureCompressionATC,
    TextureFloat,
    TextureHalfFloat,
    InstancedArrays,
    DebugOutput,
    MSAARenderTargets,
    PackedDepthStencil,
    MapBuffer,
    MultipleRenderTarget,
    Texture3D,
    TextureArray,
    MSAATexture,
    TextureFormatBGRA8888,
    YUVTarget,
    NumFeatures,
  };

  // Probes under a process-wide once flag; later calls do nothing.
  static void Setup(Flavour flavour);
  static void Discard() {}
  static bool IsValid() { return state.isValid != 0; }
  static bool HasFeature(Feature feat) { return state.features[feat]; }
  static int IntLimit(Limit limit) { return state.intLimits[limit]; }
  static bool HasTextureFormat(PixelFormat::Code fmt);

  static void VertexAttribDivisor(GLuint index, GLuint divisor);
  static void DrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances);
  static void DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* offset,
                                    GLsizei instances);

  struct _state {
    int isValid = 0;
    int flavour = 0;
    int intLimits[NumLimits] = {};
    bool features[NumFeatures] = {};
  };
  static _state state;

 private:
  static void setupFeatures(Flavour flavour);
  static void setupLimits(Flavour flavour);
  static void printInfo(Flavour flavour);
  static void printString(GLenum glEnum, const char* name, bool replaceSpaceWithNewLine);
};

class glFence {
 public:
  glFence() = default;
  ~glFence();
  glFence(const glFence&) = delete;
  glFence& operator=(const glFence&) = delete;

  // Replaces a pending fence by one after every command submitted so far.
  void Singal(void* gfx);
  // The fence is gone afterwards, whatever the wait returned.
  SyncWaitState::Code CpuWait(int64_t timeoutNs);
  bool IsPending() const { return glSync_ != nullptr; }

 private:
  GLsync glSync_ = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
