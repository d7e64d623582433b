// The blend alphas: the equator ramp, complements, index bits, pole rows, the bottom taper, the
// cold-shoe cut, the dual sets, the fisheye alphas and the map sampler.
#include <gtest/gtest.h>

#include <cmath>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlenderImpl;
using vlm::stitcher::TemplateBlenderTestPeer;

struct Built {
  TemplateBlenderImpl blender;
  TemplateBlenderTestPeer peer{blender};
};

// Returns a blender that has been through init. It lives on the heap because the peer is built on
// a reference to it, so the pair must not move. The flags go in before init, which builds the
// alphas from them.
std::unique_ptr<Built> build(int lensType, bool drone = false, int coldShoe = 0) {
  auto b = std::make_unique<Built>();
  Camera cam;
  cam.lensType = lensType;
  b->blender.setDroneFlag(drone);
  b->blender.coldShoeFlag = coldShoe;
  EXPECT_EQ(b->blender.init(twolens_rig::offsetText(cam)).code, 0);
  return b;
}

// Columns of one row where the ramp is strictly between 0 and 1.
int bandWidth(const cv::Mat& alpha, int row) {
  int n = 0;
  for (int c = 0; c < alpha.cols; ++c) {
    const float a = alpha.at<float>(row, c);
    // Each comparison adds 0 or 1, so fully owned and fully excluded pixels do not count towards
    // the width.
    n += a > 0.0f && a < 1.0f;
  }
  return n;
}

