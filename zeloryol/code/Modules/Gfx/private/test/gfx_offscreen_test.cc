// The offscreen graphics layer on llvmpipe: capabilities, every resource kind, drawn and read
// back passes, GL object parameters, pools, labels, caches, frame idling and fences.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Gfx/private/gl/glCaps.h"
#include "gfx_test_util.h"

using namespace Oryol;
using namespace Oryol::_priv;
using gfx_test::GfxTest;


namespace {

// Builds 16 RGBA texels that all differ, so a flipped, shifted or transposed picture cannot pass
// for the right one. Texel (3, 1) starts at byte 28 and holds 180, 60, 80, 255. The largest
// products are 180 and 120, so nothing wraps in uint8_t.
std::vector<uint8_t> Checker4x4() {
  std::vector<uint8_t> px(4 * 4 * 4);
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) {
      uint8_t* p = &px[size_t((y * 4 + x) * 4)];
      p[0] = uint8_t(x * 60);
      p[1] = uint8_t(y * 60);
      p[2] = uint8_t((x + y) * 20);
      p[3] = 255;
    }
  }
  return px;
}

// Compares byte by byte and lets a difference of exactly tol pass. It gives up after five reported
// bytes, so a wholly wrong picture does not flood the log. ASSERT_EQ on the sizes leaves only this
// helper: the calling test runs on, with the failure recorded.
void ExpectNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tol) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; i++) {
    if (std::abs(int(got[i]) - int(want[i])) > tol) {
      ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " vs " << int(want[i]);
      bad++;
    }
  }
}

// Gives the w * h * 4 bytes of a picture in one colour, rows packed without padding, as the
// expected side for ExpectNear.
std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (int i = 0; i < w * h; i++) {
    px[size_t(i * 4)] = r;
    px[size_t(i * 4 + 1)] = g;
    px[size_t(i * 4 + 2)] = b;
    px[size_t(i * 4 + 3)] = a;
  }
  return px;
}

// GL answers for whatever is bound to the active unit, so the texture is bound to unit 0 first. On
// return unit 0 is active and has nothing bound to target. These calls go straight to glt, past
// the renderer.
GLint TexParam(GLenum target, GLuint tex, GLenum pname) {
  glt->ActiveTexture(GL_TEXTURE0);
  glt->BindTexture(target, tex);
  GLint v = 0;
  glt->GetTexParameteriv(target, pname, &v);
  glt->BindTexture(target, 0);
  return v;
}

}  // namespace

// ---- capabilities -----------------------------------------------------------------------

TEST_F(GfxTest, FeaturesFollowTheCoreProfileTable) {
  // Indexed by the numeric value of GfxFeature::Code, so the order of the entries has to follow
  // that enum. A code added in the middle shifts all entries after it, and the loop bound of 18
  // must grow with the table.
  const bool expected[18] = {true,  false, false, false, true, false, true,  true,  false,
                             true,  true,  true,  true,  true, true,  true,  false, false};
  for (int code = 0; code < 18; code++) {
    EXPECT_EQ(gfx.QueryFeature(GfxFeature::Code(code)), expected[code]) << "feature " << code;
  }
  // Only a lower bound is checked, since the exact limit belongs to the driver.
  EXPECT_GE(gfx.QueryGPULimit(GPUCapability::MaxTextureSize), 2048);
  EXPECT_FALSE(glCaps::HasTextureFormat(PixelFormat::PVRTC_RGB_2BPP));
  EXPECT_FALSE(glCaps::HasTextureFormat(PixelFormat::ETC2_RGB8));
  EXPECT_TRUE(glCaps::HasTextureFormat(PixelFormat::DXT1));
  EXPECT_TRUE(glCaps::HasTextureFormat(PixelFormat::BGRA8));
}

TEST_F(GfxTest, CapabilitiesAreProbedOncePerProcess) {
  // The fixture's set-up, or an earlier test's, probed already: another display logs nothing.
  gfx_test::Logger().Clear();
  // A second Gfx with the same setup as the fixture's. Probing again would log the probe's lines,
  // so the two zero counts below show that the earlier results were reused.
  Gfx second;
  second.Setup(setup);
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(gfx_test::Logger().Count("GL_VERSION"), 0);
  EXPECT_EQ(gfx_test::Logger().Count("has gl_multisampled_render_to_texture"), 0);
  second.Discard();
  // Setting up and discarding the second Gfx may leave another context current, or none. The
  // fixture's own is put back before anything else uses GL.
  gfx_test::MakeCurrent(gfx);
}

