/*
 * Draws pictures through HDRProFilter on an offscreen context and compares them with pictures
 * worked out on the CPU, allowing a difference of 1 per channel. Each picture is uploaded into a
 * pooled pass, handed to the filter's update, drawn into a second pass and read back. The grids
 * come from small ONNX models that a script writes into a temporary directory, so their effect on
 * a frame is known in advance; tests that need one are skipped when it cannot be made. Error paths
 * are checked through the records on standard error. A model may be changed between frames, but
 * the guide must be set before the first one.
 */
#include "Filters/Effect/HDRProFilter.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "Algo/HDRProHandle.h"
#include "effect_test_support.h"
#include "hdrpro_models.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using effect_test::EffectTest;
using filter_test::MaxDiff;
using filter_test::Noise;
using hdrpro_test::Grid;

// gtest allows one stderr capture at a time, so `call` must not start another.
std::string StderrOf(const std::function<void()>& call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// The picture with red and blue exchanged and alpha opaque.
cv::Mat Swapped(const cv::Mat& rgba) {
  // cv::split copies the channels out, so the swap and the opaque alpha leave the caller's picture
  // untouched.
  cv::Mat out;
  std::vector<cv::Mat> ch;
  cv::split(rgba, ch);
  std::swap(ch[0], ch[2]);
  ch[3].setTo(255);
  cv::merge(ch, out);
  return out;
}

// The expected picture of an identity grid: colours as they were, and alpha 255 whatever the input
// held.
cv::Mat Opaque(const cv::Mat& rgba) {
  std::vector<cv::Mat> ch;
  cv::split(rgba, ch);
  ch[3].setTo(255);
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

class HDRProFilterTest : public EffectTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
  // here before going on.
  void SetUp() override {
    EffectTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dir_.ok());
  }

  // The path of the model of `script`, written once; empty without python3-onnx.
  std::string Model(const std::string& name, const std::string& script) {
    const std::string path = dir_ / name;
    std::string log;
    const int status = orvo_test::WriteOnnxModel(script, path, &log);
    // Status 77 becomes an empty path, which MODEL_OR_SKIP turns into a skip. Any other non-zero
    // status fails the test, but the path is still returned and the test runs on.
    if (status == 77) return "";
    EXPECT_EQ(status, 0) << log;
    return path;
  }

  // Make() can only default-construct, so this does the same with a chosen copy mode. `filters`
  // keeps ownership and is cleared in TearDown while the context still lives; the returned pointer
  // is borrowed.
  HDRProFilter* MakeFilter(CopyMode mode) {
    filters.push_back(std::make_unique<HDRProFilter>(mode));
    auto* f = static_cast<HDRProFilter*>(filters.back().get());
    f->Init(&ctx);
    return f;
  }

  // A pooled pass holding the picture, as the scene renderer hands a filter its input.
  Oryol::RenderPassItem InputPass(const cv::Mat& rgba) {
    Oryol::RenderPassItem pass = Pass(rgba.cols, rgba.rows);
    glBindTexture(GL_TEXTURE_2D, gfx().QueryResourceNativeInfo(filter_test::ColorOf(pass)).Texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The rows are read as tightly packed, so the picture must be a continuous Mat, not a view
    // into a wider one.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rgba.cols, rgba.rows, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The raw GL calls above changed the texture binding behind gfx's back; without the reset its
    // cached state would no longer match GL.
    gfx().ResetStateCache();
    return pass;
  }

  // One frame as the scene renderer runs it: update with the input pass, then draw.
  cv::Mat Frame(HDRProFilter* f, const cv::Mat& rgba) {
    Oryol::RenderPassItem in = InputPass(rgba);
    f->UpdateTextures({filter_test::ColorOf(in)}, {&in});
    const cv::Mat got = Draw(f, rgba.cols, rgba.rows);
    // Returned only after the draw: while the input pass is held, the pool cannot hand its texture
    // out as the output pass.
    pool->ReturnRenderPass(in);
    return got;
  }

  vlm_test::TempDir dir_{"hdrpro_filter"};
};

// Expands to two statements, one of which may return, so it belongs directly in a test body and
// not under an if without braces.
#define MODEL_OR_SKIP(var, name, script)      \
  const std::string var = Model(name, script); \
  if (var.empty()) GTEST_SKIP() << "python3-onnx is not installed"

TEST_F(HDRProFilterTest, NamesAndTheDefaultParameterBlock) {
  HDRProFilter f;
  EXPECT_EQ(f.GetName(), "HDRProFilter");
  EXPECT_EQ(f.GetNickname(), "HDRPro");
  EXPECT_FALSE(f.InPass());
  EXPECT_EQ(f.RequiredPassCount(), 1);
  EXPECT_EQ(f.GetCopyMode(), CopyMode::DOUBLEBUFFER_COPY);
  ASSERT_TRUE(f.GetHandle());
  EXPECT_EQ(f.GetHandle()->GetCopyMode(), CopyMode::DOUBLEBUFFER_COPY);
  for (int v = 0; v < HDRProFilter::kParamVectors; v++) {
    for (int c = 0; c < 4; c++) {
      // The first four vectors form a 4x4 identity matrix and the rest are zero: floats 0, 5, 10
      // and 15 are 1.
      EXPECT_EQ(f.GetParams()[v * 4 + c], v < 4 && v == c ? 1.0f : 0.0f) << v << "," << c;
    }
  }
}

TEST_F(HDRProFilterTest, NoInputsOrNoPassesChangeNothing) {
  HDRProFilter* f = MakeFilter(CopyMode::DIRECTLY_COPY);
  Oryol::RenderPassItem in = InputPass(Noise(8, 8, 3));
  const struct {
    std::vector<Oryol::Id> ids;
    std::vector<Oryol::RenderPassItem*> passes;
  } cases[] = {{{}, {&in}}, {{filter_test::ColorOf(in)}, {}}, {{}, {}}};
  // One filter takes all three calls, so each must leave it as new: no plane texture made and the
  // handle still without a size.
  for (const auto& c : cases) {
    const std::string err = StderrOf([&] { f->UpdateTextures(c.ids, c.passes); });
    EXPECT_NE(err.find("Invalid RenderPassItems."), std::string::npos) << err;
    EXPECT_FALSE(f->GetChannelTexture(0).IsValid());
    EXPECT_EQ(f->GetHandle()->GetWidth(), 0);
  }
  pool->ReturnRenderPass(in);
}

TEST_F(HDRProFilterTest, WithoutAModelTheFrameIsDrawnThroughTheIdentityGrid) {
  // No pipeline, and a handle that cannot even build its queue: both draw the input as it is,
  // since the planes start out holding the identity grid.
  const cv::Mat in = Noise(40, 24, 5);
  const struct {
    CopyMode mode;
    const char* records[2];
  } cases[] = {
      {CopyMode::DOUBLEBUFFER_COPY, {"HDR process error. errorNo:1", "HDRProHandle Init failed."}},
      {CopyMode::NONE, {"bufferQueue_ init failed.", "Init GPU Resource failed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode);
    HDRProFilter* f = MakeFilter(c.mode);
    cv::Mat got;
    const std::string err = StderrOf([&] { got = Frame(f, in); });
    for (const char* r : c.records) EXPECT_NE(err.find(r), std::string::npos) << err;
    EXPECT_LE(MaxDiff(got, Opaque(in)), 1.0);
    // Unlike a rejected call, a frame whose handle fails still creates the plane textures.
    ASSERT_TRUE(f->GetChannelTexture(2).IsValid());
  }
}

TEST_F(HDRProFilterTest, PicturesThroughTestMadeGrids) {
  MODEL_OR_SKIP(identity, "identity.onnx", hdrpro_test::GridModelScript(Grid::kIdentity));
  MODEL_OR_SKIP(swap, "swap.onnx", hdrpro_test::GridModelScript(Grid::kSwap));
  MODEL_OR_SKIP(means, "means.onnx", hdrpro_test::GridModelScript(Grid::kMeans));
  MODEL_OR_SKIP(sliced, "sliced.onnx", hdrpro_test::GridModelScript(Grid::kFirstSliceIdentity));
  // 256 x 256: the network sees the frame itself, so its means are the frame's; the channels
  // are scaled apart so that their means tell them apart.
  cv::Mat in = Noise(256, 256, 8, true);
  // Alpha keeps its scale of 1.0. The means are taken after this step, so they describe the frame
  // the filter really gets.
  cv::multiply(in, cv::Scalar(1.0, 0.6, 0.2, 1.0), in);
  cv::Scalar m = cv::mean(in);
  const cv::Mat meanPicture(in.rows, in.cols, CV_8UC4,
                            cv::Scalar(std::round(m[0]), std::round(m[1]), std::round(m[2]), 255));
  const struct {
    const char* what;
    std::string model;
    cv::Mat want;
  } cases[] = {
      {"identity grid keeps the frame", identity, Opaque(in)},
      {"swap grid exchanges red and blue", swap, Swapped(in)},
      {"means grid: red, green, blue of the frame in order", means, meanPicture},
      // The default guide is 0 everywhere: only the first slice is read.
      {"guide 0 reads the first slice", sliced, Opaque(in)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both modes share one expected picture because each filter is new and draws a single frame:
    // with no earlier frame to show, the double buffer draws the current one.
    for (CopyMode mode : {CopyMode::DIRECTLY_COPY, CopyMode::DOUBLEBUFFER_COPY}) {
      HDRProFilter* f = MakeFilter(mode);
      ASSERT_TRUE(f->LoadModel(c.model));
      const cv::Mat got = Frame(f, in);
      EXPECT_LE(MaxDiff(got, c.want), 1.0) << mode;
    }
  }
}

TEST_F(HDRProFilterTest, TheGuideIsTakenOnceAtTheFirstUpdate) {
  MODEL_OR_SKIP(sliced, "sliced.onnx", hdrpro_test::GridModelScript(Grid::kFirstSliceIdentity));
  const cv::Mat in = Noise(32, 32, 9, true);
  HDRProFilter* f = MakeFilter(CopyMode::DIRECTLY_COPY);
  ASSERT_TRUE(f->LoadModel(sliced));
  // A bias of 1 moves every pixel to the last slice, which swaps red and blue.
  f->GetHandle()->GuideData()->bias = 1.0f;
  EXPECT_LE(MaxDiff(Frame(f, in), Swapped(in)), 1.0);
  // Float 148, the first of vector 37, is where the bias shows up in the parameter block.
  EXPECT_EQ(f->GetParams()[37 * 4], 1.0f);
  // Had the second update read the guide again, bias 0 would select the identity slice and red and
  // blue would no longer be exchanged.
  f->GetHandle()->GuideData()->bias = 0.0f;
  EXPECT_LE(MaxDiff(Frame(f, in), Swapped(in)), 1.0) << "the block was filled again";
}

TEST_F(HDRProFilterTest, AGuideFromTheColourPicksTheSlicePerPixel) {
  MODEL_OR_SKIP(sliced, "sliced.onnx", hdrpro_test::GridModelScript(Grid::kFirstSliceIdentity));
  // guide = red: up to 1/16 only the first (identity) slice is read, from 3/16 on only the
  // swapping ones.
  cv::Mat in(16, 32, CV_8UC4, cv::Scalar(10, 90, 170, 255));
  // Red 10 gives a guide of about 0.04, below 1/16; red 200 gives about 0.78, above 3/16. Each
  // half therefore reads one kind of slice, with no blend between them.
  in(cv::Rect(16, 0, 16, 16)).setTo(cv::Scalar(200, 40, 120, 255));
  HDRProFilter* f = MakeFilter(CopyMode::DIRECTLY_COPY);
  ASSERT_TRUE(f->LoadModel(sliced));
  HDRProGuideParams* guide = f->GetHandle()->GuideData();
  guide->slopes[0][0] = 1.0f;
  guide->mixWeights[0] = 1.0f;
  const cv::Mat got = Frame(f, in);
  const cv::Rect dark(0, 0, 16, 16), bright(16, 0, 16, 16);
  EXPECT_LE(MaxDiff(got(dark), in(dark)), 1.0);
  EXPECT_LE(MaxDiff(got(bright), Swapped(in(bright))), 1.0);
  // A shift past every red value flattens the guide back to 0.
  HDRProFilter* shifted = MakeFilter(CopyMode::DIRECTLY_COPY);
  // A second filter is needed because the first has already taken its guide; the copy and the
  // shift must both come before this one's first frame.
  ASSERT_TRUE(shifted->LoadModel(sliced));
  *shifted->GetHandle()->GuideData() = *guide;
  shifted->GetHandle()->GuideData()->shifts[0][0] = 1.0f;
  EXPECT_LE(MaxDiff(Frame(shifted, in), in), 1.0);
}

TEST_F(HDRProFilterTest, TheDoubleBufferDrawsThePreviousFrameWithItsOwnGrid) {
  MODEL_OR_SKIP(means, "means.onnx", hdrpro_test::GridModelScript(Grid::kMeans));
  // Each frame is a single colour and the means grid paints the mean of the frame the network saw,
  // so the drawn colour tells which frame the grid came from.
  const cv::Mat frames[] = {cv::Mat(16, 16, CV_8UC4, cv::Scalar(200, 100, 30, 255)),
                            cv::Mat(16, 16, CV_8UC4, cv::Scalar(10, 60, 250, 255)),
                            cv::Mat(16, 16, CV_8UC4, cv::Scalar(90, 240, 140, 255))};
  for (const auto& [mode, lag] : {std::pair{CopyMode::DIRECTLY_COPY, 0},
                                  std::pair{CopyMode::DOUBLEBUFFER_COPY, 1}}) {
    SCOPED_TRACE(testing::Message() << mode);
    HDRProFilter* f = MakeFilter(mode);
    ASSERT_TRUE(f->LoadModel(means));
    for (int call = 0; call < 3; call++) {
      // With a lag of 1 the calls show frames 0, 0, 1; with no lag they show 0, 1, 2.
      const int shown = call == 0 ? 0 : call - lag;
      EXPECT_LE(MaxDiff(Frame(f, frames[call]), frames[shown]), 1.0) << "call " << call;
    }
  }
}

TEST_F(HDRProFilterTest, AFailedRunKeepsThePreviousGrid) {
  MODEL_OR_SKIP(swap, "swap.onnx", hdrpro_test::GridModelScript(Grid::kSwap));
  MODEL_OR_SKIP(short_grid, "short.onnx", hdrpro_test::GridModelScript(Grid::kIdentity, 24575));
  MODEL_OR_SKIP(identity, "identity.onnx", hdrpro_test::GridModelScript(Grid::kIdentity));
  const cv::Mat in = Noise(24, 16, 12, true);
  HDRProFilter* f = MakeFilter(CopyMode::DIRECTLY_COPY);
  // Starting from the swap grid makes a kept grid visible: after an identity grid, keeping it and
  // falling back to the starting planes would look the same.
  ASSERT_TRUE(f->LoadModel(swap));
  EXPECT_LE(MaxDiff(Frame(f, in), Swapped(in)), 1.0);
  // Loading the short model succeeds; its wrong grid size comes to light only when a frame runs.
  ASSERT_TRUE(f->LoadModel(short_grid));
  cv::Mat got;
  const std::string err = StderrOf([&] { got = Frame(f, in); });
  EXPECT_NE(err.find("grid size error."), std::string::npos) << err;
  EXPECT_NE(err.find("HDR process error. errorNo:54"), std::string::npos) << err;
  EXPECT_NE(err.find("HDRProHandle Init failed."), std::string::npos) << err;
  EXPECT_LE(MaxDiff(got, Swapped(in)), 1.0) << "the planes lost their previous grid";
  ASSERT_TRUE(f->LoadModel(identity));
  // The failed run does not block the filter: the next good model replaces the kept grid.
  EXPECT_LE(MaxDiff(Frame(f, in), Opaque(in)), 1.0);
}

TEST_F(HDRProFilterTest, TheHandleRunsAtTheInputSizeAndRebuildsOnlyOnAChange) {
  HDRProFilter* f = MakeFilter(CopyMode::DIRECTLY_COPY);
  const struct {
    int w, h;
  } sizes[] = {{1921, 1081}, {1, 1}, {1, 1}, {64, 32}};
  for (const auto& s : sizes) {
    // No model is loaded, so each frame logs errors; the capture keeps them out of the test
    // output. The handle takes the input size all the same.
    StderrOf([&] { Frame(f, Noise(s.w, s.h, 1)); });
    EXPECT_EQ(f->GetHandle()->GetWidth(), s.w);
    EXPECT_EQ(f->GetHandle()->GetHeight(), s.h);
  }
}

}  // namespace
}  // namespace zelrender
