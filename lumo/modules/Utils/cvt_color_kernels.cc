// SSE4.1 blocks with per-pixel tails. The blocks do exactly the integer arithmetic of the
// per-pixel formulas of cvt_color_kernels.h, lane by lane, so the split point of a row never
// shows in its bytes. Loads are unaligned and never reach past a row's width x bytes per pixel.
#include "Utils/cvt_color_kernels.h"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#define LUMO_CVT_SIMD 1
#else
#define LUMO_CVT_SIMD 0
#endif

namespace lumo {
namespace {

using cvt_ref::Row;

// Runs body(r) for r = 0, step, 2 * step, ... below height on the TBB workers and the caller.
template <typename Body>
void ForEachRow(int height, int step, const Body& body) {
  if (height < 1) return;
  tbb::task_group_context context;
  tbb::parallel_for(0, height, step, body, context);
}

#if LUMO_CVT_SIMD

using V = __m128i;

// A 32-bit lane holding the 16-bit pair (lo, hi), for _mm_madd_epi16.
inline V Pair(int lo, int hi) {
  return _mm_set1_epi32(
      static_cast<int>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

struct ShuffleMasks {
  alignas(16) uint8_t m[3][3][16];
};

// Load masks [channel][part]: lane i takes byte 3i + channel if it lies in that 16-byte part.
constexpr ShuffleMasks MakeLoad3Masks() {
  ShuffleMasks s{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 16; ++i) {
        const int b = 3 * i + k;
        s.m[k][j][i] = static_cast<uint8_t>(b / 16 == j ? b % 16 : 0x80);
      }
  return s;
}
// Store masks [part][channel]: output byte 16 * part + m is channel (byte % 3) of pixel byte / 3.
constexpr ShuffleMasks MakeStore3Masks() {
  ShuffleMasks s{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < 16; ++m) {
        const int b = 16 * j + m;
        s.m[j][k][m] = static_cast<uint8_t>(b % 3 == k ? b / 3 : 0x80);
      }
  return s;
}
constexpr ShuffleMasks kLoad3 = MakeLoad3Masks();
constexpr ShuffleMasks kStore3 = MakeStore3Masks();

inline V Mask(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const V*>(m)); }
inline V LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void StoreU(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

// 16 pixels of 3 bytes into one vector per byte position 0, 1, 2.
inline void Load3(const uint8_t* p, V& c0, V& c1, V& c2) {
  const V a = LoadU(p), b = LoadU(p + 16), c = LoadU(p + 32);
  auto gather = [&](int k) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Mask(kLoad3.m[k][0])),
                                     _mm_shuffle_epi8(b, Mask(kLoad3.m[k][1]))),
                        _mm_shuffle_epi8(c, Mask(kLoad3.m[k][2])));
  };
  c0 = gather(0);
  c1 = gather(1);
  c2 = gather(2);
}

// 16 pixels from one vector per byte position; a fourth byte is 255.
template <int CN>
inline void Store(uint8_t* p, V c0, V c1, V c2) {
  if constexpr (CN == 3) {
    auto scatter = [&](int j) {
      return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, Mask(kStore3.m[j][0])),
                                       _mm_shuffle_epi8(c1, Mask(kStore3.m[j][1]))),
                          _mm_shuffle_epi8(c2, Mask(kStore3.m[j][2])));
    };
    StoreU(p, scatter(0));
    StoreU(p + 16, scatter(1));
    StoreU(p + 32, scatter(2));
  } else {
    const V ff = _mm_set1_epi8(-1);
    const V lo01 = _mm_unpacklo_epi8(c0, c1), hi01 = _mm_unpackhi_epi8(c0, c1);
    const V lo23 = _mm_unpacklo_epi8(c2, ff), hi23 = _mm_unpackhi_epi8(c2, ff);
    StoreU(p, _mm_unpacklo_epi16(lo01, lo23));
    StoreU(p + 16, _mm_unpackhi_epi16(lo01, lo23));
    StoreU(p + 32, _mm_unpacklo_epi16(hi01, hi23));
    StoreU(p + 48, _mm_unpackhi_epi16(hi01, hi23));
  }
}

