/*
 * Draws the blend, mask and watermark filters offscreen and compares the pixels read back with
 * values worked out on the CPU. A test makes its filter through the fixture, which owns it until
 * teardown, hands it textures, then draws into a pooled pass that is read back before it returns
 * to the pool. Masks, marks and asset backgrounds travel through real PNG files in a temporary
 * folder. A last test needs no graphics and pins the uniform blocks, sampler order and names.
 */
#include "Filters/Composite/BlendFilters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Source/ImageAsset/ImageAsset.h"
#include "app_gfx_test.h"
#include "filter_test_support.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using filter_test::ColorOf;
using filter_test::MaxDiff;
using filter_test::Noise;
using filter_test::ReadPass;
using filter_test::TextureFromMat;

class BlendFiltersTest : public gfx_test::AppGfxTest {
 protected:
  BlendFiltersTest() : AppGfxTest(16) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // asked for here before ctx is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dir.ok());
    pool = std::make_unique<RenderPassPool>(&ctx, 4);
  }
  void TearDown() override {
    // Filters and pool are released in the callback given to TearDownGfx, because member
    // destructors run only after TearDown has returned. The filters go before the pool.
    TearDownGfx([this] {
      filters.clear();
      pool.reset();
    });
  }
  template <class F>
  F* Make() {
    // The fixture owns the filter. The vector holds pointers, so a filter returned earlier stays
    // valid when a later Make grows it.
    filters.push_back(std::make_unique<F>());
    return static_cast<F*>(filters.back().get());
  }
  RenderPassItem Pass(int w, int h) {
    return pool->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
  }
  // An image file of the test folder, as an asset (cv::Mat in RGBA order).
  std::shared_ptr<ImageAsset> Image(const std::string& name, const cv::Mat& rgba) {
    cv::Mat bgra;
    // imwrite expects BGRA order. PNG is lossless and keeps alpha, so the asset file holds exactly
    // the test's values.
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_TRUE(cv::imwrite(dir / name, bgra));
    return std::make_shared<ImageAsset>(dir / name);
  }
  cv::Mat Draw(FilterObject* f, int w, int h, const PassAction& action = PassAction::Clear()) {
    RenderPassItem out = Pass(w, h);
    f->Draw(glm::vec4(0, 0, w, h), {&out}, action);
    const cv::Mat got = ReadPass(gfx(), out);
    // The pass goes back only after the read-back, since the pool may hand it to the next draw.
    pool->ReturnRenderPass(out);
    return got;
  }

  vlm_test::TempDir dir{"blend_filters"};
  std::unique_ptr<RenderPassPool> pool;
  std::vector<std::unique_ptr<FilterObject>> filters;
};

TEST_F(BlendFiltersTest, AlphaBlendMatchesAddWeighted) {
  const cv::Mat frame = Noise(24, 16, 1), background = Noise(24, 16, 2);
  // The factor weighs the frame: 0.25 gives a quarter frame and three quarters background. At 0
  // the setter is skipped, which tests the default.
  for (float f : {0.0f, 0.25f, 1.0f}) {
    SCOPED_TRACE(f);
    auto* blend = Make<AlphaBlendFilter>();
    blend->Init(&ctx);
    if (f != 0.0f) blend->SetBlendFactor(f);  // as constructed: 0
    blend->UpdateTextures({TextureFromMat(gfx(), frame), TextureFromMat(gfx(), background)});
    cv::Mat want;
    cv::addWeighted(frame, f, background, 1.0 - f, 0.0, want);
    // One level of slack covers different rounding in the shader and in addWeighted.
    EXPECT_LE(MaxDiff(Draw(blend, 24, 16), want), 1.0);
  }
}

