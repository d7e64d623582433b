/*
 * Builds the sphere map, the lens weights and the VR180 mask on the OpenCL device, then blends
 * lens images into an output plane with them. The kernels are held as source text; a method checks
 * its buffers, creates its kernel, binds the arguments by position and launches it over a 2D
 * range. The sphere map comes first, because the weight builders, the mask and the blend all read
 * directions from it. No state is kept between calls: results live in the caller's buffers, and a
 * thrown std::exception comes back as -1.
 */
#include "multilens_stitcher/TemplateBlender/opencl_vlm_template.h"

#include <opencv2/core/ocl.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "logging/llog.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"

// Expands at the point of use, so __LINE__ records the line of the failing step and not that of a
// shared helper.
#define OTU_LOG(fn) \
  ::vlm::LLogMessage("OpenclTemplateBlenderUtils", fn, __LINE__, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

using detail::isWholeBuffer;
using detail::KernelArgs;
using detail::run2d;

// Row 0 is the +z pole and the last row the -z pole, which is why the divisor is height - 1.
// Longitude runs down from 2 pi over the full width without repeating its end: column 0 looks
// along +x, column width / 4 along -y and column width / 2 along -x. vstore3 packs three floats
// back to back as CV_32FC3 does, whereas a float3 pointer would step four.
const char* const kSphereMapSource = R"CLC(
__kernel void getSphereMap(__global float* map, int width, int height) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const float theta = (float)y * M_PI_F / (float)(height - 1);
  const float phi = 2.0f * M_PI_F - (float)x * 2.0f * M_PI_F / (float)width;
  const float st = sin(theta);
  vstore3((float3)(st * cos(phi), st * sin(phi), cos(theta)), y * width + x, map);
}
)CLC";

// Elements 3 to 5 are the second row of each rotation, so the dot product is the y component of
// the turned direction and acos gives its angle from the y axis, 90 degrees being the seam. The
// clamp keeps rounding from handing acos a value beyond 1, which would yield NaN. With a
// blendAngle argument of 5, a pixel becomes 1 when its first angle is at least 95 and its second
// at most 85. Other pixels are not written, so the buffer has to be zeroed beforehand.
const char* const kMidAlphaSource = R"CLC(
__kernel void getMidSphereAlpha1(__global float* alpha, __global const float* sphereMap,
                                 __global const float* rot0, __global const float* rot1,
                                 int width, int height, float blendAngle) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int i = y * width + x;
  const float3 p = vload3(i, sphereMap);
  const float y1 = clamp(rot0[3] * p.x + rot0[4] * p.y + rot0[5] * p.z, -1.0f, 1.0f);
  const float phi1 = acos(y1) * 180.0f / M_PI_F;
  if (phi1 >= 90.0f + blendAngle) {
    const float y2 = clamp(rot1[3] * p.x + rot1[4] * p.y + rot1[5] * p.z, -1.0f, 1.0f);
    const float phi2 = acos(y2) * 180.0f / M_PI_F;
    if (phi2 <= 90.0f - blendAngle) alpha[i] = 1.0f;
  }
}
)CLC";

// One work-item per row does the row. Only the first, second and last spans can decide (the
// seam join needs the first and last, the choice the first two), so no span list is kept.
const char* const kSideAlphaSource = R"CLC(
__kernel void getSphereAlpha1(__global float* alpha, __global const float* sphereMap,
                              __global const float* rot, float sFi, float eFi, int width,
                              int height, float blendAngle, int flag) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x != 0 || y <= 0 || y >= height - 1) return;
  int count = 0;
  int s0 = 0, e0 = -1, s1 = 0, e1 = -1, sl = 0, el = -2;
  for (int c = 0; c < width; ++c) {
    const float3 p = vload3(y * width + c, sphereMap);
    const float phi0 = fmod(atan2(-p.y, p.x) * 180.0f / M_PI_F + 360.0f, 360.0f);
    const bool inSector = sFi <= eFi ? (phi0 >= sFi && phi0 < eFi) : (phi0 < eFi || phi0 >= sFi);
    if (!inSector) continue;
    const float d = clamp(rot[3] * p.x + rot[4] * p.y + rot[5] * p.z, -1.0f, 1.0f);
    const float phi1 = acos(d) * 180.0f / M_PI_F;
    if (!(phi1 >= 90.0f - blendAngle && phi1 <= 90.0f + blendAngle)) continue;
    if (count > 0 && el == c - 1) {
      el = c;
    } else {
      ++count;
      sl = c;
      el = c;
    }
    if (count == 1) { s0 = sl; e0 = el; }
    if (count == 2) { s1 = sl; e1 = el; }
  }
  if (count == 0) return;
  if (count > 1 && s0 == 0 && el == width - 1) {
    // Joined across the seam: the first span absorbs the last.
    s0 = sl;
    e0 += width;
    --count;
  }
  int cs = s0, ce = e0;
  if (count > 1 && !(e0 + 1 - s0 > e1 + 1 - s1)) {
    cs = s1;
    ce = e1;
  }
  for (int xx = cs; xx <= ce; ++xx) {
    const float v = (float)(xx - cs + 1) / (float)(ce - cs + 2);
    alpha[y * width + (xx % width)] = flag ? 1.0f - v : v;
  }
}
)CLC";

