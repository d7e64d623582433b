/*
 * Holds the OpenCL C source for logo placement and blending, split into samplers and the kernels
 * that call them; the two texts only compile when joined in that order. getSphereMap_4Channel
 * writes a direction per map cell, getRotMaskAndMap turns directions into a coverage mask and logo
 * coordinates, and the kernel_postLogo kernels read both to blend pixels. Buffers are indexed as y
 * * width + x from their start, so rows must be unpadded. Each kernel first returns for work items
 * beyond the real size, which lets a launch be rounded up to whole groups.
 */
#include "logo/logo_ocl_kernels.h"

namespace vlm {
namespace OpenCL_kernel {

// BILINEAR_WEIGHTS expects x, y, ix and iy in scope, with x and y already brought into range. Its
// ratios belong to the nearer cell: x = 2.25, y = 1.5 gives ratioX = 0.75 and ratioY = 0.5, so w00
// = 0.375, w01 = 0.125 (next column), w10 = 0.375 (next row) and w11 = 0.125. slerpFloat2_10 wraps
// columns, so at width 400 an x of 399.5 mixes columns 399 and 0; the _00 samplers clamp both
// axes, because a logo's edges do not join. The result array needs room for one float per channel.
const char* const str_OCLProgram1 = R"CLC(
#define BILINEAR_WEIGHTS                                      \
  float ratioX = 1.0f - x + ix, ratioY = 1.0f - y + iy;       \
  float w00 = ratioX * ratioY;                                \
  float w01 = ratioY - ratioX * ratioY;                       \
  float w10 = ratioX - ratioX * ratioY;                       \
  float w11 = 1.0f - ratioX - ratioY + ratioX * ratioY;

inline void slerpFloat2_10(__global const float* src, float x, float y, float* result,
                           int width, int height) {
  if (x < 0.0f) x = fmod(x, (float)width) + width;
  else if (x >= width) x = fmod(x, (float)width);
  y = clamp(y, 0.0f, (float)(height - 1));
  int ix = (int)x, iy = (int)y;
  int nx = ix + 1;
  if (nx >= width) nx -= width;
  int ny = min(iy + 1, height - 1);
  BILINEAR_WEIGHTS
  for (int c = 0; c < 2; ++c) {
    result[c] = w00 * src[(iy * width + ix) * 2 + c] + w01 * src[(iy * width + nx) * 2 + c] +
                w10 * src[(ny * width + ix) * 2 + c] + w11 * src[(ny * width + nx) * 2 + c];
  }
}

#define DEFINE_SLERP_00(NAME, T, CN)                                                        \
  inline void NAME(__global const T* src, float x, float y, float* result, int width,       \
                   int height) {                                                            \
    x = clamp(x, 0.0f, (float)(width - 1));                                                 \
    y = clamp(y, 0.0f, (float)(height - 1));                                                \
    int ix = (int)x, iy = (int)y;                                                           \
    int nx = min(ix + 1, width - 1), ny = min(iy + 1, height - 1);                          \
    BILINEAR_WEIGHTS                                                                        \
    for (int c = 0; c < CN; ++c) {                                                          \
      result[c] = w00 * src[(iy * width + ix) * CN + c] + w01 * src[(iy * width + nx) * CN + c] + \
                  w10 * src[(ny * width + ix) * CN + c] + w11 * src[(ny * width + nx) * CN + c];  \
    }                                                                                       \
  }

DEFINE_SLERP_00(slerpFloat_00, float, 1)
DEFINE_SLERP_00(slerpUchar_00, uchar, 1)
DEFINE_SLERP_00(slerpUchar2_00, uchar, 2)
DEFINE_SLERP_00(slerpUchar3_00, uchar, 3)
)CLC";

// getNNMask ORs the four cells around a pixel, and the negated uv test then rejects NaN and points
// off the logo. DEFINE_POSTLOGO leaves its last two arguments empty for uchar; for ushort they add
// a bitAlpha parameter and factor, passed as macros because a bare comma would split the argument
// list. imgOffIdx counts pixels, as the channel factor is applied afterwards. The added 0.5 makes
// the saturating, truncating conversion round: logo 200, alpha 0.25 and old 100 give 125.5, stored
// as 125. Unlike the CPU painter, the logo sample keeps its fraction here.
const char* const str_OCLProgram2 = R"CLC(
__kernel void getSphereMap_4Channel(__global float* map, int width, int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int index = y * width + x;
  float theta = y * M_PI_F / (height - 1);
  float phi = 2.0f * M_PI_F - x * 2.0f * M_PI_F / width;
  map[4 * index] = sin(theta) * cos(phi);
  map[4 * index + 1] = sin(theta) * sin(phi);
  map[4 * index + 2] = cos(theta);
  map[4 * index + 3] = 0.0f;
}

__kernel void getRotMaskAndMap(__global const float* rotation, __global uchar* logoMask,
                               __global float* logoMap, __global const float* sphereMap,
                               int logoMapWidth, int logoMapHeight, float logoBottomX,
                               float logoBottomY, float maxZ) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= logoMapWidth || y >= logoMapHeight) return;
  int idx = y * logoMapWidth + x;
  float px = sphereMap[4 * idx], py = sphereMap[4 * idx + 1], pz = sphereMap[4 * idx + 2];
  float rx = rotation[0] * px + rotation[1] * py + rotation[2] * pz;
  float ry = rotation[3] * px + rotation[4] * py + rotation[5] * pz;
  float rz = rotation[6] * px + rotation[7] * py + rotation[8] * pz;
  if (rz <= maxZ) {
    float bottomX = -ry / rz, bottomY = -rx / rz;
    if (fabs(bottomX) <= logoBottomX && fabs(bottomY) <= logoBottomY) logoMask[idx] = 255;
    logoMap[2 * idx] = (bottomX + logoBottomX) * 0.5f / logoBottomX;
    logoMap[2 * idx + 1] = (bottomY + logoBottomY) * 0.5f / logoBottomY;
  }
}

