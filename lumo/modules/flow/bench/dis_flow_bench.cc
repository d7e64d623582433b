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

namespace {

struct Pair {
  cv::Mat I0, I1, truth;
};

// I0(x, y) = I1(x + u, y + v) with a smooth, moderately large flow.
Pair MakePair(cv::Size size) {
  cv::RNG rng(11);
  cv::Mat tex = cv::Mat::zeros(size, CV_32F);
  for (double sigma : {1.2, 3.0, 8.0}) {
    cv::Mat n(size, CV_32F);
    rng.fill(n, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(n, n, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    cv::normalize(n, n, 0, 1, cv::NORM_MINMAX);
    tex += n;
  }
  cv::normalize(tex, tex, 20, 235, cv::NORM_MINMAX);
  Pair p;
  p.truth.create(size, CV_32FC2);
  cv::Mat mx(size, CV_32F), my(size, CV_32F);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const float u = 4.f * std::sin(x * 2 * (float)CV_PI / 400.f) + 2.f;
      const float v = 2.f * std::cos(y * 2 * (float)CV_PI / 300.f);
      p.truth.at<cv::Vec2f>(y, x) = cv::Vec2f(u, v);
      mx.at<float>(y, x) = x + u;
      my.at<float>(y, x) = y + v;
    }
  cv::Mat warped;
  cv::remap(tex, warped, mx, my, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  warped.convertTo(p.I0, CV_8U);
  tex.convertTo(p.I1, CV_8U);
  return p;
}

double Epe(const cv::Mat& flow, const cv::Mat& truth) {
  const int m = 8;
  const cv::Rect r(m, m, flow.cols - 2 * m, flow.rows - 2 * m);
  cv::Mat d = flow(r) - truth(r);
  cv::Mat c[2];
  cv::split(d, c);
  cv::Mat mag;
  cv::magnitude(c[0], c[1], mag);
  return cv::mean(mag)[0];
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

void Args(benchmark::internal::Benchmark* b) {
  for (int preset : {0, 1, 2})
    for (int threads : {1, 4}) {
      b->Args({800, 400, preset, threads});
      b->Args({100, 400, preset, threads});
    }
  b->ArgNames({"w", "h", "preset", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LumoDIS)->Apply(Args);
BENCHMARK(BM_OpenCVDIS)->Apply(Args);

}  // namespace
