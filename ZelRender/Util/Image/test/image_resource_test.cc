// The image helpers on an offscreen graphics layer (llvmpipe): streaming resources, uploads
// from bytes and from PNG assets written by cv::imwrite (8 and 16 bit), row reversal, the
// logged asset failures and the refusal of images larger than GL can hold.
#include "Util/Image/ImageResource.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

// The same seed gives the same bytes, so a test can name its input by a number. Rows are packed
// with no padding, and a height of 0 gives an empty vector.
std::vector<uint8_t> Bytes(int w, int h, int channels, unsigned seed) {
  std::vector<uint8_t> v(size_t(w) * h * channels);
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng() & 255);
  return v;
}

class ImageResourceTest : public gfx_test::AppGfxTest {
 protected:

  // The texture's pixels (as uploaded: row 0 first) read back through a render target copy.
  std::vector<uint8_t> Pixels(Id tex, int w, int h, int channels) {
    // The GL calls below are raw and act on whichever context is current on this thread, so the
    // layer's own one has to come first.
    gfx_test::MakeCurrent(gfx());
    const GLuint name = gfx().QueryResourceNativeInfo(tex).Texture;
    std::vector<uint8_t> out(size_t(w) * h * channels);
    // With GL's default pack alignment of 4, a row of 7 RGB pixels (21 bytes) would be written as
    // 24, which would shift the later rows and run past the end of out.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, name);
    // Level 0 is read straight from the texture object. Any channel count other than 4 is read as
    // RGB, so callers pass 3 or 4.
    glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }

};

}  // namespace

TEST(ReverseRgbImageUpsideDownTest, ExchangesRowsAroundTheMiddle) {
  // Heights 0 and 1 have nothing to exchange, 3 has a middle row that must stay where it is, and
  // in 2 and 4 each row moves.
  for (int h : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(h);
    const std::vector<uint8_t> src = Bytes(5, h, 3, unsigned(h));
    std::vector<uint8_t> got = src;
    ReverseRgbImageUpsideDown(got.data(), 5, h, PixelFormat::RGB8);
    // A row is 5 pixels of 3 bytes, hence the 15. With h = 3, row 0 of the result is compared with
    // source bytes 30 to 44, the last row.
    for (int y = 0; y < h; y++)
      EXPECT_TRUE(std::equal(got.begin() + y * 15, got.begin() + y * 15 + 15,
                             src.begin() + (h - 1 - y) * 15));
  }
}

TEST_F(ImageResourceTest, StreamingResourceTakesNewPixels) {
  const Id tex = ImageResource::CreateImageResource(&ctx, 8, 4, PixelFormat::RGBA8,
                                                    TextureFilterMode::Nearest,
                                                    TextureFilterMode::Linear);
  ASSERT_TRUE(tex.IsValid());
  const std::vector<uint8_t> px = Bytes(8, 4, 4, 5);
  // The resource was created without pixels, so what is read back can only come from this update.
  // This call goes through the app context and the second one through the gfx layer, which covers
  // both overloads.
  ImageResource::UpdateImageResource(&ctx, tex, px.data(), uint32_t(px.size()));
  EXPECT_EQ(Pixels(tex, 8, 4, 4), px);
  // Another seed gives other pixels, so an update that left the first picture in place would fail
  // the comparison.
  const std::vector<uint8_t> next = Bytes(8, 4, 4, 6);
  ImageResource::UpdateImageResource(gfx(), tex, next.data(), uint32_t(next.size()));
  EXPECT_EQ(Pixels(tex, 8, 4, 4), next);
}

