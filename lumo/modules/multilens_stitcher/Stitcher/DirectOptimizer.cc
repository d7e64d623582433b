/*
 * Refines the calibration of two lenses by making their band views agree pixel by pixel. setOffset
 * builds the radius table and setImages takes the pictures; both must precede optimizer. Its loop
 * asks computeJacobian for a weighted residual and its derivatives, solves a small linear system
 * and subtracts the solution from a working offset. The member offset is replaced after the loop,
 * so a further run starts from the last result.
 */
#include "multilens_stitcher/Stitcher/DirectOptimizer.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Stitcher/DirectStitcher.h"

namespace vlm {

namespace {

constexpr int kParameters = 9;
constexpr int kWorkers = 11;
constexpr int kJacobianWidth = 1200;
constexpr float kJacobianLatitude = 84.5f;
constexpr int kBrightnessWidth = 2000;
constexpr float kBrightnessLatitude = 83.0f;
constexpr int kBlurSize = 15;
constexpr int kMaxUpdates = 10;

bool isBandImage(const cv::Mat& image) {
  return image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3) &&
         !image.empty();
}

// 256 levels of one lens onto the other's, from the two cumulative histograms.
void levelMap(const std::array<double, 256>& from, const std::array<double, 256>& to,
              cv::Mat& lut) {
  lut.create(1, 256, CV_8U);
  // Cumulative counts never fall, so the scan stops at the first level that reaches from[i] and
  // keeps the last one not above it. With from[i] = 5 and to = {2, 4, 7, ...}, k = 0 and 1 set m,
  // k = 2 stops, and m is 1.
  for (int i = 0; i < 256; ++i) {
    int m = i;
    for (int k = 0; k < 256; ++k) {
      if (from[i] >= to[k]) m = k;
      if (to[k] >= from[i]) break;
    }
    lut.at<uchar>(0, i) = static_cast<uchar>(m);
  }
}

// The circles and angles of lenses 0 and 1, or false when the offset lacks them.
bool readLensPair(const vlm::Offset& offset, std::vector<float> circle[3],
                  std::vector<float> euler[3]) {
  int n = 0;
  offset.getCircleNum(n);
  if (n < 2) return false;
  if (!offset.getCircle(circle[0], circle[1], circle[2])) return false;
  offset.getEuler(euler[0], euler[1], euler[2]);
  for (int k = 0; k < 3; ++k) {
    if (circle[k].size() < 2 || euler[k].size() < 2) return false;
  }
  return true;
}

}  // namespace

void buildRadiusTable(std::vector<float>& table, vlm::Lens::LENSTYPE type, float step) {
  std::vector<double> c;
  getLensPolyCoeffs(c, type);
  c.resize(5, 0.0);
  const double fov = getLensFov(type);
  table.clear();
  // A step that does not advance would never end the table.
  if (!(step > 0)) return;
  for (double theta = 0; theta <= fov * 0.5 + 20; theta += static_cast<double>(step)) {
    table.push_back(static_cast<float>(
        c[0] + c[1] * theta + c[2] * theta * theta + c[3] * theta * theta * theta +
        c[4] * theta * theta * theta * theta));
  }
}

void DirectOptimizer::setOffset(vlm::Offset& value) {
  offset = value;
  vlm::Lens::LENSTYPE type = 0;
  offset.getLensType(type, 0);
  buildRadiusTable(radiusTable, type, angleStep);
}

void DirectOptimizer::setImages(std::vector<cv::Mat>& set) {
  images = set;
  // The brightness matching writes images 0 and 1: the caller's pixels stay as they were.
  for (size_t i = 0; i < images.size() && i < 2; ++i) images[i] = images[i].clone();
}

