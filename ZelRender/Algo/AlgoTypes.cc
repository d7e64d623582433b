/*
 * Writes option values as their enumerator names. Each printer returns from inside its switch, so
 * only a number without a case reaches the check below it. The switches have no default label,
 * which lets compilers warn when a new enumerator lacks a case.
 */
#include "Algo/AlgoTypes.h"

#include "logging/llog.h"

namespace zelrender {

std::ostream& operator<<(std::ostream& os, ImageTransferType type) {
  switch (type) {
    case ImageTransferType::AUTO: return os << "AUTO";
    case ImageTransferType::AHARDWAREBUFFER: return os << "AHARDWAREBUFFER";
    case ImageTransferType::CVPIXELBUFFER: return os << "CVPIXELBUFFER";
    case ImageTransferType::CPUMEM: return os << "CPUMEM";
  }
  // The values 3 to 9, in the gap before CPUMEM = 10, also end here. The cast is needed to print
  // the number, as a scoped enum does not convert to an integer by itself.
  LCHECK(false) << "ImageTransferType not support " << static_cast<int32_t>(type);
  return os;
}

std::ostream& operator<<(std::ostream& os, AlgoAccelType type) {
  switch (type) {
    // AUTO is printed as it stands; to log the accelerator really used, resolve it through
    // AlgoUtil first.
    case AlgoAccelType::AUTO: return os << "AUTO";
    case AlgoAccelType::VULKAN: return os << "VULKAN";
    case AlgoAccelType::METAL: return os << "METAL";
    case AlgoAccelType::OPENCL: return os << "OPENCL";
    case AlgoAccelType::CPU: return os << "CPU";
  }
  LCHECK(false) << "AlgoAccelType not support " << static_cast<int32_t>(type);
  return os;
}

std::ostream& operator<<(std::ostream& os, CopyMode mode) {
  switch (mode) {
    case CopyMode::NONE: return os << "NONE";
    case CopyMode::DIRECTLY_COPY: return os << "DIRECTLY_COPY";
    case CopyMode::DOUBLEBUFFER_COPY: return os << "DOUBLEBUFFER_COPY";
  }
  LCHECK(false) << "CopyMode not support " << static_cast<int32_t>(mode);
  return os;
}

std::ostream& operator<<(std::ostream& os, TessvinMode mode) {
  switch (mode) {
    case TessvinMode::NONE: return os << "NONE";
    case TessvinMode::HDR_DENOISE: return os << "HDR_DENOISE";
    case TessvinMode::HDR: return os << "HDR";
    case TessvinMode::DENOISE: return os << "DENOISE";
  }
  LCHECK(false) << "TessvinMode not support " << static_cast<int32_t>(mode);
  return os;
}

std::ostream& operator<<(std::ostream& os, TessvinVersion version) {
  // Numbering starts at 1, so a zero-initialised version is fatal here, whereas a zero
  // OpticalFlowType prints as DYNAMICSTITCH.
  switch (version) {
    case TessvinVersion::V1: return os << "V1";
    case TessvinVersion::V2: return os << "V2";
  }
  LCHECK(false) << "TessvinVersion not support " << static_cast<int32_t>(version);
  return os;
}

std::ostream& operator<<(std::ostream& os, OpticalFlowType type) {
  switch (type) {
    case OpticalFlowType::DYNAMICSTITCH: return os << "DYNAMICSTITCH";
    case OpticalFlowType::DISFLOW: return os << "DISFLOW";
  }
  LCHECK(false) << "OpticalFlowType not support " << static_cast<int32_t>(type);
  return os;
}

}  // namespace zelrender
