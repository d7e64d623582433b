// The underwater handle on an offscreen engine under the test command's X server: the settled
// accelerator and transfer with their warnings, the failures of Init and of a frame, the
// rebuild rule, busy answers, and the reset that a change of source runs, each with scripted
// corrections; the real correction's lookup-table option and its smoothing state across a
// rebuild.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Algo/ColorRestorationUnderWaterHandle.h"
#include "gl_fixture.h"
#include "isp/lut3d.h"
#include "metal/system_info.h"
#include "platform/metal/cpu_device.h"
#include "underwater/test/effects_test_util.h"
#include "underwater/underwater_correction.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

using namespace zelrender;
using algo_test::Bytes;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

using Handle = ColorRestorationUnderWaterHandle;

// A flat RGBA picture, alpha 255.
Bytes Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Bytes out(size_t(w) * h * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = 255;
  }
  return out;
}

// The first pixel of a BGRA pixel buffer, as B, G, R, A.
cv::Vec4b FirstPixel(CVPixelBufferRef buffer) {
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  const auto* p = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  const cv::Vec4b v(p[0], p[1], p[2], p[3]);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  return v;
}

class UnderwaterHandleTest : public algo_test::AlgoGlTest {
 protected:
  // Metal support is settled once per process (CTest runs each test in its own): these tests
  // need it settled without a device.
  void SetUp() override {
    algo_test::AlgoGlTest::SetUp();
    if (HasFatalFailure()) return;
    if (lumo::metal_feature::MetalSupport()) GTEST_SKIP() << "Metal was settled as present";
  }

  // One render-loop frame: Init, then Process when Init answered true.
  struct FrameResult {
    bool init = false;
    bool processed = false;
  };
  FrameResult Frame(Handle& handle, const Target& source, int w, int h, bool reset = false,
                    const std::string& lut = "", PaddingType padding = PaddingType::None) {
    FrameResult r;
    gfx().BeginFrame();
    r.init = handle.Init(&ctx, w, h, lut, padding);
    if (r.init) r.processed = handle.Process(gfx(), source.texture, source.pass, reset);
    gfx().CommitFrame();
    return r;
  }
  bool InitOnly(Handle& handle, int w, int h, const std::string& lut = "",
                PaddingType padding = PaddingType::None) {
    gfx().BeginFrame();
    const bool ok = handle.Init(&ctx, w, h, lut, padding);
    gfx().CommitFrame();
    return ok;
  }
  // The output buffer's texture as RGBA rows, bottom first.
  Bytes Output(Handle& handle) {
    return ReadTexture(handle.GetOutputBuffer()->GetOryolID(), handle.GetWidth(),
                       handle.GetHeight());
  }
  // A change of source clears the queue, starts the correction as a fresh one (its end of stream
  // reset with its smoothing), runs one black frame and resets the end of stream again before the
  // new source's frame; the frames after it repeat none of this.
  void ExpectOneResetPerSourceChange(AlgoAccelType accel, ImageTransferType transfer);
};

// The same with the CPU Metal device installed before anything asks for Metal.
class UnderwaterHandleMetalTest : public UnderwaterHandleTest {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    algo_test::AlgoGlTest::SetUp();
    if (HasFatalFailure()) return;
    if (!lumo::metal_feature::MetalSupport()) GTEST_SKIP() << "Metal was settled as absent";
  }
  void TearDown() override {
    algo_test::AlgoGlTest::TearDown();
    MTLRemoveCPUDevices();
  }
};

// A correction that answers ok, copying its input, and counts what it was given.
struct ScriptedCorrection {
  int opens = 0;
  int resets = 0;
  std::vector<cv::Vec4b> firstPixels;  // of every frame handed to the correction, as given
  std::vector<int> resetsBefore;       // of every frame: the end-of-stream resets before it
  std::vector<int> answers;            // answered in turn; 0 once they run out
  size_t next = 0;

