/*
 * Runs four OpenCL kernels that build and combine coordinate maps between a panorama sphere and
 * the strips laid along its seams. Each ocl_ function checks its buffers, derives a rotation and
 * scale where needed, and passes its bindings to launch, which creates the kernel, sets the
 * arguments and runs it. Two helpers cover the two directions of the strip geometry, one chains
 * maps, and one bends a lens's map by a seam's flow. Callers allocate the outputs and get back 0
 * or a negative code.
 */
#include "multilens_stitcher/Opencl/SeamlessBlender/opencl_vlm_seamless.h"

#include <opencv2/core/ocl.hpp>

#include <atomic>
#include <exception>
#include <string>

#include "logging/llog.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/Blender3D/ocl_unbind.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"

// __LINE__ gives the line where the macro is used, which for launch and refuse is inside those
// shared helpers, so fn is what tells the callers apart.
#define OVS_LOG(fn) \
  ::vlm::LLogMessage("OpenclSeamlessBlenderImplUtils", fn, __LINE__, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace opencl_vlm_seamless {

namespace {

using stitcher_ostra::Transform;
using stitcher_ostra::detail::isWholeBuffer;
using stitcher_ostra::detail::KernelArgs;
using stitcher_ostra::detail::run2d;

// For each strip pixel, the row gives an angle around a unit cylinder and the column a height
// along its axis. The point is rotated, normalized and written as panorama coordinates: longitude
// runs against fi2 and wraps, colatitude spans rows 0 to inHeight - 1. With fi2 = pi/2 and inWidth
// 1000, 5.5 pi folds to 1.5 pi, which is column 750.
const char* const kSphere2LineText = R"CLC(
__kernel void getSphere2LineMap(__global float* map, __global const float* rotation, int inWidth,
                                int inHeight, int outWidth, int outHeight, float sTheta,
                                float eTheta, float addAngle, float cylinderRadius) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float fi1 = ((float)y * addAngle + sTheta) * M_PI_F / 180.0f;
  float x1 = sin(fi1);
  float y1 = ((float)(outWidth - 1) / 2.0f - (float)x) / cylinderRadius;
  float z1 = cos(fi1);
  __global const float* R = rotation;
  float x2 = R[0] * x1 + R[1] * y1 + R[2] * z1;
  float y2 = R[3] * x1 + R[4] * y1 + R[5] * z1;
  float z2 = R[6] * x1 + R[7] * y1 + R[8] * z1;
  float n = sqrt(x2 * x2 + y2 * y2 + z2 * z2);
  x2 /= n; y2 /= n; z2 /= n;
  float fi2 = atan2(y2, x2);
  float theta2 = acos(z2);
  int i = (y * outWidth + x) * 2;
  map[i] = fmod((2.0f * M_PI_F - fi2) + 2.0f * 2.0f * M_PI_F, 2.0f * M_PI_F) * (float)inWidth /
           (2.0f * M_PI_F);
  map[i + 1] = theta2 * (float)(inHeight - 1) / M_PI_F;
}
)CLC";

// Inverse of the strip projection: a sphere direction is rotated, scaled onto the unit cylinder by
// ratio, then turned into strip column xx and row yy. An angle of -30 degrees becomes 330 before
// sTheta is subtracted. Pixels whose alpha is not strictly between 0 and 1 are skipped and keep
// their old map entry. A negative column or row sets alpha to 0 instead of writing the map, so a
// later test for a blended pixel rejects it.
const char* const kLine2SphereText = R"CLC(
__kernel void getLine2SphereMap(__global float* map, __global float* alpha,
                                __global const float* sphereMap, __global const float* rotation,
                                int lineWidth, int lineHeight, int outWidth, int outHeight,
                                float fi, float sTheta, float eTheta, float addAngle,
                                float cylinderRadius) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  int i = y * outWidth + x;
  float a = alpha[i];
  if (!(a > 0.0f && a < 1.0f)) return;
  float3 s = vload3(i, sphereMap);
  __global const float* R = rotation;
  float x2 = R[0] * s.x + R[1] * s.y + R[2] * s.z;
  float y2 = R[3] * s.x + R[4] * s.y + R[5] * s.z;
  float z2 = R[6] * s.x + R[7] * s.y + R[8] * s.z;
  float n = sqrt(x2 * x2 + y2 * y2 + z2 * z2);
  x2 /= n; y2 /= n; z2 /= n;
  float ratio = 1.0f / sqrt(x2 * x2 + z2 * z2);
  float y3 = y2 * ratio;
  float fi2 = fmod(atan2(x2, z2) / (M_PI_F / 180.0f) + 360.0f, 360.0f);
  float xx = (float)(lineWidth - 1) / 2.0f - y3 * cylinderRadius;
  float yy = (fi2 - sTheta) / addAngle;
  if (xx >= 0.0f && yy >= 0.0f) {
    map[i * 2] = xx;
    map[i * 2 + 1] = yy;
  } else {
    alpha[i] = 0.0f;
  }
}
)CLC";

