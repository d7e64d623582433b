// The OpenGL 3.3 core back end of one graphics state. Every GL state it sets is mirrored in a
// cache, and a GL call is made only when the requested value differs from the cached one.
#pragma once

#include <cstdint>

#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gfxResources.h"
#include "Gfx/private/gl/OpenGLBlitter.h"

namespace Oryol {
namespace _priv {

// The cached values hold only as long as the context is changed through this object. If other code
// binds or sets something directly, a later request that equals the stale cached value is skipped
// and the context keeps the foreign state. The public reset and invalidate methods exist for such
// cases.
class glRenderer {
 public:
  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();
  bool isValid() const { return valid; }

  void resetStateCache();
  void invalidateMeshState();
  void invalidateShaderState();
  void invalidateTextureState();

  bool queryFeature(GfxFeature::Code feat) const;
  int queryGPULimit(int capabilityNumber) const;

  void commitFrame();
  const DisplayAttrs& renderTargetAttrs() const { return rtAttrs; }

  // glViewport counts y from the bottom edge, hence the flag: in a target 600 high, a rectangle
  // 100 high with its top-left origin at y 0 lies at GL y 500.
  void applyViewPort(int x, int y, int width, int height, bool originTopLeft);
  void beginPass(renderPass* pass, const PassAction* action);
  void endPass();
  void applyDrawState(pipeline* pip, mesh** meshes, int numMeshes);
  void applyUniformBlock(ShaderStage::Code stage, int blockIndex, uint32_t layoutHash,
                         const uint8_t* ptr, int byteSize);
  void applyTextures(ShaderStage::Code stage, texture** textures, int numTextures);
  void draw(int baseElement, int numElements, int numInstances);
  // Chosen over the other overload by argument count alone. All parameters are int, so dropping
  // one argument from a three-argument call still compiles and turns a base element into a group
  // index.
  void draw(int primGroupIndex, int numInstances);
  void updateVertices(mesh* msh, const void* data, int numBytes);
  void updateIndices(mesh* msh, const void* data, int numBytes);
  void updateTexture(texture* tex, const void* data, const ImageDataAttrs& offsetsAndSizes);
  void readFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                 renderPass* pass, int attachmentIndex);
  void blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1,
            int dstY1, renderPass* srcPass, renderPass* dstPass);
  void waitFinish();
  void useProgram(GLuint prog);

  // Each table has one slot more than the named enumerator, so the enum value itself is the index.
  // An enumerator added behind the named one needs a larger table, or the lookup reads past the
  // end.
  static const GLenum mapCompareFunc[CompareFunc::Always + 1];
  static const GLenum mapStencilOp[StencilOp::DecrWrap + 1];
  static const GLenum mapBlendFactor[BlendFactor::OneMinusBlendAlpha + 1];
  static const GLenum mapBlendOp[BlendOperation::ReverseSubtract + 1];
  static const GLenum mapCullFace[Face::Both + 1];

  // The shadow, read by tests that compare it with the context.
  struct cacheView {
    BlendState blend;
    DepthStencilState depthStencil;
    RasterizerState rasterizer;
    int viewport[4];
    float blendColor[4];
    GLuint vertexBuffer;
    GLuint indexBuffer;
    GLuint program;
    // A bare pointer carries no length: the texture unit cache has 16 entries, the two vertex
    // attribute caches have NumVertexAttrs.
    const GLuint* textureUnits;
    const glVertexAttr* vertexAttrs;
    const GLuint* vertexAttrBuffers;
  };
  cacheView cache() const;
  const OpenGLBlitter& Blitter() const { return blitter; }

 private:
  void applyDefaultState();
  void applyBufferDefaults();
  void applyStencilState(const DepthStencilState& state, const DepthStencilState& curState,
                         GLenum glFace);
  void bindVertexBuffer(GLuint vb);
  void bindIndexBuffer(GLuint ib);
  void updateBuffer(mesh* msh, int which, const void* data, int numBytes);

  bool valid = false;
  gfxPointers pointers;
  GLuint globalVAO = 0;
  uint64_t frameIndex = 0;
  bool rtValid = false;
  DisplayAttrs rtAttrs;
  GfxSetup gfxSetup;
  OpenGLBlitter blitter;
  renderPass* curRenderPass = nullptr;
  pipeline* curPipeline = nullptr;
  mesh* curPrimaryMesh = nullptr;

  BlendState blendStateCache;
  DepthStencilState depthStencilStateCache;
  RasterizerState rasterizerStateCache;
  int viewportCache[4] = {0, 0, 0, 0};
  // GL itself starts with a blend colour of 0, 0, 0, 0, so this cache is right only once the
  // context has been given the same value.
  float blendColorCache[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  GLuint vertexBufferCache = 0;
  // The index buffer binding belongs to the vertex array object, so binding another one changes it
  // without a BindBuffer call.
  GLuint indexBufferCache = 0;
  GLuint programCache = 0;
  GLuint textureUnitCache[16] = {};
  glVertexAttr vertexAttrCache[VertexAttr::NumVertexAttrs];
  // Kept beside the layout because VertexAttribPointer captures the buffer bound at that moment:
  // the same layout in buffer 3 and then in buffer 5 needs a new call.
  GLuint vertexAttrBufferCache[VertexAttr::NumVertexAttrs] = {};
};

}  // namespace _priv
}  // namespace Oryol
