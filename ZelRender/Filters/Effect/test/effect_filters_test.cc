/*
 * Tests the grey, motion blur and lottie filters by drawing seeded noise or solid frames and
 * comparing the pixels read back with CPU references, and checks the declared layouts of all the
 * effect programs. Motion blur keeps a history between draws, so its tests depend on the order of
 * frames. The lottie tests write straight into the filter's parameter block through a pointer
 * taken in SetUp, and LottieReference reads the same block to work out the expected picture.
 */
#include "Filters/Effect/EffectFilters.h"

#include <tuple>

#include "Filters/Effect/BlurFilters.h"
#include "Filters/Effect/EdgeFilters.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Source/ImageAsset/ImageAsset.h"
#include "effect_test_support.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using effect_test::BadShare;
using effect_test::EffectTest;
using filter_test::MaxDiff;
using filter_test::Noise;

TEST_F(EffectTest, GrayScaleUsesTheLuminanceWeights) {
  const cv::Mat in = Noise(32, 16, 11);
  auto* gray = Make<GrayScaleFilter>();
  EXPECT_EQ(gray->GetName(), "GrayScaleFilter");
  EXPECT_EQ(gray->GetNickname(), "Gray");
  gray->UpdateTextures({Texture(in)});
  const cv::Mat got = Draw(gray, 32, 16);
  cv::Mat want;
  // Each colour row holds the same weights, so all three outputs are the luminance. The zero last
  // row leaves alpha at 0, and it is then set to the 255 the filter writes.
  const cv::Matx44f weights(0.2125f, 0.7154f, 0.0721f, 0, 0.2125f, 0.7154f, 0.0721f, 0,
                            0.2125f, 0.7154f, 0.0721f, 0, 0, 0, 0, 0);
  cv::transform(in, want, weights);
  std::vector<cv::Mat> ch;
  cv::split(want, ch);
  ch[3].setTo(255);
  cv::merge(ch, want);
  EXPECT_LE(MaxDiff(got, want), 1.0);
  // Pure primaries.
  const struct {
    cv::Scalar rgba;
    double grey;
  } primaries[] = {{{255, 0, 0, 0}, 0.2125}, {{0, 255, 0, 0}, 0.7154}, {{0, 0, 255, 0}, 0.0721}};
  // A pure colour isolates one weight: red gives 0.2125 * 255, about 54. The inputs have alpha 0,
  // so the 255 at the end must come from the filter.
  for (const auto& p : primaries) {
    gray->UpdateTextures({Texture(cv::Mat(2, 2, CV_8UC4, p.rgba))});
    const cv::Vec4b px = Draw(gray, 2, 2).at<cv::Vec4b>(0, 0);
    EXPECT_NEAR(px[0], p.grey * 255, 1.0);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[3], 255);
  }
}

class MotionBlurTest : public EffectTest {
 protected:
  // One frame of a solid level through the filter, as the scene renderer drives it.
  int Frame(MotionBlurProFilter* f, int level, int w = 8, int h = 8) {
    // The frame is one solid level, so the red value of its middle pixel stands for the whole
    // result. The texture and the output pass are new on each call; what carries over is the
    // filter's own history.
    const Id in = Texture(cv::Mat(h, w, CV_8UC4, cv::Scalar(level, level, level, 255)));
    RenderPassItem out = Pass(w, h);
    f->UpdateTextures({in}, {&out});
    f->Draw(glm::vec4(0, 0, w, h), {&out}, PassAction::Clear());
    const int got = filter_test::ReadPass(gfx(), out).at<cv::Vec4b>(h / 2, w / 2)[0];
    pool->ReturnRenderPass(out);
    return got;
  }
};

