#include "isp/defect_pixel_correction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "isp/common.h"
#include "isp/dpc_simd.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {
namespace dpc {

namespace {

constexpr int kMinSpread = 32;
constexpr int kDarkMargin = 32;
constexpr int kExcessFloor = 48;

inline void Order(int& a, int& b) {
  const int lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// The 19-exchange median network for nine values.
int Median9(int p[9]) {
  Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
  Order(p[0], p[1]); Order(p[3], p[4]); Order(p[6], p[7]);
  Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
  Order(p[0], p[3]); Order(p[5], p[8]); Order(p[4], p[7]);
  Order(p[3], p[6]); Order(p[1], p[4]); Order(p[2], p[5]);
  Order(p[4], p[7]); Order(p[4], p[2]); Order(p[6], p[4]);
  Order(p[4], p[2]);
  return p[4];
}

// Pass 1: how far each interior pixel stands above the median of its 3 x 3 same-colour grid.
void BuildExcessMap(const cv::Mat& raw, cv::Mat& excess, SimdLevel level) {
  const int rows = raw.rows, cols = raw.cols;
  excess.rowRange(0, 2).setTo(0);
  excess.rowRange(rows - 2, rows).setTo(0);
  kerfa::ParallelRows(2, rows - 2, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint16_t* up = raw.ptr<uint16_t>(y - 2);
      const uint16_t* mid = raw.ptr<uint16_t>(y);
      const uint16_t* down = raw.ptr<uint16_t>(y + 2);
      uint16_t* out = excess.ptr<uint16_t>(y);
      out[0] = out[1] = out[cols - 2] = out[cols - 1] = 0;
      int x = 2;
      if (level == SimdLevel::kAvx2) {
        x = dpc_simd::ExcessRowAvx2(up, mid, down, out, cols);
      } else if (level == SimdLevel::kSse2) {
        x = dpc_simd::ExcessRowSse2(up, mid, down, out, cols);
      }
      for (; x < cols - 2; ++x) {
        int v[9] = {up[x - 2],  up[x],  up[x + 2],  mid[x - 2], mid[x],
                    mid[x + 2], down[x - 2], down[x], down[x + 2]};
        const int median = Median9(v);
        out[x] = static_cast<uint16_t>(std::max(0, int(mid[x]) - median));
      }
    }
  });
}

// Pass 2 for one pixel against the frame as it stands: the repaired value, or the pixel's own
// value when it is no defect.
uint16_t Judge(const cv::Mat& raw, const cv::Mat& excess, int y, int x, uint16_t b) {
  auto s = [&](int yy, int xx) -> int { return raw.at<uint16_t>(yy, xx); };
  const int n[8] = {s(y - 2, x - 2), s(y - 2, x), s(y - 2, x + 2), s(y, x - 2),
                    s(y, x + 2),     s(y + 2, x - 2), s(y + 2, x), s(y + 2, x + 2)};
  int hi1 = -1, hi2 = -1, lo1 = 1 << 30, lo2 = 1 << 30;
  unsigned sum = 0;
  for (int v : n) {
    v = std::max(v, int(b));
    sum += static_cast<unsigned>(v);
    if (v > hi1) {
      hi2 = hi1;
      hi1 = v;
    } else if (v > hi2) {
      hi2 = v;
    }
    if (v < lo1) {
      lo2 = lo1;
      lo1 = v;
    } else if (v < lo2) {
      lo2 = v;
    }
  }
  const int mean6 = static_cast<int>((sum - unsigned(hi1) - unsigned(lo1)) / 6u);
  int d = std::max((hi2 - lo1) / 3, hi2 - lo2);
  if (d <= kMinSpread) d = kMinSpread;
  const int hi_thr = mean6 + 3 * d;
  const int lo_thr = mean6 - 3 * d;
  const int c = s(y, x);

  auto averages = [&](int out[4]) {
    auto avg = [](int p, int q) { return p / 2 + q / 2; };
    out[0] = avg(s(y, x - 2), s(y, x + 2));
    out[1] = avg(s(y - 2, x), s(y + 2, x));
    out[2] = avg(s(y + 2, x - 2), s(y - 2, x + 2));
    out[3] = avg(s(y - 2, x - 2), s(y + 2, x + 2));
    std::sort(out, out + 4);
  };

  if (c > hi_thr) {
    bool defect = false;
    if (b >= kDarkMargin) {
      for (int i = -1; i <= 1 && !defect; ++i) {
        for (int j = -1; j <= 1; ++j) {
          if (s(y + i, x + j) < int(b) - kDarkMargin) {
            defect = true;
            break;
          }
        }
      }
    }
    if (!defect) {
      const int ex = excess.at<uint16_t>(y, x);
      if (ex >= kExcessFloor + 1) {
        int total = 0;
        for (int i = -2; i <= 2; ++i) {
          const uint16_t* row = excess.ptr<uint16_t>(y + i);
          for (int j = -2; j <= 2; ++j) total += row[x + j];
        }
        const int t = hi_thr - int(b);
        const float limit =
            t < 150 ? 0.1f
                    : std::clamp(0.03f * std::sqrt(static_cast<float>(t - 100)), 0.1f, 3.f);
        const float ratio = static_cast<float>(ex - kExcessFloor) /
                            static_cast<float>(total - ex + 1);
        defect = ratio > limit;
      }
    }
    if (!defect) return static_cast<uint16_t>(c);
    int a[4];
    averages(a);
    int v = a[3] == a[2] ? hi2 : a[3];
    if (v > hi_thr) v = hi2;
    return static_cast<uint16_t>(v);
  }
  if (c < lo_thr && c < int(b)) {
    int a[4];
    averages(a);
    int v = a[0] == a[1] ? lo2 : a[0];
    if (v > hi_thr) v = lo2;
    return static_cast<uint16_t>(v);
  }
  return static_cast<uint16_t>(c);
}

}  // namespace

