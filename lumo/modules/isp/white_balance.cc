/*
 * Develops a 16-bit Bayer frame tile by tile: it takes off the black level, applies the lens
 * shading factor, divides by the white balance gain and, if asked to keep the black, adds it back.
 * The public functions check the kinds of the arrays and the input's format, then hand over to
 * RawProcessCPU. That one first turns the options into one gain, black and offset per tile
 * position, then normalises a copy of the shading map, and last runs over the tile rows in
 * parallel. Exceptions are turned into error values.
 */
#include "isp/white_balance.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

// The record's whiteLevel is not passed on, so it has no influence on the result.
aError RawProcess(cv::InputArray input, cv::OutputArray output, const DngImageParams& params,
                  cv::OutputArray gain, RawProcessOption option) {
  return RawProcess(input, output, params.rawType, params.neutral, params.blackLevels,
                    params.shadingMap, gain, option);
}

aError RawProcess(cv::InputArray input, cv::OutputArray output, vlm::RAWTYPE raw_type,
                  const cv::Vec3f& neutral, cv::Matx22f black_levels, const cv::Mat& shading_map,
                  cv::OutputArray gain, RawProcessOption option) try {
  if (input.kind() != cv::_InputArray::MAT) {
    LLOG(E) << "lumo: unsupported data type.";
    return IspError(kErrUnsupport);
  }
  LUMO_GUARD(output.kind() != cv::_InputArray::MAT, kErrUnsupport);
  cv::Mat scratch;
  // The gain output is optional. Without a cv::Mat to fill, the scratch matrix takes its place, so
  // RawProcessCPU can write a gain in either case.
  const bool want_gain = gain.needed() && gain.kind() == cv::_InputArray::MAT;
  cv::Mat& gain_out = want_gain ? gain.getMatRef() : scratch;
  const cv::Mat in = input.getMat();
  if (in.type() != CV_16UC1 || in.data == nullptr || in.total() == 0) {
    LLOG(E) << "lumo: input invalid.";
    return IspError(kErrInvalidParam);
  }
  return internal::RawProcessCPU(in, output.getMatRef(), raw_type, neutral, black_levels,
                                 shading_map, gain_out, option);
} catch (...) {
  return CurrentExceptionToError();
}

