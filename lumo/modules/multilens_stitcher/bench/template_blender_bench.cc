// The CPU template blender on six 2000 x 2000 frames, 800 x 400 map, 8 threads: equirectangular
// and cube output, BGR and NV12, each beside a cv::remap peer that samples the same lens tables
// (pixel maps from the blender's map stack, INTER_LINEAR, BORDER_REPLICATE, then the
// alpha-weighted sum), and, for speed only, beside Hugin's nona + enblend on the same frames.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_texture.h"
#include "hugin_peer.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "template_blender_rig.h"
#include "vlm_test/test_support.h"

namespace {

using bench_texture::texture;
using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderImpl;
using vlm::stitcher_ostra::TemplateBlenderNV12;
using vlm::stitcher_ostra::Transform;

// kFrame must stay even, because the NV12 chroma plane is kFrame / 2 on each side. kFace gives a
// cube output of 3 x 256 by 2 x 256, that is 768 x 512.
constexpr int kFrame = 2000, kLenses = 6, kThreads = 8, kFace = 256;

tb_test::RingLayout ring() {
  tb_test::RingLayout layout;
  layout.frameSize = kFrame;
  return layout;
}

struct Frames {
  std::vector<cv::Mat> bgr, luma, chroma;
};

// Built on the first call and then shared by reference, so the frames are made once for the whole
// run. The third texture argument differs for each lens and plane: lens 2 uses 102, 202 and 302.
const Frames& frames() {
  static const Frames f = [] {
    Frames out;
    for (int i = 0; i < kLenses; ++i) {
      out.bgr.push_back(texture(kFrame, CV_8UC3, 100 + i));
      out.luma.push_back(texture(kFrame, CV_8UC1, 200 + i));
      out.chroma.push_back(texture(kFrame / 2, CV_8UC2, 300 + i));
    }
    return out;
  }();
  return f;
}

// Per-lens pixel maps and alphas of one output plane, sampled from the blender's stacks.
struct PeerPlane {
  std::vector<cv::Mat> maps;    // CV_32FC2 pixel positions in the lens image
  std::vector<cv::Mat> alphas;  // CV_32FC1
};

// Turns the blender's tables into what cv::remap needs. Each output pixel is placed in the map,
// the lens position and alpha are interpolated there, and the normalised position is scaled to
// lens pixels. out and lens must both describe the same plane, so chroma passes half of each.
PeerPlane peerPlane(const TemplateBlenderImpl& b, cv::Size out, cv::Size lens, bool cube) {
  PeerPlane p;
  // Edge of one cube face in a layout three faces wide: 768 / 3 = 256 for the full plane and 384 /
  // 3 = 128 for chroma. Only the cube branch reads it.
  const int side = out.width / 3;
  for (int i = 0; i < kLenses; ++i) {
    // Both are views into the blender's stacks, cut at lens i, not copies. slerpFloat below
    // receives a bare pointer with no row stride, so the alpha view has to be contiguous in
    // memory.
    const cv::Mat map = b.fisheye2SphereMap(b.mapROIs[i]), alpha = b.sphereAlpha(b.mapROIs[i]);
    cv::Mat m(out, CV_32FC2), a(out, CV_32FC1);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        float sx, sy;
        if (cube) {
          TemplateBlenderImpl::cube2SphereCoord(x, y, sx, sy, side, b.mapWidth, b.mapHeight,
                                                cv::Mat());
        } else {
          // Columns scale by the full width while rows map the last row onto the last row. For a
          // 400 x 200 chroma plane on an 800 x 400 map, x = 399 gives 798 and y = 199 gives 399.
          sx = x * static_cast<float>(b.mapWidth) / out.width;
          sy = y * static_cast<float>(b.mapHeight - 1) / (out.height - 1);
        }
        cv::Vec2f uv;
        Transform::slerpMap2(map, cv::Vec2f(sx, sy), uv);
        float w;
        Transform::slerpFloat(alpha.ptr<float>(), sx, sy, &w, alpha.cols, alpha.rows, 1);
        // The cube path scales by size minus one and the equirectangular path by the full size. In
        // a 2000 pixel frame, u = 0.5 lands at 999.5 for the cube and at 1000 otherwise.
        const float sw = cube ? lens.width - 1.0f : static_cast<float>(lens.width);
        const float sh = cube ? lens.height - 1.0f : static_cast<float>(lens.height);
        m.at<cv::Vec2f>(y, x) = cv::Vec2f(uv[0] * sw, uv[1] * sh);
        // Negative weights, and NaN since the comparison is then false, become 0, which peerBlend
        // skips.
        a.at<float>(y, x) = w > 0 ? w : 0;
      }
    }
    p.maps.push_back(m);
    p.alphas.push_back(a);
  }
  return p;
}

