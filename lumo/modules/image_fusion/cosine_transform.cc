#include "image_fusion/cosine_transform.h"

#include <Eigen/Core>
#include <cmath>
#include <utility>
#include <vector>

namespace lumo {

namespace {

// cv::dct handles even lengths and length 1.
bool DctAccepts(int n) { return n == 1 || n % 2 == 0; }

// The 1-D transform of every row of m (CV_32FC1), odd row length N, through a length-2N DFT.
void OddRowsTransform(cv::Mat& m, bool inverse) {
  const int rows = m.rows;
  const int n = m.cols;
  const double s0 = std::sqrt(1.0 / n);
  const double sk = std::sqrt(2.0 / n);
  const double pi = 3.14159265358979323846;
  std::vector<double> cs(static_cast<size_t>(n)), sn(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    cs[k] = std::cos(pi * k / (2.0 * n));
    sn[k] = std::sin(pi * k / (2.0 * n));
  }
  if (!inverse) {
    // X_k = s_k/2 · Re(exp(-i·π·k/2N) · Y_k), Y = DFT of (x, reversed x).
    cv::Mat mirrored(rows, 2 * n, CV_64FC1);
    for (int r = 0; r < rows; ++r) {
      const float* in = m.ptr<float>(r);
      double* out = mirrored.ptr<double>(r);
      for (int i = 0; i < n; ++i) {
        out[i] = in[i];
        out[2 * n - 1 - i] = in[i];
      }
    }
    cv::Mat spectrum;
    cv::dft(mirrored, spectrum, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    for (int r = 0; r < rows; ++r) {
      const cv::Vec2d* y = spectrum.ptr<cv::Vec2d>(r);
      float* out = m.ptr<float>(r);
      for (int k = 0; k < n; ++k) {
        const double re = cs[k] * y[k][0] + sn[k] * y[k][1];
        out[k] = static_cast<float>((k == 0 ? s0 : sk) * 0.5 * re);
      }
    }
  } else {
    // x_n = Re(Σ_k W_k · exp(i·2π·k·n/2N)) with W_k = s_k·X_k·exp(i·π·k/2N), zero-padded to 2N.
    cv::Mat w = cv::Mat::zeros(rows, 2 * n, CV_64FC2);
    for (int r = 0; r < rows; ++r) {
      const float* in = m.ptr<float>(r);
      cv::Vec2d* out = w.ptr<cv::Vec2d>(r);
      for (int k = 0; k < n; ++k) {
        const double a = (k == 0 ? s0 : sk) * in[k];
        out[k] = cv::Vec2d(a * cs[k], a * sn[k]);
      }
    }
    cv::Mat signal;
    cv::dft(w, signal, cv::DFT_ROWS | cv::DFT_INVERSE);
    for (int r = 0; r < rows; ++r) {
      const cv::Vec2d* in = signal.ptr<cv::Vec2d>(r);
      float* out = m.ptr<float>(r);
      for (int i = 0; i < n; ++i) out[i] = static_cast<float>(in[i][0]);
    }
  }
}

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

int LargestPrimeFactor(int n) {
  int largest = 1;
  for (int p = 2; p * p <= n; ++p)
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  return n > 1 ? n : largest;
}

// The length-2N DFT of the odd route costs about 2N times N's largest prime factor per row;
// a product with the N × N basis costs N², and wins when that factor is large (83, 1009, ...).
bool BasisProductIsCheaper(int n) { return n <= 16 * LargestPrimeFactor(n); }

// The orthonormal DCT-II basis of length n, B(k, i) = s_k·cos(π·(2i + 1)·k / 2n), kept per
// thread for the last two lengths (the rows and the columns of one image).
const cv::Mat& Basis(int n) {
  thread_local cv::Mat kept[2];
  for (cv::Mat& b : kept)
    if (b.rows == n) return b;
  std::swap(kept[0], kept[1]);
  const double pi = 3.14159265358979323846;
  cv::Mat b(n, n, CV_32FC1);
  for (int k = 0; k < n; ++k) {
    const double s = k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
    for (int i = 0; i < n; ++i)
      b.at<float>(k, i) = static_cast<float>(s * std::cos(pi * (2 * i + 1) * k / (2.0 * n)));
  }
  kept[0] = b;
  return kept[0];
}

// The transform of every row (or every column) of a continuous CV_32FC1 image as a product
// with the basis: rows times Bᵀ, columns B times; the inverse uses the transpose (B is
// orthonormal).
cv::Mat BasisProduct(const cv::Mat& m, bool along_columns, bool inverse) {
  const cv::Mat& b = Basis(along_columns ? m.rows : m.cols);
  cv::Mat out(m.rows, m.cols, CV_32FC1);
  const RowMajor::ConstMapType in(m.ptr<float>(), m.rows, m.cols);
  const RowMajor::ConstMapType basis(b.ptr<float>(), b.rows, b.cols);
  RowMajor::MapType result(out.ptr<float>(), out.rows, out.cols);
  if (along_columns) {
    if (inverse) {
      result.noalias() = basis.transpose() * in;
    } else {
      result.noalias() = basis * in;
    }
  } else if (inverse) {
    result.noalias() = in * basis;
  } else {
    result.noalias() = in * basis.transpose();
  }
  return out;
}

void RowsTransform(cv::Mat& m, bool inverse) {
  if (DctAccepts(m.cols)) {
    cv::dct(m, m, cv::DCT_ROWS | (inverse ? cv::DCT_INVERSE : 0));
  } else if (BasisProductIsCheaper(m.cols)) {
    m = BasisProduct(m, false, inverse);
  } else {
    OddRowsTransform(m, inverse);
  }
}

}  // namespace

void CosineTransform2D(const cv::Mat& src, cv::Mat& dst, bool inverse) {
  CV_Assert(src.type() == CV_32FC1);
  if (src.empty()) {
    dst.release();
    return;
  }
  if (DctAccepts(src.rows) && DctAccepts(src.cols)) {
    cv::dct(src, dst, inverse ? cv::DCT_INVERSE : 0);
    return;
  }
  cv::Mat work = src.clone();
  RowsTransform(work, inverse);
  if (!DctAccepts(work.rows) && BasisProductIsCheaper(work.rows)) {
    dst = BasisProduct(work, true, inverse);  // the columns directly, no transposes
    return;
  }
  cv::Mat t = work.t();
  RowsTransform(t, inverse);
  dst = t.t();
}

}  // namespace lumo
