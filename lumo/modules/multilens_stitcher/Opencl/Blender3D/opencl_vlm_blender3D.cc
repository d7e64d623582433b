/*
 * Runs the per-pixel steps of the stereo eye as OpenCL kernels whose source is held here as text.
 * A helper checks the shapes of its buffers, then launch creates the kernel, binds the arguments
 * by position and runs it, while guarded turns exceptions into a status. The status is 0 for done,
 * -1 for refused input, -2 for a kernel that could not be created and -4 for a failed bind, a
 * failed run or an exception. The maps and alphas come first, then the flow warp, then the image,
 * since later steps read what earlier ones wrote.
 */
#include "multilens_stitcher/Opencl/Blender3D/opencl_vlm_blender3D.h"

#include <opencv2/core/ocl.hpp>

#include <atomic>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <string>

#include "logging/llog.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/Blender3D/ocl_unbind.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"

#define OB3_LOG(fn) \
  ::vlm::LLogMessage("OpenclBlender3DUtils", fn, __LINE__, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace opencl_vlm_blender3D {

namespace {

using stitcher_ostra::Transform;
using stitcher_ostra::detail::isWholeBuffer;
using stitcher_ostra::detail::KernelArgs;
using stitcher_ostra::detail::run2d;

// Put in front of both programs, so their kernels share one bilinear sampler and one row-major 3 x
// 3 rotation. The position is clamped to the image and the right and lower neighbours to its last
// column and row, so no read leaves the buffer and nothing wraps around at the seam. At x = 2.25,
// y = 3.5 the remainders are rx = 0.75 and ry = 0.5, giving weights 0.375, 0.125, 0.375 and 0.125,
// which add up to 1.
const char* const kSamplerPrelude = R"CLC(
#define SLERP_N_00(NAME, T)                                                               \
inline void NAME(__global const T* src, float x, float y, float* out, int width,          \
                 int height, int cn) {                                                    \
  x = clamp(x, 0.0f, (float)(width - 1));                                                 \
  y = clamp(y, 0.0f, (float)(height - 1));                                                \
  int ix = (int)x, iy = (int)y;                                                           \
  int nx = ix + 1, ny = iy + 1;                                                           \
  if (nx >= width) nx = width - 1;                                                        \
  if (ny >= height) ny = height - 1;                                                      \
  float rx = 1.0f - x + (float)ix, ry = 1.0f - y + (float)iy;                             \
  float w00 = rx * ry, w10 = ry - w00, w01 = rx - w00, w11 = 1.0f - rx - ry + w00;        \
  for (int c = 0; c < cn; ++c) {                                                          \
    out[c] = w00 * (float)src[(iy * width + ix) * cn + c] +                               \
             w10 * (float)src[(iy * width + nx) * cn + c] +                               \
             w01 * (float)src[(ny * width + ix) * cn + c] +                               \
             w11 * (float)src[(ny * width + nx) * cn + c];                                \
  }                                                                                       \
}
SLERP_N_00(slerpFloatN_00, float)
SLERP_N_00(slerpUcharN_00, uchar)

inline float3 rotate3(__global const float* R, float3 p) {
  return (float3)(R[0] * p.x + R[1] * p.y + R[2] * p.z, R[3] * p.x + R[4] * p.y + R[5] * p.z,
                  R[6] * p.x + R[7] * p.y + R[8] * p.z);
}
)CLC";

// The rect view is a plane at x = -1. With no rotation its centre pixel has fi = pi and theta = pi
// / 2, which on a 2000 x 1000 sphere is column 1000, row 499.5. toRect is the inverse path, from a
// sphere direction to a view pixel, and rejects directions with x >= 0 because they lie behind the
// plane. The size test at the top of each kernel drops work items beyond the image, so a larger
// global size does not write outside the buffers.
const char* const kMapText = R"CLC(
__kernel void kernel_getSphere2RectMap(__global float* sphere2RectMap, __global const float* rot,
                                       int mapW, int mapH, int sphereWidth, int sphereHeight,
                                       float dist) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= mapW || y >= mapH) return;
  float3 p = (float3)(-1.0f, (float)(2 * x - mapW) / dist, (float)(mapH - 2 * y) / dist);
  float3 q = rotate3(rot, p);
  float n = sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  float fi = atan2(q.y, q.x);
  if (fi < 0.0f) fi += 2.0f * M_PI_F;
  float theta = acos(q.z / n);
  int i = (y * mapW + x) * 2;
  sphere2RectMap[i] = (float)sphereWidth - fi * (float)sphereWidth / (2.0f * M_PI_F);
  sphere2RectMap[i + 1] = theta * (float)(sphereHeight - 1) / M_PI_F;
}

