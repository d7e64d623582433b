// End to end with the real engines: lens 1's view turned about the seam axis, the belt flow
// that the FDS flow and the dynamic stitcher measure, and how far the warp brings the lenses
// together over the blend band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using sb2_test::offsetOf;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

// Mean |lens 0 - lens 1| over the band, each lens sampled through its part of the map.
double disagreement(const cv::Mat& grey, const cv::Mat& map, Peer& p) {
  const cv::Mat m0 = map(p.mapROI()[0]), m1 = map(p.mapROI()[1]);
  const cv::Mat& alpha = p.leftSphereAlpha();
  double sum = 0;
  int n = 0;
  for (int r = 0; r < alpha.rows; ++r) {
    for (int c = 0; c < alpha.cols; ++c) {
      const float w = alpha.at<float>(r, c);
      if (!(w > 0 && w < 1)) continue;
      const cv::Vec2f a = m0.at<cv::Vec2f>(r, c), b = m1.at<cv::Vec2f>(r, c);
      if (!(a[0] > 0 && a[1] > 0 && b[0] > 0 && b[1] > 0)) continue;
      cv::Vec<uchar, 1> ga = cv::Vec<uchar, 1>::all(0), gb = ga;
      vlm::Transform::slerpNorm00(grey, a, ga, 1);
      vlm::Transform::slerpNorm00(grey, b, gb, 1);
      sum += std::abs(static_cast<int>(ga[0]) - static_cast<int>(gb[0]));
      ++n;
    }
  }
  return n ? sum / n : 0;
}

// Median vertical flow over the belt pixels both lenses see.
float medianRows(const cv::Mat& flow, const cv::Mat& left, const cv::Mat& right) {
  std::vector<float> v;
  for (int r = 0; r < flow.rows; ++r)
    for (int c = 0; c < flow.cols; ++c)
      if (left.at<uchar>(r, c) > 0 && right.at<uchar>(r, c) > 0)
        v.push_back(flow.at<cv::Vec2f>(r, c)[1]);
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Belt angles (degrees) of the belt rows that both lenses see and whose flow is zero wherever
// they do; the belt's rows run evenly from `start` to `end`.
std::vector<float> stillRowAngles(const cv::Mat& flow, const cv::Mat& left, const cv::Mat& right,
                                  float start, float end) {
  std::vector<float> angles;
  for (int r = 0; r < flow.rows; ++r) {
    bool both = false, moved = false;
    for (int c = 0; c < flow.cols; ++c) {
      if (left.at<uchar>(r, c) == 0 || right.at<uchar>(r, c) == 0) continue;
      both = true;
      const cv::Vec2f f = flow.at<cv::Vec2f>(r, c);
      if (f[0] != 0 || f[1] != 0) moved = true;
    }
    if (both && !moved) angles.push_back(start + (end - start) * (r + 0.5f) / flow.rows);
  }
  return angles;
}

// The rig's frame of `view` in grey, lens 1 turned half a degree about the seam axis beyond
// what the offset says.
cv::Mat turnedGrey(const std::function<cv::Vec3d(const cv::Vec3d&)>& view) {
  twolens_rig::Camera cam;
  cam.roll[1] = 0.5f;
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(cam, view), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The blender on the rig's offset, measuring the belt with flow `type` (5 the FDS flow, 4 the
// dynamic stitcher).
void startFlow(SeamlessBlenderNV12& b, int type) {
  b.setSpeed(vlm::SLOW);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(type));
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  if (type == 4) {
    ASSERT_EQ(b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  }
}

TEST(SeamlessEndToEnd, TurnedLensIsBroughtBackOverTheBand) {
  const cv::Mat grey = turnedGrey(twolens_rig::scene);
  for (int type : {5, 4}) {
    SeamlessBlenderNV12 b;
    ASSERT_NO_FATAL_FAILURE(startFlow(b, type));
    Peer p(b);
    const cv::Mat before = p.fisheye2SphereMap().clone();
    const double templateGap = disagreement(grey, before, p);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0) << type;
    const float rowsL = medianRows(p.leftFlow(), p.leftBeltImage(), p.rightBeltImage());
    const float rowsR = medianRows(p.rightFlow(), p.leftBeltImage(), p.rightBeltImage());
    const double seamlessGap = disagreement(grey, p.fisheye2SphereMap(), p);
    if (type == 5) {
      // 0.5 degrees are 4.5 belt rows; on the rig's smooth scene the flow finds about 3.
      EXPECT_GT(std::abs(rowsL), 2.0f) << rowsL;
      EXPECT_LT(std::abs(rowsL), 6.0f) << rowsL;
      EXPECT_LT(rowsL * rowsR, 0.0f) << rowsL << " " << rowsR;  // opposite directions
      EXPECT_LE(seamlessGap, 0.5 * templateGap) << seamlessGap << " vs " << templateGap;
    } else {
      // The dynamic stitcher drops weak texture: here it measures little, and must not make
      // the band worse.
      EXPECT_LE(seamlessGap, 1.05 * templateGap) << seamlessGap << " vs " << templateGap;
    }
  }
}

// On texture both flows find the turn (half a degree, about 4 belt rows) on every row of the
// band but where a hand holds the camera (within 10 degrees of the back, +-180, which the
// dynamic stitcher leaves out), and bring the lenses together there.
TEST(SeamlessEndToEnd, TurnedLensOnTextureIsBroughtBackOnEveryRow) {
  const cv::Mat grey = turnedGrey(twolens_rig::texturedScene);
  for (int type : {5, 4}) {
    SeamlessBlenderNV12 b;
    ASSERT_NO_FATAL_FAILURE(startFlow(b, type));
    Peer p(b);
    const double templateGap = disagreement(grey, p.fisheye2SphereMap().clone(), p);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0) << type;
    const double seamlessGap = disagreement(grey, p.fisheye2SphereMap(), p);
    EXPECT_LE(seamlessGap, 0.5 * templateGap) << type << ": " << seamlessGap << " vs "
                                               << templateGap;
    for (float angle : stillRowAngles(p.leftFlow(), p.leftBeltImage(), p.rightBeltImage(),
                                      p.beltStartAngle(), p.beltEndAngle())) {
      ASSERT_GE(std::abs(angle), 170.0f) << type << ": no flow at belt angle " << angle;
    }
  }
}

}  // namespace
