// The LDI and Simple tiles on vectors of TILED_LANES pixels, included by one source file per
// instruction set (TILED_NS names its namespace). Lanes are the pixels x, x + 2, ...
// of one colour in a row; a row's last vector may run past the pixels to write: its spare
// lanes read valid samples (the frame is at least kMinCols wide, the rows below exist) and are
// not stored.
// Nothing here may call an inline function shared with other files (std:: templates included):
// the linker could keep this file's wider copy for everyone.

#include "isp/tiled_demosaic_simd.h"

namespace lumo {
namespace isp {
namespace tiled_simd {
namespace TILED_NS {
namespace {

constexpr int L = TILED_LANES;
typedef int vi __attribute__((vector_size(L * 4)));
typedef unsigned int vu32 __attribute__((vector_size(L * 4)));
typedef float vf __attribute__((vector_size(L * 4)));

inline int Fc(int row, int col, uint32_t filter) {
  return static_cast<int>((filter >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3);
}
inline int IMin(int a, int b) { return b < a ? b : a; }
inline int IMax(int a, int b) { return a < b ? b : a; }
inline vi Select(vi mask, vi a, vi b) { return (a & mask) | (b & ~mask); }
inline vi Abs(vi v) {
  const vi sign = v >> 31;
  return (v ^ sign) - sign;
}
inline vi Clamp(vi v, int maxv) {
  const vi lo = Select(v < 0, vi{}, v);
  return Select(lo > maxv, vi{} + maxv, lo);
}
// Samples p[0], p[2], ..., p[2L - 2].
inline vi Raw(const uint16_t* p) {
  vu32 pairs;
  __builtin_memcpy(&pairs, p, sizeof pairs);
  return (vi)(pairs & 0xffffu);
}

// Planes of the output around a tile, one per channel, reaching kRing pixels past it on every
// side; a tile fills them itself.
class Planes {
 public:
  explicit Planes(const TileRows& t)
      : t_(t), stride_(PlaneStride(t.width)), size_((t.height + 2 * kRing) * stride_) {}
  // Channel ch of the pixel (y, x).
  uint16_t* at(int ch, int y, int x) const {
    return t_.planes + ch * size_ + (y - t_.y + kRing) * stride_ + (x - t_.x + kRing);
  }
  // Channel ch of the pixels (y, x), (y, x + 2), ...
  vi operator()(int ch, int y, int x) const { return Raw(at(ch, y, x)); }

 private:
  const TileRows& t_;
  const ptrdiff_t stride_, size_;
};

// The truncating quotient of 0 <= num < 2^31 by 0 < den <= 2^15 where it is below 2^16 (a
// weighted mean of samples): the single-precision quotient is within one of it, the remainder
// (in wrapping arithmetic) says which.
inline vi Quotient(vi num, vi den) {
  const vf ratio = __builtin_convertvector(num, vf) / __builtin_convertvector(den, vf);
  vi q = __builtin_convertvector(ratio, vi);
  const vi rest = (vi)((vu32)num - (vu32)q * (vu32)den);
  q = Select(rest < 0, q - 1, q);
  return Select(rest >= den, q + 1, q);
}

// LDI's weighted mean of four differences, weights inversely proportional to the gradients,
// computed in single precision in the scalar order.
inline vi WeightedEstimate(const vi g[4], const vi d[4]) {
  const vf one = vf{} + 1.f, k128 = vf{} + 128.f;
  const vf f0 = __builtin_convertvector(g[0], vf), f1 = __builtin_convertvector(g[1], vf);
  const vf f2 = __builtin_convertvector(g[2], vf), f3 = __builtin_convertvector(g[3], vf);
  const vf inv = ((one / f0 + one / f1) + one / f2) + one / f3;
  const vi w0 = __builtin_convertvector((k128 / f0) / inv, vi);
  const vi w1 = __builtin_convertvector((k128 / f1) / inv, vi);
  const vi w2 = __builtin_convertvector((k128 / f2) / inv, vi);
  const vi w3 = __builtin_convertvector((k128 / f3) / inv, vi);
  // The weights sum to at most 128 and the differences stay within 16 bits, so the numerator
  // is below 2^23: single precision holds it exactly and its rounded quotient truncates to
  // the integer one.
  const vi num = w0 * d[0] + w1 * d[1] + w2 * d[2] + w3 * d[3];
  const vi den = w0 + w1 + w2 + w3;
  const vf ratio = __builtin_convertvector(num, vf) / __builtin_convertvector(den, vf);
  return __builtin_convertvector(ratio, vi);
}

// Calls body(x, xs, n) for the pixels of column parity `parity` in [x0, x1), L at a time: x is
// the first column, xs the lanes' columns (spare lanes repeat the last one), n the lanes to
// store.
template <typename Body>
inline void ForLanes(int x0, int x1, int parity, Body&& body) {
  int xs[L];
  for (int x = x0 + ((x0 ^ parity) & 1); x < x1; x += 2 * L) {
    const int n = IMin(L, (x1 - x + 1) / 2);
    for (int j = 0; j < L; ++j) xs[j] = x + 2 * IMin(j, n - 1);
    body(x, xs, n);
  }
}

// The greens LDI's first pass gives at pixels x, x + 2, ... of row y (red or blue pixels).
inline vi LdiGreen(const uint16_t* p, ptrdiff_t rs, int maxv) {
  const vi C = Raw(p), N1 = Raw(p - rs), S1 = Raw(p + rs), W1 = Raw(p - 1), E1 = Raw(p + 1);
  const vi N2 = Raw(p - 2 * rs), S2 = Raw(p + 2 * rs), W2 = Raw(p - 2), E2 = Raw(p + 2);
  const vi d[4] = {N1 - ((C + N2) >> 1), S1 - ((C + S2) >> 1), W1 - ((C + W2) >> 1),
                   E1 - ((C + E2) >> 1)};
  const vi ns = Abs(N1 - S1), we = Abs(W1 - E1);
  const vi g[4] = {Abs(C - N2) + ns + 1 + (Abs(W1 - Raw(p - 2 * rs - 1)) >> 1) +
                       (Abs(E1 - Raw(p - 2 * rs + 1)) >> 1),
                   Abs(C - S2) + ns + 1 + (Abs(W1 - Raw(p + 2 * rs - 1)) >> 1) +
                       (Abs(E1 - Raw(p + 2 * rs + 1)) >> 1),
                   Abs(C - W2) + we + 1 + (Abs(N1 - Raw(p - rs - 2)) >> 1) +
                       (Abs(S1 - Raw(p + rs - 2)) >> 1),
                   Abs(C - E2) + we + 1 + (Abs(N1 - Raw(p - rs + 2)) >> 1) +
                       (Abs(S1 - Raw(p + rs + 2)) >> 1)};
  return Clamp(C + WeightedEstimate(g, d), maxv);
}

// The three passes of LDI over one tile. Inside the frame the tiles cover, a green depends on
// the raw samples alone and the other colour of a red or blue pixel on them and the greens
// around it, so the tile computes what its passes read around it (greens two pixels out, the
// other colours one pixel out) and needs no other tile's results; outside that frame the values
// are the border pass's.
void LdiTile(const TileRows& t) {
  const ptrdiff_t rs = t.rawStep, os = t.outStep;
  const int maxv = t.maxValue;
  const Planes pl(t);
  const int fx0 = 4, fx1 = t.cols - 4, fy0 = 4, fy1 = t.rows - 4;
  // The part of [x0, x1) on row y that lies inside the frame, as [*a, *b).
  auto inside = [&](int y, int x0, int x1, int* a, int* b) {
    const bool in_rows = y >= fy0 && y < fy1;
    *a = in_rows ? IMax(x0, fx0) : x1;
    *b = in_rows ? IMax(*a, IMin(x1, fx1)) : x1;
  };
  // Red or blue columns of row y.
  auto sites = [&](int y) { return Fc(y, 0, t.filter) == 1 ? 1 : 0; };

  // Pass 1: greens.
  for (int y = t.y - 2; y < t.y + t.height + 2; ++y) {
    const uint16_t* r = t.raw + y * rs;
    const uint16_t* o = t.out + y * os;
    const int x0 = t.x - 2, x1 = t.x + t.width + 2;
    int a, b;
    inside(y, x0, x1, &a, &b);
    uint16_t* g = pl.at(1, y, x0);
    for (int x = x0; x < a; ++x) g[x - x0] = o[3 * x + 1];
    for (int x = b; x < x1; ++x) g[x - x0] = o[3 * x + 1];
    for (int x = a; x < b; ++x) g[x - x0] = r[x];
    ForLanes(a, b, sites(y), [&](int x, const int* xs, int n) {
      const vi green = LdiGreen(r + x, rs, maxv);
      for (int j = 0; j < n; ++j) g[xs[j] - x0] = static_cast<uint16_t>(green[j]);
    });
  }
  // Pass 2: the other colour at red and blue pixels.
  for (int y = t.y - 1; y < t.y + t.height + 1; ++y) {
    const uint16_t* r = t.raw + y * rs;
    const uint16_t* o = t.out + y * os;
    const int x0 = t.x - 1, x1 = t.x + t.width + 1;
    int a, b;
    inside(y, x0, x1, &a, &b);
    uint16_t* c0 = pl.at(0, y, x0);
    uint16_t* c2 = pl.at(2, y, x0);
    auto border = [&](int from, int to) {
      for (int x = from; x < to; ++x) {
        c0[x - x0] = o[3 * x];
        c2[x - x0] = o[3 * x + 2];
      }
    };
    border(x0, a);
    border(b, x1);
    const int site = sites(y), c = Fc(y, site, t.filter);
    uint16_t* const own[3] = {c0, nullptr, c2};
    ForLanes(a, b, site, [&](int x, const int* xs, int n) {
      const uint16_t* p = r + x;
      const vi C = Raw(p), G = pl(1, y, x);
      const vi NW = Raw(p - rs - 1), NE = Raw(p - rs + 1);
      const vi SW = Raw(p + rs - 1), SE = Raw(p + rs + 1);
      const vi gnw = pl(1, y - 1, x - 1), gne = pl(1, y - 1, x + 1);
      const vi gsw = pl(1, y + 1, x - 1), gse = pl(1, y + 1, x + 1);
      const vi d[4] = {NW - gnw, NE - gne, SW - gsw, SE - gse};
      const vi g[4] = {Abs(C - Raw(p - 2 * rs - 2)) + Abs(gnw - G) + Abs(NW - SE) + 1,
                       Abs(C - Raw(p - 2 * rs + 2)) + Abs(gne - G) + Abs(NE - SW) + 1,
                       Abs(C - Raw(p + 2 * rs - 2)) + Abs(gsw - G) + Abs(NE - SW) + 1,
                       Abs(C - Raw(p + 2 * rs + 2)) + Abs(gse - G) + Abs(NW - SE) + 1};
      const vi other = Clamp(G + WeightedEstimate(g, d), maxv);
      for (int j = 0; j < n; ++j) {
        own[c][xs[j] - x0] = static_cast<uint16_t>(other[j]);
        own[2 - c][xs[j] - x0] = static_cast<uint16_t>(C[j]);
      }
    });
  }
  // Pass 3: red and blue at green pixels; then the tile's pixels go out.
  for (int y = t.y; y < t.y + t.height; ++y) {
    const uint16_t* r = t.raw + y * rs;
    uint16_t* o = t.out + y * os;
    const int site = sites(y);
    const uint16_t* g = pl.at(1, y, t.x);
    const uint16_t* c0 = pl.at(0, y, t.x);
    const uint16_t* c2 = pl.at(2, y, t.x);
    for (int x = t.x; x < t.x + t.width; ++x) o[3 * x + 1] = g[x - t.x];
    for (int x = t.x + ((t.x ^ site) & 1); x < t.x + t.width; x += 2) {
      o[3 * x] = c0[x - t.x];
      o[3 * x + 2] = c2[x - t.x];
    }
    ForLanes(t.x, t.x + t.width, site ^ 1, [&](int x, const int* xs, int n) {
      const uint16_t* p = r + x;
      const vi G = Raw(p), N1 = Raw(p - rs), S1 = Raw(p + rs), W1 = Raw(p - 1), E1 = Raw(p + 1);
      const vi N2 = Raw(p - 2 * rs), S2 = Raw(p + 2 * rs), W2 = Raw(p - 2), E2 = Raw(p + 2);
      const vi ns = Abs(N1 - S1), we = Abs(W1 - E1);
      const vi g4[4] = {Abs(N2 - G) + ns + 1 + (Abs(W1 - Raw(p - 2 * rs - 1)) >> 1) +
                            (Abs(E1 - Raw(p - 2 * rs + 1)) >> 1),
                        Abs(S2 - G) + ns + 1 + (Abs(W1 - Raw(p + 2 * rs - 1)) >> 1) +
                            (Abs(E1 - Raw(p + 2 * rs + 1)) >> 1),
                        Abs(W2 - G) + we + 1 + (Abs(N1 - Raw(p - rs - 2)) >> 1) +
                            (Abs(S1 - Raw(p + rs - 2)) >> 1),
                        Abs(E2 - G) + we + 1 + (Abs(N1 - Raw(p - rs + 2)) >> 1) +
                            (Abs(S1 - Raw(p + rs + 2)) >> 1)};
      vi est[3];
      for (int ch = 0; ch < 3; ch += 2) {
        const vi d[4] = {pl(ch, y - 1, x) - pl(1, y - 1, x), pl(ch, y + 1, x) - pl(1, y + 1, x),
                         pl(ch, y, x - 1) - pl(1, y, x - 1), pl(ch, y, x + 1) - pl(1, y, x + 1)};
        est[ch] = Clamp(G + WeightedEstimate(g4, d), maxv);
      }
      for (int j = 0; j < n; ++j) {
        o[3 * xs[j]] = static_cast<uint16_t>(est[0][j]);
        o[3 * xs[j] + 2] = static_cast<uint16_t>(est[2][j]);
      }
    });
  }
}

void SimpleTile(const TileRows& t) {
  const ptrdiff_t rs = t.rawStep, os = t.outStep;
  const int maxv = t.maxValue;
  const int* wt = t.invgrad;
  auto lookup = [wt](vi index) {
    vi v;
    for (int j = 0; j < L; ++j) v[j] = wt[index[j]];
    return v;
  };
  // Greens of the tile and of one pixel around it, which the second pass reads. Inside the
  // frame the tiles cover a green depends on the raw samples alone, so the tile computes it
  // itself and needs nobody's first pass; outside it, it is the border pass's.
  const Planes greens(t);
  const int fx0 = 4, fx1 = t.cols - 4, fy0 = 4, fy1 = t.rows - 4;
  const int gx0 = t.x - 1, gx1 = t.x + t.width + 1;
  for (int y = t.y - 1; y <= t.y + t.height; ++y) {
    const uint16_t* r = t.raw + y * rs;
    const uint16_t* o = t.out + y * os;
    uint16_t* g = greens.at(1, y, gx0);
    const bool inside = y >= fy0 && y < fy1;
    const int a = inside ? IMax(gx0, fx0) : gx1, b = inside ? IMin(gx1, fx1) : gx1;
    for (int x = gx0; x < IMin(a, gx1); ++x) g[x - gx0] = o[3 * x + 1];
    if (a >= b) continue;
    for (int x = b; x < gx1; ++x) g[x - gx0] = o[3 * x + 1];
    // Green pixels keep their sample (limited to the maximum); the others are overwritten.
    for (int x = a; x < b; ++x) g[x - gx0] = static_cast<uint16_t>(IMin(r[x], maxv));
    const int site = Fc(y, a, t.filter) == 1 ? (a + 1) & 1 : a & 1;
    ForLanes(a, b, site, [&](int x, const int* xs, int n) {
      const uint16_t* p = r + x;
      const vi C = Raw(p);
      const vi N1 = Raw(p - rs), N2 = Raw(p - 2 * rs), N3 = Raw(p - 3 * rs);
      const vi S1 = Raw(p + rs), S2 = Raw(p + 2 * rs), S3 = Raw(p + 3 * rs);
      const vi W1 = Raw(p - 1), W2 = Raw(p - 2), W3 = Raw(p - 3);
      const vi E1 = Raw(p + 1), E2 = Raw(p + 2), E3 = Raw(p + 3);
      const vi wn = lookup(Abs(S1 - N1) + Abs(C - N2) + Abs(N1 - N3));
      const vi ws = lookup(Abs(S1 - N1) + Abs(C - S2) + Abs(S1 - S3));
      const vi ww = lookup(Abs(E1 - W1) + Abs(C - W2) + Abs(W1 - W3));
      const vi we = lookup(Abs(E1 - W1) + Abs(C - E2) + Abs(E1 - E3));
      const vi green =
          Clamp(Quotient(N1 * wn + S1 * ws + W1 * ww + E1 * we, wn + ws + ww + we), maxv);
      for (int j = 0; j < n; ++j) g[xs[j] - gx0] = static_cast<uint16_t>(green[j]);
    });
  }

  for (int y = t.y; y < t.y + t.height; ++y) {
    const uint16_t* r = t.raw + y * rs;
    uint16_t* o = t.out + y * os;
    const uint16_t* g = greens.at(1, y, gx0);
    for (int x = t.x; x < t.x + t.width; ++x) o[3 * x + 1] = g[x - gx0];
    const int site = Fc(y, t.x, t.filter) == 1 ? (t.x + 1) & 1 : t.x & 1;
    const int c = Fc(y, site, t.filter);
    // Red and blue at green pixels.
    const int row_colour = Fc(y, site, t.filter), col_colour = Fc(y + 1, site ^ 1, t.filter);
    ForLanes(t.x, t.x + t.width, site ^ 1, [&](int x, const int* xs, int n) {
      const uint16_t* p = r + x;
      const vi C = Raw(p);
      const vi across =
          Clamp(C + (Raw(p - 1) + Raw(p + 1) - greens(1, y, x - 1) - greens(1, y, x + 1)) / 2,
                maxv);
      const vi down =
          Clamp(C + (Raw(p - rs) + Raw(p + rs) - greens(1, y - 1, x) - greens(1, y + 1, x)) / 2,
                maxv);
      for (int j = 0; j < n; ++j) {
        o[3 * xs[j] + 2 - row_colour] = static_cast<uint16_t>(across[j]);
        o[3 * xs[j] + 2 - col_colour] = static_cast<uint16_t>(down[j]);
      }
    });
    // The other colour at red and blue pixels.
    ForLanes(t.x, t.x + t.width, site, [&](int x, const int* xs, int n) {
      const uint16_t* p = r + x;
      const vi C = Raw(p);
      const vi around = greens(1, y - 1, x - 1) + greens(1, y - 1, x + 1) +
                        greens(1, y + 1, x - 1) + greens(1, y + 1, x + 1);
      const vi samples = Raw(p - rs - 1) + Raw(p - rs + 1) + Raw(p + rs - 1) + Raw(p + rs + 1);
      const vi other = Clamp(greens(1, y, x) - (around - samples) / 4, maxv);
      for (int j = 0; j < n; ++j) {
        o[3 * xs[j] + 2 - c] = static_cast<uint16_t>(IMin(C[j], maxv));
        o[3 * xs[j] + c] = static_cast<uint16_t>(other[j]);
      }
    });
  }
}

}  // namespace
}  // namespace TILED_NS
}  // namespace tiled_simd
}  // namespace isp
}  // namespace lumo
