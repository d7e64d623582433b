// The first-generation CPU corrector per frame (median and p95 of 100 preloaded frames, with
// its stages timed one by one) beside FFmpeg's normalize filter (a smoothed per-channel
// stretch) and OpenCV's grey-world balance plus a tone LUT; the 16-bit gain application beside
// cv::multiply; the SIMD analysis at the Metal corrector's analysis size. 8 threads throughout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto/white_balance.hpp>
#include <tbb/global_control.h>

#include "isp/bgr_auto_wb.h"
#include "isp/curve.h"
#include "underwater_v1/underwater_correction_cpu.h"
#include "underwater_v1/underwater_correction_simd.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/ffmpeg_graph.h"

namespace {

// This one limit is shared by TBB, OpenCV and the FFmpeg graph, so the compared correctors run
// with the same number of threads.
constexpr int kThreads = 8;
constexpr int kFrames = 8;  // distinct preloaded frames, cycled

// The TBB limit holds only while a global_control object lives, so it is static: built on the
// first call and kept until exit. OpenCV has its own setting, made again on each call. The FFmpeg
// benchmark does not call this function and passes kThreads to its graph instead.
void Threads() {
  static tbb::global_control control(tbb::global_control::max_allowed_parallelism, kThreads);
  cv::setNumThreads(kThreads);
}

// One generator with a fixed seed runs through all the frames, so each run measures the same
// pictures while the noise differs between frames. The ranges give a blue cast without clipping:
// blue reaches at most 90 + 79 + 11 + 7 = 187, green 70 + 59 + 11 = 140, and red stays within 15
// ... 34.
std::vector<cv::Mat> Frames(int w, int h) {
  std::vector<cv::Mat> frames;
  cv::RNG rng(7);
  for (int f = 0; f < kFrames; ++f) {
    cv::Mat bgra(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y) {
      cv::Vec4b* row = bgra.ptr<cv::Vec4b>(y);
      for (int x = 0; x < w; ++x)
        row[x] = cv::Vec4b(cv::saturate_cast<uchar>(90 + 80 * x / w + rng.uniform(0, 12) + f),
                           cv::saturate_cast<uchar>(70 + 60 * y / h + rng.uniform(0, 12)),
                           cv::saturate_cast<uchar>(15 + rng.uniform(0, 20)), 255);
    }
    // The vector shares the pixels by reference count; because bgra is declared inside the loop,
    // each frame still has its own buffer.
    frames.push_back(bgra);
  }
  return frames;
}

// Sorts a copy, since the library hands over a const vector, and takes the element at 0.95 × n
// rounded down: with 100 values that is index 95, the 96th smallest. At least one value is
// required.
double P95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(s.size())))];
}

// One benchmark run is one frame; 100 repetitions give the median and the p95.
#define FRAME_BENCH(fn) \
  BENCHMARK(fn)->Arg(1920)->Arg(3840)->Iterations(1) \
      ->Repetitions(vlm_test::BenchRepetitions(100))->ReportAggregatesOnly(true) \
      ->ComputeStatistics("p95", P95)->UseRealTime()->Unit(benchmark::kMillisecond)

// A width of 1920 gives 1080 and any other gives 1920, so the runs with Arg(3840) measure 3840 ×
// 1920 frames.
int Height(int w) { return w == 1920 ? 1080 : 1920; }

// With one iteration per repetition this function is entered anew for each measured frame. The
// frames, the corrector and the frame counter are therefore static: the corrector's state carries
// over from frame to frame, and set-up stays outside the timed loop.
void BM_CpuV1(benchmark::State& state) {
  Threads();
  const int w = static_cast<int>(state.range(0)), h = Height(w);
  static std::vector<cv::Mat> frames;
  static int serial = 0;
  // Comparing the width is enough, because Height derives the height from it.
  if (frames.empty() || frames[0].cols != w) frames = Frames(w, h);
  static lumo::UnderwaterCorrectionCpu* uw = nullptr;
  static int uw_width = 0;
  // The corrector is initialised for one frame size, so a change of width needs a new one;
  // deleting the null pointer the first time does nothing.
  if (uw == nullptr || uw_width != w) {
    delete uw;
    uw = new lumo::UnderwaterCorrectionCpu;
    uw->Init(w, h);
    uw_width = w;
  }
  cv::Mat out(h, w, CV_8UC4);
  for (auto _ : state) {
    // A non-zero code marks the run as failed; otherwise a refused frame would count as a very
    // fast one.
    if (uw->ProcessVideoFrame(frames[serial++ % kFrames], out).code != 0) state.SkipWithError("frame failed");
  }
}

