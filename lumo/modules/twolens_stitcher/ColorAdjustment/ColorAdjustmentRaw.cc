/*
 * Turns one frame of 16-bit lens images into a gain map per lens. Set-up stores the maps and
 * weights; each frame is then remapped, smoothed, measured for one brightness ratio, and refined
 * pixel by pixel. The set-up must come first, because the frame call checks its inputs against the
 * stored maps and stops on a mismatch. State carried between frames is the set-up, the spread
 * weights once widened to three channels, and the last ratio.
 */
#include "twolens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "logging/llog.h"

namespace vlm {
namespace stitcher {

// Replaces the whole set-up. With no alphas the map list stays empty, so inputsFit() rejects
// frames until a full set-up arrives. Maps and spread weights are held as cv::Mat headers that
// share the caller's pixels.
void ColorAdjustmentRaw::setAlphaAndMaps(const std::vector<cv::Mat>& maps,
                                         const std::vector<cv::Mat>& alphas,
                                         const std::vector<cv::Mat>& spread) {
  eye2SphereMaps.clear();
  blendAlphas.clear();
  validMasks.clear();
  validMasks.resize(maps.size());
  spreadAlphas = spread;
  if (alphas.empty()) return;
  const size_t n = std::min(alphas.size(), maps.size());
  for (size_t i = 0; i < n; ++i) {
    eye2SphereMaps.push_back(maps[i]);
    // Cloned because the blur and the minimum below work in place and would otherwise alter the
    // caller's weights.
    blendAlphas.push_back(alphas[i].clone());
    getMaskFromMap(maps[i], validMasks[i], 0);
    cv::GaussianBlur(blendAlphas[i], blendAlphas[i], cv::Size(3, 3), 5.0);
    if (blendAlphas[i].size() == validMasks[i].size() &&
        blendAlphas[i].type() == validMasks[i].type()) {
      // The blur leaks weight past the edge of the lens's coverage; the minimum with the 0/1 mask
      // brings it back to zero there. cv::min needs equal size and type, hence the test.
      cv::min(blendAlphas[i], validMasks[i], blendAlphas[i]);
    }
  }
}

// Marks map entries whose two coordinates multiply to more than zero, so an entry with a zero
// coordinate counts as uncovered. Only ones are written: a mask that already has the right size
// and type keeps its earlier ones.
void ColorAdjustmentRaw::getMaskFromMap(const cv::Mat& map, cv::Mat& mask, int) {
  if (mask.size() != map.size() || mask.type() != CV_32F) mask = cv::Mat::zeros(map.size(), CV_32F);
  if (map.type() != CV_32FC2) return;
  kerfa::ParallelRows(0, map.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec2f* m = map.ptr<cv::Vec2f>(r);
      float* out = mask.ptr<float>(r);
      for (int c = 0; c < map.cols; ++c) {
        if (m[c][0] * m[c][1] > 0.0f) out[c] = 1.0f;
      }
    }
  });
}

void ColorAdjustmentRaw::getImages(const std::vector<cv::Mat>& images,
                                   std::vector<cv::Mat>& panoramas) {
  panoramas.resize(images.size());
  if (eye2SphereMaps.size() < 2) return;
  const int W = eye2SphereMaps[0].cols, H = eye2SphereMaps[1].rows;
  for (size_t i = 0; i < images.size() && i < eye2SphereMaps.size(); ++i) {
    if (panoramas[i].rows != H || panoramas[i].cols != W || panoramas[i].type() != images[i].type()) {
      panoramas[i].create(H, W, images[i].type());
    }
    Transform::getImageNorm_nn(images[i], panoramas[i], eye2SphereMaps[i], 8);
  }
}

