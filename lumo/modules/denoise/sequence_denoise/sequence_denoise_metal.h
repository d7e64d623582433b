// The Metal back end of the multi-frame denoise: the flows stay on the CPU; the warp and the
// weighted average of a whole frame are one compute pass (kernel weightAverage_N, rounding to
// nearest) over a ring of N luma textures kept in window order. While a pass runs the CPU
// computes the flows of the next one.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "metal/metal_context.h"
#include "sequence_denoise/sequence_denoise_base.h"

namespace lumo {

class sequenceDenoiseMetal : public sequenceDenoiseBase {
 public:
  sequenceDenoiseMetal() = default;
  ~sequenceDenoiseMetal() override;

  // Window sizes 5, 7, 8 and 9 (the kernels the source declares).
  aError init(int width, int height, eMediaType type) override;
  aError denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) override;
  // Exactly N images, and only while no stream is queued.
  aError denoiseImage(std::vector<cv::Mat>& images, unsigned ref, cv::Mat& out) override;

  // The encoded pass for reference position ref, not committed; empty on failure.
  std::shared_ptr<MetalCommandBuffer> ConfigWeightAverage(unsigned ref);
  // Appends one frame; with new_small_luma the small-frame queue moves on to the next window
  // while the pass runs. -30 (and nothing appended) when the pass cannot be encoded.
  aError denoiseOneGroup(unsigned ref, std::vector<cv::Mat>& out, const cv::Mat* new_small_luma);

 protected:
  // Puts the frame's Y plane at the newest end of the ring.
  void UploadToRing(const cv::Mat& yuv);
  // The flows of every position but ref, in order, into the flow textures.
  void UploadFlows(unsigned ref);

  cv::Mat result_;
  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> pipeline_;
  std::vector<std::shared_ptr<MetalTexture>> flow_textures_;
  std::deque<std::shared_ptr<MetalTexture>> noise_ring_;
  cv::Rect luma_rect_;
  std::shared_ptr<MetalTexture> denoise_texture_;
  std::shared_ptr<MetalBuffer> weight_buffer_;
  std::shared_ptr<MetalBuffer> ref_buffer_;
  int filled_ = 0;
};

}  // namespace lumo
