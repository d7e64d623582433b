#include "multilens_stitcher/Opencl/OpenclDewarp.h"

#include <vector>

#include "lens/lens_type.h"
#include "logging/llog.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

const char* kDewarpSource = R"CLC(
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

SLERP_00(opencl_slerpFloat2_00, float, 2)
SLERP_00(opencl_slerpUchar1_00, uchar, 1)
SLERP_00(opencl_slerpUchar2_00, uchar, 2)
SLERP_00(opencl_slerpUchar3_00, uchar, 3)
SLERP_00(opencl_slerpUshort1_00, ushort, 1)
SLERP_00(opencl_slerpUshort2_00, ushort, 2)
SLERP_00(opencl_slerpUshort3_00, ushort, 3)

// Wrap x, clamp y.
inline void opencl_slerpFloat2_10(__global const float* img, int w, int h, float x, float y,
                                  float* o) {
  if (x < 0) x = fmod(x, (float)w) + (float)w;
  else if (x >= (float)w) x = fmod(x, (float)w);
  if (!(x < (float)w)) x = 0.0f;
  y = fmax(fmin(y, (float)(h - 1)), 0.0f);
  int x0 = (int)x, y0 = (int)y;
  int x1 = (x0 + 1 == w) ? 0 : x0 + 1, y1 = min(y0 + 1, h - 1);
  float a = (float)x0 + 1.0f - x, b = (float)y0 + 1.0f - y;
  float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  for (int k = 0; k < 2; ++k)
    o[k] = w00 * img[(y0 * w + x0) * 2 + k] + w01 * img[(y0 * w + x1) * 2 + k]
         + w10 * img[(y1 * w + x0) * 2 + k] + w11 * img[(y1 * w + x1) * 2 + k];
}

inline float2 mapValue(__global const float* map, int x, int y, int outW, int outH, int mapW,
                       int mapH) {
  if (mapW * mapH == outW * outH) {
    int i = (y * outW + x) * 2;
    return (float2)(map[i], map[i + 1]);
  }
  float o[2];
  opencl_slerpFloat2_00(map, mapW, mapH, (float)(x * mapW) / (float)outW,
                        (float)(y * mapH) / (float)outH, o);
  return (float2)(o[0], o[1]);
}

#define MAP_KERNEL(NAME, T, N, SAMPLER, CONVERT)                                          \
__kernel void NAME(__global const T* in, __global T* out, __global const float* map,       \
                   int mapIndex, int inW, int inH, int outW, int outH, int mapW, int mapH) { \
  int x = get_global_id(0), y = get_global_id(1);                                         \
  if (x >= outW || y >= outH) return;                                                     \
  float2 uv = mapValue(map + (size_t)mapIndex * mapW * mapH * 2, x, y, outW, outH, mapW, mapH); \
  float o[N];                                                                             \
  SAMPLER(in, inW, inH, uv.x * inW, uv.y * inH, o);                                       \
  for (int k = 0; k < N; ++k) out[(y * outW + x) * N + k] = CONVERT(o[k] + 0.5f);         \
}

MAP_KERNEL(kernel_mapImageNorm_uchar1, uchar, 1, opencl_slerpUchar1_00, convert_uchar_sat)
MAP_KERNEL(kernel_mapImageNorm_uchar2, uchar, 2, opencl_slerpUchar2_00, convert_uchar_sat)
MAP_KERNEL(kernel_mapImageNorm_uchar3, uchar, 3, opencl_slerpUchar3_00, convert_uchar_sat)
MAP_KERNEL(kernel_mapImageNorm_ushort1, ushort, 1, opencl_slerpUshort1_00, convert_ushort_sat)
MAP_KERNEL(kernel_mapImageNorm_ushort2, ushort, 2, opencl_slerpUshort2_00, convert_ushort_sat)
MAP_KERNEL(kernel_mapImageNorm_ushort3, ushort, 3, opencl_slerpUshort3_00, convert_ushort_sat)

