// One preview of a six-lens job (lens images of a smooth scene, 800 x 400 panorama): the first
// preview (sources loaded, back end made and blended) and a re-preview of the same moment (back
// end made and blended), for photos and for an H.264 video on the bundled job's 1024 x 1024
// lenses, and for photos of 3072 x 3072 lenses; beside Hugin's nona + enblend making the same
// panorama from the same six images with a project of the same lens model. The remap share:
// our six lens remaps onto the 800 x 400 grid beside ffmpeg's `-vf v360=fisheye:e` on each
// lens image. CTest's one pass leaves out the 3072 x 3072 job.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hugin_peer.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "nona_enblend.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "template_blender_rig.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/test_support.h"

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;

constexpr int kFrame = 1024, kLargeFrame = 3072, kLenses = 6, kOutW = 800, kOutH = 400;

tb_test::RingLayout Layout(int frame = kFrame) {
  tb_test::RingLayout layout;
  layout.frameSize = frame;
  return layout;
}

struct Job {
  vlm_test::TempDir dir{"h50_preview_bench"};
  int frame;
  std::vector<cv::Mat> frames;
  std::vector<std::string> photos, tiffs, videos;
  std::string photoXml, videoXml;
  bool ok = true;

  // Lens videos only where asked: the large job is a photo job.
  Job(int frameSize, bool withVideo) : frame(frameSize) {
    frames = tb_test::renderRing(Layout(frame), 4000 * frame / kFrame);
    std::string photoFiles, videoFiles;
    for (int i = 0; i < kLenses; ++i) {
      const std::string stem = dir / ("lens" + std::to_string(i));
      photos.push_back(stem + ".png");
      tiffs.push_back(stem + ".tif");
      cv::imwrite(photos.back(), frames[static_cast<size_t>(i)]);
      cv::imwrite(tiffs.back(), frames[static_cast<size_t>(i)]);
      photoFiles += "<file src=\"" + photos.back() + "\"/>";
      if (!withVideo) continue;
      videos.push_back(stem + ".mp4");
      ok = ok && vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y",
                                       "-loop", "1", "-i", photos.back(), "-t", "2", "-r", "25",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                       videos.back()}) == 0;
      videoFiles += "<file src=\"" + videos.back() + "\"/>";
    }
    const std::string tail = "<preference><blender type=\"cpu\"/></preference>"
                             "<blend useOpticalFlow=\"0\"><offset><pano>" +
                             tb_test::ringOffset(Layout(frame)) +
                             "</pano></offset><capture time=\"1\"/></blend><output dst=\"" +
                             (dir / "out.dng") + "\" width=\"800\" height=\"400\"/>"
                             "</stitchParam>";
    photoXml = "<stitchParam><input type=\"image\" lensCount=\"6\"><imageGroup type=\"jpeg\">" +
               photoFiles + "</imageGroup></input>" + tail;
    videoXml = "<stitchParam><input type=\"video\" lensCount=\"6\"><videoGroup>" + videoFiles +
               "</videoGroup></input>" + tail;
  }
};

Job& job(int frame = kFrame) {
  static std::map<int, std::unique_ptr<Job>> jobs;
  std::unique_ptr<Job>& j = jobs[frame];
  if (!j) j = std::make_unique<Job>(frame, frame == kFrame);
  return *j;
}

