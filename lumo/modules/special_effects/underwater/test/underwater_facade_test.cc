// The facade: compute types, Open's checks and its once-only back end, forwarding, and the
// calls that need a back end.
#include <gtest/gtest.h>

#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"
#include "underwater/underwater_correction.h"
#include "underwater_test_util.h"

namespace lumo {
namespace {

using uw_test::CapturedLog;
using uw_test::Contains;
using uw_test::UnderwaterBgra;

// Support for METAL depends on the device and the system version, so both are fixed here and the
// expectations hold on whatever machine runs the tests.
class UnderwaterFacadeTest : public ::testing::Test {
 protected:
  // Before the first probe, which the process keeps.
  void SetUp() override {
    MTLInstallCPUDevices();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
};

// The value 42 lies outside the listed types and must come back as unsupported rather than fall
// into some default.
TEST_F(UnderwaterFacadeTest, ComputeTypes) {
  struct Case {
    eComputeType type;
    bool supported;
  } cases[] = {{CPU, true}, {SIMD, false}, {METAL, true}, {OPENCL, false}, {VULKAN, false},
               {static_cast<eComputeType>(42), false}};
  for (const Case& c : cases)
    EXPECT_EQ(UnderwaterCorrection::IsComputeTypeSupport(c.type), c.supported) << c.type;
}

// Opens a new facade per row, then sends it a frame to show what state Open left behind. The
// 31-wide row fails before a back end exists. The 40x40 row passes the limit of 32 but fails
// Init's limit of 64, so a back end exists that never became ready. Both end in -11. The Metal row
// gives -20 because its first frame yields no picture yet.
TEST_F(UnderwaterFacadeTest, OpenTable) {
  struct Case {
    const char* name;
    int w, h;
    eComputeType type;
    int code;
    const char* message;
    int frame_code;  // a frame of the opened size afterwards
  } cases[] = {
      {"too narrow", 31, 100, CPU, -10, "width < 32 || height < 32", -11},
      {"accepted, then refused by Init", 40, 40, CPU, -10, "height_ < 64 || width_ < 64", -11},
      {"Metal refuses 63 wide", 63, 64, METAL, -10, "height_ < 64 || width_ < 64", -11},
      {"OpenCL", 1920, 960, OPENCL, -3, "", -11},
      {"CPU", 128, 64, CPU, 0, "", 0},
      {"Metal", 128, 64, METAL, 0, "", -20},
  };
  for (const Case& c : cases) {
    UnderwaterCorrection uw;
    aError err;
    const std::string log = CapturedLog([&] { err = uw.Open(c.w, c.h, c.type); });
    EXPECT_EQ(err.code, c.code) << c.name;
    EXPECT_EQ(err.message, c.message) << c.name;
    // The compute type line is expected once the size has passed the first check, even when the
    // type is then refused.
    if (c.w >= 32) {
      EXPECT_TRUE(Contains(log, "underwater correction compute type:")) << c.name;
    }
    cv::Mat out;
    // The row that fails the width check has no back end to compare sizes with, so a 64x64 frame
    // stands in for it.
    const cv::Mat frame = c.w >= 32 ? UnderwaterBgra(c.w, c.h, 1) : UnderwaterBgra(64, 64, 1);
    EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, c.frame_code) << c.name;
    // A second Open keeps the first back end, whatever it was given.
    if (c.code == -10 && c.w >= 32) {
      // Open reports 0 although the size and type differ from the first call. The frame still gets
      // -11 because the kept back end is not initialized again, so recovering from a failed Init
      // takes a new facade.
      EXPECT_EQ(uw.Open(1920, 960, CPU).code, 0) << c.name;
      EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, -11) << c.name;
    }
  }
}

// Calls that return an error report -11 before Open, while the setters and ResetEOF do nothing.
TEST_F(UnderwaterFacadeTest, CallsWithoutABackEnd) {
  UnderwaterCorrection uw;
  cv::Mat out;
  EXPECT_EQ(uw.SetLutFilePath("/nonexistent").code, -11);
  EXPECT_EQ(uw.ProcessVideoFrame(UnderwaterBgra(64, 64, 1), out).code, -11);
  EXPECT_EQ(uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -11);
  // Start values that differ from those passed to SetVideoModeParams, so the checks below catch
  // both an overwrite with defaults and a stored state.
  float gamma = 7.0f;
  cv::Vec3f light(1, 2, 3);
  uw.SetParams({0.3f, 0.3f});
  uw.SetPixelFormat(RGB24);
  uw.SetVideoModeParams(0.5f, cv::Vec3f(9, 9, 9));
  uw.ResetEOF();
  uw.GetVideoModeParams(gamma, light);
  EXPECT_EQ(gamma, 7.0f);
  EXPECT_EQ(light, cv::Vec3f(1, 2, 3));
}

TEST_F(UnderwaterFacadeTest, ForwardsToTheBackEnd) {
  UnderwaterCorrection uw;
  ASSERT_EQ(uw.Open(128, 64, CPU).code, 0);
  uw.SetPixelFormat(BGRA32);
  uw.SetParams({0.9f, 0.5f});
  // Read back before a frame is processed, because a frame would blend its own estimate into the
  // state.
  uw.SetVideoModeParams(0.9f, cv::Vec3f(150, 140, 40));
  float gamma = 0;
  cv::Vec3f light;
  uw.GetVideoModeParams(gamma, light);
  EXPECT_EQ(gamma, 0.9f);
  EXPECT_EQ(light, cv::Vec3f(150, 140, 40));
  cv::Mat out;
  EXPECT_EQ(uw.ProcessVideoFrame(UnderwaterBgra(128, 64, 2), out).code, 0);
  // The code -4 differs from the facade's own -11, which shows that the error comes from the back
  // end. The failed load does not stop the stream, whose next answer is the end-of-stream code.
  EXPECT_EQ(uw.SetLutFilePath("/nonexistent/grade.lut").code, -4);
  EXPECT_EQ(uw.ProcessVideoFrame(cv::Mat(), out).code, -21);
  EXPECT_EQ(uw.ProcessVideoFrame(UnderwaterBgra(128, 64, 2), out).code, -21);
  uw.ResetEOF();
  EXPECT_EQ(uw.ProcessVideoFrame(UnderwaterBgra(128, 64, 2), out).code, 0);
  // Pixel buffers need the Metal back end, so an open CPU one answers -3 instead of the -11 given
  // when nothing is open.
  EXPECT_EQ(uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -3);
}

TEST_F(UnderwaterFacadeTest, FramesOfAnotherLayoutAreRefused) {
  UnderwaterCorrection uw;
  ASSERT_EQ(uw.Open(128, 64, CPU).code, 0);
  // The size matches, so the layout check alone can refuse the frame. Two bytes a pixel make 16384
  // bytes, while BGR24 would read 24576.
  uw.SetPixelFormat(BGR24);
  cv::Mat out;
  // A frame of the right size whose layout is not the pixel format's is refused, not read
  // past its end.
  const cv::Mat odd(64, 128, CV_8UC2, cv::Scalar(50, 60));
  aError err;
  const std::string log = CapturedLog([&] { err = uw.ProcessVideoFrame(odd, out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_TRUE(Contains(log, "input type doesn't match the pixel format")) << log;
}

}  // namespace
}  // namespace lumo
