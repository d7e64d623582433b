// The per-frame eye synthesis with a flow double: the eye's region per layout, the compose
// rules, the flow fractions of the rect maps, the map round trip for the three frame formats,
// the flow form per call, and lens pairs the offset does not have.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "blender3d_rig.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

namespace {

using b3d_test::FlowDouble;
using vlm::stitcher_ostra::Blender3DImpl;

// Built once, with the same lens count and frame size as frames() below, so that the geometry in
// the offset text matches the pictures.
const std::string& offset() {
  static const std::string text = b3d_test::ringOffset(4, 256);
  return text;
}
const std::vector<cv::Mat>& frames() { return b3d_test::ringFrames(4, 256); }

// A rect map whose entry at (y, x) is (x, y), so a clamped bilinear sample returns its point.
cv::Mat linearRectMap(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32FC2);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(x, y);
  return m;
}

struct FractionCase {
  int eye;
  float alpha;
  cv::Vec2f left, right;  // expected samples at rect pixel (x 10, y 10)
};

// Eye 0 moves the left sample by 1 - alpha of the right-to-left flow and the right sample by alpha
// of the left-to-right flow; eye 1 swaps the two fractions. With alpha 0.25, eye 0 expects left
// (13, 8.5) and right (8, 11), eye 1 left (11, 9.5) and right (4, 13).
TEST(Blender3DSynthesis, RectMapsMoveByTheEyesFractionOfTheFlow) {
  const cv::Vec2f r2l(4, -2), l2r(-8, 4);
  const FractionCase cases[] = {
      {0, 0.25f, {10 + 0.75f * 4, 10 - 0.75f * 2}, {10 - 0.25f * 8, 10 + 0.25f * 4}},
      {1, 0.25f, {10 + 0.25f * 4, 10 - 0.25f * 2}, {10 - 0.75f * 8, 10 + 0.75f * 4}},
      {0, 0.0f, {10, 10}, {10, 10}},  // alpha 0 and 1 leave both copies
      {1, 1.0f, {10, 10}, {10, 10}},
      {2, 0.5f, {10, 10}, {10, 10}},  // no eye: nothing moves
  };
  // Map pixel (10, 10) is flow pixel (2, 2) of this region. The largest move, 6 pixels, stays
  // inside the 24 x 24 map, so no clamping enters the expected values.
  const cv::Rect roi(8, 8, 4, 4);
  for (const FractionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.eye << " " << c.alpha);
    const cv::Mat map = linearRectMap(24, 24);
    cv::Mat alpha(24, 24, CV_32F, cv::Scalar(c.alpha));
    cv::Mat_<cv::Vec2f> leftOut = map.clone(), rightOut = map.clone();
    const cv::Mat flowR2L(4, 4, CV_32FC2, cv::Scalar(r2l[0], r2l[1]));
    const cv::Mat flowL2R(4, 4, CV_32FC2, cv::Scalar(l2r[0], l2r[1]));
    Blender3DImpl::slerpOFMap(leftOut, rightOut, map, map, alpha, flowR2L, flowL2R, roi, c.eye);
    EXPECT_NEAR(leftOut(10, 10)[0], c.left[0], 1e-5);
    EXPECT_NEAR(leftOut(10, 10)[1], c.left[1], 1e-5);
    EXPECT_NEAR(rightOut(10, 10)[0], c.right[0], 1e-5);
    EXPECT_NEAR(rightOut(10, 10)[1], c.right[1], 1e-5);
    // Outside the flow region nothing is touched.
    EXPECT_EQ(leftOut(2, 2), cv::Vec2f(2, 2));
  }
}