__kernel void kernel_getFisheyeAlpha(__global float* fisheyeAlpha, __global const float* sphereMap,
                                     __global const float* rot, float fov, int sphereWidth,
                                     int sphereHeight) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= sphereWidth || y >= sphereHeight) return;
  int idx = y * sphereWidth + x;
  float3 q = normalize(rotate3(rot, vload3(idx, sphereMap)));
  float angle = acos(q.z);
  fisheyeAlpha[idx] = angle >= 0.0f && angle <= fov ? 1.0f : 0.0f;
}

__kernel void kernel_blendFisheyeAlpha(__global float* alpha0, __global float* alpha1, int width,
                                       int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int idx = y * width + x, mirror = y * width + (width - 1 - x);
  if (alpha0[idx] > 0.0f && (alpha1[idx] == 0.0f || alpha1[mirror] == 0.0f)) alpha0[idx] = 0.0f;
}

__kernel void kernel_getRectAlpha(__global float* alpha, int width, int height, float cx,
                                  float cy, float minRadius, float maxRadius) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  float dy = (float)y - cy, dx = (float)x - cx;
  float r = sqrt(dy * dy + dx * dx);
  float a = 0.0f;
  if (r > minRadius && r <= maxRadius) a = (r - minRadius) / (maxRadius - minRadius);
  else if (r > maxRadius) a = 1.0f;
  alpha[y * width + x] = a;
}

// Rect-view position of a sphere direction; false behind the view or outside it.
inline bool toRect(__global const float* orienRot, float3 v, float dist, int rectWidth,
                   int rectHeight, float* rectX, float* rectY) {
  float3 p = rotate3(orienRot, v);
  if (!(p.x < 0.0f)) return false;
  float y0 = p.y / (-p.x), z0 = p.z / (-p.x);
  *rectX = (y0 * dist + (float)rectWidth) * 0.5f;
  *rectY = ((float)rectHeight - z0 * dist) * 0.5f;
  return *rectX >= 0.0f && *rectX <= (float)(rectWidth - 1) && *rectY >= 0.0f &&
         *rectY <= (float)(rectHeight - 1);
}

__kernel void kernel_getFisheyeAlphaFromRectAlpha(
    __global const float* fisheyeAlpha, __global float* fisheyeAlpha0,
    __global float* fisheyeAlpha1, __global const float* sphereMap,
    __global const float* rectAlpha, __global const float* orienRot, float hfov, float fi,
    float theta, float dist, int mapW, int mapH, int rectWidth, int rectHeight) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= mapW || y >= mapH) return;
  int idx = y * mapW + x;
  if (!(fisheyeAlpha[idx] > 0.0f)) return;
  float rectX, rectY;
  if (!toRect(orienRot, vload3(idx, sphereMap), dist, rectWidth, rectHeight, &rectX, &rectY))
    return;
  float a;
  slerpFloatN_00(rectAlpha, rectX, rectY, &a, rectWidth, rectHeight, 1);
  fisheyeAlpha0[idx] = a;
  if (a < 1.0f) fisheyeAlpha1[idx] = 1.0f - a;
}

