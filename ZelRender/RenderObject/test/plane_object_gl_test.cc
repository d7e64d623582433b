// The plane and remap-plane objects drawn on llvmpipe and read back: RGB exactly, NV12 and
// YUV beside cv::cvtColor, rotation and flip beside cv::rotate and cv::flip, box sampling
// beside cv::resize INTER_AREA, the remap beside cv::remap, and the remap texture's life.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/PlaneRenderObject.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

// RGB channels of a read-back RGBA8 picture.
cv::Mat Rgb(const cv::Mat& rgba) {
  // Alpha is dropped so that the result has the three channels of the reference pictures; absdiff
  // needs equal types.
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

// Largest difference in any channel of any pixel, so a single wrong pixel fails a test that an
// average would pass. The pictures must agree in size and type. reshape(1) lays the channels out
// as one, as minMaxLoc does not take multi-channel input.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double worst = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &worst);
  return worst;
}

// The same seed gives the same picture on every run. The upper bound is exclusive, so values cover
// 0 to 255.
cv::Mat NoiseRgb(int w, int h, uint64_t seed) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Each entry is two floats, hence 8 bytes. The single copy needs the rows to be contiguous, which
// holds for a freshly allocated Mat but not for a region cut out of a wider one.
std::shared_ptr<ImageCPUData> Table(const cv::Mat& map) {  // CV_32FC2
  std::vector<uint8_t> bytes(map.total() * 8);
  std::memcpy(bytes.data(), map.data, bytes.size());
  return std::make_shared<ImageCPUData>(ImageCPUData::Usage::RemapMap, map.cols, map.rows,
                                        std::move(bytes));
}

class PlaneObjectGLTest : public gfx_test::AppGfxTest {
 protected:
  PlaneObjectGLTest() : AppGfxTest(64) {}

  template <typename Object>
  std::shared_ptr<Object> Make(zt::OffscreenScene& scene, const char* name) {
    // EXPECT rather than ASSERT in this helper, because a fatal assertion can only be used in a
    // function returning void.
    auto object = std::make_shared<Object>(1.0f, 1.0f, ImageLayout(), name);
    EXPECT_EQ(scene.Add(object), 0);
    return object;
  }
};

}  // namespace

TEST_F(PlaneObjectGLTest, DrawsEachLayout) {
  struct Case {
    const char* layout;
    double tolerance;
  };
  // The RGB tolerance covers rounding alone; the other two layouts also pass through a colour
  // conversion on each side.
  const Case cases[] = {{"RGB", 1}, {"NV12", 2}, {"YUV", 2}};
  // Gentle enough that GL's bilinear chroma and OpenCV's repeated chroma stay within 2.
  const cv::Mat picture = zt::GradientRgb(512, 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    zt::OffscreenScene scene(&ctx);
    auto plane = Make<PlaneRenderObject>(scene, "PlaneRenderObject");
    // Held in a local until after the render: the object keeps only weak references to its
    // textures and does not draw once one has died.
    const auto texture = zt::MediaTextureFromMat(gfx(), picture, c.layout);
    ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    // Rendered at the picture's own size, one texel per pixel, so no scaling enters the
    // comparison.
    const cv::Mat out = Rgb(scene.Render(512, 256));
    // Row 0 of the picture is v = 0, the bottom row GL reads first.
    const cv::Mat expected =
        std::string(c.layout) == "RGB" ? picture : zt::RgbFromI420(zt::I420FromRgb(picture));
    EXPECT_LE(MaxDiff(out, expected), c.tolerance);
  }
}

