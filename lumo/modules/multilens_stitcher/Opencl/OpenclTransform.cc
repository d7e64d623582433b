/*
 * Holds the OpenCL C source for a sphere map and three remap kernels, and launches them on UMats.
 * Both entry points follow the same path: check the matrices, build the kernel by name, bind its
 * arguments in parameter order, then run one work item per output pixel. The output matrix is
 * never allocated here, and its size sets the launch size. No state is kept between calls.
 */
#include "multilens_stitcher/Opencl/OpenclTransform.h"

#include "logging/llog.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

// In getSphereMap row 0 is the pole (0, 0, 1) and the last row z = -1, while phi falls from 2 pi
// as x grows: on the equator, x = width / 4 gives (0, -1, 0). The samplers clamp the position
// first, so a point outside reads the edge pixel. At x = 2.25 column 2 weighs 0.75 and column 3
// weighs 0.25. `stretched` maps corners to corners: with 5 output and 3 map columns, x = 2 reads
// map column 1 and x = 4 column 2. Work items past the output size return without writing.
const char* kTransformSource = R"CLC(
__kernel void getSphereMap(__global float* map, int width, int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  float theta = (float)y * M_PI_F / (float)(height - 1);
  float phi = 2.0f * M_PI_F - (float)x * 2.0f * M_PI_F / (float)width;
  int i = (y * width + x) * 3;
  map[i] = sin(theta) * cos(phi);
  map[i + 1] = sin(theta) * sin(phi);
  map[i + 2] = cos(theta);
}

#define SLERP_00(NAME, T, N)                                                              \
inline void NAME(__global const T* img, int w, int h, float x, float y, float* o) {       \
  x = fmax(fmin(x, (float)(w - 1)), 0.0f);                                                \
  y = fmax(fmin(y, (float)(h - 1)), 0.0f);                                                \
  int x0 = (int)x, y0 = (int)y;                                                           \
  int x1 = min(x0 + 1, w - 1), y1 = min(y0 + 1, h - 1);                                   \
  float a = (float)x0 + 1.0f - x, b = (float)y0 + 1.0f - y;                               \
  float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;        \
  for (int k = 0; k < N; ++k)                                                             \
    o[k] = w00 * (float)img[(y0 * w + x0) * N + k] + w01 * (float)img[(y0 * w + x1) * N + k] \
         + w10 * (float)img[(y1 * w + x0) * N + k] + w11 * (float)img[(y1 * w + x1) * N + k]; \
}

SLERP_00(slerpFloatN_00, float, 2)
SLERP_00(slerpUchar1_00, uchar, 1)
SLERP_00(slerpUchar3_00, uchar, 3)

// The map stretched corner to corner over the output; a one-pixel output reads map row or
// column 0.
inline float2 stretched(__global const float* map, int x, int y, int outW, int outH, int mapW,
                        int mapH) {
  float mx = outW > 1 ? (float)x * (float)(mapW - 1) / (float)(outW - 1) : 0.0f;
  float my = outH > 1 ? (float)y * (float)(mapH - 1) / (float)(outH - 1) : 0.0f;
  float o[2];
  slerpFloatN_00(map, mapW, mapH, mx, my, o);
  return (float2)(o[0], o[1]);
}

#define GET_IMAGE_UCHAR(NAME, N, SAMPLER)                                                 \
__kernel void NAME(__global const uchar* src, __global uchar* dst, __global const float* map, \
                   int inW, int inH, int outW, int outH, int mapW, int mapH) {            \
  int x = get_global_id(0), y = get_global_id(1);                                         \
  if (x >= outW || y >= outH) return;                                                     \
  float2 uv = stretched(map, x, y, outW, outH, mapW, mapH);                               \
  float o[N];                                                                             \
  SAMPLER(src, inW, inH, uv.x * (float)(inW - 1), uv.y * (float)(inH - 1), o);            \
  for (int k = 0; k < N; ++k) dst[(y * outW + x) * N + k] = convert_uchar_sat(o[k]);      \
}

GET_IMAGE_UCHAR(kernel_getImage_uchar_01, 1, slerpUchar1_00)
GET_IMAGE_UCHAR(kernel_getImage_uchar3_01, 3, slerpUchar3_00)

