/*
 * Fills a grid with source positions: each grid coordinate is normalised to -1..1 about the
 * centre, pushed by a warp that is zero at the centre and at its own outer edges, then scaled to
 * the frame.
 */
#include "isp/pov_compress_map.h"

#include <cmath>

#include "isp/common.h"

namespace lumo {
namespace isp {

aError GetPOVCompressMap(int width, int height, cv::Mat& map) {
  if (map.data == nullptr || map.type() != CV_32FC2) return IspError(kErrInvalidParam);
  constexpr double k1 = 0.065971654343409;
  constexpr double k2 = 0.07823718750361;
  constexpr double k3 = 0.058085490344373;
  constexpr double pi = 3.141592653589793;
  const int R = map.rows, C = map.cols;
  const double hc = C / 2.0, hr = R / 2.0;
  for (int i = 0; i < R; ++i) {
    cv::Vec2f* row = map.ptr<cv::Vec2f>(i);
    for (int j = 0; j < C; ++j) {
      const double u = (j - hc) / hc;
      const double v = (i - hr) / hr;
      float xs, ys;
      if (width > height) {
        xs = static_cast<float>(j + k1 * std::sin(pi * u) * hc);
        ys = static_cast<float>(i + (k2 * u * u + k3) * (v - 1) * (v + 1) * v * hr);
      } else {
        xs = static_cast<float>(j + (k2 * v * v + k3) * (u - 1) * (u + 1) * u * hc);
        ys = static_cast<float>(i + k1 * std::sin(pi * v) * hr);
      }
      // Offsets from the grid centre become frame pixels here: with width 200 and C 100, j = 50
      // gets no push and lands on 100.5.
      row[j][0] = static_cast<float>((xs - hc) * (double(width) / C) + width / 2.0 + 0.5);
      row[j][1] = static_cast<float>((ys - hr) * (double(height) / R) + height / 2.0 + 0.5);
    }
  }
  return aError();
}

}  // namespace isp
}  // namespace lumo