TEST(Blender3DSynthesis, MovedSamplesClampToTheMap) {
  // Flows that reach past the map: the last pixel at the corner, and at (-5, 2.5) the mean of
  // rows 2 and 3 of column 0.
  cv::Mat map(8, 8, CV_32FC2);
  cv::randu(map, 0, 1);
  cv::Mat alpha(8, 8, CV_32F, cv::Scalar(0.5));
  // With the single flow pixel at the origin, eye 0 and alpha 0.5, the sample point is half the
  // flow: (14, 14) lands on (7, 7), while (100, 100) leads to (50, 50) and is clamped to (7, 7).
  const cv::Rect roi(0, 0, 1, 1);
  struct Case {
    cv::Vec2f flow;
    cv::Vec2f expect;
  } const cases[] = {
      {{2 * 7, 2 * 7}, map.at<cv::Vec2f>(7, 7)},
      {{100, 100}, map.at<cv::Vec2f>(7, 7)},
      {{-10, 5}, 0.5f * (map.at<cv::Vec2f>(2, 0) + map.at<cv::Vec2f>(3, 0))},
  };
  for (const Case& c : cases) {
    cv::Mat_<cv::Vec2f> leftOut = map.clone(), rightOut = map.clone();
    const cv::Mat flow(1, 1, CV_32FC2, cv::Scalar(c.flow[0], c.flow[1]));
    Blender3DImpl::slerpOFMap(leftOut, rightOut, map, map, alpha, flow, flow, roi, 0);
    EXPECT_NEAR(leftOut(0, 0)[0], c.expect[0], 1e-6) << c.flow;
    EXPECT_NEAR(leftOut(0, 0)[1], c.expect[1], 1e-6) << c.flow;
  }
}

// Two flat lens images with flat weights under a flat mask, so the expected byte depends on the
// arithmetic alone and not on where a map samples.
struct ComposeCase {
  const char* name;
  int value0, value1;
  float weight0, weight1, mask;
  // Nonzero blends towards a background of 0, zero towards 128, the neutral chroma value.
  int firstPlane;
  int expect;
};

// Each image value times its weight is rounded, the sum is divided by the total weight, and the
// mask then mixes the result with the background. Weights of 0.25 on 100 and 200 give 25 + 50 =
// 75, and dividing by 0.5 gives 150. Where the total weight is 0 the background is taken whole,
// whatever the mask says.
TEST(Blender3DSynthesis, ComposeRules) {
  const ComposeCase cases[] = {
      {"one lens", 101, 0, 1, 0, 1, 1, 101},
      {"full scale", 255, 0, 1, 0, 1, 1, 255},
      {"half mask on black", 101, 0, 1, 0, 0.5f, 1, 51},  // 50.5 rounds upward
      {"half mask on grey", 101, 0, 1, 0, 0.5f, 0, 115},  // 50.5 + 64
      {"uncovered, plane 0", 101, 0, 0, 0, 1, 1, 0},
      {"uncovered, chroma", 101, 0, 0, 0, 0.3f, 0, 128},
      // 0.5 * 201 = 100.5 is taken to the even 100 before the sum.
      {"two lenses", 100, 201, 0.5f, 0.5f, 1, 1, 150},
      {"weights not summing to 1", 100, 200, 0.25f, 0.25f, 1, 1, 150},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Blender3DImpl eye;
    eye.mPanoType = vlm::STEREO_TOP_LEFT;
    eye.mMaskAlpha = cv::Mat(4, 8, CV_32F, cv::Scalar(c.mask));
    const cv::Mat maps(4, 8, CV_32FC2, cv::Scalar(0.5, 0.5));
    std::vector<cv::Mat> images = {cv::Mat(9, 9, CV_8UC1, cv::Scalar(c.value0)),
                                   cv::Mat(9, 9, CV_8UC1, cv::Scalar(c.value1))};
    std::vector<cv::Mat> alphas = {cv::Mat(4, 8, CV_32F, cv::Scalar(c.weight0)),
                                   cv::Mat(4, 8, CV_32F, cv::Scalar(c.weight1))};
    // No case expects 7, so a pixel that getImage skips fails the check.
    cv::Mat out(3, 5, CV_8UC1, cv::Scalar(7));
    eye.getImage(out, images, {maps, maps}, alphas, c.firstPlane);
    EXPECT_EQ(cv::countNonZero(out != c.expect), 0) << out;
  }
}

