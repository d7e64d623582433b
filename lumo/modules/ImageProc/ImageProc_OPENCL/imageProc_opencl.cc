/*
 * Runs colour adjustments, a Gaussian blur and a sharpening on packed three-channel images through
 * OpenCL kernels held as source text. Each image function checks the type, then passes a kernel
 * and its arguments to launch(), which builds, binds and runs it; the per-pixel ones go through
 * runPixelKernel(). The kernels know a width and a height but no row step or offset, so
 * wholeInput() and wholeOutput() stand between them and a region of a larger image. finishOutput()
 * must follow a successful run to bring the result back. unsharpMask() needs the finished blur
 * before it can build its mask.
 */
#include "ImageProc/ImageProc_OPENCL/imageProc_opencl.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "Utils/ocl_launch.h"

namespace lumo {
namespace openclImageProc {
namespace {

using ocl_detail::KernelArgs;

// Scales each channel's distance from 127.5 by percent, then adds brighness. With percent 1.25 and
// brighness 20, level 100 gives 127.5 - 34.375 + 20 = 113.125, stored as 113 because
// convert_uchar_sat cuts the fraction; it also clamps to 0..255. The early return drops work items
// outside the image, which exist when the range is rounded up to whole groups; without it they
// would write into the next row or past the buffer.
const char* const kBrightnessConstrast8 = R"CLC(
__kernel void kernel_brightnessConstrast(__global const uchar* src, __global uchar* dst,
                                         int width, int height, float percent, float brighness) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = (y * width + x) * 3;
  for (int c = 0; c < 3; ++c)
    dst[i + c] = convert_uchar_sat(127.5f + ((float)src[i + c] - 127.5f) * percent + brighness);
}
)CLC";

// The same formula on 16-bit samples, with 511.5 as the level that a change of contrast leaves in
// place; results clamp at 0 and 65535. The kernel has the same name as the 8-bit one, so only the
// source text the caller picks tells them apart.
const char* const kBrightnessConstrast16 = R"CLC(
__kernel void kernel_brightnessConstrast(__global const ushort* src, __global ushort* dst,
                                         int width, int height, float percent, float brighness) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = (y * width + x) * 3;
  for (int c = 0; c < 3; ++c)
    dst[i + c] = convert_ushort_sat(511.5f + ((float)src[i + c] - 511.5f) * percent + brighness);
}
)CLC";

const char* const kTintAndTemperature = R"CLC(
__kernel void kernel_colortTintAndTemperature(__global const uchar* src, __global uchar* dst,
                                              int width, int height, float tintPercent,
                                              float temperaturePercent) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = (y * width + x) * 3;
  float B = src[i] / 255.0f, G = src[i + 1] / 255.0f, R = src[i + 2] / 255.0f;
  float Y = 0.299f * R + 0.587f * G + 0.114f * B;
  float I = 0.596f * R - 0.274f * G - 0.322f * B;
  float Q = 0.212f * R - 0.523f * G + 0.311f * B;
  Q = max(-0.5226f, min(0.5226f, Q + tintPercent * 0.05226f));
  float rgb[3] = {Y + 0.956f * I + 0.621f * Q, Y - 0.272f * I - 0.647f * Q,
                  Y - 1.105f * I + 1.702f * Q};
  float warm[3] = {0.93f, 0.54f, 0.0f};
  for (int k = 0; k < 3; ++k) {
    float v = rgb[k], w = warm[k];
    float t = v < 0.5f ? 2.0f * v * w : 1.0f - 2.0f * (1.0f - v) * (1.0f - w);
    dst[i + 2 - k] = convert_uchar_sat(
        (v * (1.0f - temperaturePercent) + t * temperaturePercent) * 255.0f + 0.5f);
  }
}
)CLC";

// Replaces each channel by its entry in map, which needs 256 floats because the byte itself is the
// index. Adding 0.5 before the truncating conversion rounds positive entries to the nearest level.
const char* const kHighlightAndShadow = R"CLC(
__kernel void kernel_highlightAndShadow(__global const uchar* src, __global uchar* dst,
                                        __global const float* map, int width, int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = (y * width + x) * 3;
  for (int c = 0; c < 3; ++c) dst[i + c] = convert_uchar_sat(map[src[i + c]] + 0.5f);
}
)CLC";

