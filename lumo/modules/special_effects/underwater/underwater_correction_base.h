// Underwater colour correction, the part every back end shares: the parameters and tuning
// coefficients, the state carried from frame to frame, the LUT, and the four CPU stages
// (channel compensation, brightening, quarter-size haze removal, LUT blend), whose bodies are
// the free functions of underwater_stages.h run on this state.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "isp/lut3d.h"
#include "underwater/underwater_stages.h"

namespace lumo {
class UnderwaterCorrection;

class UnderwaterCorrectionBase {
 public:
  UnderwaterCorrectionBase() = default;
  virtual ~UnderwaterCorrectionBase();
  UnderwaterCorrectionBase(const UnderwaterCorrectionBase&) = delete;
  UnderwaterCorrectionBase& operator=(const UnderwaterCorrectionBase&) = delete;

  virtual aError Init();
  virtual aError ProcessImage(const cv::Mat& in, cv::Mat& out) = 0;
  virtual aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) = 0;
  virtual aError AdjustLut();

  // The frame size (and the quarter size of the haze estimate); the facade's Open sets it.
  void SetFrameSize(int width, int height);
  void SetPixelFormat(ePixelFormat format);
  aError SetLutFilePath(std::string path);
  void SetParams(underwater::UnderWaterCorrectionParams params);
  aError CheckParam(const cv::Mat& in, const cv::Mat& out, bool empty_is_error);
  // The frame's channels and depth are those of pixel_format_ (the passes read it by flat
  // pixel index).
  aError CheckFrameLayout(const cv::Mat& in, const char* operation) const;

  void ChannelCompensate(const cv::Mat& in, cv::Mat& out);
  void AutoBrighten(cv::Mat& img);
  void HazeRemove(cv::Mat& img);
  cv::Mat DarkChannel(const cv::Mat& img);
  // The light of the brightest haze; without a candidate (a black image) the current
  // airlight_, or white before any frame set it.
  cv::Vec3f AtmosphericLight(const cv::Mat& img, const cv::Mat& grey, const cv::Mat& dark);
  cv::Mat TransmissionMap(const cv::Mat& img, const cv::Vec3f& A);
  void RemoveWater(cv::Mat& img, const cv::Mat& t, const cv::Vec3f& A);

  // Video-mode state, for callers that save and restore it.
  float gamma() const { return gamma_; }
  cv::Vec3f airlight() const { return airlight_; }
  void SetVideoModeState(float gamma, const cv::Vec3f& airlight) {
    gamma_ = gamma;
    airlight_ = airlight;
  }
  void ResetEOF() {
    eof_ = false;
    frame_count_ = 0;
  }

  const underwater::CorrectionCoefficients& coeffs() const { return coeffs_; }
  const underwater::UnderWaterCorrectionParams& params() const { return params_; }
  bool compensation_skipped() const { return compensation_skipped_; }
  bool lut_adjusted() const { return lut_adjusted_; }
  bool initialized() const { return initialized_; }
  ePixelFormat pixel_format() const { return pixel_format_; }
  const std::shared_ptr<LUT3d<unsigned char>>& lut() const { return lut_; }
  const std::shared_ptr<LUT3d<unsigned char>>& identity_lut() const { return identity_lut_; }
  const LUT3d<unsigned char>& merged_lut() const { return merged_lut_; }
  int small_width() const { return small_width_; }
  int small_height() const { return small_height_; }

 protected:
  friend class UnderwaterCorrection;

  // Sampled (every 4th pixel of every 4th row) means of channels 0, 1 and 2.
  static void SampledMeans(const cv::Mat& img, float means[3]);
  using CompensationWeights = underwater::CompensationWeights;
  CompensationWeights Weights(float mb, float mg, float mr, int blue) const;
  // Updates gamma_ from the grey mean m (0..1) and returns the brightening exponent e.
  float BrightenExponent(double m);
  static void BrightenTable(float e, float table[256]);
  // I.4 without the fallback; false when no pixel qualifies.
  bool FindAirlight(const cv::Mat& img, const cv::Mat& grey, const cv::Mat& dark, cv::Vec3f* A);
  cv::Vec3f NoCandidateAirlight() const;
  void SmoothAirlight(bool found, const cv::Vec3f& A);
  static int MorphologyWindow(const cv::Mat& img);
  // 1 − ω · min over the channels with a nonzero light; `reciprocal` multiplies by 1 / A.
  static float Transmission(const uint8_t* px, const cv::Vec3f& A, const float inv[3], float omega,
                            bool reciprocal);

  int width_ = 0;
  int height_ = 0;
  ePixelFormat pixel_format_ = BGRA32;
  bool eof_ = false;
  int frame_count_ = 0;
  std::shared_ptr<LUT3d<unsigned char>> lut_;
  std::shared_ptr<LUT3d<unsigned char>> identity_lut_;
  bool lut_adjusted_ = true;
  LUT3d<unsigned char> merged_lut_;
  int small_width_ = 0;
  int small_height_ = 0;
  underwater::CorrectionCoefficients coeffs_;
  underwater::CorrectionCoefficients base_coeffs_;
  underwater::UnderWaterCorrectionParams params_;
  cv::Vec3f airlight_{0.0f, 0.0f, 0.0f};
  float smoothing_ = 0.98f;
  float gamma_ = 0.0f;
  bool compensation_skipped_ = false;
  bool initialized_ = false;
};

}  // namespace lumo