// RGB side to 32-bit lanes: for 4 pixels, one vector of (R, G) 16-bit pairs and one of B.
// Masks [cn - 3][bidx / 2] pick the bytes out of a 16-byte window that starts at the group.
struct GroupMasks {
  alignas(16) uint8_t rg[2][2][16];
  alignas(16) uint8_t b[2][2][16];
};
constexpr GroupMasks MakeGroupMasks() {
  GroupMasks g{};
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < 4; ++i) {
        const int base = i * (3 + c), bidx = 2 * s;
        g.rg[c][s][4 * i] = static_cast<uint8_t>(base + (bidx ^ 2));
        g.rg[c][s][4 * i + 1] = 0x80;
        g.rg[c][s][4 * i + 2] = static_cast<uint8_t>(base + 1);
        g.rg[c][s][4 * i + 3] = 0x80;
        g.b[c][s][4 * i] = static_cast<uint8_t>(base + bidx);
        g.b[c][s][4 * i + 1] = g.b[c][s][4 * i + 2] = g.b[c][s][4 * i + 3] = 0x80;
      }
  return g;
}
constexpr GroupMasks kGroupMasks = MakeGroupMasks();

template <eYuvEnc E, eColorRange R>
struct FwdConsts {
  static constexpr RgbToYuvCoef c = kRgbToYuvCoef[E][R];
  static_assert(2 * c.ku <= 32767 && 2 * c.kv <= 32767, "chroma factors must fit mulhrs");
  explicit FwdConsts(int cn, int bidx)
      : mask_rg(Mask(kGroupMasks.rg[cn - 3][bidx / 2])),
        mask_b(Mask(kGroupMasks.b[cn - 3][bidx / 2])) {}
  V mask_rg, mask_b;
  V krg = Pair(c.kr, c.kg);
  V kb = Pair(c.kb, 0);
  V half = _mm_set1_epi32(8192);
  V low_half = _mm_set1_epi32(0xFFFF);
  // (d * k + 8192) >> 14 is _mm_mulhrs_epi16(d, 2 * k) exactly; all 2 * k fit 16 bits.
  V ku2 = _mm_set1_epi16(static_cast<int16_t>(2 * c.ku));
  V kv2 = _mm_set1_epi16(static_cast<int16_t>(2 * c.kv));
  // l * 19077 = l * 16384 + l * 2693, so the re-expansion is l + mulhrs(l, 2 * 2693).
  V expand2 = _mm_set1_epi16(2 * (kVideoLumaExpand - 16384));
  V c128 = _mm_set1_epi16(128);
  V sixteen = _mm_set1_epi8(16);
};

// 16 RGB-side pixels as four groups of 4 lanes: (R, G) pairs with R low, and B alone.
struct Groups {
  V rg[4], b[4];
};
template <int CN, typename K>
inline void LoadGroups(const K& k, const uint8_t* p, Groups& g) {
  V w0, w1, w2, w3;
  if constexpr (CN == 3) {
    const V a = LoadU(p), b = LoadU(p + 16), c = LoadU(p + 32);
    w0 = a;
    w1 = _mm_alignr_epi8(b, a, 12);
    w2 = _mm_alignr_epi8(c, b, 8);
    w3 = _mm_srli_si128(c, 4);
  } else {
    w0 = LoadU(p);
    w1 = LoadU(p + 16);
    w2 = LoadU(p + 32);
    w3 = LoadU(p + 48);
  }
  g.rg[0] = _mm_shuffle_epi8(w0, k.mask_rg);
  g.rg[1] = _mm_shuffle_epi8(w1, k.mask_rg);
  g.rg[2] = _mm_shuffle_epi8(w2, k.mask_rg);
  g.rg[3] = _mm_shuffle_epi8(w3, k.mask_rg);
  g.b[0] = _mm_shuffle_epi8(w0, k.mask_b);
  g.b[1] = _mm_shuffle_epi8(w1, k.mask_b);
  g.b[2] = _mm_shuffle_epi8(w2, k.mask_b);
  g.b[3] = _mm_shuffle_epi8(w3, k.mask_b);
}

