// The seamless facade's GPU rows: the OpenCL classes (on PoCL) and the Metal blender (on the
// CPU Metal device), the Metal output size and the pixel-buffer blends.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <memory>
#include <string>
#include <vector>

#include "metal/test/metal_test_util.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderNV12.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderYUV420P.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"
#include "platform/metal/cpu_device.h"
#include "template_blender_rig.h"

namespace {

using lumo::testing_util::Contains;
using lumo::testing_util::LogCapture;
using vlm::stitcher_ostra::OpenclSeamlessBlenderBGR;
using vlm::stitcher_ostra::OpenclSeamlessBlenderNV12;
using vlm::stitcher_ostra::OpenclSeamlessBlenderYUV420P;
using vlm::stitcher_ostra::SeamlessBlender;
using vlm::stitcher_ostra::SeamlessBlenderBase;
using vlm::stitcher_ostra::SeamlessBlenderMetal;

// Kept as a plain int so that it can sit in the case tables beside the other back-end numbers;
// each use casts it to the enum.
constexpr int kMetal = 21;

// The cast is done on the raw pointer, so a mismatch or an empty shared_ptr gives false instead of
// throwing.
template <class T>
bool is(const std::shared_ptr<SeamlessBlenderBase>& b) {
  return dynamic_cast<const T*>(b.get()) != nullptr;
}

TEST(SeamlessFacadeGpu, ConstructionRows) {
  struct Case {
    int blender, pano;
    // Its length is also the expected number of instances, so {1, 2} asks for two instances and
    // for layout 1 to come first.
    std::vector<int> panos;      // per instance
    std::vector<int> indexes;    // mInstanceIndex per instance
    int instanceNum;             // mInstanceNum of every instance
    int blenderType;             // mBlenderType of every instance
  };
  // A facade layout may split into per-instance layouts: 3 becomes 1 then 2, 4 becomes 2 then 1,
  // and 8 becomes 0 twice. The order counts, because the loop below compares instance by instance.
  const std::vector<Case> cases = {
      {2, 3, {1, 2}, {0, 1}, 2, 2},
      {2, 0, {0}, {0}, 1, 2},
      {7, 4, {2, 1}, {0, 1}, 2, 7},
      {11, 8, {0, 0}, {0, 1}, 2, 11},
      {7, 5, {0}, {0}, 1, 7},  // unconfigured: the class's own type
      {kMetal, 0, {0}, {0}, 1, kMetal},
      {kMetal, 8, {0, 0}, {0, 1}, 2, kMetal},
      {kMetal, 5, {0}, {0}, 1, 0},  // unconfigured: the Metal class sets no type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.blender << " layout " << c.pano);
    SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(c.blender), static_cast<vlm::PANOTYPE>(c.pano));
    // A wrong count ends the test here, which keeps the indexing of mBlenders and of the expected
    // lists below within bounds.
    ASSERT_EQ(f.mBlenders.size(), c.panos.size());
    for (size_t i = 0; i < c.panos.size(); ++i) {
      const auto& b = f.mBlenders[i];
      switch (c.blender) {
        case 2: EXPECT_TRUE(is<OpenclSeamlessBlenderBGR>(b)); break;
        case 7: EXPECT_TRUE(is<OpenclSeamlessBlenderNV12>(b)); break;
        case 11: EXPECT_TRUE(is<OpenclSeamlessBlenderYUV420P>(b)); break;
        // The table holds only the types 2, 7, 11 and kMetal, so this branch stands for Metal
        // alone.
        default: EXPECT_TRUE(is<SeamlessBlenderMetal>(b)); break;
      }
      EXPECT_EQ(b->mPanoType, c.panos[i]);
      EXPECT_EQ(b->mInstanceIndex, c.indexes[i]);
      EXPECT_EQ(b->mInstanceNum, c.instanceNum);
      EXPECT_EQ(b->mBlenderType, c.blenderType);
    }
  }
}

