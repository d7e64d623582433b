// The facade: compute types, the once-only back end, initialisation on the first non-empty
// frame, and exceptions turned into -4.
#include <gtest/gtest.h>

#include "cartoon/cartoon_style.h"
#include "cartoon_test_util.h"
#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"

namespace lumo {
namespace {

using cartoon_test::CapturedLog;
using cartoon_test::CartoonFrameBgr;
using cartoon_test::Count;

constexpr int kW = 64, kH = 48;

class CartoonFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
};

TEST_F(CartoonFacadeTest, ComputeTypes) {
  const struct {
    eComputeType type;
    bool supported;
  } cases[] = {{CPU, true}, {SIMD, false}, {METAL, true}, {OPENCL, false}, {VULKAN, false},
               {static_cast<eComputeType>(42), false}};
  for (const auto& c : cases) EXPECT_EQ(CartoonStyle::IsComputeTypeSupport(c.type), c.supported) << c.type;
}

TEST_F(CartoonFacadeTest, OpenOnceAndItsTypes) {
  {
    CartoonStyle cartoon;
    aError first, second;
    const std::string log = CapturedLog([&] {
      first = cartoon.open(CPU);
      second = cartoon.open(CPU);
    });
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(Count(log, "CartoonStyle compute type:cpu"), 1) << log;
  }
  {
    // Metal kept over a later open(1): a one-frame lag and pixel buffers accepted.
    CartoonStyle cartoon;
    EXPECT_EQ(cartoon.open(METAL).code, 0);
    EXPECT_EQ(cartoon.open(CPU).code, 0);
    const cv::Mat frame = CartoonFrameBgr(kW, kH, 0);
    cv::Mat out;
    EXPECT_EQ(cartoon.CartoonFrame(frame, out).code, -20);
    EXPECT_EQ(cartoon.CartoonFrame(frame, out).code, 0);
  }
  const struct {
    eComputeType type;
    int code;
  } cases[] = {{VULKAN, -3}, {OPENCL, -3}, {SIMD, -3}, {static_cast<eComputeType>(42), -3}};
  for (const auto& c : cases) {
    CartoonStyle cartoon;
    aError err;
    const std::string log = CapturedLog([&] { err = cartoon.open(c.type); });
    EXPECT_EQ(err.code, c.code) << c.type;
    EXPECT_EQ(Count(log, "CartoonStyle compute type:"), 1) << log;
    cv::Mat out;
    EXPECT_EQ(cartoon.CartoonFrame(CartoonFrameBgr(kW, kH, 0), out).code, -11) << c.type;
  }
}

TEST_F(CartoonFacadeTest, MetalNeedsTenThirteen) {
  NSProcessInfoSetOperatingSystemVersion({10, 12, 6});
  CartoonStyle cartoon;
  CapturedLog([&] { EXPECT_EQ(cartoon.open(METAL).code, -3); });
  NSProcessInfoSetOperatingSystemVersion({10, 13, 0});
  CapturedLog([&] { EXPECT_EQ(cartoon.open(METAL).code, 0); });
}

TEST_F(CartoonFacadeTest, FramesBeforeOpenAndEmptyFirstFrames) {
  CartoonStyle cartoon;
  cv::Mat out;
  cartoon.SetPixelFormat(BGRA32);  // ignored without a back end
  EXPECT_EQ(cartoon.CartoonFrame(CartoonFrameBgr(kW, kH, 0), out).code, -11);
  EXPECT_EQ(cartoon.CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -11);
  CapturedLog([&] { ASSERT_EQ(cartoon.open(CPU).code, 0); });
  EXPECT_EQ(cartoon.CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -3);
  EXPECT_EQ(cartoon.CartoonFrame(cv::Mat(), out).code, -21);
  EXPECT_EQ(cartoon.CartoonFrame(cv::Mat(), out).code, -21);  // still not initialised
  const cv::Mat frame = CartoonFrameBgr(kW, kH, 0);
  EXPECT_EQ(cartoon.CartoonFrame(frame, out).code, -20);
  // Initialised now: an empty frame reaches the back end and drains it.
  EXPECT_EQ(cartoon.CartoonFrame(cv::Mat(), out).code, -20);
  EXPECT_EQ(cartoon.CartoonFrame(cv::Mat(), out).code, -21);
  EXPECT_EQ(cv::norm(out, cartoon_test::DirectCartoon(frame), cv::NORM_INF), 0.0);

  CartoonStyle metal;
  CapturedLog([&] { ASSERT_EQ(metal.open(METAL).code, 0); });
  EXPECT_EQ(metal.CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -21);
  EXPECT_EQ(metal.CartoonFrame(cv::Mat(), out).code, -21);
}

TEST_F(CartoonFacadeTest, ExceptionsBecomeMinusFour) {
  CartoonStyle cartoon;
  CapturedLog([&] { ASSERT_EQ(cartoon.open(CPU).code, 0); });
  // A one-channel frame declared YUV444 passes the conversion as it is and breaks stage 1.
  cartoon.SetPixelFormat(YUV444);
  cv::Mat out;
  aError err;
  const std::string log =
      CapturedLog([&] { err = cartoon.CartoonFrame(cv::Mat(kH, kW, CV_8UC1, cv::Scalar(3)), out); });
  EXPECT_EQ(err.code, -4);
  EXPECT_NE(err.message.find("yuv.type() == CV_8UC3"), std::string::npos) << err.message;
  EXPECT_EQ(Count(log, "lumo: exception:"), 1) << log;
  EXPECT_NE(log.find("cartoon_style:0109"), std::string::npos) << log;
  // The stream is still there for good frames.
  cartoon.SetPixelFormat(BGR24);
  EXPECT_EQ(cartoon.CartoonFrame(CartoonFrameBgr(kW, kH, 0), out).code, -20);
}

}  // namespace
}  // namespace lumo
