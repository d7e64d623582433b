/*
 * Fills an image by looking up a source position for each pixel in a two-float map and sampling
 * the source there. getImageThreaded checks the arguments and picks the sampler; remapBands or,
 * for one common case, an SSE2 renderer then does the work. Threads claim runs of rows from a
 * shared counter, and no row is handed out twice, so dst needs no lock. A map of another size than
 * dst is interpolated with taps worked out once per call. Pixels whose map value is (0, 0) are not
 * written, so callers must fill dst beforehand.
 */
#include "multilens_stitcher/Blender3D/getImageThreaded.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Blender3D/bilinear_taps.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace vlm {
namespace stitcher_ostra {

namespace detail {

// The single-point form of the lookup remapBands prepares with axisTaps. Both wrap columns and
// clamp rows, so a change to one has to be made in the other for their values to agree.
cv::Vec2f interpolateMap(const cv::Mat& map, int row, int col, float scaleX, float scaleY) {
  return bilinearAt<2>(map, wrapTap(static_cast<float>(col) * scaleX, map.cols),
                       clampTap(static_cast<float>(row) * scaleY, map.rows));
}

}  // namespace detail

namespace {

// Rows [0, rows) on `threads` std::threads that take runs of rows in turn rather than one fixed
// band each, so that a thread held up on a busy machine does not hold up the whole call.
// body(begin, end, state) gets a State of its thread's own.
template <typename State, typename Body>
void rowRunsWith(int threads, int rows, const Body& body) {
  // Aims at about eight runs per thread, held between 4 and 32 rows. With 6 threads, 1080 rows
  // give runs of 22, 100 rows give 4 and 4000 rows give 32. The thread count must be positive,
  // which getImageThreaded checks.
  const int run = std::max(4, std::min(32, rows / (8 * threads)));
  std::atomic<int> next(0);
  kerfa::ParallelBands(threads, [&](int) {
    // Lives as long as the thread's loop, so whatever the body stores in it carries over from one
    // run to the next.
    State state{};
    // fetch_add returns a different start to every caller, so runs do not overlap; a thread stops
    // once its start is past the last row.
    for (int begin = next.fetch_add(run); begin < rows; begin = next.fetch_add(run)) {
      body(begin, std::min(begin + run, rows), state);
    }
  });
}

// For bodies that keep nothing between runs; the int is a placeholder they ignore.
template <typename Body>
void rowRuns(int threads, int rows, const Body& body) {
  rowRunsWith<int>(threads, rows, body);
}

// One run of rows; flattened so that the sampler and the map lookup are inlined.
template <typename T, typename Sampler>
__attribute__((flatten)) void remapRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                        int begin, int end, const std::vector<detail::Tap>& tx,
                                        const std::vector<detail::Tap>& ty, Sampler sampler) {
  // remapBands leaves the taps empty when the map has the size of dst, so emptiness tells the two
  // cases apart.
  const bool sameSize = tx.empty();
  const int channels = src.channels();
  for (int r = begin; r < end; ++r) {
    T* out = dst.ptr<T>(r);
    const cv::Vec2f* direct = sameSize ? map.ptr<cv::Vec2f>(r) : nullptr;
    for (int c = 0; c < dst.cols; ++c) {
      const cv::Vec2f p = sameSize ? direct[c] : detail::bilinearAt<2>(map, tx[c], ty[r]);
      // An exact (0, 0) marks a pixel without a source, and its old value in dst stays.
      if (p[0] == 0.0f && p[1] == 0.0f) continue;
      sampler(src, p, out[c], channels);
    }
  }
}

template <typename T, typename Sampler>
void remapBands(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int threads,
                Sampler sampler) {
  // A map of another size is interpolated at (c * scaleX, r * scaleY): the taps of every
  // column and row are the same for the whole call.
  std::vector<detail::Tap> tx, ty;
  if (map.rows != dst.rows || map.cols != dst.cols) {
    // The ratio is taken between the sizes, not the sizes less one: a 100-wide map for a 400-wide
    // dst gives 0.25.
    const float scaleX = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
    const float scaleY = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
    // Columns wrap, so in that example column 398 reads the map at 99.5, halfway between map
    // column 99 and column 0. Rows clamp at the edge.
    tx = detail::axisTaps(dst.cols, 0, scaleX, map.cols, true);
    ty = detail::axisTaps(dst.rows, 0, scaleY, map.rows, false);
  }
  // The threads only read the taps, so they can share one set.
  rowRuns(threads, dst.rows, [&](int begin, int end, int) {
    remapRows<T>(src, dst, map, begin, end, tx, ty, sampler);
  });
}

#if defined(__SSE2__)
// The map corners of each four-column block of one pair of map rows, as vectors: rows that
// share their vertical taps (four in a row at x4) gather them once.
struct MapCorners {
  std::vector<float> v;  // per block: k (2) x corner (00, 01, 10, 11) x lane (4)
  // No map row has index -1, so the first row a thread handles is sure to gather its corners.
  int i0 = -1, i1 = -1;
};

void gatherCorners(MapCorners& corners, const cv::Mat& map, const std::vector<detail::Tap>& tx,
                   const detail::Tap& ty, int cols) {
  // Just the row pair is compared, so one MapCorners may serve a single map and a single set of
  // column taps.
  if (corners.i0 == ty.i0 && corners.i1 == ty.i1) return;
  corners.i0 = ty.i0;
  corners.i1 = ty.i1;
  const int blocks = cols / 4;
  // A block takes 2 values x 4 corners x 4 lanes = 32 floats. The v value of corner 10 in lane 3
  // sits at 16 + 8 + 3 = 27. Leftover columns are not stored.
  corners.v.resize(static_cast<size_t>(blocks) * 32);
  const cv::Vec2f* m0 = map.ptr<cv::Vec2f>(ty.i0);
  const cv::Vec2f* m1 = map.ptr<cv::Vec2f>(ty.i1);
  float* out = corners.v.data();
  for (int b = 0; b < blocks; ++b, out += 32) {
    const detail::Tap* t = &tx[static_cast<size_t>(4 * b)];
    for (int k = 0; k < 2; ++k) {
      for (int l = 0; l < 4; ++l) {
        out[k * 16 + 0 + l] = m0[t[l].i0][k];
        out[k * 16 + 4 + l] = m0[t[l].i1][k];
        out[k * 16 + 8 + l] = m1[t[l].i0][k];
        out[k * 16 + 12 + l] = m1[t[l].i1][k];
      }
    }
  }
}

// The x4 lens rendering (normalised clamp sampler through an interpolated map) four elements
// at a time: the same single-precision operations in the same order as bilinearAt and
// Transform::slerpNorm00, so every byte equals the one-element path's.
template <int C>
void renderRowNorm00(const cv::Mat& src, uchar* out, int cols, const cv::Mat& map,
                     const std::vector<detail::Tap>& tx, const std::vector<float>& fxs,
                     const detail::Tap& ty, MapCorners& corners) {
  // Has to run before g is taken below, since gathering may resize and so move the buffer.
  gatherCorners(corners, map, tx, ty, cols);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 fy = _mm_set1_ps(ty.f), gy = _mm_set1_ps(1.0f - ty.f);
  const __m128 lastXf = _mm_set1_ps(static_cast<float>(src.cols - 1));
  const __m128 lastYf = _mm_set1_ps(static_cast<float>(src.rows - 1));
  const __m128i lastX = _mm_set1_epi32(src.cols - 1), lastY = _mm_set1_epi32(src.rows - 1);
  const __m128i ione = _mm_set1_epi32(1);
  const auto clamp = [&](__m128 u, __m128 last) {
    u = _mm_min_ps(last, u);                      // std::min(u, last): a NaN stays
    return _mm_and_ps(u, _mm_cmpge_ps(u, zero));  // below 0 or NaN: 0
  };
  // Gives the following index, or the last one when that would pass the end.
  const auto next = [&](__m128i k, __m128i last) {
    const __m128i k1 = _mm_add_epi32(k, ione);
    const __m128i over = _mm_cmpgt_epi32(k1, last);
    return _mm_or_si128(_mm_andnot_si128(over, k1), _mm_and_si128(over, last));
  };
  const float* g = corners.v.data();
  int c = 0;
  for (; c + 4 <= cols; c += 4, g += 32) {
    const __m128 fx = _mm_loadu_ps(&fxs[static_cast<size_t>(c)]);
    const __m128 gx = _mm_sub_ps(one, fx);
    const __m128 w00 = _mm_mul_ps(gx, gy), w01 = _mm_mul_ps(fx, gy);
    const __m128 w10 = _mm_mul_ps(gx, fy), w11 = _mm_mul_ps(fx, fy);
    __m128 uv[2];
    for (int k = 0; k < 2; ++k) {
      const float* p = g + 16 * k;
      uv[k] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, _mm_loadu_ps(p)),
                                               _mm_mul_ps(w01, _mm_loadu_ps(p + 4))),
                                    _mm_mul_ps(w10, _mm_loadu_ps(p + 8))),
                         _mm_mul_ps(w11, _mm_loadu_ps(p + 12)));
    }
    // One bit per lane whose map value is exactly (0, 0). At 15 the block has nothing to draw; the
    // loop header still advances g, which keeps the corners in step with the columns.
    const int skip =
        _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(uv[0], zero), _mm_cmpeq_ps(uv[1], zero)));
    if (skip == 15) continue;
    const __m128 x = clamp(_mm_mul_ps(uv[0], lastXf), lastXf);
    const __m128 y = clamp(_mm_mul_ps(uv[1], lastYf), lastYf);
    const __m128i x0 = _mm_cvttps_epi32(x), y0 = _mm_cvttps_epi32(y);
    const __m128i x1 = next(x0, lastX), y1 = next(y0, lastY);
    // a and b are the weights of the left column and upper row: x = 2.25 gives a = 0.75. With b =
    // 0.5 the corner weights become 0.375, 0.125, 0.375 and 0.125. They are derived from ab
    // instead of four separate products to round as the one-element sampler does.
    const __m128 a = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(x0), one), x);
    const __m128 b = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(y0), one), y);
    const __m128 ab = _mm_mul_ps(a, b);
    const __m128 s00 = ab, s01 = _mm_sub_ps(b, ab), s10 = _mm_sub_ps(a, ab);
    const __m128 s11 = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(one, a), b), ab);
    alignas(16) int X0[4], X1[4], Y0[4], Y1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(X0), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(X1), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y0), y0);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y1), y1);
    // A word load reads 4 bytes from the element it starts at: on the last row, that runs past
    // the buffer from the last 3 (one channel) or the last (three channels) elements on, and
    // such a block reads byte by byte.
    const __m128i nearEnd = C == 1 ? _mm_cmpgt_epi32(x0, _mm_set1_epi32(src.cols - 4))
                                   : _mm_cmpeq_epi32(x1, lastX);
    // Testing y1 covers both rows, since y1 is the last row whenever y0 is. For one channel and
    // 100 columns, a word at x0 = 97 would reach byte 100, so 97 is the first column counted as
    // near the end.
    const bool wordLoads =
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(y1, lastY), nearEnd)) == 0;
    __m128 P[4][C];
    if (wordLoads) {
      const uchar* base = src.data;
      const size_t step = src.step[0];
      const uchar* r0[4] = {base + Y0[0] * step, base + Y0[1] * step, base + Y0[2] * step,
                            base + Y0[3] * step};
      const uchar* r1[4] = {base + Y1[0] * step, base + Y1[1] * step, base + Y1[2] * step,
                            base + Y1[3] * step};
      const __m128i low = _mm_set1_epi32(0xff);
      const auto word = [](const uchar* p) {
        int w;
        // memcpy is used because the address need not be aligned to four bytes.
        std::memcpy(&w, p, sizeof(int));
        return w;
      };
      const auto words = [&](const uchar* const* rows, const int* X) {
        return _mm_setr_epi32(word(rows[0] + X[0] * C), word(rows[1] + X[1] * C),
                              word(rows[2] + X[2] * C), word(rows[3] + X[3] * C));
      };
      if (C == 1) {
        // One word holds both horizontal neighbours; at the last column x1 is x0 itself.
        const __m128i same = _mm_cmpeq_epi32(x0, x1);
        for (int q = 0; q < 2; ++q) {
          const __m128i w = words(q == 0 ? r0 : r1, X0);
          const __m128i p0 = _mm_and_si128(w, low);
          // x86 stores the lowest address in the lowest byte, so a shift by 8 brings down the
          // right-hand neighbour.
          const __m128i p1 = _mm_and_si128(_mm_srli_epi32(w, 8), low);
          P[2 * q][0] = _mm_cvtepi32_ps(p0);
          P[2 * q + 1][0] = _mm_cvtepi32_ps(
              _mm_or_si128(_mm_and_si128(same, p0), _mm_andnot_si128(same, p1)));
        }
      } else {
        // Each word holds the three channels of one pixel and one further byte, which the loop
        // over k does not use.
        const __m128i w[4] = {words(r0, X0), words(r0, X1), words(r1, X0), words(r1, X1)};
        for (int q = 0; q < 4; ++q) {
          for (int k = 0; k < C; ++k) {
            P[q][k] = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w[q], 8 * k), low));
          }
        }
      }
    } else {
      alignas(16) float B[4][C][4];
      for (int l = 0; l < 4; ++l) {
        const uchar* r0 = src.ptr<uchar>(Y0[l]);
        const uchar* r1 = src.ptr<uchar>(Y1[l]);
        for (int k = 0; k < C; ++k) {
          // Same layout and values as the word loads give, fetched one byte at a time so that no
          // read passes the pixel itself.
          B[0][k][l] = r0[X0[l] * C + k];
          B[1][k][l] = r0[X1[l] * C + k];
          B[2][k][l] = r1[X0[l] * C + k];
          B[3][k][l] = r1[X1[l] * C + k];
        }
      }
      for (int q = 0; q < 4; ++q)
        for (int k = 0; k < C; ++k) P[q][k] = _mm_load_ps(B[q][k]);
    }
    __m128i V[C];
    for (int k = 0; k < C; ++k) {
      const __m128 v = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(s00, P[0][k]), _mm_mul_ps(s01, P[1][k])),
                     _mm_mul_ps(s10, P[2][k])),
          _mm_mul_ps(s11, P[3][k]));
      V[k] = _mm_cvttps_epi32(v);
    }
    // The four bytes can be written at once only if no lane is skipped; otherwise the word would
    // overwrite a pixel that has to keep its value.
    if (C == 1 && skip == 0) {
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(V[0], V[0]), V[0]);
      const int word = _mm_cvtsi128_si32(bytes);
      std::memcpy(out + c, &word, sizeof(int));
      continue;
    }
    alignas(16) int E[C][4];
    for (int k = 0; k < C; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(E[k]), V[k]);
    for (int l = 0; l < 4; ++l) {
      if (skip & (1 << l)) continue;
      for (int k = 0; k < C; ++k) out[(c + l) * C + k] = static_cast<uchar>(E[k][l]);
    }
  }
  typedef cv::Vec<uchar, C> T;
  T* elements = reinterpret_cast<T*>(out);
  // Up to three leftover columns go through the one-element sampler, with the same rule for (0,
  // 0).
  for (; c < cols; ++c) {
    const cv::Vec2f p = detail::bilinearAt<2>(map, tx[static_cast<size_t>(c)], ty);
    if (p[0] == 0.0f && p[1] == 0.0f) continue;
    Transform::slerpNorm00(src, p, elements[c], C);
  }
}
#endif