// The angle is measured from -x, the middle column, in units of 90 degrees. The weight stays 1 up
// to 0.8 (72 degrees), then drops linearly to 0 at 90 degrees, and kernel_gamma bends that line
// into an S curve: at 81 degrees the angle is 0.9, d is 0.5 and the weight 0.5. Columns outside
// the middle half are skipped, so they keep what the buffer held before.
const char* const kVR180MaskSource = R"CLC(
inline float kernel_gamma(float t) {
  const float v = t <= 0.5f ? 0.5f * pow(2.0f * t, 2.5f) : 1.0f - 0.5f * pow(2.0f * (1.0f - t), 2.5f);
  return pow(v, 1.0f);
}
__kernel void kernel_getVR180MaskAlpha(__global float* VR180MaskAlpha,
                                       __global const float* sphereMap, int mapWidth,
                                       int mapHeight) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (!(x > mapWidth / 4 && x < mapWidth * 3 / 4) || y >= mapHeight) return;
  const float3 v = vload3(y * mapWidth + x, sphereMap);
  const float angle = acos(clamp(-v.x, -1.0f, 1.0f)) * 2.0f / M_PI_F;
  const float d = angle <= 0.8f ? 1.0f : 1.0f - (angle - 0.8f) / (1.0f - 0.8f);
  VR180MaskAlpha[y * mapWidth + x] = kernel_gamma(fmax(0.0f, d));
}
)CLC";

// r is the share of the existing map and 1 - r that of originMap. With height 100 and ratio 0.1, u
// is 10: row 0 becomes originMap entirely, row 5 is half and half, rows 10 to 89 are left alone
// and row 99 is originMap again. If u comes out as 0, neither branch is taken and nothing changes.
// The result is mixed in place, so a second run moves the pole rows further towards originMap.
const char* const kTopMapSource = R"CLC(
__kernel void blendTopFisheyeMap(__global float* outMap, __global const float* originMap,
                                 int width, int height, int offset, float heightRatio) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int u = (int)((float)height * heightRatio);
  float r;
  if (y < u) {
    r = (float)y / (float)u;
  } else if (y > height - 1 - u) {
    r = (float)(height - 1 - y) / (float)u;
  } else {
    return;
  }
  const int i = y * width + x;
  const float2 o = vload2(i + offset, outMap);
  const float2 g = vload2(i, originMap);
  vstore2(r * o + (1.0f - r) * g, i + offset, outMap);
}
)CLC";

