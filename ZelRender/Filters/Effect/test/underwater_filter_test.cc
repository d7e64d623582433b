// The underwater colour-restoration filter under the test command's X server: the padded sizes
// the handle runs at, the crop back to the input, the input drawn while the handle has no
// result, the picture against the correction run directly on the same padded frames in the
// handle's order (CPU road, and the Metal road on the CPU Metal device), and a change of source
// against a new filter on the new clip.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Algo/ColorRestorationUnderWaterHandle.h"
#include "Filters/Effect/ColorRestorationUnderWaterFilter.h"
#include "effect_test_support.h"
#include "isp/lut3d.h"
#include "metal/system_info.h"
#include "platform/metal/cpu_device.h"
#include "underwater/test/effects_test_util.h"
#include "underwater/underwater_correction.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

using namespace zelrender;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

using Filter = ColorRestorationUnderWaterFilter;
using Handle = ColorRestorationUnderWaterHandle;

struct PadCase {
  int w, h;
  int wantW, wantH;
  PaddingType wantPadding;
};

// At least 64 on each side: the correction's Init refuses anything smaller.
TEST(UnderwaterFilterSizeTest, PadsToMultiplesOfEightAndAtLeast64) {
  const PadCase cases[] = {
      {1920, 1080, 1920, 1080, PaddingType::None},
      {1920, 1081, 1928, 1088, PaddingType::Mirror},  // an aligned side still grows by 8
      {20, 20, 64, 64, PaddingType::Mirror},
      {16, 16, 64, 64, PaddingType::Mirror},  // aligned, but raised: the border is mirrored
      {64, 24, 64, 64, PaddingType::Mirror},
      {32, 32, 64, 64, PaddingType::Mirror},
      {33, 40, 64, 64, PaddingType::Mirror},
      {1, 1, 64, 64, PaddingType::Mirror},
      {64, 64, 64, 64, PaddingType::None},
      {72, 57, 80, 64, PaddingType::Mirror},
      {100, 61, 104, 64, PaddingType::Mirror},
      {120, 57, 128, 64, PaddingType::Mirror},
      {56, 200, 64, 200, PaddingType::Mirror},  // aligned: only raised,
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Filter::PaddedSize got = Filter::PadToCorrectionSize(c.w, c.h);
    EXPECT_EQ(got.width, c.wantW);
    EXPECT_EQ(got.height, c.wantH);
    EXPECT_EQ(got.padding, c.wantPadding);
  }
}

// A blue-green RGBA frame with little red, alpha 255.
cv::Mat WaterFrame(int w, int h, uint64_t seed) {
  cv::Mat rgba;
  cv::cvtColor(lumo::effects_test::UnderwaterFrame(w, h, seed,
                                                   {90, 80, 60, 6, 70, 60, 50, 6, 15, 25, 20, 4}),
               rgba, cv::COLOR_BGRA2RGBA);
  return rgba;
}

// What the queue's copy holds: the frame at the origin, mirrored once into the added columns and
// rows; a border wider than the frame (16 padded to 64) goes on past that mirror image with the
// frame's first column and row, the input texture being clamped to its edge.
cv::Mat Padded(const cv::Mat& rgba, int w, int h) {
  const int right = w - rgba.cols, bottom = h - rgba.rows;
  const int mirroredRight = std::min(right, rgba.cols);
  const int mirroredBottom = std::min(bottom, rgba.rows);
  cv::Mat mirrored, out;
  cv::copyMakeBorder(rgba, mirrored, 0, mirroredBottom, 0, mirroredRight, cv::BORDER_REFLECT);
  cv::copyMakeBorder(mirrored, out, 0, bottom - mirroredBottom, 0, right - mirroredRight,
                     cv::BORDER_REPLICATE);
  return out;
}