#define MAP_KERNEL_SCALED(NAME, N, SAMPLER)                                               \
__kernel void NAME(__global const ushort* in, __global uchar* out, __global const float* map, \
                   int mapIndex, float alpha, int inW, int inH, int outW, int outH, int mapW, \
                   int mapH) {                                                            \
  int x = get_global_id(0), y = get_global_id(1);                                         \
  if (x >= outW || y >= outH) return;                                                     \
  float2 uv = mapValue(map + (size_t)mapIndex * mapW * mapH * 2, x, y, outW, outH, mapW, mapH); \
  float o[N];                                                                             \
  SAMPLER(in, inW, inH, uv.x * inW, uv.y * inH, o);                                       \
  for (int k = 0; k < N; ++k) out[(y * outW + x) * N + k] = convert_uchar_sat(o[k] * alpha + 0.5f); \
}

MAP_KERNEL_SCALED(kernel_mapImageNorm_ushort1_uchar1, 1, opencl_slerpUshort1_00)
MAP_KERNEL_SCALED(kernel_mapImageNorm_ushort2_uchar2, 2, opencl_slerpUshort2_00)
MAP_KERNEL_SCALED(kernel_mapImageNorm_ushort3_uchar3, 3, opencl_slerpUshort3_00)

__kernel void getAlphaIndex(__global const float* alpha, __global uchar* index, int outW,
                            int outH, int n) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outW || y >= outH) return;
  uint v = 0;
  for (int k = 0; k < n && k < 8; ++k) {
    if (alpha[(size_t)k * outW * outH + y * outW + x] > 0.0f) v |= 1u << k;
  }
  index[y * outW + x] = (uchar)v;
}

inline float cl_fov2Radius(float t, float c0, float c1, float c2, float c3, float c4) {
  float t2 = t * t;
  return c0 + c1 * t + c2 * t2 + c3 * t2 * t + c4 * t2 * t2;
}

// Lens-frame angles of grid pixel (X, Y); rows spaced by pi / rowDiv.
inline void lensAngles(__global const float* rot, int X, int Y, int outW, float rowDiv,
                       float* theta, float* phi) {
  float t1 = (float)Y * M_PI_F / rowDiv;
  float p1 = 2.0f * M_PI_F - (float)X * 2.0f * M_PI_F / (float)outW;
  float dx = sin(t1) * cos(p1), dy = sin(t1) * sin(p1), dz = cos(t1);
  float x = rot[0] * dx + rot[1] * dy + rot[2] * dz;
  float y = rot[3] * dx + rot[4] * dy + rot[5] * dz;
  float z = rot[6] * dx + rot[7] * dy + rot[8] * dz;
  float n = sqrt(x * x + y * y + z * z);
  *theta = acos(z / n) * (180.0f / M_PI_F);
  *phi = atan2(y / n, x / n);
}

__kernel void getMapNorm2(__global float* mapImage, __global const float* rot, float cx,
                          float cy, int width, int height, float ratioRDE, int roiX, int roiY,
                          int roiW, int roiH, int outW, int outH, float showFov, float c0,
                          float c1, float c2, float c3, float c4) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= roiW || y >= roiH) return;
  float theta, phi;
  lensAngles(rot, x + roiX, y + roiY, outW, (float)(outH - 1), &theta, &phi);
  if (!(theta <= showFov / 2.0f && theta >= 0.0f)) return;
  float r = ratioRDE * cl_fov2Radius(theta, c0, c1, c2, c3, c4);
  float u = (r * cos(phi) + cx) / (float)width, v = (r * sin(phi) + cy) / (float)height;
  int i = (y * roiW + x) * 2;
  if (u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f) {
    mapImage[i] = u;
    mapImage[i + 1] = v;
  } else {
    mapImage[i] = 0.0f;
    mapImage[i + 1] = 0.0f;
  }
}

