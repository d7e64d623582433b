/*
 * Builds sRGB lookup tables, applies tables to 16-bit images, and counts histograms and searches
 * them from the top. The table makers fill one entry per input level up to the maximum, and
 * applying a table clamps larger samples to the last entry. A histogram may merge neighbouring
 * levels into one bin, so the level the search returns is a bin index, not a sample value.
 */
#include "isp/curve.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "isp/common.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

// T is the output's sample type, and the same table serves all channels.
template <typename T>
aError UseCurve(cv::InputArray input, cv::OutputArray output, int output_type,
                const LUT<T>& curve) try {
  if (input.kind() != cv::_InputArray::MAT || output.kind() != cv::_InputArray::MAT) {
    LLOG(E) << "lumo: invalid";
    return IspError(kErrInvalidParam);
  }
  const cv::Mat in = input.getMat();
  if (in.depth() != CV_16U) {
    LLOG(E) << "lumo: input depth should be 16U";
    return IspError(kErrInvalidParam);
  }
  LUMO_GUARD(CV_MAT_CN(output_type) != in.channels(), kErrInvalidParam);
  LUMO_GUARD(curve.empty(), kErrInvalidParam);
  output.create(in.size(), output_type);
  cv::Mat out = output.getMat();
  // Writing goes through T pointers, so a sample of another size would put values in the wrong
  // places.
  if (out.elemSize1() != sizeof(T)) {
    LLOG(E) << "lumo: lut type not match with output.";
    return IspError(kErrInvalidParam);
  }
  // One flat range when it fits the loop's int indices; rows otherwise (same result).
  const bool flat = in.isContinuous() && out.isContinuous() &&
                    in.total() * in.channels() <= static_cast<size_t>(INT_MAX);
  const int rows = flat ? 1 : in.rows;
  const size_t per_row = (flat ? in.total() : size_t(in.cols)) * in.channels();
  const T* lut = curve.data;
  const unsigned max_index = static_cast<unsigned>(curve.max_index);
  auto apply = [&](int row, size_t begin, size_t end) {
    const uint16_t* src = in.ptr<uint16_t>(row);
    T* dst = out.ptr<T>(row);
    for (size_t k = begin; k < end; ++k) {
      // The clamp keeps samples above the table's range, such as highlights over the white level,
      // inside the table.
      dst[k] = lut[std::min<unsigned>(src[k], max_index)];
    }
  };
  // A flat image is split by samples instead of rows, so even a single long row can be shared
  // between threads.
  if (flat) {
    kerfa::ParallelRows(0, static_cast<int>(per_row), 1,
                        [&](int begin, int end) { apply(0, begin, end); });
  } else {
    kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) apply(y, 0, per_row);
    });
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

// The template's body is in this source file, so other sources can link only to the types
// instantiated here.
template aError UseCurve<unsigned char>(cv::InputArray, cv::OutputArray, int,
                                        const LUT<unsigned char>&);
template aError UseCurve<unsigned short>(cv::InputArray, cv::OutputArray, int,
                                         const LUT<unsigned short>&);

void MakeInvGammaCurveSRGB(int max_value, LUT<unsigned short>& curve) {
  if (max_value < 1) {  // no range to divide by: an empty table, which UseCurve refuses
    curve.Reset(0);
    return;
  }
  curve.Reset(max_value + 1);
  for (int i = 0; i <= max_value; ++i) {
    double c = static_cast<double>(i) / max_value;
    // The sRGB decoding curve, linear near black. Half of the range decodes to about 0.21404,
    // stored as 14027 after truncation.
    c = c < 0.039286 ? c / 12.9231 : std::pow((c + 0.055) / 1.055, 2.4);
    curve.data[i] = static_cast<unsigned short>(c * 65535);
  }
}

void MakeGammaCurveSRGB(int max_value, LUT<unsigned char>& curve, bool contrast) {
  if (max_value < 1) {
    // A white level at or below the black level leaves no range to map.
    LLOG(E) << "lumo: MakeGammaCurveSRGB: maxValue " << max_value << " < 1, identity curve";
    // 256 entries keep the table usable: samples up to 255 pass unchanged and larger ones become
    // 255.
    curve.Reset(256);
    for (int i = 0; i < 256; ++i) curve.data[i] = static_cast<unsigned char>(i);
    return;
  }
  curve.Reset(max_value + 1);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i <= max_value; ++i) {
    const double x = static_cast<double>(i) / max_value;
    const double y = x < 0.00304 ? 12.9231 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    // The contrast form is an S-curve around y = 0.5. The factor 1.0695 is 1 / sin(π / 2.6), so y
    // = 0 and y = 1 still reach 0 and 255. At y = 0.25 the result is 50 instead of 63.
    double v = contrast ? (std::sin((y - 0.5) * pi / 1.3) * 1.069500137375099 + 1) * 0.5 * 255
                        : y * 255;
    v = std::clamp(v, 0.0, 255.0);
    curve.data[i] = static_cast<unsigned char>(v);
  }
}

