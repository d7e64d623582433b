// The stereo eye's geometry: what beforeInit derives, the rect view's sphere map, the rect
// alpha, the coverage with its mirror test, the two lens weights and the mask ramp.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>

#include "blender3d_rig.h"
#include "multilens_stitcher/Blender3D/Blender3DBase.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace {

using vlm::stitcher_ostra::Blender3DBase;
using vlm::stitcher_ostra::Blender3DImpl;
using vlm::stitcher_ostra::Transform;

struct EyeCase {
  int eye;
  float fi;
  cv::Rect roi;
  float cx;
};

TEST(Blender3DGeometry, BeforeInitDerivesTheEyeView) {
  const EyeCase cases[] = {
      {0, -30.0f, cv::Rect(180, 0, 160, 400), 380.0f},
      {1, 30.0f, cv::Rect(60, 0, 160, 400), 20.0f},
      // Any other eye keeps the view it had (here the defaults).
      {2, -30.0f, cv::Rect(0, 0, 0, 0), 0.0f},
  };
  for (const EyeCase& c : cases) {
    SCOPED_TRACE(c.eye);
    Blender3DBase base;
    base.setEyeIndex(c.eye);
    base.mTheta = 5.0f;
    base.beforeInit();
    EXPECT_EQ(base.mFi, c.fi);
    EXPECT_EQ(base.mRoi, c.roi);
    EXPECT_EQ(base.mCx, c.cx);
    if (c.eye == 0 || c.eye == 1) {
      EXPECT_EQ(base.mTheta, 0.0f);
      EXPECT_EQ(base.mCy, 200.0f);
      EXPECT_EQ(base.mMinRadius, 168.0f);
      EXPECT_EQ(base.mMaxRadius, 200.0f);
    } else {
      EXPECT_EQ(base.mTheta, 5.0f);
    }
  }
}

struct PairCase {
  int eye, first, second;
  int expectFirst, expectSecond;
};

TEST(Blender3DGeometry, ViewYawAndAutoPairFollowTheLensCount) {
  Blender3DBase base;
  base.setOffset(b3d_test::ringOffset(4, 64));
  ASSERT_EQ(base.mLensNum, 4);
  base.beforeInit();
  EXPECT_FLOAT_EQ(base.mViewYaw, -225.0f);

  const PairCase cases[] = {
      {0, 3, 0, 3, 1},  // left eye: partner two lenses on
      {1, 0, 0, 2, 0},  // right eye: partner two lenses back
      {2, 3, 0, 3, 0},  // other eyes derive nothing
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.eye);
    base.setEyeIndex(c.eye);
    base.setFirstLensIndex(c.first);
    base.setSecondLensIndex(c.second);
    base.setAutoPairLens(1);
    base.beforeInit();
    EXPECT_EQ(base.mFirstLensIndex, c.expectFirst);
    EXPECT_EQ(base.mSecondLensIndex, c.expectSecond);
    EXPECT_FLOAT_EQ(base.mViewYaw, 45.0f - 90.0f * c.expectSecond);
  }
}

TEST(Blender3DGeometry, BaseBlendsNothing) {
  Blender3DBase base;
  for (const bool frame : {false, true}) {
    testing::internal::CaptureStdout();
    const int result = frame ? base.blendFrame({}, {}) : base.blendImage({}, {});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_NE(log.find(frame ? "blendFrame not supported blend type"
                             : "blendImage not supported blend type"),
              std::string::npos)
        << log;
  }
}

