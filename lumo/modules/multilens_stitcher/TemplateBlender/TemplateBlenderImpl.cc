/*
 * Builds lens maps and blend weights for the output sphere at init and mixes the lens images
 * through them for each frame. init parses the offset, places the seams, then takes the maps from
 * the store or computes them; the fixer and colour equaliser follow because they read the finished
 * maps. blendFrame cuts an instance's share out of each plane, blend checks the frame, and
 * alphaBlendAll or alphaCubeBlendLogo splits the rows among workers. Maps and weights are stacked,
 * one block of mapHeight rows per available lens. Buffers shared with the store must pass
 * ownBuiltMaps before being written.
 */
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>

#include <sys/mman.h>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/blend_sampling.h"
#include "multilens_stitcher/TemplateBlender/blend_span_avx2.h"
#include "multilens_stitcher/TemplateBlender/template_map_store.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

#define TBI_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

using blend::blocks;
using blend::clampSample;
using blend::lensMask;
using blend::sharedMat;
using blend::wrapSample;

const float kTwoPi = 6.2831855f;
const int kTileCols = 16;
// The vector blend's column tiles.
const int kSpanCols = 64;
const float kPiF = static_cast<float>(CV_PI);

inline float wrapSample1(const cv::Mat& m, float x, float y) {
  cv::Vec<float, 1> v;
  wrapSample(m, x, y, v);
  return v[0];
}

// Plane angle (degrees) of direction m against the seam plane whose second rotation row is r.
inline float planeAngle(const float r[3], const cv::Vec3f& m) {
  float d = r[0] * m[0] + r[1] * m[1] + r[2] * m[2];
  // Rounding can push the product of unit vectors past 1, where acos has no value.
  d = std::min(1.0f, std::max(-1.0f, d));
  return static_cast<float>(std::acos(d) * 180.0f / CV_PI);
}

// planeAngle against a limit in degrees, with the acos taken only for a product near the
// limit's cosine: 0.01 degree lies far beyond the float error of the angle, so a product plainly
// past either side decides as the angle would.
class PlaneLimit {
 public:
  explicit PlaneLimit(float limit) : limit_(limit) {
    // The two cosines bracket the limit with a margin of 0.01 degree. For a limit of 100 they are
    // cos(100.01) = -0.17382 and cos(99.99) = -0.17348, and a product between them still goes
    // through acos. Where the margin leaves the range 0 to 180, the sentinels -2 and 2 lie outside
    // the range of a cosine, so that shortcut does not fire.
    const double lo = static_cast<double>(limit) - 0.01, hi = static_cast<double>(limit) + 0.01;
    wider_ = hi < 180.0 ? static_cast<float>(std::cos(hi * CV_PI / 180.0)) : -2.0f;
    narrower_ = lo > 0.0 ? static_cast<float>(std::cos(lo * CV_PI / 180.0)) : 2.0f;
  }
  bool atLeast(const float r[3], const cv::Vec3f& m) const {
    const float d = r[0] * m[0] + r[1] * m[1] + r[2] * m[2];
    if (d < wider_) return true;
    if (d > narrower_) return false;
    return planeAngle(r, m) >= limit_;
  }
  bool atMost(const float r[3], const cv::Vec3f& m) const {
    const float d = r[0] * m[0] + r[1] * m[1] + r[2] * m[2];
    if (d < wider_) return false;
    if (d > narrower_) return true;
    return planeAngle(r, m) <= limit_;
  }

 private:
  float limit_;
  float wider_;     // below: the angle is plainly above the limit
  float narrower_;  // above: the angle is plainly below it
};

// A yaw matrix built from the identity has a unit second row, whose product with a direction is
// the cosine of the angle from the seam plane's normal: 90 degrees lies in the plane, and the two
// sides are below and above 90.
inline void seamRow(float y, float r[3]) {
  float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Transform::rotYaw(y, R);
  r[0] = R[3];
  r[1] = R[4];
  r[2] = R[5];
}

// Degrees in [0, 360), growing from +x towards -y: (0, -1, 0) gives 90 and (0, 1, 0) gives -90 +
// 360 = 270. Adding 360 before the remainder makes the negative half of atan2 positive.
inline float longitude(const cv::Vec3f& m) {
  return static_cast<float>(std::fmod(std::atan2(-m[1], m[0]) * 180.0f / kPiF + 360.0f, 360.0));
}

// Midpoint of the arc going up from a to b, through 0 when b is the smaller. Seams 90 and 270 give
// 180; 270 and 90 give (360 + 90 + 270) / 2 = 360, which the remainder brings to 0.
float seamMid(float a, float b) {
  if (b >= a) return (a + b) * 0.5f;
  return static_cast<float>(std::fmod((360.0f + b + a) * 0.5f, 360.0));
}

// One row of the band between two seam planes: 1 where the direction lies beyond the first
// plane's blend zone and short of the second's, else 0.
struct MidBand {
  float r0[3], r1[3];
  PlaneLimit past, before;
  MidBand(float y0, float y1, float angle)
      : past(90 + angle * 0.5f), before(90 - angle * 0.5f) {
    seamRow(y0, r0);
    seamRow(y1, r1);
  }
  void row(const cv::Vec3f* m, float* a, int cols) const {
    for (int c = 0; c < cols; ++c) {
      // With a blend angle of 20 the direction must be at least 100 degrees from the first seam's
      // normal and at most 80 from the second's. The zone between 80 and 100 around either seam is
      // left to SeamRamp.
      a[c] = past.atLeast(r0, m[c]) && before.atMost(r1, m[c]) ? 1.0f : 0.0f;
    }
  }
};

// One inner row of a seam's ramp: across the longest run of the row inside the sector
// [start, end) and within the seam plane's blend zone, rising (or falling) from 0 to 1.
struct SeamRamp {
  float R[3];
  float start, end;
  bool falling;
  PlaneLimit low, high;
  SeamRamp(float y, float start_, float end_, float angle, int falling_)
      : start(start_), end(end_), falling(falling_ != 0), low(90 - angle * 0.5f),
        high(90 + angle * 0.5f) {
    seamRow(y, R);
  }
  // Fills one row of weights. runs is scratch space handed in by the caller so that its memory is
  // reused from row to row; it is cleared here. With a null lons the longitudes are computed from
  // the directions, by the same function that fills the table in sphereLongitudes.
  void row(const cv::Vec3f* m, const float* lons, float* a, int cols,
           std::vector<std::pair<int, int>>& runs) const {
    std::fill(a, a + cols, 0.0f);
    runs.clear();
    int first = -1;
    for (int x = 0; x < cols; ++x) {
      const float lon = lons != nullptr ? lons[x] : longitude(m[x]);
      // The sector is half open, so a column on a border belongs to one of two adjoining sectors
      // only. When start is above end it passes through 0: from 180 to 0 it accepts 180 up to 360.
      const bool inSector = start <= end ? (lon >= start && lon < end)
                                         : (lon >= start || lon < end);
      const bool keep = inSector && low.atLeast(R, m[x]) && high.atMost(R, m[x]);
      if (keep && first < 0) first = x;
      if (!keep && first >= 0) {
        runs.emplace_back(first, x - 1);
        first = -1;
      }
    }
    if (first >= 0) runs.emplace_back(first, cols - 1);
    if (runs.empty()) return;
    // The map's left and right edges meet, so runs touching both are one. With 800 columns, runs
    // 0..9 and 790..799 become 790..809, and the % cols below writes 800..809 back to columns
    // 0..9. Without the join the ramp would restart in the middle of the seam.
    if (runs.size() >= 2 && runs.front().first == 0 && runs.back().second == cols - 1) {
      runs.front() = {runs.back().first, runs.front().second + cols};
      runs.pop_back();
    }
    std::pair<int, int> run = runs.front();
    if (runs.size() >= 2) {
      const int len0 = runs[0].second - runs[0].first + 1;
      const int len1 = runs[1].second - runs[1].first + 1;
      run = len0 > len1 ? runs[0] : runs[1];
    }
    const int len = run.second - run.first + 1;
    for (int xx = run.first; xx <= run.second; ++xx) {
      // The ends 0 and 1 are left out: a run of 4 gives 0.2, 0.4, 0.6, 0.8. The falling ramp of
      // one lens and the rising ramp of the next are built from the same seam and sector, so
      // across the run they add up to 1.
      const float v = static_cast<float>(xx - run.first + 1) / static_cast<float>(len + 1);
      a[xx % cols] = falling ? 1.0f - v : v;
    }
  }
};

// Map position of a direction after the global rotation.
inline void rotatePosition(const cv::Mat& sphere, const float* R, int mapW, int mapH, float& mx,
                           float& my) {
  // Reads the direction stored at the map position, turns it by R and converts it back to a
  // position, replacing mx and my. The length is divided out because interpolating between unit
  // directions shortens them, and the acos below needs a unit vector.
  cv::Vec3f d;
  wrapSample(sphere, mx, my, d);
  float q[3];
  for (int r = 0; r < 3; ++r) q[r] = R[3 * r] * d[0] + R[3 * r + 1] * d[1] + R[3 * r + 2] * d[2];
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  for (float& v : q) v /= len;
  const float theta = std::acos(q[2]);
  // Columns run against the angle of atan2: q = (0, 1, 0) gives phi = pi / 2 and column 600 of
  // 800. phi = 0 gives mapW itself, one past the last column, so readers of mx must wrap.
  const float phi = std::fmod(std::atan2(q[1], q[0]) + kTwoPi, kTwoPi);
  mx = static_cast<float>(mapW) * (kTwoPi - phi) / kTwoPi;
  my = static_cast<float>((mapH - 1) * static_cast<double>(theta / kPiF));
}

