/*
 * Pins the values held by the plain descriptions from which graphics resources are made: packed
 * state words, vertex layouts, and shader, texture, mesh, pass and display setups. The tests build
 * them through constructors and factories and read them back, without a Gfx or a GL context.
 * Limits show up in two ways: some calls log a refusal to standard output and leave the object as
 * it was, while others assert and end the process. The first kind is checked by capturing the
 * output, the second with death tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Gfx/GfxSetup.h"

namespace {

using namespace Oryol;

// Whole words are compared besides single fields, since a field that moved or changed its width
// would still read back correctly through its own name.
TEST(StateWordsTest, Defaults) {
  // Bits 39 to 46 of this word read 21, the code of DEPTHSTENCIL, and bits 31 to 38 read 0, the
  // code of RGBA8.
  EXPECT_EQ(BlendState().Hash, 0x8a8078004002ull);
  EXPECT_EQ(DepthStencilState().Word(), 0x00ff7f8770007000ull);
  EXPECT_EQ(RasterizerState().Hash, 148);
  EXPECT_EQ(SamplerState().Hash, 0x15);
  BlendState bs;
  EXPECT_EQ(bs.SrcFactorRGB, BlendFactor::One);
  EXPECT_EQ(bs.DstFactorAlpha, BlendFactor::Zero);
  EXPECT_EQ(bs.ColorWriteMask, 0xFu);
  EXPECT_EQ(bs.DepthFormat, PixelFormat::DEPTHSTENCIL);
  EXPECT_EQ(bs.MRTCount, 1u);
  RasterizerState rs;
  EXPECT_EQ(rs.CullFace, Face::Back);
  EXPECT_EQ(rs.SampleCount, 1u);
  EXPECT_EQ(rs.DitherEnabled, 1u);
}

TEST(StateWordsTest, TargetFormatsChangeOnlyTheirBits) {
  BlendState bs;
  bs.ColorFormat = PixelFormat::BGRA8;
  bs.DepthFormat = PixelFormat::None;
  // The XOR leaves only the bits that differ. Sixteen ones shifted to bit 31 cover bits 31 to 46,
  // the two format bytes, so a write spilling into a neighbouring field leaves something outside
  // the mask.
  const uint64_t diff = bs.Hash ^ BlendState().Hash;
  EXPECT_NE(diff, 0u);
  const uint64_t bits31to46 = ((uint64_t(1) << 16) - 1) << 31;
  EXPECT_EQ(diff & ~bits31to46, 0u);
  // 28 is the code of BGRA8 and 36 that of None, as pinned in gfx_types_test.cc; renumbering the
  // formats changes these words too.
  EXPECT_EQ((bs.Hash >> 31) & 0xFF, 28u);
  EXPECT_EQ((bs.Hash >> 39) & 0xFF, 36u);

  DepthStencilState ds;
  DepthStencilState changed = ds;
  EXPECT_FALSE(changed != ds);
  changed.StencilRef = 1;
  EXPECT_TRUE(changed != ds);
  DepthStencilState back = ds;
  back.StencilBack.CmpFunc = CompareFunc::Never;
  EXPECT_TRUE(back != ds);
  // Against the default word only bits 28 to 30 differ, going from 7 to 0. The equal group in bits
  // 12 to 14 stays at 7, so the back face is stored apart from it.
  EXPECT_EQ(back.Word(), 0x00ff7f8700007000ull);
}

// Offsets are running sums of the component sizes: Float3 takes 12 bytes, so the Float2 after it
// starts at 12 and the stride is 20. An absent attribute gives index -1, and reading one past the
// last component gives an invalid component instead of an assert.
TEST(VertexLayoutTest, Components) {
  VertexLayout layout({{VertexAttr::Position, VertexFormat::Float3},
                       {VertexAttr::TexCoord0, VertexFormat::Float2}});
  EXPECT_EQ(layout.NumComponents(), 2);
  EXPECT_EQ(layout.ByteSize(), 20);
  EXPECT_EQ(layout.ComponentByteOffset(0), 0);
  EXPECT_EQ(layout.ComponentByteOffset(1), 12);
  EXPECT_EQ(layout.ComponentIndexByVertexAttr(VertexAttr::TexCoord0), 1);
  EXPECT_EQ(layout.ComponentIndexByVertexAttr(VertexAttr::Normal), -1);
  EXPECT_FALSE(layout.Contains(VertexAttr::Normal));
  EXPECT_TRUE(layout.Contains(VertexAttr::Position));
  EXPECT_EQ(layout.ComponentAt(2).Attr, VertexAttr::InvalidVertexAttr);
  EXPECT_EQ(layout.ComponentAt(2).Format, VertexFormat::InvalidVertexFormat);
  EXPECT_TRUE(VertexLayout().Empty());

  // The same attribute twice keeps both and points at the later one.
  layout.Add(VertexAttr::Position, VertexFormat::UByte4N);
  EXPECT_EQ(layout.NumComponents(), 3);
  EXPECT_EQ(layout.ComponentIndexByVertexAttr(VertexAttr::Position), 2);
  // The earlier Position still takes its room: 20 + 4 bytes for UByte4N.
  EXPECT_EQ(layout.ByteSize(), 24);
}

TEST(VertexLayoutTest, SeventeenthComponentIsRefused) {
  VertexLayout layout;
  // Adds attribute codes 0 to 15 once each, filling the layout with 16 * 4 = 64 bytes.
  for (int i = 0; i < 16; i++) layout.Add(static_cast<VertexAttr::Code>(i), VertexFormat::Float);
  ASSERT_EQ(layout.NumComponents(), 16);
  testing::internal::CaptureStdout();
  layout.Add(VertexAttr::Instance0, VertexFormat::Float4);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "VertexLayout::Add(): too many components (max 16), 'instance0' refused!\n");
  EXPECT_EQ(layout.NumComponents(), 16);
  EXPECT_EQ(layout.ByteSize(), 64);
  // Instance0 has code 12 and so went in at index 12. The refused second one must not redirect the
  // lookup.
  EXPECT_EQ(layout.ComponentIndexByVertexAttr(VertexAttr::Instance0), 12);

  // Sixteen Float4 would make a 256-byte stride, which the 8-bit stride cannot hold.
  VertexLayout wide;
  for (int i = 0; i < 15; i++) wide.Add(static_cast<VertexAttr::Code>(i), VertexFormat::Float4);
  testing::internal::CaptureStdout();
  // Fifteen components are below the limit of 16, so here only the stride check can refuse: 240 +
  // 16 = 256.
  wide.Add(VertexAttr::Instance3, VertexFormat::Float4);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("stride above 255"), std::string::npos);
  EXPECT_EQ(wide.NumComponents(), 15);
  EXPECT_EQ(wide.ByteSize(), 240);
  EXPECT_FALSE(wide.Contains(VertexAttr::Instance3));
}

TEST(ShaderSetupTest, DeclarationsAndLimits) {
  ShaderSetup setup(Locator("EquiPlaneProgram"));
  setup.SetProgramFromSources(ShaderLang::GLSL330, "vs", "fs");
  EXPECT_STREQ(setup.VertexShaderSource(ShaderLang::GLSL330).AsCStr(), "vs");
  EXPECT_STREQ(setup.FragmentShaderSource(ShaderLang::GLSL330).AsCStr(), "fs");
  EXPECT_TRUE(setup.VertexShaderSource(static_cast<ShaderLang::Code>(0)).Empty());
  // The setup holds sources and no byte code. Both outputs start with other values, so the checks
  // fail if the call leaves them untouched.
  const void* code = &setup;
  uint32_t size = 7;
  setup.VertexShaderByteCode(ShaderLang::GLSL330, code, size);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(size, 0u);

  // The layout hash differs per block, 11 + i, so reading 18 from block 7 proves that the right
  // entry was returned.
  for (int i = 0; i < 8; i++) {
    setup.AddUniformBlock(StringAtom("block" + std::to_string(i)), StringAtom("Params"), 11u + i,
                          16, ShaderStage::FS, i);
  }
  // Textures 0 to 7 go to the vertex stage and 8 to 23 to the fragment stage. The lookups below
  // rely on that split: tex9 is found under FS at 9 and is missing under VS.
  for (int i = 0; i < 24; i++) {
    setup.AddTexture(StringAtom("tex" + std::to_string(i)), TextureType::Texture2D,
                     i < 8 ? ShaderStage::VS : ShaderStage::FS, i);
  }
  testing::internal::CaptureStdout();
  // Both tables are full now. The two refusals are compared as one string, so the order of these
  // calls matters.
  setup.AddUniformBlock(StringAtom("block8"), StringAtom("Params"), 99, 16, ShaderStage::VS, 8);
  setup.AddTexture(StringAtom("tex24"), TextureType::TextureCube, ShaderStage::VS, 24);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log,
            "ShaderSetup::AddUniformBlock(): too many uniform blocks (max 8) in "
            "'EquiPlaneProgram', 'block8' refused!\n"
            "ShaderSetup::AddTexture(): too many textures (max 24) in 'EquiPlaneProgram', "
            "'tex24' refused!\n");
  EXPECT_EQ(setup.NumUniformBlocks(), 8);
  EXPECT_EQ(setup.UniformBlockLayoutHash(7), 18u);
  EXPECT_EQ(setup.UniformBlockBindStage(7), ShaderStage::FS);
  EXPECT_EQ(setup.UniformBlockType(7), "Params");
  EXPECT_EQ(setup.NumTextures(), 24);
  EXPECT_EQ(setup.TexName(23), "tex23");
  EXPECT_EQ(setup.TexBindSlot(23), 23);
  EXPECT_EQ(setup.TextureIndexByStageAndName(ShaderStage::FS, StringAtom("tex9")), 9);
  EXPECT_EQ(setup.TextureIndexByStageAndName(ShaderStage::VS, StringAtom("tex9")), -1);
  EXPECT_EQ(setup.TextureIndexByStageAndName(ShaderStage::VS, StringAtom("tex24")), -1);
}

TEST(TextureSetupTest, Factories) {
  TextureSetup plain;
  EXPECT_EQ(plain.Sampler.Hash, 0x15);
  EXPECT_FALSE(plain.HasDepth());
  EXPECT_FALSE(plain.Locator.IsShared());

  TextureSetup rt = TextureSetup::RenderTarget2D(256, 128, PixelFormat::RGBA8, PixelFormat::None);
  EXPECT_FALSE(rt.HasDepth());
  EXPECT_TRUE(rt.IsRenderTarget);
  // The factory replaces the sampler word of a plain setup, 0x15 above.
  EXPECT_EQ(rt.Sampler.Hash, 0x10);
  EXPECT_EQ(rt.Width, 256);
  EXPECT_EQ(rt.Height, 128);

  // Indices are face, then mip. An 8 x 8 L8 image takes 64 bytes, so mip 1 starts at 64 and its 4
  // x 4 pixels take 16. The factory keeps this table from the blueprint but sets the face and mip
  // counts itself.
  TextureSetup blueprint;
  blueprint.ImageData.Offsets[0][1] = 64;
  blueprint.ImageData.Sizes[0][1] = 16;
  TextureSetup px = TextureSetup::FromPixelData2D(8, 8, 2, PixelFormat::L8, blueprint);
  EXPECT_TRUE(px.ShouldSetupFromPixelData());
  EXPECT_EQ(px.ImageData.NumFaces, 1);
  EXPECT_EQ(px.ImageData.NumMipMaps, 2);
  EXPECT_EQ(px.ImageData.Offsets[0][1], 64);
  TextureSetup px3 = TextureSetup::FromPixelData3D(4, 4, 3, 1, PixelFormat::RGBA8, blueprint);
  EXPECT_EQ(px3.Type, TextureType::Texture3D);
  EXPECT_EQ(px3.Depth, 3);

  TextureSetup native = TextureSetup::FromNativeTexture(
      16, 9, 11, TextureType::TextureRectangle, PixelFormat::RG16, Usage::Stream, 5, 6);
  EXPECT_TRUE(native.ShouldSetupFromNativeTexture());
  EXPECT_EQ(native.NativeHandle[1], 6);
  EXPECT_EQ(native.TextureUsage, Usage::Stream);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One value on each side of the allowed range. The 11 mips accepted above and the 12 refused
  // here put MaxNumTextureMipMaps at 12.
  for (int mips : {0, 12}) {
    // EXPECT_DEATH matches standard error only, while the assert text goes to standard output
    // here, so the child points descriptor 1 at descriptor 2 first. Flushing before that keeps
    // older buffered text out of the match.
    EXPECT_DEATH(
        {
          std::fflush(stdout);
          dup2(2, 1);
          TextureSetup::FromNativeTexture(1, 1, mips, TextureType::Texture2D, PixelFormat::RGBA8,
                                          Usage::Static, 1, 0);
        },
        "ORYOL ASSERT: \\(numMipMaps > 0\\) && \\(numMipMaps < GfxConfig::MaxNumTextureMipMaps\\)");
  }
}

TEST(GfxSetupTest, FactoriesAndDisplayAttrs) {
  // The pointer is a mere marker, to see that the shared context is carried through. The factory's
  // size is 1 x 1, which is why GfxTest sets its own.
  GfxSetup offscreen = GfxSetup::Offscreen(reinterpret_cast<void*>(0x1234), nullptr);
  EXPECT_EQ(offscreen.Width, 1);
  EXPECT_EQ(offscreen.Height, 1);
  EXPECT_TRUE(offscreen.Title.Empty());
  EXPECT_TRUE(offscreen.Windowed);
  EXPECT_TRUE(offscreen.IsOffscreen);
  EXPECT_EQ(offscreen.DepthFormat, PixelFormat::DEPTH);
  EXPECT_EQ(offscreen.SharedContext, reinterpret_cast<void*>(0x1234));
  for (int size : offscreen.ResourcePoolSize) EXPECT_EQ(size, 128);

  GfxSetup window = GfxSetup::WindowMSAA4(800, 600, "Velmora");
  EXPECT_EQ(window.SampleCount, 4);
  EXPECT_FALSE(window.IsOffscreen);
  EXPECT_STREQ(GfxSetup().Title.AsCStr(), "Oryol");
  const DisplayAttrs attrs = window.GetDisplayAttrs();
  EXPECT_EQ(attrs.FramebufferWidth, 800);
  EXPECT_EQ(attrs.WindowHeight, 600);
  EXPECT_EQ(attrs.DepthPixelFormat, PixelFormat::DEPTH);
  EXPECT_STREQ(attrs.WindowTitle.AsCStr(), "Velmora");

  const DisplayAttrs rt = DisplayAttrs::FromTextureAttrs(64, 32, PixelFormat::RGBA16F,
                                                         PixelFormat::None, 4);
  EXPECT_FALSE(rt.Windowed);
  EXPECT_EQ(rt.FramebufferHeight, 32);
  EXPECT_EQ(rt.SampleCount, 4);
  // The defaults differ: bare attributes have DEPTHSTENCIL, those taken from the window setup
  // above DEPTH.
  EXPECT_EQ(DisplayAttrs().DepthPixelFormat, PixelFormat::DEPTHSTENCIL);
}

TEST(PassSetupTest, FromAndActions) {
  // A hand-made id with no resource behind it; PassSetup only stores it.
  const Id color(3, 1, GfxResourceType::Texture);
  PassSetup pass = PassSetup::From(color, Id::InvalidId());
  EXPECT_EQ(pass.ColorAttachments[0].Texture, color);
  EXPECT_FALSE(pass.DepthStencilTexture.IsValid());
  for (int i = 1; i < 4; i++) EXPECT_FALSE(pass.ColorAttachments[i].Texture.IsValid());

  PassAction action;
  EXPECT_EQ(action.Flags, 0x10F);
  EXPECT_EQ(action.Color[3].w, 1.0f);
  EXPECT_EQ(action.Depth, 1.0f);
  PassAction clear = PassAction::Clear(glm::vec4(0.5f, 0.25f, 0.0f, 1.0f), 0.5f, 3);
  // Clear spreads its one colour over the attachments, so an index other than 0 is read.
  EXPECT_EQ(clear.Color[2].y, 0.25f);
  EXPECT_EQ(clear.Stencil, 3);
  EXPECT_EQ(clear.Flags, 0x10F);

  PipelineSetup pip = PipelineSetup::FromLayoutAndShader(
      VertexLayout({{VertexAttr::Position, VertexFormat::Float2}}), Id(1, 0, GfxResourceType::Shader));
  EXPECT_EQ(pip.Layouts[0].ByteSize(), 8);
  EXPECT_TRUE(pip.Layouts[1].Empty());
  EXPECT_EQ(pip.PrimType, PrimitiveType::Triangles);
  EXPECT_EQ(pip.BlendColor.x, 1.0f);
  DrawState draw;
  EXPECT_FALSE(draw.FSTexture[15].IsValid());
}

TEST(MeshSetupTest, PrimitiveGroups) {
  MeshSetup mesh = MeshSetup::FromData(Usage::Dynamic, Usage::Static);
  EXPECT_TRUE(mesh.ShouldSetupFromData());
  EXPECT_FALSE(mesh.ShouldSetupFullScreenQuad());
  // Group i starts at element i * 6, so group 7 starts at 42. Eight groups fill the table, and the
  // ninth below asserts.
  for (int i = 0; i < 8; i++) mesh.AddPrimitiveGroup(PrimitiveGroup(i * 6, 6));
  EXPECT_EQ(mesh.NumPrimitiveGroups(), 8);
  EXPECT_EQ(mesh.PrimitiveGroup(7).BaseElement, 42);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A threadsafe death test starts the program again and reruns this test up to the statement, so
  // the mesh is full in the child too.
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(2, 1);
        mesh.AddPrimitiveGroup(PrimitiveGroup(0, 3));
      },
      "ORYOL ASSERT: this->numPrimGroups < GfxConfig::MaxNumPrimGroups");
  // A default setup is neither empty nor from data, so it fails on its kind, not on the number of
  // groups.
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(2, 1);
        MeshSetup().AddPrimitiveGroup(PrimitiveGroup(0, 3));
      },
      "ORYOL ASSERT: this->setupEmpty \\|\\| this->setupFromData");
  // The bound in this assert is the size of the table, not the number of groups added.
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(2, 1);
        mesh.PrimitiveGroup(8);
      },
      "ORYOL ASSERT: \\(index >= 0\\) && \\(index < GfxConfig::MaxNumPrimGroups\\)");
}

}  // namespace
