// stillvane::StillvaneMapMetal: one lens's stabilisation flow map computed by the Metal kernel
// "CalcMap" on the process's default Metal context. Submit encodes and commits one dispatch and
// returns; Wait blocks until it ran and copies the map into the header given to Submit.
// One thread at a time; Submit and Wait in pairs.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "stillvane/stillvane_gpu_param.h"

namespace lumo {
class MetalBuffer;
class MetalCommandBuffer;
class MetalComputePipelineState;
class MetalContext;
class MetalTexture;
}  // namespace lumo

namespace stillvane {

// Orientation samples across one frame's readout.
constexpr int kReadoutSamples = 51;

class StillvaneMapMetal {
 public:
  // 0, or -1 without a context or when a resource cannot be made (logged).
  int Init(int width, int height);
  // `quats`: 51 orientations as (x, y, z, w) doubles. `map`: CV_32FC2, height x width,
  // contiguous rows. -1 (map never written) for a map of another size or a failed encoding.
  int Submit(const StillvaneGpuParam& param, const double* quats, cv::Mat& map);
  // 0 once the last successful submission's map is written; -1 when nothing was submitted
  // since the last failure or Wait, or the wait or download failed.
  int Wait();

 private:
  int submit(const StillvaneGpuParam& param, const double* quats, cv::Mat& map);

  std::shared_ptr<lumo::MetalContext> context_;
  std::shared_ptr<lumo::MetalComputePipelineState> pipeline_;
  std::shared_ptr<lumo::MetalTexture> mapTexture_;
  std::shared_ptr<lumo::MetalBuffer> paramBuffer_;
  std::shared_ptr<lumo::MetalBuffer> quatBuffer_;
  std::shared_ptr<lumo::MetalCommandBuffer> commandBuffer_;
  cv::Mat output_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace stillvane