TEST(Blender3DSynthesis, ComposeSamplesTheMiddleHalfForSideBySide) {
  // Lens weight 1 from sphere column 300 on: eye pixel x samples column (400 + x) / 2, so x 198
  // (column 299) is uncovered and x 199 (299.5) half covered, where 91 x 0.5 = 45.5 goes to
  // the even 46 before the division by the weight.
  Blender3DImpl eye;
  eye.mPanoType = vlm::VR180_4LENS;
  eye.mMaskAlpha = cv::Mat(400, 800, CV_32F, cv::Scalar(1));
  cv::Mat alpha = cv::Mat::zeros(400, 800, CV_32F);
  alpha.colRange(300, 800).setTo(1);
  const cv::Mat maps(400, 800, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat region(800, 800, CV_8UC3, cv::Scalar::all(9));
  eye.getImage(region, {cv::Mat(9, 9, CV_8UC3, cv::Scalar(90, 91, 92))}, {maps}, {alpha}, 1);
  EXPECT_EQ(region.at<cv::Vec3b>(10, 198), cv::Vec3b(0, 0, 0));
  // Weight 0.5 turns the three channels into 45, 46 and 46, and dividing by 0.5 gives 90, 92 and
  // 92: the middle byte comes back one higher than its source.
  EXPECT_EQ(region.at<cv::Vec3b>(10, 199), cv::Vec3b(90, 92, 92));
  EXPECT_EQ(region.at<cv::Vec3b>(10, 799), cv::Vec3b(90, 91, 92));
}

struct RegionCase {
  vlm::PANOTYPE pano;
  int width, height;
  cv::Rect eye0, eye1;
};

// The two eyes are set up once and shared by the tests of this suite. A test must therefore set
// the layout it needs, and count or clear the recorded calls rather than expect an empty log.
class Blender3DSynthesisEyes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int e = 0; e < 2; ++e) {
      eyes_[e] = new FlowDouble;
      b3d_test::setUpEye(*eyes_[e], e, vlm::VR180_4LENS, offset());
    }
  }
  static void TearDownTestSuite() {
    for (auto*& eye : eyes_) {
      delete eye;
      eye = nullptr;
    }
  }
  static FlowDouble* eyes_[2];
};
FlowDouble* Blender3DSynthesisEyes::eyes_[2] = {nullptr, nullptr};

TEST_F(Blender3DSynthesisEyes, EachEyeWritesOnlyItsRegion) {
  // The odd sizes check the rounding: width 1601 gives two regions of 800 columns and leaves
  // column 1600 untouched, height 801 leaves row 800.
  const RegionCase cases[] = {
      {vlm::VR180_4LENS, 1601, 800, {0, 0, 800, 800}, {800, 0, 800, 800}},
      {vlm::STEREO_TOP_LEFT, 800, 801, {0, 0, 800, 400}, {0, 400, 800, 400}},
      {vlm::STEREO_TOP_RIGHT, 800, 800, {}, {}},
  };
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  for (const RegionCase& c : cases) {
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(testing::Message() << c.pano << " eye " << e);
      FlowDouble& eye = *eyes_[e];
      eye.mPanoType = c.pano;
      eye.flow = cv::Vec2f(1.5f, -0.5f);
      // Zeroed so that the value read after the blend must have been written by this call, not by
      // an earlier case.
      eye.mFlowL2R.setTo(cv::Scalar::all(0));
      const size_t calls = eye.withMotion.size();
      std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, c.width, c.height, 77);
      ASSERT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
      const cv::Rect region = e == 0 ? c.eye0 : c.eye1;
      // Painting the eye's own region back to the fill leaves a uniform picture only if nothing
      // outside that region was written.
      cv::Mat outside = out[0].clone();
      outside(region).setTo(cv::Scalar::all(77));
      EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 77), 0);
      if (region.area() > 0) {
        const int changed = cv::countNonZero(out[0](region).clone().reshape(1) != 77);
        // The region has three bytes per pixel, so this asks for more than half of them to change:
        // over 960000 for 800 x 800 pixels. A blended byte may happen to equal 77, so a change in
        // all of them cannot be demanded.
        EXPECT_GT(changed, region.area() * 3 / 2);
      }
      // The flow and the maps are updated in every layout.
      EXPECT_EQ(eye.withMotion.size(), calls + 1);
      EXPECT_EQ(eye.renderSizes.back(), cv::Size(160, 400));
      EXPECT_EQ(eye.mFlowL2R(10, 10), cv::Vec2f(1.5f, -0.5f));
    }
  }
}

TEST_F(Blender3DSynthesisEyes, FramesUseTheMotionFlowAndStillsThePlainOne) {
  FlowDouble& eye = *eyes_[0];
  eye.mPanoType = vlm::VR180_4LENS;
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 64, 32, 0);
  // Earlier tests on the shared eye may have recorded calls; the exact comparison below needs an
  // empty log.
  eye.withMotion.clear();
  EXPECT_EQ(eye.blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(eye.mVideoMode, 1);
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(eye.mVideoMode, 0);
  EXPECT_EQ(eye.withMotion, std::vector<bool>({true, false}));
  // No plane: nothing blended, the mode still set.
  EXPECT_EQ(eye.blendFrame({}, {}), 1);
  EXPECT_EQ(eye.mVideoMode, 1);
  EXPECT_EQ(eye.withMotion.size(), 2u);
}

