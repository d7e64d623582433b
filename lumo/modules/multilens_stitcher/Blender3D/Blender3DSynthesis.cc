// Blender3DImpl: the per-frame eye synthesis (flow between the two lens renderings, the maps
// moved along it, the composition of the eye's region).
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "flow/optical_flow.h"
#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Blender3D/bilinear_taps.h"
#include "multilens_stitcher/Blender3D/getImageThreaded.h"
#include "multilens_stitcher/Geometry/Transform.h"

// Pastes the level letter onto LOG_LEVEL_, so B3I_LOG(E, fn) logs at LOG_LEVEL_E with the line of
// its use. The value is a stream, and the text is appended with << in the same statement.
#define B3I_LOG(lvl, fn) \
  ::vlm::LLogMessage("Blender3DImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// The clamped bilinear rule of the synthesis at one point.
template <int N>
inline cv::Vec<float, N> bilinearClamped(const cv::Mat& m, float x, float y) {
  return detail::bilinearAt<N>(m, detail::clampTap(x, m.cols), detail::clampTap(y, m.rows));
}

// Bilinear sample of an 8-bit image of `channels` channels at (x, y), x wrapped, y clamped,
// each channel truncated toward zero.
inline void sampleLens(const cv::Mat& image, float x, float y, int channels, int* out) {
  // The wrap joins the last column to column 0, so a point between them mixes both sides of the
  // seam, while rows past the top or bottom take the edge row.
  const detail::Tap tx = detail::wrapTap(x, image.cols), ty = detail::clampTap(y, image.rows);
  const float fx = tx.f, fy = ty.f;
  const float w00 = (1.0f - fx) * (1.0f - fy), w01 = fx * (1.0f - fy);
  const float w10 = (1.0f - fx) * fy, w11 = fx * fy;
  const uchar* r0 = image.ptr<uchar>(ty.i0);
  const uchar* r1 = image.ptr<uchar>(ty.i1);
  const int a = tx.i0 * channels, b = tx.i1 * channels;
  for (int k = 0; k < channels; ++k) {
    const float v = w00 * r0[a + k] + w01 * r0[b + k] + w10 * r1[a + k] + w11 * r1[b + k];
    // The fraction is dropped here, before the caller applies the lens weight. composeRowShared4
    // truncates at the same point; moving either one would make the two paths differ.
    out[k] = static_cast<int>(v);
  }
}

// Round to nearest, ties to even (the default rounding mode).
inline int roundHalfEven(float v) {
#if defined(__SSE__)
  // Gives 2 for 2.5 and 4 for 3.5, the same rounding that _mm_cvtps_epi32 applies in the
  // four-pixel path.
  return _mm_cvt_ss2si(_mm_set_ss(v));
#else
  return static_cast<int>(std::nearbyint(v));
#endif
}

// The taps of the eye region's pixels on one sphere-size matrix.
struct RegionTaps {
  std::vector<detail::Tap> x, y;
};

// Pixel (x, y) of the region reads the matrix at ((offsetX + x) * wRatio, y * hRatio). Both axes
// clamp, unlike the lens image itself, whose x wraps. The offset applies to x alone because a
// half-height region needs no shift.
RegionTaps regionTaps(const cv::Mat& m, int cols, int rows, int offsetX, float wRatio,
                      float hRatio) {
  return {detail::axisTaps(cols, offsetX, wRatio, m.cols, false),
          detail::axisTaps(rows, 0, hRatio, m.rows, false)};
}

// Borrows everything it points to: the matrices and the taps belong to getImage and have to
// outlive the row loop.
struct Lens {
  const cv::Mat* image;
  const cv::Mat* map;
  const cv::Mat* alpha;
  const RegionTaps* mapTaps;
  const RegionTaps* alphaTaps;
};

// The shared taps of the region as separate arrays, so that four columns load at once.
// `adjacent` marks the four-column blocks whose every i1 is i0 + 1: their neighbours load
// as pairs.
struct ColumnTaps {
  // The first three arrays hold one entry per column, but adjacent holds one per whole block of
  // four, so it is indexed by x / 4.
  std::vector<int> i0, i1;
  std::vector<float> f;
  std::vector<uchar> adjacent;
};

ColumnTaps columnTaps(const std::vector<detail::Tap>& taps) {
  ColumnTaps out;
  for (const detail::Tap& t : taps) {
    out.i0.push_back(t.i0);
    out.i1.push_back(t.i1);
    out.f.push_back(t.f);
  }
  // Columns after the last whole block get no flag. With 10 columns there are flags for the blocks
  // at 0 and 4, and composeRow finishes columns 8 and 9.
  for (size_t b = 0; b + 4 <= taps.size(); b += 4) {
    bool pairs = true;
    // One lane whose i1 is not i0 + 1 clears the flag for its whole block, since a pair load there
    // would fetch the wrong right-hand neighbour.
    for (size_t l = b; l < b + 4; ++l) pairs = pairs && taps[l].i1 == taps[l].i0 + 1;
    out.adjacent.push_back(pairs ? 1 : 0);
  }
  return out;
}

// One row of the composition from column `first` on; flattened so that every sample is
// inlined. With Shared, every map, weight and the mask have its size and so the taps and
// weights of each pixel.
template <int C, bool Shared>
__attribute__((flatten)) void composeRow(uchar* row, int y, int first, int cols,
                                         const std::vector<Lens>& lenses, const cv::Mat* mask,
                                         const RegionTaps* maskTaps, const RegionTaps* shared,
                                         float blackVal) {
  // getImage passes 0 or 128, so the cast to a byte loses nothing.
  const uchar black = static_cast<uchar>(blackVal);
  const auto sample1 = [&](const cv::Mat& m, const RegionTaps& taps, int x,
                           const detail::Weights& w) {
    // Shared taps let one set of weights serve the lens weights, the maps and the mask. Without
    // them w is unused, and the other overload works out weights from the matrix's own taps.
    return Shared ? detail::bilinearAt<1>(m, shared->x[x], shared->y[y], w)[0]
                  : detail::bilinearAt<1>(m, taps.x[x], taps.y[y])[0];
  };
  for (int x = first; x < cols; ++x) {
    uchar* px = row + x * C;
    const detail::Weights w =
        Shared ? detail::weightsOf(shared->x[x], shared->y[y]) : detail::Weights();
    int S[C] = {};
    float W = 0.0f;
    for (const Lens& lens : lenses) {
      const float a = sample1(*lens.alpha, *lens.alphaTaps, x, w);
      // Written as a negated test so that a NaN weight is skipped as well as zero and negative
      // ones.
      if (!(a > 0.0f)) continue;
      const cv::Vec2f uv =
          Shared ? detail::bilinearAt<2>(*lens.map, shared->x[x], shared->y[y], w)
                 : detail::bilinearAt<2>(*lens.map, lens.mapTaps->x[x], lens.mapTaps->y[y]);
      const cv::Mat& image = *lens.image;
      // Map values are fractions of the image, scaled by the size of the plane being sampled, so
      // one map serves planes of different resolution. A value of 0.5 means column 959.5 in a
      // 1920-wide plane and 479.5 in a 960-wide one.
      const float xi = uv[0] * static_cast<float>(image.cols - 1);
      const float yi = uv[1] * static_cast<float>(image.rows - 1);
      int sample[C];
      sampleLens(image, xi, yi, C, sample);
      for (int c = 0; c < C; ++c) {
        // Rounds and limits each lens's share before adding, so S is an exact integer sum. Samples
        // 200 and 100, both weighted 0.75, contribute 150 and 75, giving S = 225 and W = 1.5.
        S[c] += std::min(255, std::max(0, roundHalfEven(static_cast<float>(sample[c]) * a)));
      }
      W += a;
    }
    // Dividing by W makes up for weights that do not add up to 1: 225 / 1.5 = 150. A mask of 0.5
    // on a plane whose black is 128 then gives 150 * 0.5 + 0.5 * 128 = 139.
    if (W > 0.0f) {
      const float m = mask ? sample1(*mask, *maskTaps, x, w) : 1.0f;
      for (int c = 0; c < C; ++c) {
        float v = static_cast<float>(S[c]) * m / W + (1.0f - m) * blackVal;
        v = std::min(255.0f, std::max(0.0f, v));
        // Halves upward; v is not negative, so the truncation is the floor.
        px[c] = static_cast<uchar>(static_cast<int>(v + 0.5f));
      }
    } else {
      // No lens covers this pixel, so W is 0 and the division has to be avoided; the mask is not
      // consulted.
      for (int c = 0; c < C; ++c) px[c] = black;
    }
  }
}

#if defined(__SSE2__)
// The shared-taps row four pixels at a time: the same single-precision operations in the same
// order as composeRow, so every byte equals its. A block whose lens coordinate would need the
// wrap's fmod is left to composeRow (its first column goes into scalarBlocks); returns the
// first column after the last whole block.
template <int C>
int composeRowShared4(uchar* row, int y, int cols, const std::vector<Lens>& lenses,
                      const cv::Mat* mask, const RegionTaps& shared, const ColumnTaps& ct,
                      float blackVal, std::vector<int>& scalarBlocks) {
  // One vertical tap serves the whole row, so fy and gy are the same in all lanes and only the
  // horizontal fractions are loaded per block.
  const detail::Tap& ty = shared.y[static_cast<size_t>(y)];
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
  const __m128 fy = _mm_set1_ps(ty.f), gy = _mm_set1_ps(1.0f - ty.f);
  const __m128 black = _mm_set1_ps(blackVal), top = _mm_set1_ps(255.0f);
  const __m128i ione = _mm_set1_epi32(1);
  // Loads four separate elements. The stride is 1 for a weight or mask matrix and 2 for a map,
  // whose u and v are interleaved; adding 1 to r selects v.
  const auto gather = [](const float* r, const int* idx, int stride) {
    return _mm_setr_ps(r[idx[0] * stride], r[idx[1] * stride], r[idx[2] * stride],
                       r[idx[3] * stride]);
  };
  // ((w00 p00 + w01 p01) + w10 p10) + w11 p11, as bilinearAt sums.
  const auto sum4 = [](__m128 w00, __m128 p00, __m128 w01, __m128 p01, __m128 w10, __m128 p10,
                       __m128 w11, __m128 p11) {
    return _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, p00), _mm_mul_ps(w01, p01)), _mm_mul_ps(w10, p10)),
        _mm_mul_ps(w11, p11));
  };
  // The caller reuses this vector from row to row, so entries of the previous row have to go
  // first.
  scalarBlocks.clear();
  int x = 0;
  for (; x + 4 <= cols; x += 4) {
    const int* i0 = &ct.i0[static_cast<size_t>(x)];
    const int* i1 = &ct.i1[static_cast<size_t>(x)];
    const __m128 fx = _mm_loadu_ps(&ct.f[static_cast<size_t>(x)]);
    const __m128 gx = _mm_sub_ps(one, fx);
    const __m128 w00 = _mm_mul_ps(gx, gy), w01 = _mm_mul_ps(fx, gy);
    const __m128 w10 = _mm_mul_ps(gx, fy), w11 = _mm_mul_ps(fx, fy);
    const bool adjacent = ct.adjacent[static_cast<size_t>(x / 4)] != 0;
    // One channel: the (i0, i1) pair of each lane in one 8-byte load.
    const auto pairs1 = [&](const float* r, __m128& p0, __m128& p1) {
      // After the four loads lo holds lanes 0 and 1 as (i0, i1, i0, i1) and hi holds lanes 2 and
      // 3. The shuffles then take the even places as left neighbours and the odd places as right
      // ones.
      __m128 lo = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r + i0[0]));
      lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(r + i0[1]));
      __m128 hi = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r + i0[2]));
      hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(r + i0[3]));
      p0 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      p1 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    };
    const auto bilinear1 = [&](const cv::Mat& m) {
      const float* r0 = m.ptr<float>(ty.i0);
      const float* r1 = m.ptr<float>(ty.i1);
      // Without adjacent neighbours each corner is fetched by its own index. The weights and the
      // order of the sum are the same, so the choice affects speed and not the result.
      if (!adjacent) {
        return sum4(w00, gather(r0, i0, 1), w01, gather(r0, i1, 1), w10, gather(r1, i0, 1), w11,
                    gather(r1, i1, 1));
      }
      __m128 p00, p01, p10, p11;
      pairs1(r0, p00, p01);
      pairs1(r1, p10, p11);
      return sum4(w00, p00, w01, p01, w10, p10, w11, p11);
    };
    // Two channels: each lane's (i0, i1) pair is one 16-byte load, transposed.
    const auto bilinear2 = [&](const cv::Mat& m, __m128& u, __m128& v) {
      const float* r0 = m.ptr<float>(ty.i0);
      const float* r1 = m.ptr<float>(ty.i1);
      if (!adjacent) {
        u = sum4(w00, gather(r0, i0, 2), w01, gather(r0, i1, 2), w10, gather(r1, i0, 2), w11,
                 gather(r1, i1, 2));
        v = sum4(w00, gather(r0 + 1, i0, 2), w01, gather(r0 + 1, i1, 2), w10,
                 gather(r1 + 1, i0, 2), w11, gather(r1 + 1, i1, 2));
        return;
      }
      __m128 q[2][4];
      for (int k = 0; k < 2; ++k) {
        const float* r = k == 0 ? r0 : r1;
        // The load starts at element 2 * i0 and covers u and v of two neighbouring map columns,
        // which is why it needs i1 to be i0 + 1.
        for (int l = 0; l < 4; ++l) q[k][l] = _mm_loadu_ps(r + 2 * i0[l]);
        _MM_TRANSPOSE4_PS(q[k][0], q[k][1], q[k][2], q[k][3]);
      }
      // After the transpose: u at i0, v at i0, u at i1, v at i1.
      u = sum4(w00, q[0][0], w01, q[0][2], w10, q[1][0], w11, q[1][2]);
      v = sum4(w00, q[0][1], w01, q[0][3], w10, q[1][1], w11, q[1][3]);
    };
    __m128i S[C];
    for (int c = 0; c < C; ++c) S[c] = _mm_setzero_si128();
    __m128 W = zero;
    bool fallback = false;
    for (const Lens& lens : lenses) {
      // The comparison is false for NaN, which matches the scalar test. A lens that no lane uses
      // is passed over before its map is read.
      const __m128 a = bilinear1(*lens.alpha);
      const __m128 use = _mm_cmpgt_ps(a, zero);
      const int useBits = _mm_movemask_ps(use);
      if (useBits == 0) continue;
      const cv::Mat& image = *lens.image;
      __m128 mu, mv;
      bilinear2(*lens.map, mu, mv);
      const __m128 xi = _mm_mul_ps(mu, _mm_set1_ps(static_cast<float>(image.cols - 1)));
      __m128 yi = _mm_mul_ps(mv, _mm_set1_ps(static_cast<float>(image.rows - 1)));
      // Inside [0, cols) the wrap leaves x alone; elsewhere (or NaN) the block goes scalar.
      const __m128 fcols = _mm_set1_ps(static_cast<float>(image.cols));
      const __m128 inside = _mm_and_ps(_mm_cmpge_ps(xi, zero), _mm_cmplt_ps(xi, fcols));
      // Just the lanes that use this lens are tested. In an image 100 columns wide, u = 1.0 gives
      // 99 and stays here, while u = 1.02 gives 100.98 and sends the whole block to composeRow.
      if ((_mm_movemask_ps(inside) & useBits) != useBits) {
        fallback = true;
        // The sums gathered so far for this block can be dropped because the row is written after
        // all lenses are done.
        break;
      }
      const __m128 lastY = _mm_set1_ps(static_cast<float>(image.rows - 1));
      // The operand order matters: _mm_min_ps returns its second operand when one is NaN, so a NaN
      // reaches the comparison below, which turns it and negative values into row 0.
      yi = _mm_min_ps(lastY, yi);
      yi = _mm_and_ps(yi, _mm_cmpge_ps(yi, zero));
      // Lanes not used take column 0 so that every load stays inside the image.
      const __m128 xs = _mm_and_ps(xi, use);
      const __m128i x0 = _mm_cvttps_epi32(xs), y0 = _mm_cvttps_epi32(yi);
      __m128i x1 = _mm_add_epi32(x0, ione);
      // The right neighbour of the last column is column 0: with 100 columns, x0 = 99 gives x1 =
      // 100, which the mask clears. This is the wrap that sampleLens gets from wrapTap.
      x1 = _mm_andnot_si128(_mm_cmpeq_epi32(x1, _mm_set1_epi32(image.cols)), x1);
      __m128i y1 = _mm_add_epi32(y0, ione);
      const __m128i lastYi = _mm_set1_epi32(image.rows - 1);
      const __m128i overY = _mm_cmpgt_epi32(y1, lastYi);
      // Rows do not wrap: a lower neighbour past the end is replaced by the last row, picked by
      // mask since SSE2 has no blend instruction.
      y1 = _mm_or_si128(_mm_andnot_si128(overY, y1), _mm_and_si128(overY, lastYi));
      const __m128 sfx = _mm_sub_ps(xs, _mm_cvtepi32_ps(x0));
      const __m128 sfy = _mm_sub_ps(yi, _mm_cvtepi32_ps(y0));
      const __m128 sgx = _mm_sub_ps(one, sfx), sgy = _mm_sub_ps(one, sfy);
      const __m128 v00 = _mm_mul_ps(sgx, sgy), v01 = _mm_mul_ps(sfx, sgy);
      const __m128 v10 = _mm_mul_ps(sgx, sfy), v11 = _mm_mul_ps(sfx, sfy);
      // SSE2 has no gather load either, so the indices go through memory and the pixels are
      // fetched lane by lane.
      alignas(16) int X0[4], X1[4], Y0[4], Y1[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(X0), x0);
      _mm_store_si128(reinterpret_cast<__m128i*>(X1), x1);
      _mm_store_si128(reinterpret_cast<__m128i*>(Y0), y0);
      _mm_store_si128(reinterpret_cast<__m128i*>(Y1), y1);
      // Indexed by corner (00, 01, 10, 11), channel and lane, so that one aligned load gives a
      // corner of one channel for all four pixels.
      alignas(16) float P[4][C][4];
      for (int l = 0; l < 4; ++l) {
        const uchar* r0 = image.ptr<uchar>(Y0[l]);
        const uchar* r1 = image.ptr<uchar>(Y1[l]);
        for (int k = 0; k < C; ++k) {
          P[0][k][l] = r0[X0[l] * C + k];
          P[1][k][l] = r0[X1[l] * C + k];
          P[2][k][l] = r1[X0[l] * C + k];
          P[3][k][l] = r1[X1[l] * C + k];
        }
      }
      const __m128i useI = _mm_castps_si128(use);
      for (int k = 0; k < C; ++k) {
        const __m128 v = sum4(v00, _mm_load_ps(P[0][k]), v01, _mm_load_ps(P[1][k]), v10,
                              _mm_load_ps(P[2][k]), v11, _mm_load_ps(P[3][k]));
        // The round trip through integers drops the fraction as sampleLens does, before the weight
        // is applied.
        const __m128 sample = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        // Rounded to nearest even, then held to 0..255 by the two saturating packs.
        const __m128i weighted = _mm_cvtps_epi32(_mm_mul_ps(sample, a));
        const __m128i none = _mm_setzero_si128();
        // The packs turn 300 into 255 and -5 into 0, as the min and max in composeRow do. The two
        // unpacks, this one and the one below, widen the bytes back to 32 bits for the sum.
        const __m128i held = _mm_unpacklo_epi8(
            _mm_packus_epi16(_mm_packs_epi32(weighted, weighted), none), none);
        // Masks out lanes that do not use this lens; they were sampled at column 0 merely to keep
        // the loads valid.
        S[k] = _mm_add_epi32(S[k], _mm_and_si128(useI, _mm_unpacklo_epi16(held, none)));
      }
      W = _mm_add_ps(W, _mm_and_ps(use, a));
    }
    if (fallback) {
      // Nothing of this block is in the row yet; the caller hands these four columns to composeRow
      // after this function returns.
      scalarBlocks.push_back(x);
      continue;
    }
    const __m128 covered = _mm_cmpgt_ps(W, zero);
    const __m128 m = mask ? bilinear1(*mask) : one;
    // The background share is the same for all channels of a pixel, so it is worked out once per
    // block.
    const __m128 bg = _mm_mul_ps(_mm_sub_ps(one, m), black);
    alignas(16) int V[C][4];
    for (int c = 0; c < C; ++c) {
      // Lanes with W = 0 produce NaN here, which is harmless because their result is replaced by
      // black two lines down. Multiplying by m before dividing keeps the rounding of the scalar
      // expression.
      __m128 v = _mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(S[c]), m), W), bg);
      // With zero as the second operand _mm_max_ps turns a NaN into 0, just as std::max(0.0f, v)
      // does in composeRow.
      v = _mm_min_ps(_mm_max_ps(v, zero), top);
      v = _mm_or_ps(_mm_and_ps(covered, v), _mm_andnot_ps(covered, black));
      // Covered lanes get the half that rounds them to nearest; uncovered ones hold black and are
      // converted as they are.
      _mm_store_si128(reinterpret_cast<__m128i*>(V[c]),
                      _mm_cvttps_epi32(_mm_add_ps(v, _mm_and_ps(covered, half))));
    }
    uchar* px = row + x * C;
    for (int l = 0; l < 4; ++l)
      for (int c = 0; c < C; ++c) px[l * C + c] = static_cast<uchar>(V[c][l]);
  }
  // At most three columns remain from here to the end of the row.
  return x;
}
#endif

