#include "isp/rcd_demosaic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "isp/rcd_demosaic_simd.h"
#include "kerfabase/cpu_features.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace isp {

namespace {

// How far a tile's window reaches past the tile.
constexpr int kApron = 8;

inline float Clamp01(float v) { return std::max(0.f, std::min(1.f, v)); }

// The central value of a discrimination map, or the mean of its four diagonal neighbours when
// that is the more decided of the two.
inline float Discrimination(const float* d, int stride) {
  const float v = d[0];
  const float n = 0.25f * (d[-stride - 1] + d[-stride + 1] + d[stride - 1] + d[stride + 1]);
  return std::fabs(0.5f - v) < std::fabs(0.5f - n) ? n : v;
}

}  // namespace

namespace rcd_simd {
namespace {
std::atomic<bool> avx512_allowed{true};
}  // namespace

void AllowAvx512(bool allow) { avx512_allowed = allow; }

bool UseAvx512() { return kerfa::CpuHas(kerfa::CpuFeature::kAvx512f) && avx512_allowed; }
}  // namespace rcd_simd

RCDDemosaic::~RCDDemosaic() = default;

std::vector<RCDDemosaic::Tile> RCDDemosaic::makeTiles() const {
  const int W = cols_, H = rows_;
  const int step_x = tileWidth_ - 4, step_y = tileHeight_ - 4;
  auto count = [](int size, int tile, int step) {
    int n = (size + tile - 15) / step;
    // A last tile 3 pixels wide writes nothing, and the window of the tile before it would
    // reach one pixel past the image: let that tile run to the edge instead.
    if (n > 1 && (size - 11) % step == 0) --n;
    return std::max(n, 0);
  };
  const int nx = W >= 11 ? count(W, tileWidth_, step_x) : 0;
  const int ny = H >= 11 ? count(H, tileHeight_, step_y) : 0;
  std::vector<Tile> tiles;
  tiles.reserve(static_cast<size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j) {
    const int h = j == ny - 1 ? H - step_y * (ny - 1) - 8 : tileHeight_;
    for (int i = 0; i < nx; ++i) {
      const int w = i == nx - 1 ? W - step_x * (nx - 1) - 8 : tileWidth_;
      tiles.push_back(Tile{4 + step_x * i, 4 + step_y * j, w, h});
    }
  }
  return tiles;
}

void RCDDemosaic::RunCPU() {
  borderMeans(6, outputType_ == Demosaic::OUTPUT_RGB);
  const SimdLevel level = simdLevel_;
  // The vector rows keep every product in range for maxima of 1 and more; below that (and for
  // a NaN maximum) the scalar tiles run.
  if (level != SimdLevel::kScalar && maxValue_ >= 1.f) {
    runRowsSimd(level);
    return;
  }
  const std::vector<Tile> tiles = makeTiles();
  kerfa::ParallelRows(0, static_cast<int>(tiles.size()), 1, [&](int begin, int end) {
    for (int t = begin; t < end; ++t) runTile(tiles[t]);
  });
}

void RCDDemosaic::runRowsSimd(SimdLevel level) const {
  const int H = rows_, W = cols_;
  // The tiles write rows and columns 6 .. size - 7 once a frame has 13 of each.
  if (H < 13 || W < 13) return;
  rcd_simd::BandJob job;
  job.raw = inMat_.ptr<uint16_t>();
  job.rawStep = static_cast<ptrdiff_t>(inMat_.step1());
  job.out = const_cast<cv::Mat&>(outMat_).ptr<uint16_t>();
  job.outStep = static_cast<ptrdiff_t>(outMat_.step1());
  job.rows = H;
  job.cols = W;
  job.filter = filter_;
  job.maxValue = maxValue_;
  job.eps = eps_;
  job.epssq = epssq_;
  job.rgb = outputType_ == Demosaic::OUTPUT_RGB;
  // Each band recomputes 10 rows above and below it: bands of at least kBandRows rows keep
  // that small. The results do not depend on where the bands are cut.
  constexpr int kBandRows = 96;
  // A thread that takes the band under the one it has just done goes on with its pass, so the
  // cuts cost nothing when there are more bands than threads. Each run has its own number, so
  // that no pass goes on over another frame's or another demosaicer's rows.
  static std::atomic<uint64_t> runs{0};
  const uint64_t run = ++runs;
  const bool wide = level == SimdLevel::kAvx2 && rcd_simd::UseAvx512();
  kerfa::ParallelRows(6, H - 6, kBandRows, [&](int begin, int end) {
    // Work rows kept per thread: fresh buffers per band cost page faults.
    thread_local std::vector<float> scratch;
    thread_local uint64_t last_run = 0;
    thread_local int last_end = -1;
    const size_t need = rcd_simd::ScratchFloats(W);
    if (scratch.size() < need) scratch.resize(need);
    rcd_simd::BandJob band = job;
    band.y0 = begin;
    band.y1 = end;
    band.scratch = scratch.data();
    band.resume = last_run == run && last_end == begin;
    if (wide) {
      rcd_simd::RunBandAvx512(band);
    } else if (level == SimdLevel::kAvx2) {
      rcd_simd::RunBandAvx2(band);
    } else {
      rcd_simd::RunBandSse2(band);
    }
    last_run = run;
    last_end = end;
  });
}