// The maps and alphas are tens of megabytes written once at init: in 2 MB pages their first
// touch costs a few faults instead of thousands. Only whole huge pages inside the buffer are
// advised; the advice is a hint, and its failure changes nothing.
void adviseHugePages(const cv::Mat& m) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (m.empty() || !m.isContinuous()) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(m.data);
  const uintptr_t end = begin + m.total() * m.elemSize();
  // Rounds the start up and the end down to 2 MB: a buffer from 3 MB to 9 MB is advised from 4 MB
  // to 8 MB. A buffer that holds no whole huge page gives last <= first and no call.
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)m;
#endif
}

// Checks shape and element type only; the values are not tested for being orthonormal.
bool isRotation(const cv::Mat& m) { return m.rows == 3 && m.cols == 3 && m.type() == CV_32FC1; }

bool isIdentity(const cv::Mat& m) {
  if (!isRotation(m)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (m.at<float>(r, c) != (r == c ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

// Map rows this close to a pole, as a share of the map's height, take the level rotation's
// round trip through the sphere too: there the longitude it recomputes is arbitrary, and the
// blend of such a row is what the round trip makes of it. Elsewhere the level rotation gives the
// position back to within float rounding, far inside one step of the output.
const float kPoleShare = 0.05f;

// Whether a row at map height `my` must take the rotation: always for a turn, near the poles
// for the level one.
inline bool rowTakesRotation(bool level, float my, int mapH) {
  if (!level) return true;
  // For a map height of 400 the band is 0.05 * 399 = 19.95 rows, so heights below 19.95 and above
  // 379.05 take the round trip.
  const float band = kPoleShare * static_cast<float>(mapH - 1);
  return my < band || my > static_cast<float>(mapH - 1) - band;
}

// Blends output rows [r0, r1). For each pixel it finds the map position, asks the index which
// lenses have weight there, reads each one's image through its map and divides the weighted sum by
// the sum of weights. T is the sample type and CN the channel count of the output; the lens images
// must have the same, since they are read as that pixel type.
template <typename T, int CN>
void alphaBlendRows(const std::vector<cv::Mat>& images, cv::Mat& out,
                    const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                    const std::vector<cv::Mat>& gains, bool useGains, const cv::Mat& vrMask,
                    bool vr, const cv::Mat& index, const cv::Mat& sphere, const cv::Mat& rot,
                    int mapW, int mapH, const cv::Scalar& maxVal, const cv::Scalar& blackVal,
                    int mapOffX, float wRatio, float hRatio, const blend::SpanBlender* fast,
                    bool level, int r0, int r1) {
  typedef cv::Vec<T, CN> Pix;
  const int lensCount = static_cast<int>(images.size());
  const float K = static_cast<float>(maxVal[0]);
  const float* R = rot.empty() ? nullptr : rot.ptr<float>();
  float maxF[CN];
  for (int c = 0; c < CN; ++c) maxF[c] = static_cast<float>(maxVal[c]);
  // The vector blender takes a strip of map positions and writes the finished pixels. It is given
  // neither gains nor a VR mask, which is why alphaBlendAll builds it only when both are off.
  if (fast != nullptr) {
    alignas(32) float pos[2 * kSpanCols];
    for (int x0 = 0; x0 < out.cols; x0 += kSpanCols) {
      const int x1 = std::min(out.cols, x0 + kSpanCols);
      for (int y = r0; y < r1; ++y) {
        const bool turn =
            R != nullptr && rowTakesRotation(level, static_cast<float>(y) * hRatio, mapH);
        for (int x = x0; x < x1; ++x) {
          float mx = static_cast<float>(mapOffX + x) * wRatio, my = static_cast<float>(y) * hRatio;
          if (turn) rotatePosition(sphere, R, mapW, mapH, mx, my);
          pos[2 * (x - x0)] = mx;
          pos[2 * (x - x0) + 1] = my;
        }
        fast->run(pos, x1 - x0, reinterpret_cast<uchar*>(out.ptr<T>(y) + x0 * CN), nullptr);
      }
    }
    return;
  }
  // Column tiles over the band: neighbouring output pixels read neighbouring lens pixels, so
  // a tile's lens reads stay in cache where whole rows would sweep across the lens images.
  for (int x0 = 0; x0 < out.cols; x0 += kTileCols) {
  const int x1 = std::min(out.cols, x0 + kTileCols);
  for (int y = r0; y < r1; ++y) {
    T* dst = out.ptr<T>(y);
    const bool turn =
        R != nullptr && rowTakesRotation(level, static_cast<float>(y) * hRatio, mapH);
    for (int x = x0; x < x1; ++x) {
      const float fx = static_cast<float>(mapOffX + x) * wRatio;
      const float fy = static_cast<float>(y) * hRatio;
      float mx = fx, my = fy;
      if (turn) rotatePosition(sphere, R, mapW, mapH, mx, my);
      // Bit i set means lens i has a positive weight near this position. Testing bits first avoids
      // sampling the weights and maps of lenses that cannot contribute; the 8-bit mask is also why
      // at most 8 lenses take part.
      const uchar mask = lensMask(index, mx, my);
      float acc[CN] = {0};
      float sum = 0;
      for (int i = 0; i < lensCount && i < 8; ++i) {
        if (!(mask & (1u << i))) continue;
        const float a = wrapSample1(alphas[i], mx, my);
        // Written as a negation so that a NaN weight is skipped as well.
        if (!(a > 0)) continue;
        cv::Vec2f uv;
        wrapSample(maps[i], mx, my, uv);
        const cv::Mat& img = images[i];
        float s[CN];
        blend::lensSample<Pix>(img, uv[0] * static_cast<float>(img.cols),
                               uv[1] * static_cast<float>(img.rows), s);
        if (useGains) {
          cv::Vec<float, CN> g;
          wrapSample(gains[i], mx, my, g);
          // The gain acts on the sample shifted up by the full scale K, so it moves dark samples
          // too. With K = 255, s = 100 and g = 1.1 the result is 355 * 1.1 - 255 = 135.5; g = 1
          // changes nothing. The floor of 0 stops a low gain from driving the sum negative.
          for (int c = 0; c < CN; ++c) acc[c] += a * std::max((s[c] + K) * g[c] - K, 0.0f);
        } else {
          for (int c = 0; c < CN; ++c) acc[c] += a * s[c];
        }
        sum += a;
      }
      // Without a lens of positive weight acc stays 0, and the divisor 1 then writes 0 instead of
      // dividing 0 by 0.
      const float div = sum > 0 ? sum : 1.0f;
      if (!vr) {
        for (int c = 0; c < CN; ++c) {
          // Adding 0.5 before truncation rounds to nearest, and the limit is applied after it:
          // 254.7 becomes 255.2, is held at 255 and still fits the type.
          dst[x * CN + c] = static_cast<T>(static_cast<int>(std::min(maxF[c], acc[c] / div + 0.5f)));
        }
      } else {
        cv::Vec<float, 1> m;
        // The mask is read at the unrotated position, so the fade stays at the border of the
        // output while the picture turns beneath it. A mask of 0.25 over a colour of 200 with
        // black at 128 gives 96 + 50 = 146.
        clampSample(vrMask, fx, fy, m);
        const float keep = 1.0f - m[0];
        for (int c = 0; c < CN; ++c) {
          const float part = acc[c] * m[0] / div;
          const double v = std::min(maxVal[c], blackVal[c] * keep + part + 0.5);
          dst[x * CN + c] = static_cast<T>(static_cast<int>(v));
        }
      }
    }
  }
  }
}

// Blends rows [r0, r1) of the cube layout from the positions precomputed in coords, then lays the
// logo over the lowest part of the sphere. With a logo, both the vector and the scalar branch
// deliver unrounded means, so that rounding happens once, after the logo has been mixed in.
template <int CN>
void cubeRows(const std::vector<cv::Mat>& images, cv::Mat& out, const std::vector<cv::Mat>& maps,
              const std::vector<cv::Mat>& alphas, const cv::Mat& index, const cv::Mat& coords,
              const cv::Mat& logo, const cv::Mat& logoAlpha, float f, float k, int mapH,
              const blend::SpanBlender* fast, int r0, int r1) {
  typedef cv::Vec<uchar, CN> Pix;
  const int lensCount = static_cast<int>(images.size());
  const bool withLogo = !logo.empty();
  const float logoTop = static_cast<float>(mapH) * (1.0f - f);
  float means[kSpanCols * CN];
  const int tile = fast != nullptr ? kSpanCols : kTileCols;
  for (int x0 = 0; x0 < out.cols; x0 += tile) {
  const int x1 = std::min(out.cols, x0 + tile);
  for (int y = r0; y < r1; ++y) {
    uchar* dst = out.ptr<uchar>(y);
    if (fast != nullptr) {
      const float* pos = coords.ptr<float>(y) + 2 * x0;
      // Without a logo the vector blender writes the pixels itself and the per-pixel loop is
      // skipped; with one it delivers means, and the loop below does the mixing and rounding.
      if (!withLogo) {
        fast->run(pos, x1 - x0, dst + x0 * CN, nullptr);
        continue;
      }
      fast->run(pos, x1 - x0, nullptr, means);
    }
    for (int x = x0; x < x1; ++x) {
      const cv::Vec2f pos = coords.ptr<cv::Vec2f>(y)[x];
      const float sx = pos[0], sy = pos[1];
      float* mean = means + (x - x0) * CN;
      if (fast == nullptr) {
        float acc[CN] = {0};
        float sum = 0;
        if (lensCount >= 1) {
          // A direction just below longitude 0 can round up to mapW: it wraps to column 0.
          const uchar mask = lensMask(index, sx, sy);
          for (int i = 0; i < lensCount && i < 8; ++i) {
            if (!(mask & (1u << i))) continue;
            const float a = wrapSample1(alphas[i], sx, sy);
            if (!(a > 0)) continue;
            cv::Vec2f uv;
            wrapSample(maps[i], sx, sy, uv);  // Transform::slerpMap2, inlined
            const cv::Mat& img = images[i];
            // Here a share of 1 lands on the last lens pixel, cols - 1, whereas alphaBlendRows
            // multiplies by cols.
            float px = uv[0] * static_cast<float>(img.cols - 1);
            float py = uv[1] * static_cast<float>(img.rows - 1);
            float s[CN];
            blend::lensSample<Pix>(img, px, py, s);
            for (int c = 0; c < CN; ++c) acc[c] += a * s[c];
            sum += a;
          }
        }
        const float div = sum > 0 ? sum : 1.0f;
        for (int c = 0; c < CN; ++c) mean[c] = acc[c] / div;
      }
      const float t = sy - logoTop;
      if (withLogo && t >= 0) {
        const float lx = sx * k, ly = t * k;
        cv::Vec<uchar, 1> al;
        wrapSample(logoAlpha, lx, ly, al);
        Pix L;
        wrapSample(logo, lx, ly, L);
        const float w = static_cast<float>(al[0]) / 255.0f;
        for (int c = 0; c < CN; ++c) {
          float v;
          if (CN == 1) {
            v = mean[c] * (1.0f - w) +
                static_cast<float>(static_cast<int>(L[c]) * static_cast<int>(al[0])) / 255.0f +
                0.5f;
          } else {
            v = mean[c] * (1.0f - w) + static_cast<float>(L[c]) * w + 0.5f;
          }
          dst[x * CN + c] = static_cast<uchar>(static_cast<int>(v));
        }
      } else {
        for (int c = 0; c < CN; ++c) {
          dst[x * CN + c] = static_cast<uchar>(static_cast<int>(mean[c] + 0.5f));
        }
      }
    }
  }
  }
}

// Blocks of rows handed to `threads` workers as they come free, so that a worker whose core is
// busy elsewhere holds back one block and not a whole band.
void rowBlocks(int rows, int threads, const std::function<void(int, int)>& body) {
  // About four blocks per worker: 1080 rows on 8 workers give blocks of 33 rows. fetch_add hands
  // each start row out once, so no two workers write the same row, and the minimum of 1 keeps the
  // counter advancing when there are fewer rows than blocks.
  const int block = std::max(1, rows / (threads * 4));
  std::atomic<int> next{0};
  kerfa::ParallelBands(threads, [&](int) {
    for (int r0 = next.fetch_add(block); r0 < rows; r0 = next.fetch_add(block)) {
      body(r0, std::min(rows, r0 + block));
    }
  });
}

double elapsedMs(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return static_cast<double>(ns / 1000) / 1000.0;
}

// A lens's rotation from the sphere's axes, row-major: pitch (from the lens's own zero at 90),
// then yaw, then roll.
std::array<float, 9> lensRotation(float pitch, float yaw, float roll) {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotPitch(pitch + 90, R.ptr<float>());
  Transform::rotYaw(yaw, R.ptr<float>());
  Transform::rotRoll(roll, R.ptr<float>());
  std::array<float, 9> out;
  std::copy(R.ptr<float>(), R.ptr<float>() + 9, out.begin());
  return out;
}

}  // namespace

TemplateBlenderImpl::TemplateBlenderImpl() = default;
TemplateBlenderImpl::~TemplateBlenderImpl() = default;

// ---- init and geometry ------------------------------------------------------------------

lumo::aError TemplateBlenderImpl::init(const std::string& offsetText) {
  return lumo::CatchAll([&]() -> lumo::aError {
    // setOffset comes first because it sets circleNum, fullCircleNum and the lens lists that the
    // steps below read; beforeInit therefore already sees the parsed offset. initLinePose must
    // precede the maps, whose weights are laid around the seams.
    setOffset(offsetText);
    beforeInit();
    initAvailableIndex();
    // Without a lens (or with lens lists the offset left short) there is nothing to map.
    LUMO_GUARD_TEXT(!lensParamsComplete(), lumo::kErrInvalidParam, "no available lens");
    // The pole-row copies index rows 1 and mapHeight - 2, so the map needs two rows, and the
    // weight index keeps one bit per lens in a byte, hence at most 8 lenses.
    LUMO_GUARD_TEXT(mapWidth < 1 || mapHeight < 2 || circleNum > 8, lumo::kErrInvalidParam,
                    "map size or lens count out of range");
    initLinePose();
    // A second init builds into matrices of its own.
    if (builtMapsShared) {
      // The current pixels also belong to the store. Releasing the headers makes the later create
      // calls allocate new buffers, where filling the old ones would change maps that other
      // instances may be reading.
      for (cv::Mat* m : TemplateMaps::matsOf(*this)) m->release();
      builtMapsShared = false;
    }
    // The fixer and the colour equaliser rewrite the maps and alphas they are given.
    const bool reusable = mapStore && !topFixerFlag && !colorAdjustFlag &&
                          static_cast<int>(seamLinePos.size()) == circleNum;
    const std::string key = reusable ? builtMapsKey() : std::string();
    // When the store holds maps for the key, nothing is built; otherwise they are built and, if
    // reusable, left there. A configuration that is not reusable bypasses the store in both
    // directions.
    if (!reusable || !takeBuiltMaps(key)) {
      // Kept maps are never written, so the store's grid can be one of them.
      const std::shared_ptr<const SphereGrid> grid =
          reusable ? mapStore->sphereGrid(mapWidth, mapHeight) : nullptr;
      if (grid) {
        sphereMap = grid->sphereMap;
        gridLongitudes = grid->longitudes;
      }
      getAlphaAndMapAtOnce(panoType);
      gridLongitudes.release();
      if (reusable) keepBuiltMaps(key);
    }
    afterInit();
    if (topFixerFlag) {
      if (fullCircleNum == circleNum) {
        initTopFixer();
      } else {
        TBI_LOG(W, "init") << "lumo: Top Fixer only support all-lens-available Mode";
        // Clearing the flag keeps the later fixer calls, which test it, from using a fixer that
        // was not set up for this offset.
        topFixerFlag = false;
      }
    }
    if (mVR180Flag) getVR180MaskAlpha();
    if (colorAdjustFlag) initColorAdjustment();
    return lumo::aError();
  });
}

// Packs the raw bytes of the values the map build depends on into one string, so equal keys mean
// equal maps. A new input to the build has to be added here as well, or an instance would be
// handed maps built for another configuration. Floats are compared bit by bit; 0.0 and -0.0 only
// cost a second build.
std::string TemplateBlenderImpl::builtMapsKey() const {
  std::string key;
  const auto put = [&key](const auto& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const auto putAll = [&put](const auto& values) {
    // The length goes in front of the values so that neighbouring lists cannot shift into each
    // other and give the same bytes.
    put(values.size());
    for (const auto& v : values) put(v);
  };
  vlm::Lens::LENSVER version = 0;
  offset.getVersion(version);
  put(mapWidth);
  put(mapHeight);
  put(circleNum);
  put(static_cast<int>(panoType));
  put(blendAngle);
  put(version);
  putAll(seamLinePos);
  for (const vlm::Lens::LENSTYPE t : lensTypes) put(static_cast<int>(t));
  putAll(circleX);
  putAll(circleY);
  putAll(circleRadius);
  putAll(rollAngles);
  putAll(pitchAngles);
  putAll(yawAngles);
  putAll(lensWidths);
  putAll(lensHeights);
  return key;
}

// Assigning a cv::Mat copies the header, not the pixels, so this instance then reads the store's
// buffers. builtMapsShared records that; a method that writes into them has to call ownBuiltMaps
// first. False means the store has no maps for the key.
bool TemplateBlenderImpl::takeBuiltMaps(const std::string& key) {
  const std::shared_ptr<const TemplateMaps> kept = mapStore->find(key);
  if (!kept) return false;
  const auto from = TemplateMaps::matsOf(*kept);
  const auto to = TemplateMaps::matsOf(*this);
  for (size_t i = 0; i < to.size(); ++i) *to[i] = *from[i];
  mapROIs = kept->mapROIs;
  builtMapsShared = true;
  return true;
}

void TemplateBlenderImpl::keepBuiltMaps(const std::string& key) {
  // Hands the maps over without copying pixels, which is why the instance that built them also
  // counts as sharing from here on.
  auto maps = std::make_shared<TemplateMaps>();
  maps->key = key;
  const auto from = TemplateMaps::matsOf(*this);
  const auto to = TemplateMaps::matsOf(*maps);
  for (size_t i = 0; i < to.size(); ++i) *to[i] = *from[i];
  maps->mapROIs = mapROIs;
  mapStore->keep(std::move(maps));
  builtMapsShared = true;
}

void TemplateBlenderImpl::ownBuiltMaps() {
  // Copy on first write: the clones replace the shared buffers in this instance only, and the
  // store's maps keep their contents. A second call returns at once.
  if (!builtMapsShared) return;
  for (cv::Mat* m : TemplateMaps::matsOf(*this)) *m = m->clone();
  builtMapsShared = false;
}

void TemplateBlenderImpl::initAvailableIndex() {
  // A selection that does not have one flag per lens is replaced by all lenses; a count below 0
  // becomes an empty list.
  if (static_cast<int>(availableIndexVect.size()) != fullCircleNum) {
    availableIndexVect.assign(static_cast<size_t>(std::max(fullCircleNum, 0)), true);
  }
}

void TemplateBlenderImpl::getMapAndAlpha(PANOTYPE type) {
  // getAlpha1 must run first, because it fills sphereMap and mapROIs, which the lens table rows of
  // getMap read.
  getAlpha1(type, blendAngle, 0, 0);
  getMap(type);
}

void TemplateBlenderImpl::getSphereMap(cv::Mat& map) { Transform::getSphereMap(map); }

void TemplateBlenderImpl::getAlphaAndMapAtOnce(PANOTYPE type) {
  const int n = circleNum;
  if (static_cast<int>(seamLinePos.size()) != n || n < 1 || mapHeight < 2) {
    getMapAndAlpha(type);
    return;
  }
  // getAlpha1 and getMap, row by row on the worker pool: every row of every alpha, ramp and
  // lens table is one task, and every value as the two give it.
  if (sphereMap.rows != mapHeight || sphereMap.cols != mapWidth || sphereMap.type() != CV_32FC3) {
    sphereMap.create(mapHeight, mapWidth, CV_32FC3);
    getSphereMap(sphereMap);
  }
  const int H = mapHeight, W = mapWidth;
  // Every element below is written.
  for (cv::Mat* m : {&sphereAlpha, &rampInAlpha, &rampOutAlpha}) {
    if (m->rows != n * H || m->cols != W || m->type() != CV_32FC1) {
      m->create(n * H, W, CV_32FC1);
      adviseHugePages(*m);
    }
  }
  if (fisheye2SphereMap.rows != n * H || fisheye2SphereMap.cols != W ||
      fisheye2SphereMap.type() != CV_32FC2) {
    fisheye2SphereMap.create(n * H, W, CV_32FC2);
    adviseHugePages(fisheye2SphereMap);
  }
  // Block i covers rows i * H to (i + 1) * H - 1 of each stack; with H = 400, lens 1 owns rows 400
  // to 799.
  mapROIs.clear();
  for (int i = 0; i < n; ++i) mapROIs.emplace_back(0, i * H, W, H);
  cv::Mat lon = gridLongitudes;
  // lon may share the store's grid. It is filled only when the sizes differ, and then in a new
  // buffer, so the shared one is not overwritten.
  if (lon.size() != sphereMap.size()) sphereLongitudes(sphereMap, lon, 6);

  const std::vector<float>& L = seamLinePos;
  const float angle = blendAngle;
  std::vector<MidBand> mids;
  std::vector<SeamRamp> ins, outs;
  std::vector<bool> midFlat, inFlat, outFlat;
  std::vector<detail::LensProjection> lenses;
  std::vector<std::array<float, 9>> rotations;
  lensProjections(lenses, rotations);
  vlm::Lens::LENSVER version = 0;
  offset.getVersion(version);
  for (int i = 0; i < n; ++i) {
    const int prev = (i + n - 1) % n, next = (i + 1) % n, next2 = (next + 1) % n;
    // A, B and C lie halfway between successive seams and bound the sector each ramp may occupy. A
    // seam plane cuts the sphere at two opposite longitudes, and the sector keeps the ramp on the
    // seam's own side. Seams 90 and 270 give lens 0 the sectors [0, 180) and [180, 0).
    const float A = seamMid(L[prev], L[i]);
    const float B = seamMid(L[i], L[next]);
    const float C = seamMid(L[next], L[next2]);
    mids.emplace_back(L[i], L[next], angle);
    midFlat.push_back(std::fabs(L[i] - L[next]) < 0.000001f);
    ins.emplace_back(L[i], A, B, angle, 0);
    inFlat.push_back(std::fabs(A - B) < 0.000001f);
    outs.emplace_back(L[next], B, C, angle, 1);
    outFlat.push_back(std::fabs(B - C) < 0.000001f);
  }

  // Tasks 0 to n * H - 1 are weight rows, the rest lens table rows. With n = 2 and H = 400, task
  // 1000 is past 800 and gives i = 1000 / 400 % 2 = 0 and r = 200: row 200 of lens 0's table. Each
  // task writes rows no other task writes, so no lock is needed.
  kerfa::ParallelRows(0, 2 * n * H, 4, [&](int t0, int t1) {
    std::vector<std::pair<int, int>> runs;
    std::vector<float> mid(static_cast<size_t>(W));
    for (int t = t0; t < t1; ++t) {
      const int i = (t / H) % n, r = t % H;
      const int row = i * H + r;
      const cv::Vec3f* m = sphereMap.ptr<cv::Vec3f>(r);
      if (t >= n * H) {
        lensTableRowOf(lenses, rotations, static_cast<int>(version), i, r);
        continue;
      }
      float* in = rampInAlpha.ptr<float>(row);
      float* outRamp = rampOutAlpha.ptr<float>(row);
      const bool inner = r >= 1 && r < H - 1;
      if (inner && !inFlat[static_cast<size_t>(i)]) {
        ins[static_cast<size_t>(i)].row(m, lon.ptr<float>(r), in, W, runs);
      } else {
        std::fill(in, in + W, 0.0f);
      }
      if (inner && !outFlat[static_cast<size_t>(i)]) {
        outs[static_cast<size_t>(i)].row(m, lon.ptr<float>(r), outRamp, W, runs);
      } else {
        std::fill(outRamp, outRamp + W, 0.0f);
      }
      if (!inner) continue;
      // The first and last rows take their neighbours' sums below.
      if (midFlat[static_cast<size_t>(i)]) {
        std::fill(mid.begin(), mid.end(), 0.0f);
      } else {
        mids[static_cast<size_t>(i)].row(m, mid.data(), W);
      }
      float* a = sphereAlpha.ptr<float>(row);
      // Added in the same order as the two += in getAlpha1, so float rounding gives the same sums
      // in both builds.
      for (int c = 0; c < W; ++c) a[c] = (mid[static_cast<size_t>(c)] + in[c]) + outRamp[c];
    }
  });
  for (int i = 0; i < n; ++i) {
    for (cv::Mat* m : {&rampInAlpha, &rampOutAlpha, &sphereAlpha}) {
      cv::Mat block = (*m)(mapROIs[i]);
      // Runs after the parallel loop because it copies rows 1 and H - 2, which separate tasks may
      // have written.
      block.row(1).copyTo(block.row(0));
      block.row(H - 2).copyTo(block.row(H - 1));
    }
  }
  std::vector<cv::Mat> alphas = blocks(sphereAlpha, n);
  getAlphaIndex(alphas, sphereAlphaIndex, 6);
}

void TemplateBlenderImpl::getMap(PANOTYPE) {
  const int n = circleNum;
  if (fisheye2SphereMap.rows != n * mapHeight || fisheye2SphereMap.cols != mapWidth ||
      fisheye2SphereMap.type() != CV_32FC2) {
    fisheye2SphereMap.create(n * mapHeight, mapWidth, CV_32FC2);
  }
  vlm::Lens::LENSVER version = 0;
  offset.getVersion(version);
  std::vector<detail::LensProjection> lenses;
  std::vector<std::array<float, 9>> rotations;
  lensProjections(lenses, rotations);
  kerfa::ParallelRows(0, n * mapHeight, 4, [&](int t0, int t1) {
    for (int t = t0; t < t1; ++t) {
      lensTableRowOf(lenses, rotations, static_cast<int>(version), t / mapHeight, t % mapHeight);
    }
  });
}

// Collects each available lens's rotation and projection under the same index, once per build, so
// the row workers only read them. The lens lists are indexed without checks, relying on init
// having passed lensParamsComplete.
void TemplateBlenderImpl::lensProjections(std::vector<detail::LensProjection>& lenses,
                                          std::vector<std::array<float, 9>>& rotations) const {
  lenses.clear();
  rotations.clear();
  for (int i = 0; i < circleNum; ++i) {
    rotations.push_back(lensRotation(pitchAngles[i], yawAngles[i], rollAngles[i]));
    lenses.emplace_back(lensTypes[i], circleX[i], circleY[i], circleRadius[i]);
  }
}

void TemplateBlenderImpl::lensTableRowOf(const std::vector<detail::LensProjection>& lenses,
                                         const std::vector<std::array<float, 9>>& rotations,
                                         int version, int i, int r) {
  const detail::LensProjection& lens = lenses[static_cast<size_t>(i)];
  cv::Vec2f* out = fisheye2SphereMap(mapROIs[i]).ptr<cv::Vec2f>(r);
  detail::lensTableRowFast(lens, rotations[static_cast<size_t>(i)].data(),
                           sphereMap.ptr<cv::Vec3f>(r), out, mapWidth, lensWidths[i],
                           lensHeights[i], lens.fov / 2);
  // In version 8 the odd lenses are mirrored horizontally: a share of 0.2 becomes 0.8. Samplers
  // need no special case, because the flip is already in the table.
  if (i % 2 == 1 && version == 8) {
    for (int c = 0; c < mapWidth; ++c) out[c][0] = 1 - out[c][0];
  }
}

void TemplateBlenderImpl::rotSphereMap(float& x, float& y) {
  if (!isRotation(rotation)) return;
  rotatePosition(sphereMap, rotation.ptr<float>(), mapWidth, mapHeight, x, y);
}

uchar TemplateBlenderImpl::getImageIndex(float x, float y) {
  // ORs the lens bits of the four entries that interpolation at (x, y) would touch, so a lens with
  // weight in one of them is kept. Rows stop at the last one, columns wrap: x = 799.5 in 800
  // columns reads columns 799 and 0. x and y must start inside the index, as only the second
  // neighbour is corrected.
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int y1 = static_cast<int>(y + 1);
  if (y1 >= sphereAlphaIndex.rows) y1 = sphereAlphaIndex.rows - 1;
  int x1 = static_cast<int>(x + 1);
  if (x1 >= sphereAlphaIndex.cols) x1 = 0;
  return static_cast<uchar>(
      sphereAlphaIndex.at<uchar>(y0, x1) | sphereAlphaIndex.at<uchar>(y0, x0) |
      sphereAlphaIndex.at<uchar>(y1, x0) | sphereAlphaIndex.at<uchar>(y1, x1));
}

void TemplateBlenderImpl::initColorAdjustment() {
  colorAdjustment = std::make_shared<ColorAdjustment>();
  std::vector<cv::Mat> maps;
  for (int i = 0; i < circleNum; ++i) maps.push_back(fisheye2SphereMap(mapROIs[i]));
  colorAdjustment->setSeamLinePos(seamLinePos);
  colorAdjustment->setEye2SphereMap(maps);
}

void TemplateBlenderImpl::initTopFixer() {
  std::vector<cv::Mat> maps;
  // The maps handed over are views into fisheye2SphereMap, one per lens, so a write through them
  // changes what the next frame samples.
  for (int i = 0; i < circleNum; ++i) {
    maps.push_back(fisheye2SphereMap(cv::Rect(0, i * mapHeight, mapWidth, mapHeight)));
  }
  topFixer = std::make_shared<vlm::TopBtmFixer>();
  topFixer->panoType = panoType;
  topFixer->setSphereMap(sphereMap);
  topFixer->setFisheye2SphereMap(maps);
  topFixer->setCameraPoint(cameraPoints);
  topFixer->setTopMasks(seamLinePos);
  topFixer->setMapROI(mapROIs);
}

// ---- alphas ------------------------------------------------------------------------------

void TemplateBlenderImpl::getAlpha1(PANOTYPE type, float angle, int, int) {
  // Step-by-step version of the weight build: for each lens the band between its two seams gets 1,
  // a rising ramp covers the seam before it and a falling ramp the seam after it, and the sum is
  // its weight.
  if (sphereMap.rows != mapHeight || sphereMap.cols != mapWidth || sphereMap.type() != CV_32FC3) {
    sphereMap.create(mapHeight, mapWidth, CV_32FC3);
    getSphereMap(sphereMap);
  }
  const int n = circleNum;
  if (sphereAlpha.rows != n * mapHeight || sphereAlpha.cols != mapWidth ||
      sphereAlpha.type() != CV_32FC1) {
    sphereAlpha = cv::Mat::zeros(n * mapHeight, mapWidth, CV_32FC1);
    // clone gives each ramp stack its own memory; plain assignment would make all three names one
    // buffer.
    rampInAlpha = sphereAlpha.clone();
    rampOutAlpha = sphereAlpha.clone();
  }
  mapROIs.clear();
  for (int i = 0; i < n; ++i) mapROIs.emplace_back(0, i * mapHeight, mapWidth, mapHeight);
  const std::vector<float> L = seamLinePos;
  if (static_cast<int>(L.size()) != n) return;
  // Every lens's two ramps read the same longitudes.
  cv::Mat lon;
  sphereLongitudes(sphereMap, lon, 6);
  // One worker per lens, each writing only its own block of the three stacks.
  kerfa::ParallelBands(n, [&](int i) {
    const int prev = (i + n - 1) % n, next = (i + 1) % n, next2 = (next + 1) % n;
    const float A = seamMid(L[prev], L[i]);
    const float B = seamMid(L[i], L[next]);
    const float C = seamMid(L[next], L[next2]);
    cv::Mat alpha = sphereAlpha(mapROIs[i]);
    cv::Mat rampIn = rampInAlpha(mapROIs[i]);
    cv::Mat rampOut = rampOutAlpha(mapROIs[i]);
    getMidSphereAlpha1(alpha, L[i], L[next], angle, sphereMap, type, 6);
    getSphereAlpha1(rampIn, L[i], A, B, angle, sphereMap, type, 0, 1, &lon);
    getSphereAlpha1(rampOut, L[next], B, C, angle, sphereMap, type, 1, 1, &lon);
    alpha += rampIn;
    alpha += rampOut;
    alpha.row(1).copyTo(alpha.row(0));
    alpha.row(mapHeight - 2).copyTo(alpha.row(mapHeight - 1));
  });
  std::vector<cv::Mat> alphas = blocks(sphereAlpha, n);
  getAlphaIndex(alphas, sphereAlphaIndex, 6);
}

void TemplateBlenderImpl::getMidSphereAlpha1(cv::Mat& alpha, float y0, float y1, float angle,
                                             cv::Mat& sphere, PANOTYPE, int threads) {
  alpha.setTo(cv::Scalar::all(0));
  if (std::fabs(y0 - y1) < 0.000001f || threads < 1) return;
  const MidBand mid(y0, y1, angle);
  // Rounded up so that the bands cover the rows: 400 rows on 6 workers give 67 per band, and the
  // last one stops early, after row 399.
  const int band = (threads + alpha.rows - 1) / threads;
  kerfa::ParallelBands(threads, [&](int k) {
    for (int r = k * band; r < (k + 1) * band && r < alpha.rows; ++r) {
      mid.row(sphere.ptr<cv::Vec3f>(r), alpha.ptr<float>(r), alpha.cols);
    }
  });
}

void TemplateBlenderImpl::sphereLongitudes(const cv::Mat& sphere, cv::Mat& out, int threads) {
  out.create(sphere.rows, sphere.cols, CV_32FC1);
  const int band = (sphere.rows + threads - 1) / threads;
  kerfa::ParallelBands(threads, [&](int k) {
    for (int r = k * band; r < (k + 1) * band && r < sphere.rows; ++r) {
      const cv::Vec3f* m = sphere.ptr<cv::Vec3f>(r);
      float* lon = out.ptr<float>(r);
      for (int x = 0; x < sphere.cols; ++x) lon[x] = longitude(m[x]);
    }
  });
}

void TemplateBlenderImpl::getSphereAlpha1(cv::Mat& alpha, float y, float start, float end,
                                          float angle, cv::Mat& sphere, PANOTYPE, int falling,
                                          int threads, const cv::Mat* longitudes) {
  alpha.setTo(cv::Scalar::all(0));
  if (std::fabs(start - end) < 0.000001f || threads < 1 || alpha.rows < 2) return;
  const SeamRamp ramp(y, start, end, angle, falling);
  const int rows = alpha.rows, cols = alpha.cols;
  const int band = (threads + rows - 1) / threads;
  kerfa::ParallelBands(threads, [&](int k) {
    std::vector<std::pair<int, int>> runs;
    // Rows 0 and rows - 1 are left out of the loop and copied from their inner neighbours
    // afterwards, once the workers are done with those.
    for (int r = std::max(1, k * band); r < (k + 1) * band && r < rows - 1; ++r) {
      const float* lons = longitudes != nullptr ? longitudes->ptr<float>(r) : nullptr;
      ramp.row(sphere.ptr<cv::Vec3f>(r), lons, alpha.ptr<float>(r), cols, runs);
    }
  });
  alpha.row(1).copyTo(alpha.row(0));
  alpha.row(rows - 2).copyTo(alpha.row(rows - 1));
}

void TemplateBlenderImpl::getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index,
                                        int threads) {
  if (alphas.empty() || threads < 1) return;
  const cv::Mat& a0 = alphas[0];
  if (index.dims != 2 || index.type() != CV_8UC1 || index.rows != a0.rows ||
      index.cols != a0.cols || index.empty()) {
    index.create(a0.rows, a0.cols, CV_8UC1);
  }
  index.setTo(cv::Scalar::all(0));
  const int rows = index.rows;
  // Rounded down here, with the last worker taking the remainder: 400 rows on 6 workers give 66
  // each and 70 for the last.
  const int band = rows / threads;
  const int lenses = std::min<int>(static_cast<int>(alphas.size()), 8);
  kerfa::ParallelBands(threads, [&](int k) {
    const int begin = k * band;
    const int end = (k == threads - 1) ? rows : (k + 1) * band;
    for (int r = begin; r < end; ++r) {
      uchar* out = index.ptr<uchar>(r);
      for (int i = 0; i < lenses; ++i) {
        const float* a = alphas[i].ptr<float>(r);
        for (int c = 0; c < index.cols; ++c) {
          // Bit i marks a positive weight of lens i; where lenses 0 and 2 overlap the entry is 1 |
          // 4 = 5.
          if (a[c] > 0) out[c] = static_cast<uchar>(out[c] | (1u << i));
        }
      }
    }
  });
}

void TemplateBlenderImpl::getVR180MaskAlpha() {
  vr180MaskAlpha = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC1);
  for (int r = 0; r < mapHeight; ++r) {
    const cv::Vec3f* m = sphereMap.ptr<cv::Vec3f>(r);
    float* out = vr180MaskAlpha.ptr<float>(r);
    // Columns outside the middle half keep the 0 from creation, so the mask hides them entirely.
    for (int c = mapWidth / 4; c < 3 * mapWidth / 4; ++c) {
      // a is the angle from the -x axis as a share of 90 degrees. Up to 0.8, which is 72 degrees,
      // the mask is 1; from there d falls to 0 at 90 degrees.
      const float a = static_cast<float>(2.0f * std::acos(std::max(-1.0f, std::min(1.0f, -m[c][0]))) /
                                         CV_PI);
      float d = 1.0f;
      if (a > 0.8f) d = std::max(0.0f, 1.0f - (a - 0.8f) / (1.0f - 0.8f));
      double v;
      // A symmetric S-curve through 0.5: a = 0.9 gives d = 0.5 and v = 0.5, a = 0.85 gives d =
      // 0.75 and v = 0.912, so the fade starts and ends softly.
      if (d <= 0.5f) {
        v = 0.5 * std::pow(2.0 * d, 2.5);
      } else {
        v = 1.0 - 0.5 * std::pow(2.0 * (1.0 - d), 2.5);
      }
      out[c] = static_cast<float>(v);
    }
  }
}

// ---- blending ----------------------------------------------------------------------------

int TemplateBlenderImpl::alphaBlendAll(const std::vector<cv::Mat>& images, cv::Mat& outImage,
                                       const cv::Mat& mapStack, const cv::Mat& alphaStack,
                                       const cv::Mat& colorAlpha, bool colorAlphaFlag,
                                       const cv::Mat& VR180MaskAlpha, const cv::Scalar& maxVal,
                                       const cv::Scalar& blackVal, int threads) {
  // Splits the stacks into per-lens blocks, works out the scale from output to map and chooses
  // between the vector and the scalar path; alphaBlendRows does the pixels. 0 is returned after
  // success and refusal alike, so the log is the only sign of a wrong depth.
  const int depth = outImage.depth();
  if (depth != CV_8U && depth != CV_16U) {
    TBI_LOG(E, "alphaBlendAll") << "lumo: not supported outImage type!";
    return 0;
  }
  const int cn = outImage.channels();
  const int lensCount = static_cast<int>(images.size());
  if (lensCount < 1 || cn > 3 || threads < 1 || outImage.rows < 1) return 0;
  const std::vector<cv::Mat> maps = blocks(mapStack, lensCount);
  const std::vector<cv::Mat> alphas = blocks(alphaStack, lensCount);
  const std::vector<cv::Mat> gains = colorAlphaFlag ? blocks(colorAlpha, lensCount)
                                                    : std::vector<cv::Mat>();
  const bool useGains = colorAlphaFlag && static_cast<int>(gains.size()) == lensCount;
  const int blockH = mapStack.rows / lensCount;
  float wRatio = static_cast<float>(mapStack.cols) / static_cast<float>(outImage.cols);
  // The last output row lands on the last map row: with 1080 rows and a block of 400, row 1079
  // maps to 1079 * 399 / 1079 = 399. Columns use the plain ratio instead, because the map wraps
  // there.
  const float hRatio = outImage.rows > 1 ? static_cast<float>(blockH - 1) /
                                               static_cast<float>(outImage.rows - 1)
                                         : 0.0f;
  int mapOffX = 0;
  // One eye shows the middle half of the map. With 1000 output and 800 map columns the ratio falls
  // from 0.8 to 0.4 and x = 0 reads column 500 * 0.4 = 200, the first column getVR180MaskAlpha
  // fills.
  if (mVR180Flag) {
    mapOffX = outImage.cols / 2;
    wRatio *= 0.5f;
  }
  const cv::Mat rot = isRotation(rotation) ? rotation : cv::Mat();
  const bool level = isIdentity(rot);
  const float maxF[3] = {static_cast<float>(maxVal[0]), static_cast<float>(maxVal[1]),
                         static_cast<float>(maxVal[2])};
  const bool vectorPath = blendPath == detail::RemapPath::kAvx2 && depth == CV_8U && !useGains &&
                      !mVR180Flag;
  const blend::SpanBlender span =
      vectorPath ? blend::SpanBlender(images, maps, alphas, sphereAlphaIndex, false, maxF)
             : blend::SpanBlender();
  // A span that does not report ready leaves fast null, and the scalar loop does the whole plane.
  const blend::SpanBlender* fast = span.ready() ? &span : nullptr;
  rowBlocks(outImage.rows, threads, [&](int r0, int r1) {
#define TBI_ROWS(T, CN)                                                                    \
  alphaBlendRows<T, CN>(images, outImage, maps, alphas, gains, useGains, VR180MaskAlpha,   \
                        mVR180Flag, sphereAlphaIndex, sphereMap, rot, mapWidth, mapHeight, \
                        maxVal, blackVal, mapOffX, wRatio, hRatio, fast, level, r0, r1)
    if (depth == CV_8U) {
      if (cn == 1) TBI_ROWS(uchar, 1);
      else if (cn == 2) TBI_ROWS(uchar, 2);
      else TBI_ROWS(uchar, 3);
    } else {
      if (cn == 1) TBI_ROWS(ushort, 1);
      else if (cn == 2) TBI_ROWS(ushort, 2);
      else TBI_ROWS(ushort, 3);
    }
#undef TBI_ROWS
  });
  return 0;
}

void TemplateBlenderImpl::cube2SphereCoord(float x, float y, float& sx, float& sy, int faceSide,
                                           int mapW, int mapH, const cv::Mat& rotationMat) {
  const float s = static_cast<float>(faceSide);
  const int col = x < s ? 0 : (x < 2 * s ? 1 : 2);
  const int row = y < s ? 0 : 1;
  // a and b run from about 0 to 1 across the face, taken at pixel centres and widened by 1 percent
  // about the middle. With a face of 256 pixels, x = 0 gives -0.003, just past the edge, so
  // neighbouring faces overlap a little.
  const float a = ((x - static_cast<float>(col) * s + 0.5f) / s - 0.5f) * 1.01f + 0.5f;
  const float b = ((y - static_cast<float>(row) * s + 0.5f) / s - 0.5f) * 1.01f + 0.5f;
  float d[3];
  // Places the point on a cube of side 1 around the origin: each face fixes one coordinate at 0.5
  // or -0.5, and a and b fill the other two. The signs set how the face is turned, so changing the
  // sign of a or b mirrors that face.
  switch (row * 3 + col) {
    case 0: d[0] = a - 0.5f; d[1] = 0.5f; d[2] = 0.5f - b; break;
    case 1: d[0] = 0.5f - a; d[1] = -0.5f; d[2] = 0.5f - b; break;
    case 2: d[0] = 0.5f - b; d[1] = a - 0.5f; d[2] = 0.5f; break;
    case 3: d[0] = b - 0.5f; d[1] = a - 0.5f; d[2] = -0.5f; break;
    case 4: d[0] = -0.5f; d[1] = a - 0.5f; d[2] = 0.5f - b; break;
    default: d[0] = 0.5f; d[1] = 0.5f - a; d[2] = 0.5f - b; break;
  }
  if (isRotation(rotationMat)) {
    float q[3];
    for (int i = 0; i < 3; ++i) {
      const float* R = rotationMat.ptr<float>(i);
      q[i] = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    }
    d[0] = q[0];
    d[1] = q[1];
    d[2] = q[2];
  }
  const float n = static_cast<float>(std::sqrt(static_cast<double>(d[0]) * d[0] +
                                               static_cast<double>(d[1]) * d[1] +
                                               static_cast<double>(d[2]) * d[2]));
  // Same convention as rotatePosition: the centre of face 0, (0, 0.5, 0), gives -0.25, lifted to
  // 0.75, which is column 600 of 800. The clamp below keeps rounding from handing acos a value
  // past 1.
  float lambda = static_cast<float>(std::atan2(-d[1] / n, d[0] / n) / (2 * CV_PI));
  if (lambda < 0) lambda += 1;
  sx = static_cast<float>(mapW) * lambda;
  const float phi = static_cast<float>(std::acos(std::max(-1.0f, std::min(1.0f, d[2] / n))) / CV_PI);
  sy = static_cast<float>(mapH - 1) * phi;
}

int TemplateBlenderImpl::alphaCubeBlendLogo(const std::vector<cv::Mat>& images,
                                            cv::Mat& outImage, const cv::Mat& mapStack,
                                            const cv::Mat& alphaStack,
                                            const cv::Mat& rotationMat, const cv::Mat& logo,
                                            const cv::Mat& logoAlpha, int mapW, int mapH,
                                            int lensCount, int threads) {
  const int type = outImage.type();
  if (type != CV_8UC1 && type != CV_8UC2 && type != CV_8UC3) {
    TBI_LOG(E, "alphaCubeBlendLogo") << "lumo: not supported outImage type!";
    return 0;
  }
  // Fewer than 3 columns would make the face side 0, and cube2SphereCoord divides by it.
  if (outImage.cols < 3 || threads < 1) return 0;
  lensCount = std::min(lensCount, static_cast<int>(images.size()));
  const std::vector<cv::Mat> maps = blocks(mapStack, lensCount);
  const std::vector<cv::Mat> alphas = blocks(alphaStack, lensCount);
  std::vector<cv::Mat> lensImages(images.begin(), images.begin() + std::max(lensCount, 0));
  cv::Mat useLogo = logo, useAlpha = logoAlpha;
  if (!useLogo.empty() && (useLogo.type() != type || useAlpha.type() != CV_8UC1)) {
    // A logo that does not fit the plane would be read out of its bounds.
    TBI_LOG(E, "alphaCubeBlendLogo") << "lumo: alphaCubeBlendLogo: logo does not match the output plane";
    useLogo = cv::Mat();
  }
  float f = 0, k = 0;
  if (!useLogo.empty()) {
    // f is the share of the map height the logo takes when it spans the full width, with the map
    // height taken as half its width; k converts map pixels to logo pixels. A logo 800 wide and
    // 100 high on an 800x400 map gives f = 0.25 and k = 1, so it starts at row 300, and row 399
    // reads logo row 99.
    f = static_cast<float>(useLogo.rows) / (0.5f * static_cast<float>(useLogo.cols));
    k = static_cast<float>(useLogo.cols) / static_cast<float>(mapW);
  }
  // This reference points into cubeCache and holds until a later cubeCoords call adds an entry.
  const cv::Mat& coords = cubeCoords(outImage.size(), mapW, mapH, rotationMat, threads);
  const float maxF[3] = {255, 255, 255};
  const blend::SpanBlender span =
      blendPath == detail::RemapPath::kAvx2 && lensCount >= 1
          ? blend::SpanBlender(lensImages, maps, alphas, sphereAlphaIndex, true, maxF)
          : blend::SpanBlender();
  const blend::SpanBlender* fast = span.ready() ? &span : nullptr;
  rowBlocks(outImage.rows, threads, [&](int r0, int r1) {
    const int cn = outImage.channels();
    if (cn == 1) {
      cubeRows<1>(lensImages, outImage, maps, alphas, sphereAlphaIndex, coords, useLogo,
                  useAlpha, f, k, mapH, fast, r0, r1);
    } else if (cn == 2) {
      cubeRows<2>(lensImages, outImage, maps, alphas, sphereAlphaIndex, coords, useLogo,
                  useAlpha, f, k, mapH, fast, r0, r1);
    } else {
      cubeRows<3>(lensImages, outImage, maps, alphas, sphereAlphaIndex, coords, useLogo,
                  useAlpha, f, k, mapH, fast, r0, r1);
    }
  });
  return 0;
}

const cv::Mat& TemplateBlenderImpl::cubeCoords(cv::Size size, int mapW, int mapH,
                                               const cv::Mat& rotationMat, int threads) {
  const bool rotated = isRotation(rotationMat);
  float rot[9] = {0};
  if (rotated) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) rot[3 * i + j] = rotationMat.at<float>(i, j);
    }
  }
  // The coordinates depend only on these values, so a frame sequence with a fixed rotation finds
  // its entries again instead of recomputing them. A changed rotation matches no entry and builds
  // a new one.
  for (CubeCoords& e : cubeCache) {
    if (e.size == size && e.mapW == mapW && e.mapH == mapH && e.rotated == rotated &&
        std::equal(rot, rot + 9, e.rot)) {
      return e.coords;
    }
  }
  // One entry per plane size of a frame (luma and chroma).
  if (cubeCache.size() >= 3) cubeCache.erase(cubeCache.begin());
  cubeCache.emplace_back();
  CubeCoords& e = cubeCache.back();
  e.size = size;
  e.mapW = mapW;
  e.mapH = mapH;
  e.rotated = rotated;
  std::copy(rot, rot + 9, e.rot);
  e.coords.create(size, CV_32FC2);
  const int side = size.width / 3;
  const int band = (size.height + threads - 1) / threads;
  kerfa::ParallelBands(threads, [&](int t) {
    for (int y = t * band; y < (t + 1) * band && y < size.height; ++y) {
      cv::Vec2f* row = e.coords.ptr<cv::Vec2f>(y);
      for (int x = 0; x < size.width; ++x) {
        cube2SphereCoord(static_cast<float>(x), static_cast<float>(y), row[x][0], row[x][1], side,
                         mapW, mapH, rotationMat);
      }
    }
  });
  return e.coords;
}

