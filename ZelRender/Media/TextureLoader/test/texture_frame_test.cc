// The colour vocabulary and the texture frame's conversion matrices, on frames whose native
// textures are name 0 (no GL needed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <glm/gtc/type_ptr.hpp>

#include "TextureLoader/Graphics.h"
#include "TextureLoader/TextureFrame.h"

using namespace zelrender;
using Oryol::TextureType;

namespace {

// Checks the tables and the arithmetic behind the YUV to RGB conversion without a GL context.
// Frame builds a one-plane frame, and the tests compare its matrix and chroma offset with values
// derived from the base matrices by VideoRange and Times64. ExpectBitEqual allows no rounding
// difference, so the order of the float operations in these two helpers matters. The death tests
// at the end run statements that must abort the process.
std::unique_ptr<TextureFrame> Frame(ColorFormat f, ColorSpace s, bool lowBit,
                                    TextureType::Code type = TextureType::Texture2D) {
  std::vector<std::unique_ptr<STex>> planes;
  // One plane serves for every format here, because the tested values follow from the format,
  // colour space, low-bit flag and texture type; even the sub-plane count comes from the format.
  planes.push_back(std::make_unique<STex>(0, type));
  return std::make_unique<TextureFrame>(std::move(planes), 64, 32, f, s,
                                        TextureFrame::ContextShared::NotShared, lowBit, true);
}

// Stretches video-range samples to full range: luma spans 219 of 255 steps (255 / 219 = 1.1643835)
// and chroma 224 (255 / 224 = 1.1383928).
glm::mat4 VideoRange(glm::mat4 m) {
  m[0] *= 1.1643835f;
  m[1] *= 1.1383928f;
  m[2] *= 1.1383928f;
  // Uses column 0 after its scaling above. Black luma, 16 / 255 = 0.0627451, then contributes
  // 0.0730593, which this shift cancels to 0; with the unscaled column black would stay grey.
  m[3] += -0.0627451f * m[0];
  return m;
}

// For 10-bit samples in the low bits of a 16-bit texel: the largest, 1023, reads as 1023 / 65535,
// and times 64 that is about 0.999. Column 3 is a shift, not a sample factor, so it stays as it
// is.
glm::mat4 Times64(glm::mat4 m) {
  m[0] *= 64.0f;
  m[1] *= 64.0f;
  m[2] *= 64.0f;
  return m;
}

void ExpectBitEqual(const glm::mat4& got, const glm::mat4& want) {
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) EXPECT_EQ(got[c][r], want[c][r]) << "column " << c << " row " << r;
}

}  // namespace

