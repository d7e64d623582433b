// The enumerations shared across lumo: compute back ends, pixel layouts of a cv::Mat frame,
// and the YUV matrix and value range of the colour conversions.
#pragma once

#include <ostream>
#include <string>

namespace lumo {

enum eComputeType : int {
  CPU = 1,
  SIMD = 2,
  METAL = 3,
  OPENCL = 4,
  CUDA = 5,
  OPENGL = 6,
  VULKAN = 7,
};

// Prints "cpu", "simd", ... ; any other value prints "unknown".
std::ostream& operator<<(std::ostream& os, eComputeType type);

enum ePixelFormat : int {
  RGB24 = 1,
  BGR24 = 2,
  BGRA32 = 3,
  RGBA32 = 4,
  YUV444 = 5,
  YUV420 = 6,  // planar 4:2:0, U plane before V plane
  YV12 = 7,    // planar 4:2:0, V before U
  NV12 = 8,    // Y plane, then interleaved U, V pairs
  NV21 = 9,    // Y plane, then interleaved V, U pairs
  GRAY = 10,
};

// The enumerator's name ("RGB24", ...); any other value gives "UNKNOWN".
std::string PixelFormat2Str(ePixelFormat format);

// YUV matrix.
enum eYuvEnc : int {
  BT601 = 0,
  BT709 = 1,
};

// Value range of the YUV (and grey) side.
enum eColorRange : int {
  FULL = 0,   // Y 0..255, U and V 0..255 around 128
  VIDEO = 1,  // Y 16..235, U and V 16..240 around 128
};

}  // namespace lumo