// (kr R + kg G + kb B + 8192) >> 14 per 32-bit lane.
template <typename K>
inline V Luma4(const K& k, V rg, V b) {
  return _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k.krg), _mm_madd_epi16(b, k.kb)), k.half), 14);
}

// Four groups of 32-bit lanes (values within 16 bits) to 16 bytes, clamped to 0..255.
inline V PackBytes(V a, V b, V c, V d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Luma for chroma on 16-bit lanes: l itself, or (l * 19077 + 8192) >> 14 for video range.
template <eColorRange R, typename K>
inline V LumaForChroma8(const K& k, V l) {
  if constexpr (R == VIDEO) {
    return _mm_add_epi16(l, _mm_mulhrs_epi16(l, k.expand2));
  } else {
    return l;
  }
}

// (((x - yc) * k + 8192) >> 14) + 128 on 16-bit lanes; the byte pack clamps it.
template <typename K>
inline V Chroma8(const K& k, V x, V yc, V k2) {
  return _mm_add_epi16(_mm_mulhrs_epi16(_mm_sub_epi16(x, yc), k2), k.c128);
}

// Lanes 0 and 2 of a, then of b: the even pixels of two groups.
inline V EvenLanes(V a, V b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

template <eYuvEnc E, eColorRange R>
struct InvConsts {
  static constexpr YuvToRgbCoef c = kYuvToRgbCoef[E][R];
  static_assert(R != FULL || (c.krv >= 16384 && c.kbu >= 16384 && 2 * (c.krv - 16384) <= 32767 &&
                              2 * (c.kbu - 16384) <= 32767),
                "full-range factors must fit mulhrs");
  V ky = Pair(c.ky, 8192);
  V kr = Pair(0, c.krv);
  V kg = Pair(c.kgu, c.kgv);
  V kb = Pair(16384, c.kbu - 16384);  // kbu does not fit one 16-bit factor
  V half = _mm_set1_epi32(8192);
  // Full range: L = 16384 Y, so R = Y + v + mulhrs(v, 2 (krv - 16384)), and B alike. (Only
  // the full-range factors fit 16 bits; video range keeps 32-bit lanes.)
  V krv2 = _mm_set1_epi16(static_cast<int16_t>(R == FULL ? 2 * (c.krv - 16384) : 0));
  V kbu2 = _mm_set1_epi16(static_cast<int16_t>(R == FULL ? 2 * (c.kbu - 16384) : 0));
  V one = _mm_set1_epi16(1);
  V low_bytes = _mm_set1_epi16(0x00FF);
  V centre = _mm_set1_epi16(128);
  V sixteen = _mm_set1_epi8(16);
};

// The chroma terms of 16 samples. Full range: 16-bit terms added to the luma byte. Video
// range: 32-bit products added to 19077 Y' in four groups of 4 lanes.
struct ChromaTerms {
  V r[4], g[4], b[4];
};
template <eColorRange R, typename K>
inline void MakeTerms(const K& k, V u_lo, V u_hi, V v_lo, V v_hi, ChromaTerms& t) {
  const V uv0 = _mm_unpacklo_epi16(u_lo, v_lo), uv1 = _mm_unpackhi_epi16(u_lo, v_lo);
  const V uv2 = _mm_unpacklo_epi16(u_hi, v_hi), uv3 = _mm_unpackhi_epi16(u_hi, v_hi);
  if constexpr (R == FULL) {
    auto g = [&](V uv) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(uv, k.kg), k.half), 14);
    };
    t.r[0] = _mm_add_epi16(v_lo, _mm_mulhrs_epi16(v_lo, k.krv2));
    t.r[1] = _mm_add_epi16(v_hi, _mm_mulhrs_epi16(v_hi, k.krv2));
    t.b[0] = _mm_add_epi16(u_lo, _mm_mulhrs_epi16(u_lo, k.kbu2));
    t.b[1] = _mm_add_epi16(u_hi, _mm_mulhrs_epi16(u_hi, k.kbu2));
    t.g[0] = _mm_packs_epi32(g(uv0), g(uv1));
    t.g[1] = _mm_packs_epi32(g(uv2), g(uv3));
  } else {
    const V uu0 = _mm_unpacklo_epi16(u_lo, u_lo), uu1 = _mm_unpackhi_epi16(u_lo, u_lo);
    const V uu2 = _mm_unpacklo_epi16(u_hi, u_hi), uu3 = _mm_unpackhi_epi16(u_hi, u_hi);
    t.r[0] = _mm_madd_epi16(uv0, k.kr);
    t.r[1] = _mm_madd_epi16(uv1, k.kr);
    t.r[2] = _mm_madd_epi16(uv2, k.kr);
    t.r[3] = _mm_madd_epi16(uv3, k.kr);
    t.g[0] = _mm_madd_epi16(uv0, k.kg);
    t.g[1] = _mm_madd_epi16(uv1, k.kg);
    t.g[2] = _mm_madd_epi16(uv2, k.kg);
    t.g[3] = _mm_madd_epi16(uv3, k.kg);
    t.b[0] = _mm_madd_epi16(uu0, k.kb);
    t.b[1] = _mm_madd_epi16(uu1, k.kb);
    t.b[2] = _mm_madd_epi16(uu2, k.kb);
    t.b[3] = _mm_madd_epi16(uu3, k.kb);
  }
}

