/*
 * Draws through GL while keeping a copy of the state it has set, so that calls which would change
 * nothing are skipped. A pass runs from beginPass through applyDrawState, applyTextures,
 * applyUniformBlock and draw to endPass, and commitFrame closes the frame. applyDrawState makes a
 * pipeline current, or sets it to null when something is missing, and the later apply and draw
 * calls then do nothing. Code that changes GL bindings by other means has to call the matching
 * invalidate method or resetStateCache, or the copy no longer matches GL.
 */
#include "Gfx/private/gl/glRenderer.h"

#include <cmath>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/private/gl/glCaps.h"
#include "Gfx/private/gl/glTypes.h"
#include "Gfx/private/qt/qtDisplayMgr.h"

namespace Oryol {
namespace _priv {

// The map tables are indexed directly by enum values from a pipeline's setup, without a range
// check, so their order has to follow those enums: comparison value 3 gives GL_LEQUAL.
const GLenum glRenderer::mapCompareFunc[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                             GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
const GLenum glRenderer::mapStencilOp[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                           GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
// Value 4 gives GL_SRC_ALPHA and value 5 GL_ONE_MINUS_SRC_ALPHA, the usual pair for transparency.
const GLenum glRenderer::mapBlendFactor[] = {
    GL_ZERO,           GL_ONE,
    GL_SRC_COLOR,      GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,      GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_COLOR,      GL_ONE_MINUS_DST_COLOR,
    GL_DST_ALPHA,      GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA,
    GL_ONE_MINUS_CONSTANT_ALPHA};
const GLenum glRenderer::mapBlendOp[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};
const GLenum glRenderer::mapCullFace[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};

namespace {
inline GLboolean glBool(bool b) { return b ? GL_TRUE : GL_FALSE; }
inline void enableIf(GLenum cap, bool on) {
  if (on) {
    glt->Enable(cap);
  } else {
    glt->Disable(cap);
  }
}
// Turns channel bits into the four flags of glColorMask: Red | Alpha gives true, false, false,
// true.
inline void applyColorMask(uint32_t mask) {
  glt->ColorMask(glBool(mask & PixelChannel::Red), glBool(mask & PixelChannel::Green),
                 glBool(mask & PixelChannel::Blue), glBool(mask & PixelChannel::Alpha));
}
constexpr uint32_t allChannels =
    PixelChannel::Red | PixelChannel::Green | PixelChannel::Blue | PixelChannel::Alpha;
}  // namespace

// May run once until discard. The vertex array comes before applyDefaultState because attribute
// calls need one bound in a core profile, and the blitter is started last, when the pointers are
// set.
void glRenderer::setup(const GfxSetup& setup, const gfxPointers& ptrs) {
  o_assert(!valid);
  valid = true;
  pointers = ptrs;
  gfxSetup = setup;
  frameIndex = 0;
  glt->GenVertexArrays(1, &globalVAO);
  glt->BindVertexArray(globalVAO);
  // Lets the vertex shader choose the size of points through gl_PointSize.
  glt->Enable(GL_VERTEX_PROGRAM_POINT_SIZE);
  applyDefaultState();
  blitter.init(pointers);
}

// The blitter is shut down while the pointers are still set, and attributes are reset while the
// vertex array that holds them is still bound; only then is that array deleted.
void glRenderer::discard() {
  o_assert(valid);
  blitter.terminate();
  applyBufferDefaults();
  glt->UseProgram(0);
  curRenderPass = nullptr;
  curPipeline = nullptr;
  curPrimaryMesh = nullptr;
  programCache = 0;
  for (GLuint& t : textureUnitCache) t = 0;
  glt->DeleteVertexArrays(1, &globalVAO);
  globalVAO = 0;
  pointers = gfxPointers();
  valid = false;
}

// Unbinds the buffers, disables the attributes this class enabled and empties the matching caches.
// The index binding and the enabled flags belong to the bound vertex array, so globalVAO has to be
// the bound one.
void glRenderer::applyBufferDefaults() {
  glt->BindBuffer(GL_ARRAY_BUFFER, 0);
  vertexBufferCache = 0;
  glt->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  indexBufferCache = 0;
  for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
    // The cache is the record of which attributes are on, so it has to be read before the next
    // loop wipes it.
    if (vertexAttrCache[i].enabled) glt->DisableVertexAttribArray(vertexAttrCache[i].index);
  }
  for (int i = 0; i < VertexAttr::NumVertexAttrs; i++) {
    vertexAttrCache[i] = glVertexAttr();
    vertexAttrBufferCache[i] = 0;
  }
}

// Gives GL and the caches a common starting point. applyDrawState sends just the differences from
// the cached state, so if a default in one of the state structs changes, the GL call here has to
// change with it.
void glRenderer::applyDefaultState() {
  depthStencilStateCache = DepthStencilState();
  glt->Enable(GL_DEPTH_TEST);
  glt->DepthFunc(GL_ALWAYS);
  glt->DepthMask(GL_FALSE);
  glt->Disable(GL_STENCIL_TEST);
  glt->StencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
  glt->StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glt->StencilMask(0xFFFFFFFF);

  blendStateCache = BlendState();
  glt->Disable(GL_BLEND);
  glt->BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glt->BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glt->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (float& c : blendColorCache) c = 1.0f;
  glt->BlendColor(1.0f, 1.0f, 1.0f, 1.0f);

  rasterizerStateCache = RasterizerState();
  glt->Disable(GL_CULL_FACE);
  // applyDrawState does not touch the winding, so clockwise front faces hold for all pipelines.
  glt->FrontFace(GL_CW);
  glt->CullFace(GL_BACK);
  glt->Disable(GL_POLYGON_OFFSET_FILL);
  glt->Disable(GL_SCISSOR_TEST);
  glt->Enable(GL_DITHER);
  glt->Enable(GL_MULTISAMPLE);

  applyBufferDefaults();
}

// For use after other code has changed GL state behind the caches. The vertex array is bound first
// because applyDefaultState resets the attributes of whichever one is bound.
void glRenderer::resetStateCache() {
  glt->BindVertexArray(globalVAO);
  applyDefaultState();
  glt->UseProgram(0);
  programCache = 0;
  for (GLuint& t : textureUnitCache) t = 0;
}

// glFactory calls this around buffer creation and before it deletes buffers.
void glRenderer::invalidateMeshState() { applyBufferDefaults(); }

// Sets program 0 in GL as well as in the cache, so the next useProgram with a real name issues its
// call.
void glRenderer::invalidateShaderState() {
  glt->UseProgram(0);
  programCache = 0;
}

// Forgets the cached names without unbinding anything; the next real texture name differs from 0
// and is bound again.
void glRenderer::invalidateTextureState() {
  for (GLuint& t : textureUnitCache) t = 0;
}

// Translates feature numbers by hand because glCaps orders its features differently: number 2 asks
// for ATC and 3 for ETC2, while glCaps has ETC2 at 2 and ATC at 3. Some numbers have a fixed
// answer, and unknown ones give false.
bool glRenderer::queryFeature(GfxFeature::Code feat) const {
  switch (int(feat)) {
    case 0: return glCaps::HasFeature(glCaps::TextureCompressionDXT);
    case 1: return glCaps::HasFeature(glCaps::TextureCompressionPVRTC);
    case 2: return glCaps::HasFeature(glCaps::TextureCompressionATC);
    case 3: return glCaps::HasFeature(glCaps::TextureCompressionETC2);
    case 4: return glCaps::HasFeature(glCaps::TextureFloat);
    case 5: return glCaps::HasFeature(glCaps::TextureHalfFloat);
    case 6: return glCaps::HasFeature(glCaps::InstancedArrays);
    case 7: return true;
    case 8: return false;
    case 9: return glCaps::HasFeature(glCaps::MSAARenderTargets);
    case 10: return glCaps::HasFeature(glCaps::MapBuffer);
    case 11: return glCaps::HasFeature(glCaps::MultipleRenderTarget);
    case 12: return glCaps::HasFeature(glCaps::Texture3D);
    case 13: return glCaps::HasFeature(glCaps::TextureArray);
    case 14: return true;
    case 15: return glCaps::HasFeature(glCaps::TextureFormatBGRA8888);
    case 16: return glCaps::HasFeature(glCaps::YUVTarget);
    default: return false;
  }
}

int glRenderer::queryGPULimit(int capabilityNumber) const {
  if (capabilityNumber == GPUCapability::MaxTextureSize) {
    return glCaps::IntLimit(glCaps::MaxTextureSize);
  }
  o_error("capabilityNumber :%d has no implementation\n", capabilityNumber);
}

// Drops the current pipeline and mesh, so the next frame has to call applyDrawState before it
// draws. frameIndex is what the update methods compare to notice a second update within one frame.
void glRenderer::commitFrame() {
  rtValid = false;
  curRenderPass = nullptr;
  curPipeline = nullptr;
  curPrimaryMesh = nullptr;
  frameIndex++;
}

// GL counts y from the bottom edge, so a top-left rectangle is flipped using the height of the
// current target: target height 600, y 10 and rectangle height 100 give 600 - 110 = 490. beginPass
// sets that height and has to come first.
void glRenderer::applyViewPort(int x, int y, int width, int height, bool originTopLeft) {
  if (originTopLeft) y = rtAttrs.FramebufferHeight - (y + height);
  if (viewportCache[0] == x && viewportCache[1] == y && viewportCache[2] == width &&
      viewportCache[3] == height) {
    return;
  }
  viewportCache[0] = x;
  viewportCache[1] = y;
  viewportCache[2] = width;
  viewportCache[3] = height;
  glt->Viewport(x, y, width, height);
}

// Binds the target, sets the full viewport, opens the write masks and clears what the action asks
// for. A null pass means the display manager's default framebuffer; a null action is not allowed.
void glRenderer::beginPass(renderPass* pass, const PassAction* action) {
  o_assert(action != nullptr);
  if (pass != nullptr) {
    const texture* first = pass->colorTextures[0];
    o_assert(first != nullptr);
    const TextureAttrs& ta = first->textureAttrs;
    // The first color texture describes the target, but depth may come from another record, whose
    // format then replaces the one set here.
    rtAttrs = DisplayAttrs::FromTextureAttrs(ta.Width, ta.Height, ta.ColorFormat, ta.DepthFormat,
                                             ta.SampleCount);
    if (pass->depthStencilTexture != nullptr) {
      rtAttrs.DepthPixelFormat = pass->depthStencilTexture->textureAttrs.DepthFormat;
    }
    glt->BindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    GLenum drawBuffers[GfxConfig::MaxNumColorAttachments];
    int n = 0;
    // Draw buffers end at the first empty attachment, so color textures have to be filled from 0
    // without gaps: with textures at 0 and 2, just attachment 0 is drawn to.
    while (n < GfxConfig::MaxNumColorAttachments && pass->colorTextures[n] != nullptr) {
      drawBuffers[n] = GL_COLOR_ATTACHMENT0 + n;
      n++;
    }
    glt->DrawBuffers(n, drawBuffers);
  } else {
    rtAttrs = pointers.displayMgr->GetDisplayAttrs();
    pointers.displayMgr->glBindDefaultFramebuffer(GL_FRAMEBUFFER);
  }
  curRenderPass = pass;
  rtValid = true;

  // Each pass starts with the full viewport, so a smaller one from an earlier pass does not carry
  // over.
  if (viewportCache[0] != 0 || viewportCache[1] != 0 ||
      viewportCache[2] != rtAttrs.FramebufferWidth ||
      viewportCache[3] != rtAttrs.FramebufferHeight) {
    viewportCache[0] = 0;
    viewportCache[1] = 0;
    viewportCache[2] = rtAttrs.FramebufferWidth;
    viewportCache[3] = rtAttrs.FramebufferHeight;
    glt->Viewport(0, 0, rtAttrs.FramebufferWidth, rtAttrs.FramebufferHeight);
  }
  // Clears honour the scissor test and the write masks.
  if (rasterizerStateCache.ScissorTestEnabled) {
    rasterizerStateCache.ScissorTestEnabled = 0;
    glt->Disable(GL_SCISSOR_TEST);
  }
  if (blendStateCache.ColorWriteMask != allChannels) {
    blendStateCache.ColorWriteMask = allChannels;
    glt->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  if (!depthStencilStateCache.DepthWriteEnabled) {
    depthStencilStateCache.DepthWriteEnabled = 1;
    glt->DepthMask(GL_TRUE);
  }
  if (depthStencilStateCache.StencilWriteMask != 0xFF) {
    depthStencilStateCache.StencilWriteMask = 0xFF;
    glt->StencilMask(0xFF);
  }

  // Offscreen attachments are cleared one by one, each with its own color. The flag is shifted by
  // the attachment number, so attachment 2 tests ClearC0 << 2.
  if (pass != nullptr) {
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
      if (pass->colorTextures[i] != nullptr && (action->Flags & (PassAction::ClearC0 << i))) {
        glt->ClearBufferfv(GL_COLOR, i, &action->Color[i][0]);
      }
    }
    // Depth and stencil share one flag and are cleared together.
    if (pass->depthStencilTexture != nullptr && (action->Flags & PassAction::ClearDS)) {
      glt->ClearBufferfi(GL_DEPTH_STENCIL, 0, action->Depth, action->Stencil);
    }
  } else {
    GLbitfield mask = 0;
    // Just the first clear color counts for the default framebuffer. The bits are collected so
    // that one call clears everything.
    if (action->Flags & PassAction::ClearC0) {
      const glm::vec4& c = action->Color[0];
      glt->ClearColor(c.x, c.y, c.z, c.w);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (action->Flags & PassAction::ClearDS) {
      glt->ClearDepth(action->Depth);
      glt->ClearStencil(action->Stencil);
      mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    if (mask != 0) glt->Clear(mask);
  }
}

// Resolves multisampled colors into their textures and returns to the default framebuffer. Until
// this has run, the textures of a multisampled pass do not hold what was drawn.
void glRenderer::endPass() {
  renderPass* pass = curRenderPass;
  if (pass != nullptr) {
    const texture* first = pass->colorTextures[0];
    if (first != nullptr && first->glMSAARenderbuffer != 0 && !first->glMSAATexture) {
      glt->BindFramebuffer(GL_READ_FRAMEBUFFER, pass->glFramebuffer);
      const int w = first->textureAttrs.Width;
      const int h = first->textureAttrs.Height;
      for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
        if (pass->colorTextures[i] == nullptr) break;
        glt->BindFramebuffer(GL_DRAW_FRAMEBUFFER, pass->glMSAAResolveFramebuffers[i]);
        // The read buffer picks attachment i of the multisampled framebuffer, and the draw side
        // holds just texture i. Both rectangles are equal because a multisample resolve cannot
        // scale.
        glt->ReadBuffer(GL_COLOR_ATTACHMENT0 + i);
        const GLenum att0 = GL_COLOR_ATTACHMENT0;
        glt->DrawBuffers(1, &att0);
        glt->BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
    }
  }
  pointers.displayMgr->glBindDefaultFramebuffer(GL_FRAMEBUFFER);
  curRenderPass = nullptr;
  rtValid = false;
}

// Sends the stencil settings of one face, group by group. Function, reference value and read mask
// travel in one GL call, so a change in one of them sends all three; the reference value and the
// masks are shared by both faces.
void glRenderer::applyStencilState(const DepthStencilState& state,
                                   const DepthStencilState& curState, GLenum glFace) {
  const StencilState& s = glFace == GL_FRONT ? state.StencilFront : state.StencilBack;
  const StencilState& c = glFace == GL_FRONT ? curState.StencilFront : curState.StencilBack;
  if (s.CmpFunc != c.CmpFunc || state.StencilReadMask != curState.StencilReadMask ||
      state.StencilRef != curState.StencilRef) {
    glt->StencilFuncSeparate(glFace, mapCompareFunc[s.CmpFunc], GLint(state.StencilRef),
                             state.StencilReadMask);
  }
  if (s.FailOp != c.FailOp || s.DepthFailOp != c.DepthFailOp || s.PassOp != c.PassOp) {
    glt->StencilOpSeparate(glFace, mapStencilOp[s.FailOp], mapStencilOp[s.DepthFailOp],
                           mapStencilOp[s.PassOp]);
  }
  if (state.StencilWriteMask != curState.StencilWriteMask) {
    glt->StencilMaskSeparate(glFace, state.StencilWriteMask);
  }
}

// Relies on vertexBufferCache matching GL: a GL_ARRAY_BUFFER bind made elsewhere has to be
// followed by invalidateMeshState, or this may skip a needed call.
void glRenderer::bindVertexBuffer(GLuint vb) {
  if (vb != vertexBufferCache) {
    vertexBufferCache = vb;
    glt->BindBuffer(GL_ARRAY_BUFFER, vb);
  }
}

// The index binding is stored in the bound vertex array, so the cached name holds for globalVAO.
void glRenderer::bindIndexBuffer(GLuint ib) {
  if (ib != indexBufferCache) {
    indexBufferCache = ib;
    glt->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
  }
}

// Makes a pipeline and its meshes current. It first checks what the draw will need and on a gap
// sets curPipeline to null, which turns the following apply and draw calls into no-ops. Then it
// sends the state that differs from the caches, group by group.
void glRenderer::applyDrawState(pipeline* pip, mesh** meshes, int numMeshes) {
  if (pip == nullptr || numMeshes <= 0 || pip->shader == nullptr) {
    curPipeline = nullptr;
    return;
  }
  for (int i = 0; i < numMeshes; i++) {
    if (meshes[i] == nullptr) {
      curPipeline = nullptr;
      return;
    }
  }
  // An enabled attribute needs a mesh in its slot: vbIndex 1 with a single mesh passed drops the
  // draw.
  for (const glVertexAttr& a : pip->glAttrs) {
    if (a.enabled && a.vbIndex >= numMeshes) {
      curPipeline = nullptr;
      return;
    }
  }
  curPipeline = pip;
  const PipelineSetup& setup = pip->Setup;

  const DepthStencilState& ds = setup.DepthStencilState;
  if (ds != depthStencilStateCache) {
    // cur refers to the cache itself, not to a copy, so the cache may be overwritten only after
    // the last comparison. The blend and rasterizer groups below work the same way.
    const DepthStencilState& cur = depthStencilStateCache;
    if (ds.Hash != cur.Hash) {
      if (ds.DepthCmpFunc != cur.DepthCmpFunc) glt->DepthFunc(mapCompareFunc[ds.DepthCmpFunc]);
      if (ds.DepthWriteEnabled != cur.DepthWriteEnabled) {
        glt->DepthMask(glBool(ds.DepthWriteEnabled));
      }
      if (ds.StencilEnabled != cur.StencilEnabled) enableIf(GL_STENCIL_TEST, ds.StencilEnabled);
    }
    if (ds.StencilFront.Hash != cur.StencilFront.Hash) applyStencilState(ds, cur, GL_FRONT);
    if (ds.StencilBack.Hash != cur.StencilBack.Hash) applyStencilState(ds, cur, GL_BACK);
    depthStencilStateCache = ds;
  }

  const BlendState& bs = setup.BlendState;
  if (bs != blendStateCache) {
    const BlendState& cur = blendStateCache;
    if (bs.BlendEnabled != cur.BlendEnabled) enableIf(GL_BLEND, bs.BlendEnabled);
    // GL takes the four factors in one call, so one changed factor sends the others again.
    if (bs.SrcFactorRGB != cur.SrcFactorRGB || bs.DstFactorRGB != cur.DstFactorRGB ||
        bs.SrcFactorAlpha != cur.SrcFactorAlpha || bs.DstFactorAlpha != cur.DstFactorAlpha) {
      glt->BlendFuncSeparate(mapBlendFactor[bs.SrcFactorRGB], mapBlendFactor[bs.DstFactorRGB],
                             mapBlendFactor[bs.SrcFactorAlpha], mapBlendFactor[bs.DstFactorAlpha]);
    }
    if (bs.OpRGB != cur.OpRGB || bs.OpAlpha != cur.OpAlpha) {
      glt->BlendEquationSeparate(mapBlendOp[bs.OpRGB], mapBlendOp[bs.OpAlpha]);
    }
    if (bs.ColorWriteMask != cur.ColorWriteMask) applyColorMask(bs.ColorWriteMask);
    blendStateCache = bs;
  }

  const glm::vec4& bc = setup.BlendColor;
  // Unordered: a NaN always counts as a change.
  if (!(bc.x == blendColorCache[0]) || !(bc.y == blendColorCache[1]) ||
      !(bc.z == blendColorCache[2]) || !(bc.w == blendColorCache[3])) {
    blendColorCache[0] = bc.x;
    blendColorCache[1] = bc.y;
    blendColorCache[2] = bc.z;
    blendColorCache[3] = bc.w;
    glt->BlendColor(bc.x, bc.y, bc.z, bc.w);
  }

  const RasterizerState& rs = setup.RasterizerState;
  if (rs != rasterizerStateCache) {
    const RasterizerState& cur = rasterizerStateCache;
    if (rs.CullFaceEnabled != cur.CullFaceEnabled) enableIf(GL_CULL_FACE, rs.CullFaceEnabled);
    if (rs.CullFace != cur.CullFace) glt->CullFace(mapCullFace[rs.CullFace]);
    if (rs.ScissorTestEnabled != cur.ScissorTestEnabled) {
      enableIf(GL_SCISSOR_TEST, rs.ScissorTestEnabled);
    }
    if (rs.DitherEnabled != cur.DitherEnabled) enableIf(GL_DITHER, rs.DitherEnabled);
    if (rs.SampleCount != cur.SampleCount) enableIf(GL_MULTISAMPLE, rs.SampleCount >= 2);
    rasterizerStateCache = rs;
  }

  useProgram(pip->shader->glProgram);

  curPrimaryMesh = meshes[0];
  // The first mesh supplies the indices and primitive groups for draw; further meshes add just
  // vertex data. activeSlot is read here, so after a streamed vertex update the mesh has to be
  // applied again before the new data is drawn.
  const mesh::buffer& ib = meshes[0]->buffers[mesh::ib];
  bindIndexBuffer(ib.glBuffers[ib.activeSlot]);

  for (int loc = 0; loc < VertexAttr::NumVertexAttrs; loc++) {
    const glVertexAttr& attr = pip->glAttrs[loc];
    glVertexAttr& cur = vertexAttrCache[loc];
    // A disabled attribute was not checked above and may name a slot without a mesh, so it falls
    // back to mesh 0; its buffer is then compared but not handed to GL.
    const mesh* msh = meshes[attr.vbIndex < numMeshes ? attr.vbIndex : 0];
    const mesh::buffer& vbuf = msh->buffers[mesh::vb];
    const GLuint vb = vbuf.glBuffers[vbuf.activeSlot];
    // The buffer is compared too, because two meshes with the same layout have equal attributes
    // and differ just in their buffers.
    if (attr == cur && vb == vertexAttrBufferCache[loc]) continue;
    if (attr.enabled) {
      vertexAttrBufferCache[loc] = vb;
      // glVertexAttribPointer takes its buffer from the current GL_ARRAY_BUFFER binding, so the
      // bind has to come first. The offset is a byte position in that buffer, passed as a pointer.
      bindVertexBuffer(vb);
      glt->VertexAttribPointer(attr.index, attr.size, attr.type, attr.normalized, attr.stride,
                               reinterpret_cast<const void*>(intptr_t(attr.offset)));
      if (!cur.enabled) glt->EnableVertexAttribArray(attr.index);
    } else if (cur.enabled) {
      glt->DisableVertexAttribArray(attr.index);
    }
    // Also runs for a disabled attribute, because the whole attr, divisor included, is copied into
    // the cache next.
    if (attr.divisor != cur.divisor) glCaps::VertexAttribDivisor(attr.index, attr.divisor);
    cur = attr;
  }
}

// Binds the textures of one stage for the pipeline set by applyDrawState, so it has to follow that
// call. A null texture cancels the coming draws before anything is bound.
void glRenderer::applyTextures(ShaderStage::Code stage, texture** textures, int numTextures) {
  if (curPipeline == nullptr || numTextures <= 0) return;
  for (int i = 0; i < numTextures; i++) {
    if (textures[i] == nullptr) {
      curPipeline = nullptr;
      return;
    }
  }
  const shader* shd = curPipeline->shader;
  for (int i = 0; i < numTextures; i++) {
    // Fragment slots start at entry 8, as glFactory::initShader stored them: fragment slot 2 reads
    // entry 10.
    const int entry = stage == ShaderStage::FS ? 8 + i : i;
    if (entry >= shader::NumSamplerMappings) break;
    const int unit = shd->samplerMappings[entry];
    if (unit < 0 || unit >= 16) continue;
    const texture* tex = textures[i];
    // A streamed texture has two names; activeSlot points at the one filled last.
    const GLuint glTex = tex->glTextures[tex->activeSlot];
    if (glTex != textureUnitCache[unit]) {
      textureUnitCache[unit] = glTex;
      glt->ActiveTexture(GL_TEXTURE0 + GLenum(unit));
      glt->BindTexture(tex->glTarget, glTex);
    }
  }
}

// Writes into the program that applyDrawState made current, so it has to follow that call.
void glRenderer::applyUniformBlock(ShaderStage::Code stage, int blockIndex, uint32_t,
                                   const uint8_t* ptr, int byteSize) {
  if (curPipeline == nullptr) return;
  // Block 2 of stage 1 gives 2 + 1 * 4 = 6, the index glFactory::initShader used.
  const int entry = blockIndex + int(stage) * 4;
  if (entry < 0 || entry >= shader::NumUniformBlockMappings) return;
  const int loc = curPipeline->shader->uniformBlockMappings[entry];
  if (loc == -1) return;
  // The data goes up as vec4s of 16 bytes: 64 bytes make four of them, enough for a 4 x 4 matrix.
  // A remainder below 16 bytes is not sent, so blocks have to be padded to a multiple of 16.
  glt->Uniform4fv(loc, byteSize / 16, reinterpret_cast<const GLfloat*>(ptr));
}

// Uses the program, buffers and textures bound by the apply calls. Whether the primary mesh has
// indices and whether the instance count is 1 choose one of four GL calls.
void glRenderer::draw(int baseElement, int numElements, int numInstances) {
  if (curPipeline == nullptr) return;
  const GLenum prim = curPipeline->glPrimType;
  if (curPrimaryMesh->indexType != IndexType::None) {
    const IndexType::Code it = IndexType::Code(curPrimaryMesh->indexType);
    const GLenum type = glTypes::asGLIndexType(it);
    // With an index buffer bound, GL reads the pointer argument as a byte offset: starting at
    // element 6 of 16-bit indices means 6 * 2 = 12.
    const void* offset =
        reinterpret_cast<const void*>(intptr_t(baseElement) * IndexType::ByteSize(it));
    if (numInstances == 1) {
      glt->DrawElements(prim, numElements, type, offset);
    } else {
      glCaps::DrawElementsInstanced(prim, numElements, type, offset, numInstances);
    }
  } else if (numInstances == 1) {
    glt->DrawArrays(prim, baseElement, numElements);
  } else {
    glCaps::DrawArraysInstanced(prim, baseElement, numElements, numInstances);
  }
}

// Takes the element range from the primary mesh; an index outside its groups draws nothing.
void glRenderer::draw(int primGroupIndex, int numInstances) {
  if (curPipeline == nullptr) return;
  if (primGroupIndex < 0 || primGroupIndex >= curPrimaryMesh->numPrimGroups) return;
  const PrimitiveGroup& g = curPrimaryMesh->primGroups[primGroupIndex];
  draw(g.BaseElement, g.NumElements, numInstances);
}

// Moves to the next slot and overwrites that buffer from its start. A second update in the same
// frame is logged but still carried out.
void glRenderer::updateBuffer(mesh* msh, int which, const void* data, int numBytes) {
  mesh::buffer& buf = msh->buffers[which];
  if (buf.updateFrameIndex == int(uint32_t(frameIndex))) {
    Log::Warn("Update buffer data more than once per buffer and frame!\n");
  }
  buf.updateFrameIndex = int(uint32_t(frameIndex));
  // With two slots the index runs 0, 1, 0; with one it stays 0. Writing to the other buffer leaves
  // the one used by earlier draws alone, so GL need not wait for them.
  if (++buf.activeSlot >= buf.numSlots) buf.activeSlot = 0;
  const GLuint name = buf.glBuffers[buf.activeSlot];
  if (which == mesh::vb) {
    bindVertexBuffer(name);
    // Replaces contents inside the existing storage, so numBytes may not exceed the size the
    // factory gave the buffer.
    glt->BufferSubData(GL_ARRAY_BUFFER, 0, numBytes, data);
  } else {
    bindIndexBuffer(name);
    glt->BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, numBytes, data);
  }
}

void glRenderer::updateVertices(mesh* msh, const void* data, int numBytes) {
  if (msh == nullptr) return;
  updateBuffer(msh, mesh::vb, data, numBytes);
}

void glRenderer::updateIndices(mesh* msh, const void* data, int numBytes) {
  if (msh == nullptr) return;
  updateBuffer(msh, mesh::ib, data, numBytes);
}

// Replaces the image of a 2D or volume texture. Other types, and depth-only targets, which have no
// slots, are passed over without a message.
void glRenderer::updateTexture(texture* tex, const void* data, const ImageDataAttrs& attrs) {
  if (tex == nullptr) return;
  const int type = tex->textureAttrs.Type;
  if (type != TextureType::Texture2D && type != TextureType::Texture3D) return;
  if (tex->numSlots == 0) return;
  if (tex->updateFrameIndex == int(uint32_t(frameIndex))) {
    Log::Warn("Update texture data more than once per texture and frame!\n");
  }
  tex->updateFrameIndex = int(uint32_t(frameIndex));
  // Alternates like updateBuffer; a later applyTextures picks up the new slot.
  if (++tex->activeSlot >= tex->numSlots) tex->activeSlot = 0;
  const GLuint glTex = tex->glTextures[tex->activeSlot];
  if (glTex != textureUnitCache[0]) {
    textureUnitCache[0] = glTex;
    glt->ActiveTexture(GL_TEXTURE0);
    glt->BindTexture(tex->glTarget, glTex);
  }
  const PixelFormat::Code fmt = tex->textureAttrs.ColorFormat;
  const GLenum format = glTypes::asGLTexImageFormat(fmt);
  const GLenum glType = glTypes::asGLTexImageType(fmt);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const int numMips = attrs.NumMipMaps < GfxConfig::MaxNumTextureMipMaps
                          ? attrs.NumMipMaps
                          : GfxConfig::MaxNumTextureMipMaps;
  for (int m = 0; m < numMips; m++) {
    // Level sizes follow the rule used at creation, halving down to 1: a width of 5 gives 5, 2, 1,
    // 1.
    const int w = (tex->textureAttrs.Width >> m) > 0 ? (tex->textureAttrs.Width >> m) : 1;
    const int h = (tex->textureAttrs.Height >> m) > 0 ? (tex->textureAttrs.Height >> m) : 1;
    const int d = (tex->textureAttrs.Depth >> m) > 0 ? (tex->textureAttrs.Depth >> m) : 1;
    const uint8_t* src = bytes + attrs.Offsets[0][m];
    if (type == TextureType::Texture2D) {
      glt->TexSubImage2D(tex->glTarget, m, 0, 0, w, h, format, glType, src);
    } else {
      glt->TexSubImage3D(tex->glTarget, m, 0, 0, 0, w, h, d, format, glType, src);
    }
  }
}

// Copies pixels from an attachment of a pass, or from the default framebuffer for a null pass,
// into dst, which needs room for the whole rectangle. The previous framebuffer binding is put
// back.
void glRenderer::readFrame(int x, int y, int width, int height, PixelFormat::Code fmt,
                           void* dst, renderPass* pass, int attachmentIndex) {
  GLint savedFb = 0;
  glt->GetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFb);
  if (pass != nullptr) {
    o_assert(attachmentIndex >= 0 && attachmentIndex < GfxConfig::MaxNumColorAttachments);
    const texture* first = pass->colorTextures[0];
    // GL cannot read pixels straight from a multisampled framebuffer, so the resolved copy is
    // read; it is current once endPass has run for the pass.
    if (first != nullptr && first->glMSAARenderbuffer != 0) {
      glt->BindFramebuffer(GL_FRAMEBUFFER, pass->glMSAAResolveFramebuffers[attachmentIndex]);
    } else {
      glt->BindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
      glt->ReadBuffer(GL_COLOR_ATTACHMENT0 + GLenum(attachmentIndex));
    }
  } else {
    pointers.displayMgr->glBindDefaultFramebuffer(GL_FRAMEBUFFER);
  }
  GLint savedAlign = 4;
  glt->GetIntegerv(GL_PACK_ALIGNMENT, &savedAlign);
  // Rows are written without padding, so a row of three RGB8 pixels takes 9 bytes instead of 12.
  glt->PixelStorei(GL_PACK_ALIGNMENT, 1);
  glt->ReadPixels(x, y, width, height, glTypes::asGLTexImageFormat(fmt), GL_UNSIGNED_BYTE, dst);
  glt->PixelStorei(GL_PACK_ALIGNMENT, savedAlign);
  glt->BindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFb));
}

// Hands a rectangle copy between two targets to the blitter. A null pass stands for the default
// framebuffer, and at least one side has to be a real pass.
void glRenderer::blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0,
                      int dstX1, int dstY1, renderPass* srcPass, renderPass* dstPass) {
  o_assert_text(srcPass != nullptr || dstPass != nullptr, "srcPass != nullptr || dstPass != nullptr");
  OpenGLBlitter::BlitArgs args;
  auto fill = [this](OpenGLBlitter::Attachment& att, renderPass* pass) {
    if (pass != nullptr) {
      const texture* tex = pass->colorTextures[0];
      if (tex == nullptr) {
        Log::Warn("blit error: source framebuffer has no texture\n");
        return;
      }
      att.texture = tex->glTextures[tex->activeSlot];
      // A multisampled pass is represented by its resolve framebuffer, which has one sample per
      // pixel, so samples is 1 for it. As a source it has to be resolved by endPass first.
      att.framebuffer = tex->glMSAARenderbuffer != 0 ? GLint(pass->glMSAAResolveFramebuffers[0])
                                                     : GLint(pass->glFramebuffer);
      att.textureType = glTypes::asGLTextureTarget(TextureType::Code(tex->textureAttrs.Type));
      att.width = tex->textureAttrs.Width;
      att.height = tex->textureAttrs.Height;
      att.samples = tex->glMSAATexture ? tex->textureAttrs.SampleCount : 1;
    } else {
      const DisplayAttrs& da = pointers.displayMgr->GetDisplayAttrs();
      att.texture = 0;
      att.framebuffer = 0;
      att.textureType = GL_TEXTURE_2D;
      att.width = da.FramebufferWidth;
      att.height = da.FramebufferHeight;
      att.samples = da.SampleCount;
    }
  };
  fill(args.src, srcPass);
  fill(args.dst, dstPass);
  args.src.region = {srcX0, srcY0, srcX1, srcY1};
  args.dst.region = {dstX0, dstY0, dstX1, dstY1};
  args.filter = GL_LINEAR;
  blitter.blit(args);
}

// Blocks the calling thread until GL has completed the commands issued so far.
void glRenderer::waitFinish() { glt->Finish(); }

// Depends on invalidateShaderState having run before a program is deleted; otherwise a new program
// with a reused name would be taken for the current one.
void glRenderer::useProgram(GLuint prog) {
  if (prog != programCache) {
    programCache = prog;
    glt->UseProgram(prog);
  }
}

// Reports what the caches hold and asks GL nothing, so it can differ from GL after outside
// changes.
glRenderer::cacheView glRenderer::cache() const {
  cacheView v;
  v.blend = blendStateCache;
  v.depthStencil = depthStencilStateCache;
  v.rasterizer = rasterizerStateCache;
  for (int i = 0; i < 4; i++) {
    v.viewport[i] = viewportCache[i];
    v.blendColor[i] = blendColorCache[i];
  }
  v.vertexBuffer = vertexBufferCache;
  v.indexBuffer = indexBufferCache;
  v.program = programCache;
  v.textureUnits = textureUnitCache;
  v.vertexAttrs = vertexAttrCache;
  v.vertexAttrBuffers = vertexAttrBufferCache;
  return v;
}

}  // namespace _priv
}  // namespace Oryol