__kernel void kernel_slerpOFMap(__global float* leftRectMapOut, __global float* rightRectMapOut,
                                __global const float* leftRectMap,
                                __global const float* rightRectMap,
                                __global const float* rectAlpha, __global const float* flowR2L,
                                __global const float* flowL2R, int roiX, int roiY, int roiW,
                                int roiH, int rectWidth, int rectHeight, int m3dType) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= roiW || y >= roiH) return;
  int xx = x + roiX, yy = y + roiY;
  int idx = yy * rectWidth + xx;
  float a = rectAlpha[idx];
  if (m3dType == 1) a = 1.0f - a;
  if (!(a > 0.0f && a < 1.0f)) return;
  int f = (y * roiW + x) * 2;
  float p0x = (float)xx + flowR2L[f] * (1.0f - a), p0y = (float)yy + flowR2L[f + 1] * (1.0f - a);
  float p1x = (float)xx + flowL2R[f] * a, p1y = (float)yy + flowL2R[f + 1] * a;
  float o[2];
  slerpFloatN_00(leftRectMap, p0x, p0y, o, rectWidth, rectHeight, 2);
  leftRectMapOut[idx * 2] = o[0];
  leftRectMapOut[idx * 2 + 1] = o[1];
  slerpFloatN_00(rightRectMap, p1x, p1y, o, rectWidth, rectHeight, 2);
  rightRectMapOut[idx * 2] = o[0];
  rightRectMapOut[idx * 2 + 1] = o[1];
}

__kernel void kernel_getFisheyeMapFromRectMap(
    __global float* fisheyeMap, __global const float* fisheyeAlpha,
    __global const float* sphereMap, __global const float* rectMap,
    __global const float* rectAlpha, __global const float* orienRot, int fisheyeMapWidth,
    int fisheyeMapHeight, int rectWidth, int rectHeight, float dist, float hfov, float fi,
    float theta) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= fisheyeMapWidth || y >= fisheyeMapHeight) return;
  int idx1 = y * fisheyeMapWidth + x;
  if (!(fisheyeAlpha[idx1] > 0.0f)) return;
  float rectX, rectY;
  if (!toRect(orienRot, vload3(idx1, sphereMap), dist, rectWidth, rectHeight, &rectX, &rectY))
    return;
  float a;
  slerpFloatN_00(rectAlpha, rectX, rectY, &a, rectWidth, rectHeight, 1);
  if (!(a > 0.0f && a < 1.0f)) return;
  float o[2];
  slerpFloatN_00(rectMap, rectX, rectY, o, rectWidth, rectHeight, 2);
  fisheyeMap[idx1 * 2] = o[0];
  fisheyeMap[idx1 * 2 + 1] = o[1];
}
)CLC";

// The weighted lens colours are divided by the weight sum A, then faded by the mask d; where A is
// 0 the pixel becomes blackVal. Colours 100 and 200 with weights 0.25 and 0.75 give 175; with d =
// 0.5 and blackVal 128 the result is 87.5 + 64 + 0.5 = 152. The 0.5 rounds, as the conversion to
// uchar truncates. The three-channel variant leaves out the blackVal term and so fades to 0. Map
// values are fractions of the lens image size, hence the multiplication by inWidth and inHeight.
const char* const kImageText = R"CLC(
#define GET_IMAGE(NAME, N, MASKED)                                                        \
__kernel void NAME(__global uchar* outImage, __global const uchar* leftImages,            \
                   __global const uchar* rightImages, __global const float* leftFisheyeMap, \
                   __global const float* rightFisheyeMap,                                 \
                   __global const float* leftFisheyeAlpha,                                \
                   __global const float* rightFisheyeAlpha, __global const float* maskAlpha, \
                   int inWidth, int inHeight, int outWidth, int outHeight, int fisheyeWidth, \
                   int fisheyeHeight, float wRatio, float hRatio, int offsetX, uchar blackVal) { \
  int x = get_global_id(0), y = get_global_id(1);                                         \
  if (x >= outWidth || y >= outHeight) return;                                            \
  float mx = (float)(x + offsetX) * wRatio, my = (float)y * hRatio;                       \
  float S[N], A = 0.0f;                                                                   \
  for (int c = 0; c < N; ++c) S[c] = 0.0f;                                                \
  for (int lens = 0; lens < 2; ++lens) {                                                  \
    __global const float* alpha = lens == 0 ? leftFisheyeAlpha : rightFisheyeAlpha;       \
    __global const float* map = lens == 0 ? leftFisheyeMap : rightFisheyeMap;             \
    __global const uchar* image = lens == 0 ? leftImages : rightImages;                   \
    float w;                                                                              \
    slerpFloatN_00(alpha, mx, my, &w, fisheyeWidth, fisheyeHeight, 1);                    \
    if (w > 0.0f) {                                                                       \
      float uv[2], colour[N];                                                             \
      slerpFloatN_00(map, mx, my, uv, fisheyeWidth, fisheyeHeight, 2);                    \
      slerpUcharN_00(image, uv[0] * (float)inWidth, uv[1] * (float)inHeight, colour,      \
                     inWidth, inHeight, N);                                               \
      for (int c = 0; c < N; ++c) S[c] += colour[c] * w;                                  \
      A += w;                                                                             \
    }                                                                                     \
  }                                                                                       \
  int o = (y * outWidth + x) * N;                                                         \
  if (A > 0.0f) {                                                                         \
    float d;                                                                              \
    slerpFloatN_00(maskAlpha, mx, my, &d, fisheyeWidth, fisheyeHeight, 1);                \
    for (int c = 0; c < N; ++c) {                                                         \
      float v = MASKED;                                                                   \
      outImage[o + c] = convert_uchar_sat(v);                                             \
    }                                                                                     \
  } else {                                                                                \
    for (int c = 0; c < N; ++c) outImage[o + c] = blackVal;                               \
  }                                                                                       \
}
GET_IMAGE(kernel_getImage_uchar1, 1, S[c] * d / A + (float)blackVal * (1.0f - d) + 0.5f)
GET_IMAGE(kernel_getImage_uchar2, 2, S[c] * d / A + (float)blackVal * (1.0f - d) + 0.5f)
GET_IMAGE(kernel_getImage_uchar3, 3, S[c] * d / A + 0.5f)
)CLC";