// The lens images of one plane, or false when the plane carries no list holding both indices.
bool planeLenses(const cv::_InputArray& lensImages, int first, int second, cv::Mat& a, cv::Mat& b) {
  // The kind is checked first because total() gives the number of matrices for a vector of Mat,
  // which the index test relies on; for a single matrix it would count elements.
  if (lensImages.kind() != cv::_InputArray::STD_VECTOR_MAT) return false;
  const int count = static_cast<int>(lensImages.total());
  if (first < 0 || second < 0 || first >= count || second >= count) return false;
  // getMat returns a header on the caller's pixels, so no image data is copied.
  a = lensImages.getMat(first);
  b = lensImages.getMat(second);
  return true;
}

}  // namespace

void Blender3DImpl::calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                                bool withMotion) {
  // moveMapsAlongFlow asks for motion when mVideoMode is 1, so blendFrame leads to calcWithMotion
  // and blendImage to calc.
  if (withMotion) {
    mOpticalFlow->calcWithMotion(left, right, flowL2R, flowR2L);
  } else {
    mOpticalFlow->calc(left, right, flowL2R, flowR2L);
  }
}

int Blender3DImpl::blendImage(std::vector<cv::_InputArray> images,
                              std::vector<cv::_InputOutputArray> outputs) {
  // Has to be set before blendPlanes, since the flow step reads it there. The mode, the flows and
  // the fisheye maps are members, so calls on one eye must not overlap.
  mVideoMode = 0;
  return blendPlanes(images, outputs, "blendImage");
}

