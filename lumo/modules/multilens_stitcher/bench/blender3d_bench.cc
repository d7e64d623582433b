// The CPU stereo eyes on one VR180 frame (1600 x 800 output, 800 x 400 maps, four 1024 x 1024
// lens frames, lens pair 2 and 3), BGR and NV12, the two eyes on two threads as the facade runs
// them:
// - the flow-region renderings (getImageThreaded, x4, 6 threads per lens) beside cv::remap
//   INTER_LINEAR on the same map expanded to a pixel map, OpenCV at 6 threads;
// - the composition of each eye's half (getImage, on the eye's thread) beside cv::remap of both
//   lenses through the sphere-to-fisheye maps expanded to pixel maps, then the weighted sum with
//   the lens weights and the mask, OpenCV at 1 thread per eye;
// - the two-way flow of the region (the lumo DIS facade) beside cv::DISOpticalFlow, both
//   directions on two threads, grey and blurred inputs alike;
// - the whole frame (blendImage of both eyes).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_texture.h"
#include "blender3d_rig.h"
#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Blender3D/getImageThreaded.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace {

using bench_texture::texture;
using vlm::stitcher_ostra::Blender3DImpl;
using vlm::stitcher_ostra::getImageThreaded;
using vlm::stitcher_ostra::Vec1b;

// kFrame doubles as the test for plane size: a lens plane kFrame columns wide counts as full size
// and anything else as half size, here and in the panorama planes.
constexpr int kFrame = 1024, kLenses = 4, kWidth = 1600, kHeight = 800;

// Planes are indexed [plane][lens]: bgr holds one plane, nv12 holds luma and then chroma.
struct Rig {
  b3d_test::Planes bgr, nv12;
  std::unique_ptr<Blender3DImpl> eyes[2];
};

// Built on the first call and kept for the whole process, so the benchmarks share the same eyes
// and frames. They call it before their timing loops, which keeps the setup out of the measured
// time.
Rig& rig() {
  static Rig* r = [] {
    Rig* out = new Rig;
    std::vector<cv::Mat> bgr, luma, chroma;
    for (int i = 0; i < kLenses; ++i) {
      // Each lens and plane gets its own seed, so no two images repeat the same noise.
      bgr.push_back(texture(kFrame, CV_8UC3, 100 + i));
      luma.push_back(texture(kFrame, CV_8UC1, 200 + i));
      chroma.push_back(texture(kFrame / 2, CV_8UC2, 300 + i));
    }
    out->bgr = {bgr};
    out->nv12 = {luma, chroma};
    const std::string offset = b3d_test::ringOffset(kLenses, kFrame);
    for (int e = 0; e < 2; ++e) {
      out->eyes[e].reset(new Blender3DImpl);
      b3d_test::setUpEye(*out->eyes[e], e, vlm::VR180_4LENS, offset);
    }
    return out;
  }();
  return *r;
}

// The benchmark argument selects the format: 0 gives BGR, 1 gives NV12. Plane 0 is then the BGR
// image or the luma, which is all the rendering and flow benchmarks use.
const b3d_test::Planes& planesOf(int nv12) { return nv12 ? rig().nv12 : rig().bgr; }

// The x4 rendering map of a lens as source pixel positions, as cv::remap takes it; (0, 0)
// entries (no source) go outside the image so that the constant border leaves them black.
cv::Mat renderPixelMap(const cv::Mat& rectMapRoi, const cv::Mat& lens) {
  cv::Mat out(4 * rectMapRoi.rows, 4 * rectMapRoi.cols, CV_32FC2);
  // Both ratios are 0.25, the step in map cells for one output pixel.
  const float sx = rectMapRoi.cols / static_cast<float>(out.cols);
  const float sy = rectMapRoi.rows / static_cast<float>(out.rows);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      const cv::Vec2f p = vlm::stitcher_ostra::detail::interpolateMap(rectMapRoi, r, c, sx, sy);
      // Map entries are fractions of the lens size, so 0.5 on a 1024-pixel lens becomes 511.5. At
      // -10 the bilinear neighbours are -10 and -9, both outside the image, so no edge pixel
      // bleeds into an entry without a source.
      out.at<cv::Vec2f>(r, c) = (p[0] == 0 && p[1] == 0)
                                    ? cv::Vec2f(-10, -10)
                                    : cv::Vec2f(p[0] * (lens.cols - 1), p[1] * (lens.rows - 1));
    }
  }
  return out;
}

// The body receives the eye index, 0 or 1, and runs for both eyes at once, so it may write only to
// its own eye's slots.
void eyesOnTwoThreads(const std::function<void(int)>& body) { kerfa::ParallelBands(2, body); }

