// The OpenCL path of the RCD demosaicer: five kernels over full-frame work images.
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/rcd_demosaic.h"

namespace lumo {
namespace isp {

namespace {

// Contraction into fused multiply-adds is off so that results follow the CPU path's rounding.
const char kHeader[] = R"CLC(
#pragma OPENCL FP_CONTRACT OFF
#define FC(row, col, filter) ((int)(((filter) >> (((((row) << 1) & 14) + ((col) & 1)) << 1)) & 3))
inline float clamp01(float v) { return fmin(fmax(v, 0.0f), 1.0f); }
)CLC";

// Copies each sample into its own BGR channel (2 - FC) and derives the direction maps and the
// low-pass image. high_pass_stat reaches 3 * d around centres up to d away, hence the 4-pixel
// margin. The epssq floor keeps v + h above zero, so a flat area gives 0.5. vhDir is filled at
// every inner pixel because the green sites read it too, while lpf and pqDir are read at red and
// blue sites only, so green sites leave early.
const char kPrepare[] = R"CLC(
inline float high_pass_stat(__global const float* c, int d, float epssq) {
  float r[3];
  for (int k = -1; k <= 1; ++k) {
    __global const float* q = c + k * d;
    r[k + 1] = q[-3 * d] - 3.0f * q[-2 * d] - q[-d] + 6.0f * q[0] - q[d] - 3.0f * q[2 * d] + q[3 * d];
  }
  return fmax(epssq, r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

__kernel void kernel_prepare(__global const float* cfa, __global float* bgr, __global float* vhDir,
                             __global float* pqDir, __global float* lpf, int width, int height,
                             uint filter, float epssq) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int i = y * width + x;
  const int s = width;
  const int col = FC(y, x, filter);
  bgr[i * 3 + 2 - col] = cfa[i];
  const bool inner = x >= 4 && x < width - 4 && y >= 4 && y < height - 4;
  if (inner) {
    const float v = high_pass_stat(cfa + i, s, epssq), h = high_pass_stat(cfa + i, 1, epssq);
    vhDir[i] = v / (v + h);
  }
  if (col == 1) return;
  if (x >= 2 && x < width - 2 && y >= 2 && y < height - 2) {
    __global const float* p = cfa + i;
    lpf[i] = 0.25f * p[0] + 0.125f * (p[-s] + p[s] + p[-1] + p[1]) +
             0.0625f * (p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1]);
  }
  if (inner) {
    const float p = high_pass_stat(cfa + i, s + 1, epssq), q = high_pass_stat(cfa + i, s - 1, epssq);
    pqDir[i] = p / (p + q);
  }
}
)CLC";

// Joined in front of the three interpolation kernels. Diagonal neighbours of a red or blue site
// are red or blue as well, so the mean never mixes in pqDir cells that kernel_prepare skipped as
// green. With a centre of 0.55 and a mean of 0.9, the mean wins, being further from 0.5.
const char kDisc[] = R"CLC(
inline float discrimination(__global const float* d, int s) {
  const float v = d[0];
  const float n = 0.25f * (d[-s - 1] + d[-s + 1] + d[s - 1] + d[s + 1]);
  return fabs(0.5f - v) < fabs(0.5f - n) ? n : v;
}
)CLC";