bool TemplateBlenderImpl::availableImages(const std::vector<cv::Mat>& all,
                                          std::vector<cv::Mat>& kept) const {
  // The k-th kept image belongs to the k-th block of the maps and weights, so lens order must be
  // preserved. The result is true only when the frame had an image for each available lens.
  kept.clear();
  for (int i = 0; i < fullCircleNum && i < static_cast<int>(all.size()); ++i) {
    if (i < static_cast<int>(availableIndexVect.size()) && availableIndexVect[i]) {
      kept.push_back(all[i]);
    }
  }
  return static_cast<int>(kept.size()) == circleNum;
}

int TemplateBlenderImpl::blend(const cv::_InputArray& images, const cv::_InputOutputArray& out,
                               int index) {
  std::vector<cv::Mat> all;
  images.getMatVector(all);
  std::vector<cv::Mat> kept;
  cv::Mat& dst = out.getMatRef();
  // blendFrame passes an empty view when this instance has no share of the plane; there is nothing
  // to write then.
  if (dst.empty()) return 0;
  // Frames come from outside: a missing lens or one of another format would be read out of
  // its bounds.
  bool ok = availableImages(all, kept) && circleNum > 0 &&
            static_cast<int>(mapROIs.size()) == circleNum && !sphereAlphaIndex.empty() &&
            fisheye2SphereMap.rows == circleNum * mapHeight &&
            sphereAlpha.rows == circleNum * mapHeight;
  for (const cv::Mat& m : kept) ok = ok && !m.empty() && m.type() == dst.type();
  if (!ok) {
    TBI_LOG(E, "blend") << "lumo: blend: input images do not match the available lenses or the output";
    return 0;
  }
  const cv::Mat logo = index >= 0 && index < static_cast<int>(logoPlanes.size())
                           ? logoPlanes[index]
                           : cv::Mat();
  const cv::Mat logoAlpha = index >= 0 && index < static_cast<int>(logoAlphaPlanes.size())
                                ? logoAlphaPlanes[index]
                                : cv::Mat();
  if (transformType == SPHERE) {
    const double m = bitType == BIT10 ? 1023 : (bitType == BIT12 ? 4095 : 255);
    const cv::Scalar maxVal(m, m, m, 0);
    double mid = 0;
    const int bt = blenderType;
    if (bt == 4 || bt == 5 || (bt >= 7 && bt <= 12)) {
      mid = bitType == BIT10 ? 512 : (bitType == BIT12 ? 2048 : 128);
    }
    // Colour that the VR mask fades to. With 8 bits and one of the blender types listed above it
    // is (0, 128, 128), and on planes 1 and 2 the first channel becomes 128 as well.
    cv::Scalar blackVal(0, mid, mid, 0);
    if (index == 1 || index == 2) blackVal[0] = mid;
    cv::Mat gains;
    bool gainFlag = false;
    if (colorAdjustFlag && colorAdjustment) {
      colorAdjustment->getColorAlpha(kept, gains, static_cast<int>(m));
      // Gains of another size, depth or channel count are dropped and the frame is blended without
      // them, because alphaBlendRows reads them with the output's channel count.
      gainFlag = gains.rows == sphereAlpha.rows && gains.cols == sphereAlpha.cols &&
                 gains.depth() == CV_32F && gains.channels() == dst.channels();
    }
    alphaBlendAll(kept, dst, fisheye2SphereMap, sphereAlpha, gains, gainFlag, vr180MaskAlpha,
                  maxVal, blackVal, 8);
  } else if (transformType == CUBE) {
    alphaCubeBlendLogo(kept, dst, fisheye2SphereMap, sphereAlpha, rotation, logo, logoAlpha,
                       mapWidth, mapHeight, circleNum, 8);
  }
  return 0;
}

