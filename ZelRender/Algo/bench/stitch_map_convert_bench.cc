// The stitch path's map conversions beside the OpenCV calls that give the same numbers, one
// thread on both sides (OpenCV's merge and transform run on the calling thread): MergeUVMap
// beside cv::merge into a four-channel matrix; ConvertTo2FisheyeMergedMap beside cv::transform
// with the 2 × 3 halving matrix; the buffer split beside cv::mixChannels (per-lens buffer).
// The argument is the map width; the height is half of it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Algo/CvUtil.h"
#include "Algo/DynamicStitcher.h"
#include "MediaTexture/ImageCPUData.h"

namespace {

// Six benchmarks form three pairs, and both members of a pair build their input from the same
// seeds, so ours and OpenCV's work on equal data. Inputs are made before the timed loop from
// two-channel float maps, and the split pair gets its four-channel buffer by running MergeUVMap
// over two of them. Timings only: nothing here compares the two results, so a change to a
// conversion needs its own test.
cv::Mat RandomMap(int width, uint64_t seed) {
  cv::Mat map(width / 2, width, CV_32FC2);
  cv::RNG rng(seed);
  rng.fill(map, cv::RNG::UNIFORM, 0.0, 1.0);
  return map;
}

// Two sizes, 200 x 100 (20,000 points) and 3840 x 1920 (7,372,800 points), timed by the wall
// clock.
void Args(benchmark::internal::Benchmark* b) { b->Arg(200)->Arg(3840)->UseRealTime(); }

void BM_MergeUVMap_Ours(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat l = RandomMap(static_cast<int>(state.range(0)), 1);
  const cv::Mat r = RandomMap(static_cast<int>(state.range(0)), 2);
  // total() counts points, not channels: four floats hold one point's pair from each map.
  std::vector<float> out(l.total() * 4);
  for (auto _ : state) {
    zelrender::MergeUVMap(l, r, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MergeUVMap_Ours)->Apply(Args);

void BM_MergeUVMap_CvMerge(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat l = RandomMap(static_cast<int>(state.range(0)), 1);
  const cv::Mat r = RandomMap(static_cast<int>(state.range(0)), 2);
  std::vector<float> out(l.total() * 4);
  // A header over out's memory. Its size and type already match what cv::merge creates, so the
  // merge writes in place and no allocation is timed.
  cv::Mat dst(l.rows, l.cols, CV_32FC4, out.data());
  const cv::Mat parts[] = {l, r};
  for (auto _ : state) {
    cv::merge(parts, 2, dst);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MergeUVMap_CvMerge)->Apply(Args);

void BM_ConvertTo2Fisheye_Ours(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat m = RandomMap(static_cast<int>(state.range(0)), 3);
  for (auto _ : state) {
    cv::Mat out = zelrender::ConvertTo2FisheyeMergedMap(m, false);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ConvertTo2Fisheye_Ours)->Apply(Args);

void BM_ConvertTo2Fisheye_CvTransform(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat m = RandomMap(static_cast<int>(state.range(0)), 3);
  // cv::transform takes the third column as an offset, so u' = 0.5u + 0.5 and v' = v: the point
  // (0.4, 0.3) becomes (0.7, 0.3).
  const cv::Matx23f halve(0.5f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f);
  for (auto _ : state) {
    // Empty on each pass, so allocating the result is part of the time.
    cv::Mat out;
    cv::transform(m, out, halve);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ConvertTo2Fisheye_CvTransform)->Apply(Args);

std::shared_ptr<zelrender::ImageCPUData> MergedBuffer(int width) {
  const cv::Mat l = RandomMap(width, 4), r = RandomMap(width, 5);
  // Sixteen bytes are the four floats of one merged point.
  std::vector<uint8_t> bytes(l.total() * 16);
  zelrender::MergeUVMap(l, r, reinterpret_cast<float*>(bytes.data()));
  return std::make_shared<zelrender::ImageCPUData>(zelrender::ImageCPUData::Usage::StitchUVMap,
                                                   l.cols, l.rows, std::move(bytes));
}

void BM_SplitBuffer_Ours(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto buf = MergedBuffer(static_cast<int>(state.range(0)));
  cv::Mat l, r;
  for (auto _ : state) {
    zelrender::DynamicStitcher::StitchMapFromImageCPUData(buf.get(), false, l, r);
    benchmark::DoNotOptimize(l.data);
    benchmark::DoNotOptimize(r.data);
  }
}
BENCHMARK(BM_SplitBuffer_Ours)->Apply(Args);

void BM_SplitBuffer_CvMixChannels(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto buf = MergedBuffer(static_cast<int>(state.range(0)));
  const cv::Mat src(buf->GetHeight(), buf->GetWidth(), CV_32FC4,
                    const_cast<uint8_t*>(buf->GetData()));
  cv::Mat l(src.rows, src.cols, CV_32FC2), r(src.rows, src.cols, CV_32FC2);
  // Output channels are numbered across both matrices: 0 and 1 are l's, 2 and 3 are r's.
  // mixChannels does not allocate, so l and r are sized beforehand.
  const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  for (auto _ : state) {
    cv::Mat outs[] = {l, r};
    cv::mixChannels(&src, 1, outs, 2, pairs, 4);
    benchmark::DoNotOptimize(l.data);
  }
}
BENCHMARK(BM_SplitBuffer_CvMixChannels)->Apply(Args);

}  // namespace