void DirectOptimizer::preProcess(cv::Mat& image0, cv::Mat& image1, std::vector<float>& table) {
  DirectMatcher sampler;
  sampler.setOffset(offset);
  cv::Mat v0, v1;
  sampler.getImage(image0, v0, 0, table, angleStep, kBrightnessWidth, kBrightnessLatitude);
  sampler.getImage(image1, v1, 1, table, angleStep, kBrightnessWidth, kBrightnessLatitude);
  if (v0.size() != v1.size() || v0.type() != v1.type() || v0.depth() != CV_8U) return;
  const int ch = v0.channels();
  std::array<double, 256> h0{}, h1{};
  for (int r = 0; r < v0.rows; ++r) {
    const uchar* p0 = v0.ptr<uchar>(r);
    const uchar* p1 = v1.ptr<uchar>(r);
    for (int c = 0; c < v0.cols; ++c, p0 += ch, p1 += ch) {
      int sum0 = 0, sum1 = 0;
      bool counts = true;
      for (int k = 0; k < ch; ++k) {
        // A pixel counts when no channel is zero in either view, because unfilled areas are zero.
        // Both histograms then hold the same number of pixels, so their cumulative counts compare
        // without scaling.
        counts = counts && p0[k] != 0 && p1[k] != 0;
        sum0 += p0[k];
        sum1 += p1[k];
      }
      if (!counts) continue;
      h0[sum0 / ch] += 1;
      h1[sum1 / ch] += 1;
    }
  }
  // The brightness sums need the plain counts, so they come before the loop that makes both
  // histograms cumulative in place.
  double s0 = 0, s1 = 0;
  for (int i = 0; i < 256; ++i) {
    s0 += i * h0[i];
    s1 += i * h1[i];
  }
  for (int i = 1; i < 256; ++i) {
    h0[i] += h0[i - 1];
    h1[i] += h1[i - 1];
  }
  cv::Mat lut;
  // The brighter lens is mapped onto the darker one, image 1 on a tie. The table is applied to the
  // whole image, each channel alike.
  if (s0 > s1) {
    levelMap(h0, h1, lut);
    cv::LUT(image0, lut, image0);
  } else {
    levelMap(h1, h0, lut);
    cv::LUT(image1, lut, image1);
  }
}

// The difference keeps its sign, despite the name; the solver needs it to find the direction of an
// update.
void DirectOptimizer::absSubImage(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  const int n = a.rows * a.cols * a.channels();
  if (out.rows != a.rows || out.cols != a.cols || out.type() != CV_32F || !out.isContinuous() ||
      static_cast<int>(out.total()) != n) {
    // The fill value marks entries to ignore: robustWeights gives them weight 0, and in a Jacobian
    // column it cancels, 1000000 - 1000000 = 0.
    out = cv::Mat(n, 1, CV_32F, cv::Scalar(1000000));
  }
  if (a.type() != b.type() || a.size() != b.size() || a.depth() != CV_32F || !a.isContinuous() ||
      !b.isContinuous()) {
    return;
  }
  const float* pa = a.ptr<float>();
  const float* pb = b.ptr<float>();
  float* po = out.ptr<float>();
  // For a one-channel view of 36 x 1200, N is 43200 and i runs from 10800 to 32398: rows 9 to 26,
  // less the last value.
  for (int i = n / 4; i < n - n / 4 - 1; ++i) po[i] = pa[i] - pb[i];
}

void DirectOptimizer::robustWeights(cv::Mat& residual, cv::Mat& jacobian) {
  const int n = residual.rows;
  float* r = residual.ptr<float>();
  double sum = 0;
  int count = 0;
  for (int j = 0; j < n; ++j) {
    const double a = std::abs(r[j]);
    if (a <= 255) {
      sum += a;
      ++count;
    }
  }
  // The extra 1 avoids a division by zero when no entry is within 255. For residuals 10, 20 and 30
  // the mean is 60 / 4 = 15 and thr is 7.5, so 30 gets weight 0.25 and becomes 7.5.
  const double mean = sum / (count + 1);
  const double thr = std::min(30.0, 0.5 * mean);
  for (int j = 0; j < n; ++j) {
    const double a = std::abs(r[j]);
    if (!(a > thr)) continue;
    const double w = a > 300 ? 0.0 : thr / a;
    r[j] = static_cast<float>(r[j] * w);
    if (j < jacobian.rows) {
      float* row = jacobian.ptr<float>(j);
      for (int k = 0; k < jacobian.cols; ++k) row[k] = static_cast<float>(row[k] * w);
    }
  }
}

