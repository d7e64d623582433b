// RCD over a band of whole rows on vectors of RCD_LANES floats, included by one source file per
// instruction set (RCD_NS names its namespace). One pass runs down the band: each new raw row
// moves every step one row on, so each work row is made once and read while it is still in
// cache, and nothing is recomputed in tile aprons.
// The direction maps are computed in the scalar body's order of operations with true
// quotients, so the choices between the directions are the scalar ones. The estimates are
// rearranged to take one refined reciprocal estimate per value instead of up to six quotients:
// their results stay within a few units in the last place of the scalar ones.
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

inline vf Load(const float* p) {
  vf v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, vf v) { __builtin_memcpy(p, &v, sizeof v); }
inline vf Splat(float f) { return vf{} + f; }
inline vf Select(vi mask, vf a, vf b) { return (vf)(((vi)a & mask) | ((vi)b & ~mask)); }
inline vf Abs(vf v) { return (vf)((vi)v & 0x7fffffff); }
// std::min(a, b) and std::max(a, b), NaNs included: the instructions return their second
// operand when the comparison fails.
#if RCD_LANES == 16
// The masked forms with every lane on: the plain ones start from an undefined vector, which
// the compiler takes for a read of an uninitialised one.
inline vf Min(vf a, vf b) { return (vf)_mm512_mask_min_ps((__m512)a, 0xffff, (__m512)b, (__m512)a); }
inline vf Max(vf a, vf b) { return (vf)_mm512_mask_max_ps((__m512)a, 0xffff, (__m512)b, (__m512)a); }
inline vf RcpEstimate(vf b) { return (vf)_mm512_mask_rcp14_ps((__m512)b, 0xffff, (__m512)b); }
#elif RCD_LANES == 8
inline vf Min(vf a, vf b) { return (vf)_mm256_min_ps((__m256)b, (__m256)a); }
inline vf Max(vf a, vf b) { return (vf)_mm256_max_ps((__m256)b, (__m256)a); }
inline vf RcpEstimate(vf b) { return (vf)_mm256_rcp_ps((__m256)b); }
#else
inline vf Min(vf a, vf b) { return (vf)_mm_min_ps((__m128)b, (__m128)a); }
inline vf Max(vf a, vf b) { return (vf)_mm_max_ps((__m128)b, (__m128)a); }
inline vf RcpEstimate(vf b) { return (vf)_mm_rcp_ps((__m128)b); }
#endif
inline vf Clamp01(vf v) { return Max(Splat(0.f), Min(Splat(1.f), v)); }
// 1 / b from the reciprocal estimate after one Newton step (relative error about 2^-22). Every
// denominator here is a sum or product of terms at least eps, and with the maximum value at
// least 1 none reaches the float range's ends.
inline vf Rcp(vf b) {
  const vf r = RcpEstimate(b);
  return r * (Splat(2.f) - b * r);
}
inline int Fc(int row, int col, uint32_t filter) {
  return static_cast<int>((filter >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3);
}

// A number as a type, to pick a loop's form at compile time.
template <int N>
struct Int {
  static constexpr int value = N;
};

// Lanes k + 0 .. k + L - 1 that lie before k1.
inline vi Before(int k, int k1) {
  vi iota;
  for (int j = 0; j < L; ++j) iota[j] = j;
  return iota < (k1 - k);
}
// Stores the lanes before k1 only: the rest of the row keeps the value its readers expect there.
inline void StoreBefore(float* p, vf v, int k, int k1) {
  if (k + L <= k1) {
    Store(p, v);
  } else {
    Store(p, Select(Before(k, k1), v, Load(p)));
  }
}

// A ring of work rows; row(r) points at the first column of the row's first half.
struct Ring {
  float* base;
  ptrdiff_t stride;
  int mask;
  float* row(int r) const { return base + static_cast<ptrdiff_t>(r & mask) * stride; }
};

// The half-row indices [k0, k1) of the columns of parity p in [x0, x1).
constexpr void Span(int x0, int x1, int p, int* k0, int* k1) {
  *k0 = (x0 - p + 1) >> 1;
  *k1 = (x1 - p + 1) >> 1;
}
// From a column of parity p to the one dx columns away: its half and its index offset.
constexpr int HalfOf(int p, int dx) { return (p + dx) & 1; }
constexpr int Shift(int p, int dx) { return (p + dx) >> 1; }

#if RCD_LANES >= 8
// Byte masks that turn three 16-bit channel vectors (each 128-bit lane: even pixels 0..3, then
// odd pixels 0..3 of eight) into the 48 interleaved bytes of those eight pixels, three blocks of
// 16 bytes, one mask per block and channel.
struct InterleaveMasks {
  __m256i m[3][3];
  InterleaveMasks() {
    for (int b = 0; b < 3; ++b) {
      for (int s = 0; s < 3; ++s) {
        alignas(32) signed char bytes[32];
        for (int j = 0; j < 16; ++j) {
          const int w = 8 * b + j / 2, pixel = w / 3;
          const int pos = pixel % 2 == 0 ? pixel / 2 : 4 + pixel / 2;
          bytes[j] = w % 3 == s ? static_cast<signed char>(2 * pos + (j & 1)) : -128;
          bytes[16 + j] = bytes[j];
        }
        m[b][s] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
      }
    }
  }
};
#endif

void RunBand(const BandJob& job) {
  const int W = job.cols, H = job.rows;
  const uint32_t filter = job.filter;
  const float M = job.maxValue;
  const ptrdiff_t Hs = HalfStride(W);
  const vf eps = Splat(job.eps), epssq = Splat(job.epssq), one = Splat(1.f);

  // The rings; their half rows add up to kHalfRows. Full rows hold both halves, half rows only
  // the red and blue columns of their row.
  float* next = job.scratch;
  auto take = [&](int count, int halves) {
    const Ring r{next + kHalfPad, halves * Hs, count - 1};
    next += static_cast<ptrdiff_t>(count) * halves * Hs;
    return r;
  };
  const Ring cfa = take(16, 2);  // samples / maximum
  const Ring vh = take(8, 2);    // vertical against horizontal, 0.5 where not computed
  const Ring pq = take(8, 1);    // the two diagonals, 0.5 where not computed
  float* const halves_end = next;
  const Ring hv2 = take(4, 2);  // squared vertical high-pass
  const Ring hh2 = take(1, 2);  // squared horizontal high-pass of one row
  const Ring lpf = take(8, 1);  // low-pass image
  const Ring hp2 = take(4, 1);  // squared diagonal high-passes
  const Ring hq2 = take(4, 1);
  const Ring gc = take(8, 1);  // green at red and blue sites, 0 where not computed
  const Ring xo = take(8, 1);  // the opposite colour at red and blue sites, 0 where not computed
  if (!job.resume) {
    float* p = job.scratch;
    for (; p < halves_end; ++p) *p = 0.5f;
    for (float* end = job.scratch + ScratchFloats(W); p < end; ++p) *p = 0.f;
  }

  // The parity of the red and blue columns of a row, and their colour.
  auto site_parity = [filter](int y) { return Fc(y, 0, filter) == 1 ? 1 : 0; };
  auto fill_row = [&](const Ring& ring, int r, int halves, float value) {
    float* p = ring.row(r) - kHalfPad;
    for (ptrdiff_t i = 0; i < halves * Hs; ++i) p[i] = value;
  };

  // Samples of row t.
  auto load_row = [&](int t) {
    float* row = cfa.row(t);
    const uint16_t* r = job.raw + t * job.rawStep;
    const vf Mv = Splat(M);
    // The steps between two loads are long enough for the hardware to lose the stream: ask for
    // the row after next now.
    const char* ahead = reinterpret_cast<const char*>(r + 2 * job.rawStep);
    const int ahead_bytes = t + 2 < H ? 2 * W : 0;
    for (int b = 0; b < ahead_bytes; b += 64) __builtin_prefetch(ahead + b);
    int x = 0, k = 0;
    for (; x + 2 * L <= W; x += 2 * L, k += L) {
      vu32 pairs;
      __builtin_memcpy(&pairs, r + x, sizeof pairs);
      Store(row + k, __builtin_convertvector((vi)(pairs & 0xffffu), vf) / Mv);
      Store(row + Hs + k, __builtin_convertvector((vi)(pairs >> 16), vf) / Mv);
    }
    for (; x < W; ++x) row[(x & 1) * Hs + (x >> 1)] = r[x] / M;
  };

  // Seven-tap high-pass c[-3] - 3 c[-2] - c[-1] + 6 c[0] - c[1] - 3 c[2] + c[3], squared.
  auto high_pass2 = [](const float* const* c, int k) {
    const vf v = Load(c[0] + k) - Splat(3.f) * Load(c[1] + k) - Load(c[2] + k) +
                 Splat(6.f) * Load(c[3] + k) - Load(c[4] + k) - Splat(3.f) * Load(c[5] + k) +
                 Load(c[6] + k);
    return v * v;
  };

  // Squared vertical high-pass of row r, columns [4, W - 4).
  auto vertical_hp = [&](int r) {
    for (int h = 0; h < 2; ++h) {
      const float* c[7];
      for (int j = 0; j < 7; ++j) c[j] = cfa.row(r + j - 3) + h * Hs;
      float* out = hv2.row(r) + h * Hs;
      int k0, k1;
      Span(4, W - 4, h, &k0, &k1);
      for (int k = k0; k < k1; k += L) Store(out + k, high_pass2(c, k));
    }
  };

  // Vertical against horizontal at row r, columns [4, W - 4).
  auto vh_row = [&](int r) {
    float* hh = hh2.row(0);
    for (int h = 0; h < 2; ++h) {
      const float* c[7];
      for (int j = 0; j < 7; ++j) c[j] = cfa.row(r) + HalfOf(h, j - 3) * Hs + Shift(h, j - 3);
      int k0, k1;
      Span(3, W - 3, h, &k0, &k1);
      for (int k = k0; k < k1; k += L) Store(hh + h * Hs + k, high_pass2(c, k));
    }
    for (int h = 0; h < 2; ++h) {
      const float* a0 = hv2.row(r - 1) + h * Hs;
      const float* a1 = hv2.row(r) + h * Hs;
      const float* a2 = hv2.row(r + 1) + h * Hs;
      const float* b0 = hh + HalfOf(h, -1) * Hs + Shift(h, -1);
      const float* b1 = hh + h * Hs;
      const float* b2 = hh + HalfOf(h, 1) * Hs + Shift(h, 1);
      float* out = vh.row(r) + h * Hs;
      int k0, k1;
      Span(4, W - 4, h, &k0, &k1);
      for (int k = k0; k < k1; k += L) {
        const vf v = Max(epssq, Load(a0 + k) + Load(a1 + k) + Load(a2 + k));
        const vf hz = Max(epssq, Load(b0 + k) + Load(b1 + k) + Load(b2 + k));
        StoreBefore(out + k, v / (v + hz), k, k1);
      }
    }
  };

  // Low-pass image at the red and blue sites of row r, columns [2, W - 2).
  auto lpf_row_at = [&](int r, auto parity) {
    constexpr int p = decltype(parity)::value, q = 1 - p;
    const float* c0 = cfa.row(r) + p * Hs;
    const float* cn = cfa.row(r - 1) + p * Hs;
    const float* cs = cfa.row(r + 1) + p * Hs;
    const float* cw = cfa.row(r) + q * Hs + Shift(p, -1);
    const float* ce = cfa.row(r) + q * Hs + Shift(p, 1);
    const float* cnw = cfa.row(r - 1) + q * Hs + Shift(p, -1);
    const float* cne = cfa.row(r - 1) + q * Hs + Shift(p, 1);
    const float* csw = cfa.row(r + 1) + q * Hs + Shift(p, -1);
    const float* cse = cfa.row(r + 1) + q * Hs + Shift(p, 1);
    float* out = lpf.row(r);
    int k0, k1;
    Span(2, W - 2, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const vf v = Splat(0.25f) * Load(c0 + k) +
                   Splat(0.125f) * (Load(cn + k) + Load(cs + k) + Load(cw + k) + Load(ce + k)) +
                   Splat(0.0625f) * (Load(cnw + k) + Load(cne + k) + Load(csw + k) + Load(cse + k));
      Store(out + k, v);
    }
  };
  auto lpf_row = [&](int r) {
    site_parity(r) ? lpf_row_at(r, Int<1>()) : lpf_row_at(r, Int<0>());
  };

  // Squared diagonal high-passes at the red and blue sites of row r, columns [3, W - 3).
  auto diagonal_hp_at = [&](int r, auto parity) {
    constexpr int p = decltype(parity)::value;
    const float* cp[7];
    const float* cq[7];
    for (int j = -3; j <= 3; ++j) {
      cp[j + 3] = cfa.row(r + j) + HalfOf(p, j) * Hs + Shift(p, j);
      cq[j + 3] = cfa.row(r + j) + HalfOf(p, -j) * Hs + Shift(p, -j);
    }
    float* op = hp2.row(r);
    float* oq = hq2.row(r);
    int k0, k1;
    Span(3, W - 3, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      Store(op + k, high_pass2(cp, k));
      Store(oq + k, high_pass2(cq, k));
    }
  };
  auto diagonal_hp = [&](int r) {
    site_parity(r) ? diagonal_hp_at(r, Int<1>()) : diagonal_hp_at(r, Int<0>());
  };

  // The two diagonals against each other at the red and blue sites of row r, columns [4, W - 4).
  auto pq_row_at = [&](int r, auto parity) {
    constexpr int p = decltype(parity)::value;
    const float* a0 = hp2.row(r - 1) + Shift(p, -1);
    const float* a1 = hp2.row(r);
    const float* a2 = hp2.row(r + 1) + Shift(p, 1);
    const float* b0 = hq2.row(r - 1) + Shift(p, 1);
    const float* b1 = hq2.row(r);
    const float* b2 = hq2.row(r + 1) + Shift(p, -1);
    float* out = pq.row(r);
    int k0, k1;
    Span(4, W - 4, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const vf v = Max(epssq, Load(a0 + k) + Load(a1 + k) + Load(a2 + k));
      const vf h = Max(epssq, Load(b0 + k) + Load(b1 + k) + Load(b2 + k));
      StoreBefore(out + k, v / (v + h), k, k1);
    }
  };
  auto pq_row = [&](int r) {
    site_parity(r) ? pq_row_at(r, Int<1>()) : pq_row_at(r, Int<0>());
  };

  // The central value of a direction map, or the mean of its four diagonal neighbours when
  // that is the more decided of the two.
  auto discriminate = [](vf v, vf nw, vf ne, vf sw, vf se) {
    const vf n = Splat(0.25f) * (nw + ne + sw + se);
    return Select(Abs(Splat(0.5f) - v) < Abs(Splat(0.5f) - n), n, v);
  };

  // Green at the red and blue sites of row r, columns [4, W - 4).
  auto green_row_at = [&](int r, auto parity) {
    constexpr int p = decltype(parity)::value, q = 1 - p;
    const float* cv[9];
    const float* ch[9];
    for (int j = -4; j <= 4; ++j) {
      cv[j + 4] = cfa.row(r + j) + p * Hs;
      ch[j + 4] = cfa.row(r) + HalfOf(p, j) * Hs + Shift(p, j);
    }
    const float* d0 = vh.row(r) + p * Hs;
    const float* dnw = vh.row(r - 1) + q * Hs + Shift(p, -1);
    const float* dne = vh.row(r - 1) + q * Hs + Shift(p, 1);
    const float* dsw = vh.row(r + 1) + q * Hs + Shift(p, -1);
    const float* dse = vh.row(r + 1) + q * Hs + Shift(p, 1);
    const float* l0p = lpf.row(r);
    const float* lnp = lpf.row(r - 2);
    const float* lsp = lpf.row(r + 2);
    float* out = gc.row(r);
    int k0, k1;
    Span(4, W - 4, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const vf c0 = Load(cv[4] + k);
      const vf cn1 = Load(cv[3] + k), cn2 = Load(cv[2] + k), cn3 = Load(cv[1] + k),
               cn4 = Load(cv[0] + k);
      const vf cs1 = Load(cv[5] + k), cs2 = Load(cv[6] + k), cs3 = Load(cv[7] + k),
               cs4 = Load(cv[8] + k);
      const vf cw1 = Load(ch[3] + k), cw2 = Load(ch[2] + k), cw3 = Load(ch[1] + k),
               cw4 = Load(ch[0] + k);
      const vf ce1 = Load(ch[5] + k), ce2 = Load(ch[6] + k), ce3 = Load(ch[7] + k),
               ce4 = Load(ch[8] + k);
      const vf disc = discriminate(Load(d0 + k), Load(dnw + k), Load(dne + k), Load(dsw + k),
                                   Load(dse + k));
      const vf dv = Abs(cn1 - cs1), dh = Abs(cw1 - ce1);
      const vf n_grad = eps + dv + Abs(c0 - cn2) + Abs(cn1 - cn3) + Abs(cn2 - cn4);
      const vf s_grad = eps + dv + Abs(c0 - cs2) + Abs(cs1 - cs3) + Abs(cs2 - cs4);
      const vf w_grad = eps + dh + Abs(c0 - cw2) + Abs(cw1 - cw3) + Abs(cw2 - cw4);
      const vf e_grad = eps + dh + Abs(c0 - ce2) + Abs(ce1 - ce3) + Abs(ce2 - ce4);
      // c(N) (1 + (l0 - lN) / (eps + l0 + lN)) = c(N) (eps + 2 l0) / (eps + l0 + lN); the
      // two directions' weighted means over one common denominator each.
      const vf l0 = Load(l0p + k);
      const vf el = eps + l0, top = el + l0;
      const vf dn = el + Load(lnp + k), ds = el + Load(lsp + k);
      const vf dw = el + Load(l0p + k - 1), de = el + Load(l0p + k + 1);
      const vf num_v = s_grad * cn1 * ds + n_grad * cs1 * dn;
      const vf den_v = dn * ds * (n_grad + s_grad);
      const vf num_h = w_grad * ce1 * dw + e_grad * cw1 * de;
      const vf den_h = dw * de * (e_grad + w_grad);
      const vf v = num_v * den_h, h = num_h * den_v;
      const vf g = Clamp01(top * (v + disc * (h - v)) * Rcp(den_v * den_h));
      StoreBefore(out + k, g, k, k1);
    }
  };
  auto green_row = [&](int r) {
    site_parity(r) ? green_row_at(r, Int<1>()) : green_row_at(r, Int<0>());
  };

  // The opposite colour at the red and blue sites of row r, columns [4, W - 4): the diagonal
  // neighbours hold it as their sample.
  auto opposite_row_at = [&](int r, auto parity) {
    constexpr int p = decltype(parity)::value, q = 1 - p;
    const float* xnw = cfa.row(r - 1) + q * Hs + Shift(p, -1);
    const float* xne = cfa.row(r - 1) + q * Hs + Shift(p, 1);
    const float* xsw = cfa.row(r + 1) + q * Hs + Shift(p, -1);
    const float* xse = cfa.row(r + 1) + q * Hs + Shift(p, 1);
    const float* xnw3 = cfa.row(r - 3) + q * Hs + Shift(p, -3);
    const float* xne3 = cfa.row(r - 3) + q * Hs + Shift(p, 3);
    const float* xsw3 = cfa.row(r + 3) + q * Hs + Shift(p, -3);
    const float* xse3 = cfa.row(r + 3) + q * Hs + Shift(p, 3);
    const float* g0p = gc.row(r);
    const float* gnw = gc.row(r - 1) + Shift(p, -1);
    const float* gne = gc.row(r - 1) + Shift(p, 1);
    const float* gsw = gc.row(r + 1) + Shift(p, -1);
    const float* gse = gc.row(r + 1) + Shift(p, 1);
    const float* gn2 = gc.row(r - 2);
    const float* gs2 = gc.row(r + 2);
    const float* d0 = pq.row(r);
    const float* dnw = pq.row(r - 1) + Shift(p, -1);
    const float* dne = pq.row(r - 1) + Shift(p, 1);
    const float* dsw = pq.row(r + 1) + Shift(p, -1);
    const float* dse = pq.row(r + 1) + Shift(p, 1);
    float* out = xo.row(r);
    int k0, k1;
    Span(4, W - 4, p, &k0, &k1);
    for (int k = k0; k < k1; k += L) {
      const vf disc = discriminate(Load(d0 + k), Load(dnw + k), Load(dne + k), Load(dsw + k),
                                   Load(dse + k));
      const vf vnw = Load(xnw + k), vne = Load(xne + k), vsw = Load(xsw + k), vse = Load(xse + k);
      const vf g0 = Load(g0p + k);
      const vf d1 = Abs(vnw - vse), d2 = Abs(vne - vsw);
      const vf nw_grad = eps + d1 + Abs(vnw - Load(xnw3 + k)) + Abs(g0 - Load(gn2 + k - 1));
      const vf ne_grad = eps + d2 + Abs(vne - Load(xne3 + k)) + Abs(g0 - Load(gn2 + k + 1));
      const vf sw_grad = eps + d2 + Abs(vsw - Load(xsw3 + k)) + Abs(g0 - Load(gs2 + k - 1));
      const vf se_grad = eps + d1 + Abs(vse - Load(xse3 + k)) + Abs(g0 - Load(gs2 + k + 1));
      const vf nw_est = vnw - Load(gnw + k), ne_est = vne - Load(gne + k);
      const vf sw_est = vsw - Load(gsw + k), se_est = vse - Load(gse + k);
      const vf num_p = nw_grad * se_est + se_grad * nw_est, den_p = nw_grad + se_grad;
      const vf num_q = ne_grad * sw_est + sw_grad * ne_est, den_q = ne_grad + sw_grad;
      const vf mix = ((one - disc) * num_p * den_q + disc * num_q * den_p) * Rcp(den_p * den_q);
      StoreBefore(out + k, Clamp01(g0 + mix), k, k1);
    }
  };
  auto opposite_row = [&](int r) {
    site_parity(r) ? opposite_row_at(r, Int<1>()) : opposite_row_at(r, Int<0>());
  };

  // Red and blue at the green sites of row r, then the output of its columns [6, W - 6).
  const int c0 = job.rgb ? 0 : 2;  // the colour of output channel 0
#if RCD_LANES >= 8
  static const InterleaveMasks masks;
#endif
  // One output row's columns [6, W - 6), green sites of parity PG: red and blue at the green
  // sites, then the three channels of both parities. First[i] and so on point at the rows of
  // output channel 2 i's colour; at_rb the channels' values at the red and blue sites.
  struct OutputRow {
    const float* g;     // the samples of the row, green columns
    const float* gn2;   // two rows up and down, green columns
    const float* gs2;
    const float* gn;    // green at the red and blue sites above and below
    const float* gs;
    const float* d0;    // vertical against horizontal at the site, the rows above and below
    const float* d_up;
    const float* d_down;
    const float* xn[2];  // output channel 2 i's colour at the red and blue sites around
    const float* xs[2];
    const float* xn3[2];
    const float* xs3[2];
    const float* x_row[2];  // and in the row itself, by half-row index
    // The three channels at the row's own red and blue sites (green's row also gives green
    // left and right of the green sites).
    const float* at_rb[3];
    uint16_t* out;
  };
  const vf Mv = Splat(M), half = Splat(0.5f), zero = Splat(0.f);
  // Wide: a maximum above 65535, whose values keep their low 16 bits as the scalar casts do;
  // below it the packing's saturation does the clamping at 0.
  auto output_cols = [&](const OutputRow& row, auto green_parity, auto wide) {
    constexpr int PG = decltype(green_parity)::value;
    constexpr bool kWide = decltype(wide)::value != 0;
    auto to16 = [&](vf v) __attribute__((always_inline)) {
      const vf f = Min(Mv, v * Mv + half);
      return __builtin_convertvector(kWide ? Max(zero, f) : f, vi);
    };
    // Local copies: the compiler cannot tell that the stores leave the row's pointers alone.
    const OutputRow o = row;
    const int xe_end = W - 6;
    for (int k = 3; 2 * k < xe_end; k += L) {
      const vf g0 = Load(o.g + k);
      constexpr int kW1 = Shift(PG, -1), kE1 = Shift(PG, 1), kW3 = Shift(PG, -3), kE3 = Shift(PG, 3);
      const vf disc = discriminate(Load(o.d0 + k), Load(o.d_up + k + kW1), Load(o.d_up + k + kE1),
                                   Load(o.d_down + k + kW1), Load(o.d_down + k + kE1));
      const vf gdn = Abs(g0 - Load(o.gn2 + k)), gds = Abs(g0 - Load(o.gs2 + k));
      const vf gdw = Abs(g0 - Load(o.g + k - 1)), gde = Abs(g0 - Load(o.g + k + 1));
      const vf vgn = Load(o.gn + k), vgs = Load(o.gs + k), vgw = Load(o.at_rb[1] + k + kW1),
               vge = Load(o.at_rb[1] + k + kE1);
      auto at_green = [&](int i) __attribute__((always_inline)) {
        const vf vn = Load(o.xn[i] + k), vs = Load(o.xs[i] + k), vw = Load(o.x_row[i] + k + kW1),
                 ve = Load(o.x_row[i] + k + kE1);
        const vf dv = Abs(vn - vs), dh = Abs(vw - ve);
        const vf n_grad = eps + gdn + dv + Abs(vn - Load(o.xn3[i] + k));
        const vf s_grad = eps + gds + dv + Abs(vs - Load(o.xs3[i] + k));
        const vf w_grad = eps + gdw + dh + Abs(vw - Load(o.x_row[i] + k + kW3));
        const vf e_grad = eps + gde + dh + Abs(ve - Load(o.x_row[i] + k + kE3));
        const vf n_est = vn - vgn, s_est = vs - vgs, w_est = vw - vgw, e_est = ve - vge;
        const vf num_v = n_grad * s_est + s_grad * n_est, den_v = n_grad + s_grad;
        const vf num_h = e_grad * w_est + w_grad * e_est, den_h = e_grad + w_grad;
        const vf mix = ((one - disc) * num_v * den_h + disc * num_h * den_v) * Rcp(den_v * den_h);
        return to16(Clamp01(g0 + mix));
      };
      const vi green0 = at_green(0), green1 = to16(g0), green2 = at_green(1);
      const vi rb0 = to16(Load(o.at_rb[0] + k)), rb1 = to16(Load(o.at_rb[1] + k)),
               rb2 = to16(Load(o.at_rb[2] + k));
      const vi e0 = PG == 0 ? green0 : rb0, e1 = PG == 0 ? green1 : rb1,
               e2 = PG == 0 ? green2 : rb2;
      const vi d0 = PG == 0 ? rb0 : green0, d1 = PG == 0 ? rb1 : green1,
               d2 = PG == 0 ? rb2 : green2;
      const int x0 = 2 * k;
      uint16_t* px = o.out + 3 * x0;
#if RCD_LANES >= 8
      if (x0 + 2 * L <= xe_end) {
        const __m256i low = _mm256_set1_epi32(0xffff);
        auto pack = [low](__m256i even, __m256i odd) __attribute__((always_inline)) {
          if (!kWide) return _mm256_packus_epi32(even, odd);
          return _mm256_packus_epi32(_mm256_and_si256(even, low), _mm256_and_si256(odd, low));
        };
        // Sixteen pixels from eight lanes of each vector, starting at lane 8 j.
        auto put16 = [&](uint16_t* dst, int j) __attribute__((always_inline)) {
          auto half = [j](vi v) __attribute__((always_inline)) {
#if RCD_LANES == 16
            return j == 0 ? (__m256i)__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7)
                          : (__m256i)__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
#else
            (void)j;
            return (__m256i)v;
#endif
          };
          const __m256i p0 = pack(half(e0), half(d0)), p1 = pack(half(e1), half(d1)),
                        p2 = pack(half(e2), half(d2));
          auto block = [&](int b) __attribute__((always_inline)) {
            return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p0, masks.m[b][0]),
                                                   _mm256_shuffle_epi8(p1, masks.m[b][1])),
                                   _mm256_shuffle_epi8(p2, masks.m[b][2]));
          };
          const __m256i b0 = block(0), b1 = block(1), b2 = block(2);
          // Lane 0 of the blocks holds pixels 0..7, lane 1 pixels 8..15.
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                              _mm256_permute2x128_si256(b0, b1, 0x20));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16),
                              _mm256_permute2x128_si256(b2, b0, 0x30));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                              _mm256_permute2x128_si256(b1, b2, 0x31));
        };
        put16(px, 0);
        if (L == 16) put16(px + 48, 1);
        continue;
      }
