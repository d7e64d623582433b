/*
 * Solves the screened Poisson equation directly: in the cosine basis the operator is diagonal, so
 * the system becomes one division per frequency. rebuild averages the two gradient copies, forms
 * the right-hand side, transforms it, divides by the eigenvalue table and transforms back. The
 * working Mats are members reused from call to call, so one object serves one call at a time. The
 * table is rebuilt when the image size changes, not when lambda_ or eps_ do.
 */
#include "image_fusion/mlp.h"

#include <cmath>

#include "image_fusion/cosine_transform.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

MLP::~MLP() {
  grad_x_.release();
  grad_y_.release();
  div_.release();
  rhs_.release();
  fourier_mat_.release();
  spectrum_.release();
}

int MLP::rebuild(const std::vector<cv::Mat>& features, cv::Mat& out) try {
  if (features.size() != 5) return -1;
  for (size_t i = 0; i < features.size(); ++i) {
    if (features[i].type() != CV_32FC1) return -1;
    if (i > 0 && (features[i].rows != features[0].rows || features[i].cols != features[0].cols))
      return -1;
  }
  // The cyclic shifts divide by the size.
  if (features[0].empty()) return -1;
  rhs_ = getLaplacian(features);
  if (fourier_mat_.empty() || fourier_mat_.size() != features[0].size())
    getFourierMat(features[0].size(), fourier_mat_);
  // cv::dct refuses odd sizes, which the HDR's quarter-width greys often have.
  CosineTransform2D(rhs_, spectrum_, false);
  frequencyDomainDivision(spectrum_, fourier_mat_, spectrum_);
  CosineTransform2D(spectrum_, out, true);
  return 0;
} catch (const cv::Exception&) {
  return -1;  // no exception leaves a call that reports by its result
}

cv::Mat MLP::getLaplacian(const std::vector<cv::Mat>& features) {
  // The last two features come in shifted by one, so they are shifted back to line up with Dx and
  // Dy before the copies are averaged.
  circshift(features[3], 0, -1, grad_x_);
  circshift(features[4], -1, 0, grad_y_);
  cv::add(features[1], grad_x_, grad_x_);
  grad_x_.convertTo(grad_x_, -1, 0.5, 0);
  cv::add(features[2], grad_y_, grad_y_);
  grad_y_.convertTo(grad_y_, -1, 0.5, 0);
  computeRes(grad_x_, grad_y_, div_);
  div_ = -div_;
  cv::scaleAdd(features[0], lambda_, div_, div_);
  return div_;
}

void MLP::getFourierMat(cv::Size size, cv::Mat& out) {
  const int w = size.width;
  const int h = size.height;
  // The cosine frequencies πu/h and πv/w are DFT frequencies of a grid of twice the size, of which
  // the first h × w values are needed.
  cv::Mat k = cv::Mat::zeros(2 * h, 2 * w, CV_32FC1);
  // Neighbours wrap on the doubled grid; for a side of 1 both fall on one cell and add up,
  // which keeps the table the eigenvalues of that side's one-point Laplacian (0).
  auto at = [&](int r, int c) -> float& {
    return k.at<float>((r + 2 * h) % (2 * h), (c + 2 * w) % (2 * w));
  };
  at(h, w) = lambda_ + 4.0f;
  at(h, w - 1) -= 1.0f;
  at(h, w + 1) -= 1.0f;
  at(h - 1, w) -= 1.0f;
  at(h + 1, w) -= 1.0f;
  cv::Mat spectrum;
  fft2(k, spectrum);
  out = cv::Mat::zeros(h, w, CV_32FC1);
  for (int u = 0; u < h; ++u) {
    const cv::Vec2f* s = spectrum.ptr<cv::Vec2f>(u);
    float* o = out.ptr<float>(u);
    for (int v = 0; v < w; ++v) {
      float e = s[v][0];
      // The stencil is centred at (h, w) instead of (0, 0), which multiplies its spectrum by
      // (-1)^(u+v). For h = w = 2, entry (1, 0) reads -(2 + λ) and becomes 2 + λ.
      if ((u + v) % 2 != 0) e = -e;
      // The later division needs a table without zeros, even with lambda_ at 0.
      if (std::fabs(e) < eps_) e = e > 0 ? eps_ : -eps_;
      o[v] = e;
    }
  }
}