// Null selects the built-in text. The pointers are atomic, so replacing one does not race with a
// helper loading it on another thread.
std::atomic<const char*> gMapText{nullptr};
std::atomic<const char*> gImageText{nullptr};

// A kernel object from the full program text; OpenCV builds each distinct text once.
cv::ocl::Kernel makeKernel(const char* name, bool imageProgram) {
  // Loaded once into a local, so the null test and the use below see the same pointer even if it
  // is replaced meanwhile.
  const char* override = imageProgram ? gImageText.load() : gMapText.load();
  const std::string text =
      std::string(kSamplerPrelude) + (override ? override : (imageProgram ? kImageText : kMapText));
  cv::ocl::ProgramSource program(text);
  return cv::ocl::Kernel(name, program, "");
}

void logCreate(const char* fn, const char* kernel) {
  OB3_LOG(fn) << "lumo: Opencl Kernel Error:" << kernel << "  Create Kernel  error!";
}

void logRun(const char* fn, const char* kernel) {
  OB3_LOG(fn) << "lumo: Opencl Kernel Error :" << kernel << " run error\n";
}

void logRefused(const char* fn, const char* what) {
  OB3_LOG(fn) << "lumo: " << fn << ": " << what;
}

// The kernels index pixels as y * width + x, with no row step or start offset, so a view into a
// larger buffer would be read and written at the wrong places.
bool whole(std::initializer_list<const cv::UMat*> buffers) {
  for (const cv::UMat* m : buffers) {
    if (!isWholeBuffer(*m)) return false;
  }
  return true;
}

bool shaped(const cv::UMat& m, cv::Size size, int type) {
  return m.size() == size && m.type() == type;
}

cv::UMat upload(const cv::Mat& m) {
  cv::UMat u;
  m.copyTo(u);
  return u;
}

float viewDist(int width, float hfov) {
  // hfov is in degrees, and CV_PI / 360 turns it into half the angle in radians. The kernels
  // measure positions as 2 * x - width, so this is twice the usual focal length in pixels. Width
  // 1000 and hfov 90 give 1000, which puts column 0 at -1, 45 degrees off the axis. hfov must lie
  // strictly between 0 and 180.
  return static_cast<float>(width / std::tan(hfov * CV_PI / 360.0));
}

// The transposed orientation of the rect view turned by fi then theta.
cv::UMat orientation(float fi, float theta) {
  // Same yaw-then-pitch order as in ocl_getSphere2RectMap, which turns view directions into sphere
  // directions. The transpose of a rotation is its inverse, so this one goes from sphere to view;
  // changing the order in one place alone would make the two mappings disagree.
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotYaw(fi, R.ptr<float>());
  Transform::rotPitch(theta, R.ptr<float>());
  return upload(R.t());
}