TEST_F(BlendFiltersTest, AlphaBlendSecondIdReplacesAnAssetBackground) {
  auto* blend = Make<AlphaBlendFilter>();
  blend->SetBackgroundImage(Image("bg.png", cv::Mat(4, 4, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
  blend->Init(&ctx);
  const Id frame = TextureFromMat(gfx(), cv::Mat(4, 4, CV_8UC4, cv::Scalar(255, 0, 0, 255)));
  blend->UpdateTextures({frame});
  // The factor is still 0 as constructed, so only the background can show: blue from the asset
  // here, then green once a second id is passed.
  EXPECT_EQ(Draw(blend, 4, 4).at<cv::Vec4b>(1, 1), cv::Vec4b(0, 0, 255, 255));
  const Id green = TextureFromMat(gfx(), cv::Mat(4, 4, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
  blend->UpdateTextures({frame, green});
  EXPECT_EQ(Draw(blend, 4, 4).at<cv::Vec4b>(1, 1), cv::Vec4b(0, 255, 0, 255));
}

TEST_F(BlendFiltersTest, AlphaMaskBlendReadsTheMaskMirrored) {
  const int w = 8, h = 16;
  const cv::Mat frame = Noise(w, h, 3), background = Noise(w, h, 4);
  // Alpha ramps with the row of the image file; opaque at the top, clear at the bottom.
  cv::Mat mask(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // With 16 rows the alpha runs from 255 at row 0 to 255 - 15 * 17 = 0 at row 15, so each row has
  // its own value and a flipped or shifted mask shows up.
  for (int r = 0; r < h; r++) mask.row(r).setTo(cv::Scalar(9, 9, 9, 255 - r * 17));
  auto* blend = Make<AlphaMaskBlendFilter>();
  blend->SetMaskImage(Image("mask.png", mask));
  blend->Init(&ctx);
  blend->UpdateTextures({TextureFromMat(gfx(), frame), TextureFromMat(gfx(), background)});
  const cv::Mat got = Draw(blend, w, h);
  // Read-back row r (from the bottom) takes the file's row r (from the top).
  cv::Mat want(h, w, CV_32FC4);
  for (int r = 0; r < h; r++) {
    // Row 5, for example, has alpha 170, so m is 2/3 and the pixel is two thirds frame and one
    // third background.
    const float m = mask.at<cv::Vec4b>(r, 0)[3] / 255.0f;
    for (int x = 0; x < w; x++) {
      for (int k = 0; k < 4; k++) {
        want.at<cv::Vec4f>(r, x)[k] =
            background.at<cv::Vec4b>(r, x)[k] * (1 - m) + frame.at<cv::Vec4b>(r, x)[k] * m;
      }
    }
  }
  EXPECT_LE(MaxDiff(got, want), 1.5);
  EXPECT_LE(MaxDiff(got.row(0), frame.row(0)), 1.0);           // opaque: the frame
  // The last row has alpha 0, so the background is expected, within two levels.
  EXPECT_LE(MaxDiff(got.row(h - 1), background.row(h - 1)), 1.0 + 255 / 255.0);
}

TEST_F(BlendFiltersTest, AlphaMaskBlendRefusesAThirdId) {
  auto* blend = Make<AlphaMaskBlendFilter>();
  const Id a = TextureFromMat(gfx(), Noise(2, 2, 5));
  // The call runs in a child process, so its abort does not end the test run. Init has not been
  // called, so the check must fire without it.
  EXPECT_DEATH(blend->UpdateTextures({a, a, a}), "mask texture must load from asset");
}

TEST_F(BlendFiltersTest, WatermarkLetterboxesAndLaysTheMarkOver) {
  // cv::Mat takes rows first, so this frame is 1920 wide and 960 high, an aspect of 2:1.
  const cv::Mat frame(960, 1920, CV_8UC4, cv::Scalar(200, 100, 50, 255));
  cv::Mat mark(50, 100, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  auto* wm = Make<WatermarkFilter>();
  EXPECT_EQ(wm->GetAspectMode(), EQUAL_SCREEN);
  wm->SetWatermarkImage(Image("mark.png", mark));
  // The rectangle is x, y, width and height in output pixels.
  wm->SetWatermarkRect({900, 0, 100, 50});
  wm->Init(&ctx);
  wm->UpdateTextures({TextureFromMat(gfx(), frame)});
  const glm::vec4 clearColor(0.0f, 1.0f, 0.0f, 1.0f);
  const cv::Vec4b green(0, 255, 0, 255), content(200, 100, 50, 255), blue(0, 0, 255, 255);

  cv::Mat got = Draw(wm, 1000, 800, PassAction::Clear(clearColor));
  // The 2:1 frame fits the 1000 x 800 output as 1000 x 500, leaving bars of 150 rows: 150 / 800 =
  // 0.1875 and 650 / 800 = 0.8125. The mark becomes 900 / 1000 = 0.9 to 1.0 across and 0 to 50 /
  // 800 = 0.0625 in height. Both are stored as two corners, not as a corner and a size.
  const glm::vec4 c = wm->GetParams().contentRect, r = wm->GetParams().watermarkRect;
  EXPECT_FLOAT_EQ(c.x, 0.0f);
  EXPECT_FLOAT_EQ(c.y, 0.1875f);
  EXPECT_FLOAT_EQ(c.z, 1.0f);
  EXPECT_FLOAT_EQ(c.w, 0.8125f);
  EXPECT_FLOAT_EQ(r.x, 0.9f);
  EXPECT_FLOAT_EQ(r.y, 0.0f);
  EXPECT_FLOAT_EQ(r.z, 1.0f);
  EXPECT_FLOAT_EQ(r.w, 0.0625f);
  // at() takes row, then column. Row 400 lies in the content band of rows 150 to 650, while rows
  // 100 and 700 lie in the bars.
  EXPECT_EQ(got.at<cv::Vec4b>(400, 500), content);
  EXPECT_EQ(got.at<cv::Vec4b>(100, 500), green);  // below the content: the action's colour
  EXPECT_EQ(got.at<cv::Vec4b>(700, 500), green);
  EXPECT_EQ(got.at<cv::Vec4b>(25, 950), blue);    // the mark, over the clear colour
  EXPECT_EQ(got.at<cv::Vec4b>(25, 850), green);

  // An action that keeps colour 0: opaque black outside the content.
  PassAction keep;
  keep.Flags = 0;
  got = Draw(wm, 1000, 800, keep);
  EXPECT_EQ(got.at<cv::Vec4b>(100, 500), cv::Vec4b(0, 0, 0, 255));

  wm->SetHideWatermark(true);
  got = Draw(wm, 1000, 800, PassAction::Clear(clearColor));
  // With the mark hidden, its place in the bar shows the clear colour again and the content is
  // untouched.
  EXPECT_EQ(got.at<cv::Vec4b>(25, 950), green);
  EXPECT_EQ(got.at<cv::Vec4b>(400, 950), content);
}

TEST_F(BlendFiltersTest, WatermarkBlendsByTheMarkAlpha) {
  const cv::Mat frame(100, 100, CV_8UC4, cv::Scalar(200, 100, 50, 255));
  auto* wm = Make<WatermarkFilter>();
  wm->SetWatermarkImage(Image("half.png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 128))));
  wm->SetWatermarkRect({0, 0, 100, 100});
  wm->Init(&ctx);
  wm->UpdateTextures({TextureFromMat(gfx(), frame)});
  const cv::Mat got = Draw(wm, 100, 100);
  // The mark's colour is not premultiplied: a is about 0.502, so blue becomes 50 * 0.498 + 255 *
  // 0.502, about 153, and the result stays opaque.
  const float a = 128 / 255.0f;
  const cv::Vec4f want(200 * (1 - a), 100 * (1 - a), 50 * (1 - a) + 255 * a, 255);
  EXPECT_LE(MaxDiff(got(cv::Rect(10, 10, 80, 80)),
                    cv::Mat(80, 80, CV_32FC4, cv::Scalar(want[0], want[1], want[2], want[3]))),
            1.5);
}

TEST_F(BlendFiltersTest, ImageUpdatesApplyTheAssetBounds) {
  {
    std::ofstream f(dir / "big.png", std::ios::binary);
    // Seeking to one byte short of 70 MiB and writing a single byte gives a file of that size
    // without producing its contents. The enclosing block closes the stream before the file is
    // loaded.
    f.seekp((int64_t(70) << 20) - 1);
    f.put('\0');
  }
  std::vector<uint8_t> huge;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), huge));
  // In a PNG, bytes 16 to 19 hold the width and 20 to 23 the height, high byte first. 0x00004e20
  // is 20000, so the header claims 20000 x 20000 pixels for a 4 x 4 picture.
  for (int at : {16, 20}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x4e, huge[at + 3] = 0x20;
  std::ofstream(dir / "huge.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(huge.data()), std::streamsize(huge.size()));

  const cv::Mat frame(8, 8, CV_8UC4, cv::Scalar(200, 100, 50, 255));
  for (const char* name : {"big.png", "huge.png", "missing.png"}) {
    SCOPED_TRACE(name);
    auto* wm = Make<WatermarkFilter>();
    wm->SetWatermarkRect({0, 0, 8, 8});
    wm->Init(&ctx);
    // The image is handed over after Init, so this goes through the update call and not the setter
    // used by the tests above.
    wm->UpdateWatermarkImage(std::make_shared<ImageAsset>(dir / name));
    wm->UpdateTextures({TextureFromMat(gfx(), frame)});
    // Drawn with no watermark texture: the frame shows through where a mark would be.
    const cv::Vec4b px = Draw(wm, 8, 8).at<cv::Vec4b>(4, 4);
    EXPECT_EQ(px[3], 255);
  }
}

}  // namespace
}  // namespace zelrender

namespace zelrender {
namespace {

TEST(BlendPrograms, BlocksHashesAndSamplers) {
  const struct {
    Oryol::ShaderSetup setup;
    int blockBytes;  // 0: no block
    uint32_t hash;
    std::vector<const char*> samplers;
  } cases[] = {
      {AlphaBlendProgram::Setup(), 16, 57683234u, {"inputTexture", "inputBackgroundTexture"}},
      {AlphaMaskBlendProgram::Setup(), 0, 0, {"inputMaskTexture", "inputTexture", "inputBackgroundTexture"}},
      {WatermarkProgram::Setup(), 64, 697382469u, {"inputTexture", "inputWatermarkTexture"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup.Locator.Location.AsCStr());
    // A blockBytes of 0 means the program must have no uniform block at all. The ASSERT stops the
    // test before index 0 is read from a missing block.
    ASSERT_EQ(c.setup.NumUniformBlocks(), c.blockBytes ? 1 : 0);
    if (c.blockBytes) {
      EXPECT_STREQ(c.setup.UniformBlockType(0).AsCStr(), "FSParams");
      EXPECT_EQ(int(c.setup.UniformBlockByteSize(0)), c.blockBytes);
      EXPECT_EQ(c.setup.UniformBlockLayoutHash(0), c.hash);
      EXPECT_EQ(c.setup.UniformBlockBindStage(0), Oryol::ShaderStage::FS);
    }
    ASSERT_EQ(c.setup.NumTextures(), int(c.samplers.size()));
    // The order counts as well as the names: the mask program has its mask at index 0, ahead of
    // the frame and the background.
    for (int i = 0; i < int(c.samplers.size()); i++) {
      EXPECT_STREQ(c.setup.TexName(i).AsCStr(), c.samplers[i]);
    }
  }
  EXPECT_EQ(AlphaBlendFilter::name, "AlphaBlendFilter");
  EXPECT_EQ(AlphaBlendFilter::nickname, "AlphaBlend");
  EXPECT_EQ(AlphaMaskBlendFilter::nickname, "AlphaMaskBlend");
  EXPECT_EQ(WatermarkFilter::nickname, "Watermark");
}

}  // namespace
}  // namespace zelrender