int TemplateBlenderImpl::blendImage(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  return blendFrame(inputs, outputs);
}

int TemplateBlenderImpl::blendFrame(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  setFrameMode(2);
  // Planes are paired by index and the shorter list ends the loop. p also tells blend which plane
  // it is, which selects the logo plane and the black level.
  for (size_t p = 0; p < inputs.size() && p < outputs.size(); ++p) {
    cv::Mat plane;
    if (outputs[p].kind() == cv::_InputArray::MAT) {
      plane = outputs[p].getMatRef();
    } else {
      plane = outputs[p].getMat();
    }
    cv::Rect region;
    if (instanceCount == 1) {
      region = cv::Rect(0, 0, plane.cols, plane.rows);
    } else if (instanceCount == 2 && (instanceIndex == 0 || instanceIndex == 1)) {
      // Two instances share a plane: the VR180 pair left and right, otherwise top and bottom. On a
      // plane 2000 wide and 1000 high, instance 1 writes from column 1000 or from row 500. Other
      // instance counts leave the region empty, so nothing is written.
      if (mVR180Flag) {
        region = cv::Rect(instanceIndex * (plane.cols / 2), 0, plane.cols / 2, plane.rows);
      } else {
        region = cv::Rect(0, instanceIndex * (plane.rows / 2), plane.cols, plane.rows / 2);
      }
    }
    cv::Mat part = region.area() > 0 ? plane(region) : cv::Mat();
    blend(inputs[p], part, static_cast<int>(p));
  }
  return 0;
}

