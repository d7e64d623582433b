// The CPU back end's frame road: its refusals, the recompute only when the strips' colours
// moved, the kept maps handed out as copies, and a failing algorithm that keeps them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fisheye_image_fusion/fisheye_image_fusion_cpu.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Ratio maps of one constant per call; fails while `fail` is set, after scribbling on its
// outputs as a failing algorithm may.
class CountingAlgorithm : public ImageFusionBase {
 public:
  aError Init(int, int) override { return aError(); }
  // Answers with an error, so a back end that took this road instead of GetRatioMapFast would fail
  // the tests that expect code 0.
  aError GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
    return aError(kErrNotImplement, "", "lumo");
  }
  // Fills the outputs in place through getMatRef().setTo, which allocates nothing, so the caller
  // must hand in matrices that already have their size and type. The mask and left input are
  // cloned, so they stay as they were at the call.
  aError GetRatioMapFast(cv::InputArray left, cv::InputArray, cv::OutputArray ratio_left,
                         cv::OutputArray ratio_right, const cv::Mat& mask) override {
    // Counted before the failure branch, so a failed call raises the number too and shifts the
    // constant of the next success.
    ++calls;
    last_mask = mask.clone();
    last_left = left.getMat().clone();
    if (fail) {
      ratio_left.getMatRef().setTo(cv::Scalar::all(-5));
      return aError(kErrException, "boom", "lumo");
    }
    // The constant tells which call made a map: call 1 gives 1.01 on the left and 2.02 on the
    // right, call 2 gives 1.02 and 2.04.
    const float value = 1.0f + 0.01f * static_cast<float>(calls);
    ratio_left.getMatRef().setTo(cv::Scalar::all(value));
    ratio_right.getMatRef().setTo(cv::Scalar::all(2 * value));
    return aError();
  }
  int calls = 0;
  bool fail = false;
  cv::Mat last_mask, last_left;
};

constexpr int kW = 96, kH = 48;

struct BackEnd {
  BackEnd() {
    EXPECT_EQ(fusion.Init(kW, kH).code, 0);
    algorithm = std::make_shared<CountingAlgorithm>();
    // Put in after Init, so that Init cannot set another fusion over it; a test that calls Init
    // again repeats this step.
    fusion.fusion_ = std::make_shared<ImageFusion2>(algorithm);
    fusion.pixel_format_ = BGR24;
    // Each band position points at the middle of the frame, and (0.5, 0.5) lies within 0…1, so no
    // band pixel is masked.
    const cv::Mat map(kH, kW, CV_32FC2, cv::Scalar(0.5, 0.5));
    EXPECT_EQ(fusion.SetFish2SphereMap(map, map).code, 0);
  }
  FisheyeImageFusionCpu fusion{ImageFusion2::ALGO_MGP, CPU};
  std::shared_ptr<CountingAlgorithm> algorithm;
};

// One grey all over, so a strip's means equal `grey` wherever the frame is sampled and a colour
// change can be set exactly.
cv::Mat Frame(int grey) { return cv::Mat(60, 60, CV_8UC3, cv::Scalar::all(grey)); }

TEST(FisheyeFusionCpu, RefusalsLeaveOutputsAlone) {
  struct Case {
    const char* what;
    bool init;
    int format;
    bool buffers;
    int code;
    const char* message;
    bool logged;
  };
  // Unset and unsupported formats come back with a message but no log line; the other refusals are
  // logged as well. In the last row the format is accepted, but NV12 needs two planes and gets
  // one.
  const Case cases[] = {
      {"before Init", false, BGR24, false, kErrUninited, "!initialized_", true},
      {"before Init, buffers", false, NV12, true, kErrUninited, "!initialized_", true},
      {"format never set", true, -1, false, kErrInvalidParam,
       "PixelFormat was not set or incorrect", false},
      {"YUV444", true, YUV444, false, kErrInvalidParam, "PixelFormat was not set or incorrect",
       false},
      {"YV12", true, YV12, false, kErrInvalidParam, "PixelFormat was not set or incorrect", false},
      {"GRAY", true, GRAY, false, kErrInvalidParam, "PixelFormat was not set or incorrect", false},
      {"buffers as BGR24", true, BGR24, true, kErrInvalidParam,
       "ePixelFormat::NV12 != pixel_format_", true},
      {"left sampler", true, NV12, false, kErrInvalidParam, "2 != src.size()", true},
  };
  for (const Case& c : cases) {
    FisheyeImageFusionCpu fusion(ImageFusion2::ALGO_MGP, CPU);
    if (c.init) {
      ASSERT_EQ(fusion.Init(kW, kH).code, 0);
    }
    fusion.pixel_format_ = static_cast<ePixelFormat>(c.format);
    // Sentinels: a reallocated output shows in its size, a written one as a value other than 9.
    cv::Mat left(2, 2, CV_8UC1, cv::Scalar(9)), right = left.clone();
    CaptureStderr();
    // Null buffers will do because both buffer rows are refused before a buffer is used, one for
    // the missing Init and one for BGR24. The other branch is the form with a single frame for
    // both lenses.
    const aError err = c.buffers ? fusion.GetColorRatioMap(nullptr, nullptr, left, right)
                                 : fusion.GetColorRatioMap({Frame(50)}, left, right);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(err.message, c.message) << c.what;
    EXPECT_EQ(log.find(c.message) != std::string::npos, c.logged) << c.what << ": " << log;
    EXPECT_EQ(left.size(), cv::Size(2, 2));
    EXPECT_EQ(cv::countNonZero(left != 9) + cv::countNonZero(right != 9), 0) << c.what;
  }
}

TEST(FisheyeFusionCpu, RightFailureKeepsTheLeftStripAndTheRecord) {
  BackEnd b;
  cv::Mat left, right;
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  const std::vector<cv::Scalar> reference = b.fusion.ref_left_means_;
  // BGR24 takes one plane and the right side gets two. By then the left frame is already sampled,
  // so its strip holds 150, while the update test is not reached and the reference stays at the
  // means of 50.
  const aError err = b.fusion.GetColorRatioMap({Frame(150)}, {Frame(60), Frame(60)}, left, right);
  EXPECT_EQ(err.message, "1 != src.size()");
  EXPECT_EQ(b.fusion.left_strip_.at<cv::Vec3b>(5, 5), cv::Vec3b(150, 150, 150));
  EXPECT_EQ(b.algorithm->calls, 1);
  EXPECT_EQ(b.fusion.ref_left_means_, reference);
}

TEST(FisheyeFusionCpu, RecomputesOnlyWhenTheSeamColoursMove) {
  BackEnd b;
  cv::Mat left, right;
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  EXPECT_EQ(b.algorithm->calls, 1);
  ASSERT_EQ(left.type(), CV_32FC3);
  ASSERT_EQ(left.size(), cv::Size(kW, kH));
  EXPECT_FLOAT_EQ(left.at<cv::Vec3f>(3, 3)[0], 1.01f);
  EXPECT_FLOAT_EQ(right.at<cv::Vec3f>(3, 3)[2], 2.02f);
  // The algorithm saw the strips scaled into the band of the fusion image, and the mask.
  EXPECT_EQ(b.algorithm->last_left.at<cv::Vec3b>(b.fusion.band_rect_.y, 10), cv::Vec3b(50, 50, 50));
  EXPECT_EQ(b.algorithm->last_mask.size(), b.fusion.band_rect_.size());

  // Within 3 of the reference: the kept maps, as copies, without the algorithm.
  left.setTo(cv::Scalar::all(0));
  cv::Mat left2, right2;
  // Against the reference of 50 and 60 the strips moved by 3 and 2; a move of exactly 3 is still
  // within the limit.
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(53)}, {Frame(58)}, left2, right2).code, 0);
  EXPECT_EQ(b.algorithm->calls, 1);
  EXPECT_FLOAT_EQ(left2.at<cv::Vec3f>(7, 7)[1], 1.01f);
  EXPECT_NE(left2.data, b.fusion.left_ratio_map_.data);
  // The zeros written into `left` above did not reach the kept map, so the caller's matrix shares
  // no data with it.
  EXPECT_FLOAT_EQ(b.fusion.left_ratio_map_.at<cv::Vec3f>(0, 0)[0], 1.01f);

  // More than 3: recompute.
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(54)}, {Frame(58)}, left2, right2).code, 0);
  // 54 is 4 from the reference 50 but only 1 from the previous frame's 53, so this count also
  // shows that a frame without an update does not renew the reference.
  EXPECT_EQ(b.algorithm->calls, 2);
  EXPECT_FLOAT_EQ(left2.at<cv::Vec3f>(7, 7)[1], 1.02f);
}

