// The fixture of the effect filter tests: an offscreen context, a pass pool, filters kept until
// the context goes, and CPU samplers that mirror GL's clamp-to-edge lookups.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Filters/FilterObject.h"
#include "app_gfx_test.h"
#include "filter_test_support.h"

namespace zelrender {
namespace effect_test {

class EffectTest : public gfx_test::AppGfxTest {
 protected:
  EffectTest() : AppGfxTest(16) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    if (HasFatalFailure()) return;
    pool = std::make_unique<Oryol::RenderPassPool>(&ctx, 8);
  }
  void TearDown() override {
    TearDownGfx([this] {
      filters.clear();
      pool.reset();
    });
  }
  template <class F>
  F* Make() {
    filters.push_back(std::make_unique<F>());
    F* f = static_cast<F*>(filters.back().get());
    f->Init(&ctx);
    return f;
  }
  Oryol::RenderPassItem Pass(int w, int h) {
    return pool->FetchRenderPass(w, h, false, false, Oryol::TextureWrapMode::ClampToEdge);
  }
  Oryol::Id Texture(const cv::Mat& rgba, bool linear = false) {
    return filter_test::TextureFromMat(gfx(), rgba, linear);
  }
  // Draws the filter into a w x h pass through the pass route and reads it back.
  cv::Mat Draw(FilterObject* f, int w, int h,
               const Oryol::PassAction& action = Oryol::PassAction::Clear()) {
    Oryol::RenderPassItem out = Pass(w, h);
    f->Draw(glm::vec4(0, 0, w, h), {&out}, action);
    const cv::Mat got = filter_test::ReadPass(gfx(), out);
    pool->ReturnRenderPass(out);
    return got;
  }

  std::unique_ptr<Oryol::RenderPassPool> pool;
  std::vector<std::unique_ptr<FilterObject>> filters;
};

// RGBA in 0-1 at texture coordinate p of a CV_8UC4 image (row 0 at v = 0), clamped to the edge.
inline cv::Vec4f Nearest(const cv::Mat& img, cv::Point2f p) {
  const int x = std::clamp(int(std::floor(p.x * img.cols)), 0, img.cols - 1);
  const int y = std::clamp(int(std::floor(p.y * img.rows)), 0, img.rows - 1);
  const cv::Vec4b v = img.at<cv::Vec4b>(y, x);
  return cv::Vec4f(v[0], v[1], v[2], v[3]) / 255.0f;
}

inline cv::Vec4f Bilinear(const cv::Mat& img, cv::Point2f p) {
  const float fx = p.x * img.cols - 0.5f, fy = p.y * img.rows - 0.5f;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float ax = fx - x0, ay = fy - y0;
  auto at = [&](int x, int y) {
    const cv::Vec4b v =
        img.at<cv::Vec4b>(std::clamp(y, 0, img.rows - 1), std::clamp(x, 0, img.cols - 1));
    return cv::Vec4f(v[0], v[1], v[2], v[3]) / 255.0f;
  };
  return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
         (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
}

// 0-1 colours to a CV_32FC4 image in 0-255.
inline cv::Mat To255(const std::vector<cv::Vec4f>& px, int w, int h) {
  cv::Mat m(h, w, CV_32FC4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) m.at<cv::Vec4f>(y, x) = px[size_t(y) * w + x] * 255.0f;
  }
  return m;
}

// Share of pixels differing by more than `tolerance` in any channel.
inline double BadShare(const cv::Mat& got, const cv::Mat& want, double tolerance) {
  cv::Mat a, b, d;
  got.convertTo(a, CV_32F);
  want.convertTo(b, CV_32F);
  cv::absdiff(a, b, d);
  d = d.reshape(1, int(d.total()));
  cv::Mat worst;
  cv::reduce(d, worst, 1, cv::REDUCE_MAX);
  return double(cv::countNonZero(worst > tolerance)) / double(worst.rows);
}

}  // namespace effect_test
}  // namespace zelrender
