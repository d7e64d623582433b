/*
 * Samples three pairs at a time, fits each sample with ICP, gathers the pairs that agree through
 * GetInlinears, and refits once on the largest agreeing set. R is the identity from the start and
 * is replaced only by that last fit, so each failing return leaves a valid rotation.
 */
#include "HDR/global_alignment/calc_rotation.h"

#include <algorithm>
#include <random>

#include "HDR/global_alignment/global_alignment.h"
#include "logging/llog.h"

namespace lumo {
namespace hdr {

int CalculateRotation(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                      std::vector<bool>& flags, float threshold, int iterations, cv::Mat& R,
                      uint32_t seed) {
  R = cv::Mat::eye(3, 3, CV_64F);
  const size_t n = A.size();
  if (n < 3) {
    LLOG(W) << "lumo: point3d pairs number less than 3!";
    return 0;
  }
  if (B.size() != n) {
    LLOG(W) << "lumo: point3d pairs number not equal!";
    return 0;
  }
  flags.assign(n, false);
  std::vector<cv::Point3f> bestA, bestB;
  std::vector<bool> scratch(n, false);
  std::mt19937 engine(seed);
  const double minSide = static_cast<double>(0.0001f);
  int accepted = 0;
  for (int it = 0; it < iterations; ++it) {
    const size_t i1 = engine() % n, i2 = engine() % n, i3 = engine() % n;
    if (i1 == i2 || i1 == i3 || i2 == i3) continue;
    const double d12 = cv::norm(A[i1] - A[i2]);
    const double d13 = cv::norm(A[i1] - A[i3]);
    const double d23 = cv::norm(A[i2] - A[i3]);
    if (std::min(d12, std::min(d13, d23)) < minSide) continue;
    // Skips nearly straight triples: sides 1, 1 and 1.9 are dropped as 2.09 > 2, while 1, 1 and
    // 1.8 pass with 1.98.
    if (d23 * 1.1 > d12 + d13 || d13 * 1.1 > d12 + d23 || d12 * 1.1 > d23 + d13) continue;
    if (accepted > 99) break;
    cv::Mat Rs;
    ICP({A[i1], A[i2], A[i3]}, {B[i1], B[i2], B[i3]}, Rs);
    std::vector<cv::Point3f> inA, inB;
    GetInlinears(A, B, Rs, threshold, scratch, inA, inB);
    // A tie keeps the earlier sample. The returned count and flags come from this sample's fit and
    // are not taken again after the refit.
    if (inA.size() > bestA.size()) {
      bestA = std::move(inA);
      bestB = std::move(inB);
      flags = scratch;
    }
    ++accepted;
  }
  if (bestA.size() > 2) {
    ICP(bestA, bestB, R);
    return static_cast<int>(bestA.size());
  }
  LLOG(W) << "lumo: inlier point3d pairs number less than 3!";
  return 0;
}

}  // namespace hdr
}  // namespace lumo