// The alpha blend family: one text, specialised by sample type T, channel count CN and the
// number of image parameters NIMG (defined ahead of it).
const char* const kAlphaBlendSource = R"CLC(
inline void wrapAxis(float* u, int size, int* k0, int* k1) {
  const float fs = (float)size;
  if (*u < 0.0f) *u = fmod(*u, fs) + fs;
  else if (*u >= fs) *u = fmod(*u, fs);
  if (!(*u < fs)) *u = 0.0f;
  *k0 = (int)(*u);
  *k1 = (*k0 + 1 == size) ? 0 : *k0 + 1;
}
inline void clampAxis(float* u, int size, int* k0, int* k1) {
  *u = fmin(*u, (float)(size - 1));
  if (!(*u >= 0.0f)) *u = 0.0f;
  *k0 = (int)(*u);
  *k1 = min(*k0 + 1, size - 1);
}
// Bilinear sample of n floats per element; x wraps, y is clamped.
inline void opencl_slerpFloatN_10(__global const float* m, int w, int h, int n, float x, float y,
                                  float* out) {
  int x0, x1, y0, y1;
  wrapAxis(&x, w, &x0, &x1);
  clampAxis(&y, h, &y0, &y1);
  const float a = (float)x0 + 1.0f - x, b = (float)y0 + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  for (int k = 0; k < n; ++k) {
    out[k] = w00 * m[(y0 * w + x0) * n + k] + w01 * m[(y0 * w + x1) * n + k] +
             w10 * m[(y1 * w + x0) * n + k] + w11 * m[(y1 * w + x1) * n + k];
  }
}
inline float opencl_slerpFloat1_10(__global const float* m, int w, int h, float x, float y) {
  float v[1];
  opencl_slerpFloatN_10(m, w, h, 1, x, y, v);
  return v[0];
}
// Bilinear sample of a lens image, clamped at every edge, kept in single precision.
inline void slerpImage_00(__global const T* m, int w, int h, float x, float y, float* out) {
  int x0, x1, y0, y1;
  clampAxis(&x, w, &x0, &x1);
  clampAxis(&y, h, &y0, &y1);
  const float a = (float)x0 + 1.0f - x, b = (float)y0 + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  for (int k = 0; k < CN; ++k) {
    out[k] = w00 * (float)m[(y0 * w + x0) * CN + k] + w01 * (float)m[(y0 * w + x1) * CN + k] +
             w10 * (float)m[(y1 * w + x0) * CN + k] + w11 * (float)m[(y1 * w + x1) * CN + k];
  }
}
inline void RotationCoord(__global const float* sphereMap, __global const float* R, int mapW,
                          int mapH, float* mx, float* my) {
  float d[3];
  opencl_slerpFloatN_10(sphereMap, mapW, mapH, 3, *mx, *my, d);
  float q[3];
  for (int r = 0; r < 3; ++r) q[r] = R[3 * r] * d[0] + R[3 * r + 1] * d[1] + R[3 * r + 2] * d[2];
  const float len = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  for (int r = 0; r < 3; ++r) q[r] /= len;
  const float twoPi = 6.2831855f;
  const float theta = acos(q[2]);
  const float phi = fmod(atan2(q[1], q[0]) + twoPi, twoPi);
  *mx = (float)mapW * (twoPi - phi) / twoPi;
  *my = (float)(mapH - 1) * (theta / M_PI_F);
}
inline uchar getImageIndex(__global const uchar* index, int cols, int rows, float x, float y) {
  const float fc = (float)cols;
  if (x >= fc) x -= fc;
  if (!(x >= 0.0f && x < fc)) x = 0.0f;
  if (!(y >= 0.0f)) y = 0.0f;
  if (y > (float)(rows - 1)) y = (float)(rows - 1);
  const int x0 = (int)x, y0 = (int)y;
  int x1 = (int)(x + 1.0f);
  if (x1 >= cols) x1 = 0;
  int y1 = (int)(y + 1.0f);
  if (y1 >= rows) y1 = rows - 1;
  return index[y0 * cols + x0] | index[y0 * cols + x1] | index[y1 * cols + x0] |
         index[y1 * cols + x1];
}

__kernel void KERNEL_NAME(
    __global const T* image0, __global const T* image1, __global const T* image2,
    __global const T* image3, __global const T* image4, __global const T* image5,
#if NIMG == 8
    __global const T* image6, __global const T* image7,
#endif
    __global const uchar* idxDict, __global T* outImage, __global const float* SphereMapVect,
    __global const float* SphereAlpha, __global const uchar* sphereAlphaIndex,
    __global const float* sphereMap, __global const float* rotation,
    __global const float* colorAlpha, __global const float* VR180MaskAlpha, int colorAlphaFlag,
    int bUseRot, int mVR180Flag, float maxVal, float blackVal, int mapWidth, int mapHeight,
    int inWidth, int inHeight, int outWidth, int outHeight, int outWidthReal, int circleNum,
    float wRatio, float hRatio, int mapOffX, int outOffX, int outOffY) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  const float fx = (float)(mapOffX + x) * wRatio;
  const float fy = (float)y * hRatio;
  float mx = fx, my = fy;
  if (bUseRot) RotationCoord(sphereMap, rotation, mapWidth, mapHeight, &mx, &my);
  const uchar mask = getImageIndex(sphereAlphaIndex, mapWidth, mapHeight, mx, my);
  const int block = mapWidth * mapHeight;
  float acc[CN];
  for (int c = 0; c < CN; ++c) acc[c] = 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < circleNum && i < 8; ++i) {
    if (!(mask & (1u << i))) continue;
    const float a = opencl_slerpFloat1_10(SphereAlpha + i * block, mapWidth, mapHeight, mx, my);
    if (!(a > 0.0f)) continue;
    float uv[2];
    opencl_slerpFloatN_10(SphereMapVect + 2 * i * block, mapWidth, mapHeight, 2, mx, my, uv);
    __global const T* img = 0;
    switch (idxDict[i]) {
      case 0: img = image0; break;
      case 1: img = image1; break;
      case 2: img = image2; break;
      case 3: img = image3; break;
      case 4: img = image4; break;
      case 5: img = image5; break;
#if NIMG == 8
      case 6: img = image6; break;
      case 7: img = image7; break;
#endif
      default: break;
    }
    float s[CN];
    for (int c = 0; c < CN; ++c) s[c] = 0.0f;
    if (img) slerpImage_00(img, inWidth, inHeight, uv[0] * (float)inWidth, uv[1] * (float)inHeight, s);
    if (colorAlphaFlag) {
      float g[CN];
      opencl_slerpFloatN_10(colorAlpha + CN * i * block, mapWidth, mapHeight, CN, mx, my, g);
      for (int c = 0; c < CN; ++c) acc[c] += a * fmax((s[c] + maxVal) * g[c] - maxVal, 0.0f);
    } else {
      for (int c = 0; c < CN; ++c) acc[c] += a * s[c];
    }
    sum += a;
  }
  const float div = sum > 0.0f ? sum : 1.0f;
  float m = 1.0f;
  if (mVR180Flag) m = opencl_slerpFloat1_10(VR180MaskAlpha, mapWidth, mapHeight, fx, fy);
  __global T* dst = outImage + ((y + outOffY) * outWidthReal + x + outOffX) * CN;
  for (int c = 0; c < CN; ++c) {
    const float v = mVR180Flag ? acc[c] * m / div + blackVal * (1.0f - m) : acc[c] / div;
    dst[c] = CONVERT_SAT(fmin(v, maxVal) + 0.5f);
  }
}
)CLC";