// ---- drawing and reading back -----------------------------------------------------------

TEST_F(GfxTest, TexturedQuadReadsBackAsTheTexture) {
  const auto px = Checker4x4();
  const Id tex = RGBA8Texture(4, 4, px);
  const Id target = ColorTarget(4, 4);
  const Id pass = PassFor(target);
  const Id shd = TexturedShader();
  const Id pip = Pipeline(shd);
  const Id quad = gfx.CreateResource(MeshSetup::FullScreenQuad(false));
  const Id flipped = gfx.CreateResource(MeshSetup::FullScreenQuad(true));
  // Both meshes go through the same pass, pipeline and texture. Clearing at the start of each
  // round keeps the second result from leaning on the first picture.
  for (const Id& mesh : {quad, flipped}) {
    gfx.BeginFrame();
    gfx.BeginPass(pass, PassAction::Clear());
    DrawState ds;
    ds.Pipeline = pip;
    ds.Mesh[0] = mesh;
    ds.FSTexture[0] = tex;
    gfx.ApplyDrawState(ds);
    gfx.Draw(0);
    gfx.EndPass();
    // Read after the pass has ended but before the frame is committed.
    const auto out = Read(pass, 4, 4);
    gfx.CommitFrame();
    std::vector<uint8_t> want = px;
    if (mesh == flipped) {
      // v = 0 at the top: the picture lands upside down.
      for (int y = 0; y < 4; y++) {
        // A row is 4 texels of 4 bytes, so 16 bytes. Row 0 of the expectation is copied from byte
        // 48, the last row of the source, and row 3 from byte 0.
        memcpy(&want[size_t(y * 16)], &px[size_t((3 - y) * 16)], 16);
      }
    }
    // A tolerance of 1 leaves room for rounding between the 8-bit texture, the shader's floats and
    // the 8-bit target.
    ExpectNear(out, want, 1);
  }
}

// One draw writes red to output 0 and blue to output 1. As the colours differ, swapped
// attachments, or one output sent to both, would show in the read-back.
TEST_F(GfxTest, MultipleRenderTargetsGetTheirOwnColour) {
  ShaderSetup ss("mrt");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\nvoid main() { gl_Position = vec4(position.xyz, 1.0); }\n",
      "#version 330 core\nlayout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
      "void main() { c0 = vec4(1.0, 0.0, 0.0, 1.0); c1 = vec4(0.0, 0.0, 1.0, 1.0); }\n");
  ss.SetInputLayout(gfx_test::QuadLayout());
  const Id shd = gfx.CreateResource(ss);
  ASSERT_TRUE(shd.IsValid());
  const Id t0 = ColorTarget(8, 8), t1 = ColorTarget(8, 8);
  PassSetup ps = PassSetup::From(t0);
  // PassSetup::From fills attachment 0 alone; the second target is added by hand in the next slot.
  // Both are 8x8.
  ps.ColorAttachments[1].Texture = t1;
  const Id pass = gfx.CreateResource(ps);
  const Id pip = Pipeline(shd);
  const Id quad = gfx.CreateResource(MeshSetup::FullScreenQuad());
  gfx.BeginPass(pass, PassAction::Clear());
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = quad;
  gfx.ApplyDrawState(ds);
  gfx.Draw(0);
  gfx.EndPass();
  ExpectNear(Read(pass, 8, 8, 0), Solid(8, 8, 255, 0, 0), 1);
  // The last argument of Read picks the colour attachment, here the blue one.
  ExpectNear(Read(pass, 8, 8, 1), Solid(8, 8, 0, 0, 255), 1);
  const ResourceNativeInfo info = gfx.QueryResourceNativeInfo(pass);
  EXPECT_EQ(info.NumAttachments, 2);
  EXPECT_FALSE(info.IsMSAA);
}

