// The single-image HDR facade: back-end choice, guards, lazy initialisation, exceptions.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr.h"
#include "HDR/single_image_hdr_base.h"
#include "metal/system_info.h"
#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "single_image_hdr_test_util.h"

namespace lumo {
namespace {

using sihdr_test::MakeBgrFrame;
using testing_util::Contains;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

// Drives the facade through its public calls and checks the result codes, messages and log text
// that come back. A facade is opened with a compute type and an algorithm version, given a pixel
// format, then fed either matrices or pixel buffers, and the first usable frame fixes the size. In
// the Metal tests -20 means a frame was taken but no picture is ready, 0 delivers a picture, and
// -21 means nothing is left. The Metal tests need the CPU Metal devices installed before open,
// which their fixture does.
TEST(SingleImageHdrFacadeTest, ComputeTypeSupport) {
  struct Case {
    eComputeType type;
    bool expected;
  };
  // The first three answers and the last are fixed. The others are compared with the feature
  // probes, so the table holds on machines with and without those back ends.
  const Case cases[] = {{CPU, true},
                        {SIMD, false},
                        {OPENGL, false},
                        {OPENCL, ocl_feature::Cl2Support()},
                        {CUDA, cud_feature::CudaSupport()},
                        {VULKAN, vulkan_feature::VulkanSupport()},
                        {METAL, metal_feature::MetalSupport()},
                        {static_cast<eComputeType>(42), false}};
  for (const Case& c : cases) EXPECT_EQ(singleImageHdr::IsComputeTypeSupport(c.type), c.expected) << c.type;
}

TEST(SingleImageHdrFacadeTest, Guards) {
  singleImageHdr hdr;
  cv::Mat out;
  EXPECT_EQ(hdr.setPixelFormat(BGRA32).code, -11);
  {
    LogCapture capture;
    const aError err = hdr.hdrVideoFrame(MakeBgrFrame(64, 32, 0), out);
    EXPECT_TRUE(Contains(capture.Text(), "lumo: please open first"));
    EXPECT_EQ(err.code, -11);
    EXPECT_EQ(err.message, "not open");
  }
  // This call answers -10 rather than -11 even though nothing is open: the two guards above use a
  // different code.
  EXPECT_EQ(hdr.updateInputCvPixBuffer(false).code, -10);  // not metal
  // Each refused open must leave no back end behind, because the loop and the CPU open after it go
  // on with the same object.
  for (eComputeType type : {OPENCL, CUDA, SIMD}) {
    const aError err = hdr.open(type, singleImageHdr::V1);
    EXPECT_EQ(err.code, -3) << type;
    EXPECT_EQ(err.module, "lumo");
    EXPECT_FALSE(hdr.backend());  // the facade stays as it was
  }
  ASSERT_EQ(hdr.open(CPU, singleImageHdr::V2).code, 0);
  EXPECT_EQ(hdr.setPixelFormat(RGB24).code, -10);
  EXPECT_EQ(hdr.hdrVideoFrame(cv::Mat(), out).code, -21);  // nothing to initialise from
  hdr.setInputCvPixBuffer({nullptr});  // cpu: ignored, nothing reported
  hdr.setOutputCvPixBuffer(nullptr);
  EXPECT_EQ(hdr.updateInputCvPixBuffer(false).code, -10);
}

TEST(SingleImageHdrFacadeTest, InitialisesOnTheFirstFrameAndGuardsItsSize) {
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdr hdr;
    ASSERT_EQ(hdr.open(CPU, v).code, 0);
    ASSERT_EQ(hdr.setPixelFormat(YUV420).code, 0);
    cv::Mat yuv, out;
    // I420 puts the chroma planes below the luma rows in one channel, so 1080 lines become 1080 *
    // 3 / 2 = 1620 rows. The frame height checked below is therefore not the matrix height: 1620 *
    // 2 / 3 = 1080.
    cv::cvtColor(MakeBgrFrame(1920, 1080, 1), yuv, cv::COLOR_BGR2YUV_I420);
    ASSERT_EQ(yuv.rows, 1620);
    ASSERT_EQ(hdr.hdrVideoFrame(yuv, out).code, 0);
    EXPECT_EQ(hdr.backend()->frameWidth(), 1920);
    EXPECT_EQ(hdr.backend()->frameHeight(), 1080);
    EXPECT_EQ(out.size(), yuv.size());
    cv::Mat small;
    cv::cvtColor(MakeBgrFrame(1280, 720, 1), small, cv::COLOR_BGR2YUV_I420);
    // The size is fixed by the first frame, so a smaller one is refused and does not start the
    // back end again.
    const aError err = hdr.hdrVideoFrame(small, out);
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, "input size change");
    EXPECT_EQ(hdr.backend()->frameWidth(), 1920);  // untouched
    EXPECT_EQ(hdr.hdrVideoFrame(cv::Mat(), out).code, -21);  // the CPU back end ends the stream
  }
}

