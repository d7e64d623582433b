// The belt maps of the two-lens seamless blender on the default 800 x 400 grid and 180 x 3240
// belt, 8 threads, beside cv::remap on the same inputs:
//   - getFisheye2LineMap (run for every stabilised map) beside cv::remap of the two lens blocks
//     of the fisheye-to-sphere map through the sphere-to-line maps (INTER_LINEAR, BORDER_WRAP);
//     the largest difference of the two results is reported as "maxDiff";
//   - the band warp of one lens beside the OpenCV chain it replaces (cv::remap of the flow,
//     the moved positions, cv::convertMaps, cv::remap of the fisheye-to-line map, the band
//     kept);
// each also alternating with its peer in one run (best times and their ratio), and the time of
// init.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_side_by_side.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

constexpr int kThreads = 8;

void useThreads(std::unique_ptr<tbb::global_control>& limit) {
  cv::setNumThreads(kThreads);
  limit =
      std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, kThreads);
}

std::string offset() {
  twolens_rig::Camera cam;
  cam.lensSize = 1920;
  return twolens_rig::offsetText(cam);
}

struct Built {
  SeamlessBlenderNV12 b;
  cv::Mat flow;      // a smooth belt flow, the same for both runs
  Built() {
    b.init(offset());
    Peer p(b);
    const cv::Mat& F = p.leftFisheye2LineMap();
    flow.create(F.size(), CV_32FC2);
    for (int r = 0; r < F.rows; ++r) {
      for (int c = 0; c < F.cols; ++c) {
        flow.at<cv::Vec2f>(r, c) = {2.0f * std::sin(r * 0.01f), 0.5f * std::cos(c * 0.05f)};
      }
    }
  }
};

Built& built() {
  static Built b;
  return b;
}

// getFisheye2LineMap of both lenses, and the peer's two remaps, on the blender's own maps.
struct LineMapJob {
  Peer p{built().b};
  cv::Mat l, r, outL, outR, peerL, peerR;
  LineMapJob() {
    const cv::Mat m = p.fisheye2SphereMap();
    l = m(p.mapROI()[0]);
    r = m(p.mapROI()[1]);
    outL.create(p.leftSphere2LineMap().size(), CV_32FC2);
    outR.create(outL.size(), CV_32FC2);
  }
  void ours() {
    SeamlessBlenderImpl::getFisheye2LineMap(l, r, p.leftSphere2LineMap(), p.rightSphere2LineMap(),
                                            outL, outR);
  }
  void peer() {
    cv::remap(l, peerL, p.leftSphere2LineMap(), cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
    cv::remap(r, peerR, p.rightSphere2LineMap(), cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_WRAP);
  }
};

// The band warp of the right lens, and the OpenCV chain it replaces: the flow remapped to the
// panorama, the positions moved by (1 - alpha) of it, turned into fixed-point maps, the
// fisheye-to-line map remapped through them and kept in the band.
struct BandWarpJob {
  Peer p{built().b};
  cv::Mat out = p.fisheye2SphereMap()(p.mapROI()[1]).clone();
  cv::Mat peerOut = out.clone();
  cv::Mat flowAtL, weight, weight2, shift, moved, fixedXY, fixedFraction, warped, band;
  void ours() {
    SeamlessBlenderImpl::getRightLineSphereMap(p.rightFisheye2LineMap(), built().flow,
                                               p.rightSphereAlpha(), p.leftLine2SphereMap(), out,
                                               0);
  }
  void peer() {
    const cv::Mat& L = p.leftLine2SphereMap();
    const cv::Mat& alpha = p.rightSphereAlpha();
    cv::remap(built().flow, flowAtL, L, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::subtract(cv::Scalar::all(1), alpha, weight);
    cv::merge(std::vector<cv::Mat>{weight, weight}, weight2);
    cv::multiply(flowAtL, weight2, shift);
    cv::add(L, shift, moved);
    cv::convertMaps(moved, cv::noArray(), fixedXY, fixedFraction, CV_16SC2);
    cv::remap(p.rightFisheye2LineMap(), warped, fixedXY, fixedFraction, cv::INTER_LINEAR,
              cv::BORDER_REPLICATE);
    cv::bitwise_and(alpha > 0, alpha < 1, band);
    warped.copyTo(peerOut, band);
  }
};

void BM_Fisheye2LineMap_Ours(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  LineMapJob job;
  for (auto _ : state) {
    job.ours();
    benchmark::ClobberMemory();
  }
  // Against the peer, on the composition alone (the peer does not filter).
  job.peer();
  cv::Mat ours(job.outL.size(), CV_32FC2);
  cv::Mat dummy(job.outL.size(), CV_32FC2);
  SeamlessBlenderImpl::getFisheye2LineMap(job.l, job.r, job.p.leftSphere2LineMap(),
                                          job.p.rightSphere2LineMap(), ours, dummy);
  const cv::Mat valid = ours.reshape(1, 0) > -19.0f;
  cv::Mat diff;
  cv::absdiff(ours.reshape(1), job.peerL.reshape(1), diff);
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst, nullptr, nullptr, valid.reshape(1, diff.rows));
  state.counters["maxDiff"] = worst;
  state.SetItemsProcessed(state.iterations() * 2 * job.outL.total());
}

void BM_Fisheye2LineMap_RemapPeer(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  LineMapJob job;
  for (auto _ : state) {
    job.peer();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * job.outL.total());
}

template <bool Ours>
void BM_BandWarp(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  BandWarpJob job;
  for (auto _ : state) {
    if (Ours) job.ours(); else job.peer();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * job.out.total());
}

// Ours and the peer alternating in one run.
template <typename Job>
void BM_SideBySide(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  Job job;
  twolens_bench::timeSideBySide(state, [&] { job.ours(); }, [&] { job.peer(); });
}

void BM_Init(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  const std::string text = offset();
  for (auto _ : state) {
    SeamlessBlenderNV12 b;
    benchmark::DoNotOptimize(b.init(text).code);
  }
}

#define TIMED ->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_Fisheye2LineMap_Ours) TIMED;
BENCHMARK(BM_Fisheye2LineMap_RemapPeer) TIMED;
BENCHMARK_TEMPLATE(BM_BandWarp, true)->Name("BM_BandWarp_Ours") TIMED;
BENCHMARK_TEMPLATE(BM_BandWarp, false)->Name("BM_BandWarp_OpenCvChain") TIMED;
BENCHMARK_TEMPLATE(BM_SideBySide, LineMapJob)->Name("BM_Fisheye2LineMap_SideBySide") TIMED->Iterations(50);
BENCHMARK_TEMPLATE(BM_SideBySide, BandWarpJob)->Name("BM_BandWarp_SideBySide") TIMED->Iterations(50);
BENCHMARK(BM_Init)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