void RCDDemosaic::runTile(const Tile& tile) const {
  // The window reaches far enough past the written part that every value the written pixels
  // depend on is computed here, so tile seams do not show; it is cut at the image edges, where
  // the computed areas stop 4 pixels inside the image as on the OpenCL path.
  const int X0 = std::max(0, tile.x - kApron), X1 = std::min(cols_, tile.x + tile.width + kApron);
  const int Y0 = std::max(0, tile.y - kApron), Y1 = std::min(rows_, tile.y + tile.height + kApron);
  const int s = X1 - X0;
  const size_t n = static_cast<size_t>(s) * (Y1 - Y0);
  std::vector<float> cfa(n), lpf(n, 0.f), vh_dir(n, 0.5f), pq_dir(n, 0.5f);
  std::vector<float> planes(3 * n, 0.f);
  float* bgr[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
  const uint32_t filter = filter_;
  const float M = maxValue_;
  const float eps = eps_, epssq = epssq_;
  auto at = [s, X0, Y0](int y, int x) { return static_cast<ptrdiff_t>(y - Y0) * s + (x - X0); };
  // First column >= x0 of row y whose colour is (or, with want_green false, is not) green.
  auto first = [filter](int y, int x0, bool want_green) {
    return (FC(y, x0, filter) == kGreen) == want_green ? x0 : x0 + 1;
  };
  // Area of the estimates: 4 pixels inside the window.
  const int ax0 = X0 + 4, ax1 = X1 - 4, ay0 = Y0 + 4, ay1 = Y1 - 4;
  // Each later step only needs its results where the written part (2 pixels inside the tile)
  // reads them: red and blue at green sites on it, the opposite colour 3 pixels around it,
  // green 5 pixels around it.
  struct Area {
    int x0, x1, y0, y1;
  };
  auto around = [&](int margin) {
    return Area{std::max(ax0, tile.x + 2 - margin), std::min(ax1, tile.x + tile.width - 2 + margin),
                std::max(ay0, tile.y + 2 - margin), std::min(ay1, tile.y + tile.height - 2 + margin)};
  };
  const Area g_area = around(5), x_area = around(3), rb_area = around(0);

  // Fill.
  for (int y = Y0; y < Y1; ++y) {
    const uint16_t* r = inMat_.ptr<uint16_t>(y);
    for (int x = X0; x < X1; ++x) {
      const float v = r[x] / M;
      cfa[at(y, x)] = v;
      bgr[2 - FC(y, x, filter)][at(y, x)] = v;
    }
  }
  const float* c = cfa.data();

  // High-pass responses along two directions over the rows [y0, y1) and columns [x0, x1),
  // then the discrimination d1 / (d1 + d2) of their statistics over the estimate area. The
  // loops run over whole rows so that they vectorise.
  std::vector<float> hp1(n), hp2(n);
  auto high_pass = [&](std::vector<float>& hp, int d, int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
      float* out = hp.data();
      for (ptrdiff_t x = at(y, x0), end = at(y, x1); x < end; ++x) {
        out[x] = c[x - 3 * d] - 3.f * c[x - 2 * d] - c[x - d] + 6.f * c[x] - c[x + d] -
                 3.f * c[x + 2 * d] + c[x + 3 * d];
      }
    }
  };
  auto discrimination = [&](std::vector<float>& dir, int d1, int d2) {
    const float* a = hp1.data();
    const float* b = hp2.data();
    float* out = dir.data();
    for (int y = ay0; y < ay1; ++y) {
      for (ptrdiff_t x = at(y, ax0), end = at(y, ax1); x < end; ++x) {
        const float v = std::max(epssq, a[x - d1] * a[x - d1] + a[x] * a[x] + a[x + d1] * a[x + d1]);
        const float h = std::max(epssq, b[x - d2] * b[x - d2] + b[x] * b[x] + b[x + d2] * b[x + d2]);
        out[x] = v / (v + h);
      }
    }
  };
  high_pass(hp1, s, ay0 - 1, ay1 + 1, ax0, ax1);
  high_pass(hp2, 1, ay0, ay1, ax0 - 1, ax1 + 1);
  discrimination(vh_dir, s, 1);

  // Low-pass image; only red and blue sites are read.
  for (int y = Y0 + 2; y < Y1 - 2; ++y) {
    for (int x = X0 + 2; x < X1 - 2; ++x) {
      const float* p = c + at(y, x);
      lpf[at(y, x)] = 0.25f * p[0] + 0.125f * (p[-s] + p[s] + p[-1] + p[1]) +
                      0.0625f * (p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1]);
    }
  }

  // Green at red and blue sites.
  float* G = bgr[1];
  for (int y = g_area.y0; y < g_area.y1; ++y) {
    for (int x = first(y, g_area.x0, false); x < g_area.x1; x += 2) {
      const ptrdiff_t i = at(y, x);
      const float* p = c + i;
      const float* l = lpf.data() + i;
      const float disc = Discrimination(vh_dir.data() + i, s);
      const float n_grad = eps + std::fabs(p[-s] - p[s]) + std::fabs(p[0] - p[-2 * s]) +
                           std::fabs(p[-s] - p[-3 * s]) + std::fabs(p[-2 * s] - p[-4 * s]);
      const float s_grad = eps + std::fabs(p[s] - p[-s]) + std::fabs(p[0] - p[2 * s]) +
                           std::fabs(p[s] - p[3 * s]) + std::fabs(p[2 * s] - p[4 * s]);
      const float w_grad = eps + std::fabs(p[-1] - p[1]) + std::fabs(p[0] - p[-2]) +
                           std::fabs(p[-1] - p[-3]) + std::fabs(p[-2] - p[-4]);
      const float e_grad = eps + std::fabs(p[1] - p[-1]) + std::fabs(p[0] - p[2]) +
                           std::fabs(p[1] - p[3]) + std::fabs(p[2] - p[4]);
      const float n_est = p[-s] * (1.f + (l[0] - l[-2 * s]) / (eps + l[0] + l[-2 * s]));
      const float s_est = p[s] * (1.f + (l[0] - l[2 * s]) / (eps + l[0] + l[2 * s]));
      const float w_est = p[-1] * (1.f + (l[0] - l[-2]) / (eps + l[0] + l[-2]));
      const float e_est = p[1] * (1.f + (l[0] - l[2]) / (eps + l[0] + l[2]));
      const float v_est = (s_grad * n_est + n_grad * s_est) / (n_grad + s_grad);
      const float h_est = (w_grad * e_est + e_grad * w_est) / (e_grad + w_grad);
      G[i] = Clamp01(disc * h_est + (1.f - disc) * v_est);
    }
  }

  // Diagonal discrimination; only red and blue sites are read.
  high_pass(hp1, s + 1, ay0 - 1, ay1 + 1, ax0 - 1, ax1 + 1);
  high_pass(hp2, s - 1, ay0 - 1, ay1 + 1, ax0 - 1, ax1 + 1);
  discrimination(pq_dir, s + 1, s - 1);

  // Blue at red sites and red at blue sites.
  for (int y = x_area.y0; y < x_area.y1; ++y) {
    for (int x = first(y, x_area.x0, false); x < x_area.x1; x += 2) {
      const ptrdiff_t i = at(y, x);
      float* X = bgr[FC(y, x, filter)] + i;
      const float* g = G + i;
      const float disc = Discrimination(pq_dir.data() + i, s);
      const ptrdiff_t nw = -s - 1, ne = -s + 1, sw = s - 1, se = s + 1;
      const float nw_grad = eps + std::fabs(X[nw] - X[se]) + std::fabs(X[nw] - X[3 * nw]) +
                            std::fabs(g[0] - g[2 * nw]);
      const float ne_grad = eps + std::fabs(X[ne] - X[sw]) + std::fabs(X[ne] - X[3 * ne]) +
                            std::fabs(g[0] - g[2 * ne]);
      const float sw_grad = eps + std::fabs(X[sw] - X[ne]) + std::fabs(X[sw] - X[3 * sw]) +
                            std::fabs(g[0] - g[2 * sw]);
      const float se_grad = eps + std::fabs(X[se] - X[nw]) + std::fabs(X[se] - X[3 * se]) +
                            std::fabs(g[0] - g[2 * se]);
      const float nw_est = X[nw] - g[nw], ne_est = X[ne] - g[ne];
      const float sw_est = X[sw] - g[sw], se_est = X[se] - g[se];
      const float p_est = (nw_grad * se_est + se_grad * nw_est) / (nw_grad + se_grad);
      const float q_est = (ne_grad * sw_est + sw_grad * ne_est) / (ne_grad + sw_grad);
      X[0] = Clamp01(g[0] + (1.f - disc) * p_est + disc * q_est);
    }
  }

  // Red and blue at green sites.
  for (int y = rb_area.y0; y < rb_area.y1; ++y) {
    for (int x = first(y, rb_area.x0, true); x < rb_area.x1; x += 2) {
      const ptrdiff_t i = at(y, x);
      const float* g = G + i;
      const float disc = Discrimination(vh_dir.data() + i, s);
      for (int ch = 0; ch < 3; ch += 2) {
        const float* X = bgr[ch] + i;
        const float n_grad = eps + std::fabs(g[0] - g[-2 * s]) + std::fabs(X[-s] - X[s]) +
                             std::fabs(X[-s] - X[-3 * s]);
        const float s_grad = eps + std::fabs(g[0] - g[2 * s]) + std::fabs(X[s] - X[-s]) +
                             std::fabs(X[s] - X[3 * s]);
        const float w_grad = eps + std::fabs(g[0] - g[-2]) + std::fabs(X[-1] - X[1]) +
                             std::fabs(X[-1] - X[-3]);
        const float e_grad = eps + std::fabs(g[0] - g[2]) + std::fabs(X[1] - X[-1]) +
                             std::fabs(X[1] - X[3]);
        const float n_est = X[-s] - g[-s], s_est = X[s] - g[s];
        const float w_est = X[-1] - g[-1], e_est = X[1] - g[1];
        const float v_est = (n_grad * s_est + s_grad * n_est) / (n_grad + s_grad);
        const float h_est = (e_grad * w_est + w_grad * e_est) / (e_grad + w_grad);
        bgr[ch][i] = Clamp01(g[0] + (1.f - disc) * v_est + disc * h_est);
      }
    }
  }

  // Output of the tile's inner part; the 2-pixel rim belongs to the neighbours or the band.
  const int w = tile.width, h = tile.height;
  if (h <= 4 || w < 5) return;
  const bool rgb = outputType_ == Demosaic::OUTPUT_RGB;
  const int c0 = rgb ? 2 : 0, c2 = rgb ? 0 : 2;
  auto to16 = [M](float v) {
    const float f = std::min(M, v * M + 0.5f);
    return static_cast<uint16_t>(f < 0.f ? 0 : static_cast<int>(f));
  };
  for (int y = tile.y + 2; y < tile.y + h - 2; ++y) {
    uint16_t* o = const_cast<cv::Mat&>(outMat_).ptr<uint16_t>(y);
    for (int x = tile.x + 2; x < tile.x + w - 2; ++x) {
      const ptrdiff_t i = at(y, x);
      o[3 * x + c0] = to16(bgr[0][i]);
      o[3 * x + 1] = to16(bgr[1][i]);
      o[3 * x + c2] = to16(bgr[2][i]);
    }
  }
}

}  // namespace isp
}  // namespace lumo