TEST_F(GfxTest, MultisampledPassResolvesIntoItsTexture) {
  // Four samples per pixel, with a depth-stencil format on the same resource. That is why the next
  // line passes one Id as both the colour and the depth target.
  const Id target = ColorTarget(16, 16, 4, PixelFormat::DEPTHSTENCIL);
  const Id pass = PassFor(target, target);
  const Id shd = ColorShader();
  const Id pip = Pipeline(shd);
  // Clip-space x from -1 to 0 covers columns 0 to 7 of 16. The edge falls exactly between two
  // pixels, so no pixel is partly covered and the resolved values can be compared without a
  // tolerance.
  const Id quad = QuadMesh(-1, -1, 0, 1, 0);  // left half
  gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0, 0, 0, 1)));
  DrawColorQuad(pip, quad, 0, 1, 0);
  gfx.EndPass();
  const ResourceNativeInfo info = gfx.QueryResourceNativeInfo(pass);
  EXPECT_TRUE(info.IsMSAA);
  // Drawing goes to multisampled storage, and a separate framebuffer is needed to resolve it into
  // the texture that is read back.
  EXPECT_NE(info.ColorAttachments[0].ResolveFramebuffer, 0u);
  const auto out = Read(pass, 16, 16);
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      // Only the green byte is looked at. In row 0, pixel 7 has it at byte 29 and must be 255;
      // pixel 8 has it at byte 33 and must be 0, as cleared.
      const uint8_t g = out[size_t((y * 16 + x) * 4 + 1)];
      EXPECT_EQ(g, x < 8 ? 255 : 0) << x << "," << y;
    }
  }
}

TEST_F(GfxTest, DepthTestKeepsTheNearerQuad) {
  const Id color = ColorTarget(8, 8);
  // A target without any colour format. Its state is asserted before use, so a failed creation is
  // reported here and not as a wrong picture later.
  const Id depth = gfx.CreateResource(
      TextureSetup::RenderTarget2D(8, 8, PixelFormat::None, PixelFormat::DEPTHSTENCIL));
  ASSERT_EQ(state().resourceContainer.textures.QueryState(depth), ResourceState::Valid);
  const Id pass = PassFor(color, depth);
  const Id shd = ColorShader();
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(gfx_test::QuadLayout(), shd);
  ps.DepthStencilState.DepthCmpFunc = CompareFunc::Less;
  // Without depth writes the near quad would leave no trace in the depth buffer, and the far quad
  // would pass the test and cover it.
  ps.DepthStencilState.DepthWriteEnabled = true;
  const Id pip = gfx.CreateResource(ps);
  const Id nearQuad = QuadMesh(-1, -1, 1, 1, 0.2f);
  const Id farQuad = QuadMesh(-1, -1, 1, 1, 0.6f);
  gfx.BeginPass(pass, PassAction::Clear());
  DrawColorQuad(pip, nearQuad, 1, 0, 0);
  // The far quad is drawn last on purpose. Without a working depth test the later draw would win
  // and the picture would be green; with Less, 0.6 fails against the stored 0.2 and red stays.
  DrawColorQuad(pip, farQuad, 0, 1, 0);
  gfx.EndPass();
  ExpectNear(Read(pass, 8, 8), Solid(8, 8, 255, 0, 0), 1);
}

// ---- GL object parameters ---------------------------------------------------------------