// R, G, B bytes of 16 samples whose luma (already floored at 16 for video) is y_lo, y_hi in
// 16-bit lanes.
template <eColorRange R, typename K>
inline void Channels(const K& k, V y_lo, V y_hi, const ChromaTerms& t, V& r, V& g, V& b) {
  if constexpr (R == FULL) {
    r = _mm_packus_epi16(_mm_add_epi16(y_lo, t.r[0]), _mm_add_epi16(y_hi, t.r[1]));
    g = _mm_packus_epi16(_mm_add_epi16(y_lo, t.g[0]), _mm_add_epi16(y_hi, t.g[1]));
    b = _mm_packus_epi16(_mm_add_epi16(y_lo, t.b[0]), _mm_add_epi16(y_hi, t.b[1]));
  } else {
    const V ly0 = _mm_madd_epi16(_mm_unpacklo_epi16(y_lo, k.one), k.ky);
    const V ly1 = _mm_madd_epi16(_mm_unpackhi_epi16(y_lo, k.one), k.ky);
    const V ly2 = _mm_madd_epi16(_mm_unpacklo_epi16(y_hi, k.one), k.ky);
    const V ly3 = _mm_madd_epi16(_mm_unpackhi_epi16(y_hi, k.one), k.ky);
    auto channel = [&](const V* term) {
      return _mm_packus_epi16(_mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ly0, term[0]), 14),
                                              _mm_srai_epi32(_mm_add_epi32(ly1, term[1]), 14)),
                              _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ly2, term[2]), 14),
                                              _mm_srai_epi32(_mm_add_epi32(ly3, term[3]), 14)));
    };
    r = channel(t.r);
    g = channel(t.g);
    b = channel(t.b);
  }
}

#endif  // LUMO_CVT_SIMD

// ---- RGB to 4:2:0 ----

