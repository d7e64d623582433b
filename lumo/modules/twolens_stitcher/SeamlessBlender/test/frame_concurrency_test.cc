// Two blenders on two threads: the per-frame work shares nothing between blenders (the Metal
// variant's timing totals are process-wide and atomic).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <thread>

#include "platform/metal/cpu_device.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderMetal;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

cv::Mat greyFrame(float roll) {
  twolens_rig::Camera cam;
  cam.roll[1] = roll;
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(cam), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Three video frames through a blender of type B with the FDS flow (CPU) or a flow double
// (Metal); the warped map.
template <typename B>
cv::Mat run(const cv::Mat& frame, bool metal) {
  B b;
  b.setSpeed(vlm::FAST);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(metal ? 4 : 5));
  if (b.init(sb2_test::offsetOf(14)).code != 0) return cv::Mat();
  if (metal) {
    Peer(b).flowStepForTest() = [](cv::Mat&, cv::Mat&, cv::Mat& lf, cv::Mat& rf, int) {
      lf.setTo(cv::Scalar(0.0, 1.0));
      rf.setTo(cv::Scalar(0.0, -1.0));
    };
  }
  for (int i = 0; i < 3; ++i) {
    if (b.setFrame(cv::InputArray(frame)) != 0) return cv::Mat();
  }
  return Peer(b).fisheye2SphereMap().clone();
}

template <typename B>
void expectSameOnTwoThreads(bool metal) {
  const cv::Mat a = greyFrame(0.0f), c = greyFrame(0.5f);
  const cv::Mat wantA = run<B>(a, metal), wantC = run<B>(c, metal);
  ASSERT_FALSE(wantA.empty());
  ASSERT_FALSE(wantC.empty());
  cv::Mat gotA, gotC;
  std::thread other([&] { gotC = run<B>(c, metal); });
  gotA = run<B>(a, metal);
  other.join();
  ASSERT_EQ(gotA.size(), wantA.size());
  ASSERT_EQ(gotC.size(), wantC.size());
  EXPECT_EQ(cv::norm(gotA, wantA, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(gotC, wantC, cv::NORM_INF), 0);
}

TEST(FrameConcurrency, TwoCpuBlenders) { expectSameOnTwoThreads<SeamlessBlenderNV12>(false); }

TEST(FrameConcurrency, TwoMetalBlenders) {
  MTLInstallCPUDevices({MTLCPUDeviceDescriptor()});
  expectSameOnTwoThreads<SeamlessBlenderMetal>(true);
}

}  // namespace
