// Seam levelling at 1920 × 960 (MGP's fast road beside OpenCV's block-wise channel gain
// compensator on the same seam-centred panoramas, each with its residual seam step), and the
// quarter-turn rotation into the seam-centred layout (myRemap beside cv::remap on the same maps
// and beside ffmpeg's v360 filter). Everything runs on one thread.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <string>
#include <vector>

#include "image_fusion/image_fusion_mgp_cpu.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kW = 1920, kH = 960;
constexpr float kQuarter = 1.5707964f;

struct OneThread {
  OneThread() : tbb_limit(tbb::global_control::max_allowed_parallelism, 1) { cv::setNumThreads(1); }
  tbb::global_control tbb_limit;
};

// A smooth seeded scene in the seam-centred layout, and the same scene behind a smooth 10 % gain.
cv::Mat Scene() {
  cv::Mat m(kH, kW, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double u = 2 * CV_PI * x / kW;
      for (int c = 0; c < 3; ++c)
        m.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(
            110 + 40 * std::sin(u * (c + 1) + 0.01 * y) + 10 * std::cos(0.03 * y + c) +
            rng.uniform(0, 6));
    }
  return m;
}

cv::Mat Gained(const cv::Mat& s) {
  cv::Mat out(s.size(), s.type());
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      const double g = 1.1 + 0.02 * std::sin(2 * CV_PI * x / s.cols);
      for (int c = 0; c < 3; ++c)
        out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(s.at<cv::Vec3b>(y, x)[c] * g);
    }
  return out;
}

// Mean absolute difference of the two sides over the four seam rows.
double SeamStep(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a.rowRange(kH / 2 - 2, kH / 2 + 2), b.rowRange(kH / 2 - 2, kH / 2 + 2), d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

// A ratio r takes v to (v + 255)·r − 255.
cv::Mat ApplyRatio(const cv::Mat& img, const cv::Mat& ratio) {
  cv::Mat f, out;
  img.convertTo(f, CV_32FC3);
  f = (f + cv::Scalar::all(255)).mul(ratio) - cv::Scalar::all(255);
  f.convertTo(out, CV_8UC3);
  return out;
}

void BM_MgpGetRatioMapFast(benchmark::State& state) {
  OneThread one;
  const cv::Mat left = Scene(), right = Gained(left);
  lumo::ImageFusionMGPCpu mgp;
  mgp.Init(kW, kH);
  cv::Mat l = left.clone(), r = right.clone();
  cv::Mat rl(kH, kW, CV_32FC3), rr(kH, kW, CV_32FC3);
  const cv::Mat mask = cv::Mat::zeros(4, kW, CV_8UC1);
  for (auto _ : state) {
    const lumo::aError err = mgp.GetRatioMapFast(l, r, rl, rr, mask);
    if (err.code != 0) state.SkipWithError(err.message.c_str());
  }
  // Back into the seam-centred layout to measure the step that remains.
  cv::Mat fx, fy, gl, gr;
  mgp.GenScaledRotationMap(0, kQuarter, 0, cv::Size(kW, kH), fx, fy);
  mgp.myRemap(rl, fx, fy, gl);
  mgp.myRemap(rr, fx, fy, gr);
  state.counters["step_before"] = SeamStep(left, right);
  state.counters["step_after"] = SeamStep(ApplyRatio(left, gl), ApplyRatio(right, gr));
}
BENCHMARK(BM_MgpGetRatioMapFast)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PeerBlocksChannelsCompensator(benchmark::State& state) {
  OneThread one;
  const cv::Mat left = Scene(), right = Gained(left);
  // Both panoramas on one canvas; each lens owns its half plus the seam rows.
  cv::Mat mask_l = cv::Mat::zeros(kH, kW, CV_8UC1), mask_r = mask_l.clone();
  mask_l.rowRange(0, kH / 2 + 2).setTo(255);
  mask_r.rowRange(kH / 2 - 2, kH).setTo(255);
  std::vector<cv::Point> corners(2, cv::Point(0, 0));
  std::vector<cv::UMat> images(2), masks(2);
  left.copyTo(images[0]);
  right.copyTo(images[1]);
  mask_l.copyTo(masks[0]);
  mask_r.copyTo(masks[1]);
  std::vector<std::pair<cv::UMat, uchar>> mask_pairs = {{masks[0], 255}, {masks[1], 255}};
  cv::Mat out_l, out_r;
  for (auto _ : state) {
    cv::detail::BlocksChannelsCompensator comp(32, 32, 1);
    comp.feed(corners, images, mask_pairs);
    out_l = left.clone();
    out_r = right.clone();
    comp.apply(0, corners[0], out_l, mask_l);
    comp.apply(1, corners[1], out_r, mask_r);
  }
  state.counters["step_before"] = SeamStep(left, right);
  state.counters["step_after"] = SeamStep(out_l, out_r);
}
BENCHMARK(BM_PeerBlocksChannelsCompensator)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct RemapInput {
  RemapInput() {
    src = Scene();
    lumo::ImageFusionMGPCpu ops;
    ops.GenScaledRotationMap(0, kQuarter, 0, cv::Size(kW, kH), mx, my);
    cv::hconcat(std::vector<cv::Mat>{src.col(kW - 1), src, src.col(0)}, wrapped);
  }
  cv::Mat src, wrapped, mx, my;
};

void BM_MyRemapQuarterTurn(benchmark::State& state) {
  OneThread one;
  const RemapInput in;
  lumo::ImageFusionMGPCpu ops;
  cv::Mat dst;
  for (auto _ : state) ops.myRemap(in.src, in.mx, in.my, dst);
}
BENCHMARK(BM_MyRemapQuarterTurn)->Unit(benchmark::kMillisecond);

// The same maps on a source wrapped once beforehand: what myRemap costs without its wrap copy.
void BM_PeerCvRemapQuarterTurn(benchmark::State& state) {
  OneThread one;
  const RemapInput in;
  cv::Mat dst;
  for (auto _ : state)
    cv::remap(in.wrapped, dst, in.mx, in.my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
}
BENCHMARK(BM_PeerCvRemapQuarterTurn)->Unit(benchmark::kMillisecond);

// ffmpeg's v360 with the same quarter turn (yaw 90), one filter thread; the time per frame is
// taken over 30 frames of one run, so process start-up is spread thin.
void BM_PeerFfmpegV360QuarterTurn(benchmark::State& state) {
  vlm_test::TempDir dir("h13_v360");
  const RemapInput in;
  const std::string input = dir / "in.rgb";
  {
    std::ofstream f(input, std::ios::binary);
    for (int i = 0; i < 30; ++i)
      f.write(reinterpret_cast<const char*>(in.src.data), static_cast<std::streamsize>(in.src.total() * 3));
  }
  const std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1",
      "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "1920x960",
      "-i", input, "-vf", "v360=e:e:yaw=90:interp=linear", "-f", "rawvideo", dir / "out.rgb"};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    if (vlm_test::RunProgram(argv, &output) != 0) state.SkipWithError(output.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / 30);
  }
}
BENCHMARK(BM_PeerFfmpegV360QuarterTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