// Pixels of a lens map where its weight lies strictly between 0 and 1: the blend band.
cv::Mat bandOf(const cv::Mat& alpha) { return (alpha > 0) & (alpha < 1); }

// Returns the largest absolute difference of two-channel maps over the pixels where `where` is
// nonzero; an empty matrix selects the whole map. The channels are split because minMaxLoc accepts
// a mask only for single-channel input.
double maxDiffWhere(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  cv::Mat planes[2];
  cv::split(d, planes);
  double m0 = 0, m1 = 0;
  cv::minMaxLoc(planes[0], nullptr, &m0, nullptr, nullptr, where);
  cv::minMaxLoc(planes[1], nullptr, &m1, nullptr, nullptr, where);
  return std::max(m0, m1);
}

TEST(Blender3DSynthesisRoundTrip, ZeroFlowKeepsTheLensMaps) {
  struct Case {
    const char* name;
    b3d_test::Planes planes;
    int renderType;
  } const cases[] = {
      {"BGR", b3d_test::bgrPlanes(frames()), CV_8UC3},
      {"NV12", b3d_test::nv12Planes(frames()), CV_8UC1},
      {"YUV420P", b3d_test::yuv420pPlanes(frames()), CV_8UC1},
  };
  for (const Case& c : cases) {
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(testing::Message() << c.name << " eye " << e);
      // A new eye per case, since blending rewrites the lens maps and the copies below must be the
      // ones init made.
      FlowDouble eye;
      b3d_test::setUpEye(eye, e, vlm::VR180_4LENS, offset());
      const cv::Mat left0 = eye.mLeftFisheyeMap.clone(), right0 = eye.mRightFisheyeMap.clone();
      std::vector<cv::Mat> out = b3d_test::outputPlanes(c.planes, 320, 160, 0);
      ASSERT_EQ(eye.blendImage(b3d_test::inputsOf(c.planes), b3d_test::outputsOf(out)), 1);
      // A single entry means one flow call per frame, however many planes there are, and both YUV
      // formats must hand it single-channel renderings.
      ASSERT_EQ(eye.renderTypes, std::vector<int>({c.renderType}));
      struct Lens {
        const cv::Mat &before, &after, &alpha, &mask;
      } const lenses[] = {{left0, eye.mLeftFisheyeMap, eye.mLeftFisheyeAlpha, eye.mLeftMask},
                          {right0, eye.mRightFisheyeMap, eye.mRightFisheyeAlpha, eye.mRightMask}};
      for (const Lens& lens : lenses) {
        // Seen by the lens with every neighbour the rect map interpolates: the lens circle's
        // edge, where a neighbour is unseen, is left out.
        cv::Mat seen;
        cv::erode(lens.mask, seen, cv::Mat::ones(5, 5, CV_8U));
        const cv::Mat band = bandOf(lens.alpha);
        // Without enough pixels in the selection, the bound below could pass having compared
        // nothing.
        ASSERT_GT(cv::countNonZero(band & seen), 1000);
        // Inside the band a map entry passes through the rect map and back by interpolation, which
        // costs a little precision. Outside the band it must not be rewritten at all, so the next
        // check demands equality.
        EXPECT_LT(maxDiffWhere(lens.before, lens.after, band & seen), 1e-3);
        EXPECT_EQ(maxDiffWhere(lens.before, lens.after, ~band), 0.0);
      }
      // Chroma planes keep their grey background where no lens weighs in.
      for (size_t p = 1; p < out.size(); ++p) {
        const cv::Mat bytes = out[p].reshape(1);
        // Eye 0 owns the left half of the output and eye 1 the right, so each looks at the outer
        // edge of its own half. BGR has one plane and does not enter this loop.
        EXPECT_EQ(bytes.at<uchar>(0, e == 0 ? 0 : bytes.cols - 1), 128) << p;
      }
    }
  }
}

