// Every program set-up against the registration tables: name, input layout, blocks (type,
// variable, bytes, hash, stage, slot, in order) and samplers in slot order. A wrong name here
// is a uniform the factory silently leaves unset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Programs/ShaderPrograms.h"

using namespace Oryol;
using namespace zelrender;

namespace {

// One uniform block as a setup should report it; the test compares each field with the matching
// accessor. bytes has to be a multiple of 16, because the source check divides it by 16 to get the
// length of the vec4 array.
struct Block {
  std::string type;
  std::string name;
  uint32_t bytes;
  uint32_t hash;
  ShaderStage::Code stage;
  int slot;
};

// Expected registration of one program. setup is a function pointer that the test calls itself, so
// building the table creates no ShaderSetup. The index in samplers is the expected bind slot. The
// second vertex component has no field because the test wants TexCoord0 as Float2 from each
// program.
struct Row {
  ShaderSetup (*setup)();
  std::string name;
  VertexFormat::Code position;
  std::vector<Block> blocks;
  std::vector<std::string> samplers;
};

const ShaderStage::Code VS = ShaderStage::VS;
const ShaderStage::Code FS = ShaderStage::FS;
// The digit is the block's length in vec4s: 128 / 16 = 8 here and 64 / 16 = 4 in the next one.
// Blocks with different type and variable names can share a hash, as kVS4 and equi do, but equal
// size does not mean equal hash: the two 96-byte VSParam blocks differ.
const Block kVS8{"VSParam", "_19", 128, 0x6CAFA8A9, VS, 0};
const Block kVS4{"VSParam", "_19", 64, 0x9D16E7C6, VS, 0};
const Block kTex41{"TexFormatParam", "_41", 160, 0x9AD44A8D, FS, 0};
const std::vector<std::string> kRGB{"samplerImage", "samplerImageRight"};
// Two samplers per image, one image after the other: samplerImage takes slots 0 and 1,
// samplerImageRight 2 and 3.
const std::vector<std::string> kNV12{"samplerImage", "samplerImage_sub0", "samplerImageRight",
                                     "samplerImageRight_sub0"};
const std::vector<std::string> kYUV{"samplerImage",           "samplerImage_sub0",
                                    "samplerImage_sub1",      "samplerImageRight",
                                    "samplerImageRight_sub0", "samplerImageRight_sub1"};
// Takes the list by value, so the shared constant stays as it is. The new first entry moves the
// others up one slot: samplerImage goes from 0 to 1, and kYUV becomes seven samplers in slots 0 to
// 6.
std::vector<std::string> WithMap(std::vector<std::string> s) {
  s.insert(s.begin(), "uvReMapTexture");
  return s;
}

// Slots count per shader stage, which is why a VS block and an FS block may both have slot 0 in
// one row. The rows are a function-local static, built at the first call from the test body, when
// the namespace constants they copy already exist.
const std::vector<Row>& Table() {
  const Block equi{"FSParam", "_263", 64, 0x9D16E7C6, FS, 1};
  const Block merc{"FSParam", "_241", 80, 0xDE8CE8A4, FS, 1};
  const Block pad{"FSParams", "_12", 16, 0x193C7C6F, FS, 0};
  const Block remapTex{"TexFormatParam", "_161", 160, 0x9AD44A8D, FS, 0};
  const Block remapFS{"FSParams", "_346", 32, 0xC0D604DF, FS, 1};
  const Block conv{"FSParam", "_47", 80, 0xDE8CE8A4, FS, 0};
  const VertexFormat::Code F4 = VertexFormat::Float4, F3 = VertexFormat::Float3;
  static const std::vector<Row> rows = {
      {EquiPlaneProgram::Setup, "EquiPlaneProgram", F4, {kVS8, kTex41, equi}, kRGB},
      {EquiPlaneProgram_NV12::Setup, "EquiPlaneProgram_NV12", F4, {kVS8, kTex41, equi}, kNV12},
      {EquiPlaneProgram_YUV::Setup, "EquiPlaneProgram_YUV", F4, {kVS8, kTex41, equi}, kYUV},
      {MercatorPlaneProgram::Setup, "MercatorPlaneProgram", F4, {kVS8, kTex41, merc}, kRGB},
      {MercatorPlaneProgram_NV12::Setup,
       "MercatorPlaneProgram_NV12",
       F4,
       {kVS8, kTex41, merc},
       kNV12},
      {MercatorPlaneProgram_YUV::Setup, "MercatorPlaneProgram_YUV", F4, {kVS8, kTex41, merc}, kYUV},
      {NormalProgram::Setup, "NormalProgram", F4, {kVS4, kTex41}, kRGB},
      {NormalProgramSingleFetch::Setup, "NormalProgramSingleFetch", F4, {kVS4, kTex41}, kRGB},
      {NormalProgram_NV12::Setup, "NormalProgram_NV12", F4, {kVS4, kTex41}, kNV12},
      {NormalProgram_YUV::Setup, "NormalProgram_YUV", F4, {kVS4, kTex41}, kYUV},
      {NormalProgram2::Setup, "NormalProgram2", F4, {kVS8}, {"samplerImage"}},
      {QuadProgram::Setup, "QuadProgram", F4, {kVS8}, {"tex"}},
      {RepeatPaddingProgram::Setup, "RepeatPaddingProgram", F4, {kVS8, pad}, {"tex"}},
      {MirrorPaddingProgram::Setup, "MirrorPaddingProgram", F4, {kVS8, pad}, {"tex"}},
      {Remap::Setup,
       "Remap",
       F3,
       {kVS4, {"FSParams", "_144", 16, 0x547E2D6E, FS, 0}},
       {"map", "tex"}},
      {PlaneRemap::Setup, "PlaneRemap", F4, {kVS8, remapTex, remapFS}, WithMap(kRGB)},
      {PlaneRemap_NV12::Setup, "PlaneRemap_NV12", F4, {kVS8, remapTex, remapFS}, WithMap(kNV12)},
      {PlaneRemap_YUV::Setup, "PlaneRemap_YUV", F4, {kVS8, remapTex, remapFS}, WithMap(kYUV)},
      {RGBToYUV_YPlnaeProgram::Setup,
       "RGBToYUV_YPlnaeProgram",
       F4,
       {{"VSParam", "_19", 96, 0x7DD53903, VS, 0}, {"FSParam", "_74", 16, 0x1C2D63F7, FS, 0}},
       {"tex"}},
      {RGBToYUV_UVPlnaeProgram::Setup,
       "RGBToYUV_UVPlnaeProgram",
       F4,
       {{"VSParam", "_20", 96, 0x2F2F53D9, VS, 0}, {"FSParam", "_50", 48, 0x5093A8E5, FS, 0}},
       {"tex"}},
      {StickerFlattenProgram::Setup,
       "StickerFlattenProgram",
       F3,
       {{"VSParam", "_35", 128, 0x6CAFA8A9, VS, 0}, {"FSParam", "_55", 16, 0x4A77C471, FS, 0}},
       {"tex"}},
      {NV12ToRGBProgram::Setup, "NV12ToRGBProgram", F4, {kVS4, conv}, {"yTexture", "uvTexture"}},
      {YUV420PToRGBProgram::Setup,
       "YUV420PToRGBProgram",
       F4,
       {kVS4, conv},
       {"yTexture", "uTexture", "vTexture"}},
  };
  return rows;
}

// Text that both GLSL330 sources have to begin with, compared byte for byte, blank line included.
const char kPrelude[] =
    "#version 330\n#ifdef GL_ARB_shading_language_420pack\n"
    "#extension GL_ARB_shading_language_420pack : require\n#endif\n\n";

}  // namespace