void BM_Render_Ours(benchmark::State& state) {
  const b3d_test::Planes& planes = planesOf(state.range(0));
  Rig& r = rig();
  const cv::Mat* lenses[2] = {&planes[0][2], &planes[0][3]};
  std::vector<cv::Mat> outs(4);
  // 1600 rows by 640 columns is four times a 400 x 160 map region. The buffers are allocated once,
  // outside the timing, and are not cleared between iterations.
  for (auto& o : outs) o = cv::Mat::zeros(1600, 640, planes[0][2].type());
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      Blender3DImpl& eye = *r.eyes[e];
      // These are headers on the eye's rectification maps, cut to its region without copying.
      const cv::Mat maps[2] = {eye.mLeftRectMap(eye.mRoi), eye.mRightRectMap(eye.mRoi)};
      for (int k = 0; k < 2; ++k) {
        // Slot 2 * e + k separates eyes and lenses, so the two threads never share a destination.
        cv::Mat& dst = outs[2 * e + k];
        if (dst.channels() == 3) {
          getImageThreaded<cv::Vec3b>(*lenses[k], dst, maps[k], 0, 1, 6);
        } else {
          getImageThreaded<Vec1b>(*lenses[k], dst, maps[k], 0, 1, 6);
        }
      }
    });
  }
  state.SetLabel(state.range(0) ? "NV12 luma" : "BGR");
}

void BM_Render_CvRemap(benchmark::State& state) {
  const b3d_test::Planes& planes = planesOf(state.range(0));
  Rig& r = rig();
  const cv::Mat* lenses[2] = {&planes[0][2], &planes[0][3]};
  cv::Mat pixelMaps[4];
  for (int e = 0; e < 2; ++e) {
    Blender3DImpl& eye = *r.eyes[e];
    // The expansion to pixel positions happens before the loop, so only the remap itself is timed.
    pixelMaps[2 * e] = renderPixelMap(eye.mLeftRectMap(eye.mRoi), *lenses[0]);
    pixelMaps[2 * e + 1] = renderPixelMap(eye.mRightRectMap(eye.mRoi), *lenses[1]);
  }
  std::vector<cv::Mat> outs(4);
  // OpenCV's thread count is process-wide. It is saved here and restored after the loop so that
  // later benchmarks do not inherit the 6.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(6);
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      for (int k = 0; k < 2; ++k) {
        cv::remap(*lenses[k], outs[2 * e + k], pixelMaps[2 * e + k], cv::noArray(),
                  cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      }
    });
  }
  cv::setNumThreads(threads);
  state.SetLabel(state.range(0) ? "NV12 luma" : "BGR");
}

// Zeroed panorama planes matching the lens planes: full size, chroma planes at half size.
std::vector<cv::Mat> blankPanorama(const b3d_test::Planes& planes) {
  std::vector<cv::Mat> out;
  for (const auto& plane : planes) {
    // A half-size chroma plane gives 2, hence an 800 x 400 panorama plane beside the 1600 x 800
    // luma.
    const int div = plane[0].cols == kFrame ? 1 : 2;
    out.emplace_back(kHeight / div, kWidth / div, plane[0].type(), cv::Scalar::all(0));
  }
  return out;
}

void BM_Compose_Ours(benchmark::State& state) {
  const b3d_test::Planes& planes = planesOf(state.range(0));
  Rig& r = rig();
  std::vector<cv::Mat> out = blankPanorama(planes);
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      Blender3DImpl& eye = *r.eyes[e];
      for (size_t p = 0; p < planes.size(); ++p) {
        // The region is a header into the panorama plane, so getImage writes in place. It is
        // computed from each plane's own size, which makes the same call fit luma and chroma.
        cv::Mat region = out[p](eye.eyeRegion(out[p].cols, out[p].rows));
        eye.getImage(region, {planes[p][2], planes[p][3]},
                     {eye.mLeftFisheyeMap, eye.mRightFisheyeMap},
                     {eye.mLeftFisheyeAlpha, eye.mRightFisheyeAlpha}, p == 0 ? 1 : 0);
      }
    });
  }
  state.SetLabel(state.range(0) ? "NV12" : "BGR");
}

// Everything the peer needs per eye and plane, expanded once to the output region.
struct PeerPlane {
  // Index 0 is the left lens of the pair and 1 the right.
  cv::Mat pixelMap[2];
  cv::Mat weight[2];   // lens weight x mask / sum of weights, per output pixel
  cv::Mat background;  // (1 - mask) x background value
};