// cv::remap of every lens, then the alpha-weighted mean in one parallel pass.
void peerBlend(const std::vector<cv::Mat>& images, const PeerPlane& p, cv::Mat& out,
               std::vector<cv::Mat>& work) {
  // The caller owns work, so its buffers can be reused from one call to the next while size and
  // type stay the same.
  work.resize(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    cv::remap(images[i], work[i], p.maps[i], cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_REPLICATE);
  }
  const int cn = out.channels();
  // Each output row belongs to one range, and the warped images and alphas are only read, so the
  // tasks need no locking.
  cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      uchar* dst = out.ptr<uchar>(y);
      for (int x = 0; x < out.cols; ++x) {
        // Four accumulators limit the output to four channels; the planes here have one, two or
        // three.
        float acc[4] = {0, 0, 0, 0}, sum = 0;
        for (size_t i = 0; i < work.size(); ++i) {
          const float a = p.alphas[i].ptr<float>(y)[x];
          if (a <= 0) continue;
          const uchar* s = work[i].ptr<uchar>(y) + x * cn;
          for (int c = 0; c < cn; ++c) acc[c] += a * s[c];
          sum += a;
        }
        // Where no lens has weight, the divisor becomes 1 and the pixel comes out 0 instead of
        // dividing by zero. With alphas 0.25 and 0.75 on samples 100 and 200, the result is 175 /
        // 1 = 175.
        const float div = sum > 0 ? sum : 1;
        for (int c = 0; c < cn; ++c) dst[x * cn + c] = cv::saturate_cast<uchar>(acc[c] / div);
      }
    }
  });
}

// peer and outSizes run in parallel and follow the plane order of planesOf: entry 0 is BGR or
// luma, and entry 1, for NV12 only, is chroma.
struct Setup {
  std::shared_ptr<TemplateBlenderImpl> blender;
  std::vector<PeerPlane> peer;
  std::vector<cv::Size> outSizes;
};

// kind: 0 BGR equirect, 1 NV12 equirect, 2 BGR cube, 3 NV12 cube.
const Setup& setup(int kind) {
  static Setup s[4];
  Setup& e = s[kind];
  // The blender pointer marks a kind as built, so each kind pays for init and its peer maps once.
  if (e.blender) return e;
  // Kind packs two choices: odd means NV12, and 2 or more means cube. Kind 3 is therefore an NV12
  // cube.
  const bool nv12 = kind % 2 == 1, cube = kind >= 2;
  if (nv12) e.blender = std::make_shared<TemplateBlenderNV12>();
  else e.blender = std::make_shared<TemplateBlenderBGR>();
  if (cube) e.blender->setTransformType(vlm::CUBE);
  e.blender->init(tb_test::ringOffset(ring()));
  const cv::Size full = cube ? cv::Size(3 * kFace, 2 * kFace) : cv::Size(800, 400);
  e.outSizes.push_back(full);
  e.peer.push_back(peerPlane(*e.blender, full, {kFrame, kFrame}, cube));
  if (nv12) {
    e.outSizes.push_back(full / 2);
    // The map holds normalised positions, so the chroma peer reuses it with both the output and
    // the lens size halved.
    e.peer.push_back(peerPlane(*e.blender, full / 2, {kFrame / 2, kFrame / 2}, cube));
  }
  return e;
}

// Returns Mat headers by value; the pixels stay shared with frames() and must not be written.
std::vector<std::vector<cv::Mat>> planesOf(int kind) {
  const Frames& f = frames();
  if (kind % 2 == 1) return {f.luma, f.chroma};
  return {f.bgr};
}

void runOurs(int kind, std::vector<cv::Mat>& outs) {
  const Setup& e = setup(kind);
  const std::vector<std::vector<cv::Mat>> planes = planesOf(kind);
  outs.resize(planes.size());
  // The array wrappers keep pointers to planes[p] and outs[p]. Both vectors must reach their final
  // size before the loop and stay alive until blendImage returns.
  std::vector<cv::_InputArray> in;
  std::vector<cv::_InputOutputArray> out;
  for (size_t p = 0; p < planes.size(); ++p) {
    // create does nothing when size and type already match, so repeated calls with the same kind
    // reuse the output.
    outs[p].create(e.outSizes[p], planes[p][0].type());
    in.emplace_back(planes[p]);
    out.emplace_back(outs[p]);
  }
  e.blender->blendImage(in, out);
}