TEST(Blender3DGeometry, RectViewMapsIntoTheSphere) {
  struct Case {
    float fi;
    float x;
  } const cases[] = {{0.0f, 400.0f},
                     {-30.0f, 800.0f - 150.0f * 800.0f / 360.0f},
                     {30.0f, 800.0f - 210.0f * 800.0f / 360.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fi);
    cv::Mat map(400, 400, CV_32FC2);
    Blender3DImpl::getSphere2RectMap(map, 800, 400, 110.0f, c.fi, 0.0f);
    const cv::Vec2f p = map.at<cv::Vec2f>(200, 200);
    EXPECT_NEAR(p[0], c.x, 1e-3);
    EXPECT_NEAR(p[1], 199.5f, 1e-3);
    // The view's first column is 55 degrees of yaw from its centre.
    EXPECT_NEAR(map.at<cv::Vec2f>(200, 0)[0], c.x - 55.0f * 800.0f / 360.0f, 0.5);
  }
  cv::Mat empty;
  Blender3DImpl::getSphere2RectMap(empty, 800, 400, 110.0f, 0.0f, 0.0f);
  EXPECT_TRUE(empty.empty());
}

class Blender3DEye : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    left_ = new Blender3DImpl;
    right_ = new Blender3DImpl;
    const std::string offset = b3d_test::ringOffset(4, 256);
    b3d_test::setUpEye(*left_, 0, vlm::VR180_4LENS, offset);
    b3d_test::setUpEye(*right_, 1, vlm::VR180_4LENS, offset);
  }
  static void TearDownTestSuite() {
    delete left_;
    delete right_;
  }
  static Blender3DImpl* left_;
  static Blender3DImpl* right_;
};
Blender3DImpl* Blender3DEye::left_ = nullptr;
Blender3DImpl* Blender3DEye::right_ = nullptr;

TEST_F(Blender3DEye, RectAlphaIsARadialRamp) {
  const cv::Mat& a = left_->mRectAlpha;
  ASSERT_EQ(a.size(), cv::Size(400, 400));
  EXPECT_EQ(a.at<float>(200, 380), 0.0f);
  EXPECT_NEAR(a.at<float>(200, 196), 0.5f, 1e-6);  // distance 184
  EXPECT_EQ(a.at<float>(0, 0), 1.0f);
  // The right eye's ramp is centred at column 20.
  EXPECT_EQ(right_->mRectAlpha.at<float>(200, 20), 0.0f);
  EXPECT_NEAR(right_->mRectAlpha.at<float>(200, 204), 0.5f, 1e-6);
}