// Moves the channels away from the lightness L for a positive percent and towards it for a
// negative one; -1 makes all three equal to L. For (100, 150, 200) and percent 0.3, S is 0.476 and
// L is 150, so alpha = 1 / 0.7 - 1 = 0.4286 and the result is (78, 150, 221). Taking S once
// percent + S reaches 1 also avoids dividing by zero at percent 1. Grey pixels leave early,
// because S would be 0 or, for black, 0 / 0.
const char* const kSaturation = R"CLC(
__kernel void kernel_saturation(__global const uchar* src, __global uchar* dst, int width,
                                int height, float percent) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = (y * width + x) * 3;
  float c0 = src[i], c1 = src[i + 1], c2 = src[i + 2];
  float mx = max(c0, max(c1, c2)), mn = min(c0, min(c1, c2));
  float delta = (mx - mn) / 255.0f;
  if (delta == 0.0f) {
    dst[i] = src[i]; dst[i + 1] = src[i + 1]; dst[i + 2] = src[i + 2];
    return;
  }
  float value = (mx + mn) / 255.0f;
  float L = value / 2.0f;
  float alpha;
  if (percent >= 0.0f) {
    float S = L < 0.5f ? delta / value : delta / (2.0f - value);
    alpha = percent + S >= 1.0f ? S : 1.0f - percent;
    alpha = 1.0f / alpha - 1.0f;
    L = L * 255.0f;
    dst[i] = convert_uchar_sat(c0 + (c0 - L) * alpha);
    dst[i + 1] = convert_uchar_sat(c1 + (c1 - L) * alpha);
    dst[i + 2] = convert_uchar_sat(c2 + (c2 - L) * alpha);
  } else {
    alpha = 1.0f + percent;
    L = L * 255.0f;
    dst[i] = convert_uchar_sat(L + (c0 - L) * alpha);
    dst[i + 1] = convert_uchar_sat(L + (c1 - L) * alpha);
    dst[i + 2] = convert_uchar_sat(L + (c2 - L) * alpha);
  }
}
)CLC";

// No contraction into fused multiply-adds: the sharpened value has to round as the CPU's does,
// ties included.
const char* const kUnsharpMask = R"CLC(
#pragma OPENCL FP_CONTRACT OFF
__kernel void kernel_unsharpMask(__global const uchar* src, __global const uchar* blurImg,
                                 __global const uchar* grayImg, __global const uchar* grayBlurImg,
                                 __global uchar* dst, int width, int height, float amount,
                                 int threshold) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int p = y * width + x;
  if (abs((int)grayImg[p] - (int)grayBlurImg[p]) <= threshold) return;
  float blend = grayImg[p] / 255.0f;
  for (int c = 0; c < 3; ++c) {
    float s = src[3 * p + c];
    // Rounded as on the CPU: a truncation here and another below could lose two levels.
    uchar tmp = convert_uchar_sat_rte((1.0f + amount) * s - amount * blurImg[3 * p + c]);
    dst[3 * p + c] = convert_uchar_sat(tmp * (1.0f - blend) + blend * s);
  }
}
)CLC";

// Both passes work in fixed point as OpenCV's 8-bit Gaussian blur does: weights of 8 fraction
// bits (kx and ky hold them as exact multiples of 1/256), row sums kept whole, one rounding at
// the end. The blur then matches the CPU's to the bit, and so does the sharpening's threshold.
const char* const kGaussianBlur = R"CLC(
__kernel void kernel_gausssianBlurX_uchar3(__global const uchar* src, __global int* dst,
                                           __global const float* kx, int width, int height,
                                           int kxWidth) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int radius = kxWidth / 2;
  int s0 = 0, s1 = 0, s2 = 0;
  for (int d = -radius; d <= radius; ++d) {
    int sx = x + d;
    if (sx < 0) sx = -sx;
    if (sx >= width) sx = 2 * width - 2 - sx;
    int i = (y * width + sx) * 3;
    int w = convert_int_rte(kx[d + radius] * 256.0f);
    s0 += src[i] * w; s1 += src[i + 1] * w; s2 += src[i + 2] * w;
  }
  int o = (y * width + x) * 3;
  dst[o] = s0;
  dst[o + 1] = s1;
  dst[o + 2] = s2;
}

__kernel void kernel_gausssianBlurY_uchar3(__global const int* src, __global uchar* dst,
                                           __global const float* ky, int width, int height,
                                           int kyWidth) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int radius = kyWidth / 2;
  int s0 = 0, s1 = 0, s2 = 0;
  for (int d = -radius; d <= radius; ++d) {
    int sy = y + d;
    if (sy < 0) sy = -sy;
    if (sy >= height) sy = 2 * height - 2 - sy;
    int i = (sy * width + x) * 3;
    int w = convert_int_rte(ky[d + radius] * 256.0f);
    s0 += src[i] * w; s1 += src[i + 1] * w; s2 += src[i + 2] * w;
  }
  int o = (y * width + x) * 3;
  dst[o] = convert_uchar_sat((s0 + 32768) >> 16);
  dst[o + 1] = convert_uchar_sat((s1 + 32768) >> 16);
  dst[o + 2] = convert_uchar_sat((s2 + 32768) >> 16);
}
)CLC";