__kernel void getMapNorm3(__global float* mapImage, __global uchar* mapMask,
                          __global const float* rot, float cx, float cy, int width, int height,
                          float ratioRDE, int roiX, int roiY, int roiW, int roiH, int outW,
                          int outH, float showFov, float c0, float c1, float c2, float c3,
                          float c4) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= roiW || y >= roiH) return;
  float theta, phi;
  lensAngles(rot, x + roiX, y + roiY, outW, (float)outH, &theta, &phi);
  int i = y * roiW + x;
  float u = 0.0f, v = 0.0f;
  uchar m = 0;
  if (theta <= showFov / 2.0f && theta >= 0.0f) {
    float r = ratioRDE * cl_fov2Radius(theta, c0, c1, c2, c3, c4);
    float pu = (r * cos(phi) + cx) / (float)width, pv = (r * sin(phi) + cy) / (float)height;
    if (pu >= 0.0f && pu < 1.0f && pv >= 0.0f && pv < 1.0f) {
      u = pu;
      v = pv;
      m = 255;
    }
  }
  mapImage[2 * i] = u;
  mapImage[2 * i + 1] = v;
  mapMask[i] = m;
}

__kernel void getRealMap(__global const float* inMap, __global float* outMap,
                         __global const float* sphere, float camX, float camY, float camZ,
                         float toCeiling, float toFloor, int mapHeight, int mapWidth, int i) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= mapWidth || y >= mapHeight) return;
  int idx = y * mapWidth + x;
  float sx = sphere[3 * idx], sy = sphere[3 * idx + 1], sz = sphere[3 * idx + 2];
  float m = ((float)y / (float)(mapHeight - 1) < 0.5f) ? toCeiling : toFloor;
  float depth = m / fabs(sz);
  float wx = sx * depth - camX, wy = sy * depth - camY, wz = sz * depth - camZ;
  float len2 = wx * wx + wy * wy + wz * wz;
  // A ray parallel to both planes (z = 0) meets neither: no source.
  if (!(fabs(sz) > 0.0f) || !(len2 > 0.0f) || isinf(len2)) {
    outMap[2 * idx] = 0.0f;
    outMap[2 * idx + 1] = 0.0f;
    return;
  }
  float rs = rsqrt(len2);
  wx *= rs;
  wy *= rs;
  wz = clamp(wz * rs, -1.0f, 1.0f);
  float phi = atan2(wy, wx) / M_PI_F;
  if (phi < 0.0f) phi += 2.0f;
  float theta = acos(wz) / M_PI_F;
  float o[2];
  opencl_slerpFloat2_10(inMap + (size_t)i * mapWidth * mapHeight * 2, mapWidth, mapHeight,
                        (1.0f - phi / 2.0f) * (float)mapWidth, theta * (float)(mapHeight - 1), o);
  outMap[2 * idx] = o[0];
  outMap[2 * idx + 1] = o[1];
}
)CLC";

cv::ocl::Kernel createKernel(const char* name) {
  cv::ocl::ProgramSource source(kDewarpSource);
  return cv::ocl::Kernel(name, source, "");
}

const char* mapKernelName(int type) {
  switch (type) {
    case CV_8UC1: return "kernel_mapImageNorm_uchar1";
    case CV_8UC2: return "kernel_mapImageNorm_uchar2";
    case CV_8UC3: return "kernel_mapImageNorm_uchar3";
    case CV_16UC1: return "kernel_mapImageNorm_ushort1";
    case CV_16UC2: return "kernel_mapImageNorm_ushort2";
    case CV_16UC3: return "kernel_mapImageNorm_ushort3";
    default: return nullptr;
  }
}

bool wholeBuffers(const char* func, std::initializer_list<const cv::UMat*> mats) {
  for (const cv::UMat* m : mats) {
    if (!detail::isWholeBuffer(*m)) {
      LLOG(E) << "lumo: " << func << " needs whole continuous matrices, not views";
      return false;
    }
  }
  return true;
}

// A float buffer must hold `count` floats.
bool holdsFloats(const char* func, const cv::UMat& m, size_t count) {
  if (m.depth() == CV_32F && m.total() * m.channels() >= count) return true;
  LLOG(E) << "lumo: " << func << " buffer too small for the requested planes";
  return false;
}

bool holdsPairs(const char* func, const cv::UMat& m, size_t pairs) {
  return holdsFloats(func, m, 2 * pairs);
}

