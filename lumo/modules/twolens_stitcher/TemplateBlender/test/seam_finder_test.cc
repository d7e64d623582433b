// The seam finder: its thresholds and normalisation, the rotation maps, the cut order, the
// rewritten alphas, nothing carried between frames, and the refused inputs.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "twolens_rig.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/TemplateBlender/SeamFinder.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

using twolens_rig::Camera;
using vlm::SeamFinder;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderTestPeer;

// Panorama size handed to setMapSize by Rig. The tests also use it for expected sizes and column
// offsets, so it has to match what the blender builds.
constexpr int kW = 160, kH = 80;

TEST(SeamFinder, ThresholdAndNormalisation) {
  cv::Mat alpha(1, 3, CV_32F);
  alpha.at<float>(0) = 0.2f;                             // 0.20000000298 > 0.2
  // The largest float below 0.2f. Together with the entry above it fixes the cut-off to a single
  // float step.
  alpha.at<float>(1) = std::nextafter(0.2f, 0.0f);       // 0.19999998808
  alpha.at<float>(2) = 1.0f;
  cv::Mat mask;
  SeamFinder::getMaskFromAlpha(alpha, mask, 8);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(mask.at<uchar>(0), 255);
  EXPECT_EQ(mask.at<uchar>(1), 0);
  EXPECT_EQ(mask.at<uchar>(2), 255);

  // Column 0 is divided by the sum over both lenses: 0.3 / 1.2 = 0.25 and 0.9 / 1.2 = 0.75. Column
  // 1 sums to zero and must stay exactly 0; a plain division would give NaN, which fails any
  // equality check.
  std::vector<cv::Mat> pair = {(cv::Mat_<float>(1, 2) << 0.3f, 0.0f),
                               (cv::Mat_<float>(1, 2) << 0.9f, 0.0f)};
  SeamFinder::normalizeAlpha(pair, 8);
  EXPECT_FLOAT_EQ(pair[0].at<float>(0), 0.25f);
  EXPECT_FLOAT_EQ(pair[1].at<float>(0), 0.75f);
  EXPECT_EQ(pair[0].at<float>(1), 0.0f);
  EXPECT_EQ(pair[1].at<float>(1), 0.0f);
}

// Blender with the seam finder switched on. The blender is declared before the peer because the
// peer is built from a reference to it. Size, type, angle and flag are set before init. The
// constructor uses EXPECT, since gtest's ASSERT macros cannot be used there, so a failed init is
// reported but the test still runs on.
struct Rig {
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer{blender};
  Camera cam;
  Rig() {
    cam.lensSize = 160;
    blender.setMapSize(kW, kH);
    blender.setBlenderType(vlm::BGR_CPU);
    blender.setBlendAngle(20.0f);
    blender.setSeamFinderFlag(true);
    EXPECT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
  }
};

TEST(SeamFinder, RotationMapsInvertEachOther) {
  Rig rig;
  SeamFinder f;
  f.setSphereMap(rig.blender.getSphereMap());
  const cv::Mat& fwd = f.getRotationMap();
  const cv::Mat& back = f.getRotationMapBack();
  ASSERT_EQ(fwd.size(), cv::Size(kW, kH));
  double worst = 0;
  // Five pixels on every side are left out, so the bound below says nothing about the poles or the
  // columns at the panorama's edge.
  for (int r = 5; r < kH - 5; ++r) {
    for (int c = 5; c < kW - 5; ++c) {
      const cv::Vec2f p = fwd.at<cv::Vec2f>(r, c);
      cv::Vec2f q;
      // Looks up the backward map at the point the forward map gave for (c, r); inverse maps bring
      // q back to about (c, r).
      vlm::Transform::slerp10(back, p, q, 2);
      const double dx = std::fabs(q[0] - c), dy = std::fabs(q[1] - r);
      // Columns are cyclic, so the shorter way round counts: column 154 coming back at 2 has dx
      // 152 but is only 160 - 152 = 8 away. Rows do not wrap.
      worst = std::max(worst, std::max(std::min(dx, kW - dx), dy));
    }
  }
  EXPECT_LT(worst, 1.5);
}

