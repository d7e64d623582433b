// Stitch quality against ground truth: a textured scene (noise texture under a 15-degree grid of
// lines), seen by the six-lens 220-degree ring and by a back-to-back pair of the same lenses at
// their true offsets, stitched by the photo preview (template and seamless blends) and by
// Hugin's nona + enblend on a project of the same lens model (bilinear and cubic lens kernels).
// Each row reports PSNR and SSIM against the scene at the pixel positions (and, as psnr_cells,
// PSNR against its means over the pixel cells), over the whole panorama and in
// the seam bands alone (4 degrees either side of each seam meridian, away from the poles) and,
// as their control, in bands of the same shape around the lens axes. The rigs are rendered at
// their true poses and with every lens but the first turned 0.5 and 1 degree of roll
// beyond what the offset says; those rows also stitch after calibration (ours from the lens
// circles, Hugin's by cpfind + autooptimiser), and ours reports angle_error, the largest error
// in degrees of a lens's pose relative to lens 0. The exposure rows give every lens but the
// first a third of a stop too much or too little, alternately. The VR180 rows show the ring's
// front half once per eye (BM_Vr180Quality), the parallax rows a ring on a small circle inside a
// near band (BM_ParallaxQuality, BM_HuginParallaxQuality), the video rows the two-lens seamless
// blender over ten frames (BM_VideoQuality). One pass; the numbers are counters, not timings.
//
// Lens frames twice as wide as the output are blurred by the preview's anti-aliasing
// (MultifisheyeBlender::PreProcessOriginMat, a 7 x 7 Gaussian of sigma 1 here) before they are
// sampled, which costs PSNR against the scene's point values; Hugin's rows are therefore also
// run on frames given the same blur ("prefiltered"), so that lens model, kernel and input match.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "hugin_project.h"
#include "image_quality.h"
#include "nona_enblend.h"
#include "stitch/cpu_blender.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "seamless_blender_rig.h"
#include "template_blender_rig.h"
#include "twolens_rig.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/test_support.h"

namespace {

using vlm::stitcher_ostra::Transform;

constexpr int kFrame = 1024, kOutW = 800, kOutH = 400;
constexpr double kPi = 3.14159265358979323846;
// Half width (degrees of longitude) of a seam band, and the rows it spans: near the poles every
// lens overlaps every other and there is no seam to speak of.
constexpr double kSeamHalfWidth = 4.0;
constexpr double kSeamRowFrom = 0.15, kSeamRowTo = 0.85;
// Pixels cropped off every side of the frames Hugin reads (see HuginLens).
constexpr int kHuginCrop = 12;

// Each lens but the first turned by `turn` degrees of the offset's roll, alternately either way,
// beyond what the offset says (the first stays put, so that calibrations, which fix no lens, are
// scored on the lenses' relative poses).
tb_test::RingLayout Layout(int lenses, double turn = 0) {
  tb_test::RingLayout layout;
  layout.lenses = lenses;
  layout.frameSize = kFrame;
  for (int i = 0; i < lenses; ++i) {
    layout.turns.push_back(static_cast<float>(i == 0 ? 0 : (i % 2 ? turn : -turn)));
  }
  // The scene lies at infinity: lens positions would only move the blend's seams.
  layout.translations = false;
  return layout;
}

double Longitude(const cv::Vec3f& d) {
  const double lon = std::atan2(-d[1], d[0]) * 180 / kPi;
  return lon < 0 ? lon + 360 : lon;
}

// Noise of features about a degree across under dark grid lines every 15 degrees of longitude
// and of polar angle, wider than an output pixel (0.45 degrees) so that they are not aliased.
class TexturedScene {
 public:
  TexturedScene() {
    cv::Mat coarse(128, 256, CV_32FC3);
    cv::RNG rng(113);
    rng.fill(coarse, cv::RNG::UNIFORM, 40, 215);
    cv::resize(coarse, texture_, cv::Size(1024, 512), 0, 0, cv::INTER_CUBIC);
  }

  cv::Vec3f operator()(const cv::Vec3f& d) const {
    const double lon = Longitude(d);
    const double theta = std::acos(std::max(-1.0f, std::min(1.0f, d[2]))) * 180 / kPi;
    const cv::Vec3f base = Texel(lon / 360 * texture_.cols, theta / 180 * (texture_.rows - 1));
    auto toLine = [](double a) { return std::abs(a - 15 * std::round(a / 15)); };
    const double dLon = toLine(lon) * std::sin(theta * kPi / 180), dTheta = toLine(theta);
    const double line = std::exp(-std::pow(std::min(dLon, dTheta) / 0.8, 2));
    return base * static_cast<float>(1 - 0.75 * line);
  }

 private:
  cv::Vec3f Texel(double x, double y) const {
    const int w = texture_.cols, h = texture_.rows;
    y = std::max(0.0, std::min(y, h - 1.0));
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int r, int c) {
      return cv::Vec3d(texture_.at<cv::Vec3f>(std::min(r, h - 1), ((c % w) + w) % w));
    };
    const cv::Vec3d v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                        fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
    return cv::Vec3f(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
  }

