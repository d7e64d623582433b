// 800 x 400, 8 threads, one 1920 x 960 side-by-side frame:
//   - the seam finder's setImage (warps, two graph cuts, closings, distance transforms) beside
//     the bare cv::detail::GraphCutSeamFinder::find of the same two cuts on the same turned
//     images and masks, and cv::detail::DpSeamFinder on them as the fast reference;
//   - the raw colour gain's getColorAlpha beside cv::detail::BlocksGainCompensator (feed and
//     apply) on the same pair of lenses.
#include <benchmark/benchmark.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <tbb/global_control.h>

#include <memory>

#include "twolens_rig.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/TemplateBlender/SeamFinder.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

// Each benchmark caps the threads first and then fetches a fixture, so setup stays outside the
// timed loop. Two function-local statics hold the fixtures: Rig renders the frame, fills the
// blender and seam finder and keeps the warped lenses and masks, and GainRig derives its 16-bit
// and 8-bit inputs from Rig. The OpenCV finders write into their masks and the compensator into
// its images, so those loops work on fresh clones and leave the fixtures unchanged.
constexpr int kThreads = 8;

// The peer is built from blender, so blender must stay declared ahead of it.
struct Rig {
  vlm::stitcher::TemplateBlenderBGR blender;
  vlm::stitcher::TemplateBlenderTestPeer peer{blender};
  vlm::SeamFinder seams;
  cv::Mat frame;
  std::vector<cv::Mat> warped, masks;
  std::vector<cv::Mat> alphas;
  Rig() {
    twolens_rig::Camera cam;
    cam.lensSize = 960;
    blender.setMapSize(800, 400);
    blender.setBlenderType(vlm::BGR_CPU);
    blender.init(twolens_rig::offsetText(cam));
    frame = twolens_rig::renderFrame(cam);
    alphas = {peer.leftAlpha(), peer.rightAlpha()};
    cv::Mat l, r;
    blender.getLeftMap(l);
    blender.getRightMap(r);
    seams.setSphereMap(blender.getSphereMap());
    seams.setEye2SphereAlpha(alphas);
    seams.setEye2SphereMap({l, r});
    // The warp uses the seam finder's own turned maps and masks, which are read only after its
    // setters have run. Both passes read the whole frame, so the map alone selects the lens.
    for (int i = 0; i < 2; ++i) {
      cv::Mat w = cv::Mat::zeros(seams.getRotEye2SphereMaps()[i].size(), CV_8UC3);
      vlm::Transform::getImageT<cv::Vec3b>(frame, w, seams.getRotEye2SphereMaps()[i],
                                           seams.getRotMasks()[i], 0, 1);
      warped.push_back(w);
      masks.push_back(seams.getRotMasks()[i]);
    }
  }
};

// Built on the first call and then shared. The library may enter a benchmark function several
// times while it settles the iteration count, and the static keeps setup from repeating.
Rig& rig() {
  static Rig r;
  return r;
}

// The TBB cap lasts only as long as the global_control object, so the caller must hold it until
// its loop ends. Turning OpenCL off keeps the UMat calls on the CPU.
void useThreads(std::unique_ptr<tbb::global_control>& limit) {
  cv::ocl::setUseOpenCL(false);
  cv::setNumThreads(kThreads);
  limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                kThreads);
}

void BM_SeamFinderSetImage(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  Rig& r = rig();
  const std::vector<cv::Mat> lenses = {r.frame, r.frame};
  for (auto _ : state) r.seams.setImage(lenses);
}
// Wall time is reported because the work runs on several threads, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_SeamFinderSetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration makes two cuts, the second with the lenses exchanged.
template <typename Finder>
void runPeer(benchmark::State& state, Finder& finder) {
  Rig& r = rig();
  std::vector<cv::UMat> f(2);
  for (int i = 0; i < 2; ++i) {
    cv::Mat m;
    // The graph cut's colour cost reads three-channel float pixels. The clone gives each UMat its
    // own storage, since m dies at the end of the pass.
    r.warped[i].convertTo(m, CV_32FC3);
    f[i] = m.getUMat(cv::ACCESS_READ).clone();
  }
  const std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(0, 0)};
  for (auto _ : state) {
    // find overwrites the masks, so each iteration needs full ones; the copying is part of the
    // measured time.
    std::vector<cv::UMat> m = {r.masks[0].getUMat(cv::ACCESS_READ).clone(),
                               r.masks[1].getUMat(cv::ACCESS_READ).clone()};
    finder.find(f, corners, m);
    std::vector<cv::UMat> back = {f[1], f[0]}, mb = {m[1], m[0]};
    finder.find(back, corners, mb);
  }
}