// Rows s0 (top) and s1 (null for a missing bottom row). NV12 writes U, V pairs at u.
template <int CN, eYuvEnc E, eColorRange R, bool kNV12>
void RgbTo420RowPair(int width, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                     uint8_t* u, uint8_t* v, int bidx) {
  int x = 0;
#if LUMO_CVT_SIMD
  const FwdConsts<E, R> k(CN, bidx);
  const int w16 = width & ~15;
  for (; x < w16; x += 16) {
    Groups g;
    LoadGroups<CN>(k, s0 + x * CN, g);
    const V l0 = Luma4(k, g.rg[0], g.b[0]), l1 = Luma4(k, g.rg[1], g.b[1]);
    const V l2 = Luma4(k, g.rg[2], g.b[2]), l3 = Luma4(k, g.rg[3], g.b[3]);
    const V y = PackBytes(l0, l1, l2, l3);
    StoreU(y0 + x, R == VIDEO ? _mm_add_epi8(y, k.sixteen) : y);

    // Chroma of the even pixels only.
    const V yc = LumaForChroma8<R>(k, _mm_packs_epi32(EvenLanes(l0, l1), EvenLanes(l2, l3)));
    const V b = _mm_packs_epi32(EvenLanes(g.b[0], g.b[1]), EvenLanes(g.b[2], g.b[3]));
    const V r = _mm_packs_epi32(_mm_and_si128(EvenLanes(g.rg[0], g.rg[1]), k.low_half),
                                _mm_and_si128(EvenLanes(g.rg[2], g.rg[3]), k.low_half));
    const V uv = _mm_packus_epi16(Chroma8(k, b, yc, k.ku2), Chroma8(k, r, yc, k.kv2));
    if constexpr (kNV12) {
      StoreU(u + x, _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8)));  // U0 V0 U1 V1 ...
    } else {
      _mm_storel_epi64(reinterpret_cast<V*>(u + x / 2), uv);
      _mm_storel_epi64(reinterpret_cast<V*>(v + x / 2), _mm_srli_si128(uv, 8));
    }

    if (s1 != nullptr) {
      LoadGroups<CN>(k, s1 + x * CN, g);
      const V y1v = PackBytes(Luma4(k, g.rg[0], g.b[0]), Luma4(k, g.rg[1], g.b[1]),
                              Luma4(k, g.rg[2], g.b[2]), Luma4(k, g.rg[3], g.b[3]));
      StoreU(y1 + x, R == VIDEO ? _mm_add_epi8(y1v, k.sixteen) : y1v);
    }
  }
#endif
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s0 + x * CN;
    const int luma = cvt_pixel::Luma<E, R>(p[rx], p[1], p[bidx]);
    y0[x] = static_cast<uint8_t>(luma);
    if ((x & 1) == 0 && x + 1 < width) {
      const int yc = cvt_pixel::LumaForChroma<R>(luma);
      const uint8_t cu = static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
      const uint8_t cv = static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[rx], yc));
      if constexpr (kNV12) {
        u[x] = cu;
        u[x + 1] = cv;
      } else {
        u[x / 2] = cu;
        v[x / 2] = cv;
      }
    }
    if (s1 != nullptr) {
      const uint8_t* q = s1 + x * CN;
      y1[x] = static_cast<uint8_t>(cvt_pixel::Luma<E, R>(q[rx], q[1], q[bidx]));
    }
  }
}

template <eYuvEnc E, eColorRange R, bool kNV12>
void RgbTo420(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
              uint8_t* u, int u_step, uint8_t* v, int v_step, int cn, int bidx) {
  ForEachRow(height, 2, [&](int r) {
    const bool bottom = r + 1 < height;
    const uint8_t* s0 = Row(src, src_step, r);
    const uint8_t* s1 = bottom ? Row(src, src_step, r + 1) : nullptr;
    uint8_t* y0 = Row(y, y_step, r);
    uint8_t* y1 = bottom ? Row(y, y_step, r + 1) : nullptr;
    uint8_t* cu = Row(u, u_step, r / 2);
    uint8_t* cv = kNV12 ? nullptr : Row(v, v_step, r / 2);
    if (cn == 4) {
      RgbTo420RowPair<4, E, R, kNV12>(width, s0, s1, y0, y1, cu, cv, bidx);
    } else {
      RgbTo420RowPair<3, E, R, kNV12>(width, s0, s1, y0, y1, cu, cv, bidx);
    }
  });
}

// ---- 4:2:0 to RGB ----

