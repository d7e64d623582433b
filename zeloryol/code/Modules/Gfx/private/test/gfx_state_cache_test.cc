// The renderer's state shadow against the context: after mixed sequences every cached value
// equals what glGet reports, and re-applying an unchanged draw state issues no GL call.
#include <gtest/gtest.h>

#include "gfx_test_util.h"

using namespace Oryol;
using namespace Oryol::_priv;
using gfx_test::GfxTest;

namespace {

// Only for names with a single value. GL_VIEWPORT, for one, would write four integers into the one
// variable, so it is queried separately with an array.
GLint Int(GLenum pname) {
  GLint v = 0;
  glt->GetIntegerv(pname, &v);
  return v;
}

bool On(GLenum cap) { return glt->IsEnabled(cap) == GL_TRUE; }

// Asks GL directly through glt and compares with the renderer's own record. The engine's enum
// values index the renderer's map tables to get the GL constants. Any difference would make the
// renderer skip a call that is needed, or make one that is not.
void ExpectCacheMatchesContext(const glRenderer& r) {
  const glRenderer::cacheView c = r.cache();
  SCOPED_TRACE("state cache against glGet");
  EXPECT_EQ(On(GL_BLEND), bool(c.blend.BlendEnabled));
  EXPECT_EQ(Int(GL_BLEND_SRC_RGB), GLint(glRenderer::mapBlendFactor[c.blend.SrcFactorRGB]));
  EXPECT_EQ(Int(GL_BLEND_DST_RGB), GLint(glRenderer::mapBlendFactor[c.blend.DstFactorRGB]));
  EXPECT_EQ(Int(GL_BLEND_SRC_ALPHA), GLint(glRenderer::mapBlendFactor[c.blend.SrcFactorAlpha]));
  EXPECT_EQ(Int(GL_BLEND_DST_ALPHA), GLint(glRenderer::mapBlendFactor[c.blend.DstFactorAlpha]));
  EXPECT_EQ(Int(GL_BLEND_EQUATION_RGB), GLint(glRenderer::mapBlendOp[c.blend.OpRGB]));
  EXPECT_EQ(Int(GL_BLEND_EQUATION_ALPHA), GLint(glRenderer::mapBlendOp[c.blend.OpAlpha]));
  GLboolean mask[4];
  glt->GetBooleanv(GL_COLOR_WRITEMASK, mask);
  // Red and alpha stand for the mask. The pipeline in the mixed test writes red but not alpha, so
  // the two differ there.
  EXPECT_EQ(bool(mask[0]), bool(c.blend.ColorWriteMask & PixelChannel::Red));
  EXPECT_EQ(bool(mask[3]), bool(c.blend.ColorWriteMask & PixelChannel::Alpha));
  GLfloat bc[4];
  glt->GetFloatv(GL_BLEND_COLOR, bc);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(bc[i], c.blendColor[i]);
  EXPECT_EQ(Int(GL_DEPTH_FUNC), GLint(glRenderer::mapCompareFunc[c.depthStencil.DepthCmpFunc]));
  GLboolean depthMask = GL_FALSE;
  glt->GetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  EXPECT_EQ(bool(depthMask), bool(c.depthStencil.DepthWriteEnabled));
  EXPECT_EQ(On(GL_STENCIL_TEST), bool(c.depthStencil.StencilEnabled));
  EXPECT_EQ(On(GL_CULL_FACE), bool(c.rasterizer.CullFaceEnabled));
  EXPECT_EQ(On(GL_SCISSOR_TEST), bool(c.rasterizer.ScissorTestEnabled));
  EXPECT_EQ(On(GL_DITHER), bool(c.rasterizer.DitherEnabled));
  GLint vp[4];
  glt->GetIntegerv(GL_VIEWPORT, vp);
  for (int i = 0; i < 4; i++) EXPECT_EQ(vp[i], c.viewport[i]) << "viewport " << i;
  EXPECT_EQ(GLuint(Int(GL_CURRENT_PROGRAM)), c.program);
  EXPECT_EQ(GLuint(Int(GL_ARRAY_BUFFER_BINDING)), c.vertexBuffer);
  EXPECT_EQ(GLuint(Int(GL_ELEMENT_ARRAY_BUFFER_BINDING)), c.indexBuffer);
  // Texture bindings are kept per unit, so the loop has to switch units to read them. The active
  // unit is saved first and put back afterwards, or the check itself would put the context out of
  // step with the cache.
  const GLint active = Int(GL_ACTIVE_TEXTURE);
  for (int unit = 0; unit < 16; unit++) {
    // A zero entry means "unknown": the next bind is made whatever the unit holds.
    if (c.textureUnits[unit] == 0) continue;
    glt->ActiveTexture(GL_TEXTURE0 + GLenum(unit));
    EXPECT_EQ(GLuint(Int(GL_TEXTURE_BINDING_2D)), c.textureUnits[unit]) << "unit " << unit;
  }
  glt->ActiveTexture(GLenum(active));
  for (int loc = 0; loc < 16; loc++) {
    GLint enabled = 0, buffer = 0;
    glt->GetVertexAttribiv(GLuint(loc), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(bool(enabled), bool(c.vertexAttrs[loc].enabled)) << "attribute " << loc;
    // The buffer is compared for enabled attributes only, since a disabled one does not read from
    // its buffer.
    if (enabled) {
      glt->GetVertexAttribiv(GLuint(loc), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
      EXPECT_EQ(GLuint(buffer), c.vertexAttrBuffers[loc]) << "attribute " << loc;
    }
  }
}

}  // namespace

TEST_F(GfxTest, StateCacheStaysTrueThroughMixedSequences) {
  const Id tex = RGBA8Texture(4, 4, std::vector<uint8_t>(64, 200));
  const Id passA = PassFor(ColorTarget(32, 32));
  const Id passB = PassFor(ColorTarget(32, 32));
  const Id shd = TexturedShader();
  // Sets blending, colour mask, blend colour, culling, scissor and depth function explicitly, so
  // that the comparison does not rest on default values alone.
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(gfx_test::QuadLayout(), shd);
  ps.BlendState.BlendEnabled = true;
  ps.BlendState.SrcFactorRGB = BlendFactor::SrcAlpha;
  ps.BlendState.DstFactorRGB = BlendFactor::OneMinusSrcAlpha;
  ps.BlendState.ColorWriteMask = PixelChannel::Red | PixelChannel::Green | PixelChannel::Blue;
  ps.BlendColor = glm::vec4(0.25f, 0.5f, 0.75f, 1.0f);
  ps.RasterizerState.CullFaceEnabled = true;
  ps.RasterizerState.ScissorTestEnabled = true;
  ps.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  const Id pip = gfx.CreateResource(ps);
  const Id quad = QuadMesh(-1, -1, 1, 1, 0);
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = quad;
  ds.FSTexture[0] = tex;

  gfx.BeginFrame();
  gfx.BeginPass(passA, PassAction::Clear());
  // Smaller than the 32x32 target and off its corner, so a cache still holding the full-size
  // viewport would be noticed.
  gfx.ApplyViewPort(2, 3, 20, 10);
  gfx.ApplyDrawState(ds);
  gfx.Draw(0);
  gfx.EndPass();
  ExpectCacheMatchesContext(renderer());

  RGBA8Texture(8, 8, std::vector<uint8_t>(256, 9));  // the factory binds behind the cache
  ExpectCacheMatchesContext(renderer());

  gfx.Blit(0, 0, 32, 32, 0, 0, 32, 32, passA, passB);
  ExpectCacheMatchesContext(renderer());
  // Doubles a 16x16 source, and the destination runs from y = 32 to 0. Drawing the copy changes
  // state of its own, which the cache must keep up with.
  gfx.Blit(0, 0, 16, 16, 0, 32, 32, 0, passA, passB);  // drawn, mirrored
  ExpectCacheMatchesContext(renderer());

  // Applies the same draw state again after the blits, so anything they replaced has to be set
  // anew.
  gfx.BeginPass(passB);
  gfx.ApplyDrawState(ds);
  gfx.Draw(0);
  gfx.EndPass();
  ExpectCacheMatchesContext(renderer());
  gfx.CommitFrame();

  // After a reset, the cache and the context have to agree again.
  gfx.ResetStateCache();
  ExpectCacheMatchesContext(renderer());
}

TEST_F(GfxTest, UnchangedDrawStateIssuesNoGLCall) {
  const Id tex = RGBA8Texture(4, 4, std::vector<uint8_t>(64, 200));
  const Id pass = PassFor(ColorTarget(16, 16));
  const Id pip = Pipeline(TexturedShader());
  const Id quad = QuadMesh(-1, -1, 1, 1, 0);
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = quad;
  ds.FSTexture[0] = tex;
  gfx.BeginPass(pass);
  // Installed after BeginPass, so the calls that start the pass are not counted.
  glInstallCountingTable();
  glResetCallCount();
  gfx.ApplyDrawState(ds);
  const uint64_t first = glCallCount();
  // Shows that the counter works and that the state was not already in place; without it the zero
  // below would prove little.
  EXPECT_GT(first, 0u);
  glResetCallCount();
  gfx.ApplyDrawState(ds);
  EXPECT_EQ(glCallCount(), 0u);
  // The same rectangle as the whole 16x16 target, which is already the viewport from the start of
  // the pass, so nothing is sent.
  gfx.ApplyViewPort(0, 0, 16, 16);
  EXPECT_EQ(glCallCount(), 0u);
  gfx.Draw(0);
  EXPECT_EQ(glCallCount(), 1u);
  glRemoveCountingTable();
  gfx.EndPass();
}

TEST_F(GfxTest, NullMeshDisablesDrawingUntilTheNextGoodDrawState) {
  const Id pass = PassFor(ColorTarget(4, 4));
  const Id pip = Pipeline(ColorShader());
  const Id quad = QuadMesh(-1, -1, 1, 1, 0);
  const Id gone = QuadMesh(-1, -1, 1, 1, 0);
  const ResourceLabel label = gfx.PushResourceLabel();
  const Id stale = QuadMesh(-1, -1, 1, 1, 0);
  gfx.PopResourceLabel();
  gfx.DestroyResources(label);
  // Runs the deferred destruction now, so that stale is an Id whose mesh no longer exists.
  gfx.GarbageCollect();
  (void)gone;
  gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0, 0, 1, 1)));
  glInstallCountingTable();
  glResetCallCount();
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = stale;
  gfx.ApplyDrawState(ds);
  gfx.Draw(0);
  // The pipeline is valid and not yet applied, and still no call is made: the missing mesh stops
  // the draw state before any part of it reaches GL, and the draw after it is skipped.
  EXPECT_EQ(glCallCount(), 0u);
  glRemoveCountingTable();
  DrawColorQuad(pip, quad, 1, 0, 0);
  gfx.EndPass();
  const auto out = Read(pass, 4, 4);
  // The first pixel is red instead of the blue clear colour, so the good draw state has turned
  // drawing on again.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[2], 0);
}