TEST_F(Blender3DEye, CoverageKeepsWhatTheViewAndItsMirrorSee) {
  // Equator of the left eye: the hemisphere covers columns 200..600, the 198-degree cone
  // around yaw 210 columns 113..553, so the mirror test leaves 246..553.
  struct Case {
    int column;
    float coverage;
  } const cases[] = {{100, 0}, {220, 0}, {300, 1}, {540, 1}, {580, 0}, {700, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(left_->mFisheyeAlpha.at<float>(200, c.column), c.coverage);
  }
  // The right eye's coverage is the left eye's mirror image.
  EXPECT_EQ(right_->mFisheyeAlpha.at<float>(200, 799 - 300), 1.0f);
  EXPECT_EQ(right_->mFisheyeAlpha.at<float>(200, 799 - 220), 0.0f);
}

TEST_F(Blender3DEye, LensWeightsSplitTheViewByTheRectAlpha) {
  // (200, 260) is covered but 93 degrees from the view's axis: behind it, so the own lens
  // keeps weight 1 and the partner 0.
  EXPECT_EQ(left_->mLeftFisheyeAlpha.at<float>(200, 260), 1.0f);
  EXPECT_EQ(left_->mRightFisheyeAlpha.at<float>(200, 260), 0.0f);
  EXPECT_EQ(right_->mRightFisheyeAlpha.at<float>(200, 799 - 260), 1.0f);
  EXPECT_EQ(right_->mLeftFisheyeAlpha.at<float>(200, 799 - 260), 0.0f);
  // Inside the band the two weights add up to 1; outside the coverage both are 0.
  int band = 0;
  for (int j = 0; j < 800; ++j) {
    const float own = left_->mLeftFisheyeAlpha.at<float>(200, j);
    const float partner = left_->mRightFisheyeAlpha.at<float>(200, j);
    if (left_->mFisheyeAlpha.at<float>(200, j) == 0) {
      EXPECT_EQ(own + partner, 0.0f) << j;
    } else if (own > 0 && own < 1) {
      ++band;
      EXPECT_NEAR(own + partner, 1.0f, 1e-6) << j;
    }
  }
  EXPECT_GT(band, 10);
}

TEST_F(Blender3DEye, LensMapsAndRectMapsAgree) {
  // Both lenses see the middle of the eye's view, and the rect map there is the lens map
  // sampled at the rect pixel's sphere position.
  for (const Blender3DImpl* eye : {left_, right_}) {
    const cv::Vec2f s = eye->mSphere2RectMap.at<cv::Vec2f>(200, 200);
    for (const cv::Mat* maps : {&eye->mLeftFisheyeMap, &eye->mRightFisheyeMap}) {
      const cv::Mat& rect = maps == &eye->mLeftFisheyeMap ? eye->mLeftRectMap : eye->mRightRectMap;
      cv::Vec2f expect;
      Transform::slerp00(*maps, s, expect, 2);
      EXPECT_NE(expect, cv::Vec2f(0, 0));
      EXPECT_EQ(rect.at<cv::Vec2f>(200, 200), expect);
    }
    cv::Mat uv[2];
    cv::split(eye->mLeftFisheyeMap, uv);
    const cv::Mat valid = (uv[0] != 0) | (uv[1] != 0);
    EXPECT_EQ(cv::countNonZero(valid != eye->mLeftMask), 0);
    EXPECT_EQ(eye->mFlowL2R.size(), cv::Size(160, 400));
    EXPECT_EQ(eye->mFlowR2L.size(), cv::Size(160, 400));
    EXPECT_TRUE(eye->mOpticalFlow);
  }
}

TEST(Blender3DGeometry, MaskRampBandsAndSymmetry) {
  const int W = 800, H = 400;
  cv::Mat sphere(H, W, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat coverage(H, W, CV_32F, cv::Scalar(1));
  // Row 10 rises at column 230: its ramp starts there, s = 256 - 230 + 1.
  coverage.row(10).colRange(0, 230).setTo(0);
  const cv::Mat ramp = Blender3DImpl::maskAlphaRamp(coverage, sphere);

  EXPECT_EQ(cv::countNonZero(ramp.row(0)), 0);
  EXPECT_EQ(cv::countNonZero(ramp.row(H - 1)), 0);
  EXPECT_EQ(cv::countNonZero(ramp.colRange(0, 200)), 0);
  EXPECT_EQ(cv::countNonZero(ramp.colRange(601, W)), 0);
  // Without a rising edge the ramp part stays 0.
  EXPECT_EQ(cv::countNonZero(ramp.row(200).colRange(200, 256)), 0);
  EXPECT_GT(ramp.at<float>(200, 300), 0.0f);
  EXPECT_EQ(ramp.at<float>(10, 229), 0.0f);
  const float first = ramp.at<float>(10, 230), later = ramp.at<float>(10, 250);
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, later);
  const double w = 1.0 - 26.0 / 27.0;
  EXPECT_NEAR(first, 0.5 * std::pow(2 * w, 2.5), 1e-6);
  for (int i = 0; i < H; ++i) {
    for (int c = 200; c < 600; ++c) {
      ASSERT_EQ(ramp.at<float>(i, c), ramp.at<float>(i, W - 1 - c)) << i << " " << c;
    }
  }
  EXPECT_NEAR(ramp.at<float>(200, 399), 1.0f, 1e-3);
}

TEST_F(Blender3DEye, MaskAlphaIsTheBlurredRampOnTheCoverage) {
  const cv::Mat& m = left_->mMaskAlpha;
  ASSERT_EQ(m.size(), cv::Size(800, 400));
  double lo, hi;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, 1.0 + 1e-6);
  EXPECT_EQ(m.at<float>(200, 100), 0.0f);
  EXPECT_GT(m.at<float>(200, 399), 0.9f);
}

}  // namespace