// The weights of an odd Gaussian kernel in steps of 1/256, as OpenCV's 8-bit blur rounds them:
// each outer weight with the rounding error of the ones before it carried on, the centre taking
// what makes the sum exactly 1.
cv::Mat fixedPointWeights(const cv::Mat& kernel) {
  // Flattening to one row lets a column kernel be indexed by i alone, and the double type has to
  // match at<double> below.
  cv::Mat k;
  kernel.reshape(1, 1).convertTo(k, CV_64F);
  const int n = k.cols;
  cv::Mat fixed(1, n, CV_32F);
  double err = 0;
  int outer = 0;
  for (int i = 0; i < n / 2; ++i) {
    // For a 5-tap kernel of sigma 8.154 the scaled outer weights are about 50.43 and 51.58. The
    // first rounds to 50 and carries 0.43, so the second becomes 52.01 and rounds to 52. The
    // centre then gets 256 - 204 = 52.
    const double v = k.at<double>(i) * 256.0 + err;
    const int w = cvRound(v);
    err = v - w;
    fixed.at<float>(i) = fixed.at<float>(n - 1 - i) = static_cast<float>(w) / 256.f;
    outer += 2 * w;
  }
  // The centre is not rounded from its own weight: taking the remainder keeps the sum at 256, so a
  // flat area keeps its level through the blur.
  fixed.at<float>(n / 2) = static_cast<float>(256 - outer) / 256.f;
  return fixed;
}

// A whole buffer holding m: m itself when it is one, else a continuous copy.
cv::UMat wholeInput(const cv::UMat& m) {
  // The kernels address a pixel as (y * width + x) * 3 from the start of the buffer. Row padding
  // or an offset would make them read the wrong pixels, so such an image has to be packed first.
  return ocl_detail::isWholeBuffer(m) ? m : m.clone();
}

// The destination a kernel writes: dst itself when it is a whole buffer, else a continuous copy
// that finishOutput() copies back into the caller's region.
cv::UMat wholeOutput(cv::UMat& dst) { return ocl_detail::isWholeBuffer(dst) ? dst : dst.clone(); }

// The same buffer handle and offset mean the kernel wrote straight into dst. Otherwise whole is
// the clone, and copyTo() fills the existing region without reallocating because size and type
// already agree, so the parent image sees the result.
void finishOutput(const cv::UMat& whole, cv::UMat& dst) {
  if (whole.u != dst.u || whole.offset != dst.offset) whole.copyTo(dst);
}

// Builds `name` from `source`, lets bind() set the arguments and runs it over the image.
template <typename Bind>
int launch(const char* name, const char* source, int width, int height, Bind bind) {
  // A source that does not compile and a name the source lacks both leave the kernel empty and end
  // here as -2.
  cv::ocl::Kernel kernel(name, cv::ocl::ProgramSource(source), "");
  if (kernel.empty()) return -2;
  KernelArgs args(kernel);
  bind(args);
  // Asked once after bind() has chained all its arguments; nothing is launched with an argument
  // missing.
  if (!args.ok()) return -3;
  return ocl_detail::run2d(kernel, width, height) ? 0 : -4;
}

// Runs a per-pixel kernel of (src, dst, ...) over a source and destination of equal size.
template <typename Bind>
int runPixelKernel(const char* name, const char* source, const cv::UMat& src, cv::UMat& dst,
                   Bind bindRest) {
  // Both headers have to outlive the launch: they may hold the only reference to a packed copy the
  // kernel works on.
  const cv::UMat in = wholeInput(src);
  cv::UMat out = wholeOutput(dst);
  const int rc = launch(name, source, src.cols, src.rows, [&](KernelArgs& a) {
    a.in(in).out(out);
    bindRest(a);
  });
  // A failed run is not copied back, so a dst that is a region keeps its old contents.
  if (rc == 0) finishOutput(out, dst);
  return rc;
}

// The kernels index dst with the width and sample size of src, so a difference in size or type
// would send their writes to the wrong place.
bool sameShape(const cv::UMat& a, const cv::UMat& b) {
  return a.size() == b.size() && a.type() == b.type() && a.dims == b.dims;
}

}  // namespace