  cv::Mat texture_;
};

// The scene on an equirectangular grid: ours puts the first and last rows on the poles and
// column 0 on longitude 0; Hugin centres its grid at (w / 2 - 0.5, h / 2 - 0.5), so its pixels
// sit half a pixel in from both. With `samples` 1 the scene at each pixel position; above, the
// mean of samples x samples points over the pixel's cell (what a camera of that resolution
// records). `turn` takes a panorama direction to the scene's (a calibration may turn the whole
// rig).
cv::Mat Truth(const std::function<cv::Vec3f(const cv::Vec3f&)>& scene, bool bandCentres,
              int samples, const cv::Matx33f& turn = cv::Matx33f::eye()) {
  cv::Mat out(kOutH, kOutW, CV_8UC3);
  cv::Mat sphere(kOutH, kOutW, CV_32FC3);
  Transform::getSphereMap(sphere);
  const double rowStep = bandCentres ? kPi / kOutH : kPi / (kOutH - 1);
  const double colStep = 2 * kPi / kOutW;
  const double shift = bandCentres ? 0.5 : 0.0;
  for (int r = 0; r < kOutH; ++r) {
    for (int c = 0; c < kOutW; ++c) {
      const cv::Vec3f p = sphere.at<cv::Vec3f>(r, c);
      const double lon0 = std::atan2(-p[1], p[0]);
      cv::Vec3d sum(0, 0, 0);
      for (int i = 0; i < samples; ++i) {
        for (int j = 0; j < samples; ++j) {
          const double fy = (i + 0.5) / samples - 0.5, fx = (j + 0.5) / samples - 0.5;
          const double theta = std::max(0.0, std::min(kPi, (r + shift + fy) * rowStep));
          const double lon = lon0 + (shift + fx) * colStep;
          const cv::Vec3f d(static_cast<float>(std::sin(theta) * std::cos(lon)),
                            static_cast<float>(-std::sin(theta) * std::sin(lon)),
                            static_cast<float>(std::cos(theta)));
          sum += cv::Vec3d(scene(turn * d));
        }
      }
      sum /= static_cast<double>(samples * samples);
      for (int k = 0; k < 3; ++k) out.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(sum[k]);
    }
  }
  return out;
}

// Output pixels within kSeamHalfWidth degrees of the seam meridians of a ring of `lenses`
// (lens i looks out at 180 + 360 i / lenses degrees of longitude, the seams lie half-way) or,
// with `seams` false, of the lens axes: the same rows and texture seen by one lens alone.
// `turn` takes a panorama direction to the rig's.
cv::Mat Bands(int lenses, bool seams, const cv::Matx33f& turn = cv::Matx33f::eye()) {
  const double period = 360.0 / lenses;
  const double offset = std::fmod(180.0, period) + (seams ? period / 2 : 0);
  cv::Mat sphere(kOutH, kOutW, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat mask(kOutH, kOutW, CV_8UC1, cv::Scalar(0));
  for (int r = static_cast<int>(kOutH * kSeamRowFrom); r < kOutH * kSeamRowTo; ++r) {
    for (int c = 0; c < kOutW; ++c) {
      const double lon = Longitude(turn * sphere.at<cv::Vec3f>(r, c));
      const double off = lon - offset - period * std::round((lon - offset) / period);
      if (std::abs(off) <= kSeamHalfWidth) mask.at<uchar>(r, c) = 255;
    }
  }
  return mask;
}

using image_quality::Mse;
using image_quality::Psnr;
using image_quality::PsnrOfMse;

cv::Rect HuginCrop() {
  return cv::Rect(kHuginCrop, kHuginCrop, kFrame - 2 * kHuginCrop, kFrame - 2 * kHuginCrop);
}

// The three stitches of the preview this bench scores.
// The stitches of the preview this bench scores: template, seamless, template after
// calibration, template with the blender's colour adjustment.
enum class Stitch { kTemplate, kSeamless, kCalibrated, kColourAdjusted };

struct Rig {
  vlm_test::TempDir dir{"h113_quality_bench"};
  const int lenses;
  const double turn;
  const bool exposureErrors;
  TexturedScene scene;
  std::vector<std::string> photos, tiffs, prefilteredTiffs;
  std::string files;  // the job's file elements
  cv::Mat truth, truthHugin, seams, axes;
  cv::Mat cells, cellsHugin;  // the truths as pixel-cell means

  // The job of a stitch: the nominal offset, or (calibrated) none: the driver finds the lens
  // circles and calibrates the ring from them. (Its road that optimises a given offset keeps
  // the lens rotations as they are and cannot mend a turn.)
  // `blendAttributes` go on the blend element as they are.
  std::string JobXml(Stitch stitch, const std::string& blendAttributes = "") const {
    const tb_test::RingLayout layout = Layout(lenses);
    const std::string lens = "<blend " + blendAttributes + " useOpticalFlow=\"" +
                             std::string(stitch == Stitch::kSeamless ? "1" : "0") + "\"" +
                             (stitch == Stitch::kColourAdjusted ? " enableColorAdjustment=\"1\""
                                                                : "") +
                             ">";
    const std::string offset =
        stitch == Stitch::kCalibrated
            ? "<calibration lensVersion=\"" + std::to_string(layout.lensVersion) + "\" lensType=\"" +
                  std::to_string(layout.lensType) + "\" captureTime=\"1\"/>"
            : "<offset><pano>" + Offset() + "</pano></offset><capture time=\"1\"/>";
    return "<stitchParam><input type=\"image\" lensCount=\"" + std::to_string(lenses) +
           "\"><imageGroup type=\"jpeg\">" + files +
           "</imageGroup></input><preference><blender type=\"cpu\"/></preference>" + lens +
           offset + "</blend><output dst=\"" + (dir / "out.dng") +
           "\" width=\"800\" height=\"400\"/></stitchParam>";
  }

  // The ring's offset; a pair's in the two-lens form, whose lenses share one side-by-side
  // frame (lens 1 centred one frame width to the right).
  std::string Offset() const {
    const tb_test::RingLayout layout = Layout(lenses);
    if (lenses != 2) return tb_test::ringOffset(layout);
    const double c = kFrame / 2.0, r = c - 6;
    char text[256];
    std::snprintf(text, sizeof(text), "2_%.3f_%.3f_%.3f_0_0_0_%.3f_%.3f_%.3f_180_0_0_%d_%d_%d", r,
                  c, c, r, c + kFrame, c, 2 * kFrame, kFrame,
                  (layout.lensVersion << 8) | layout.lensType);
    return text;
  }

  // With `exposures`, every lens but the first is a third of a stop over or under, alternately.
  Rig(int lensCount, double lensTurn, bool exposures)
      : lenses(lensCount), turn(lensTurn), exposureErrors(exposures) {
    std::vector<cv::Mat> frames =
        tb_test::renderRing(Layout(lenses, turn), 4000, std::cref(scene));
    for (size_t i = 1; exposureErrors && i < frames.size(); ++i) {
      frames[i].convertTo(frames[i], -1, std::pow(2.0, (i % 2 ? 1.0 : -1.0) / 3));
    }
    for (int i = 0; i < lenses; ++i) {
      const std::string stem = dir / ("lens" + std::to_string(i));
      photos.push_back(stem + ".png");
      tiffs.push_back(stem + ".tif");
      cv::imwrite(photos.back(), frames[static_cast<size_t>(i)]);
      cv::imwrite(tiffs.back(), frames[static_cast<size_t>(i)](HuginCrop()));
    }
    if (lenses == 2) {
      // Both lenses read the one frame.
      cv::Mat both;
      cv::hconcat(frames[0], frames[1], both);
      photos.assign(2, dir / "pair.png");
      cv::imwrite(photos[0], both);
    }
    for (const std::string& photo : photos) files += "<file src=\"" + photo + "\"/>";
    StitchParam param;
    if (!param.parseXmlText(JobXml(Stitch::kTemplate), "quality.xml")) return;
    CpuBlender preview(param, false);
    // The preview blurs what it reads: a pair's side-by-side frame as a whole.
    cv::Mat pair;
    if (lenses == 2) {
      cv::hconcat(frames[0], frames[1], pair);
      preview.PreProcessOriginMat(pair, pair.size());
    }
    for (int i = 0; i < lenses; ++i) {
      cv::Mat frame = frames[static_cast<size_t>(i)].clone();
      if (lenses == 2) {
        frame = pair.colRange(i * kFrame, (i + 1) * kFrame);
      } else {
        preview.PreProcessOriginMat(frame, frame.size());
      }
      prefilteredTiffs.push_back(dir / ("prefiltered" + std::to_string(i) + ".tif"));
      cv::imwrite(prefilteredTiffs.back(), frame(HuginCrop()));
    }
    truth = Truth(scene, false, 1);
    truthHugin = Truth(scene, true, 1);
    cells = Truth(scene, false, 4);
    cellsHugin = Truth(scene, true, 4);
    seams = Bands(lenses, true);
    axes = Bands(lenses, false);
  }
};

// One rig per lens count, turn (hundredths of a degree) and exposure errors, rendered once for
// all its rows.
Rig& rig(int lenses, int64_t turn, int64_t exposures) {
  static std::map<std::tuple<int, int64_t, int64_t>, std::unique_ptr<Rig>> rigs;
  std::unique_ptr<Rig>& r = rigs[{lenses, turn, exposures}];
  if (!r) r = std::make_unique<Rig>(lenses, static_cast<double>(turn) / 100, exposures != 0);
  return *r;
}

// A lens's rotation as the blenders build it from the offset's angles (degrees).
cv::Matx33f LensRotation(float yaw, float pitch, float roll) {
  cv::Matx33f R = cv::Matx33f::eye();
  Transform::rotPitch(pitch + 90, R.val);
  Transform::rotYaw(yaw, R.val);
  Transform::rotRoll(roll, R.val);
  return R;
}

// The rotation from panorama directions to the scene's that lens 0 of `offset` implies
// (identity when the offset cannot be read).
cv::Matx33f RigTurn(const Rig& r, const std::string& offset) {
  vlm::Offset record;
  record.setOffset(offset);
  std::vector<float> roll, pitch, yaw;
  if (!record.getEuler(roll, pitch, yaw) || roll.empty()) return cv::Matx33f::eye();
  // Lens 0 sees scene direction s where the panorama has d: R_true s = R_est d.
  return LensRotation(0, 0, Layout(r.lenses, r.turn).turns[0]).t() *
         LensRotation(yaw[0], pitch[0], roll[0]);
}

// The largest angle (degrees) by which a lens's pose relative to lens 0 in `offset` differs
// from the rig's; -1 when the offset cannot be read.
double CalibrationError(const Rig& r, const std::string& offset) {
  vlm::Offset record;
  record.setOffset(offset);
  std::vector<float> roll, pitch, yaw;
  if (!record.getEuler(roll, pitch, yaw) || roll.size() != static_cast<size_t>(r.lenses)) {
    return -1;
  }
  const tb_test::RingLayout layout = Layout(r.lenses, r.turn);
  const float nominal = 360.0f / static_cast<float>(r.lenses);
  const cv::Matx33f est0 = LensRotation(yaw[0], pitch[0], roll[0]);
  const cv::Matx33f true0 = LensRotation(0, 0, layout.turns[0]);
  double worst = 0;
  for (size_t i = 1; i < roll.size(); ++i) {
    const cv::Matx33f est = LensRotation(yaw[i], pitch[i], roll[i]) * est0.t();
    const cv::Matx33f truth =
        LensRotation(nominal * static_cast<float>(i), 0, layout.turns[i]) * true0.t();
    const cv::Matx33f d = est * truth.t();
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2.0));
    worst = std::max(worst, std::acos(c) * 180 / kPi);
  }
  return worst;
}

