// Resolves the AUTO options, checks accelerator and transfer pairs, and translates the stitcher
// options into the codes of lumo and the two-lens blender. Stateless; any thread, except
// QueryWidthHeightFromTexture (render thread).
#pragma once

#include <cstdint>
#include <utility>

#include "Algo/AccelerationBuffer.h"
#include "Resource/Id.h"
#include "Algo/AlgoTypes.h"
#include "Utils/lumo_types.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

namespace Oryol {
class Gfx;
}  // namespace Oryol

namespace zelrender {

class AlgoUtil {
 public:
  static ImageTransferType InferImageTransferAutoType();  // CVPIXELBUFFER
  static AlgoAccelType InferAlgoAccelAutoType();          // METAL
  // AHARDWAREBUFFER and CVPIXELBUFFER keep their kind; anything else is OPENGL.
  static AccelerationBuffer::Type InferAcceBufferType(ImageTransferType type);
  // VULKAN, METAL and OPENCL map to their back ends; anything else is the CPU.
  static lumo::eComputeType ConverAlgoType(AlgoAccelType type);
  static bool CheckAccelTypeCompatibility(AlgoAccelType accel, ImageTransferType transfer);
  // Values outside the tables are fatal checks.
  static lumo::StitchModeOfDIS ConvertStitchModeOfDIS(StitchModeOfDIS mode);
  static vlm::OPTFLOWTYPE ConvertOptFlowType(OpticalFlowType type);
  static vlm::SPEED ConvertSpeed(OpticalFlowResolutionLevel level);
  // The texture's (width, height); an invalid id is a fatal check.
  static std::pair<int32_t, int32_t> QueryWidthHeightFromTexture(const Oryol::Id& tex,
                                                                 Oryol::Gfx& gfx);
};

}  // namespace zelrender
