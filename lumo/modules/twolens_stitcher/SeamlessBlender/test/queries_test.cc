// Queries and setters: shared headers, the wrapped layouts, the alpha vectors, the map setters
// and the forwarding of cancellation.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using sb2_test::offsetOf;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

// The three layouts the getters take, as the tests below pin them: kPlain hands out a header on
// the member's own pixels, while kWrapped and kPerLens build a separate matrix one column wider,
// whose last column repeats the first. For the fisheye maps kPerLens also rescales x from the
// joint frame to the lens's own half.
const auto kPlain = static_cast<vlm::MAPTYPE>(0);
const auto kWrapped = static_cast<vlm::MAPTYPE>(1);
const auto kPerLens = static_cast<vlm::MAPTYPE>(2);

// Runs init in its constructor, so a test starts with the template blender, maps and alphas in
// place. The speed is set first because it decides the belt size that init works with. A failed
// init is an EXPECT, so the test body would still run after it.
struct Blender {
  SeamlessBlenderNV12 b;
  Blender() {
    b.setSpeed(vlm::FAST);
    EXPECT_EQ(b.init(offsetOf(14)).code, 0);
  }
  Peer p() { return Peer(b); }
};

TEST(SeamlessQueries, PlainQueriesShareTheMembers) {
  Blender k;
  Peer p = k.p();
  cv::Mat a, b, c;
  k.b.getLeftMap(a);
  k.b.getLeftMap(b, kPlain);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data, p.fisheye2SphereMap().data);
  // Writing through the handed-out header changes the member: a caller who edits a plain map edits
  // the blender's state.
  a.at<cv::Vec2f>(5, 5) = cv::Vec2f(0.123f, 0.456f);
  EXPECT_EQ(p.fisheye2SphereMap().at<cv::Vec2f>(5, 5), cv::Vec2f(0.123f, 0.456f));
  k.b.getRightMap(c);
  // Both lenses sit in one map, lens 0 in rows 0 to H - 1 and lens 1 from row H on, so the right
  // map is a header that begins at row mapHeight().
  EXPECT_EQ(c.data, p.fisheye2SphereMap().ptr(p.mapHeight()));
  cv::Mat l, r;
  k.b.getFlow(l, r);
  EXPECT_EQ(l.data, p.leftFlow().data);
  k.b.getSphere2LineMap(l, r);
  EXPECT_EQ(r.data, p.rightSphere2LineMap().data);
  k.b.getLine2SphereMap(l);
  EXPECT_EQ(l.data, p.leftLine2SphereMap().data);
  k.b.getLeftAlpha(l);
  k.b.getRightAlpha(r);
  EXPECT_EQ(l.data, p.leftSphereAlpha().data);
  EXPECT_EQ(r.data, p.rightSphereAlpha().data);
  cv::Mat t;
  k.b.getRightTemplateAlpha(t, kPlain);
  EXPECT_EQ(t.data, p.rightTemplateAlpha().data);
}