TEST_F(MotionBlurTest, AverageOverTimeFromTheFirstFrame) {
  auto* blur = Make<MotionBlurProFilter>();
  EXPECT_EQ(Frame(blur, 0), 0);  // the first frame is the input
  // With the initial factor of 0.5 each frame moves halfway from the history to the input: from 0
  // towards 255 that is 127.5, 191.25, then about 223.
  const double expected[] = {0.5, 0.75, 0.875};
  for (double e : expected) EXPECT_NEAR(Frame(blur, 255), e * 255, 1.5);
  // A constant input converges to itself.
  for (int i = 0; i < 8; i++) Frame(blur, 255);
  // The distance to 255 halves per frame, leaving 255 / 2048 after eleven frames, well under one
  // level; one level is allowed for 8-bit storage.
  EXPECT_GE(Frame(blur, 255), 254);
  EXPECT_FLOAT_EQ(blur->GetState().fsParams.x, 0.5f);
}

// The factor is the weight of the new frame: 0.25 * 200 over a black history gives 50. After the
// size change the first frame passes through as 200, and a black one then leaves 0.75 * 200 = 150.
TEST_F(MotionBlurTest, ASizeChangeMakesANewHistoryAndStartsAgain) {
  auto* blur = Make<MotionBlurProFilter>();
  blur->SetFactor(0.25f);
  Frame(blur, 0);
  const auto first = blur->GetState().history;
  EXPECT_NEAR(Frame(blur, 200), 50, 1.5);
  EXPECT_EQ(blur->GetState().history, first);  // same size: kept
  EXPECT_EQ(Frame(blur, 200, 16, 4), 200);      // new size: a first frame again
  EXPECT_NE(blur->GetState().history, first);
  EXPECT_EQ(blur->GetState().width, 16);
  EXPECT_EQ(blur->GetState().height, 4);
  EXPECT_NEAR(Frame(blur, 0, 16, 4), 150, 1.5);
}

// The composition rules of the lottie program without effects, on nearest-sampled frames.
cv::Mat LottieReference(const LottieFilter::Block& P, const cv::Mat& in, const cv::Mat& out,
                        int w, int h) {
  std::vector<cv::Vec4f> px(size_t(w) * h);
  // Each matrix is stored as four consecutive columns: 3 to 6 for the in frame, 8 to 11 for the
  // out frame.
  const glm::mat4 Min(P[3], P[4], P[5], P[6]), Mout(P[8], P[9], P[10], P[11]);
  const cv::Vec4f B(198 / 255.0f, 198 / 255.0f, 198 / 255.0f, 1.0f);
  auto mix = [](cv::Vec4f a, cv::Vec4f b, float t) { return a * (1 - t) + b * t; };
  auto e4 = [](float s) { return s * s * s * s; };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const glm::vec2 t((x + 0.5f) / w, (y + 0.5f) / h);
      glm::vec2 tin = t, tout = t;
      if (P[15].w == 1.0f) {
        // The transform works around the frame's middle with y scaled by height / width, 48 / 64 =
        // 0.75 here, so a rotation does not skew a frame that is not square. The scaling is undone
        // afterwards.
        const float r = P[0].y / P[0].x;
        const glm::vec4 q(t.x - 0.5f, (t.y - 0.5f) * r, 0, 1);
        const glm::vec4 pi = Min * q, po = Mout * q;
        tin = glm::vec2(pi.x, pi.y / r) + 0.5f;
        tout = glm::vec2(po.x, po.y / r) + 0.5f;
      }
      // The unbounded flag counts the in frame as covering every pixel and also turns off its
      // feathered edges below.
      const bool inU = P[7].y == 1.0f;
      const bool inA = inU || (tin.x >= 0 && tin.x <= 1 && tin.y >= 0 && tin.y <= 1);
      const bool outA =
          P[12].y == 1.0f || (tout.x >= 0 && tout.x <= 1 && tout.y >= 0 && tout.y <= 1);
      const cv::Vec4f ci = effect_test::Nearest(in, {tin.x, tin.y});
      const cv::Vec4f co = effect_test::Nearest(out, {tout.x, tout.y});
      cv::Vec4f c = B;
      if (inA && outA) {
        // Where both frames cover a pixel, the in opacity alone decides the mix; the out opacity
        // matters just where the out frame stands alone over the grey background.
        c = co * (1 - P[7].x) + ci * P[7].x;
        if (!inU) {
          // The feather bands depend on the output position: xp runs from 0.9 at the left to 1 at
          // the right, and xm from 0 to 0.1. With an untransformed in frame no pixel centre falls
          // inside a band, so feathers appear once the frame is moved, scaled or turned.
          const float xp = 0.9f + 0.1f * e4(t.x), yp = 0.9f + 0.1f * e4(t.y);
          const float xm = 0.1f - 0.1f * e4(1 - t.x), ym = 0.1f - 0.1f * e4(1 - t.y);
          if (tin.x >= xp) {
            // Inside a band the in frame fades into the out frame towards its own edge: tin.x =
            // 0.95 with xp = 0.9 is an even mix. The first matching branch wins, so a corner fades
            // along one axis.
            c = tin.x == xp ? co : mix(ci, co, (tin.x - xp) / (1 - xp));
          } else if (tin.y >= yp) {
            c = tin.y == yp ? co : mix(ci, co, (tin.y - yp) / (1 - yp));
          } else if (tin.x <= xm) {
            c = tin.x == xm ? co : mix(ci, co, std::abs(tin.x - xm) / xm);
          } else if (tin.y <= ym) {
            c = tin.y == ym ? co : mix(ci, co, std::abs(tin.y - ym) / std::abs(ym));
          }
        }
      } else if (inA) {
        c = mix(B, ci, P[7].x);
      } else if (outA) {
        c = mix(B, co, P[12].x);
      }
      px[size_t(y) * w + x] = c;
    }
  }
  return effect_test::To255(px, w, h);
}

class LottieTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the code would go on with no working context.
    if (HasFatalFailure()) return;
    lottie = Make<LottieFilter>();
    lottie->UpdateTextures({Texture(in), Texture(out)});
    // The pointer refers to the filter's own parameters, so writes through it take effect at the
    // next Draw without a setter.
    P = &lottie->Params();
    (*P)[0] = glm::vec4(w, h, 0, 1);
    (*P)[1] = glm::vec4(0, 1, 0, 1);
    (*P)[2] = glm::vec4(0, 1, 0, 0);
  }
  static constexpr int w = 64, h = 48;
  // Different seeds make the two frames differ, so drawing the wrong one cannot go unnoticed.
  const cv::Mat in = Noise(w, h, 21), out = Noise(w, h, 22);
  LottieFilter* lottie = nullptr;
  LottieFilter::Block* P = nullptr;
};

TEST_F(LottieTest, DefaultsShowTheOutFrameAndFullInOpacityTheInFrame) {
  LottieFilter fresh;
  EXPECT_EQ(fresh.Params()[3], glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(fresh.Params()[11], glm::vec4(0, 0, 0, 1));
  EXPECT_EQ(fresh.Params()[7], glm::vec4(0));
  // SetUp leaves entry 7 at its zero default, so the in frame has no opacity and the out frame
  // must come through exactly.
  EXPECT_LE(MaxDiff(Draw(lottie, w, h), out), 0.0);
  (*P)[7].x = 1.0f;
  EXPECT_LE(MaxDiff(Draw(lottie, w, h), LottieReference(*P, in, out, w, h)), 1.0);
  (*P)[7].y = 1.0f;  // unbounded: no feathers, the in frame everywhere
  EXPECT_LE(MaxDiff(Draw(lottie, w, h), in), 0.0);
}

TEST_F(LottieTest, TransformsAndFeathersMatchTheRules) {
  const struct {
    glm::mat4 in, out;
    float inOpacity, outOpacity;
  } cases[] = {
      {glm::mat4(1.0f), glm::mat4(1.0f), 0.7f, 1.0f},
      {glm::scale(glm::mat4(1.0f), glm::vec3(1.3f, 1.3f, 1)),
       glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, -0.1f, 0)), 0.6f, 0.8f},
      {glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 0, 1)),
       glm::scale(glm::mat4(1.0f), glm::vec3(0.8f, 1.2f, 1)), 1.0f, 0.5f},
  };
  (*P)[15].w = 1.0f;
  // Matrices are copied column by column, matching the way LottieReference puts them together
  // again.
  for (const auto& c : cases) {
    for (int i = 0; i < 4; i++) {
      (*P)[3 + i] = c.in[i];
      (*P)[8 + i] = c.out[i];
    }
    (*P)[7].x = c.inOpacity;
    (*P)[12].x = c.outOpacity;
    const cv::Mat got = Draw(lottie, w, h);
    // Nearest lookups on texel edges may go either way: a few pixels are allowed to differ.
    EXPECT_LE(BadShare(got, LottieReference(*P, in, out, w, h), 2.0), 0.01);
  }
}

