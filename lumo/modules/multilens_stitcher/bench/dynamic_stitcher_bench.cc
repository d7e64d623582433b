// The seam tracker on a 600 x 1080 strip pair: the coarse pass of all 60 rows beside per-block
// cv::matchTemplate (TM_CCOEFF_NORMED) over the same bands and windows on the same six tasks; a
// whole first frame; the row disparities beside per-row cv::phaseCorrelate; and a tracking frame
// (verification of the kept matches, with no row or with about ten rows re-matched) beside
// cv::DISOpticalFlow (PRESET_FAST) on the same pair with the same number of threads. Argument of
// the first three: the true horizontal shift in tenths of a pixel; counter abs_err_px: mean
// |dx - shift| over the rows (and |dy|).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "dynamic_stitcher_peer.h"
#include "dynamic_stitcher_scene.h"
#include "kerfabase/parallel_rows.h"

namespace {

using vlm::stitcher_ostra::DynamicStitcher;
using vlm::stitcher_ostra::DynamicStitcherTestPeer;

constexpr int kW = 600;
constexpr int kH = 1080;
constexpr int kTasks = 6;

struct Pair {
  cv::Mat img0, img1;
};

Pair MakePair(float shift) {
  Pair p;
  vlm::stitcher_ostra::testing::SeamScene(cv::Size(kW, kH), 17).frame(shift, &p.img0, &p.img1);
  return p;
}

Pair MakePair(const benchmark::State& state) {
  return MakePair(static_cast<float>(state.range(0)) / 10.f);
}

void Init(DynamicStitcher& s) {
  cv::Mat none;
  s.init(none, none, 0, 20, kW, kH, {}, "bench");
}

// A stitcher holding the blurred strips and texture counts of one frame, ready for matching.
void Prepare(DynamicStitcher& s, const Pair& pair) {
  DynamicStitcherTestPeer p(s);
  p.img0() = pair.img0.clone();
  p.img1() = pair.img1.clone();
  cv::GaussianBlur(p.img0(), p.img0(), cv::Size(5, 5), 1.0);
  cv::GaussianBlur(p.img1(), p.img1(), cv::Size(5, 5), 1.0);
  p.texMask() = cv::Mat(kH, kW, CV_8U, cv::Scalar(255));
  p.calcBlockTexRichness();
}

class OpenCvThreads {
 public:
  explicit OpenCvThreads(int n) : saved_(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~OpenCvThreads() { cv::setNumThreads(saved_); }

 private:
  int saved_;
};

void BM_CoarsePass_Ours(benchmark::State& state) {
  OpenCvThreads serial(1);  // the six tasks are the only parallelism on both sides
  const Pair pair = MakePair(state);
  DynamicStitcher s;
  Init(s);
  Prepare(s, pair);
  DynamicStitcherTestPeer p(s);
  std::vector<int> rows(60);
  for (int r = 0; r < 60; ++r) rows[r] = r;
  for (auto _ : state) {
    p.possibleMatches().assign(60, {});
    p.matchRowsInTasks(rows);
    benchmark::DoNotOptimize(p.coarseMatches()[30][3].score);
  }
  double err = 0;
  int n = 0;
  for (const auto& row : p.coarseMatches())
    for (const auto& c : row)
      if (c.score > 0.8f) err += std::fabs(c.dis[0] - state.range(0) / 10.0), ++n;
  state.counters["abs_err_px"] = n ? err / n : -1;
}

void BM_CoarsePass_MatchTemplate(benchmark::State& state) {
  OpenCvThreads serial(1);
  const Pair pair = MakePair(state);
  DynamicStitcher s;
  Init(s);
  Prepare(s, pair);
  DynamicStitcherTestPeer p(s);
  std::vector<std::vector<cv::Vec2f>> found(60, std::vector<cv::Vec2f>(8));
  for (auto _ : state) {
    kerfa::TaskGroup tasks;
    for (int k = 0; k < kTasks; ++k) {
      tasks.run([&, k] {
        const cv::Vec2i share = DynamicStitcherTestPeer::taskRows(k, 60, kTasks);
        cv::Mat result;
        for (int row = share[0]; row < share[1]; ++row) {
          const auto& templs = p.templRects()[row];
          const cv::Rect& w0 = p.searchRects()[row][0];
          const cv::Mat band =
              p.img1()(cv::Rect(0, w0.y, kW, std::min(p.searchHeight(), kH - w0.y)));
          for (size_t j = 0; j < templs.size(); ++j) {
            if (!(p.texRichness()[row][j] > 5.f)) continue;
            cv::matchTemplate(band, p.img0()(templs[j]), result, cv::TM_CCOEFF_NORMED);
            const cv::Rect& w = p.searchRects()[row][j];
            double best;
            cv::Point at;
            cv::minMaxLoc(result(cv::Rect(w.x, 0, w.width - templs[j].width + 1,
                                          w.height - templs[j].height + 1)),
                          nullptr, &best, nullptr, &at);
            found[row][j] = cv::Vec2f(static_cast<float>(at.x + w.x - templs[j].x),
                                      static_cast<float>(at.y + w.y - templs[j].y));
          }
        }
      });
    }
    tasks.wait();
    benchmark::DoNotOptimize(found[30][3]);
  }
  double err = 0;
  for (const auto& row : found) err += std::fabs(row[3][0] - state.range(0) / 10.0);
  state.counters["abs_err_px"] = err / 60;
}

double RowError(const std::vector<cv::Vec2f>& dis, double shift) {
  double e = 0;
  for (const auto& d : dis) e += std::fabs(d[0] - shift) + std::fabs(d[1]);
  return dis.empty() ? -1 : e / static_cast<double>(dis.size());
}

void BM_FirstFrame_Ours(benchmark::State& state) {
  const Pair pair = MakePair(state);
  cv::Mat flow0(kH, kW, CV_32FC2), flow1(kH, kW, CV_32FC2);
  std::vector<cv::Vec2f> dis;
  for (auto _ : state) {
    state.PauseTiming();
    DynamicStitcher s;
    Init(s);
    cv::Mat a = pair.img0.clone(), b = pair.img1.clone();  // blurred in place
    state.ResumeTiming();
    s.run(a, b, flow0, flow1, 0);
    state.PauseTiming();
    dis = DynamicStitcherTestPeer(s).avePtDis();
    state.ResumeTiming();
  }
  state.counters["abs_err_px"] = RowError(dis, state.range(0) / 10.0);
}

void BM_RowDisparity_PhaseCorrelate(benchmark::State& state) {
  const Pair pair = MakePair(state);
  DynamicStitcher s;
  Init(s);
  DynamicStitcherTestPeer p(s);
  std::vector<cv::Vec2f> dis(60);
  cv::Mat a, b;
  pair.img0.convertTo(a, CV_32F);
  pair.img1.convertTo(b, CV_32F);
  for (auto _ : state) {
    // Same six tasks over the same rows: one correlation of each row's band.
    kerfa::TaskGroup tasks;
    for (int k = 0; k < kTasks; ++k) {
      tasks.run([&, k] {
        const cv::Vec2i share = DynamicStitcherTestPeer::taskRows(k, 60, kTasks);
        for (int row = share[0]; row < share[1]; ++row) {
          const cv::Rect band(0, row * p.rowStep(), kW, p.blockHeight());
          const cv::Point2d d = cv::phaseCorrelate(a(band), b(band));
          dis[row] = cv::Vec2f(static_cast<float>(d.x), static_cast<float>(d.y));
        }
      });
    }
    tasks.wait();
  }
  state.counters["abs_err_px"] = RowError(dis, state.range(0) / 10.0);
}

// Tracking frames at shift 7 after a first frame. Argument: the number of block rows (from row
// 25 down) whose image-1 content alternates between shifts 7 and 12, so that every frame fails
// them and matches them again; counter rematched_rows: rows re-matched per frame.
void BM_TrackingFrame_Ours(benchmark::State& state) {
  OpenCvThreads threads(kTasks);  // OpenCV's own loops get as many threads as our tasks
  const Pair steady = MakePair(7.f);
  Pair moved = steady;
  const int bandRows = static_cast<int>(state.range(0));
  if (bandRows > 0) {
    const Pair far = MakePair(12.f);
    const cv::Range band(25 * 17 + 9, (25 + bandRows) * 17 + 9);
    moved.img1 = steady.img1.clone();
    far.img1.rowRange(band).copyTo(moved.img1.rowRange(band));
  }
  cv::Mat flow0(kH, kW, CV_32FC2), flow1(kH, kW, CV_32FC2);
  DynamicStitcher s;
  cv::Mat none;
  s.init(none, none, 0, 0, kW, kH, {}, "bench");  // no periodic re-match
  DynamicStitcherTestPeer p(s);
  cv::Mat a = steady.img0.clone(), b = steady.img1.clone();
  s.run(a, b, flow0, flow1, 0);
  long frames = 0, rematched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Pair& next = frames % 2 == 0 ? moved : steady;
    next.img0.copyTo(a);  // blurred in place
    next.img1.copyTo(b);
    state.ResumeTiming();
    s.run(a, b, flow0, flow1, 0);
    state.PauseTiming();
    for (const cv::Vec2i& range : p.reCalcRowRanges()) rematched += range[1] - range[0] + 1;
    ++frames;
    state.ResumeTiming();
  }
  state.counters["rematched_rows"] = frames ? static_cast<double>(rematched) / frames : 0;
  state.counters["flow_dx"] = flow0.at<cv::Vec2f>(kH / 8, kW / 2)[0];
}

void BM_TrackingFrame_DisFast(benchmark::State& state) {
  OpenCvThreads threads(kTasks);
  const Pair pair = MakePair(7.f);
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  cv::Mat flow;
  for (auto _ : state) {
    dis->calc(pair.img0, pair.img1, flow);
    benchmark::DoNotOptimize(flow.data);
  }
  state.counters["flow_dx"] = flow.at<cv::Vec2f>(kH / 8, kW / 2)[0];
}

BENCHMARK(BM_CoarsePass_Ours)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoarsePass_MatchTemplate)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFrame_Ours)->Arg(70)->Arg(35)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowDisparity_PhaseCorrelate)
    ->Arg(70)
    ->Arg(35)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_TrackingFrame_Ours)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackingFrame_DisFast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