TEST(Blender3DSynthesisRoundTrip, FlowMovesOnlyTheBand) {
  FlowDouble eye;
  b3d_test::setUpEye(eye, 0, vlm::VR180_4LENS, offset());
  // FlowDouble reads this at each call, so setting it after init still takes effect.
  eye.flow = cv::Vec2f(6, 0);
  const cv::Mat left0 = eye.mLeftFisheyeMap.clone(), right0 = eye.mRightFisheyeMap.clone();
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 320, 160, 0);
  ASSERT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  const cv::Mat band = bandOf(eye.mLeftFisheyeAlpha);
  EXPECT_GT(maxDiffWhere(left0, eye.mLeftFisheyeMap, band & eye.mLeftMask), 1e-3);
  EXPECT_GT(maxDiffWhere(right0, eye.mRightFisheyeMap, band & eye.mRightMask), 1e-3);
  EXPECT_EQ(maxDiffWhere(left0, eye.mLeftFisheyeMap, ~band), 0.0);
  // A second frame starts from the unchanged rect maps again: nothing accumulates.
  const cv::Mat once = eye.mLeftFisheyeMap.clone();
  ASSERT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(maxDiffWhere(once, eye.mLeftFisheyeMap, cv::Mat()), 0.0);
}

struct PairFault {
  const char* name;
  int lenses;  // 0: no offset at all
  int first, second, autoPair;
};

// The lens indices come from the configuration and the lens count from the offset text: an
// index the offset does not have must refuse the instance, not read past the per-lens data.
TEST(Blender3DSynthesisFaults, LensPairOutsideTheOffsetBlendsNothing) {
  // Two lenses have indices 0 and 1, so both of the default pair are out of range; with three
  // lenses only index 3 is. Automatic pairing is refused as well when there is no offset to pair
  // lenses from.
  const PairFault cases[] = {
      {"two lenses, default pair", 2, 2, 3, 0}, {"three lenses, default pair", 3, 2, 3, 0},
      {"negative index", 4, -1, 3, 0},          {"no offset", 0, 2, 3, 0},
      {"no offset, auto pair", 0, 2, 3, 1},
  };
  // The frames have four lenses in every case, so a refusal comes from the offset and the
  // configured pair, not from too few images.
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  for (const PairFault& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDouble eye;
    if (c.lenses > 0) eye.setOffset(b3d_test::ringOffset(c.lenses, 256));
    eye.setFirstLensIndex(c.first);
    eye.setSecondLensIndex(c.second);
    eye.setAutoPairLens(c.autoPair);
    eye.setPanoType(vlm::VR180_4LENS);
    // The capture spans init and blendImage, so the message may come from either. The checks in
    // between are EXPECT and not ASSERT, because an early return would leave the capture open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(eye.init(), 0);
    std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 64, 32, 77);
    EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("lens pair"), std::string::npos) << log;
    EXPECT_EQ(cv::countNonZero(out[0].reshape(1) != 77), 0);
    // An empty log shows that the blend stopped before the flow step, as the intact fill shows for
    // the output.
    EXPECT_TRUE(eye.withMotion.empty());
  }
}

TEST_F(Blender3DSynthesisEyes, PlaneWithoutBothLensesIsSkipped) {
  FlowDouble& eye = *eyes_[0];
  eye.mPanoType = vlm::VR180_4LENS;
  const b3d_test::Planes full = b3d_test::nv12Planes(frames());
  // The chroma plane carries only three lenses: it is left alone and the call reports 0.
  b3d_test::Planes planes = full;
  // The eye uses lenses 2 and 3, so dropping the last image removes one of its pair. The luma
  // plane stays complete and must still be blended.
  planes[1].resize(3);
  std::vector<cv::Mat> out = b3d_test::outputPlanes(full, 64, 32, 77);
  testing::internal::CaptureStderr();
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("lacks lens"), std::string::npos) << log;
  EXPECT_GT(cv::countNonZero(out[0] != 77), 0);
  EXPECT_EQ(cv::countNonZero(out[1].reshape(1) != 77), 0);
  // Fewer outputs than planes.
  std::vector<cv::Mat> one = {out[0]};
  testing::internal::CaptureStderr();
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(full), b3d_test::outputsOf(one)), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(Blender3DSynthesisEyes, LensImagesOfAnotherTypeStayBlack) {
  // 16-bit lens frames: no rendering, black 8-bit images into the flow, an output of their type
  // is not written, and nothing throws.
  FlowDouble& eye = *eyes_[0];
  eye.mPanoType = vlm::VR180_4LENS;
  b3d_test::Planes planes(1);
  for (int i = 0; i < 4; ++i) planes[0].emplace_back(64, 64, CV_16UC1, cv::Scalar(1000));
  std::vector<cv::Mat> out = {cv::Mat(32, 64, CV_16UC1, cv::Scalar(5))};
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  // The eye is shared, so only the latest record belongs to this call.
  EXPECT_EQ(eye.renderTypes.back(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(out[0] != 5), 0);
  // A plane whose lens images differ from the output's channel count leaves those lenses out.
  b3d_test::Planes grey = b3d_test::nv12Planes(frames());
  std::vector<cv::Mat> colour = {cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(5))};
  // The luma plane has one channel and the output three. The call still reports 1, unlike a
  // missing lens image, which makes it report 0.
  EXPECT_EQ(eye.blendImage({cv::_InputArray(grey[0])}, b3d_test::outputsOf(colour)), 1);
  // Seen as single bytes, the 64-pixel row is 192 wide and the first 96 are eye 0's half:
  // background black in place of the fill 5.
  EXPECT_EQ(cv::countNonZero(colour[0].reshape(1).colRange(0, 96) != 0), 0);
}

}  // namespace