// Binds with `bind`, runs over width x height; the helper's status.
template <typename Bind>
int launch(const char* fn, const char* kernel, bool imageProgram, int width, int height,
           Bind bind) {
  cv::ocl::Kernel k = makeKernel(kernel, imageProgram);
  // Empty when the program did not build or has no kernel of this name, which is the case to
  // expect after a change to the text.
  if (k.empty()) {
    logCreate(fn, kernel);
    return -2;
  }
  if (!bind(k)) {
    // The kernel will not run on this path, so nothing else would drop the references to the
    // buffers bound so far.
    stitcher_ostra::detail::releaseBoundBuffers(k);
    logRun(fn, kernel);
    return -4;
  }
  if (!run2d(k, width, height)) {
    logRun(fn, kernel);
    return -4;
  }
  return 0;
}

// Every helper keeps OpenCV's exceptions (allocation, device loss) inside.
template <typename Body>
int guarded(const char* fn, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    OB3_LOG(fn) << "lumo: " << fn << ": " << e.what();
    return -4;
  }
}

}  // namespace

// Replaces either program for later launches; null restores the built-in one. The pointers are
// stored without copying the text, so the strings must outlive their use. The sampler prelude is
// still put in front, so a replacement can call its functions but must not define them again.
void setProgramTextForTest(const char* mapText, const char* imageText) {
  gMapText.store(mapText);
  gImageText.store(imageText);
}

// For each pixel of the rect view, writes the column and row on the sphere map that the view sees
// there. The view's size comes from map itself, so the caller allocates it beforehand. The
// rotation is passed without a transpose because the kernel goes from view to sphere.
int ocl_getSphere2RectMap(cv::UMat& map, int sphereWidth, int sphereHeight, float hfov, float yaw,
                          float pitch) {
  const char* fn = "ocl_getSphere2RectMap";
  return guarded(fn, [&] {
    if (!isWholeBuffer(map) || map.type() != CV_32FC2) {
      logRefused(fn, "map must be a whole CV_32FC2 buffer");
      return -1;
    }
    // Done before the launch, so a kernel that cannot be created leaves zeros in the map and not
    // stale positions.
    map.setTo(cv::Scalar::all(0));
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotYaw(yaw, R.ptr<float>());
    Transform::rotPitch(pitch, R.ptr<float>());
    const cv::UMat rot = upload(R);
    const float dist = viewDist(map.cols, hfov);
    return launch(fn, "kernel_getSphere2RectMap", false, map.cols, map.rows,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k)
                        .out(map)
                        .in(rot)
                        .num(map.cols)
                        .num(map.rows)
                        .num(sphereWidth)
                        .num(sphereHeight)
                        .num(dist)
                        .ok();
                  });
  });
}

int ocl_getFisheyeAlpha(cv::UMat& alpha, const cv::UMat& sphereMap, float fov,
                        const cv::UMat& rot) {
  const char* fn = "ocl_getFisheyeAlpha";
  return guarded(fn, [&] {
    if (!whole({&alpha, &sphereMap, &rot}) || alpha.type() != CV_32F ||
        !shaped(sphereMap, alpha.size(), CV_32FC3) || !shaped(rot, cv::Size(3, 3), CV_32F)) {
      logRefused(fn, "alpha, sphere map or rotation of the wrong shape");
      return -1;
    }
    // The kernel compares the angle from the rotated z axis, so the full opening is halved: 180
    // degrees becomes 1.571 and 198 degrees 1.728 radians. A pixel at the limit still counts as
    // inside.
    const float half = static_cast<float>(fov * CV_PI / 360.0);
    return launch(fn, "kernel_getFisheyeAlpha", false, alpha.cols, alpha.rows,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k)
                        .out(alpha)
                        .in(sphereMap)
                        .in(rot)
                        .num(half)
                        .num(alpha.cols)
                        .num(alpha.rows)
                        .ok();
                  });
  });
}

