// Our dense inverse search beside OpenCV's cv::DISOpticalFlow with the same patch size, stride,
// iterations, refinement and thread count, on 800 x 400 pairs and 100 x 400 overlap strips.
// Counters: "epe" is the mean endpoint error against the ground truth of the synthetic pair.
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <tbb/global_control.h>

#include "flow/dis_flow/dis_flow.h"
#include "flow/test/synthetic_flow.h"

namespace {

using lumo::flow::synthetic::Pair;

// I0(x, y) = I1(x + u, y + v) with a smooth, moderately large flow.
Pair MakePair(cv::Size size) {
  return lumo::flow::synthetic::WarpedPair(
      lumo::flow::synthetic::MultiScaleTexture(size, 11), [](float x, float y) {
        return cv::Vec2f(4.f * std::sin(x * 2 * static_cast<float>(CV_PI) / 400.f) + 2.f,
                         2.f * std::cos(y * 2 * static_cast<float>(CV_PI) / 300.f));
      });
}

double Epe(const cv::Mat& flow, const cv::Mat& truth) {
  return lumo::flow::synthetic::EndpointError(flow, truth, 8);
}

struct Settings {
  int finest, stride, iters, refine;
};
// Our presets 0, 1, 2 are OpenCV's ULTRAFAST, FAST and MEDIUM.
const Settings kPresets[] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};

template <typename Make>
void Run(benchmark::State& state, Make make) {
  const cv::Size size(state.range(0), state.range(1));
  const Settings& s = kPresets[state.range(2)];
  const int threads = (int)state.range(3);
  cv::setNumThreads(threads);
  tbb::global_control tc(tbb::global_control::max_allowed_parallelism, threads);
  const Pair p = MakePair(size);
  auto calc = make(s);
  cv::Mat flow;
  calc(p.I0, p.I1, flow);
  const double epe = Epe(flow, p.truth);
  for (auto _ : state) {
    flow.release();  // no initial flow
    calc(p.I0, p.I1, flow);
    benchmark::DoNotOptimize(flow.data);
  }
  state.counters["epe"] = epe;
}

void BM_LumoDIS(benchmark::State& state) {
  Run(state, [](const Settings& s) {
    std::shared_ptr<lumo::flow::DISOpticalFlow> dis = lumo::flow::DISOpticalFlow::create(1);
    dis->setPatchSize(8);
    dis->setFinestScale(s.finest);
    dis->setPatchStride(s.stride);
    dis->setGradientDescentIterations(s.iters);
    dis->setVariationalRefinementIterations(s.refine);
    return [dis](const cv::Mat& a, const cv::Mat& b, cv::Mat& f) { dis->calc(a, b, f); };
  });
}

void BM_OpenCVDIS(benchmark::State& state) {
  Run(state, [](const Settings& s) {
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create();
    dis->setPatchSize(8);
    dis->setFinestScale(s.finest);
    dis->setPatchStride(s.stride);
    dis->setGradientDescentIterations(s.iters);
    dis->setVariationalRefinementIterations(s.refine);
    return [dis](const cv::Mat& a, const cv::Mat& b, cv::Mat& f) { dis->calc(a, b, f); };
  });
}

// Ours and the peer's run back to back for each setting, so that both see the same machine load.
int RegisterPairs() {
  for (int preset : {0, 1, 2})
    for (int threads : {1, 4})
      for (int w : {800, 100}) {
        for (auto* b : {benchmark::RegisterBenchmark("BM_LumoDIS", BM_LumoDIS),
                        benchmark::RegisterBenchmark("BM_OpenCVDIS", BM_OpenCVDIS)})
          b->Args({w, 400, preset, threads})
              ->ArgNames({"w", "h", "preset", "threads"})
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
      }
  return 0;
}
const int kRegistered = RegisterPairs();

}  // namespace