TEST(SeamFinder, CutsRewriteTheAlphasAndNothingCarriesOver) {
  Rig rig;
  // Cloned because blending rewrites the alphas and a plain cv::Mat copy shares its pixels.
  const cv::Mat base0 = rig.peer.leftAlpha().clone(), base1 = rig.peer.rightAlpha().clone();
  cv::Mat frame = twolens_rig::renderFrame(rig.cam);
  cv::Mat pano(kH, kW, CV_8UC3);
  ASSERT_EQ(rig.blender.blendImage(frame, pano), 0);
  const cv::Mat a0 = rig.peer.leftAlpha().clone(), a1 = rig.peer.rightAlpha().clone();
  const cv::Mat* base[2] = {&base0, &base1};
  const cv::Mat* after[2] = {&a0, &a1};
  for (int l = 0; l < 2; ++l) {
    SCOPED_TRACE(l);
    // Never above the lens's alpha before, steps of at most 0.01 between 4-neighbours.
    cv::Mat over = *after[l] > *base[l] + 1e-6;
    EXPECT_EQ(cv::countNonZero(over), 0);
    // Shifted views give neighbour differences one column narrower than the panorama; the step
    // from the last column back to column 0 is not checked.
    cv::Mat dx = cv::abs(after[l]->colRange(1, kW) - after[l]->colRange(0, kW - 1));
    cv::Mat dy = cv::abs(after[l]->rowRange(1, kH) - after[l]->rowRange(0, kH - 1));
    // Where the base itself is steeper, the minimum with it decides.
    cv::Mat bx = cv::abs(base[l]->colRange(1, kW) - base[l]->colRange(0, kW - 1));
    cv::Mat by = cv::abs(base[l]->rowRange(1, kH) - base[l]->rowRange(0, kH - 1));
    // The limit is chosen per pixel: where the base steps by 0.05 the result may too, where it is
    // flat only 0.01 is allowed. The 1e-5 absorbs float rounding.
    EXPECT_EQ(cv::countNonZero(dx > cv::max(bx, 0.01f) + 1e-5), 0);
    EXPECT_EQ(cv::countNonZero(dy > cv::max(by, 0.01f) + 1e-5), 0);
  }
  // The cut gives every overlap pixel to one lens: somewhere a lens that had weight lost it.
  EXPECT_GT(cv::countNonZero((base0 > 0.3f) & (a0 == 0.0f)) +
                cv::countNonZero((base1 > 0.3f) & (a1 == 0.0f)),
            0);

  // Another frame first, then the same frame again: the same alphas.
  cv::Mat other;
  // Turned upside down, so the frame in between gives the finder different content to cut through.
  cv::flip(frame, other, 0);
  ASSERT_EQ(rig.blender.blendImage(other, pano), 0);
  ASSERT_EQ(rig.blender.blendImage(frame, pano), 0);
  // Compared without tolerance: starting from the previous frame's alphas instead of the base ones
  // would show up here.
  EXPECT_EQ(cv::norm(rig.peer.leftAlpha(), a0, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rig.peer.rightAlpha(), a1, cv::NORM_INF), 0.0);
}

TEST(SeamFinder, TwoCutsPerFrameAndZeroWhereTheClosedCutIsZero) {
  Rig rig;
  SeamFinder f;
  std::vector<cv::Mat> alphas = {rig.peer.leftAlpha(), rig.peer.rightAlpha()};
  cv::Mat l, r;
  rig.blender.getLeftMap(l);
  rig.blender.getRightMap(r);
  f.setSphereMap(rig.blender.getSphereMap());
  f.setEye2SphereAlpha(alphas);
  f.setEye2SphereMap({l, r});
  const cv::Mat frame = twolens_rig::renderFrame(rig.cam);
  // One image per lens is expected, so the full frame is passed twice, after the sphere map,
  // alphas and lens maps are set.
  ASSERT_TRUE(f.setImage({frame, frame}));
  EXPECT_EQ(f.cutCount(), 2);
  // Outside what a lens sees its turned map is (0, 0) and its alpha ends at 0.
  const cv::Mat& turned = f.getRotEye2SphereMaps()[0];
  const cv::Mat& mask = f.getRotMasks()[0];
  for (int y = 0; y < turned.rows; ++y) {
    for (int x = 0; x < turned.cols; ++x) {
      if (mask.at<uchar>(y, x) == 0) {
        EXPECT_EQ(turned.at<cv::Vec2f>(y, x), cv::Vec2f(0, 0));
      }
    }
  }
  // Where lens 1 has full weight, lens 0 must have none: the pair (0.3, 1.0) would count as an
  // error, (0.3, 0.7) would not.
  EXPECT_EQ(cv::countNonZero((alphas[0] > 0.0f) & (alphas[1] >= 1.0f)), 0);
}

TEST(SeamFinder, RefusesCountsItCannotCut) {
  Rig rig;
  SeamFinder f;
  cv::Mat a = rig.peer.leftAlpha().clone(), b = rig.peer.rightAlpha().clone(),
          c = cv::Mat::zeros(kH, kW, CV_32F);
  cv::Mat l, r;
  rig.blender.getLeftMap(l);
  rig.blender.getRightMap(r);
  f.setSphereMap(rig.blender.getSphereMap());
  // These headers share pixels with a, b and c, so a write to the first alpha would show in the
  // comparison with the copy taken below.
  std::vector<cv::Mat> three = {a, b, c};
  f.setEye2SphereAlpha(three);
  f.setEye2SphereMap({l, r, r});
  const cv::Mat frame = twolens_rig::renderFrame(rig.cam);
  const cv::Mat before = a.clone();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.setImage({frame, frame, frame}));  // odd lens count
  // Three lenses are still set here, yet the log must name the image count, so that check may not
  // be hidden behind an early return for the odd lens count.
  EXPECT_FALSE(f.setImage({frame, frame}));         // fewer images than lenses
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("odd lens count"), std::string::npos);
  EXPECT_NE(log.find("image count"), std::string::npos);
  EXPECT_EQ(cv::norm(a, before, cv::NORM_INF), 0.0);
  EXPECT_EQ(f.cutCount(), 0);
}

}  // namespace