// The correlation subtracts no mean, so a pure brightness factor does not lower it: flat patches
// of 100 and 200 give 180000 / sqrt(90000 * 360000) = 1. The outermost rows and columns stay 0,
// having no full neighbourhood.
void ColorAdjustmentRaw::calcMaskNccUshort(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask) {
  mask = cv::Mat::zeros(a.size(), CV_8UC1);
  if (a.type() != CV_16UC1 || b.type() != CV_16UC1 || a.size() != b.size()) return;
  kerfa::ParallelRows(1, std::max(1, a.rows - 1), 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      uchar* out = mask.ptr<uchar>(r);
      for (int c = 1; c < a.cols - 1; ++c) {
        float pq = 0.0f, pp = 0.0f, qq = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
          const ushort* pa = a.ptr<ushort>(r + dy);
          const ushort* pb = b.ptr<ushort>(r + dy);
          for (int dx = -1; dx <= 1; ++dx) {
            const float p = pa[c + dx], q = pb[c + dx];
            pq += p * q;
            pp += p * p;
            qq += q * q;
          }
        }
        // The small terms keep two all-black patches from dividing 0 by 0; they score 0 and are
        // not accepted.
        const float s = pq / std::sqrt((qq + 1e-8f) * (pp + 1e-8f));
        if (s > 0.98f) out[c] = 255;
      }
    }
  });
}

bool ColorAdjustmentRaw::inputsFit(const std::vector<cv::Mat>& images) const {
  const size_t n = images.size();
  // Checked first, since the sizes below are read from maps 0 and 1.
  if (n < 2 || eye2SphereMaps.size() != n || blendAlphas.size() != n || spreadAlphas.size() < n) {
    return false;
  }
  const int W = eye2SphereMaps[0].cols, H = eye2SphereMaps[1].rows;
  if (W < 4 || H < 2) return false;
  for (size_t i = 0; i < n; ++i) {
    if (images[i].type() != CV_16UC3 || images[i].empty()) return false;
    if (eye2SphereMaps[i].type() != CV_32FC2 || eye2SphereMaps[i].rows != H ||
        eye2SphereMaps[i].cols != W) {
      return false;
    }
    if (blendAlphas[i].type() != CV_32FC1 || blendAlphas[i].rows != H || blendAlphas[i].cols != W) {
      return false;
    }
    const cv::Mat& s = spreadAlphas[i];
    if (s.depth() != CV_32F || (s.channels() != 1 && s.channels() != 3) || s.rows != H ||
        s.cols != W) {
      return false;
    }
  }
  return true;
}