TEST(SeamlessQueries, WrappedMapLayouts) {
  Blender k;
  Peer p = k.p();
  // Without the fisheye size there is no half-texel shift to apply: nothing is handed out.
  cv::Mat early;
  k.b.getLeftMap(early, kWrapped);
  EXPECT_TRUE(early.empty());
  k.b.setFisheyeSize(960, 480);
  const int H = p.mapHeight(), W = p.mapWidth();
  cv::Mat& map = p.fisheye2SphereMap();
  // The wrapped layouts are built from the live map at query time, so entries poked in after init
  // show up. Row H + 3 of the stacked map is row 3 of lens 1.
  map.at<cv::Vec2f>(H + 3, 0) = cv::Vec2f(0.75f, 0.5f);  // right lens, column 0
  map.at<cv::Vec2f>(H + 4, 7) = cv::Vec2f(0.0f, 0.5f);   // not mapped
  map.at<cv::Vec2f>(3, 0) = cv::Vec2f(0.25f, 0.5f);      // left lens
  // Half a texel in normalised units: 0.5 / 960 is about 0.00052 and 0.5 / 480 about 0.00104. The
  // right lens per lens thus gives 2 * (0.75 - 0.5) + 0.00052 = 0.50052 in x.
  const float a = 0.5f / p.fisheyeWidth()[0], b = 0.5f / p.fisheyeHeight()[0];
  struct Case {
    int lens;
    vlm::MAPTYPE type;
    int row;
    cv::Vec2f want;
  } cases[] = {
      {1, kWrapped, 3, {0.75f + a, 0.5f + b}},
      {1, kPerLens, 3, {2 * 0.25f + a, 0.5f + b}},
      {0, kWrapped, 3, {0.25f + a, 0.5f + b}},
      {0, kPerLens, 3, {2 * 0.25f + a, 0.5f + b}},
  };
  for (const Case& c : cases) {
    cv::Mat out;
    if (c.lens == 0) {
      k.b.getLeftMap(out, c.type);
    } else {
      k.b.getRightMap(out, c.type);
    }
    ASSERT_EQ(out.size(), cv::Size(W + 1, H));
    // The shift has to land in a copy; applied to the shared map it would add up with every query.
    EXPECT_NE(out.data, map.data);
    const cv::Vec2f got = out.at<cv::Vec2f>(c.row, 0);
    EXPECT_FLOAT_EQ(got[0], c.want[0]) << c.lens << " " << c.type;
    EXPECT_FLOAT_EQ(got[1], c.want[1]) << c.lens << " " << c.type;
    EXPECT_EQ(cv::norm(out.col(0), out.col(W), cv::NORM_INF), 0);
    // An x of 0 marks the entry as not mapped. It must come back unshifted, or it would pass for a
    // real coordinate near the edge.
    if (c.lens == 1) {
      EXPECT_EQ(out.at<cv::Vec2f>(4, 7), cv::Vec2f(0.0f, 0.5f));
    }
  }
}

TEST(SeamlessQueries, TemplateAlphaLayouts) {
  Blender k;
  Peer p = k.p();
  const int H = p.mapHeight(), W = p.mapWidth();
  cv::Mat one;
  k.b.getLeftTemplateAlpha(one, kWrapped);
  ASSERT_EQ(one.size(), cv::Size(W + 1, H));
  EXPECT_EQ(cv::norm(one.colRange(0, W), p.leftTemplateAlpha(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(one.col(0), one.col(W), cv::NORM_INF), 0);
  // Alphas hold weights, not coordinates, so kPerLens has nothing to rescale and the columns equal
  // the member's.
  k.b.getRightTemplateAlpha(one, kPerLens);
  EXPECT_EQ(cv::norm(one.colRange(0, W), p.rightTemplateAlpha(), cv::NORM_INF), 0);

  ASSERT_EQ(p.sphereAlphas().size(), 1u);
  std::vector<cv::Mat> v;
  k.b.getLeftTemplateAlpha(v, kPlain);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].data, p.leftTemplateAlpha().data);

  // Two alpha sets: a vector too short for them is grown rather than written past.
  p.sphereAlphas().push_back(p.sphereAlphas()[0].clone() * 0.5);
  // One slot for two sets. The second set is the first at half strength, so mixing up the indices
  // would show in the norms below.
  std::vector<cv::Mat> short1(1);
  k.b.getLeftTemplateAlpha(short1, kWrapped);
  ASSERT_EQ(short1.size(), 2u);
  // An alpha set is stacked like the map; the first region cuts out lens 0's part without copying.
  const cv::Mat set1 = p.sphereAlphas()[1](p.mapROI()[0]);
  EXPECT_EQ(cv::norm(short1[1].colRange(0, W), set1, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(short1[1].col(0), short1[1].col(W), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(short1[0].colRange(0, W), p.leftTemplateAlpha(), cv::NORM_INF), 0);
  std::vector<cv::Mat> plain;
  k.b.getLeftTemplateAlpha(plain, kPlain);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].data, set1.data);
}