int Blender3DImpl::blendFrame(std::vector<cv::_InputArray> images,
                              std::vector<cv::_InputOutputArray> outputs) {
  mVideoMode = 1;
  return blendPlanes(images, outputs, "blendFrame");
}

// Type 0 takes the left or top half of the plane and type 1 the right or bottom half. For
// VR180_4LENS at 3840 x 1920, type 1 gives x = 1920, width 1920 and the full height. Halving
// rounds down, so an odd last column or row belongs to neither half. Other types and layouts give
// an empty rectangle.
cv::Rect Blender3DImpl::eyeRegion(int width, int height) const {
  if (m3dType != 0 && m3dType != 1) return cv::Rect();
  if (mPanoType == VR180_4LENS) {
    return m3dType == 0 ? cv::Rect(0, 0, width / 2, height)
                        : cv::Rect(width / 2, 0, width / 2, height);
  }
  if (mPanoType == STEREO_TOP_LEFT) {
    return m3dType == 0 ? cv::Rect(0, 0, width, height / 2)
                        : cv::Rect(0, height / 2, width, height / 2);
  }
  return cv::Rect();
}

int Blender3DImpl::blendPlanes(const std::vector<cv::_InputArray>& images,
                               const std::vector<cv::_InputOutputArray>& outputs,
                               const char* function) {
  if (!mInitialised) {
    B3I_LOG(E, function) << function << ": the eye is not initialised";
    return 0;
  }
  int result = 1;
  try {
    // Plane 0 has to come first: it alone moves the maps along the flow, and the later planes are
    // composed with the maps it leaves behind.
    for (size_t i = 0; i < images.size(); ++i) {
      if (i >= outputs.size()) {
        B3I_LOG(E, function) << function << ": no output for plane " << i;
        return 0;
      }
      // The header shares the caller's buffer, so writing to view fills the output plane in place.
      cv::Mat plane = outputs[i].getMat();
      const cv::Rect region = eyeRegion(plane.cols, plane.rows);
      // An empty region becomes a view with no pixels, for which getImage returns without writing.
      cv::Mat view = region.area() > 0 ? plane(region) : plane(cv::Rect(0, 0, 0, 0));
      // A failed plane makes the final result 0, but the remaining planes are still blended.
      if (blend(images[i], view, i == 0 ? 1 : 0) != 1) result = 0;
    }
  } catch (const std::exception& e) {
    // OpenCV's cv::Exception derives from std::exception, so an output or region that OpenCV
    // rejects ends the call with 0 instead of throwing into the caller.
    B3I_LOG(E, function) << function << ": " << e.what();
    return 0;
  }
  return result;
}

