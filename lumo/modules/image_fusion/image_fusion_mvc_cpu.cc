/*
 * Turns the colour gap along the seam row into smooth offsets for two widened panoramas, then
 * derives ratio maps from the result. Init must run first, because it fills the remap tables,
 * control points and distance table that later calls read. GetRatioMap remaps and widens the
 * inputs, lets GetFusionImageByMVC edit the widened pair in place, and compares the fused results
 * with the unedited remapped pair. Per-column differences and weights feed the membrane, which is
 * subtracted from the left image and added to the right.
 */
#include "image_fusion/image_fusion_mvc_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {
constexpr float kHalfPi = 1.5707964f;
}

// Equal scores may come out in either order; ComputeWeights writes back by column index, so this
// does not matter there.
bool SortRule(const std::pair<float, int>& a, const std::pair<float, int>& b) {
  return a.first < b.first;
}

aError ImageFusionMVCCpu::Init(int width, int height) {
  width_ = width;
  height_ = height;
  GenScaledRotationMap(0.0f, kHalfPi, 0.0f, cv::Size(width, height), fwd_map_x_, fwd_map_y_);
  GenScaledRotationMap(0.0f, -kHalfPi, 0.0f, cv::Size(width, height), inv_map_x_, inv_map_y_);
  // Truncated to int: width 200 gives 240 points. The excess over 1.2 keeps a product just under a
  // whole number from losing a column.
  const int n = static_cast<int>(static_cast<float>(width) * 1.20001f);
  control_point_count_ = n;
  control_points_.clear();
  for (int x = 0; x < n; ++x) control_points_.emplace_back(x, height / 2);
  // Row distances run from 0 to height / 2 inclusive: with height 100 the points lie on row 50,
  // and image row 0 needs entry 50.
  const int rows = height / 2 + 1;
  if (inv_dist_table_.rows != rows || inv_dist_table_.cols != n ||
      inv_dist_table_.type() != CV_32FC1)
    inv_dist_table_.create(rows, n, CV_32FC1);
  for (int i = 0; i < rows; ++i) {
    float* t = inv_dist_table_.ptr<float>(i);
    const float dy = static_cast<float>(i) + 0.5f;
    for (int j = 0; j < n; ++j) {
      const float fj = static_cast<float>(j);
      // The half-row offset and the added 1 keep the root above zero; at distance 0 the entry is 1
      // / sqrt(1.25), about 0.894.
      t[j] = 1.0f / std::sqrt(fj * fj + dy * dy + 1.0f);
    }
  }
  return aError();
}

aError ImageFusionMVCCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray ratio_left_out,
                                      cv::OutputArray ratio_right_out) {
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  cv::Mat& ratio_left = ratio_left_out.getMatRef();
  cv::Mat& ratio_right = ratio_right_out.getMatRef();
  RotateAndWiden(left, right, fwd_map_x_, fwd_map_y_, 0.1f, remapped_left_, remapped_right_,
                 widened_left_, widened_right_);
  GetFusionImageByMVC(widened_left_, widened_right_);
  FuseLeftAndRightSide(widened_left_, fused_left_);
  FuseLeftAndRightSide(widened_right_, fused_right_);
  ComputeIntensityRatioMap(remapped_left_, remapped_right_, fused_left_, fused_right_, ratio_left,
                           ratio_right);
  FinishRatioMaps(inv_map_x_, inv_map_y_, ratio_left, ratio_right);
  return aError();
}

// On rejected input both images stay unchanged and GetRatioMap still carries on with them.
void ImageFusionMVCCpu::GetFusionImageByMVC(cv::Mat& left, cv::Mat& right) {
  if (left.empty() || right.empty()) {
    std::printf("input empty in MVC\n");
    std::fflush(stdout);
    return;
  }
  if (left.channels() != 3 || right.channels() != 3) {
    std::printf("input must be three channels in MVC\n");
    std::fflush(stdout);
    return;
  }
  // The seam window reads rows m - 1 … m + 1: below four rows there is nothing to correct.
  if (left.rows < 4 || left.size() != right.size()) return;
  std::vector<cv::Point3f> differences;
  ComputeDifference(left, right, differences);
  std::vector<float> weights(static_cast<size_t>(left.cols), 0.0f);
  ComputeWeights(left, right, weights);
  if (membrane_.size() != left.size() || membrane_.type() != CV_32FC3)
    membrane_.create(left.size(), CV_32FC3);
  ControlPointToMembrane(control_points_, differences, weights, membrane_);
  CorrenctImageByMembrane(membrane_, left, right);
}

