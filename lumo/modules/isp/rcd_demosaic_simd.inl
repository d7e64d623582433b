// One RCD tile on vectors of RCD_LANES floats, included by one source file per instruction set
// (RCD_NS names its namespace). Each lane runs the scalar tile body's formulas in the same order
// of operations, except that quotients are taken as a product with a refined reciprocal
// estimate: a few units in the last place from the scalar quotient. The work planes have padded
// rows: lanes past an area's end compute on stale scratch and are never stored where they could
// be read.
// Nothing here may call an inline function shared with other files (std:: templates included):
// the linker could keep this file's wider copy for everyone.

#include "isp/rcd_demosaic_simd.h"

#include <immintrin.h>

namespace lumo {
namespace isp {
namespace rcd_simd {
namespace RCD_NS {
namespace {

constexpr int L = RCD_LANES;
typedef float vf __attribute__((vector_size(L * 4)));
typedef int vi __attribute__((vector_size(L * 4)));
typedef unsigned int vu32 __attribute__((vector_size(L * 4)));
typedef unsigned long long vu64 __attribute__((vector_size(L * 4)));
// Lane orders that pair the lanes of two vectors: a0 b0 a1 b1 ... over the first half of the
// lanes, then over the second.
#if RCD_LANES == 8
constexpr vu32 kLow = {0, 8, 1, 9, 2, 10, 3, 11}, kHigh = {4, 12, 5, 13, 6, 14, 7, 15};
#else
constexpr vu32 kLow = {0, 4, 1, 5}, kHigh = {2, 6, 3, 7};
#endif

// Lanes of a and b (b's numbered from L on) in the order idx names. clang has no
// __builtin_shuffle with a vector of indices; the lane loop gives the same lanes.
inline vu32 Shuffle2(vu32 a, vu32 b, vu32 idx) {
#if defined(__clang__)
  vu32 r;
  for (int i = 0; i < L; ++i) r[i] = idx[i] < static_cast<unsigned>(L) ? a[idx[i]] : b[idx[i] - L];
  return r;
#else
  return __builtin_shuffle(a, b, idx);
#endif
}

inline vf Load(const float* p) {
  vf v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, vf v) { __builtin_memcpy(p, &v, sizeof v); }
inline vf Splat(float f) { return vf{} + f; }
inline vf Select(vi mask, vf a, vf b) { return (vf)(((vi)a & mask) | ((vi)b & ~mask)); }
inline vf Abs(vf v) { return (vf)((vi)v & 0x7fffffff); }
// std::max(a, b) and std::min(a, b), NaNs included.
inline vf Max(vf a, vf b) { return Select(a < b, b, a); }
inline vf Min(vf a, vf b) { return Select(b < a, b, a); }
inline vf Clamp01(vf v) { return Max(Splat(0.f), Min(Splat(1.f), v)); }
// a / b as a times the reciprocal estimate of b after one Newton step (relative error about
// 2^-22). Every denominator here is at least eps or epssq, so the estimate never meets zero.
inline vf Rcp(vf b) {
#if RCD_LANES == 8
  const vf r = (vf)_mm256_rcp_ps((__m256)b);
#else
  const vf r = (vf)_mm_rcp_ps((__m128)b);
#endif
  return r * (Splat(2.f) - b * r);
}
inline vf Div(vf a, vf b) { return a * Rcp(b); }
inline int IMax(int a, int b) { return a < b ? b : a; }
inline int IMin(int a, int b) { return b < a ? b : a; }
inline int Fc(int row, int col, uint32_t filter) {
  return static_cast<int>((filter >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3);
}

// Lanes k + 0 .. k + L - 1 that lie before k1.
inline vi Before(int k, int k1) {
  vi iota;
  for (int j = 0; j < L; ++j) iota[j] = j;
  return iota < (k1 - k);
}

void RunTile(const TileJob& job) {
  constexpr int kApron = 8;
  const int X0 = IMax(0, job.x - kApron), X1 = IMin(job.cols, job.x + job.width + kApron);
  const int Y0 = IMax(0, job.y - kApron), Y1 = IMin(job.rows, job.y + job.height + kApron);
  const ptrdiff_t Hs = HalfStride(X1 - X0);
  const ptrdiff_t S = 2 * Hs;
  const ptrdiff_t P = S * (job.height + 16 + 2 * kPadRows);
  const ptrdiff_t origin = kPadRows * S + kHalfPad;
  float* const cfa = job.scratch + origin;
  float* const lpf = cfa + P;
  float* const vh_dir = cfa + 2 * P;
  float* const pq_dir = cfa + 3 * P;
  float* const bgr[3] = {cfa + 4 * P, cfa + 5 * P, cfa + 6 * P};
  float* const hp1 = cfa + 7 * P;
  float* const hp2 = cfa + 8 * P;
  const uint32_t filter = job.filter;
  const float M = job.maxValue;
  const vf eps = Splat(job.eps), epssq = Splat(job.epssq), one = Splat(1.f);
  // Window columns are counted from X0, which is even, so a column's parity is its image one.
  auto at = [S, Hs, X0, Y0](int y, int x) {
    const int u = x - X0;
    return static_cast<ptrdiff_t>(y - Y0) * S + (u & 1) * Hs + (u >> 1);
  };
  auto pix = [S, Hs, Y0](int y, int p, int k) {
    return static_cast<ptrdiff_t>(y - Y0) * S + p * Hs + k;
  };
  // From a pixel of column parity p to the one dx columns away in the same row.
  auto nb = [Hs](int p, int dx) -> ptrdiff_t {
    return (((p + dx) & 1) - p) * Hs + ((p + dx) >> 1);
  };
  // The half-row indices [k0, k1) of the columns of parity p in [x0, x1).
  auto span = [X0](int x0, int x1, int p, int* k0, int* k1) {
    *k0 = (x0 - X0 - p + 1) >> 1;
    *k1 = (x1 - X0 - p + 1) >> 1;
  };
  // The parity of the red or blue columns of a row.
  auto site_parity = [filter, X0](int y) { return Fc(y, X0, filter) == 1 ? 1 : 0; };
  const int ax0 = X0 + 4, ax1 = X1 - 4, ay0 = Y0 + 4, ay1 = Y1 - 4;
  struct Area {
    int x0, x1, y0, y1;
  };
  auto around = [&](int margin) {
    return Area{IMax(ax0, job.x + 2 - margin), IMin(ax1, job.x + job.width - 2 + margin),
                IMax(ay0, job.y + 2 - margin), IMin(ay1, job.y + job.height - 2 + margin)};
  };
  const Area g_area = around(5), x_area = around(3), rb_area = around(0);

  // Fill: the normalised samples, each in its own colour's plane, the other planes 0. A tile
  // whose window the image does not cut reads the other planes only where a step has written
  // them, so it leaves out the zeros.
  const bool cut = X0 != job.x - kApron || X1 != job.x + job.width + kApron ||
                   Y0 != job.y - kApron || Y1 != job.y + job.height + kApron;
  for (int y = Y0; y < Y1; ++y) {
    const uint16_t* r = job.raw + y * job.rawStep;
    const int own[2] = {2 - Fc(y, X0, filter), 2 - Fc(y, X0 + 1, filter)};
    int x = X0;
    for (int k = 0; x + 2 * L <= X1; k += L, x += 2 * L) {
      vu32 pairs;
      __builtin_memcpy(&pairs, r + x, sizeof pairs);
      const vf v[2] = {__builtin_convertvector((vi)(pairs & 0xffffu), vf) / Splat(M),
                       __builtin_convertvector((vi)(pairs >> 16), vf) / Splat(M)};
      for (int p = 0; p < 2; ++p) {
        const ptrdiff_t i = pix(y, p, k);
        Store(cfa + i, v[p]);
        Store(bgr[own[p]] + i, v[p]);
        if (cut) {
          for (int ch = 0; ch < 3; ++ch) {
            if (ch != own[p]) Store(bgr[ch] + i, Splat(0.f));
          }
        }
      }
    }
    for (; x < X1; ++x) {
      const float v = r[x] / M;
      const ptrdiff_t i = at(y, x);
      cfa[i] = v;
      for (int ch = 0; ch < 3; ++ch) bgr[ch][i] = 0.f;
      bgr[2 - Fc(y, x, filter)][i] = v;
    }
  }
  // The discrimination maps read 0.5 one pixel around the area they are computed on.
  if (ax0 < ax1 && ay0 < ay1) {
    for (int y = ay0 - 1; y <= ay1; ++y) {
      const bool edge_row = y == ay0 - 1 || y == ay1;
      for (int x = ax0 - 1; x <= ax1; ++x) {
        if (!edge_row && x == ax0) x = ax1;
        vh_dir[at(y, x)] = 0.5f;
        pq_dir[at(y, x)] = 0.5f;
      }
    }
  }

  // High-pass response along (dy, dx) over rows [y0, y1) and columns [x0, x1).
  auto high_pass = [&](float* hp, int dy, int dx, int y0, int y1, int x0, int x1) {
    for (int p = 0; p < 2; ++p) {
      ptrdiff_t o[7];
      for (int j = -3; j <= 3; ++j) o[j + 3] = j * dy * S + nb(p, j * dx);
      int k0, k1;
      span(x0, x1, p, &k0, &k1);
      for (int y = y0; y < y1; ++y) {
        for (int k = k0; k < k1; k += L) {
          const float* c = cfa + pix(y, p, k);
          const vf v = Load(c + o[0]) - Splat(3.f) * Load(c + o[1]) - Load(c + o[2]) +
                       Splat(6.f) * Load(c + o[3]) - Load(c + o[4]) -
                       Splat(3.f) * Load(c + o[5]) + Load(c + o[6]);
          Store(hp + pix(y, p, k), v);
        }
      }
    }
  };
  // d1 / (d1 + d2) of the statistics of hp1 along (dy1, dx1) and hp2 along (dy2, dx2).
  auto discrimination = [&](float* dir, int dy1, int dx1, int dy2, int dx2, const Area& a) {
    for (int p = 0; p < 2; ++p) {
      const ptrdiff_t a_back = -dy1 * S + nb(p, -dx1), a_fwd = dy1 * S + nb(p, dx1);
      const ptrdiff_t b_back = -dy2 * S + nb(p, -dx2), b_fwd = dy2 * S + nb(p, dx2);
      int k0, k1;
      span(a.x0, a.x1, p, &k0, &k1);
      for (int y = a.y0; y < a.y1; ++y) {
        for (int k = k0; k < k1; k += L) {
          const ptrdiff_t i = pix(y, p, k);
          const vf a0 = Load(hp1 + i + a_back), a1 = Load(hp1 + i), a2 = Load(hp1 + i + a_fwd);
          const vf b0 = Load(hp2 + i + b_back), b1 = Load(hp2 + i), b2 = Load(hp2 + i + b_fwd);
          const vf v = Max(epssq, a0 * a0 + a1 * a1 + a2 * a2);
          const vf h = Max(epssq, b0 * b0 + b1 * b1 + b2 * b2);
          Store(dir + i, Select(Before(k, k1), Div(v, v + h), Load(dir + i)));
        }
      }
    }
  };
  // The central value of a discrimination map, or the mean of its four diagonal neighbours
  // when that is the more decided of the two.
  auto discriminate = [S](const float* d, ptrdiff_t west, ptrdiff_t east) {
    const vf v = Load(d);
    const vf n = Splat(0.25f) * (Load(d - S + west) + Load(d - S + east) + Load(d + S + west) +
                                 Load(d + S + east));
    return Select(Abs(Splat(0.5f) - v) < Abs(Splat(0.5f) - n), n, v);
  };

  high_pass(hp1, 1, 0, ay0 - 1, ay1 + 1, ax0, ax1);
  high_pass(hp2, 0, 1, ay0, ay1, ax0 - 1, ax1 + 1);
  discrimination(vh_dir, 1, 0, 0, 1, Area{ax0, ax1, ay0, ay1});

  // Low-pass image, where the green estimates read it.
  const Area lpf_area{g_area.x0 - 2, g_area.x1 + 2, g_area.y0 - 2, g_area.y1 + 2};
  for (int p = 0; p < 2; ++p) {
    const ptrdiff_t w = nb(p, -1), e = nb(p, 1);
    int k0, k1;
    span(lpf_area.x0, lpf_area.x1, p, &k0, &k1);
    for (int y = lpf_area.y0; y < lpf_area.y1; ++y) {
      for (int k = k0; k < k1; k += L) {
        const float* c = cfa + pix(y, p, k);
        const vf v = Splat(0.25f) * Load(c) +
                     Splat(0.125f) * (Load(c - S) + Load(c + S) + Load(c + w) + Load(c + e)) +
                     Splat(0.0625f) * (Load(c - S + w) + Load(c - S + e) + Load(c + S + w) +
                                       Load(c + S + e));
        Store(lpf + pix(y, p, k), v);
      }
    }
  }

  // Green at red and blue sites.
  float* const G = bgr[1];
  for (int y = g_area.y0; y < g_area.y1; ++y) {
    const int p = site_parity(y);
    const ptrdiff_t w1 = nb(p, -1), w2 = nb(p, -2), w3 = nb(p, -3), w4 = nb(p, -4);
    const ptrdiff_t e1 = nb(p, 1), e2 = nb(p, 2), e3 = nb(p, 3), e4 = nb(p, 4);
    int k0, k1;
    span(g_area.x0, g_area.x1, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const ptrdiff_t i = pix(y, p, k);
      const float* c = cfa + i;
      const float* l = lpf + i;
      const vf c0 = Load(c);
      const vf cn1 = Load(c - S), cn2 = Load(c - 2 * S);
      const vf cn3 = Load(c - 3 * S), cn4 = Load(c - 4 * S);
      const vf cs1 = Load(c + S), cs2 = Load(c + 2 * S);
      const vf cs3 = Load(c + 3 * S), cs4 = Load(c + 4 * S);
      const vf cw1 = Load(c + w1), cw2 = Load(c + w2), cw3 = Load(c + w3), cw4 = Load(c + w4);
      const vf ce1 = Load(c + e1), ce2 = Load(c + e2), ce3 = Load(c + e3), ce4 = Load(c + e4);
      const vf disc = discriminate(vh_dir + i, w1, e1);
      const vf n_grad = eps + Abs(cn1 - cs1) + Abs(c0 - cn2) + Abs(cn1 - cn3) + Abs(cn2 - cn4);
      const vf s_grad = eps + Abs(cs1 - cn1) + Abs(c0 - cs2) + Abs(cs1 - cs3) + Abs(cs2 - cs4);
      const vf w_grad = eps + Abs(cw1 - ce1) + Abs(c0 - cw2) + Abs(cw1 - cw3) + Abs(cw2 - cw4);
      const vf e_grad = eps + Abs(ce1 - cw1) + Abs(c0 - ce2) + Abs(ce1 - ce3) + Abs(ce2 - ce4);
      const vf l0 = Load(l);
      const vf ln = Load(l - 2 * S), ls = Load(l + 2 * S), lw = Load(l + w2), le = Load(l + e2);
      const vf n_est = cn1 * (one + Div(l0 - ln, eps + l0 + ln));
      const vf s_est = cs1 * (one + Div(l0 - ls, eps + l0 + ls));
      const vf w_est = cw1 * (one + Div(l0 - lw, eps + l0 + lw));
      const vf e_est = ce1 * (one + Div(l0 - le, eps + l0 + le));
      const vf v_est = Div(s_grad * n_est + n_grad * s_est, n_grad + s_grad);
      const vf h_est = Div(w_grad * e_est + e_grad * w_est, e_grad + w_grad);
      const vf g = Clamp01(disc * h_est + (one - disc) * v_est);
      Store(G + i, Select(Before(k, k1), g, Load(G + i)));
    }
  }

  // Diagonal discrimination, where the estimates of the opposite colour read it: cells of the
  // estimate area outside it are never read, its ring keeps 0.5.
  const Area pq_area{IMax(ax0, x_area.x0 - 1), IMin(ax1, x_area.x1 + 1),
                     IMax(ay0, x_area.y0 - 1), IMin(ay1, x_area.y1 + 1)};
  high_pass(hp1, 1, 1, pq_area.y0 - 1, pq_area.y1 + 1, pq_area.x0 - 1, pq_area.x1 + 1);
  high_pass(hp2, 1, -1, pq_area.y0 - 1, pq_area.y1 + 1, pq_area.x0 - 1, pq_area.x1 + 1);
  discrimination(pq_dir, 1, 1, 1, -1, pq_area);

  // Blue at red sites and red at blue sites: every red or blue site of a row has one colour.
  for (int y = x_area.y0; y < x_area.y1; ++y) {
    const int p = site_parity(y);
    float* const Xp = bgr[Fc(y, X0 + p, filter)];
    const ptrdiff_t nw = -S + nb(p, -1), ne = -S + nb(p, 1), sw = S + nb(p, -1), se = S + nb(p, 1);
    const ptrdiff_t nw2 = -2 * S + nb(p, -2), ne2 = -2 * S + nb(p, 2);
    const ptrdiff_t sw2 = 2 * S + nb(p, -2), se2 = 2 * S + nb(p, 2);
    const ptrdiff_t nw3 = -3 * S + nb(p, -3), ne3 = -3 * S + nb(p, 3);
    const ptrdiff_t sw3 = 3 * S + nb(p, -3), se3 = 3 * S + nb(p, 3);
    int k0, k1;
    span(x_area.x0, x_area.x1, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const ptrdiff_t i = pix(y, p, k);
      const float* X = Xp + i;
      const float* g = G + i;
      const vf disc = discriminate(pq_dir + i, nb(p, -1), nb(p, 1));
      const vf xnw = Load(X + nw), xne = Load(X + ne), xsw = Load(X + sw), xse = Load(X + se);
      const vf g0 = Load(g);
      const vf nw_grad = eps + Abs(xnw - xse) + Abs(xnw - Load(X + nw3)) + Abs(g0 - Load(g + nw2));
      const vf ne_grad = eps + Abs(xne - xsw) + Abs(xne - Load(X + ne3)) + Abs(g0 - Load(g + ne2));
      const vf sw_grad = eps + Abs(xsw - xne) + Abs(xsw - Load(X + sw3)) + Abs(g0 - Load(g + sw2));
      const vf se_grad = eps + Abs(xse - xnw) + Abs(xse - Load(X + se3)) + Abs(g0 - Load(g + se2));
      const vf nw_est = xnw - Load(g + nw), ne_est = xne - Load(g + ne);
      const vf sw_est = xsw - Load(g + sw), se_est = xse - Load(g + se);
      const vf p_est = Div(nw_grad * se_est + se_grad * nw_est, nw_grad + se_grad);
      const vf q_est = Div(ne_grad * sw_est + sw_grad * ne_est, ne_grad + sw_grad);
      const vf v = Clamp01(g0 + (one - disc) * p_est + disc * q_est);
      Store(Xp + i, Select(Before(k, k1), v, Load(Xp + i)));
    }
  }

  // Red and blue at green sites.
  for (int y = rb_area.y0; y < rb_area.y1; ++y) {
    const int p = 1 - site_parity(y);
    const ptrdiff_t w1 = nb(p, -1), w2 = nb(p, -2), w3 = nb(p, -3);
    const ptrdiff_t e1 = nb(p, 1), e2 = nb(p, 2), e3 = nb(p, 3);
    int k0, k1;
    span(rb_area.x0, rb_area.x1, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const ptrdiff_t i = pix(y, p, k);
      const float* g = G + i;
      const vf disc = discriminate(vh_dir + i, w1, e1);
      const vf g0 = Load(g);
      const vf dn = Abs(g0 - Load(g - 2 * S)), ds = Abs(g0 - Load(g + 2 * S));
      const vf dw = Abs(g0 - Load(g + w2)), de = Abs(g0 - Load(g + e2));
      const vf gn = Load(g - S), gs = Load(g + S), gw = Load(g + w1), ge = Load(g + e1);
      const vi store = Before(k, k1);
      for (int ch = 0; ch < 3; ch += 2) {
        const float* X = bgr[ch] + i;
        const vf xn = Load(X - S), xs = Load(X + S), xw = Load(X + w1), xe = Load(X + e1);
        const vf n_grad = eps + dn + Abs(xn - xs) + Abs(xn - Load(X - 3 * S));
        const vf s_grad = eps + ds + Abs(xs - xn) + Abs(xs - Load(X + 3 * S));
        const vf w_grad = eps + dw + Abs(xw - xe) + Abs(xw - Load(X + w3));
        const vf e_grad = eps + de + Abs(xe - xw) + Abs(xe - Load(X + e3));
        const vf n_est = xn - gn, s_est = xs - gs, w_est = xw - gw, e_est = xe - ge;
        const vf v_est = Div(n_grad * s_est + s_grad * n_est, n_grad + s_grad);
        const vf h_est = Div(e_grad * w_est + w_grad * e_est, e_grad + w_grad);
        const vf v = Clamp01(g0 + (one - disc) * v_est + disc * h_est);
        Store(bgr[ch] + i, Select(store, v, Load(bgr[ch] + i)));
      }
    }
  }

  // Output of the tile's inner part: each pixel's three 16-bit values and the first of the
  // pixel after it as one 8-byte store, so both parities are made in one step; the last pixel
  // of a row stores its 6 bytes alone, the next one is not this tile's.
  const int w = job.width, h = job.height;
  if (h <= 4 || w < 5) return;
  const int c0 = job.rgb ? 2 : 0;
  const vf Mv = Splat(M), half = Splat(0.5f), zero = Splat(0.f);
  const float* const ordered[3] = {bgr[c0], bgr[1], bgr[2 - c0]};
  auto to16 = [&](const float* q) {
    const vf f = Min(Mv, Load(q) * Mv + half);
    return (vu32)__builtin_convertvector(Select(f < zero, zero, f), vi);
  };
  const int xb = job.x + 2, xe = job.x + w - 2;
  const int kb = (xb - X0) >> 1, ke = (xe - X0 + 1) >> 1;
  for (int y = job.y + 2; y < job.y + h - 2; ++y) {
    uint16_t* o = job.out + y * job.outStep;
    auto put = [&](int x, unsigned lo, unsigned hi) {
      if (x < xb || x >= xe) return;
      uint16_t* px = o + 3 * x;
      if (x + 1 < xe) {
        const unsigned long long word = lo | static_cast<unsigned long long>(hi) << 32;
        __builtin_memcpy(px, &word, sizeof word);
      } else {
        const unsigned short last = static_cast<unsigned short>(hi);
        __builtin_memcpy(px, &lo, sizeof lo);
        __builtin_memcpy(px + 2, &last, sizeof last);
      }
    };
    for (int k = kb; k < ke; k += L) {
      const ptrdiff_t ie = pix(y, 0, k), io = pix(y, 1, k);
      const vu32 e0 = to16(ordered[0] + ie), e1 = to16(ordered[1] + ie), e2 = to16(ordered[2] + ie);
      const vu32 o0 = to16(ordered[0] + io), o1 = to16(ordered[1] + io), o2 = to16(ordered[2] + io);
      const vu32 next0 = to16(ordered[0] + ie + 1);
      const vu32 elo = e0 | e1 << 16, ehi = e2 | o0 << 16;
      const vu32 olo = o0 | o1 << 16, ohi = o2 | next0 << 16;
      const int x0 = X0 + 2 * k;
      if (x0 >= xb && x0 + 2 * L < xe) {
        // The words of the pixels in order of their lanes, first and second half.
        const vu64 ew[2] = {(vu64)Shuffle2(elo, ehi, kLow), (vu64)Shuffle2(elo, ehi, kHigh)};
        const vu64 ow[2] = {(vu64)Shuffle2(olo, ohi, kLow), (vu64)Shuffle2(olo, ohi, kHigh)};
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
          const unsigned long long a = ew[j / (L / 2)][j % (L / 2)];
          const unsigned long long b = ow[j / (L / 2)][j % (L / 2)];
          __builtin_memcpy(o + 3 * (x0 + 2 * j), &a, sizeof a);
          __builtin_memcpy(o + 3 * (x0 + 2 * j + 1), &b, sizeof b);
        }
        continue;
      }
      for (int j = 0; j < L; ++j) {
        put(x0 + 2 * j, elo[j], ehi[j]);
        put(x0 + 2 * j + 1, olo[j], ohi[j]);
      }
    }
  }
}

}  // namespace
}  // namespace RCD_NS
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