// Works in place on alpha0, clearing a pixel when alpha1 is zero there or at the mirrored column;
// with width 8, column 1 is paired with column 6. A work item writes its own alpha0 pixel and
// reads neighbours from alpha1 alone, so the order in which they run does not matter. The two must
// therefore be separate buffers.
int ocl_blendFisheyeAlpha(cv::UMat& alpha0, const cv::UMat& alpha1) {
  const char* fn = "ocl_blendFisheyeAlpha";
  return guarded(fn, [&] {
    if (!whole({&alpha0, &alpha1}) || alpha0.type() != CV_32F ||
        !shaped(alpha1, alpha0.size(), CV_32F)) {
      logRefused(fn, "alphas of the wrong shape");
      return -1;
    }
    return launch(fn, "kernel_blendFisheyeAlpha", false, alpha0.cols, alpha0.rows,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k).out(alpha0).in(alpha1).num(alpha0.cols).num(alpha0.rows).ok();
                  });
  });
}

// The weight is 0 up to minRadius, rises linearly and stays 1 from maxRadius on: with radii 100
// and 300, a pixel 150 away from the centre gets 50 / 200 = 0.25. Equal radii give a hard step
// without a division by zero, since no distance can then fall into the ramp.
int ocl_getRectAlpha(cv::UMat& alpha, float cx, float cy, float minRadius, float maxRadius) {
  const char* fn = "ocl_getRectAlpha";
  return guarded(fn, [&] {
    if (!isWholeBuffer(alpha) || alpha.type() != CV_32F) {
      logRefused(fn, "alpha must be a whole CV_32F buffer");
      return -1;
    }
    return launch(fn, "kernel_getRectAlpha", false, alpha.cols, alpha.rows,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k)
                        .out(alpha)
                        .num(alpha.cols)
                        .num(alpha.rows)
                        .num(cx)
                        .num(cy)
                        .num(minRadius)
                        .num(maxRadius)
                        .ok();
                  });
  });
}

// Splits the visible area between two lenses: a pixel whose rect alpha is 0.3 gets 0.3 in
// fisheyeAlpha0 and 0.7 in fisheyeAlpha1. Visible pixels outside the rect view keep their full
// weight in the first. The kernel writes fisheyeAlpha1 only where the rect alpha is below 1, so
// the caller must pass it zeroed.
int ocl_getFisheyeAlphaFromRectAlpha(const cv::UMat& fisheyeAlpha, cv::UMat& fisheyeAlpha0,
                                     cv::UMat& fisheyeAlpha1, const cv::UMat& sphereMap,
                                     const cv::UMat& rectAlpha, float hfov, float fi,
                                     float theta) {
  const char* fn = "ocl_getFisheyeAlphaFromRectAlpha";
  return guarded(fn, [&] {
    const cv::Size sphere = fisheyeAlpha.size();
    if (!whole({&fisheyeAlpha, &fisheyeAlpha1, &sphereMap, &rectAlpha}) ||
        fisheyeAlpha.type() != CV_32F || !shaped(fisheyeAlpha1, sphere, CV_32F) ||
        !shaped(sphereMap, sphere, CV_32FC3) || rectAlpha.type() != CV_32F) {
      logRefused(fn, "alphas or sphere map of the wrong shape");
      return -1;
    }
    // Supplies the values for pixels the kernel skips, and allocates the output if needed. A view
    // of matching size would be kept as it is by copyTo, which is why the whole-buffer test comes
    // after the copy.
    fisheyeAlpha.copyTo(fisheyeAlpha0);
    if (!isWholeBuffer(fisheyeAlpha0)) {
      logRefused(fn, "the first output is a region view");
      return -1;
    }
    const cv::UMat rot = orientation(fi, theta);
    const float dist = viewDist(rectAlpha.cols, hfov);
    return launch(fn, "kernel_getFisheyeAlphaFromRectAlpha", false, sphere.width, sphere.height,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k)
                        .in(fisheyeAlpha)
                        .out(fisheyeAlpha0)
                        .out(fisheyeAlpha1)
                        .in(sphereMap)
                        .in(rectAlpha)
                        .in(rot)
                        .num(hfov)
                        .num(fi)
                        .num(theta)
                        .num(dist)
                        .num(sphere.width)
                        .num(sphere.height)
                        .num(rectAlpha.cols)
                        .num(rectAlpha.rows)
                        .ok();
                  });
  });
}