// Evaluates the eye's maps, lens weights and mask once for every output pixel, so that the timed
// peer only has to remap, multiply and add.
PeerPlane expandPlane(Blender3DImpl& eye, const cv::Mat& lens, cv::Size region, int first) {
  PeerPlane p;
  const cv::Mat* maps[2] = {&eye.mLeftFisheyeMap, &eye.mRightFisheyeMap};
  const cv::Mat* alphas[2] = {&eye.mLeftFisheyeAlpha, &eye.mRightFisheyeAlpha};
  // The region is the middle half of the map's width. With an 800-column map and an 800-pixel
  // region the ratio is 0.5 and the offset 400: x = 0 reads column 200 and x = 799 reads 599.5. A
  // 400-pixel chroma region gets ratio 1 and offset 200, and also starts at column 200.
  const float wRatio = static_cast<float>(maps[0]->cols) / region.width * 0.5f;
  const int offsetX = region.width / 2;
  // Rows map end to end: with 400 map rows and 800 output rows, y = 799 lands on row 399, the last
  // one.
  const float hRatio = static_cast<float>(maps[0]->rows - 1) / (region.height - 1);
  for (int k = 0; k < 2; ++k) {
    p.pixelMap[k].create(region, CV_32FC2);
    p.weight[k].create(region, CV_32F);
  }
  p.background.create(region, CV_32F);
  for (int y = 0; y < region.height; ++y) {
    for (int x = 0; x < region.width; ++x) {
      const cv::Vec2f s((offsetX + x) * wRatio, y * hRatio);
      float w[2], sum = 0;
      for (int k = 0; k < 2; ++k) {
        cv::Vec<float, 1> a;
        vlm::stitcher_ostra::Transform::slerp00(*alphas[k], s, a, 1);
        w[k] = a[0];
        // Interpolated weights below 0 count as 0, both here and in the final weight, so the
        // normalised shares cannot be negative.
        sum += std::max(0.0f, a[0]);
        cv::Vec2f uv;
        vlm::stitcher_ostra::Transform::slerp00(*maps[k], s, uv, 2);
        p.pixelMap[k].at<cv::Vec2f>(y, x) =
            cv::Vec2f(uv[0] * (lens.cols - 1), uv[1] * (lens.rows - 1));
      }
      cv::Vec<float, 1> m;
      vlm::stitcher_ostra::Transform::slerp00(eye.mMaskAlpha, s, m, 1);
      for (int k = 0; k < 2; ++k) {
        // Weights 1.0 and 0.5 with mask 0.6 give 0.4 and 0.2, and the background keeps the
        // remaining 0.4. Where no lens has weight, both shares are 0, which also avoids a division
        // by zero.
        p.weight[k].at<float>(y, x) = sum > 0 ? std::max(0.0f, w[k]) * m[0] / sum : 0.0f;
      }
      // The background is 0 for the first plane and 128, neutral chroma, for the second. It
      // applies in full where no lens contributes.
      p.background.at<float>(y, x) = (sum > 0 ? 1 - m[0] : 1.0f) * (first ? 0.0f : 128.0f);
    }
  }
  return p;
}

void BM_Compose_CvRemap(benchmark::State& state) {
  const b3d_test::Planes& planes = planesOf(state.range(0));
  Rig& r = rig();
  std::vector<cv::Mat> out;
  std::vector<PeerPlane> peer[2];
  for (size_t p = 0; p < planes.size(); ++p) {
    const int div = planes[p][0].cols == kFrame ? 1 : 2;
    out.emplace_back(kHeight / div, kWidth / div, planes[p][0].type(), cv::Scalar::all(0));
    for (int e = 0; e < 2; ++e) {
      const cv::Rect region = r.eyes[e]->eyeRegion(out[p].cols, out[p].rows);
      // Lens 2 supplies the pixel scale for both lenses of the pair, which relies on their frames
      // being the same size.
      peer[e].push_back(expandPlane(*r.eyes[e], planes[p][2], region.size(), p == 0));
    }
  }
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      for (size_t p = 0; p < planes.size(); ++p) {
        const PeerPlane& pp = peer[e][p];
        const int ch = planes[p][2].channels();
        cv::Mat acc;
        // The sum starts from the background, repeated per channel because accumulateProduct needs
        // images and weights with matching channels. These merges are part of the timed work.
        cv::merge(std::vector<cv::Mat>(ch, pp.background), acc);
        for (int k = 0; k < 2; ++k) {
          cv::Mat sampled, f, w;
          cv::remap(planes[p][2 + k], sampled, pp.pixelMap[k], cv::noArray(), cv::INTER_LINEAR,
                    cv::BORDER_WRAP);
          sampled.convertTo(f, CV_32F);
          cv::merge(std::vector<cv::Mat>(ch, pp.weight[k]), w);
          cv::accumulateProduct(f, w, acc);
        }
        cv::Mat region = out[p](r.eyes[e]->eyeRegion(out[p].cols, out[p].rows));
        // The region already has the right size and type, so convertTo keeps its buffer and the
        // rounded, saturated result lands in the panorama.
        acc.convertTo(region, region.type());
      }
    });
  }
  cv::setNumThreads(threads);
  state.SetLabel(state.range(0) ? "NV12" : "BGR");
}

