// Colour equalisation of four synthetic lenses with known exposure ratios, beside OpenCV's
// BlocksGainCompensator on the same sphere images. Each run reports the time per frame and the
// residual seam step (mean absolute difference of neighbouring lenses across the seams, 8-bit
// units); "seam_step_before" is the step without correction.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include <cmath>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"

namespace {

using vlm::stitcher_ostra::ColorAdjustment;

// With 800 columns and four lenses each sector is 200 columns wide, so the seams lie at columns 0,
// 200, 400 and 600, the same places as the 0, 90, 180 and 270 degrees passed to setSeamLinePos.
constexpr int kRows = 400, kCols = 800, kLenses = 4, kOverlap = 40;
const double kExposure[kLenses] = {1.0, 0.75, 1.2, 0.9};

// All lenses are scaled copies of one noisy scene, so they differ only by exposure and 8-bit
// rounding. The brightest smooth value, 150, becomes 180 at exposure 1.2, which leaves headroom
// for the noise below 255. The fixed seed gives both benchmarks the same input.
std::vector<cv::Mat> lenses() {
  cv::Mat s(kRows, kCols, CV_32FC3);
  cv::RNG rng(2);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const float x = 2 * float(CV_PI) * c / kCols, y = float(CV_PI) * r / kRows;
      s.at<cv::Vec3f>(r, c) = cv::Vec3f(110 + 40 * std::sin(3 * x) * std::sin(y),
                                        120 + 30 * std::cos(2 * x + 1),
                                        100 + 35 * std::sin(x + 2 * y));
    }
  cv::Mat noise(kRows, kCols, CV_32FC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 6);
  cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.5);
  s += noise;
  std::vector<cv::Mat> out;
  for (double e : kExposure) {
    cv::Mat m;
    s.convertTo(m, CV_8UC3, e);
    out.push_back(m);
  }
  return out;
}

double seamStep(const std::vector<cv::Mat>& images) {
  double total = 0;
  for (int k = 0; k < kLenses; ++k) {
    // Seam k separates lens k from the one before it; for k = 0 that is lens 3, across the wrap at
    // column 0.
    const int seam = k * kCols / kLenses, prev = (k + kLenses - 1) % kLenses;
    cv::Mat a, b;
    images[k].convertTo(a, CV_32FC3);
    images[prev].convertTo(b, CV_32FC3);
    for (int d = -2; d < 2; ++d) {
      // Adding kCols keeps the remainder non-negative: seam 0 with d = -2 reads column 798.
      const int c = (seam + d + kCols) % kCols;
      const cv::Scalar m = cv::mean(cv::abs(a.col(c) - b.col(c)));
      total += (m[0] + m[1] + m[2]) / 3;
    }
  }
  return total / (4 * kLenses);
}

// Normalised coordinates run from 0 to exactly 1 at the last column and row, hence the division by
// size minus one.
cv::Mat identityMap() {
  cv::Mat m(kRows, kCols, CV_32FC2);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      m.at<cv::Vec2f>(r, c) = cv::Vec2f(float(c) / (kCols - 1), float(r) / (kRows - 1));
  return m;
}

void BM_GradientFusionEqualiser(benchmark::State& state) {
  const std::vector<cv::Mat> input = lenses();
  ColorAdjustment adj;
  adj.setSeamLinePos({0.0f, 90.0f, 180.0f, 270.0f});
  adj.setEye2SphereMap(std::vector<cv::Mat>(kLenses, identityMap()));
  cv::Mat alpha;
  for (auto _ : state) {
    adj.getColorAlpha(input, alpha, 255);
    benchmark::DoNotOptimize(alpha.data);
  }
  std::vector<cv::Mat> corrected;
  for (int i = 0; i < kLenses; ++i) {
    cv::Mat v, out;
    input[i].convertTo(v, CV_32FC3);
    // The alpha image stacks the lenses vertically, kRows rows each. The gain acts on the value
    // shifted by 255, the same number given to getColorAlpha: 100 with alpha 1.1 gives 355 * 1.1 -
    // 255 = 135.5, and alpha 1 changes nothing.
    out = (v + cv::Scalar::all(255)).mul(alpha.rowRange(i * kRows, (i + 1) * kRows)) -
          cv::Scalar::all(255);
    out.convertTo(out, CV_8UC3);
    corrected.push_back(out);
  }
  state.counters["seam_step_before"] = seamStep(input);
  state.counters["seam_step"] = seamStep(corrected);
}
BENCHMARK(BM_GradientFusionEqualiser)->Unit(benchmark::kMillisecond);

void BM_OpenCvBlocksGainCompensator(benchmark::State& state) {
  const std::vector<cv::Mat> input = lenses();
  std::vector<cv::UMat> images(kLenses), masks(kLenses);
  for (int i = 0; i < kLenses; ++i) {
    input[i].copyTo(images[i]);
    // Each lens covers its sector widened by the overlap on both sides (wrapping).
    cv::Mat m = cv::Mat::zeros(kRows, kCols, CV_8U);
    // Lens 0 spans -40 to 239, which wraps to columns 760 to 799 and 0 to 239.
    const int a = i * kCols / kLenses - kOverlap, b = (i + 1) * kCols / kLenses + kOverlap;
    for (int c = a; c < b; ++c) m.col((c + kCols) % kCols).setTo(255);
    m.copyTo(masks[i]);
  }
  // Every image is a full sphere, so all share one origin and the masks alone define the overlaps.
  const std::vector<cv::Point> corners(kLenses, cv::Point(0, 0));
  std::vector<std::pair<cv::UMat, uchar>> maskPairs;
  for (const cv::UMat& m : masks) maskPairs.emplace_back(m, 255);
  std::vector<cv::Mat> corrected(kLenses);
  for (auto _ : state) {
    cv::detail::BlocksGainCompensator comp;
    comp.feed(corners, images, maskPairs);
    for (int i = 0; i < kLenses; ++i) {
      // The gains are applied in place, so each iteration must start again from the uncorrected
      // input.
      input[i].copyTo(corrected[i]);
      comp.apply(i, corners[i], corrected[i], masks[i]);
    }
    benchmark::DoNotOptimize(corrected[0].data);
  }
  state.counters["seam_step_before"] = seamStep(input);
  state.counters["seam_step"] = seamStep(corrected);
}
BENCHMARK(BM_OpenCvBlocksGainCompensator)->Unit(benchmark::kMillisecond);

}  // namespace