  lumo::aError Answer() {
    const int code = next < answers.size() ? answers[next++] : 0;
    return lumo::aError(code, "", "lumo");
  }
  Handle::CorrectionCalls Calls() {
    Handle::CorrectionCalls calls;
    calls.open = [this](int, int, lumo::eComputeType) {
      opens++;
      return lumo::aError();
    };
    calls.processMat = [this](const cv::Mat& in, cv::Mat& out) {
      firstPixels.push_back(in.at<cv::Vec4b>(0, 0));
      resetsBefore.push_back(resets);
      in.copyTo(out);
      return Answer();
    };
    calls.processPixelBuffer = [this](CVPixelBufferRef in, CVPixelBufferRef) {
      firstPixels.push_back(FirstPixel(in));
      resetsBefore.push_back(resets);
      return Answer();
    };
    calls.resetEOF = [this] { resets++; };
    return calls;
  }
};

void UnderwaterHandleTest::ExpectOneResetPerSourceChange(AlgoAccelType accel,
                                                         ImageTransferType transfer) {
  const int w = 32, h = 32;
  const Target first = FilledTarget(w, h, Flat(w, h, 10, 20, 30));
  const Target second = FilledTarget(w, h, Flat(w, h, 40, 50, 60));
  // As the correction sees them: B, G, R, A.
  const cv::Vec4b fromFirst(30, 20, 10, 255), fromSecond(60, 50, 40, 255), black(0, 0, 0, 255);
  Handle handle(CopyMode::DOUBLEBUFFER_COPY, transfer, accel);
  ScriptedCorrection script;
  handle.SetCorrectionCallsForTesting(script.Calls());
  ASSERT_TRUE(Frame(handle, first, w, h).processed);
  ASSERT_EQ(handle.GetImageTransferType(), transfer);
  ASSERT_TRUE(Frame(handle, first, w, h).processed);
  ASSERT_TRUE(Frame(handle, second, w, h, true).processed);
  EXPECT_EQ(script.resets, 2);
  ASSERT_TRUE(Frame(handle, second, w, h).processed);
  ASSERT_TRUE(Frame(handle, second, w, h).processed);
  EXPECT_EQ(script.resets, 2);
  // The double buffer lags one frame, except across the reset: no frame of the old source is
  // corrected after it.
  const std::vector<cv::Vec4b> want = {fromFirst, fromFirst, black, fromSecond, fromSecond,
                                       fromSecond};
  EXPECT_EQ(script.firstPixels, want);
  // One reset before the black frame (nothing of the old source waits in the correction), one
  // after it.
  const std::vector<int> wantResets = {0, 0, 1, 2, 2, 2};
  EXPECT_EQ(script.resetsBefore, wantResets);
}

struct SettleCase {
  const char* name;
  AlgoAccelType accel;
  ImageTransferType transfer;
  AlgoAccelType wantAccel;
  ImageTransferType wantTransfer;
  const char* wantWarning;  // empty: no fallback warning
};

void ExpectSettles(const SettleCase& c, const std::function<bool(Handle&)>& init) {
  SCOPED_TRACE(c.name);
  Handle handle(CopyMode::DOUBLEBUFFER_COPY, c.transfer, c.accel);
  bool ok = false;
  const std::string log = CapturedLog([&] { ok = init(handle); });
  ASSERT_TRUE(ok) << log;
  EXPECT_EQ(handle.GetAlgoAccelType(), c.wantAccel);
  EXPECT_EQ(handle.GetImageTransferType(), c.wantTransfer);
  // A hardware buffer never reaches the correction here, so it always reads BGRA.
  EXPECT_EQ(handle.GetPixelFormat(), lumo::BGRA32);
  if (*c.wantWarning) {
    EXPECT_TRUE(Contains(log, c.wantWarning)) << log;
  } else {
    EXPECT_FALSE(Contains(log, "use cpu")) << log;
  }
  std::ostringstream info;
  info << "image transfer type:" << c.wantTransfer << " copy mode:DOUBLEBUFFER_COPY"
       << " algo accel type:" << c.wantAccel;
  EXPECT_TRUE(Contains(log, info.str())) << log;
}

using A = AlgoAccelType;
using T = ImageTransferType;

