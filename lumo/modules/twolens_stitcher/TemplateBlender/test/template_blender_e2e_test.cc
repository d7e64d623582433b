// A two-lens frame rendered from a smooth scene blends back into the scene's panorama, and
// matches a cv::remap peer that samples the same maps and weighs with the same alphas.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlenderBGR;

// The peer: pixel maps of each lens block, cv::remap (bilinear, clamped), then the weighted
// mean with the blender's alphas; each lens sample is truncated as the blend does.
cv::Mat remapPeer(const cv::Mat& frame, const cv::Mat& stack, const cv::Mat& alphas, int W,
                  int H) {
  cv::Mat sums(H, W, CV_32FC3, cv::Scalar::all(0)), weights(H, W, CV_32F, cv::Scalar(0));
  cv::Mat frameF;
  frame.convertTo(frameF, CV_32F);
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat block = stack.rowRange(lens * H, (lens + 1) * H);
    std::vector<cv::Mat> xy;
    cv::split(block, xy);
    xy[0] *= frame.cols;
    xy[1] *= frame.rows;
    cv::Mat sample;
    cv::remap(frameF, sample, xy[0], xy[1], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Mat a = alphas.rowRange(lens * H, (lens + 1) * H);
    for (int r = 0; r < H; ++r) {
      for (int c = 0; c < W; ++c) {
        const float w = a.at<float>(r, c);
        if (!(w > 0)) continue;
        cv::Vec3f s = sample.at<cv::Vec3f>(r, c);
        for (int k = 0; k < 3; ++k) s[k] = std::trunc(s[k]);
        sums.at<cv::Vec3f>(r, c) += w * s;
        weights.at<float>(r, c) += w;
      }
    }
  }
  cv::Mat out(H, W, CV_8UC3);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const float w = weights.at<float>(r, c) > 0 ? weights.at<float>(r, c) : 1.0f;
      const cv::Vec3f v = sums.at<cv::Vec3f>(r, c) / w;
      for (int k = 0; k < 3; ++k) {
        out.at<cv::Vec3b>(r, c)[k] = static_cast<uchar>(static_cast<int>(v[k] + 0.5f));
      }
    }
  }
  return out;
}

struct E2ECase {
  const char* name;
  Camera cam;
};

class TwoLensEndToEnd : public ::testing::TestWithParam<E2ECase> {};

TEST_P(TwoLensEndToEnd, BlendsTheSceneBackAndMatchesTheRemapPeer) {
  const Camera& cam = GetParam().cam;
  const int W = 800, H = 400;
  TemplateBlenderBGR blender;
  blender.setBlenderType(vlm::BGR_CPU);
  ASSERT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
  const cv::Mat frame = twolens_rig::renderFrame(cam);
  cv::Mat pano(H, W, CV_8UC3, cv::Scalar::all(7));
  ASSERT_EQ(blender.blendImage(frame, pano), 0);

  const cv::Mat reference = twolens_rig::referencePanorama(W, H);
  EXPECT_GE(twolens_rig::psnr(pano, reference, H / 20, H - H / 20), 30.0);

  std::vector<cv::Mat> alphaSets;
  blender.getSphereAlphav(alphaSets);
  const cv::Mat peer = remapPeer(frame, blender.getFisheye2SphereMap(), alphaSets[0], W, H);
  cv::Mat diff;
  cv::absdiff(pano, peer, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 2.0);

  // A panorama of another size samples the same grid.
  cv::Mat wide(2 * H, 2 * W, CV_8UC3, cv::Scalar::all(7));
  blender.blendImage(frame, wide);
  const cv::Mat wideReference = twolens_rig::referencePanorama(2 * W, 2 * H);
  EXPECT_GE(twolens_rig::psnr(wide, wideReference, H / 10, 2 * H - H / 10), 30.0);
}

Camera tilted() {
  Camera c;
  c.yaw = {{1.5f, -2.0f}};
  c.pitch = {{2.0f, -1.0f}};
  c.roll = {{-3.0f, 2.5f}};
  return c;
}

INSTANTIATE_TEST_SUITE_P(Rigs, TwoLensEndToEnd,
                         ::testing::Values(E2ECase{"level", Camera()}, E2ECase{"tilted", tilted()}),
                         [](const ::testing::TestParamInfo<E2ECase>& i) { return i.param.name; });

}  // namespace

namespace {

// The view rotation turns the output: the identity changes nothing beyond the resampling of the
// sphere map, a quarter turn about z shifts the panorama by a quarter of its width.
TEST(TwoLensRotation, TurnsTheOutput) {
  Camera cam;
  cam.lensSize = 240;
  TemplateBlenderBGR blender;
  blender.setBlenderType(vlm::BGR_CPU);
  ASSERT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
  const cv::Mat frame = twolens_rig::renderFrame(cam);
  cv::Mat plain(400, 800, CV_8UC3), same(400, 800, CV_8UC3), turned(400, 800, CV_8UC3);
  blender.blendImage(frame, plain);
  blender.setRotation(cv::Mat::eye(3, 3, CV_32F));
  blender.blendImage(frame, same);
  cv::Mat diff;
  cv::absdiff(plain.rowRange(20, 380), same.rowRange(20, 380), diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 2.0);

  // d' = Rz(90) d adds a quarter turn of longitude: output column c shows what column c - W / 4
  // showed.
  const cv::Mat quarter = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  blender.setRotation(quarter);
  blender.blendImage(frame, turned);
  cv::Mat shifted;
  cv::hconcat(plain.colRange(600, 800), plain.colRange(0, 600), shifted);
  EXPECT_GE(twolens_rig::psnr(turned, shifted, 20, 380), 35.0);
}

}  // namespace
