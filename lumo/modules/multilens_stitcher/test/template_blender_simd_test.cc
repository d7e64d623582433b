// The vector 8-bit template blend against the scalar one: random maps with NaN and infinite
// positions, random alphas and lens masks, lens images of awkward sizes and ROI views, output
// widths 1 to 70 in ROI views, equirectangular (with and without rotation) and cube (with and
// without a logo) planes of one to three channels. Every output byte within one of the scalar
// blend's, and nothing written outside the output view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::detail::RemapPath;

// A map stack of `lenses` blocks: normalised positions a little past the lens on both sides,
// some NaN and infinite ones.
cv::Mat simdRandomMaps(cv::RNG& rng, int lenses, cv::Size block) {
  cv::Mat maps(lenses * block.height, block.width, CV_32FC2);
  rng.fill(maps, cv::RNG::UNIFORM, -0.15, 1.15);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
  const int specials = std::max(1, maps.rows * maps.cols / 40);
  for (int k = 0; k < specials; ++k) {
    float* p = maps.ptr<float>(rng.uniform(0, maps.rows)) + 2 * rng.uniform(0, maps.cols);
    p[rng.uniform(0, 2)] = odd[rng.uniform(0, 5)];
  }
  return maps;
}

// Alphas in [-0.3, 1] (zero and below where a lens has no weight), a few NaN.
cv::Mat simdRandomAlphas(cv::RNG& rng, int lenses, cv::Size block) {
  cv::Mat alphas(lenses * block.height, block.width, CV_32FC1);
  rng.fill(alphas, cv::RNG::UNIFORM, -0.3, 1.0);
  for (int k = 0; k < std::max(1, alphas.rows * alphas.cols / 50); ++k) {
    alphas.at<float>(rng.uniform(0, alphas.rows), rng.uniform(0, alphas.cols)) =
        std::numeric_limits<float>::quiet_NaN();
  }
  return alphas;
}

// Lens images of the given size, every other one an ROI view into a larger picture.
std::vector<cv::Mat> simdRandomLenses(cv::RNG& rng, int lenses, cv::Size size, int type) {
  std::vector<cv::Mat> out;
  for (int i = 0; i < lenses; ++i) {
    cv::Mat whole(size.height + 3, size.width + 5, type);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    out.push_back(i % 2 == 1 ? whole(cv::Rect(3, 1, size.width, size.height)).clone()
                             : whole(cv::Rect(2, 2, size.width, size.height)));
  }
  return out;
}

struct SimdCase {
  bool cube;
  int cn;
  cv::Size lens;
  cv::Size block;   // map block per lens
  bool rotation;    // equirectangular: rotated map positions
  bool logo;        // cube: logo over the nadir
};

TEST(TemplateBlenderVector, WithinOneOfTheScalarBlend) {
  if (!vlm::stitcher_ostra::detail::remapPathRuns(RemapPath::kAvx2)) {
    GTEST_SKIP() << "no AVX2 on this CPU";
  }
  const std::vector<SimdCase> cases = {
      {false, 3, {61, 47}, {37, 23}, false, false}, {false, 1, {70, 70}, {64, 31}, false, false},
      {false, 2, {33, 65}, {19, 40}, false, false}, {false, 3, {2, 3}, {5, 4}, false, false},
      {false, 1, {1, 1}, {1, 1}, false, false},     {false, 3, {96, 80}, {800, 400}, true, false},
      {true, 3, {61, 47}, {37, 23}, false, false},  {true, 1, {45, 52}, {50, 25}, false, true},
      {true, 2, {64, 64}, {41, 21}, false, true},   {true, 3, {3, 2}, {9, 5}, false, true},
  };
  const int lenses = 6;
  cv::RNG rng(111);
  for (const SimdCase& c : cases) {
    TemplateBlenderBGR b;
    if (c.rotation) {
      ASSERT_EQ(b.init(tb_test::ringOffset(tb_test::RingLayout())).code, 0);
      ASSERT_EQ(b.mapWidth, c.block.width);
      ASSERT_EQ(b.mapHeight, c.block.height);
      cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
      vlm::stitcher_ostra::Transform::rotPitch(17, r.ptr<float>());
      vlm::stitcher_ostra::Transform::rotYaw(-41, r.ptr<float>());
      b.setRotation(r);
    }
    const int type = CV_8UC(c.cn);
    b.sphereAlphaIndex.create(c.block, CV_8UC1);
    rng.fill(b.sphereAlphaIndex, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat maps = simdRandomMaps(rng, lenses, c.block);
    const cv::Mat alphas = simdRandomAlphas(rng, lenses, c.block);
    const std::vector<cv::Mat> images = simdRandomLenses(rng, lenses, c.lens, type);
    cv::Mat logo, logoAlpha;
    if (c.logo) {
      logo.create(c.block.height / 2 + 1, c.block.width, type);
      logoAlpha.create(logo.size(), CV_8UC1);
      rng.fill(logo, cv::RNG::UNIFORM, 0, 256);
      rng.fill(logoAlpha, cv::RNG::UNIFORM, 0, 256);
    }
    double signedSum = 0, count = 0;
    for (int width = c.cube ? 3 : 1; width <= 70; width += c.cube ? 5 : 3) {
      const int height = c.cube ? 2 * (width / 3) + 1 : width / 2 + 1;
      const std::string what = std::string(c.cube ? "cube" : "equirect") + " cn " +
                               std::to_string(c.cn) + " lens " + std::to_string(c.lens.width) +
                               "x" + std::to_string(c.lens.height) + " width " +
                               std::to_string(width);
      cv::Mat planes[2];
      for (int p = 0; p < 2; ++p) {
        b.blendPath = p == 0 ? RemapPath::kScalar : RemapPath::kAvx2;
        planes[p] = cv::Mat(height + 2, width + 3, type, cv::Scalar::all(77));
        cv::Mat view = planes[p](cv::Rect(1, 1, width, height));
        if (c.cube) {
          b.alphaCubeBlendLogo(images, view, maps, alphas, cv::Mat(), logo, logoAlpha,
                               c.block.width, c.block.height, lenses, 8);
        } else {
          b.alphaBlendAll(images, view, maps, alphas, cv::Mat(), false, cv::Mat(),
                          cv::Scalar::all(255), cv::Scalar::all(0), 8);
        }
      }
      cv::Mat diff;
      cv::absdiff(planes[0], planes[1], diff);
      EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1) << what;
      cv::Mat wide[2];
      planes[0].convertTo(wide[0], CV_32F);
      planes[1].convertTo(wide[1], CV_32F);
      const cv::Scalar lean = cv::sum(wide[1] - wide[0]);
      signedSum += lean[0] + lean[1] + lean[2];
      count += static_cast<double>(planes[0].total()) * c.cn;
      // The frame around the view keeps its bytes on both paths.
      cv::Mat frame = planes[1].clone();
      frame(cv::Rect(1, 1, width, height)).setTo(cv::Scalar::all(77));
      EXPECT_EQ(cv::countNonZero(frame.reshape(1) != 77), 0) << what;
      // Something was blended: not every byte stayed at the fill or dropped to black.
      EXPECT_GT(cv::countNonZero(planes[1](cv::Rect(1, 1, width, height)).reshape(1) > 0), 0)
          << what;
    }
    // Differences within the bound must not lean one way: no bias in the rounding.
    EXPECT_LT(std::abs(signedSum / count), 0.01)
        << (c.cube ? "cube" : "equirect") << " cn " << c.cn;
  }
}

}  // namespace