void Report(benchmark::State& state, const Rig& r, const cv::Mat& pano, const cv::Mat& truth,
            const cv::Mat& cells) {
  state.counters["psnr_cells"] = Psnr(pano, cells, cv::Mat());
  state.counters["psnr_cells_seams"] = Psnr(pano, cells, r.seams);
  state.counters["psnr"] = Psnr(pano, truth, cv::Mat());
  state.counters["psnr_seams"] = Psnr(pano, truth, r.seams);
  state.counters["psnr_axes"] = Psnr(pano, truth, r.axes);
  state.counters["ssim"] = image_quality::Ssim(pano, truth);
  state.counters["ssim_seams"] = image_quality::Ssim(pano, truth, r.seams);
}

// The photo preview of `job` (its record left in `param`, which calibration updates); false,
// with the benchmark skipped, when it fails.
bool RunPreview(benchmark::State& state, const std::string& job, StitchParam& param,
                cv::Mat& preview) {
  if (!param.parseXmlText(job, "quality.xml")) {
    state.SkipWithError("job not parsed");
    return false;
  }
  cv::Mat rotation;
  for (auto _ : state) {
    PreviewerEx previewer;
    if (previewer.GetPreviewImage(param, preview, rotation) != 0) {
      state.SkipWithError("preview failed");
      return false;
    }
  }
  if (preview.size() != cv::Size(kOutW, kOutH) || preview.type() != CV_8UC3) {
    state.SkipWithError("preview is not an 800 x 400 BGR image");
    return false;
  }
  return true;
}

// range(0): lenses (6 the ring, 2 the back-to-back pair); range(1): the stitch (0 template,
// 1 seamless, 2 template after calibration, 3 template with colour adjustment); range(2): the
// lenses' turn in hundredths of a degree; range(3): 1 for the exposure errors.
void BM_PreviewQuality(benchmark::State& state) {
  Rig& r = rig(static_cast<int>(state.range(0)), state.range(2), state.range(3));
  const auto stitch = static_cast<Stitch>(state.range(1));
  StitchParam param;
  cv::Mat preview;
  if (!RunPreview(state, r.JobXml(stitch), param, preview)) return;
  if (stitch != Stitch::kCalibrated) {
    Report(state, r, preview, r.truth, r.cells);
    return;
  }
  state.counters["angle_error"] = CalibrationError(r, param.blend.panoOffset);
  // The calibration places the rig as a whole as it sees fit: score against the scene turned
  // as it turned lens 0.
  const cv::Matx33f turn = RigTurn(r, param.blend.panoOffset);
  Report(state, r, preview, Truth(r.scene, false, 1, turn), Truth(r.scene, false, 4, turn));
}
// CTest's one pass keeps the true offsets and the half-degree turns; a full run adds the
// one-degree turns.
bool QuickRun() { return vlm_test::BenchOnePass(); }

void PreviewRows(benchmark::internal::Benchmark* b) {
  for (int lenses : {6, 2}) {
    for (int stitch : {0, 1}) b->Args({lenses, stitch, 0, 0});
    for (int turn : {50, 100}) {
      if (turn > 50 && QuickRun()) continue;
      for (int stitch : {0, 1}) b->Args({lenses, stitch, turn, 0});
      // The driver calibrates six-lens rings only.
      if (lenses == 6) b->Args({lenses, 2, turn, 0});
    }
    for (int stitch : {0, 1, 3}) b->Args({lenses, stitch, 0, 1});
  }
}
BENCHMARK(BM_PreviewQuality)
    ->ArgNames({"lenses", "stitch", "turn", "exposure"})
    ->Apply(PreviewRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Parallax: the six-lens ring on a small circle (6 cm) around which a near textured band
// (1.5 m) stands in front of a far textured sphere, so that the lenses disagree by a few output
// pixels at the seams; scored against the view from the ring's centre, which no lens has.
// range(0): 0 template, 1 seamless.
struct ParallaxScene {
  vlm_test::TempDir dir{"h113_parallax_bench"};
  sb_test::ParallaxRig layout;
  std::string jobTemplate;  // the job with the blend attribute left to fill in
  cv::Mat truth, seams;
  // The centre view as the means of 2 x 2 points over each pixel's cell, on our grid and on
  // Hugin's; the frames Hugin reads, blurred as the preview blurs them.
  cv::Mat cells, cellsHugin, axes;
  std::vector<std::string> prefilteredTiffs;

  ParallaxScene() {
    layout.frameSize = kFrame;
    layout.ringRadius = 0.06f;
    std::vector<cv::Mat> frames = sb_test::renderParallaxFrames(layout, 4000);
    std::string files;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string photo = dir / ("lens" + std::to_string(i) + ".png");
      cv::imwrite(photo, frames[i]);
      files += "<file src=\"" + photo + "\"/>";
    }
    jobTemplate = "<stitchParam><input type=\"image\" lensCount=\"" +
                  std::to_string(layout.lenses) + "\"><imageGroup type=\"jpeg\">" + files +
                  "</imageGroup></input><preference><blender type=\"cpu\"/></preference>"
                  "<blend useOpticalFlow=\"@\"><offset><pano>" +
                  sb_test::parallaxOffset(layout) +
                  "</pano></offset><capture time=\"1\"/></blend><output dst=\"" +
                  (dir / "out.dng") + "\" width=\"800\" height=\"400\"/></stitchParam>";
    truth = sb_test::renderCentreView(layout, kOutW, kOutH);
    seams = Bands(layout.lenses, true);
    axes = Bands(layout.lenses, false);
    const auto centre = sb_test::centreView(layout);
    cells = Truth(centre, false, 2);
    cellsHugin = Truth(centre, true, 2);
    std::string job = jobTemplate;
    job.replace(job.find('@'), 1, "0");
    StitchParam param;
    if (!param.parseXmlText(job, "parallax.xml")) return;
    CpuBlender preview(param, false);
    for (size_t i = 0; i < frames.size(); ++i) {
      preview.PreProcessOriginMat(frames[i], frames[i].size());
      prefilteredTiffs.push_back(dir / ("prefiltered" + std::to_string(i) + ".tif"));
      cv::imwrite(prefilteredTiffs.back(), frames[i](HuginCrop()));
    }
  }
};

ParallaxScene& Parallax() {
  static ParallaxScene scene;
  return scene;
}

// The scores beside Hugin's: against the cell means on the grid of `pano`.
void ReportParallaxCells(benchmark::State& state, const ParallaxScene& scene, const cv::Mat& pano,
                         const cv::Mat& cells) {
  state.counters["psnr_cells"] = Psnr(pano, cells, cv::Mat());
  state.counters["psnr_cells_seams"] = Psnr(pano, cells, scene.seams);
  state.counters["psnr_cells_axes"] = Psnr(pano, cells, scene.axes);
  state.counters["ssim_cells"] = image_quality::Ssim(pano, cells);
  state.counters["ssim_cells_seams"] = image_quality::Ssim(pano, cells, scene.seams);
}

void BM_ParallaxQuality(benchmark::State& state) {
  ParallaxScene& scene = Parallax();
  std::string job = scene.jobTemplate;
  job.replace(job.find('@'), 1, state.range(0) != 0 ? "1" : "0");
  StitchParam param;
  cv::Mat preview;
  if (!RunPreview(state, job, param, preview)) return;
  state.counters["psnr"] = Psnr(preview, scene.truth, cv::Mat());
  state.counters["psnr_seams"] = Psnr(preview, scene.truth, scene.seams);
  state.counters["ssim"] = image_quality::Ssim(preview, scene.truth);
  state.counters["ssim_seams"] = image_quality::Ssim(preview, scene.truth, scene.seams);
  ReportParallaxCells(state, scene, preview, scene.cells);
}
BENCHMARK(BM_ParallaxQuality)
    ->ArgName("seamless")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Hugin's lens: an equidistant fisheye (f2) whose radius polynomial, in radii over half the
