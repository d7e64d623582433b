// The quad graphics on an offscreen graphics layer (llvmpipe), read back: plain, flipped and
// transformed draws, the viewport, box sampling beside cv::resize INTER_AREA, the padding
// pictures and their fallbacks; and native textures deleted with their frame.
#include "TextureLoader/Graphics.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/TextureFrame.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;

namespace {

// Checks drawing by comparing pixels: a test uploads a picture with Texture, draws it through the
// fixture's Graphics object inside Render, and compares the returned Mat with one computed by
// OpenCV or built by hand. Row 0 is the bottom row in the uploaded card and in the picture read
// back, so no flip stands between source and result. The Graphics object lives strictly between
// set-up and tear-down of the graphics layer. The last two tests read back no pixels and look at
// pipeline ids and at the lifetime of GL texture names.
cv::Mat RandomCard(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8UC4);
  std::mt19937 rng(seed);
  // Alpha is fixed at 255, so a drawn pixel always differs from the cleared target. C++ leaves the
  // order of the three rng() calls open, so a seed need not give the same card under every
  // compiler; expectations are therefore derived from the card itself, not from stored values.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      m.at<cv::Vec4b>(y, x) =
          cv::Vec4b(uint8_t(rng() & 255), uint8_t(rng() & 255), uint8_t(rng() & 255), 255);
  return m;
}

class GraphicsTest : public gfx_test::AppGfxTest {
 protected:
  GraphicsTest() : AppGfxTest(64) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so without this check
    // Graphics would be built on a layer that did not come up.
    if (HasFatalFailure()) return;
    graphics = std::make_unique<Graphics>(&ctx);
  }
  void TearDown() override {
    // Graphics was built on ctx, so it has to go while the graphics layer still exists.
    graphics.reset();
    TearDownGfx();
  }

  // Nearest filtering is the default so that a draw of equal size reproduces each texel exactly
  // and a test can demand a difference of 0.
  Id Texture(const cv::Mat& rgba, TextureFilterMode::Code filter = TextureFilterMode::Nearest) {
    TextureSetup ts =
        TextureSetup::FromPixelData2D(rgba.cols, rgba.rows, 1, PixelFormat::RGBA8, TextureSetup());
    ts.Sampler.MinFilter = filter;
    ts.Sampler.MagFilter = filter;
    ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
    ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
    ts.ImageData.NumMipMaps = 1;
    ts.ImageData.NumFaces = 1;
    // The bytes are read in one run from rgba.data, so the Mat must be CV_8UC4 and continuous; a
    // view into a wider Mat would upload the wrong rows. A 32 x 16 card gives 2048 bytes.
    ts.ImageData.Sizes[0][0] = int(rgba.total() * 4);
    return gfx().CreateResource(ts, rgba.data, int(rgba.total() * 4));
  }

  // Draws into a fresh w x h target; the picture as a Mat whose row 0 is the bottom row.
  template <typename F>
  cv::Mat Render(int w, int h, F draw) {
    const Id target = gfx().CreateResource(
        TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
    const Id pass = gfx().CreateResource(PassSetup::From(target));
    gfx().BeginFrame();
    // Clearing to zero, alpha included, lets tests recognise pixels that no draw has touched.
    gfx().BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
    draw();
    gfx().EndPass();
    cv::Mat out(h, w, CV_8UC4);
    // The read comes after the pass has ended and before the frame is committed, and names the
    // pass so that the offscreen target is the source.
    gfx().ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data, pass);
    gfx().CommitFrame();
    return out;
  }

  static int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double worst = 0;
    // minMaxLoc takes single-channel input only, so the four channels are laid out as one; the
    // result is the worst channel of the worst pixel.
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return int(worst);
  }

  std::unique_ptr<Graphics> graphics;
};

}  // namespace