TEST_F(PlaneObjectGLTest, RotationAndFlipOfThePicture) {
  // Noise has no symmetry, so a turn the wrong way or a missing flip cannot pass. The square shape
  // keeps the size the same after a quarter turn.
  const cv::Mat picture = NoiseRgb(32, 32, 7);
  struct Case {
    const char* name;
    float rotation;
    bool upsideDown;
    cv::Mat expected;
  };
  cv::Mat rotated, flipped;
  // In read-back rows (bottom first) a quarter turn of the UVs is OpenCV's counter-clockwise.
  cv::rotate(picture, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
  // Flip code 0 reverses the order of the rows and leaves each row as it is.
  cv::flip(picture, flipped, 0);
  const Case cases[] = {{"rotation 90", 90, false, rotated}, {"upside down", 0, true, flipped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::OffscreenScene scene(&ctx);
    auto plane = Make<PlaneRenderObject>(scene, "PlaneRenderObject");
    const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
    texture->SetRotation(c.rotation);
    texture->SetUpsideDown(c.upsideDown);
    ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    EXPECT_LE(MaxDiff(Rgb(scene.Render(32, 32)), c.expected), 1);
  }
}

TEST_F(PlaneObjectGLTest, BoxSamplingBesideInterArea) {
  // 4000 x 2000 drawn at 1000 x 500 is a ratio of exactly 4 on both axes, so every output pixel is
  // the mean of 16 whole texels and INTER_AREA needs no fractional weights.
  const cv::Mat picture = NoiseRgb(4000, 2000, 11);
  zt::OffscreenScene scene(&ctx);
  auto plane = Make<PlaneRenderObject>(scene, "PlaneRenderObject");
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  const cv::Mat out = Rgb(scene.Render(1000, 500));
  cv::Mat expected;
  cv::resize(picture, expected, cv::Size(1000, 500), 0, 0, cv::INTER_AREA);
  EXPECT_LE(MaxDiff(out, expected), 2);
  EXPECT_FLOAT_EQ(plane->GetTexFormatParam().data[8].z, 4.0f);  // 2000 texels on 500 rows
  EXPECT_FLOAT_EQ(plane->GetTexFormatParam().data[9].x, 4000.0f);
}

// Where the box program would make a single fetch, an RGB frame is drawn by the program that
// makes only that fetch; larger boxes and the YUV layouts keep their own programs.
TEST_F(PlaneObjectGLTest, SmallBoxesOfRgbFramesDrawWithTheSingleFetchProgram) {
  struct Case {
    const char* layout;
    int size;  // square picture in a 64 x 64 view
    bool singleFetch;
  };
  // In a 64-pixel view the sizes 32, 64, 128 and 192 give 0.5, 1, 2 and 3 texels per pixel. The
  // single fetch is expected up to and including 2, and only for RGB.
  const Case cases[] = {{"RGB", 32, true},   {"RGB", 64, true},    {"RGB", 128, true},
                        {"RGB", 192, false}, {"NV12", 32, false}, {"YUV", 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout << " " << c.size);
    zt::OffscreenScene scene(&ctx);
    auto plane = Make<PlaneRenderObject>(scene, "PlaneRenderObject");
    // Checked first so that the pipeline comparison below is made against a real pipeline and not
    // between two invalid ids.
    ASSERT_TRUE(plane->GetSingleFetchPipeline().IsValid());
    const cv::Mat picture = zt::GradientRgb(c.size, c.size);
    const auto texture = zt::MediaTextureFromMat(gfx(), picture, c.layout);
    ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    const cv::Mat out = Rgb(scene.Render(64, 64));
    EXPECT_EQ(plane->GetDrawPipeline() == plane->GetSingleFetchPipeline(), c.singleFetch);
    // The box size follows the picture and view alone, so this holds for the NV12 and YUV cases
    // too, although they keep their own programs.
    EXPECT_EQ(plane->GetTexFormatParam().data[8].z <= 2.0f, c.size <= 128);
    if (std::string(c.layout) == "RGB") {
      cv::Mat expected;
      // At a ratio of 2 one bilinear fetch is still the exact box mean: the centre of output pixel
      // 0 lies at texel position 1.0, midway between texels 0 and 1 on each axis, so four texels
      // weigh equally. At 3 that no longer works, and the reference becomes the area mean of 9
      // texels.
      cv::resize(picture, expected, cv::Size(64, 64), 0, 0,
                 c.size > 128 ? cv::INTER_AREA : cv::INTER_LINEAR);
      EXPECT_LE(MaxDiff(out, expected), 2);
    }
  }
}

// An opaque texture (a conversion's output) is drawn without the blend, which over any target
// gives the same picture as the blended draw; other textures keep the blend.
TEST_F(PlaneObjectGLTest, OpaqueRgbFramesSkipTheBlendWithTheSamePicture) {
  const cv::Mat picture = NoiseRgb(48, 40, 3);
  cv::Mat pictures[2];
  // The blended draw fills entry 0 and the opaque one entry 1. The 48 x 40 picture is enlarged to
  // 64 x 64, which keeps both in the single-fetch range.
  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "blended");
    zt::OffscreenScene scene(&ctx);
    auto plane = Make<PlaneRenderObject>(scene, "PlaneRenderObject");
    ASSERT_TRUE(plane->GetSingleFetchOpaquePipeline().IsValid());
    const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
    texture->SetOpaque(opaque);
    ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    pictures[opaque] = scene.Render(64, 64);
    EXPECT_EQ(plane->GetDrawPipeline() == plane->GetSingleFetchOpaquePipeline(), opaque);
    EXPECT_EQ(plane->GetDrawPipeline() == plane->GetSingleFetchPipeline(), !opaque);
  }
  // The read-back pictures are compared without going through Rgb, so alpha has to match exactly
  // as well.
  EXPECT_EQ(MaxDiff(pictures[0], pictures[1]), 0);
}

