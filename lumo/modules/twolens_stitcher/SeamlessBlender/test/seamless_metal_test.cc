// The Metal seamless blender on the CPU Metal device, beside the CPU blender.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "metal_test_util.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace vlm {
namespace stitcher {
// Every accessor returns a reference to the blender's own shared_ptr, so a test can compare it or
// reset it in place. The peer holds only a reference and must not outlive the blender.
class SeamlessBlenderMetalTestPeer {
 public:
  explicit SeamlessBlenderMetalTestPeer(SeamlessBlenderMetal& b) : b_(b) {}
  std::shared_ptr<lumo::MetalTexture>& left() { return b_.leftInputTexture; }
  std::shared_ptr<lumo::MetalTexture>& right() { return b_.rightInputTexture; }
  std::shared_ptr<lumo::MetalComputePipelineState>& pipeline() { return b_.mapLinePipeline; }

 private:
  SeamlessBlenderMetal& b_;
};
}  // namespace stitcher
}  // namespace vlm

namespace {

using sb2_test::offsetOf;
using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderMetal;
using vlm::stitcher::SeamlessBlenderNV12;
using MetalPeer = vlm::stitcher::SeamlessBlenderMetalTestPeer;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

// Renders a BGR frame with the rig camera and reduces it to one channel. The tests pass 240
// instead of the default 480 when they need a frame of another size.
cv::Mat greyFrame(int lensSize = 480, float roll = 0.0f) {
  twolens_rig::Camera cam;
  cam.lensSize = lensSize;
  cam.roll[1] = roll;
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(cam), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Stands in for the optical flow step. It zeroes both flows in place, so they keep the size and
// type they arrive with, and the resulting map no longer depends on a flow algorithm.
void noFlow(cv::Mat&, cv::Mat&, cv::Mat& lf, cv::Mat& rf, int) {
  lf.setTo(cv::Scalar::all(0));
  rf.setTo(cv::Scalar::all(0));
}

// Works for the Metal and the CPU blender alike, so both sides of a comparison get the same
// settings, offset and flow step. It has to return void because ASSERT_EQ leaves the function with
// a bare return; that return ends this helper, not the test that called it.
template <typename B>
void initWithDouble(B& b) {
  b.setSpeed(vlm::FAST);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  Peer(b).flowStepForTest() = noFlow;
}

// Size and type are compared first because cv::norm throws on arrays that differ in either.
// NORM_INF is the largest absolute difference, so zero means equal in each element, with no
// tolerance.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class SeamlessMetal : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so each blender the tests initialise finds a
  // Metal device.
  static void SetUpTestSuite() { MTLInstallCPUDevices({MTLCPUDeviceDescriptor()}); }
  // The CPU blender's belts and map for the same frame.
  void expectSameAsCpu(SeamlessBlenderMetal& metal, const cv::Mat& frame) {
    // A new CPU blender is built on each call. A Metal blender that has already taken several
    // frames is thus measured against one that has seen only this frame, and anything left over
    // from an earlier frame shows up as a difference.
    SeamlessBlenderNV12 cpu;
    initWithDouble(cpu);
    ASSERT_EQ(cpu.setFrame(cv::InputArray(frame)), 0);
    Peer m(metal), c(cpu);
    EXPECT_TRUE(same(m.leftBeltImage(), c.leftBeltImage()));
    EXPECT_TRUE(same(m.rightBeltImage(), c.rightBeltImage()));
    EXPECT_TRUE(same(m.fisheye2SphereMap(), c.fisheye2SphereMap()));
  }
};

TEST_F(SeamlessMetal, BeltsAsTheCpuRemap) {
  const cv::Mat grey = greyFrame();
  SeamlessBlenderMetal b;
  initWithDouble(b);
  MetalPeer mp(b);
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  // Two all-black belts would also compare equal, so this first makes sure that the belt has
  // content.
  EXPECT_GT(cv::countNonZero(Peer(b).leftBeltImage()), 0);
  expectSameAsCpu(b, grey);
  EXPECT_EQ(mp.left(), mp.right());  // one image: one texture for both lenses

  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  ASSERT_EQ(b.setFrame(cv::InputArray(bgr)), 0);
  // Three equal channels turn back into the same grey, as the BGR weights sum to one: 100, 100,
  // 100 gives 100. The grey frame is therefore still the right reference.
  expectSameAsCpu(b, grey);

  // A frame of another size: new textures of its size, belts of the new frame.
  const cv::Mat small = greyFrame(240);
  ASSERT_EQ(b.setFrame(cv::InputArray(small)), 0);
  expectSameAsCpu(b, small);

  // Two images after one: the right lens gets a texture of its own.
  ASSERT_EQ(b.setFrame(grey, grey), 0);
  EXPECT_NE(mp.left(), mp.right());
  expectSameAsCpu(b, grey);

  startLog();
  // Four channels and a Scalar in place of an image are both refused with -1, but each must leave
  // its own message in the log.
  EXPECT_EQ(b.setFrame(cv::InputArray(cv::Mat(grey.size(), CV_8UC4, cv::Scalar::all(1)))), -1);
  EXPECT_EQ(b.setFrame(cv::InputArray(cv::Scalar(1))), -1);
  const std::string log = takeLog();
  EXPECT_NE(log.find("invalid input image channel:4"), std::string::npos) << log;
  EXPECT_NE(log.find("setFrame invalid input"), std::string::npos) << log;
}

TEST_F(SeamlessMetal, PixelBuffersAreWrappedOnce) {
  const cv::Mat grey = greyFrame();
  CVPixelBufferRef a = lumo::testing_util::MakePixelBuffer(grey.cols, grey.rows,
                                                           kCVPixelFormatType_OneComponent8);
  CVPixelBufferRef c = lumo::testing_util::MakePixelBuffer(grey.cols, grey.rows,
                                                           kCVPixelFormatType_OneComponent8);
  ASSERT_TRUE(a && c);
  for (CVPixelBufferRef p : {a, c}) {
    CVPixelBufferLockBaseAddress(p, 0);
    // Rows of a pixel buffer may be padded, so the Mat takes the buffer's own stride instead of
    // the width. copyTo writes through to the buffer only because size and type already match;
    // otherwise it would allocate new memory and leave the buffer unfilled. The base address is
    // valid only between lock and unlock.
    cv::Mat plane(grey.rows, grey.cols, CV_8UC1, CVPixelBufferGetBaseAddress(p),
                  CVPixelBufferGetBytesPerRow(p));
    grey.copyTo(plane);
    CVPixelBufferUnlockBaseAddress(p, 0);
  }
  {
    SeamlessBlenderMetal b;
    initWithDouble(b);
    MetalPeer mp(b);
    ASSERT_EQ(b.setFrame(static_cast<void*>(a), static_cast<void*>(a)), 0);
    expectSameAsCpu(b, grey);
    // These are copies, since auto drops the reference the peer returns; a reference would only
    // compare the member with itself. They also keep the old textures alive, so a new one cannot
    // turn up at the same address.
    const auto left = mp.left(), right = mp.right();
    ASSERT_TRUE(left && right);
    ASSERT_EQ(b.setFrame(static_cast<void*>(a), static_cast<void*>(a)), 0);
    EXPECT_EQ(mp.left(), left);
    EXPECT_EQ(mp.right(), right);
    // Only the right buffer changes, so the left wrap must stay and the right one must be
    // replaced. Both buffers hold the same pixels, so the expected belts are still those of grey.
    ASSERT_EQ(b.setFrame(static_cast<void*>(a), static_cast<void*>(c)), 0);
    EXPECT_EQ(mp.left(), left);
    EXPECT_NE(mp.right(), right);
    expectSameAsCpu(b, grey);
    // A CPU frame after pixel buffers uploads into textures of its own, not into a's memory.
    const cv::Mat small = greyFrame(240);
    ASSERT_EQ(b.setFrame(cv::InputArray(small)), 0);
    expectSameAsCpu(b, small);
  }  // the blender's wraps go before the buffers
  CVPixelBufferRelease(a);
  CVPixelBufferRelease(c);
}

TEST_F(SeamlessMetal, FailuresAreReported) {
  const cv::Mat grey = greyFrame();
  {  // No dynamic stitcher yet: nothing computed, through the facade too.
    vlm::stitcher::SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(19), vlm::PANO);
    f.setSpeed(vlm::FAST);
    f.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
    ASSERT_EQ(f.init(offsetOf(14)).code, 0);
    EXPECT_EQ(f.setFrame(grey), -1);
  }
  // A belt pass that cannot be encoded: -1, the map untouched, rather than a flow of old belts.
  SeamlessBlenderMetal b;
  initWithDouble(b);
  int calls = 0;
  // Replaces noFlow with a step that only counts, so zero calls at the end shows that setFrame
  // stopped before the flow. Dropping the pipeline after a good init is what makes the belt pass
  // fail.
  Peer(b).flowStepForTest() = [&](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, int) { ++calls; };
  MetalPeer(b).pipeline().reset();
  // Without the clone, before would share pixels with the blender's map and the final comparison
  // could not fail.
  const cv::Mat before = Peer(b).fisheye2SphereMap().clone();
  cv::Mat lb, rb;
  EXPECT_EQ(b.MapLineImage(lb, rb).code, -30);
  EXPECT_EQ(b.MapLineImage(lb, rb).message, "ConfigKernelMapLineImage");
  EXPECT_EQ(b.setFrame(cv::InputArray(grey)), -1);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(same(Peer(b).fisheye2SphereMap(), before));
}

