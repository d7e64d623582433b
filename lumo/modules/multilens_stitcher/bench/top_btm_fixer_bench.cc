// The zenith and nadir fixer's distance search on six 2000 x 2000 frames at 800 x 400: the
// whole setImage with its candidate count, and one ceiling candidate (polar band rebuilt, cap
// views remapped, blurred and compared) beside the same work written with OpenCV at 8 threads.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"
#include "top_btm_fixer_rig.h"

namespace {

using tbf_test::Rig;
using vlm::TopBtmFixer;
using vlm::TopBtmFixerTestPeer;

constexpr float kRing = 0.1f, kCeiling = 1.1f, kFloor = 1.3f;
constexpr int kFrame = 2000;

const std::vector<cv::Mat>& frames() {
  static const std::vector<cv::Mat> f = [] {
    Rig rig = tbf_test::makeRig(6, kFrame, kRing);
    return tbf_test::renderScene(rig, kCeiling, kFloor, 3, 2024);
  }();
  return f;
}

// The frames the search's losses sample: setImage turns colour frames grey once.
const std::vector<cv::Mat>& greyFrames() {
  static const std::vector<cv::Mat> g = [] {
    std::vector<cv::Mat> out(frames().size());
    for (size_t i = 0; i < out.size(); ++i) cv::cvtColor(frames()[i], out[i], cv::COLOR_BGR2GRAY);
    return out;
  }();
  return g;
}

// Candidates of the coarse ceiling scan, cycled through by the per-candidate benchmarks.
std::vector<float> coarseCeilings() {
  std::vector<float> out;
  for (double a = 1.5707863267948965; a > 1.4711276743037345; a -= 0.008) {
    out.push_back(static_cast<float>(static_cast<double>(std::tan(static_cast<float>(a))) * kRing));
  }
  return out;
}

void BM_SetImage(benchmark::State& state) {
  const std::vector<cv::Mat>& images = frames();
  const std::vector<cv::Mat>& grey = greyFrames();
  Rig rig = tbf_test::makeRig(6, kFrame, kRing);
  TopBtmFixer fixer;
  tbf_test::configure(fixer, rig);
  long candidates = 0;
  // The search's own losses, counted: they sample the grey frames setImage makes.
  TopBtmFixerTestPeer::scriptLoss(fixer, [&](int kind, int lens, float) {
    ++candidates;
    if (kind == 0) return fixer.computeTopLoss(grey, 1);
    if (kind == 1) return fixer.computeBtmLoss(grey, 1);
    return fixer.computeTopLoss(grey, 1, lens);
  });
  std::streambuf* out = std::cout.rdbuf();
  std::ostringstream sink;
  double seconds = 0;
  for (auto _ : state) {
    std::cout.rdbuf(sink.rdbuf());  // the per-lens refinement's lines
    const auto t0 = std::chrono::steady_clock::now();
    fixer.setImage(images, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout.rdbuf(out);
    sink.str("");
  }
  state.counters["candidates"] = static_cast<double>(candidates) / state.iterations();
  state.counters["ms_per_candidate"] = seconds * 1000 / static_cast<double>(candidates);
  state.counters["ceiling"] = fixer.ceilingDistances[0];
  state.counters["floor"] = fixer.floorDistances[0];
}
BENCHMARK(BM_SetImage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A rig and its fixer with the band rows as setImage finds them, from a search whose loss is
// scripted away.
struct SearchedFixer {
  Rig rig = tbf_test::makeRig(6, kFrame, kRing);
  TopBtmFixer fixer;
  SearchedFixer() {
    tbf_test::configure(fixer, rig);
    TopBtmFixerTestPeer::scriptLoss(fixer, [](int, int, float) { return 1.0f; });
    fixer.setImage(frames(), 1);
  }
};

void BM_CandidateOurs(benchmark::State& state) {
  const std::vector<cv::Mat>& images = greyFrames();
  SearchedFixer searched;
  TopBtmFixer& fixer = searched.fixer;
  const std::vector<float> cs = coarseCeilings();
  size_t k = 0;
  float loss = 0;
  double bandSeconds = 0, lossSeconds = 0;
  for (auto _ : state) {
    const float c = cs[k++ % cs.size()];
    const auto t0 = std::chrono::steady_clock::now();
    TopBtmFixerTestPeer::applyCeiling(fixer, c);
    const auto t1 = std::chrono::steady_clock::now();
    loss = fixer.computeTopLoss(images, 1);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loss);
    bandSeconds += std::chrono::duration<double>(t1 - t0).count();
    lossSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["band_rows"] = fixer.topBandRows;
  state.counters["band_ms"] = bandSeconds * 1000 / state.iterations();
  state.counters["loss_ms"] = lossSeconds * 1000 / state.iterations();
}
BENCHMARK(BM_CandidateOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same candidate with OpenCV: the band's new sampling positions by whole-plane arithmetic,
// cv::remap of the band and of the grey frames' cap views, cv::GaussianBlur 11 x 11 and
// cv::absdiff.
struct OpenCvCandidate {
  const std::vector<cv::Mat>& images = greyFrames();
  SearchedFixer searched;
  Rig& rig = searched.rig;
  TopBtmFixer& fixer = searched.fixer;
  int band = 0;
  std::vector<cv::Mat> dir, capXY, lensMaps, views;
  cv::Mat absZ;

  OpenCvCandidate() {
    fixer.reset();
    band = fixer.topBandRows;
    cv::split(rig.sphere.rowRange(0, band), dir);
    absZ = cv::abs(dir[2]);
    cv::split(fixer.topMap, capXY);
    lensMaps.resize(6);
    views.resize(6);
    for (int i = 0; i < 6; ++i) lensMaps[i] = rig.maps[i].clone();
  }

  float run(float c) {
    const int n = 6, W = rig.sphereWidth, H = rig.sphereHeight;
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        const cv::Vec3f T = rig.points[i];
        cv::Mat t, wx, wy, wz, rho, phi, theta;
        cv::divide(c, absZ, t);
        wx = dir[0].mul(t) - T[0];
        wy = dir[1].mul(t) - T[1];
        wz = dir[2].mul(t) - T[2];
        cv::magnitude(wx, wy, rho);
        cv::phase(wx, wy, phi);
        cv::phase(wz, rho, theta);
        cv::Mat mapX = (1 - phi * (1 / (2 * M_PI))) * W;
        cv::Mat mapY = theta * ((H - 1) / M_PI);
        cv::Mat bandOut = lensMaps[i].rowRange(0, band);
        cv::remap(rig.maps[i], bandOut, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        cv::Mat capMap;
        cv::remap(lensMaps[i], capMap, capXY[0], capXY[1], cv::INTER_LINEAR, cv::BORDER_WRAP);
        std::vector<cv::Mat> uv(2);
        cv::split(capMap, uv);
        uv[0] *= static_cast<float>(images[i].cols);
        uv[1] *= static_cast<float>(images[i].rows);
        cv::Mat view;
        cv::remap(images[i], view, uv[0], uv[1], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        view.convertTo(views[i], CV_32F, 1 / 255.0);
        cv::GaussianBlur(views[i], views[i], cv::Size(11, 11), 0, 0, cv::BORDER_REFLECT_101);
      }
    });
    cv::Mat sum = cv::Mat::zeros(views[0].size(), CV_32F), d;
    for (int i = 0; i < n; ++i) {
      const int p = i == 0 ? n - 1 : i - 1;
      cv::absdiff(views[i], views[p], d);
      sum += d.mul(fixer.topMasks[p]);
    }
    cv::threshold(sum, sum, 1, 1, cv::THRESH_TRUNC);
    return static_cast<float>(cv::mean(sum)[0]);
  }
};

void BM_CandidateOpenCv(benchmark::State& state) {
  const int threadsBefore = cv::getNumThreads();
  cv::setNumThreads(8);
  OpenCvCandidate peer;
  const std::vector<float> cs = coarseCeilings();
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(peer.run(cs[k++ % cs.size()]));
  cv::setNumThreads(threadsBefore);
}
BENCHMARK(BM_CandidateOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours and the OpenCV candidate in turns on the same candidates, so both see the same load:
// the best time of each and the ratio peer ÷ ours.
void BM_CandidateRatio(benchmark::State& state) {
  const int threadsBefore = cv::getNumThreads();
  cv::setNumThreads(8);
  const std::vector<cv::Mat>& images = greyFrames();
  SearchedFixer searched;
  TopBtmFixer& fixer = searched.fixer;
  OpenCvCandidate peer;
  const std::vector<float> cs = coarseCeilings();
  size_t k = 0;
  double ours = 1e9, theirs = 1e9;
  for (auto _ : state) {
    const float c = cs[k++ % cs.size()];
    const auto t0 = std::chrono::steady_clock::now();
    TopBtmFixerTestPeer::applyCeiling(fixer, c);
    benchmark::DoNotOptimize(fixer.computeTopLoss(images, 1));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(peer.run(c));
    const auto t2 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs = std::min(theirs, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["ours_ms"] = ours;
  state.counters["opencv_ms"] = theirs;
  state.counters["opencv_over_ours"] = theirs / ours;
  cv::setNumThreads(threadsBefore);
}
BENCHMARK(BM_CandidateRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
