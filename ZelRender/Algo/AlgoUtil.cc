/*
 * Maps the effect options onto buffer kinds and library codes through fixed tables, plus one size
 * query on the engine. The mappings do not resolve AUTO themselves, so the two Infer functions
 * come first: left unresolved, AUTO turns into an OPENGL buffer or the CPU back end. The pair they
 * give, METAL with CVPIXELBUFFER, passes the compatibility check.
 */
#include "Algo/AlgoUtil.h"

#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

ImageTransferType AlgoUtil::InferImageTransferAutoType() {
  return ImageTransferType::CVPIXELBUFFER;
}

AlgoAccelType AlgoUtil::InferAlgoAccelAutoType() { return AlgoAccelType::METAL; }

AccelerationBuffer::Type AlgoUtil::InferAcceBufferType(ImageTransferType type) {
  switch (type) {
    case ImageTransferType::AHARDWAREBUFFER: return AccelerationBuffer::Type::AHARDWAREBUFFER;
    case ImageTransferType::CVPIXELBUFFER: return AccelerationBuffer::Type::CVPIXELBUFFER;
    // Both CPUMEM and an unresolved AUTO land here.
    default: return AccelerationBuffer::Type::OPENGL;
  }
}

lumo::eComputeType AlgoUtil::ConverAlgoType(AlgoAccelType type) {
  static const lumo::eComputeType kByAccel[] = {lumo::VULKAN, lumo::METAL, lumo::OPENCL};
  const int32_t value = static_cast<int32_t>(type);
  // The table follows the enum's numbering from VULKAN = 1, so METAL = 2 reads entry 1. Reordering
  // either one breaks the mapping; AUTO (0) and CPU (10) fall outside it.
  if (value >= 1 && value <= 3) return kByAccel[value - 1];
  return lumo::CPU;
}

bool AlgoUtil::CheckAccelTypeCompatibility(AlgoAccelType accel, ImageTransferType transfer) {
  switch (accel) {
    case AlgoAccelType::CPU:
      return transfer != ImageTransferType::AHARDWAREBUFFER &&
             transfer != ImageTransferType::CVPIXELBUFFER;
    case AlgoAccelType::METAL: return transfer != ImageTransferType::AHARDWAREBUFFER;
    case AlgoAccelType::VULKAN: return transfer != ImageTransferType::CVPIXELBUFFER;
    // The strictest case: even an AUTO transfer is refused here, though the other accelerators
    // accept it.
    case AlgoAccelType::OPENCL: return transfer == ImageTransferType::CPUMEM;
    default: return true;
  }
}

lumo::StitchModeOfDIS AlgoUtil::ConvertStitchModeOfDIS(StitchModeOfDIS mode) {
  const int32_t value = static_cast<int32_t>(mode);
  LCHECK(value == 0 || value == 1) << "StitchModeOfDIS not support " << value;
  // The number is kept as it is, so both enums must use the same codes. The source enum names no
  // values, which leaves the range check above as the only filter.
  return static_cast<lumo::StitchModeOfDIS>(value);
}

vlm::OPTFLOWTYPE AlgoUtil::ConvertOptFlowType(OpticalFlowType type) {
  switch (type) {
    case OpticalFlowType::DYNAMICSTITCH: return vlm::DYNAMIC_STITCHER;
    case OpticalFlowType::DISFLOW: return vlm::FDS;
  }
  LCHECK(false) << "OpticalFlowType not support " << static_cast<int32_t>(type);
  return vlm::DYNAMIC_STITCHER;
}

vlm::SPEED AlgoUtil::ConvertSpeed(OpticalFlowResolutionLevel level) {
  const int32_t value = static_cast<int32_t>(level);
  LCHECK(value >= 0 && value <= 2) << "OpticalFlowResolutionLevel not support " << value;
  // Also relies on equal numbering, unlike ConvertOptFlowType, which maps by name.
  return static_cast<vlm::SPEED>(value);
}

std::pair<int32_t, int32_t> AlgoUtil::QueryWidthHeightFromTexture(const Oryol::Id& tex,
                                                                  Oryol::Gfx& gfx) {
  LCHECK(tex.IsValid());
  const Oryol::TextureSetup setup = gfx.QueryTextureSetup(tex);
  return {setup.Width, setup.Height};
}

}  // namespace zelrender