TEST(SeamlessMetalProcess, NoDeviceAndTimingRecords) {
  // A fresh process is needed because the first case must run before a device is installed, and
  // the fixture above installs one for its whole process. The lambda returns an empty string on
  // success and otherwise the reason, with the captured log where there is one.
  lumo::testing_util::ExpectInFreshProcess([]() -> std::string {
    {
      SeamlessBlenderMetal none;
      none.setSpeed(vlm::FAST);
      const lumo::aError e = none.init(offsetOf(14));
      if (e.code != -30 || e.message != "context") return "init without a device: " + e.message;
    }
    MTLInstallCPUDevices({MTLCPUDeviceDescriptor()});
    const cv::Mat grey = greyFrame();
    SeamlessBlenderMetal b;
    b.setSpeed(vlm::FAST);
    if (b.init(offsetOf(14)).code != 0) return "init";
    Peer(b).flowStepForTest() = noFlow;
    lumo::testing_util::LogCapture first;
    b.setFrame(cv::InputArray(grey));
    const std::string one = first.Text();
    if (one.find("MapLineImage:") != std::string::npos) return "first call logged: " + one;
    // The leading space in some of the searched names makes them match a whole field inside a
    // record, not the tail of a longer name.
    if (one.find("SetFrame upload:") == std::string::npos ||
        one.find(" GetFish2SphereMap:") == std::string::npos) {
      return "no frame record: " + one;
    }
    // Each call gets its own capture, so a record is tied to the call that wrote it. MapLineImage
    // must be absent after the first setFrame and present after the second.
    lumo::testing_util::LogCapture second;
    b.setFrame(grey, grey);
    const std::string two = second.Text();
    for (const char* text : {"MapLineImage:", " Download:", " average:", "setFrame prepare:",
                             " upload:"}) {
      if (two.find(text) == std::string::npos) return std::string("missing ") + text + ": " + two;
    }
    lumo::testing_util::LogCapture vane;
    // The clone keeps the argument from sharing pixels with the map that the blender is about to
    // set.
    b.setFisheye2SphereMapForStillVane(Peer(b).fisheye2SphereMap().clone());
    const std::string three = vane.Text();
    if (three.find("SetMapForStillVane total:") == std::string::npos ||
        three.find(" GetFish2LineMap:") == std::string::npos) {
      return "no still-vane record: " + three;
    }
    return "";
  });
}

}  // namespace
