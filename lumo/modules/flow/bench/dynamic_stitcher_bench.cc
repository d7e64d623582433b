// ms per frame of the dynamic stitcher on a 60 x 1080 belt pair (first frame and sequence frame),
// beside per-row cv::phaseCorrelate on the same belts; the counters give the mean absolute error
// of the row disparities against the known shift.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/dynamic_stitcher.h"

namespace {

constexpr int kShift = 3;

struct Belts {
  cv::Mat img0, img1;
};

Belts MakeBelts() {
  cv::Mat wide(1080, 100, CV_8U);
  cv::RNG rng(11);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wide, wide, cv::Size(5, 5), 1.2);
  return {wide.colRange(20, 80).clone(), wide.colRange(20 - kShift, 80 - kShift).clone()};
}

void InitStitcher(vlm::DynamicSticher& s) {
  s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, true, true, 60, 1080, 0, 0, 60, 7, 0.1f);
}

double MeanError(const std::vector<cv::Vec2f>& dis) {
  double e = 0;
  for (const auto& d : dis) e += std::abs(d[0] - kShift) + std::abs(d[1]);
  return dis.empty() ? 0 : e / static_cast<double>(dis.size());
}

void BM_FirstFrame(benchmark::State& state) {
  vlm::DynamicSticher s;
  InitStitcher(s);
  const Belts b = MakeBelts();
  cv::Mat f0(1080, 60, CV_32FC2), f1(1080, 60, CV_32FC2);
  for (auto _ : state) {
    cv::Mat i0 = b.img0.clone(), i1 = b.img1.clone();
    s.Run(i0, i1, f0, f1, 0);
  }
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  state.counters["abs_err_px"] = MeanError(dis);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_SequenceFrame(benchmark::State& state) {
  vlm::DynamicSticher s;
  InitStitcher(s);
  const Belts b = MakeBelts();
  cv::Mat f0(1080, 60, CV_32FC2), f1(1080, 60, CV_32FC2);
  {
    cv::Mat i0 = b.img0.clone(), i1 = b.img1.clone();
    s.Run(i0, i1, f0, f1, 1);
  }
  for (auto _ : state) {
    cv::Mat i0 = b.img0.clone(), i1 = b.img1.clone();
    s.Run(i0, i1, f0, f1, 1);
  }
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  state.counters["abs_err_px"] = MeanError(dis);
}
BENCHMARK(BM_SequenceFrame)->Unit(benchmark::kMillisecond);

void BM_PhaseCorrelatePerRow(benchmark::State& state) {
  const Belts b = MakeBelts();
  cv::Mat f0, f1;
  b.img0.convertTo(f0, CV_32F);
  b.img1.convertTo(f1, CV_32F);
  std::vector<cv::Vec2f> dis(60);
  for (auto _ : state) {
    for (int r = 0; r < 60; ++r) {
      const cv::Rect rect(0, std::min(r * 17, 1080 - 35), 60, 35);
      const cv::Point2d d = cv::phaseCorrelate(f0(rect), f1(rect));
      dis[static_cast<size_t>(r)] = cv::Vec2f(static_cast<float>(d.x), static_cast<float>(d.y));
    }
  }
  state.counters["abs_err_px"] = MeanError(dis);
}
BENCHMARK(BM_PhaseCorrelatePerRow)->Unit(benchmark::kMillisecond);

}  // namespace
