// The Metal back end on the CPU Metal device: its guards, the one-frame lag, flushing, skipped
// frames, pixel buffers, and its pictures beside a CPU twin built from the same four-channel
// analysis (haze removal and LUT done on the CPU).
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"
#include "underwater_test_util.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using uw_test::CapturedLog;
using uw_test::Contains;
using uw_test::SimdProbe;
using uw_test::UnderwaterBgra;

// 160x96 is 15360 pixels, exactly 480 blocks of 32, so the twin's four-channel analysis has no
// remainder pixels at this size. Both sides also clear Init's minimum of 64.
constexpr int kW = 160, kH = 96;

// Writes an identity table disturbed by seeded noise of -30 to 30 levels per channel. The noise
// makes a wrong node or swapped axis visible, and the seed makes the file repeatable.
void WriteLut(const std::string& path, int step, uint64_t seed) {
  LUT3d<unsigned char> lut(256, step);
  const int n = lut.nodes();
  cv::RNG rng(seed);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        // The undisturbed colour of node (i, j, k), stored at row i * n + j, column k. With step
        // 8, node (1, 2, 3) starts from (8, 16, 24); the saturating cast below holds noisy values
        // within 0 to 255.
        const int base[3] = {i * step, j * step, k * step};
        cv::Vec3b& v = lut.table().at<cv::Vec3b>(i * n + j, k);
        for (int c = 0; c < 3; ++c) v[c] = cv::saturate_cast<uchar>(base[c] + rng.uniform(-30, 31));
      }
  effects_test::WriteLutFile(path, lut);
}