TEST_F(LottieTest, GaussianTapCounts) {
  (*P)[7] = glm::vec4(1, 1, 0, 0);  // the in frame, unbounded
  (*P)[16].x = 1.0f;                // effects
  (*P)[12].w = 2.0f;                // horizontal
  (*P)[12].z = 4.0f;                // radius 0: the sample itself
  EXPECT_LE(MaxDiff(Draw(lottie, w, h), in), 0.0);

  (*P)[12].z = 50.0f;  // radius 10: 21 taps three texels apart
  const cv::Mat got = Draw(lottie, w, h);
  const int R = 10;
  // For radius 10 sigma is 5.5. The factor 1 / sigma in each weight cancels when the sum is
  // divided by ws.
  const float sigma = (R + 1) / 2.0f;
  std::vector<cv::Vec4f> px(size_t(w) * h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      cv::Vec4f sum(0, 0, 0, 0);
      float ws = 0, alpha = 0;
      for (int i = 0; i <= 2 * R; i++) {
        const int k = i - R;
        // Taps are three texels apart, so the outermost lie 30 texels away and many fall outside a
        // row of 64; the lookup's treatment of the border is compared as well.
        const cv::Vec4f s = effect_test::Nearest(in, {(x + 0.5f + 3 * k) / w, (y + 0.5f) / h});
        const float wk = std::exp(-float(k * k) / (2 * sigma * sigma)) / sigma;
        sum += s * wk;
        ws += wk;
        // Alpha is not averaged: the value of the last tap, the one 30 texels to the right, is
        // kept.
        alpha = s[3];
      }
      px[size_t(y) * w + x] = cv::Vec4f(sum[0] / ws, sum[1] / ws, sum[2] / ws, alpha);
    }
  }
  EXPECT_LE(MaxDiff(got, effect_test::To255(px, w, h)), 1.0);
}

TEST_F(LottieTest, MaskModeMixesByTheMirroredMask) {
  vlm_test::TempDir dir("lottie_mask");
  ASSERT_TRUE(dir.ok());
  // Opaque in the top half of the file, clear in the bottom half.
  cv::Mat mask(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // The colour is black in both halves, so only the mask's alpha can tell them apart.
  mask.rowRange(0, h / 2).setTo(cv::Scalar(0, 0, 0, 255));
  ASSERT_TRUE(cv::imwrite(dir / "mask.png", mask));
  lottie->UpdateMaskImage(std::make_shared<ImageAsset>(dir / "mask.png"));
  (*P)[16].y = 1.0f;
  const cv::Mat got = Draw(lottie, w, h);
  // Read-back rows count from the bottom; they meet the file's rows counted from the top.
  EXPECT_LE(MaxDiff(got.rowRange(0, h / 2), out.rowRange(0, h / 2)), 0.0);
  // Where the mask is clear the in frame shows; where it is opaque, checked above, the out frame
  // does.
  EXPECT_LE(MaxDiff(got.rowRange(h / 2, h), in.rowRange(h / 2, h)), 0.0);
}

TEST_F(LottieTest, UpdateTexturesWantsExactlyTwo) {
  const Id a = Texture(in);
  // The death test runs the call in a child process, so the abort does not end the test program,
  // and it also requires this message on the error output.
  EXPECT_DEATH(lottie->UpdateTextures({a}), "lottie input texture size error");
}

}  // namespace
}  // namespace zelrender

