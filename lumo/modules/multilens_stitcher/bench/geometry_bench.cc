// Remap speed against cv::remap, and a whole fisheye-to-equirectangular conversion (sphere
// map, lens table, remap) for comparison with ffmpeg's v360 filter on the same image. Set
// VLM_BENCH_IMAGE to a path to also write the fisheye test image there (PNG).
#include <benchmark/benchmark.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;
using vlm::stitcher_ostra::opencl_vlm;

const int kFish = 2048;           // fisheye image side
const int kOutW = 2048, kOutH = 1024;
const int kLensType = 12;         // 200 degree lens
const int kThreads = 6;

cv::Mat fisheyeImage() {
  cv::Mat img(kFish, kFish, CV_8UC3);
  cv::RNG rng(1);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
  for (int k = 0; k < 40; ++k)
    cv::line(img, cv::Point(rng.uniform(0, kFish), rng.uniform(0, kFish)),
             cv::Point(rng.uniform(0, kFish), rng.uniform(0, kFish)),
             cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), 9);
  return img;
}

cv::Mat lensRotation() {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotPitch(90, r.ptr<float>());
  return r;
}

// Normalised lens table of the fisheye on the equirectangular grid.
void buildTable(cv::Mat& table) {
  cv::Mat dirs(kOutH, kOutW, CV_32FC3);
  Transform::getSphereMap(dirs);
  cv::Mat rot = lensRotation();
  table.create(kOutH, kOutW, CV_32FC2);
  Dewarp::getMap(table, dirs, kFish / 2.0f, kFish / 2.0f, kFish / 2.0f, kLensType, kFish, kFish,
                 kOutW, kOutH, rot);
}

struct Fixture {
  cv::Mat image = fisheyeImage();
  cv::Mat table, mapX, mapY, fixedXY, fixedA;
  Fixture() {
    buildTable(table);
    mapX.create(table.size(), CV_32FC1);
    mapY.create(table.size(), CV_32FC1);
    for (int r = 0; r < table.rows; ++r)
      for (int c = 0; c < table.cols; ++c) {
        mapX.at<float>(r, c) = table.at<cv::Vec2f>(r, c)[0] * kFish;
        mapY.at<float>(r, c) = table.at<cv::Vec2f>(r, c)[1] * kFish;
      }
    cv::convertMaps(mapX, mapY, fixedXY, fixedA, CV_16SC2);
    if (const char* path = std::getenv("VLM_BENCH_IMAGE")) cv::imwrite(path, image);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TransformGetImageNormUchar(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    Transform::getImageNormUchar(f.image, out, f.table, 1.0f, kThreads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNormUchar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransformGetImageNorm(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  const cv::Mat mask(kOutH, kOutW, CV_8UC1, cv::Scalar(1));
  for (auto _ : state) {
    Transform::getImageNorm(f.image, out, f.table, mask, kThreads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNorm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransformGetImageNormNearest(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    Transform::getImageNorm_nn(f.image, out, f.table, kThreads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNormNearest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvRemapFloatMaps(benchmark::State& state) {
  Fixture& f = fixture();
  cv::setNumThreads(kThreads);
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(f.image, out, f.mapX, f.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_CvRemapFloatMaps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvRemapFixedMaps(benchmark::State& state) {
  Fixture& f = fixture();
  cv::setNumThreads(kThreads);
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(f.image, out, f.fixedXY, f.fixedA, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_CvRemapFixedMaps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenclMapImageNorm(benchmark::State& state) {
  Fixture& f = fixture();
  if (!cv::ocl::useOpenCL()) {
    state.SkipWithError("no OpenCL device (set OPENCV_OPENCL_DEVICE=:CPU:)");
    return;
  }
  cv::UMat in = f.image.getUMat(cv::ACCESS_READ), map = f.table.getUMat(cv::ACCESS_READ);
  cv::UMat out(kOutH, kOutW, CV_8UC3);
  opencl_vlm::mapImageNorm(in, out, map, kOutW, kOutH, 0);  // compile outside the loop
  for (auto _ : state) {
    opencl_vlm::mapImageNorm(in, out, map, kOutW, kOutH, 0);
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_OpenclMapImageNorm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole conversion of one image: what `ffmpeg -vf v360=fisheye:e` does per frame plus the
// map set-up that ffmpeg also does once.
void BM_FisheyeToEquirectWhole(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    cv::Mat table;
    buildTable(table);
    Transform::getImageNormUchar(f.image, out, table, 1.0f, kThreads);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FisheyeToEquirectWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FisheyeLensTable(benchmark::State& state) {
  for (auto _ : state) {
    cv::Mat table;
    buildTable(table);
    benchmark::DoNotOptimize(table.data);
  }
}
BENCHMARK(BM_FisheyeLensTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
