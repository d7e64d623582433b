// The CPU back end of the multi-frame denoise: a window of N frames slides over the stream;
// for each output the neighbours' luma is warped onto the reference through the upscaled flows
// and averaged with the luma-difference weights on four worker threads (truncating).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "sequence_denoise/sequence_denoise_base.h"

namespace lumo {

class sequenceDenoiseCpu : public sequenceDenoiseBase {
 public:
  sequenceDenoiseCpu() = default;
  ~sequenceDenoiseCpu() override;

  aError init(int width, int height, eMediaType type) override;
  aError denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) override;
  // At most N images, and only while no stream is queued.
  aError denoiseImage(std::vector<cv::Mat>& images, unsigned ref, cv::Mat& out) override;

  void denoiseOneGroup(unsigned ref, std::vector<cv::Mat>& out);
  // One worker's share: pixels [begin, end) of the output Y plane.
  void weightAverage(int ref, size_t begin, size_t end, cv::Mat& denoised);

 protected:
  // The group after its flows: warp every neighbour, average, rebuild the frame.
  void averageGroup(unsigned ref, std::vector<cv::Mat>& out);

  std::vector<cv::Mat> warp_buffers_;
  eMediaType media_type_ = kMediaVideo;
  cv::Mat prefiltered_;
};

}  // namespace lumo
