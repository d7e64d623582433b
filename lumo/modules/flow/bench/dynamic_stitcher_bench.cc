// ms per frame of the dynamic stitcher on a 60 x 1080 belt pair (first frame, sequence frame with
// kept matches, sequence frame that re-matches every row), beside per-row cv::phaseCorrelate on
// the same belts. The argument is the true horizontal shift in tenths of a pixel; the counter
// abs_err_px is the mean absolute error of the row disparities against it.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/dynamic_stitcher.h"

namespace {

struct Belts {
  cv::Mat img0, img1;
};

// Image 1 shows image 0 moved right by `shift` pixels (bilinear for fractions).
Belts MakeBelts(double shift, unsigned seed = 11) {
  cv::Mat wide(1080, 100, CV_8U);
  cv::RNG rng(seed);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wide, wide, cv::Size(5, 5), 1.2);
  cv::Mat moved;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift, 0, 1, 0);
  cv::warpAffine(wide, moved, m, wide.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return {wide.colRange(20, 80).clone(), moved.colRange(20, 80).clone()};
}

double ShiftOf(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 10.0; }

void InitStitcher(vlm::DynamicSticher& s) {
  s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, true, true, 60, 1080, 0, 0, 60, 7, 0.1f);
}

double MeanError(const std::vector<cv::Vec2f>& dis, double shift) {
  double e = 0;
  for (const auto& d : dis) e += std::abs(d[0] - shift) + std::abs(d[1]);
  return dis.empty() ? 0 : e / static_cast<double>(dis.size());
}

void Run(vlm::DynamicSticher& s, const Belts& b, cv::Mat& f0, cv::Mat& f1, int mode) {
  cv::Mat i0 = b.img0.clone(), i1 = b.img1.clone();  // the stitcher blurs its inputs in place
  s.Run(i0, i1, f0, f1, mode);
}

void BM_FirstFrame(benchmark::State& state) {
  vlm::DynamicSticher s;
  InitStitcher(s);
  const Belts b = MakeBelts(ShiftOf(state));
  cv::Mat f0(1080, 60, CV_32FC2), f1(1080, 60, CV_32FC2);
  for (auto _ : state) Run(s, b, f0, f1, 0);
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  state.counters["abs_err_px"] = MeanError(dis, ShiftOf(state));
}
BENCHMARK(BM_FirstFrame)->Arg(30)->Arg(25)->Unit(benchmark::kMillisecond);

void BM_SequenceFrame(benchmark::State& state) {
  vlm::DynamicSticher s;
  InitStitcher(s);
  const Belts b = MakeBelts(ShiftOf(state));
  cv::Mat f0(1080, 60, CV_32FC2), f1(1080, 60, CV_32FC2);
  Run(s, b, f0, f1, 1);
  for (auto _ : state) Run(s, b, f0, f1, 1);
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  state.counters["abs_err_px"] = MeanError(dis, ShiftOf(state));
}
BENCHMARK(BM_SequenceFrame)->Arg(30)->Arg(25)->Unit(benchmark::kMillisecond);

// The shift alternates between the argument and 2 px more, so every frame fails its checks
// and re-matches all rows: the dearest sequence frame.
void BM_SequenceFrameReMatchAll(benchmark::State& state) {
  vlm::DynamicSticher s;
  InitStitcher(s);
  const Belts a = MakeBelts(ShiftOf(state)), b = MakeBelts(ShiftOf(state) + 2);
  cv::Mat f0(1080, 60, CV_32FC2), f1(1080, 60, CV_32FC2);
  Run(s, a, f0, f1, 1);
  bool second = true;
  for (auto _ : state) {
    Run(s, second ? b : a, f0, f1, 1);
    second = !second;
  }
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  state.counters["abs_err_px"] = MeanError(dis, ShiftOf(state) + (second ? 0 : 2));
}
BENCHMARK(BM_SequenceFrameReMatchAll)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_PhaseCorrelatePerRow(benchmark::State& state) {
  const Belts b = MakeBelts(ShiftOf(state));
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
  state.counters["abs_err_px"] = MeanError(dis, ShiftOf(state));
}
BENCHMARK(BM_PhaseCorrelatePerRow)->Arg(30)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
