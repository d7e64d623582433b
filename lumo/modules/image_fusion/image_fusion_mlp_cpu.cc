/*
 * Fuses two panoramas into one image by solving a screened Poisson equation, then derives a ratio
 * map for each of them from that common image. GetRatioMap rotates and widens the inputs,
 * ComputeLapcian blends their colours and gradients into one right-hand side per channel, and
 * GetFuseImage solves the channels and returns to 8 bits. Init must run first to build the
 * rotation maps.
 */
#include "image_fusion/image_fusion_mlp_cpu.h"

#include <algorithm>

#include "image_fusion/cosine_transform.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {
constexpr float kHalfPi = 1.5707964f;
}

aError ImageFusionMLPCpu::Init(int width, int height) {
  width_ = width;
  height_ = height;
  GenScaledRotationMap(0.0f, kHalfPi, 0.0f, cv::Size(width, height), fwd_map_x_, fwd_map_y_);
  GenScaledRotationMap(0.0f, -kHalfPi, 0.0f, cv::Size(width, height), inv_map_x_, inv_map_y_);
  return aError();
}

aError ImageFusionMLPCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray ratio_left_out,
                                      cv::OutputArray ratio_right_out) {
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  cv::Mat& ratio_left = ratio_left_out.getMatRef();
  cv::Mat& ratio_right = ratio_right_out.getMatRef();
  // A tenth of the width is added on each side, so 200 columns become 240.
  RotateAndWiden(left, right, fwd_map_x_, fwd_map_y_, 0.1f, remapped_left_, remapped_right_,
                 widened_left_, widened_right_);
  std::vector<cv::Mat> rhs;
  ComputeLapcian(widened_left_, widened_right_, rhs);
  cv::Mat fused;
  GetFuseImage(rhs, fused);
  // Cut back first, since the ratios below compare the fused image with the unwidened rotated
  // ones.
  FuseLeftAndRightSide(fused);
  ComputeIntensityRatioMap(remapped_left_, remapped_right_, fused, ratio_left, ratio_right);
  FinishRatioMaps(inv_map_x_, inv_map_y_, ratio_left, ratio_right);
  return aError();
}

// Builds the right side of lambda·u − Laplacian(u) = lambda·mix − divergence of the blended
// gradients. The first term holds the result near the input colours, the second keeps their detail
// while the step at the seam is spread out.
void ImageFusionMLPCpu::ComputeLapcian(const cv::Mat& left, const cv::Mat& right,
                                       std::vector<cv::Mat>& rhs) {
  CV_Assert(left.depth() == CV_8U && left.size() == right.size() && left.type() == right.type());
  const int rows = left.rows;
  const int cols = left.cols;
  const int n = left.channels();
  rhs.resize(static_cast<size_t>(n));
  for (cv::Mat& b : rhs)
    if (b.rows != rows || b.cols != cols || b.type() != CV_32FC1) b.create(rows, cols, CV_32FC1);
  const int m = rows / 2;
  // Share of the left image in row j. With 100 rows it is 1 up to row 47, then 0.8, 0.6, 0.4 and
  // 0.2 for rows 48 to 51, and 0 from row 52.
  auto weight = [m](int j) {
    if (j < m - 2) return 1.0f;
    if (j > m + 1) return 0.0f;
    return 0.2f * static_cast<float>(m + 2 - j);
  };
  const float lambda = lambda_;
  kerfa::ParallelRows(0, n, 1, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      for (int j = 0; j < rows; ++j) {
        // Repeating the border row makes the difference across the border zero, so the weights
        // taken for rows −1 and `rows` have no effect.
        const int ju = std::max(j - 1, 0);
        const int jd = std::min(j + 1, rows - 1);
        const float w = weight(j);
        // Vertical differences lie between two rows and take the mean of both weights, 0.7 between
        // rows 48 and 49. The next row's t equals this row's s, so both rows weigh their common
        // difference alike.
        const float s = (w + weight(j + 1)) / 2.0f;
        const float t = (weight(j - 1) + w) / 2.0f;
        const uchar* p = left.ptr<uchar>(j);
        const uchar* pu = left.ptr<uchar>(ju);
        const uchar* pd = left.ptr<uchar>(jd);
        const uchar* q = right.ptr<uchar>(j);
        const uchar* qu = right.ptr<uchar>(ju);
        const uchar* qd = right.ptr<uchar>(jd);
        float* out = rhs[static_cast<size_t>(k)].ptr<float>(j);
        for (int x = 0; x < cols; ++x) {
          const int xl = std::max(x - 1, 0) * n + k;
          const int xr = std::min(x + 1, cols - 1) * n + k;
          const int xc = x * n + k;
          const float pc = p[xc], qc = q[xc];
          const float mix = w * pc + (1.0f - w) * qc;
          const float hp = static_cast<float>(p[xr]) + static_cast<float>(p[xl]) - 2.0f * pc;
          const float hq = static_cast<float>(q[xr]) + static_cast<float>(q[xl]) - 2.0f * qc;
          const float hpart = w * hp + (1.0f - w) * hq;
          const float down = s * (static_cast<float>(pd[xc]) - pc) +
                             (1.0f - s) * (static_cast<float>(qd[xc]) - qc);
          const float up = t * (pc - static_cast<float>(pu[xc])) +
                           (1.0f - t) * (qc - static_cast<float>(qu[xc]));
          out[x] = lambda * mix - hpart - (down - up);
        }
      }
    }
  });
}

