// The two-lens blend of a 3840 x 1920 side-by-side frame into 800 x 400 and 3840 x 1920
// panoramas (BGR and NV12, 8 threads) beside two peers on the same frame and threads:
//   - cv::remap of both lenses through pixel maps made once from the blender's own stacked map
//     (converted to fixed point by cv::convertMaps), then cv::blendLinear with the blender's
//     alphas: the same work, done in three passes;
//   - FFmpeg's v360 dfisheye -> equirectangular filter through libavfilter (BGR only), which
//     remaps but blends nothing: a speed reference.
// init on the 800 x 400 grid is timed on its own. The side-by-side runs alternate ours and the
// remap peer and print both best times and their ratio (peer / ours).
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include <memory>
#include <string>

#include "bench_side_by_side.h"
#include "vlm_test/ffmpeg_graph.h"
#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderNV12.h"

namespace {

constexpr int kThreads = 8;
constexpr int kMapW = 800, kMapH = 400;

twolens_rig::Camera camera() {
  twolens_rig::Camera cam;
  cam.lensSize = 1920;
  return cam;
}

struct Input {
  std::string offset;
  cv::Mat bgr;        // 3840 x 1920 side by side
  cv::Mat y, uv;      // the same frame as NV12 planes
  Input() {
    offset = twolens_rig::offsetText(camera());
    bgr = twolens_rig::renderFrame(camera());
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    std::vector<cv::Mat> p;
    cv::split(yuv, p);
    y = p[0];
    cv::Mat u, v;
    cv::resize(p[1], u, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::resize(p[2], v, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::merge(std::vector<cv::Mat>{u, v}, uv);
  }
};

const Input& input() {
  static const Input in;
  return in;
}

void useThreads(std::unique_ptr<tbb::global_control>& limit) {
  cv::setNumThreads(kThreads);
  limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                kThreads);
}

template <typename Blender>
std::unique_ptr<Blender> makeBlender(vlm::BLENDERTYPE type) {
  auto b = std::make_unique<Blender>();
  b->setBlenderType(type);
  if (b->init(input().offset).code != 0) std::abort();
  return b;
}

// The peer's maps for one output plane: the blender's map and alpha sampled at the output's
// panorama positions (bilinear, columns wrapping), in frame pixels, then in fixed point.
struct PeerPlane {
  cv::Mat map1[2], map2[2], alpha[2];
  PeerPlane(vlm::stitcher::TemplateBlenderImpl& b, cv::Size out, cv::Size frame) {
    const cv::Mat stack = b.getFisheye2SphereMap();
    std::vector<cv::Mat> sets;
    b.getSphereAlphav(sets);
    const float sx = static_cast<float>(kMapW) / out.width;
    const float sy = static_cast<float>(kMapH - 1) / (out.height - 1);
    cv::Mat px(out, CV_32F), py(out, CV_32F);
    for (int r = 0; r < out.height; ++r) {
      for (int c = 0; c < out.width; ++c) {
        px.at<float>(r, c) = c * sx;
        py.at<float>(r, c) = r * sy;
      }
    }
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat block = stack.rowRange(lens * kMapH, (lens + 1) * kMapH);
      cv::Mat a = sets[0].rowRange(lens * kMapH, (lens + 1) * kMapH);
      cv::Mat m;
      cv::remap(block, m, px, py, cv::INTER_LINEAR, cv::BORDER_WRAP);
      cv::remap(a, alpha[lens], px, py, cv::INTER_LINEAR, cv::BORDER_WRAP);
      std::vector<cv::Mat> xy;
      cv::split(m, xy);
      xy[0] *= frame.width;
      xy[1] *= frame.height;
      cv::convertMaps(xy[0], xy[1], map1[lens], map2[lens], CV_16SC2);
    }
  }
  void run(const cv::Mat& frame, cv::Mat lensOut[2], cv::Mat& out) const {
    for (int lens = 0; lens < 2; ++lens) {
      cv::remap(frame, lensOut[lens], map1[lens], map2[lens], cv::INTER_LINEAR,
                cv::BORDER_REPLICATE);
    }
    cv::blendLinear(lensOut[0], lensOut[1], alpha[0], alpha[1], out);
  }
};

// One blend of the BGR frame by ours and by the remap peer, into outputs of the same size.
struct BgrJob {
  std::unique_ptr<vlm::stitcher::TemplateBlenderBGR> blender =
      makeBlender<vlm::stitcher::TemplateBlenderBGR>(vlm::BGR_CPU);
  cv::Size size;
  PeerPlane peerPlane;
  cv::Mat lensOut[2], out, peerOut;
  explicit BgrJob(cv::Size s)
      : size(s), peerPlane(*blender, s, input().bgr.size()), out(s, CV_8UC3),
        peerOut(s, CV_8UC3) {}
  void ours() { blender->blendImage(input().bgr, out); }
  void peer() { peerPlane.run(input().bgr, lensOut, peerOut); }
};

// The same for the NV12 planes (chroma at half size).
struct Nv12Job {
  std::unique_ptr<vlm::stitcher::TemplateBlenderNV12> blender =
      makeBlender<vlm::stitcher::TemplateBlenderNV12>(vlm::NV12_CPU);
  cv::Size size;
  PeerPlane luma, chroma;
  std::vector<cv::Mat> in, out;
  cv::Mat lensOut[2], peerY, peerUV;
  explicit Nv12Job(cv::Size s)
      : size(s), luma(*blender, s, input().y.size()), chroma(*blender, s / 2, input().uv.size()),
        in{input().y, input().uv}, out{cv::Mat(s, CV_8UC1), cv::Mat(s / 2, CV_8UC2)},
        peerY(s, CV_8UC1), peerUV(s / 2, CV_8UC2) {}
  void ours() { blender->blendImage(in, out); }
  void peer() {
    luma.run(input().y, lensOut, peerY);
    chroma.run(input().uv, lensOut, peerUV);
  }
};

cv::Size sizeOf(const benchmark::State& state) {
  return cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

template <typename Job, bool Ours>
void BM_Blend(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  Job job(sizeOf(state));
  for (auto _ : state) {
    if (Ours) job.ours(); else job.peer();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(job.size.area()));
}

// Ours and the remap peer alternating in one run.
template <typename Job>
void BM_SideBySide(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  Job job(sizeOf(state));
  twolens_bench::timeSideBySide(state, [&] { job.ours(); }, [&] { job.peer(); });
}

void BM_V360_FFmpeg_BGR(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  const std::string filter = "[in0]v360=input=dfisheye:output=e:ih_fov=210:iv_fov=210:w=" +
                             std::to_string(state.range(0)) +
                             ":h=" + std::to_string(state.range(1)) + "[out]";
  vlm_bench::FilterGraph graph(filter, {input().bgr}, kThreads);
  for (auto _ : state) graph.run();
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void BM_Init(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  for (auto _ : state) {
    vlm::stitcher::TemplateBlenderBGR b;
    b.setBlenderType(vlm::BGR_CPU);
    benchmark::DoNotOptimize(b.init(input().offset).code);
  }
}

#define SIZES ->Args({800, 400})->Args({3840, 1920})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_TEMPLATE(BM_Blend, BgrJob, true)->Name("BM_Blend_BGR_Ours") SIZES;
BENCHMARK_TEMPLATE(BM_Blend, BgrJob, false)->Name("BM_Blend_BGR_RemapPeer") SIZES;
BENCHMARK_TEMPLATE(BM_Blend, Nv12Job, true)->Name("BM_Blend_NV12_Ours") SIZES;
BENCHMARK_TEMPLATE(BM_Blend, Nv12Job, false)->Name("BM_Blend_NV12_RemapPeer") SIZES;
BENCHMARK(BM_V360_FFmpeg_BGR) SIZES;
BENCHMARK_TEMPLATE(BM_SideBySide, BgrJob)->Name("BM_Blend_BGR_SideBySide") SIZES->Iterations(15);
BENCHMARK_TEMPLATE(BM_SideBySide, Nv12Job)->Name("BM_Blend_NV12_SideBySide") SIZES->Iterations(15);
BENCHMARK(BM_Init)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
