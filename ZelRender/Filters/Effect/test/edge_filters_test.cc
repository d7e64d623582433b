/*
 * Checks the sharpen, Sobel edge and sketch filters against OpenCV or SobelReference on the CPU.
 * The two edge filters share SobelEdgeBase and go through an intermediate pass before the final
 * one, so their tests also vary the passes handed to Draw: two, one, the same one twice, and a
 * null target. Small allowances cover 8-bit rounding.
 */
#include "Filters/Effect/EdgeFilters.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "effect_test_support.h"
#include "sobel_reference.h"

namespace zelrender {
namespace {

using namespace Oryol;
using effect_test::EffectTest;
using filter_test::MaxDiff;
using filter_test::Noise;
using filter_test::SobelReference;

TEST_F(EffectTest, SharpenMatchesTheLaplacianKernel) {
  const int w = 32, h = 24;
  cv::Mat in;
  cv::GaussianBlur(Noise(w, h, 51), in, cv::Size(3, 3), 1.0);
  for (float s : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(s);
    auto* f = Make<SharpenFilter>();
    f->SetSharpness(s);
    f->UpdateTextures({Texture(in)});
    // The weights sum to 1, so flat areas stay unchanged: strength 0.5 gives a centre of 3 and
    // four neighbours of -0.5, and strength 0 gives the input back.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -s, 0, -s, 1 + 4 * s, -s, 0, -s, 0);
    cv::Mat want;
    cv::filter2D(in, want, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    std::vector<cv::Mat> ch, orig;
    cv::split(want, ch);
    cv::split(in, orig);
    ch[3] = orig[3];  // alpha is the centre's
    cv::merge(ch, want);
    EXPECT_LE(MaxDiff(Draw(f, w, h), want), 1.0);
  }
}

// This Make hides the fixture's template of the same name, hence the qualified calls inside it. It
// returns the common base, so one test body serves both filters.
class SobelTest : public EffectTest {
 protected:
  SobelEdgeBase* Make(bool sketch) {
    return sketch ? static_cast<SobelEdgeBase*>(EffectTest::Make<SketchFilter>())
                  : static_cast<SobelEdgeBase*>(EffectTest::Make<SobelEdgeFilter>());
  }
};

TEST_F(SobelTest, MagnitudeOfTheLuminanceWithOneOrTwoPasses) {
  const int w = 36, h = 20;
  cv::Mat in;
  cv::GaussianBlur(Noise(w, h, 61, true), in, cv::Size(3, 3), 1.0);
  for (bool sketch : {false, true}) {
    for (float s : {1.0f, 0.25f}) {
      SCOPED_TRACE(testing::Message() << (sketch ? "sketch " : "sobel ") << s);
      SobelEdgeBase* f = Make(sketch);
      EXPECT_EQ(f->RequiredPassCount(), 2);
      f->SetEdgeStrength(s);
      f->UpdateTextures({Texture(in)});
      const cv::Mat want = SobelReference(in, s, sketch);
      // Two distinct passes, as asked.
      RenderPassItem inter = Pass(w, h), out = Pass(w, h);
      f->Draw(glm::vec4(0, 0, w, h), {&inter, &out}, PassAction::Clear());
      EXPECT_LE(MaxDiff(filter_test::ReadPass(gfx(), out), want), 2.0);
      // One pass (what the scene renderer hands), and the same pass twice: an own
      // intermediate pass, no feedback through the target.
      for (const std::vector<RenderPassItem*>& passes :
           {std::vector<RenderPassItem*>{&out}, std::vector<RenderPassItem*>{&out, &out}}) {
        // The target still holds the correct picture from the draw before. Filling it with magenta
        // first means a draw that does nothing cannot pass.
        gfx().BeginPass(out.passId, PassAction::Clear(glm::vec4(1, 0, 1, 1)));
        gfx().EndPass();
        f->Draw(glm::vec4(0, 0, w, h), passes, PassAction::Clear());
        EXPECT_LE(MaxDiff(filter_test::ReadPass(gfx(), out), want), 2.0);
      }
      pool->ReturnRenderPass(inter);
      pool->ReturnRenderPass(out);
    }
  }
}

// Across a black to white step the Sobel weights 1, 2 and 1 add up to 4, which the strength
// scales: 0.1 gives 0.4 * 255 = 102, 0.25 just reaches 255, and 1.0 is clamped there. The step
// lies between columns 7 and 8, and the 3 x 3 window sees it from both.
TEST_F(SobelTest, AStepOfOneGivesFourTimesTheStrength) {
  const int w = 16, h = 8;
  cv::Mat in(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  in.colRange(w / 2, w).setTo(cv::Scalar(255, 255, 255, 255));
  const struct {
    float strength;
    int edge;
  } cases[] = {{0.25f, 255}, {0.1f, 102}, {1.0f, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    SobelEdgeBase* f = Make(false);
    f->SetEdgeStrength(c.strength);
    f->UpdateTextures({Texture(in)});
    RenderPassItem out = Pass(w, h);
    f->Draw(glm::vec4(0, 0, w, h), {&out}, PassAction::Clear());
    const cv::Mat got = filter_test::ReadPass(gfx(), out);
    pool->ReturnRenderPass(out);
    EXPECT_NEAR(got.at<cv::Vec4b>(4, w / 2)[0], c.edge, 1);
    EXPECT_NEAR(got.at<cv::Vec4b>(4, w / 2 - 1)[0], c.edge, 1);
    EXPECT_EQ(got.at<cv::Vec4b>(4, 2), cv::Vec4b(0, 0, 0, 255));  // flat: no edge
  }
}

// The input goes to the grey stage, so setting it leaves the filter's own texture slot empty; the
// slot is filled while Draw runs. With no gradient the edge value is 0, which the sketch inverts
// to white.
TEST_F(SobelTest, InputReachesTheGreyFilterAndANullTargetIsTheDefaultFramebuffer) {
  SobelEdgeBase* f = Make(true);
  const Id tex = Texture(cv::Mat(8, 8, CV_8UC4, cv::Scalar(90, 90, 90, 255)));
  f->SetInputTexture(tex);
  EXPECT_FALSE(f->State().FSTexture[0].IsValid());  // own slot: only inside the route
  // A uniform input into the default framebuffer: the route completes, the own pass returns.
  f->Draw(glm::vec4(0, 0, 16, 16), {nullptr}, PassAction::Clear());
  EXPECT_TRUE(f->State().FSTexture[0].IsValid());
  // A uniform grey: the sketch is white.
  RenderPassItem out = Pass(8, 8);
  f->Draw(glm::vec4(0, 0, 8, 8), {&out}, PassAction::Clear());
  EXPECT_EQ(filter_test::ReadPass(gfx(), out).at<cv::Vec4b>(4, 4), cv::Vec4b(255, 255, 255, 255));
}

}  // namespace
}  // namespace zelrender
