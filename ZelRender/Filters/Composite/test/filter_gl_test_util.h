// Beside the filter tests' shared support: an offscreen pass to draw a filter into and read
// back (row 0 at the bottom, v = 0), GL's bilinear sampling on the CPU, and a smooth picture.
// Render thread with the test's offscreen context current.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <glm/vec4.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "filter_test_support.h"

namespace filter_test {

// A w x h RGBA8 pass of its own.
inline Oryol::RenderPassItem MakeTarget(Oryol::Gfx& gfx, int w, int h) {
  using namespace Oryol;
  const TextureSetup ts = TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None);
  const Id tex = gfx.CreateResource(ts);
  const PassSetup ps = PassSetup::From(tex);
  return RenderPassItem(gfx.CreateResource(ps), ts, ps, ResourceLabel());
}

// Draws `filter` over `input` into a fresh w x h pass cleared to `clear` and reads it back;
// the pass is destroyed again, so loops of draws do not fill the resource pools.
inline cv::Mat DrawFilter(zelrender::FilterObject& filter, Oryol::Gfx& gfx, const Oryol::Id& input,
                          int w, int h,
                          const glm::vec4& clear = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)) {
  gfx.PushResourceLabel();
  Oryol::RenderPassItem target = MakeTarget(gfx, w, h);
  const Oryol::ResourceLabel label = gfx.PopResourceLabel();
  filter.UpdateTextures(std::vector<Oryol::Id>{input});
  filter.Draw(glm::vec4(0.0f, 0.0f, float(w), float(h)),
              std::vector<Oryol::RenderPassItem*>{&target}, Oryol::PassAction::Clear(clear));
  cv::Mat out = ReadPass(gfx, target);
  gfx.DestroyResources(label);
  gfx.GarbageCollect();
  return out;
}

// GL's linear sampling with clamp-to-edge of a CV_8UC4 picture (row 0 at v = 0), 0-255.
inline cv::Vec4f SampleBilinear(const cv::Mat& img, float u, float v) {
  const float x = u * float(img.cols) - 0.5f;
  const float y = v * float(img.rows) - 0.5f;
  const int x0 = int(std::floor(x));
  const int y0 = int(std::floor(y));
  const float fx = x - float(x0);
  const float fy = y - float(y0);
  auto at = [&](int xx, int yy) {
    xx = std::min(std::max(xx, 0), img.cols - 1);
    yy = std::min(std::max(yy, 0), img.rows - 1);
    const cv::Vec4b p = img.at<cv::Vec4b>(yy, xx);
    return cv::Vec4f(p[0], p[1], p[2], p[3]);
  };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// A smooth picture: red along x, green along y, blue on the diagonal, opaque.
inline cv::Mat Gradient(int w, int h) {
  cv::Mat m(h, w, CV_8UC4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      m.at<cv::Vec4b>(y, x) =
          cv::Vec4b(uchar(x * 255 / std::max(1, w - 1)), uchar(y * 255 / std::max(1, h - 1)),
                    uchar((x + y) * 255 / std::max(1, w + h - 2)), 255);
    }
  }
  return m;
}

}  // namespace filter_test
