// The resource records of the pools: the engine part (Id, state, setup copy) and the GL names.
#pragma once

#include <cstring>

#include "Gfx/GfxSetup.h"
#include "Gfx/private/gl/glTable.h"
#include "Resource/Id.h"

namespace Oryol {
namespace _priv {

// Engine part shared by the record types. Nothing here is virtual: the pool calls Clear on the
// concrete type, so each record must define its own and end it with clearBase.
template <class SETUP>
struct resourceBase {
  // The type is written in full because the member of the same name hides it inside the struct.
  Oryol::Id Id;
  ResourceState::Code State = ResourceState::Initial;
  // Pool frame counter at the last Assign or successful UpdateState, not a count of frames lived.
  uint32_t FrameCount = 0;
  SETUP Setup;
  void clearBase() {
    Id = Oryol::Id::InvalidId();
    State = ResourceState::Initial;
    FrameCount = 0;
    Setup = SETUP();
  }
};

struct TextureAttrs {
  Oryol::Locator Locator = Oryol::Locator::NonShared();
  int Type = -1;
  PixelFormat::Code ColorFormat = PixelFormat::None;
  PixelFormat::Code DepthFormat = PixelFormat::None;
  int SampleCount = 1;
  int TextureUsage = -1;
  int Width = 0;
  int Height = 0;
  int Depth = 0;
  int NumMipMaps = 1;
  bool IsRenderTarget = false;
  bool HasDepthBuffer = false;
};

// Clear only forgets the GL names and makes no GL calls, so the objects must be deleted before it
// runs or their names are lost.
struct texture : resourceBase<TextureSetup> {
  TextureAttrs textureAttrs;
  bool wrapsNative = false;
  GLenum glTarget = 0;
  GLuint glDepthRenderbuffer = 0;
  GLuint glMSAARenderbuffer = 0;
  bool glMSAATexture = false;
  int updateFrameIndex = -1;
  uint8_t numSlots = 1;
  // Indexes glTextures, which has room for two names, so it must stay 0 or 1.
  uint8_t activeSlot = 0;
  GLuint glTextures[2] = {0, 0};
  void Clear() {
    textureAttrs = TextureAttrs();
    wrapsNative = false;
    glTarget = 0;
    glDepthRenderbuffer = glMSAARenderbuffer = 0;
    glMSAATexture = false;
    updateFrameIndex = -1;
    numSlots = 1;
    activeSlot = 0;
    glTextures[0] = glTextures[1] = 0;
    clearBase();
  }
};

struct mesh : resourceBase<MeshSetup> {
  struct buffer {
    int updateFrameIndex = -1;
    uint8_t numSlots = 1;
    uint8_t activeSlot = 0;
    GLuint glBuffers[2] = {0, 0};
  };
  enum { vb = 0, ib = 1 };
  int numVertices = 0;
  VertexLayout layout;
  int vertexUsage = -1;
  int numIndices = 0;
  int indexType = -1;
  int indexUsage = -1;
  int numPrimGroups = 0;
  PrimitiveGroup primGroups[GfxConfig::MaxNumPrimGroups];
  buffer buffers[2];
  void Clear() {
    numVertices = numIndices = numPrimGroups = 0;
    layout = VertexLayout();
    vertexUsage = indexType = indexUsage = -1;
    for (auto& g : primGroups) g = PrimitiveGroup();
    // Assigning a fresh buffer resets the names, slot counts and frame indices of both entries
    // together.
    buffers[0] = buffers[1] = buffer();
    clearBase();
  }
};

struct shader : resourceBase<ShaderSetup> {
  static constexpr int NumUniformBlockMappings = 8;
  static constexpr int NumSamplerMappings = 24;
  GLuint glProgram = 0;
  int uniformBlockMappings[NumUniformBlockMappings];
  int samplerMappings[NumSamplerMappings];
  // Zero would be a usable mapping, so unmapped is -1. An array initialiser cannot repeat -1 for
  // every element, hence the constructor.
  shader() { clearMappings(); }
  void clearMappings() {
    for (int& m : uniformBlockMappings) m = -1;
    for (int& m : samplerMappings) m = -1;
  }
  void Clear() {
    glProgram = 0;
    clearMappings();
    clearBase();
  }
};

// 16 bytes, compared and copied as a whole by the renderer's attribute cache.
struct glVertexAttr {
  uint8_t index = 0;
  uint8_t enabled = 0;
  uint8_t vbIndex = 0;
  uint8_t divisor = 0;
  uint8_t stride = 0;
  uint8_t size = 0;
  uint8_t normalized = 0;
  // Fills the eighth single byte, so offset starts at byte 8: 8 + 4 + 4 gives the asserted 16.
  // Equality leaves it out.
  uint8_t pad = 0;
  int32_t offset = 0;
  GLenum type = 0;
  bool operator==(const glVertexAttr& r) const {
    return index == r.index && enabled == r.enabled && vbIndex == r.vbIndex &&
           divisor == r.divisor && stride == r.stride && size == r.size &&
           normalized == r.normalized && offset == r.offset && type == r.type;
  }
};
static_assert(sizeof(glVertexAttr) == 16, "glVertexAttr is one 16-byte record");

struct pipeline : resourceBase<PipelineSetup> {
  // Points at a shader record without owning it. The pointer carries no stamp, so it cannot show
  // that the slot has since changed hands. The struct keyword is needed because the member hides
  // the type name.
  struct shader* shader = nullptr;
  glVertexAttr glAttrs[VertexAttr::NumVertexAttrs];
  GLenum glPrimType = 0;
  pipeline() { clearAttrs(); }
  void clearAttrs() {
    for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
      glAttrs[i] = glVertexAttr();
      // Even a cleared attribute keeps its own position as index, so entry 3 still names attribute
      // 3 while disabled.
      glAttrs[i].index = uint8_t(i);
    }
  }
  void Clear() {
    shader = nullptr;
    clearAttrs();
    glPrimType = 0;
    clearBase();
  }
};

struct renderPass : resourceBase<PassSetup> {
  // Borrowed texture records, null where an attachment is unused. Clear drops the pointers and
  // leaves the textures themselves alone.
  texture* colorTextures[GfxConfig::MaxNumColorAttachments] = {};
  texture* depthStencilTexture = nullptr;
  GLuint glFramebuffer = 0;
  GLuint glMSAAResolveFramebuffers[GfxConfig::MaxNumColorAttachments] = {};
  void Clear() {
    for (auto& t : colorTextures) t = nullptr;
    depthStencilTexture = nullptr;
    glFramebuffer = 0;
    for (auto& f : glMSAAResolveFramebuffers) f = 0;
    clearBase();
  }
};

}  // namespace _priv
}  // namespace Oryol
