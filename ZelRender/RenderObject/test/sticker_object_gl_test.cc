// Both sticker meshes drawn on llvmpipe: the patch on the sphere seen from the centre and the
// flattened sticker, each at the pixels its formulas give (within a pixel) and transparent
// outside; the image stays when a null one is set; no image draws nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Gfx/Gfx.h"
#include "RenderObject/StickerRenderObject.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/test_support.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

const float kPi = 3.1415927f;

class StickerObjectGLTest : public gfx_test::AppGfxTest {
 protected:
  StickerObjectGLTest() : AppGfxTest(64) {}

  std::shared_ptr<ImageAsset> RedImage() {
    const std::string path = dir.File("red.png");
    cv::imwrite(path, cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 255)));  // BGR
    return std::make_shared<ImageAsset>(path);
  }

  bool Red(const cv::Mat& rgba, int x, int y) {
    const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
    return p[0] > 200 && p[1] < 30 && p[2] < 30;
  }
  bool Clear(const cv::Mat& rgba, int x, int y) {
    const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  }

  vlm_test::TempDir dir{"sticker_test"};
};

}  // namespace

TEST_F(StickerObjectGLTest, SpherePatchSeenFromTheCentre) {
  zt::OffscreenScene scene(&ctx);
  StickerSetup setup;
  setup.size = kPi / 6;  // 15 degrees each side
  setup.position = glm::vec3(0, 0, -1);
  setup.shortestArc = true;
  setup.image = RedImage();
  auto sticker = std::make_shared<StickerRenderObject>(1.0f, setup, SphereMesh, "sticker");
  ASSERT_EQ(scene.Add(sticker), 0);
  PerspectiveCamera camera(kPi / 2, 1.0f, "camera", glm::vec3(0, 1, 0));
  const cv::Mat out = scene.Render(64, 64, PixelFormat::RGBA8, &camera);
  // The edge at tan(15 degrees) / tan(45 degrees) of the half-width: 8.57 px from the centre.
  const float edge = std::tan(kPi / 12) * 32.0f;
  for (int d : {-1, 1}) {
    EXPECT_TRUE(Red(out, int(32 + d * (edge - 1.5f)), 32)) << d;
    EXPECT_TRUE(Clear(out, int(32 + d * (edge + 1.5f)), 32)) << d;
    EXPECT_TRUE(Red(out, 32, int(32 + d * (edge - 1.5f)))) << d;
    EXPECT_TRUE(Clear(out, 32, int(32 + d * (edge + 1.5f)))) << d;
  }
  EXPECT_TRUE(Clear(out, 2, 2));
}

TEST_F(StickerObjectGLTest, FlattenedStickerOnThePlane) {
  zt::OffscreenScene scene(&ctx);
  StickerSetup setup;
  setup.size = kPi / 3;
  setup.position = glm::vec3(1, 0, 0);
  setup.image = RedImage();
  auto sticker = std::make_shared<StickerRenderObject>(1.0f, setup, PlaneMesh, "sticker");
  ASSERT_EQ(scene.Add(sticker), 0);
  const cv::Mat out = scene.Render(120, 60);
  // +x is theta 0: u = 3/4 with u within 1/12 (size / 2 over 2 pi), v within 1/6 of 1/2.
  EXPECT_TRUE(Red(out, 90, 30));
  EXPECT_TRUE(Red(out, 82, 30));
  EXPECT_TRUE(Red(out, 98, 30));
  EXPECT_TRUE(Clear(out, 78, 30));
  EXPECT_TRUE(Clear(out, 102, 30));
  EXPECT_TRUE(Red(out, 90, 22));
  EXPECT_TRUE(Red(out, 90, 38));
  EXPECT_TRUE(Clear(out, 90, 18));
  EXPECT_TRUE(Clear(out, 90, 42));
  EXPECT_TRUE(Clear(out, 30, 30));

  // A half-red, half-blue image: the flip mirrors it in place; a null image keeps it.
  const std::string path = dir.File("halves.png");
  cv::Mat halves(16, 16, CV_8UC3, cv::Scalar(0, 0, 255));
  halves.colRange(8, 16).setTo(cv::Scalar(255, 0, 0));
  cv::imwrite(path, halves);
  EXPECT_NE(sticker->SetAsset(std::make_shared<ImageAsset>(path)), 0u);
  const cv::Mat plain = scene.Render(120, 60);
  EXPECT_EQ(sticker->SetAsset(nullptr), 0u);
  sticker->SetHorizontalFlip(true);
  const cv::Mat flipped = scene.Render(120, 60);
  EXPECT_NE(Red(plain, 84, 30), Red(plain, 96, 30));
  EXPECT_EQ(Red(flipped, 84, 30), Red(plain, 96, 30));
  EXPECT_EQ(Red(flipped, 96, 30), Red(plain, 84, 30));
  EXPECT_TRUE(Clear(flipped, 30, 30));
}

TEST_F(StickerObjectGLTest, NoImageDrawsNothing) {
  zt::OffscreenScene scene(&ctx);
  StickerSetup setup;
  setup.size = kPi / 3;
  auto sticker = std::make_shared<StickerRenderObject>(1.0f, setup, PlaneMesh, "sticker");
  ASSERT_EQ(scene.Add(sticker), 0);
  int result = 0;
  const cv::Mat out = scene.Render(32, 16, PixelFormat::RGBA8, nullptr, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}
