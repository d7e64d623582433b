/*
 * Turns pixel pairs into one pair of histograms per list entry, then searches for ratios with a
 * damped least-squares loop. Each residual compares two tone curves at levels matched through
 * cumulative counts. The entries form a ring: residual i depends on ratios i and i + 1, the last
 * wrapping to the first. After each step the ratios are rescaled to a geometric mean of 1, which
 * fixes their common scale. The final table is built from the same curve the residuals use, so a
 * change to that curve affects both fitting and mapping.
 */
#include "twolens_stitcher/ColorAdjustment/ratioCalibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vlm {
namespace {

constexpr int kLevels = 256;

// Exponent p of the power segment for ratio x: root of
// e(p) = (1.9921875^p - 1) * 128x / p - (255 - 128x), by halving steps.
double solveExponent(double x) {
  double p = -1.0;
  double step = 0.97;
  int lastMove = 0;  // +1 up, -1 down
  // e grows with p, so a positive e moves p down and a negative one up; the step halves only when
  // the direction reverses. For x = 1 the root is p = 1, as 0.9921875 * 128 = 127. From x = 255 /
  // 128 up, e stays positive and no root exists, so the iteration cap ends the search.
  for (int it = 0; it < 200; ++it) {
    const float power = std::pow(1.9921875f, static_cast<float>(p)) - 1.0f;
    const double e = static_cast<double>(power) * (128.0 * x) / p - (255.0 - 128.0 * x);
    if (e > 0) {
      if (lastMove > 0) step *= 0.5;
      p -= step;
      lastMove = -1;
    } else if (e < 0) {
      if (lastMove < 0) step *= 0.5;
      p += step;
      lastMove = 1;
    }
    if (step < 1e-8) break;
  }
  return p;
}

// f_x over the 256 levels.
std::array<double, kLevels> toneCurve(double x) {
  const double p = solveExponent(x);
  // h makes the slope at level 128 equal x, and c makes the curve end at 255; the root p then
  // makes the values meet at 128. With x = 1 and p = 1, h is 100 and c is 0, so f(k) = k.
  const double h = static_cast<double>(std::pow(0.78125f, static_cast<float>(p - 1.0))) *
                   (x / p) * 100.0;
  const double c = 255.0 - static_cast<double>(std::pow(2.55f, static_cast<float>(p))) * h;
  std::array<double, kLevels> f{};
  for (int k = 0; k <= 128; ++k) f[k] = k * x;
  for (int k = 129; k < kLevels; ++k) {
    f[k] = static_cast<double>(std::pow(static_cast<float>(k / 100.0), static_cast<float>(p))) *
               h +
           c;
  }
  return f;
}

// m[i] = smallest j >= the previous match with to[j] >= from[i]; 0 where none exists.
std::array<int, kLevels> matchLevels(const std::array<uint64_t, kLevels>& from,
                                     const std::array<uint64_t, kLevels>& to) {
  std::array<int, kLevels> m{};
  // Both inputs are cumulative and never fall, so each search can resume at the last match. With
  // from = 2, 5 and to = 1, 2, 4, 5 the matches are 1 and 3. A level without a match leaves s
  // unchanged.
  int s = 0;
  for (int i = 0; i < kLevels; ++i) {
    for (int j = s; j < kLevels; ++j) {
      if (to[j] >= from[i]) {
        m[i] = j;
        s = j;
        break;
      }
    }
  }
  return m;
}

// Example: 4 and 1 have the geometric mean 2 and become 2 and 0.5, whose product is 1.
void divideByGeometricMean(std::vector<double>& ratios) {
  if (ratios.empty()) return;
  double product = 1.0;
  for (double r : ratios) product *= r;
  const float g = std::pow(static_cast<float>(product), 1.0f / static_cast<float>(ratios.size()));
  const double inv = 1.0 / static_cast<double>(g);
  for (double& r : ratios) r *= inv;
}

}  // namespace

double ratioCalibration::computeRes_abc(const std::vector<unsigned>& hist1,
                                        const std::vector<unsigned>& hist2, double a, double b) {
  // A histogram that is too short returns 0, the same value as a perfect match.
  if (hist1.size() < static_cast<size_t>(kLevels) || hist2.size() < static_cast<size_t>(kLevels))
    return 0.0;
  std::array<uint64_t, kLevels> c1{}, c2{};
  uint64_t s1 = 0, s2 = 0;
  for (int k = 0; k < kLevels; ++k) {
    s1 += hist1[k];
    s2 += hist2[k];
    c1[k] = s1;
    c2[k] = s2;
  }
  const std::array<int, kLevels> m12 = matchLevels(c1, c2);
  const std::array<int, kLevels> m21 = matchLevels(c2, c1);
  const std::array<double, kLevels> fa = toneCurve(a);
  const std::array<double, kLevels> fb = toneCurve(b);
  double total = 0.0, count = 0.0;
  for (int k = 0; k < kLevels; ++k) {
    // Each level is weighted by its pixel count, and matching runs both ways so that neither
    // histogram alone decides the result.
    total += hist1[k] * std::fabs(fa[k] - fb[m12[k]]) + hist2[k] * std::fabs(fa[m21[k]] - fb[k]);
    count += static_cast<double>(hist1[k]) + static_cast<double>(hist2[k]);
  }
  // Nothing to compare: no mismatch (and no 0 / 0 reaching the solver).
  if (count == 0.0) return 0.0;
  // Dividing by 256 expresses the mean gap as a share of the level range: 64 levels give 0.25.
  return total / count / 256.0;
}