// Whether the four-at-a-time rendering takes this call: 8-bit 1 or 3 channels, normalised clamp
// sampler, a map of another size than dst.
template <typename T>
bool renderNorm00Vectorised(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int threads) {
#if defined(__SSE2__)
  constexpr int C = T::channels;
  // A false return means nothing has been drawn, so the caller can go on to remapBands.
  if (!std::is_same<typename T::value_type, uchar>::value || (C != 1 && C != 3)) return false;
  if (map.rows == dst.rows && map.cols == dst.cols) return false;
  const float scaleX = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const float scaleY = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const std::vector<detail::Tap> tx = detail::axisTaps(dst.cols, 0, scaleX, map.cols, true);
  const std::vector<detail::Tap> ty = detail::axisTaps(dst.rows, 0, scaleY, map.rows, false);
  std::vector<float> fxs;
  // The fractions are copied into an array of their own so that four of them load with one
  // instruction.
  for (const detail::Tap& t : tx) fxs.push_back(t.f);
  // Each thread keeps its own corners. At x4, rows 4 to 7 fall at 1.0 to 1.75 in the map and share
  // rows 1 and 2, so one gathering serves all four.
  rowRunsWith<MapCorners>(threads, dst.rows, [&](int begin, int end, MapCorners& corners) {
    for (int r = begin; r < end; ++r) {
      // The function is also compiled for types with other channel counts, which have already
      // returned above; the choice of 3 or 1 keeps the template argument valid for them.
      renderRowNorm00<C == 3 ? 3 : 1>(src, dst.ptr<uchar>(r), dst.cols, map, tx, fxs,
                                      ty[static_cast<size_t>(r)], corners);
    }
  });
  return true;
#else
  (void)src, (void)dst, (void)map, (void)threads;
  return false;
#endif
}

}  // namespace

