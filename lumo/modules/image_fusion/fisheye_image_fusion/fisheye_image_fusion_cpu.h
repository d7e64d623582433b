// The CPU back end of the two-fisheye colour fusion: samples each lens frame (packed RGB/BGR,
// NV12, three-plane YUV 4:2:0, or an NV12 CoreVideo pixel buffer) along its band map into an
// 800 × 16 BGR strip, and recomputes the two ratio maps only when the strips' colours moved.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "fisheye_image_fusion/fisheye_image_fusion_base.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class FisheyeImageFusionCpu : public FisheyeImageFusionBase {
 public:
  using FisheyeImageFusionBase::FisheyeImageFusionBase;

  // Ratio maps: CV_32FC3 (B, G, R gains), map_height_ × map_width_, deep copies. Outputs are
  // meaningful only with code 0.
  aError GetColorRatioMap(const std::vector<cv::Mat>& left, const std::vector<cv::Mat>& right,
                          cv::Mat& left_ratio, cv::Mat& right_ratio);
  // One frame holding both fisheye circles.
  aError GetColorRatioMap(const std::vector<cv::Mat>& src, cv::Mat& left_ratio,
                          cv::Mat& right_ratio);
  aError GetColorRatioMap(CVPixelBufferRef left, CVPixelBufferRef right, cv::Mat& left_ratio,
                          cv::Mat& right_ratio);
  aError GetColorRatioMap(CVPixelBufferRef src, cv::Mat& left_ratio, cv::Mat& right_ratio);

 private:
  // After both strips are sampled: the update test, and the recompute or the kept maps.
  aError FinishRatioMaps(cv::Mat& left_ratio, cv::Mat& right_ratio);
};

// Samples a source of N planes (1 packed RGB/BGR(A), 2 NV12, 3 YUV420) along a band map into a
// CV_8UC3 strip (B, G, R); positions with u <= 0 or v <= 0 are left as they are.
template <int N>
aError InterpRemapToBGR(ePixelFormat src_format, eColorRange color_range, eYuvEnc yuv_encode,
                        const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst);

// The same for an NV12 pixel buffer (the format argument is not used), locked while it is read.
aError CVPixelBufYUV420InnerInterp(CVPixelBufferRef buffer, ePixelFormat src_format,
                                   eColorRange color_range, eYuvEnc yuv_encode, cv::Mat& dst,
                                   const cv::Mat& map);

// The band-map position (u, v) of strip pixel (r, j), the strip scaled onto the map by sx, sy:
// a bilinear read that wraps from the map's last column to its first.
cv::Vec2f BandMapLookUp(const cv::Mat& map, float sx, float sy, int r, int j);

// Bilinear read at normalised (u, v) of a plane, clamped on all sides. One channel: float
// arithmetic, truncated; several (cv::Vec<uchar, 2/3/4>): saturating 8-bit steps, so the two
// forms may differ by one.
template <typename T>
void SlerpNorm00OnPtr(const unsigned char* data, int width, int height, size_t step,
                      const cv::Vec2f& uv, T& out);

// Q14 YUV to RGB with the coefficients of the range and matrix; Y − 16 is not clamped.
template <eColorRange R, eYuvEnc E>
void YUVPixelToBGR(int Y, int U, int V, unsigned char* r, unsigned char* g, unsigned char* b);

}  // namespace lumo