// Each estimate scales the adjacent green sample by the low-pass change towards that side: a
// sample of 0.4 with l[0] = 0.6 and 0.2 two pixels away gives about 0.4 * 1.5 = 0.6. Each is
// weighted by the opposite side's gradient, so with n_grad 1 and s_grad 3 the north counts for
// 3/4. A large disc means strong vertical variation and so favours h_est. Samples are read from
// cfa, up to 4 pixels away, which sets the margin.
const char kGreenAtRB[] = R"CLC(
__kernel void kernel_computeGatRB(__global const float* cfa, __global float* bgr,
                                  __global const float* vhDir, __global const float* lpf,
                                  int width, int height, uint filter, float eps) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) return;
  if (FC(y, x, filter) == 1) return;
  const int i = y * width + x, s = width;
  __global const float* p = cfa + i;
  __global const float* l = lpf + i;
  const float disc = discrimination(vhDir + i, s);
  const float n_grad = eps + fabs(p[-s] - p[s]) + fabs(p[0] - p[-2 * s]) + fabs(p[-s] - p[-3 * s]) + fabs(p[-2 * s] - p[-4 * s]);
  const float s_grad = eps + fabs(p[s] - p[-s]) + fabs(p[0] - p[2 * s]) + fabs(p[s] - p[3 * s]) + fabs(p[2 * s] - p[4 * s]);
  const float w_grad = eps + fabs(p[-1] - p[1]) + fabs(p[0] - p[-2]) + fabs(p[-1] - p[-3]) + fabs(p[-2] - p[-4]);
  const float e_grad = eps + fabs(p[1] - p[-1]) + fabs(p[0] - p[2]) + fabs(p[1] - p[3]) + fabs(p[2] - p[4]);
  const float n_est = p[-s] * (1.0f + (l[0] - l[-2 * s]) / (eps + l[0] + l[-2 * s]));
  const float s_est = p[s] * (1.0f + (l[0] - l[2 * s]) / (eps + l[0] + l[2 * s]));
  const float w_est = p[-1] * (1.0f + (l[0] - l[-2]) / (eps + l[0] + l[-2]));
  const float e_est = p[1] * (1.0f + (l[0] - l[2]) / (eps + l[0] + l[2]));
  const float v_est = (s_grad * n_est + n_grad * s_est) / (n_grad + s_grad);
  const float h_est = (w_grad * e_est + e_grad * w_est) / (e_grad + w_grad);
  bgr[i * 3 + 1] = clamp01(disc * h_est + (1.0f - disc) * v_est);
}
)CLC";

// Channel index col is the colour missing here: at a red site (0) it is blue, at a blue site (2)
// red. The diagonal sites 1 and 3 steps away hold measured values of that colour, and this kernel
// never writes that channel there, so updating bgr in place does not depend on work-item order.
// The colour-minus-green differences need the green plane finished first.
const char kBRatRB[] = R"CLC(
__kernel void kernel_computeBRatRB(__global float* bgr, __global const float* pqDir, int width,
                                   int height, uint filter, float eps) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) return;
  const int col = FC(y, x, filter);
  if (col == 1) return;
  const int i = y * width + x, s = width;
  __global float* X = bgr + i * 3 + col;
  __global const float* g = bgr + i * 3 + 1;
  const int nw = (-s - 1) * 3, ne = (-s + 1) * 3, sw = (s - 1) * 3, se = (s + 1) * 3;
  const float disc = discrimination(pqDir + i, s);
  const float nw_grad = eps + fabs(X[nw] - X[se]) + fabs(X[nw] - X[3 * nw]) + fabs(g[0] - g[2 * nw]);
  const float ne_grad = eps + fabs(X[ne] - X[sw]) + fabs(X[ne] - X[3 * ne]) + fabs(g[0] - g[2 * ne]);
  const float sw_grad = eps + fabs(X[sw] - X[ne]) + fabs(X[sw] - X[3 * sw]) + fabs(g[0] - g[2 * sw]);
  const float se_grad = eps + fabs(X[se] - X[nw]) + fabs(X[se] - X[3 * se]) + fabs(g[0] - g[2 * se]);
  const float nw_est = X[nw] - g[nw], ne_est = X[ne] - g[ne];
  const float sw_est = X[sw] - g[sw], se_est = X[se] - g[se];
  const float p_est = (nw_grad * se_est + se_grad * nw_est) / (nw_grad + se_grad);
  const float q_est = (ne_grad * sw_est + sw_grad * ne_est) / (ne_grad + sw_grad);
  X[0] = clamp01(g[0] + (1.0f - disc) * p_est + disc * q_est);
}
)CLC";