TEST_F(GfxTest, TextureParametersFollowTheSetup) {
  TextureSetup one = TextureSetup::FromPixelData2D(4, 4, 1, PixelFormat::RGBA8, TextureSetup());
  // The filter asks for mipmaps, but the texture has a single level. The expected result is plain
  // GL_LINEAR with a maximum level of 0, because GL treats a texture as incomplete when its filter
  // needs levels that do not exist.
  one.Sampler.MinFilter = TextureFilterMode::LinearMipmapLinear;
  const Id a = gfx.CreateResource(one);
  const GLuint aName = gfx.QueryResourceNativeInfo(a).Texture;
  EXPECT_EQ(TexParam(GL_TEXTURE_2D, aName, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParam(GL_TEXTURE_2D, aName, GL_TEXTURE_MAX_LEVEL), 0);

  // Starts as a copy of the 2D setup and asks for Repeat on both axes. Cube maps are clamped to
  // the edge whatever the setup says, so that sampling does not wrap round at the border of a
  // face.
  TextureSetup cube = one;
  cube.Type = TextureType::TextureCube;
  cube.Sampler.WrapU = TextureWrapMode::Repeat;
  cube.Sampler.WrapV = TextureWrapMode::Repeat;
  const Id c = gfx.CreateResource(cube);
  const GLuint cName = gfx.QueryResourceNativeInfo(c).Texture;
  EXPECT_EQ(TexParam(GL_TEXTURE_CUBE_MAP, cName, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TexParam(GL_TEXTURE_CUBE_MAP, cName, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

  // A stream texture owns two GL textures. An update moves on to the other one, so the data goes
  // into a texture that earlier draws are not reading, and the name reported for the Id changes.
  TextureSetup stream = one;
  stream.TextureUsage = Usage::Stream;
  const Id s = gfx.CreateResource(stream);
  const texture* rec = state().resourceContainer.textures.Lookup(s);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->numSlots, 2);
  EXPECT_NE(rec->glTextures[0], 0u);
  EXPECT_NE(rec->glTextures[1], 0u);
  EXPECT_NE(rec->glTextures[0], rec->glTextures[1]);
  const GLuint before = gfx.QueryResourceNativeInfo(s).Texture;
  const auto px = Checker4x4();
  // Describes the upload as one face with one level, starting at offset 0 and 64 bytes long, which
  // is the whole 4x4 RGBA picture.
  ImageDataAttrs attrs;
  attrs.NumFaces = 1;
  attrs.NumMipMaps = 1;
  attrs.Offsets[0][0] = 0;
  attrs.Sizes[0][0] = int(px.size());
  gfx.UpdateTexture(s, px.data(), attrs);
  EXPECT_NE(gfx.QueryResourceNativeInfo(s).Texture, before);
  // The update of the stream texture must leave the name of the first texture alone.
  EXPECT_EQ(gfx.QueryResourceNativeInfo(a).Texture, aName);
  EXPECT_EQ(gfx_test::Logger().Count("more than once per texture"), 0);

  const Id depthOnly = gfx.CreateResource(
      TextureSetup::RenderTarget2D(4, 4, PixelFormat::None, PixelFormat::DEPTH));
  const texture* d = state().resourceContainer.textures.Lookup(depthOnly);
  ASSERT_NE(d, nullptr);
  // With no colour format there is no GL texture to sample, so no slot is used and the depth
  // storage is a renderbuffer.
  EXPECT_EQ(d->numSlots, 0);
  EXPECT_NE(d->glDepthRenderbuffer, 0u);
}

// Units are dealt out in one run over both stages, vertex first, so the stages never share a unit.
// Both shaders add every sampler into their result, because the linker may drop a uniform that
// does not contribute.
TEST_F(GfxTest, SamplersGetConsecutiveUnitsAcrossStages) {
  ShaderSetup ss("five samplers");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\nuniform sampler2D v0;\nuniform sampler2D v1;\n"
      "out vec4 k;\nvoid main() { k = textureLod(v0, vec2(0.5), 0.0) + textureLod(v1, vec2(0.5), 0.0);\n"
      "gl_Position = vec4(position.xyz, 1.0); }\n",
      "#version 330 core\nuniform sampler2D f0;\nuniform sampler2D f1;\nuniform sampler2D f2;\n"
      "in vec4 k;\nout vec4 c;\nvoid main() { c = k + texture(f0, vec2(0.5)) + texture(f1, vec2(0.5))"
      " + texture(f2, vec2(0.5)); }\n");
  ss.SetInputLayout(gfx_test::QuadLayout());
  ss.AddTexture("v0", TextureType::Texture2D, ShaderStage::VS, 0);
  ss.AddTexture("v1", TextureType::Texture2D, ShaderStage::VS, 1);
  ss.AddTexture("f0", TextureType::Texture2D, ShaderStage::FS, 0);
  ss.AddTexture("f1", TextureType::Texture2D, ShaderStage::FS, 1);
  ss.AddTexture("f2", TextureType::Texture2D, ShaderStage::FS, 2);
  // Declared in the setup but found in neither source, so it has no uniform location. It must take
  // no unit, and its mapping must be -1.
  ss.AddTexture("absent", TextureType::Texture2D, ShaderStage::FS, 3);
  const Id id = gfx.CreateResource(ss);
  const shader* shd = state().resourceContainer.shaders.Lookup(id);
  ASSERT_NE(shd, nullptr);
  // Pairs of mapping index and texture unit. Fragment slots start at index 8, so fragment slot 1
  // is index 9. With two vertex samplers on units 0 and 1, it gets unit 3.
  const int expected[][2] = {{0, 0}, {1, 1}, {8, 2}, {9, 3}, {10, 4}, {11, -1}};
  for (const auto& e : expected) EXPECT_EQ(shd->samplerMappings[e[0]], e[1]) << e[0];
  const char* names[] = {"v0", "v1", "f0", "f1", "f2"};
  for (int i = 0; i < 5; i++) {
    // Starts at -1, which is no valid unit, so a query that writes nothing cannot look like unit
    // 0. The units are read from the linked program itself, not only from the mapping table.
    GLint unit = -1;
    glt->GetUniformiv(shd->glProgram, glt->GetUniformLocation(shd->glProgram, names[i]), &unit);
    EXPECT_EQ(unit, i) << names[i];
  }
}

TEST_F(GfxTest, ProgramWithMoreThanSixteenSamplersIsRefused) {
  std::string decl, use;
  ShaderSetup ss("seventeen");
  // Makes s0 to s16, one sampler above sixteen. Each is declared, sampled in the sum and added to
  // the setup, so all 17 count.
  for (int i = 0; i < 17; i++) {
    decl += "uniform sampler2D s" + std::to_string(i) + ";\n";
    use += " + texture(s" + std::to_string(i) + ", vec2(0.5))";
    ss.AddTexture(("s" + std::to_string(i)).c_str(), TextureType::Texture2D, ShaderStage::FS, i);
  }
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\nvoid main() { gl_Position = position; }\n",
      ("#version 330 core\n" + decl + "out vec4 c;\nvoid main() { c = vec4(0.0)" + use + "; }\n")
          .c_str());
  ss.SetInputLayout(gfx_test::QuadLayout());
  // Taken before the attempt and compared afterwards: a refused shader must hand back the slot it
  // was given, or repeated failures would use up the pool.
  const int freeBefore = state().resourceContainer.shaders.NumFreeSlots();
  gfx_test::Logger().Clear();
  const Id id = gfx.CreateResource(ss);
  EXPECT_FALSE(id.IsValid());
  // Two warnings are expected, first the precise cause and then the general failure of the
  // shader's set-up.
  EXPECT_EQ(gfx_test::Logger().Count("uses 17 samplers", Log::Level::Warn), 1);
  EXPECT_EQ(gfx_test::Logger().Count("initShader failed..", Log::Level::Warn), 1);
  EXPECT_EQ(state().resourceContainer.shaders.NumFreeSlots(), freeBefore);
}

TEST_F(GfxTest, ShaderThatDoesNotCompileFreesItsSlot) {
  ShaderSetup ss("broken");
  ss.SetProgramFromSources(ShaderLang::GLSL330, "#version 330 core\nvoid main() { nonsense }\n",
                           "#version 330 core\nvoid main() {}\n");
  const int freeBefore = state().resourceContainer.shaders.NumFreeSlots();
  gfx_test::Logger().Clear();
  const Id id = gfx.CreateResource(ss);
  EXPECT_FALSE(id.IsValid());
  EXPECT_EQ(gfx_test::Logger().Count("Compile Vertex shader failed.", Log::Level::Warn), 1);
  EXPECT_EQ(gfx_test::Logger().Count("initShader failed..", Log::Level::Warn), 1);
  EXPECT_EQ(state().resourceContainer.shaders.NumFreeSlots(), freeBefore);
  // A pipeline on the invalid shader has no shader and draws nothing.
  const Id pip = Pipeline(id);
  // Creating the pipeline still succeeds and gives a valid record. Only its shader pointer is
  // null, which code that uses a pipeline has to allow for.
  const pipeline* rec = state().resourceContainer.pipelines.Lookup(pip);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->shader, nullptr);
  const Id quad = gfx.CreateResource(MeshSetup::FullScreenQuad());
  const Id pass = PassFor(ColorTarget(4, 4));
  // The clear colour is the expected picture. The read-back is compared with tolerance 0, so any
  // pixel touched by the draw would fail the test.
  gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0, 0, 1, 1)));
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = quad;
  gfx.ApplyDrawState(ds);
  gfx.Draw(0);
  gfx.EndPass();
  ExpectNear(Read(pass, 4, 4), Solid(4, 4, 0, 0, 255), 0);
}