TEST_F(PlaneObjectGLTest, RemapBesideCvRemap) {
  const int w = 160, h = 80;
  // The picture as shown (row 0 at the top); the program reads the texture with v = 1 at the
  // top, so it is uploaded bottom row first.
  const cv::Mat shown = zt::GradientRgb(w, h);
  cv::Mat uploaded;
  cv::flip(shown, uploaded, 0);
  cv::Mat map(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A gentle swirl in texel positions (pixel centres at +0.5).
      const float dx = 6.0f * std::sin(float(y) * 0.09f), dy = 4.0f * std::cos(float(x) * 0.07f);
      // Near the edges the shift leads outside the picture: row 79 at x = 0 asks for y = 79.5 + 4
      // = 83.5 of 80 rows. Clamping at the border is therefore part of what is compared.
      map.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x) + 0.5f + dx, float(y) + 0.5f + dy);
    }
  }
  zt::OffscreenScene scene(&ctx);
  auto remap = Make<ReMapPlaneRenderObject>(scene, "ReMapPlaneRenderObject");
  // The frame is a local because the texture is passed as a temporary and the object holds it only
  // weakly; it has to live until the render.
  auto frame = zt::FrameOf({zt::MediaTextureFromMat(gfx(), uploaded, "RGB")});
  frame->AddSideData(Table(map));
  ASSERT_TRUE(remap->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
  cv::Mat out;
  // Read-back rows come bottom first, so this turns the result the same way up as `shown`.
  cv::flip(Rgb(scene.Render(w, h)), out, 0);

  // The program reads the table at (i + 0.5)(n - 1) / n in cells, then the picture bilinearly
  // at the value less half a texel.
  cv::Mat qx(h, w, CV_32F), qy(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // For w = 160 the positions run from 0.496875 at x = 0 to 158.503125 at x = 159, so the
      // lookup stays inside the table's cells 0 to 159. Using x directly would shift the reference
      // by up to half a cell.
      qx.at<float>(y, x) = (float(x) + 0.5f) * float(w - 1) / float(w);
      qy.at<float>(y, x) = (float(y) + 0.5f) * float(h - 1) / float(h);
    }
  }
  cv::Mat sampled, expected;
  cv::remap(map, sampled, qx, qy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // Table values put pixel centres at +0.5 while cv::remap puts them at whole numbers, so 10.5 has
  // to become 10. The scalar covers both channels.
  sampled -= cv::Scalar(0.5, 0.5);
  cv::remap(shown, expected, sampled, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // 40 dB allows a mean squared error of 255 * 255 / 10^4, about 6.5, or roughly 2.5 levels per
  // channel.
  EXPECT_GE(cv::PSNR(out, expected), 40.0);
}

TEST_F(PlaneObjectGLTest, RemapTextureIsMadeReusedAndReplaced) {
  zt::OffscreenScene scene(&ctx);
  auto remap = Make<ReMapPlaneRenderObject>(scene, "ReMapPlaneRenderObject");
  const auto texture = zt::MediaTextureFromMat(gfx(), zt::GradientRgb(64, 32), "RGB");
  const auto update = [&](const std::shared_ptr<ImageCPUData>& table) {
    auto frame = zt::FrameOf({texture});
    if (table) frame->AddSideData(table);
    return remap->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0));
  };
  // Asks for the current remap texture on each call, so it follows a replacement and does not
  // report an earlier one.
  const auto size = [&] {
    const TextureSetup s = gfx().QueryTextureSetup(remap->GetRemapTexture());
    return std::make_pair(s.Width, s.Height);
  };

  // Before any table has arrived there is already a 2 x 2 texture to bind. The first parameter
  // holds the table size and then the picture size; x of the second is 1 while a table is in use
  // and 0 otherwise.
  ASSERT_TRUE(update(nullptr));
  EXPECT_EQ(size(), std::make_pair(2, 2));
  EXPECT_EQ(gfx().QueryTextureSetup(remap->GetRemapTexture()).ColorFormat, PixelFormat::RG32F);
  EXPECT_EQ(remap->GetFSParams()[0], glm::vec4(2, 2, 64, 32));
  EXPECT_EQ(remap->GetFSParams()[1], glm::vec4(0.0f));

  ASSERT_TRUE(update(Table(cv::Mat(960, 1920, CV_32FC2, cv::Scalar(1, 1)))));
  EXPECT_EQ(size(), std::make_pair(1920, 960));
  EXPECT_EQ(remap->GetFSParams()[0], glm::vec4(1920, 960, 64, 32));
  EXPECT_EQ(remap->GetFSParams()[1].x, 1.0f);
  // The label is the evidence of reuse: it stays the same while the texture is kept and changes
  // when a new one is made. Size alone could not tell a reused texture from a new one of equal
  // size.
  const ResourceLabel label = remap->GetRemapLabel();

  ASSERT_TRUE(update(Table(cv::Mat(960, 1920, CV_32FC2, cv::Scalar(2, 2)))));
  EXPECT_EQ(remap->GetRemapLabel(), label);  // same size: reused

  // cv::Mat takes rows before columns, so this table is 20 wide and 10 high.
  ASSERT_TRUE(update(Table(cv::Mat(10, 20, CV_32FC2, cv::Scalar(2, 2)))));
  EXPECT_NE(remap->GetRemapLabel(), label);
  EXPECT_EQ(size(), std::make_pair(20, 10));

  // A frame without a table keeps the texture but switches the lookup off.
  ASSERT_TRUE(update(nullptr));
  EXPECT_EQ(size(), std::make_pair(20, 10));
  // The sizes passed to the program return to 2 x 2 although the texture is still 20 x 10, so
  // these parameters do not describe the texture when the lookup is off.
  EXPECT_EQ(remap->GetFSParams()[0], glm::vec4(2, 2, 64, 32));
  EXPECT_EQ(remap->GetFSParams()[1], glm::vec4(0.0f));
}

