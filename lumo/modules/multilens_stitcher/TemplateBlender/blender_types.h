// The type codes that configure a template blender: back end and frame format, output layout,
// sample bit depth and output projection. Plain enumerations over int, so that a caller's value
// without a name (a refused back end, an unknown layout) still travels and is refused where it
// is read.
#pragma once

namespace vlm {

enum BLENDERTYPE : int {
  BGR_CPU = 0,
  BGR_OPENCL = 2,
  NV12_CPU = 4,
  NV12_OPENCL = 7,
  YUV420P_CPU = 9,
  YUV420P_OPENCL = 11,
  RAW_CPU = 13,
  RAW_OPENCL = 15,
  NV12_METAL = 21,
};

// Output layout of one blender; 3, 4 and 7 make the template blender facade build two
// instances (one per eye).
enum PANOTYPE : int {
  PANO = 0,
  LEFT_EYE = 1,
  RIGHT_EYE = 2,
  STEREO_TOP_LEFT = 3,
  STEREO_TOP_RIGHT = 4,
  VR180_4LENS = 7,
  VR180 = 8,
};

// Sample bit depth of the input: 8, 10 or 12 bits (the last two in 16-bit samples).
enum BITTYPE : int {
  BIT8 = 0,
  BIT10 = 1,
  BIT12 = 2,
};

enum TRANSFORMTYPE : int {
  SPHERE = 0,  // equirectangular
  CUBE = 1,    // 3 x 2 cube faces
};

}  // namespace vlm
