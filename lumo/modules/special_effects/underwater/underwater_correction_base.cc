#include "underwater/underwater_correction_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "Utils/file_utils.h"
#include "isp/curve.h"
#include "isp/fast_guided_filter.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_base";

#define UW_LOG(level) ::vlm::LLogMessage(kFile, __func__, __LINE__, ::vlm::LOG_LEVEL_##level).stream()

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

// Per pixel over the flat index; every image here is continuous.
template <typename Body>
void ForEachPixel(int count, Body body) {
  kerfa::ParallelRows(0, count, 1, [&](int b, int e) {
    for (int p = b; p < e; ++p) body(p);
  });
}

float Gain(float d) { return d > 60.0f ? d : std::max(0.0f, (d - 20.0f) * 1.5f); }

}  // namespace

UnderwaterCorrectionBase::~UnderwaterCorrectionBase() {
  lut_.reset();
  identity_lut_.reset();
  merged_lut_ = LUT3d<unsigned char>();
}

void UnderwaterCorrectionBase::SetFrameSize(int width, int height) {
  width_ = width;
  height_ = height;
  small_width_ = width / 4;
  small_height_ = height / 4;
}

aError UnderwaterCorrectionBase::Init() {
  if (height_ < 64 || width_ < 64)
    return GuardFailed(kErrInvalidParam, "Init", "height_ < 64 || width_ < 64", kFile, __LINE__);
  initialized_ = true;
  return aError();
}

