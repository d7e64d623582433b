/*
 * Checks how colour gains for two lenses are worked out from the area both lenses see. A test sets
 * the offset, sphere map, alphas and maps first, then passes the lens images to setImage, which
 * does the work, and reads the result through getBGRAlpha. That result is one float image with the
 * gains of lens 0 above those of lens 1. The method type decides what setImage produces: 1 fills
 * the gains, 2 fits tone tables instead, and 0 leaves the gains alone. Expected values come from a
 * pixel-by-pixel reference, from OpenCV's block compensator and from cases small enough to work
 * out by hand.
 */
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include <cmath>
#include <memory>

#include "two_lens_rig.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using two_lens_rig::Rig;

constexpr int kWidth = 256, kHeight = 128, kLens = 128;

// Built on the first call and then shared by the tests as a constant, so a test that needs
// different maps passes its own to setUpAdjustment.
const Rig& rig() {
  static const Rig r = two_lens_rig::makeRig(kWidth, kHeight, kLens, 200.0f, 3);
  return r;
}

// For direction components within -1 to 1 the channels stay in 50 to 130, 80 to 140 and 15 to 125,
// clear of both ends of the 8-bit range.
cv::Vec3f smoothScene(const cv::Vec3f& d) {
  return cv::Vec3f(90 + 40 * d[1], 110 + 30 * d[2], 70 + 35 * d[1] * d[2] + 20 * d[0]);
}

// Maps are a separate argument so that tests can pass repeated, resized or missing ones while the
// rest of the set-up stays that of the rig.
std::unique_ptr<vlm::ColorAdjustment> setUpAdjustment(const Rig& r, std::vector<cv::Mat> maps) {
  auto adjust = std::make_unique<vlm::ColorAdjustment>();
  vlm::Offset offset;
  offset.setOffset(r.offsetText);
  adjust->setOffset(offset);
  adjust->setSphereMap(r.sphere);
  std::vector<cv::Mat> alphas = r.alphas;
  adjust->setEye2SphereAlpha(alphas);
  adjust->setEye2SphereMap(maps);
  return adjust;
}

// Returns the header getBGRAlpha hands out, which shares its pixels with the object. A test that
// needs the old values after another setImage has to clone them.
cv::Mat gains(vlm::ColorAdjustment& adjust) {
  cv::Mat out;
  adjust.getBGRAlpha(out);
  return out;
}

// The largest absolute deviation over all pixels and channels, so a result of 0 means that each
// value is exact.
double maxDistanceFrom(const cv::Mat& image, double value) {
  return cv::norm(image, cv::Mat(image.size(), image.type(), cv::Scalar::all(value)),
                  cv::NORM_INF);
}

TEST(ColorAdjustment, GainsAreZeroUntilAMeanAdjustment) {
  auto adjust = setUpAdjustment(rig(), rig().maps);
  cv::Mat g = gains(*adjust);
  ASSERT_EQ(g.type(), CV_32FC3);
  ASSERT_EQ(g.size(), cv::Size(kWidth, 2 * kHeight));
  EXPECT_EQ(cv::norm(g, cv::NORM_INF), 0.0);
  const std::vector<cv::Mat> lenses = {two_lens_rig::renderLens(rig(), 0, smoothScene, 1.0f),
                                       two_lens_rig::renderLens(rig(), 1, smoothScene, 0.8f)};
  adjust->setMethodType(0);
  adjust->setImage(lenses);
  EXPECT_EQ(cv::norm(gains(*adjust), cv::NORM_INF), 0.0);
  // The gain image is shared: a later adjustment shows through the header handed out.
  adjust->setMethodType(1);
  adjust->setImage(lenses);
  EXPECT_GT(cv::norm(g, cv::NORM_INF), 0.5);
}

// Both lenses read the same lens positions, so their rotated views are equal to the bit (a
// bilinear sample of a flat image can truncate to one level below it).
std::vector<cv::Mat> sameMaps() { return {rig().maps[0], rig().maps[0]}; }

