// The picture reducer's plane sums (with each output's sample range, as the player asks for
// them) shrinking a 5760 x 2880 testsrc2 4:2:0 frame to the 800 x 400 that a 800 x 600 view
// shows of it, beside cv::resize INTER_AREA shrinking the same three planes to the same sizes.
// Both run on the default worker threads of the process.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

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

void BM_CvResizeAreaPlanes(benchmark::State& state) {
  const AVFrame& f = Frame();
  const cv::Mat planes[3] = {
      cv::Mat(kHeight, kWidth, CV_8UC1, f.data[0], size_t(f.linesize[0])),
      cv::Mat(kHeight / 2, kWidth / 2, CV_8UC1, f.data[1], size_t(f.linesize[1])),
      cv::Mat(kHeight / 2, kWidth / 2, CV_8UC1, f.data[2], size_t(f.linesize[2]))};
  cv::Mat out[3];
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) {
      cv::resize(planes[i], out[i], cv::Size(kViewWidth, kViewHeight), 0, 0, cv::INTER_AREA);
    }
    benchmark::DoNotOptimize(out[0].data);
  }
}
BENCHMARK(BM_CvResizeAreaPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