// range(0): 0 photos, 1 video; range(1): 0 first preview, 1 re-preview; range(2): lens size.
void BM_Preview(benchmark::State& state) {
  Job& j = job(static_cast<int>(state.range(2)));
  if (!j.ok) {
    state.SkipWithError("ffmpeg could not encode the lens videos");
    return;
  }
  StitchParam param;
  if (!param.parseXmlText(state.range(0) == 0 ? j.photoXml : j.videoXml, "bench.xml")) {
    state.SkipWithError("job not parsed");
    return;
  }
  const bool repreview = state.range(1) == 1;
  PreviewerEx warm;
  cv::Mat preview, rotation;
  if (repreview && warm.GetPreviewImage(param, preview, rotation) != 0) {
    state.SkipWithError("preview failed");
    return;
  }
  for (auto _ : state) {
    int code = 0;
    if (repreview) {
      code = warm.GetPreviewImage(param, preview, rotation);
    } else {
      PreviewerEx fresh;
      code = fresh.GetPreviewImage(param, preview, rotation);
    }
    if (code != 0) {
      state.SkipWithError(("preview failed: " + std::to_string(code)).c_str());
      break;
    }
  }
}
void PreviewCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"video", "repreview", "lens"});
  for (int video : {0, 1}) {
    for (int repreview : {0, 1}) b->Args({video, repreview, kFrame});
  }
  if (vlm_test::BenchOnePass()) return;
  for (int repreview : {0, 1}) b->Args({0, repreview, kLargeFrame});
}
BENCHMARK(BM_Preview)->Apply(PreviewCases)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): lens size.
void LensSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("lens")->Arg(kFrame);
  if (!vlm_test::BenchOnePass()) b->Arg(kLargeFrame);
}

// The peer: nona remaps the six TIFF images, enblend blends them. Its file reading and writing
// are part of what a user of the tools pays.
void BM_NonaEnblend(benchmark::State& state) {
  Job& j = job(static_cast<int>(state.range(0)));
  const std::string project = j.dir / "ring.pto";
  hugin_peer::WriteFisheyeRingProject(project, kOutW, kOutH, j.frame, 220, j.tiffs);
  const std::string prefix = j.dir / "warped";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string error = nona_enblend::Stitch(project, prefix, j.dir / "pano.tif", kLenses);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_NonaEnblend)
    ->Apply(LensSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// Our remap share: the six lens images onto the 800 x 400 grid through their lens tables, as
// the template engine samples them (the tables are built once, as the engine's init does).
void BM_LensRemaps(benchmark::State& state) {
  Job& j = job();
  cv::Mat dirs(kOutH, kOutW, CV_32FC3);
  Transform::getSphereMap(dirs);
  std::vector<cv::Mat> tables;
  for (int i = 0; i < kLenses; ++i) {
    cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotPitch(90, r.ptr<float>());
    Transform::rotYaw(static_cast<float>(360.0 * i / kLenses), r.ptr<float>());
    tables.emplace_back(kOutH, kOutW, CV_32FC2);
    const float c = kFrame / 2.0f;
    Dewarp::getMap(tables.back(), dirs, c, c, c - 6, Layout().lensType, kFrame, kFrame, kOutW,
                   kOutH, r);
  }
  std::vector<cv::Mat> outs;
  for (int i = 0; i < kLenses; ++i) outs.emplace_back(kOutH, kOutW, CV_8UC3);
  for (auto _ : state) {
    for (int i = 0; i < kLenses; ++i) {
      Transform::getImageNormUchar(j.frames[static_cast<size_t>(i)], outs[static_cast<size_t>(i)],
                                   tables[static_cast<size_t>(i)], 1.0f, 6);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LensRemaps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the remap share: `ffmpeg -vf v360=fisheye:e` on each of the six lens images at
// 800 x 400, timed by ffmpeg's own -benchmark real time (without process start-up).
void BM_V360PerLens(benchmark::State& state) {
  Job& j = job();
  for (auto _ : state) {
    double seconds = 0;
    for (const std::string& photo : j.photos) {
      std::string log;
      const int rc = vlm_test::RunProgram(
          {"/usr/bin/ffmpeg", "-nostdin", "-y", "-benchmark", "-i", photo, "-vf",
           "v360=fisheye:e:ih_fov=220:iv_fov=220:w=800:h=400:interp=linear", "-f", "rawvideo",
           "-pix_fmt", "bgr24", "/dev/null"},
          &log);
      const size_t at = log.rfind("rtime=");
      if (rc != 0 || at == std::string::npos) {
        state.SkipWithError(("ffmpeg failed: " + log).c_str());
        return;
      }
      seconds += std::atof(log.c_str() + at + 6);
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_V360PerLens)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
