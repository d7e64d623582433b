// The asynchronous map updater beside the blender's own warp.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/AsyncMapUpdater.h"

namespace {

using sb2_test::offsetOf;
using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::AsyncMapUpdater;
using vlm::stitcher::SeamlessBlender;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

TEST(AsyncMapUpdater, OtherPlatformsHoldNothing) {
  AsyncMapUpdater updater(static_cast<vlm::PLATFORM>(2));
  EXPECT_FALSE(updater.hasImplementation());
  // Both maps start with equal values, so the zero norm at the end shows that the two calls, which
  // have no implementation to go to, changed neither map on its own.
  cv::Mat a(4, 4, CV_32FC2, cv::Scalar::all(0.3)), b = a.clone();
  startLog();
  updater.setFlow(a, b);
  updater.updateFisheye2SphereMapUsingLastFlow(a, b);
  EXPECT_NE(takeLog().find("lumo: no map updater for platform 2"), std::string::npos);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  EXPECT_TRUE(AsyncMapUpdater(static_cast<vlm::PLATFORM>(0)).hasImplementation());
}

TEST(AsyncMapUpdater, SameWarpAsTheBlender) {
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(twolens_rig::Camera()), grey, cv::COLOR_BGR2GRAY);
  SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
  f.setSpeed(vlm::FAST);
  f.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(0));
  ASSERT_EQ(f.init(offsetOf(14)).code, 0);
  auto& impl = *Peer::implementation(f);
  Peer p(impl);
  // The flow step is replaced by constant flows, non-zero and different for the two lenses. The
  // warp is then repeatable, and swapping the lenses would change the result.
  p.flowStepForTest() = [](cv::Mat& l, cv::Mat&, cv::Mat& lf, cv::Mat& rf, int) {
    lf.create(l.size(), CV_32FC2);
    rf.create(l.size(), CV_32FC2);
    lf.setTo(cv::Scalar(0.5, 2.5));
    rf.setTo(cv::Scalar(-0.5, -1.5));
  };
  // A stabilised map handed in: the line maps come from the same operation as the updater's.
  const cv::Mat stabilised = p.fisheye2SphereMap().clone();
  // The clone keeps stabilised apart from the map the blender warps, so it can serve below as the
  // unwarped start and reference.
  impl.setFisheye2SphereMap(stabilised.clone());

  AsyncMapUpdater updater(static_cast<vlm::PLATFORM>(0));
  updater.init(f);
  ASSERT_EQ(f.setFrame(grey), 0);
  cv::Mat f0, f1;
  f.getFlow(f0, f1);
  updater.setFlow(f0, f1);
  cv::Mat mine = stabilised.clone();
  // Both are views into mine, so an update in place shows up in the whole map. A reallocated
  // output would leave mine untouched, which is why the data pointer is compared as well.
  cv::Mat left = mine(p.mapROI()[0]), right = mine(p.mapROI()[1]);
  const uchar* leftData = left.data;
  updater.updateFisheye2SphereMapUsingLastFlow(left, right);
  EXPECT_EQ(left.data, leftData);
  EXPECT_EQ(left.size(), p.mapROI()[0].size());
  EXPECT_EQ(cv::norm(mine, p.fisheye2SphereMap(), cv::NORM_INF), 0);
  // Equality alone would also hold if neither side had warped anything, so the result must differ
  // from the start too.
  EXPECT_GT(cv::norm(mine, stabilised, cv::NORM_INF), 0);

  // The snapshot shares the blender's alphas: no band left, nothing warped.
  p.leftSphereAlpha().setTo(0);
  p.rightSphereAlpha().setTo(0);
  cv::Mat again = stabilised.clone();
  cv::Mat l2 = again(p.mapROI()[0]), r2 = again(p.mapROI()[1]);
  updater.updateFisheye2SphereMapUsingLastFlow(l2, r2);
  EXPECT_EQ(cv::norm(again, stabilised, cv::NORM_INF), 0);
}

}  // namespace