TEST_F(GfxTest, EveryResourceKindIsMadeAndDestroyed) {
  // Whatever is created between the push and the pop carries this label, including the colour
  // target made inside the PassFor call. DestroyResources can then release the whole group at
  // once.
  const ResourceLabel label = gfx.PushResourceLabel();
  const Id tex = RGBA8Texture(4, 4, Checker4x4());
  const Id mesh = QuadMesh(-1, -1, 1, 1, 0);
  const Id shd = ColorShader();
  const Id pip = Pipeline(shd);
  const Id pass = PassFor(ColorTarget(4, 4));
  gfx.PopResourceLabel();
  auto& c = state().resourceContainer;
  EXPECT_NE(c.textures.Lookup(tex), nullptr);
  EXPECT_NE(c.meshes.Lookup(mesh), nullptr);
  EXPECT_NE(c.shaders.Lookup(shd), nullptr);
  EXPECT_NE(c.pipelines.Lookup(pip), nullptr);
  EXPECT_NE(c.renderPasses.Lookup(pass), nullptr);
  // The GL name is noted while the record still exists. After the commit Lookup answers null, and
  // the name could no longer be found.
  const GLuint texName = c.textures.Lookup(tex)->glTextures[0];
  gfx.DestroyResources(label);
  // Deferred: still usable until the frame is committed.
  EXPECT_NE(c.textures.Lookup(tex), nullptr);
  EXPECT_NE(c.renderPasses.Lookup(pass), nullptr);
  gfx.BeginFrame();
  gfx.CommitFrame();
  EXPECT_EQ(c.textures.Lookup(tex), nullptr);
  EXPECT_EQ(c.meshes.Lookup(mesh), nullptr);
  EXPECT_NE(c.shaders.Lookup(shd), nullptr);  // a named shader outlives its label
  EXPECT_EQ(c.pipelines.Lookup(pip), nullptr);
  EXPECT_EQ(c.renderPasses.Lookup(pass), nullptr);
  // A missing record only shows that the pool slot was released. Asking GL for the old name shows
  // that the texture object was deleted too.
  GLboolean isTex = glt->IsTexture(texName);
  EXPECT_FALSE(isTex);
  EXPECT_EQ(gfx.QueryTextureSetup(tex).Width, 1);  // default setup for a gone Id
  // No resource may be released twice on the way: a second release of the same Id would log this
  // text.
  EXPECT_EQ(gfx_test::Logger().Count("id not in pool"), 0);
}