// slerpCorners folds negative x first, so x = -10 at width 10 becomes 10 and the next line makes
// it 0. At x = 9.25, y = 2.5 the columns are 9 and 0, and the weights 0.375, 0.125, 0.375, 0.125.
// mapMerge reads map1 at the positions stored in map0. getLineSphereMap shifts a strip position by
// flow * (1 - a): flow 8 at alpha 0.25 moves it 6 pixels, and pixels near alpha 1 hardly move. Its
// clamp stops the shifted column from wrapping to the strip's other side.
const char* const kSharedText = R"CLC(
// The four corners of (x, y), x wrapping and y clamped, as pixel indices and bilinear weights.
inline void slerpCorners(float x, float y, int width, int height, int* at, float* w) {
  if (x < 0.0f) x = fmod(x, (float)width) + (float)width;
  if (x >= (float)width) x = fmod(x, (float)width);
  if (y < 0.0f) y = 0.0f;
  if (y >= (float)(height - 1)) y = (float)(height - 1);
  int ix = (int)x, iy = (int)y;
  int nx = ix + 1, ny = iy + 1;
  if (nx >= width) nx -= width;
  if (ny >= height - 1) ny = height - 1;
  float rx = 1.0f - x + (float)ix, ry = 1.0f - y + (float)iy;
  w[0] = rx * ry;
  w[1] = ry - w[0];
  w[2] = rx - w[0];
  w[3] = 1.0f - rx - ry + w[0];
  at[0] = iy * width + ix;
  at[1] = iy * width + nx;
  at[2] = ny * width + ix;
  at[3] = ny * width + nx;
}

inline float slerpFloat(__global const float* src, float x, float y, int width, int height) {
  int at[4];
  float w[4];
  slerpCorners(x, y, width, height, at, w);
  return w[0] * src[at[0]] + w[1] * src[at[1]] + w[2] * src[at[2]] + w[3] * src[at[3]];
}

inline void slerpFloat2(__global const float* src, float x, float y, float* out, int width,
                        int height, int cn) {
  int at[4];
  float w[4];
  slerpCorners(x, y, width, height, at, w);
  for (int c = 0; c < 2; ++c) {
    out[c] = w[0] * src[2 * at[0] + c] + w[1] * src[2 * at[1] + c] + w[2] * src[2 * at[2] + c] +
             w[3] * src[2 * at[3] + c];
  }
}

__kernel void mapMerge(__global const float* map0, __global const float* map1,
                       __global float* mapOut, int width0, int height0, int width1,
                       int height1) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width0 || y >= height0) return;
  int i = (y * width0 + x) * 2;
  float o[2];
  slerpFloat2(map1, map0[i], map0[i + 1], o, width1, height1, 2);
  mapOut[i] = o[0];
  mapOut[i + 1] = o[1];
}

__kernel void getLineSphereMap(__global const float* fisheye2LineMap, __global const float* flow,
                               __global const float* sphereAlpha,
                               __global const float* line2SphereMap,
                               __global float* lineSphereMap, int lineWidth, int lineHeight,
                               int outWidth, int outHeight, int index) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  int band = index * outWidth * outHeight + y * outWidth + x;
  float a = sphereAlpha[band];
  if (!(a > 0.0f && a < 1.0f)) return;
  int i = (y * outWidth + x) * 2;
  float lx = line2SphereMap[i], ly = line2SphereMap[i + 1];
  float f[2];
  slerpFloat2(flow, lx, ly, f, lineWidth, lineHeight, 2);
  float px = clamp(lx + f[0] * (1.0f - a), 0.0f, (float)(lineWidth - 1));
  float py = clamp(ly + f[1] * (1.0f - a), 0.0f, (float)(lineHeight - 1));
  float m[2];
  slerpFloat2(fisheye2LineMap, px, py, m, lineWidth, lineHeight, 2);
  lineSphereMap[band * 2] = m[0];
  lineSphereMap[band * 2 + 1] = m[1];
}
)CLC";

// Null selects kSharedText. An override replaces the program for both mapMerge and
// getLineSphereMap; the other two kernels have their own text.
std::atomic<const char*> gSharedText{nullptr};

// How each helper names its kernel in its records.
struct Names {
  const char* fn;
  // Must equal the __kernel name in the program text; logName is only printed and may differ.
  const char* kernel;
  const char* logName;
};