void UnderwaterCorrectionBase::SetPixelFormat(ePixelFormat format) {
  if (format < RGB24 || format > RGBA32) {
    vlm::LLogMessage(kFile, "SetPixelFormat", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "unsupport pixel format:" << PixelFormat2Str(format)
        << ", current pixel format:" << PixelFormat2Str(pixel_format_);
    return;
  }
  pixel_format_ = format;
}

aError UnderwaterCorrectionBase::SetLutFilePath(std::string path) {
  lut_ = std::make_shared<LUT3d<unsigned char>>();
  aError result;
  std::string cause;
  FILE* file = nullptr;
  try {
    file = file_utils::OpenBinaryFileToRead(path);
    result = lut_->LoadFromFile(file, nullptr, nullptr);
  } catch (const std::exception& e) {
    cause = e.what();
    result = aError(kErrException, "", "lumo");
  } catch (...) {
    cause = "unknown";
    result = aError(kErrException, "", "lumo");
  }
  if (file != nullptr && std::fclose(file) != 0 && result.code == kErrOk) {
    cause = "closing the file failed";
    result = aError(kErrException, "", "lumo");
  }
  if (result.code == kErrException) {
    UW_LOG(E) << "lumo: can't load LUT file " << path << ": " << cause;
  }
  if (result.code != kErrOk) {
    lut_.reset();
    return result;
  }
  lut_adjusted_ = false;
  const int range = lut_->range(), step = lut_->step();
  identity_lut_ = std::make_shared<LUT3d<unsigned char>>(range, step);
  const int n = identity_lut_->nodes();
  cv::Mat& table = identity_lut_->table();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        table.at<cv::Vec3b>(i * n + j, k) = cv::Vec3b(static_cast<uchar>(std::min(255, i * step)),
                                                      static_cast<uchar>(std::min(255, j * step)),
                                                      static_cast<uchar>(std::min(255, k * step)));
  return aError();
}

void UnderwaterCorrectionBase::SetParams(underwater::UnderWaterCorrectionParams p) {
  if (p.strength == params_.strength && p.balance == params_.balance) return;
  gamma_ = 0.0f;
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  params_ = p;
  coeffs_ = base_coeffs_;
  const float c = (p.balance - 0.5f) * 2.0f;
  const float s = p.strength;
  coeffs_.haze_omega = 0.45f * s;
  coeffs_.red_from_green = (2.0f - c) * s;
  coeffs_.red_from_blue = (-1.0f + c) * s;
  coeffs_.green_from_blue = 0.3f * s;
  coeffs_.blue_from_green = 0.6f * s;
  lut_adjusted_ = false;
}

aError UnderwaterCorrectionBase::AdjustLut() {
  if (lut_adjusted_) return aError();
  if (!lut_ || !identity_lut_ || lut_->empty() || identity_lut_->empty()) return aError();
  merged_lut_ = identity_lut_->MergeParallel(*lut_, params_.strength);
  lut_adjusted_ = true;
  return aError();
}

aError UnderwaterCorrectionBase::CheckParam(const cv::Mat& in, const cv::Mat& out,
                                            bool empty_is_error) {
  if (!IsEmpty(in) && (in.cols != width_ || in.rows != height_)) {
    UW_LOG(E) << "lumo: input image change to size:" << "[" << in.cols << " x " << in.rows << "]";
    return aError(kErrInvalidParam, "input image size change", "lumo");
  }
  if (IsEmpty(in) && empty_is_error) {
    UW_LOG(E) << "lumo: input image empty:";
    return aError(kErrInvalidParam, "input image empty", "lumo");
  }
  if (!IsEmpty(out) && (out.cols != width_ || out.rows != height_)) {
    UW_LOG(E) << "lumo: out image change to size:" << "[" << out.cols << " x " << out.rows << "]"
              << " origin:" << width_ << "x" << height_;
    return aError(kErrInvalidParam, "output image size change", "lumo");
  }
  if (IsEmpty(out) && empty_is_error) {
    UW_LOG(E) << "lumo: output image empty:";
    return aError(kErrInvalidParam, "output image empty", "lumo");
  }
  return aError();
}

aError UnderwaterCorrectionBase::CheckFrameLayout(const cv::Mat& in, const char* operation) const {
  const int type = pixel_format_ == RGB24 || pixel_format_ == BGR24 ? CV_8UC3 : CV_8UC4;
  if (in.type() != type)
    return GuardFailed(kErrInvalidParam, operation, "input type doesn't match the pixel format",
                       kFile, __LINE__);
  return aError();
}

void UnderwaterCorrectionBase::SampledMeans(const cv::Mat& img, float means[3]) {
  unsigned hist[3][256] = {};
  const int cn = img.channels();
  for (int r = 0; r < img.rows; r += 4) {
    const uint8_t* row = img.ptr<uint8_t>(r);
    for (int c = 0; c < img.cols; c += 4)
      for (int k = 0; k < 3; ++k) ++hist[k][row[c * cn + k]];
  }
  for (int k = 0; k < 3; ++k) {
    float sum = 0.0f, count = 0.0f;
    for (int i = 0; i < 256; ++i) {
      sum += static_cast<float>(i * static_cast<long>(hist[k][i]));
      count += static_cast<float>(hist[k][i]);
    }
    means[k] = count > 0.0f ? sum / count : 0.0f;
  }
}

UnderwaterCorrectionBase::CompensationWeights UnderwaterCorrectionBase::Weights(float mb, float mg,
                                                                                float mr,
                                                                                int blue) const {
  CompensationWeights w;
  // Equal means give no blue-green term; the formula alone would make 0 · ∞ when both are 255.
  if (mg - mb < 0.0f) {
    w.s = blue, w.t = 1;
    w.k_st = (mb - mg) * (coeffs_.green_from_blue / (255.0f - mg) / mb);
  } else {
    w.s = 1, w.t = blue;
    w.k_st = mg == mb ? 0.0f : (mg - mb) * (coeffs_.blue_from_green / (255.0f - mb) / mg);
  }
  w.k_rg = coeffs_.red_from_green / (255.0f - mr) / mg * Gain(mg - mr);
  w.k_rb = coeffs_.red_from_blue / (255.0f - mr) / mb * Gain(mb - mr);
  return w;
}

void UnderwaterCorrectionBase::ChannelCompensate(const cv::Mat& in, cv::Mat& out) {
  float m[3];
  SampledMeans(in, m);
  if (m[1] < 0.1f || m[0] < 0.1f || m[2] > 254.0f) {
    in.copyTo(out);
    compensation_skipped_ = true;
    return;
  }
  compensation_skipped_ = false;
  const CompensationWeights w = Weights(m[0], m[1], m[2], 0);
  if (!out.isContinuous()) out.release();  // a view's rows are not packed
  out.create(in.rows, in.cols, CV_8UC3);
  const uint8_t* src = in.ptr<uint8_t>();
  uint8_t* dst = out.ptr<uint8_t>();
  const bool alias = src == dst;
  ForEachPixel(in.rows * in.cols, [&](int p) {
    const uint8_t* v = src + 3 * p;
    const float vs = v[w.s], vt = v[w.t], v0 = v[0], v1 = v[1], v2 = v[2];
    uint8_t* o = dst + 3 * p;
    const uint8_t t = cv::saturate_cast<uint8_t>((255.0f - vt) * w.k_st * vs + vt);
    const uint8_t r = cv::saturate_cast<uint8_t>(v2 + (255.0f - v2) * (v0 * w.k_rb + v1 * w.k_rg));
    if (!alias) o[w.s] = v[w.s];
    o[w.t] = t;
    o[2] = r;
  });
}

float UnderwaterCorrectionBase::BrightenExponent(double m) {
  const double target = std::min(coeffs_.brightness_gain * m, coeffs_.brightness_max);
  double gamma_new = std::log(target) / std::log(m);
  // A black or white mean has no exponent: leave the frame as it is.
  if (!std::isfinite(gamma_new)) gamma_new = 1.0;
  double gamma = gamma_new;
  if (gamma_ != 0.0f)
    gamma = static_cast<double>(1.0f - smoothing_) * gamma_new +
            static_cast<double>(gamma_ * smoothing_);
  gamma_ = static_cast<float>(gamma);
  const float s = params_.strength;
  return (static_cast<float>(gamma) * s + (1.0f - s)) - 1.0f;
}

void UnderwaterCorrectionBase::BrightenTable(float e, float table[256]) {
  for (int j = 0; j < 256; ++j) {
    const float x = static_cast<float>(j / 255.0);
    table[j] = static_cast<float>(j) * std::min(std::pow(x, e) - 1.0f, 2.0f);
  }
}

void UnderwaterCorrectionBase::AutoBrighten(cv::Mat& img) {
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  const double m = cv::mean(grey)[0] / 255.0;
  const float e = BrightenExponent(m);
  if (e >= 0.0f) return;
  float table[256];
  BrightenTable(e, table);
  uint8_t* px = img.ptr<uint8_t>();
  const uint8_t* g = grey.ptr<uint8_t>();
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const float inc = table[g[p]];
    uint8_t* v = px + 3 * p;
    for (int c = 0; c < 3; ++c) v[c] = cv::saturate_cast<uint8_t>(static_cast<float>(v[c]) + inc);
  });
}

