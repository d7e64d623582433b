/*
 * Checks the SURF detector on synthetic textures and discs: geometry under known warps, response
 * threshold, mask, input formats, parameter setters and edge cases. Extract is the usual route
 * from an image to a Features pair, and keypoint i always belongs to descriptor row i, which the
 * matching tests rely on when they turn match indices back into positions. The warp test maps
 * keypoints of the first image forward with Apply, filters them with Inside and judges
 * orientations with AngleGap. The textures depend only on size and seed, so limits on counts and
 * rates are repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/xfeatures2d/test/surf_texture.h"
#include "platform/xfeatures2d/xfeatures2d.h"

namespace {

using cv::xfeatures2d::SURF;

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

// The default empty mask means no restriction, which differs from a mask full of zeros, where no
// keypoint survives.
Features Extract(const cv::Ptr<SURF>& surf, const cv::Mat& image, const cv::Mat& mask = cv::Mat()) {
  Features f;
  surf->detectAndCompute(image, mask, f.keypoints, f.descriptors);
  return f;
}

// Maps a point forward through the 2x3 matrix. warpAffine, called without WARP_INVERSE_MAP, also
// reads its matrix as source to destination, so the result is the place in the warped image where
// the point's content lands.
cv::Point2f Apply(const cv::Matx23d& m, cv::Point2f p) {
  return cv::Point2f(static_cast<float>(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
                     static_cast<float>(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
}

// Both ends are inclusive and count from pixel centres: a width of 480 with a margin of 20 admits
// x from 20 to 459.
bool Inside(cv::Point2f p, cv::Size size, float margin) {
  return p.x >= margin && p.y >= margin && p.x <= size.width - 1 - margin &&
         p.y <= size.height - 1 - margin;
}

// Shortest distance between two directions in degrees, from 0 to 180. Inputs may lie outside [0,
// 360): 350 and 10 differ by 340 and give 20, while 280 and -80 differ by 360 and give 0.
double AngleGap(double a, double b) {
  double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// One warp with the lowest results accepted for it. The limits differ by case because
// interpolation and zoom cost keypoints and matches in different measure.
struct WarpCase {
  const char* name;
  double angle_deg;  // counter-clockwise as displayed
  double scale;
  double min_repeatability;
  double min_correct_rate;
  int min_correct;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const WarpCase& c, std::ostream* os) { *os << c.name; }

class SurfWarpTest : public ::testing::TestWithParam<WarpCase> {};

// Keypoints and matches must survive a known rotation or zoom of a synthetic texture.
TEST_P(SurfWarpTest, RepeatableAndMatchedUnderKnownWarp) {
  const WarpCase& wc = GetParam();
  const cv::Size size(480, 480);
  const cv::Mat a = surf_test::MakeTexture(size, 7);
  // 239.5 is the middle of pixel coordinates 0 to 479, so a 90-degree turn lands pixel centres on
  // pixel centres: (0, 0) goes to (0, 479). A centre of 240 would shift the image by a pixel.
  const cv::Matx23d m(cv::getRotationMatrix2D(cv::Point2f(239.5f, 239.5f), wc.angle_deg, wc.scale));
  cv::Mat b;
  // Places in b that have no source in a become black, which creates edges that a does not have.
  // The later check on ka.pt keeps keypoints near a's border, whose surroundings would include
  // such edges, out of the statistics.
  cv::warpAffine(a, b, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

  const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, false, false);
  const Features fa = Extract(surf, a);
  const Features fb = Extract(surf, b);
  ASSERT_GT(fa.keypoints.size(), 200u);
  ASSERT_GT(fb.keypoints.size(), 100u);

  // Repeatability: keypoints of a whose warped place lies well inside b (and whose whole
  // neighbourhood came from inside a) have a keypoint of b within 2.5 px at a similar scale.
  int considered = 0, repeated = 0;
  for (const cv::KeyPoint& ka : fa.keypoints) {
    const cv::Point2f w = Apply(m, ka.pt);
    // The margin grows with the zoom: a keypoint of size 20 under scale 1.5 covers 30 px in b, so
    // its warped x must lie between 30 and 449.
    if (!Inside(w, size, ka.size * static_cast<float>(wc.scale)) || !Inside(ka.pt, size, ka.size)) {
      continue;
    }
    ++considered;
    for (const cv::KeyPoint& kb : fb.keypoints) {
      const double ratio = kb.size / (ka.size * wc.scale);
      // 0.7 and 1.43 are nearly reciprocal, so too small and too large a size are treated alike.
      // The break counts each keypoint of a once, however many neighbours in b qualify, and so
      // keeps the ratio at 1 or below.
      if (cv::norm(kb.pt - w) < 2.5 && ratio > 0.7 && ratio < 1.43) {
        ++repeated;
        break;
      }
    }
  }
  ASSERT_GT(considered, 80);
  const double repeatability = static_cast<double>(repeated) / considered;
  EXPECT_GE(repeatability, wc.min_repeatability) << repeated << " of " << considered;

  // Matching with the calibrator's ratio test; a match is correct when it lands within 2.5 px
  // of the warped point, and its orientation turned by the warp's angle.
  cv::BFMatcher matcher(cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(fa.descriptors, fb.descriptors, knn, 2);
  int accepted = 0, correct = 0, turned = 0;
  for (const auto& pair : knn) {
    // The size test must come first, since pair[1] exists only when b offered two neighbours. The
    // strict comparison also rejects two equal distances, including two zeros. A best distance of
    // 0.2 passes only when the second is above about 0.286.
    if (pair.size() < 2 || !(pair[0].distance < 0.7f * pair[1].distance)) continue;
    ++accepted;
    const cv::KeyPoint& ka = fa.keypoints[static_cast<size_t>(pair[0].queryIdx)];
    const cv::KeyPoint& kb = fb.keypoints[static_cast<size_t>(pair[0].trainIdx)];
    if (cv::norm(Apply(m, ka.pt) - kb.pt) >= 2.5) continue;
    ++correct;
    // Image axes point down, so a counter-clockwise turn lowers the angle.
    if (AngleGap(kb.angle, ka.angle - wc.angle_deg) < 15.0) ++turned;
  }
  // Guards the division below, as the assertion on considered does for repeatability.
  ASSERT_GT(accepted, 0);
  const double rate = static_cast<double>(correct) / accepted;
  EXPECT_GE(correct, wc.min_correct);
  EXPECT_GE(rate, wc.min_correct_rate) << correct << " of " << accepted;
  // Nine tenths in integer arithmetic, rounded down: 143 correct matches need at least 128 with
  // the right turn.
  EXPECT_GE(turned, correct * 9 / 10) << turned << " of " << correct;
  std::printf("%s: %zu/%zu keypoints, repeatability %.3f (%d/%d), matches %d/%d correct (%.3f)\n",
              wc.name, fa.keypoints.size(), fb.keypoints.size(), repeatability, repeated,
              considered, correct, accepted, rate);
}

// The 90-degree case has the strictest limits because its pixels land on the grid and
// interpolation blurs next to nothing. The name generator feeds WarpCase::name into the test name,
// where GoogleTest accepts only letters, digits and underscores, hence "scale1_5"; names must also
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Warps, SurfWarpTest,
    ::testing::Values(WarpCase{"rotate30", 30.0, 1.0, 0.65, 0.85, 140},
                      WarpCase{"rotate90", 90.0, 1.0, 0.9, 0.95, 300},
                      WarpCase{"scale1_5", 0.0, 1.5, 0.68, 0.75, 70}),
    [](const ::testing::TestParamInfo<WarpCase>& info) { return std::string(info.param.name); });

TEST(SurfTest, UprightDescriptorsDoNotFollowRotation) {
  // Upright keypoints carry angle 0, and a 90-degree turn then defeats their matching, which is
  // what the orientation step is there for.
  const cv::Size size(320, 320);
  const cv::Mat a = surf_test::MakeTexture(size, 11);
  cv::Mat b;
  cv::rotate(a, b, cv::ROTATE_90_CLOCKWISE);
  const cv::Ptr<SURF> upright = SURF::create(100, 4, 3, false, true);
  const Features fa = Extract(upright, a);
  const Features fb = Extract(upright, b);
  ASSERT_FALSE(fa.keypoints.empty());
  for (const cv::KeyPoint& k : fa.keypoints) ASSERT_EQ(k.angle, 0.f);
  // Clockwise 90: (x, y) -> (H - 1 - y, x).
  cv::BFMatcher matcher(cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(fa.descriptors, fb.descriptors, knn, 2);
  int correct = 0;
  for (const auto& pair : knn) {
    if (pair.size() < 2 || !(pair[0].distance < 0.7f * pair[1].distance)) continue;
    const cv::Point2f p = fa.keypoints[static_cast<size_t>(pair[0].queryIdx)].pt;
    // With a height of 320, a keypoint at (10, 20) is expected at (299, 10).
    const cv::Point2f q(size.height - 1 - p.y, p.x);
    if (cv::norm(q - fb.keypoints[static_cast<size_t>(pair[0].trainIdx)].pt) < 2.5) ++correct;
  }
  // The limit is a tenth of all keypoints of a, not of the accepted matches: 250 keypoints allow
  // at most 24 correct ones.
  EXPECT_LT(correct, static_cast<int>(fa.keypoints.size()) / 10);
}

TEST(SurfTest, BlobPositionScaleAndLaplacianSign) {
  // A single disc: the strongest keypoint sits on its centre, its size grows with the disc and
  // the Laplacian sign tells bright from dark blobs.
  struct Case {
    int radius;
    int background, disc;
    int sign;
  };
  // The order matters: entries 0 and 1, and likewise 2 and 3, differ only in radius, and the ratio
  // loop below divides neighbours. A bright disc on a dark ground is an intensity peak, so its
  // Laplacian is negative; a dark disc gives +1.
  const Case cases[] = {{6, 30, 220, -1}, {12, 30, 220, -1}, {6, 220, 30, 1}, {12, 220, 30, 1}};
  const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, false, false);
  float sizes[4];
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    cv::Mat img(200, 220, CV_8UC1, cv::Scalar(c.background));
    // Must agree with the integer centre passed to cv::circle. As x and y differ by 14, swapped
    // coordinates would miss by almost 20 px and fail the 1 px limit.
    const cv::Point2f centre(107.f, 93.f);
    cv::circle(img, cv::Point(107, 93), c.radius, cv::Scalar(c.disc), cv::FILLED, cv::LINE_AA);
    const Features f = Extract(surf, img);
    ASSERT_FALSE(f.keypoints.empty()) << i;
    const auto best = std::max_element(
        f.keypoints.begin(), f.keypoints.end(),
        [](const cv::KeyPoint& x, const cv::KeyPoint& y) { return x.response < y.response; });
    EXPECT_LT(cv::norm(best->pt - centre), 1.0) << i;
    EXPECT_EQ(best->class_id, c.sign) << i;
    EXPECT_GT(best->response, 100.f);
    sizes[i] = best->size;
  }
  // Visits the small disc of each polarity. The radius doubles from 6 to 12, so the size should
  // roughly double too; the bounds leave room for interpolation between filter sizes.
  for (int i : {0, 2}) {
    const float ratio = sizes[i + 1] / sizes[i];
    EXPECT_GT(ratio, 1.6f) << i;
    EXPECT_LT(ratio, 2.5f) << i;
  }
}

TEST(SurfTest, ThresholdKeepsTheStrongerSubset) {
  const cv::Mat img = surf_test::MakeTexture(cv::Size(300, 260), 3);
  const Features low = Extract(SURF::create(100), img);
  const Features high = Extract(SURF::create(1000), img);
  ASSERT_FALSE(high.keypoints.empty());
  ASSERT_LT(high.keypoints.size(), low.keypoints.size());
  for (const cv::KeyPoint& k : low.keypoints) EXPECT_GT(k.response, 100.f);
  size_t stronger = 0;
  // Adds 1 for each response strictly above 1000. Equality with the high-threshold count shows
  // that the threshold acts as a plain filter on the response and does not alter which extrema are
  // found.
  for (const cv::KeyPoint& k : low.keypoints) stronger += k.response > 1000.f;
  EXPECT_EQ(high.keypoints.size(), stronger);
}

TEST(SurfTest, MaskIsRespected) {
  const cv::Mat img = surf_test::MakeTexture(cv::Size(360, 300), 5);
  const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, false, false);
  // Two separate regions: the left half at 255 and a disc at 1 that spans x 230 to 330. The value
  // 1 checks that any non-zero pixel admits a keypoint, not just 255.
  cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(0, 0, 180, 300)).setTo(255);
  cv::circle(mask, cv::Point(280, 150), 50, cv::Scalar(1), cv::FILLED);

  const Features all = Extract(surf, img);
  const Features masked = Extract(surf, img, mask);
  ASSERT_FALSE(masked.keypoints.empty());
  // Masking drops keypoints and changes nothing else.
  std::vector<cv::KeyPoint> expected = all.keypoints;
  // Removes keypoints whose rounded position falls on a zero pixel and keeps the others in order,
  // which is why the loop below may compare index by index.
  cv::KeyPointsFilter::runByPixelsMask(expected, mask);
  ASSERT_EQ(masked.keypoints.size(), expected.size());
  ASSERT_LT(masked.keypoints.size(), all.keypoints.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(masked.keypoints[i].pt, expected[i].pt);
    EXPECT_EQ(masked.keypoints[i].size, expected[i].size);
    EXPECT_EQ(masked.keypoints[i].angle, expected[i].angle);
  }
  EXPECT_EQ(masked.descriptors.rows, static_cast<int>(masked.keypoints.size()));

  const Features none = Extract(surf, img, cv::Mat::zeros(img.size(), CV_8UC1));
  EXPECT_TRUE(none.keypoints.empty());
  EXPECT_TRUE(none.descriptors.empty());
}

TEST(SurfTest, ColourInputIsConvertedToGrey) {
  const cv::Mat grey = surf_test::MakeTexture(cv::Size(256, 200), 9);
  const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, false, false);
  const Features g = Extract(surf, grey);
  ASSERT_FALSE(g.keypoints.empty());
  // Grey copied into three equal channels converts back to the same grey, so the descriptors can
  // be compared exactly and not within a tolerance.
  for (int code : {cv::COLOR_GRAY2BGR, cv::COLOR_GRAY2BGRA}) {
    cv::Mat colour;
    cv::cvtColor(grey, colour, code);
    const Features c = Extract(surf, colour);
    ASSERT_EQ(c.keypoints.size(), g.keypoints.size()) << code;
    EXPECT_EQ(cv::norm(c.descriptors, g.descriptors, cv::NORM_INF), 0.0) << code;
  }
}

TEST(SurfTest, ImageAndMaskViewsEqualTheirCopies) {
  // Views into larger images have row strides of their own.
  const cv::Mat big = surf_test::MakeTexture(cv::Size(400, 300), 19);
  // The mask disc spans x 70 to 250 and y 50 to 230, wholly inside this rectangle, so view and
  // clone see the same complete disc. The view keeps the parent's step of 400 bytes per row, while
  // the clone packs its 250-pixel rows.
  const cv::Rect roi(37, 21, 250, 230);
  cv::Mat big_mask(big.size(), CV_8UC1, cv::Scalar(0));
  cv::circle(big_mask, cv::Point(160, 140), 90, cv::Scalar(255), cv::FILLED);
  const cv::Ptr<SURF> surf = SURF::create();
  const Features view = Extract(surf, big(roi), big_mask(roi));
  const Features copy = Extract(surf, big(roi).clone(), big_mask(roi).clone());
  ASSERT_FALSE(copy.keypoints.empty());
  ASSERT_EQ(view.keypoints.size(), copy.keypoints.size());
  for (size_t i = 0; i < copy.keypoints.size(); ++i) EXPECT_EQ(view.keypoints[i].pt, copy.keypoints[i].pt);
  EXPECT_EQ(cv::norm(view.descriptors, copy.descriptors, cv::NORM_INF), 0.0);
}

TEST(SurfTest, InterfaceAndDescriptorLayout) {
  const cv::Mat img = surf_test::MakeTexture(cv::Size(256, 256), 13);
  for (bool extended : {false, true}) {
    const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, extended, false);
    const int dims = extended ? 128 : 64;
    EXPECT_EQ(surf->descriptorSize(), dims);
    EXPECT_EQ(surf->descriptorType(), CV_32F);
    EXPECT_EQ(surf->defaultNorm(), cv::NORM_L2);
    EXPECT_EQ(surf->getExtended(), extended);
    EXPECT_EQ(surf->getDefaultName(), "Feature2D.SURF");
    const Features f = Extract(surf, img);
    ASSERT_FALSE(f.keypoints.empty());
    ASSERT_EQ(f.descriptors.rows, static_cast<int>(f.keypoints.size()));
    ASSERT_EQ(f.descriptors.cols, dims);
    ASSERT_EQ(f.descriptors.type(), CV_32F);
    for (int r = 0; r < f.descriptors.rows; ++r) {
      // Each descriptor is normalised to unit length; the tolerance covers float rounding over 64
      // or 128 elements.
      EXPECT_NEAR(cv::norm(f.descriptors.row(r)), 1.0, 1e-4) << r;
    }
    for (const cv::KeyPoint& k : f.keypoints) {
      EXPECT_GE(k.angle, 0.f);
      EXPECT_LT(k.angle, 360.f);
      EXPECT_GE(k.octave, 0);
      EXPECT_LT(k.octave, 4);
      // The size is interpolated and so need not equal a whole filter side; the bound accepts
      // values down to 4.5.
      EXPECT_GE(k.size, 9.f * 0.5f);
    }
    // detect then compute gives what detectAndCompute gives.
    std::vector<cv::KeyPoint> kps;
    surf->detect(img, kps);
    ASSERT_EQ(kps.size(), f.keypoints.size());
    cv::Mat desc;
    // compute works out the angles of the given keypoints again, so a zero difference also shows
    // that both routes reach the same orientations.
    surf->compute(img, kps, desc);
    EXPECT_EQ(cv::norm(desc, f.descriptors, cv::NORM_INF), 0.0);
  }
  const cv::Ptr<SURF> s = SURF::create(100, 4, 3, false, false);
  // Each setter moves its value away from the one given to create, so a getter that returned the
  // old value would fail. The extraction below then shows that the new octave count reaches the
  // detector: with 2 octaves only indices 0 and 1 may occur.
  s->setHessianThreshold(250);
  s->setNOctaves(2);
  s->setNOctaveLayers(4);
  s->setUpright(true);
  EXPECT_EQ(s->getHessianThreshold(), 250);
  EXPECT_EQ(s->getNOctaves(), 2);
  EXPECT_EQ(s->getNOctaveLayers(), 4);
  EXPECT_TRUE(s->getUpright());
  const Features two = Extract(s, img);
  for (const cv::KeyPoint& k : two.keypoints) EXPECT_LT(k.octave, 2);
}

TEST(SurfTest, ComputeKeepsUnusableKeypointsAsZeroRows) {
  const cv::Mat img = surf_test::MakeTexture(cv::Size(200, 200), 17);
  const cv::Ptr<SURF> surf = SURF::create();
  const float nan = std::nanf("");
  // Only the first keypoint is usable. The others have, in turn, a NaN coordinate, size zero, a
  // position far outside the image, huge values throughout, and a valid position with a huge size.
  std::vector<cv::KeyPoint> kps = {
      cv::KeyPoint(100.f, 100.f, 20.f), cv::KeyPoint(nan, 50.f, 20.f),
      cv::KeyPoint(50.f, 50.f, 0.f),    cv::KeyPoint(5000.f, -900.f, 20.f),
      cv::KeyPoint(1e30f, 1e30f, 1e30f), cv::KeyPoint(100.f, 100.f, 1e9f)};
  cv::Mat desc;
  surf->compute(img, kps, desc);
  // All six rows must remain so that row i still describes keypoint i; dropping the bad ones would
  // shift the rows after them.
  ASSERT_EQ(desc.rows, 6);
  EXPECT_NEAR(cv::norm(desc.row(0)), 1.0, 1e-4);
  for (int r = 1; r < 6; ++r) EXPECT_EQ(cv::norm(desc.row(r)), 0.0) << r;
}

// An input that must either raise cv::Exception or, with throws false, be accepted and yield no
// keypoints and no descriptors.
struct EdgeCase {
  const char* name;
  cv::Mat image;
  cv::Mat mask;
  bool throws;
};

TEST(SurfTest, EdgeCases) {
  const cv::Mat texture = surf_test::MakeTexture(cv::Size(64, 64), 1);
  cv::Mat wide;
  // The factor 256 spreads 0 to 255 over 0 to 65280, so the image has normal contrast for its
  // depth and the depth alone is the reason for refusal.
  texture.convertTo(wide, CV_16U, 256.0);
  cv::Mat as_float;
  texture.convertTo(as_float, CV_32F);
  cv::Mat two_channels;
  cv::merge(std::vector<cv::Mat>{texture, texture}, two_channels);
  const EdgeCase cases[] = {
      {"empty", cv::Mat(), cv::Mat(), false},
      {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(9)), cv::Mat(), false},
      {"tiny", texture(cv::Rect(0, 0, 8, 8)).clone(), cv::Mat(), false},
      {"just below a first octave", texture(cv::Rect(0, 0, 20, 64)).clone(), cv::Mat(), false},
      {"flat", cv::Mat(300, 300, CV_8UC3, cv::Scalar(80, 90, 100)), cv::Mat(), false},
      {"16-bit", wide, cv::Mat(), true},
      {"float", as_float, cv::Mat(), true},
      {"two channels", two_channels, cv::Mat(), true},
      {"mask of another size", texture, cv::Mat(32, 32, CV_8UC1, cv::Scalar(255)), true},
      {"mask not 8-bit", texture, cv::Mat(64, 64, CV_32F, cv::Scalar(1)), true},
  };
  const cv::Ptr<SURF> surf = SURF::create(100, 4, 3, false, false);
  for (const EdgeCase& c : cases) {
    // Both outputs start with stale content, so finding them empty afterwards proves that the call
    // cleared them, even for an empty image.
    std::vector<cv::KeyPoint> kps(3);
    cv::Mat desc(2, 2, CV_8U);
    if (c.throws) {
      EXPECT_THROW(surf->detectAndCompute(c.image, c.mask, kps, desc), cv::Exception) << c.name;
      continue;
    }
    EXPECT_NO_THROW(surf->detectAndCompute(c.image, c.mask, kps, desc)) << c.name;
    EXPECT_TRUE(kps.empty()) << c.name;
    EXPECT_TRUE(desc.empty()) << c.name;
  }
  // Parameters that describe no scale space are refused.
  for (const auto& bad : {SURF::create(100, 0, 3), SURF::create(100, 4, 0)}) {
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    EXPECT_THROW(bad->detectAndCompute(texture, cv::noArray(), kps, desc), cv::Exception);
  }
  // Large counts only cost the octaves and layers that fit the image.
  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  EXPECT_NO_THROW(SURF::create(100, 1000, 3)->detectAndCompute(texture, cv::noArray(), kps, desc));
  EXPECT_NO_THROW(
      SURF::create(100, INT_MAX, INT_MAX)->detectAndCompute(texture, cv::noArray(), kps, desc));
  // kps holds the outcome of the last call, so even INT_MAX octaves and layers must find keypoints
  // in the 64x64 texture and not merely return.
  EXPECT_FALSE(kps.empty());
}

}  // namespace
