// Handing a frame group's images to the stitcher's blender: BGR images for RGB frames, luma
// planes otherwise (GPU luma planes for the CUDA blend type), as one still image or one video
// frame per lens, resetting the blender's temporal state when the video is not continuous.
//
// Runs on the thread that performs the stitch (the render thread, or the blender job's worker
// holding `blenderMutex_`) after SureInitBlender answered true; takes no lock of the stitcher.
#pragma once

#include <memory>
#include <vector>

#include "Algo/StitcherImpl.h"
#include "Utils/gpu_handles.h"

namespace zelrender {

// True when the images were handed over (or none had to be). `unused` is not read.
bool SetFrameToBlender(StitcherImpl& stitcher,
                       const std::shared_ptr<StitcherImpl::StitchInput>& input, bool unused,
                       const vlm::Timer* timer);

// One GPU-memory record per texture id of the input, in order.
std::vector<lumo::GpuMem> GetYFrameGpuMem(const std::shared_ptr<StitcherImpl::StitchInput>& input);

// Source-time gap above which the blender's temporal state is reset, by optical-flow type.
double FrameContinuityLimitMs(int opticalFlowType);

}  // namespace zelrender