TEST(ColorAdjustment, EqualOverlapColoursGiveUnitGains) {
  auto adjust = setUpAdjustment(rig(), sameMaps());
  const cv::Mat grey(kLens, kLens, CV_8UC3, cv::Scalar(60, 120, 200));
  adjust->setImage({grey, grey});
  // With equal means a / avg is exactly 1, the slope of the ramp is 0 and the gain is 1 with no
  // rounding error.
  EXPECT_EQ(maxDistanceFrom(gains(*adjust), 1.0), 0.0);

  // 16-bit one-channel images: channels 1 and 2 have zero means on both lenses, so their
  // average becomes 1 and both ramps rise to about 4.
  const cv::Mat grey16(kLens, kLens, CV_16UC1, cv::Scalar(3000));
  adjust->setImage({grey16, grey16});
  std::vector<cv::Mat> channels;
  cv::split(gains(*adjust), channels);
  EXPECT_EQ(maxDistanceFrom(channels[0], 1.0), 0.0);
  double top = 0;
  cv::minMaxLoc(channels[1], nullptr, &top);
  // With a mean of 0 and an average of 1 the slope is 4 / 128. The ramp starts at row 32 and
  // climbs for 95 rows up to row 127, which gives 1 + 95 / 32 = 3.97.
  EXPECT_NEAR(top, 4.0, 0.1);
}

// The pixel-by-pixel form of the mean adjustment, from the public steps.
cv::Mat directMeanAdjustment(vlm::ColorAdjustment& adjust, const Rig& r,
                             const std::vector<cv::Mat>& lenses) {
  // The means and ramps are worked out in a panorama pitched by 90 degrees; fwd leads into that
  // view and bwd takes the finished ramps back.
  cv::Mat fwd(r.sphere.size(), CV_32FC2), bwd(r.sphere.size(), CV_32FC2);
  cv::Mat rot = cv::Mat::eye(3, 3, CV_32FC1);
  vlm::Transform::rotPitch(90, rot.ptr<float>());
  adjust.getRotMap(fwd, rot);
  // Back to the identity first, so nothing of the +90 matrix is left in the -90 one.
  rot = cv::Mat::eye(3, 3, CV_32FC1);
  vlm::Transform::rotPitch(-90, rot.ptr<float>());
  adjust.getRotMap(bwd, rot);
  cv::Mat masks[2], views[2];
  for (int i = 0; i < 2; ++i) {
    cv::Mat alpha = cv::Mat::zeros(r.alphas[i].size(), CV_32FC1);
    // Mode 2 wraps columns and clamps rows, as a panorama needs. Pixels without a valid position
    // are not written, which is why alpha starts as zeros.
    vlm::Transform::getImageT<cv::Vec<float, 1>>(r.alphas[i], alpha, fwd, 2, 0);
    adjust.getMaskFromAlpha(alpha, masks[i]);
  }
  // Nonzero just where both lenses cover the pixel. The views below are sampled under this mask
  // and stay black elsewhere.
  const cv::Mat overlap = masks[0].mul(masks[1]);
  for (int i = 0; i < 2; ++i) {
    cv::Mat map = cv::Mat::zeros(r.maps[i].size(), CV_32FC2);
    vlm::Transform::getImageT<cv::Vec2f>(r.maps[i], map, fwd, 2, 0);
    views[i] = cv::Mat::zeros(map.size(), CV_8UC3);
    vlm::Transform::getImageT<cv::Vec3b>(lenses[i], views[i], map, overlap, 0, 1);
  }
  // meanImage averages over bands of rows, so the images are transposed to turn panorama columns
  // into rows.
  const cv::Mat t0 = views[0].t(), t1 = views[1].t(), tm = overlap.t();
  // For 256 columns, 256 / 20 is 12 and hw is 6: the band for column k runs from k - 6 to k + 6
  // and may pass either end, where meanImage wraps it.
  const int wp = r.width, hp = r.height, hw = (wp / 20) / 2;
  std::vector<cv::Vec3f> m0(wp), m1(wp);
  for (int k = 0; k < wp; ++k) {
    cv::Scalar a, b;
    // The first pass takes nearly all pairs and gives rough means. Their largest channel
    // difference d then sets the limit of the second pass, which drops pairs that differ far more
    // than the lenses do on average: d = 18.7 gives a limit of 48.
    adjust.meanImage(t0, t1, tm, a, b, k - hw, k + hw, 255);
    const double d = std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]),
                               std::fabs(a[2] - b[2])});
    adjust.meanImage(t0, t1, tm, a, b, k - hw, k + hw, static_cast<int>(30 + d));
    m0[k] = cv::Vec3f(float(a[0]), float(a[1]), float(a[2]));
    m1[k] = cv::Vec3f(float(b[0]), float(b[1]), float(b[2]));
  }
  cv::Mat ramp[2] = {cv::Mat(hp, wp, CV_32FC3), cv::Mat(hp, wp, CV_32FC3)};
  const float start = static_cast<float>(hp) / 4.0f;
  for (int k = 0; k < wp; ++k) {
    for (int ch = 0; ch < 3; ++ch) {
      float sa = 0, sb = 0;
      // A circular mean over 21 columns, so the ramps do not jump at the panorama's edge. For k =
      // 0 and 256 columns it starts at column 246 and ends at column 10.
      for (int i = 0; i <= 20; ++i) {
        sa += m0[(k - 10 + i + wp) % wp][ch];
        sb += m1[(k - 10 + i + wp) % wp][ch];
      }
      const float a = float(sa * (1.0 / 21.0)), b = float(sb * (1.0 / 21.0));
      float avg = (a + b) * 0.5f;
      // Guards the divisions below; written as a negation, it also catches NaN.
      if (!(avg > 0)) avg = 1;
      // Take means of 100 and 80 with 128 rows: avg is 90 and the slopes are about -0.0035 and
      // 0.0035. At row 64 lens 0 is 32 steps up its ramp with gain 0.889, lens 1 is 31 steps up
      // with gain 1.108, so both colours come to about 89 in the middle.
      const float s0 = float((1 - a / avg) * 4.0f * (1.0 / hp));
      const float s1 = float((1 - b / avg) * 4.0f * (1.0 / hp));
      for (int j = 0; j < hp; ++j) {
        // The gain of lens 0 stays 1 through the first quarter of the rows and then changes by one
        // slope per row; lens 1 mirrors this from the bottom.
        const int u0 = int(std::max(j - start, 0.0f));
        const int u1 = int(std::max((hp - 1 - j) - start, 0.0f));
        // A steep falling ramp could pass below zero, and a negative gain would be meaningless, so
        // it stops at 0.
        ramp[0].at<cv::Vec3f>(j, k)[ch] = std::max(s0 * u0 + 1, 0.0f);
        ramp[1].at<cv::Vec3f>(j, k)[ch] = std::max(s1 * u1 + 1, 0.0f);
      }
    }
  }
  cv::Mat out(2 * hp, wp, CV_32FC3);
  for (int i = 0; i < 2; ++i) {
    cv::Mat view = out.rowRange(i * hp, (i + 1) * hp);
    // The remap skips positions that are not positive in both coordinates. Those pixels keep the
    // unturned ramp copied here.
    ramp[i].copyTo(view);
    vlm::Transform::getImageT<cv::Vec3f>(ramp[i], view, bwd, 0, 0);
  }
  return out;
}

