/*
 * Measures white balance gains from a 16-bit BGR image and divides them out in a separate call.
 * The analysis sums the blocks of 16 regions, compares the regions' red/green and blue/green
 * ratios, and pools the sums without the extreme regions. The caller carries the resulting gains
 * to the apply step; no state is kept between the two. Both turn exceptions into error codes.
 */
#include "isp/bgr_auto_wb.h"

#include <algorithm>
#include <cstdint>

#include "isp/common.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

namespace {

// The small seed keeps every ratio finite: a region without one usable block has 0.001 / 0.001 =
// 1. An image clipped throughout therefore gives gains of 1.
struct Sums {
  float b = 0.001f, g = 0.001f, r = 0.001f;
};

// Adds the unclipped 8 × 8 blocks of one region; a block is dropped at its first row holding a
// value above `clip`.
void RegionSums(const cv::Mat& in, int y0, int x0, int h, int w, int clip, Sums* sums) {
  if (h < 8 || w < 8) return;
  // Totals run in double, because a float would lose low digits as blocks add up; they are
  // narrowed once at the end.
  double b = sums->b, g = sums->g, r = sums->r;
  for (int by = 0; by + 8 <= h; by += 8) {
    for (int bx = 0; bx + 8 <= w; bx += 8) {
      // 64 samples of at most 65535 make 4,194,240, so 32 bits hold a block's sum.
      uint32_t tb = 0, tg = 0, tr = 0;
      bool clipped = false;
      for (int y = 0; y < 8 && !clipped; ++y) {
        const uint16_t* p = in.ptr<uint16_t>(y0 + by + y) + 3 * (x0 + bx);
        uint32_t rb = 0, rg = 0, rr = 0;
        for (int x = 0; x < 8; ++x, p += 3) {
          if (p[0] > clip || p[1] > clip || p[2] > clip) {
            clipped = true;
            break;
          }
          rb += p[0];
          rg += p[1];
          rr += p[2];
        }
        tb += rb;
        tg += rg;
        tr += rr;
      }
      // The block's partial sums go no further, so a clipped block leaves no trace in the region.
      if (clipped) continue;
      b += tb;
      g += tg;
      r += tr;
    }
  }
  sums->b = static_cast<float>(b);
  sums->g = static_cast<float>(g);
  sums->r = static_cast<float>(r);
}

// (Σ − the extreme regions) of the numerator over the same of green; a region that is both the
// largest and the smallest counts twice.
float RatioWithoutExtremes(const Sums* s, float Sums::*num, int hi, int lo) {
  // Pooling sums instead of averaging 16 ratios gives regions weight by their brightness and
  // number of usable blocks.
  double n = 0, d = 0;
  for (int i = 0; i < 16; ++i) {
    n += s[i].*num;
    d += s[i].g;
  }
  n -= static_cast<double>(s[hi].*num) + s[lo].*num;
  d -= static_cast<double>(s[hi].g) + s[lo].g;
  return static_cast<float>(n / d);
}

}  // namespace

aError BgrAutoWBAnalyze(cv::InputArray input, int limit, cv::Vec3f& gains) try {
  if (input.kind() != cv::_InputArray::MAT) return IspError(kErrInvalidParam);
  const cv::Mat in = input.getMat();
  if (in.empty() || in.type() != CV_16UC3) {
    LLOG(E) << "lumo: input is invalid";
    return IspError(kErrInvalidParam);
  }
  // The last row and column of regions take the remainder: 1003 rows give r = 125 and heights 250,
  // 250, 250 and 253.
  const int r = in.rows / 8, c = in.cols / 8;
  const int row0[4] = {0, 2 * r, 4 * r, 6 * r}, rows[4] = {2 * r, 2 * r, 2 * r, in.rows - 6 * r};
  const int col0[4] = {0, 2 * c, 4 * c, 6 * c}, cols[4] = {2 * c, 2 * c, 2 * c, in.cols - 6 * c};
  Sums sums[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      RegionSums(in, row0[i], col0[j], rows[i], cols[j], limit - 25, &sums[4 * i + j]);
  float rg_max = -1, rg_min = 10000, bg_max = -1, bg_min = 10000;
  int rg_hi = 0, rg_lo = 0, bg_hi = 0, bg_lo = 0;
  // Strict comparisons keep the first region on a tie. With all ratios equal, region 0 is both
  // extremes.
  for (int i = 0; i < 16; ++i) {
    const float rg = sums[i].r / sums[i].g, bg = sums[i].b / sums[i].g;
    if (rg > rg_max) rg_max = rg, rg_hi = i;
    if (rg < rg_min) rg_min = rg, rg_lo = i;
    if (bg > bg_max) bg_max = bg, bg_hi = i;
    if (bg < bg_min) bg_min = bg, bg_lo = i;
  }
  gains[0] = RatioWithoutExtremes(sums, &Sums::r, rg_hi, rg_lo);
  gains[1] = 1.0f;
  gains[2] = RatioWithoutExtremes(sums, &Sums::b, bg_hi, bg_lo);
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

aError BgrAutoWBApply(cv::InputArray input, cv::OutputArray output, int limit,
                      const cv::Vec3f& gains) try {
  if (input.kind() != cv::_InputArray::MAT) return IspError(kErrInvalidParam);
  const cv::Mat in = input.getMat();
  if (in.empty() || in.type() != CV_16UC3) {
    LLOG(E) << "lumo: invalid input.";
    return IspError(kErrInvalidParam);
  }
  output.create(in.size(), CV_16UC3);
  cv::Mat out = output.getMat();
  // Channel order B, G, R against gains (R, G, B).
  const float div[3] = {gains[2], gains[1], gains[0]};
  // The cap at 65535 keeps the cast to 16 bits in range even for a larger limit.
  const float top = static_cast<float>(std::min(limit, 65535));
  const int n = in.cols * 3;
  kerfa::ParallelRows(0, in.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const uint16_t* s = in.ptr<uint16_t>(y);
      uint16_t* d = out.ptr<uint16_t>(y);
      for (int k = 0; k < n; k += 3) {
        for (int ch = 0; ch < 3; ++ch) {
          // With limit 4095 and a gain of 0.5, a sample of 3000 becomes 6000 and is held at 4095.
          const float v = std::max(0.0f, std::min(top, s[k + ch] / div[ch]));
          d[k + ch] = static_cast<uint16_t>(v);
        }
      }
    }
  });
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace isp
}  // namespace lumo