// smaller image side, takes an ideal radius t to t (d + c t + b t^2 + a t^3) with
// d = 1 - a - b - c, so that t = 1 stays put. Our curve of the polar angle, a quartic without
// constant term save a tenth of a pixel, is that polynomial exactly once half the side is
// a radius the curve reaches: Hugin gets each frame cropped by kHuginCrop on every side, and
// the polar angle of t = 1 is where our radius is half the cropped side.
struct HuginLens {
  double hfov = 0, a = 0, b = 0, c = 0;
};

HuginLens FitHuginLens() {
  const auto type = static_cast<vlm::Lens::LENSTYPE>(tb_test::RingLayout().lensType);
  std::vector<double> q;
  getLensPolyCoeffs(q, type);
  const double fov = getLensFov(type);
  auto poly = [&](double deg) {
    double v = 0;
    for (int k = 4; k >= 0; --k) v = v * deg + q[static_cast<size_t>(k)];
    return v;
  };
  const double half = kFrame / 2.0 - kHuginCrop, scale = (kFrame / 2.0 - 6) / poly(fov / 2);
  double lo = 0, hi = fov / 2;  // the radius grows over the lens's angles
  for (int it = 0; it < 100; ++it) {
    const double mid = 0.5 * (lo + hi);
    (scale * poly(mid) < half ? lo : hi) = mid;
  }
  const double edge = 0.5 * (lo + hi);  // degrees at t = 1
  // With t = angle / edge: t (d + c t + b t^2 + a t^3) = u (q1 angle + ... + q4 angle^4).
  const double u = scale / half;
  HuginLens lens;
  lens.hfov = 2 * edge;  // f = half / edge_rad, hfov = side / f
  lens.c = u * q[2] * edge * edge;
  lens.b = u * q[3] * edge * edge * edge;
  lens.a = u * q[4] * edge * edge * edge * edge;
  return lens;
}

// The ring as Hugin's project: our frames are a quarter turn from Hugin's (roll -90), our
// lens centre (half the side, in pixel indices) is half a pixel right of and below Hugin's
// default, and a circular crop keeps the black corners outside the image circle out of the
// blend. The m line's i chooses the lens kernel.
// With `optimise`, the project asks for every lens's angles but the first one's.
// The panorama a project makes: its width and field of view (degrees), centred on the view
// axis at our longitude 180; the lenses it takes (all when empty); the rig turned about the
// vertical (degrees).
// With `uncropped`, nona writes every remap at the panorama's full size.
struct HuginView {
  int width = kOutW;
  double hfov = 360;
  std::vector<int> only;
  double yawTurn = 0;
  bool uncropped = false;
};

void WriteRingProject(const std::string& path, const std::vector<std::string>& ring,
                      const HuginLens& lens, int interpolator, bool optimise,
                      const HuginView& view = HuginView()) {
  const double yawTurn = view.yawTurn;
  std::vector<int> lenses = view.only;
  if (lenses.empty()) {
    for (int i = 0; i < static_cast<int>(ring.size()); ++i) lenses.push_back(i);
  }
  std::vector<std::string> images;
  for (int i : lenses) images.push_back(ring[static_cast<size_t>(i)]);
  std::ofstream pto(path);
  pto << "p f2 w" << view.width << " h" << kOutH << " v" << view.hfov << " n\"TIFF_m c:NONE"
      << (view.uncropped ? "" : " r:CROP") << "\"\n";
  pto << "m i" << interpolator << "\n";
  char line[512];
  for (size_t i = 0; i < images.size(); ++i) {
    double yaw = std::fmod(360.0 * lenses[i] / static_cast<double>(ring.size()) + yawTurn, 360);
    if (yaw < 0) yaw += 360;
    const int side = kFrame - 2 * kHuginCrop;
    std::snprintf(line, sizeof(line),
                  "i w%d h%d f2 v%.6f y%.4f p0 r-90 a%.9g b%.9g c%.9g d0.5 e0.5 S0,%d,0,%d "
                  "n\"%s\"\n",
                  side, side, lens.hfov, yaw > 180 ? yaw - 360 : yaw, lens.a, lens.b, lens.c, side,
                  side, images[i].c_str());
    pto << line;
  }
  if (optimise) {
    for (size_t i = 1; i < images.size(); ++i) pto << "v r" << i << " p" << i << " y" << i << "\n";
    pto << "v\n";
  }
}

// cpfind's control points and autooptimiser's angles for `project`, written to `optimised`;
// empty on success, else what failed.
std::string HuginCalibrate(const std::string& project, const std::string& points,
                           const std::string& optimised) {
  std::string log;
  if (vlm_test::RunProgram({"/usr/bin/cpfind", "-o", points, project}, &log) != 0) {
    return "cpfind failed: " + log;
  }
  if (vlm_test::RunProgram({"/usr/bin/autooptimiser", "-n", "-o", optimised, points}, &log) != 0) {
    return "autooptimiser failed: " + log;
  }
  return "";
}

// Hugin's stitch of `project` (through the remapped images "<prefix>NNNN.tif" of `images`
// lenses) into `out`, which must come out `size`; `before`, when given, runs first in the same
// timed pass and may replace the project (a non-empty answer is its failure). False, with the
// benchmark skipped, when a step fails.
bool HuginStitch(benchmark::State& state, std::string project, const std::string& prefix,
                 const std::string& pano, int images, cv::Size size, cv::Mat& out,
                 const std::function<std::string(std::string&)>& before = nullptr) {
  for (auto _ : state) {
    std::string error = before ? before(project) : "";
    if (error.empty()) error = nona_enblend::Stitch(project, prefix, pano, images);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return false;
    }
  }
  out = cv::imread(pano, cv::IMREAD_COLOR);
  if (out.size() != size) {
    state.SkipWithError("enblend's panorama is not the size asked for");
    return false;
  }
  return true;
}

// The largest angle (degrees) by which an image's pose relative to image 0 in the optimised
// project differs from the rig's (the lens rotations take panorama directions to the lens's,
// so their transposes are Hugin's kind); -1 when the project cannot be read.
double HuginCalibrationError(const Rig& r, const std::string& optimised) {
  std::ifstream pto(optimised);
  const std::vector<cv::Vec3d> found = hugin_project::ImageAngles(pto);
  const size_t n = static_cast<size_t>(r.lenses);
  if (found.size() != n) return -1;
  const tb_test::RingLayout layout = Layout(r.lenses, r.turn);
  std::vector<cv::Matx33d> truth, est;
  for (size_t i = 0; i < n; ++i) {
    const cv::Matx33f lens =
        LensRotation(static_cast<float>(360.0 * static_cast<double>(i) / static_cast<double>(n)),
                     0, layout.turns[i]);
    truth.push_back(cv::Matx33d(lens.t()));
    est.push_back(hugin_project::CameraRotation(found[i]));
  }
  double worst = 0;
  for (size_t i = 1; i < n; ++i) {
    const cv::Matx33d d = (est[i] * est[0].t()) * (truth[i] * truth[0].t()).t();
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2.0));
    worst = std::max(worst, std::acos(c) * 180 / kPi);
  }
  return worst;
}