// ---- pools ------------------------------------------------------------------------------

TEST(GfxPool, TwoSlotPoolReusesSlotsWithNewStamps) {
  // Uses the pool on its own, without a Gfx or a GL context. An Id is a slot index plus a stamp,
  // and the stamp is what tells an old user of a slot from the new one.
  gfxResourcePool<texture> pool;
  pool.Setup(GfxResourceType::Texture, 2);
  const Id a = pool.AllocId();
  pool.Assign(a, ResourceState::Valid);
  const Id b = pool.AllocId();
  pool.Assign(b, ResourceState::Valid);
  EXPECT_EQ(a.SlotIndex, 0);
  EXPECT_EQ(b.SlotIndex, 1);
  pool.Unassign(a);
  // Slot 0 is the only free one and is handed out again. Its new stamp makes Lookup reject the old
  // Id a while accepting c.
  const Id c = pool.AllocId();
  pool.Assign(c, ResourceState::Valid);
  EXPECT_EQ(c.SlotIndex, 0);
  EXPECT_NE(c.UniqueStamp, a.UniqueStamp);
  EXPECT_EQ(pool.Lookup(a), nullptr);
  EXPECT_NE(pool.Lookup(c), nullptr);
  gfx_test::Logger().Clear();
  const Id d = pool.AllocId();  // full
  EXPECT_FALSE(d.IsValid());
  EXPECT_EQ(gfx_test::Logger().Count("pool full (type: '0', size: '2')", Log::Level::Error), 1);
  // Slot 0 is in use again, but by c. The stamp of a no longer matches, so the call is reported as
  // an Id that is not in the pool.
  pool.Unassign(a);
  EXPECT_EQ(gfx_test::Logger().Count("ResourcePool::Unassign(): id not in pool (type: '0', slot: '0')"), 1);
}

TEST(GfxPool, StampAllOnesIsSkipped) {
  gfxResourcePool<mesh> pool;
  pool.Setup(GfxResourceType::Mesh, 4);
  // The counter starts two below the wrap. The first Id gets 0xFFFFFFFE, 0xFFFFFFFF is passed
  // over, and the second gets 0, which is an ordinary valid stamp.
  pool.SetNextUniqueStamp(0xFFFFFFFE);
  const Id a = pool.AllocId();
  const Id b = pool.AllocId();
  EXPECT_EQ(a.UniqueStamp, 0xFFFFFFFEu);
  EXPECT_TRUE(b.IsValid());
  EXPECT_EQ(b.UniqueStamp, 0u);
}

TEST_F(GfxTest, FullTexturePoolAnswersTheInvalidId) {
  // Pool sizes are taken from the setup, so the fixture's Gfx is discarded and set up again for
  // the smaller pool to count.
  gfx.Discard();
  setup.ResourcePoolSize[GfxResourceType::Texture] = 2;
  gfx.Setup(setup);
  ASSERT_TRUE(gfx.IsValid());
  const TextureSetup ts = TextureSetup::FromPixelData2D(2, 2, 1, PixelFormat::RGBA8, TextureSetup());
  // Both slots go to the test's own textures, so Gfx itself may not occupy any slot of the texture
  // pool.
  const Id a = gfx.CreateResource(ts), b = gfx.CreateResource(ts);
  EXPECT_TRUE(a.IsValid());
  EXPECT_TRUE(b.IsValid());
  gfx_test::Logger().Clear();
  EXPECT_FALSE(gfx.CreateResource(ts).IsValid());
  EXPECT_EQ(gfx_test::Logger().Count("pool full", Log::Level::Error), 1);
}