TEST_F(PlaneObjectGLTest, RemapTablesOfTheWrongSizeAreNotUsed) {
  const cv::Mat picture = zt::GradientRgb(64, 32);
  struct Case {
    const char* name;
    int w, h;
    size_t bytes;
  };
  // A 16 x 8 table needs 16 * 8 * 8 = 1024 bytes, and the first two rows miss that by 8 either
  // way. Zero width and the 2^20 width have byte counts that match their sides, so only a check of
  // the sides themselves can refuse them.
  const Case cases[] = {
      {"short by one entry", 16, 8, 16 * 8 * 8 - 8},
      {"longer than its sides", 16, 8, 16 * 8 * 8 + 8},
      {"zero width", 0, 8, 0},
      {"negative height", 16, -8, 16 * 8 * 8},
      {"past the GL limit", 1 << 20, 1, size_t(1) << 23},
  };
  zt::OffscreenScene plainScene(&ctx);
  auto plain = Make<ReMapPlaneRenderObject>(plainScene, "plain");
  const auto plainTexture = zt::MediaTextureFromMat(gfx(), picture, "RGB");  // kept alive
  ASSERT_TRUE(plain->UpdateMediaTextures(zt::FrameOf({plainTexture}), vlm::IdxTimed(0, 0.0)));
  const cv::Mat withoutTable = plainScene.Render(64, 32);
  // The sum of alpha shows that the reference was really drawn; otherwise two blank pictures would
  // compare equal below.
  ASSERT_GT(cv::sum(withoutTable)[3], 0.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene and object for each case, so no texture or parameter from an earlier table can
    // affect the result.
    zt::OffscreenScene scene(&ctx);
    auto remap = Make<ReMapPlaneRenderObject>(scene, "ReMapPlaneRenderObject");
    auto frame = zt::FrameOf({zt::MediaTextureFromMat(gfx(), picture, "RGB")});
    frame->AddSideData(std::make_shared<ImageCPUData>(ImageCPUData::Usage::RemapMap, c.w, c.h,
                                                      std::vector<uint8_t>(c.bytes, 0)));
    // A bad table must not fail the update: the frame is accepted, the log gives the table's sides
    // and its actual byte count, and the picture is drawn as if no table had come.
    bool ok = false;
    const std::string log = vlm_test::CapturedLog(
        [&] { ok = remap->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(vlm_test::Contains(log, "remap table not used: " + std::to_string(c.w) + " x " +
                                            std::to_string(c.h)))
        << log;
    EXPECT_TRUE(vlm_test::Contains(log, "has " + std::to_string(c.bytes))) << log;
    EXPECT_EQ(remap->GetFSParams()[1], glm::vec4(0.0f));
    const cv::Mat drawn = scene.Render(64, 32);
    EXPECT_EQ(MaxDiff(drawn, withoutTable), 0);
  }
}

TEST_F(PlaneObjectGLTest, RemapRotationAndFlipParameters) {
  zt::OffscreenScene scene(&ctx);
  auto remap = Make<ReMapPlaneRenderObject>(scene, "ReMapPlaneRenderObject");
  const auto texture = zt::MediaTextureFromMat(gfx(), zt::GradientRgb(32, 32), "RGB");
  texture->SetRotation(90);
  texture->SetUpsideDown(true);
  ASSERT_TRUE(remap->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  scene.Render(32, 32);
  // The factor is pi / 180 as a float, making the angle about 1.5707963. The matrices are compared
  // exactly, so a differently rounded angle could fail here.
  const glm::mat4 r = uvmath::RotationAboutCentre(90 * 0.017453292f);
  // The two transforms travel separately: the rotation's columns occupy entries 4 to 7 of the
  // vertex parameters, and the flip's columns entries 0 to 3 of the texture format parameters. glm
  // indexes a matrix by column.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(remap->GetVSParam()[4 + i], r[i]);
  const glm::mat4 f = uvmath::VerticalFlip();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(remap->GetTexFormatParam().data[i], f[i]);
}