// The program text of one member of the alpha blend family.
std::string alphaBlendProgram(int depth, int cn, int images, std::string& name) {
  // Any depth other than CV_16U is treated as 8-bit, so the caller must have checked the depth
  // already. CV_16U with 2 channels gives the name kernel_alphaBlendAll_ushort2. The image count
  // changes the text but not the name. CONVERT_SAT truncates, and together with the 0.5 added in
  // the kernel this rounds to nearest and saturates at the type's limits.
  const char* type = depth == CV_16U ? "ushort" : "uchar";
  name = std::string("kernel_alphaBlendAll_") + type + std::to_string(cn);
  return "#define T " + std::string(type) + "\n#define CN " + std::to_string(cn) +
         "\n#define NIMG " + std::to_string(images) + "\n#define KERNEL_NAME " + name +
         "\n#define CONVERT_SAT convert_" + type + "_sat_rtz\n" + kAlphaBlendSource;
}

// Failure to build shows up as an empty kernel, which callers must test before binding arguments.
cv::ocl::Kernel makeKernel(const char* name, const char* source) {
  cv::ocl::ProgramSource program(source);
  return cv::ocl::Kernel(name, program, "");
}

// The second row of a yaw rotation, on the device as a 3 x 3 matrix.
cv::UMat yawRotation(float yaw) {
  // The fresh 3 x 3 matrix is continuous, so rotYaw can fill it through one pointer and the kernel
  // can index it as nine floats in a row. copyTo gives the UMat its own storage, so R may go out
  // of scope.
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotYaw(yaw, R.ptr<float>());
  cv::UMat u;
  R.copyTo(u);
  return u;
}

// The weight kernels use one pixel index for both buffers, with one float per pixel in alpha and
// three in the sphere map. A differing size or type would make them read or write the wrong
// element.
bool alphaFits(const cv::UMat& alpha, const cv::UMat& sphereMap) {
  return isWholeBuffer(alpha) && isWholeBuffer(sphereMap) && alpha.type() == CV_32FC1 &&
         sphereMap.type() == CV_32FC3 && alpha.size() == sphereMap.size();
}

}  // namespace

int opencl_vlm_template::opencl_getSphereMap(cv::UMat& map) {
  try {
    // At least two rows are needed because the kernel divides by height - 1.
    if (!isWholeBuffer(map) || map.type() != CV_32FC3 || map.rows < 2) return -1;
    cv::ocl::Kernel k = makeKernel("getSphereMap", kSphereMapSource);
    if (k.empty()) {
      OTU_LOG("opencl_getSphereMap") << "lumo: Opencl Kernel Error:getSphereMap  Create Kernel  error!";
      return -2;
    }
    // Arguments bind by position, so this chain must keep the order of the kernel's parameter
    // list: map, width, height.
    if (!KernelArgs(k).out(map).num(map.cols).num(map.rows).ok()) {
      OTU_LOG("opencl_getSphereMap") << "lumo: Opencl Kernel Error:getSphereMap  set arg  error!";
      return -3;
    }
    if (!run2d(k, map.cols, map.rows)) {
      OTU_LOG("opencl_getSphereMap") << "lumo: Opencl Kernel Error :getSphereMap run error\n";
      return -4;
    }
    return 0;
  } catch (const std::exception&) {
    // cv::Exception derives from std::exception, so OpenCV errors end here too. They share the
    // code -1 with a failed precondition, but only this path writes a log record.
    OTU_LOG("opencl_getSphereMap") << "lumo: ERROR: getSphereMap  try catch error!";
    return -1;
  }
}

