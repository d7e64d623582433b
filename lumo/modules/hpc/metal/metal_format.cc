/*
 * Checks lumo's format and usage values and converts them to Metal's, and gives the bytes per
 * pixel of Metal and CoreVideo formats. The size table doubles as the list of accepted formats:
 * GetMTLFormat refuses whatever has size 0 there. A format added to the table is therefore
 * accepted for conversion as well.
 */
#include "metal/metal_format.h"

#include "platform/system/ns_log.h"

namespace lumo {

int GetMetalFormatSize(MetalPixelFormat format) {
  switch (static_cast<int32_t>(format)) {
    case 1:
    case 10: case 12: case 13: case 14:
      return 1;
    case 20: case 22: case 23: case 24: case 25:
    case 30: case 32: case 33: case 34:
      return 2;
    case 53: case 54: case 55:
    case 60: case 62: case 63: case 64: case 65:
    case 70: case 71: case 72: case 73: case 74:
    case 80: case 81:
    case 90: case 91: case 92: case 93:
      return 4;
    case 103: case 104: case 105:
    case 110: case 112: case 113: case 114: case 115:
      return 8;
    case 123: case 124: case 125:
      return 16;
    default:
      return 0;
  }
}

MTLPixelFormat GetMTLFormat(MetalPixelFormat format) {
  if (GetMetalFormatSize(format) == 0) {
    // The value is printed unsigned, so a format of -1 shows as 4294967295.
    NSLog("Convert MetalPixelFormat err: case %u NOT implemented",
          static_cast<unsigned>(static_cast<int32_t>(format)));
    return MTLPixelFormatInvalid;
  }
  return static_cast<MTLPixelFormat>(static_cast<int32_t>(format));
}

MTLTextureUsage GetMTLTextureUsage(MetalTextureUsage usage) {
  const int32_t value = static_cast<int32_t>(usage);
  // The values are sums of usage bits: 6 is write (2) plus render target (4) and passes, while 8
  // is refused. 0 passes without a log line and gives the same result as a refused value.
  const bool accepted = (value >= 0 && value <= 7) || (value >= 16 && value <= 20) || value == 22 ||
                        value == 23;
  if (!accepted) {
    NSLog("Convert MetalTextureUsage err: case %u NOT implemented", static_cast<unsigned>(value));
    return MTLTextureUsageUnknown;
  }
  return static_cast<MTLTextureUsage>(value);
}

int GetPixelBufferFormatSize(uint32_t cv_pixel_format) {
  switch (cv_pixel_format) {
    case kCVPixelFormatType_OneComponent8:
      return 1;
    case kCVPixelFormatType_OneComponent16Half:
    case kCVPixelFormatType_TwoComponent8:
      return 2;
    case kCVPixelFormatType_OneComponent32Float:
    case kCVPixelFormatType_TwoComponent16Half:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
      return 4;
    case kCVPixelFormatType_TwoComponent32Float:
    case kCVPixelFormatType_64RGBAHalf:
      return 8;
    case kCVPixelFormatType_128RGBAFloat:
      return 16;
    // Two-plane 4:2:0 formats end here too, as their planes have different pixel sizes.
    default:
      return 0;
  }
}

}  // namespace lumo
