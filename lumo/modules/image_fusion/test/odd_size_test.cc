// Every fusion algorithm on identical panoramas of odd widths and heights: nothing to correct,
// so every ratio is 1 up to rounding, the last row and column included.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image_fusion/image_fusion_mgp_cpu.h"
#include "image_fusion/image_fusion_mlp_cpu.h"
#include "image_fusion/image_fusion_mvc_cpu.h"

namespace lumo {
namespace {

// A scene that is smooth on the sphere (a linear function of the viewing direction), so it
// stays smooth in every rotated layout.
cv::Mat Panorama(int rows, int cols) {
  cv::Mat m(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double lon = 2 * CV_PI * x / cols, lat = CV_PI * (y + 0.5) / rows;
      const double dx = std::sin(lat) * std::cos(lon), dy = std::sin(lat) * std::sin(lon),
                   dz = std::cos(lat);
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(120 + 40 * dx + 10 * dz),
                                        cv::saturate_cast<uchar>(100 + 30 * dy),
                                        cv::saturate_cast<uchar>(90 + 50 * dz - 20 * dx));
    }
  return m;
}

struct Algorithm {
  const char* name;
  std::function<std::shared_ptr<ImageFusionBase>()> make;
  bool fast;  // the render path's entry instead of GetRatioMap
};

TEST(FusionAtOddSizes, IdenticalPanoramasGiveRatiosOfOne) {
  const Algorithm algorithms[] = {
      {"mlp", [] { return std::make_shared<ImageFusionMLPCpu>(); }, false},
      {"mgp", [] { return std::make_shared<ImageFusionMGPCpu>(); }, false},
      {"mgp fast", [] { return std::make_shared<ImageFusionMGPCpu>(); }, true},
      {"mvc", [] { return std::make_shared<ImageFusionMVCCpu>(); }, false},
  };
  const cv::Size sizes[] = {{402, 201}, {401, 201}, {403, 201}, {401, 200}, {399, 200},
                            {400, 200}, {101, 51}};
  // One panorama of each size serves every algorithm; each gets its own copies.
  std::vector<cv::Mat> panoramas;
  for (const cv::Size& s : sizes) panoramas.push_back(Panorama(s.height, s.width));
  for (const Algorithm& a : algorithms) {
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const cv::Size& s = sizes[k];
      const std::string what = std::string(a.name) + " " + std::to_string(s.width) + " x " +
                               std::to_string(s.height);
      SCOPED_TRACE(what);
      std::shared_ptr<ImageFusionBase> fusion = a.make();
      ASSERT_EQ(fusion->Init(s.width, s.height).code, 0);
      const cv::Mat& pano = panoramas[k];
      cv::Mat left = pano.clone(), right = pano.clone(), rl, rr;
      aError err;
      if (a.fast) {
        rl.create(s, CV_32FC3);
        rr.create(s, CV_32FC3);
        err = fusion->GetRatioMapFast(left, right, rl, rr, cv::Mat());
      } else {
        err = fusion->GetRatioMap(left, right, rl, rr);
      }
      ASSERT_EQ(err.code, 0) << err.message;
      for (const cv::Mat* r : {&rl, &rr}) {
        ASSERT_EQ(r->size(), s);
        ASSERT_EQ(r->type(), CV_32FC3);
        const cv::Mat values = r->reshape(1);
        const int off = cv::countNonZero(cv::abs(values - 1.0) > 0.02);
        double lo, hi;
        cv::Point at_lo, at_hi;
        cv::minMaxLoc(values, &lo, &hi, &at_lo, &at_hi);
        EXPECT_EQ(off, 0) << "lowest " << lo << " at row " << at_lo.y << ", highest " << hi
                          << " at row " << at_hi.y;
      }
    }
  }
}

}  // namespace
}  // namespace lumo
