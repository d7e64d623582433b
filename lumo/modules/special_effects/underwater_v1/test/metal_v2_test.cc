// The player's version-2 Metal corrector on the CPU Metal device: beside a CPU twin of the same
// analysis, the one-frame lag and end of stream, pixel buffers, and SetLut / SetLutFilePath.
#include "underwater_v1/underwater_correction_metal_v2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/system/process_info.h"
#include "underwater/underwater_stages.h"
#include "uw1_test_util.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using uw1_test::CapturedLog;
using uw1_test::Contains;
using uw1_test::UnderwaterBgra;
using effects_test::WriteLutFile;

constexpr int kW = 160, kH = 96;

// Colours reversed: one level in gives one level out, so the twin's rounding stays within 1.
std::shared_ptr<LUT3d<unsigned char>> InvertingLut(int step) {
  // Step 8 over 256 levels gives 33 nodes per axis. Subtracting in place then maps, for example,
  // 40 to 215.
  auto lut = std::make_shared<LUT3d<unsigned char>>(underwater::IdentityLut(256, step));
  cv::subtract(cv::Scalar::all(255), lut->table(), lut->table());
  return lut;
}

// The same analysis on the CPU, then RemoveWater over the bilinearly enlarged map and the CPU
// lookup of the table.
class CpuTwin : public UnderwaterCorrectionSimdV2 {
 public:
  // The twin is never given Init, so the sizes are set here for the stages that Frame calls
  // directly.
  CpuTwin() { SetVersion2Sizes(kW, kH); }
  // Stubs: the tests drive the twin through Frame alone.
  aError ProcessImage(const cv::Mat&, cv::Mat&) override { return aError(); }
  aError ProcessVideoFrame(const cv::Mat&, cv::Mat&) override { return aError(); }
  // Unless still is set, the brightening exponent and airlight carry over from the previous call.
  // Video expectations must therefore be made on one twin in frame order.
  cv::Mat Frame(const cv::Mat& bgra, const LUT3d<unsigned char>* lut, bool still) {
    if (still) {
      // Clearing both values makes the result independent of earlier frames, as a still image
      // requires.
      stage_gamma_ = 0.0f;
      airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
    }
    cv::Mat comp, t;
    ChannelCompensate(bgra, comp);
    // A skipped frame leaves here, before water removal and the table, with the alpha
    // ChannelCompensate gave it.
    if (compensation_skipped_) return comp;
    HazeTransmissionMapCalc(comp, t);
    cv::Mat bgr, full, out;
    cv::cvtColor(comp, bgr, cv::COLOR_BGRA2BGR);
    cv::resize(t, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
    underwater::RemoveWater(bgr, full, airlight_, 0.3f);
    if (lut != nullptr) {
      EXPECT_EQ(lut->Apply(bgr, bgr).code, 0);
    }
    // This conversion writes alpha 255, so the expected picture is opaque whatever the input alpha
    // was.
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    return out;
  }
};

// Reads back the three 32-bit integers (12 bytes) that describe the table: its step, the step
// cubed and the nodes per axis. Step 8 gives 8, 512, 33; all zeros mean that no table is set.
std::vector<int32_t> Record(const UnderwaterCorrectionMetalV2& uw) {
  std::vector<int32_t> r(3);
  uw.lut_stride_buffer()->Download(r.data(), 12);
  return r;
}

class MetalV2Test : public effects_test::MetalPixelBufferTest {
 protected:
  void SetUp() override {
    MetalPixelBufferTest::SetUp();
    // Set again before every test, after the base SetUp, so each one starts from the same reported
    // system version.
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
  std::unique_ptr<UnderwaterCorrectionMetalV2> Open() {
    auto uw = std::make_unique<UnderwaterCorrectionMetalV2>();
    EXPECT_EQ(uw->Init(kW, kH).code, 0);
    return uw;
  }
};

TEST_F(MetalV2Test, OneFrameLagFlushAndEndOfStream) {
  const auto lut = InvertingLut(8);
  for (const bool with_lut : {false, true}) {
    auto uw = Open();
    // Another handle to the same table, non-const unlike lut itself.
    std::shared_ptr<LUT3d<unsigned char>> held = lut;
    if (with_lut) {
      ASSERT_EQ(uw->SetLut(held).code, 0);
    }
    // A fresh twin for each pass, because its carried state must start where the new corrector's
    // does.
    CpuTwin twin;
    const cv::Mat f1 = UnderwaterBgra(kW, kH, 11), f2 = UnderwaterBgra(kW, kH, 12);
    const cv::Mat e1 = twin.Frame(f1, with_lut ? lut.get() : nullptr, false);
    const cv::Mat e2 = twin.Frame(f2, with_lut ? lut.get() : nullptr, false);
    cv::Mat out;
    EXPECT_EQ(uw->ProcessVideoFrame(f1, out).code, -20);
    // The first call leaves an empty output unallocated, and the second has to create it.
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(uw->ProcessVideoFrame(f2, out).code, 0);
    EXPECT_LE(cv::norm(out, e1, cv::NORM_INF), 1) << "frame 1, lut " << with_lut;
    // Without this check, frames passed through by both sides would also satisfy the comparison
    // above.
    EXPECT_GT(cv::norm(out, f1, cv::NORM_INF), 10) << "frame 1 was corrected";
    cv::Mat last;
    ASSERT_EQ(uw->ProcessVideoFrame(cv::Mat(), last).code, 0);
    EXPECT_LE(cv::norm(last, e2, cv::NORM_INF), 1) << "frame 2 on flush, lut " << with_lut;
    std::vector<cv::Mat> planes;
    cv::split(last, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0) << "alpha 255 from the GPU";
    // Once flushed, the stream stays closed both to another flush and to a new frame.
    EXPECT_EQ(uw->ProcessVideoFrame(cv::Mat(), last).code, -21);
    EXPECT_EQ(uw->ProcessVideoFrame(f1, last).code, -21);
  }
}

TEST_F(MetalV2Test, StillImagesInEachFormatAndSkippedFrames) {
  const cv::Mat f = UnderwaterBgra(kW, kH, 21);
  CpuTwin twin;
  // One BGRA expectation serves all formats, since the loop converts the input from BGRA and the
  // result back to it.
  const cv::Mat expect = twin.Frame(f, nullptr, true);
  struct Case {
    ePixelFormat format;
    int to, back;  // conversions of the test frame; -1: none
  } cases[] = {{BGRA32, -1, -1}, {RGBA32, cv::COLOR_BGRA2RGBA, cv::COLOR_RGBA2BGRA},
               {BGR24, cv::COLOR_BGRA2BGR, cv::COLOR_BGR2BGRA}};
  for (const Case& c : cases) {
    auto uw = Open();
    uw->set_pixel_format(c.format);
    cv::Mat in, out, back;
    if (c.to >= 0) {
      cv::cvtColor(f, in, c.to);
    } else {
      in = f;
    }
    ASSERT_EQ(uw->ProcessImage(in, out).code, 0) << c.format;
    if (c.back >= 0) {
      // Converting back also proves that the output has the channel order of the input. For BGR24
      // it fills in alpha 255, which matches the twin.
      cv::cvtColor(out, back, c.back);
    } else {
      back = out;
    }
    EXPECT_LE(cv::norm(back, expect, cv::NORM_INF), 1) << c.format;
    // The same still again: no smoothing carried from the first.
    cv::Mat again;
    ASSERT_EQ(uw->ProcessImage(in, again).code, 0);
    EXPECT_EQ(cv::norm(again, out, cv::NORM_INF), 0) << c.format;
  }
  auto uw = Open();
  ExpectSkippedFramePassesThrough(*uw, f);
  // Wrong sizes and types are refused.
  cv::Mat out;
  aError err;
  // The capture only keeps the expected error text out of the test output, so its result is
  // dropped.
  CapturedLog([&] { err = uw->ProcessImage(UnderwaterBgra(kW, kH + 1, 1), out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "input image size change");
  // The size is right but the matrix has three channels, and this test sets no BGR24 format on uw.
  CapturedLog([&] { err = uw->ProcessVideoFrame(cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(9)), out); });
  EXPECT_EQ(err.code, -10);
}

TEST_F(MetalV2Test, SetLutAndSetLutFilePath) {
  UnderwaterCorrectionMetalV2 fresh;
  std::shared_ptr<LUT3d<unsigned char>> lut = InvertingLut(8);
  aError err;
  // There is no Init on this object, so both SetLut and frame processing must answer -11.
  std::string log = CapturedLog([&] { err = fresh.SetLut(lut); });
  EXPECT_EQ(err.code, -11);
  EXPECT_EQ(err.message, "!initialized_");
  EXPECT_TRUE(Contains(log, "lumo: SetLut: !initialized_")) << log;
  cv::Mat f = UnderwaterBgra(kW, kH, 3), out;
  EXPECT_EQ(fresh.ProcessVideoFrame(f, out).code, -11);

  auto uw = Open();
  EXPECT_EQ(Record(*uw), (std::vector<int32_t>{0, 0, 0})) << "no LUT until one is set";
  auto wrong = std::make_shared<LUT3d<unsigned char>>();
  // Only the type matters here: four channels are refused with a message that names the type.
  wrong->table().create(4, 2, CV_8UC4);
  log = CapturedLog([&] { err = uw->SetLut(wrong); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "lut_mat.type() != CV_8UC3");
  EXPECT_TRUE(Contains(log, "lumo: SetLut: lut_mat.type() != CV_8UC3")) << log;
  std::shared_ptr<LUT3d<unsigned char>> none;
  EXPECT_EQ(uw->SetLut(none).code, -10);

  ASSERT_EQ(uw->SetLut(lut).code, 0);
  // The middle value is 8 * 8 * 8, the volume of one cell of the table.
  EXPECT_EQ(Record(*uw), (std::vector<int32_t>{8, 512, 33}));
  EXPECT_EQ(uw->lut_texture()->width(), 33);
  // The cube is laid out flat, one axis across and the other two stacked: 33 * 33 = 1089 rows.
  EXPECT_EQ(uw->lut_texture()->height(), 1089);
  // Compares pointers, so the corrector must share the caller's table and not hold a copy.
  EXPECT_EQ(uw->lut(), lut);

  vlm_test::TempDir dir;
  // A different step from the first table, so each number in the record has to change when the
  // file is loaded.
  const auto coarse = InvertingLut(16);  // 17 nodes
  WriteLutFile(dir.File("coarse.lut"), *coarse);
  WriteLutFile(dir.File("short.lut"), *coarse, 1);
  std::string path = dir.File("coarse.lut");
  ASSERT_EQ(uw->SetLutFilePath(path).code, 0);
  EXPECT_EQ(Record(*uw), (std::vector<int32_t>{16, 4096, 17}));
  EXPECT_EQ(uw->lut_texture()->height(), 289);
  // The file's table is what the kernel applies.
  CpuTwin twin;
  // Uses the table held by uw, and still is true because ProcessImage carries nothing between
  // calls.
  cv::Mat expect = twin.Frame(f, uw->lut().get(), true);
  ASSERT_EQ(uw->ProcessImage(f, out).code, 0);
  EXPECT_LE(cv::norm(out, expect, cv::NORM_INF), 1);

  path = dir.File("short.lut");
  log = CapturedLog([&] { err = uw->SetLutFilePath(path); });
  EXPECT_EQ(err.code, -4);
  // The coarse table was active until now. A failed load drops it instead of keeping it, so later
  // frames run without a table.
  EXPECT_FALSE(uw->lut());
  EXPECT_EQ(Record(*uw), (std::vector<int32_t>{0, 0, 0})) << "no table applied after a failed load";
  EXPECT_TRUE(Contains(log, "lumo: ")) << log;
  path = dir.File("missing.lut");
  // A file that is not there gives -10, distinct from the -4 of one that cannot be read in full.
  EXPECT_EQ(uw->SetLutFilePath(path).code, -10);
}

TEST_F(MetalV2Test, PixelBuffersAndTheirErrors) {
  auto uw = Open();
  CpuTwin twin;
  const cv::Mat f1 = UnderwaterBgra(kW, kH, 61), f2 = UnderwaterBgra(kW, kH, 62);
  // Declarators are evaluated left to right, so the twin sees f1 before f2.
  const cv::Mat e1 = twin.Frame(f1, nullptr, false), e2 = twin.Frame(f2, nullptr, false);
  ExpectPixelBufferStream(*uw, f1, f2, e1, e2, 1);

  // After pixel buffers, a cv::Mat stream writes into its own output again.
  CVPixelBufferRef in1 = Buffer(kW, kH, f1), in2 = Buffer(kW, kH, f2), out = Buffer(kW, kH);
  aError err;
  auto mixed = Open();
  EXPECT_EQ(mixed->ProcessVideoFrame(in1, out).code, -20);
  ASSERT_EQ(mixed->ProcessVideoFrame(in2, out).code, 0);
  // At this point out holds frame 1, and frame 2 is still pending inside the corrector.
  const cv::Mat before = Read(out);
  cv::Mat mat_out;
  // The lag crosses from one kind of call to the other: this returns frame 2, which came in as a
  // pixel buffer, and takes f1 as the next pending frame.
  ASSERT_EQ(mixed->ProcessVideoFrame(f1, mat_out).code, 0);
  EXPECT_LE(cv::norm(mat_out, e2, cv::NORM_INF), 1);
  EXPECT_EQ(cv::norm(Read(out), before, cv::NORM_INF), 0) << "the caller's buffer left alone";

  auto rgba = Open();
  rgba->set_pixel_format(RGBA32);
  // Pixel buffers are accepted as BGRA32 only, although the cv::Mat calls also handle RGBA32 and
  // BGR24.
  CapturedLog([&] { err = rgba->ProcessVideoFrame(in1, out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "pixel_format_ != ePixelFormat::BGRA32");
  auto empty = Open();
  // A flush with no frame pending ends the stream at once, with -21 and not -20.
  EXPECT_EQ(empty->ProcessVideoFrame(nullptr, out).code, -21);
}

}  // namespace
}  // namespace lumo
