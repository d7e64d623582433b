// What lies behind StitchFusion: the fusion object with the frame description it was set up
// for, the host copies of CUDA frames, and the repeat cache. Internal to the fusion; the
// helpers below it are shared with its tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Algo/StitchFusion.h"
#include "Utils/lumo_types.h"
#include "av_toolbox/MediaSample.h"
#include "platform/corevideo/cv_pixel_buffer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace lumo {
class FisheyeImageFusion;
}

namespace zelrender {

// How a frame group is fused.
struct FusionType {
  lumo::eComputeType computeType = static_cast<lumo::eComputeType>(-1);
  lumo::ePixelFormat pixelFormat = static_cast<lumo::ePixelFormat>(-1);
  int32_t colorRange = 0;  // lumo::eColorRange value
};

class StitchFusionImpl {
 public:
  explicit StitchFusionImpl(int32_t hwAccelFlags);
  ~StitchFusionImpl();

  bool Process(const std::shared_ptr<FrameTextureData>& frame, const cv::Mat& leftMap,
               const cv::Mat& rightMap, StitchFusion::Result& result);

  // The neutral result: width × height, every pixel (1, 1, 1, 1); no bytes for 0 × 0.
  static void GetEmptyFusionResult(StitchFusion::Result& result, int32_t width, int32_t height);
  FusionType ChooseFusionType(vlm::MediaSample& sample) const;

 private:
  using Samples = std::vector<std::shared_ptr<vlm::MediaSample>>;

  bool CheckSamplesFormatSame(const Samples& samples) const;
  void SureInit(int32_t width, int32_t height, AVFrame* frame, const FusionType& fusionType);
  bool GetFusionMapFromFrame(const Samples& samples, cv::Mat& leftRatio, cv::Mat& rightRatio);
  void GetAHardwareBuffer(const Samples& samples, std::vector<void*>& buffers) const;
  void GetCVPixelBuffer(const Samples& samples, std::vector<CVPixelBufferRef>& buffers) const;
  bool GetFustionMapFromCVPixelBuffer(const std::vector<CVPixelBufferRef>& buffers,
                                      cv::Mat& leftRatio, cv::Mat& rightRatio);
  void GetMatFromMediaSamples(const Samples& samples, std::vector<std::vector<cv::Mat>>& mats);
  bool GetFusionMapFromMat(const std::vector<std::vector<cv::Mat>>& mats, cv::Mat& leftRatio,
                           cv::Mat& rightRatio);

  int32_t hwAccelFlags_;
  lumo::eComputeType computeType_ = static_cast<lumo::eComputeType>(-1);
  lumo::ePixelFormat pixelFormat_ = static_cast<lumo::ePixelFormat>(-1);
  int32_t colorRange_ = lumo::VIDEO;
  int32_t yuvEnc_ = lumo::BT601;
  std::shared_ptr<lumo::FisheyeImageFusion> fusion_;
  bool initialized_ = false;
  int32_t lastFrameFormat_ = -1;
  int32_t lastFrameColorRange_ = AVCOL_RANGE_UNSPECIFIED;
  int32_t lastFrameColorSpace_ = AVCOL_SPC_UNSPECIFIED;
  bool downloadHwFrames_ = false;
  int32_t lastWidth_ = 0;
  int32_t lastHeight_ = 0;
  // The plane images handed to the fusion point into these copies of the current CUDA frames.
  std::array<std::shared_ptr<AVFrame>, 2> hostFrames_;
  void* cudaContext_ = nullptr;
  vlm::MediaSampleMeta lastSampleMeta_;
  StitchFusion::Result lastResult_;
  cv::Mat lastLeftMap_;
  cv::Mat lastRightMap_;
};

namespace stitch_fusion {

// The sample's stage frame (the second version of its picture that another thread may attach),
// read under the sample's mutex; empty when it has none.
std::shared_ptr<AVFrame> StageFrame(vlm::MediaSample& sample);

// The frame a fusion of that compute type reads: the main frame on the CPU, otherwise the stage
// frame when there is one.
std::shared_ptr<AVFrame> GetBestFrame(vlm::MediaSample& sample, lumo::eComputeType computeType);

// Same size and element type, and every component differs by less than 0.00001.
bool IsMapEqual(const cv::Mat& a, const cv::Mat& b);

// A CV_32FC3 ratio map (checked) as rows × cols × 4 floats: third, second, first channel, 0.
void FloatMapFromFusionMap(const cv::Mat& ratioMap, float* dst);

// The frame's planes as images over its own bytes, by the fusion's pixel format (RGB24, RGBA32,
// YUV420, NV12); empty for any other format and for planes that cannot be addressed (no data,
// negative line sizes).
std::vector<cv::Mat> WrapFramePlanes(const AVFrame& frame, lumo::ePixelFormat format);

}  // namespace stitch_fusion
}  // namespace zelrender