// The same frames through the four-channel analysis, RemoveWater over the bilinearly enlarged
// map and the CPU lookup of the merged table.
class CpuTwin {
 public:
  // An empty path skips loading, and Frame then leaves out the lookup.
  explicit CpuTwin(const std::string& lut) : uw_(kW, kH) {
    if (!lut.empty()) {
      EXPECT_EQ(uw_.SetLutFilePath(lut).code, 0);
    }
  }
  // Returns the expected BGRA picture. Video frames must be passed in stream order, because gamma
  // and airlight carry over from one call to the next; still clears that state first, as a still
  // image requires.
  cv::Mat Frame(const cv::Mat& bgra, bool still) {
    if (still) uw_.SetVideoModeState(0.0f, cv::Vec3f(0, 0, 0));
    cv::Mat comp, t;
    uw_.ChannelCompensateBrighten(bgra, comp, 0);
    // A skipped frame bypasses haze removal and the lookup, and keeps its own alpha.
    if (uw_.compensation_skipped()) return comp;
    // Must run before RemoveWater, because it also updates the airlight that the removal reads.
    uw_.HazeTransmissionMapCalc(comp, t);
    // Merges the loaded table with the current parameters, so it has to precede the test of
    // merged_lut below.
    uw_.AdjustLut();
    cv::Mat bgr, full;
    cv::cvtColor(comp, bgr, cv::COLOR_BGRA2BGR);
    // The map comes at quarter size, so it is enlarged to give RemoveWater one value per pixel.
    cv::resize(t, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
    uw_.RemoveWater(bgr, full, uw_.airlight());
    if (!uw_.merged_lut().empty()) {
      EXPECT_EQ(uw_.merged_lut().Apply(bgr, bgr).code, 0);
    }
    cv::Mat out;
    // This conversion sets alpha to 255, which is what the Metal output is compared with.
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    return out;
  }
  SimdProbe uw_;
};

// Installs the same system version as the facade tests, after the base fixture's own setup.
class UnderwaterMetalTest : public effects_test::MetalPixelBufferTest {
 protected:
  void SetUp() override {
    MetalPixelBufferTest::SetUp();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
  // Hands out an initialized back end. A failed Init is recorded but the object is still returned,
  // so a test may go on to report further failures.
  std::unique_ptr<UnderwaterCorrectionMetalV2> Open(int w = kW, int h = kH) {
    auto uw = std::make_unique<UnderwaterCorrectionMetalV2>();
    uw->SetFrameSize(w, h);
    EXPECT_EQ(uw->Init().code, 0);
    return uw;
  }
};

// A width of 63 is one short of the minimum. After the failed Init both the video and the still
// path must refuse with -11, even though the frame has the size that was set.
TEST_F(UnderwaterMetalTest, InitAndGuards) {
  UnderwaterCorrectionMetalV2 narrow;
  narrow.SetFrameSize(63, 200);
  aError err;
  std::string log = CapturedLog([&] { err = narrow.Init(); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "height_ < 64 || width_ < 64");
  cv::Mat out;
  log = CapturedLog([&] { err = narrow.ProcessVideoFrame(UnderwaterBgra(63, 200, 1), out); });
  EXPECT_EQ(err.code, -11);
  EXPECT_EQ(err.message, "!initialized_");
  EXPECT_TRUE(Contains(log, "lumo: ProcessVideoFrame: !initialized_"));
  EXPECT_EQ(narrow.ProcessImage(UnderwaterBgra(63, 200, 1), out).code, -11);

  auto uw = Open();
  EXPECT_EQ(uw->ProcessImage(cv::Mat(), out).code, -21);
  // One row too many is enough for refusal.
  log = CapturedLog([&] { err = uw->ProcessVideoFrame(UnderwaterBgra(kW, kH + 1, 1), out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "input image size change");
}

// Follows the lag call by call: frame 1 returns -20 with no picture, frame 2 returns picture 1,
// and an empty frame returns picture 2. The next calls return -21 until ResetEOF, after which the
// lag starts again. It runs with and without a LUT.
TEST_F(UnderwaterMetalTest, OneFrameLagFlushAndEndOfStream) {
  vlm_test::TempDir dir;
  WriteLut(dir / "grade.lut", 8, 4);
  for (const std::string& lut : {std::string(), dir / "grade.lut"}) {
    auto uw = Open();
    if (!lut.empty()) {
      ASSERT_EQ(uw->SetLutFilePath(lut).code, 0);
    }
    CpuTwin twin(lut);
    const cv::Mat f1 = UnderwaterBgra(kW, kH, 11), f2 = UnderwaterBgra(kW, kH, 12);
    // The order matters, since the twin's picture of f2 depends on the state f1 left.
    const cv::Mat e1 = twin.Frame(f1, false), e2 = twin.Frame(f2, false);
    cv::Mat out;
    EXPECT_EQ(uw->ProcessVideoFrame(f1, out).code, -20);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(uw->ProcessVideoFrame(f2, out).code, 0);
    // Two levels of tolerance leave room for rounding differences between the shader and CPU
    // arithmetic.
    EXPECT_LE(cv::norm(out, e1, cv::NORM_INF), 2) << "frame 1, lut '" << lut << "'";
    // Rules out a pass-through, which the comparison with the twin would miss if the twin
    // corrected nothing either.
    EXPECT_GT(cv::norm(out, f1, cv::NORM_INF), 10) << "frame 1 was corrected";
    cv::Mat last;
    ASSERT_EQ(uw->ProcessVideoFrame(cv::Mat(), last).code, 0);
    EXPECT_LE(cv::norm(last, e2, cv::NORM_INF), 2) << "frame 2 on flush";
    std::vector<cv::Mat> planes;
    cv::split(last, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0) << "alpha 255 from the GPU";
    // The flush used up the pending frame, so the stream is now over for empty and real frames
    // alike.
    EXPECT_EQ(uw->ProcessVideoFrame(cv::Mat(), last).code, -21);
    EXPECT_EQ(uw->ProcessVideoFrame(f1, last).code, -21);
    uw->ResetEOF();
    EXPECT_EQ(uw->ProcessVideoFrame(f1, last).code, -20);
  }
}

TEST_F(UnderwaterMetalTest, FramesRunWithoutALutFileAfterNewParameters) {
  auto uw = Open();
  uw->SetParams({0.8f, 0.6f});  // clears lut_adjusted_ with no table to merge
  CpuTwin twin("");
  twin.uw_.SetParams({0.8f, 0.6f});
  const cv::Mat f = UnderwaterBgra(kW, kH, 21);
  cv::Mat out;
  // A still image comes back from the same call, without the video lag.
  ASSERT_EQ(uw->ProcessImage(f, out).code, 0);
  EXPECT_LE(cv::norm(out, twin.Frame(f, true), cv::NORM_INF), 2);
  // The still image left nothing pending, so the first video frame returns -20 as on a new stream.
  EXPECT_EQ(uw->ProcessVideoFrame(f, out).code, -20);
  EXPECT_EQ(uw->ProcessVideoFrame(f, out).code, 0);
}

// Runs one still image per table spacing. Metal gets RGBA while the twin gets the same picture as
// BGRA, so the test also covers red and blue swapped on the way in and out.
TEST_F(UnderwaterMetalTest, StillImageWithLutMatchesTheTwin) {
  vlm_test::TempDir dir;
  for (int step : {4, 5, 16}) {  // 255 is a multiple of 5: the top cell's far node is clamped
    WriteLut(dir / "g.lut", step, 40 + step);
    auto uw = Open();
    uw->SetPixelFormat(RGBA32);
    ASSERT_EQ(uw->SetLutFilePath(dir / "g.lut").code, 0);
    CpuTwin twin(dir / "g.lut");
    const cv::Mat f = UnderwaterBgra(kW, kH, 50 + step);
    cv::Mat rgba, out, back;
    cv::cvtColor(f, rgba, cv::COLOR_BGRA2RGBA);
    ASSERT_EQ(uw->ProcessImage(rgba, out).code, 0);
    cv::cvtColor(out, back, cv::COLOR_RGBA2BGRA);
    EXPECT_LE(cv::norm(back, twin.Frame(f, true), cv::NORM_INF), 2) << "step " << step;
  }
}

TEST_F(UnderwaterMetalTest, SkippedFrameIsDeliveredAsCompensated) {
  auto uw = Open();
  ExpectSkippedFramePassesThrough(*uw, UnderwaterBgra(kW, kH, 3));
}

TEST_F(UnderwaterMetalTest, PixelBuffersAndTheirErrors) {
  auto uw = Open();
  CpuTwin twin("");
  const cv::Mat f1 = UnderwaterBgra(kW, kH, 61), f2 = UnderwaterBgra(kW, kH, 62);
  // Computed in stream order, before the helper sends f1 and f2 through the pixel buffer overload
  // with a tolerance of two levels.
  const cv::Mat e1 = twin.Frame(f1, false), e2 = twin.Frame(f2, false);
  ExpectPixelBufferStream(*uw, f1, f2, e1, e2, 2);

  CVPixelBufferRef in1 = Buffer(kW, kH, f1), out = Buffer(kW, kH);
  aError err;
  // Pixel buffers are accepted as BGRA32 alone, so setting another format turns the call into an
  // error.
  auto rgba = Open();
  rgba->SetPixelFormat(RGBA32);
  CapturedLog([&] { err = rgba->ProcessVideoFrame(in1, out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "pixel_format_ != ePixelFormat::BGRA32");
  // Flushing a stream that never had a frame ends it.
  auto empty = Open();
  // A null input flushes just as an empty matrix does. With nothing pending the answer is -21, not
  // the -20 that means a picture will follow.
  EXPECT_EQ(empty->ProcessVideoFrame(nullptr, out).code, -21);
  cv::Mat none;
  // The null flush has already ended the other stream, so the matrix overload needs a back end of
  // its own.
  auto empty_images = Open();
  EXPECT_EQ(empty_images->ProcessVideoFrame(cv::Mat(), none).code, -21);
}

}  // namespace
}  // namespace lumo