TEST_F(UnderwaterHandleTest, SettlesAcceleratorAndTransferWithTheirWarnings) {
  const SettleCase cases[] = {
      {"auto without metal", A::AUTO, T::AUTO, A::CPU, T::CPUMEM,
       "input algo accel type:METAL not support, use cpu"},
      {"opencl unsupported", A::OPENCL, T::CPUMEM, A::CPU, T::CPUMEM,
       "input algo accel type:OPENCL not support, use cpu"},
      {"vulkan hardware buffer", A::VULKAN, T::AHARDWAREBUFFER, A::CPU, T::CPUMEM,
       "input algo accel type:VULKAN not support, use cpu"},
      {"cpu hardware buffer", A::CPU, T::AHARDWAREBUFFER, A::CPU, T::CPUMEM,
       "vulkan with gl share not support, use cpu memory transfer image"},
      {"cpu pixel buffer", A::CPU, T::CVPIXELBUFFER, A::CPU, T::CPUMEM,
       "input algo accel type:CPU, image transfer typeCVPIXELBUFFER, not compatibility, use "
       "cpu"},
      {"cpu memory", A::CPU, T::CPUMEM, A::CPU, T::CPUMEM, ""},
  };
  for (const SettleCase& c : cases) {
    ExpectSettles(c, [&](Handle& h) { return InitOnly(h, 64, 64); });
  }
}

TEST_F(UnderwaterHandleMetalTest, SettlesAcceleratorAndTransferWithTheirWarnings) {
  const SettleCase cases[] = {
      {"auto with metal", A::AUTO, T::AUTO, A::METAL, T::CVPIXELBUFFER, ""},
      {"metal hardware buffer", A::METAL, T::AHARDWAREBUFFER, A::METAL, T::CPUMEM,
       "vulkan with gl share not support, use cpu memory transfer image"},
      {"metal memory", A::METAL, T::CPUMEM, A::METAL, T::CPUMEM, ""},
  };
  for (const SettleCase& c : cases) {
    ExpectSettles(c, [&](Handle& h) { return InitOnly(h, 64, 64); });
  }
}