void runMap(const char* name, const cv::UMat& in, cv::UMat& out, const cv::UMat& map,
            int mapWidth, int mapHeight, int mapIndex, const float* alpha) {
  cv::ocl::Kernel k = createKernel(name);
  if (k.empty()) return;
  detail::KernelArgs args(k);
  args.in(in).out(out).in(map).num(mapIndex);
  if (alpha != nullptr) args.num(*alpha);
  args.num(in.cols).num(in.rows).num(out.cols).num(out.rows).num(mapWidth).num(mapHeight);
  if (!args.ok()) {
    LLOG(E) << "lumo: Opencl kernel set args error";
    return;
  }
  if (!detail::run2d(k, out.cols, out.rows)) {
    LLOG(E) << vlm::StringPrintf("Opencl Kernel Error:%s run error!\n", name);
  }
}

void mapNorm(cv::UMat& mapImage, cv::UMat* mapMask, float cx, float cy, float radius, int width,
             int height, int outWidth, int outHeight, int lensType, cv::UMat& rotation, int roiX,
             int roiY, int roiWidth, int roiHeight, float showFov) {
  const float F = static_cast<float>(getLensFov(lensType));
  if (showFov == 0) showFov = F;
  if (roiWidth == 0 || roiHeight == 0) {
    roiX = roiY = 0;
    roiWidth = outWidth;
    roiHeight = outHeight;
  }
  std::vector<double> coeffs;
  getLensPolyCoeffs(coeffs, lensType);
  float c[5];
  for (int i = 0; i < 5; ++i) c[i] = static_cast<float>(coeffs[i]);
  const float h = F / 2;
  const float ratioRDE = radius / (c[0] + c[1] * h + c[2] * h * h + c[3] * h * h * h +
                                   c[4] * h * h * h * h);
  if (!wholeBuffers("getMapNorm", {&mapImage, &rotation}) ||
      (mapMask != nullptr && !wholeBuffers("getMapNorm", {mapMask}))) {
    return;
  }
  const size_t pixels = static_cast<size_t>(std::max(roiWidth, 0)) * std::max(roiHeight, 0);
  if (!holdsPairs("getMapNorm", mapImage, pixels) || rotation.total() * rotation.channels() < 9 ||
      (mapMask != nullptr && mapMask->total() * mapMask->elemSize() < pixels)) {
    LLOG(E) << "lumo: getMapNorm output or rotation too small";
    return;
  }
  cv::ocl::Kernel k = createKernel(mapMask != nullptr ? "getMapNorm3" : "getMapNorm2");
  if (k.empty()) return;
  detail::KernelArgs args(k);
  args.out(mapImage);
  if (mapMask != nullptr) args.out(*mapMask);
  args.in(rotation).num(cx).num(cy).num(width).num(height).num(ratioRDE).num(roiX).num(roiY)
      .num(roiWidth).num(roiHeight).num(outWidth).num(outHeight).num(showFov);
  for (float ci : c) args.num(ci);
  if (!args.ok()) {
    LLOG(E) << "lumo: Opencl kernel set args error";
    return;
  }
  if (!detail::run2d(k, roiWidth, roiHeight)) {
    LLOG(E) << "lumo: Opencl Kernel Error :getMapNorm run error\n";
  }
}

}  // namespace

void opencl_vlm::mapImageNorm(const cv::UMat& in, cv::UMat& out, const cv::UMat& map,
                              int mapWidth, int mapHeight, int mapIndex) {
  const char* name = mapKernelName(in.type());
  if (name == nullptr) {
    LLOG(E) << "lumo: mapImageNorm not supported type " << in.type();
    return;
  }
  if (!wholeBuffers("mapImageNorm", {&in, &out, &map})) return;
  if (mapIndex < 0 || mapWidth < 1 || mapHeight < 1 ||
      !holdsPairs("mapImageNorm", map,
                  static_cast<size_t>(mapIndex + 1) * mapWidth * static_cast<size_t>(mapHeight))) {
    return;
  }
  runMap(name, in, out, map, mapWidth, mapHeight, mapIndex, nullptr);
}