class UnderwaterFilterTest : public effect_test::EffectTest {
 protected:
  // Metal support is settled once per process (CTest runs each test in its own): these tests
  // need it settled without a device.
  void SetUp() override {
    effect_test::EffectTest::SetUp();
    if (HasFatalFailure()) return;
    if (lumo::metal_feature::MetalSupport()) GTEST_SKIP() << "Metal was settled as present";
  }
  void TearDown() override {
    for (const Oryol::RenderPassItem& p : inputs_) pool->ReturnRenderPass(p);
    inputs_.clear();
    effect_test::EffectTest::TearDown();
  }

  // A pooled pass whose colour texture holds `rgba` (row 0 at v = 0).
  Oryol::RenderPassItem* Input(const cv::Mat& rgba) {
    inputs_.push_back(Pass(rgba.cols, rgba.rows));
    Oryol::RenderPassItem& item = inputs_.back();
    const GLuint name = gfx().QueryResourceNativeInfo(filter_test::ColorOf(item)).Texture;
    const cv::Mat m = rgba.isContinuous() ? rgba : rgba.clone();
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m.cols, m.rows, GL_RGBA, GL_UNSIGNED_BYTE, m.data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx().ResetStateCache();
    return &item;
  }

  // One render-loop frame of the filter on the input: the texture update, then the draw.
  cv::Mat Frame(Filter* f, Oryol::RenderPassItem* input, int serial = 0) {
    gfx().BeginFrame();
    f->SetSrcSerialId(serial);
    f->UpdateTextures({filter_test::ColorOf(*input)}, {input});
    const cv::Mat got = Draw(f, input->textureSetup.Width, input->textureSetup.Height);
    gfx().CommitFrame();
    return got;
  }

  // The default filter on three frames with a change of source before the third, beside the
  // correction run directly on the padded frames the handle fetches: the first frame twice (the
  // double buffer's lag), then for the new source a fresh correction with the black reset frame,
  // the end-of-stream reset and the new frame. The first picture drawn.
  cv::Mat ExpectPictureOfDirectRun(int w, int h, lumo::eComputeType type,
                                   const std::string& lut = "");
  // Five frames of one clip, then a change of source to a second clip (a flat colour or water
  // frames, of the first clip's size or another): every picture of the second clip has the bytes
  // a new filter draws on the same frames.
  void ExpectSourceChangeActsAsANewFilter();

  std::list<Oryol::RenderPassItem> inputs_;
};

class UnderwaterFilterMetalTest : public UnderwaterFilterTest {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    effect_test::EffectTest::SetUp();
    if (HasFatalFailure()) return;
    if (!lumo::metal_feature::MetalSupport()) GTEST_SKIP() << "Metal was settled as absent";
  }
  void TearDown() override {
    UnderwaterFilterTest::TearDown();
    MTLRemoveCPUDevices();
  }
};

TEST_F(UnderwaterFilterTest, NamesAndTheRegistryDefaults) {
  Filter* f = Make<Filter>();
  EXPECT_EQ(f->GetName(), "ColorRestorationUnderWaterFilter");
  EXPECT_EQ(f->GetNickname(), "ColorRestorationUnderWater");
  EXPECT_FALSE(f->InPass());
  EXPECT_EQ(f->RequiredPassCount(), 1);
  // No table, the default copy mode, and (without Metal here) the CPU road.
  const cv::Mat in = WaterFrame(64, 64, 4);
  const std::string log = CapturedLog([&] { Frame(f, Input(in)); });
  ASSERT_TRUE(f->GetHandle()->IsInitialized()) << log;
  EXPECT_TRUE(Contains(log, "image transfer type:CPUMEM copy mode:DOUBLEBUFFER_COPY algo accel "
                            "type:CPU"))
      << log;
  EXPECT_FALSE(Contains(log, "load lut")) << log;
}

struct SizeCase {
  int w, h;
  int wantW, wantH;
  PaddingType wantPadding;
};