// range(0): lenses; range(1): the project's interpolator (5 bilinear, 0 Hugin's default cubic);
// range(2): 1 when Hugin reads the frames blurred as the preview blurs them; range(3): the
// lenses' turn in hundredths of a degree; range(4): 1 to calibrate with cpfind + autooptimiser;
// range(5): 1 for the exposure errors.
void BM_HuginQuality(benchmark::State& state) {
  Rig& r = rig(static_cast<int>(state.range(0)), state.range(3), state.range(5));
  const int interpolator = static_cast<int>(state.range(1));
  const bool prefiltered = state.range(2) != 0;
  const bool calibrated = state.range(4) != 0;
  const std::string run =
      std::to_string(interpolator) + (prefiltered ? "p" : "") + (calibrated ? "c" : "");
  const std::string project = r.dir / ("ring" + run + ".pto");
  const HuginLens lens = FitHuginLens();
  WriteRingProject(project, prefiltered ? r.prefilteredTiffs : r.tiffs, lens, interpolator,
                   calibrated);
  const std::string prefix = r.dir / ("warped" + run + "_");
  const std::string pano = r.dir / ("pano" + run + ".tif");
  auto calibrate = [&](std::string& stitched) -> std::string {
    if (!calibrated) return "";
    const std::string optimised = r.dir / ("optimised" + run + ".pto");
    const std::string failed =
        HuginCalibrate(stitched, r.dir / ("points" + run + ".pto"), optimised);
    stitched = optimised;
    return failed;
  };
  cv::Mat out;
  if (!HuginStitch(state, project, prefix, pano, r.lenses, cv::Size(kOutW, kOutH), out,
                   calibrate)) {
    return;
  }
  if (calibrated) {
    state.counters["angle_error"] =
        HuginCalibrationError(r, r.dir / ("optimised" + run + ".pto"));
  }
  Report(state, r, out, r.truthHugin, r.cellsHugin);
}

