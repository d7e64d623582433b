/*
 * Holds what the correctors have in common: loading a 3-D LUT from disk, setting up the tone
 * tables and per-stream state, and checking the size of images. Init, or SetVersion2Sizes for
 * version 2, has to run before frames arrive, because CheckParam compares images with the width
 * and height stored there. A LUT reaches the object through SetLutFilePath, which loads a new
 * table, or through SetLut, which shares the caller's.
 */
#include "underwater_v1/underwater_correction_base.h"

#include <cstdio>
#include <stdexcept>

#include "isp/curve.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_base";

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

aError Fail(const char* function, int line, const std::string& log, const char* message) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream() << log;
  return aError(kErrInvalidParam, message, "lumo");
}

std::string Size(const cv::Mat& m) {
  return "[" + std::to_string(m.cols) + " x " + std::to_string(m.rows) + "]";
}

void LutLog(int line, const std::string& text) {
  vlm::LLogMessage("lut3d", "LoadFromFile", line, vlm::LOG_LEVEL_E).stream() << text;
}

// Closes the file on each early return or throw in LoadLutFile; a null f means there is nothing to
// close.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

aError LoadLutFile(const std::string& path, LUT3d<unsigned char>& lut) {
  FileCloser file{std::fopen(path.c_str(), "rb")};
  if (file.f == nullptr) {
    LutLog(__LINE__, "lumo: can't open lut file " + path);
    return aError(kErrInvalidParam, "", "lumo");
  }
  try {
    int32_t header[3];
    if (std::fread(header, sizeof(int32_t), 3, file.f) != 3) throw std::runtime_error("Read Error!");
    using Fault = LUT3d<unsigned char>::HeaderFault;
    switch (LUT3d<unsigned char>::CheckFileHeader(file.f, header[0], header[1], header[2])) {
      case Fault::kNone:
        break;
      case Fault::kType:
        LutLog(__LINE__, "lumo: data type doesn't match. ");
        return aError(kErrInvalidParam, "", "lumo");
      case Fault::kRange:
        LutLog(__LINE__, "lumo: LUT file has a bad value range. ");
        return aError(kErrInvalidParam, "", "lumo");
      case Fault::kStep:
        LutLog(__LINE__, "lumo: LUT file has a bad step. ");
        return aError(kErrInvalidParam, "", "lumo");
      case Fault::kShort:
        throw std::runtime_error("Read Error!");
    }
    LUT3d<unsigned char> loaded(header[1], header[2]);
    // A node holds three one-byte channels, so 33 x 33 x 33 nodes take 35,937 x 3 = 107,811 bytes.
    const size_t bytes = loaded.table().total() * 3;
    if (std::fread(loaded.table().data, 1, bytes, file.f) != bytes)
      throw std::runtime_error("Read Error!");
    FILE* f = file.f;
    // The guard gives up the handle before the explicit fclose; otherwise its destructor would
    // close the same file twice.
    file.f = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("Read Error!");
    lut = std::move(loaded);
    return aError();
  } catch (...) {
    return aError(kErrException, "", "lumo");
  }
}

UnderwaterCorrectionBase::UnderwaterCorrectionBase() = default;

UnderwaterCorrectionBase::~UnderwaterCorrectionBase() = default;

aError UnderwaterCorrectionBase::Init(int width, int height) {
  isp::MakeInvGammaCurveSRGB(255, inv_gamma_);
  isp::MakeGammaCurveSRGB(65535, gamma_, false);
  // -1 marks that there is no earlier frame, and WhiteFix then uses its measured points
  // unsmoothed. Measured points are at least 1, so they can't be mistaken for the marker.
  white_low_ = cv::Vec3f(-1, -1, -1);
  white_high_ = cv::Vec3f(-1, -1, -1);
  width_ = width;
  height_ = height;
  for (int i = 0; i < 3; ++i) histograms_.emplace_back(256, 0u);
  return aError();
}

bool UnderwaterCorrectionBase::MatchesPixelFormat(const cv::Mat& in) const {
  const int type = pixel_format_ == RGB24 || pixel_format_ == BGR24 ? CV_8UC3 : CV_8UC4;
  return in.type() == type;
}

void UnderwaterCorrectionBase::SetVersion2Sizes(int width, int height) {
  width_ = width;
  height_ = height;
  // The fraction is dropped: 1922 x 1080 gives 480 x 270, and a side under 4 pixels gives 0, which
  // the version-2 frame code refuses.
  quarter_width_ = static_cast<int>(static_cast<float>(width) * 0.25f);
  quarter_height_ = static_cast<int>(static_cast<float>(height) * 0.25f);
}

aError UnderwaterCorrectionBase::SetLutFilePath(std::string& path) {
  // The held table is replaced before loading starts, so a failed load leaves no LUT at all rather
  // than the previous one.
  lut_ = std::make_shared<LUT3d<unsigned char>>();
  const aError err = LoadLutFile(path, *lut_);
  if (err.code != 0) lut_.reset();
  return err;
}

aError UnderwaterCorrectionBase::SetLut(std::shared_ptr<LUT3d<unsigned char>>& lut) {
  lut_ = lut;
  return aError();
}

// A non-empty image of the wrong size is refused whatever required says. The input is tested
// first, so its error is the one returned when both images are wrong.
aError UnderwaterCorrectionBase::CheckParam(const cv::Mat& in, const cv::Mat& out, bool required) {
  if (!IsEmpty(in)) {
    if (in.cols != width_ || in.rows != height_)
      return Fail("CheckParam", __LINE__, "lumo: input image change to size:" + Size(in),
                  "input image size change");
  } else if (required) {
    return Fail("CheckParam", __LINE__, "lumo: input image empty:", "input image empty");
  }
  if (!IsEmpty(out)) {
    if (out.cols != width_ || out.rows != height_)
      return Fail("CheckParam", __LINE__,
                  "lumo: out image change to size:" + Size(out) + " origin:" +
                      std::to_string(width_) + "x" + std::to_string(height_),
                  "output image size change");
  } else if (required) {
    return Fail("CheckParam", __LINE__, "lumo: output image empty:", "output image empty");
  }
  return aError();
}

}  // namespace lumo