TEST(ColorAdjustment, GainsEqualThePixelByPixelForm) {
  auto adjust = setUpAdjustment(rig(), rig().maps);
  const std::vector<cv::Mat> lenses = {two_lens_rig::renderLens(rig(), 0, smoothScene, 1.0f),
                                       two_lens_rig::renderLens(rig(), 1, smoothScene, 0.8f)};
  adjust->setImage(lenses);
  const cv::Mat expected = directMeanAdjustment(*adjust, rig(), lenses);
  // No tolerance is given, so the mix of float and double in the reference and the order of its
  // operations are part of what is expected.
  EXPECT_EQ(cv::norm(gains(*adjust), expected, cv::NORM_INF), 0.0);
}

// Colours of each lens seen at every panorama pixel, and where each lens covers it.
void panoramaViews(const Rig& r, const std::vector<cv::Mat>& lenses, cv::Mat views[2]) {
  for (int i = 0; i < 2; ++i) {
    views[i] = cv::Mat::zeros(r.height, r.width, CV_8UC3);
    // The full mask selects the masked form of the remap, which accepts any position but (0, 0),
    // whereas the plain form needs both coordinates above 0.
    vlm::Transform::getImageT<cv::Vec3b>(lenses[i], views[i], r.maps[i],
                                         cv::Mat(r.height, r.width, CV_8UC1, 255), 0, 1);
  }
}