// Marks the part of the sphere that one lens covers alone, between its two cross-fades. Called
// with the same blendAngle as ocl_getSphereAlpha1, the area of ones starts where the fading bands
// about the two seams end.
int opencl_vlm_template::ocl_getMidSphereAlpha1(cv::UMat& alpha, float yaw0, float yaw1,
                                                const cv::UMat& sphereMap, PANOTYPE,
                                                float blendAngle) {
  try {
    if (!alphaFits(alpha, sphereMap)) return -1;
    // The kernel writes only the ones, so the zeros have to be in place first.
    alpha.setTo(cv::Scalar::all(0));
    // Equal yaws describe the same seam twice, leaving no area between them. The call fails, but
    // alpha has already been cleared by then.
    if (std::fabs(yaw0 - yaw1) < 1e-6f) return -1;
    const cv::UMat rot0 = yawRotation(yaw0), rot1 = yawRotation(yaw1);
    cv::ocl::Kernel k = makeKernel("getMidSphereAlpha1", kMidAlphaSource);
    if (k.empty()) {
      OTU_LOG("ocl_getMidSphereAlpha1")
          << "lumo: Opencl Kernel Error:getMidSphereAlpha  Create Kernel  error!";
      return -2;
    }
    // The kernel measures the band to either side of the seam, hence the half: a blendAngle of 20
    // keeps the ones 10 degrees away from each seam.
    if (!KernelArgs(k).out(alpha).in(sphereMap).in(rot0).in(rot1).num(alpha.cols)
             .num(alpha.rows).num(blendAngle * 0.5f).ok()) {
      return -3;
    }
    if (!run2d(k, alpha.cols, alpha.rows)) {
      OTU_LOG("ocl_getMidSphereAlpha1") << "lumo: Opencl Kernel Error :getMidSphereAlpha run error\n";
      return -4;
    }
    return 0;
  } catch (const std::exception& e) {
    OTU_LOG("ocl_getMidSphereAlpha1") << "lumo: " << e.what();
    return -1;
  }
}

// Each row is scanned for runs of pixels that lie in the sector and within half of blendAngle of
// the seam; the longer of the first two runs gets the ramp, the second on a tie. Runs touching
// both row ends are joined first: in a row of 10, runs 0..1 and 8..9 become 8..11, and columns 8,
// 9, 0, 1 receive 0.2, 0.4, 0.6, 0.8, or the reverse when flag is set. A sector with sFi above eFi
// passes through 0: 350 to 10 takes longitudes from 350 up and those below 10.
int opencl_vlm_template::ocl_getSphereAlpha1(cv::UMat& alpha, float yaw, float sFi, float eFi,
                                             float blendAngle, const cv::UMat& sphereMap,
                                             PANOTYPE, int flag) {
  try {
    // Fewer than two rows would put the row copies at the end out of range.
    if (!alphaFits(alpha, sphereMap) || alpha.rows < 2) return -1;
    alpha.setTo(cv::Scalar::all(0));
    // The sector is half open, so equal limits hold no longitude at all and the result could only
    // be zero.
    if (std::fabs(sFi - eFi) < 1e-6f) return -1;
    const cv::UMat rot = yawRotation(yaw);
    cv::ocl::Kernel k = makeKernel("getSphereAlpha1", kSideAlphaSource);
    if (k.empty()) {
      OTU_LOG("ocl_getSphereAlpha1")
          << "lumo: Opencl Kernel Error:getLeftSphereAlpha0  Create Kernel  error!";
      return -2;
    }
    if (!KernelArgs(k).out(alpha).in(sphereMap).in(rot).num(sFi).num(eFi).num(alpha.cols)
             .num(alpha.rows).num(blendAngle * 0.5f).num(flag).ok()) {
      return -3;
    }
    if (!run2d(k, alpha.cols, alpha.rows)) {
      OTU_LOG("ocl_getSphereAlpha1") << "lumo: Opencl Kernel Error :getLeftSphereAlpha0 run error\n";
      return -4;
    }
    // The kernel skips the first and last rows, where every column of the sphere map is the same
    // pole and longitude has no meaning. They take their neighbour's weights, and this must follow
    // the run, which fills those neighbours. With three rows, both copies come from row 1.
    const int rows = alpha.rows;
    alpha.row(1).copyTo(alpha.row(0));
    alpha.row(rows - 2).copyTo(alpha.row(rows - 1));
    return 0;
  } catch (const std::exception& e) {
    OTU_LOG("ocl_getSphereAlpha1") << "lumo: " << e.what();
    return -1;
  }
}