namespace {

// The composition rule written out point by point, as the OpenCL twin is held to it.
float clampedBilinear(const cv::Mat& m, float x, float y, int channel) {
  // After clamping, x is not negative, so the cast below acts as a floor and both neighbours
  // exist. At the last column x1 equals x0 and fx is 0, so the sample is that pixel itself.
  x = std::min(std::max(x, 0.0f), static_cast<float>(m.cols - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - x0, fy = y - y0;
  const int n = m.channels();
  const float* r0 = m.ptr<float>(y0);
  const float* r1 = m.ptr<float>(y1);
  return (1 - fx) * (1 - fy) * r0[x0 * n + channel] + fx * (1 - fy) * r0[x1 * n + channel] +
         (1 - fx) * fy * r1[x0 * n + channel] + fx * fy * r1[x1 * n + channel];
}

// Computes each output pixel on its own. The result is compared with getImage byte for byte, so a
// change to a rounding, a clamp or the order of operations there has to be made here too. It takes
// 8-bit images of at most three channels, float maps in units of the image size, and a height
// above 1.
cv::Mat composeReference(const Blender3DImpl& eye, cv::Size size, int type,
                         const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& maps,
                         const std::vector<cv::Mat>& alphas, int firstPlane) {
  cv::Mat out(size, type);
  const int C = out.channels();
  const bool sideBySide = eye.mPanoType == vlm::VR180_4LENS;
  // Columns scale by cols / width, but rows by (rows - 1) / (height - 1), so the last output row
  // hits the last map row. With 40 map columns and width 61 side by side, the step is about 0.328
  // and x 0 starts at 30 steps, column 9.84: the eye covers the middle half.
  const float wRatio = static_cast<float>(maps[0].cols) / size.width * (sideBySide ? 0.5f : 1.0f);
  const int offsetX = sideBySide ? size.width / 2 : 0;
  const float hRatio = static_cast<float>(maps[0].rows - 1) / static_cast<float>(size.height - 1);
  const float black = firstPlane ? 0.0f : 128.0f;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const float xm = (offsetX + x) * wRatio, ym = y * hRatio;
      int S[3] = {0, 0, 0};
      float W = 0;
      for (size_t k = 0; k < images.size(); ++k) {
        const float w = clampedBilinear(alphas[k], xm, ym, 0);
        // This also drops negative weights, which would otherwise lower both the sum and the
        // total.
        if (!(w > 0)) continue;
        const cv::Mat& im = images[k];
        float xi = clampedBilinear(maps[k], xm, ym, 0) * (im.cols - 1);
        float yi = clampedBilinear(maps[k], xm, ym, 1) * (im.rows - 1);
        // Columns wrap around while rows clamp. In a 31-column image a map value of -0.1 gives -3
        // and wraps to 28, and 1.1 gives 33 and wraps to 2. The second test must follow the first,
        // because adding im.cols can land exactly on im.cols, which then wraps to 0.
        if (xi < 0) xi = std::fmod(xi, static_cast<float>(im.cols)) + im.cols;
        if (xi >= im.cols) xi = std::fmod(xi, static_cast<float>(im.cols));
        yi = std::min(std::max(yi, 0.0f), static_cast<float>(im.rows - 1));
        const int x0 = static_cast<int>(xi), y0 = static_cast<int>(yi);
        // Past the last column the sample blends with column 0 across the seam; past the last row
        // there is nothing to wrap to, so that row is repeated.
        const int x1 = x0 + 1 == im.cols ? 0 : x0 + 1, y1 = std::min(y0 + 1, im.rows - 1);
        const float fx = xi - x0, fy = yi - y0;
        for (int c = 0; c < C; ++c) {
          const float v = (1 - fx) * (1 - fy) * im.ptr<uchar>(y0)[x0 * C + c] +
                          fx * (1 - fy) * im.ptr<uchar>(y0)[x1 * C + c] +
                          (1 - fx) * fy * im.ptr<uchar>(y1)[x0 * C + c] +
                          fx * fy * im.ptr<uchar>(y1)[x1 * C + c];
          // The sample is cut to an integer before weighting, and the product is then rounded with
          // ties to even: 201 at weight 0.5 is 100.5 and becomes 100, while 91 gives 45.5 and
          // becomes 46.
          const int weighted = static_cast<int>(std::nearbyint(static_cast<int>(v) * w));
          S[c] += std::min(255, std::max(0, weighted));
        }
        W += w;
      }
      for (int c = 0; c < C; ++c) {
        uchar& px = out.ptr<uchar>(y)[x * C + c];
        if (W > 0) {
          // The mask is sampled in the units of the first map, not scaled to its own size. A
          // 17-column mask under a 40-column map therefore repeats its last column for every xm
          // from 16 on.
          const float m = clampedBilinear(eye.mMaskAlpha, xm, ym, 0);
          const float v = S[c] * m / W + (1 - m) * black;
          // Here ties go up, unlike in the weighting step: 50.5 becomes 51.
          px = static_cast<uchar>(std::min(255.0f, std::max(0.0f, std::floor(v + 0.5f))));
        } else {
          px = static_cast<uchar>(black);
        }
      }
    }
  }
  return out;
}

TEST(Blender3DSynthesis, ComposeFollowsThePointRuleExactly) {
  cv::RNG rng(35);
  struct Case {
    vlm::PANOTYPE pano;
    int type;
    cv::Size size;
    int firstPlane;
    cv::Size maskSize;
  } const cases[] = {
      {vlm::VR180_4LENS, CV_8UC3, {61, 33}, 1, {40, 20}},
      {vlm::STEREO_TOP_LEFT, CV_8UC1, {64, 17}, 1, {40, 20}},
      {vlm::VR180_4LENS, CV_8UC2, {30, 16}, 0, {40, 20}},
      {vlm::STEREO_TOP_LEFT, CV_8UC3, {33, 21}, 1, {17, 9}},  // a mask of its own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Blender3DImpl eye;
    eye.mPanoType = c.pano;
    eye.mMaskAlpha.create(c.maskSize, CV_32F);
    rng.fill(eye.mMaskAlpha, cv::RNG::UNIFORM, 0, 1);
    std::vector<cv::Mat> images, maps, alphas;
    for (int k = 0; k < 2; ++k) {
      images.emplace_back(23 + k, 31, c.type);
      rng.fill(images.back(), cv::RNG::UNIFORM, 0, 256);
      maps.emplace_back(20, 40, CV_32FC2);
      rng.fill(maps.back(), cv::RNG::UNIFORM, -0.2, 1.2);  // some wrap, some clamp
      alphas.emplace_back(20, 40, CV_32F);
      rng.fill(alphas.back(), cv::RNG::UNIFORM, -0.5, 1);  // about a third weigh nothing
    }
    cv::Mat out(c.size, c.type, cv::Scalar::all(0));
    eye.getImage(out, images, maps, alphas, c.firstPlane);
    const cv::Mat expect =
        composeReference(eye, c.size, c.type, images, maps, alphas, c.firstPlane);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != expect.reshape(1)), 0);
  }
}