// Mean |lens 0 - lens 1| over the overlap relative to the mean colour there.
double boundaryStep(const Rig& r, const cv::Mat& c0, const cv::Mat& c1) {
  double diff = 0, level = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const float a = r.alphas[0].at<float>(y, x);
      // Keeps to the blend zone, where the weight lies strictly between 0 and 1.
      if (!(a > 0 && a < 1)) continue;
      for (int ch = 0; ch < 3; ++ch) {
        diff += std::fabs(c0.at<cv::Vec3f>(y, x)[ch] - c1.at<cv::Vec3f>(y, x)[ch]);
        level += 0.5 * (c0.at<cv::Vec3f>(y, x)[ch] + c1.at<cv::Vec3f>(y, x)[ch]);
      }
    }
  }
  // If lens 1 had 0.8 of the level of lens 0 everywhere, the step would be 0.2 / 0.9 = 0.22. At
  // least one blend pixel is needed, as the quotient is otherwise 0 / 0.
  return diff / level;
}

TEST(ColorAdjustment, DarkenedLensMeetsAtTheBoundaryAsWellAsBlocksGainCompensation) {
  const Rig& r = rig();
  auto adjust = setUpAdjustment(r, r.maps);
  const std::vector<cv::Mat> lenses = {two_lens_rig::renderLens(r, 0, smoothScene, 1.0f),
                                       two_lens_rig::renderLens(r, 1, smoothScene, 0.8f)};
  adjust->setImage(lenses);
  const cv::Mat g = gains(*adjust);
  cv::Mat views[2];
  panoramaViews(r, lenses, views);
  cv::Mat plain[2], ours[2];
  for (int i = 0; i < 2; ++i) {
    views[i].convertTo(plain[i], CV_32FC3);
    // Rows 0 to height - 1 of the gain image belong to lens 0, the next height rows to lens 1.
    ours[i] = plain[i].mul(g.rowRange(i * r.height, (i + 1) * r.height));
  }
  const double before = boundaryStep(r, plain[0], plain[1]);
  const double after = boundaryStep(r, ours[0], ours[1]);

  cv::detail::BlocksGainCompensator peer;
  // Both views already span the whole panorama, so they share one corner and the masks alone say
  // where they overlap.
  std::vector<cv::Point> corners(2, cv::Point(0, 0));
  std::vector<cv::UMat> images(2), masks(2);
  std::vector<std::pair<cv::UMat, uchar>> weighted(2);
  for (int i = 0; i < 2; ++i) {
    views[i].copyTo(images[i]);
    cv::Mat mask = r.alphas[i] > 0;
    mask.copyTo(masks[i]);
    weighted[i] = {masks[i], uchar(255)};
  }
  peer.feed(corners, images, weighted);
  cv::Mat peerViews[2];
  for (int i = 0; i < 2; ++i) {
    // apply works in place on the copies in images, so views keep the uncorrected colours.
    peer.apply(i, corners[i], images[i], masks[i]);
    images[i].getMat(cv::ACCESS_READ).convertTo(peerViews[i], CV_32FC3);
  }
  const double peerStep = boundaryStep(r, peerViews[0], peerViews[1]);
  RecordProperty("step_before", std::to_string(before));
  RecordProperty("step_ours", std::to_string(after));
  RecordProperty("step_blocks_gain", std::to_string(peerStep));
  // Makes sure there is a visible step to remove; without it the two checks below could pass on
  // images that already match.
  EXPECT_GT(before, 0.15);
  EXPECT_LE(after, peerStep);
  EXPECT_LT(after, 0.03);
}

TEST(ColorAdjustment, RimFactorsFollowTheLensRadius) {
  const Rig& r = rig();
  vlm::Offset offset;
  offset.setOffset(r.offsetText);
  std::vector<float> cx, cy, radius;
  std::vector<int> widths, heights;
  ASSERT_TRUE(offset.getCircle(cx, cy, radius));
  ASSERT_TRUE(offset.getSize(widths, heights));
  ASSERT_EQ(radius.size(), 2u);
  // Every panorama pixel of lens 0 at 0.95 of its radius, of lens 1 at 0.9.
  auto at = [&](int lens, float fraction) {
    const float x = (cx[lens] + fraction * radius[lens]) / widths[0];
    const float y = cy[lens] / heights[0];
    // One constant position for all pixels, so a lens half must come out as a single gain value.
    return cv::Mat(r.height, r.width, CV_32FC2, cv::Scalar(x, y));
  };
  auto adjust = setUpAdjustment(r, {at(0, 0.95f), at(1, 0.9f)});
  const cv::Mat grey(kLens, kLens, CV_8UC3, cv::Scalar(50, 90, 130));
  adjust->setBGRAlphaCompensate(true);
  adjust->setImage({grey, grey});
  const cv::Mat g = gains(*adjust);
  // The images are equal and flat, so the mean adjustment contributes 1 and the rim factor alone
  // remains: 1.05 at 0.95 of the radius, and no change at 0.9.
  EXPECT_LE(maxDistanceFrom(g.rowRange(0, r.height), 1.05), 1e-5);
  EXPECT_LE(maxDistanceFrom(g.rowRange(r.height, 2 * r.height), 1.0), 1e-6);
  adjust->setBGRAlphaCompensate(false);
  // The second run must start afresh: a rim factor left over from the first would show as 1.05.
  adjust->setImage({grey, grey});
  EXPECT_LE(maxDistanceFrom(gains(*adjust), 1.0), 1e-6);
}