int opencl_vlm_template::ocl_getVR180MaskAlpha(cv::UMat& mask, const cv::UMat& sphereMap) {
  try {
    if (!isWholeBuffer(sphereMap) || sphereMap.type() != CV_32FC3) return -1;
    // The mask starts as zeros because the kernel writes only columns strictly between the quarter
    // marks: for a width of 8, columns 3 to 5. Whatever the caller's UMat referred to is let go
    // here, so a later failure leaves a new mask and not the old one.
    mask = cv::UMat::zeros(sphereMap.size(), CV_32FC1);
    cv::ocl::Kernel k = makeKernel("kernel_getVR180MaskAlpha", kVR180MaskSource);
    if (k.empty()) {
      OTU_LOG("ocl_getVR180MaskAlpha")
          << "lumo: Opencl Kernel Error:kernel_getVR180MaskAlpha  Create Kernel  error!";
      return -2;
    }
    if (!KernelArgs(k).out(mask).in(sphereMap).num(sphereMap.cols).num(sphereMap.rows).ok()) {
      OTU_LOG("ocl_getVR180MaskAlpha")
          << "lumo: Opencl Kernel Error:kernel_getVR180MaskAlpha  SetArg  error!";
      return -3;
    }
    if (!run2d(k, sphereMap.cols, sphereMap.rows)) {
      OTU_LOG("ocl_getVR180MaskAlpha")
          << "lumo: Opencl Kernel Error :kernel_getVR180MaskAlpha Run error\n";
      return -4;
    }
    return 0;
  } catch (const std::exception& e) {
    OTU_LOG("ocl_getVR180MaskAlpha") << "lumo: " << e.what();
    return -1;
  }
}