TEST(ColorFormat, DerivedSetsByCode) {
  // code: rgb, oes, full range, 16 bit, sub-planes
  struct Row {
    int code;
    bool rgb, oes, full, wide;
    int sub;
  };
  // Raw numbers instead of names, so renumbering the enum fails here. Codes 16 and 17 fall into
  // none of the sets and have no sub-planes.
  const Row rows[] = {
      {0, false, false, false, false, 1},  {1, false, false, true, false, 1},
      {2, false, false, false, false, 2},  {3, false, false, true, false, 2},
      {4, false, false, false, true, 1},   {5, false, false, true, true, 1},
      {6, false, false, false, true, 2},   {7, false, false, true, true, 2},
      {8, false, false, false, false, 2},  {9, false, false, false, true, 2},
      {10, false, false, false, false, 2}, {11, false, false, false, true, 2},
      {12, true, false, false, false, 0},  {13, true, false, false, false, 0},
      {14, true, false, false, true, 0},   {15, true, false, false, true, 0},
      {16, false, false, false, false, 0}, {17, false, false, false, false, 0},
      {18, true, false, false, false, 0},  {19, true, false, false, false, 0},
      {20, false, true, false, false, 0},  {21, false, true, true, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const auto f = static_cast<ColorFormat>(r.code);
    EXPECT_EQ(IsRgbColorFormat(f), r.rgb);
    EXPECT_EQ(IsOESColorFormat(f), r.oes);
    EXPECT_EQ(IsFullRangeColorFormat(f), r.full);
    EXPECT_EQ(Is16BitColorFormat(f), r.wide);
    EXPECT_EQ(SubPlaneCount(f), r.sub);
  }
}

TEST(TextureFrame, ConversionMatrices) {
  const glm::mat4 id(1.0f);
  struct Case {
    const char* name;
    ColorFormat format;
    ColorSpace space;
    bool lowBit;
    TextureType::Code type;
    glm::mat4 matrix;
    float offset;
  };
  // The factor of 64 needs both the low-bit flag and a 16-bit format, so NV12_Video with the flag
  // stays unscaled. An external texture is converted as YUV even under an RGB format, and an
  // unspecified colour space means BT.601. RGB formats on 2D textures get the identity and an
  // offset of 0.
  const Case cases[] = {
      {"NV12_Full BT.709", ColorFormat::NV12_Full, ColorSpace::BT709, false, TextureType::Texture2D,
       kYUVToRGBMatrix_BT709, 0.50196f},
      {"NV12_Video unspecified", ColorFormat::NV12_Video, ColorSpace::Unspecified, false,
       TextureType::Texture2D, VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"NV12_Video BT.601", ColorFormat::NV12_Video, ColorSpace::BT601, false,
       TextureType::Texture2D, VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"YUV420P10_Video low bits", ColorFormat::YUV420P10_Video, ColorSpace::BT709, true,
       TextureType::Texture2D, Times64(VideoRange(kYUVToRGBMatrix_BT709)), 0.0078431247f},
      {"YUV420P10_Video", ColorFormat::YUV420P10_Video, ColorSpace::BT709, false,
       TextureType::Texture2D, VideoRange(kYUVToRGBMatrix_BT709), 0.50196f},
      {"NV12_Video low bits, 8-bit format", ColorFormat::NV12_Video, ColorSpace::BT601, true,
       TextureType::Texture2D, VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"P010_Full low bits", ColorFormat::P010_Full, ColorSpace::BT601, true,
       TextureType::Texture2D, Times64(kYUVToRGBMatrix_BT601), 0.0078431247f},
      {"RGBA32 2D", ColorFormat::RGBA32, ColorSpace::Unspecified, false, TextureType::Texture2D, id,
       0.0f},
      {"RGBA32 external", ColorFormat::RGBA32, ColorSpace::Unspecified, false,
       TextureType::TextureExternalOES, VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"RGBA32 external BT.709", ColorFormat::RGBA32, ColorSpace::BT709, false,
       TextureType::TextureExternalOES, VideoRange(kYUVToRGBMatrix_BT709), 0.50196f},
      {"OES_Full", ColorFormat::OES_Full, ColorSpace::BT601, false, TextureType::TextureExternalOES,
       kYUVToRGBMatrix_BT601, 0.50196f},
      {"code 16", static_cast<ColorFormat>(16), ColorSpace::BT601, false, TextureType::Texture2D,
       VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"code 17", static_cast<ColorFormat>(17), ColorSpace::BT601, false, TextureType::Texture2D,
       VideoRange(kYUVToRGBMatrix_BT601), 0.50196f},
      {"code 18", static_cast<ColorFormat>(18), ColorSpace::BT601, false, TextureType::Texture2D,
       id, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = Frame(c.format, c.space, c.lowBit, c.type);
    ExpectBitEqual(f->GetColorConvertMatrix(), c.matrix);
    // Exact comparison again: the offset must be the very float listed, not merely close to one
    // half.
    EXPECT_EQ(f->GetUVOffset(), c.offset);
  }
}

TEST(TextureFrame, PinnedValues) {
  // Video-range BT.601: column 3 is (-0.0730593, -0.0730593, -0.0730593, 1).
  const auto video = Frame(ColorFormat::NV12_Video, ColorSpace::Unspecified, false);
  const glm::mat4& m = video->GetColorConvertMatrix();
  for (int r = 0; r < 3; r++) EXPECT_NEAR(m[3][r], -0.0730593f, 1e-7f);
  EXPECT_EQ(m[3][3], 1.0f);
  EXPECT_NEAR(m[0][0], 1.1643835f, 1e-7f);
  // Column 2 carries the second chroma sample; 1.402 is its BT.601 weight in red, stretched by the
  // video-range chroma factor.
  EXPECT_NEAR(m[2][0], 1.402f * 1.1383928f, 1e-6f);
  // Low-bit samples: 64 times, and 0.50196 / 64 as the offset.
  const auto ten = Frame(ColorFormat::YUV420P10_Video, ColorSpace::BT601, true);
  EXPECT_NEAR(ten->GetColorConvertMatrix()[0][0], 64 * 1.1643835f, 1e-5f);
  // The shift equals the 8-bit one, since the factor of 64 acts on the samples alone.
  EXPECT_NEAR(ten->GetColorConvertMatrix()[3][0], -0.0730593f, 1e-7f);
  EXPECT_EQ(ten->GetUVOffset(), 0.0078431247f);
  EXPECT_EQ(ten->GetSubPlaneCount(), 2);
  EXPECT_EQ(Frame(static_cast<ColorFormat>(16), ColorSpace::BT601, false)->GetSubPlaneCount(), 0);
}

TEST(TextureFrame, AccessorsAndTheInitiallySignalledEvent) {
  auto f = Frame(ColorFormat::RGBA32, ColorSpace::Unspecified, false);
  EXPECT_EQ(f->GetWidth(), 64);
  EXPECT_EQ(f->GetHeight(), 32);
  EXPECT_TRUE(f->IsUpsideDown());
  EXPECT_TRUE(f->IsRgbTexture());
  EXPECT_FALSE(f->IsOESTexture());
  EXPECT_EQ(f->GetRotation(), 0.0f);
  f->SetRotation(90.0f);
  EXPECT_EQ(f->GetRotation(), 90.0f);
  ExpectBitEqual(f->GetTextureMatrix(), glm::mat4(1.0f));
  EXPECT_EQ(f->GetUnderlyingSample(), nullptr);
  EXPECT_EQ(f->GetTextureLoader(), nullptr);
  // Never drawn: consumed at once, polling or waiting.
  EXPECT_TRUE(f->WaitConsumed(0));
  EXPECT_TRUE(f->WaitConsumed(-1));
}

// The DeathTest suffix makes googletest run these tests before the others. Each statement runs in
// a child process, and its standard error is matched against a regular expression, hence the
// escaped parentheses.
TEST(TextureFrameDeathTest, ChecksItsPreconditions) {
  EXPECT_DEATH(TextureFrame({}, 1, 1, ColorFormat::RGBA32, ColorSpace::Unspecified,
                            TextureFrame::ContextShared::NotShared, false, false),
               "nativeTexures_.size\\(\\) > 0");
  // Api value 1 is accepted only with texture name 0, while value 2 aborts even with that name.
  EXPECT_DEATH(STex(5, TextureType::Texture2D, static_cast<STex::API>(1)), "nativeId_ == 0");
  EXPECT_DEATH(STex(0, TextureType::Texture2D, static_cast<STex::API>(2)),
               "TODO: support this api");
  STex(0, TextureType::Texture2D, static_cast<STex::API>(1));  // nothing to delete: fine
}

// EXPECT_DEATH looks only at standard error, so the child redirects its standard output there
// before it builds Graphics. Flushing first sends text that is already buffered to the old
// destination.
TEST(GraphicsDeathTest, NeedsAGraphicsFacade) {
  // The engine's assertion report goes to standard output.
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(2, 1);
        Graphics graphics(nullptr);
      },
      "ORYOL ASSERT: this->context_ && this->context_->gfx\\(\\)");
}