TEST_F(GfxTest, NamedResourcesAreShared) {
  TextureSetup ts = TextureSetup::FromPixelData2D(2, 2, 1, PixelFormat::RGBA8, TextureSetup());
  ts.Locator = Locator("shared");
  const Id a = gfx.CreateResource(ts);
  // The changed width is ignored: a known name returns the existing resource and the rest of the
  // setup is not looked at.
  ts.Width = 8;
  EXPECT_EQ(gfx.CreateResource(ts), a);
  MeshSetup other = MeshSetup::FullScreenQuad();
  other.Locator = Locator("shared");
  // Names are shared between all kinds. Asking for a mesh under the texture's name returns the
  // texture's Id, so a name must be unique across kinds.
  EXPECT_EQ(gfx.CreateResource(other), a);
}

// ---- caches -----------------------------------------------------------------------------

TEST_F(GfxTest, CachesHitAndMissAsTheSetupsCompare) {
  const Id shd = gfx.CreateOrGetResourceFromCache([] {
    ShaderSetup s("cached color");
    s.SetProgramFromSources(ShaderLang::GLSL330,
                            "#version 330 core\nin vec4 position;\nvoid main() { gl_Position = position; }\n",
                            "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    s.SetInputLayout(gfx_test::QuadLayout());
    return s;
  }());
  ASSERT_TRUE(shd.IsValid());
  ShaderSetup sameName("cached color");
  EXPECT_EQ(gfx.CreateOrGetResourceFromCache(sameName), shd);  // sources are not compared

  PipelineSetup base = PipelineSetup::FromLayoutAndShader(gfx_test::QuadLayout(), shd);
  const Id p = gfx.CreateOrGetResourceFromCache(base);
  // Each change is applied to a fresh copy of the base setup, and hit tells whether the cache must
  // answer with the Id of the base pipeline.
  struct Case {
    const char* what;
    std::function<void(PipelineSetup&)> change;
    bool hit;
  };
  // Blend colours are compared with a small tolerance: 0.0005 away still finds the cached
  // pipeline, 0.002 away makes a new one. The layout's step function and rate and the primitive
  // type must match exactly.
  const Case cases[] = {
      {"unchanged", [](PipelineSetup&) {}, true},
      {"blend colour +0.0005", [](PipelineSetup& s) { s.BlendColor.y += 0.0005f; }, true},
      {"blend colour +0.002", [](PipelineSetup& s) { s.BlendColor.y -= 0.002f; }, false},
      {"per-instance layout", [](PipelineSetup& s) {
         s.Layouts[0].StepFunction = VertexStepFunction::PerInstance; }, false},
      {"step rate", [](PipelineSetup& s) { s.Layouts[0].StepRate = 2; }, false},
      {"primitive type", [](PipelineSetup& s) { s.PrimType = PrimitiveType::Lines; }, false},
  };
  for (const Case& c : cases) {
    PipelineSetup s = base;
    c.change(s);
    EXPECT_EQ(gfx.CreateOrGetResourceFromCache(s) == p, c.hit) << c.what;
  }
  // Cached resources outlive the labels of their callers.
  const ResourceLabel label = gfx.PushResourceLabel();
  gfx.CreateOrGetResourceFromCache(base);
  gfx.PopResourceLabel();
  gfx.DestroyResources(label);
  // Destruction is deferred, so the collection has to run before the lookup. Otherwise the
  // pipeline would be found even if it had been marked for release.
  gfx.GarbageCollect();
  EXPECT_NE(state().resourceContainer.pipelines.Lookup(p), nullptr);
}

TEST_F(GfxTest, FullPipelineCacheCreatesUncachedUnderTheCallersLabel) {
  gfx.Discard();
  // The cache takes 256 pipelines. Pool and registry are made larger, so the cache is the first to
  // fill up and the extra pipeline still finds a slot.
  setup.ResourcePoolSize[GfxResourceType::Pipeline] = 300;
  setup.ResourceRegistryCapacity = 400;
  gfx.Setup(setup);
  const Id shd = ColorShader();
  PipelineSetup s = PipelineSetup::FromLayoutAndShader(gfx_test::QuadLayout(), shd);
  for (int i = 0; i < 256; i++) {
    // Steps of 0.01 are wider than the tolerance of the comparison, so each of the 256 rounds
    // makes an entry of its own, from 0 up to 2.55.
    s.BlendColor.x = float(i) * 0.01f;
    ASSERT_TRUE(gfx.CreateOrGetResourceFromCache(s).IsValid());
  }
  const ResourceLabel label = gfx.PushResourceLabel();
  // Lies below all the cached values, so the request cannot be a hit.
  s.BlendColor.x = -1.0f;
  gfx_test::Logger().Clear();
  const Id extra = gfx.CreateOrGetResourceFromCache(s);
  gfx.PopResourceLabel();
  EXPECT_TRUE(extra.IsValid());
  EXPECT_EQ(gfx_test::Logger().Count("pipeline cache full", Log::Level::Warn), 1);
  gfx.DestroyResources(label);
  gfx.GarbageCollect();
  // Unlike a cached pipeline, this one belongs to the caller's label and goes away with it.
  EXPECT_EQ(state().resourceContainer.pipelines.Lookup(extra), nullptr);
}

// ---- frame protocol and fences ----------------------------------------------------------

TEST_F(GfxTest, WaitFrameIdleFromAnotherThread) {
  // A timeout of 0 only asks. The answer is true while no frame is open and false between
  // BeginFrame and CommitFrame.
  EXPECT_TRUE(gfx.WaitFrameIdle(0));
  gfx.BeginFrame();
  EXPECT_FALSE(gfx.WaitFrameIdle(0));
  std::atomic<bool> started{false};
  std::atomic<bool> result{false};
  // Waits without a time limit. The flag shows that the thread runs, not that it is already
  // waiting; if the commit comes first, the wait finds an idle frame and returns true as well.
  std::thread waiter([&] {
    started = true;
    result = gfx.WaitFrameIdle(-1);
  });
  while (!started) std::this_thread::yield();
  gfx.CommitFrame();
  // The result is read only after the join, when the waiter has surely stored it.
  waiter.join();
  EXPECT_TRUE(result);
}

TEST_F(GfxTest, FenceSyncStates) {
  FenceSync fence;
  EXPECT_FALSE(fence.IsSubmited());
  fence.Singal(&gfx);
  EXPECT_TRUE(fence.IsSubmited());
  fence.Singal(&gfx);  // replaces the first
  // With all GPU work finished, a wait of zero length cannot time out. Either of the two signalled
  // answers is then right, and waiting also takes the fence back to the unsubmitted state.
  gfx.WaitFinish();
  const SyncWaitState::Code r = fence.CpuWait(0);
  EXPECT_TRUE(r == SyncWaitState::AlreadySignaled || r == SyncWaitState::ConditionSatisfied);
  EXPECT_FALSE(fence.IsSubmited());
}

TEST(GfxSetupFailure, NoFreeSurfaceIsToleratedWhenAsked) {
  // The pool holds 5 multisampled-class surfaces and 10 single-sampled ones.
  const struct {
    int sampleCount;
    int surfaces;
  } classes[] = {{4, 5}, {1, 10}};
  for (const auto& c : classes) {
    SCOPED_TRACE(c.sampleCount);
    // Keeps every Gfx alive, and with it its surface, so that the next one asked for finds none
    // left.
    std::vector<std::unique_ptr<Gfx>> held;
    GfxSetup ms = GfxSetup::Offscreen(nullptr, nullptr);
    ms.SampleCount = c.sampleCount;
    // Lets Setup come back with an invalid Gfx and two log lines when no surface is free.
    ms.TolerateNoSurface = true;
    for (int i = 0; i < c.surfaces; i++) {
      held.emplace_back(new Gfx);
      held.back()->Setup(ms);
      ASSERT_TRUE(held.back()->IsValid()) << i;
    }
    gfx_test::Logger().Clear();
    Gfx extra;
    extra.Setup(ms);
    EXPECT_FALSE(extra.IsValid());
    EXPECT_EQ(gfx_test::Logger().Count("Offscreen surface resource insufficient!", Log::Level::Warn), 1);
    EXPECT_EQ(gfx_test::Logger().Count("Gfx::Setup failed. DisplayManager is invalid.", Log::Level::Info), 1);
    extra.Discard();  // nothing to do
    for (auto& g : held) {
      gfx_test::MakeCurrent(*g);  // each context frees its own objects
      g->Discard();
    }
  }
}