int brightnessConstrast(cv::UMat& src, cv::UMat& dst, float brightness, float contrast) {
  const char* source = src.type() == CV_16UC3  ? kBrightnessConstrast16
                       : src.type() == CV_8UC3 ? kBrightnessConstrast8
                                               : nullptr;
  // An unsupported type or a mismatched dst counts as success and leaves dst untouched. Callers
  // that have already copied src into dst, as imageProc's dispatch() does, thus get the picture
  // unchanged.
  if (source == nullptr || !sameShape(src, dst)) return 0;
  const int w = src.cols, h = src.rows;
  // Contrast goes before brightness, in the order of the kernel's parameters and opposite to this
  // function's own. Both are floats, so swapping them would still build and run.
  return runPixelKernel("kernel_brightnessConstrast", source, src, dst,
                        [&](KernelArgs& a) { a.num(w).num(h).num(contrast).num(brightness); });
}

int colortTintAndTemperature(const cv::UMat& src, cv::UMat& dst, float tintPercent,
                             float temperaturePercent) {
  // The kernel reads three bytes per pixel: other types would be read past their end.
  if (src.type() != CV_8UC3 || !sameShape(src, dst)) return 0;
  const int w = src.cols, h = src.rows;
  // The arguments bound here follow src and dst, which runPixelKernel() has already set, and must
  // keep the order of the kernel's remaining parameters.
  return runPixelKernel("kernel_colortTintAndTemperature", kTintAndTemperature, src, dst,
                        [&](KernelArgs& a) {
                          a.num(w).num(h).num(tintPercent).num(temperaturePercent);
                        });
}

int highlightAndShadow(const cv::UMat& src, cv::UMat& dst, float* toneTable) {
  if (src.type() != CV_8UC3 || !sameShape(src, dst)) return 0;
  cv::UMat map;
  // The Mat only wraps the caller's array, which must hold 256 floats; copyTo() puts them into a
  // UMat that the kernel can take as its third argument.
  cv::Mat(1, 256, CV_32FC1, toneTable).copyTo(map);
  const int w = src.cols, h = src.rows;
  return runPixelKernel("kernel_highlightAndShadow", kHighlightAndShadow, src, dst,
                        [&](KernelArgs& a) { a.in(map).num(w).num(h); });
}

int saturation(cv::UMat& src, cv::UMat& dst, float percent) {
  if (src.type() != CV_8UC3 || !sameShape(src, dst)) return 0;
  const int w = src.cols, h = src.rows;
  return runPixelKernel("kernel_saturation", kSaturation, src, dst,
                        [&](KernelArgs& a) { a.num(w).num(h).num(percent); });
}

// Fills kx and ky with the column and row weights of a separable Gaussian, working out whatever
// the caller left at zero or below: sigma2 from sigma1, and each size from its sigma.
void createGaussianKernels(cv::Mat& kx, cv::Mat& ky, int type, cv::Size kernelSize,
                           float sigma1, float sigma2) {
  const int depth = CV_MAT_DEPTH(type);
  if (sigma2 <= 0) sigma2 = sigma1;
  const double scale = depth == CV_8U ? 3 : 4;
  // The size covers 3 sigma on each side for 8-bit images and 4 for other depths, and | 1 makes it
  // odd. For 8-bit and sigma 1.5, 1.5 * 3 * 2 + 1 = 10 becomes 11.
  if (kernelSize.width <= 0 && sigma1 > 0) {
    kernelSize.width = cvRound(sigma1 * scale * 2 + 1) | 1;
  }
  if (kernelSize.height <= 0 && sigma2 > 0) {
    kernelSize.height = cvRound(sigma2 * scale * 2 + 1) | 1;
  }
  if (!(kernelSize.width > 0 && kernelSize.width % 2 == 1 && kernelSize.height > 0 &&
        kernelSize.height % 2 == 1)) {
    // cv::error() throws, so the code below sees only positive odd sizes. An even size ends here,
    // and so does a missing size with no positive sigma to derive it from.
    cv::error(cv::Error::StsAssert,
              "ksize.width > 0 && ksize.width % 2 == 1 && ksize.height > 0 && "
              "ksize.height % 2 == 1",
              "createGaussianKernels", "lumo/modules/ImageProc/ImageProc_OPENCL/imageProc_opencl",
              135);
  }
  // With a sigma of 0, getGaussianKernel() derives one from the kernel size.
  sigma1 = std::max(sigma1, 0.f);
  sigma2 = std::max(sigma2, 0.f);
  // Integer depths have lower codes than CV_32F, so they get float weights, while CV_64F keeps
  // double.
  const int ktype = std::max(depth, CV_32F);
  kx = cv::getGaussianKernel(kernelSize.width, sigma1, ktype);
  // Equal size and sigma give equal weights, so ky becomes a second header on the data of kx;
  // writing to one would change both.
  if (kernelSize.height == kernelSize.width && std::abs(sigma1 - sigma2) < 2.220446e-16) {
    ky = kx;
  } else {
    ky = cv::getGaussianKernel(kernelSize.height, sigma2, ktype);
  }
}

