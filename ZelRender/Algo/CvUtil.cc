/*
 * Joins two per-lens maps into one four-float buffer and squeezes per-lens u into half of a
 * side-by-side texture. With SSE2 both functions take two pixels a step, and the plain loop after
 * it finishes an odd last pixel; without SSE2 that loop does all the work. Loads and stores are
 * unaligned, so the maps and dst need no special alignment.
 */
#include "Algo/CvUtil.h"

#include "logging/llog.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelrender {

void MergeUVMap(const cv::Mat& leftUVMap, const cv::Mat& rightUVMap, float* dst) {
  LCHECK(leftUVMap.type() == CV_32FC2);
  LCHECK(rightUVMap.type() == CV_32FC2);
  if (leftUVMap.rows < 1 || leftUVMap.cols < 1) return;
  // Both maps are read as one continuous array of the left map's size.
  if (leftUVMap.size() != rightUVMap.size() || !leftUVMap.isContinuous() ||
      !rightUVMap.isContinuous()) {
    LLOG(E) << "merge uv map: maps of unequal size or not continuous, left " << leftUVMap.cols
            << "x" << leftUVMap.rows << ", right " << rightUVMap.cols << "x" << rightUVMap.rows;
    return;
  }
  const size_t count = leftUVMap.total();
  const float* left = leftUVMap.ptr<float>();
  const float* right = rightUVMap.ptr<float>();
  size_t k = 0;
#if defined(__SSE2__)
  // Two pixels a step: each lens pixel is one 64-bit lane, interleaved left, right.
  for (; k + 2 <= count; k += 2) {
    const __m128d l = _mm_castps_pd(_mm_loadu_ps(left + 2 * k));
    const __m128d r = _mm_castps_pd(_mm_loadu_ps(right + 2 * k));
    // The casts only relabel bits. The low lanes hold pixel k and the high lanes pixel k + 1, so
    // for k = 2 the stores start at dst + 8 and dst + 12.
    _mm_storeu_ps(dst + 4 * k, _mm_castpd_ps(_mm_unpacklo_pd(l, r)));
    _mm_storeu_ps(dst + 4 * k + 4, _mm_castpd_ps(_mm_unpackhi_pd(l, r)));
  }
#endif
  for (; k < count; ++k) {
    float* out = dst + 4 * k;
    out[0] = left[2 * k];
    out[1] = left[2 * k + 1];
    out[2] = right[2 * k];
    out[3] = right[2 * k + 1];
  }
}

cv::Mat ConvertTo2FisheyeMergedMap(const cv::Mat& map, bool isLeft) {
  LCHECK(map.type() == CV_32FC2);
  cv::Mat out(map.rows, map.cols, map.type());
  // With u = 0.6 the left lens gives 0.3 and the right lens 0.8.
  const float offset = isLeft ? 0.0f : 0.5f;
  for (int y = 0; y < map.rows; ++y) {
    // Pointers are taken per row because the rows of a view need not adjoin in memory.
    const cv::Vec2f* in = map.ptr<cv::Vec2f>(y);
    cv::Vec2f* o = out.ptr<cv::Vec2f>(y);
    int x = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_setr_ps(0.5f, 1.0f, 0.5f, 1.0f);
    const __m128 shift = _mm_setr_ps(offset, 0.0f, offset, 0.0f);
    for (; x + 2 <= map.cols; x += 2) {
      const __m128 p = _mm_loadu_ps(&in[x][0]);
      _mm_storeu_ps(&o[x][0], _mm_add_ps(_mm_mul_ps(p, scale), shift));
    }
#endif
    for (; x < map.cols; ++x) {
      o[x][0] = in[x][0] * 0.5f + offset;
      o[x][1] = in[x][1];
    }
  }
  return out;
}

}  // namespace zelrender