// ASSERT guards the counts that later lines index by; a failing one ends the test and leaves the
// remaining rows unchecked, while a failing EXPECT lets the loop go on.
TEST(ProgramRegistration, EveryProgramMatchesItsTables) {
  // Keeps a row from being dropped unnoticed; a program added to the table needs this count raised
  // too.
  ASSERT_EQ(Table().size(), 23u);
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.name);
    const ShaderSetup s = row.setup();
    EXPECT_EQ(std::string(s.Locator.Location.AsCStr()), row.name);
    EXPECT_TRUE(s.Locator.IsShared());

    const VertexLayout& layout = s.InputLayout();
    ASSERT_EQ(layout.NumComponents(), 2);
    EXPECT_EQ(layout.ComponentAt(0).Attr, VertexAttr::Position);
    EXPECT_EQ(layout.ComponentAt(0).Format, row.position);
    EXPECT_EQ(layout.ComponentAt(1).Attr, VertexAttr::TexCoord0);
    EXPECT_EQ(layout.ComponentAt(1).Format, VertexFormat::Float2);

    ASSERT_EQ(s.NumUniformBlocks(), int(row.blocks.size()));
    for (int i = 0; i < s.NumUniformBlocks(); i++) {
      const Block& b = row.blocks[size_t(i)];
      SCOPED_TRACE(b.type);
      EXPECT_EQ(std::string(s.UniformBlockType(i).AsCStr()), b.type);
      EXPECT_EQ(std::string(s.UniformBlockName(i).AsCStr()), b.name);
      EXPECT_EQ(s.UniformBlockByteSize(i), b.bytes);
      EXPECT_EQ(s.UniformBlockLayoutHash(i), b.hash);
      EXPECT_EQ(s.UniformBlockBindStage(i), b.stage);
      EXPECT_EQ(s.UniformBlockBindSlot(i), b.slot);
    }
    ASSERT_EQ(s.NumTextures(), int(row.samplers.size()));
    for (int i = 0; i < s.NumTextures(); i++) {
      EXPECT_EQ(std::string(s.TexName(i).AsCStr()), row.samplers[size_t(i)]);
      EXPECT_EQ(s.TexType(i), TextureType::Texture2D);
      EXPECT_EQ(s.TexBindStage(i), ShaderStage::FS);
      EXPECT_EQ(s.TexBindSlot(i), i);
    }

    const std::string vs = s.VertexShaderSource(ShaderLang::GLSL330).AsCStr();
    const std::string fs = s.FragmentShaderSource(ShaderLang::GLSL330).AsCStr();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(vs.rfind(kPrelude, 0), 0u);
    EXPECT_EQ(fs.rfind(kPrelude, 0), 0u);
    // Each block is declared as a vec4 array of its size under its type name.
    for (const Block& b : row.blocks) {
      // A 160-byte TexFormatParam gives "uniform vec4 TexFormatParam[10];".
      const std::string decl = "uniform vec4 " + b.type + "[" + std::to_string(b.bytes / 16) + "];";
      EXPECT_NE((b.stage == VS ? vs : fs).find(decl), std::string::npos) << decl;
    }
    for (const std::string& sampler : row.samplers) {
      // The closing semicolon keeps samplerImage from being found inside samplerImage_sub0.
      EXPECT_NE(fs.find("uniform sampler2D " + sampler + ";"), std::string::npos) << sampler;
    }
  }
}
