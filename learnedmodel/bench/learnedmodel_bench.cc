// Grid sampling (NC4HW4, 4 workers) beside cv::remap per channel, and the HDR-shaped model
// through MNNPipeline beside cv::dnn run directly; OpenCV at 4 threads throughout.
#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "learnedmodel/grid_sampler.h"
#include "learnedmodel/hdrnet_config.h"
#include "learnedmodel/mnn_pipeline.h"
#include "learnedmodel/tensor_format.h"
#include "learnedmodel/thread_pool.h"
#include "../test/onnx_fixtures.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kThreads = 4;

struct SamplingCase {
  int c, h, w, hg, wg;
  std::vector<float> planar, packed, grid;
  cv::Mat mapx, mapy;

  SamplingCase(int c_, int h_, int w_, int hg_, int wg_) : c(c_), h(h_), w(w_), hg(hg_), wg(wg_) {
    std::mt19937 rng(2931);
    std::uniform_real_distribution<float> value(0, 1), point(-1.05f, 1.05f);
    planar.resize(size_t(c) * h * w);
    for (float& v : planar) v = value(rng);
    const int c4 = (c + 3) / 4;
    packed.resize(size_t(c4) * h * w * 4);
    orvo::ConvertTensorFormat(planar.data(), packed.data(), orvo::NCHW, orvo::NC4HW4, {1, c, h, w},
                              {1, c4, h, 4 * w});
    // A smooth warp, as a network's sampling grid is: a slight zoom, rotation and ripple.
    grid.resize(size_t(hg) * wg * 2);
    for (int y = 0; y < hg; ++y)
      for (int x = 0; x < wg; ++x) {
        const float u = 2.0f * x / (wg - 1) - 1, v = 2.0f * y / (hg - 1) - 1;
        const float ripple = 0.02f * std::sin(6 * u + point(rng) * 0.01f);
        grid[2 * (y * wg + x)] = 1.02f * (0.995f * u - 0.0998f * v) + ripple;
        grid[2 * (y * wg + x) + 1] = 1.02f * (0.0998f * u + 0.995f * v) - ripple;
      }
    mapx.create(hg, wg, CV_32F);
    mapy.create(hg, wg, CV_32F);
    for (int i = 0; i < hg * wg; ++i) {  // not aligned: p = ((g + 1) n - 1) / 2
      mapx.at<float>(i) = ((grid[2 * i] + 1) * w - 1) * 0.5f;
      mapy.at<float>(i) = ((grid[2 * i + 1] + 1) * h - 1) * 0.5f;
    }
  }
};

const SamplingCase& Case(int index) {
  static const SamplingCase wide(16, 512, 512, 512, 512);
  static const SamplingCase small(3, 256, 256, 64, 64);
  return index == 0 ? wide : small;
}

void BM_GridSamplerNC4HW4(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  const SamplingCase& s = Case(static_cast<int>(state.range(0)));
  const int c4 = (s.c + 3) / 4;
  std::vector<float> out(size_t(c4) * s.hg * s.wg * 4);
  const orvo::GridSampler sampler(orvo::kInterpBilinear, orvo::kPaddingZeros, false);
  for (auto _ : state) {
    sampler.Execute(s.packed.data(), s.grid.data(), {1, c4, s.h, 4 * s.w}, {1, s.hg, s.wg, 2},
                    {1, c4, s.hg, 4 * s.wg}, out.data(), orvo::NC4HW4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(s.c) + "x" + std::to_string(s.h) + "x" + std::to_string(s.w) +
                 " -> " + std::to_string(s.hg) + "x" + std::to_string(s.wg));
}
BENCHMARK(BM_GridSamplerNC4HW4)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RemapPerChannel(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  const SamplingCase& s = Case(static_cast<int>(state.range(0)));
  std::vector<cv::Mat> out(s.c);
  for (auto _ : state) {
    for (int ch = 0; ch < s.c; ++ch) {
      const cv::Mat plane(s.h, s.w, CV_32F, const_cast<float*>(s.planar.data()) + size_t(ch) * s.h * s.w);
      cv::remap(plane, out[ch], s.mapx, s.mapy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RemapPerChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What each batch pays for its pool: four workers started, one empty task each, joined.
void BM_PerBatchPoolStart(benchmark::State& state) {
  for (auto _ : state) {
    orvo::ThreadPool pool(4, "grid_sampler");
    std::vector<std::future<void>> f;
    for (int t = 0; t < 4; ++t) f.push_back(pool.enqueue([] {}));
    for (auto& x : f) x.get();
  }
}
BENCHMARK(BM_PerBatchPoolStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct HdrModel {
  vlm_test::TempDir dir{"learnedmodel_bench"};
  std::string path;
  bool ok = false;
  cv::Mat frame;
  HdrModel() {
    path = dir / "hdr.onnx";
    std::string log;
    ok = orvo_test::WriteOnnxModel(orvo_test::HdrShapedModelScript(), path, &log) == 0;
    frame.create(256, 256, CV_8UC4);
    cv::RNG rng(123);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  }
};

const HdrModel& Hdr() {
  static const HdrModel model;
  return model;
}

void BM_HdrThroughMNNPipeline(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  if (!Hdr().ok) {
    state.SkipWithError("python3-onnx is missing");
    return;
  }
  const orvo::hdrnet::HdrnetConfig config;
  const auto pipeline = orvo::util::MNNPipeline::Create(
      Hdr().path, config.GetModelDescription(), orvo::util::MNNPipeline::HdrnetImageConfig());
  if (!pipeline) {
    state.SkipWithError("no pipeline");
    return;
  }
  for (auto _ : state) {
    pipeline->RunImageProcess(Hdr().frame, "lowres_input:0");
    pipeline->RunSession();
    MNN::Tensor* out = pipeline->GetOutputTensorData("output_coefficients");
    MNN::Tensor host(out, out->getDimensionType());
    out->copyToHostTensor(&host);
    benchmark::DoNotOptimize(host.host<float>());
  }
}
BENCHMARK(BM_HdrThroughMNNPipeline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HdrThroughDnnDirect(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  if (!Hdr().ok) {
    state.SkipWithError("python3-onnx is missing");
    return;
  }
  cv::dnn::Net net = cv::dnn::readNetFromONNX(Hdr().path);
  cv::Mat rgb;
  for (auto _ : state) {
    cv::cvtColor(Hdr().frame, rgb, cv::COLOR_BGRA2RGB);
    net.setInput(cv::dnn::blobFromImage(rgb, 1.0 / 255), "lowres_input:0");
    cv::Mat out = net.forward("output_coefficients").clone();
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_HdrThroughDnnDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