aError DefectPixelCorrectionCPU(cv::Mat& raw, int black) {
  return DefectPixelCorrectionCPU(raw, black, SupportedSimdLevel());
}

aError DefectPixelCorrectionCPU(cv::Mat& raw, int black, SimdLevel level) try {
  if (raw.data == nullptr || raw.total() == 0 || raw.type() != CV_16UC1) {
    LLOG(E) << "lumo: invalid input. ";
    return IspError(kErrInvalidParam);
  }
  if (raw.rows < 5 || raw.cols < 5) return aError();
  // Pass 1 writes every interior value and zeroes the rim, so the map needs no clearing first.
  cv::Mat excess(raw.size(), CV_16UC1);
  const uint16_t b = static_cast<uint16_t>(black);
  const int rows = raw.rows, cols = raw.cols;
  level = UsableSimdLevel(level);
  BuildExcessMap(raw, excess, level);

  // Pass 2 is defined as one sweep in row order that repairs in place, so a pixel sees the
  // repaired neighbours above and to its left. The parallel part judges every pixel against
  // the unrepaired frame; the sweep then re-judges, in order, only the pixels a repair can
  // reach. Pixels outside those neighbourhoods see exactly the values the sweep would show
  // them, so the result is that of the sweep whatever the split.
  std::vector<std::vector<int>> candidates(rows);
  kerfa::ParallelRows(2, rows - 2, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint16_t* row = raw.ptr<uint16_t>(y);
      int x = 2;
      if (level != SimdLevel::kScalar) {
        // Most pixels keep their value: only those the threshold test lets through are judged.
        thread_local std::vector<int> flagged;
        flagged.resize(static_cast<size_t>(cols));
        const uint16_t* up = raw.ptr<uint16_t>(y - 2);
        const uint16_t* down = raw.ptr<uint16_t>(y + 2);
        const int count =
            level == SimdLevel::kAvx2
                ? dpc_simd::FlagRowAvx2(up, row, down, cols, b, flagged.data(), &x)
                : dpc_simd::FlagRowSse2(up, row, down, cols, b, flagged.data(), &x);
        for (int i = 0; i < count; ++i) {
          const int fx = flagged[i];
          if (Judge(raw, excess, y, fx, b) != row[fx]) candidates[y].push_back(fx);
        }
      }
      for (; x < cols - 2; ++x) {
        if (Judge(raw, excess, y, x, b) != row[x]) candidates[y].push_back(x);
      }
    }
  });

  // The sweep visits the marked pixels in row order; a repair marks the later pixels whose
  // 5 x 5 neighbourhood holds it, which lie at most two rows further down. Three rows of marks
  // are kept, each cleared once its row is done.
  std::vector<uint8_t> marks(3 * static_cast<size_t>(cols), 0);
  auto marks_of = [&](int y) { return marks.data() + static_cast<size_t>(y % 3) * cols; };
  for (int y = 2; y < rows - 2; ++y) {
    uint8_t* mark = marks_of(y);
    for (int x : candidates[y]) mark[x] = 1;
    int x = 2;
    while (x < cols - 2) {
      if (x + 8 <= cols - 2) {
        uint64_t word;
        std::memcpy(&word, mark + x, sizeof word);
        if (word == 0) {
          x += 8;
          continue;
        }
      }
      if (mark[x] != 0) {
        uint16_t& pixel = raw.at<uint16_t>(y, x);
        const uint16_t repaired = Judge(raw, excess, y, x, b);
        if (repaired != pixel) {
          pixel = repaired;
          for (int xx = x + 1; xx <= std::min(x + 2, cols - 3); ++xx) mark[xx] = 1;
          for (int i = 1; i <= 2 && y + i < rows - 2; ++i) {
            uint8_t* below = marks_of(y + i);
            for (int xx = std::max(2, x - 2); xx <= std::min(x + 2, cols - 3); ++xx) below[xx] = 1;
          }
        }
      }
      ++x;
    }
    std::memset(mark, 0, static_cast<size_t>(cols));
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace dpc

aError DefectPixelCorrection(cv::InputOutputArray raw, int black) try {
  if (raw.kind() != cv::_InputArray::MAT) {
    LLOG(E) << "lumo: not supported.";
    return IspError(kErrUnsupport);
  }
  const auto start = std::chrono::steady_clock::now();
  if (aError err = dpc::DefectPixelCorrectionCPU(raw.getMatRef(), black); err.code != 0) {
    LLOG(E) << "dpc::DefectPixelCorrectionCPU(raw.getMatRef(), black)" << " failed: " << err;
    return err;
  }
  if (verbose) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start).count();
    LLOG(I) << "Defect Pixel Correction: " << static_cast<double>(us) / 1000.0;
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace isp
}  // namespace lumo