// ---- rotation, external maps, logos ------------------------------------------------------

void TemplateBlenderImpl::setRotation(const cv::_InputArray& rot) {
  cv::Mat m = sharedMat(rot);
  // An empty matrix is accepted and switches the rotation off; one of the wrong shape keeps the
  // previous rotation.
  if (!m.empty() && !isRotation(m)) {
    TBI_LOG(E, "setRotation") << "lumo: setRotation: rotation must be a 3x3 CV_32FC1 matrix";
    return;
  }
  rotation = m;
}

// A single picture is ignored here, because its split into planes depends on the frame format;
// TemplateBlenderBGR overrides this and calls the plane version.
void TemplateBlenderImpl::setLogoImage(const cv::_InputArray&) {}

void TemplateBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                       const std::vector<cv::_InputArray>& alphas) {
  logoPlanes.clear();
  logoAlphaPlanes.clear();
  for (size_t i = 0; i < logos.size(); ++i) {
    logoPlanes.push_back(sharedMat(logos[i]));
    logoAlphaPlanes.push_back(i < alphas.size() ? sharedMat(alphas[i]) : cv::Mat());
  }
}

void TemplateBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) {
  if (!perLens) {
    // Only the header is replaced and the old pixels are not written, so shared maps need no
    // ownBuiltMaps here.
    fisheye2SphereMap = sharedMat(map);
    return;
  }
  const cv::Mat given = map.getMat();
  if (given.rows != fullCircleNum * mapHeight || given.cols != mapWidth ||
      given.type() != CV_32FC2 || fisheye2SphereMap.rows != circleNum * mapHeight ||
      fisheye2SphereMap.cols != mapWidth || fisheye2SphereMap.type() != CV_32FC2 ||
      static_cast<int>(availableIndexVect.size()) != fullCircleNum) {
    TBI_LOG(E, "setFisheye2SphereMap")
        << "lumo: setFisheye2SphereMap: map of " << given.rows << "x" << given.cols << " type " << given.type()
        << " does not fit " << fullCircleNum << " lenses of " << mapWidth << "x" << mapHeight;
    return;
  }
  ownBuiltMaps();
  // The feathering below rewrites source, which must not reach the caller's map.
  const cv::Mat copy = given.clone();
  // The parallax step needs the fixer's distances, which exist only after its first setImage.
  const bool parallax = topFixerReady() &&
                        static_cast<int>(topFixer->ceilingDistances.size()) >= circleNum &&
                        static_cast<int>(topFixer->floorDistances.size()) >= circleNum;
  int k = 0;
  for (int i = 0; i < fullCircleNum; ++i) {
    if (!availableIndexVect[i]) continue;
    cv::Mat source = copy.rowRange(i * mapHeight, (i + 1) * mapHeight);
    cv::Mat target = fisheye2SphereMap.rowRange(k * mapHeight, (k + 1) * mapHeight);
    if (parallax) {
      const cv::Vec3f& p = cameraPoints[k];
      Dewarp::getRealMap(source, target, sphereMap, cv::Point3_<float>(p[0], p[1], p[2]),
                         topFixer->ceilingDistances[k], topFixer->floorDistances[k]);
      // Near the poles the parallax-corrected map is mixed in, row by row. With 400 rows and a
      // ratio of 0.3, n is 120; row 0 takes the corrected map alone, row 30 takes 0.75 of it and
      // 0.25 of the given one, and from row 120 inward the given map stands. r covers the same
      // distance from both poles.
      const int n = static_cast<int>(static_cast<float>(source.rows) * poleFeatherRatio);
      for (int j = 0; j < n; ++j) {
        const float w = static_cast<float>(j) / static_cast<float>(n);
        for (int r : {j, source.rows - 1 - j}) {
          cv::Vec2f* s = source.ptr<cv::Vec2f>(r);
          const cv::Vec2f* t = target.ptr<cv::Vec2f>(r);
          for (int c = 0; c < source.cols; ++c) s[c] = t[c] * (1 - w) + s[c] * w;
        }
      }
    }
    // source holds the final mix, so this copy also replaces the corrected rows that getRealMap
    // left in the middle of target.
    source.copyTo(target);
    // k counts stored blocks and advances only for available lenses: with lens 1 of 3 missing, rig
    // block 2 goes to block 1.
    ++k;
  }
}