// NV12 reads U, V pairs at u (v unused).
template <int CN, eYuvEnc E, eColorRange R, bool kNV12>
void Yuv420ToRgbRowPair(int width, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                        const uint8_t* v, uint8_t* d0, uint8_t* d1, int bidx) {
  int x = 0;
#if LUMO_CVT_SIMD
  const InvConsts<E, R> k;
  const int w32 = width & ~31;
  for (; x < w32; x += 32) {
    V u_lo, u_hi, v_lo, v_hi;
    if constexpr (kNV12) {
      const V a = LoadU(u + x), b = LoadU(u + x + 16);
      u_lo = _mm_and_si128(a, k.low_bytes);
      u_hi = _mm_and_si128(b, k.low_bytes);
      v_lo = _mm_srli_epi16(a, 8);
      v_hi = _mm_srli_epi16(b, 8);
    } else {
      const V z = _mm_setzero_si128();
      const V a = LoadU(u + x / 2), b = LoadU(v + x / 2);
      u_lo = _mm_unpacklo_epi8(a, z);
      u_hi = _mm_unpackhi_epi8(a, z);
      v_lo = _mm_unpacklo_epi8(b, z);
      v_hi = _mm_unpackhi_epi8(b, z);
    }
    ChromaTerms t;
    MakeTerms<R>(k, _mm_sub_epi16(u_lo, k.centre), _mm_sub_epi16(u_hi, k.centre),
                 _mm_sub_epi16(v_lo, k.centre), _mm_sub_epi16(v_hi, k.centre), t);

    const uint8_t* ys[2] = {y0, y1};
    uint8_t* ds[2] = {d0, d1};
    for (int row = 0; row < 2 && ys[row] != nullptr; ++row) {
      V a = LoadU(ys[row] + x), b = LoadU(ys[row] + x + 16);
      if (R == VIDEO) {
        a = _mm_subs_epu8(a, k.sixteen);
        b = _mm_subs_epu8(b, k.sixteen);
      }
      V re, ge, be, ro, go, bo;
      Channels<R>(k, _mm_and_si128(a, k.low_bytes), _mm_and_si128(b, k.low_bytes), t, re, ge, be);
      Channels<R>(k, _mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8), t, ro, go, bo);
      V r0 = _mm_unpacklo_epi8(re, ro), r1 = _mm_unpackhi_epi8(re, ro);
      const V g0 = _mm_unpacklo_epi8(ge, go), g1 = _mm_unpackhi_epi8(ge, go);
      V b0 = _mm_unpacklo_epi8(be, bo), b1 = _mm_unpackhi_epi8(be, bo);
      uint8_t* d = ds[row] + x * CN;
      if (bidx == 0) {
        Store<CN>(d, b0, g0, r0);
        Store<CN>(d + 16 * CN, b1, g1, r1);
      } else {
        Store<CN>(d, r0, g0, b0);
        Store<CN>(d + 16 * CN, r1, g1, b1);
      }
    }
  }
#endif
  for (; x < width; ++x) {
    const int cu = kNV12 ? u[(x / 2) * 2] : u[x / 2];
    const int cv = kNV12 ? u[(x / 2) * 2 + 1] : v[x / 2];
    cvt_pixel::YuvToRgb<E, R>(y0[x], cu, cv, d0 + x * CN, CN, bidx);
    if (y1 != nullptr) cvt_pixel::YuvToRgb<E, R>(y1[x], cu, cv, d1 + x * CN, CN, bidx);
  }
}

template <eYuvEnc E, eColorRange R, bool kNV12>
void Yuv420ToRgb(int width, int height, const uint8_t* y, int y_step, const uint8_t* u, int u_step,
                 const uint8_t* v, int v_step, uint8_t* dst, int dst_step, int cn, int bidx) {
  ForEachRow(height, 2, [&](int r) {
    const bool bottom = r + 1 < height;
    const uint8_t* y0 = Row(y, y_step, r);
    const uint8_t* y1 = bottom ? Row(y, y_step, r + 1) : nullptr;
    const uint8_t* cu = Row(u, u_step, r / 2);
    const uint8_t* cv = kNV12 ? nullptr : Row(v, v_step, r / 2);
    uint8_t* d0 = Row(dst, dst_step, r);
    uint8_t* d1 = bottom ? Row(dst, dst_step, r + 1) : nullptr;
    if (cn == 4) {
      Yuv420ToRgbRowPair<4, E, R, kNV12>(width, y0, y1, cu, cv, d0, d1, bidx);
    } else {
      Yuv420ToRgbRowPair<3, E, R, kNV12>(width, y0, y1, cu, cv, d0, d1, bidx);
    }
  });
}

// ---- 4:4:4 and grey ----