namespace {

// `step` thins out rows and columns alike: step 2 visits a quarter of the pixels, with all their
// channels.
template <typename T>
void Count(const cv::Mat& in, int step, unsigned int* bins, unsigned int max_bin, int shift) {
  const int cn = in.channels();
  for (int y = 0; y < in.rows; y += step) {
    const T* row = in.ptr<T>(y);
    for (int x = 0; x < in.cols; x += step) {
      for (int c = 0; c < cn; ++c) {
        const unsigned int b = static_cast<unsigned int>(row[x * cn + c]) >> shift;
        ++bins[std::min(b, max_bin)];
      }
    }
  }
}

}  // namespace

// For 8-bit input `max_value` is ignored and there are 256 bins.
aError MakeHistogram(cv::InputArray input, uint16_t max_value, LUT<unsigned int>& histogram,
                     int step) try {
  if (input.kind() != cv::_InputArray::MAT) {
    LLOG(E) << "lumo: not supported type";
    return IspError(kErrNotImplement);
  }
  LUMO_GUARD(step < 1, kErrInvalidParam);
  const cv::Mat in = input.getMat();
  int shift = 0;
  int bins = 0;
  if (in.depth() == CV_8U) {
    bins = 256;
  } else if (in.depth() == CV_16U) {
    // Wider ranges drop low bits so that the table stays at 8193 bins or fewer. A maximum of 4095
    // keeps 4096 bins; 65535 is shifted by 3 and gives 8192.
    if (max_value < 8192) {
      shift = 0;
    } else if (max_value <= 16384) {
      shift = 1;
    } else if (max_value <= 32770) {
      shift = 2;
    } else {
      shift = 3;
    }
    bins = (max_value >> shift) + 1;
  } else {
    LLOG(E) << "lumo: unsupported type";
    return IspError(kErrUnsupport);
  }
  histogram.Reset(bins);
  const int cn = in.channels();
  // Other channel counts return success with the table sized but nothing counted.
  if (cn != 1 && cn != 3) return aError();
  const unsigned int max_bin = static_cast<unsigned int>(bins - 1);
  if (in.depth() == CV_8U) {
    Count<uint8_t>(in, step, histogram.data, max_bin, 0);
  } else {
    Count<uint16_t>(in, step, histogram.data, max_bin, shift);
  }
  if (cn == 3) {
    // Brings the three channels' counts back to the scale of pixels; the division truncates, so a
    // bin with 2 counts becomes 0.
    for (int i = 0; i < bins; ++i) histogram.data[i] /= 3;
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

// Walks down from the brightest bin until the given fraction of samples plus one is covered. For
// bins 70, 20, 8, 2 and fraction 0.05 the target is 6: bin 3 gives 2, bin 2 brings 10, so the
// result is 2 and `reached` is 0.1.
int UpperBound(const LUT<unsigned int>& histogram, float fraction, float* reached) {
  if (histogram.empty()) {
    if (reached) *reached = 0.f;
    return 0;
  }
  float total = 0.f;
  for (int i = 0; i <= histogram.max_index; ++i) total += static_cast<float>(histogram.data[i]);
  // The added 1 makes fraction 0 stop at the highest occupied bin instead of at the top of the
  // table.
  const float target_f = fraction * total + 1.f;
  // Saturate instead of converting an out-of-range float.
  int target = 0;
  if (target_f >= 2147483647.f) {
    target = 2147483647;
  } else if (target_f > -2147483647.f) {
    target = static_cast<int>(target_f);
  }  // below the range, or NaN: nothing to add
  // A target of zero or less needs no samples, so the answer is one past the last bin; a caller
  // must not index with it unchecked.
  if (target <= 0) {
    if (reached) *reached = 0.f;
    return histogram.max_index + 1;
  }
  long long sum = 0;
  int level = histogram.max_index;
  for (; level >= 0; --level) {
    sum += histogram.data[level];
    // Bin 0 ends the walk even if the target is not met, as with a histogram of zeros, where
    // `reached` is 0.
    if (sum >= target || level == 0) break;
  }
  if (reached) *reached = total > 0.f ? static_cast<float>(sum) / total : 0.f;
  return level;
}

}  // namespace isp
}  // namespace lumo