TEST_F(ImageResourceTest, RgbDataUploadedInOrderOrReversed) {
  // At width 7 an RGB row is 21 bytes, not a multiple of 4, so an upload that assumed aligned rows
  // would show up here. The RGBA rows of 28 bytes would hide it.
  for (PixelFormat::Code format : {PixelFormat::RGB8, PixelFormat::RGBA8}) {
    const int ch = format == PixelFormat::RGBA8 ? 4 : 3;
    const std::vector<uint8_t> src = Bytes(7, 5, ch, 9);
    TextureSetup hint;
    hint.ColorFormat = format;
    hint.Sampler.MinFilter = TextureFilterMode::Linear;
    hint.Sampler.WrapU = TextureWrapMode::MirroredRepeat;
    TextureSetup out;
    // The helper may change the bytes it is given, as the Reverse case below shows, so each call
    // gets its own copy and src stays the reference.
    std::vector<uint8_t> kept = src;
    const Id a = CreateTextureWithRgbData(gfx(), kept.data(), 7, 5, hint, &out, KeepOrder);
    EXPECT_EQ(Pixels(a, 7, 5, ch), src);
    EXPECT_EQ(out.Width, 7);
    EXPECT_EQ(out.Height, 5);
    EXPECT_EQ(out.Sampler.WrapU, TextureWrapMode::MirroredRepeat);
    EXPECT_EQ(out.Sampler.MinFilter, TextureFilterMode::Linear);
    std::vector<uint8_t> reversed = src;
    const Id b = CreateTextureWithRgbData(gfx(), reversed.data(), 7, 5, hint, &out, Reverse);
    std::vector<uint8_t> want = src;
    // The expected picture comes from the reversal function itself, which has its own test above,
    // so this test only shows that the helper applies it.
    ReverseRgbImageUpsideDown(want.data(), 7, 5, format);
    EXPECT_EQ(reversed, want);  // reversed in place
    EXPECT_EQ(Pixels(b, 7, 5, ch), want);  // bottom row first
  }
}

TEST_F(ImageResourceTest, PngAssetsKeepTheirHighBytes) {
  vlm_test::TempDir dir("zr_image");
  cv::Mat m8(6, 9, CV_8UC4), m16(6, 9, CV_16UC3);
  cv::RNG rng(3);
  // The upper bound of a uniform fill is exclusive, so 256 and 65536 cover the full range of each
  // sample type. PNG is lossless, which lets the results be compared byte for byte.
  rng.fill(m8, cv::RNG::UNIFORM, 0, 256);
  rng.fill(m16, cv::RNG::UNIFORM, 0, 65536);
  ASSERT_TRUE(cv::imwrite(dir / "a8.png", m8));
  ASSERT_TRUE(cv::imwrite(dir / "a16.png", m16));
  // OpenCV stores BGR(A): the texture holds RGB(A).
  cv::Mat rgba8, rgb16;
  cv::cvtColor(m8, rgba8, cv::COLOR_BGRA2RGBA);
  cv::cvtColor(m16, rgb16, cv::COLOR_BGR2RGB);
  std::vector<uint8_t> want16(9 * 6 * 3);
  // A 16-bit sample is cut down to its high byte, not rounded: 0x12FF has to become 0x12, not
  // 0x13. The flat index over all rows works because the freshly converted matrix is continuous.
  for (size_t k = 0; k < want16.size(); k++) want16[k] = uint8_t(rgb16.ptr<uint16_t>()[k] >> 8);
  TextureSetup hint;
  hint.ColorFormat = PixelFormat::RGBA8;
  TextureSetup out;
  auto a8 = std::make_shared<ImageAsset>(dir / "a8.png");
  // The asset is handed over without calling LoadData. The helper is expected to log the reminder
  // and still return a usable texture. A failed ASSERT_TRUE inside the lambda leaves only the
  // lambda, so the log check still runs.
  std::string log = vlm_test::CapturedLog([&] {
    const Id t = CreateTextureWithAsset(gfx(), a8, hint, &out, KeepOrder);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(Pixels(t, 9, 6, 4), std::vector<uint8_t>(rgba8.datastart, rgba8.dataend));
  });
  EXPECT_TRUE(vlm_test::Contains(log, "image asset use to create texture must be loaded."));
  hint.ColorFormat = PixelFormat::RGB8;
  auto a16 = std::make_shared<ImageAsset>(dir / "a16.png");
  // Loading first is the intended order of use, so the reminder must be absent from the log this
  // time.
  ASSERT_TRUE(a16->LoadData());
  log = vlm_test::CapturedLog([&] {
    const Id t = CreateTextureWithAsset(gfx(), a16, hint, &out, KeepOrder);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(Pixels(t, 9, 6, 3), want16);
  });
  EXPECT_FALSE(vlm_test::Contains(log, "must be loaded"));
}