template <int CN, eYuvEnc E, eColorRange R>
void RgbTo444Row(int width, const uint8_t* s, uint8_t* d, int bidx) {
  int x = 0;
#if LUMO_CVT_SIMD
  const FwdConsts<E, R> k(CN, bidx);
  const int w16 = width & ~15;
  for (; x < w16; x += 16) {
    Groups g;
    LoadGroups<CN>(k, s + x * CN, g);
    const V l_lo = _mm_packs_epi32(Luma4(k, g.rg[0], g.b[0]), Luma4(k, g.rg[1], g.b[1]));
    const V l_hi = _mm_packs_epi32(Luma4(k, g.rg[2], g.b[2]), Luma4(k, g.rg[3], g.b[3]));
    const V yc_lo = LumaForChroma8<R>(k, l_lo), yc_hi = LumaForChroma8<R>(k, l_hi);
    const V b_lo = _mm_packs_epi32(g.b[0], g.b[1]), b_hi = _mm_packs_epi32(g.b[2], g.b[3]);
    const V r_lo =
        _mm_packs_epi32(_mm_and_si128(g.rg[0], k.low_half), _mm_and_si128(g.rg[1], k.low_half));
    const V r_hi =
        _mm_packs_epi32(_mm_and_si128(g.rg[2], k.low_half), _mm_and_si128(g.rg[3], k.low_half));
    const V y = _mm_packus_epi16(l_lo, l_hi);
    Store<3>(d + x * 3, R == VIDEO ? _mm_add_epi8(y, k.sixteen) : y,
             _mm_packus_epi16(Chroma8(k, b_lo, yc_lo, k.ku2), Chroma8(k, b_hi, yc_hi, k.ku2)),
             _mm_packus_epi16(Chroma8(k, r_lo, yc_lo, k.kv2), Chroma8(k, r_hi, yc_hi, k.kv2)));
  }
#endif
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s + x * CN;
    uint8_t* o = d + x * 3;
    const int luma = cvt_pixel::Luma<E, R>(p[rx], p[1], p[bidx]);
    const int yc = cvt_pixel::LumaForChroma<R>(luma);
    o[0] = static_cast<uint8_t>(luma);
    o[1] = static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
    o[2] = static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[rx], yc));
  }
}

template <int CN, eYuvEnc E, eColorRange R>
void Yuv444ToRgbRow(int width, const uint8_t* s, uint8_t* d, int bidx) {
  int x = 0;
#if LUMO_CVT_SIMD
  const InvConsts<E, R> k;
  const V z = _mm_setzero_si128();
  const int w16 = width & ~15;
  for (; x < w16; x += 16) {
    V yy, uu, vv;
    Load3(s + x * 3, yy, uu, vv);
    if (R == VIDEO) yy = _mm_subs_epu8(yy, k.sixteen);
    ChromaTerms t;
    MakeTerms<R>(k, _mm_sub_epi16(_mm_unpacklo_epi8(uu, z), k.centre),
                 _mm_sub_epi16(_mm_unpackhi_epi8(uu, z), k.centre),
                 _mm_sub_epi16(_mm_unpacklo_epi8(vv, z), k.centre),
                 _mm_sub_epi16(_mm_unpackhi_epi8(vv, z), k.centre), t);
    V r, g, b;
    Channels<R>(k, _mm_unpacklo_epi8(yy, z), _mm_unpackhi_epi8(yy, z), t, r, g, b);
    if (bidx == 0) {
      Store<CN>(d + x * CN, b, g, r);
    } else {
      Store<CN>(d + x * CN, r, g, b);
    }
  }
#endif
  for (; x < width; ++x) {
    const uint8_t* p = s + x * 3;
    cvt_pixel::YuvToRgb<E, R>(p[0], p[1], p[2], d + x * CN, CN, bidx);
  }
}

template <int CN, eYuvEnc E>
void RgbToGrayRow(int width, const uint8_t* s, uint8_t* d, int bidx) {
  int x = 0;
#if LUMO_CVT_SIMD
  const FwdConsts<E, FULL> k(CN, bidx);
  const int w16 = width & ~15;
  for (; x < w16; x += 16) {
    Groups g;
    LoadGroups<CN>(k, s + x * CN, g);
    StoreU(d + x, PackBytes(Luma4(k, g.rg[0], g.b[0]), Luma4(k, g.rg[1], g.b[1]),
                            Luma4(k, g.rg[2], g.b[2]), Luma4(k, g.rg[3], g.b[3])));
  }
#endif
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s + x * CN;
    d[x] = static_cast<uint8_t>(cvt_pixel::Luma<E, FULL>(p[rx], p[1], p[bidx]));
  }
}