TEST_F(GraphicsTest, PlainDrawsCopyFlipAndTransform) {
  const cv::Mat src = RandomCard(32, 16, 1);
  const Id tex = Texture(src);
  cv::Mat flipped, mirrored;
  cv::flip(src, flipped, 0);
  cv::flip(src, mirrored, 1);
  glm::mat4 mirrorU(1.0f);
  // glm indexes columns first: [0][0] scales u and [3][0] shifts it, so u = 0.25 becomes -0.25 + 1
  // = 0.75.
  mirrorU[0][0] = -1.0f;  // u' = 1 - u
  mirrorU[3][0] = 1.0f;
  struct Case {
    const char* name;
    Graphics::DrawOptions options;
    const cv::Mat* want;
  };
  Graphics::DrawOptions flip, notFlipped, transformed;
  flip.flipY = true;
  // An explicit false has to give the same picture as leaving flipY unset.
  notFlipped.flipY = false;
  transformed.uvTransform = mirrorU;
  const Case cases[] = {
      {"plain", {}, &src},
      {"flipY", flip, &flipped},
      {"flipY false", notFlipped, &src},
      {"uv transform", transformed, &mirrored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat got = Render(32, 16, [&] { graphics->DrawQuad(tex, c.options); });
    EXPECT_EQ(MaxDiff(got, *c.want), 0);
  }
}

TEST_F(GraphicsTest, ViewportIsTruncatedToWholePixels) {
  // No channel is zero, so each covered pixel adds exactly four to the non-zero count below, and
  // dividing by 4 gives pixels.
  const cv::Mat solid(4, 4, CV_8UC4, cv::Scalar(10, 200, 30, 255));
  const Id tex = Texture(solid);
  Graphics::DrawOptions o;
  // Rounding to nearest would give (1, 1, 101, 50), so these fractions tell truncation and
  // rounding apart.
  o.viewport = glm::vec4(0.9f, 0.9f, 100.7f, 50.2f);
  const cv::Mat got = Render(128, 64, [&] { graphics->DrawQuad(tex, o); });
  // (0, 0, 100, 50): exactly the columns 0-99 of the rows 0-49.
  EXPECT_EQ(cv::countNonZero(got.reshape(1) != 0) / 4, 100 * 50);
  EXPECT_EQ(got.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 200, 30, 255));
  EXPECT_EQ(got.at<cv::Vec4b>(49, 99), cv::Vec4b(10, 200, 30, 255));
  EXPECT_EQ(got.at<cv::Vec4b>(50, 99), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(got.at<cv::Vec4b>(49, 100), cv::Vec4b(0, 0, 0, 0));
}

TEST_F(GraphicsTest, BoxSamplingAveragesFourTexelBoxes) {
  // 4000 texels into 1000 pixels: a box of 4 x 4 texels.
  const cv::Mat src = RandomCard(4000, 8, 2);
  const Id tex = Texture(src, TextureFilterMode::Linear);
  const cv::Mat got = Render(1000, 2, [&] { graphics->DrawQuadWithBoxSampling(tex, {}); });
  cv::Mat want;
  cv::resize(src, want, cv::Size(1000, 2), 0, 0, cv::INTER_AREA);
  // The GPU and OpenCV round differently, hence a tolerance of 2 levels.
  EXPECT_LE(MaxDiff(got, want), 2);
  // The plain draw of the same texture samples, it does not average.
  const cv::Mat plain = Render(1000, 2, [&] { graphics->DrawQuad(tex, {}); });
  // A linear lookup blends at most 2 x 2 texels, which on noise lands far from the mean of all 16.
  EXPECT_GT(MaxDiff(plain, want), 20);
}

TEST_F(GraphicsTest, PaddingPicturesAndFallbacks) {
  const cv::Mat src = RandomCard(8, 4, 3);
  const Id tex = Texture(src);
  const std::string kSize = "Error: image/buffer size should greater than zero. Please check.";
  const std::string kRepeat =
      "Error: repeat-padding-drawQuad failed by size-not-match, fallback to no-padding drawQuad.";
  const std::string kMirror =
      "Error: mirror-padding-drawQuad failed with negative size, fallback to no-padding drawQuad.";
  cv::Mat mirroredRows(6, 8, CV_8UC4);
  // The image keeps rows 0 to 3, and the two extra rows run back from its edge with the edge row
  // repeated: 3, then 2.
  src.copyTo(mirroredRows(cv::Rect(0, 0, 8, 4)));
  src.row(3).copyTo(mirroredRows.row(4));
  src.row(2).copyTo(mirroredRows.row(5));
  cv::Mat plainTall;
  cv::resize(src, plainTall, cv::Size(8, 6), 0, 0, cv::INTER_NEAREST);
  const cv::Mat nothing(4, 8, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  struct Case {
    const char* name;
    bool mirror;
    glm::vec2 image, buffer;
    std::string message;  // empty: no record
    cv::Mat want;         // drawn into a target of the buffer size
  };
  // A size that is zero, negative or not a number leaves the target clear, while valid sizes the
  // padding cannot use give the plain draw. An empty Mat skips the picture check, so only the
  // message counts there.
  const Case cases[] = {
      {"repeat, zero image width", false, {0, 4}, {8, 4}, kSize, nothing},
      {"mirror, negative buffer", true, {8, 4}, {8, -4}, kSize, nothing},
      {"repeat, equal widths", false, {8, 4}, {8, 4}, kRepeat, src},
      {"repeat, other height", false, {8, 4}, {10, 6}, kRepeat, cv::Mat()},
      {"repeat, not a number", false, {8, 4}, {std::nanf(""), 4}, kSize, nothing},
      {"mirror, no larger", true, {8, 4}, {8, 4}, kMirror, src},
      {"mirror, taller", true, {8, 4}, {8, 6}, "", mirroredRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target itself needs a valid size even where the buffer has none. NaN needs its own test
    // because NaN <= 0 is false.
    const int w = std::isnan(c.buffer.x) || c.buffer.x <= 0 ? 8 : int(c.buffer.x);
    const int h = c.buffer.y <= 0 ? 4 : int(c.buffer.y);
    cv::Mat got;
    const std::string log = vlm_test::CapturedLog([&] {
      got = Render(w, h, [&] {
        if (c.mirror) {
          graphics->DrawQuadWithMirrorPadding(tex, {}, c.image, c.buffer);
        } else {
          graphics->DrawQuadWithRepeatPadding(tex, {}, c.image, c.buffer);
        }
      });
    });
    // All three messages are checked in each case, so an unexpected one fails too, and an empty
    // message demands that none was logged.
    for (const std::string& m : {kSize, kRepeat, kMirror}) {
      EXPECT_EQ(vlm_test::Contains(log, m), m == c.message) << m;
    }
    if (!c.want.empty()) {
      EXPECT_EQ(MaxDiff(got, c.want), 0);
    }
  }
}

TEST_F(GraphicsTest, RepeatPaddingOfOneColumnGoesRight) {
  // 1000 into 1001: no column on the left, one on the right, which shows the first.
  const cv::Mat src = RandomCard(1000, 1, 4);
  const Id tex = Texture(src);
  const cv::Mat got = Render(1001, 1, [&] {
    graphics->DrawQuadWithRepeatPadding(tex, {}, glm::vec2(1000, 1), glm::vec2(1001, 1));
  });
  EXPECT_EQ(MaxDiff(got(cv::Rect(0, 0, 1000, 1)), src), 0);
  // Column 1000 wraps round to column 0, as if a second copy of the picture began there.
  EXPECT_EQ(got.at<cv::Vec4b>(0, 1000), src.at<cv::Vec4b>(0, 0));
}

TEST_F(GraphicsTest, PipelinesComeFromTheCachesPerPassFormat) {
  const DisplayAttrs rgba8 =
      DisplayAttrs::FromTextureAttrs(8, 8, PixelFormat::RGBA8, PixelFormat::None, 1);
  const DisplayAttrs rgba16f =
      DisplayAttrs::FromTextureAttrs(8, 8, PixelFormat::RGBA16F, PixelFormat::None, 1);
  const Id quad = graphics->GetQuadPipeline(rgba8);
  EXPECT_TRUE(quad.IsValid());
  EXPECT_EQ(graphics->GetQuadPipeline(rgba8), quad);
  // A pipeline is tied to the colour format of the pass it draws into, so another format must not
  // get the cached one.
  EXPECT_NE(graphics->GetQuadPipeline(rgba16f), quad);
  EXPECT_NE(graphics->GetNormalPipeline(rgba8), quad);
  const Id repeat = graphics->GetPaddingPipeline(rgba8, PaddingType::Repeat);
  const Id mirror = graphics->GetPaddingPipeline(rgba8, PaddingType::Mirror);
  EXPECT_TRUE(repeat.IsValid());
  EXPECT_TRUE(mirror.IsValid());
  EXPECT_NE(repeat, mirror);
  EXPECT_FALSE(graphics->GetPaddingPipeline(rgba8, PaddingType::None).IsValid());
}

TEST_F(GraphicsTest, FramesDeleteTheirNativeTextures) {
  GLuint names[2] = {0, 0};
  glGenTextures(2, names);
  for (GLuint n : names) {
    // glGenTextures only reserves names; glIsTexture stays false until a name is first bound, and
    // without the bind the checks at the end would prove nothing.
    glBindTexture(GL_TEXTURE_2D, n);
    ASSERT_TRUE(glIsTexture(n));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  {
    std::vector<std::unique_ptr<STex>> planes;
    planes.push_back(std::make_unique<STex>(names[0], TextureType::Texture2D));
    planes.push_back(std::make_unique<STex>(names[1], TextureType::Texture2D));
    TextureFrame frame(std::move(planes), 4, 4, ColorFormat::NV12_Full, ColorSpace::BT709,
                       TextureFrame::ContextShared::NotShared, false, true);
    EXPECT_EQ(frame.GetNativeTextures()[1]->NativeId(), names[1]);
    // Drawn from and fenced: the wait sees the fence pass.
    frame.SignalConsumed(&gfx());
    EXPECT_TRUE(frame.WaitConsumed(5000));
  }
  // The frame and its planes ended with the block above, which must have deleted both names.
  EXPECT_FALSE(glIsTexture(names[0]));
  EXPECT_FALSE(glIsTexture(names[1]));
}
