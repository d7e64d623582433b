/*
 * Turns Bayer layouts into colour-filter codes and makes 8-bit grey previews of raw frames. The
 * preview entry checks host images and passes them to the CPU routine; UMats go through host
 * copies to the same routine. That routine looks up the filter code, folds each 2 × 2 tile into
 * one weighted grey value, applies the gamma curve and, if asked, enlarges the result.
 */
#include "isp/common.h"

#include <opencv2/imgproc.hpp>

#include "isp/curve.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

std::atomic<bool> verbose{false};

namespace {

// Indexed by RAWTYPE, with two bits per position. The low byte 0x61 read from the bottom is 1, 0,
// 2, 1: green, red, blue, green, which is GRBG.
constexpr uint32_t kFilterCodes[4] = {0x61616161u, 0x94949494u, 0x16161616u, 0x49494949u};

}  // namespace

// A null `filter` is allowed and makes this a plain validity check.
aError GetFilterFromRawType(vlm::RAWTYPE raw_type, uint32_t* filter) {
  const int t = static_cast<int>(raw_type);
  if (t < 0 || t > 3) {
    if (filter) *filter = 0;
    LLOG(E) << "lumo: unknown raw type.";
    return IspError(kErrInvalidParam);
  }
  if (filter) *filter = kFilterCodes[t];
  return aError();
}

// The error code is dropped, so a caller has to test for 0, which no valid layout gives.
uint32_t FilterCodeFromRawType(vlm::RAWTYPE raw_type) {
  uint32_t filter = 0;
  GetFilterFromRawType(raw_type, &filter);
  return filter;
}

aError FastGoodGray(cv::InputArray input, cv::OutputArray output, vlm::RAWTYPE raw_type,
                    int max_value, bool full_size) try {
  const auto in_kind = input.kind();
  const auto out_kind = output.kind();
  if (in_kind == cv::_InputArray::MAT && out_kind == cv::_InputArray::MAT) {
    const cv::Mat in = input.getMat();
    cv::Mat& out = output.getMatRef();
    if (in.type() != CV_16UC1 || out.type() != CV_8UC1) {
      LLOG(E) << "lumo: input.type == CV_16UC1 && output.type == CV_8UC1";
      return IspError(kErrInvalidParam);
    }
    // Half size must be exact, so a frame with an odd side is accepted only with full_size.
    const bool size_ok = full_size ? out.size() == in.size()
                                   : out.cols * 2 == in.cols && out.rows * 2 == in.rows;
    if (!size_ok) {
      LLOG(E) << "lumo: Size not matching";
      return IspError(kErrInvalidParam);
    }
    return common::FastGoodGrayCPU(in, out, raw_type, max_value, full_size);
  }
  if (in_kind == cv::_InputArray::CUDA_GPU_MAT && out_kind == cv::_InputArray::CUDA_GPU_MAT) {
    return IspError(kErrNotImplement);
  }
  if (in_kind == cv::_InputArray::UMAT && out_kind == cv::_InputArray::UMAT) {
    // The CPU routine works on host memory: the input is cloned and the result is copied back into
    // the UMat afterwards.
    const cv::Mat in = input.getMat().clone();
    const cv::UMat& out_umat = output.getUMatRef();
    cv::Mat out(out_umat.size(), out_umat.type());
    const aError err = common::FastGoodGrayCPU(in, out, raw_type, max_value, full_size);
    out.copyTo(output);
    return err;
  }
  return IspError(kErrInvalidParam);
} catch (...) {
  return CurrentExceptionToError();
}

namespace common {

aError FastGoodGrayCPU(const cv::Mat& input, cv::Mat& output, vlm::RAWTYPE raw_type,
                       int max_value, bool full_size) try {
  // Integer halving leaves out the last row or column of an odd frame, as it has no complete tile.
  cv::Mat half_gray(input.rows / 2, input.cols / 2, CV_16UC1);
  uint32_t filter = 0;
  if (aError err = GetFilterFromRawType(raw_type, &filter); err.code != 0) {
    LLOG(E) << "GetFilterFromRawType(raw_type, &filter)" << " failed: " << err;
    return err;
  }
  // Colour of each position of the 2 x 2 tile.
  const int c00 = FC(0, 0, filter), c01 = FC(0, 1, filter);
  const int c10 = FC(1, 0, filter), c11 = FC(1, 1, filter);
  // Rec. 709 luma weights in 16-bit fixed point. Green's is halved because a tile has two green
  // samples: 13933 + 2 · 23435 + 4732 = 65535. The largest sum, 65535 · 65535, still fits 32 bits.
  // Truncation turns a flat 1000 into 999.
  static constexpr uint32_t kWeight[3] = {13933, 23435, 4732};
  kerfa::ParallelRows(0, half_gray.rows, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint16_t* r0 = input.ptr<uint16_t>(2 * y);
      const uint16_t* r1 = input.ptr<uint16_t>(2 * y + 1);
      uint16_t* dst = half_gray.ptr<uint16_t>(y);
      for (int x = 0; x < half_gray.cols; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        sum[c00] += r0[2 * x];
        sum[c01] += r0[2 * x + 1];
        sum[c10] += r1[2 * x];
        sum[c11] += r1[2 * x + 1];
        dst[x] = static_cast<uint16_t>(
            (sum[0] * kWeight[0] + sum[1] * kWeight[1] + sum[2] * kWeight[2]) >> 16);
      }
    }
  });

  // At half size this header shares the caller's buffer, so the curve writes straight into the
  // output.
  cv::Mat half_gray_8U = full_size ? cv::Mat(half_gray.size(), CV_8UC1) : output;
  LUT<unsigned char> gamma_lut;
  MakeGammaCurveSRGB(max_value, gamma_lut, true);
  if (aError err = UseCurve(half_gray, half_gray_8U, CV_8UC1, gamma_lut); err.code != 0) {
    LLOG(E) << "UseCurve(half_gray, half_gray_8U, CV_8UC1, gamma_lut)" << " failed: " << err;
    return err;
  }
  // The target size is given outright instead of a factor of 2, so an odd frame is filled to its
  // last row and column.
  if (full_size) cv::resize(half_gray_8U, output, output.size(), 0, 0, cv::INTER_LINEAR);
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace common
}  // namespace isp
}  // namespace lumo