template <typename T>
void getImageThreaded(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int borderIndex,
                      int normalised, int threads) {
  const int type = cv::traits::Type<T>::value;
  // Unusable arguments end the call silently with dst unchanged, so a caller that needs to know
  // has to check them itself.
  if (threads <= 0 || dst.empty() || src.empty() || map.empty()) return;
  if (src.type() != type || dst.type() != type || map.type() != CV_32FC2) return;
  if (borderIndex < 0 || borderIndex > 3 || (normalised != 0 && normalised != 1)) return;
  // Joins both options into one selector from 0 to 7: border 2 with normalised 1 gives 6, which is
  // slerpNorm10.
  switch (borderIndex + 4 * normalised) {
    case 0:
      // A lambda gives each sampler a type of its own, so remapRows is compiled per sampler and
      // the call can be inlined into its loop.
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerp00(s, p, o, n);
      });
      break;
    case 1:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerp01(s, p, o, n);
      });
      break;
    case 2:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerp10(s, p, o, n);
      });
      break;
    case 3:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerp11(s, p, o, n);
      });
      break;
    case 4:
      // Falls through to the general path when the vector form declines, for instance for
      // cv::Vec2f or a map of the size of dst.
      if (renderNorm00Vectorised<T>(src, dst, map, threads)) break;
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerpNorm00(s, p, o, n);
      });
      break;
    case 5:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerpNorm01(s, p, o, n);
      });
      break;
    case 6:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerpNorm10(s, p, o, n);
      });
      break;
    case 7:
      remapBands<T>(src, dst, map, threads, [](const cv::Mat& s, const cv::Vec2f& p, T& o, int n) {
        Transform::slerpNorm11(s, p, o, n);
      });
      break;
    default:
      break;
  }
}

// The template body is in this source file, so other files can link just to the types listed here;
// a new element type needs its own line.
template void getImageThreaded<cv::Vec2f>(const cv::Mat&, cv::Mat&, const cv::Mat&, int, int, int);
template void getImageThreaded<cv::Vec3b>(const cv::Mat&, cv::Mat&, const cv::Mat&, int, int, int);
template void getImageThreaded<Vec1b>(const cv::Mat&, cv::Mat&, const cv::Mat&, int, int, int);

}  // namespace stitcher_ostra
}  // namespace vlm