namespace internal {

namespace {

// Rounds half to even and saturates to 0 ... 65535; NaN gives 0.
inline uint16_t Saturate16(float v) {
  if (!(v > 0.f)) return 0;
  // This test has to come before the cast, because converting a float outside the range of
  // uint16_t is undefined.
  if (v >= 65535.f) return 65535;
  return static_cast<uint16_t>(std::nearbyint(v));
}

// A neutral entry of 0 or less (or NaN) cannot be divided by: it counts as 1.
inline float UsableNeutral(float v) { return v > 0.f ? v : 1.f; }

}  // namespace

// Expects a non-empty CV_16UC1 input, which the public function has checked; here the samples are
// read as uint16_t without another check.
aError RawProcessCPU(const cv::Mat& input, cv::Mat& output, vlm::RAWTYPE raw_type,
                     const cv::Vec3f& neutral, cv::Matx22f black_levels,
                     const cv::Mat& shading_map, cv::Mat& gain, RawProcessOption option) try {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t filter = FilterCodeFromRawType(raw_type);
  // Index k is 2 * row + column within the tile, the same order as the planes of the shading map.
  float gain_k[4], black_k[4], offset_k[4];
  for (int k = 0; k < 4; ++k) {
    const int color = FC(k / 2, k % 2, filter);
    // Samples are divided by this value, so a neutral of 0.5 beside a green of 1 doubles them, and
    // green itself divides by 1.
    gain_k[k] = option.whiteBalance ? UsableNeutral(neutral[color]) / UsableNeutral(neutral[1])
                                    : 1.f;
    black_k[k] = black_levels(k / 2, k % 2);
    // The black is taken off before scaling in either case, so that the gain doesn't amplify it;
    // the offset puts it back unless it is to be subtracted.
    offset_k[k] = option.subtractBlack ? 0.f : black_k[k];
  }

  // A map without a full grid point (fewer than 4 rows, or no columns) shades nothing.
  const int grid_h = shading_map.rows / 4;
  const int grid_g = shading_map.cols;
  const bool shade = option.correctVignette && !shading_map.empty() && grid_h > 0 && grid_g > 0;
  cv::Mat map;
  if (shade) {
    LUMO_GUARD(shading_map.type() != CV_32FC1, kErrInvalidParam);
    // The loop below divides the planes in place, so it needs its own copy to leave the caller's
    // map unchanged.
    map = shading_map.clone();
    gain.create(grid_h, grid_g, map.type());
    for (int i = 0; i < grid_h; ++i) {
      for (int j = 0; j < grid_g; ++j) {
        float* p[4];
        for (int k = 0; k < 4; ++k) p[k] = &map.at<float>(k * grid_h + i, j);
        // The part common to the four positions is their minimum, capped at 1000. Planes 2, 2, 2,
        // 3 give v = 2 and leave factors 1, 1, 1, 1.5; the caller gets sqrt(2) to deal with the
        // rest.
        const float v = std::min({*p[0], *p[1], *p[2], *p[3], 1000.f});
        for (int k = 0; k < 4; ++k) *p[k] /= v;
        gain.at<float>(i, j) = std::sqrt(v);
      }
    }
  }

  // In place, the output is left alone. Otherwise create() allocates only when size or type
  // differ, so a fitting buffer is reused.
  if (output.data != input.data || output.size() != input.size() || output.type() != input.type()) {
    output.create(input.size(), input.type());
  }
  const int rows = input.rows, cols = input.cols;
  // Only whole 2 x 2 tiles are developed; an odd last row or column is copied as it is.
  const int tile_rows = rows / 2, tile_cols = cols / 2;
  // The work is split by tile rows, not pixel rows. Each one reads and writes only its own two
  // rows, so the order doesn't matter, even in place.
  kerfa::ParallelRows(0, tile_rows, 1, [&](int begin, int end) {
    for (int t = begin; t < end; ++t) {
      const int y = 2 * t;
      const uint16_t* in0 = input.ptr<uint16_t>(y);
      const uint16_t* in1 = input.ptr<uint16_t>(y + 1);
      uint16_t* out0 = output.ptr<uint16_t>(y);
      uint16_t* out1 = output.ptr<uint16_t>(y + 1);
      float fy = 0.f, ay = 0.f;
      int y0 = 0, y1 = 0;
      if (shade) {
        // The frame's rows are stretched over the grid rows, with one position per tile so that
        // both its rows share the weights. With 8 rows and 3 grid rows, y = 2 gives 2 * 2.5 / 7 =
        // 0.71: between grid rows 0 and 1, with weight 0.71 on row 1.
        fy = rows > 1 ? float(grid_h - 1) * (float(y) + 0.5f) / float(rows - 1) : 0.f;
        y0 = std::clamp(static_cast<int>(fy), 0, grid_h - 1);
        // On the last grid row both neighbours are the same row, which keeps the reads inside the
        // plane.
        y1 = std::min(y0 + 1, grid_h - 1);
        ay = fy - float(y0);
      }
      int tx = 0;
      if (!shade) {
        // Four tiles a step, in the scalar order of operations; max then min map NaN to 0 as
        // Saturate16 does, and the conversion rounds half to even as nearbyint does.
        for (int r = 0; r < 2; ++r) {
          const uint16_t* in = r == 0 ? in0 : in1;
          uint16_t* out = r == 0 ? out0 : out1;
          const int k = 2 * r;
          // One image row alternates between two tile positions, so the lanes repeat the pair k, k
          // + 1.
          const __m128 black = _mm_setr_ps(black_k[k], black_k[k + 1], black_k[k], black_k[k + 1]);
          const __m128 gain = _mm_setr_ps(gain_k[k], gain_k[k + 1], gain_k[k], gain_k[k + 1]);
          const __m128 offset =
              _mm_setr_ps(offset_k[k], offset_k[k + 1], offset_k[k], offset_k[k + 1]);
          const __m128 top = _mm_set1_ps(65535.f);
          // SSE2 packs 32-bit values to 16 bits only with signed saturation. Shifting 0 ... 65535
          // down by 32768 makes them fit, and the XOR after packing shifts them back: 40000
          // becomes 7232, then 40000 again.
          const __m128i zero = _mm_setzero_si128(), bias32 = _mm_set1_epi32(32768);
          auto develop = [&](__m128i u32) {
            __m128 v = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(u32), black), gain);
            // The operand order matters: _mm_max_ps returns its second operand when one is NaN, so
            // the zero has to stand second.
            v = _mm_min_ps(_mm_max_ps(_mm_add_ps(v, offset), _mm_setzero_ps()), top);
            return _mm_sub_epi32(_mm_cvtps_epi32(v), bias32);
          };
          // A step loads eight samples of this row before it stores to the same columns, so input
          // and output may be the same frame.
          for (int t = 0; t + 4 <= tile_cols; t += 4) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * t));
            const __m128i packed = _mm_packs_epi32(develop(_mm_unpacklo_epi16(u, zero)),
                                                   develop(_mm_unpackhi_epi16(u, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * t),
                             _mm_xor_si128(packed, _mm_set1_epi16(-32768)));
          }
        }
        // The scalar loop takes up the remaining tiles, at most three: with 15 tiles it starts at
        // 12.
        tx = tile_cols / 4 * 4;
      }
      for (; tx < tile_cols; ++tx) {
        const int x = 2 * tx;
        float factor[4] = {1.f, 1.f, 1.f, 1.f};
        if (shade) {
          const float fx = cols > 1 ? float(grid_g - 1) * (float(x) + 0.5f) / float(cols - 1) : 0.f;
          const int x0 = std::clamp(static_cast<int>(fx), 0, grid_g - 1);
          const int x1 = std::min(x0 + 1, grid_g - 1);
          const float ax = fx - float(x0);
          for (int k = 0; k < 4; ++k) {
            const float* r0 = map.ptr<float>(k * grid_h + y0);
            const float* r1 = map.ptr<float>(k * grid_h + y1);
            factor[k] = (1 - ax) * (1 - ay) * r0[x0] + ax * (1 - ay) * r0[x1] +
                        (1 - ax) * ay * r1[x0] + ax * ay * r1[x1];
          }
        }
        // The four samples are read before any result is stored, as the output may be the same
        // memory.
        const uint16_t s[4] = {in0[x], in0[x + 1], in1[x], in1[x + 1]};
        uint16_t o[4];
        for (int k = 0; k < 4; ++k) {
          o[k] = Saturate16(factor[k] * (float(s[k]) - black_k[k]) / gain_k[k] + offset_k[k]);
        }
        out0[x] = o[0];
        out0[x + 1] = o[1];
        out1[x] = o[2];
        out1[x + 1] = o[3];
      }
      // In place, the odd column already holds its values. The corner of a frame with odd rows too
      // is copied with the last row below.
      if (cols % 2 == 1 && output.data != input.data) {
        out0[cols - 1] = in0[cols - 1];
        out1[cols - 1] = in1[cols - 1];
      }
    }
  });
  if (rows % 2 == 1 && output.data != input.data) input.row(rows - 1).copyTo(output.row(rows - 1));

  if (verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    LLOG(I) << "White Balance and Vignette: " << ms;
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace internal
}  // namespace isp
}  // namespace lumo