void TemplateBlenderImpl::setAlpha(const cv::_InputArray& alphas) {
  std::vector<cv::Mat> given;
  alphas.getMatVector(given);
  bool ok = static_cast<int>(given.size()) >= circleNum &&
            sphereAlpha.rows == circleNum * mapHeight && sphereAlpha.cols == mapWidth;
  for (int k = 0; ok && k < circleNum; ++k) ok = !given[k].empty() && given[k].type() == CV_32FC1;
  if (!ok) {
    TBI_LOG(E, "setAlpha") << "lumo: setAlpha: " << given.size() << " alphas for " << circleNum
                           << " lenses, each must be CV_32FC1";
    return;
  }
  ownBuiltMaps();
  for (int k = 0; k < circleNum; ++k) {
    // block is a view of the right size and type, so cv::resize writes into sphereAlpha itself
    // instead of allocating.
    cv::Mat block = sphereAlpha(cv::Rect(0, k * mapHeight, mapWidth, mapHeight));
    cv::resize(given[k], block, block.size(), 0, 0, cv::INTER_LINEAR);
  }
}

void TemplateBlenderImpl::getFisheye2SphereMap(const cv::_InputOutputArray& out) {
  // The caller may write into what it is handed.
  ownBuiltMaps();
  out.getMatRef() = fisheye2SphereMap;
}