// copyTo gives the UMat its own storage, so it does not depend on the local Mat that dies on
// return. The nine floats are row-major, as the kernels index R[0] to R[8].
cv::UMat yawMatrix(float yaw) {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotYaw(yaw, R.ptr<float>());
  cv::UMat u;
  R.copyTo(u);
  return u;
}

// Degrees per strip row, then the cylinder radius in pixels, in single precision.
void stripScale(float sTheta, float eTheta, int rows, float& addAngle, float& cylinderRadius) {
  // Dividing by rows - 1 puts sTheta on row 0 and eTheta on the last row; callers refuse fewer
  // than 2 rows, which would divide by zero. From 0 to 180 degrees over 181 rows gives 1 degree
  // per row.
  addAngle = (eTheta - sTheta) / static_cast<float>(rows - 1);
  // A full turn is 360 / addAngle rows long, and dividing by 2 pi gives its radius: about 57.3
  // pixels at 1 degree per row. Across and along the strip then share one pixel scale at its
  // centre line.
  cylinderRadius = 360.0f / addAngle / 6.2831855f;
}

// Returns 0 on success, -2 if the kernel cannot be created, -3 if binding fails and -4 if the run
// fails or throws. The bind callable gets the new kernel and must return false when an argument is
// not accepted.
template <typename Bind>
int launch(const Names& n, const char* text, int width, int height, Bind bind) {
  try {
    cv::ocl::ProgramSource program(text);
    cv::ocl::Kernel k(n.kernel, program, "");
    if (k.empty()) {
      OVS_LOG(n.fn) << "lumo: Opencl Kernel Error:" << n.logName << "  Create Kernel  error!";
      return -2;
    }
    if (!bind(k)) {
      // A failure can come after earlier arguments were already bound, so those buffers are let go
      // before returning.
      stitcher_ostra::detail::releaseBoundBuffers(k);
      OVS_LOG(n.fn) << "lumo: Opencl Kernel Error:" << n.logName << "  SetArg  error!";
      return -3;
    }
    if (!run2d(k, width, height)) {
      OVS_LOG(n.fn) << "lumo: Opencl Kernel Error :" << n.logName << " Run error\n";
      return -4;
    }
    return 0;
  } catch (const std::exception& e) {
    // OpenCV errors derive from std::exception, so they end here as a code and a record instead of
    // reaching the caller.
    OVS_LOG(n.fn) << "lumo: " << n.fn << ": " << e.what();
    return -4;
  }
}

// Yields -1 for bad arguments, before a kernel exists, so the output buffers are left as they
// were.
int refuse(const char* fn, const char* what) {
  OVS_LOG(fn) << "lumo: " << fn << ": " << what;
  return -1;
}

// The kernels address elements as y * width + x, with no row step or start offset, so a sub-view
// or padded buffer would be read at the wrong places.
bool shaped(const cv::UMat& m, int rows, int cols, int type) {
  return isWholeBuffer(m) && m.rows == rows && m.cols == cols && m.type() == type;
}

const char* sharedText() {
  // One load serves both the test and the result, so a concurrent store cannot turn the returned
  // pointer null.
  const char* t = gSharedText.load();
  return t ? t : kSharedText;
}

}  // namespace

// Stores the pointer without copying, so the text must outlive its use; null restores the built-in
// program.
void setSharedProgramTextForTest(const char* text) { gSharedText.store(text); }

int ocl_getSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int outWidth, int outHeight,
                          float yaw, float sTheta, float eTheta, PANOTYPE) {
  const Names n{"ocl_getSphere2LineMap", "getSphere2LineMap", "getLeftSphere2LineMap"};
  if (!shaped(map, outHeight, outWidth, CV_32FC2) || outHeight < 2) {
    return refuse(n.fn, "the strip map must be a whole CV_32FC2 buffer of the strip's size");
  }
  float addAngle, cylinderRadius;
  stripScale(sTheta, eTheta, outHeight, addAngle, cylinderRadius);
  // The sign is opposite to the matrix in ocl_getLine2SphereMap, since this direction goes from
  // the strip out to the sphere.
  const cv::UMat R = yawMatrix(-yaw);
  return launch(n, kSphere2LineText, outWidth, outHeight, [&](cv::ocl::Kernel& k) {
    // Arguments are bound by position, so this order must follow the kernel's parameter list.
    return KernelArgs(k)
        .out(map)
        .in(R)
        .num(inWidth)
        .num(inHeight)
        .num(outWidth)
        .num(outHeight)
        .num(sTheta)
        .num(eTheta)
        .num(addAngle)
        .num(cylinderRadius)
        .ok();
  });
}