// Each output pixel is turned into a map position, rotated if asked, and the index bytes of the
// four surrounding map pixels are ORed to find the lenses worth sampling. Each such lens adds its
// bilinear image sample times its weight, and the total is divided by the sum of weights: samples
// 100 and 200 with weights 0.25 and 0.5 give 125 / 0.75, stored as 167. A pixel no lens covers has
// sum 0, is divided by 1 and stays 0 before any VR180 mask.
int opencl_vlm_template::ocl_alphaBlendAll(
    const std::vector<cv::UMat>& images, const cv::UMat& idxDict, cv::UMat& out,
    const cv::UMat& SphereMapVect, const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex,
    const cv::UMat& sphereMap, const cv::UMat& rotation, const cv::UMat& colorAlpha,
    const cv::UMat& VR180MaskAlpha, bool colorAlphaFlag, float maxVal, float blackVal,
    int circleNum, int outWidth, int outHeight, int outWidthReal, bool mVR180Flag, int outOffX,
    int outOffY) {
  const int count = static_cast<int>(images.size());
  // The kernel text has a parameter list for six images or for eight, so no other count could be
  // bound.
  if (count != 6 && count != 8) {
    OTU_LOG("ocl_alphaBlendAll") << "lumo: CircleNum Not Support ocl_alphaBlendWithColorAdjust!\n ";
    return -1;
  }
  try {
    const int depth = out.depth(), cn = out.channels();
    const int mapWidth = sphereMap.cols, mapHeight = sphereMap.rows;
    const size_t block = static_cast<size_t>(mapWidth) * static_cast<size_t>(mapHeight);
    // The kernel checks only x and y against the window, so every other bound must hold here. The
    // weight and coordinate stacks keep one map-sized block per lens, one after another, and need
    // at least circleNum of them. circleNum stops at 8 because the lens mask is a single byte, and
    // outHeight starts at 2 because hRatio divides by outHeight - 1.
    bool ok = (depth == CV_8U || depth == CV_16U) && cn >= 1 && cn <= 3 && isWholeBuffer(out) &&
              circleNum >= 1 && circleNum <= 8 && outWidth >= 1 && outHeight >= 2 &&
              outOffX >= 0 && outOffY >= 0 && out.cols == outWidthReal &&
              outOffX + outWidth <= outWidthReal && outOffY + outHeight <= out.rows &&
              isWholeBuffer(sphereMap) && sphereMap.type() == CV_32FC3 &&
              isWholeBuffer(SphereMapVect) && SphereMapVect.type() == CV_32FC2 &&
              SphereMapVect.cols == mapWidth && SphereMapVect.total() >= static_cast<size_t>(circleNum) * block &&
              isWholeBuffer(SphereAlpha) && SphereAlpha.type() == CV_32FC1 &&
              SphereAlpha.cols == mapWidth && SphereAlpha.total() >= static_cast<size_t>(circleNum) * block &&
              isWholeBuffer(sphereAlphaIndex) && sphereAlphaIndex.type() == CV_8UC1 &&
              sphereAlphaIndex.size() == sphereMap.size() && isWholeBuffer(idxDict) &&
              idxDict.depth() == CV_8U && static_cast<int>(idxDict.total()) >= circleNum;
    // One inWidth, inHeight pair and one sample type serve every lens in the kernel, so the images
    // must agree in size and share out's type.
    for (const cv::UMat& im : images) {
      ok = ok && isWholeBuffer(im) && im.type() == out.type() && im.size() == images[0].size();
    }
    // An empty rotation means the map position is used as it is.
    const bool useRot = !rotation.empty();
    if (useRot) {
      ok = ok && isWholeBuffer(rotation) && rotation.type() == CV_32FC1 && rotation.total() == 9;
    }
    // Gains come per lens, map pixel and channel, which ties the type to out's channel count. The
    // kernel computes (s + maxVal) * g - maxVal, floored at 0: with maxVal 255, a sample of 100
    // and a gain of 1.1 become 135.5.
    if (colorAlphaFlag) {
      ok = ok && isWholeBuffer(colorAlpha) && colorAlpha.type() == CV_MAKETYPE(CV_32F, cn) &&
           colorAlpha.cols == mapWidth && colorAlpha.total() >= static_cast<size_t>(circleNum) * block;
    }
    if (mVR180Flag) {
      ok = ok && isWholeBuffer(VR180MaskAlpha) && VR180MaskAlpha.type() == CV_32FC1 &&
           VR180MaskAlpha.size() == sphereMap.size();
    }
    if (!ok) {
      OTU_LOG("ocl_alphaBlendAll") << "lumo: ocl_alphaBlendAll: buffers do not fit";
      return -1;
    }
    // Longitude wraps, so widths are divided whole and a position past the last map column blends
    // with column 0. Latitude does not wrap, so both ends are matched: with 500 map rows and 1000
    // output rows, output row 999 lands on map row 499.
    float wRatio = static_cast<float>(mapWidth) / static_cast<float>(outWidth);
    const float hRatio =
        static_cast<float>(mapHeight - 1) / static_cast<float>(outHeight - 1);
    int mapOffX = 0;
    // VR180 spreads the middle half of the map over the whole window. With a map 1000 wide and a
    // window of 800, wRatio is 0.625 and the offset 400, so column 0 reads map column 250 and
    // column 799 reads 749.375. The mask is sampled at the position before rotation, so it stays
    // fixed in the output while the picture turns.
    if (mVR180Flag) {
      mapOffX = outWidth / 2;
      wRatio *= 0.5f;
    }
    std::string name;
    const std::string text = alphaBlendProgram(depth, cn, count, name);
    cv::ocl::Kernel k = makeKernel(name.c_str(), text.c_str());
    if (k.empty()) {
      OTU_LOG("ocl_alphaBlendAll") << cv::format("Opencl Kernel Error:%s Create Kernel error!\n",
                                                 name.c_str());
      return -2;
    }
    // Unused buffers still need an argument.
    const cv::UMat dummy(1, 1, CV_32FC1, cv::Scalar::all(0));
    // OpenCV tracks at most 16 UMat arguments per kernel: the lens images go in as their bare
    // device buffers (the run is synchronous and the images outlive it).
    int arg = 0;
    // Once a binding fails, the && chain skips the rest, and the single test below reports it.
    bool set = true;
    for (const cv::UMat& im : images) {
      // OpenCL takes a buffer argument as the address and size of its handle, hence &buffer and
      // not buffer.
      void* buffer = im.handle(cv::ACCESS_READ);
      set = set && buffer != nullptr && k.set(arg++, &buffer, sizeof(buffer)) >= 0;
    }
    auto in = [&](const cv::UMat& m) {
      set = set && k.set(arg++, cv::ocl::KernelArg::PtrReadOnly(m)) >= 0;
    };
    // The size bound is that of the deduced type, so a value must arrive as the exact type the
    // kernel declares. A bool would bind one byte where the kernel expects an int, which is why
    // the flags are turned into 1 or 0 below.
    auto num = [&](auto v) { set = set && k.set(arg++, &v, sizeof(v)) >= 0; };
    // From here on the order mirrors the kernel's parameters after the images. A change to either
    // list has to be made in both, since swapped arguments of equal size would bind without an
    // error.
    in(idxDict);
    set = set && k.set(arg++, cv::ocl::KernelArg::PtrWriteOnly(out)) >= 0;
    in(SphereMapVect);
    in(SphereAlpha);
    in(sphereAlphaIndex);
    in(sphereMap);
    in(useRot ? rotation : dummy);
    in(colorAlphaFlag ? colorAlpha : dummy);
    in(mVR180Flag ? VR180MaskAlpha : dummy);
    for (int v : {colorAlphaFlag ? 1 : 0, useRot ? 1 : 0, mVR180Flag ? 1 : 0}) num(v);
    num(maxVal);
    num(blackVal);
    for (int v : {mapWidth, mapHeight, images[0].cols, images[0].rows, outWidth, outHeight,
                  outWidthReal, circleNum}) {
      num(v);
    }
    num(wRatio);
    num(hRatio);
    for (int v : {mapOffX, outOffX, outOffY}) num(v);
    if (!set) {
      OTU_LOG("ocl_alphaBlendAll") << cv::format("Opencl Kernel Error:%s SetArg error!\n",
                                                 name.c_str());
      return -3;
    }
    // The range is the window alone, as the kernel adds outOffX and outOffY when it addresses out.
    // In rows 4000 wide, a 2000-wide window with outOffX 2000 fills the right half.
    if (!run2d(k, outWidth, outHeight)) {
      OTU_LOG("ocl_alphaBlendAll") << cv::format("Opencl Kernel Error:%s Run error!\n",
                                                 name.c_str());
      return -4;
    }
    return 0;
  } catch (const std::exception& e) {
    OTU_LOG("ocl_alphaBlendAll") << "lumo: " << e.what();
    return -1;
  }
}

