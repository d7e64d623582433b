/*
 * Feeds the correction stages with the state kept between frames and looks after the colour table.
 * SetFrameSize must come before Init, because Init judges the stored size. SetParams and
 * SetLutFilePath build no merged table themselves: they clear lut_adjusted_, and the next
 * AdjustLut blends the file's table with an identity table into merged_lut_. The stage methods are
 * thin calls into namespace underwater; those that brighten or estimate the light get smoothing_
 * and a pointer to gamma_ or airlight_, which is how one frame influences the next.
 */
#include "underwater/underwater_correction_base.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "Utils/file_utils.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_base";

#define UW_LOG(level) ::vlm::LLogMessage(kFile, __func__, __LINE__, ::vlm::LOG_LEVEL_##level).stream()

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

// Why the reader refused an open LUT file, told from the header it read: its own record names
// the field only, the caller's names the file too.
std::string RefusalCause(FILE* file) {
  // The header is three 32-bit integers in native byte order: element type, value range, step. The
  // reader has already moved the file position, hence the seek back to 0.
  int32_t h[3];
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(h, sizeof(int32_t), 3, file) != 3)
    return "its header was refused";
  using Lut = LUT3d<unsigned char>;
  std::ostringstream text;
  switch (Lut::CheckFileHeader(file, h[0], h[1], h[2])) {
    case Lut::HeaderFault::kType:
      text << "element type " << h[0] << ", not 16";
      break;
    case Lut::HeaderFault::kRange:
      text << "value range " << h[1] << ", not 2 to 256";
      break;
    case Lut::HeaderFault::kStep:
      text << "step " << h[2] << " does not fit value range " << h[1];
      break;
    case Lut::HeaderFault::kShort: {
      const long nodes = Lut::NodeCount(h[1], h[2]);
      text << "the table of " << nodes << " x " << nodes << " x " << nodes
           << " entries is cut short";
      break;
    }
    // The header passes the check yet the reader refused the file, so no field can be blamed.
    case Lut::HeaderFault::kNone:
      text << "its header was refused";
      break;
  }
  return text.str();
}

}  // namespace

UnderwaterCorrectionBase::~UnderwaterCorrectionBase() {
  lut_.reset();
  identity_lut_.reset();
  merged_lut_ = LUT3d<unsigned char>();
}

// The quarter size rounds down: 1920 x 960 gives 480 x 240, and a width of 1923 also gives 480.
void UnderwaterCorrectionBase::SetFrameSize(int width, int height) {
  width_ = width;
  height_ = height;
  small_width_ = width / 4;
  small_height_ = height / 4;
}

// With both sides at least 64, the quarter-size haze estimate gets at least 16 x 16 pixels. The
// sizes start at 0, so calling this before SetFrameSize fails.
aError UnderwaterCorrectionBase::Init() {
  if (height_ < 64 || width_ < 64)
    return GuardFailed(kErrInvalidParam, "Init", "height_ < 64 || width_ < 64", kFile, __LINE__);
  initialized_ = true;
  return aError();
}

// The range test relies on the enum order from RGB24 to RGBA32. A refused format is logged and the
// previous one stays in force; the caller gets no error.
void UnderwaterCorrectionBase::SetPixelFormat(ePixelFormat format) {
  if (format < RGB24 || format > RGBA32) {
    vlm::LLogMessage(kFile, "SetPixelFormat", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "unsupport pixel format:" << PixelFormat2Str(format)
        << ", current pixel format:" << PixelFormat2Str(pixel_format_);
    return;
  }
  pixel_format_ = format;
}

// Loads into a fresh table and turns exceptions into kErrException, so none from opening or
// reading reaches the caller. A file that was opened is closed on success and on failure alike.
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
  // An exception has already supplied its own cause; only a plain refusal needs the header read
  // again.
  if (file != nullptr && result.code != kErrOk && result.code != kErrException) {
    // Building the text can itself throw. Catching that here keeps the fclose below reachable.
    try {
      cause = RefusalCause(file);
    } catch (const std::exception& e) {
      cause = e.what();
    }
  }
  // fclose stands before the test of result, so it also runs after a failed load; its own failure
  // counts only if the load had succeeded.
  if (file != nullptr && std::fclose(file) != 0 && result.code == kErrOk) {
    cause = "closing the file failed";
    result = aError(kErrException, "", "lumo");
  }
  if (result.code != kErrOk) {
    UW_LOG(E) << "lumo: can't load LUT file " << path << ": " << cause;
    // Without lut_, AdjustLut returns early and never merges a partly read table.
    lut_.reset();
    return result;
  }
  lut_adjusted_ = false;
  // The identity table takes the file's range and step so that both grids match when they are
  // merged.
  identity_lut_ = std::make_shared<LUT3d<unsigned char>>(
      underwater::IdentityLut(lut_->range(), lut_->step()));
  return aError();
}