inline uchar getNNMask(__global const uchar* mask, float x, float y, int maskWidth,
                       int maskHeight) {
  int ix = (int)x, iy = (int)y, nx = (int)(x + 1), ny = (int)(y + 1);
  if (nx >= maskWidth) nx = 0;
  if (ny >= maskHeight) ny = maskHeight - 1;
  return mask[iy * maskWidth + ix] | mask[iy * maskWidth + nx] | mask[ny * maskWidth + ix] |
         mask[ny * maskWidth + nx];
}

#define DEFINE_POSTLOGO(NAME, T, CN, SLERP, CONVERT, BIT_PARAM, BIT_FACTOR)                   \
  __kernel void NAME(__global T* image, __global const uchar* logoImage,                      \
                     __global const float* logoAlpha, __global const float* logoMap,          \
                     __global const uchar* logoMask, int width, int height, int logoMapWidth, \
                     int logoMapHeight, int logoWidth, int logoHeight, float wRatio,          \
                     float hRatio, int imgOffIdx BIT_PARAM) {                                 \
    int x = get_global_id(0), y = get_global_id(1);                                           \
    if (x >= width || y >= height) return;                                                    \
    float yy = y * hRatio, xx = x * wRatio;                                                   \
    if (getNNMask(logoMask, xx, yy, logoMapWidth, logoMapHeight) == 0) return;                \
    float uv[2];                                                                              \
    slerpFloat2_10(logoMap, xx, yy, uv, logoMapWidth, logoMapHeight);                         \
    if (!(uv[0] >= 0.0f && uv[0] <= 1.0f && uv[1] >= 0.0f && uv[1] <= 1.0f)) return;          \
    float logoX = uv[0] * (logoWidth - 1), logoY = uv[1] * (logoHeight - 1);                  \
    float logo[CN];                                                                           \
    SLERP(logoImage, logoX, logoY, logo, logoWidth, logoHeight);                              \
    float a[1];                                                                               \
    slerpFloat_00(logoAlpha, logoX, logoY, a, logoWidth, logoHeight);                         \
    int idx = imgOffIdx + y * width + x;                                                      \
    for (int c = 0; c < CN; ++c) {                                                            \
      float old = image[idx * CN + c];                                                        \
      image[idx * CN + c] = CONVERT(logo[c] BIT_FACTOR * a[0] + old * (1.0f - a[0]) + 0.5f);  \
    }                                                                                         \
  }

DEFINE_POSTLOGO(kernel_postLogo_uchar, uchar, 1, slerpUchar_00, convert_uchar_sat, , )
DEFINE_POSTLOGO(kernel_postLogo_uchar2, uchar, 2, slerpUchar2_00, convert_uchar_sat, , )
DEFINE_POSTLOGO(kernel_postLogo_uchar3, uchar, 3, slerpUchar3_00, convert_uchar_sat, , )
#define WITH_BIT_ALPHA , int bitAlpha
#define TIMES_BIT_ALPHA * bitAlpha
DEFINE_POSTLOGO(kernel_postLogo_ushort, ushort, 1, slerpUchar_00, convert_ushort_sat,
                WITH_BIT_ALPHA, TIMES_BIT_ALPHA)
DEFINE_POSTLOGO(kernel_postLogo_ushort2, ushort, 2, slerpUchar2_00, convert_ushort_sat,
                WITH_BIT_ALPHA, TIMES_BIT_ALPHA)
DEFINE_POSTLOGO(kernel_postLogo_ushort3, ushort, 3, slerpUchar3_00, convert_ushort_sat,
                WITH_BIT_ALPHA, TIMES_BIT_ALPHA)
)CLC";

}  // namespace OpenCL_kernel
}  // namespace vlm
