// The vector plain blend against the scalar form on random maps, alphas, lens bits and lenses:
// every output sample within one, on every 8-bit type, output widths 1 to 70, odd strides, ROI
// views of the lens images and outputs, NaN and out-of-range map positions.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace vector_blend_test {

using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderTestPeer;

constexpr int kGridW = 64, kGridH = 32, kLensSize = 64;

struct RandomBlender {
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer{blender};
  std::mt19937 rng;

  explicit RandomBlender(unsigned seed) : rng(seed) {
    twolens_rig::Camera cam;
    cam.lensSize = kLensSize;
    blender.setMapSize(kGridW, kGridH);
    blender.setBlenderType(vlm::BGR_CPU);
    EXPECT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
    std::uniform_real_distribution<float> pos(-0.2f, 1.2f), alpha(-0.3f, 1.0f),
        unit(0.0f, 1.0f);
    cv::Mat map = blender.getFisheye2SphereMap();
    for (int r = 0; r < map.rows; ++r) {
      for (int c = 0; c < map.cols; ++c) {
        cv::Vec2f& m = map.at<cv::Vec2f>(r, c);
        m = cv::Vec2f(pos(rng), pos(rng));
        const float u = unit(rng);
        if (u < 0.02f) m[0] = std::numeric_limits<float>::quiet_NaN();
        if (u > 0.98f) m[1] = std::numeric_limits<float>::infinity();
      }
    }
    cv::Mat& a = peer.sphereAlpha();
    for (int r = 0; r < a.rows; ++r) {
      for (int c = 0; c < a.cols; ++c) {
        a.at<float>(r, c) = unit(rng) < 0.01f ? std::numeric_limits<float>::quiet_NaN()
                                               : alpha(rng);
      }
    }
    cv::Mat& index = peer.alphaIndexMap();
    for (int r = 0; r < index.rows; ++r) {
      for (int c = 0; c < index.cols; ++c) index.at<uchar>(r, c) = static_cast<uchar>(rng() % 4);
    }
  }

  // A lens image of `type` as a view into a wider image, so that rows have an odd stride.
  cv::Mat lens(int type) {
    cv::Mat wide(kLensSize + 3, kLensSize + 5, type);
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
    return wide(cv::Rect(3, 1, kLensSize, kLensSize));
  }

  // The blend into a w x h view of a wider output, on the vector or the scalar path.
  cv::Mat blend(const std::vector<cv::Mat>& lenses, int w, int h, bool vector) {
    peer.vectorKernels() = vector;
    cv::Mat wide(h + 2, w + 3, lenses[0].type(), cv::Scalar::all(7));
    cv::Mat out = wide(cv::Rect(1, 1, w, h));
    EXPECT_EQ(blender.blend(lenses, out, 0), 0);
    peer.vectorKernels() = true;
    return wide;
  }
};

TEST(TemplateBlenderVector, PlainBlendStaysWithinOneOfTheScalarForm) {
  const int types[] = {CV_8UC1, CV_8UC2, CV_8UC3};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RandomBlender b(seed);
    for (int type : types) {
      const std::vector<cv::Mat> lenses = {b.lens(type), b.lens(type)};
      for (int w = 1; w <= 70; ++w) {
        const int h = 2 + (w * 7) % 41;
        const cv::Mat vector = b.blend(lenses, w, h, true);
        const cv::Mat scalar = b.blend(lenses, w, h, false);
        // The border around the view is untouched on both paths.
        ASSERT_LE(cv::norm(vector, scalar, cv::NORM_INF), 1.0)
            << "seed " << seed << " type " << type << " width " << w;
      }
    }
  }
}

// The output outside the view keeps its bytes: no group of eight writes past the row's end.
TEST(TemplateBlenderVector, WritesOnlyTheOutputView) {
  RandomBlender b(9);
  const std::vector<cv::Mat> lenses = {b.lens(CV_8UC3), b.lens(CV_8UC3)};
  for (int w : {1, 7, 9, 33, 70}) {
    const cv::Mat wide = b.blend(lenses, w, 5, true);
    cv::Mat outside = wide.clone();
    outside(cv::Rect(1, 1, w, 5)).setTo(cv::Scalar::all(7));
    EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 7), 0) << "width " << w;
  }
}

}  // namespace vector_blend_test