void TemplateBlenderImpl::getSphereAlpha(const cv::_InputOutputArray& out) {
  // The caller may write into what it is handed.
  ownBuiltMaps();
  out.getMatRef() = sphereAlpha;
}

void TemplateBlenderImpl::getSphereAlphaIndex(const cv::_InputOutputArray& out) {
  // The caller may write into what it is handed.
  ownBuiltMaps();
  out.getMatRef() = sphereAlphaIndex;
}

void TemplateBlenderImpl::getSeamLinePos(std::vector<float>& out) { out = seamLinePos; }

// ---- top/bottom fixer hooks --------------------------------------------------------------

bool TemplateBlenderImpl::topFixerReady() const {
  // The camera point count is compared because setFisheye2SphereMap indexes cameraPoints by lens;
  // an offset without positions leaves that list empty.
  return topFixerFlag && topFixer && static_cast<int>(cameraPoints.size()) == circleNum;
}

float TemplateBlenderImpl::topFixerScale() const {
  // Brings samples to the 8-bit range: 1023 * 0.25 = 255.75 and 4095 * 0.0625 = 255.94.
  if (bitType == BIT10) return 0.25f;
  if (bitType == BIT12) return 0.0625f;
  return 1.0f;
}

void TemplateBlenderImpl::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (!topFixerFlag || images.empty()) return;
  std::vector<cv::Mat> all, kept;
  images[0].getMatVector(all);
  availableImages(all, kept);
  const float scale = topFixerScale();
  if (!topFixerReady() || static_cast<int>(kept.size()) != circleNum) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    // setImage comes first; hasTopHole is read after it and decides whether the weights and their
    // index are handed over. A standard exception from either call is logged and ends the method
    // without reaching the caller.
    topFixer->setImage(kept, scale);
    if (topFixer->hasTopHole) topFixer->setTopMaster(sphereAlpha, sphereAlphaIndex);
  } catch (const std::exception& e) {
    TBI_LOG(E, "setTopFixerImage") << "lumo: " << e.what();
    return;
  }
  TBI_LOG(I, "setTopFixerImage") << "Template topFixer time: " << elapsedMs(start);
}