// Averages the two rows that meet at the middle and halves the gap, hence the factor 0.25. Left
// 110 and 112 against right 100 and 102 give 20 · 0.25 = 5, so moving each side by 5 brings both
// means to 106.
void ImageFusionMVCCpu::ComputeDifference(const cv::Mat& left, const cv::Mat& right,
                                          std::vector<cv::Point3f>& differences) {
  if (left.channels() != 3) return;
  const int m = left.rows / 2;
  differences.assign(static_cast<size_t>(left.cols), cv::Point3f());
  if (m < 1) return;
  const uchar* l0 = left.ptr<uchar>(m - 1);
  const uchar* l1 = left.ptr<uchar>(m);
  const uchar* q0 = right.ptr<uchar>(m - 1);
  const uchar* q1 = right.ptr<uchar>(m);
  for (int x = 0; x < left.cols; ++x) {
    float d[3];
    for (int c = 0; c < 3; ++c) {
      const int i = 3 * x + c;
      d[c] = static_cast<float>(l0[i] + l1[i] - q1[i] - q0[i]) * 0.25f;
    }
    differences[static_cast<size_t>(x)] = cv::Point3f(d[0], d[1], d[2]);
  }
}

// Scores each column by how well the two images correlate in a window of up to five columns and
// three rows, then stretches the scores to 0…1 between two ranks. Rejected input leaves all
// weights at zero.
void ImageFusionMVCCpu::ComputeWeights(const cv::Mat& left, const cv::Mat& right,
                                       std::vector<float>& weights) {
  const int cols = left.cols;
  weights.assign(static_cast<size_t>(cols), 0.0f);
  if (left.rows < 2 || cols < 1 || right.size() != left.size() || left.channels() != 3) return;
  const int m = left.rows / 2;
  const int r_end = std::min(m + 1, left.rows - 1);
  std::vector<std::pair<float, int>> scores;
  scores.reserve(static_cast<size_t>(cols));
  for (int x = 0; x < cols; ++x) {
    const int x0 = std::max(x - 2, 0);
    const int x1 = std::min(x + 2, cols - 1);
    float sum_l = 0.0f, sum_q = 0.0f;
    int k = 0;
    for (int r = m - 1; r <= r_end; ++r) {
      const uchar* l = left.ptr<uchar>(r);
      const uchar* q = right.ptr<uchar>(r);
      for (int i = 3 * x0; i < 3 * (x1 + 1); ++i) {
        sum_l += l[i];
        sum_q += q[i];
        ++k;
      }
    }
    const float fk = static_cast<float>(k);
    const float mu_l = sum_l / fk;
    const float mu_q = sum_q / fk;
    float rho = (mu_l + 0.1f) / (mu_q + 0.1f);
    if (rho < 1.0f) rho = 1.0f / rho;
    float sl = 0.0f, sq = 0.0f, slq = 0.0f;
    for (int r = m - 1; r <= r_end; ++r) {
      const uchar* l = left.ptr<uchar>(r);
      const uchar* q = right.ptr<uchar>(r);
      for (int i = 3 * x0; i < 3 * (x1 + 1); ++i) {
        const float a = static_cast<float>(l[i]) - mu_l;
        const float b = static_cast<float>(q[i]) - mu_q;
        sl += a * a;
        sq += b * b;
        slq += a * b;
      }
    }
    const float mu = std::min(mu_l, mu_q);
    float a = 1.0f;
    if (!(mu > 250.0f)) {
      // A brightness ratio up to 3 costs nothing; from there the factor falls to 0 at 4, so 3.5
      // gives 0.5.
      const float f = rho <= 3.0f ? 1.0f : std::max(4.0f - rho, 0.0f);
      // The 16 · k terms steady the correlation where there is little texture: two flat windows
      // have zero sums and score 1 instead of 0 / 0.
      a = (slq + 16.0f * fk) / (std::sqrt(sl * sq) + 16.0f * fk) * f;
      // Blends towards 1 as the darker mean nears 250, so there is no jump there: at 235, t is 0.5
      // and a score of 0.4 becomes 0.7.
      if (mu > 220.0f) {
        const float t = (mu - 220.0f) / 30.0f;
        a = a * (1.0f - t) + t;
      }
    }
    scores.emplace_back(a, x);
  }
  std::sort(scores.begin(), scores.end(), SortRule);
  const float fc = static_cast<float>(cols);
  // Scores are sorted ascending, so these are the 10 % and 50 % ranks, 24 and 120 of 240 columns,
  // with floors of 0.5 and 0.8. With lo 0.6 and hi 0.9, a score of 0.75 gets weight 0.5.
  const float lo = std::max(0.5f, scores[static_cast<size_t>(0.1f * fc)].first);
  const float hi = std::max(0.8f, scores[static_cast<size_t>(0.5f * fc)].first);
  const float span = std::max(hi - lo, 1e-6f);
  for (const auto& s : scores)
    weights[static_cast<size_t>(s.second)] = std::clamp((s.first - lo) / span, 0.0f, 1.0f);
}