void runPeer(int kind, std::vector<cv::Mat>& outs, std::vector<cv::Mat>& work) {
  const Setup& e = setup(kind);
  const std::vector<std::vector<cv::Mat>> planes = planesOf(kind);
  outs.resize(planes.size());
  for (size_t p = 0; p < planes.size(); ++p) {
    outs[p].create(e.outSizes[p], planes[p][0].type());
    peerBlend(planes[p], e.peer[p], outs[p], work);
  }
}

void BM_Ours(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  // Building the blender and maps here keeps that cost out of the timed loop.
  setup(kind);
  std::vector<cv::Mat> outs;
  for (auto _ : state) {
    runOurs(kind, outs);
    benchmark::DoNotOptimize(outs[0].data);
  }
}

void BM_RemapPeer(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  setup(kind);
  // This setting is process-wide, so it stays in force for OpenCV calls made after this benchmark
  // too.
  cv::setNumThreads(kThreads);
  std::vector<cv::Mat> outs, work, ours;
  for (auto _ : state) {
    runPeer(kind, outs, work);
    benchmark::DoNotOptimize(outs[0].data);
  }
  // The blend truncates each lens sample where cv::remap rounds: outputs agree within 2 LSB.
  runOurs(kind, ours);
  double worst = 0;
  long over = 0;
  for (size_t p = 0; p < outs.size(); ++p) {
    cv::Mat diff;
    cv::absdiff(outs[p], ours[p], diff);
    worst = std::max(worst, cv::norm(diff, cv::NORM_INF));
    // reshape(1) splits the channels, since countNonZero accepts one channel only. The count is
    // thus of channel samples: a BGR pixel off by 3 in all three channels adds 3, and a difference
    // of exactly 2 adds nothing.
    over += cv::countNonZero(diff.reshape(1) > 2);
  }
  state.counters["max_diff"] = worst;
  state.counters["over_2lsb"] = static_cast<double>(over);
}

const char* kKinds = "0 BGR equirect, 1 NV12 equirect, 2 BGR cube, 3 NV12 cube";

// DenseRange includes both ends, so all four kinds run. Wall time is used because CPU time of the
// calling thread would leave out work done by pool threads.
BENCHMARK(BM_Ours)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemapPeer)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// nona (Hugin's remapper) and enblend over the same six BGR frames, as TIFF files; the time
// includes their file reading and writing, as a user of those tools pays it.
void BM_NonaEnblend(benchmark::State& state) {
  (void)kKinds;
  vlm_test::TempDir dir("tb_bench");
  const Frames& f = frames();
  std::vector<std::string> names;
  for (int i = 0; i < kLenses; ++i) {
    names.push_back(dir / ("lens" + std::to_string(i) + ".tif"));
    cv::imwrite(names.back(), f.bgr[i]);
  }
  hugin_peer::WriteFisheyeRingProject(dir / "rig.pto", 800, 400, kFrame, 220, names);
  // The final 1 overwrites a value already present in the environment.
  setenv("OMP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
  const std::string prefix = dir / "warped";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string log;
    int rc = vlm_test::RunProgram({"/usr/bin/nona", "-o", prefix, dir / "rig.pto"}, &log);
    if (rc != 0) {
      state.SkipWithError(("nona failed: " + log).c_str());
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
    std::vector<std::string> args = {"/usr/bin/enblend", "-o", dir / "pano.tif"};
    for (int i = 0; i < kLenses; ++i) {
      char buf[16];
      // Rebuilds the names nona gives its outputs, prefix plus a four-digit index: lens 3 is
      // warped0003.tif.
      std::snprintf(buf, sizeof(buf), "%04d.tif", i);
      args.push_back(prefix + buf);
    }
    rc = vlm_test::RunProgram(args, &log);
    if (rc != 0) {
      state.SkipWithError(("enblend failed: " + log).c_str());
      break;
    }
    // Reports the span of both programs together. UseManualTime below relies on this value being
    // set in each iteration.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_NonaEnblend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