void TemplateBlenderImpl::updateTopFixer(std::vector<cv::_InputArray> images) {
  if (images.empty()) return;
  std::vector<cv::Mat> all, kept;
  images[0].getMatVector(all);
  availableImages(all, kept);
  const float scale = topFixerScale();
  // topFixerReady covers both the flag and a missing fixer, so a call before init does nothing.
  if (!topFixerReady() || static_cast<int>(kept.size()) != circleNum) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    topFixer->updateHeight(kept, scale, updateCeilingFlag, updateFloorFlag);
  } catch (const std::exception& e) {
    TBI_LOG(E, "updateTopFixer") << "lumo: " << e.what();
    return;
  }
  TBI_LOG(I, "updateTopFixer") << "Template update topfixer time: " << elapsedMs(start);
}

void TemplateBlenderImpl::resetTopFixer() {
  if (topFixer) topFixer->reset();
}

// ---- overlap strips ----------------------------------------------------------------------

int TemplateBlenderImpl::renderOverlap(const cv::_InputArray& images, const cv::_OutputArray& left,
                                       const cv::_OutputArray& right) {
  // Draws the same stretch of the sphere from two neighbouring lenses, one into left and the other
  // into right. Refused input returns -1, unlike blend, which returns 0.
  if (blenderType != BGR_CPU) {
    TBI_LOG(E, "renderOverlap") << "only support CPU BGR. ";
    return -1;
  }
  std::vector<cv::Mat> lens;
  images.getMatVector(lens);
  cv::Mat L = left.getMat(), R = right.getMat();
  const int n = circleNum;
  bool ok = L.type() == CV_8UC3 && R.type() == CV_8UC3 && !L.empty() && n >= 1 &&
            static_cast<int>(lens.size()) >= n && static_cast<int>(mapROIs.size()) == n;
  // Image i is read through map block i with no selection by availability, so the caller passes
  // the available lenses in order.
  for (int i = 0; ok && i < n; ++i) ok = lens[i].type() == CV_8UC3 && !lens[i].empty();
  if (!ok) {
    TBI_LOG(E, "renderOverlap") << "lumo: renderOverlap: images do not match the available lenses";
    return -1;
  }
  if (R.size() != L.size()) TBI_LOG(E, "renderOverlap") << "lumo: left right size not match. ";
  if (R.rows < L.rows || R.cols < L.cols) return -1;
  cv::Rect region;
  if (instanceCount == 1) {
    region = cv::Rect(0, 0, L.cols, L.rows);
  } else if (instanceCount == 2 && (instanceIndex == 0 || instanceIndex == 1)) {
    region = cv::Rect(0, instanceIndex * (L.rows / 2), L.cols, L.rows / 2);
  } else {
    return 0;
  }
  setOutROI(region);
  cv::Mat workL = L(region), workR = R(region);
  // Columns that no strip reaches, left over when n does not divide the width, stay black.
  workL.setTo(cv::Scalar::all(0));
  workR.setTo(cv::Scalar::all(0));
  const int rows = workL.rows, cols = workL.cols;
  if (rows < 1) return 0;
  const int w = cols / n, h = cols / 2;
  const float xs = static_cast<float>(mapWidth) / static_cast<float>(cols);
  // A half band maps its own rows onto the whole map height.
  const float ys = rows > 1 ? static_cast<float>(mapHeight - 1) / static_cast<float>(rows - 1)
                            : 0.0f;
  const std::vector<cv::Mat> maps = blocks(fisheye2SphereMap, n);
  for (int i = 0; i < n; ++i) {
    // With 4 lenses and 1000 columns, w is 250 and h 500. Lens 0 goes to 500..749 in left and
    // 250..499 in right, lens 1 to 750..999 and 500..749, so columns 500..749 show lens 0 in left
    // and lens 1 in right. Adding cols before the last remainder keeps prev from being negative,
    // as with one lens, where -500 becomes 500.
    const int start = (w * i + h) % cols;
    const int prev = ((w * (i - 1) + h) % cols + cols) % cols;
    const cv::Mat& img = lens[i];
    kerfa::ParallelRows(0, rows, 1, [&](int b, int e) {
      for (int r = b; r < e; ++r) {
        auto sampleAt = [&](int c) {
          cv::Vec2f uv;
          wrapSample(maps[i], static_cast<float>(c) * xs, static_cast<float>(r) * ys, uv);
          cv::Vec3b s;
          clampSample(img, uv[0] * static_cast<float>(img.cols), uv[1] * static_cast<float>(img.rows),
                      s);
          return s;
        };
        cv::Vec3b* lrow = workL.ptr<cv::Vec3b>(r);
        cv::Vec3b* rrow = workR.ptr<cv::Vec3b>(r);
        // A strip past the right edge wraps to the left edge of the same row.
        for (int c = start; c < start + w; ++c) lrow[c % cols] = sampleAt(c % cols);
        for (int c = prev; c < prev + w; ++c) rrow[c % cols] = sampleAt(c % cols);
      }
    }, kerfa::Partitioner::kAuto);
  }
  return 0;
}

}  // namespace stitcher_ostra
}  // namespace vlm
