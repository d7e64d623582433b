// The first-generation underwater correctors of the player share this base: the frame size,
// the sRGB tone tables, the white-fix and white-balance state carried between frames, the
// caller's pixel format, the end-of-stream flag and an optional 3-D LUT loaded from a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "isp/lut.h"
#include "isp/lut3d.h"

namespace lumo {

// Loads a LUT file (element type 16, value range, step, then the table) into `lut`. The header
// is checked before anything is allocated: an unopenable file or a bad header gives -10 with
// an E record, a short header or table -4. `lut` is changed only on success.
aError LoadLutFile(const std::string& path, LUT3d<unsigned char>& lut);

class UnderwaterCorrectionBase {
 public:
  UnderwaterCorrectionBase();
  virtual ~UnderwaterCorrectionBase();
  UnderwaterCorrectionBase(const UnderwaterCorrectionBase&) = delete;
  UnderwaterCorrectionBase& operator=(const UnderwaterCorrectionBase&) = delete;

  virtual aError Init(int width, int height);
  virtual aError ProcessImage(const cv::Mat& in, cv::Mat& out) = 0;
  virtual aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) = 0;
  virtual aError SetLutFilePath(std::string& path);
  virtual aError SetLut(std::shared_ptr<LUT3d<unsigned char>>& lut);

  // The frame check: sizes must be those given to Init; `required` refuses empty images.
  aError CheckParam(const cv::Mat& in, const cv::Mat& out, bool required);

  void set_pixel_format(ePixelFormat format) { pixel_format_ = format; }
  ePixelFormat pixel_format() const { return pixel_format_; }
  const std::shared_ptr<LUT3d<unsigned char>>& lut() const { return lut_; }
  size_t histogram_count() const { return histograms_.size(); }
  int width() const { return width_; }
  int height() const { return height_; }
  int analysis_width() const { return analysis_width_; }
  int analysis_height() const { return analysis_height_; }
  bool eof() const { return eof_; }

 protected:
  int analysis_width_ = 960;
  int analysis_height_ = 540;
  LUT<unsigned char> gamma_;        // linear 16-bit → sRGB 8-bit
  LUT<unsigned short> inv_gamma_;   // sRGB 8-bit → linear 16-bit
  float smoothing_ = 0.98f;
  float white_low_fraction_ = 0.002f;
  float white_high_fraction_ = 0.999f;
  cv::Vec3f white_low_{0, 0, 0};   // previous frame's white-fix points; −1: no previous frame
  cv::Vec3f white_high_{0, 0, 0};
  bool video_mode_ = false;
  int width_ = 0;
  int height_ = 0;
  cv::Vec3f prev_wb_gains_{0, 0, 0};
  cv::Mat work_;   // linear 16-bit copy of the frame
  cv::Mat out8_;   // 8-bit working output of the SIMD corrector
  std::vector<std::vector<uint32_t>> histograms_;
  ePixelFormat pixel_format_ = BGRA32;
  bool eof_ = false;
  std::shared_ptr<LUT3d<unsigned char>> lut_;
  int quarter_width_ = 0;   // version-2 correctors only
  int quarter_height_ = 0;

  // True when `in` has the channels of the caller's pixel format (8-bit, three or four).
  bool MatchesPixelFormat(const cv::Mat& in) const;
  // The version-2 initialisation of the sizes: the frame and a quarter of it for the haze
  // estimate (single-precision quarter, truncated).
  void SetVersion2Sizes(int width, int height);
};

}  // namespace lumo
