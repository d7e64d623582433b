// Shared by the cartoon tests: synthetic frames, a probe that opens the base's members, a
// stage-by-stage run of one frame, log capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cartoon/cartoon_style_cpu.h"
#include "cartoon/cartoon_style_metal.h"
#include "vlm_test/log_capture.h"

namespace lumo {
namespace cartoon_test {

// A BGR frame with soft colour ramps, a few hard-edged shapes (lines to find) and seeded noise;
// `phase` moves the shapes, so consecutive phases make a clip.
inline cv::Mat CartoonFrameBgr(int w, int h, int phase, uint64_t seed = 1) {
  cv::Mat bgr(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(60 + 120 * x / w),
                                          cv::saturate_cast<uchar>(40 + 150 * y / h),
                                          cv::saturate_cast<uchar>(200 - 100 * (x + y) / (w + h)));
  const int s = std::min(w, h);
  cv::circle(bgr, cv::Point(w / 3 + phase * 2, h / 2), s / 5, cv::Scalar(30, 200, 240), cv::FILLED);
  cv::rectangle(bgr, cv::Rect(w / 2 + phase, h / 5, w / 4, h / 3), cv::Scalar(220, 40, 60), cv::FILLED);
  cv::line(bgr, cv::Point(0, h - 1 - phase), cv::Point(w - 1, h / 3), cv::Scalar(10, 10, 10), 2);
  cv::Mat noise(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::Mat out;
  cv::add(bgr, noise, out);
  return out;
}

using vlm_test::CapturedLog;

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

// The base with its members open.
class BaseProbe : public CartoonStyleCpu {
 public:
  using CartoonStyleBase::color_cube_;
  using CartoonStyleBase::edge_1_;
  using CartoonStyleBase::edge_2_;
  using CartoonStyleBase::edge_3_;
  using CartoonStyleBase::field_1_;
  using CartoonStyleBase::field_2_;
  using CartoonStyleBase::grey_levels_;
  using CartoonStyleBase::lic_weights_;
  using CartoonStyleBase::pipeline_state_;
  using CartoonStyleBase::smooth_tensor_;
  using CartoonStyleBase::xdog_table_;
  using CartoonStyleBase::yuv_1_;
  using CartoonStyleBase::yuv_2_;
  using CartoonStyleBase::yuv_3_;
  using CartoonStyleCpu::drain_counter_;
};

// One frame through stage 1, stage 2 and stage 3 by hand, on a fresh object.
inline cv::Mat DirectCartoon(const cv::Mat& frame, ePixelFormat format = BGR24) {
  BaseProbe base;
  base.Init(frame.cols, frame.rows);
  base.SetPixelFormat(format);
  cv::Mat in = frame;
  EXPECT_EQ(base.VideoStep1(in, format).code, 0);
  base.edge_2_ = base.edge_1_.clone();
  base.field_2_ = base.field_1_.clone();
  base.VideoStep2();
  base.edge_3_ = base.edge_2_.clone();
  base.yuv_3_ = base.yuv_1_.clone();
  cv::Mat out;
  EXPECT_EQ(base.VideoStep3(out).code, 0);
  return out;
}

}  // namespace cartoon_test
}  // namespace lumo