TEST(SeamlessQueries, MapSettersRebuildTheLineMaps) {
  Blender k;
  Peer p = k.p();
  cv::Mat handed = p.fisheye2SphereMap().clone();
  // Shift lens 0 a little: its fisheye-to-line map must follow.
  cv::Mat lens0 = handed(p.mapROI()[0]);
  cv::Mat x;
  cv::extractChannel(lens0, x, 0);
  // The mask x > 0 keeps unmapped entries at zero; shifting them too would turn them into
  // coordinates.
  cv::add(lens0, cv::Scalar(0.001, 0.002), lens0, x > 0);
  cv::Mat wantL(p.beltHeight(), p.beltWidth(), CV_32FC2, cv::Scalar::all(0)), wantR = wantL.clone();
  SeamlessBlenderImpl::getFisheye2LineMap(handed(p.mapROI()[0]), handed(p.mapROI()[1]),
                                          p.leftSphere2LineMap(), p.rightSphere2LineMap(), wantL,
                                          wantR);
  // Checked before the setter runs: if the shift did not alter the line map, the equality after it
  // would prove nothing.
  ASSERT_GT(cv::norm(p.leftFisheye2LineMap(), wantL, cv::NORM_INF), 0);
  k.b.setFisheye2SphereMap(handed);
  // The setter adopts the caller's buffer without a copy, and the template blender gets the same
  // one, so both keep working on one map.
  EXPECT_EQ(p.fisheye2SphereMap().data, handed.data);
  EXPECT_EQ(p.templateBlender()->getFisheye2SphereMap().data, handed.data);
  EXPECT_EQ(cv::norm(p.leftFisheye2LineMap(), wantL, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(p.rightFisheye2LineMap(), wantR, cv::NORM_INF), 0);
}

TEST(SeamlessQueries, StillVaneConversionWritesTheCallersMap) {
  for (int arrangement : {0, 1}) {
    Blender k;
    Peer p = k.p();
    // Set after init on purpose: the setter reads the arrangement when it is called. With 0 the
    // per-lens x is squeezed into the lens's half of the frame, with 1 the map is adopted as it
    // is.
    p.fisheyeArrangement() = arrangement;
    const int H = p.mapHeight();
    cv::Mat handed = p.fisheye2SphereMap().clone();
    handed.at<cv::Vec2f>(H + 1, 1) = cv::Vec2f(0.4f, 0.2f);
    handed.at<cv::Vec2f>(1, 1) = cv::Vec2f(0.4f, 0.2f);
    handed.at<cv::Vec2f>(2, 2) = cv::Vec2f(0.0f, 0.0f);
    k.b.setFisheye2SphereMapForStillVane(handed);
    EXPECT_EQ(p.fisheye2SphereMap().data, handed.data);
    const bool converted = arrangement == 0;
    // Lens 1 goes to the right half, 0.5 + 0.4 / 2 = 0.7, lens 0 to the left half, 0.4 / 2 = 0.2;
    // y is not touched.
    EXPECT_FLOAT_EQ(handed.at<cv::Vec2f>(H + 1, 1)[0], converted ? 0.7f : 0.4f);
    EXPECT_FLOAT_EQ(handed.at<cv::Vec2f>(1, 1)[0], converted ? 0.2f : 0.4f);
    EXPECT_FLOAT_EQ(handed.at<cv::Vec2f>(1, 1)[1], 0.2f);
    EXPECT_EQ(handed.at<cv::Vec2f>(2, 2), cv::Vec2f(0.0f, 0.0f));
    // Handing the same buffer in again converts it again: the caller keeps per-lens maps.
    k.b.setFisheye2SphereMapForStillVane(handed);
    // The second pass starts from 0.7: 0.5 + 0.7 / 2 = 0.85.
    EXPECT_FLOAT_EQ(handed.at<cv::Vec2f>(H + 1, 1)[0], converted ? 0.85f : 0.4f);
  }
  cv::Mat none;
  SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K(none);
  EXPECT_TRUE(none.empty());
}

TEST(SeamlessQueries, CancelReachesTheTemplateBlender) {
  SeamlessBlenderNV12 before;
  EXPECT_EQ(before.cancelBlend(), 0);  // no template blender yet: ignored
  Blender k;
  EXPECT_EQ(k.b.cancelBlend(), 0);
  EXPECT_EQ(k.b.cancelBlend(), -1);  // the template blender's flag, now -1
  // Asked directly, the template blender gives the same answer, so the cancellation was passed on
  // to it.
  EXPECT_EQ(k.p().templateBlender()->cancelBlend(), -1);
}

}  // namespace