// The same frame stage by stage, each stage's time in a counter (ms).
void BM_CpuV1_Stages(benchmark::State& state) {
  Threads();
  const int w = static_cast<int>(state.range(0)), h = Height(w);
  // Locals are enough here: the 100 iterations happen within one call of this function, so nothing
  // has to survive between calls.
  const std::vector<cv::Mat> frames = Frames(w, h);
  lumo::UnderwaterCorrectionCpu uw;
  uw.Init(w, h);
  lumo::LUT<unsigned short> inv;
  lumo::LUT<unsigned char> gamma;
  lumo::isp::MakeInvGammaCurveSRGB(255, inv);
  lumo::isp::MakeGammaCurveSRGB(65535, gamma, false);
  enum { kLinear, kRed, kMasks, kAnalyse, kApply, kGamma, kWhiteFix, kBlend, kStages };
  // The names are indexed by the enum above and must keep its order; kStages comes last so that it
  // equals the number of stages.
  const char* names[kStages] = {"linear", "red", "masks", "wb_analyse", "wb_apply", "gamma", "whitefix", "blend"};
  double total[kStages] = {};
  int serial = 0;
  // Starting at −1 means that no points have been stored yet. Both vectors live outside the loop,
  // so WhiteFix smooths each later frame from the points of the one before.
  cv::Vec3f low(-1, -1, -1), high(-1, -1, -1);
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    // Charges the time since the previous lap to the given stage, then restarts the clock. A lap
    // must directly follow its stage, because any work placed after it is counted in the next one.
    auto lap = [&](int stage) {
      const auto now = std::chrono::steady_clock::now();
      total[stage] += std::chrono::duration<double, std::milli>(now - t).count();
      t = now;
    };
    cv::Mat source, work, result;
    cv::cvtColor(frames[serial++ % kFrames], source, cv::COLOR_BGRA2BGR);
    // Widens without scaling: a value of 200 stays 200, so it can still index the curve made for 0
    // ... 255. A separate matrix keeps source unchanged for the final blend.
    source.convertTo(work, CV_16UC3);
    lumo::isp::UseCurve(work, work, CV_16UC3, inv);
    lap(kLinear);
    uw.RedCompensate(work);
    lap(kRed);
    // Both masks must be taken here, from the linear image after red compensation and before the
    // gains alter work in place.
    const cv::Mat blend = uw.BlendingMask(work), hl = uw.HighlightMask(work, 65535);
    lap(kMasks);
    cv::Vec3f gains;
    lumo::isp::BgrAutoWBAnalyze(work, 65535, gains);
    lap(kAnalyse);
    lumo::isp::BgrAutoWBApply(work, work, 65535, gains);
    lap(kApply);
    lumo::isp::UseCurve(work, result, CV_8UC3, gamma);
    lap(kGamma);
    // Works on the 8-bit picture after gamma, in place, and updates low and high.
    uw.WhiteFix(result, 0.002f, 0.999f, low, high, 0.98f);
    lap(kWhiteFix);
    uw.Blend(result, source, blend);
    lap(kBlend);
    benchmark::DoNotOptimize(result.data);
  }
  // The totals cover all iterations, so dividing by their number gives milliseconds per frame.
  for (int s = 0; s < kStages; ++s)
    state.counters[names[s]] = total[s] / static_cast<double>(state.iterations());
}

void BM_Normalize_FFmpeg(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = Height(w);
  static std::vector<cv::Mat> frames;
  if (frames.empty() || frames[0].cols != w) frames = Frames(w, h);
  static vlm_bench::FilterGraph* peer = nullptr;
  static int peer_width = 0;
  if (peer == nullptr || peer_width != w) {
    delete peer;
    // Building the graph is kept out of the timed loop and repeated only for a new width. It
    // receives frames[0] alone, so this benchmark does not cycle through the frames.
    peer = new vlm_bench::FilterGraph("[in0]normalize=smoothing=50[out]", {frames[0]}, kThreads);
    peer_width = w;
  }
  for (auto _ : state) peer->run();
}

