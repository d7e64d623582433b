// The belt maps' parallel tasks and row loops, and the static map operations run from two
// threads at once on outputs of their own (as the asynchronous map updater runs them).
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <thread>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

TEST(BeltConcurrency, InitAndStaticMapsOnTwoThreads) {
  SeamlessBlenderNV12 b;
  b.setSpeed(vlm::FAST);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(5));
  ASSERT_EQ(b.init(sb2_test::offsetOf(77)).code, 0);
  b.resetOpticalFlow();  // the belt masks with their row loops
  Peer p(b);
  const cv::Mat m = p.fisheye2SphereMap();
  const cv::Mat l = m(p.mapROI()[0]), r = m(p.mapROI()[1]);
  cv::Mat out[2][2];
  cv::Mat warped[2];
  const cv::Mat flow(p.leftFisheye2LineMap().size(), CV_32FC2, cv::Scalar(1.0f, 0.5f));
  auto run = [&](int k) {
    out[k][0].create(p.leftSphere2LineMap().size(), CV_32FC2);
    out[k][1].create(p.leftSphere2LineMap().size(), CV_32FC2);
    SeamlessBlenderImpl::getFisheye2LineMap(l, r, p.leftSphere2LineMap(),
                                            p.rightSphere2LineMap(), out[k][0], out[k][1]);
    warped[k] = l.clone();
    SeamlessBlenderImpl::getLeftLineSphereMap(out[k][0], flow, p.leftSphereAlpha(),
                                              p.leftLine2SphereMap(), warped[k], 0);
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  EXPECT_EQ(cv::norm(out[0][0], p.leftFisheye2LineMap(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(out[1][1], p.rightFisheye2LineMap(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(warped[0], warped[1], cv::NORM_INF), 0);
}

}  // namespace