// Shifts both lens maps towards each other inside the ramp. With alpha 0.25 at column 100, a
// flowR2L of 8 samples the left map at 100 + 8 * 0.75 = 106, and a flowL2R of -8 samples the right
// map at 98. For m3dType 1 the alpha is inverted first. Pixels with alpha 0 or 1 are not written,
// so the outputs should start as copies of the inputs, in buffers of their own because the sampler
// reads neighbours. Passing the outputs by value copies just the headers; the pixels are shared
// with the caller.
int ocl_slerpOFMap(cv::UMat leftRectMapOut, cv::UMat rightRectMapOut, const cv::UMat& leftRectMap,
                   const cv::UMat& rightRectMap, const cv::UMat& rectAlpha,
                   const cv::UMat& flowR2L, const cv::UMat& flowL2R, const cv::Rect& roi,
                   int m3dType) {
  const char* fn = "ocl_slerpOFMap";
  return guarded(fn, [&] {
    const cv::Size rect = leftRectMap.size();
    // Flows are indexed from the region's corner and maps from the view's corner, so the flows
    // must have the region's size and the region must lie fully inside the view.
    if (!whole({&leftRectMapOut, &rightRectMapOut, &leftRectMap, &rightRectMap, &rectAlpha,
                &flowR2L, &flowL2R}) ||
        !shaped(leftRectMap, rect, CV_32FC2) || !shaped(rightRectMap, rect, CV_32FC2) ||
        !shaped(leftRectMapOut, rect, CV_32FC2) || !shaped(rightRectMapOut, rect, CV_32FC2) ||
        !shaped(rectAlpha, rect, CV_32F) || !shaped(flowR2L, roi.size(), CV_32FC2) ||
        !shaped(flowL2R, roi.size(), CV_32FC2) || (roi & cv::Rect(cv::Point(), rect)) != roi) {
      logRefused(fn, "maps, flows or region of the wrong shape");
      return -1;
    }
    return launch(fn, "kernel_slerpOFMap", false, roi.width, roi.height, [&](cv::ocl::Kernel& k) {
      return KernelArgs(k)
          .out(leftRectMapOut)
          .out(rightRectMapOut)
          .in(leftRectMap)
          .in(rightRectMap)
          .in(rectAlpha)
          .in(flowR2L)
          .in(flowL2R)
          .num(roi.x)
          .num(roi.y)
          .num(roi.width)
          .num(roi.height)
          .num(rect.width)
          .num(rect.height)
          .num(m3dType)
          .ok();
    });
  });
}

// Updates fisheyeMap in place, where the lens has weight, the direction falls inside the rect view
// and the rect alpha lies strictly between 0 and 1. Other pixels keep the coordinates they had, so
// the map must already be filled.
int ocl_getFisheyeMapFromRectMap(cv::UMat& fisheyeMap, const cv::UMat& fisheyeAlpha,
                                 const cv::UMat& sphereMap, const cv::UMat& rectMap,
                                 const cv::UMat& rectAlpha, float hfov, float fi, float theta) {
  const char* fn = "ocl_getFisheyeMapFromRectMap";
  return guarded(fn, [&] {
    const cv::Size sphere = fisheyeMap.size();
    if (!whole({&fisheyeMap, &fisheyeAlpha, &sphereMap, &rectMap, &rectAlpha}) ||
        fisheyeMap.type() != CV_32FC2 || !shaped(fisheyeAlpha, sphere, CV_32F) ||
        !shaped(sphereMap, sphere, CV_32FC3) || rectAlpha.type() != CV_32F ||
        !shaped(rectMap, rectAlpha.size(), CV_32FC2)) {
      logRefused(fn, "maps or alphas of the wrong shape");
      return -1;
    }
    const cv::UMat rot = orientation(fi, theta);
    const float dist = viewDist(rectAlpha.cols, hfov);
    return launch(fn, "kernel_getFisheyeMapFromRectMap", false, sphere.width, sphere.height,
                  [&](cv::ocl::Kernel& k) {
                    return KernelArgs(k)
                        .out(fisheyeMap)
                        .in(fisheyeAlpha)
                        .in(sphereMap)
                        .in(rectMap)
                        .in(rectAlpha)
                        .in(rot)
                        .num(sphere.width)
                        .num(sphere.height)
                        .num(rectAlpha.cols)
                        .num(rectAlpha.rows)
                        .num(dist)
                        .num(hfov)
                        .num(fi)
                        .num(theta)
                        .ok();
                  });
  });
}