void BM_GreyWorldLut_OpenCV(benchmark::State& state) {
  Threads();
  const int w = static_cast<int>(state.range(0)), h = Height(w);
  static std::vector<cv::Mat> frames;
  static int serial = 0;
  if (frames.empty() || frames[0].cols != w) frames = Frames(w, h);
  static const cv::Ptr<cv::xphoto::GrayworldWB> wb = cv::xphoto::createGrayworldWB();
  cv::Mat tone(1, 256, CV_8UC1);
  // The exponent 0.8 lifts the middle tones and keeps the ends: 0 stays 0, 128 becomes 147, 255
  // stays 255.
  for (int i = 0; i < 256; ++i) tone.at<uchar>(i) = cv::saturate_cast<uchar>(std::pow(i / 255.0, 0.8) * 255);
  for (auto _ : state) {
    cv::Mat bgr, balanced, out;
    // The balancer and the table work on three channels, so alpha is dropped here and added again
    // as 255 at the end; both conversions are part of the measured time.
    cv::cvtColor(frames[serial++ % kFrames], bgr, cv::COLOR_BGRA2BGR);
    wb->balanceWhite(bgr, balanced);
    cv::LUT(balanced, tone, out);
    cv::cvtColor(out, out, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(out.data);
  }
}

FRAME_BENCH(BM_CpuV1);
FRAME_BENCH(BM_Normalize_FFmpeg);
FRAME_BENCH(BM_GreyWorldLut_OpenCV);
BENCHMARK(BM_CpuV1_Stages)->Arg(1920)->Arg(3840)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

cv::Mat Wide(int w, int h) {
  cv::Mat img(h, w, CV_16UC3);
  // The upper bound is exclusive, so 65536 lets the values cover the whole 16-bit range.
  cv::RNG(9).fill(img, cv::RNG::UNIFORM, 0, 65536);
  return img;
}

void BM_WBApply_Ours(benchmark::State& state) {
  Threads();
  const cv::Mat in = Wide(1920, 1080);
  cv::Mat out(in.size(), CV_16UC3);
  for (auto _ : state) lumo::isp::BgrAutoWBApply(in, out, 65535, cv::Vec3f(0.8f, 1.0f, 1.25f));
  // Counts the input bytes only: 1920 × 1080 × 6 = 12,441,600 per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.total() * in.elemSize()));
}

void BM_WBApply_OpenCVMultiply(benchmark::State& state) {
  Threads();
  const cv::Mat in = Wide(1920, 1080);
  cv::Mat out(in.size(), CV_16UC3);
  // The scalar works out to 0.8, 1.0 and 1.25, the numbers the benchmark above passes as gains.
  // Products saturate: a red value of 60000 gives 65535 rather than wrapping at 75000.
  for (auto _ : state) cv::multiply(in, cv::Scalar(1 / 1.25, 1.0, 1 / 0.8), out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.total() * in.elemSize()));
}

BENCHMARK(BM_WBApply_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WBApply_OpenCVMultiply)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Metal corrector's per-frame CPU share: the analysis of a 960 × 540 copy.
void BM_SimdAnalysis(benchmark::State& state) {
  Threads();
  // Repetitions run this function anew: the frames and the corrector (warm) persist.
  static const std::vector<cv::Mat> frames = Frames(960, 540);
  // The lambda runs once, on the first entry, so Init is not part of any timing.
  static lumo::UnderwaterCorrectionSimd* uw = [] {
    auto* c = new lumo::UnderwaterCorrectionSimd;
    c->Init(960, 540);
    return c;
  }();
  static int serial = 0;
  // The output stays empty: the call is expected to return 0 with nowhere to write a picture,
  // leaving the analysis as the measured work.
  cv::Mat none;
  for (auto _ : state) {
    if (uw->ProcessVideoFrame(frames[serial++ % kFrames], none).code != 0) state.SkipWithError("analysis failed");
  }
}

BENCHMARK(BM_SimdAnalysis)->Iterations(1)->Repetitions(vlm_test::BenchRepetitions(100))
    ->ReportAggregatesOnly(true)->ComputeStatistics("p95", P95)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