namespace zelrender {
namespace {

// The block layouts the engine checks on every upload, and the samplers by slot.
TEST(EffectPrograms, BlocksHashesAndSamplers) {
  using Oryol::ShaderStage;
  // Each block is given as name, size in bytes, layout hash and shader stage. The lottie block's
  // 272 bytes are 17 vectors of 16 bytes, entries 0 to 16 of the parameters used in the tests
  // above.
  const struct {
    Oryol::ShaderSetup setup;
    std::vector<std::tuple<const char*, uint32_t, uint32_t, ShaderStage::Code>> blocks;
    std::vector<const char*> samplers;
  } cases[] = {
      {LottieProgram::Setup(), {{"FSParams", 272, 2456208269u, ShaderStage::FS}},
       {"imageIn", "imageOut", "lottieMask"}},
      {MotionBlurProProgram::Setup(), {{"FSParams", 16, 57683234u, ShaderStage::FS}},
       {"currentFrameTexture", "previousFrameTexture"}},
      {GrayScaleProgram::Setup(), {}, {"inputTexture"}},
      {GaussianProgram::Setup(), {{"VSParams", 32, 907640511u, ShaderStage::VS}}, {"inputTexture"}},
      {RadialBlurProgram0::Setup(), {{"FSParams", 32, 2751025947u, ShaderStage::FS}},
       {"inputTexture"}},
      {RadialBlurProgram1::Setup(), {{"FSParams", 32, 2751025947u, ShaderStage::FS}},
       {"inputTexture"}},
      {SharpenProgram::Setup(),
       {{"VSParam", 16, 423394415u, ShaderStage::VS}, {"FSParam", 16, 57683234u, ShaderStage::FS}},
       {"inputTexture"}},
      {SobelEdgeProgram::Setup(),
       {{"VSParam", 16, 423394415u, ShaderStage::VS}, {"FSParam", 16, 57683234u, ShaderStage::FS}},
       {"inputTexture"}},
      {SketchProgram::Setup(),
       {{"VSParam", 16, 423394415u, ShaderStage::VS}, {"FSParam", 16, 57683234u, ShaderStage::FS}},
       {"inputTexture"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup.Locator.Location.AsCStr());
    // The counts are asserted fatally because the loops below index the program's setup by the
    // expected list's length.
    ASSERT_EQ(c.setup.NumUniformBlocks(), int(c.blocks.size()));
    for (int i = 0; i < int(c.blocks.size()); i++) {
      EXPECT_STREQ(c.setup.UniformBlockType(i).AsCStr(), std::get<0>(c.blocks[i]));
      EXPECT_EQ(c.setup.UniformBlockByteSize(i), std::get<1>(c.blocks[i]));
      EXPECT_EQ(c.setup.UniformBlockLayoutHash(i), std::get<2>(c.blocks[i]));
      EXPECT_EQ(c.setup.UniformBlockBindStage(i), std::get<3>(c.blocks[i]));
      // Slots are counted per stage, so the vertex and fragment blocks of one program both sit in
      // slot 0.
      EXPECT_EQ(c.setup.UniformBlockBindSlot(i), 0);
    }
    ASSERT_EQ(c.setup.NumTextures(), int(c.samplers.size()));
    for (int i = 0; i < int(c.samplers.size()); i++) {
      EXPECT_STREQ(c.setup.TexName(i).AsCStr(), c.samplers[i]);
      // The order of the names is the order of the texture slots: for the lottie program the in
      // frame is 0, the out frame 1 and the mask 2.
      EXPECT_EQ(c.setup.TexBindSlot(i), i);
    }
  }
}

}  // namespace
}  // namespace zelrender