TEST(FisheyeFusionCpu, FailingAlgorithmKeepsTheMapsAndTriesAgain) {
  BackEnd b;
  cv::Mat left, right;
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  b.algorithm->fail = true;
  CaptureStderr();
  const aError err = b.fusion.GetColorRatioMap({Frame(90)}, {Frame(60)}, left, right);
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(err.code, kErrException);
  EXPECT_EQ(err.message, "boom");
  EXPECT_NE(log.find("lumo: -4:exception boom"), std::string::npos) << log;
  // The failing call wrote -5 into its left output, yet the kept map still has the 1.01 of call 1.
  EXPECT_FLOAT_EQ(b.fusion.left_ratio_map_.at<cv::Vec3f>(1, 1)[0], 1.01f);
  // The same frame again: still due, since the record was not renewed.
  b.algorithm->fail = false;
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(90)}, {Frame(60)}, left, right).code, 0);
  EXPECT_EQ(b.algorithm->calls, 3);
  EXPECT_FLOAT_EQ(left.at<cv::Vec3f>(1, 1)[0], 1.03f);

  // A failure on the first frame leaves nothing kept; the next frame recomputes.
  BackEnd fresh;
  fresh.algorithm->fail = true;
  CaptureStderr();
  EXPECT_EQ(fresh.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code,
            kErrException);
  GetCapturedStderr();
  EXPECT_TRUE(fresh.fusion.left_ratio_map_.empty());
  fresh.algorithm->fail = false;
  ASSERT_EQ(fresh.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  EXPECT_EQ(fresh.algorithm->calls, 2);
}

TEST(FisheyeFusionCpu, MapsAlwaysHaveThePanoramasSize) {
  BackEnd b;
  cv::Mat left, right;
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  // A later Init to another size keeps the record; unchanged strips must still not hand out
  // maps of the old size.
  ASSERT_EQ(b.fusion.Init(2 * kW, 2 * kH).code, 0);
  // A new counter starting at 0, so the one call expected below must come from the frame after the
  // resize, though its colours equal the record.
  b.algorithm = std::make_shared<CountingAlgorithm>();
  b.fusion.fusion_ = std::make_shared<ImageFusion2>(b.algorithm);
  ASSERT_EQ(b.fusion.GetColorRatioMap({Frame(50)}, {Frame(60)}, left, right).code, 0);
  EXPECT_EQ(left.size(), cv::Size(2 * kW, 2 * kH));
  EXPECT_EQ(right.size(), cv::Size(2 * kW, 2 * kH));
  EXPECT_EQ(b.algorithm->calls, 1);
}

TEST(FisheyeFusionCpu, PixelBufferFormsSampleBothLenses) {
  BackEnd b;
  b.fusion.pixel_format_ = NV12;
  // With full range and neutral chroma of 128, luma 80 converts to 80 in B, G and R; video range
  // would first subtract 16 and then scale, giving about 74.5.
  b.fusion.color_range_ = FULL;
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &buffer),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(buffer, 0);
  for (size_t p = 0; p < 2; ++p) {
    auto* base = static_cast<uchar*>(CVPixelBufferGetBaseAddressOfPlane(buffer, p));
    // Rows may be padded, so the size comes from the bytes per row, not from the width of 64.
    const size_t bytes =
        CVPixelBufferGetBytesPerRowOfPlane(buffer, p) * CVPixelBufferGetHeightOfPlane(buffer, p);
    std::fill(base, base + bytes, p == 0 ? 80 : 128);
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  cv::Mat left, right;
  // One buffer feeds both lenses, so both strips must come out at 80.
  ASSERT_EQ(b.fusion.GetColorRatioMap(buffer, left, right).code, 0);
  EXPECT_EQ(b.fusion.left_strip_.at<cv::Vec3b>(8, 400), cv::Vec3b(80, 80, 80));
  EXPECT_EQ(b.fusion.right_strip_.at<cv::Vec3b>(8, 400), cv::Vec3b(80, 80, 80));
  EXPECT_EQ(left.type(), CV_32FC3);
  // Every lock was given back.
  EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
  CVPixelBufferRelease(buffer);
}

}  // namespace
}  // namespace lumo