// One row per body call; Row3/Row4 are the 3- and 4-channel row functions.
template <void (*Row3)(int, const uint8_t*, uint8_t*, int),
          void (*Row4)(int, const uint8_t*, uint8_t*, int)>
void PackedRows(int width, int height, const uint8_t* src, int src_step, uint8_t* dst, int dst_step,
                int cn, int bidx) {
  ForEachRow(height, 1, [&](int r) {
    if (cn == 4) {
      Row4(width, Row(src, src_step, r), Row(dst, dst_step, r), bidx);
    } else {
      Row3(width, Row(src, src_step, r), Row(dst, dst_step, r), bidx);
    }
  });
}

}  // namespace

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV420P(int width, int height, const uint8_t* src, int src_step, uint8_t* y,
                      int y_step, uint8_t* u, int u_step, uint8_t* v, int v_step, int cn,
                      int bidx) {
  RgbTo420<E, R, false>(width, height, src, src_step, y, y_step, u, u_step, v, v_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoNV12(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
                   uint8_t* uv, int uv_step, int cn, int bidx) {
  RgbTo420<E, R, true>(width, height, src, src_step, y, y_step, uv, uv_step, nullptr, 0, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV420PtoRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* u,
                      int u_step, const uint8_t* v, int v_step, uint8_t* dst, int dst_step, int cn,
                      int bidx) {
  Yuv420ToRgb<E, R, false>(width, height, y, y_step, u, u_step, v, v_step, dst, dst_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtNV12toRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* uv,
                   int uv_step, uint8_t* dst, int dst_step, int cn, int bidx) {
  Yuv420ToRgb<E, R, true>(width, height, y, y_step, uv, uv_step, nullptr, 0, dst, dst_step, cn,
                          bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV444(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx) {
  PackedRows<RgbTo444Row<3, E, R>, RgbTo444Row<4, E, R>>(width, height, src, src_step, dst,
                                                         dst_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV444toRGBX(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx) {
  PackedRows<Yuv444ToRgbRow<3, E, R>, Yuv444ToRgbRow<4, E, R>>(width, height, src, src_step, dst,
                                                               dst_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoGRAY(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                   int dst_step, int cn, int bidx) {
  static_assert(R == FULL, "grey exists in full range only");
  PackedRows<RgbToGrayRow<3, E>, RgbToGrayRow<4, E>>(width, height, src, src_step, dst, dst_step,
                                                     cn, bidx);
}

#define LUMO_CVT_INSTANTIATE(E, R)                                                                \
  template void CvtRGBXtoYUV420P<E, R>(int, int, const uint8_t*, int, uint8_t*, int, uint8_t*,    \
                                       int, uint8_t*, int, int, int);                             \
  template void CvtRGBXtoNV12<E, R>(int, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int,  \
                                    int, int);                                                    \
  template void CvtYUV420PtoRGBX<E, R>(int, int, const uint8_t*, int, const uint8_t*, int,        \
                                       const uint8_t*, int, uint8_t*, int, int, int);             \
  template void CvtNV12toRGBX<E, R>(int, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, \
                                    int, int, int);                                               \
  template void CvtRGBXtoYUV444<E, R>(int, int, const uint8_t*, int, uint8_t*, int, int, int);    \
  template void CvtYUV444toRGBX<E, R>(int, int, const uint8_t*, int, uint8_t*, int, int, int);

LUMO_CVT_INSTANTIATE(BT601, FULL)
LUMO_CVT_INSTANTIATE(BT601, VIDEO)
LUMO_CVT_INSTANTIATE(BT709, FULL)
LUMO_CVT_INSTANTIATE(BT709, VIDEO)
#undef LUMO_CVT_INSTANTIATE

template void CvtRGBXtoGRAY<BT601, FULL>(int, int, const uint8_t*, int, uint8_t*, int, int, int);
template void CvtRGBXtoGRAY<BT709, FULL>(int, int, const uint8_t*, int, uint8_t*, int, int, int);

}  // namespace lumo
