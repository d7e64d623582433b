/*
 * Smooths an image by fitting a line from guide to source, a * guide + b, in each box window.
 * GuidedFilter checks the images and parameters, then takes the self-guided path when both share
 * their first pixel, or the two-image path otherwise. Both paths work on shrunken float copies
 * scaled to 0 ... 255, average a and b over the windows, and bring b back to the source's range.
 * Finish then enlarges both and applies them to the guide, so fine detail comes from the full-size
 * guide.
 */
#include "isp/fast_guided_filter.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "isp/common.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {
namespace guided {

// The three inputs and the output are indexed as packed arrays, so each must be continuous. An
// element is read before the same position is written, which lets guide and output share one
// buffer.
template <typename T>
void GuideFinalOutput(T* out, const T* guide, const float* a, const T* b, int rows,
                      int elems_per_row) {
  kerfa::ParallelForEach(0, rows, 1, [&](int y) {
    // Widened before multiplying, so the offset of a late row in a large image does not overflow
    // int.
    const size_t base = size_t(y) * size_t(elems_per_row);
    for (int k = 0; k < elems_per_row; ++k) {
      const float v = a[base + k] * float(guide[base + k]) + float(b[base + k]);
      out[base + k] = cv::saturate_cast<T>(v);
    }
  });
}

// The header only declares the template, so other sources can link against just these three
// element types.
template void GuideFinalOutput<unsigned char>(unsigned char*, const unsigned char*, const float*,
                                              const unsigned char*, int, int);
template void GuideFinalOutput<unsigned short>(unsigned short*, const unsigned short*,
                                               const float*, const unsigned short*, int, int);
template void GuideFinalOutput<float>(float*, const float*, const float*, const float*, int,
                                      int);

namespace {

// Scale from the image's range to 0 ... 255.
double WorkingScale(int depth, int max_value, bool double_precision) {
  if (depth == CV_8U) return 1.0;
  if (depth == CV_16U) {
    // With a white level of 1023 the factor is 255 / 1023, about 0.249. The self-guided path asks
    // for the double quotient, the two-image path for one rounded to float.
    return double_precision ? 255.0 / max_value : double(255.f / float(max_value));
  }
  // Float images are taken to span 0 ... 1.
  return 255.0;
}

cv::Mat Subsample(const cv::Mat& image, int s, double scale) {
  cv::Mat small;
  if (s == 1) {
    small = image;
  } else {
    // The division drops the remainder: 101 columns at s = 4 give 25. Finish therefore enlarges to
    // the guide's exact size and not by the factor s.
    cv::resize(image, small, cv::Size(image.cols / s, image.rows / s), 0, 0, cv::INTER_NEAREST);
  }
  cv::Mat f;
  small.convertTo(f, CV_MAKETYPE(CV_32F, image.channels()), scale);
  return f;
}

// mean_b back to the source's depth and range.
cv::Mat BackToSource(const cv::Mat& mean_b, int depth, int max_value) {
  cv::Mat b;
  // Only b needs this step: it is an intensity, while a is a ratio of two values on the same scale
  // and holds for any range.
  if (depth == CV_16U) {
    mean_b.convertTo(b, CV_MAKETYPE(CV_16U, mean_b.channels()), float(max_value) / 255.f);
  } else if (depth == CV_8U) {
    mean_b.convertTo(b, CV_MAKETYPE(CV_8U, mean_b.channels()), 1.0);
  } else {
    mean_b.convertTo(b, mean_b.type(), 1.0 / 255.0);
  }
  return b;
}

cv::Scalar WorkingEps(double eps, int channels) {
  // 65025 is 255 squared. Variances grow with the square of the intensity scale, so an eps of 0.01
  // becomes 650.25 here.
  const double e = eps * 65025.0;
  // Every channel is regularised, so flat areas of any channel never divide 0 by 0.
  cv::Scalar s(0, 0, 0, 0);
  for (int c = 0; c < std::min(channels, 4); ++c) s[c] = e;
  return s;
}

void Finish(const cv::Mat& guide, const cv::Mat& mean_a, const cv::Mat& mean_b_src,
            cv::Mat& output) {
  cv::Mat a_full, b_full;
  // The coefficients vary slowly after averaging, so bilinear enlargement suits them.
  cv::resize(mean_a, a_full, guide.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(mean_b_src, b_full, guide.size(), 0, 0, cv::INTER_LINEAR);
  // GuideFinalOutput knows no row stride, so a guide that is a view into a wider image is packed
  // first.
  const cv::Mat g = guide.isContinuous() ? guide : guide.clone();
  cv::Mat target = output.isContinuous() ? output : cv::Mat(output.size(), output.type());
  const int rows = g.rows;
  const int elems = g.cols * g.channels();
  switch (g.depth()) {
    case CV_8U:
      GuideFinalOutput(target.ptr<unsigned char>(), g.ptr<unsigned char>(), a_full.ptr<float>(),
                       b_full.ptr<unsigned char>(), rows, elems);
      break;
    case CV_16U:
      GuideFinalOutput(target.ptr<unsigned short>(), g.ptr<unsigned short>(), a_full.ptr<float>(),
                       b_full.ptr<unsigned short>(), rows, elems);
      break;
    default:
      GuideFinalOutput(target.ptr<float>(), g.ptr<float>(), a_full.ptr<float>(),
                       b_full.ptr<float>(), rows, elems);
      break;
  }
  if (target.data != output.data) target.copyTo(output);
}

}  // namespace

aError GuidedFilterMonoSelf(const cv::Mat& image, cv::Mat& output, int radius, double eps,
                            int subsampling, int max_value) try {
  const int s = subsampling;
  // The window shrinks with the image: radius 8 at s = 4 gives k = 4 and a 5 x 5 box. With radius
  // 0 it is 1 x 1.
  const int k = (2 * radius) / s;
  const cv::Size box(k + 1, k + 1);
  const cv::Mat I = Subsample(image, s, WorkingScale(image.depth(), max_value, true));
  cv::Mat mean_I, corr_I;
  cv::blur(I, mean_I, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(I.mul(I), corr_I, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  // Variance as the mean of squares minus the square of the mean, which needs only box filters.
  const cv::Mat var_I = corr_I - mean_I.mul(mean_I);
  cv::Mat denom;
  cv::add(var_I, WorkingEps(eps, image.channels()), denom);
  cv::Mat a, b, mean_a, mean_b;
  // An image's covariance with itself is its variance, so a lies between 0 and 1. With eps 0.01, a
  // window variance of 650.25 gives a = 0.5; flat areas go towards 0 and are smoothed, strong
  // edges go towards 1 and are kept.
  cv::divide(var_I, denom, a);
  b = mean_I - a.mul(mean_I);
  // Each pixel lies in many windows with their own fits; averaging the coefficients blends those
  // fits.
  cv::blur(a, mean_a, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(b, mean_b, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  Finish(image, mean_a, BackToSource(mean_b, image.depth(), max_value), output);
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

aError GuidedFilterMono(const cv::Mat& guide, const cv::Mat& src, cv::Mat& output, int radius,
                        double eps, int subsampling, int max_value) try {
  const int s = subsampling;
  const int k = (2 * radius) / s;
  const cv::Size box(k + 1, k + 1);
  // One scale serves both images, which is why GuidedFilter insists on equal depths.
  const double scale = WorkingScale(src.depth(), max_value, false);
  const cv::Mat I = Subsample(guide, s, scale);
  const cv::Mat p = Subsample(src, s, scale);
  cv::Mat mean_I, mean_p, corr_I, corr_Ip;
  cv::blur(I, mean_I, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(p, mean_p, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(I.mul(I), corr_I, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(I.mul(p), corr_Ip, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  const cv::Mat var_I = corr_I - mean_I.mul(mean_I);
  const cv::Mat cov_Ip = corr_Ip - mean_I.mul(mean_p);
  cv::Mat denom;
  cv::add(var_I, WorkingEps(eps, src.channels()), denom);
  cv::Mat a, b, mean_a, mean_b;
  // The slope is negative where the guide darkens as the source brightens.
  cv::divide(cov_Ip, denom, a);
  // Chosen so that the line maps the window's mean guide value to its mean source value.
  b = mean_p - a.mul(mean_I);
  cv::blur(a, mean_a, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(b, mean_b, box, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  // The source is read only above: the output may be the source.
  Finish(guide, mean_a, BackToSource(mean_b, src.depth(), max_value), output);
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace guided

aError GuidedFilter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius,
                    double eps, int subsampling, int max_value) try {
  if (guide.kind() != cv::_InputArray::MAT) {
    LLOG(E) << "lumo: not implemtented. ";
    return IspError(kErrNotImplement);
  }
  LUMO_GUARD(src.kind() != cv::_InputArray::MAT || dst.kind() != cv::_InputArray::MAT,
             kErrNotImplement);
  const cv::Mat I = guide.getMat();
  const cv::Mat p = src.getMat();
  cv::Mat& out = dst.getMatRef();
  if (I.depth() != p.depth()) {
    LLOG(E) << "lumo: INPUT AND GUIDE DEPTH NOT MATCH!!";
    return IspError(kErrInvalidParam);
  }
  if (I.rows != p.rows || I.cols != p.cols) {
    LLOG(E) << "lumo: INPUT AND GUIDE SIZE NOT MATCH!!";
    return IspError(kErrInvalidParam);
  }
  if (p.depth() != CV_8U && p.depth() != CV_16U && p.depth() != CV_32F) {
    LLOG(E) << "lumo: type not supported";
    return IspError(kErrUnsupport);
  }
  // Parameters that would divide by zero or subsample to nothing.
  LUMO_GUARD(p.empty(), kErrInvalidParam);
  // A factor above the shorter side would make that side 0 after the integer division, for
  // instance 50 / 60.
  LUMO_GUARD(subsampling < 1 || subsampling > std::min(p.rows, p.cols), kErrInvalidParam);
  LUMO_GUARD(radius < 0, kErrInvalidParam);
  LUMO_GUARD(p.depth() == CV_16U && max_value <= 0, kErrInvalidParam);
  const int max = p.depth() == CV_8U ? 255 : max_value;
  // A matching destination keeps its buffer, so a caller's view is filled in place.
  if (!(out.dims == 2 && out.data != nullptr && out.size() == p.size() && out.type() == p.type())) {
    out.create(p.size(), p.type());
  }
  // Compares the first pixel's address, not the contents: an equal copy of the source takes the
  // two-image path.
  if (p.data == I.data) {
    guided::GuidedFilterMonoSelf(p, out, radius, eps, subsampling, max);
  } else if (p.channels() == I.channels() && (p.channels() == 1 || p.channels() == 3)) {
    guided::GuidedFilterMono(I, p, out, radius, eps, subsampling, max);
  } else if (p.channels() == 1 && I.channels() == 3) {
    LLOG(E) << "lumo: not implemented yet";
    return IspError(kErrNotImplement);
  } else {
    LLOG(E) << "lumo: only supports 1 ot 3 channel image. ";
    return IspError(kErrUnsupport);
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

}  // namespace isp
}  // namespace lumo
