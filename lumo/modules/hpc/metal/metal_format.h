// The pixel formats, usages and modes of lumo's Metal wrappers, with their sizes and their
// platform values.
#pragma once

#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/mtl_types.h"

namespace lumo {

// Values are Metal's own pixel-format numbers.
enum class MetalPixelFormat : int32_t {
  kInvalid = 0,
  kA8Unorm = 1,
  kR8Unorm = 10,
  kR8Snorm = 12,
  kR8Uint = 13,
  kR8Sint = 14,
  kR16Unorm = 20,
  kR16Snorm = 22,
  kR16Uint = 23,
  kR16Sint = 24,
  kR16Float = 25,
  kRG8Unorm = 30,
  kRG8Snorm = 32,
  kRG8Uint = 33,
  kRG8Sint = 34,
  kR32Uint = 53,
  kR32Sint = 54,
  kR32Float = 55,
  kRG16Unorm = 60,
  kRG16Snorm = 62,
  kRG16Uint = 63,
  kRG16Sint = 64,
  kRG16Float = 65,
  kRGBA8Unorm = 70,
  kRGBA8Unorm_sRGB = 71,
  kRGBA8Snorm = 72,
  kRGBA8Uint = 73,
  kRGBA8Sint = 74,
  kBGRA8Unorm = 80,
  kBGRA8Unorm_sRGB = 81,
  kRGB10A2Unorm = 90,
  kRGB10A2Uint = 91,
  kRG11B10Float = 92,
  kRGB9E5Float = 93,
  kRG32Uint = 103,
  kRG32Sint = 104,
  kRG32Float = 105,
  kRGBA16Unorm = 110,
  kRGBA16Snorm = 112,
  kRGBA16Uint = 113,
  kRGBA16Sint = 114,
  kRGBA16Float = 115,
  kRGBA32Uint = 123,
  kRGBA32Sint = 124,
  kRGBA32Float = 125,
};

// Metal's usage bits; combinations are the sums (3 read and write, 6 write and render target).
enum class MetalTextureUsage : int32_t {
  kUnknown = 0,
  kShaderRead = 1,
  kShaderWrite = 2,
  kShaderReadWrite = 3,
  kRenderTarget = 4,
  kPixelFormatView = 16,
};

enum class MetalStorageMode : int32_t {
  kDefault = -1,
  kShared = 0,  // also any value that is not one of the others
  kManaged = 1,
  kPrivate = 2,
};

enum class MetalCPUCacheMode : int32_t {
  kDefault = -1,
  kDefaultCache = 0,  // also any value that is not one of the others
  kWriteCombined = 1,
};

enum class MetalDispatchType : int32_t {
  kSerial = 0,
  kConcurrent = 1,  // any value but 0
};

enum class MetalEdgeMode : int32_t {
  kZero = 0,
  kClamp = 1,  // any value but 0
};

// The platform's number for an accepted format; any other writes a system log line and
// gives MTLPixelFormatInvalid.
MTLPixelFormat GetMTLFormat(MetalPixelFormat format);
// Bytes per pixel of an accepted format, else 0.
int GetMetalFormatSize(MetalPixelFormat format);
// Bytes per pixel of a one-plane CoreVideo format the wrappers know, else 0.
int GetPixelBufferFormatSize(uint32_t cv_pixel_format);
// The platform usage of an accepted usage; any other writes a system log line and gives 0.
MTLTextureUsage GetMTLTextureUsage(MetalTextureUsage usage);

}  // namespace lumo
