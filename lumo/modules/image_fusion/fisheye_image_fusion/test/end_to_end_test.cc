// End to end: two fisheye frames rendered from one scene, the right lens 10 % darker, with
// their fisheye-to-sphere maps at 1920 × 960. The ratio maps, applied as the renderer's shader
// applies them, must remove most of the brightness step across the seam.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "fisheye_image_fusion/fisheye_image_fusion.h"
#include "fisheye_image_fusion/test/fisheye_scene.h"

namespace lumo {
namespace {

constexpr int kW = 1920, kH = 960, kLens = 1024;
using fisheye_scene::kLeft;
using fisheye_scene::kRight;

cv::Vec3f Sample(const cv::Mat& image, const cv::Vec2f& uv) {
  cv::Mat patch;
  cv::getRectSubPix(image, cv::Size(1, 1), cv::Point2f(uv[0] * kLens, uv[1] * kLens), patch,
                    CV_32F);
  return patch.at<cv::Vec3f>(0, 0);
}

// The shader's correction of an 8-bit value by a ratio: (v + 1)·f − 1 on the 0…1 scale.
float Corrected(float value, float ratio) {
  const float v = (value / 255.0f + 1.0f) * ratio - 1.0f;
  return 255.0f * std::min(1.0f, std::max(0.0f, v));
}

TEST(FisheyeFusionEndToEnd, SeamStepShrinksToAFifth) {
  const cv::Mat left_image = fisheye_scene::RenderLens(kLeft, 1.0, kLens);
  const cv::Mat right_image = fisheye_scene::RenderLens(kRight, 0.9, kLens);
  const cv::Mat left_map = fisheye_scene::SphereMap(kLeft, kW, kH);
  const cv::Mat right_map = fisheye_scene::SphereMap(kRight, kW, kH);

  FisheyeImageFusion fusion;
  ASSERT_EQ(fusion.Open(ImageFusion2::ALGO_MGP, CPU).code, 0);
  ASSERT_EQ(fusion.Init(kW, kH).code, 0);
  fusion.SetPixelFormat(BGR24);
  fusion.SetColorRange(FULL);
  fusion.SetYuvEncode(BT601);
  ASSERT_EQ(fusion.SetFish2SphereMap(left_map, right_map).code, 0);
  cv::Mat left_ratio, right_ratio;
  const aError err = fusion.GetColorRatioMap({left_image}, {right_image}, left_ratio, right_ratio);
  ASSERT_EQ(err.code, 0) << err.toString();
  ASSERT_EQ(left_ratio.type(), CV_32FC3);
  ASSERT_EQ(left_ratio.size(), cv::Size(kW, kH));
  ASSERT_EQ(right_ratio.size(), cv::Size(kW, kH));

  // Both lenses along both seam meridians, away from the poles.
  double raw = 0, corrected = 0;
  int samples = 0;
  for (int col : {kW / 4, 3 * kW / 4}) {
    for (int row = kH / 10; row < kH - kH / 10; row += 4) {
      const cv::Vec2f pl = left_map.at<cv::Vec2f>(row, col), pr = right_map.at<cv::Vec2f>(row, col);
      ASSERT_GT(pl[0], 0);
      ASSERT_GT(pr[0], 0);
      const cv::Vec3f l = Sample(left_image, pl), r = Sample(right_image, pr);
      const cv::Vec3f fl = left_ratio.at<cv::Vec3f>(row, col),
                      fr = right_ratio.at<cv::Vec3f>(row, col);
      for (int k = 0; k < 3; ++k) {
        raw += std::abs(l[k] - r[k]);
        corrected += std::abs(Corrected(l[k], fl[k]) - Corrected(r[k], fr[k]));
        ++samples;
      }
    }
  }
  raw /= samples;
  corrected /= samples;
  RecordProperty("raw_step", std::to_string(raw));
  RecordProperty("corrected_step", std::to_string(corrected));
  EXPECT_GT(raw, 8.0);
  EXPECT_LE(corrected, raw / 5) << "raw " << raw << " corrected " << corrected;

  // A second frame of the same scene reuses the maps.
  cv::Mat again_left, again_right;
  ASSERT_EQ(fusion.GetColorRatioMap({left_image}, {right_image}, again_left, again_right).code, 0);
  EXPECT_EQ(cv::norm(again_left, left_ratio, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumo
