// The optical-flow facade per seam (both directions of one overlap strip, as the seamless
// blenders call it) for every algorithm that computes flow, beside cv::calcOpticalFlowFarneback
// run forward and backward on the same pair. Strips are 100 x 400 and 200 x 800 (width x height).
// Counters: "epe" is the mean endpoint error of the forward flow against the synthetic truth.
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "flow/optical_flow.h"
#include "flow/test/synthetic_flow.h"

namespace {

using lumo::flow::synthetic::Pair;

// A belt-like pair: horizontal disparity that changes from row to row, no vertical motion.
// I0(x, y) = I1(x + u(y), y).
Pair MakePair(cv::Size size) {
  return lumo::flow::synthetic::WarpedPair(
      lumo::flow::synthetic::MultiScaleTexture(size, 5), [](float, float y) {
        return cv::Vec2f(3.f + 2.f * std::sin(y * 2 * static_cast<float>(CV_PI) / 300.f), 0.f);
      });
}

double Epe(const cv::Mat& flow, const cv::Mat& truth) {
  return lumo::flow::synthetic::EndpointError(flow, truth, 8);
}

const Pair& PairOf(int width, int height) {
  static const Pair small = MakePair(cv::Size(100, 400));
  static const Pair large = MakePair(cv::Size(200, 800));
  return width == 100 && height == 400 ? small : large;
}

// args: algorithm, width, height, motion (0 two-output calc, 1 calcWithMotion).
void BM_FacadePerSeam(benchmark::State& state) {
  const auto algo = static_cast<lumo::of::Algo>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  const bool motion = state.range(3) != 0;
  const Pair& pair = PairOf(width, height);
  auto of = lumo::of::OpticalFlow::create(algo, false);
  of->blurSigma = 0.8f;
  if (algo == lumo::of::ALGO_FDS) of->setMaxDisparity({20, 4}, {20, 4});
  of->init(algo, width, height);
  cv::Mat I0, I1, f01, f10;
  if (motion) {  // the first pair sets the backgrounds up
    pair.I0.copyTo(I0);
    pair.I1.copyTo(I1);
    of->calcWithMotion(I0, I1, f01, f10);
  }
  for (auto _ : state) {
    state.PauseTiming();
    pair.I0.copyTo(I0);  // the facade blurs its inputs in place
    pair.I1.copyTo(I1);
    state.ResumeTiming();
    if (motion) {
      of->calcWithMotion(I0, I1, f01, f10);
    } else {
      of->calc(I0, I1, f01, f10);
    }
    benchmark::DoNotOptimize(f01.data);
  }
  state.counters["epe"] = Epe(f01, pair.truth);
}

void BM_FarnebackPerSeam(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Pair& pair = PairOf(width, height);
  cv::Mat f01, f10;
  for (auto _ : state) {
    cv::calcOpticalFlowFarneback(pair.I0, pair.I1, f01, 0.5, 3, 15, 3, 5, 1.2, 0);
    cv::calcOpticalFlowFarneback(pair.I1, pair.I0, f10, 0.5, 3, 15, 3, 5, 1.2, 0);
    benchmark::DoNotOptimize(f10.data);
  }
  state.counters["epe"] = Epe(f01, pair.truth);
}

void FacadeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"algo", "w", "h", "motion"});
  for (auto size : {std::pair<int, int>{100, 400}, std::pair<int, int>{200, 800}}) {
    for (int algo : {0, 1, 2, 4}) b->Args({algo, size.first, size.second, 0});
    for (int algo : {0, 1, 4}) b->Args({algo, size.first, size.second, 1});
  }
}

BENCHMARK(BM_FacadePerSeam)->Apply(FacadeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FarnebackPerSeam)
    ->ArgNames({"w", "h"})
    ->Args({100, 400})
    ->Args({200, 800})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
