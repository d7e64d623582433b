// The CPU seamless blender on the parallax rig (six or eight 1024 x 1024 lenses, 800 x 400 map),
// SPEED 0, 1 and 2: init, the seam step (strips, flows, bends), the strips and bends alone,
// and the whole blendImage. Beside them the same work done with OpenCV: the same strips through
// cv::remap (plus the same reduction and smoothing), cv::DISOpticalFlow (PRESET_MEDIUM) both
// ways, and the same zone bends as two cv::remap look-ups per zone pixel; one worker per seam
// in both, OpenCV at 2 threads in both (our strip sampler and bend also use 2 per call). Last,
// enblend on the same lens layers remapped to 800 x 400, beside our blendImage.
//
// Arguments: lenses (6 or 8), SPEED (0, 1, 2).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "seamless_blender_rig.h"
#include "vlm_test/test_support.h"

namespace {

using vlm::stitcher_ostra::SeamlessBlenderBGR;

constexpr int kFrame = 1024, kCvThreads = 2;

struct Rig {
  std::string offset;
  std::vector<cv::Mat> frames;
};

const Rig& rig(int lenses) {
  static std::map<int, Rig> rigs;
  Rig& r = rigs[lenses];
  if (r.frames.empty()) {
    sb_test::ParallaxRig p;
    p.lenses = lenses;
    p.frameSize = kFrame;
    r.offset = sb_test::parallaxOffset(p);
    r.frames = sb_test::renderParallaxFrames(p, 4096);
  }
  return r;
}

// Keeps the flows at zero: what remains of the seam step is rendering and bending.
class NoFlow : public SeamlessBlenderBGR {
 protected:
  void calcSeamFlow(int, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, int) override {}
};

template <typename B>
std::shared_ptr<B> blender(int lenses, int speed) {
  auto b = std::make_shared<B>();
  b->setSpeed(static_cast<vlm::SPEED>(speed));
  b->init(rig(lenses).offset);
  return b;
}

template <typename B>
B& cached(int lenses, int speed) {
  static std::map<std::pair<int, int>, std::shared_ptr<B>> all;
  std::shared_ptr<B>& b = all[{lenses, speed}];
  if (!b) b = blender<B>(lenses, speed);
  return *b;
}

// ---- ours ---------------------------------------------------------------------------------

void BM_Init(benchmark::State& state) {
  const int lenses = static_cast<int>(state.range(0)), speed = static_cast<int>(state.range(1));
  rig(lenses);
  cv::setNumThreads(kCvThreads);
  for (auto _ : state) {
    SeamlessBlenderBGR b;
    b.setSpeed(static_cast<vlm::SPEED>(speed));
    benchmark::DoNotOptimize(b.init(rig(lenses).offset).code);
  }
}

void BM_SeamStep(benchmark::State& state) {
  const int lenses = static_cast<int>(state.range(0)), speed = static_cast<int>(state.range(1));
  SeamlessBlenderBGR& b = cached<SeamlessBlenderBGR>(lenses, speed);
  cv::setNumThreads(kCvThreads);
  for (auto _ : state) {
    b.getOpFisheye2SphereMap(rig(lenses).frames, b.mFisheye2SphereMap, 1.0f, 0);
    benchmark::DoNotOptimize(b.mFisheye2SphereMap.data);
  }
}

void BM_RenderBend(benchmark::State& state) {
  const int lenses = static_cast<int>(state.range(0)), speed = static_cast<int>(state.range(1));
  NoFlow& b = cached<NoFlow>(lenses, speed);
  cv::setNumThreads(kCvThreads);
  for (auto _ : state) {
    b.getOpFisheye2SphereMap(rig(lenses).frames, b.mFisheye2SphereMap, 1.0f, 0);
    benchmark::DoNotOptimize(b.mFisheye2SphereMap.data);
  }
}

void BM_BlendImage(benchmark::State& state) {
  const int lenses = static_cast<int>(state.range(0)), speed = static_cast<int>(state.range(1));
  SeamlessBlenderBGR& b = cached<SeamlessBlenderBGR>(lenses, speed);
  cv::setNumThreads(kCvThreads);
  cv::Mat out(400, 800, CV_8UC3);
  for (auto _ : state) {
    b.blendImage({cv::_InputArray(rig(lenses).frames)}, {cv::_InputOutputArray(out)});
    benchmark::DoNotOptimize(out.data);
  }
}

// ---- the OpenCV peer ----------------------------------------------------------------------

// One lens band's zone pixels in a compact list: where they sit, their strip coordinates and
// their flow weights.
struct Zone {
  std::vector<cv::Point> at;
  cv::Mat coords;  // 1 x K CV_32FC2
  cv::Mat weight;  // 1 x K CV_32FC1
};

Zone zoneOf(const cv::Mat& alpha, const cv::Mat& coords) {
  Zone z;
  std::vector<cv::Vec2f> c;
  std::vector<float> a;
  for (int y = 0; y < alpha.rows; ++y) {
    for (int x = 0; x < alpha.cols; ++x) {
      const float v = alpha.at<float>(y, x);
      if (v > 0 && v < 1) {
        z.at.emplace_back(x, y);
        c.push_back(coords.at<cv::Vec2f>(y, x));
        a.push_back(v);
      }
    }
  }
  z.coords = cv::Mat(c, true).reshape(2, 1);
  z.weight = cv::Mat(a, true).reshape(1, 1);
  return z;
}

struct Seam {
  cv::Mat leftMap, rightMap;          // pixel positions in the two lens frames, render size
  cv::Mat leftLineMap, rightLineMap;  // the normalised strip maps the bends sample
  Zone leftZone, rightZone;           // lens i and lens r on strip r
  cv::Ptr<cv::DISOpticalFlow> flowL2R, flowR2L;
  cv::Mat l2r, r2l;
};

struct Peer {
  int lenses = 0, speed = 0, w = 0, h = 0, fullW = 0, fullH = 0, H = 0;
  std::vector<Seam> seams;
  cv::Mat map;  // a copy of the blender's map that the peer bends
};

// Normalised strip map at working size to pixel positions of `frame` at render size.
cv::Mat pixelMap(const cv::Mat& norm, cv::Size render, const cv::Mat& frame) {
  cv::Mat m;
  if (render == norm.size()) m = norm.clone();
  else cv::resize(norm, m, render, 0, 0, cv::INTER_LINEAR);
  m = m.mul(cv::Scalar(frame.cols, frame.rows));
  return m;
}

Peer& peer(int lenses, int speed) {
  static std::map<std::pair<int, int>, std::unique_ptr<Peer>> all;
  std::unique_ptr<Peer>& p = all[{lenses, speed}];
  if (p) return *p;
  p = std::make_unique<Peer>();
  const SeamlessBlenderBGR& b = cached<SeamlessBlenderBGR>(lenses, speed);
  const std::vector<cv::Mat>& frames = rig(lenses).frames;
  p->lenses = lenses;
  p->speed = speed;
  p->w = b.mScaledLineWidth;
  p->h = b.mScaledLineHeight;
  p->fullW = b.mLineWidth;
  p->fullH = b.mLineHeight;
  p->H = b.mMapHeight;
  p->map = b.mFisheye2SphereMap.clone();
  const int N = b.mLensNum, H = b.mMapHeight;
  const cv::Size render(p->fullW, p->fullH);
  for (int i = 0; i < N; ++i) {
    const int r = (i + 1) % N;
    Seam s;
    s.leftLineMap = b.mRightFisheye2LineMap(b.mLineRects[i]).clone();
    s.rightLineMap = b.mLeftFisheye2LineMap(b.mLineRects[r]).clone();
    s.leftMap = pixelMap(s.leftLineMap, render, frames[i]);
    s.rightMap = pixelMap(s.rightLineMap, render, frames[r]);
    const cv::Mat coords = b.mLine2SphereMap.rowRange(r * H, (r + 1) * H);
    s.leftZone = zoneOf(b.mRightSphereAlpha.rowRange(i * H, (i + 1) * H), coords);
    s.rightZone = zoneOf(b.mLeftSphereAlpha.rowRange(r * H, (r + 1) * H), coords);
    s.flowL2R = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    s.flowR2L = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    s.l2r = cv::Mat::zeros(p->h, p->w, CV_32FC2);
    s.r2l = cv::Mat::zeros(p->h, p->w, CV_32FC2);
    p->seams.push_back(std::move(s));
  }
  return *p;
}

// The strip of one lens: cv::remap at render size, reduced and smoothed as ours does.
void peerStrip(const cv::Mat& frame, const cv::Mat& map, const Peer& p, cv::Mat& strip) {
  cv::Mat full;
  cv::remap(frame, full, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  if (full.cols != p.w || full.rows != p.h) {
    cv::resize(full, strip, cv::Size(p.w, p.h), 0, 0, cv::INTER_AREA);
  } else {
    strip = full;
  }
  if (p.speed == 1) cv::GaussianBlur(strip, strip, cv::Size(5, 5), 1.8, 0);
  if (p.speed == 2) cv::GaussianBlur(strip, strip, cv::Size(7, 7), 2.7, 0);
}

// The zone pixels of one lens band moved along the flow: the flow and the strip map looked up
// with cv::remap.
void peerBend(const Zone& z, const cv::Mat& flow, const cv::Mat& lineMap, cv::Mat& band,
              int w, int h) {
  if (z.at.empty()) return;
  cv::Mat f, moved(z.coords.size(), CV_32FC2), sampled;
  cv::remap(flow, f, z.coords, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  const cv::Vec2f* c = z.coords.ptr<cv::Vec2f>();
  const cv::Vec2f* fv = f.ptr<cv::Vec2f>();
  const float* a = z.weight.ptr<float>();
  cv::Vec2f* m = moved.ptr<cv::Vec2f>();
  for (int k = 0; k < z.coords.cols; ++k) {
    const float nx = c[k][0] + (1 - a[k]) * fv[k][0], ny = c[k][1] + (1 - a[k]) * fv[k][1];
    m[k] = cv::Vec2f(nx > 0 ? std::min(nx, w - 1.0f) : 0, ny > 0 ? std::min(ny, h - 1.0f) : 0);
  }
  cv::remap(lineMap, sampled, moved, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const cv::Vec2f* s = sampled.ptr<cv::Vec2f>();
  for (size_t k = 0; k < z.at.size(); ++k) band.at<cv::Vec2f>(z.at[k]) = s[k];
}

void runPeer(Peer& p, bool withFlow) {
  const std::vector<cv::Mat>& frames = rig(p.lenses).frames;
  const int N = static_cast<int>(p.seams.size());
  kerfa::ParallelBands(N, [&](int i) {
    const int r = (i + 1) % N;
    Seam& s = p.seams[static_cast<size_t>(i)];
    cv::Mat left, right;
    peerStrip(frames[i], s.leftMap, p, left);
    peerStrip(frames[r], s.rightMap, p, right);
    if (withFlow) {
      cv::Mat gl, gr;
      cv::cvtColor(left, gl, cv::COLOR_BGR2GRAY);
      cv::cvtColor(right, gr, cv::COLOR_BGR2GRAY);
      s.flowL2R->calc(gl, gr, s.l2r);
      s.flowR2L->calc(gr, gl, s.r2l);
    }
    cv::Mat bandI = p.map.rowRange(i * p.H, (i + 1) * p.H);
    cv::Mat bandR = p.map.rowRange(r * p.H, (r + 1) * p.H);
    peerBend(s.leftZone, s.r2l, s.leftLineMap, bandI, p.w, p.h);
    peerBend(s.rightZone, s.l2r, s.rightLineMap, bandR, p.w, p.h);
  });
}

void BM_RemapDisPeer(benchmark::State& state) {
  Peer& p = peer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::setNumThreads(kCvThreads);
  for (auto _ : state) {
    runPeer(p, true);
    benchmark::DoNotOptimize(p.map.data);
  }
}

void BM_RemapPeer(benchmark::State& state) {
  Peer& p = peer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::setNumThreads(kCvThreads);
  for (auto _ : state) {
    runPeer(p, false);
    benchmark::DoNotOptimize(p.map.data);
  }
}

void configs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"lenses", "speed"});
  for (int lenses : {6, 8}) {
    for (int speed : {0, 1, 2}) b->Args({lenses, speed});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Init)->Apply(configs);
BENCHMARK(BM_SeamStep)->Apply(configs);
BENCHMARK(BM_RemapDisPeer)->Apply(configs);
BENCHMARK(BM_RenderBend)->Apply(configs);
BENCHMARK(BM_RemapPeer)->Apply(configs);
BENCHMARK(BM_BlendImage)->Apply(configs);

// enblend over the lens layers remapped to 800 x 400 (each lens within 80 degrees of its axis,
// alpha outside), as TIFF files; the time includes its file reading and writing.
void BM_Enblend(benchmark::State& state) {
  const int lenses = static_cast<int>(state.range(0));
  const SeamlessBlenderBGR& b = cached<SeamlessBlenderBGR>(lenses, 2);
  const std::vector<cv::Mat>& frames = rig(lenses).frames;
  vlm_test::TempDir dir("sb_bench");
  std::vector<std::string> args = {"/usr/bin/enblend", "-o", dir / "pano.tif"};
  const int H = b.mMapHeight;
  for (int i = 0; i < lenses; ++i) {
    const cv::Mat norm = b.mFisheye2SphereMap.rowRange(i * H, (i + 1) * H);
    cv::Mat map = norm.mul(cv::Scalar(kFrame, kFrame)), layer, bgra;
    cv::remap(frames[i], layer, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::cvtColor(layer, bgra, cv::COLOR_BGR2BGRA);
    const float reach = 0.73f * (kFrame / 2.0f - 6);  // about 80 of the lens's 110 degrees
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < map.cols; ++x) {
        const cv::Vec2f q = map.at<cv::Vec2f>(y, x) - cv::Vec2f(kFrame / 2.0f, kFrame / 2.0f);
        bgra.at<cv::Vec4b>(y, x)[3] = std::hypot(q[0], q[1]) < reach ? 255 : 0;
      }
    }
    const std::string name = dir / ("layer" + std::to_string(i) + ".tif");
    cv::imwrite(name, bgra);
    args.push_back(name);
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string log;
    if (vlm_test::RunProgram(args, &log) != 0) {
      state.SkipWithError(("enblend failed: " + log).c_str());
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_Enblend)->ArgName("lenses")->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(2);

}  // namespace