int openclGaussianBlur(const cv::UMat& src, cv::UMat& dst, cv::Size kernelSize, float sigmaX,
                       float sigmaY) {
  cv::Mat kx, ky;
  // This comes before the type check, so a bad kernel size throws even for a type that would be
  // answered with -5.
  createGaussianKernels(kx, ky, src.type(), kernelSize, sigmaX, sigmaY);
  // getGaussianKernel() returns a column, so the longer side is the number of weights.
  const int kxWidth = std::max(kx.rows, kx.cols), kyWidth = std::max(ky.rows, ky.cols);
  if (src.type() != CV_8UC3) return -5;
  cv::UMat ukx, uky;
  fixedPointWeights(kx).copyTo(ukx);
  fixedPointWeights(ky).copyTo(uky);
  if (!sameShape(dst, src) || dst.empty()) dst.create(src.size(), src.type());
  const cv::UMat in = wholeInput(src);
  // The row sums, 8 fraction bits each.
  cv::UMat tmp(src.size(), CV_32SC3);
  const int w = src.cols, h = src.rows;
  // The horizontal pass stores unrounded sums. The weights add up to 256, so a sum is at most 255
  // * 256 = 65280, and the vertical pass reaches at most 255 * 65536, which still fits an int.
  // Adding 32768 before its shift by 16 rounds to nearest.
  int rc = launch("kernel_gausssianBlurX_uchar3", kGaussianBlur, w, h, [&](KernelArgs& a) {
    a.in(in).out(tmp).in(ukx).num(w).num(h).num(kxWidth);
  });
  if (rc != 0) return rc;
  // The second pass reads only tmp and the weights, so dst may be the same image as src.
  cv::UMat out = wholeOutput(dst);
  rc = launch("kernel_gausssianBlurY_uchar3", kGaussianBlur, w, h, [&](KernelArgs& a) {
    a.in(tmp).out(out).in(uky).num(w).num(h).num(kyWidth);
  });
  if (rc == 0) finishOutput(out, dst);
  return rc;
}

// Sharpens where the grey image and its blur differ by more than threshold and leaves the other
// pixels of dst alone. The bright parts get less of the effect, since the kernel blends the source
// back in by grey / 255.
int unsharpMask(const cv::UMat& src, cv::UMat& dst, int kernelSize, float amount, float sigma,
                int threshold) {
  // Only 8-bit BGR is sharpened; other types keep dst as it is.
  if (src.type() != CV_8UC3) return 0;
  cv::UMat blur;
  const int rc = openclGaussianBlur(src, blur, cv::Size(kernelSize, kernelSize), sigma, sigma);
  // Without a finished blur the mask and the sharpening would read undefined pixels.
  if (rc != 0) return rc;
  cv::UMat grey, greyBlur;
  cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(blur, greyBlur, cv::COLOR_BGR2GRAY);
  if (!sameShape(dst, src) || dst.empty()) dst.create(src.size(), src.type());
  const cv::UMat in = wholeInput(src);
  // One pixel number p indexes the grey images directly and the colour images as 3 * p, so all of
  // them have to be packed alike.
  const cv::UMat wholeGrey = wholeInput(grey), wholeGreyBlur = wholeInput(greyBlur);
  const cv::UMat wholeBlur = wholeInput(blur);
  // Unmasked pixels keep dst, so a region's copy starts from its current contents.
  cv::UMat out = wholeOutput(dst);
  const int w = src.cols, h = src.rows;
  // The destination is bound as inout because the kernel skips pixels below the threshold; their
  // previous values have to reach the device and survive the run.
  const int run = launch("kernel_unsharpMask", kUnsharpMask, w, h, [&](KernelArgs& a) {
    a.in(in).in(wholeBlur).in(wholeGrey).in(wholeGreyBlur).inout(out).num(w).num(h).num(amount)
        .num(threshold);
  });
  if (run == 0) finishOutput(out, dst);
  return run;
}

}  // namespace openclImageProc
}  // namespace lumo
