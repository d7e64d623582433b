// The stitch fusion per frame group on two 1440 × 1440 lens frames (2880 × 1440 maps) beside
// OpenCV's block gain compensator fed the same pair warped into the panorama. Ours: a group
// whose seam colours did not move (the fusion hands out its kept maps) and one whose colours
// moved (a full fusion pass). The peer: `feed` alone, which computes its gains (applying them
// is left out on both sides: the renderer's shader applies ours). Counters give the mean colour
// step across the seam before and after each correction. The argument is the thread count,
// the same for ours and the peer.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <vector>

#include "Algo/StitchFusion.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "fisheye_image_fusion/test/fisheye_scene.h"
#include "logging/llog.h"

namespace {

constexpr int kLens = 1440, kWidth = 2880, kHeight = 1440;

struct Threads {
  explicit Threads(int n) : limit(tbb::global_control::max_allowed_parallelism, n) {
    cv::setNumThreads(n);
  }
  tbb::global_control limit;
};

std::shared_ptr<AVFrame> RgbFrame(const cv::Mat& bgr) {
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(bgr.cols, bgr.rows, AV_PIX_FMT_RGB24, 32);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  for (int r = 0; r < rgb.rows; ++r)
    std::memcpy(frame->data[0] + r * frame->linesize[0], rgb.ptr(r), rgb.cols * 3);
  return frame;
}

std::shared_ptr<zelrender::FrameTextureData> Record(const cv::Mat& left, const cv::Mat& right) {
  std::vector<zelrender::TextureData> entries;
  int index = 1;
  for (const cv::Mat* lens : {&left, &right})
    entries.push_back({nullptr, std::make_shared<vlm::MediaSample>(RgbFrame(*lens)), index++});
  return std::make_shared<zelrender::FrameTextureData>(entries);
}

// A lens frame warped into the panorama, with the mask of what it sees.
void Warp(const cv::Mat& lens, const cv::Mat& map, cv::Mat& warped, cv::Mat& mask) {
  cv::Mat pixels = map * static_cast<double>(kLens);
  cv::remap(lens, warped, pixels, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  std::vector<cv::Mat> uv;
  cv::split(map, uv);
  mask = (uv[0] > 0) & (uv[1] > 0);
}

// Mean |left − right| over B, G, R along both seam meridians, away from the poles.
template <typename Correct>
double SeamStep(const cv::Mat& left, const cv::Mat& right, Correct correct) {
  double sum = 0;
  int n = 0;
  for (int col : {kWidth / 4, 3 * kWidth / 4})
    for (int row = kHeight / 10; row < kHeight - kHeight / 10; row += 4) {
      const cv::Vec3b l = left.at<cv::Vec3b>(row, col), r = right.at<cv::Vec3b>(row, col);
      for (int k = 0; k < 3; ++k, ++n)
        sum += std::abs(correct(0, row, col, k, l[k]) - correct(1, row, col, k, r[k]));
    }
  return sum / n;
}

struct Rig {
  Rig() {
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
    cv::ocl::setUseOpenCL(false);
    left = fisheye_scene::RenderLens(fisheye_scene::kLeft, 1.0, kLens);
    right = fisheye_scene::RenderLens(fisheye_scene::kRight, 0.9, kLens);
    darker = fisheye_scene::RenderLens(fisheye_scene::kRight, 0.8, kLens);
    leftMap = fisheye_scene::SphereMap(fisheye_scene::kLeft, kWidth, kHeight);
    rightMap = fisheye_scene::SphereMap(fisheye_scene::kRight, kWidth, kHeight);
    group = Record(left, right);
    darkerGroup = Record(left, darker);
    Warp(left, leftMap, warped[0], masks[0]);
    Warp(right, rightMap, warped[1], masks[1]);
  }
  cv::Mat left, right, darker, leftMap, rightMap;
  std::shared_ptr<zelrender::FrameTextureData> group, darkerGroup;
  cv::Mat warped[2], masks[2];
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void RunOurs(benchmark::State& state, bool colorsMove) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = TheRig();
  zelrender::StitchFusion fusion(0);
  zelrender::StitchFusion::Result result;
  if (!fusion.Process(rig.group, rig.leftMap, rig.rightMap, result)) {
    state.SkipWithError("Process failed");
    return;
  }
  // The seam step the render object's shader leaves: (v + 1)·f − 1 on the 0…1 scale.
  const zelrender::ImageCPUData* maps[2] = {result.leftFusionMapData.get(),
                                            result.rightFusionMapData.get()};
  state.counters["seam_step_raw"] =
      SeamStep(rig.warped[0], rig.warped[1], [](int, int, int, int, uchar v) { return double(v); });
  state.counters["seam_step_after"] =
      SeamStep(rig.warped[0], rig.warped[1], [&](int lens, int row, int col, int k, uchar v) {
        const float* f = reinterpret_cast<const float*>(maps[lens]->GetData()) +
                         (static_cast<size_t>(row) * kWidth + col) * 4;
        const double c = (v / 255.0 + 1.0) * f[2 - k] - 1.0;  // the map holds R, G, B
        return 255.0 * std::min(1.0, std::max(0.0, c));
      });
  bool darker = false;
  for (auto _ : state) {
    if (colorsMove) darker = !darker;
    const bool ok =
        fusion.Process(darker ? rig.darkerGroup : rig.group, rig.leftMap, rig.rightMap, result);
    if (!ok) state.SkipWithError("Process failed");
    benchmark::DoNotOptimize(result.leftFusionMapData.get());
  }
}

void BM_StitchFusionSteadyGroup(benchmark::State& state) { RunOurs(state, false); }
void BM_StitchFusionMovedGroup(benchmark::State& state) { RunOurs(state, true); }

void BM_BlocksGainCompensatorFeed(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = TheRig();
  const std::vector<cv::Point> corners = {{0, 0}, {0, 0}};
  std::vector<cv::UMat> images(2);
  std::vector<std::pair<cv::UMat, uchar>> masks(2);
  for (int i = 0; i < 2; ++i) {
    rig.warped[i].copyTo(images[i]);
    rig.masks[i].copyTo(masks[i].first);
    masks[i].second = 255;
  }
  cv::detail::BlocksGainCompensator compensator;
  compensator.feed(corners, images, masks);
  cv::Mat corrected[2];
  for (int i = 0; i < 2; ++i) {
    cv::UMat image = images[i].clone();
    compensator.apply(i, corners[i], image, masks[i].first);
    image.copyTo(corrected[i]);
  }
  state.counters["seam_step_raw"] =
      SeamStep(rig.warped[0], rig.warped[1], [](int, int, int, int, uchar v) { return double(v); });
  state.counters["seam_step_after"] =
      SeamStep(corrected[0], corrected[1], [](int, int, int, int, uchar v) { return double(v); });
  for (auto _ : state) {
    cv::detail::BlocksGainCompensator fresh;
    fresh.feed(corners, images, masks);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_StitchFusionSteadyGroup)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StitchFusionMovedGroup)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlocksGainCompensatorFeed)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