TEST(ColorAdjustment, BrokenPreconditionsAreRefusedWithOneRecord) {
  const Rig& r = rig();
  const cv::Mat grey(kLens, kLens, CV_8UC3, cv::Scalar(60, 120, 200));
  const cv::Mat small(kLens / 2, kLens / 2, CV_8UC3, cv::Scalar(60, 120, 200));
  const cv::Mat grey16(kLens, kLens, CV_16UC1, cv::Scalar(60));
  std::vector<cv::Mat> halfMaps(2);
  for (int i = 0; i < 2; ++i) cv::resize(r.maps[i], halfMaps[i], cv::Size(), 0.5, 0.5);
  struct Case {
    const char* what;
    std::vector<cv::Mat> maps;
    std::vector<cv::Mat> images;
    int method;
  };
  const Case cases[] = {
      {"one lens image", r.maps, {grey}, 1},
      {"three lens images", r.maps, {grey, grey, grey}, 1},
      {"lens images of two sizes", r.maps, {grey, small}, 1},
      {"lens images of two types", r.maps, {grey, grey16}, 1},
      {"an empty lens image", r.maps, {cv::Mat(), cv::Mat()}, 2},
      {"maps of half the panorama size", halfMaps, {grey, grey}, 1},
      {"one map", {r.maps[0]}, {grey, grey}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto adjust = setUpAdjustment(r, c.maps);
    adjust->setMethodType(1);
    // Gives the object a known state, so that a refused call that still wrote something would show
    // up. It runs before the capture, which keeps its own messages out of the count.
    adjust->setImage({grey, grey});  // gains of 1 where the set-up fits
    // The clone is needed because gains shares its pixels with the object.
    const cv::Mat before = gains(*adjust).clone();
    adjust->setMethodType(c.method);
    CaptureStderr();
    adjust->setImage(c.images);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(cv::norm(gains(*adjust), before, cv::NORM_INF), 0.0);
    size_t records = 0;
    // Counts the starts of records; a refusal has to report exactly once, neither silently nor
    // again for each lens.
    for (size_t at = log.find("lumo: "); at != std::string::npos; at = log.find("lumo: ", at + 1))
      ++records;
    EXPECT_EQ(records, 1u) << log;
  }
}

TEST(ColorAdjustment, RimCompensationNeedsLensCircles) {
  const Rig& r = rig();
  const cv::Mat grey(kLens, kLens, CV_8UC3, cv::Scalar(60, 120, 200));
  auto adjust = std::make_unique<vlm::ColorAdjustment>();  // no offset
  adjust->setSphereMap(r.sphere);
  std::vector<cv::Mat> alphas = r.alphas, maps = sameMaps();
  adjust->setEye2SphereAlpha(alphas);
  adjust->setEye2SphereMap(maps);
  CaptureStderr();
  adjust->setBGRAlphaCompensate(true);
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("lumo: "), std::string::npos);
  // The refused compensation does not block the adjustment itself: equal images still give gains
  // of 1, with no rim factor.
  adjust->setImage({grey, grey});
  EXPECT_LE(maxDistanceFrom(gains(*adjust), 1.0), 1e-6);
}