void MLP::fft2(const cv::Mat& src, cv::Mat& dst) {
  if (src.type() <= CV_64FC1) {
    cv::Mat planes[2];
    src.convertTo(planes[0], CV_32F);
    // The zero imaginary plane makes dft return full complex pairs, as getFourierMat reads them,
    // instead of the packed form for real input.
    planes[1] = cv::Mat::zeros(src.size(), CV_32FC1);
    cv::Mat complex;
    cv::merge(planes, 2, complex);
    cv::dft(complex, dst, 0);
    return;
  }
  cv::Mat work;
  cv::dft(src, work, 0);
  std::vector<cv::Mat> planes;
  cv::split(work, planes);
  cv::magnitude(planes[0], planes[1], dst);
}

void MLP::frequencyDomainDivision(cv::Mat& a, cv::Mat& b, cv::Mat& c) {
  if (a.rows == 0) return;
  if (c.data != a.data) c.create(a.size(), CV_32FC1);
  const int cols = a.cols;
  kerfa::ParallelRows(0, a.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const float* pa = a.ptr<float>(r);
      const float* pb = b.ptr<float>(r);
      float* pc = c.ptr<float>(r);
      for (int j = 0; j < cols; ++j) pc[j] = pa[j] / pb[j];
    }
  });
}

void circshift(const cv::Mat& src_in, const int& dy, const int& dx, cv::Mat& dst) {
  const int rows = src_in.rows;
  const int cols = src_in.cols;
  if (rows == 0 || cols == 0) {
    dst.create(src_in.size(), src_in.type());
    return;
  }
  // The block copies would read what they already overwrote.
  const cv::Mat src = src_in.datastart == dst.datastart && dst.datastart ? src_in.clone() : src_in;
  if (dst.size() != src.size() || dst.type() != src.type()) dst.create(src.size(), src.type());
  // Brings negative and large shifts into 0 to cols − 1: with 5 columns dx = -1 gives g = 4, so
  // source columns 1 to 4 land on 0 to 3 and column 0 on 4.
  const int g = (cols + dx % cols) % cols;
  const int h = (rows + dy % rows) % rows;
  auto block = [&](int sr, int sc, int dr, int dc, int nr, int nc) {
    if (nr < 1 || nc < 1) return;
    src(cv::Rect(sc, sr, nc, nr)).copyTo(dst(cv::Rect(dc, dr, nc, nr)));
  };
  block(rows - h, cols - g, 0, 0, h, g);
  block(rows - h, 0, 0, g, h, cols - g);
  block(0, cols - g, h, 0, rows - h, g);
  block(0, 0, h, g, rows - h, cols - g);
}

// Because the differences wrap, the result sums to 0 over the image and leaves the zero frequency
// to λ·I: an x row of 1, 2, 0 gives 1, 1, -2.
void computeRes(const cv::Mat& gx, const cv::Mat& gy, cv::Mat& out) {
  const int rows = gx.rows;
  const int cols = gx.cols;
  out = cv::Mat::zeros(gx.size(), CV_32FC1);
  for (int r = 0; r < rows; ++r) {
    const float* x = gx.ptr<float>(r);
    const float* y = gy.ptr<float>(r);
    const float* y_up = gy.ptr<float>((r + rows - 1) % rows);
    float* o = out.ptr<float>(r);
    for (int c = 0; c < cols; ++c) o[c] = x[c] - x[(c + cols - 1) % cols] + y[c] - y_up[c];
  }
}

}  // namespace lumo
