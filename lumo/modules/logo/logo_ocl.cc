/*
 * Places and blends the logo with OpenCL kernels, keeping tables, logo planes and rotation in
 * device arrays. setLogoPicture() uploads the planes and has init() run the direction kernel and
 * then the placement kernel; setRotation() only marks the placement stale, and the next postLogo()
 * renews it before painting. Kernels read arrays as unpadded rows from the buffer's start, so
 * rotations and planes that are not laid out that way are copied first. A step that fails prints a
 * message and returns, and the callers carry on.
 */
#include "logo/logo_ocl.h"

#include <opencv2/core/ocl.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "Utils/ocl_launch.h"
#include "logo/logo_cpu.h"
#include "logo/logo_ocl_kernels.h"

namespace vlm {
namespace {

using lumo::ocl_detail::KernelArgs;

// Flushed at once because some messages have no newline and could otherwise sit in the output
// buffer.
void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Builds `name` from the two program texts; prints the creation message when it cannot.
bool createKernel(cv::ocl::Kernel& kernel, const char* name, const char* createError) {
  // The kernels in the second text call the samplers defined in the first, so both must be built
  // as one program in this order.
  const std::string source =
      std::string(OpenCL_kernel::str_OCLProgram1) + OpenCL_kernel::str_OCLProgram2;
  kernel.create(name, cv::ocl::ProgramSource(source), "");
  if (kernel.empty()) {
    say(createError);
    return false;
  }
  return true;
}

// The names must match the DEFINE_POSTLOGO instances in the program text. Null means that no
// kernel exists for the type.
const char* paintKernelName(int type) {
  switch (type) {
    case CV_8UC1: return "kernel_postLogo_uchar";
    case CV_8UC2: return "kernel_postLogo_uchar2";
    case CV_8UC3: return "kernel_postLogo_uchar3";
    case CV_16UC1: return "kernel_postLogo_ushort";
    case CV_16UC2: return "kernel_postLogo_ushort2";
    case CV_16UC3: return "kernel_postLogo_ushort3";
    default: return nullptr;
  }
}

const char* const kPaintCreateError = "Opencl Kernel Error: kernel_postLogo  Create Kernel  error!";
const char* const kPaintRunError = "Opencl Kernel Error :kernel_postLogo run error\n";

}  // namespace

void LogoOCLUtils::ocl_getSphereMap(cv::UMat& sphereMap) {
  cv::ocl::Kernel kernel;
  if (!createKernel(kernel, "getSphereMap_4Channel",
                    "Opencl Kernel Error: getSphereMap_4Channel  Create Kernel  error!")) {
    return;
  }
  const int w = sphereMap.cols, h = sphereMap.rows;
  KernelArgs args(kernel);
  args.out(sphereMap).num(w).num(h);
  // The argument check comes first, so a kernel with a missing argument is never launched.
  if (!args.ok() || !lumo::ocl_detail::run2d(kernel, w, h)) {
    say("Opencl Kernel Error :getSphereMap_4Channel run error\n");
  }
}

void LogoOCLUtils::ocl_getRotMaskAndMap(cv::UMat& logoMap, cv::UMat& logoMask,
                                        const cv::UMat& rotation, const cv::UMat& sphereMap,
                                        int logoWidth, int logoHeight, float angle) {
  // Cleared before anything can fail: if the kernel cannot be created, the mask stays zero and the
  // paint kernels return at each pixel.
  logoMask.setTo(cv::Scalar::all(0));
  cv::ocl::Kernel kernel;
  if (!createKernel(kernel, "getRotMaskAndMap",
                    "Opencl Kernel Error: getRotMaskAndMap  Create Kernel  error!")) {
    return;
  }
  // The same geometry as LogoCPU::getRotMaskAndMap(), so a change must be made in both. A square
  // logo at 30 degrees gets half sides of about 0.408 and a maxZ of about -0.856.
  const float alpha = static_cast<float>(angle * CV_PI / 180.0);
  const float sa = std::sin(alpha), ca = std::cos(alpha);
  const float beta = static_cast<float>(std::atan2(static_cast<double>(logoHeight), logoWidth));
  const float logoBottomX = sa * std::cos(beta) / ca, logoBottomY = sa * std::sin(beta) / ca;
  const float maxZ = 0.01f - ca;
  const int w = logoMap.cols, h = logoMap.rows;
  KernelArgs args(kernel);
  // Arguments are positional and follow the kernel's parameter list, which takes the mask before
  // the map, the reverse of this function's own order.
  args.in(rotation).out(logoMask).out(logoMap).in(sphereMap).num(w).num(h).num(logoBottomX)
      .num(logoBottomY).num(maxZ);
  if (!args.ok() || !lumo::ocl_detail::run2d(kernel, w, h)) {
    say("Opencl Kernel Error :getRotMaskAndMap run error\n");
  }
}

void LogoOCLUtils::ocl_postLogo(cv::UMat& image, const cv::UMat& logo, const cv::UMat& alpha,
                                const cv::UMat& logoMap, const cv::UMat& logoMask, int width,
                                int height, int pixelOffset, int bitAlpha) {
  const char* name = paintKernelName(image.type());
  if (name == nullptr) {
    say(kPaintCreateError);
    return;
  }
  // A logo plane of another channel count would be read past its end.
  if (logo.channels() != image.channels() || logo.depth() != CV_8U || alpha.size() != logo.size()) {
    return;
  }
  cv::ocl::Kernel kernel;
  if (!createKernel(kernel, name, kPaintCreateError)) return;
  // Columns wrap, so they scale by full widths; rows end at the poles, so they scale by size less
  // one. For 1920 x 960 pixels over a 400 x 200 map the factors are about 0.2083 and 0.2075. The
  // height must be at least 2, which paintPlane() ensures.
  const float wRatio = static_cast<float>(logoMap.cols) / static_cast<float>(width);
  const float hRatio = static_cast<float>(logoMap.rows - 1) / static_cast<float>(height - 1);
  KernelArgs args(kernel);
  args.inout(image).in(logo).in(alpha).in(logoMap).in(logoMask).num(width).num(height)
      .num(logoMap.cols).num(logoMap.rows).num(logo.cols).num(logo.rows).num(wRatio).num(hRatio)
      .num(pixelOffset);
  // Only the ushort kernels declare this last parameter; a uchar kernel has no argument at that
  // index.
  if (image.depth() == CV_16U) args.num(bitAlpha);
  if (!args.ok() || !lumo::ocl_detail::run2d(kernel, width, height)) say(kPaintRunError);
}

// Placement waits for the next paint. An input that is neither a Mat nor a UMat keeps the stored
// rotation, which is then simply placed again.
void LogoOCL::setRotation(cv::InputArray rotation_) {
  rotationDirty = true;
  // A copy rather than a view of the caller's host matrix, whose lifetime is the caller's.
  if (rotation_.kind() == cv::_InputArray::MAT) {
    rotation_.getMat().copyTo(rotation);
  } else if (rotation_.kind() == cv::_InputArray::UMAT) {
    rotation = rotation_.getUMat();
  }
}

void LogoOCL::setLogoPicture(cv::InputArray image, float angle, LogoLayout layout) {
  cv::Mat bgr, alpha;
  if (!prepareLogoPicture(image, bgr, alpha)) return;  // the previous logo stays
  logoAngle = angle;
  logoImages.clear();
  for (const cv::Mat& plane : makeLogoPlanes(layout, bgr)) {
    // The empty element is added first so that copyTo() can upload the host plane straight into
    // its final slot.
    logoImages.emplace_back();
    plane.copyTo(logoImages.back());
  }
  alpha.copyTo(logoAlpha);
  init(bgr.cols, bgr.rows, angle);
}

namespace {

// The rotation as nine continuous floats on the device; the identity for anything else.
cv::UMat deviceRotation(const cv::UMat& rotation) {
  // The kernel reads nine floats from the start of the buffer, so a region or another type goes
  // through the host for conversion. An empty rotation leaves host empty, which yields the
  // identity.
  if (!rotation.empty() && rotation.total() * rotation.channels() == 9 &&
      rotation.type() == CV_32FC1 && lumo::ocl_detail::isWholeBuffer(rotation)) {
    return rotation;
  }
  cv::Mat host;
  if (!rotation.empty()) rotation.copyTo(host);
  cv::UMat out;
  placementRotation(host).copyTo(out);
  return out;
}

}  // namespace

void LogoOCL::init(int width, int height, float angle) {
  logoMask = cv::UMat(logoMapHeight, logoMapWidth, CV_8UC1, cv::Scalar::all(0));
  logoMap = cv::UMat(logoMapHeight, logoMapWidth, CV_32FC2, cv::Scalar(-2, -2));
  sphereMap = cv::UMat(logoMapHeight, logoMapWidth, CV_32FC4, cv::Scalar::all(0));
  // The directions must be on the device before the placement kernel reads them.
  LogoOCLUtils::ocl_getSphereMap(sphereMap);
  rotation = deviceRotation(rotation);
  rotationDirty = false;
  LogoOCLUtils::ocl_getRotMaskAndMap(logoMap, logoMask, rotation, sphereMap, width, height, angle);
}

// Relies on postLogo() having checked that a logo exists, since the first plane supplies the width
// and height.
void LogoOCL::placeIfDirty() {
  if (!rotationDirty) return;
  rotationDirty = false;
  rotation = deviceRotation(rotation);
  LogoOCLUtils::ocl_getRotMaskAndMap(logoMap, logoMask, rotation, sphereMap, logoImages[0].cols,
                                     logoImages[0].rows, logoAngle);
}

void LogoOCL::paintPlane(cv::UMat& plane, const cv::UMat& logo, bool halves) {
  if (plane.empty() || plane.dims != 2) return;
  const int H = plane.rows, W = plane.cols;
  const int rows = halves ? H / 2 : H;
  if (rows < 2) return;  // the grid factor divides by the rows less one
  // Kernels address unpadded rows from the buffer's start: regions run on a continuous copy.
  const bool whole = lumo::ocl_detail::isWholeBuffer(plane);
  // For a whole buffer this is a second header on the same memory, so the kernel writes into the
  // plane itself; only a clone has to be copied back at the end.
  cv::UMat target = whole ? plane : plane.clone();
  LogoOCLUtils::ocl_postLogo(target, logo, logoAlpha, logoMap, logoMask, W, rows, 0, bitAlpha);
  if (halves) {
    // The offset counts pixels, not bytes or channels: a stacked 1920 x 2160 plane has halves of
    // 1080 rows, so the lower one starts at 1080 * 1920 = 2073600. With an odd height the last row
    // is not painted.
    LogoOCLUtils::ocl_postLogo(target, logo, logoAlpha, logoMap, logoMask, W, rows, rows * W,
                               bitAlpha);
  }
  if (!whole) target.copyTo(plane);
}

void LogoOCL::postLogo(cv::InputOutputArray image) {
  if (logoImages.empty()) return;  // no logo was ever accepted
  const int kind = image.kind();
  if (kind != cv::_InputArray::UMAT && kind != cv::_InputArray::STD_VECTOR_UMAT) return;
  placeIfDirty();
  if (kind == cv::_InputArray::UMAT) {
    if (panoType != Logo::PANO_SINGLE && panoType != Logo::PANO_STACKED) return;
    paintPlane(image.getUMatRef(), logoImages[0], panoType == Logo::PANO_STACKED);
    return;
  }
  // Applies to vectors the same limit as to single arrays: other panorama types leave all planes
  // untouched.
  if (panoType != Logo::PANO_SINGLE && panoType != Logo::PANO_STACKED) return;
  const size_t count = std::min(image.total(), logoImages.size());
  for (size_t i = 0; i < count; ++i) {
    paintPlane(image.getUMatRef(static_cast<int>(i)), logoImages[i],
               panoType == Logo::PANO_STACKED);
  }
}

// The subclass only fixes the layout, and with it how many logo planes there are to pair with a
// frame's planes by index.
void LogoOCLBGR::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kBGR);
}
void LogoOCLNV12::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kNV12);
}
void LogoOCLYUV420P::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kYUV420P);
}

}  // namespace vlm