TEST(SeamlessFacadeGpu, MetalOnlyOperationsRefuseOtherBackEndsAndLayouts) {
  struct Case {
    int blender, pano;
    const char* op;
    const char* text;
  };
  // Each row breaks one condition only. The first four pair another back end with layout 0, and
  // the last two pair Metal with a layout other than 0, so the expected text shows which check
  // answered.
  const std::vector<Case> cases = {
      {0, 0, "SetOutputSize", "BLENDERTYPE::NV12_METAL != blenderType"},
      {7, 0, "SetOutputSize", "BLENDERTYPE::NV12_METAL != blenderType"},
      {4, 0, "blendImage", "BLENDERTYPE::NV12_METAL != blenderType"},
      {2, 0, "blendFrame", "BLENDERTYPE::NV12_METAL != blenderType"},
      {kMetal, 3, "blendFrame", "PANOTYPE::PANO != panoType"},
      {kMetal, 8, "blendImage", "PANOTYPE::PANO != panoType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " type " << c.blender << " layout " << c.pano);
    SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(c.blender), static_cast<vlm::PANOTYPE>(c.pano));
    const std::string op = c.op;
    // Created once the facade is built, directly before the call whose message is checked.
    LogCapture capture;
    // The blends get no inputs and a null output, yet -3 is expected, so the back-end and layout
    // checks must come before any look at the arguments.
    const lumo::aError e =
        op == "SetOutputSize" ? f.SetOutputSize(800, 400)
        : op == "blendImage"  ? f.blendImage(std::vector<CVPixelBufferRef>(), CVPixelBufferRef())
                              : f.blendFrame(std::vector<CVPixelBufferRef>(), CVPixelBufferRef());
    const std::string log = capture.Text();
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.message, c.text);
    // The log names the operation as well as the condition, for example "lumo: blendFrame:
    // PANOTYPE::PANO != panoType".
    EXPECT_TRUE(Contains(log, "lumo: " + op + ": " + c.text)) << log;
    // A refused call must leave Metal instances as they were built. On rows with another back end
    // the cast gives null and nothing is checked here.
    for (const auto& b : f.mBlenders) {
      if (auto* m = dynamic_cast<SeamlessBlenderMetal*>(b.get())) {
        EXPECT_EQ(m->output_w_, 0);
        EXPECT_FALSE(m->initialized_);
      }
    }
  }
}

// Installs the CPU Metal devices around each test body. A facade local to the body is destroyed
// before TearDown removes them.
class SeamlessFacadeMetal : public testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
  void TearDown() override { MTLRemoveCPUDevices(); }
};

TEST_F(SeamlessFacadeMetal, OutputSizeGoesToInstanceZeroOnly) {
  SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(kMetal), vlm::VR180);
  const lumo::aError e = f.SetOutputSize(800, 400);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.message, "");
  auto* m0 = dynamic_cast<SeamlessBlenderMetal*>(f.mBlenders[0].get());
  auto* m1 = dynamic_cast<SeamlessBlenderMetal*>(f.mBlenders[1].get());
  // Both pointers are dereferenced below, so a missing or non-Metal instance has to stop the test
  // here.
  ASSERT_TRUE(m0 && m1);
  EXPECT_EQ(m0->output_w_, 800);
  EXPECT_EQ(m0->output_h_, 400);
  EXPECT_EQ(m1->output_w_, 0);
  // So instance 0 initialises and the facade returns instance 1's error.
  f.setMapSize(400, 200);
  LogCapture capture;
  // Instance 0 has 800 * 400 and passes, while instance 1 still has 0 * 0 and fails with -10. The
  // failure does not roll instance 0 back, as the last two checks show.
  const lumo::aError init = f.init(tb_test::ringOffset(tb_test::RingLayout()));
  capture.Text();
  EXPECT_EQ(init.code, -10);
  EXPECT_EQ(init.message, "output_w_ * output_h_ == 0");
  EXPECT_TRUE(m0->initialized_);
  EXPECT_FALSE(m1->initialized_);
}

