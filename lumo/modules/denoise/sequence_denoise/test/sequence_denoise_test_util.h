// Shared by the denoise tests: synthetic I420 frames (uniform levels that identify a frame,
// seeded textures moved by a global shift), probes that open the protected steps, log capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sequence_denoise/sequence_denoise_cpu.h"
#include "sequence_denoise/sequence_denoise_metal.h"
#include "vlm_test/log_capture.h"

namespace lumo {
namespace denoise_test {

// An I420 frame (h·3/2 rows) of one luma level; the chroma planes carry u and v.
inline cv::Mat UniformYuv(int w, int h, int luma, int u = 128, int v = 128) {
  cv::Mat yuv(h * 3 / 2, w, CV_8UC1);
  yuv.rowRange(0, h).setTo(luma);
  const size_t quarter = static_cast<size_t>(w) * h / 4;
  uint8_t* chroma = yuv.data + static_cast<size_t>(w) * h;
  std::fill(chroma, chroma + quarter, static_cast<uint8_t>(u));
  std::fill(chroma + quarter, chroma + 2 * quarter, static_cast<uint8_t>(v));
  return yuv;
}

// Luma of frame k of a stream whose frames are told apart by level: neighbours differ by 20,
// beyond the weight table's reach, so every output must equal its reference.
inline int TraceLevel(int k) { return 10 + 20 * (k % 12); }
inline cv::Mat TracedYuv(int w, int h, int k) { return UniformYuv(w, h, TraceLevel(k), 40 + 10 * (k % 12)); }

// A smooth seeded texture seen through a window moved by (dx, dy) pixels.
inline cv::Mat TexturedLuma(int w, int h, double dx, double dy, uint64_t seed) {
  cv::RNG rng(seed);
  double a[4], fx[4], fy[4];
  for (int i = 0; i < 4; ++i) {
    a[i] = rng.uniform(15.0, 30.0);
    fx[i] = rng.uniform(0.04, 0.15);
    fy[i] = rng.uniform(0.04, 0.15);
  }
  cv::Mat luma(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 128;
      const double X = x + dx, Y = y + dy;
      for (int i = 0; i < 4; ++i) v += a[i] * std::sin(fx[i] * X + 1.3 * i) * std::cos(fy[i] * Y + 0.7 * i);
      luma.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  return luma;
}

inline cv::Mat TexturedYuv(int w, int h, double dx, double dy, uint64_t seed) {
  cv::Mat yuv = UniformYuv(w, h, 0, 110, 150);
  TexturedLuma(w, h, dx, dy, seed).copyTo(yuv.rowRange(0, h));
  return yuv;
}

inline cv::Mat Luma(const cv::Mat& yuv) { return yuv.rowRange(0, yuv.rows * 2 / 3); }

inline bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

using vlm_test::CapturedLog;
using vlm_test::Contains;

// Feeds frames 0 .. count − 1 and the end; records per call the result and the frames out.
struct StreamRun {
  std::vector<int> codes;
  std::vector<size_t> counts;
  std::vector<cv::Mat> out;
};
template <typename Backend>
StreamRun Stream(Backend& d, int count, const std::function<cv::Mat(int)>& frame) {
  StreamRun run;
  for (int k = 0; k <= count; ++k) {
    std::vector<cv::Mat> out;
    const aError err = d.denoiseVideoFrame(k < count ? frame(k) : cv::Mat(), out);
    run.codes.push_back(err.code);
    run.counts.push_back(out.size());
    run.out.insert(run.out.end(), out.begin(), out.end());
  }
  return run;
}

// Weighted means of uniform groups: the reference level, the six neighbour levels, and the
// mean truncated (CPU) and rounded (Metal).
struct MeanCase {
  int ref;
  std::vector<int> neighbours;
  int truncated;
  int rounded;
};
inline std::vector<MeanCase> MeanCases() {
  return {
      {100, {109, 109, 109, 109, 109, 109}, 106, 107},  // weight 0.5: 106.75
      {100, {112, 112, 112, 112, 112, 112}, 107, 107},  // weight 0.25: 107.2
      {100, {118, 118, 118, 118, 118, 118}, 100, 100},  // weight 0
      {100, {94, 94, 94, 94, 94, 94}, 94, 95},          // weight 1: 94.857
      {100, {109, 109, 109, 91, 91, 91}, 100, 100},     // both signs cancel
      {100, {104, 104, 104, 104, 104, 104}, 103, 103},  // weight 1: 103.43
      {200, {203, 209, 212, 230, 0, 255}, 203, 204},    // 1, 0.5, 0.25, 0, 0, 0: 203.82
  };
}

// Both back ends with their protected state opened; the window size can be chosen before init.
class CpuProbe : public sequenceDenoiseCpu {
 public:
  explicit CpuProbe(unsigned n = 7) { ref_count_ = n; }
  using sequenceDenoiseCpu::averageGroup;
  std::deque<cv::Mat>& frames() { return frames_; }
  std::vector<cv::Mat>& flow_list() { return flows_; }
};

class MetalProbe : public sequenceDenoiseMetal {
 public:
  explicit MetalProbe(unsigned n = 7) { ref_count_ = n; }
  using sequenceDenoiseMetal::UploadToRing;
  std::vector<cv::Mat>& flow_list() { return flows_; }
  std::shared_ptr<MetalComputePipelineState>& pipeline() { return pipeline_; }
  const std::shared_ptr<MetalTexture>& denoise_texture() const { return denoise_texture_; }
  const std::vector<std::shared_ptr<MetalTexture>>& flow_textures() const { return flow_textures_; }
};

}  // namespace denoise_test
}  // namespace lumo
