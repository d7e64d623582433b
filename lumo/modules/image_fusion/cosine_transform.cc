#include "image_fusion/cosine_transform.h"

#include <cmath>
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

void RowsTransform(cv::Mat& m, bool inverse) {
  if (DctAccepts(m.cols)) {
    cv::dct(m, m, cv::DCT_ROWS | (inverse ? cv::DCT_INVERSE : 0));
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
  cv::Mat t = work.t();
  RowsTransform(t, inverse);
  dst = t.t();
}

}  // namespace lumo