// A 16-bit grey PNM widened to RGBA: stb's own widening of such a picture reads past its
// buffer. Both bytes of a sample are equal (this stb reads them in host order).
TEST_F(ImageResourceTest, SixteenBitGreyPnmWidensToRgba) {
  vlm_test::TempDir dir("zr_image");
  std::string bytes = "P5\n3 2\n65535\n";
  std::vector<uint8_t> want;
  for (int p = 0; p < 6; p++) {
    // The values run 5, 45, 85 up to 205, so the six samples differ from each other and fit a
    // byte.
    const uint8_t v = uint8_t(40 * p + 5);
    bytes.push_back(char(v));
    bytes.push_back(char(v));
    // Widening repeats the grey value in the three colours and sets alpha to opaque.
    want.insert(want.end(), {v, v, v, 255});
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the asset reads it.
  std::ofstream(dir / "grey16.pgm", std::ios::binary) << bytes;
  auto asset = std::make_shared<ImageAsset>(dir / "grey16.pgm");
  ASSERT_TRUE(asset->LoadData());
  TextureSetup hint;
  hint.ColorFormat = PixelFormat::RGBA8;
  TextureSetup out;
  const Id t = CreateTextureWithAsset(gfx(), asset, hint, &out, KeepOrder);
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(Pixels(t, 3, 2, 4), want);
}

TEST_F(ImageResourceTest, AssetFailuresGiveTheInvalidId) {
  vlm_test::TempDir dir("zr_image");
  TextureSetup hint;
  hint.ColorFormat = PixelFormat::RGB8;
  TextureSetup out;
  // A null asset has to be refused before anything is asked of it.
  EXPECT_FALSE(CreateTextureWithAsset(gfx(), nullptr, hint, &out, KeepOrder).IsValid());
  std::string log = vlm_test::CapturedLog([&] {
    auto missing = std::make_shared<ImageAsset>(dir / "missing.png");
    EXPECT_FALSE(CreateTextureWithAsset(gfx(), missing, hint, &out, KeepOrder).IsValid());
  });
  EXPECT_TRUE(vlm_test::Contains(log, "failed load data"));
  // This file can be read but not decoded, so the failure comes one stage later than for the
  // missing file and has its own log line.
  std::ofstream(dir / "junk.png") << "not an image at all";
  log = vlm_test::CapturedLog([&] {
    auto junk = std::make_shared<ImageAsset>(dir / "junk.png");
    EXPECT_FALSE(CreateTextureWithAsset(gfx(), junk, hint, &out, KeepOrder).IsValid());
  });
  EXPECT_TRUE(vlm_test::Contains(log, "failed to load image with error: ")) << log;
}

TEST_F(ImageResourceTest, ImagesLargerThanTheTextureLimitAreRefusedBeforeDecoding) {
  vlm_test::TempDir dir("zr_image");
  // The limit depends on the GL implementation, so it is asked of the running context and not
  // written down here.
  const int limit = gfx().QueryGPULimit(GPUCapability::MaxTextureSize);
  ASSERT_GT(limit, 0);
  TextureSetup hint;
  hint.ColorFormat = PixelFormat::RGB8;
  TextureSetup out;
  // One row just over the limit, and a square at it (taken).
  const cv::Mat wide(1, limit + 1, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imwrite(dir / "wide.png", wide));
  // A single column exactly limit pixels high must be accepted, so the size check has to be
  // "greater than". Keeping the other side at 1 makes both pictures small even when the limit is
  // large.
  const cv::Mat tall(limit, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imwrite(dir / "tall.png", tall));
  std::string log = vlm_test::CapturedLog([&] {
    auto asset = std::make_shared<ImageAsset>(dir / "wide.png");
    EXPECT_FALSE(CreateTextureWithAsset(gfx(), asset, hint, &out, KeepOrder).IsValid());
  });
  EXPECT_TRUE(vlm_test::Contains(log, "exceeds the maximum texture size")) << log;
  auto asset = std::make_shared<ImageAsset>(dir / "tall.png");
  EXPECT_TRUE(CreateTextureWithAsset(gfx(), asset, hint, &out, KeepOrder).IsValid());
}

using ImageResourceDeathTest = ImageResourceTest;

TEST_F(ImageResourceDeathTest, HintFormatOtherThanRgbIsFatal) {
  TextureSetup hint;
  hint.ColorFormat = PixelFormat::RG8;
  uint8_t px[4] = {};
  // The statement runs in a child process, so the abort does not end the test program. The
  // expected text is a regular expression, which is why its pipes are escaped.
  EXPECT_DEATH(
CreateTextureWithRgbData(gfx(), px, 1, 1, hint, nullptr, KeepOrder),
      "hint.ColorFormat == PixelFormat::RGB8 \\|\\| hint.ColorFormat == PixelFormat::RGBA8");
}
