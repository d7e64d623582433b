// The beautify levels on an offscreen graphics layer (llvmpipe): names and programs, uniform
// inputs against the brightening and saturation steps computed here (the blurred green equals
// the centre, so the curve input stays 0.5), level 5 stronger than level 1, and a textured
// picture against a CPU reference of the whole program (the 21-point blur and the curves).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <glm/glm.hpp>
#include <memory>

#include "ColorAdjustment/BeautifyFilters.h"
#include "app_gfx_test.h"
#include "color_test_util.h"

namespace zelrender {
namespace {

using namespace filter_test;
using glm::vec3;

std::unique_ptr<FilterObject> MakeLevel(int level) {
  switch (level) {
    case 1:
      return std::make_unique<BeautifyLevel1Filter>();
    case 2:
      return std::make_unique<BeautifyLevel2Filter>();
    case 3:
      return std::make_unique<BeautifyLevel3Filter>();
    case 4:
      return std::make_unique<BeautifyLevel4Filter>();
    default:
      return std::make_unique<BeautifyLevel5Filter>();
  }
}

// Steps 5 to 9 from the picture's colour c and the curve output d.
vec3 BeautifyFromCurve(vec3 c, float d, const BeautifyLevelConstants& k) {
  float a = 1.03f;
  vec3 m = c * a - vec3(d) * (a - 1.0f);
  const float h = glm::dot(m, vec3(0.299f, 0.587f, 0.114f));
  const float he = std::pow(std::max(h, 0.0f), k.e1);
  a = 1.0f + he * 0.1f;
  m = c * a - vec3(d) * (a - 1.0f);
  for (int i = 0; i < 3; i++) m[i] = glm::clamp(std::pow(std::max(m[i], 0.0f), k.e2), 0.0f, 1.0f);
  const vec3 screen = 1.0f - (1.0f - m) * (1.0f - c);
  const vec3 lighten = glm::max(m, c);
  const vec3 soft = 2.0f * c * m + c * c - 2.0f * c * c * m;
  vec3 o = glm::mix(c, screen, he);
  o = glm::mix(o, lighten, he);
  o = glm::mix(o, soft, k.w1);
  const vec3 t(1.1102f * o.r - 0.0598f * o.g - 0.0610f * o.b,
               -0.0774f * o.r + 1.0826f * o.g - 0.1186f * o.b,
               -0.0228f * o.r - 0.0228f * o.g + 1.1772f * o.b);
  return glm::mix(o, t, k.w2);
}

float Curves(float d) {
  for (int i = 0; i < 5; i++) d = d <= 0.5f ? 2.0f * d * d : 1.0f - 2.0f * (1.0f - d) * (1.0f - d);
  return d;
}

// The whole program at pixel (x, y) of `img` (row 0 at v = 0), whose size makes the fixed
// steps whole texels: 2/720 of 360 and 2/1280 of 640.
vec3 BeautifyReference(const cv::Mat& img, int x, int y, const BeautifyLevelConstants& k) {
  auto g = [&](int dx, int dy) {
    const int xx = std::min(std::max(x + dx, 0), img.cols - 1);
    const int yy = std::min(std::max(y + dy, 0), img.rows - 1);
    return img.at<cv::Vec4b>(yy, xx)[1] / 255.0f;
  };
  static const int outer[12][2] = {{0, -10}, {5, -8}, {8, -5}, {10, 0},  {8, 5},   {5, 8},
                                   {0, 10},  {-5, 8}, {-8, 5}, {-10, 0}, {-8, -5}, {-5, -8}};
  static const int inner[8][2] = {{0, -6}, {-4, -4}, {-6, 0}, {-4, 4},
                                  {0, 6},  {4, 4},   {6, 0},  {4, -4}};
  float s = 22.0f * g(0, 0);
  for (const auto& o : outer) s += g(o[0], o[1]);
  for (const auto& o : inner) s += 2.0f * g(o[0], o[1]);
  s /= 50.0f;
  const cv::Vec4b p = img.at<cv::Vec4b>(y, x);
  const vec3 c = vec3(p[0], p[1], p[2]) / 255.0f;
  return BeautifyFromCurve(c, Curves(c.g - s + 0.5f), k);
}

class BeautifyTest : public gfx_test::AppGfxTest {};

TEST(BeautifyNamesTest, NamesProgramsAndLevelConstants) {
  const BeautifyLevelConstants want[5] = {{1.0f, 1.0f, 0.15f, 0.15f},
                                          {0.8f, 0.9f, 0.2f, 0.2f},
                                          {0.6f, 0.8f, 0.25f, 0.25f},
                                          {0.4f, 0.7f, 0.38f, 0.3f},
                                          {0.33f, 0.63f, 0.4f, 0.35f}};
  for (int level = 1; level <= 5; level++) {
    SCOPED_TRACE(level);
    std::unique_ptr<FilterObject> f = MakeLevel(level);
    EXPECT_EQ(f->GetName(), "BeautifyLevel" + std::to_string(level) + "Filter");
    EXPECT_EQ(f->GetNickname(), "Beautify" + std::to_string(level));
    const Oryol::ShaderSetup s = f->GetShaderSetup();
    EXPECT_EQ(std::string(s.Locator.Location.AsCStr()),
              "BeautifyLevel" + std::to_string(level) + "Program");
    EXPECT_EQ(s.NumUniformBlocks(), 0);
    ASSERT_EQ(s.NumTextures(), 1);
    EXPECT_EQ(s.TexName(0), "inputTexture");
    const BeautifyLevelConstants& k = BeautifyConstants(level);
    EXPECT_EQ(k.e1, want[level - 1].e1);
    EXPECT_EQ(k.e2, want[level - 1].e2);
    EXPECT_EQ(k.w1, want[level - 1].w1);
    EXPECT_EQ(k.w2, want[level - 1].w2);
  }
}

TEST_F(BeautifyTest, UniformInputsGiveTheBrighteningAndSaturationSteps) {
  const cv::Vec4b colours[] = {
      {200, 160, 140, 255}, {90, 120, 200, 128}, {128, 128, 128, 0}, {240, 40, 60, 255}};
  for (int level = 1; level <= 5; level++) {
    std::unique_ptr<FilterObject> f = MakeLevel(level);
    f->Init(&ctx);
    for (const cv::Vec4b& colour : colours) {
      SCOPED_TRACE(testing::Message() << "level " << level << " colour " << colour);
      const cv::Mat input(24, 24, CV_8UC4, cv::Scalar(colour[0], colour[1], colour[2], colour[3]));
      const cv::Mat out = DrawFilter(*f, gfx(), TextureFromMat(gfx(), input), 24, 24);
      const vec3 c = vec3(colour[0], colour[1], colour[2]) / 255.0f;
      ASSERT_EQ(Curves(0.5f), 0.5f);
      const vec3 want =
          glm::clamp(BeautifyFromCurve(c, 0.5f, BeautifyConstants(level)), 0.0f, 1.0f) * 255.0f;
      const cv::Vec4b got = out.at<cv::Vec4b>(12, 12);
      for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(got[ch], want[ch], 1.0) << ch;
      EXPECT_EQ(got[3], 255);
    }
  }
}

// Cards on which the luma or a channel goes below 0 before its power (black, dark, a colour
// channel at 0, a green dot brighter than its dark surround): every level gives the value of
// those powers taken at 0, and nothing undefined reaches the other channels.
TEST_F(BeautifyTest, CardsThatDriveThePowersNegativeGiveTheClampedValue) {
  struct Card {
    const char* name;
    cv::Vec4b colour;  // uniform, B G R A
    bool dot;          // a full green 3x3 dot at the centre over the colour
  } cards[] = {
      {"black", {0, 0, 0, 255}, false},
      {"near black", {3, 2, 3, 255}, false},
      {"no blue", {0, 200, 200, 255}, false},
      {"no red", {180, 150, 0, 255}, false},
      {"green dot on black", {0, 0, 0, 255}, true},
  };
  constexpr int W = 360, H = 640;  // fixed steps of one texel
  for (int level = 1; level <= 5; level++) {
    std::unique_ptr<FilterObject> f = MakeLevel(level);
    f->Init(&ctx);
    for (const Card& card : cards) {
      SCOPED_TRACE(testing::Message() << "level " << level << " " << card.name);
      const cv::Vec4b& k = card.colour;
      cv::Mat input(H, W, CV_8UC4, cv::Scalar(k[0], k[1], k[2], k[3]));
      if (card.dot) input(cv::Rect(W / 2 - 1, H / 2 - 1, 3, 3)).setTo(cv::Scalar(0, 255, 0, 255));
      const cv::Mat out = DrawFilter(*f, gfx(), TextureFromMat(gfx(), input), W, H);
      const int x = W / 2, y = H / 2;
      const vec3 want =
          glm::clamp(BeautifyReference(input, x, y, BeautifyConstants(level)), 0.0f, 1.0f) *
          255.0f;
      const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
      for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(got[ch], want[ch], 1.5) << ch;
      EXPECT_EQ(got[3], 255);
    }
  }
}

TEST_F(BeautifyTest, LevelFiveChangesTheSameInputMoreThanLevelOne) {
  const cv::Mat input(16, 16, CV_8UC4, cv::Scalar(180, 150, 130, 255));
  double change[2];
  int i = 0;
  for (int level : {1, 5}) {
    std::unique_ptr<FilterObject> f = MakeLevel(level);
    f->Init(&ctx);
    const cv::Mat out = DrawFilter(*f, gfx(), TextureFromMat(gfx(), input), 16, 16);
    const cv::Vec4b p = out.at<cv::Vec4b>(8, 8);
    change[i++] = std::abs(p[0] - 180) + std::abs(p[1] - 150) + std::abs(p[2] - 130);
  }
  EXPECT_GT(change[0], 0.0);
  EXPECT_GT(change[1], change[0] + 5.0);
}

TEST_F(BeautifyTest, TexturedPictureMatchesTheBlurAndCurvesComputedOnTheCpu) {
  // A smooth picture with fine noise: the high-pass mask has something to find. Kept away from
  // black (the dark cards below cover it).
  constexpr int W = 360, H = 640;
  cv::Mat input = Gradient(W, H);
  cv::Mat noise = Noise(W, H, 41, true);
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      cv::Vec4b& p = input.at<cv::Vec4b>(y, x);
      const cv::Vec4b n = noise.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; c++) p[c] = uchar(60 + (p[c] * 5 + n[c]) / 8);
    }
  }
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    std::unique_ptr<FilterObject> f = MakeLevel(level);
    f->Init(&ctx);
    const cv::Mat out = DrawFilter(*f, gfx(), tex, W, H);
    double worst = 0.0;
    for (int y = 0; y < H; y += 3) {
      for (int x = 0; x < W; x += 3) {
        const vec3 want =
            glm::clamp(BeautifyReference(input, x, y, BeautifyConstants(level)), 0.0f, 1.0f) *
            255.0f;
        const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; c++) worst = std::max(worst, double(std::fabs(got[c] - want[c])));
      }
    }
    EXPECT_LE(worst, 2.0);
  }
}

}  // namespace
}  // namespace zelrender