void ImageFusionMLPCpu::SolveChannels(const std::vector<cv::Mat>& rhs, std::vector<cv::Mat>& out) {
  CV_Assert(!rhs.empty());
  const cv::Size size = rhs[0].size();
  // The divisors are kept per image size only, so lambda_ and eps_ must not change once they are
  // computed. They are filled before the parallel part, which only reads them.
  if (fourier_mat_.empty() || fourier_mat_.size() != size) {
    const int rows = size.height;
    const int cols = size.width;
    fourier_mat_.create(rows, cols, CV_32FC1);
    cv::Mat k = cv::Mat::zeros(2 * rows, 2 * cols, CV_32FC1);
    // Five-point stencil of the equation's left side, centred in a grid of twice the size, whose
    // DFT frequencies match those of the cosine transform.
    k.at<float>(rows, cols) = lambda_ + 4.0f;
    k.at<float>(rows, cols - 1) = -1.0f;
    k.at<float>(rows, cols + 1 < 2 * cols ? cols + 1 : 0) = -1.0f;
    k.at<float>(rows - 1, cols) = -1.0f;
    k.at<float>(rows + 1 < 2 * rows ? rows + 1 : 0, cols) = -1.0f;
    cv::Mat planes[2] = {k, cv::Mat::zeros(k.size(), CV_32FC1)};
    cv::Mat complex;
    cv::merge(planes, 2, complex);
    cv::dft(complex, complex, 0);
    for (int u = 0; u < rows; ++u) {
      float* f = fourier_mat_.ptr<float>(u);
      const cv::Vec2f* s = complex.ptr<cv::Vec2f>(u);
      for (int v = 0; v < cols; ++v) {
        float e = s[v][0];
        // Centring the stencil at (rows, cols) flips the sign wherever u + v is odd; this undoes
        // it. At u = v = 0 the divisor is lambda_ + 4 − 4 = lambda_.
        if ((u + v) % 2 != 0) e = -e;
        // Keeps the division below away from zero without changing the sign; an exact zero becomes
        // −eps_.
        if (std::abs(e) < eps_) e = e > 0 ? eps_ : -eps_;
        f[v] = e;
      }
    }
  }
  out.assign(rhs.size(), cv::Mat());
  kerfa::ParallelRows(0, static_cast<int>(rhs.size()), 1, [&](int begin, int end) {
    for (int c = begin; c < end; ++c) {
      cv::Mat d;
      CosineTransform2D(rhs[static_cast<size_t>(c)], d, false);
      cv::Mat work;
      cv::divide(d, fourier_mat_, work);
      CosineTransform2D(work, out[static_cast<size_t>(c)], true);
    }
  });
}

void ImageFusionMLPCpu::GetFuseImage(const std::vector<cv::Mat>& rhs, cv::Mat& fused) {
  std::vector<cv::Mat> out;
  SolveChannels(rhs, out);
  if (out.size() == 1) {
    // convertTo rounds and saturates, so a solved value of 260.3 becomes 255 and −3 becomes 0.
    out[0].convertTo(fused, CV_8U);
  } else {
    cv::merge(out, fused);
    fused.convertTo(fused, CV_MAKETYPE(CV_8U, static_cast<int>(out.size())));
  }
}

}  // namespace lumo