TEST(SingleImageHdrFacadeTest, ExceptionsBecomeResults) {
  singleImageHdr hdr;
  ASSERT_EQ(hdr.open(CPU, singleImageHdr::V1).code, 0);
  ASSERT_EQ(hdr.setPixelFormat(YUV420).code, 0);
  // A three-channel frame in an I420 stream: the colour conversion throws.
  const cv::Mat grey(48, 64, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat out;
  LogCapture capture;
  // The size gives no reason to refuse this frame: 48 rows are what a 64 x 32 picture has in I420.
  // Just the channel count is wrong, so the failure comes from the conversion and has to return as
  // code -4 instead of leaving the call as an exception.
  const aError err = hdr.hdrVideoFrame(grey, out);
  const std::string log = capture.Text();
  EXPECT_EQ(err.code, -4);
  EXPECT_FALSE(err.message.empty());
  EXPECT_TRUE(Contains(log, "lumo: exception:"));
}

TEST(SingleImageHdrFacadeTest, ReopenStartsAnUninitialisedBackEnd) {
  singleImageHdr hdr;
  cv::Mat out;
  ASSERT_EQ(hdr.open(CPU, singleImageHdr::V1).code, 0);
  ASSERT_EQ(hdr.hdrVideoFrame(MakeBgrFrame(320, 180, 2), out).code, 0);
  // The new back end runs init with the next frame, at that frame's size.
  ASSERT_EQ(hdr.open(CPU, singleImageHdr::V2).code, 0);
  // Had the size of the first back end been kept, this 160 x 90 frame would end in the "input size
  // change" error.
  ASSERT_EQ(hdr.hdrVideoFrame(MakeBgrFrame(160, 90, 2), out).code, 0);
  EXPECT_EQ(out.size(), cv::Size(160, 90));
  EXPECT_EQ(hdr.backend()->frameWidth(), 160);
}

class SingleImageHdrFacadeMetalTest : public ::testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
};

TEST_F(SingleImageHdrFacadeMetalTest, PixelBuffersThenMatricesIsAMediaChange) {
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdr hdr;
    ASSERT_EQ(hdr.open(METAL, v).code, 0);
    ASSERT_EQ(hdr.setPixelFormat(BGRA32).code, 0);
    // No source pixel buffer yet: the back end has no size to start from.
    EXPECT_EQ(hdr.updateInputCvPixBuffer(false).code, -10) << v;
    // The refused call above does not spoil the object: it starts normally once a source is set.
    // The buffers are released by hand at the end of the loop body, so the checks up to there are
    // EXPECT; an ASSERT would return early and leak them.
    CVPixelBufferRef src = MakePixelBuffer(320, 180, kCVPixelFormatType_32BGRA);
    CVPixelBufferRef dst = MakePixelBuffer(320, 180, kCVPixelFormatType_32BGRA);
    hdr.setInputCvPixBuffer({src});
    hdr.setOutputCvPixBuffer(dst);
    EXPECT_EQ(hdr.updateInputCvPixBuffer(false).code, -20) << v;
    EXPECT_EQ(hdr.updateInputCvPixBuffer(false).code, 0) << v;
    cv::Mat bgra, out;
    cv::cvtColor(MakeBgrFrame(320, 180, 0), bgra, cv::COLOR_BGR2BGRA);
    // Size and pixel format match the buffers, which leaves the switch from pixel buffers to
    // matrices as the one reason for the refusal.
    const aError err = hdr.hdrVideoFrame(bgra, out);
    EXPECT_EQ(err.code, -10) << v;
    EXPECT_EQ(err.message, "video media type change") << v;
    CVPixelBufferRelease(src);
    CVPixelBufferRelease(dst);
  }
}

TEST_F(SingleImageHdrFacadeMetalTest, MatrixVideoThroughTheFacade) {
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdr hdr;
    ASSERT_EQ(hdr.open(METAL, v).code, 0);
    ASSERT_EQ(hdr.setPixelFormat(BGRA32).code, 0);
    cv::Mat bgra, out;
    cv::cvtColor(MakeBgrFrame(320, 180, 0), bgra, cv::COLOR_BGR2BGRA);
    // Output runs one frame behind input: two frames and two flushes give -20, 0, 0, -21, that is
    // two pictures for two frames.
    EXPECT_EQ(hdr.hdrVideoFrame(bgra, out).code, -20) << v;
    EXPECT_EQ(hdr.hdrVideoFrame(bgra, out).code, 0) << v;
    EXPECT_EQ(hdr.hdrVideoFrame(cv::Mat(), out).code, 0) << v;  // the last pending frame
    EXPECT_EQ(hdr.hdrVideoFrame(cv::Mat(), out).code, -21) << v;
    // Read after the call that returned -21, so this also checks that the drained call leaves the
    // size of the output alone.
    EXPECT_EQ(out.size(), bgra.size());
  }
}

}  // namespace
}  // namespace lumo
