/*
 * Draws the Gaussian and radial blur filters into offscreen passes and compares the pixels read
 * back with references computed on the CPU. Blur9 stands in for one Gaussian pass and is chained
 * as often as the filter should run it; RadialReference redoes the zoom and spin sampling per
 * pixel. The remaining tests cover the working size after down-sampling, passes going back to the
 * pool, and draws that must leave or fill the target.
 */
#include "Filters/Effect/BlurFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "effect_test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using effect_test::EffectTest;
using filter_test::MaxDiff;
using filter_test::Noise;

// One blur pass of the 9-tap kernel, rounded to 8 bits as the pass stores it.
cv::Mat Blur9(const cv::Mat& rgba, bool horizontal) {
  // The nine weights sum to 1, so flat areas keep their level. The 1 x 1 kernel below leaves the
  // other axis alone, and the replicated border repeats the edge pixel.
  const cv::Mat k = (cv::Mat_<float>(9, 1) << 0.000229f, 0.005977f, 0.060598f, 0.241732f,
                     0.382928f, 0.241732f, 0.060598f, 0.005977f, 0.000229f);
  const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
  cv::Mat out;
  cv::sepFilter2D(rgba, out, CV_8U, horizontal ? k : one, horizontal ? one : k, cv::Point(-1, -1),
                  0, cv::BORDER_REPLICATE);
  std::vector<cv::Mat> ch;
  cv::split(out, ch);
  // The filter writes opaque pixels, so the blurred alpha is thrown away here.
  ch[3].setTo(255);
  cv::merge(ch, out);
  return out;
}

TEST(DownSampledSide, ScalesThatCannotMakeAPassAreMended) {
  // The result is side / scale cut down to a whole number, 999 / 2 = 499, and at least 1. Zero,
  // negative and NaN scales keep the side as it is; a scale below 1 enlarges it.
  const struct {
    int side;
    float scale;
    int want;
  } cases[] = {{1000, 1.0f, 1000}, {1000, 2.0f, 500}, {999, 2.0f, 499}, {1000, 0.0f, 1000},
               {1000, -3.0f, 1000}, {1000, std::numeric_limits<float>::quiet_NaN(), 1000},
               {1000, 1e9f, 1},     {1000, std::numeric_limits<float>::infinity(), 1},
               {1000, 0.5f, 2000}};
  for (const auto& c : cases) EXPECT_EQ(DownSampledSide(c.side, c.scale), c.want) << c.scale;
}

TEST_F(EffectTest, GaussianMatchesSeparableFilterPerModeAndIterations) {
  const int w = 40, h = 24;
  const cv::Mat in = Noise(w, h, 31, true);
  const struct {
    int mode;
    int iterations;
  } cases[] = {{1, 0}, {1, 1}, {1, 3}, {2, 3}, {0, 2}, {7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " iterations " << c.iterations);
    auto* g = Make<GaussianFilter>();
    g->SetBlurMode(c.mode);
    g->SetIterations(c.iterations);
    g->UpdateTextures({Texture(in)});
    cv::Mat want = in.clone();
    // Without iterations the input must come through exactly; the pool check below is skipped for
    // this case.
    if (c.iterations < 1) {
      EXPECT_LE(MaxDiff(Draw(g, w, h), in), 0.0);
      continue;
    }
    for (int i = 0; i < 2 * c.iterations; i++) {
      // Each iteration is two passes. Mode 1 alternates, so 3 iterations run H V H V H V; mode 2
      // stays horizontal, and the other modes used here, 0 and 7, stay vertical.
      const bool horizontal = c.mode == 2 || (c.mode == 1 && i % 2 == 0);
      want = Blur9(want, horizontal);
    }
    // Every pass rounds to 8 bits, so the allowance grows with the iterations: 3 of them may
    // differ by 4 levels.
    EXPECT_LE(MaxDiff(Draw(g, w, h), want), 1.0 * c.iterations + 1);
    EXPECT_EQ(g->PassPool()->FreePasses().size(), 2u);  // every working pass back
  }
}