void opencl_vlm::mapImageNormUchar(const cv::UMat& in, cv::UMat& out, const cv::UMat& map,
                                   float alpha) {
  const char* name = nullptr;
  bool scaled = false;
  switch (in.type()) {
    case CV_8UC1: name = "kernel_mapImageNorm_uchar1"; break;
    case CV_8UC2: name = "kernel_mapImageNorm_uchar2"; break;
    case CV_8UC3: name = "kernel_mapImageNorm_uchar3"; break;
    case CV_16UC1: name = "kernel_mapImageNorm_ushort1_uchar1"; scaled = true; break;
    case CV_16UC2: name = "kernel_mapImageNorm_ushort2_uchar2"; scaled = true; break;
    case CV_16UC3: name = "kernel_mapImageNorm_ushort3_uchar3"; scaled = true; break;
    default:
      LLOG(E) << "lumo: mapImageNormUchar not supported type " << in.type();
      return;
  }
  if (!wholeBuffers("mapImageNormUchar", {&in, &out, &map})) return;
  runMap(name, in, out, map, map.cols, map.rows, 0, scaled ? &alpha : nullptr);
}

void opencl_vlm::getAlphaIndex(const cv::UMat& alphaVect, cv::UMat& alphaIndex, int outWidth,
                               int outHeight, int vectSize) {
  if (alphaIndex.empty()) alphaIndex.create(outHeight, outWidth, CV_8UC1);
  alphaIndex.setTo(cv::Scalar::all(0));
  if (!wholeBuffers("getAlphaIndex", {&alphaVect, &alphaIndex})) return;
  if (!holdsFloats("getAlphaIndex", alphaVect,
                   static_cast<size_t>(std::max(vectSize, 0)) * outWidth * outHeight)) {
    return;
  }
  cv::ocl::Kernel k = createKernel("getAlphaIndex");
  if (k.empty()) return;
  detail::KernelArgs args(k);
  args.in(alphaVect).out(alphaIndex).num(outWidth).num(outHeight).num(vectSize);
  if (!args.ok()) {
    LLOG(E) << "lumo: Opencl kernel set args error";
    return;
  }
  if (!detail::run2d(k, outWidth, outHeight)) {
    LLOG(E) << "lumo: Opencl Kernel Error :get AlphaIndex run error\n";
  }
}

void opencl_vlm::getMapNorm(cv::UMat& mapImage, float cx, float cy, float radius, int width,
                            int height, int outWidth, int outHeight, int lensType,
                            cv::UMat& rotation, int roiX, int roiY, int roiWidth, int roiHeight,
                            float, float showFov) {
  mapNorm(mapImage, nullptr, cx, cy, radius, width, height, outWidth, outHeight, lensType,
          rotation, roiX, roiY, roiWidth, roiHeight, showFov);
}

void opencl_vlm::getMapNorm(cv::UMat& mapImage, cv::UMat& mapMask, float cx, float cy,
                            float radius, int width, int height, int outWidth, int outHeight,
                            int lensType, cv::UMat& rotation, int roiX, int roiY, int roiWidth,
                            int roiHeight, float, float showFov) {
  mapNorm(mapImage, &mapMask, cx, cy, radius, width, height, outWidth, outHeight, lensType,
          rotation, roiX, roiY, roiWidth, roiHeight, showFov);
}

void opencl_vlm::getRealMap(cv::UMat& inMap, cv::UMat& outMap, cv::UMat& sphereMap,
                            const cv::Point3_<float>& camera, const float& toCeiling,
                            const float& toFloor, int i) {
  if (!wholeBuffers("getRealMap", {&inMap, &outMap, &sphereMap})) return;
  const size_t plane = sphereMap.total();
  if (i < 0 || !holdsPairs("getRealMap", inMap, (static_cast<size_t>(i) + 1) * plane) ||
      !holdsPairs("getRealMap", outMap, plane)) {
    return;
  }
  cv::ocl::Kernel k = createKernel("getRealMap");
  if (k.empty()) return;
  detail::KernelArgs args(k);
  args.in(inMap).out(outMap).in(sphereMap).num(camera.x).num(camera.y).num(camera.z)
      .num(toCeiling).num(toFloor).num(sphereMap.rows).num(sphereMap.cols).num(i);
  if (!args.ok()) {
    // Running with arguments half set would read stale or missing buffers.
    LLOG(E) << "lumo: Opencl kernel set args error";
    return;
  }
  if (!detail::run2d(k, sphereMap.cols, sphereMap.rows)) {
    LLOG(E) << "lumo: Opencl Kernel Error :getRealMap run error\n";
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