// With a correction that hands its input back, the drawn picture is the input itself: the copy
// put it at the origin of the padded frame and the crop takes exactly that region.
TEST_F(UnderwaterFilterTest, RunsThePaddedSizeAndCropsBack) {
  const SizeCase cases[] = {
      {1920, 1080, 1920, 1080, PaddingType::None},
      {1920, 1081, 1928, 1088, PaddingType::Mirror},
      {20, 20, 64, 64, PaddingType::Mirror},
      {16, 16, 64, 64, PaddingType::Mirror},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Filter* f = Make<Filter>();
    cv::Mat seen;  // the padded frame handed to the correction, BGRA
    Handle::CorrectionCalls calls;
    calls.open = [](int, int, lumo::eComputeType) { return lumo::aError(); };
    calls.processMat = [&](const cv::Mat& in, cv::Mat& out) {
      in.copyTo(seen);
      in.copyTo(out);
      return lumo::aError();
    };
    f->GetHandle()->SetCorrectionCallsForTesting(calls);
    const cv::Mat in = filter_test::Noise(c.w, c.h, uint64_t(c.w) * 7 + c.h, true);
    const cv::Mat got = Frame(f, Input(in));
    const auto& handle = *f->GetHandle();
    EXPECT_EQ(handle.GetWidth(), c.wantW);
    EXPECT_EQ(handle.GetHeight(), c.wantH);
    EXPECT_EQ(handle.GetPaddingType(), c.wantPadding);
    EXPECT_LE(filter_test::MaxDiff(got, in), 1.0);
    ASSERT_EQ(seen.size(), cv::Size(c.wantW, c.wantH));
    cv::Mat wantSeen;
    cv::cvtColor(Padded(in, c.wantW, c.wantH), wantSeen, cv::COLOR_RGBA2BGRA);
    EXPECT_LE(filter_test::MaxDiff(seen, wantSeen), 1.0) << "the border is the mirrored input";
  }
}

struct NoResultCase {
  const char* name;
  int w, h;
  const char* lutPath;
  bool scripted;  // a correction that fails every frame; else the real one
  const char* wantRecord;
};

TEST_F(UnderwaterFilterTest, WithoutAResultTheInputIsDrawnUncropped) {
  const char* initFailed =
      "ColorRestorationUnderWaterFilter :ColorRestorationUnderWaterFilter handle init failed";
  const NoResultCase cases[] = {
      {"table missing", 100, 61, "/no/such/table.lut", false, initFailed},
      {"first frame failed", 20, 20, "", true, "underWaterCorrection_.ProcessVideoFrame failed."},
  };
  for (const NoResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    filters.push_back(std::make_unique<Filter>(CopyMode::DIRECTLY_COPY, ImageTransferType::AUTO,
                                               AlgoAccelType::AUTO, c.lutPath));
    auto* f = static_cast<Filter*>(filters.back().get());
    f->Init(&ctx);
    if (c.scripted) {
      Handle::CorrectionCalls calls;
      calls.open = [](int, int, lumo::eComputeType) { return lumo::aError(); };
      calls.processMat = [](const cv::Mat&, cv::Mat&) {
        return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
      };
      f->GetHandle()->SetCorrectionCallsForTesting(calls);
    }
    const cv::Mat in = filter_test::Noise(c.w, c.h, 9, true);
    cv::Mat got;
    const std::string log = CapturedLog([&] { got = Frame(f, Input(in)); });
    EXPECT_TRUE(Contains(log, c.wantRecord)) << log;
    EXPECT_EQ(filter_test::MaxDiff(got, in), 0.0);
  }
}