// Offsets count floats in the interleaved image, so one pixel is 3 and one row is r = 3 * s; g[-6]
// is the green two pixels to the left. Of the neighbours read for each channel, one axis holds
// measured samples and the other holds results of kernel_computeBRatRB, which must therefore have
// run. Reads of red and blue fall on non-green sites and writes on green ones, so the in-place
// update is free of conflicts.
const char kRBatG[] = R"CLC(
__kernel void kernel_computeRBatG(__global float* bgr, __global const float* vhDir, int width,
                                  int height, uint filter, float eps) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) return;
  if (FC(y, x, filter) != 1) return;
  const int i = y * width + x, s = width, r = 3 * s;
  __global const float* g = bgr + i * 3 + 1;
  const float disc = discrimination(vhDir + i, s);
  for (int ch = 0; ch < 3; ch += 2) {
    __global const float* X = bgr + i * 3 + ch;
    const float n_grad = eps + fabs(g[0] - g[-2 * r]) + fabs(X[-r] - X[r]) + fabs(X[-r] - X[-3 * r]);
    const float s_grad = eps + fabs(g[0] - g[2 * r]) + fabs(X[r] - X[-r]) + fabs(X[r] - X[3 * r]);
    const float w_grad = eps + fabs(g[0] - g[-6]) + fabs(X[-3] - X[3]) + fabs(X[-3] - X[-9]);
    const float e_grad = eps + fabs(g[0] - g[6]) + fabs(X[3] - X[-3]) + fabs(X[3] - X[9]);
    const float n_est = X[-r] - g[-r], s_est = X[r] - g[r];
    const float w_est = X[-3] - g[-3], e_est = X[3] - g[3];
    const float v_est = (n_grad * s_est + s_grad * n_est) / (n_grad + s_grad);
    const float h_est = (e_grad * w_est + w_grad * e_est) / (e_grad + w_grad);
    bgr[i * 3 + ch] = clamp01(g[0] + (1.0f - disc) * v_est + disc * h_est);
  }
}
)CLC";

// Averages the measured samples of each missing colour in the 3 x 3 window, cut at the image
// edges. Each cell is read only in its own colour and written only in the others, so neighbouring
// work-items cannot disturb one another. The count test leaves a channel alone when the window has
// no sample of it, as for red or blue in some one-row images.
const char kBorder[] = R"CLC(
__kernel void kernel_borderInterpolate(__global float* bgr, int borderWidth, int width,
                                       int height, uint filter) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  if (x >= borderWidth && x < width - borderWidth && y >= borderWidth && y < height - borderWidth) return;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  int count[3] = {0, 0, 0};
  for (int yy = max(0, y - 1); yy <= min(height - 1, y + 1); ++yy) {
    for (int xx = max(0, x - 1); xx <= min(width - 1, x + 1); ++xx) {
      const int c = FC(yy, xx, filter);
      sum[c] += bgr[(yy * width + xx) * 3 + 2 - c];
      ++count[c];
    }
  }
  const int own = FC(y, x, filter);
  for (int c = 0; c < 3; ++c) {
    if (c != own && count[c] > 0) bgr[(y * width + x) * 3 + 2 - c] = sum[c] / count[c];
  }
}
)CLC";

// Builds the kernel from the common header and its own text; false when it cannot be made.
bool MakeKernel(cv::ocl::Kernel& kernel, const char* name, const cv::String& body) {
  // The header has to come first, since the kernel texts use FC and clamp01 and OpenCL C wants
  // them defined before use.
  const cv::ocl::ProgramSource source(cv::String(kHeader) + body);
  return kernel.create(name, source, "");
}

// OpenCV rounds the global size up to a multiple of the local one, so a 100 x 50 frame runs as 112
// x 64; every kernel therefore has to return for positions outside the image. The last argument
// makes the call wait, so a stage is complete before the next begins.
bool Run(cv::ocl::Kernel& kernel, int width, int height) {
  size_t global[2] = {static_cast<size_t>(width), static_cast<size_t>(height)};
  size_t local[2] = {16, 16};
  return kernel.run(2, global, local, true);
}

}  // namespace

