/*
 * Gives text for compute back ends and pixel formats, one independent switch for each. Neither
 * switch has a default label, so a value cast from outside the enumeration leaves the switch and
 * reaches the fallback return.
 */
#include "Utils/lumo_types.h"

namespace lumo {

std::ostream& operator<<(std::ostream& os, eComputeType type) {
  switch (type) {
    case CPU:
      return os << "cpu";
    case SIMD:
      return os << "simd";
    case METAL:
      return os << "metal";
    case OPENCL:
      return os << "opencl";
    case CUDA:
      return os << "cuda";
    case OPENGL:
      return os << "opengl";
    case VULKAN:
      return os << "vulkan";
  }
  // For example 0 or 8, just outside CPU and VULKAN.
  return os << "unknown";
}

std::string PixelFormat2Str(ePixelFormat format) {
  switch (format) {
    case RGB24:
      return "RGB24";
    case BGR24:
      return "BGR24";
    case BGRA32:
      return "BGRA32";
    case RGBA32:
      return "RGBA32";
    case YUV444:
      return "YUV444";
    case YUV420:
      return "YUV420";
    case YV12:
      return "YV12";
    case NV12:
      return "NV12";
    case NV21:
      return "NV21";
    case GRAY:
      return "GRAY";
  }
  return "UNKNOWN";
}

}  // namespace lumo