TEST(TemplateBlenderAlpha, EquatorRampComplementAndIndexBits) {
  auto b = build(14);
  const cv::Mat left = b->peer.leftAlpha(), right = b->peer.rightAlpha();
  const cv::Mat index = b->peer.alphaIndexMap();
  // Row 200 lies at the equator. Column 0 belongs to the left lens alone (bit 1), column 400 to
  // the right alone (bit 2), and columns 200 and 600 are the middles of the two overlaps, where
  // both weigh 0.5 and the bits combine to 3.
  struct Case { int col; float left; int bits; } cases[] = {
      {0, 1.0f, 1}, {10, 1.0f, 1}, {200, 0.5f, 3}, {600, 0.5f, 3}, {400, 0.0f, 2}, {390, 0.0f, 2}};
  for (const Case& k : cases) {
    EXPECT_NEAR(left.at<float>(200, k.col), k.left, 0.01f) << "column " << k.col;
    EXPECT_EQ(index.at<uchar>(200, k.col), k.bits) << "column " << k.col;
  }
  // Checks the whole image, not only the equator: the minimum and maximum of the sum must both be
  // 1, so no pixel loses or gains brightness in the blend.
  cv::Mat sum = left + right;
  double lo, hi;
  cv::minMaxLoc(sum, &lo, &hi);
  EXPECT_NEAR(lo, 1.0, 1e-6);
  EXPECT_NEAR(hi, 1.0, 1e-6);
  for (const cv::Mat& a : {left, right}) {
    // Each pole row must equal its inner neighbour exactly, in both lenses.
    EXPECT_EQ(cv::norm(a.row(0), a.row(1), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(a.row(399), a.row(398), cv::NORM_INF), 0.0);
  }
}

// Below the equator the band narrows towards the bottom pole for some lens types.
TEST(TemplateBlenderAlpha, BottomTaper) {
  // Type 13 narrows although its bottom angle stays 2, so that angle alone does not tell whether
  // the taper applies. For type 16 the drone flag turns the taper off and brings the angle from 0
  // to 2.
  struct Case { int type; bool drone; bool narrows; float bottomAngle; } cases[] = {
      {14, false, false, 2.0f}, {16, false, true, 0.0f}, {16, true, false, 2.0f},
      {13, false, true, 2.0f}};
  for (const Case& k : cases) {
    auto b = build(k.type, k.drone);
    const cv::Mat left = b->peer.leftAlpha();
    // Rows 60 and 339 lie at the same distance from the equator, one above and one below.
    const int high = bandWidth(left, 60), low = bandWidth(left, 339);
    const int equatorAbove = bandWidth(left, 199), equatorBelow = bandWidth(left, 200);
    // Two columns of slack keep rounding from passing as a taper: with 40 columns above, 38 below
    // still counts as equal and 37 counts as narrower.
    EXPECT_EQ(low < high - 2, k.narrows) << "type " << k.type << " drone " << k.drone;
    EXPECT_NEAR(equatorAbove, equatorBelow, 2) << "type " << k.type;
    EXPECT_EQ(b->peer.bottomBlendAngle(), k.bottomAngle) << "type " << k.type;
  }
}

// The cold-shoe pass touches only its latitude band and only its half of the sphere.
TEST(TemplateBlenderAlpha, ColdShoeCutsItsBand) {
  // Built with flag 0, this is the uncut reference that every flagged alpha is compared with.
  auto plain = build(14);
  const cv::Mat ref = plain->peer.leftAlpha();
  const cv::Mat sphere = plain->blender.getSphereMap();
  // Flag 1 changes both halves, 2 only the half with negative Y, 3 only the other half, and 4
  // leaves both as they were.
  struct Case { int flag; bool lowHalf, highHalf; } cases[] = {
      {1, true, true}, {2, true, false}, {3, false, true}, {4, false, false}};
  for (const Case& k : cases) {
    auto b = build(14, false, k.flag);
    const cv::Mat a = b->peer.leftAlpha();
    int changedLow = 0, changedHigh = 0, outside = 0;
    // The pole rows are skipped, as they repeat their inner neighbours.
    for (int r = 1; r < 399; ++r) {
      for (int c = 0; c < 800; ++c) {
        if (a.at<float>(r, c) == ref.at<float>(r, c)) continue;
        const cv::Vec3f v = sphere.at<cv::Vec3f>(r, c);
        // A changed pixel must have Z at or below -0.5, which is 30 degrees or more below the
        // equator. The small margin absorbs rounding, and pixels with Z exactly 0 are exempt.
        if (v[2] > -0.5f + 1e-6f && v[2] != 0.0f) ++outside;
        (v[1] < 0 ? changedLow : changedHigh) += 1;
      }
    }
    EXPECT_EQ(outside, 0) << k.flag;
    EXPECT_EQ(changedLow > 0, k.lowHalf) << k.flag;
    EXPECT_EQ(changedHigh > 0, k.highHalf) << k.flag;
    if (k.flag == 2) {
      // The band's core is a hard step at 90 degrees from the axis.
      const int row = 330;  // Z about -0.87
      // The left half of the row holds only one of the two lens boundaries, so a hard step leaves
      // at most one column with a value between 0 and 1.
      EXPECT_LE(bandWidth(a.colRange(0, 400), row), 1);
    }
  }
}

TEST(TemplateBlenderAlpha, DualSetsAndTheirIndex) {
  auto b = build(59);
  ASSERT_TRUE(b->blender.dualAlphaSetFlag);
  ASSERT_EQ(b->peer.sphereAlphas().size(), 2u);
  // Data pointers are compared from here on, so the test shows that choosing a set redirects the
  // current alpha and index map to it, while the left alpha stays on the set it had.
  const uchar* left = b->peer.leftAlpha().data;
  b->blender.setAlphaIndex(1);
  EXPECT_EQ(b->peer.alphaIndex(), 1);
  EXPECT_EQ(b->peer.sphereAlpha().data, b->peer.sphereAlphas()[1].data);
  EXPECT_EQ(b->peer.alphaIndexMap().data, b->peer.alphaIndexMaps()[1].data);
  EXPECT_EQ(b->peer.leftAlpha().data, left);
  // Outside the sets: the current set stays.
  for (int bad : {2, -1, 100}) {
    b->blender.setAlphaIndex(bad);
    EXPECT_EQ(b->peer.alphaIndex(), 1) << bad;
    EXPECT_EQ(b->peer.sphereAlpha().data, b->peer.sphereAlphas()[1].data) << bad;
  }
  // Set 1 uses the smallest half angle within 42 degrees of the equator on one side.
  const cv::Mat set1 = b->peer.sphereAlphas()[1].rowRange(0, 400);
  // Halving the columns isolates one boundary, because set 1 is narrower on one side only and a
  // count over the full row would mix both.
  EXPECT_LT(bandWidth(set1.colRange(0, 400), 200), bandWidth(b->peer.leftAlpha().colRange(0, 400), 200));

  auto single = build(14);
  EXPECT_FALSE(single->blender.dualAlphaSetFlag);
  // With a single set, index 1 is already out of range and is ignored like the bad values above.
  single->blender.setAlphaIndex(1);
  EXPECT_EQ(single->peer.alphaIndex(), 0);
}

TEST(TemplateBlenderAlpha, AlphaIndexBits) {
  TemplateBlenderImpl b;
  // Lens i contributes bit 1 << i when its alpha is above zero: 0.3 and 0.7 give 1 | 2 = 3, and
  // two zeros give 0, a pixel no lens covers. The blender needs no init for this.
  struct Case { float a0, a1; int bits; } cases[] = {{1, 0, 1}, {0.3f, 0.7f, 3}, {0, 0, 0}, {0, 0.2f, 2}};
  for (const Case& k : cases) {
    std::vector<cv::Mat> alphas = {cv::Mat(2, 3, CV_32F, cv::Scalar(k.a0)),
                                   cv::Mat(2, 3, CV_32F, cv::Scalar(k.a1))};
    cv::Mat index;
    b.getAlphaIndex(alphas, index);
    ASSERT_EQ(index.type(), CV_8UC1);
    EXPECT_EQ(index.at<uchar>(1, 2), k.bits);
  }
}

TEST(TemplateBlenderAlpha, SmallestAngleIsResetByEveryBuild) {
  TemplateBlenderImpl b;
  TemplateBlenderTestPeer peer(b);
  // Set before init, the 5 does not survive: init puts the angle back to 1, or to 0 when
  // standUpFlag is set. A caller who wants another angle has to set it after init.
  b.setSmallestBlendAngle(5);
  ASSERT_EQ(b.init(twolens_rig::offsetText(Camera())).code, 0);
  EXPECT_EQ(peer.smallestBlendAngle(), 1.0f);
  TemplateBlenderImpl s;
  TemplateBlenderTestPeer speer(s);
  s.standUpFlag = true;
  ASSERT_EQ(s.init(twolens_rig::offsetText(Camera())).code, 0);
  EXPECT_EQ(speer.smallestBlendAngle(), 0.0f);
}

TEST(TemplateBlenderAlpha, SetAlphaResizesIntoTheCurrentSet) {
  auto b = build(14);
  const uchar* before = b->peer.sphereAlpha().data;
  // Deliberately 20 x 10, so the call has to scale both images up to the size of the current set.
  std::vector<cv::Mat> alphas = {cv::Mat(10, 20, CV_32F, cv::Scalar(0.25)),
                                 cv::Mat(10, 20, CV_32F, cv::Scalar(0.75))};
  b->blender.setAlpha(alphas);
  EXPECT_EQ(b->peer.sphereAlpha().data, before);  // never reallocated
  EXPECT_FLOAT_EQ(b->peer.sphereAlpha().at<float>(123, 456), 0.25f);
  // The lenses are stacked in one image of 400 rows each, so row 523 is row 123 of the second
  // lens.
  EXPECT_FLOAT_EQ(b->peer.sphereAlpha().at<float>(523, 456), 0.75f);
  // A wrong type changes nothing.
  std::vector<cv::Mat> wrong = {cv::Mat(10, 20, CV_8U, cv::Scalar(1))};
  b->blender.setAlpha(wrong);
  EXPECT_FLOAT_EQ(b->peer.sphereAlpha().at<float>(123, 456), 0.25f);
}

TEST(TemplateBlenderAlpha, FisheyeAlphasLeaveTheOutsideAtZero) {
  Camera cam;
  TemplateBlenderImpl b;
  TemplateBlenderTestPeer peer(b);
  // Set before init, which then builds the fisheye alphas along with the others.
  b.fisheyeAlphaFlag = true;
  ASSERT_EQ(b.init(twolens_rig::offsetText(cam)).code, 0);
  ASSERT_EQ(peer.fisheyeAlphas().size(), 2u);
  const cv::Mat& f0 = peer.fisheyeAlphas()[0];
  ASSERT_EQ(f0.size(), cv::Size(800, 800));
  EXPECT_EQ(f0.at<float>(0, 0), 0.0f);  // corner: outside the image circle
  EXPECT_NEAR(f0.at<float>(400, 400), 1.0f, 1e-4f);  // lens 0's own centre
  EXPECT_NEAR(peer.fisheyeAlphas()[1].at<float>(400, 400), 1.0f, 1e-4f);
  // cv::Size takes width first: two 800 x 800 lens maps are stacked to 1600 rows.
  EXPECT_EQ(peer.sphere2FisheyeMap().size(), cv::Size(800, 1600));
  const cv::Mat index = peer.fisheyeAlphaIndexMap();
  ASSERT_EQ(index.size(), cv::Size(800, 400));
  // The same layout as at the equator of the sphere index: lens 0 at column 0, lens 1 at column
  // 400, both at column 200.
  EXPECT_EQ(index.at<uchar>(200, 0), 1);
  EXPECT_EQ(index.at<uchar>(200, 400), 2);
  EXPECT_EQ(index.at<uchar>(200, 200), 3);
}

TEST(TemplateBlenderAlpha, BilinearMapSample) {
  // Three valid corners and one invalid one. At the centre all weights are equal: skipping the
  // invalid corner gives x = (10 + 20 + 10) / 3, keeping it gives (10 + 20 + 10 - 1) / 4 = 9.75.
  // If only the invalid corner has weight, the invalid value comes back.
  cv::Mat map(2, 2, CV_32FC2);
  map.at<cv::Point2f>(0, 0) = {10, 10};
  map.at<cv::Point2f>(0, 1) = {20, 10};
  map.at<cv::Point2f>(1, 0) = {10, 30};
  map.at<cv::Point2f>(1, 1) = {-1, -1};
  const cv::Point2f invalid(-1, -1), period(100, 100), half(50, 50);
  struct Case {
    const char* name;
    cv::Point2f point;
    bool skipInvalid;
    cv::Point2f expected;
  } cases[] = {
      {"negative point", {-0.5f, 0}, true, {-1, -1}},
      {"corner", {0, 0}, true, {10, 10}},
      {"top edge midpoint", {0.5f, 0}, true, {15, 10}},
      {"invalid neighbour skipped", {0.5f, 0.5f}, true, {40.0f / 3, 50.0f / 3}},
      {"invalid neighbour kept", {0.5f, 0.5f}, false, {9.75f, 12.25f}},
      {"only the invalid corner", {1, 1}, true, {-1, -1}},
      {"clamped past the edge", {5, 0}, true, {20, 10}},
  };
  for (const Case& k : cases) {
    // Starts at a value no case expects, so an output that was never written fails.
    cv::Point2f out(7, 7);
    TemplateBlenderImpl::bilinearMapSample(map, k.point, out, invalid, period, half, false, false,
                                           k.skipInvalid, false);
    EXPECT_NEAR(out.x, k.expected.x, 1e-4) << k.name;
    EXPECT_NEAR(out.y, k.expected.y, 1e-4) << k.name;
  }
  // Unwrapping: neighbours on both sides of the seam average past it, not across the grid.
  cv::Mat seam(1, 2, CV_32FC2);
  // The values 98 and 2 differ by 96, more than half the period of 100, so unwrapping lifts 2 to
  // 102 and the mean is 100. The result is not folded back to 0. Without unwrapping the mean is
  // 50.
  seam.at<cv::Point2f>(0, 0) = {98, 5};
  seam.at<cv::Point2f>(0, 1) = {2, 5};
  cv::Point2f out;
  TemplateBlenderImpl::bilinearMapSample(seam, {0.5f, 0}, out, invalid, period, half, false,
                                         false, true, true);
  EXPECT_NEAR(out.x, 100.0f, 1e-4);
  TemplateBlenderImpl::bilinearMapSample(seam, {0.5f, 0}, out, invalid, period, half, false,
                                         false, true, false);
  EXPECT_NEAR(out.x, 50.0f, 1e-4);
  // Wrapping in x takes a point past the last column modulo the width; without it, it clamps.
  TemplateBlenderImpl::bilinearMapSample(seam, {2.5f, 0}, out, invalid, period, half, true,
                                         false, false, false);
  // 2.5 modulo the width of 2 is 0.5, halfway between 98 and 2.
  EXPECT_NEAR(out.x, 50.0f, 1e-4);
  TemplateBlenderImpl::bilinearMapSample(seam, {2.5f, 0}, out, invalid, period, half, false,
                                         false, false, false);
  EXPECT_NEAR(out.x, 2.0f, 1e-4);
  // An empty map must leave the output as the caller had it.
  cv::Point2f untouched(3, 3);
  TemplateBlenderImpl::bilinearMapSample(cv::Mat(), {1, 1}, untouched, invalid, period, half,
                                         false, false, true, true);
  EXPECT_EQ(untouched, cv::Point2f(3, 3));
}

}  // namespace