int UnderwaterCorrectionBase::MorphologyWindow(const cv::Mat& img) {
  return 2 * (std::min(img.rows, img.cols) / 54) + 1;
}

cv::Mat UnderwaterCorrectionBase::DarkChannel(const cv::Mat& img) {
  cv::Mat dark(img.rows, img.cols, CV_8UC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  uint8_t* d = dark.ptr<uint8_t>();
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const uint8_t* v = src + cn * p;
    d[p] = std::min(v[0], std::min(v[1], v[2]));
  });
  const int side = MorphologyWindow(img);
  cv::erode(dark, dark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)),
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  return dark;
}

bool UnderwaterCorrectionBase::FindAirlight(const cv::Mat& img, const cv::Mat& grey,
                                            const cv::Mat& dark, cv::Vec3f* A) {
  LUT<unsigned int> hist;
  isp::MakeHistogram(dark, 256, hist, 4);
  const int bound = isp::UpperBound(hist, coeffs_.airlight_ratio, nullptr);
  int best = -1, best_grey = 0;
  const int pixels = dark.rows * dark.cols;
  const uint8_t* d = dark.ptr<uint8_t>();
  const uint8_t* g = grey.ptr<uint8_t>();
  for (int p = 0; p < pixels; ++p) {
    if (d[p] >= bound && g[p] > best_grey) {
      best_grey = g[p];
      best = p;
    }
  }
  if (best < 0) return false;
  const uint8_t* v = img.ptr<uint8_t>() + img.channels() * best;
  *A = cv::Vec3f(v[0], v[1], v[2]);
  return true;
}