cv::Mat DirectOptimizer::computeJacobian(std::vector<cv::Mat>& set, std::vector<float>& table,
                                         float step, vlm::Offset& work, cv::Mat& residual) {
  std::vector<float> circle[3], euler[3];
  work.getCircle(circle[0], circle[1], circle[2]);
  work.getEuler(euler[0], euler[1], euler[2]);
  const int ch = set[0].channels();
  // Worker 0 and 1: base views of lens 0 and 1; worker 2 + k: parameter k perturbed.
  std::vector<cv::Mat> views(kWorkers);
  // Each worker changes its own copy of the offset and fills its own slot of the presized vector.
  // Workers 2 to 4 move the circle of lens 0, 5 to 7 that of lens 1, and 8 to 10 the angles of
  // lens 1; worker 6 has k = 4, quantity 1.
  kerfa::ParallelBands(kWorkers, [&](int w) {
    const int lens = w == 0 || (w >= 2 && w <= 4) ? 0 : 1;
    vlm::Offset rendered = work;
    if (w >= 2) {
      const int k = w - 2;
      std::vector<float>* lists = k < 6 ? circle : euler;
      const int quantity = k < 6 ? k % 3 : k - 6;
      const float delta = k < 6 ? 1.0f : 0.01f;
      std::vector<float> changed = {lists[quantity][0], lists[quantity][1]};
      changed[lens] += delta;
      if (k < 6) {
        std::vector<float> c[3] = {circle[0], circle[1], circle[2]};
        c[quantity] = changed;
        rendered.setCircle(c[0], c[1], c[2]);
      } else {
        std::vector<float> e[3] = {euler[0], euler[1], euler[2]};
        e[quantity] = changed;
        rendered.setEuler(e[0], e[1], e[2]);
      }
    }
    DirectMatcher sampler;
    sampler.setOffset(rendered);
    cv::Mat view;
    sampler.getImage(set[lens], view, lens, table, step, kJacobianWidth, kJacobianLatitude);
    view.convertTo(view, CV_MAKETYPE(CV_32F, ch), 1, 0);
    cv::GaussianBlur(view, view, cv::Size(kBlurSize, kBlurSize), kBlurSize / 2, kBlurSize / 2,
                     cv::BORDER_REFLECT_101);
    views[w] = view;
  });

  const cv::Mat& A = views[0];
  const cv::Mat& B = views[1];
  absSubImage(A, B, residual);
  const int n = residual.rows;
  cv::Mat J = cv::Mat::zeros(n, kParameters, CV_32F);
  for (int k = 0; k < kParameters; ++k) {
    cv::Mat d;
    if (k < 3) {
      absSubImage(views[2 + k], B, d);
    } else {
      absSubImage(A, views[2 + k], d);
    }
    // Must equal the delta added in the worker above, or the column is wrongly scaled.
    const float stepK = k < 6 ? 1.0f : 0.01f;
    cv::Mat column = (d - residual) / stepK;
    column.copyTo(J.col(k));
  }
  // Weighting comes last, because the columns above are differences against the unweighted
  // residual.
  robustWeights(residual, J);
  return J;
}

void DirectOptimizer::optimizer() {
  if (images.size() < 2 || !isBandImage(images[0]) || images[1].type() != images[0].type() ||
      images[1].empty()) {
    return;
  }
  std::vector<float> circle[3], euler[3];
  if (!readLensPair(offset, circle, euler)) return;

  preProcess(images[0], images[1], radiusTable);
  vlm::Offset best = offset;
  vlm::Offset work = offset;
  float bestErr = FLT_MAX;
  float prev = 1e16f;
  cv::Mat residual;
  for (int iteration = 0;; ++iteration) {
    cv::Mat J = computeJacobian(images, radiusTable, angleStep, work, residual);
    // The small diagonal term keeps H invertible when a parameter has no effect on the views and
    // its column is zero.
    cv::Mat H = J.t() * J + 0.0001 * cv::Mat::eye(kParameters, kParameters, CV_32F);
    cv::Mat delta = H.inv(cv::DECOMP_LU) * (J.t() * residual);
    const float err = static_cast<float>(residual.dot(residual) / residual.rows);
    if (iteration >= kMaxUpdates) break;
    // A worse error does not end the loop: the next step starts from the worse offset while best
    // keeps the better one.
    if (err < bestErr) {
      best = work;
      bestErr = err;
      if (err < 1e-16) break;
    } else if (std::abs(prev - err) < 1e-16) {
      break;
    }
    work.getCircle(circle[0], circle[1], circle[2]);
    work.getEuler(euler[0], euler[1], euler[2]);
    const float* dl = delta.ptr<float>();
    // delta follows the parameter order of computeJacobian: dl[4] corrects circle[1] of lens 1,
    // and dl[6] to dl[8] its angles. The angles of lens 0 stay fixed as the reference.
    for (int lens = 0; lens < 2; ++lens) {
      for (int q = 0; q < 3; ++q) circle[q][lens] -= dl[3 * lens + q];
    }
    for (int q = 0; q < 3; ++q) euler[q][1] -= dl[6 + q];
    work.setCircle(circle[0], circle[1], circle[2]);
    work.setEuler(euler[0], euler[1], euler[2]);
    prev = err;
  }
  offset = best;
}

}  // namespace vlm
