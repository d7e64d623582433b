// The option vocabulary of the GPU effect handles and the two-lens stitcher: image transfer,
// accelerator, copy mode, colour-enhancement mode and version, and the optical-flow choices.
// Printers write the names below; a value outside its table is a fatal check.
#pragma once

#include <cstdint>
#include <ostream>

namespace zelrender {

enum class ImageTransferType : int32_t {
  AUTO = 0,
  AHARDWAREBUFFER = 1,
  CVPIXELBUFFER = 2,
  CPUMEM = 10,
};

enum class AlgoAccelType : int32_t {
  AUTO = 0,
  VULKAN = 1,
  METAL = 2,
  OPENCL = 3,
  CPU = 10,
};

enum class CopyMode : int32_t {
  NONE = 0,
  DIRECTLY_COPY = 1,      // a buffer queue of capacity 1
  DOUBLEBUFFER_COPY = 2,  // a buffer queue of capacity 2
};

enum class TessvinMode : int32_t {
  NONE = 0,
  HDR_DENOISE = 1,
  HDR = 2,
  DENOISE = 3,
};

enum class TessvinVersion : int32_t {
  V1 = 1,
  V2 = 2,
};

enum class OpticalFlowType : int32_t {
  DYNAMICSTITCH = 0,  // the blender's block-matching dynamic stitcher
  DISFLOW = 1,        // DIS-based optical flow
};

// Handed to the blender unchanged: 0 or 1.
enum class StitchModeOfDIS : int32_t {};

// The blender's speed preset: 0, 1 or 2.
enum class OpticalFlowResolutionLevel : int32_t {};

std::ostream& operator<<(std::ostream& os, ImageTransferType type);
std::ostream& operator<<(std::ostream& os, AlgoAccelType type);
std::ostream& operator<<(std::ostream& os, CopyMode mode);
std::ostream& operator<<(std::ostream& os, TessvinMode mode);
std::ostream& operator<<(std::ostream& os, TessvinVersion version);
std::ostream& operator<<(std::ostream& os, OpticalFlowType type);

}  // namespace zelrender
