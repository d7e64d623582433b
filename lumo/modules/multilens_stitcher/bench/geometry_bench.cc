// Remap speed against cv::remap on the same table and thread count (1 and 6 threads), and a
// whole fisheye-to-equirectangular conversion (sphere map, lens table, remap) against ffmpeg's
// v360 filter doing the same on the same image in this process. Set VLM_BENCH_IMAGE to a path
// to also write the fisheye test image there (PNG).
#include <cstdint>  // UINT64_C and friends, before FFmpeg's headers

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <benchmark/benchmark.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;
using vlm::stitcher_ostra::opencl_vlm;

const int kFish = 2880;           // fisheye image side
const int kOutW = 2880, kOutH = 1440;
const int kLensType = 12;         // 200 degree lens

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

// Ours and the peer at the same thread counts.
void threadCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_TransformGetImageNormUchar(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    Transform::getImageNormUchar(f.image, out, f.table, 1.0f, static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNormUchar)->Apply(threadCounts);

void BM_TransformGetImageNorm(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  const cv::Mat mask(kOutH, kOutW, CV_8UC1, cv::Scalar(1));
  for (auto _ : state) {
    Transform::getImageNorm(f.image, out, f.table, mask, static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNorm)->Apply(threadCounts);

void BM_TransformGetImageNormNearest(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    Transform::getImageNorm_nn(f.image, out, f.table, static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_TransformGetImageNormNearest)->Apply(threadCounts);

void BM_CvRemapFloatMaps(benchmark::State& state) {
  Fixture& f = fixture();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(f.image, out, f.mapX, f.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_CvRemapFloatMaps)->Apply(threadCounts);

void BM_CvRemapFixedMaps(benchmark::State& state) {
  Fixture& f = fixture();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(f.image, out, f.fixedXY, f.fixedA, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_CvRemapFixedMaps)->Apply(threadCounts);

// The peer of the nearest remap: cv::remap's nearest lookup through the integer part of the
// fixed-point table.
void BM_CvRemapNearestFixedMaps(benchmark::State& state) {
  Fixture& f = fixture();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(f.image, out, f.fixedXY, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}
BENCHMARK(BM_CvRemapNearestFixedMaps)->Apply(threadCounts);

// Ours and cv::remap side by side in one benchmark, alternating call by call on the same source
// and thread count, so that a busy machine slows both alike. The peer gets the fixed-point maps
// (cv::convertMaps to CV_16SC2 + CV_16UC1, made once) at the source scale each of our calls
// uses: x * cols for getImageNormUchar, x * (cols - 1) for getImageNorm and the nearest remap.
// Reported: our best and the peer's best call and peer / ours (above 1: ours is faster).
enum class Kernel { kNorm, kUchar, kNearest };

struct PeerMaps {
  cv::Mat xy, a;
};

PeerMaps peerMaps(const cv::Mat& table, float sx, float sy) {
  cv::Mat mapX(table.size(), CV_32FC1), mapY(table.size(), CV_32FC1);
  for (int r = 0; r < table.rows; ++r)
    for (int c = 0; c < table.cols; ++c) {
      mapX.at<float>(r, c) = table.at<cv::Vec2f>(r, c)[0] * sx;
      mapY.at<float>(r, c) = table.at<cv::Vec2f>(r, c)[1] * sy;
    }
  PeerMaps m;
  cv::convertMaps(mapX, mapY, m.xy, m.a, CV_16SC2);
  return m;
}

// The fisheye with 1, 2 or 3 channels.
const cv::Mat& sideImage(int cn) {
  static cv::Mat images[4];
  if (images[cn].empty()) {
    const cv::Mat& bgr = fixture().image;
    if (cn == 3) {
      images[cn] = bgr;
    } else {
      images[cn].create(bgr.size(), CV_8UC(cn));
      const int from[] = {0, 0, 1, 1};
      cv::mixChannels(&bgr, 1, &images[cn], 1, from, cn);
    }
  }
  return images[cn];
}

// The best call of ours and of the peer over side-by-side rounds, each round timing the peer
// (t0 to t1) and then ours (t1 to t2); the benchmark's own time is ours.
struct BestOfBoth {
  double ours = 1e30, peer = 1e30;
  template <typename TimePoint>
  void round(benchmark::State& state, TimePoint t0, TimePoint t1, TimePoint t2) {
    benchmark::ClobberMemory();
    const double peerS = std::chrono::duration<double>(t1 - t0).count();
    const double oursS = std::chrono::duration<double>(t2 - t1).count();
    peer = std::min(peer, peerS);
    ours = std::min(ours, oursS);
    state.SetIterationTime(oursS);
  }
  void report(benchmark::State& state) const {
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["peer_ms"] = peer * 1e3;
    state.counters["peer/ours"] = peer / ours;
  }
};

template <Kernel K>
void BM_RemapSideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int cn = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  Fixture& f = fixture();
  const cv::Mat& image = sideImage(cn);
  static const PeerMaps atCols = peerMaps(f.table, kFish, kFish);
  static const PeerMaps atLast = peerMaps(f.table, kFish - 1, kFish - 1);
  const PeerMaps& peer = K == Kernel::kUchar ? atCols : atLast;
  const cv::Mat mask(kOutH, kOutW, CV_8UC1, cv::Scalar(1));
  cv::Mat ours(kOutH, kOutW, CV_8UC(cn)), theirs(kOutH, kOutW, CV_8UC(cn));
  cv::setNumThreads(threads);
  BestOfBoth best;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    if (K == Kernel::kNearest) {
      cv::remap(image, theirs, peer.xy, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    } else {
      cv::remap(image, theirs, peer.xy, peer.a, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    const Clock::time_point t1 = Clock::now();
    if (K == Kernel::kNorm) Transform::getImageNorm(image, ours, f.table, mask, threads);
    if (K == Kernel::kUchar) Transform::getImageNormUchar(image, ours, f.table, 1.0f, threads);
    if (K == Kernel::kNearest) Transform::getImageNorm_nn(image, ours, f.table, threads);
    best.round(state, t0, t1, Clock::now());
  }
  best.report(state);
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}

void sideBySideArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"channels", "threads"});
  for (int threads : {1, 6})
    for (int cn = 1; cn <= 3; ++cn) b->Args({cn, threads});
  b->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(BM_RemapSideBySide<Kernel::kNorm>)->Name("BM_SideBySideGetImageNorm")
    ->Apply(sideBySideArgs);
BENCHMARK(BM_RemapSideBySide<Kernel::kUchar>)->Name("BM_SideBySideGetImageNormUchar")
    ->Apply(sideBySideArgs);
BENCHMARK(BM_RemapSideBySide<Kernel::kNearest>)->Name("BM_SideBySideGetImageNormNearest")
    ->Apply(sideBySideArgs);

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
    Transform::getImageNormUchar(f.image, out, table, 1.0f, 6);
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

void BM_SphereMap(benchmark::State& state) {
  cv::Mat dirs(kOutH, kOutW, CV_32FC3);
  for (auto _ : state) {
    Transform::getSphereMap(dirs);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SphereMap)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string v360Args() {
  return "input=fisheye:output=e:ih_fov=200:iv_fov=200:w=" + std::to_string(kOutW) +
         ":h=" + std::to_string(kOutH) + ":interp=linear";
}

// ffmpeg's v360 filter from a 200 degree fisheye to a kOutW x kOutH equirectangular image with
// bilinear interpolation, on the filter's own planar format (the same picture as gbrp).
class V360 {
 public:
  V360(const cv::Mat& bgr, int threads) {
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_GBRP;
    frame_->width = bgr.cols;
    frame_->height = bgr.rows;
    if (av_frame_get_buffer(frame_, 0) < 0) fail("av_frame_get_buffer");
    // gbrp planes: 0 green, 1 blue, 2 red.
    for (int r = 0; r < bgr.rows; ++r) {
      const uchar* in = bgr.ptr<uchar>(r);
      uchar* g = frame_->data[0] + r * frame_->linesize[0];
      uchar* b = frame_->data[1] + r * frame_->linesize[1];
      uchar* red = frame_->data[2] + r * frame_->linesize[2];
      for (int c = 0; c < bgr.cols; ++c) {
        b[c] = in[3 * c];
        g[c] = in[3 * c + 1];
        red[c] = in[3 * c + 2];
      }
    }
    out_ = av_frame_alloc();
    threads_ = threads;
  }
  ~V360() {
    close();
    av_frame_free(&frame_);
    av_frame_free(&out_);
  }
  // Builds and configures the graph: v360 works out its maps here.
  void open() {
    close();
    graph_ = avfilter_graph_alloc();
    graph_->nb_threads = threads_;
    const std::string args = "video_size=" + std::to_string(frame_->width) + "x" +
                             std::to_string(frame_->height) +
                             ":pix_fmt=" + std::to_string(AV_PIX_FMT_GBRP) +
                             ":time_base=1/25:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                     nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&v360_, avfilter_get_by_name("v360"), "v360",
                                     v360Args().c_str(),
                                     nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                     nullptr, nullptr, graph_) < 0 ||
        avfilter_link(src_, 0, v360_, 0) < 0 || avfilter_link(v360_, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
      fail("v360 graph");
    }
  }
  // One frame through the configured graph.
  void run() {
    frame_->pts = pts_++;
    if (av_buffersrc_add_frame_flags(src_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(sink_, out_) < 0) {
      fail("v360 frame");
    }
    av_frame_unref(out_);
  }

 private:
  void close() {
    if (graph_) avfilter_graph_free(&graph_);
  }
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
  AVFrame* frame_ = nullptr;
  AVFrame* out_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* v360_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int threads_ = 1;
  int64_t pts_ = 0;
};

// The peer of BM_FisheyeToEquirectWhole: a configured v360 (its maps) and one frame.
void BM_V360Whole(benchmark::State& state) {
  V360 v(fixture().image, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    v.open();
    v.run();
  }
}
BENCHMARK(BM_V360Whole)->Apply(threadCounts);

// The peer of the remaps alone: frames through a graph configured once.
void BM_V360Frame(benchmark::State& state) {
  V360 v(fixture().image, static_cast<int>(state.range(0)));
  v.open();
  v.run();
  for (auto _ : state) v.run();
}
BENCHMARK(BM_V360Frame)->Apply(threadCounts);

// The whole conversion and v360's (graph set-up with its maps, one frame) call by call, as the
// remaps above: the remap and v360 on 6 threads; our table is built on the sphere map's and the
// lens table's own thread counts (6 and 8).
void BM_SideBySideFisheyeToEquirect(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int threads = 6;
  Fixture& f = fixture();
  V360 v(f.image, threads);
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  BestOfBoth best;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    v.open();
    v.run();
    const Clock::time_point t1 = Clock::now();
    cv::Mat table;
    buildTable(table);
    Transform::getImageNormUchar(f.image, out, table, 1.0f, threads);
    best.round(state, t0, t1, Clock::now());
  }
  best.report(state);
}
BENCHMARK(BM_SideBySideFisheyeToEquirect)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
