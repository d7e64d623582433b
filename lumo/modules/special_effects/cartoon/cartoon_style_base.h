// The cartoon style's tables and CPU steps, shared by its back ends: flow-aligned XDoG lines
// smoothed by a line integral along the structure tensor's edge direction, a colour image
// smoothed at a fifth of its size, a six-level luma multiplied by the lines, and a 16³ colour
// grading cube. A frame passes stage 1 (VideoStep1), stage 2 (VideoStep2) and stage 3
// (VideoStep3); each stage writes only its own members, so a back end may run the three at once
// on three frames, moving the stage outputs between calls.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"

namespace lumo {

class CartoonStyleBase {
 public:
  CartoonStyleBase();
  virtual ~CartoonStyleBase();
  CartoonStyleBase(const CartoonStyleBase&) = delete;
  CartoonStyleBase& operator=(const CartoonStyleBase&) = delete;

  // Builds the tables; may be called again. Always 0.
  virtual aError Init(int width, int height);
  // The base has no pipeline: -2.
  virtual aError CartoonFrame(cv::Mat in, cv::Mat& out);

  void SetPixelFormat(ePixelFormat format) { pixel_format_ = format; }
  ePixelFormat pixel_format() const { return pixel_format_; }

  // Channel 0 of a three-channel image.
  void GetGrayImage(const cv::Mat& yuv, cv::Mat& luma);
  // params: wide / narrow sigma ratio, narrow sigma, tau, phi. Border pixels stay 255.
  void EdgeXDoG(const cv::Mat& luma, cv::Mat& edge, const std::vector<float>& params);
  // Sobel structure tensor (gx², gx·gy, gy²) smoothed by a k × k Gaussian.
  void CalcSST(const cv::Mat& luma, cv::Mat& smoothTensor, int kernelSize);
  // Unit edge directions scaled to `length`, two floats per pixel.
  void CalcVectorField(const cv::Mat& luma, cv::Mat& field, int kernelSize, float length);
  // Line integral of an 8-bit image along the field, both ways, at most length − 1 samples a
  // way; image then refers to the result. length must not exceed the weight count.
  void LicFilter(cv::Mat& image, const cv::Mat& field, int length);
  // The colour cube on a BGR image, in place.
  void CartoonLUT(cv::Mat& bgr);
  // Quantised luma times the edge (in place in yuv), to BGR, graded.
  void GetCarToon(const cv::Mat& edge, cv::Mat& yuv, cv::Mat& out);

  // Stage 1: the frame to YUV into yuv_1_, then its luma, edges and vector field. A conversion
  // failure is returned before anything else runs.
  aError VideoStep1(cv::Mat& in, ePixelFormat format);
  // The first step of stage 1 on its own: in (format) to YUV444 into yuv_1_.
  aError ConvertStep1Input(const cv::Mat& in, ePixelFormat format);
  // Stage 1 on a yuv_1_ already converted.
  void VideoStep1Converted();
  // Stage 2: the line integral of edge_2_ along field_2_ (10 steps, then 5).
  void VideoStep2();
  // Stage 3: the smoothed colour of yuv_3_ under edge_3_ into out, in pixel_format_.
  aError VideoStep3(cv::Mat& out);

  // The colour cube at one B, G, R pixel into out's first three bytes (out may be bgr): the
  // eight surrounding nodes weighted by the low four bits, the weights summing to 4096. Blended
  // red first, then green, then blue, in integers, so the sum is the one of the eight products.
  void GradePixel(const uint8_t* bgr, uint8_t* out) const {
    const int bi = bgr[0] >> 4, gi = bgr[1] >> 4, ri = bgr[2] >> 4;
    const int bf = bgr[0] & 15, gf = bgr[1] & 15, rf = bgr[2] & 15;
    const int b1 = bi < 15 ? bi + 1 : 15, g1 = gi < 15 ? gi + 1 : 15, r1 = ri < 15 ? ri + 1 : 15;
    const uint8_t* n000 = color_cube_[bi][gi][ri];
    const uint8_t* n001 = color_cube_[bi][gi][r1];
    const uint8_t* n010 = color_cube_[bi][g1][ri];
    const uint8_t* n011 = color_cube_[bi][g1][r1];
    const uint8_t* n100 = color_cube_[b1][gi][ri];
    const uint8_t* n101 = color_cube_[b1][gi][r1];
    const uint8_t* n110 = color_cube_[b1][g1][ri];
    const uint8_t* n111 = color_cube_[b1][g1][r1];
    int result[3];
    for (int c = 0; c < 3; ++c) {
      const int r00 = (16 - rf) * n000[c] + rf * n001[c], r01 = (16 - rf) * n010[c] + rf * n011[c];
      const int r10 = (16 - rf) * n100[c] + rf * n101[c], r11 = (16 - rf) * n110[c] + rf * n111[c];
      const int g0 = (16 - gf) * r00 + gf * r01, g1v = (16 - gf) * r10 + gf * r11;
      result[c] = ((16 - bf) * g0 + bf * g1v) >> 12;
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(result[c]);
  }

  // Whether BGR24 converts to `format` (the last step of stage 3), tried on a 2 × 2 image.
  static aError ProbeOutputFormat(ePixelFormat format);

 protected:
  int lic_weight_count_ = 10;
  float metal_scale_ = 0.7f;
  float direction_epsilon_ = 1e-10f;
  float lic_spread_ = 32.0f;
  float smooth_scale_ = 0.2f;
  std::vector<float> edge_params_{4.5f, 0.8f, 0.97f, 10.0f};
  std::vector<int> lic_weights_;
  cv::Mat sobel_x_, sobel_y_;
  cv::Mat tensor_;
  cv::Mat smooth_tensor_;
  cv::Mat small_yuv_, small_smooth_;
  cv::Mat narrow_blur_, wide_blur_;
  std::vector<uint8_t> grey_levels_;
  std::vector<std::vector<uint8_t>> xdog_table_;
  uint8_t color_cube_[16][16][16][3] = {};
  int width_ = 0;
  int height_ = 0;
  cv::Mat yuv_1_, luma_1_, edge_1_, field_1_;
  cv::Mat yuv_2_, edge_2_, field_2_;
  cv::Mat edge_3_, yuv_3_;
  int pipeline_state_ = 0;
  ePixelFormat pixel_format_ = BGR24;

 private:
  // LicFilter that also records, per pixel, the pixels (y × cols + x, -1 once ended) of the
  // first path_steps samples of each way: 2 × path_steps entries a pixel.
  void LicFilterRecorded(cv::Mat& image, const cv::Mat& field, int length, int32_t* path,
                         int path_steps);
  // LicFilter of length `length` over lines recorded with path_steps = length − 1.
  void LicFilterReplay(cv::Mat& image, const int32_t* path, int length);

  std::vector<int32_t> lic_path_;  // stage 2's scratch
};

// A frame with data, a dimension and an element.
inline bool IsNonEmptyFrame(const cv::Mat& m) {
  return m.data != nullptr && m.dims > 0 && m.total() > 0;
}

}  // namespace lumo