// Gives each 2 × 2 block one offset: the mean of the seam differences, weighted by column weight
// times inverse distance from the block's top-left pixel. A block row writes only its own two
// image rows, so ranges can run in parallel.
void ImageFusionMVCCpu::ControlPointToMembrane(std::vector<cv::Point>& points,
                                               const std::vector<cv::Point3f>& differences,
                                               const std::vector<float>& weights,
                                               cv::Mat& membrane) {
  if (membrane.empty() || membrane.rows < 2) return;
  const int rows = membrane.rows;
  const int cols = membrane.cols;
  // Points beyond the measured columns or the kernel table take no part.
  const int count = static_cast<int>(std::min({points.size(), differences.size(), weights.size()}));
  kerfa::ParallelRows(0, rows / 2, 1, [&](int begin, int end) {
    for (int a = begin; a < end; ++a) {
      cv::Vec3f* row0 = membrane.ptr<cv::Vec3f>(2 * a);
      cv::Vec3f* row1 = membrane.ptr<cv::Vec3f>(2 * a + 1);
      for (int x = 0; x + 1 < cols; x += 2) {
        float sk = 0.0f, s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        for (int j = 0; j < count; ++j) {
          const int dy = std::abs(2 * a - points[j].y);
          const int dx = std::abs(x - points[j].x);
          // Must come before the table lookup, since at() does no range check in release builds.
          if (dy >= inv_dist_table_.rows || dx >= inv_dist_table_.cols) continue;
          const float k = weights[j] * inv_dist_table_.at<float>(dy, dx);
          sk += k;
          s0 += k * differences[j].x;
          s1 += k * differences[j].y;
          s2 += k * differences[j].z;
        }
        const cv::Vec3f v((s0 + 1e-8f) / (sk + 1e-8f), (s1 + 1e-8f) / (sk + 1e-8f),
                          (s2 + 1e-8f) / (sk + 1e-8f));
        row0[x] = row0[x + 1] = row1[x] = row1[x + 1] = v;
      }
    }
  });
  // Odd sizes: the last column and row copy their neighbours, so no gain stays unwritten.
  if (cols % 2 == 1 && cols >= 2) {
    // Leaves out an odd last row, which is copied below once its source row has this last column
    // filled.
    for (int y = 0; y < rows - rows % 2; ++y)
      membrane.at<cv::Vec3f>(y, cols - 1) = membrane.at<cv::Vec3f>(y, cols - 2);
  }
  if (rows % 2 == 1) membrane.row(rows - 2).copyTo(membrane.row(rows - 1));
}

void ImageFusionMVCCpu::CorrenctImageByMembrane(const cv::Mat& membrane, cv::Mat& left,
                                                cv::Mat& right) {
  const int n = left.cols * left.channels();
  for (int y = 0; y < left.rows; ++y) {
    const float* m = membrane.ptr<float>(y);
    uchar* l = left.ptr<uchar>(y);
    uchar* q = right.ptr<uchar>(y);
    for (int i = 0; i < n; ++i) {
      // Clamping has to precede the narrowing cast: 3 − 5 + 0.5 rounds to −2 and must store 0, not
      // wrap round.
      const float lv = std::nearbyint(static_cast<float>(l[i]) - m[i] + 0.5f);
      const float qv = std::nearbyint(static_cast<float>(q[i]) + m[i] + 0.5f);
      l[i] = static_cast<uchar>(std::clamp(lv, 0.0f, 255.0f));
      q[i] = static_cast<uchar>(std::clamp(qv, 0.0f, 255.0f));
    }
  }
}

}  // namespace lumo
