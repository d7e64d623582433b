// End to end: lens frames rendered from a smooth panorama blend back to it, and colour
// equalisation evens out unequally exposed lenses.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderBGR;

class SmoothRing : public testing::Test {
 protected:
  static void SetUpTestSuite() { frames = new std::vector<cv::Mat>(tb_test::renderRing({})); }
  static void TearDownTestSuite() {
    delete frames;
    frames = nullptr;
  }
  static std::vector<cv::Mat>* frames;
};
std::vector<cv::Mat>* SmoothRing::frames = nullptr;

TEST_F(SmoothRing, BlendsBackToThePanorama) {
  struct SizeCase {
    cv::Size out;
  };
  for (const SizeCase& c : {SizeCase{{800, 400}}, SizeCase{{1000, 500}}, SizeCase{{640, 321}}}) {
    TemplateBlenderBGR b;
    ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
    cv::Mat out(c.out, CV_8UC3, cv::Scalar::all(0));
    b.blendImage({cv::_InputArray(*frames)}, {cv::_InputOutputArray(out)});
    const cv::Mat expect = tb_test::smoothPanorama(c.out.width, c.out.height);
    const int cut = c.out.height / 20;
    const double psnr = tb_test::psnrRows(out, expect, cut, c.out.height - cut);
    RecordProperty("psnr_" + std::to_string(c.out.width), std::to_string(psnr));
    EXPECT_GE(psnr, 30) << c.out;
  }
}

// Mean absolute step across the seams of the equator band: left of a seam against right of it.
double seamStep(const cv::Mat& pano, const std::vector<float>& seams) {
  double total = 0;
  int count = 0;
  cv::Mat grey;
  cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  for (float s : seams) {
    const int c = static_cast<int>(std::fmod(s + 360.0f, 360.0f) / 360 * pano.cols);
    const int l = (c - 25 + pano.cols) % pano.cols, r = (c + 25) % pano.cols;
    for (int y = pano.rows / 3; y < 2 * pano.rows / 3; ++y) {
      // The smooth picture's own change over 50 columns is small beside an exposure step.
      total += std::fabs(grey.at<float>(y, l) - grey.at<float>(y, r));
      ++count;
    }
  }
  return total / count;
}

TEST_F(SmoothRing, ColourGainsShrinkTheSeamStep) {
  std::vector<cv::Mat> exposed;
  for (size_t i = 0; i < frames->size(); ++i) {
    cv::Mat f;
    (*frames)[i].convertTo(f, -1, i % 2 == 0 ? 0.7 : 1.1);
    exposed.push_back(f);
  }
  double steps[2];
  for (int on = 0; on < 2; ++on) {
    TemplateBlenderBGR b;
    b.setColorAdjustment(on == 1);
    ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
    cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
    b.blendImage({cv::_InputArray(exposed)}, {cv::_InputOutputArray(out)});
    steps[on] = seamStep(out, b.seamLinePos);
  }
  RecordProperty("seam_step_plain", std::to_string(steps[0]));
  RecordProperty("seam_step_gains", std::to_string(steps[1]));
  EXPECT_LT(steps[1], 0.6 * steps[0]) << steps[0] << " -> " << steps[1];
}

}  // namespace