#endif
      const vi even[3] = {e0, e1, e2}, odd[3] = {d0, d1, d2};
      const int count = xe_end - x0 < 2 * L ? xe_end - x0 : 2 * L;
      for (int j = 0; j < count; ++j) {
        const vi* src = (j & 1) ? odd : even;
        for (int s = 0; s < 3; ++s) {
          const int v = src[s][j >> 1];
          px[3 * j + s] = static_cast<uint16_t>(v < 0 ? 0 : v);
        }
      }
    }
  };
  auto output_row = [&](int r) {
    const int p = site_parity(r), pg = 1 - p;
    const int own = Fc(r, p, filter);
    // A colour at the red and blue sites of a row: the sample or the opposite colour.
    auto colour_at = [&](int row, int colour, int dx) -> const float* {
      const int rp = site_parity(row);
      const float* base = Fc(row, rp, filter) == colour ? cfa.row(row) + rp * Hs : xo.row(row);
      return base + Shift(pg, dx);
    };
    OutputRow o;
    o.g = cfa.row(r) + pg * Hs;
    o.gn2 = cfa.row(r - 2) + pg * Hs;
    o.gs2 = cfa.row(r + 2) + pg * Hs;
    o.gn = gc.row(r - 1);
    o.gs = gc.row(r + 1);
    o.d0 = vh.row(r) + pg * Hs;
    o.d_up = vh.row(r - 1) + p * Hs;
    o.d_down = vh.row(r + 1) + p * Hs;
    for (int i = 0; i < 2; ++i) {
      const int colour = i == 0 ? c0 : 2 - c0;
      o.xn[i] = colour_at(r - 1, colour, 0);
      o.xs[i] = colour_at(r + 1, colour, 0);
      o.xn3[i] = colour_at(r - 3, colour, 0);
      o.xs3[i] = colour_at(r + 3, colour, 0);
      o.x_row[i] = colour_at(r, colour, 0);
    }
    // At the row's red and blue sites: the sample, green and the opposite colour.
    const float* own_sample = cfa.row(r) + p * Hs;
    o.at_rb[0] = own == c0 ? own_sample : xo.row(r);
    o.at_rb[1] = gc.row(r);
    o.at_rb[2] = own == c0 ? xo.row(r) : own_sample;
    o.out = job.out + r * job.outStep;
    if (M > 65535.f) {
      pg == 0 ? output_cols(o, Int<0>(), Int<1>()) : output_cols(o, Int<1>(), Int<1>());
    } else {
      pg == 0 ? output_cols(o, Int<0>(), Int<0>()) : output_cols(o, Int<1>(), Int<0>());
    }
  };

  // The pass: at step t row t arrives and every later step takes the row its inputs now
  // allow. Each step covers the rows the band's output depends on; rows of that range outside
  // the area a step computes keep the value its readers expect there.
  const int ya = job.y0, yb = job.y1;
  auto in = [](int r, int lo, int hi) { return r >= lo && r < hi; };
  // A band that goes on from the one above starts where that one's steps stopped short of
  // what this one needs (the low-pass image, two rows under its end); the rows it takes again
  // are made from the same inputs, still in the rings, and come out the same.
  const int t_begin = job.resume ? ya + 8 : ya - 10 > 0 ? ya - 10 : 0;
  const int t_load_end = yb + 10 < H ? yb + 10 : H;
  for (int t = t_begin; t < yb + 10; ++t) {
    if (t < t_load_end) load_row(t);
    if (in(t - 3, 3, H - 3) && in(t - 3, ya - 7, yb + 7)) vertical_hp(t - 3);
    if (in(t - 1, 2, H - 2) && in(t - 1, ya - 7, yb + 7)) lpf_row(t - 1);
    if (in(t - 3, 3, H - 3) && in(t - 3, ya - 5, yb + 5)) diagonal_hp(t - 3);
    if (in(t - 4, 0, H) && in(t - 4, ya - 6, yb + 6)) {
      if (in(t - 4, 4, H - 4)) vh_row(t - 4); else fill_row(vh, t - 4, 2, 0.5f);
    }
    if (in(t - 4, 0, H) && in(t - 4, ya - 4, yb + 4)) {
      if (in(t - 4, 4, H - 4)) pq_row(t - 4); else fill_row(pq, t - 4, 1, 0.5f);
    }
    if (in(t - 5, 0, H) && in(t - 5, ya - 5, yb + 5)) {
      if (in(t - 5, 4, H - 4)) green_row(t - 5); else fill_row(gc, t - 5, 1, 0.f);
    }
    if (in(t - 7, 0, H) && in(t - 7, ya - 3, yb + 3)) {
      if (in(t - 7, 4, H - 4)) opposite_row(t - 7); else fill_row(xo, t - 7, 1, 0.f);
    }
    if (in(t - 10, ya, yb)) output_row(t - 10);
  }
}

}  // namespace
}  // namespace RCD_NS
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