void ColorAdjustmentRaw::getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& gains, int) {
  // Tested before anything is written, so a rejected call leaves both gains and lastRatio_ alone.
  if (!inputsFit(images)) {
    LLOG(E) << "lumo: " << images.size() << " lens images do not fit the colour gain set-up of "
            << eye2SphereMaps.size() << " lenses (16-bit BGR images, panorama-sized maps)";
    return;
  }
  const int n = static_cast<int>(images.size());
  const int W = eye2SphereMaps[0].cols, H = eye2SphereMaps[1].rows;
  std::vector<cv::Mat> pano, grey(n);
  getImages(images, pano);
  for (int i = 0; i < n; ++i) {
    cv::cvtColor(pano[i], grey[i], cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(pano[i], pano[i], cv::Size(3, 3), 2.0, 2.0);
    cv::GaussianBlur(grey[i], grey[i], cv::Size(3, 3), 2.0, 2.0);
  }

  // The two overlap bands, centred on the seams at a quarter and three quarters of the width.
  float r = 1.0f;
  // At 195 degrees and a 1024 x 512 panorama, e = 15 * 1024 / 360 = 42, the bands start at columns
  // 235 and 747, and rows 51 to 459 are used. An angle of 180 or less gives no band and the ratio
  // stays 1.
  const int e = static_cast<int>((overlapAngle - 180.0f) * static_cast<float>(W) / 360.0f);
  const int xa = W / 4 - e / 2;
  const int xb = static_cast<int>(0.75f * static_cast<float>(W) - static_cast<float>(e / 2));
  const int y0 = static_cast<int>(0.1f * static_cast<float>(H));
  const int bandH = static_cast<int>(0.8f * static_cast<float>(H));
  const cv::Rect whole(0, 0, W, H), ra(xa, y0, e, bandH), rb(xb, y0, e, bandH);
  if (e > 0 && bandH > 0 && (ra & whole) == ra && (rb & whole) == rb) {
    cv::Mat strip[2];
    for (int i = 0; i < 2; ++i) cv::vconcat(grey[i](ra), grey[i](rb), strip[i]);
    cv::Mat mask;
    calcMaskNccUshort(strip[0], strip[1], mask);
    float s0 = 0.0f, s1 = 0.0f;
    for (int y = 0; y < mask.rows; ++y) {
      const uchar* m = mask.ptr<uchar>(y);
      const ushort* p0 = strip[0].ptr<ushort>(y);
      const ushort* p1 = strip[1].ptr<ushort>(y);
      for (int x = 0; x < mask.cols; ++x) {
        if (!m[x]) continue;
        s0 += p0[x];
        s1 += p1[x];
      }
    }
    // Both sums run over the same pixels, so their quotient is the ratio of the means.
    if (s1 > 0.0f) r = s0 / s1;
  }
  if (!std::isfinite(r) || !(r > 0.0f)) r = 1.0f;
  lastRatio_ = r;

  // Only the darker lens is raised: r = 1.25 gives gains 1 and 1.25, r = 0.8 gives 1.25 and 1.
  const float g0 = r > 1.0f ? 1.0f : 1.0f / r, g1 = r > 1.0f ? r : 1.0f;
  gains = cv::Mat::zeros(n * H, W, CV_32FC3);
  std::vector<cv::Mat> block(n);
  for (int i = 0; i < n; ++i) {
    // Each block is a view into gains, so the later writes to block fill the output directly.
    block[i] = gains.rowRange(i * H, (i + 1) * H);
    const float g = i == 0 ? g0 : (i == 1 ? g1 : 1.0f);
    block[i].setTo(cv::Scalar::all(g));
  }
  for (cv::Mat& s : spreadAlphas) {
    // The multiplication below needs matching channels. The merge allocates a new matrix, leaving
    // the caller's untouched, and later frames skip it.
    if (s.channels() != 3) cv::merge(std::vector<cv::Mat>{s, s, s}, s);
  }
  // The raised lens gets the full gain where the other lens dominates, 1 deep in its own half.
  const int raised = r > 1.0f ? 1 : 0, spreadBy = r > 1.0f ? 0 : 1;
  cv::Mat lifted;
  // Scales only the part above 1: a gain of 1.25 with a spread weight of 0.4 becomes 1 + 0.25 *
  // 0.4 = 1.1.
  cv::multiply(block[raised] - cv::Scalar::all(1.0), spreadAlphas[spreadBy], lifted);
  cv::add(lifted, cv::Scalar::all(1.0), block[raised]);

  kerfa::ParallelRows(0, H, 1, [&](int begin, int end) {
    std::vector<const cv::Vec3w*> p(n);
    std::vector<const float*> a(n);
    std::vector<cv::Vec3f*> g(n);
    for (int y = begin; y < end; ++y) {
      for (int j = 0; j < n; ++j) {
        p[j] = pano[j].ptr<cv::Vec3w>(y);
        a[j] = blendAlphas[j].ptr<float>(y);
        g[j] = block[j].ptr<cv::Vec3f>(y);
      }
      for (int x = 0; x < W; ++x) {
        float w = 0.0f;
        for (int j = 0; j < n; ++j) w += a[j][x];
        // No lens covers the pixel: there is no target, and 0 / 0 would spread NaN.
        if (w == 0.0f) continue;
        for (int c = 0; c < 3; ++c) {
          float t = 0.0f;
          // The target must be complete before the next loop overwrites the gains it reads.
          for (int j = 0; j < n; ++j) t += static_cast<float>(p[j][x][c]) * g[j][x][c] * a[j][x];
          if (w != 1.0f) t /= w;
          for (int j = 0; j < n; ++j) {
            const float v = p[j][x][c];
            // A black value cannot be divided by; it keeps the spread gain.
            if (v == 0.0f) continue;
            // Limits how far a pixel may be raised. With values 1000 and 500, gains 1 and 1.2 and
            // equal weights, the target is 800: lens 0 drops to 0.8, while lens 1 would need 1.6
            // and is held at 1.1 * 1.2 + 0.1 = 1.42.
            const double cap = 1.1 * static_cast<double>(g[j][x][c]) + 0.1;
            g[j][x][c] = static_cast<float>(std::min(static_cast<double>(t / v), cap));
          }
        }
      }
    }
  });
  for (int i = 0; i < n; ++i) cv::GaussianBlur(block[i], block[i], cv::Size(13, 13), 2.0, 2.0);
}

}  // namespace stitcher
}  // namespace vlm