__kernel void kernel_getImage_float2_00(__global const float* src, __global float* dst,
                                        __global const float* map, int inW, int inH, int outW,
                                        int outH, int mapW, int mapH) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outW || y >= outH) return;
  float2 p = stretched(map, x, y, outW, outH, mapW, mapH);
  float o[2];
  slerpFloatN_00(src, inW, inH, p.x, p.y, o);
  dst[(y * outW + x) * 2] = o[0];
  dst[(y * outW + x) * 2 + 1] = o[1];
}
)CLC";

// Gives a fresh kernel object per call, so arguments are not shared between calls. It is empty
// when the build fails or the name is unknown, which callers must test.
cv::ocl::Kernel createKernel(const char* name) {
  cv::ocl::ProgramSource source(kTransformSource);
  return cv::ocl::Kernel(name, source, "");
}

}  // namespace

// The caller allocates `map` as CV_32FC3 in the wanted size; the kernel fills it in place.
int openclTransform::opencl_getSphereMap(cv::UMat& map) {
  cv::ocl::Kernel k = createKernel("getSphereMap");
  if (k.empty()) {
    LLOG(E) << "lumo: Opencl Kernel Error:getSphereMap  Create Kernel  error!";
    return -2;
  }
  detail::KernelArgs args(k);
  // The kernel addresses pixels as (y * width + x) * 3 with no row step or offset, so a padded
  // matrix or a view would be written in the wrong places. Nothing is bound until shape and type
  // fit.
  if (detail::isWholeBuffer(map) && map.type() == CV_32FC3) {
    args.out(map).num(map.cols).num(map.rows);
  }
  if (!detail::isWholeBuffer(map) || map.type() != CV_32FC3 || !args.ok()) {
    LLOG(E) << "lumo: Opencl Kernel Error:getSphereMap  set arg  error!";
    return -3;
  }
  if (!detail::run2d(k, map.cols, map.rows)) {
    LLOG(E) << "lumo: Opencl Kernel Error :getSphereMap run error\n";
    return -4;
  }
  return 0;
}

// `dst` must arrive allocated with the type of `src`, since the kernel writes as many channels per
// pixel as it reads.
void openclTransform::getImage(const cv::UMat& src, cv::UMat& dst, const cv::UMat& map,
                               int mode, int normalised) {
  const char* name = nullptr;
  const char* runError = nullptr;
  // A normalised map is scaled by the source size less one: 1.0 in a 1920 pixel wide source reads
  // column 1919. The two-channel float kernel takes map values as pixel positions instead.
  if (mode == 0 && normalised == 1 && src.type() == CV_8UC1) {
    name = "kernel_getImage_uchar_01";
    runError = "lumo: Opencl Kernel Error : kernel_getImage_uchar_01  run error\n";
  } else if (mode == 0 && normalised == 1 && src.type() == CV_8UC3) {
    name = "kernel_getImage_uchar3_01";
    runError = "lumo: Opencl Kernel Error : kernel_getImage_uchar3_01  run error\n";
  } else if (mode == 0 && normalised == 0 && src.type() == CV_32FC2) {
    name = "kernel_getImage_float2_00";
    runError = "lumo: Opencl Kernel Error : kernel_getImage_float2_00  run error\n";
  } else {
    LLOG(E) << "lumo: getImage not supported type " << src.type() << " mode " << mode
            << " normalised " << normalised;
    return;
  }
  // All three buffers are indexed as tightly packed rows, so views are turned away before binding.
  if (!detail::isWholeBuffer(src) || !detail::isWholeBuffer(dst) ||
      !detail::isWholeBuffer(map) || map.type() != CV_32FC2) {
    LLOG(E) << "lumo: getImage needs whole continuous matrices, not views";
    return;
  }
  cv::ocl::Kernel k = createKernel(name);
  if (k.empty()) return;
  detail::KernelArgs args(k);
  // One chain serves the three kernels because they declare their parameters in the same order; a
  // change to one signature has to be made in all.
  args.in(src).out(dst).in(map).num(src.cols).num(src.rows).num(dst.cols).num(dst.rows)
      .num(map.cols).num(map.rows);
  if (!args.ok()) {
    LLOG(E) << "lumo: Opencl kernel set args error";
    return;
  }
  if (!detail::run2d(k, dst.cols, dst.rows)) LLOG(E) << runError;
}

}  // namespace stitcher_ostra
}  // namespace vlm