void ratioCalibration::calibrateExposure_points(std::vector<std::vector<cv::Vec3b>>& list1,
                                                std::vector<std::vector<cv::Vec3b>>& list2,
                                                std::vector<double>& ratios) {
  const int n = static_cast<int>(list1.size());
  std::vector<std::vector<unsigned>> hist1(n, std::vector<unsigned>(kLevels, 0u));
  std::vector<std::vector<unsigned>> hist2(n, std::vector<unsigned>(kLevels, 0u));
  for (int i = 0; i < n; ++i) {
    // A pair needs both pixels; a shorter second list bounds the pairs.
    const size_t pairs =
        i < static_cast<int>(list2.size()) ? std::min(list1[i].size(), list2[i].size()) : 0;
    for (size_t m = 0; m < pairs; ++m) {
      for (int ch = 0; ch < 3; ++ch) {
        // All three channels feed one histogram, so a pixel counts three times and an entry gets
        // one ratio, not one per channel.
        ++hist1[i][list1[i][m][ch]];
        ++hist2[i][list2[i][m][ch]];
      }
    }
  }
  ratios.assign(n, 1.0);
  if (n == 0) return;
  std::vector<double> best = ratios;
  cv::Mat J = cv::Mat::zeros(n, n, CV_64F);
  cv::Mat R = cv::Mat::zeros(n, 1, CV_64F);
  const cv::Mat I = cv::Mat::eye(n, n, CV_64F);
  double bestCost = 1e10;
  double lambda = 0.1;
  const double eps = 1e-6;
  for (int it = 0; it < 50; ++it) {
    // Damping grows from 0.11 to its cap of 1 at the 25th pass, which shortens later steps. Being
    // positive, it also keeps A invertible when entries without pairs leave zero rows in J.
    lambda = std::min(lambda * 1.1, 1.0);
    double cost = 0.0;
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      const double r = computeRes_abc(hist1[i], hist2[i], ratios[i], ratios[j]);
      R.at<double>(i) = r;
      // Forward differences. Row i depends on two ratios only, so its other cells keep their
      // initial zeros.
      J.at<double>(i, i) = (computeRes_abc(hist1[i], hist2[i], ratios[i] + eps, ratios[j]) - r) / eps;
      J.at<double>(i, j) = (computeRes_abc(hist1[i], hist2[i], ratios[i], ratios[j] + eps) - r) / eps;
      cost += r;
    }
    // The cost belongs to the ratios before this pass's step, so they are saved before the update.
    // Steps are taken even when they raise the cost, which is why the best set is kept apart.
    if (bestCost > cost) {
      bestCost = cost;
      best = ratios;
    }
    const cv::Mat A = J.t() * J + lambda * I;
    const cv::Mat rhs = J.t() * R;
    cv::Mat delta;
    if (!cv::solve(A, rhs, delta, cv::DECOMP_LU)) delta = cv::Mat::zeros(n, 1, CV_64F);
    for (int i = 0; i < n; ++i) ratios[i] -= delta.at<double>(i);
    divideByGeometricMean(ratios);
  }
  ratios = best;
  divideByGeometricMean(ratios);
}

std::vector<cv::Vec3b> ratioCalibration::getMapping(double x) {
  std::vector<cv::Vec3b> table(kLevels);
  if (!std::isfinite(x) || !(x > 0.0)) {
    for (int k = 0; k < kLevels; ++k) table[k] = cv::Vec3b::all(static_cast<uchar>(k));
    return table;
  }
  const std::array<double, kLevels> f = toneCurve(x);
  for (int k = 0; k < kLevels; ++k) {
    // Beyond 255 / 128 the curve leaves 0 ... 255; clamping keeps the bright end bright.
    const double v = f[k];
    int level = 0;
    // The range is tested before the cast, since converting an out-of-range double to int is
    // undefined. Fractions are dropped: ratio 0.5 maps level 101 to 50.
    if (v >= 255.0) {
      level = 255;
    } else if (v > 0.0) {
      level = static_cast<int>(v);
    }
    table[k] = cv::Vec3b::all(static_cast<uchar>(level));
  }
  return table;
}

}  // namespace vlm