int ocl_getImage(cv::UMat& out, std::vector<cv::UMat> images, std::vector<cv::UMat> fisheyeMaps,
                 std::vector<cv::UMat> fisheyeAlphas, cv::UMat maskAlpha, PANOTYPE type,
                 int updateFlow) {
  const char* fn = "ocl_getImage";
  return guarded(fn, [&] {
    const char* kernel = nullptr;
    // The channel count picks the kernel: one for a single plane, two for interleaved chroma,
    // three for BGR. Another type draws nothing and still returns 0.
    switch (out.type()) {
      case CV_8UC1: kernel = "kernel_getImage_uchar1"; break;
      case CV_8UC2: kernel = "kernel_getImage_uchar2"; break;
      case CV_8UC3: kernel = "kernel_getImage_uchar3"; break;
      default: return 0;
    }
    // Comes before the shape checks, so an eye with no region in the output is not reported as an
    // error.
    if (out.empty()) return 0;
    if (images.size() < 2 || fisheyeMaps.size() < 2 || fisheyeAlphas.size() < 2) {
      logRefused(fn, "two lens images, maps and alphas are needed");
      return -1;
    }
    // The kernel trusts these sizes: lens images of the output's type and one size, maps,
    // alphas and the mask of the first map's size.
    const cv::Size in = images[0].size(), grid = fisheyeMaps[0].size();
    if (!whole({&out, &images[0], &images[1], &fisheyeMaps[0], &fisheyeMaps[1], &fisheyeAlphas[0],
                &fisheyeAlphas[1], &maskAlpha}) ||
        !shaped(images[0], in, out.type()) || !shaped(images[1], in, out.type()) ||
        !shaped(fisheyeMaps[0], grid, CV_32FC2) || !shaped(fisheyeMaps[1], grid, CV_32FC2) ||
        !shaped(fisheyeAlphas[0], grid, CV_32F) || !shaped(fisheyeAlphas[1], grid, CV_32F) ||
        !shaped(maskAlpha, grid, CV_32F)) {
      logRefused(fn, "lens images, maps, alphas or mask of the wrong shape");
      return -1;
    }
    const int outW = out.cols, outH = out.rows;
    // Columns scale by the plain size ratio, as the sphere wraps around horizontally, while rows
    // map first to first and last to last. For a 2000 x 1000 grid and a 1000 x 500 output, wRatio
    // is 2 and hRatio 999 / 499, so output row 499 lands on map row 999.
    float wRatio = static_cast<float>(grid.width) / static_cast<float>(outW);
    // One output row samples the first map row.
    const float hRatio =
        outH > 1 ? static_cast<float>(grid.height - 1) / static_cast<float>(outH - 1) : 0.0f;
    int offsetX = 0;
    // Shows the middle half of the sphere: with a grid 2000 wide and an output 1000 wide, wRatio
    // drops from 2 to 1 and the offset is 500, so columns 500 to 1499 are sampled.
    if (type == VR180_4LENS) {
      offsetX = outW / 2;
      wRatio *= 0.5f;
    }
    // blendPlanes passes 1 for plane 0 and 0 for later ones, so luma or BGR fades to 0 and chroma
    // to 128, its neutral value.
    const uchar blackVal = updateFlow != 0 ? 0 : 128;
    return launch(fn, kernel, true, outW, outH, [&](cv::ocl::Kernel& k) {
      const bool ok = KernelArgs(k)
                          .out(out)
                          .in(images[0])
                          .in(images[1])
                          .in(fisheyeMaps[0])
                          .in(fisheyeMaps[1])
                          .in(fisheyeAlphas[0])
                          .in(fisheyeAlphas[1])
                          .in(maskAlpha)
                          .num(in.width)
                          .num(in.height)
                          .num(outW)
                          .num(outH)
                          .num(grid.width)
                          .num(grid.height)
                          .num(wRatio)
                          .num(hRatio)
                          .num(offsetX)
                          .ok();
      // The chain above binds 8 buffers and 9 numbers, indices 0 to 16, so blackVal is argument
      // 17. Adding or removing an argument means changing this index too. It is bound by size
      // because the kernel takes a one-byte uchar here.
      return ok && k.set(17, &blackVal, sizeof(blackVal)) >= 0;
    });
  });
}

}  // namespace opencl_vlm_blender3D
}  // namespace vlm
