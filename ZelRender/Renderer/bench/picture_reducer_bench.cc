// The picture reducer's plane sums (with each output's sample range, as the player asks for
// them) shrinking a 5760 x 2880 testsrc2 4:2:0 frame to the 800 x 400 that a 800 x 600 view
// shows of it, beside cv::resize INTER_AREA shrinking the same three planes to the same sizes.
// Both run on the default worker threads of the process.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "Renderer/PictureReducer.h"
#include "TextureLoader/test/testsrc_frame.h"

namespace {

constexpr int kWidth = 5760, kHeight = 2880, kViewWidth = 800, kViewHeight = 400;
// Texels per view pixel: the flat view's box for this frame.
constexpr float kBox = float(kHeight) / float(kViewHeight);

const AVFrame& Frame() {
  static const std::shared_ptr<AVFrame> frame =
      zelrender_test::TestFrame("yuv420p", kWidth, kHeight);
  return *frame;
}

void BM_ReducerPlaneSums(benchmark::State& state) {
  const AVFrame& f = Frame();
  const int cw = kWidth / 2, ch = kHeight / 2;
  const zelrender::ReduceAxis x = zelrender::reduce::LumaAxis(kWidth, kViewWidth, kBox, false);
  const zelrender::ReduceAxis y = zelrender::reduce::LumaAxis(kHeight, kViewHeight, kBox, true);
  const zelrender::ReduceAxis xc = zelrender::reduce::ChromaAxis(x, kWidth, cw);
  const zelrender::ReduceAxis yc = zelrender::reduce::ChromaAxis(y, kHeight, ch);
  const size_t count = size_t(kViewWidth) * size_t(kViewHeight);
  std::vector<uint16_t> dst(count), low(count), high(count);
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) {
      zelrender::reduce::ReducePlane(f.data[i], f.linesize[i], 1, i == 0 ? x : xc,
                                     i == 0 ? y : yc, 257.0f, dst.data(), low.data(),
                                     high.data());
    }
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ReducerPlaneSums)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plane i of the frame as an image, without a copy (chroma at half size).
cv::Mat PlaneView(const AVFrame& f, int i) {
  const int w = i == 0 ? kWidth : kWidth / 2, h = i == 0 ? kHeight : kHeight / 2;
  return cv::Mat(h, w, CV_8UC1, f.data[i], size_t(f.linesize[i]));
}

void BM_CvResizeAreaPlanes(benchmark::State& state) {
  const AVFrame& f = Frame();
  const cv::Mat planes[3] = {PlaneView(f, 0), PlaneView(f, 1), PlaneView(f, 2)};
  cv::Mat out[3];
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) {
      cv::resize(planes[i], out[i], cv::Size(kViewWidth, kViewHeight), 0, 0, cv::INTER_AREA);
    }
    benchmark::DoNotOptimize(out[0].data);
  }
}
BENCHMARK(BM_CvResizeAreaPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Full screen: a box of three texels, 1920 x 960 outputs, the chroma read at every luma texel
// and summed through the luma taps; beside cv::resize INTER_AREA of the luma plane and the
// chroma planes enlarged to its size.
std::vector<zelrender::ChromaRead> Reads(int n, int nc) {
  std::vector<zelrender::ChromaRead> r(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const float p = (float(i) + 0.5f) / float(n) * float(nc) - 0.5f;
    const float i0 = std::floor(p);
    r[size_t(i)] = {std::clamp(int(i0), 0, nc - 1), std::clamp(int(i0) + 1, 0, nc - 1), p - i0};
  }
  return r;
}

constexpr int kFullWidth = 1920, kFullHeight = 960;

void BM_ReducerFullScreenSums(benchmark::State& state) {
  const AVFrame& f = Frame();
  const int ch = kHeight / 2;
  const float box = float(kHeight) / float(kFullHeight);
  const zelrender::ReduceAxis x = zelrender::reduce::LumaAxis(kWidth, kFullWidth, box, false);
  const zelrender::ReduceAxis y = zelrender::reduce::LumaAxis(kHeight, kFullHeight, box, true);
  const auto rx = Reads(kWidth, kWidth / 2), ry = Reads(kHeight, ch);
  std::vector<uint8_t> across(size_t(ch) * kWidth), chroma(size_t(kWidth) * kHeight);
  const size_t count = size_t(kFullWidth) * size_t(kFullHeight);
  std::vector<uint16_t> dst(count), low(count), high(count);
  for (auto _ : state) {
    zelrender::reduce::ReducePlane(f.data[0], f.linesize[0], 1, x, y, 257.0f, dst.data(),
                                   low.data(), high.data());
    for (int i = 1; i < 3; i++) {
      zelrender::reduce::ReadChroma8(f.data[i], f.linesize[i], ch, rx, ry, across.data(),
                                     chroma.data());
      zelrender::reduce::ReducePlane(chroma.data(), kWidth, 1, x, y, 257.0f, dst.data(),
                                     low.data(), high.data());
    }
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ReducerFullScreenSums)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResizeAreaFullScreen(benchmark::State& state) {
  const AVFrame& f = Frame();
  const cv::Mat luma = PlaneView(f, 0);
  const cv::Mat planes[2] = {PlaneView(f, 1), PlaneView(f, 2)};
  cv::Mat big, out;
  for (auto _ : state) {
    cv::resize(luma, out, cv::Size(kFullWidth, kFullHeight), 0, 0, cv::INTER_AREA);
    for (const cv::Mat& p : planes) {
      cv::resize(p, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
      cv::resize(big, out, cv::Size(kFullWidth, kFullHeight), 0, 0, cv::INTER_AREA);
    }
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvResizeAreaFullScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame's two 8-bit chroma planes read at every luma texel as the conversion reads them,
// beside cv::resize INTER_LINEAR (fixed-point bilinear) enlarging them to the luma size.
void BM_ReducerReadChroma(benchmark::State& state) {
  const AVFrame& f = Frame();
  const int cw = kWidth / 2, ch = kHeight / 2;
  const auto rx = Reads(kWidth, cw), ry = Reads(kHeight, ch);
  std::vector<uint8_t> across(size_t(ch) * kWidth), out(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    for (int i = 1; i < 3; i++) {
      zelrender::reduce::ReadChroma8(f.data[i], f.linesize[i], ch, rx, ry, across.data(),
                                     out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReducerReadChroma)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResizeLinearChroma(benchmark::State& state) {
  const AVFrame& f = Frame();
  const cv::Mat planes[2] = {PlaneView(f, 1), PlaneView(f, 2)};
  cv::Mat out[2];
  for (auto _ : state) {
    for (int i = 0; i < 2; i++) {
      cv::resize(planes[i], out[i], cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
    }
    benchmark::DoNotOptimize(out[0].data);
  }
}
BENCHMARK(BM_CvResizeLinearChroma)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