// The composition and whole frames on seeded random inputs of awkward sizes, pinned to the byte:
// the vectorised paths must give what the one-element paths gave.
TEST(Blender3DSynthesis, ComposeIsPinnedOnRandomInputs) {
  struct Case {
    vlm::PANOTYPE pano;
    int type;
    // Weights and mask may have grids of their own, different from that of the maps; an empty
    // maskGrid leaves the mask unset.
    cv::Size size, grid, alphaGrid, maskGrid;
    int firstPlane;
    uint64_t digest;
  } const cases[] = {
      {vlm::VR180_4LENS, CV_8UC3, {77, 41}, {50, 26}, {50, 26}, {50, 26}, 1,
          5798967657044892250ull},
      {vlm::VR180_4LENS, CV_8UC1, {77, 41}, {50, 26}, {50, 26}, {50, 26}, 1,
          14590641347008178222ull},
      {vlm::VR180_4LENS, CV_8UC2, {39, 21}, {50, 26}, {50, 26}, {50, 26}, 0,
          11328646861309700310ull},
      {vlm::STEREO_TOP_LEFT, CV_8UC3, {61, 23}, {50, 26}, {50, 26}, {50, 26}, 1,
          12559444327850829229ull},
      {vlm::STEREO_TOP_LEFT, CV_8UC1, {5, 3}, {50, 26}, {50, 26}, {50, 26}, 1,
          14382197468863088588ull},
      {vlm::STEREO_TOP_LEFT, CV_8UC2, {61, 23}, {50, 26}, {50, 26}, {50, 26}, 0,
          15756689423280585562ull},
      {vlm::VR180_4LENS, CV_8UC3, {77, 41}, {50, 26}, {37, 19}, {50, 26}, 1, 520133690728572194ull},
      {vlm::STEREO_TOP_LEFT, CV_8UC1, {61, 23}, {50, 26}, {50, 26}, {29, 13}, 0,
          11525378256621199390ull},
      // no mask:
      {vlm::VR180_4LENS, CV_8UC2, {39, 21}, {50, 26}, {50, 26}, {0, 0}, 0, 5481409685493636282ull},
  };
  // One generator feeds all cases in turn. Adding, removing or reordering a case, or a fill inside
  // the loop, changes the input of the cases after it and with it their digests.
  cv::RNG rng(3535);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pano << " type " << c.type << " " << c.size);
    Blender3DImpl eye;
    eye.mPanoType = c.pano;
    if (c.maskGrid.area() > 0) {
      eye.mMaskAlpha.create(c.maskGrid, CV_32F);
      rng.fill(eye.mMaskAlpha, cv::RNG::UNIFORM, 0, 1);
    }
    std::vector<cv::Mat> images, maps, alphas;
    for (int k = 0; k < 3; ++k) {
      images.emplace_back(27 + k, 35 - k, c.type);
      rng.fill(images.back(), cv::RNG::UNIFORM, 0, 256);
      maps.emplace_back(c.grid, CV_32FC2);
      rng.fill(maps.back(), cv::RNG::UNIFORM, -0.2, 1.2);
      alphas.emplace_back(c.alphaGrid, CV_32F);
      // Weights reach 1.2 here, so a bright sample can exceed a byte and hit the cap on one lens's
      // share: 255 * 1.2 = 306 is taken as 255.
      rng.fill(alphas.back(), cv::RNG::UNIFORM, -0.5, 1.2);
    }
    cv::Mat out(c.size, c.type, cv::Scalar::all(3));
    eye.getImage(out, images, maps, alphas, c.firstPlane);
    EXPECT_EQ(b3d_test::digest(out), c.digest);
  }
}