TEST_F(SeamlessFacadeMetal, BufferBlendsReachTheMetalInstance) {
  SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(kMetal), vlm::PANO);
  // Before init the instance's own answer comes back unchanged.
  LogCapture capture;
  // The inputs are empty and the output is null here too, so -11 shows that the initialisation
  // check precedes the one for a null output, which gives -10 further down.
  lumo::aError e = f.blendImage(std::vector<CVPixelBufferRef>(), CVPixelBufferRef());
  capture.Text();
  EXPECT_EQ(e.code, -11);
  EXPECT_EQ(e.message, "!initialized_");

  tb_test::RingLayout layout;
  f.setMapSize(400, 200);
  f.setSpeed(vlm::FAST);
  // The output size has to be set before init, which fails while the width times the height is 0.
  ASSERT_EQ(f.SetOutputSize(400, 200).code, 0);
  ASSERT_EQ(f.init(tb_test::ringOffset(layout)).code, 0);
  std::vector<CVPixelBufferRef> in;
  for (const cv::Mat& bgr : tb_test::renderRing(layout)) {
    cv::Mat green;
    cv::extractChannel(bgr, green, 1);
    // The green channel serves as the luma plane. The chroma plane has half the rows and columns
    // with two interleaved channels, and 128 in both means no colour.
    CVPixelBufferRef b = lumo::testing_util::NewNv12PixelBuffer(
        green, cv::Mat(bgr.rows / 2, bgr.cols / 2, CV_8UC2, cv::Scalar::all(128)));
    ASSERT_NE(b, nullptr);
    in.push_back(b);
  }
  CVPixelBufferRef out = lumo::testing_util::MakePixelBuffer(
      400, 200, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(f.blendImage(in, out).code, 0);
  EXPECT_EQ(f.blendFrame(in, out).code, 0);
  CVPixelBufferLockBaseAddress(out, 0);
  // The Mat wraps the plane without copying, so it may be read only between the lock and the
  // unlock. The stride is passed because rows can be padded beyond 400 bytes.
  const cv::Mat y(200, 400, CV_8UC1, CVPixelBufferGetBaseAddressOfPlane(out, 0),
                  CVPixelBufferGetBytesPerRowOfPlane(out, 0));
  EXPECT_GT(cv::mean(y)[0], 20.0);
  CVPixelBufferUnlockBaseAddress(out, 0);
  // The instance's errors come back unchanged.
  capture = LogCapture();
  // The inputs are the ones that blended successfully above, so only the null output can cause
  // this error.
  e = f.blendFrame(in, nullptr);
  capture.Text();
  EXPECT_EQ(e.code, -10);
  EXPECT_EQ(e.message, "!output");
  for (CVPixelBufferRef b : in) CVPixelBufferRelease(b);
  CVPixelBufferRelease(out);
}

// The OpenCL row through the facade gives what the OpenCL class gives when driven as the
// facade drives it.
TEST(SeamlessFacadeOpencl, BgrRowBlendsAsItsClass) {
  if (!cv::ocl::haveOpenCL()) GTEST_SKIP() << "no OpenCL device";
  tb_test::RingLayout layout;
  const std::string offset = tb_test::ringOffset(layout);
  std::vector<cv::UMat> frames;
  // The clone gives each frame storage of its own, so it does not depend on the rendered Mat,
  // which is gone after the loop.
  for (const cv::Mat& m : tb_test::renderRing(layout)) frames.push_back(m.getUMat(cv::ACCESS_READ).clone());

  SeamlessBlender f(vlm::BGR_OPENCL, vlm::PANO);
  f.setSpeed(vlm::FAST);
  ASSERT_EQ(f.init(offset).code, 0);
  cv::UMat viaFacade(400, 800, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(f.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(viaFacade)}), 0);

  // Set up by hand to match the facade's single instance: the same layout, type and speed, and
  // index 0 of 1, all before init.
  OpenclSeamlessBlenderBGR direct;
  direct.setPanoType(vlm::PANO);
  direct.setBlenderType(vlm::BGR_OPENCL);
  direct.setInstanceIndex(0, 1);
  direct.setSpeed(vlm::FAST);
  ASSERT_EQ(direct.init(offset).code, 0);
  cv::UMat alone(400, 800, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(direct.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(alone)}), 0);

  const cv::Mat a = viaFacade.getMat(cv::ACCESS_READ).clone(), b = alone.getMat(cv::ACCESS_READ).clone();
  // Two black images would agree perfectly, so the comparison below means something only if the
  // panorama has content.
  EXPECT_GT(cv::mean(a)[0] + cv::mean(a)[1] + cv::mean(a)[2], 60.0);
  // For 8-bit data 45 dB is a mean squared error of about 2.06, or roughly 1.4 grey levels, so
  // small rounding differences pass.
  EXPECT_GE(cv::PSNR(a, b), 45.0);
  // Waits for queued OpenCL work before the images and blenders leave scope.
  cv::ocl::finish();
}

}  // namespace