// Only dataKind_ 2 needs the float work images; the other kinds are done after the base class
// step.
bool RCDDemosaic::preprocess(cv::InputArray input, cv::OutputArray output) {
  if (!DemosaicImpl::preprocess(input, output)) return false;
  if (dataKind_ != 2) return true;
  const cv::Size size(cols_, rows_);
  // The work images are allocated together, so the size of cfa_ answers for all of them and frames
  // of equal size reuse them.
  if (cfa_.empty() || cfa_.size() != size) {
    auto ensure = [&size](cv::UMat& m, int type) {
      if (m.size() != size || m.type() != type) m.create(size, type);
    };
    ensure(cfa_, CV_32FC1);
    ensure(bgr_, CV_32FC3);
    ensure(vhDir_, CV_32FC1);
    ensure(pqDir_, CV_32FC1);
    ensure(lpf_, CV_32FC1);
  }
  cv::UMat copy = inUMat_.clone();
  // Scales samples so that maxValue_ becomes 1, the upper limit clamp01 applies in the kernels;
  // postprocess() multiplies it back.
  copy.convertTo(cfa_, CV_32F, 1.0f / maxValue_);
  return true;
}

// Runs the stages in dependency order: direction maps and low-pass image, green at red and blue
// sites, the opposite colour there, red and blue at green sites, then the border. None of them
// overwrites a pixel's measured channel, which later stages rely on.
void RCDDemosaic::runOpenCL() {
  const int W = cols_, H = rows_;
  const unsigned int filter = filter_;
  // Cells next to the computed areas are read before any kernel writes them: give them the
  // values the CPU tiles start from.
  bgr_.setTo(cv::Scalar::all(0));
  // 0.5 favours neither direction. At column 4 the diagonal mean takes in column 3, which
  // kernel_prepare leaves at this value.
  vhDir_.setTo(cv::Scalar::all(0.5));
  pqDir_.setTo(cv::Scalar::all(0.5));
  lpf_.setTo(cv::Scalar::all(0));
  using cv::ocl::KernelArg;
  cv::ocl::Kernel k;
  if (!MakeKernel(k, "kernel_prepare", kPrepare)) return;
  // Arguments bind by position, so this list must keep the order and scalar types of the kernel's
  // parameters.
  k.args(KernelArg::PtrReadOnly(cfa_), KernelArg::PtrWriteOnly(bgr_),
         KernelArg::PtrWriteOnly(vhDir_), KernelArg::PtrWriteOnly(pqDir_),
         KernelArg::PtrWriteOnly(lpf_), W, H, filter, epssq_);
  if (!Run(k, W, H)) return;

  const cv::String disc(kDisc);
  if (!MakeKernel(k, "kernel_computeGatRB", disc + kGreenAtRB)) return;
  k.args(KernelArg::PtrReadOnly(cfa_), KernelArg::PtrReadWrite(bgr_),
         KernelArg::PtrReadOnly(vhDir_), KernelArg::PtrReadOnly(lpf_), W, H, filter, eps_);
  if (!Run(k, W, H)) return;

  if (!MakeKernel(k, "kernel_computeBRatRB", disc + kBRatRB)) return;
  k.args(KernelArg::PtrReadWrite(bgr_), KernelArg::PtrReadOnly(pqDir_), W, H, filter, eps_);
  if (!Run(k, W, H)) return;

  if (!MakeKernel(k, "kernel_computeRBatG", disc + kRBatG)) return;
  k.args(KernelArg::PtrReadWrite(bgr_), KernelArg::PtrReadOnly(vhDir_), W, H, filter, eps_);
  if (!Run(k, W, H)) return;

  if (!MakeKernel(k, "kernel_borderInterpolate", kBorder)) return;
  // A width of 5 also replaces the outermost ring the kernels computed, which starts at 4: in a
  // 100-pixel row, columns 0 to 4 and 95 to 99 are averaged.
  k.args(KernelArg::PtrReadWrite(bgr_), 5, W, H, filter);
  if (!Run(k, W, H)) return;

  // The swap has to come last because the kernels address channels in BGR order.
  if (outputType_ == Demosaic::OUTPUT_RGB) cv::cvtColor(bgr_, bgr_, cv::COLOR_BGR2RGB);
}

void RCDDemosaic::postprocess() {
  if (dataKind_ != 2) return;
  // convertTo rounds and saturates to 16 bits: 0.25 with a maxValue_ of 1023 is 255.75 and is
  // stored as 256.
  bgr_.convertTo(outUMat_, CV_16UC3, maxValue_);
}

}  // namespace isp
}  // namespace lumo