void BM_GraphCutSeamFinderFind(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  // The two numbers are the terminal cost and the bad-region penalty.
  cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.0f,
                                        1000.0f);
  runPeer(state, finder);
}
BENCHMARK(BM_GraphCutSeamFinderFind)->Unit(benchmark::kMillisecond)->UseRealTime();

// Makes a single cut per iteration where runPeer makes two, so compare the times with that in
// mind. This finder accepts the 8-bit images directly.
void BM_DpSeamFinderFind(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  cv::detail::DpSeamFinder finder(cv::detail::DpSeamFinder::COLOR);
  Rig& r = rig();
  std::vector<cv::UMat> f = {r.warped[0].getUMat(cv::ACCESS_READ).clone(),
                             r.warped[1].getUMat(cv::ACCESS_READ).clone()};
  const std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(0, 0)};
  for (auto _ : state) {
    std::vector<cv::UMat> m = {r.masks[0].getUMat(cv::ACCESS_READ).clone(),
                               r.masks[1].getUMat(cv::ACCESS_READ).clone()};
    finder.find(f, corners, m);
  }
}
BENCHMARK(BM_DpSeamFinderFind)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GainRig {
  vlm::stitcher::ColorAdjustmentRaw gain;
  std::vector<cv::Mat> lenses16;
  std::vector<cv::Mat> pano8, valid8;
  GainRig() {
    Rig& r = rig();
    cv::Mat l, rr;
    r.blender.getLeftMap(l);
    r.blender.getRightMap(rr);
    // The size must match the 800 x 400 map set in Rig.
    cv::Mat a0 = cv::Mat::zeros(400, 800, CV_32F), b0 = cv::Mat::zeros(400, 800, CV_32F);
    r.blender.getLeftSphereAlpha(a0, cv::Mat(), 15.0f, 1, false, false);
    r.blender.getLeftSphereAlpha(b0, cv::Mat(), 50.0f, 1, false, false);
    // The second lens takes the complement, so the weights of a pixel sum to one: 0.3 leaves 0.7.
    gain.setAlphaAndMaps({l, rr}, {a0, 1.0 - a0}, {b0, 1.0 - b0});
    cv::Mat frame16;
    r.frame.convertTo(frame16, CV_16UC3, 256.0);
    cv::Mat darker = frame16.clone();
    // colRange is a view, so this scales the right half of darker in place; the clone above
    // protects frame16. A value of 65280 (255 * 256) becomes 52224, which is 204 back in 8 bits.
    darker.colRange(960, 1920) *= 0.8;
    lenses16 = {frame16, darker};
    std::vector<cv::Mat> p16;
    // getImages receives no maps, so setAlphaAndMaps has to come first.
    gain.getImages(lenses16, p16);
    for (int i = 0; i < 2; ++i) {
      cv::Mat p8, mask;
      p16[i].convertTo(p8, CV_8UC3, 1.0 / 256.0);
      cv::Mat map = i == 0 ? l : rr;
      vlm::stitcher::ColorAdjustmentRaw::getMaskFromMap(map, mask, 0);
      // A mask value of 1 becomes 255, the value the compensator is told to treat as valid.
      mask.convertTo(mask, CV_8U, 255.0);
      pano8.push_back(p8);
      valid8.push_back(mask);
    }
  }
};

GainRig& gainRig() {
  static GainRig g;
  return g;
}

void BM_ColorAdjustmentRawGetColorAlpha(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  GainRig& g = gainRig();
  cv::Mat gains;
  for (auto _ : state) g.gain.getColorAlpha(g.lenses16, gains, 0);
}
BENCHMARK(BM_ColorAdjustmentRawGetColorAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlocksGainCompensatorFeedApply(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  GainRig& g = gainRig();
  const std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(0, 0)};
  std::vector<cv::UMat> images = {g.pano8[0].getUMat(cv::ACCESS_READ).clone(),
                                  g.pano8[1].getUMat(cv::ACCESS_READ).clone()};
  std::vector<std::pair<cv::UMat, uchar>> masks = {
      {g.valid8[0].getUMat(cv::ACCESS_READ).clone(), 255},
      {g.valid8[1].getUMat(cv::ACCESS_READ).clone(), 255}};
  for (auto _ : state) {
    // A new compensator per iteration keeps gains from carrying over.
    cv::detail::BlocksGainCompensator comp;
    comp.feed(corners, images, masks);
    for (int i = 0; i < 2; ++i) {
      // apply scales its image in place; without the clone the next feed would measure lenses that
      // are already corrected.
      cv::UMat out = images[i].clone();
      comp.apply(i, corners[i], out, masks[i].first);
    }
  }
}
BENCHMARK(BM_BlocksGainCompensatorFeedApply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