TEST_F(UnderwaterHandleTest, CopyModeNoneIsRefused) {
  Handle handle(CopyMode::NONE, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
  bool ok = true;
  const std::string log = CapturedLog([&] { ok = InitOnly(handle, 32, 32); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(handle.IsInitialized());
  EXPECT_TRUE(Contains(log, "NONE")) << log;
}

struct InitFailureCase {
  const char* name;
  int w, h;
  const char* lutFile;  // written by the test: "good", "short"; "missing" is never written
  bool openFails;
  bool wantOk;
  const char* wantRecord;  // empty: none; "<lut>" stands for the path
};

TEST_F(UnderwaterHandleTest, InitFailuresAreRecordedAndLeaveItUninitialised) {
  vlm_test::TempDir dir;
  lumo::LUT3d<unsigned char> grade(256, 16);
  cv::RNG(5).fill(grade.table(), cv::RNG::UNIFORM, 0, 256);
  lumo::effects_test::WriteLutFile(dir / "good.lut", grade);
  lumo::effects_test::WriteLutFile(dir / "short.lut", grade, 100);

  const InitFailureCase cases[] = {
      {"no table", 72, 64, "", false, true, ""},
      {"a readable table", 72, 64, "good", false, true, ""},
      {"a missing table", 72, 64, "missing", false, false,
       "UnderwaterCorrection load lut failed: <lut>"},
      {"a truncated table", 72, 64, "short", false, false,
       "UnderwaterCorrection load lut failed: <lut>"},
      {"open fails", 72, 64, "", true, false,
       "UnderwaterCorrection Open failed. Width:72 Height:64 ComputeType:cpu"},
      // The correction's own floor is 64 on each side (the filter pads up to it).
      {"below the correction's floor", 40, 32, "", false, false,
       "UnderwaterCorrection Open failed. Width:40 Height:32 ComputeType:cpu"},
  };
  for (const InitFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lut = *c.lutFile ? std::string(dir / (std::string(c.lutFile) + ".lut")) : "";
    Handle handle(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
    if (c.openFails) {
      Handle::CorrectionCalls calls;
      calls.open = [](int, int, lumo::eComputeType) {
        return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
      };
      handle.SetCorrectionCallsForTesting(calls);
    }
    bool ok = !c.wantOk;
    const std::string log = CapturedLog([&] { ok = InitOnly(handle, c.w, c.h, lut); });
    EXPECT_EQ(ok, c.wantOk) << log;
    EXPECT_EQ(handle.IsInitialized(), c.wantOk);
    std::string record = c.wantRecord;
    if (const size_t at = record.find("<lut>"); at != std::string::npos) {
      record.replace(at, 5, lut);
    }
    if (!record.empty()) {
      EXPECT_TRUE(Contains(log, record)) << log;
    }
    if (!c.wantOk) {
      // Nothing half-built is taken for ready: the same call builds everything again.
      const std::string again = CapturedLog([&] { InitOnly(handle, c.w, c.h, lut); });
      EXPECT_TRUE(Contains(again, "image transfer type:")) << again;
    }
  }
}

TEST_F(UnderwaterHandleTest, RebuildsOnlyWhenSizeOrPaddingChanges) {
  Handle handle(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
  ScriptedCorrection script;
  handle.SetCorrectionCallsForTesting(script.Calls());
  struct Step {
    int w, h;
    PaddingType padding;
    const char* lut;
    int wantOpens;
  };
  const Step steps[] = {
      {32, 32, PaddingType::None, "", 1},
      {32, 32, PaddingType::None, "", 1},
      {32, 32, PaddingType::None, "/no/such/table.lut", 1},  // the path is not compared
      {32, 32, PaddingType::Mirror, "", 2},
      {40, 32, PaddingType::Mirror, "", 3},
      {40, 32, PaddingType::Mirror, "", 3},
  };
  std::shared_ptr<AccelerationBuffer> lastOutput;
  int lastOpens = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + s.lut);
    ASSERT_TRUE(InitOnly(handle, s.w, s.h, s.lut, s.padding));
    EXPECT_EQ(script.opens, s.wantOpens);
    EXPECT_EQ(handle.GetWidth(), s.w);
    EXPECT_EQ(handle.GetHeight(), s.h);
    EXPECT_EQ(handle.GetPaddingType(), s.padding);
    // The output buffer is renewed with the correction, and only then.
    EXPECT_EQ(handle.GetOutputBuffer() != lastOutput, s.wantOpens != lastOpens);
    lastOutput = handle.GetOutputBuffer();
    lastOpens = s.wantOpens;
  }
}

TEST_F(UnderwaterHandleTest, BusyAnswersRepeatAndFailuresAreRecorded) {
  const int w = 32, h = 32;
  const Target source = FilledTarget(w, h, Flat(w, h, 10, 120, 200));
  struct Case {
    const char* name;
    std::vector<int> answers;
    bool wantProcessed;
    size_t wantCalls;
    const char* wantRecord;  // empty: nothing at level E
  };
  const Case cases[] = {
      {"busy three times", {-20, -20, -20, 0}, true, 4, ""},
      {"invalid frame", {-10}, false, 1,
       "underWaterCorrection_.ProcessVideoFrame failed. errorString:-10:"},
      {"busy then failing", {-20, -3}, false, 2,
       "underWaterCorrection_.ProcessVideoFrame failed. errorString:-3:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
    ScriptedCorrection script;
    script.answers = c.answers;
    handle.SetCorrectionCallsForTesting(script.Calls());
    FrameResult r;
    const std::string log = CapturedLog([&] { r = Frame(handle, source, w, h); });
    ASSERT_TRUE(r.init) << log;
    EXPECT_EQ(r.processed, c.wantProcessed);
    EXPECT_EQ(handle.HasResult(), c.wantProcessed);
    EXPECT_EQ(script.firstPixels.size(), c.wantCalls);
    if (*c.wantRecord) {
      EXPECT_TRUE(Contains(log, c.wantRecord)) << log;
    } else {
      EXPECT_FALSE(Contains(log, "failed")) << log;
    }
    // The item went back to the queue: the next frame runs.
    const FrameResult next = Frame(handle, source, w, h);
    EXPECT_TRUE(next.processed);
  }
}

TEST_F(UnderwaterHandleTest, CpuRoadHandsTheCorrectionBgraAndUploadsRgba) {
  const int w = 32, h = 32;
  const Target source = FilledTarget(w, h, Flat(w, h, 10, 120, 200));
  Handle handle(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
  ScriptedCorrection script;
  handle.SetCorrectionCallsForTesting(script.Calls());
  ASSERT_TRUE(Frame(handle, source, w, h).processed);
  ASSERT_EQ(script.firstPixels.size(), 1u);
  EXPECT_EQ(script.firstPixels[0], cv::Vec4b(200, 120, 10, 255));
  EXPECT_EQ(Output(handle), Flat(w, h, 10, 120, 200));
}

TEST_F(UnderwaterHandleTest, ResetRunsOncePerSourceChange) {
  ExpectOneResetPerSourceChange(AlgoAccelType::CPU, ImageTransferType::CPUMEM);
}

TEST_F(UnderwaterHandleMetalTest, ResetRunsOncePerSourceChangeOnPixelBuffers) {
  ExpectOneResetPerSourceChange(AlgoAccelType::METAL, ImageTransferType::CVPIXELBUFFER);
}

// The real correction on the CPU: the handle's pictures equal a correction run directly on the
// same frames in the handle's order, and its smoothing carries over a rebuild.
TEST_F(UnderwaterHandleTest, RealCorrectionMatchesADirectRunAcrossARebuild) {
  const int w = 64, h = 64, w2 = 72;
  auto frameOf = [](int fw, int fh, uint64_t seed) {
    cv::Mat rgba;
    cv::cvtColor(lumo::effects_test::UnderwaterFrame(fw, fh, seed,
                                                     {90, 80, 60, 6, 70, 60, 50, 6, 15, 25, 20, 4}),
                 rgba, cv::COLOR_BGRA2RGBA);
    return rgba;
  };
  auto bytesOf = [](const cv::Mat& m) { return Bytes(m.datastart, m.dataend); };
  const cv::Mat f1 = frameOf(w, h, 1), f2 = frameOf(w, h, 2), f3 = frameOf(w2, h, 3);
  const Target s1 = FilledTarget(w, h, bytesOf(f1)), s2 = FilledTarget(w, h, bytesOf(f2)),
               s3 = FilledTarget(w2, h, bytesOf(f3));

  Handle handle(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
  lumo::UnderwaterCorrection direct;
  ASSERT_EQ(direct.Open(w, h, lumo::CPU).code, 0);
  direct.SetPixelFormat(lumo::BGRA32);
  direct.SetParams({1.0f, 0.5f});
  auto correct = [&](lumo::UnderwaterCorrection& uw, const cv::Mat& rgba) {
    cv::Mat in, out;
    cv::cvtColor(rgba, in, cv::COLOR_RGBA2BGRA);
    uw.SetParams({1.0f, 0.5f});
    EXPECT_EQ(uw.ProcessVideoFrame(in, out).code, 0);
    cv::cvtColor(out, out, cv::COLOR_BGRA2RGBA);
    return out;
  };
  auto expectNear = [&](const cv::Mat& want, int fw, int fh) {
    const Bytes got = Output(handle);
    const cv::Mat gotMat(fh, fw, CV_8UC4, const_cast<uint8_t*>(got.data()));
    EXPECT_LE(cv::norm(gotMat, want, cv::NORM_INF), 1.0);
  };
  ASSERT_TRUE(Frame(handle, s1, w, h).processed);
  expectNear(correct(direct, f1), w, h);
  ASSERT_TRUE(Frame(handle, s2, w, h).processed);
  expectNear(correct(direct, f2), w, h);

  // A new size: a fresh correction that starts from the smoothing state of the last frame.
  float gamma = 0;
  cv::Vec3f airlight;
  direct.GetVideoModeParams(gamma, airlight);
  lumo::UnderwaterCorrection resized;
  ASSERT_EQ(resized.Open(w2, h, lumo::CPU).code, 0);
  resized.SetPixelFormat(lumo::BGRA32);
  resized.SetParams({1.0f, 0.5f});
  resized.SetVideoModeParams(gamma, airlight);
  ASSERT_TRUE(Frame(handle, s3, w2, h).processed);
  expectNear(correct(resized, f3), w2, h);
}

}  // namespace
