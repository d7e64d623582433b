/*
 * Estimates the rotation between two exposures of a fisheye frame and re-samples one so that it
 * lines up with the other. imageAlignment reads the lens circles from the offset string, cuts a
 * two-lens frame into halves and hands each half to AlignSingleFisheye. There, matched pixels
 * become pairs of rays, a fit turns the pairs into a rotation, and a table built from it moves the
 * pixels. The halves are views into the caller's matrices, so results must land in the existing
 * buffers.
 */
#include "HDR/global_alignment/global_alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "lens/lens_map.h"
#include "lens/lens_type.h"
#include "lens/offset.h"
#include "logging/llog.h"

namespace lumo {
namespace hdr {

bool GetParamFromOffset(const std::string& offset, const int index, int& count, float& cx,
                        float& cy, float& radius, int& lensType, float& fov, int& width,
                        int& height) {
  vlm::Offset parsed;
  parsed.setOffset(offset);
  count = 0;
  parsed.getCircleNum(count);
  if (index < 0 || index >= count) return false;
  parsed.getCircle(cx, cy, radius, index);
  vlm::Lens::LENSTYPE type = 0;
  parsed.getLensType(type, index);
  lensType = type;
  fov = static_cast<float>(getLensFov(type & 0xFF));
  std::vector<int> widths, heights;
  parsed.getWidthAndHeight(widths, heights);
  if (index < static_cast<int>(widths.size())) width = widths[index];
  if (index < static_cast<int>(heights.size())) height = heights[index];
  return true;
}

void ConvertFisheyeToPoint3d(const std::vector<cv::Point2f>& P, const std::vector<cv::Point2f>& Q,
                             std::vector<cv::Point3f>& A, std::vector<cv::Point3f>& B, float cx,
                             float cy, float radius, int lensType, float fov) {
  A.resize(P.size());
  B.resize(P.size());
  cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
  for (size_t k = 0; k < P.size(); ++k) {
    A[k] = vlm::Transform::eyePoint2d2Point3d(P[k], cx, cy, radius, identity, fov, lensType);
    B[k] = vlm::Transform::eyePoint2d2Point3d(Q[k], cx, cy, radius, identity, fov, lensType);
  }
}

// cv::remap asks, for an output pixel, where to read in the source. The table therefore runs from
// reference to image: a pixel is lifted to its ray, turned by R, which carries reference rays onto
// image rays, and projected back. No inverse of R is needed.
void CalculateMapFisheyeToFisheye(cv::Mat& table, float radius, float cx, float cy, int lensType,
                                  float fov, cv::Mat_<double> R) {
  const int W = table.cols, H = table.rows;
  // One node per 16 pixels, rounded down: 1000 columns give 62 nodes, 16.13 pixels apart. A side
  // below 16 pixels would get no nodes, which is why AlignSingleFisheye turns such images away.
  const int w = static_cast<int>(static_cast<float>(W) * 0.0625f);
  const int h = static_cast<int>(static_cast<float>(H) * 0.0625f);
  cv::Mat grid(h, w, CV_32FC2);
  const float sx = static_cast<float>(W) / static_cast<float>(w);
  const float sy = static_cast<float>(H) / static_cast<float>(h);
  cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
  const float r2 = radius * radius;
  for (int i = 0; i < h; ++i) {
    cv::Vec2f* row = grid.ptr<cv::Vec2f>(i);
    for (int j = 0; j < w; ++j) {
      // Nodes sit at the centres of their cells, the convention of cv::resize, which enlarges the
      // grid below: with sx = 16, node 0 stands at x = 7.5, the middle of pixels 0 to 15.
      const float x = (static_cast<float>(j) + 0.5f) * sx - 0.5f;
      const float y = (static_cast<float>(i) + 0.5f) * sy - 0.5f;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= r2) {
        row[j] = cv::Vec2f(x, y);
        continue;
      }
      const cv::Point3f p = vlm::Transform::eyePoint2d2Point3d(cv::Point2f(x, y), cx, cy, radius,
                                                               identity, fov, lensType);
      const cv::Point3f q(
          static_cast<float>(R(0, 0) * p.x + R(0, 1) * p.y + R(0, 2) * p.z),
          static_cast<float>(R(1, 0) * p.x + R(1, 1) * p.y + R(1, 2) * p.z),
          static_cast<float>(R(2, 0) * p.x + R(2, 1) * p.y + R(2, 2) * p.z));
      const cv::Point2f s =
          vlm::Transform::point3d2EyePoint2d(q, cx, cy, radius, identity, fov, lensType);
      row[j] = cv::Vec2f(s.x, s.y);
    }
  }
  cv::resize(grid, table, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
}

// Solves in one step from the singular value decomposition of the 3 x 3 correlation of the rays:
// with H = U S Vt the best rotation is V Ut, written here as (U Vt) transposed. B must be at least
// as long as A. Dividing by n scales S without changing the rotation.
void ICP(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B, cv::Mat& R) {
  const int n = static_cast<int>(A.size());
  if (n < 3) return;
  cv::Mat MA(n, 3, CV_64F), MB(n, 3, CV_64F);
  for (int k = 0; k < n; ++k) {
    MA.at<double>(k, 0) = A[k].x;
    MA.at<double>(k, 1) = A[k].y;
    MA.at<double>(k, 2) = A[k].z;
    MB.at<double>(k, 0) = B[k].x;
    MB.at<double>(k, 1) = B[k].y;
    MB.at<double>(k, 2) = B[k].z;
  }
  cv::Mat H = (MA.t() * MB) / n;
  cv::Mat s, U, Vt;
  cv::SVD::compute(H, s, U, Vt);
  cv::Mat Rn = (U * Vt).t();
  // A negative determinant means a mirror image. Negating the last column of U, which belongs to
  // the smallest singular value, gives the best proper rotation.
  if (cv::determinant(Rn) < 0) {
    U.col(2) *= -1;
    Rn = (U * Vt).t();
  }
  R = Rn;
}

// The lists inA and inB are not emptied here, so a caller that tries several rotations has to
// clear them between calls.
void GetInlinears(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                  const cv::Mat& R, double threshold, std::vector<bool>& flags,
                  std::vector<cv::Point3f>& inA, std::vector<cv::Point3f>& inB) {
  const size_t n = A.size();
  if (flags.size() != n) flags.resize(n, false);
  const cv::Mat_<double> M(R);
  for (size_t k = 0; k < n; ++k) {
    const double ex = M(0, 0) * A[k].x + M(0, 1) * A[k].y + M(0, 2) * A[k].z - B[k].x;
    const double ey = M(1, 0) * A[k].x + M(1, 1) * A[k].y + M(1, 2) * A[k].z - B[k].y;
    const double ez = M(2, 0) * A[k].x + M(2, 1) * A[k].y + M(2, 2) * A[k].z - B[k].z;
    if (std::sqrt(ex * ex + ey * ey + ez * ez) <= threshold) {
      flags[k] = true;
      inA.push_back(A[k]);
      inB.push_back(B[k]);
    } else {
      flags[k] = false;
    }
  }
}

}  // namespace hdr

bool comparison(cv::Point2d a, cv::Point2d b) { return a.x < b.x; }

namespace {

// Writes `src` into the pixels of `dst`, which keeps its buffer, size and type.
void WriteInto(const cv::Mat& src, const cv::Mat& dst) {
  // The header copy shares the pixels and can serve as a writable output. copyTo keeps that buffer
  // only if size and type agree, so src must match dst in both; otherwise the result would land in
  // a new buffer.
  cv::Mat target = dst;
  src.copyTo(target);
}

void ZeroMask(cv::Mat& mask, const cv::Size& size) {
  if (mask.size() != size || mask.type() != CV_8UC1) mask.create(size, CV_8UC1);
  mask.setTo(0);
}

}  // namespace

void imageAlignment(const cv::Mat& ref, const cv::Mat& img, std::string offset, cv::Mat& mask,
                    double& error) {
  if (ref.rows != img.rows || ref.cols != img.cols || ref.type() != img.type()) {
    LLOG(E) << "lumo: alignement size not match. ";
    return;
  }
  int n = 0, t = 0, w = 0, h = 0;
  float cx0 = 0, cy0 = 0, r0 = 0, f = 0;
  hdr::GetParamFromOffset(offset, 0, n, cx0, cy0, r0, t, f, w, h);
  if (n == 1) {
    AlignSingleFisheye(ref, img, cx0, cy0, f, r0, t, mask, error);
    return;
  }
  if (n != 2) return;
  float cx1 = 0, cy1 = 0, r1 = 0;
  // Replaces t, f, w and h, so both halves are aligned with the lens type and field of view read
  // for lens 1.
  hdr::GetParamFromOffset(offset, 1, n, cx1, cy1, r1, t, f, w, h);
  const int R = img.rows, C = img.cols;
  cv::Rect first, second;
  // Circle centres refer to the whole frame, so lens 1 is shifted into its half: with 3000 x 6000,
  // cy1 = 4500 becomes 1500. The shift uses the offset's frame size and the rectangles the image
  // size, so the offset must already be converted to the image, as HDR::globalAlignment does.
  if (h == 2 * w) {
    cy1 = cy1 - static_cast<float>(h / 2);
    first = cv::Rect(0, 0, C, R / 2);
    second = cv::Rect(0, R / 2, C, R / 2);
  } else if (2 * h == w) {
    cx1 = cx1 - static_cast<float>(w / 2);
    first = cv::Rect(0, 0, C / 2, R);
    second = cv::Rect(C / 2, 0, C / 2, R);
  } else {
    // The layout is unknown: the image stays unaligned (its mask stays 0).
    LLOG(E) << "lumo: can't determine vertical or horizontal.";
    return;
  }
  double local = 0;
  cv::Mat maskFirst = mask(first), maskSecond = mask(second);
  AlignSingleFisheye(ref(first), img(first), cx0, cy0, f, r0, t, maskFirst, local);
  error = std::max(local, error);
  AlignSingleFisheye(ref(second), img(second), cx1, cy1, f, r1, t, maskSecond, local);
  error = std::max(local, error);
}

// If tracking fails, R stays the identity and error keeps its value, yet the image still goes
// through the remap. If the fit fails, error becomes 1e8, far above real distances between unit
// rays (at most 2), so it wins when callers take the maximum.
void AlignSingleFisheye(const cv::Mat& ref, const cv::Mat& img, float cx, float cy, float fov,
                        float radius, int lensType, cv::Mat& mask, double& error) {
  // No lens model (field of view 0) or no remap grid (under 16 pixels): leave it unaligned.
  if (!(fov > 0.f) || ref.cols < 16 || ref.rows < 16) {
    ZeroMask(mask, ref.size());
    return;
  }
  std::vector<cv::Point2f> P, Q;
  cv::Mat R = cv::Mat::eye(3, 3, CV_64F);
  if (CalculateMatchPointsByLKFlow(ref, img, P, Q) == 0) {
    std::vector<cv::Point3f> A, B;
    hdr::ConvertFisheyeToPoint3d(P, Q, A, B, cx, cy, radius, lensType, fov);
    // Five pixels as an angle, taking the image height to span 180 degrees: 3000 rows give 5 *
    // 3.14159 / 3000 = 0.0052.
    const float threshold = static_cast<float>(5.0 * M_PI / ref.rows);
    std::vector<bool> flags;
    if (hdr::CalculateRotation(A, B, flags, threshold, 10000, R) > 0) {
      error = ReprojectionError(A, B, flags, R);
    } else {
      error = 1e8;
    }
  }
  cv::Mat M(ref.size(), CV_32FC2);
  hdr::CalculateMapFisheyeToFisheye(M, radius, cx, cy, lensType, fov, R.clone());
  if (mask.size() != ref.size() || mask.type() != CV_8UC1) mask.create(ref.size(), CV_8UC1);
  // Remapping an all-255 mask with a zero border marks the pixels whose source lies outside the
  // image. Nearest-neighbour sampling keeps the values at 0 or 255.
  mask.setTo(255);
  cv::Mat remapped;
  cv::remap(mask, remapped, M, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
            cv::Scalar(0));
  WriteInto(remapped, mask);
  cv::remap(img, remapped, M, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101,
            cv::Scalar(0));
  WriteInto(remapped, img);
}

int CalculateMatchPointsByLKFlow(const cv::Mat& ref, const cv::Mat& img,
                                 std::vector<cv::Point2f>& P, std::vector<cv::Point2f>& Q) {
  cv::Mat G1, G2;
  cv::cvtColor(ref, G1, cv::COLOR_BGR2GRAY);
  cv::cvtColor(img, G2, cv::COLOR_BGR2GRAY);
  int s = static_cast<int>(std::max(G1.rows, G1.cols) / 800.0 + 0.5);
  if (s < 2) s = 1;
  int h1[256] = {0}, h2[256] = {0};
  const uint8_t* p1 = G1.ptr<uint8_t>();
  const uint8_t* p2 = G2.ptr<uint8_t>();
  for (int y = 0; y < G1.rows; y += s) {
    for (int x = 0; x < G1.cols; x += s) {
      const size_t i = static_cast<size_t>(y) * G1.cols + x;
      ++h1[p1[i]];
      ++h2[p2[i]];
    }
  }
  int c1[256], c2[256];
  double S1 = 0, S2 = 0;
  c1[0] = h1[0];
  c2[0] = h2[0];
  for (int i = 1; i < 256; ++i) {
    c1[i] = c1[i - 1] + h1[i];
    c2[i] = c2[i - 1] + h2[i];
    S1 += static_cast<double>(i) * h1[i];
    S2 += static_cast<double>(i) * h2[i];
  }
  // The darker grey image takes the brighter one's histogram.
  const bool refBrighter = S1 > S2;
  const int* from = refBrighter ? c2 : c1;
  const int* to = refBrighter ? c1 : c2;
  cv::Mat lut(1, 256, CV_8UC1);
  // Histogram matching: a grey level goes to the first level whose cumulative count in the other
  // histogram is at least as large. If from[a] is 100 and to[] rises from 40 at level 10 to 120 at
  // level 11, a becomes 11. Both histograms hold equally many samples, so level 255 qualifies at
  // the latest.
  for (int a = 0; a < 256; ++a) {
    int v = 0;
    for (int k = 0; k < 256; ++k) {
      if (to[k] >= from[a]) {
        v = k;
        break;
      }
    }
    lut.at<uint8_t>(a) = static_cast<uint8_t>(v);
  }
  // Lucas-Kanade flow assumes that a point keeps its grey value, so the exposures are made alike
  // before tracking.
  if (refBrighter) {
    cv::LUT(G2, lut, G2);
  } else {
    cv::LUT(G1, lut, G1);
  }
  cv::Mat S;
  cv::resize(G1, S, cv::Size(G1.cols / 4, G1.rows / 4), 0, 0, cv::INTER_NEAREST);
  std::vector<cv::Point2f> corners;
  // Spreads up to 500 corners over the quarter-size image: 1000 x 750 pixels give 0.75 *
  // sqrt(1500), about 29 pixels.
  const double minDistance = 0.75 * std::sqrt(static_cast<double>(S.cols * S.rows / 500));
  cv::goodFeaturesToTrack(S, corners, 500, 0.01, minDistance, cv::noArray(), 3, false, 0.04);
  for (cv::Point2f& c : corners) c *= 4.f;
  P.clear();
  Q.clear();
  if (corners.size() < 4) {
    LLOG(W) << "lumo: size of corner point less than 4";
    return -1;
  }
  std::vector<cv::Point2f> N, Bk;
  std::vector<uint8_t> status;
  std::vector<float> err;
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
  cv::calcOpticalFlowPyrLK(G1, G2, corners, N, status, err, cv::Size(21, 21), 6, criteria, 0,
                           1e-4);
  // Tracking back from the found positions tests the matches: a corner that returns 1.4 pixels
  // from its start is kept, one that returns 2 pixels away is dropped.
  cv::calcOpticalFlowPyrLK(G2, G1, N, Bk, status, err, cv::Size(21, 21), 6, criteria, 0, 1e-4);
  for (size_t k = 0; k < corners.size(); ++k) {
    const double dx = static_cast<double>(corners[k].x) - Bk[k].x;
    const double dy = static_cast<double>(corners[k].y) - Bk[k].y;
    if (static_cast<float>(std::sqrt(dx * dx + dy * dy)) < 2.0f) {
      P.push_back(corners[k]);
      Q.push_back(N[k]);
    }
  }
  if (P.size() < 3) {
    LLOG(W) << "lumo: size of macthed point less than 3";
    return -1;
  }
  return 0;
}

double ReprojectionError(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                         const std::vector<bool>& flags, const cv::Mat& R) {
  const cv::Mat_<double> M(R);
  double sum = 0;
  int count = 0;
  for (size_t k = 0; k < A.size() && k < flags.size(); ++k) {
    if (!flags[k]) continue;
    const double ex = M(0, 0) * A[k].x + M(0, 1) * A[k].y + M(0, 2) * A[k].z - B[k].x;
    const double ey = M(1, 0) * A[k].x + M(1, 1) * A[k].y + M(1, 2) * A[k].z - B[k].y;
    const double ez = M(2, 0) * A[k].x + M(2, 1) * A[k].y + M(2, 2) * A[k].z - B[k].z;
    sum += std::sqrt(ex * ex + ey * ey + ez * ez);
    ++count;
  }
  // The extra one keeps the division defined when no pair is flagged and lowers the mean slightly:
  // nine pairs at 0.01 give 0.009.
  return sum / (count + 1);
}

}  // namespace lumo
