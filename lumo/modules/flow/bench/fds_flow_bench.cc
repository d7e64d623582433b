// The belt flow beside the dense inverse search on a 60 x 1080 overlap belt, fed as video: the
// flow of one frame is the initial flow of the next. Counters p50_ms and p95_ms are per call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "flow/dis_flow/dis_flow.h"
#include "flow/fds_flow/fds_flow.h"
#include "flow/test/synthetic_flow.h"

namespace {

constexpr int kFrames = 8;

// Frames of a belt whose disparity varies along the rows and drifts a little per frame.
std::vector<std::pair<cv::Mat, cv::Mat>> MakeBelt(cv::Size size) {
  const cv::Mat tex = lumo::flow::synthetic::MultiScaleTexture(size, 3, {1.5, 4.0});
  std::vector<std::pair<cv::Mat, cv::Mat>> frames;
  cv::Mat mx(size, CV_32F), my(size, CV_32F);
  for (int f = 0; f < kFrames; ++f) {
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        mx.at<float>(y, x) = x + 4.f + 3.f * std::sin(y * 0.01f + f * 0.05f);
        my.at<float>(y, x) = (float)y;
      }
    cv::Mat warped, a, b;
    cv::remap(tex, warped, mx, my, cv::INTER_CUBIC, cv::BORDER_REFLECT);
    warped.convertTo(a, CV_8U);
    tex.convertTo(b, CV_8U);
    frames.emplace_back(a, b);
  }
  return frames;
}

using Calc = std::function<void(const cv::Mat&, const cv::Mat&, cv::Mat&)>;

void Run(benchmark::State& state, const Calc& calc) {
  const int threads = (int)state.range(0);
  cv::setNumThreads(threads);
  tbb::global_control tc(tbb::global_control::max_allowed_parallelism, threads);
  const auto frames = MakeBelt(cv::Size(60, 1080));
  cv::Mat flow;
  std::vector<double> ms;
  size_t k = 0;
  for (auto _ : state) {
    const auto& fr = frames[k++ % frames.size()];
    const auto t0 = std::chrono::steady_clock::now();
    calc(fr.first, fr.second, flow);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
    benchmark::DoNotOptimize(flow.data);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}

void BM_DIS(benchmark::State& state) {
  auto dis = lumo::flow::DISOpticalFlow::create(1);
  Run(state, [dis](const cv::Mat& a, const cv::Mat& b, cv::Mat& f) { dis->calc(a, b, f); });
}

// state.range(1): 0 = plain belt flow, 1 = configured as for video (limits, weighted rows,
// temporal filter, previous and hint flow, descent every tenth frame).
void BM_FDS(benchmark::State& state) {
  auto fds = lumo::flow::FDSFlow::create(1);
  if (state.range(1) == 1) {
    fds->use_flow_limits = true;
    fds->flow_limit_a = {-20.f, -4.f};
    fds->flow_limit_b = {30.f, 4.f};
    fds->use_weighted_ssd = true;
    fds->use_temporal_filter = true;
    fds->use_previous_flow = true;
    fds->use_hint_flow = true;
    fds->grad_descent_period = 10;
    fds->record_block_disparity = true;
  }
  Run(state, [fds](const cv::Mat& a, const cv::Mat& b, cv::Mat& f) { fds->calc(a, b, f); });
}

BENCHMARK(BM_DIS)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FDS)
    ->ArgNames({"threads", "video"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