int ocl_getLine2SphereMap(cv::UMat& map, cv::UMat& alpha, const cv::UMat& sphereMap,
                          int lineWidth, int lineHeight, float fi, float sTheta, float eTheta,
                          PANOTYPE) {
  const Names n{"ocl_getLine2SphereMap", "getLine2SphereMap", "getLeftLine2SphereMap"};
  const int rows = sphereMap.rows, cols = sphereMap.cols;
  // sphereMap is compared with its own size, so for it this tests type and layout; map and alpha
  // must then match that size.
  if (!shaped(sphereMap, rows, cols, CV_32FC3) || !shaped(map, rows, cols, CV_32FC2) ||
      !shaped(alpha, rows, cols, CV_32F) || lineHeight < 2) {
    return refuse(n.fn, "map, alpha and sphere map must be whole buffers of one size");
  }
  float addAngle, cylinderRadius;
  stripScale(sTheta, eTheta, lineHeight, addAngle, cylinderRadius);
  const cv::UMat R = yawMatrix(fi);
  return launch(n, kLine2SphereText, cols, rows, [&](cv::ocl::Kernel& k) {
    // alpha is input as well as output: it must hold the weights beforehand, and the kernel zeroes
    // entries that fall before the strip's first column or row.
    return KernelArgs(k)
        .out(map)
        .out(alpha)
        .in(sphereMap)
        .in(R)
        .num(lineWidth)
        .num(lineHeight)
        .num(cols)
        .num(rows)
        .num(fi)
        .num(sTheta)
        .num(eTheta)
        .num(addAngle)
        .num(cylinderRadius)
        .ok();
  });
}

int ocl_mapMerge(const cv::UMat& map0, const cv::UMat& map1, cv::UMat& mapOut, int width0,
                 int height0, int width1, int height1) {
  const Names n{"ocl_mapMerge", "mapMerge", "mapMerge"};
  // mapOut takes the size of map0, while map1 may have any size of its own. mapOut must not share
  // map1's buffer, because work items read map1 at arbitrary positions while others write.
  if (!shaped(map0, height0, width0, CV_32FC2) || !shaped(mapOut, height0, width0, CV_32FC2) ||
      !shaped(map1, height1, width1, CV_32FC2)) {
    return refuse(n.fn, "maps must be whole CV_32FC2 buffers of the sizes given");
  }
  return launch(n, sharedText(), width0, height0, [&](cv::ocl::Kernel& k) {
    return KernelArgs(k)
        .in(map0)
        .in(map1)
        .out(mapOut)
        .num(width0)
        .num(height0)
        .num(width1)
        .num(height1)
        .ok();
  });
}

// Rewrites just the pixels of band index whose alpha lies strictly between 0 and 1; the rest of
// lineSphereMap keeps its contents, so it must already hold a valid map.
int ocl_getLineSphereMap(const cv::UMat& fisheye2LineMap, const cv::UMat& flow,
                         const cv::UMat& sphereAlpha, const cv::UMat& line2SphereMap,
                         cv::UMat& lineSphereMap, int lineWidth, int lineHeight, int outWidth,
                         int outHeight, int index) {
  const Names n{"ocl_getLineSphereMap", "getLineSphereMap", "getLineSphereMap"};
  // Band `index` must lie inside both stacks.
  const bool bandFits = index >= 0 && outHeight > 0 && sphereAlpha.cols == outWidth &&
                        lineSphereMap.cols == outWidth &&
                        sphereAlpha.rows >= (index + 1) * outHeight &&
                        lineSphereMap.rows >= (index + 1) * outHeight;
  // The two stacks are checked for type, layout and band instead of an exact size, as they may
  // hold more bands: index 1 with outHeight 50 needs at least 100 rows. The strip maps and flow
  // are single buffers and must match exactly.
  if (!shaped(fisheye2LineMap, lineHeight, lineWidth, CV_32FC2) ||
      !shaped(flow, lineHeight, lineWidth, CV_32FC2) ||
      !shaped(line2SphereMap, outHeight, outWidth, CV_32FC2) || !isWholeBuffer(sphereAlpha) ||
      sphereAlpha.type() != CV_32F || !isWholeBuffer(lineSphereMap) ||
      lineSphereMap.type() != CV_32FC2 || !bandFits) {
    return refuse(n.fn, "maps, flow or band outside the buffers given");
  }
  return launch(n, sharedText(), outWidth, outHeight, [&](cv::ocl::Kernel& k) {
    return KernelArgs(k)
        .in(fisheye2LineMap)
        .in(flow)
        .in(sphereAlpha)
        .in(line2SphereMap)
        .out(lineSphereMap)
        .num(lineWidth)
        .num(lineHeight)
        .num(outWidth)
        .num(outHeight)
        .num(index)
        .ok();
  });
}

}  // namespace opencl_vlm_seamless
}  // namespace vlm