int Blender3DImpl::blend(const cv::_InputArray& lensImages, const cv::_InputOutputArray& out,
                         int firstPlane) {
  if (!mInitialised) return 0;
  cv::Mat A, B;
  // Takes the same two lens indices from every plane's list; a plane without both is logged and
  // left unwritten.
  if (!planeLenses(lensImages, mFirstLensIndex, mSecondLensIndex, A, B)) {
    B3I_LOG(E, "blend") << "blend: the plane lacks lens " << mFirstLensIndex << " or "
                        << mSecondLensIndex;
    return 0;
  }
  try {
    // With an empty mRoi there is no area to match, and the fisheye maps are used as they stand.
    if (firstPlane == 1 && mRoi.area() > 0) moveMapsAlongFlow(A, B);
    cv::Mat region = out.getMat();
    // The lists are matched by position: A goes with the left map and weight, B with the right
    // ones. Copying the matrices into the lists copies headers, not pixels.
    getImage(region, {A, B}, {mLeftFisheyeMap, mRightFisheyeMap},
             {mLeftFisheyeAlpha, mRightFisheyeAlpha}, firstPlane);
  } catch (const std::exception& e) {
    B3I_LOG(E, "blend") << "blend: " << e.what();
    return 0;
  }
  return 1;
}

void Blender3DImpl::moveMapsAlongFlow(const cv::Mat& A, const cv::Mat& B) {
  // Rendering at four times the size and shrinking with INTER_AREA averages 16 samples per pixel.
  // A 200 x 100 region is rendered at 800 x 400 and comes back to 200 x 100, the size the flow
  // check below expects.
  const cv::Size render(4 * mRoi.width, 4 * mRoi.height);
  // Renderings of a type the remap has no instance for stay black; they are made 8-bit grey
  // then, since the flow takes only 8-bit images.
  const bool sameType = A.type() == B.type() && !A.empty() && !B.empty();
  const bool grey = sameType && A.type() == CV_8UC1, colour = sameType && A.type() == CV_8UC3;
  const int type = grey || colour ? A.type() : CV_8UC1;
  // Has to start at zero because getImageThreaded leaves pixels unwritten where the map is (0, 0).
  cv::Mat L = cv::Mat::zeros(render, type), R = cv::Mat::zeros(render, type);
  if (grey) {
    // The arguments 0, 1, 6 select border rule 0, normalised map values and six threads. The map
    // cut to mRoi is a quarter of the size of L each way, so it is interpolated between its
    // entries.
    getImageThreaded<Vec1b>(A, L, mLeftRectMap(mRoi), 0, 1, 6);
    getImageThreaded<Vec1b>(B, R, mRightRectMap(mRoi), 0, 1, 6);
  } else if (colour) {
    getImageThreaded<cv::Vec3b>(A, L, mLeftRectMap(mRoi), 0, 1, 6);
    getImageThreaded<cv::Vec3b>(B, R, mRightRectMap(mRoi), 0, 1, 6);
  }
  cv::resize(L, L, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  cv::resize(R, R, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  calcEyeFlow(L, R, mFlowL2R, mFlowR2L, mVideoMode == 1);
  // The maps move only along two-float flows of the region's size.
  for (const cv::Mat* flow : {&mFlowL2R, &mFlowR2L}) {
    // On a mismatch the fisheye maps keep their previous contents, and blend goes on to compose
    // the plane with them.
    if (flow->size() != mRoi.size() || flow->type() != CV_32FC2) return;
  }

  // Works on copies because slerpOFMap reads the source maps at displaced points while it writes.
  // The members stay unmoved, so shifts do not add up from frame to frame.
  cv::Mat_<cv::Vec2f> leftOut = mLeftRectMap.clone();
  cv::Mat_<cv::Vec2f> rightOut = mRightRectMap.clone();
  // The R2L flow is passed before L2R, the reverse of calcEyeFlow. Both are plain matrices, so a
  // swap would compile unnoticed.
  slerpOFMap(leftOut, rightOut, mLeftRectMap, mRightRectMap, mRectAlpha, mFlowR2L, mFlowL2R, mRoi,
             m3dType);
  getFisheyeMapFromRectMap(mLeftFisheyeMap, mLeftFisheyeAlpha, mSphereMap, leftOut, mRectAlpha,
                           mHfov, mFi, mTheta);
  getFisheyeMapFromRectMap(mRightFisheyeMap, mRightFisheyeAlpha, mSphereMap, rightOut, mRectAlpha,
                           mHfov, mFi, mTheta);
}

// The outputs are passed by value, but a cv::Mat_ copy shares its pixels, so the writes reach the
// caller's matrices.
void Blender3DImpl::slerpOFMap(cv::Mat_<cv::Vec2f> leftRectMapOut,
                               cv::Mat_<cv::Vec2f> rightRectMapOut, const cv::Mat& leftRectMap,
                               const cv::Mat& rightRectMap, const cv::Mat& rectAlpha,
                               const cv::Mat& flowR2L, const cv::Mat& flowL2R, const cv::Rect& roi,
                               int m3dType) {
  if (m3dType != 0 && m3dType != 1) return;
  for (int i = 0; i < roi.height; ++i) {
    // The flows cover just the region and are indexed from 0, whereas the maps and the weight are
    // full size and need the region's offset.
    const int Y = roi.y + i;
    const cv::Vec2f* r2l = flowR2L.ptr<cv::Vec2f>(i);
    const cv::Vec2f* l2r = flowL2R.ptr<cv::Vec2f>(i);
    for (int j = 0; j < roi.width; ++j) {
      const int X = roi.x + j;
      const float a = rectAlpha.at<float>(Y, X);
      // Entries with weight 0, 1 or NaN are left alone and keep the value the caller cloned into
      // the outputs.
      if (!(a > 0.0f && a < 1.0f)) continue;
      const cv::Vec2f r = r2l[j], l = l2r[j];
      // The two shares add up to 1. For type 0 with a = 0.25 and r = (8, 0), the left map is read
      // 0.75 * 8 = 6 columns to the right, and the right map moves by a quarter of l. The left
      // shift fades out as a nears 1 and the right one as a nears 0; type 1 swaps the roles.
      const float fl = m3dType == 0 ? 1.0f - a : a;
      const float fr = m3dType == 0 ? a : 1.0f - a;
      const float fx = static_cast<float>(X), fy = static_cast<float>(Y);
      leftRectMapOut(Y, X) = bilinearClamped<2>(leftRectMap, fx + fl * r[0], fy + fl * r[1]);
      rightRectMapOut(Y, X) = bilinearClamped<2>(rightRectMap, fx + fr * l[0], fy + fr * l[1]);
    }
  }
}

void Blender3DImpl::getImage(cv::Mat& out, std::vector<cv::Mat> images,
                             std::vector<cv::Mat> fisheyeMaps, std::vector<cv::Mat> fisheyeAlphas,
                             int firstPlane) {
  const int type = out.type();
  // Other element types leave the plane as it was.
  if (type != CV_8UC1 && type != CV_8UC2 && type != CV_8UC3) return;
  if (out.empty()) return;
  const int channels = out.channels();
  // The first plane is filled with 0 and later ones with 128, the neutral value of 8-bit chroma.
  const float blackVal = firstPlane == 1 ? 0.0f : 128.0f;
  if (fisheyeMaps.empty()) {
    out.setTo(cv::Scalar::all(blackVal));
    return;
  }
  // Only lenses whose image matches the plane's element type, map and weight are sampled.
  const size_t lensCount = std::min({images.size(), fisheyeMaps.size(), fisheyeAlphas.size()});
  const bool sideBySide = mPanoType == VR180_4LENS;
  // In the side-by-side layout out is half the full width, so the ratio is halved and the region
  // is shifted by half its own width. With a 2000-wide map and a 1000-wide region the ratio is 1
  // and the offset 500, so columns 0 to 999 read map columns 500 to 1499, the middle half.
  float wRatio = static_cast<float>(fisheyeMaps[0].cols) / static_cast<float>(out.cols);
  if (sideBySide) wRatio *= 0.5f;
  const int offsetX = sideBySide ? out.cols / 2 : 0;
  // Using rows - 1 on both sides makes the last output row land on the last map row.
  const float hRatio =
      static_cast<float>(fisheyeMaps[0].rows - 1) / static_cast<float>(out.rows - 1);
  std::vector<size_t> used;
  for (size_t k = 0; k < lensCount; ++k) {
    // A lens that fails the test is dropped instead of failing the call; if none is left, the
    // whole region becomes black.
    if (images[k].type() == type && !images[k].empty() && fisheyeMaps[k].type() == CV_32FC2 &&
        !fisheyeMaps[k].empty() && fisheyeAlphas[k].type() == CV_32F && !fisheyeAlphas[k].empty()) {
      used.push_back(k);
    }
  }
  const bool haveMask = mMaskAlpha.type() == CV_32F && !mMaskAlpha.empty();
  const cv::Size grid = fisheyeMaps[0].size();
  bool sameSize = !haveMask || mMaskAlpha.size() == grid;
  for (const size_t k : used) {
    sameSize = sameSize && fisheyeMaps[k].size() == grid && fisheyeAlphas[k].size() == grid;
  }
  // One set of taps when every sampled matrix has one size, else one per matrix; reserved so
  // that the pointers to them stay valid.
  std::vector<RegionTaps> taps;
  // Two entries per lens and one for the mask is the largest need: two lenses take at most 5 of
  // the 6 reserved places.
  taps.reserve(2 * used.size() + 2);
  if (sameSize) {
    taps.push_back(regionTaps(fisheyeMaps[0], out.cols, out.rows, offsetX, wRatio, hRatio));
  }
  const auto tapsFor = [&](const cv::Mat& m) -> const RegionTaps* {
    if (sameSize) return &taps[0];
    taps.push_back(regionTaps(m, out.cols, out.rows, offsetX, wRatio, hRatio));
    return &taps.back();
  };
  std::vector<Lens> lenses;
  for (const size_t k : used) {
    lenses.push_back({&images[k], &fisheyeMaps[k], &fisheyeAlphas[k], tapsFor(fisheyeMaps[k]),
                      tapsFor(fisheyeAlphas[k])});
  }
  const cv::Mat* mask = haveMask ? &mMaskAlpha : nullptr;
  const RegionTaps* maskTaps = haveMask ? tapsFor(mMaskAlpha) : nullptr;
  // A non-null pointer selects the four-pixel path in rowOf; with differing sizes each row goes
  // through the slower composeRow<C, false>.
  const RegionTaps* shared = sameSize ? &taps[0] : nullptr;
  const auto rowOf = [&](auto channelsTag, int y, std::vector<int>& scalarBlocks,
                         const ColumnTaps* ct) {
    // The channel count travels as the type of the tag, so it can be a template argument although
    // the plane's type is known only at run time.
    constexpr int C = decltype(channelsTag)::value;
    uchar* row = out.ptr<uchar>(y);
    if (!shared) {
      composeRow<C, false>(row, y, 0, out.cols, lenses, mask, maskTaps, nullptr, blackVal);
      return;
    }
    int done = 0;
#if defined(__SSE2__)
    done = composeRowShared4<C>(row, y, out.cols, lenses, mask, *shared, *ct, blackVal,
                                scalarBlocks);
    // These are the blocks composeRowShared4 left unwritten, each exactly four columns wide.
    for (const int x : scalarBlocks) {
      composeRow<C, true>(row, y, x, x + 4, lenses, mask, maskTaps, shared, blackVal);
    }
#else
    (void)scalarBlocks, (void)ct;
#endif
    // Finishes the columns after the last whole block, or does the entire row where SSE2 is absent
    // and done is still 0.
    composeRow<C, true>(row, y, done, out.cols, lenses, mask, maskTaps, shared, blackVal);
  };
  // Built once per call, since the horizontal taps do not depend on the row.
  const ColumnTaps ct = shared ? columnTaps(shared->x) : ColumnTaps();
  std::vector<int> scalarBlocks;
  for (int y = 0; y < out.rows; ++y) {
    if (channels == 1) rowOf(std::integral_constant<int, 1>(), y, scalarBlocks, &ct);
    if (channels == 2) rowOf(std::integral_constant<int, 2>(), y, scalarBlocks, &ct);
    if (channels == 3) rowOf(std::integral_constant<int, 3>(), y, scalarBlocks, &ct);
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