int opencl_vlm_template::ocl_blendTopFisheyeMap(cv::UMat& outMap, const cv::UMat& originMap,
                                                int index, float heightRatio) {
  try {
    const int width = originMap.cols, height = originMap.rows;
    // Blocks are stacked by rows, so block 2 of a 500-row map needs at least 1500 rows in outMap.
    if (!isWholeBuffer(outMap) || !isWholeBuffer(originMap) || outMap.type() != CV_32FC2 ||
        originMap.type() != CV_32FC2 || outMap.cols != width || index < 0 ||
        static_cast<int64_t>(index + 1) * height > outMap.rows) {
      return -1;
    }
    cv::ocl::Kernel k = makeKernel("blendTopFisheyeMap", kTopMapSource);
    if (k.empty()) {
      OTU_LOG("ocl_blendTopFisheyeMap") << "lumo: Opencl Kernel Error:mapMerge  Create Kernel  error!";
      return -2;
    }
    // Counted in two-float elements, the unit of vload2 and vstore2, and not in bytes: block 2 of
    // a 1000 x 500 map starts at 1000000.
    const int offset = index * width * height;
    int i = 0;
    // The kernel mixes outMap's old values into the new ones, so it must be bound for reading as
    // well as writing.
    bool set = k.set(i++, cv::ocl::KernelArg::PtrReadWrite(outMap)) >= 0;
    set = set && k.set(i++, cv::ocl::KernelArg::PtrReadOnly(originMap)) >= 0;
    set = set && k.set(i++, &width, sizeof(int)) >= 0 && k.set(i++, &height, sizeof(int)) >= 0;
    set = set && k.set(i++, &offset, sizeof(int)) >= 0;
    set = set && k.set(i++, &heightRatio, sizeof(float)) >= 0;
    if (!set) {
      OTU_LOG("ocl_blendTopFisheyeMap") << "lumo: Opencl Kernel Error:mapMerge  SetArg  error!";
      return -3;
    }
    // The range is one block in size; offset moves the writes to the chosen one.
    if (!run2d(k, width, height)) {
      OTU_LOG("ocl_blendTopFisheyeMap") << "lumo: Opencl Kernel Error :mapMerge Run error\n";
      return -4;
    }
    return 0;
  } catch (const std::exception& e) {
    OTU_LOG("ocl_blendTopFisheyeMap") << "lumo: " << e.what();
    return -1;
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