TEST_F(EffectTest, GaussianDownSampledByTwo) {
  const int w = 64, h = 32;
  const cv::Mat in = Noise(w, h, 32, true);
  auto* g = Make<GaussianFilter>();
  g->SetDownSampleScale(2.0f);
  g->UpdateTextures({Texture(in, true)});
  cv::Mat small;
  // At a factor of two INTER_AREA averages each 2 x 2 block, giving the 32 x 16 picture that is
  // then blurred.
  cv::resize(in, small, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  const cv::Mat want = Blur9(Blur9(small, true), false);
  // The result is drawn back at the working size, so no up-sampling enters the comparison.
  EXPECT_LE(MaxDiff(Draw(g, w / 2, h / 2), want), 2.0);
  const auto& free = g->PassPool()->FreePasses();
  ASSERT_FALSE(free.empty());
  EXPECT_EQ(free.front().textureSetup.Width, w / 2);
  EXPECT_EQ(free.front().textureSetup.Height, h / 2);
}

// Neither filter may touch a pass that is already open: the green it was cleared to has to survive
// both calls.
TEST_F(EffectTest, BlurFiltersRefuseTheInPassDraw) {
  auto* g = Make<GaussianFilter>();
  auto* r = Make<RadialBlurFilter>();
  RenderPassItem out = Pass(4, 4);
  gfx().BeginPass(out.passId, PassAction::Clear(glm::vec4(0, 1, 0, 1)));
  g->Draw(glm::vec4(0, 0, 4, 4));
  r->Draw(glm::vec4(0, 0, 4, 4));
  gfx().EndPass();
  EXPECT_EQ(filter_test::ReadPass(gfx(), out).at<cv::Vec4b>(2, 2), cv::Vec4b(0, 255, 0, 255));
}

// The zoom and spin programs on the CPU, bilinear like the working pass.
cv::Mat RadialReference(const cv::Mat& img, glm::vec2 c, float size, int amount, bool zoom) {
  // Distances are measured in texels, with t converting back to texture coordinates, so the
  // direction d is right for frames that are not square.
  const int w = img.cols, h = img.rows;
  std::vector<cv::Vec4f> px(size_t(w) * h);
  const glm::vec2 t(1.0f / w, 1.0f / h);
  auto inside = [](glm::vec2 p) { return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1; };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const glm::vec2 st((x + 0.5f) / w, (y + 0.5f) / h);
      glm::vec2 d = (st - c) / t;
      float len = glm::length(d), n = float(amount) + 1.0f;
      if (len < 1e-3f) len = 1.0f, n = 1.0f, d = glm::vec2(0.0f);  // the centre, as interpolated
      d /= len;
      cv::Vec4f sum(0, 0, 0, 0);
      float count = 0;
      const float a = std::atan2(d.y, d.x);
      for (float i = 0; i < n; i += 1.0f) {
        glm::vec2 p;
        if (zoom) {
          p = st + i * d * t * size;
          // A zoom sample that leaves the frame is replaced by the pixel itself and still counts,
          // hence the division by n. A spin sample outside is dropped, so the spin divides by the
          // samples kept, with 1 as the floor against dividing by zero.
          if (!inside(p)) p = st;
        } else {
          // Each step turns by 0.01 * size radians: size 2 and amount 5 give six samples from 0 to
          // 0.1 radians.
          const float ai = a + i * 0.01f * size;
          p = c + glm::vec2(len * std::cos(ai), len * std::sin(ai)) * t;
          if (!inside(p)) continue;
        }
        sum += effect_test::Bilinear(img, {p.x, p.y});
        count += 1;
      }
      px[size_t(y) * w + x] = zoom ? sum / n : sum / std::max(count, 1.0f);
    }
  }
  return effect_test::To255(px, w, h);
}

TEST_F(EffectTest, RadialZoomAndSpinAtTheCentreAndTheBorders) {
  // An odd side puts the middle of pixel 16 exactly on the centre, 16.5 / 33 = 0.5, which reaches
  // the zero-length branch of the reference.
  const int w = 33, h = 33;
  cv::Mat in;
  cv::GaussianBlur(Noise(w, h, 41, true), in, cv::Size(5, 5), 1.5);  // smooth: bilinear error small
  const struct {
    int mode;
    glm::vec2 centre;
    float size;
  } cases[] = {
      {2, {0.5f, 0.5f}, 1.0f},  {2, {0.1f, 0.9f}, 3.0f}, {1, {0.5f, 0.5f}, 2.0f},
      {1, {0.95f, 0.05f}, 5.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " centre " << c.centre.x);
    auto* r = Make<RadialBlurFilter>();
    r->SetBlurMode(c.mode);
    r->SetBlurCenter(c.centre);
    r->SetBlurSize(c.size);
    r->UpdateTextures({Texture(in)});
    const cv::Mat got = Draw(r, w, h);
    // The test leaves the amount unset, so the 5 here has to equal the filter's initial amount.
    const cv::Mat want = RadialReference(in, c.centre, c.size, 5, c.mode == 2);
    EXPECT_LE(MaxDiff(got, want), 2.0);
    if (c.mode == 2 && c.centre == glm::vec2(0.5f)) {
      EXPECT_EQ(got.at<cv::Vec4b>(16, 16), in.at<cv::Vec4b>(16, 16));  // the centre itself
    }
  }
}

TEST_F(EffectTest, RadialWithoutSamplesCopiesOverTheWholeTarget) {
  const cv::Mat in(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  auto* r = Make<RadialBlurFilter>();
  r->SetBlurAmount(0);
  r->UpdateTextures({Texture(in)});
  RenderPassItem out = Pass(16, 16);
  // The viewport covers 4 x 4 of a 16 x 16 target cleared to green, so pixel (12, 12) shows
  // whether the copy ignores the viewport.
  r->Draw(glm::vec4(0, 0, 4, 4), {&out}, PassAction::Clear(glm::vec4(0, 1, 0, 1)));
  const cv::Mat got = filter_test::ReadPass(gfx(), out);
  EXPECT_EQ(got.at<cv::Vec4b>(12, 12), cv::Vec4b(10, 20, 30, 255));  // outside the viewport too
}

}  // namespace
}  // namespace zelrender
