/*
 * Pins the numeric codes, names, bit counts and sizes behind the graphics enums. The expected
 * values sit in tables indexed by enum code, so inserting or reordering a code fails here. That
 * matters because the format codes are also packed into the blend state word. Inputs with no
 * answer end the process, and the last test checks the message for each.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "Gfx/GfxTypes.h"

namespace {

using Oryol::PixelChannel;
using Oryol::PixelFormat;

// Run inside death test children only: the messages go to standard output, and EXPECT_DEATH reads
// standard error. The flush comes first so that text already buffered still goes to the old
// target.
void StdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// One expected row per format. Where bytes is -1, EveryRow leaves ByteSize alone, since that call
// would end the test program.
struct FormatRow {
  PixelFormat::Code format;
  int r, g, b, a, depth, stencil;
  int bytes;     // -1: refused
  int pitch10;   // row pitch at width 10
};

// The position in the table is the format code, so a new format needs its row at the same place.
// Uncompressed pitches are 10 * bytes. At width 10, DXT1 needs three blocks of 4 pixels, 3 * 8 =
// 24, and DXT3 and DXT5 need 3 * 16 = 48.
const FormatRow kRows[] = {
    {PixelFormat::RGBA8, 8, 8, 8, 8, 0, 0, 4, 40},
    {PixelFormat::RGB8, 8, 8, 8, 0, 0, 0, 3, 30},
    {PixelFormat::RGBA16, 16, 16, 16, 16, 0, 0, 8, 80},
    {PixelFormat::RGB16, 16, 16, 16, 0, 0, 0, 6, 60},
    {PixelFormat::RGBA4, 4, 4, 4, 4, 0, 0, 2, 20},
    {PixelFormat::R5G6B5, 5, 6, 5, 0, 0, 0, 2, 20},
    {PixelFormat::R5G5B5A1, 5, 5, 5, 1, 0, 0, 2, 20},
    {PixelFormat::R10G10B10A2, 10, 10, 10, 2, 0, 0, 4, 40},
    {PixelFormat::RGBA32F, 32, 32, 32, 32, 0, 0, 16, 160},
    {PixelFormat::RGBA16F, 16, 16, 16, 16, 0, 0, 8, 80},
    {PixelFormat::RG32F, 32, 32, 0, 0, 0, 0, 8, 80},
    {PixelFormat::R32F, 32, 0, 0, 0, 0, 0, 4, 40},
    {PixelFormat::R16F, 16, 0, 0, 0, 0, 0, 2, 20},
    {PixelFormat::RG8, 8, 8, 0, 0, 0, 0, 2, 20},
    {PixelFormat::RG16, 16, 16, 0, 0, 0, 0, 4, 40},  // the render core's P010 chroma
    {PixelFormat::L8, 8, 0, 0, 0, 0, 0, 1, 10},
    {PixelFormat::R16, 16, 0, 0, 0, 0, 0, 2, 20},
    {PixelFormat::DXT1, 0, 0, 0, 0, 0, 0, -1, 24},
    {PixelFormat::DXT3, 0, 0, 0, 0, 0, 0, -1, 48},
    {PixelFormat::DXT5, 0, 0, 0, 0, 0, 0, -1, 48},
    {PixelFormat::DEPTH, 0, 0, 0, 0, 16, 0, 2, 20},
    {PixelFormat::DEPTHSTENCIL, 0, 0, 0, 0, 24, 8, 4, 40},
    {PixelFormat::PVRTC_RGB_2BPP, 0, 0, 0, 0, 0, 0, -1, 16},
    {PixelFormat::PVRTC_RGB_4BPP, 0, 0, 0, 0, 0, 0, -1, 16},
    {PixelFormat::PVRTC_RGBA_2BPP, 0, 0, 0, 0, 0, 0, -1, 16},
    {PixelFormat::PVRTC_RGBA_4BPP, 0, 0, 0, 0, 0, 0, -1, 16},
    {PixelFormat::ETC2_RGB8, 0, 0, 0, 0, 0, 0, -1, 24},
    {PixelFormat::ETC2_SRGB8, 0, 0, 0, 0, 0, 0, -1, 24},
    {PixelFormat::BGRA8, 8, 8, 8, 8, 0, 0, 4, 40},
    {PixelFormat::BGRA16, 16, 16, 16, 16, 0, 0, 8, 80},
    {PixelFormat::BGRA4, 4, 4, 4, 4, 0, 0, 2, 20},
    {PixelFormat::B5G5R5A1, 5, 5, 5, 1, 0, 0, 2, 20},
    {PixelFormat::B10G10R10A2, 10, 10, 10, 2, 0, 0, 4, 40},
    {PixelFormat::BGRA16F, 16, 16, 16, 16, 0, 0, 8, 80},
    {PixelFormat::BGRA32F, 32, 32, 32, 32, 0, 0, 16, 160},
};

TEST(PixelFormatTest, EveryRow) {
  // Fatal, because the loop indexes the table by code and would run past its end if a format were
  // added without a row.
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), static_cast<size_t>(PixelFormat::NumPixelFormats));
  for (int code = 0; code < PixelFormat::NumPixelFormats; code++) {
    const FormatRow& row = kRows[code];
    ASSERT_EQ(row.format, code);
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Red), row.r) << code;
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Green), row.g) << code;
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Blue), row.b) << code;
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Alpha), row.a) << code;
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Depth), row.depth) << code;
    EXPECT_EQ(PixelFormat::NumBits(row.format, PixelChannel::Stencil), row.stencil) << code;
    // A value that is not one of the six channels gives 0 bits, for each format.
    EXPECT_EQ(PixelFormat::NumBits(row.format, static_cast<PixelChannel::Bits>(3)), 0) << code;
    if (row.bytes > 0) {
      EXPECT_EQ(PixelFormat::ByteSize(row.format), row.bytes) << code;
    }
    EXPECT_EQ(PixelFormat::RowPitch(row.format, 10), row.pitch10) << code;
  }
  EXPECT_EQ(PixelFormat::NumBits(PixelFormat::NumPixelFormats, PixelChannel::Red), 0);
  EXPECT_EQ(PixelFormat::NumBits(PixelFormat::None, PixelChannel::Depth), 0);
}

TEST(PixelFormatTest, BlockPitches) {
  struct Case {
    PixelFormat::Code format;
    int width, pitch;
  };
  // DXT and ETC2 round up to whole blocks: width 9 takes three of 8 bytes, 24, and width 1 still
  // takes one. The PVRTC rows fit width / 4 rounded down, at least 2, times 8 bytes: 4 gives 16,
  // 15 gives 24 and 64 gives 128.
  const Case cases[] = {
      {PixelFormat::DXT1, 1, 8},   {PixelFormat::DXT1, 9, 24},
      {PixelFormat::DXT5, 4, 16},  {PixelFormat::DXT3, 1, 16},
      {PixelFormat::ETC2_RGB8, 4, 8},
      {PixelFormat::PVRTC_RGBA_4BPP, 4, 16}, {PixelFormat::PVRTC_RGBA_4BPP, 64, 128},
      {PixelFormat::PVRTC_RGB_2BPP, 15, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelFormat::RowPitch(c.format, c.width), c.pitch) << c.format << " " << c.width;
  }
}

TEST(PixelFormatTest, Classification) {
  // The DXT formats are 17 to 19, PVRTC 22 to 25 and ETC2 26 and 27; the depth formats 20 and 21
  // lie between them.
  const std::set<int> compressed = {17, 18, 19, 22, 23, 24, 25, 26, 27};
  // Runs up to and including None, so 35 and 36, which are no real formats, must be classified as
  // neither compressed nor depth.
  for (int code = 0; code <= PixelFormat::None; code++) {
    const auto f = static_cast<PixelFormat::Code>(code);
    EXPECT_EQ(PixelFormat::IsCompressedFormat(f), compressed.count(code) == 1) << code;
    EXPECT_EQ(PixelFormat::IsDepthStencilFormat(f), code == 21) << code;
    EXPECT_EQ(PixelFormat::IsValidTextureDepthFormat(f), code == 20 || code == 21) << code;
  }
  EXPECT_EQ(PixelFormat::NumPixelFormats, 35);
  EXPECT_EQ(PixelFormat::None, 36);
}

TEST(VertexCodesTest, NamesAndSizes) {
  // Indexed by attribute code. The test shaders use position and texcoord0 from this list as their
  // GLSL input names.
  const char* const names[] = {"position", "normal",  "texcoord0", "texcoord1",
                               "texcoord2", "texcoord3", "tangent", "binormal",
                               "weights",  "indices", "color0",   "color1",
                               "instance0", "instance1", "instance2", "instance3"};
  for (int code = 0; code < Oryol::VertexAttr::NumVertexAttrs; code++) {
    EXPECT_STREQ(Oryol::VertexAttr::ToString(static_cast<Oryol::VertexAttr::Code>(code)),
                 names[code]);
  }
  EXPECT_EQ(Oryol::VertexAttr::InvalidVertexAttr, 17);
  // Sizes in bytes by format code; a new vertex format needs an entry here, or the loop reads past
  // the end.
  const int sizes[] = {4, 8, 12, 16, 4, 4, 4, 4, 4, 4, 8, 8, 4};
  for (int code = 0; code < Oryol::VertexFormat::NumVertexFormats; code++) {
    EXPECT_EQ(Oryol::VertexFormat::ByteSize(static_cast<Oryol::VertexFormat::Code>(code)),
              sizes[code]);
  }
  EXPECT_EQ(Oryol::VertexFormat::InvalidVertexFormat, 14);
  EXPECT_EQ(Oryol::IndexType::ByteSize(Oryol::IndexType::None), 0);
  EXPECT_EQ(Oryol::IndexType::ByteSize(Oryol::IndexType::Index16), 2);
  EXPECT_EQ(Oryol::IndexType::ByteSize(Oryol::IndexType::Index32), 4);
}

TEST(GfxCodesDeathTest, Refusals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* byteSizeText = "PixelFormat::ByteSize\\(\\): cannot get byte size for compressed format!";
  // The two codes that are no real format are refused with the same text as the compressed ones.
  // The streamed code tells which round failed.
  for (PixelFormat::Code f : {PixelFormat::DXT1, PixelFormat::ETC2_RGB8, PixelFormat::NumPixelFormats,
                              PixelFormat::None}) {
    EXPECT_DEATH(
        {
          StdoutToStderr();
          PixelFormat::ByteSize(f);
        },
        byteSizeText)
        << f;
  }
  // The expected text is that of ByteSize: for a format that is not block-compressed, RowPitch
  // relies on it for the pixel size.
  EXPECT_DEATH(
      {
        StdoutToStderr();
        PixelFormat::RowPitch(PixelFormat::None, 4);
      },
      byteSizeText);
  // 3 is none of the index types, whose sizes are pinned above.
  EXPECT_DEATH(
      {
        StdoutToStderr();
        Oryol::IndexType::ByteSize(static_cast<Oryol::IndexType::Code>(3));
      },
      "IndexType::ByteSize\\(\\) called with invalid type!");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        Oryol::VertexAttr::ToString(Oryol::VertexAttr::NumVertexAttrs);
      },
      "VertexAttr::ToString\\(\\): invalid value!");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        Oryol::VertexFormat::ByteSize(Oryol::VertexFormat::NumVertexFormats);
      },
      "VertexFormat::ByteSize\\(\\) called with invalid format!");
}

}  // namespace