TEST_F(UnderwaterFilterTest, EmptyInputsOrPassesChangeNothing) {
  Filter* f = Make<Filter>();
  Oryol::RenderPassItem* input = Input(filter_test::Noise(24, 24, 3, true));
  const Oryol::Id texture = filter_test::ColorOf(*input);
  struct Case {
    const char* name;
    std::vector<Oryol::Id> ids;
    std::vector<Oryol::RenderPassItem*> passes;
  };
  const Case cases[] = {
      {"no inputs", {}, {input}},
      {"no passes", {texture}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = CapturedLog([&] { f->UpdateTextures(c.ids, c.passes); });
    EXPECT_TRUE(Contains(log, "Invalid RenderPassItems.")) << log;
    EXPECT_FALSE(f->GetHandle()->IsInitialized());
  }
}

cv::Mat UnderwaterFilterTest::ExpectPictureOfDirectRun(int w, int h, lumo::eComputeType type,
                                                       const std::string& lut) {
  SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + lut);
  filters.push_back(std::make_unique<Filter>(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO,
                                             AlgoAccelType::AUTO, lut));
  auto* f = static_cast<Filter*>(filters.back().get());
  f->Init(&ctx);
  const Filter::PaddedSize padded = Filter::PadToCorrectionSize(w, h);
  const cv::Mat f1 = WaterFrame(w, h, 11), f2 = WaterFrame(w, h, 12), f3 = WaterFrame(w, h, 13);

  lumo::UnderwaterCorrection direct;
  // A new source starts on a fresh correction: nothing of the old source's smoothing.
  auto open = [&] {
    direct = lumo::UnderwaterCorrection();
    EXPECT_EQ(direct.Open(padded.width, padded.height, type).code, 0);
    direct.SetPixelFormat(lumo::BGRA32);
    if (!lut.empty()) {
      EXPECT_EQ(direct.SetLutFilePath(lut).code, 0);
    }
    direct.SetParams({1.0f, 0.5f});
  };
  open();
  cv::Mat out;
  auto run = [&](const cv::Mat& bgra) {
    direct.SetParams({1.0f, 0.5f});
    lumo::aError err;
    do {
      err = direct.ProcessVideoFrame(bgra, out);
    } while (err.code == lumo::kErrEagain);
    return err;
  };
  auto resetFrame = [&] {
    run(cv::Mat(padded.height, padded.width, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
    direct.ResetEOF();
  };
  auto expected = [&](const cv::Mat& rgba) {
    cv::Mat bgra;
    cv::cvtColor(Padded(rgba, padded.width, padded.height), bgra, cv::COLOR_RGBA2BGRA);
    EXPECT_EQ(run(bgra).code, 0);
    cv::Mat rgbaOut;
    cv::cvtColor(out(cv::Rect(0, 0, w, h)), rgbaOut, cv::COLOR_BGRA2RGBA);
    return rgbaOut;
  };

  // The first serial differs from the initial 0: that frame starts a source too.
  cv::Mat got1;
  const std::string log = CapturedLog([&] { got1 = Frame(f, Input(f1), 1); });
  // None of the records of a refused size or a failed frame.
  EXPECT_FALSE(Contains(log, "failed")) << log;
  EXPECT_FALSE(Contains(log, "< 64")) << log;
  EXPECT_TRUE(f->GetHandle()->HasResult()) << log;
  EXPECT_EQ(f->GetHandle()->GetWidth(), padded.width);
  EXPECT_EQ(f->GetHandle()->GetHeight(), padded.height);
  EXPECT_EQ(f->GetHandle()->GetImageTransferType(),
            type == lumo::METAL ? ImageTransferType::CVPIXELBUFFER : ImageTransferType::CPUMEM);
  EXPECT_EQ(f->GetHandle()->GetPaddingType(), padded.padding);
  resetFrame();
  EXPECT_LE(filter_test::MaxDiff(got1, expected(f1)), 1.0);
  const cv::Mat got2 = Frame(f, Input(f2), 1);
  EXPECT_LE(filter_test::MaxDiff(got2, expected(f1)), 1.0) << "one frame behind";
  const cv::Mat got3 = Frame(f, Input(f3), 2);
  open();
  resetFrame();
  EXPECT_LE(filter_test::MaxDiff(got3, expected(f3)), 1.0) << "the new source at once";
  return got1;
}

TEST_F(UnderwaterFilterTest, PictureEqualsTheCorrectionOnThePaddedFrames) {
  const cv::Size sizes[] = {{64, 64}, {100, 61}, {120, 57}};
  for (const cv::Size& size : sizes) ExpectPictureOfDirectRun(size.width, size.height, lumo::CPU);
}

TEST_F(UnderwaterFilterTest, PictureWithALookupTable) {
  vlm_test::TempDir dir;
  lumo::LUT3d<unsigned char> grade(256, 16);
  cv::RNG(21).fill(grade.table(), cv::RNG::UNIFORM, 0, 256);
  lumo::effects_test::WriteLutFile(dir / "grade.lut", grade);
  const cv::Mat graded = ExpectPictureOfDirectRun(100, 61, lumo::CPU, dir / "grade.lut");
  const cv::Mat plain = ExpectPictureOfDirectRun(100, 61, lumo::CPU);
  EXPECT_GT(filter_test::MaxDiff(graded, plain), 10.0) << "the table reached the correction";
}

// Below 64 on a side the frame is padded up to the correction's floor, corrected, and cropped
// back: no record of a refused size or a failed frame, and the picture of the correction on the
// padded frame.
TEST_F(UnderwaterFilterTest, SmallFramesAreCorrectedAndCroppedBack) {
  const cv::Size sizes[] = {{16, 16}, {20, 20}, {40, 24}};
  for (const cv::Size& size : sizes) {
    const cv::Mat got = ExpectPictureOfDirectRun(size.width, size.height, lumo::CPU);
    EXPECT_EQ(got.size(), size);
    EXPECT_GT(filter_test::MaxDiff(got, WaterFrame(size.width, size.height, 11)), 10.0)
        << "the picture was corrected";
  }
}

TEST_F(UnderwaterFilterTest, PictureAtFullHdWithAnOddRow) {
  ExpectPictureOfDirectRun(1920, 1081, lumo::CPU);
}

TEST_F(UnderwaterFilterMetalTest, PictureEqualsTheMetalCorrectionOnThePaddedFrames) {
  const cv::Size sizes[] = {{64, 64}, {100, 61}, {16, 16}, {20, 20}};
  for (const cv::Size& size : sizes) {
    ExpectPictureOfDirectRun(size.width, size.height, lumo::METAL);
  }
}

void UnderwaterFilterTest::ExpectSourceChangeActsAsANewFilter() {
  struct Case {
    const char* name;
    cv::Size first, second;
    bool flat;  // the second clip one flat blue-green colour; else water frames
  };
  const Case cases[] = {
      {"flat, same size", {64, 64}, {64, 64}, true},
      {"water, same size", {100, 61}, {100, 61}, false},
      // A rebuild for the new size first, which must not hand the old clip's smoothing on.
      {"water, another size", {64, 64}, {120, 57}, false},
      {"flat, small", {20, 20}, {20, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto second = [&](int k) {
      if (c.flat) {
        return cv::Mat(c.second.height, c.second.width, CV_8UC4, cv::Scalar(40, 130, 150, 255));
      }
      return WaterFrame(c.second.width, c.second.height, 30 + k);
    };
    Filter* old = Make<Filter>();
    for (int k = 0; k < 5; k++) Frame(old, Input(WaterFrame(c.first.width, c.first.height, k)), 1);
    Filter* fresh = Make<Filter>();
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE("frame " + std::to_string(k) + " of the second clip");
      const cv::Mat in = second(k);
      std::string log;
      cv::Mat got;
      log = CapturedLog([&] { got = Frame(old, Input(in), 2); });
      EXPECT_FALSE(Contains(log, "failed")) << log;
      const cv::Mat want = Frame(fresh, Input(in), 2);
      ASSERT_EQ(got.size(), c.second);
      ASSERT_EQ(want.size(), c.second);
      EXPECT_EQ(filter_test::MaxDiff(got, want), 0.0)
          << "first pixel " << got.at<cv::Vec4b>(0, 0) << ", a new filter's "
          << want.at<cv::Vec4b>(0, 0);
      EXPECT_GT(filter_test::MaxDiff(got, in), 10.0) << "the picture was corrected";
    }
  }
}

TEST_F(UnderwaterFilterTest, ASourceChangeStartsTheNewClipAsANewFilter) {
  ExpectSourceChangeActsAsANewFilter();
}

TEST_F(UnderwaterFilterMetalTest, ASourceChangeStartsTheNewClipAsANewFilter) {
  ExpectSourceChangeActsAsANewFilter();
}

}  // namespace
