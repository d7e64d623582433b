// The vector rows of defect pixel correction on DPC_LANES 16-bit lanes, included by one source
// file per instruction set (DPC_NS names its namespace). Everything here has internal linkage,
// so that no copy built for a wider instruction set can stand in for another file's.

#include <immintrin.h>

#include "isp/dpc_simd.h"

namespace lumo {
namespace isp {
namespace dpc_simd {
namespace DPC_NS {
namespace {

constexpr int L = DPC_LANES;

#if DPC_LANES == 16
typedef __m256i V;
inline V Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void Store(uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V Zero() { return _mm256_setzero_si256(); }
inline V Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline V Set32(int v) { return _mm256_set1_epi32(v); }
inline V SubsU16(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V AddsU16(V a, V b) { return _mm256_adds_epu16(a, b); }
inline V MulhiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
inline V Srli16(V a) { return _mm256_srli_epi16(a, 1); }
inline V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
inline V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V Shl32By1(V a) { return _mm256_slli_epi32(a, 1); }
inline V Shl32By2(V a) { return _mm256_slli_epi32(a, 2); }
inline V Gt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
inline V Eq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
inline V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
inline V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
inline V Packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
inline unsigned MoveMask(V a) { return static_cast<unsigned>(_mm256_movemask_epi8(a)); }
#else
typedef __m128i V;
inline V Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V Zero() { return _mm_setzero_si128(); }
inline V Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline V Set32(int v) { return _mm_set1_epi32(v); }
inline V SubsU16(V a, V b) { return _mm_subs_epu16(a, b); }
inline V AddsU16(V a, V b) { return _mm_adds_epu16(a, b); }
inline V MulhiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
inline V Srli16(V a) { return _mm_srli_epi16(a, 1); }
inline V Add32(V a, V b) { return _mm_add_epi32(a, b); }
inline V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
inline V Shl32By1(V a) { return _mm_slli_epi32(a, 1); }
inline V Shl32By2(V a) { return _mm_slli_epi32(a, 2); }
inline V Gt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
inline V Eq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
inline V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
inline V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
inline V Packs32(V a, V b) { return _mm_packs_epi32(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
inline V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
inline unsigned MoveMask(V a) { return static_cast<unsigned>(_mm_movemask_epi8(a)); }
#endif

// Unsigned 16-bit minimum and maximum from saturating arithmetic (SSE2 has no other).
inline V MinU16(V a, V b) { return SubsU16(a, SubsU16(a, b)); }
inline V MaxU16(V a, V b) { return AddsU16(SubsU16(a, b), b); }

inline void Order(V& a, V& b) {
  const V lo = MinU16(a, b);
  b = MaxU16(a, b);
  a = lo;
}

// The scalar code's 19-exchange median network.
V Median9(V p[9]) {
  Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
  Order(p[0], p[1]); Order(p[3], p[4]); Order(p[6], p[7]);
  Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
  Order(p[0], p[3]); Order(p[5], p[8]); Order(p[4], p[7]);
  Order(p[3], p[6]); Order(p[1], p[4]); Order(p[2], p[5]);
  Order(p[4], p[7]); Order(p[4], p[2]); Order(p[6], p[4]);
  Order(p[4], p[2]);
  return p[4];
}

int ExcessRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
              int cols) {
  int x = 2;
  for (; x + L <= cols - 2; x += L) {
    V v[9] = {Load(up + x - 2),   Load(up + x),   Load(up + x + 2),
              Load(mid + x - 2),  Load(mid + x),  Load(mid + x + 2),
              Load(down + x - 2), Load(down + x), Load(down + x + 2)};
    const V centre = v[4];
    Store(out + x, SubsU16(centre, Median9(v)));
  }
  return x;
}

// Two mask bits per lane for the lanes from x whose value pass 2 may change: those above the
// high threshold, and those below the low threshold and below black. The thresholds are pass
// 2's, compared without the division: with S the sum of the six middle neighbours,
// c > S / 6 + 3d exactly when 6 (c - 3d) > S, and c < S / 6 - 3d exactly when
// 6 (c + 3d + 1) <= S (integer division throughout).
unsigned MaybeRepaired(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int x,
                       V black) {
  const V n[8] = {MaxU16(Load(up + x - 2), black),   MaxU16(Load(up + x), black),
                  MaxU16(Load(up + x + 2), black),   MaxU16(Load(mid + x - 2), black),
                  MaxU16(Load(mid + x + 2), black),  MaxU16(Load(down + x - 2), black),
                  MaxU16(Load(down + x), black),     MaxU16(Load(down + x + 2), black)};
  const V zero = Zero();
  V hi1 = MaxU16(n[0], n[1]), lo1 = MinU16(n[0], n[1]);
  V hi2 = lo1, lo2 = hi1;
  V sum_lo = Add32(UnpackLo16(n[0], zero), UnpackLo16(n[1], zero));
  V sum_hi = Add32(UnpackHi16(n[0], zero), UnpackHi16(n[1], zero));
  for (int k = 2; k < 8; ++k) {
    const V v = n[k];
    hi2 = MaxU16(hi2, MinU16(hi1, v));
    hi1 = MaxU16(hi1, v);
    lo2 = MinU16(lo2, MaxU16(lo1, v));
    lo1 = MinU16(lo1, v);
    sum_lo = Add32(sum_lo, UnpackLo16(v, zero));
    sum_hi = Add32(sum_hi, UnpackHi16(v, zero));
  }
  // (hi2 - lo1) / 3 as (v * 43691) >> 17, exact for every 16-bit v.
  const V third = Srli16(MulhiU16(SubsU16(hi2, lo1), Set16(43691)));
  const V d = MaxU16(MaxU16(third, SubsU16(hi2, lo2)), Set16(32));
  const V c = Load(mid + x);
  const V one = Set32(1);
  auto times6 = [](V v) { return Add32(Shl32By2(v), Shl32By1(v)); };
  auto half = [&](V sum, V hi, V lo, V dd, V cc, V* hot, V* not_cold) {
    const V s = Sub32(Sub32(sum, hi), lo);
    const V d3 = Add32(Shl32By1(dd), dd);
    *hot = Gt32(times6(Sub32(cc, d3)), s);
    *not_cold = Gt32(times6(Add32(Add32(cc, d3), one)), s);
  };
  V hot_lo, hot_hi, not_cold_lo, not_cold_hi;
  half(sum_lo, UnpackLo16(hi1, zero), UnpackLo16(lo1, zero), UnpackLo16(d, zero),
       UnpackLo16(c, zero), &hot_lo, &not_cold_lo);
  half(sum_hi, UnpackHi16(hi1, zero), UnpackHi16(lo1, zero), UnpackHi16(d, zero),
       UnpackHi16(c, zero), &hot_hi, &not_cold_hi);
  const V hot = Packs32(hot_lo, hot_hi);
  const V not_cold = Packs32(not_cold_lo, not_cold_hi);
  const V not_below_black = Eq16(SubsU16(black, c), zero);
  const V cold = AndNot(Or(not_cold, not_below_black), Set16(-1));
  return MoveMask(Or(hot, cold));
}

int FlagRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int cols,
            uint16_t black, int* flagged, int* end) {
  const V black_v = Set16(black);
  int count = 0;
  int x = 2;
  for (; x + L <= cols - 2; x += L) {
    unsigned mask = MaybeRepaired(up, mid, down, x, black_v);
    while (mask != 0) {
      const int lane = __builtin_ctz(mask) / 2;
      mask &= ~(3u << (2 * lane));
      flagged[count++] = x + lane;
    }
  }
  *end = x;
  return count;
}

}  // namespace
}  // namespace DPC_NS
}  // namespace dpc_simd
}  // namespace isp
}  // namespace lumo
