// The seamless blender on a rig with parallax: flows measured across the seams must bring the
// seam zones closer to the view from the rig centre than the plain template blend does.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "seamless_blender_rig.h"

namespace {

using vlm::stitcher_ostra::SeamlessBlenderBGR;

// Mean absolute difference over the masked pixels, all channels.
double meanError(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d, mask);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// The seam zones of every lens of a blender, on one output plane.
cv::Mat zonesOf(const SeamlessBlenderBGR& b) {
  const cv::Mat zone = ((b.mLeftSphereAlpha > 0) & (b.mLeftSphereAlpha < 1)) |
                       ((b.mRightSphereAlpha > 0) & (b.mRightSphereAlpha < 1));
  const int H = b.mMapHeight;
  cv::Mat any = cv::Mat::zeros(H, b.mMapWidth, CV_8UC1);
  for (int k = 0; k < b.mLensNum; ++k) any |= zone.rowRange(k * H, (k + 1) * H);
  return any;
}

class SeamlessRig : public testing::Test {
 protected:
  struct Scene {
    std::string offset;
    std::vector<cv::Mat> frames;
    cv::Mat truth, plain;
  };

  static void SetUpTestSuite() {
    scene_ = new Scene;
    const sb_test::ParallaxRig rig;
    scene_->offset = sb_test::parallaxOffset(rig);
    scene_->frames = sb_test::renderParallaxFrames(rig);
    scene_->truth = sb_test::renderCentreView(rig, 800, 400);
    vlm::stitcher_ostra::TemplateBlenderBGR plain;
    plain.setBlendAngle(SeamlessBlenderBGR().mBlendAngle);
    plain.init(scene_->offset);
    scene_->plain = cv::Mat(400, 800, CV_8UC3, cv::Scalar::all(0));
    plain.blendImage({cv::_InputArray(scene_->frames)},
                     {cv::_InputOutputArray(scene_->plain)});
  }
  static void TearDownTestSuite() { delete scene_; }

  // The zone errors of the plain blend and of `bent`, printed for the record.
  static void zoneErrors(const SeamlessBlenderBGR& b, const cv::Mat& bent, const char* what,
                         double& plainError, double& bentError) {
    const cv::Mat zones = zonesOf(b);
    ASSERT_GT(cv::countNonZero(zones), 20000);
    plainError = meanError(scene_->plain, scene_->truth, zones);
    bentError = meanError(bent, scene_->truth, zones);
    // Away from the zones both blends take the same lens, unbent.
    EXPECT_LT(meanError(bent, scene_->plain, ~zones), 0.5);
    std::printf("zone error against the centre view: plain %.2f, %s %.2f (%.0f %% less)\n",
                plainError, what, bentError, 100.0 * (1.0 - bentError / plainError));
  }

  static Scene* scene_;
};

SeamlessRig::Scene* SeamlessRig::scene_ = nullptr;

TEST_F(SeamlessRig, DisSeamsCutTheZoneErrorAgainstTheCentreView) {
  SeamlessBlenderBGR b;
  ASSERT_EQ(b.init(scene_->offset).code, 0);
  cv::Mat bent(400, 800, CV_8UC3, cv::Scalar::all(0));
  b.blendImage({cv::_InputArray(scene_->frames)}, {cv::_InputOutputArray(bent)});
  double plainError = 0, seamError = 0;
  zoneErrors(b, bent, "DIS seams", plainError, seamError);
  EXPECT_GT(plainError, 5.0);  // the near band really doubles at the plain seams
  EXPECT_LE(seamError, 0.7 * plainError);
}

// The dynamic stitchers in place of the seam flows, over two frames of a sequence.
TEST_F(SeamlessRig, DynamicStitchersServeTheSeams) {
  SeamlessBlenderBGR b;
  b.setOptflowType(vlm::DYNAMIC_STITCHER);
  ASSERT_EQ(b.init(scene_->offset).code, 0);
  b.initDynamicStitcher(0, 20, {}, "seam");
  ASSERT_EQ(b.mDynamicStitchers.size(), 6u);
  cv::Mat bent(400, 800, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < 2; ++i) {
    b.blendFrame({cv::_InputArray(scene_->frames)}, {cv::_InputOutputArray(bent)});
  }
  double plainError = 0, seamError = 0;
  zoneErrors(b, bent, "dynamic stitchers", plainError, seamError);
  EXPECT_LT(seamError, plainError);
}

}  // namespace