void HuginRows(benchmark::internal::Benchmark* b) {
  for (int lenses : {6, 2}) {
    for (int interpolator : {5, 0}) {
      for (int prefiltered : {0, 1}) b->Args({lenses, interpolator, prefiltered, 0, 0, 0});
    }
    for (int turn : {50, 100}) {
      if (turn > 50 && QuickRun()) continue;
      for (int calibrated : {0, 1}) b->Args({lenses, 5, 1, turn, calibrated, 0});
    }
    b->Args({lenses, 5, 1, 0, 0, 1});
  }
}
BENCHMARK(BM_HuginQuality)
    ->ArgNames({"lenses", "interpolator", "prefiltered", "turn", "calibrated", "exposure"})
    ->Apply(HuginRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Four-lens VR180: the ring's job in blend mode "vr180_4lens" at the yaw of the combination
// "4,5,6,1". The preview turns the panorama about the vertical by that yaw plus 30 degrees and
// shows the front half of the sphere once per eye, side by side, each faded to black towards
// the hemisphere's rim; each eye's seams lie half a lens step from the ring's, on the lens
// axes. Every eye is scored on its own against the front half of the scene, only where the
// fade leaves the picture whole; Hugin stitches the four lenses nearest the front into the
// same view. range(0): ours 0 template, 1 seamless; Hugin 5 bilinear, 0 cubic.
constexpr double kVr180Yaw = 300;
constexpr double kVr180Rim = 0.8;  // the fade's start, in quarter turns off the view axis

struct Vr180View {
  cv::Matx33f turn;  // an output direction to the scene's
  cv::Mat truth, truthHugin;  // one eye
  cv::Mat whole, seams, axes;  // masks over one eye
  std::vector<int> front;  // the four lenses nearest the view axis
};

// The preview's turn, rows (c, -s, 0), (s, c, 0), (0, 0, 1).
cv::Matx33f Vr180Turn() {
  const double angle = (kVr180Yaw + 30) * kPi / 180;
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  return cv::Matx33f(c, -s, 0, s, c, 0, 0, 0, 1);
}

// One eye's columns of a full panorama: the front half, a quarter of the width either side of
// the centre.
cv::Mat Vr180Eye(const cv::Mat& pano) { return pano.colRange(kOutW / 4, 3 * kOutW / 4).clone(); }

const Vr180View& Vr180(const Rig& r) {
  static const Vr180View view = [&] {
    Vr180View v;
    v.turn = Vr180Turn();
    v.truth = Vr180Eye(Truth(r.scene, false, 1, v.turn));
    v.truthHugin = Vr180Eye(Truth(r.scene, true, 1, v.turn));
    cv::Mat sphere(kOutH, kOutW, CV_32FC3);
    Transform::getSphereMap(sphere);
    cv::Mat whole(kOutH, kOutW, CV_8UC1, cv::Scalar(0));
    for (int row = 0; row < kOutH; ++row) {
      for (int c = 0; c < kOutW; ++c) {
        const float x = std::max(-1.0f, std::min(1.0f, -sphere.at<cv::Vec3f>(row, c)[0]));
        if (2 * std::acos(x) / kPi <= kVr180Rim) whole.at<uchar>(row, c) = 255;
      }
    }
    v.whole = Vr180Eye(whole);
    cv::bitwise_and(Vr180Eye(Bands(r.lenses, false, v.turn)), v.whole, v.seams);
    cv::bitwise_and(Vr180Eye(Bands(r.lenses, true, v.turn)), v.whole, v.axes);
    // Lens i looks out at longitude 180 + 360 i / n; the view axis is the output's longitude 180.
    const double axis = Longitude(v.turn * cv::Vec3f(-1, 0, 0));
    std::vector<std::pair<double, int>> byDistance;
    for (int i = 0; i < r.lenses; ++i) {
      const double d = std::fmod(std::abs(180 + 360.0 * i / r.lenses - axis), 360);
      byDistance.push_back({std::min(d, 360 - d), i});
    }
    std::sort(byDistance.begin(), byDistance.end());
    for (int i = 0; i < 4; ++i) v.front.push_back(byDistance[static_cast<size_t>(i)].second);
    return v;
  }();
  return view;
}

void ReportVr180Eye(benchmark::State& state, const std::string& eye, const cv::Mat& image,
                    const cv::Mat& truth, const Vr180View& v) {
  state.counters["psnr" + eye] = Psnr(image, truth, v.whole);
  state.counters["psnr_seams" + eye] = Psnr(image, truth, v.seams);
  state.counters["psnr_axes" + eye] = Psnr(image, truth, v.axes);
  state.counters["ssim" + eye] = image_quality::Ssim(image, truth, v.whole);
  state.counters["ssim_seams" + eye] = image_quality::Ssim(image, truth, v.seams);
}

void BM_Vr180Quality(benchmark::State& state) {
  Rig& r = rig(6, 0, 0);
  const Vr180View& v = Vr180(r);
  const auto stitch = static_cast<Stitch>(state.range(0));
  char attributes[64];
  std::snprintf(attributes, sizeof(attributes), "mode=\"vr180_4lens\" vr180Yaw=\"%g\"", kVr180Yaw);
  StitchParam param;
  cv::Mat preview;
  if (!RunPreview(state, r.JobXml(stitch, attributes), param, preview)) return;
  ReportVr180Eye(state, "", preview.colRange(0, kOutW / 2), v.truth, v);
  ReportVr180Eye(state, "_right", preview.colRange(kOutW / 2, kOutW), v.truth, v);
}
BENCHMARK(BM_Vr180Quality)
    ->ArgName("stitch")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_HuginVr180Quality(benchmark::State& state) {
  Rig& r = rig(6, 0, 0);
  const Vr180View& v = Vr180(r);
  const int interpolator = static_cast<int>(state.range(0));
  const std::string run = "vr180_" + std::to_string(interpolator);
  const std::string project = r.dir / (run + ".pto");
  // Just the eye's half of the sphere: enblend then needs no seam across the panorama's edge.
  HuginView eye;
  eye.width = kOutW / 2;
  eye.hfov = 180;
  eye.only = v.front;
  eye.yawTurn = kVr180Yaw + 30;
  WriteRingProject(project, r.prefilteredTiffs, FitHuginLens(), interpolator, false, eye);
  cv::Mat out;
  if (!HuginStitch(state, project, r.dir / (run + "_"), r.dir / (run + ".tif"),
                   static_cast<int>(v.front.size()), cv::Size(kOutW / 2, kOutH), out)) {
    return;
  }
  ReportVr180Eye(state, "", out, v.truthHugin, v);
}
BENCHMARK(BM_HuginVr180Quality)
    ->ArgName("interpolator")
    ->Arg(5)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Hugin with the lens of every direction that ours takes: the preview's eyes put their seams on
// the lens axes (half a lens step from the mono ring's), so one eye shows each lens from its
// axis to the next lens's axis (the left eye) or the previous one's (the right eye), up to a
// lens step off axis. nona remaps the lenses an eye uses, each remap's alpha is cut to the
// lens's sector widened by kVr180SeamOverlap degrees either side, and enblend blends the cut
// remaps with its seams left where the overlaps' middles put them, on ours. (Ours blends across
// 0.5 degrees; enblend, given an overlap of 1 degree either side, leaves a line 10-15 levels too
// bright along every seam, 7 dB down in the seam bands; from 5 degrees on it blends cleanly.)
// range(0): 5 bilinear, 0 cubic; range(1): 0 the left eye, 1 the right eye.
constexpr double kVr180SeamOverlap = 5.0;

// The rig longitude (degrees) of every pixel of one eye on Hugin's grid.
cv::Mat Vr180HuginLongitudes(const Vr180View& v) {
  cv::Mat sphere(kOutH, kOutW, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat lon(kOutH, kOutW, CV_32FC1);
  for (int r = 0; r < kOutH; ++r) {
    const double theta = (r + 0.5) * kPi / kOutH;
    for (int c = 0; c < kOutW; ++c) {
      const cv::Vec3f p = sphere.at<cv::Vec3f>(r, c);
      const double phi = std::atan2(-p[1], p[0]) + kPi / kOutW;
      const cv::Vec3f d(static_cast<float>(std::sin(theta) * std::cos(phi)),
                        static_cast<float>(-std::sin(theta) * std::sin(phi)),
                        static_cast<float>(std::cos(theta)));
      lon.at<float>(r, c) = static_cast<float>(Longitude(v.turn * d));
    }
  }
  return Vr180Eye(lon);
}

// Where lens `lens` of a ring of `lenses` weighs in for eye `eye` (0 left, 1 right): its sector
// between the eye's seam lines, each the mono seam turned by 180 / lenses degrees, widened by
// `margin` degrees either side.
cv::Mat Vr180Sector(const cv::Mat& longitudes, int lenses, int lens, int eye, double margin) {
  const double step = 360.0 / lenses;
  const double start =
      180 + step * lens - step / 2 + (eye == 0 ? 180.0 / lenses : -180.0 / lenses) - margin;
  cv::Mat mask(longitudes.size(), CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      const double off = std::fmod(longitudes.at<float>(r, c) - start + 720.0, 360.0);
      if (off <= step + 2 * margin) mask.at<uchar>(r, c) = 255;
    }
  }
  return mask;
}

void BM_HuginVr180SeamsQuality(benchmark::State& state) {
  Rig& r = rig(6, 0, 0);
  const Vr180View& v = Vr180(r);
  const int interpolator = static_cast<int>(state.range(0));
  const int eyeIndex = static_cast<int>(state.range(1));
  const std::string run = "vr180seams_" + std::to_string(interpolator) + "_" +
                          std::to_string(eyeIndex);
  const cv::Mat longitudes = Vr180HuginLongitudes(v);
  HuginView eye;
  eye.width = kOutW / 2;
  eye.hfov = 180;
  eye.yawTurn = kVr180Yaw + 30;
  eye.uncropped = true;
  std::vector<cv::Mat> sectors;
  for (int i = 0; i < r.lenses; ++i) {
    cv::Mat sector = Vr180Sector(longitudes, r.lenses, i, eyeIndex, kVr180SeamOverlap);
    if (cv::countNonZero(sector) == 0) continue;
    eye.only.push_back(i);
    sectors.push_back(sector);
  }
  const std::string project = r.dir / (run + ".pto");
  WriteRingProject(project, r.prefilteredTiffs, FitHuginLens(), interpolator, false, eye);
  const std::string prefix = r.dir / (run + "_"), pano = r.dir / (run + ".tif");
  for (auto _ : state) {
    std::string error = nona_enblend::Remap(project, prefix);
    std::vector<std::string> cut;
    for (size_t k = 0; error.empty() && k < sectors.size(); ++k) {
      cv::Mat remap = cv::imread(nona_enblend::RemapName(prefix, static_cast<int>(k)),
                                 cv::IMREAD_UNCHANGED);
      if (remap.type() != CV_8UC4 || remap.size() != sectors[k].size()) {
        error = "nona's remap is not an 8-bit image with alpha of the eye's size";
        break;
      }
      std::vector<cv::Mat> planes;
      cv::split(remap, planes);
      cv::bitwise_and(planes[3], sectors[k], planes[3]);
      cv::merge(planes, remap);
      cut.push_back(r.dir / (run + "_cut" + std::to_string(k) + ".tif"));
      if (!cv::imwrite(cut.back(), remap)) error = "the cut remap was not written";
    }
    if (error.empty()) error = nona_enblend::Blend(cut, pano, {"--no-optimize"});
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const cv::Mat out = cv::imread(pano, cv::IMREAD_COLOR);
  if (out.size() != cv::Size(kOutW / 2, kOutH)) {
    state.SkipWithError("enblend's panorama is not the size asked for");
    return;
  }
  ReportVr180Eye(state, "", out, v.truthHugin, v);
}
// CTest's one pass leaves out the cubic kernel's rows.
void HuginVr180SeamsRows(benchmark::internal::Benchmark* b) {
  for (int eye : {0, 1}) {
    for (int interpolator : {5, 0}) {
      if (interpolator == 0 && QuickRun()) continue;
      b->Args({interpolator, eye});
    }
  }
}
BENCHMARK(BM_HuginVr180SeamsQuality)
    ->ArgNames({"interpolator", "eye"})
    ->Apply(HuginVr180SeamsRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Video: the two-lens seamless blender (the pair's video engine) on ten frames of a rig that
// turns 2 degrees a frame about the vertical through grey textured noise: either with lens 1
// turned half a degree about the seam axis beyond what the offset says, scored against the
// scene as lens 0 sees it, or with the lenses apart before a near band (PairParallaxView),
// scored against the view from the rig's centre. After each frame the panorama is built from
// the blender's maps and band alpha (lens 0's alpha weighs its sample against lens 1's) and
// scored in the blend band (band_f<frame> the band's PSNR per frame; psnr_band, ssim_band their
// means; psnr_band_spread the largest less the smallest) and over the whole panorama; lens_gap
// is the mean difference of the two lenses where both weigh in, per frame then averaged
// (lens_gap_spread as above).
constexpr int kVideoFrames = 10;
constexpr double kVideoTurnPerFrame = 2.0;

struct PairVideo {
  twolens_rig::Camera lenses;  // as rendered
  std::string offset;          // as the offset says
  std::vector<cv::Mat> frames, truths;  // grey

  PairVideo() = default;
  // The turned pair.
  static PairVideo Turned() {
    PairVideo v;
    v.RenderTurned();
    return v;
  }
  // The parallax pair (see PairParallaxView) with its lenses `baseline` apart.
  static PairVideo Parallax(double baseline);

 private:
  void RenderTurned() {
    offset = twolens_rig::offsetText(lenses);
    lenses.roll[1] = 0.5f;
    for (int f = 0; f < kVideoFrames; ++f) {
      const double a = f * kVideoTurnPerFrame * kPi / 180;
      const cv::Matx33d turn(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
      auto view = [&](const cv::Vec3d& d) { return twolens_rig::texturedScene(turn * d); };
      cv::Mat frame, truth(kOutH, kOutW, CV_8UC3);
      cv::cvtColor(twolens_rig::renderFrame(lenses, view), frame, cv::COLOR_BGR2GRAY);
      for (int r = 0; r < kOutH; ++r) {
        for (int c = 0; c < kOutW; ++c) {
          const cv::Vec3d v = view(twolens_rig::panoDirection(r, c, kOutW, kOutH));
          truth.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(v[0]),
                                                cv::saturate_cast<uchar>(v[1]),
                                                cv::saturate_cast<uchar>(v[2]));
        }
      }
      cv::cvtColor(truth, truth, cv::COLOR_BGR2GRAY);
      frames.push_back(frame);
      truths.push_back(truth);
    }
  }
};

// Parallax in the pair's video: the lenses sit kPairBaseline apart, each that half of it out
// along its own axis (lens 0 along +x, lens 1 along -x of the directions the rig renders), and
// see, in front of the far grey noise, a near textured band: a vertical cylinder about an axis
// kPairBandOffset off the rig's, so that the seam sees it from 1.28 to 3.82 units away, 2 to 6
// output pixels of parallax (0.45 degrees each). The rig turns 2 degrees a frame about its
// vertical; the truth is the view from its centre, which neither lens has.
constexpr double kPairBaseline = 0.06, kPairBandRadius = 2.55, kPairBandOffset = 1.27;
constexpr double kPairBandHalfHeight = 1.5;

// The grey value seen from rig position `from` along rig direction `d`, the rig turned by `turn`.
cv::Vec3d PairParallaxView(const cv::Matx33d& turn, const cv::Vec3d& from, const cv::Vec3d& d) {
  const cv::Vec3d p = turn * from, q = turn * d;
  // The band's axis runs along z through (0, kPairBandOffset); p lies inside it.
  const double px = p[0], py = p[1] - kPairBandOffset;
  const double a = q[0] * q[0] + q[1] * q[1], b = px * q[0] + py * q[1];
  const double c = px * px + py * py - kPairBandRadius * kPairBandRadius;
  if (a > 1e-12) {
    const double t = (-b + std::sqrt(b * b - a * c)) / a;
    const cv::Vec3d hit = p + t * q;
    if (std::abs(hit[2]) <= kPairBandHalfHeight) {
      return twolens_rig::texturedScene(hit * 0.5 + cv::Vec3d(7.3, 5.1, 3.7));
    }
  }
  return twolens_rig::texturedScene(q);
}

PairVideo PairVideo::Parallax(double baseline) {
  PairVideo v;
  v.offset = twolens_rig::offsetText(v.lenses);
  const int half = v.lenses.lensSize;
  for (int f = 0; f < kVideoFrames; ++f) {
    const double a = f * kVideoTurnPerFrame * kPi / 180;
    const cv::Matx33d turn(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
    cv::Mat both[2];
    for (int lens = 0; lens < 2; ++lens) {
      const cv::Vec3d from((lens == 0 ? 0.5 : -0.5) * baseline, 0, 0);
      both[lens] = twolens_rig::renderFrame(
          v.lenses, [&](const cv::Vec3d& d) { return PairParallaxView(turn, from, d); });
    }
    cv::Mat frame = both[0].clone();
    both[1].colRange(half, 2 * half).copyTo(frame.colRange(half, 2 * half));
    cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
    cv::Mat truth(kOutH, kOutW, CV_8UC1);
    for (int r = 0; r < kOutH; ++r) {
      for (int c = 0; c < kOutW; ++c) {
        const cv::Vec3d g = PairParallaxView(turn, cv::Vec3d(0, 0, 0),
                                             twolens_rig::panoDirection(r, c, kOutW, kOutH));
        truth.at<uchar>(r, c) = cv::saturate_cast<uchar>(g[0]);
      }
    }
    v.frames.push_back(frame);
    v.truths.push_back(truth);
  }
  return v;
}

// The grey panorama of `frame` through the blender's lens maps (normalised frame positions) and
// lens 0's alpha; a pixel that one lens's map leaves takes the other lens alone. `gap` gets the
// mean |lens 0 - lens 1| where both lenses weigh in: the seam difference the flows should cut.
cv::Mat PairPanorama(const cv::Mat& frame, const cv::Mat& map0, const cv::Mat& map1,
                     const cv::Mat& alpha, double* gap) {
  cv::Mat pano(alpha.size(), CV_8UC1, cv::Scalar(0));
  double gapSum = 0;
  int gapCount = 0;
  for (int r = 0; r < alpha.rows; ++r) {
    for (int c = 0; c < alpha.cols; ++c) {
      const cv::Vec2f p[2] = {map0.at<cv::Vec2f>(r, c), map1.at<cv::Vec2f>(r, c)};
      double w[2] = {alpha.at<float>(r, c), 1 - alpha.at<float>(r, c)};
      double sum = 0, weight = 0, seen[2] = {0, 0};
      int lenses = 0;
      for (int k = 0; k < 2; ++k) {
        if (!(w[k] > 0 && p[k][0] > 0 && p[k][1] > 0)) continue;
        cv::Vec<uchar, 1> v = cv::Vec<uchar, 1>::all(0);
        vlm::Transform::slerpNorm00(frame, p[k], v, 1);
        seen[lenses++] = v[0];
        sum += w[k] * v[0];
        weight += w[k];
      }
      if (weight > 0) pano.at<uchar>(r, c) = cv::saturate_cast<uchar>(sum / weight);
      if (lenses == 2) {
        gapSum += std::abs(seen[0] - seen[1]);
        ++gapCount;
      }
    }
  }
  *gap = gapCount > 0 ? gapSum / gapCount : 0;
  return pano;
}

struct PairVideoScores {
  std::string error;  // empty when every frame was blended
  // Per frame: in the blend band, PSNR, MSE and SSIM; over the panorama, PSNR; the lens gap;
  // the band's MSE of each lens alone through the same maps, the two averaged; the share of the
  // band's rows in which neither lens's map moved off the template map; the MSE in the band's
  // middle fifth (lens 0's alpha 0.4 to 0.6, where the lenses meet) and in its outer fifths.
  std::vector<double> bandPsnr, bandMse, bandSsim, wholePsnr, gaps, oneLensMse, stillRows;
  std::vector<double> middleMse, edgeMse;
  // Per frame, in the still rows' seam bands (Bands) on the same grid and truth: MSE and SSIM.
  std::vector<double> seamMse, seamSsim;
  double seamInBand = 0;  // the share of the seam bands' pixels that lie in the blend band
};

// Every frame of `video` through the two-lens seamless blender with `flow` (-1 none: the
// template maps), scored against its truth.
PairVideoScores ScorePairVideo(const PairVideo& video, int flow) {
  PairVideoScores scores;
  vlm::stitcher::SeamlessBlenderNV12 blender;
  blender.setSpeed(vlm::SLOW);
  if (flow >= 0) blender.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(flow));
  if (blender.init(video.offset).code != 0) {
    scores.error = "the blender refused the pair's offset";
    return scores;
  }
  if (flow == vlm::DYNAMIC_STITCHER &&
      blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code != 0) {
    scores.error = "the dynamic stitcher did not start";
    return scores;
  }
  cv::Mat alpha;
  blender.getLeftAlpha(alpha);
  if (alpha.size() != cv::Size(kOutW, kOutH)) {
    scores.error = "the blender's panorama is not 800 x 400";
    return scores;
  }
  const cv::Mat band = (alpha > 0) & (alpha < 1);
  const cv::Mat onlyLens0(alpha.size(), CV_32FC1, cv::Scalar(1));
  const cv::Mat onlyLens1(alpha.size(), CV_32FC1, cv::Scalar(0));
  const cv::Mat middle = (alpha >= 0.4f) & (alpha < 0.6f);
  const cv::Mat edges = band & ((alpha < 0.2f) | (alpha >= 0.8f));
  const cv::Mat seams = Bands(2, true);
  scores.seamInBand = static_cast<double>(cv::countNonZero(seams & band)) /
                      std::max(1, cv::countNonZero(seams));
  cv::Mat template0, template1;
  blender.getLeftMap(template0);
  blender.getRightMap(template1);
  template0 = template0.clone();
  template1 = template1.clone();
  for (int f = 0; f < kVideoFrames; ++f) {
    const cv::Mat& frame = video.frames[static_cast<size_t>(f)];
    if (flow >= 0 && blender.setFrame(cv::InputArray(frame)) != 0) {
      scores.error = "setFrame failed";
      return scores;
    }
    cv::Mat map0, map1;
    blender.getLeftMap(map0);
    blender.getRightMap(map1);
    double gap = 0;
    const cv::Mat pano = PairPanorama(frame, map0, map1, alpha, &gap);
    scores.gaps.push_back(gap);
    const cv::Mat& truth = video.truths[static_cast<size_t>(f)];
    scores.bandMse.push_back(Mse(pano, truth, band));
    scores.bandPsnr.push_back(PsnrOfMse(scores.bandMse.back()));
    scores.bandSsim.push_back(image_quality::Ssim(pano, truth, band));
    scores.wholePsnr.push_back(Psnr(pano, truth, cv::Mat()));
    double ignored = 0;
    scores.oneLensMse.push_back(
        (Mse(PairPanorama(frame, map0, map1, onlyLens0, &ignored), truth, band) +
         Mse(PairPanorama(frame, map0, map1, onlyLens1, &ignored), truth, band)) /
        2);
    int rows = 0, still = 0;
    for (int r = 0; r < band.rows; ++r) {
      if (cv::countNonZero(band.row(r)) == 0) continue;
      ++rows;
      double moved = 0;
      for (int c = 0; c < band.cols; ++c) {
        if (band.at<uchar>(r, c) == 0) continue;
        const cv::Vec2f d0 = map0.at<cv::Vec2f>(r, c) - template0.at<cv::Vec2f>(r, c);
        const cv::Vec2f d1 = map1.at<cv::Vec2f>(r, c) - template1.at<cv::Vec2f>(r, c);
        moved = std::max({moved, cv::norm(d0), cv::norm(d1)});
      }
      // A hundredth of a frame pixel.
      if (moved * frame.cols < 0.01) ++still;
    }
    scores.stillRows.push_back(rows > 0 ? static_cast<double>(still) / rows : 0);
    scores.middleMse.push_back(Mse(pano, truth, middle));
    scores.edgeMse.push_back(Mse(pano, truth, edges));
    scores.seamMse.push_back(Mse(pano, truth, seams));
    scores.seamSsim.push_back(image_quality::Ssim(pano, truth, seams));
  }
  return scores;
}

double MeanOf(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// range(0): -1 the template maps (no flow), 5 the FDS flow, 4 the dynamic stitcher (the pair's
// video engine runs no DIS flow); range(1): 0 the pair with lens 1 turned, 1 the parallax pair.
// Beside the scores above: mse_band, the band's MSE over all frames, rms_band its root, and
// their ratios to the template maps' on the same frames (mse_ratio, rms_ratio; halving the RMS
// error is 6.02 dB, halving the MSE 3.01 dB). The parallax rows also give the band's error that the seam adds:
// mse_floor is the template maps' band MSE on the same scene seen with both lenses at the rig's
// centre (the resampling and blur no blend can remove), seam_mse the row's MSE above it and
// seam_ratio that over the template maps' own; one_lens_mse is the band's MSE of either lens
// alone through the row's maps, the two averaged: how far each lens's own view, warped or not,
// lies from the centre's. still_rows is the share of the band's rows that the flow left on the
// template maps (right where the scene there has no disparity, as the far noise above and below
// the near band); mse_middle and mse_edges split the band's MSE between where the lenses meet and
// where one lens all but takes over, whose own parallax a blend that stays continuous with the
// lens-alone sides keeps. mse_seam, psnr_seam and ssim_seam score the still rows' seam bands
// (Bands, on the same grid: the pair's lenses meet on its seam meridians) against the same truth,
// seam_band_ratio that MSE over the template maps' own; seam_in_band is the share of those bands
// that lies in the blend band (1 unless the blend band narrows below them).
void BM_VideoQuality(benchmark::State& state) {
  auto turned = []() -> const PairVideo& {
    static const PairVideo video = PairVideo::Turned();
    return video;
  };
  auto parallax = []() -> const PairVideo& {
    static const PairVideo video = PairVideo::Parallax(kPairBaseline);
    return video;
  };
  auto centred = []() -> const PairVideo& {
    static const PairVideo video = PairVideo::Parallax(0);
    return video;
  };
  const PairVideo& video = state.range(1) != 0 ? parallax() : turned();
  const int flow = static_cast<int>(state.range(0));
  PairVideoScores scores;
  for (auto _ : state) scores = ScorePairVideo(video, flow);
  if (!scores.error.empty()) {
    state.SkipWithError(scores.error.c_str());
    return;
  }
  static std::map<const PairVideo*, double> templateMse, templateSeamMse;
  if (templateMse.count(&video) == 0) {
    const PairVideoScores plain = flow < 0 ? scores : ScorePairVideo(video, -1);
    templateMse[&video] = plain.error.empty() ? MeanOf(plain.bandMse) : 0;
    templateSeamMse[&video] = plain.error.empty() ? MeanOf(plain.seamMse) : 0;
  }
  const std::vector<double>& bandPsnr = scores.bandPsnr;
  const std::vector<double>& gaps = scores.gaps;
  for (size_t f = 0; f < bandPsnr.size(); ++f) {
    state.counters["band_f" + std::to_string(f)] = bandPsnr[f];
  }
  state.counters["psnr_band"] = MeanOf(bandPsnr);
  state.counters["psnr_band_spread"] = *std::max_element(bandPsnr.begin(), bandPsnr.end()) -
                                       *std::min_element(bandPsnr.begin(), bandPsnr.end());
  const double mse = MeanOf(scores.bandMse);
  state.counters["mse_band"] = mse;
  state.counters["rms_band"] = std::sqrt(mse);
  state.counters["mse_ratio"] = mse / templateMse[&video];
  state.counters["rms_ratio"] = std::sqrt(mse / templateMse[&video]);
  if (state.range(1) != 0) {
    static const double floor = [&] {
      const PairVideoScores plain = ScorePairVideo(centred(), -1);
      return plain.error.empty() ? MeanOf(plain.bandMse) : 0;
    }();
    state.counters["mse_floor"] = floor;
    state.counters["seam_mse"] = mse - floor;
    state.counters["seam_ratio"] = (mse - floor) / (templateMse[&video] - floor);
    state.counters["one_lens_mse"] = MeanOf(scores.oneLensMse);
  }
  state.counters["ssim_band"] = MeanOf(scores.bandSsim);
  state.counters["ssim_band_min"] =
      *std::min_element(scores.bandSsim.begin(), scores.bandSsim.end());
  state.counters["psnr"] = MeanOf(scores.wholePsnr);
  state.counters["lens_gap"] = MeanOf(gaps);
  state.counters["still_rows"] = MeanOf(scores.stillRows);
  state.counters["mse_middle"] = MeanOf(scores.middleMse);
  state.counters["mse_edges"] = MeanOf(scores.edgeMse);
  const double seamMse = MeanOf(scores.seamMse);
  state.counters["mse_seam"] = seamMse;
  state.counters["psnr_seam"] = PsnrOfMse(seamMse);
  state.counters["seam_band_ratio"] = seamMse / templateSeamMse[&video];
  state.counters["ssim_seam"] = MeanOf(scores.seamSsim);
  state.counters["seam_in_band"] = scores.seamInBand;
  state.counters["lens_gap_spread"] =
      *std::max_element(gaps.begin(), gaps.end()) - *std::min_element(gaps.begin(), gaps.end());
}
BENCHMARK(BM_VideoQuality)
    ->ArgNames({"flow", "parallax"})
    ->ArgsProduct({{-1, 5, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Hugin on the parallax ring: the same frames, blurred as the preview blurs them, through a
// project that knows the lens angles only (no lens positions). range(0): the interpolator
// (5 bilinear, 0 cubic).
void BM_HuginParallaxQuality(benchmark::State& state) {
  ParallaxScene& scene = Parallax();
  const int interpolator = static_cast<int>(state.range(0));
  const std::string run = "parallax" + std::to_string(interpolator);
  const std::string project = scene.dir / (run + ".pto");
  WriteRingProject(project, scene.prefilteredTiffs, FitHuginLens(), interpolator, false);
  cv::Mat out;
  if (!HuginStitch(state, project, scene.dir / (run + "_"), scene.dir / (run + ".tif"),
                   static_cast<int>(scene.prefilteredTiffs.size()), cv::Size(kOutW, kOutH), out)) {
    return;
  }
  ReportParallaxCells(state, scene, out, scene.cellsHugin);
}
BENCHMARK(BM_HuginParallaxQuality)
    ->ArgName("interpolator")
    ->Arg(5)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