// The area-reduced renderings of both lenses of each eye, as the flow gets them.
std::vector<cv::Mat> flowInputs(int nv12) {
  const b3d_test::Planes& planes = planesOf(nv12);
  Rig& r = rig();
  std::vector<cv::Mat> out;
  for (int e = 0; e < 2; ++e) {
    Blender3DImpl& eye = *r.eyes[e];
    const cv::Mat maps[2] = {eye.mLeftRectMap(eye.mRoi), eye.mRightRectMap(eye.mRoi)};
    for (int k = 0; k < 2; ++k) {
      const cv::Mat& lens = planes[0][2 + k];
      // The rendering is four times the region in each direction. The area resize below averages 4
      // x 4 blocks and brings it back to the region's size.
      cv::Mat dst = cv::Mat::zeros(4 * eye.mRoi.height, 4 * eye.mRoi.width, lens.type());
      if (lens.channels() == 3) {
        getImageThreaded<cv::Vec3b>(lens, dst, maps[k], 0, 1, 6);
      } else {
        getImageThreaded<Vec1b>(lens, dst, maps[k], 0, 1, 6);
      }
      cv::resize(dst, dst, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
      // Pushed in the order eye 0 left, eye 0 right, eye 1 left, eye 1 right, so callers find a
      // lens at 2 * e + k.
      out.push_back(dst);
    }
  }
  return out;
}

void BM_Flow_Ours(benchmark::State& state) {
  const std::vector<cv::Mat> inputs = flowInputs(state.range(0));
  // One flow object per eye, since both eyes calculate at the same time.
  std::shared_ptr<lumo::of::OpticalFlow> flows[2] = {
      lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, false),
      lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, false)};
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      // Fresh copies keep the shared inputs unchanged across iterations, whatever calc does to its
      // arguments. The copying counts in the time.
      cv::Mat a = inputs[2 * e].clone(), b = inputs[2 * e + 1].clone(), l2r, r2l;
      flows[e]->calc(a, b, l2r, r2l);
    });
  }
  state.SetLabel(state.range(0) ? "NV12 luma" : "BGR");
}

void BM_Flow_CvDIS(benchmark::State& state) {
  const std::vector<cv::Mat> inputs = flowInputs(state.range(0));
  cv::Ptr<cv::DISOpticalFlow> flows[4];
  // A DIS object keeps working buffers between calls, so each eye and direction has its own: four
  // can run at once.
  for (auto& f : flows) f = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      cv::Mat grey[2];
      for (int k = 0; k < 2; ++k) {
        const cv::Mat& in = inputs[2 * e + k];
        if (in.channels() == 3)
          cv::cvtColor(in, grey[k], cv::COLOR_BGR2GRAY);
        else
          grey[k] = in.clone();
        // Conversion and blur run once per image inside the timing, and both directions then read
        // the same two grey images.
        cv::GaussianBlur(grey[k], grey[k], cv::Size(5, 5), 1.8);
      }
      kerfa::ParallelBands(2, [&](int d) {
        cv::Mat flow;
        // Direction 0 computes the flow from left to right, direction 1 the reverse.
        flows[2 * e + d]->calc(grey[d], grey[1 - d], flow);
      });
    });
  }
  state.SetLabel(state.range(0) ? "NV12 luma" : "BGR");
}

void BM_Frame(benchmark::State& state) {
  const b3d_test::Planes& planes = planesOf(state.range(0));
  Rig& r = rig();
  std::vector<cv::Mat> out = blankPanorama(planes);
  for (auto _ : state) {
    eyesOnTwoThreads([&](int e) {
      // Both eyes receive the same panorama planes, and each call handles every plane of its eye.
      r.eyes[e]->blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out));
    });
  }
  state.SetLabel(state.range(0) ? "NV12" : "BGR");
}

// The work runs on several threads, so wall time is reported; the calling thread's CPU time would
// miss what the other threads do.
BENCHMARK(BM_Render_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render_CvRemap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose_CvRemap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flow_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flow_CvDIS)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