// Unchanged parameters return early and keep the smoothing history, so this may be called per
// frame. A change restarts gamma_ and airlight_ from zero.
void UnderwaterCorrectionBase::SetParams(underwater::UnderWaterCorrectionParams p) {
  if (p.strength == params_.strength && p.balance == params_.balance) return;
  gamma_ = 0.0f;
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  params_ = p;
  // Derived from base_coeffs_, not from the current coeffs_, so successive changes don't pile up.
  coeffs_ = underwater::CoefficientsFor(base_coeffs_, p);
  // The strength is an input of the merge, so the old merged table no longer fits.
  lut_adjusted_ = false;
}

aError UnderwaterCorrectionBase::AdjustLut() {
  if (lut_adjusted_) return aError();
  // Having no table is not an error. The flag stays false, so a later call tries again once a file
  // is loaded.
  if (!lut_ || !identity_lut_ || lut_->empty() || identity_lut_->empty()) return aError();
  merged_lut_ = identity_lut_->MergeParallel(*lut_, params_.strength);
  lut_adjusted_ = true;
  return aError();
}

// With empty_is_error false, empty images pass: an empty input marks the end of a stream, and an
// empty output has yet to be allocated. The output's type is not compared, just its size.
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
  // The Mat type covers depth and channel count together: under BGR24 a CV_8UC4 frame is refused,
  // and so is a 16-bit one.
  const int type = pixel_format_ == RGB24 || pixel_format_ == BGR24 ? CV_8UC3 : CV_8UC4;
  if (in.type() != type)
    return GuardFailed(kErrInvalidParam, operation, "input type doesn't match the pixel format",
                       kFile, __LINE__);
  return aError();
}

void UnderwaterCorrectionBase::SampledMeans(const cv::Mat& img, float means[3]) {
  underwater::SampledMeans(img, means);
}

UnderwaterCorrectionBase::CompensationWeights UnderwaterCorrectionBase::Weights(float mb, float mg,
                                                                                float mr,
                                                                                int blue) const {
  return underwater::Weights(coeffs_, mb, mg, mr, blue);
}

void UnderwaterCorrectionBase::ChannelCompensate(const cv::Mat& in, cv::Mat& out) {
  // The stage returns whether it compensated, and the flag stores the opposite. Each call
  // overwrites it, so it describes the latest frame analysed.
  compensation_skipped_ = !underwater::ChannelCompensate(coeffs_, in, out);
}

float UnderwaterCorrectionBase::BrightenExponent(double m) {
  return underwater::BrightenExponent(coeffs_, params_.strength, smoothing_, m, &gamma_);
}

void UnderwaterCorrectionBase::BrightenTable(float e, float table[256]) {
  underwater::BrightenTable(e, table);
}

void UnderwaterCorrectionBase::AutoBrighten(cv::Mat& img) {
  underwater::AutoBrighten(coeffs_, params_.strength, smoothing_, img, &gamma_);
}

int UnderwaterCorrectionBase::MorphologyWindow(const cv::Mat& img) {
  return underwater::MorphologyWindow(img);
}

cv::Mat UnderwaterCorrectionBase::DarkChannel(const cv::Mat& img) {
  return underwater::DarkChannel(img);
}

bool UnderwaterCorrectionBase::FindAirlight(const cv::Mat& img, const cv::Mat& grey,
                                            const cv::Mat& dark, cv::Vec3f* A) {
  return underwater::FindAirlight(coeffs_, img, grey, dark, A);
}

cv::Vec3f UnderwaterCorrectionBase::NoCandidateAirlight() const {
  return underwater::NoCandidateAirlight(airlight_);
}

// Reads airlight_ as a fallback but doesn't store the result; SmoothAirlight is the method that
// hands airlight_ over for updating.
cv::Vec3f UnderwaterCorrectionBase::AtmosphericLight(const cv::Mat& img, const cv::Mat& grey,
                                                     const cv::Mat& dark) {
  cv::Vec3f A;
  return FindAirlight(img, grey, dark, &A) ? A : NoCandidateAirlight();
}

void UnderwaterCorrectionBase::SmoothAirlight(bool found, const cv::Vec3f& A) {
  underwater::SmoothAirlight(found, A, smoothing_, &airlight_);
}

float UnderwaterCorrectionBase::Transmission(const uint8_t* px, const cv::Vec3f& A,
                                             const float inv[3], float omega, bool reciprocal) {
  return underwater::Transmission(px, A, inv, omega, reciprocal);
}

cv::Mat UnderwaterCorrectionBase::TransmissionMap(const cv::Mat& img, const cv::Vec3f& A) {
  return underwater::TransmissionMap(img, A, coeffs_.haze_omega);
}

void UnderwaterCorrectionBase::RemoveWater(cv::Mat& img, const cv::Mat& t, const cv::Vec3f& A) {
  underwater::RemoveWater(img, t, A, coeffs_.min_transmission);
}

void UnderwaterCorrectionBase::HazeRemove(cv::Mat& img) {
  // The light is estimated at the quarter size while img keeps its full size.
  underwater::HazeRemove(coeffs_, cv::Size(small_width_, small_height_), smoothing_, img,
                         &airlight_);
}

}  // namespace lumo