TEST(ColorAdjustment, MeanImageBandsWrapAndThresholdIsStrict) {
  vlm::ColorAdjustment adjust;
  cv::Mat a(100, 2, CV_8UC3, cv::Scalar(10, 10, 10)), b(100, 2, CV_8UC3, cv::Scalar(10, 10, 10));
  cv::Mat mask = cv::Mat::zeros(100, 2, CV_8UC1);
  // These rows lie on both sides of the wrap. Channel 0 differs by 2 between the images and the
  // other channels are equal, so the largest difference of a pair is 2.
  for (int row : {97, 98, 99, 0, 1}) {
    a.at<cv::Vec3b>(row, 0) = cv::Vec3b(uchar(row), 20, 30);
    b.at<cv::Vec3b>(row, 0) = cv::Vec3b(uchar(row + 2), 20, 30);
    mask.at<uchar>(row, 0) = 1;
  }
  mask.at<uchar>(50, 1) = 1;  // outside the band
  cv::Scalar m0, m1;
  // Row -3 stands for row 97. The limit of 3 is above the difference of 2, so all five pairs count
  // and the channel 0 means are 59 and 61.
  adjust.meanImage(a, b, mask, m0, m1, -3, 2, 3);
  EXPECT_DOUBLE_EQ(m0[0], (97 + 98 + 99 + 0 + 1) / 5.0);
  EXPECT_DOUBLE_EQ(m1[0], (99 + 100 + 101 + 2 + 3) / 5.0);
  EXPECT_DOUBLE_EQ(m0[2], 30.0);
  EXPECT_EQ(m0[3], 0.0);
  // A largest difference equal to the threshold is not counted.
  adjust.meanImage(a, b, mask, m0, m1, -3, 2, 2);
  // With no pair left the means are 0 rather than the result of a division by zero.
  EXPECT_EQ(m0, cv::Scalar::all(0));
  EXPECT_EQ(m1, cv::Scalar::all(0));
  std::vector<cv::Vec3b> p0, p1;
  adjust.meanImage(a, b, mask, p0, p1, -3, 2, 3);
  ASSERT_EQ(p0.size(), 5u);
  // Pairs come in band order, not in row order: the first is from row 97 and the last from row 1,
  // where b holds 1 + 2 = 3.
  EXPECT_EQ(p0[0], cv::Vec3b(97, 20, 30));
  EXPECT_EQ(p1[4], cv::Vec3b(3, 20, 30));
  // The pairs form reads three bytes per pixel: other types append nothing.
  const cv::Mat g16(100, 2, CV_16UC1, cv::Scalar(1));
  adjust.meanImage(g16, g16, mask, p0, p1, 0, 100, 10);
  EXPECT_EQ(p0.size(), 5u);
}

TEST(ColorAdjustment, GammaAdjustmentFitsOneToneTablePerLens) {
  auto adjust = setUpAdjustment(rig(), rig().maps);
  // The factor 0.6 leaves room for the 1.3 of lens 1: the brightest channel reaches about 140 *
  // 0.6 * 1.3 = 109.
  auto dark = [](const cv::Vec3f& d) { return smoothScene(d) * 0.6f; };
  const std::vector<cv::Mat> lenses = {two_lens_rig::renderLens(rig(), 0, dark, 1.0f),
                                       two_lens_rig::renderLens(rig(), 1, dark, 1.3f)};
  adjust->setMethodType(2);
  adjust->setImage(lenses);
  std::vector<cv::Vec3b> t0, t1;
  adjust->getToneTables(t0, t1);
  ASSERT_EQ(t0.size(), 256u);
  ASSERT_EQ(t1.size(), 256u);
  // A table is indexed by input level and gives one output level per channel, so the darker lens
  // is raised at level 60 and the brighter one lowered.
  EXPECT_GT(t0[60][0], 60);  // lens 0 is the darker one
  EXPECT_LT(t1[60][0], 60);
  EXPECT_EQ(cv::norm(gains(*adjust), cv::NORM_INF), 0.0);  // gains untouched

  // Narrower than 40 columns: no pairs, ratios 1, tables near the identity.
  const Rig narrow = two_lens_rig::makeRig(32, 16, 32, 200.0f, 3);
  auto small = setUpAdjustment(narrow, narrow.maps);
  small->setMethodType(2);
  small->setImage({two_lens_rig::renderLens(narrow, 0, dark, 1.0f),
                   two_lens_rig::renderLens(narrow, 1, dark, 1.3f)});
  small->getToneTables(t0, t1);
  ASSERT_EQ(t0.size(), 256u);
  for (int k = 0; k < 256; ++k) EXPECT_LE(std::abs(t0[k][0] - k), 1) << k;
}

}  // namespace
