// Screened Poisson rebuild of one grey float image from a target image and a gradient field:
// solves λ·f − Δf = λ·I − div(G) with Neumann borders by cosine transforms (any size).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace lumo {

class MLP {
 public:
  MLP() = default;
  ~MLP();

  // features: I, Dx, Dy, Dx shifted one column right, Dy shifted one row down (CV_32FC1, one
  // size). Writes the rebuilt CV_32FC1 image into out; 0 done, -1 refused (out untouched).
  int rebuild(const std::vector<cv::Mat>& features, cv::Mat& out);
  // The right-hand side λ·I − div(G) in div_; the result shares its buffer.
  cv::Mat getLaplacian(const std::vector<cv::Mat>& features);
  // The eigenvalues of λ − Δ in the cosine basis of a width × height image.
  void getFourierMat(cv::Size size, cv::Mat& out);
  // The complex spectrum of a one-channel image; of a complex image, its magnitude.
  void fft2(const cv::Mat& src, cv::Mat& dst);
  // c = a / b element by element; c may be a.
  void frequencyDomainDivision(cv::Mat& a, cv::Mat& b, cv::Mat& c);

  float lambda_ = 0.0001f;
  float eps_ = 1e-8f;
  cv::Mat grad_x_;
  cv::Mat grad_y_;
  cv::Mat div_;
  cv::Mat rhs_;
  cv::Mat fourier_mat_;
  cv::Mat spectrum_;
};

// dst(r, c) = src((r − dy) mod R, (c − dx) mod C).
void circshift(const cv::Mat& src, const int& dy, const int& dx, cv::Mat& dst);
// The divergence of (gx, gy) with cyclic backward differences, CV_32FC1.
void computeRes(const cv::Mat& gx, const cv::Mat& gy, cv::Mat& out);

}  // namespace lumo