cv::Vec3f UnderwaterCorrectionBase::NoCandidateAirlight() const {
  return airlight_ == cv::Vec3f(0.0f, 0.0f, 0.0f) ? cv::Vec3f(255.0f, 255.0f, 255.0f) : airlight_;
}

cv::Vec3f UnderwaterCorrectionBase::AtmosphericLight(const cv::Mat& img, const cv::Mat& grey,
                                                     const cv::Mat& dark) {
  cv::Vec3f A;
  return FindAirlight(img, grey, dark, &A) ? A : NoCandidateAirlight();
}

void UnderwaterCorrectionBase::SmoothAirlight(bool found, const cv::Vec3f& A) {
  if (!found) {
    airlight_ = NoCandidateAirlight();  // a black frame keeps the light it had
    return;
  }
  if (airlight_ == cv::Vec3f(0.0f, 0.0f, 0.0f)) {
    airlight_ = A;
    return;
  }
  for (int c = 0; c < 3; ++c) airlight_[c] = airlight_[c] * smoothing_ + A[c] * (1.0f - smoothing_);
}

float UnderwaterCorrectionBase::Transmission(const uint8_t* px, const cv::Vec3f& A,
                                             const float inv[3], float omega, bool reciprocal) {
  // A channel without light takes no part: its ratio would be 0 / 0.
  float lowest = std::numeric_limits<float>::infinity();
  for (int c = 0; c < 3; ++c) {
    if (A[c] == 0.0f) continue;
    const float ratio = reciprocal ? static_cast<float>(px[c]) * inv[c] : static_cast<float>(px[c]) / A[c];
    lowest = std::min(lowest, ratio);
  }
  if (lowest == std::numeric_limits<float>::infinity()) lowest = 0.0f;
  return 1.0f - omega * lowest;
}

cv::Mat UnderwaterCorrectionBase::TransmissionMap(const cv::Mat& img, const cv::Vec3f& A) {
  cv::Mat t(img.rows, img.cols, CV_32FC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  float* out = t.ptr<float>();
  const float omega = coeffs_.haze_omega;
  ForEachPixel(img.rows * img.cols, [&](int p) {
    out[p] = Transmission(src + cn * p, A, nullptr, omega, false);
  });
  const int side = MorphologyWindow(img);
  cv::dilate(t, t, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
  return t;
}

void UnderwaterCorrectionBase::RemoveWater(cv::Mat& img, const cv::Mat& t, const cv::Vec3f& A) {
  uint8_t* px = img.ptr<uint8_t>();
  const float* tm = t.ptr<float>();
  const float floor_t = coeffs_.min_transmission;
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const float tt = std::max(floor_t, tm[p]);
    uint8_t* v = px + 3 * p;
    for (int c = 0; c < 3; ++c)
      v[c] = cv::saturate_cast<uint8_t>((static_cast<float>(v[c]) - A[c]) / tt + A[c]);
  });
}

void UnderwaterCorrectionBase::HazeRemove(cv::Mat& img) {
  cv::Mat small;
  cv::resize(img, small, cv::Size(small_width_, small_height_), 0, 0, cv::INTER_LINEAR);
  cv::Mat grey;
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat dark = DarkChannel(small);
  cv::Vec3f A;
  SmoothAirlight(FindAirlight(small, grey, dark, &A), A);
  cv::Mat t = TransmissionMap(small, airlight_);
  cv::Mat grey_f;
  grey.convertTo(grey_f, CV_32F);
  isp::GuidedFilter(grey_f, t, t, 30, static_cast<double>(coeffs_.guided_eps), 2, 65535);
  cv::Mat full;
  cv::resize(t, full, img.size(), 0, 0, cv::INTER_LINEAR);
  RemoveWater(img, full, airlight_);
}

}  // namespace lumo