TEST(Blender3DSynthesis, FramesArePinned) {
  struct Case {
    const char* name;
    b3d_test::Planes (*planes)(const std::vector<cv::Mat>&);
    vlm::PANOTYPE pano;
    // One digest per plane; the zeros are unused places, since the check loop stops at the number
    // of output planes.
    uint64_t digests[3];
  } const cases[] = {
      {"BGR", &b3d_test::bgrPlanes, vlm::VR180_4LENS, {8637948517132410578ull, 0, 0}},
      {"NV12",
       &b3d_test::nv12Planes,
       vlm::STEREO_TOP_LEFT,
       {3304489055399549070ull, 18356768139615206485ull, 0}},
      {"YUV420P",
       &b3d_test::yuv420pPlanes,
       vlm::VR180_4LENS,
       {4632890264466369001ull, 10119503500976330526ull, 9225094484311106789ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const b3d_test::Planes planes = c.planes(frames());
    // Both eyes blend into these same planes, so a digest covers both regions and any bytes left
    // at 9. The size 322 x 162 gives chroma planes of 161 x 81, odd in both directions.
    std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 322, 162, 9);
    for (int e = 0; e < 2; ++e) {
      FlowDouble eye;
      eye.flow = cv::Vec2f(1.25f, -0.75f);
      b3d_test::setUpEye(eye, e, c.pano, offset());
      ASSERT_EQ(eye.blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
      // The second frame writes over the first, so the digest is taken after the eye has already
      // updated its maps once.
      ASSERT_EQ(eye.blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
    }
    for (size_t p = 0; p < out.size(); ++p) {
      EXPECT_EQ(b3d_test::digest(out[p]), c.digests[p]) << p;
    }
  }
}

}  // namespace
