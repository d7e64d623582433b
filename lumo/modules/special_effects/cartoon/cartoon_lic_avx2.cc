/*
 * Averages an image along the lines of a vector field, eight neighbouring pixels of a row at a
 * time. LicRowAvx2 starts two traces from each pixel, one against and one along its vector, and
 * Step moves eight of them on by one sample while masks switch off those that have ended. The sums
 * of both ways are then divided into the output row, and the visited pixels can be recorded for a
 * later replay. The arithmetic has to stay in line with the scalar walk in LicFilterRecorded,
 * which finishes the columns left over here.
 */
#include "cartoon/cartoon_lic_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace lumo {
namespace cartoon_simd {

bool LicAvx2Supported() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

namespace {

// px and py are the positions, and dx and dy the last step taken. A lane of live is all ones while
// its trace runs and 0 once it has ended; Step only clears it, so an ended trace cannot resume.
struct Way {
  __m256 px, py, dx, dy;
  __m256i sum, count, live;
};

// One step of eight traces; an ended lane keeps stepping on pixel 0 with weight 0.
inline __m256i Step(const LicPlane& p, Way& w, __m256i weight, __m256 eps) {
  // Truncation goes towards zero, as in the scalar cast, so -0.5 still counts as pixel 0 and only
  // -1 or less is outside.
  const __m256i ix = _mm256_cvttps_epi32(w.px), iy = _mm256_cvttps_epi32(w.py);
  const __m256i minus1 = _mm256_set1_epi32(-1);
  const __m256i inside = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(ix, minus1), _mm256_cmpgt_epi32(iy, minus1)),
      _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(p.cols), ix),
                       _mm256_cmpgt_epi32(_mm256_set1_epi32(p.rows), iy)));
  w.live = _mm256_and_si256(w.live, inside);
  // Masking with live turns the index of an ended lane into 0, which keeps the gathers below
  // inside the planes.
  const __m256i at = _mm256_and_si256(
      _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(p.cols)), ix), w.live);
  // The field interleaves x and y, so the index doubles and the second gather starts one float
  // later.
  const __m256i at2 = _mm256_slli_epi32(at, 1);
  const __m256 vx = _mm256_i32gather_ps(p.field, at2, 4);
  const __m256 vy = _mm256_i32gather_ps(p.field + 1, at2, 4);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 both_zero =
      _mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(vy, zero, _CMP_EQ_OQ));
  w.live = _mm256_andnot_si256(_mm256_castps_si256(both_zero), w.live);
  const __m256i pixel = _mm256_i32gather_epi32(p.pixels, at, 4);
  const __m256i wk = _mm256_and_si256(weight, w.live);
  w.sum = _mm256_add_epi32(w.sum, _mm256_mullo_epi32(wk, pixel));
  w.count = _mm256_add_epi32(w.count, wk);
  const __m256 dot = _mm256_add_ps(_mm256_mul_ps(w.dx, vx), _mm256_mul_ps(w.dy, vy));
  // The sign turns the vector so the trace keeps its heading. Within eps of a right angle it is 0,
  // which stops the movement.
  __m256 sign = _mm256_blendv_ps(zero, _mm256_set1_ps(-1.0f),
                                 _mm256_cmp_ps(dot, _mm256_sub_ps(zero, eps), _CMP_LT_OQ));
  sign = _mm256_blendv_ps(sign, _mm256_set1_ps(1.0f), _mm256_cmp_ps(dot, eps, _CMP_GT_OQ));
  w.dx = _mm256_mul_ps(sign, vx);
  w.dy = _mm256_mul_ps(sign, vy);
  w.px = _mm256_add_ps(w.px, w.dx);
  w.py = _mm256_add_ps(w.py, w.dy);
  return _mm256_or_si256(_mm256_and_si256(at, w.live), _mm256_andnot_si256(w.live, minus1));
}

}  // namespace

int LicRowAvx2(const LicPlane& p, int y, uint8_t* dst) {
  // The count is rounded down to a multiple of eight: 13 columns give 8, and a row shorter than
  // eight gives 0 and leaves all pixels to the caller.
  const int n = p.cols / 8 * 8;
  const __m256 eps = _mm256_set1_ps(p.eps);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  alignas(32) int32_t recorded[8], sums[8], counts[8];
  for (int x0 = 0; x0 < n; x0 += 8) {
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x0), lanes);
    const __m256i at2 = _mm256_slli_epi32(_mm256_add_epi32(_mm256_set1_epi32(y * p.cols), xs), 1);
    const __m256 vx = _mm256_i32gather_ps(p.field, at2, 4);
    const __m256 vy = _mm256_i32gather_ps(p.field + 1, at2, 4);
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256 fx = _mm256_cvtepi32_ps(xs), fy = _mm256_set1_ps(static_cast<float>(y));
    const __m256i all = _mm256_set1_epi32(-1), none = _mm256_setzero_si256();
    Way back{fx, fy, _mm256_xor_ps(vx, sign_bit), _mm256_xor_ps(vy, sign_bit), none, none, all};
    Way ahead{fx, fy, vx, vy, none, none, all};
    int32_t* path = p.path ? p.path + (static_cast<size_t>(y) * p.cols + x0) * 2 * p.path_steps : nullptr;
    // The fill is needed because the loop may break before path_steps is reached, and unwritten
    // entries must read as ended.
    if (path) std::fill(path, path + 8 * 2 * p.path_steps, -1);
    for (int k = 1; k < p.length; ++k) {
      const __m256i weight = _mm256_set1_epi32(p.weights[k]);
      const __m256i at_back = Step(p, back, weight, eps);
      const __m256i at_ahead = Step(p, ahead, weight, eps);
      if (path && k <= p.path_steps) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(recorded), at_back);
        // A pixel's entries hold the backward way first, then the forward one. With path_steps =
        // 4, lane 3 at k = 2 writes entry 25 here and entry 29 below.
        for (int l = 0; l < 8; ++l) path[l * 2 * p.path_steps + k - 1] = recorded[l];
        _mm256_store_si256(reinterpret_cast<__m256i*>(recorded), at_ahead);
        for (int l = 0; l < 8; ++l) path[l * 2 * p.path_steps + p.path_steps + k - 1] = recorded[l];
      }
      if (_mm256_testz_si256(_mm256_or_si256(back.live, ahead.live), all)) break;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_add_epi32(back.sum, ahead.sum));
    _mm256_store_si256(reinterpret_cast<__m256i*>(counts), _mm256_add_epi32(back.count, ahead.count));
    // The extra 1 keeps the divisor above zero when both ways end at once, and the result then is
    // 0. The division is done lane by lane because AVX2 has no integer divide.
    for (int l = 0; l < 8; ++l) dst[x0 + l] = static_cast<uint8_t>(sums[l] / (1 + counts[l]));
  }
  return n;
}

}  // namespace cartoon_simd
}  // namespace lumo
