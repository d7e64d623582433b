/*
 * Merges images by weight maps so that coarse structure blends over wide areas and fine detail
 * over narrow ones. The filter method splits each image into bands with box blurs of growing width
 * and adds each band to a float result, weighted by a map blurred to match. The pyramid method
 * pairs image and weight levels of halving size and sums the collapsed results. The filter method
 * does not divide by the weight sum, so a true average needs maps that add up to 1 at each pixel.
 * Its band buffers are members, so one object serves one call at a time.
 */
#include "image_fusion/multi_blend.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <utility>

#include "image_fusion/laplacian_pyramid.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {

// 1, 5, 17, 65, 257, ...: 4^b with its lowest bit set, and 1 for b = 0.
int FinerKernel(int band) {
  if (band == 0) return 1;
  // 4^b is even for b > 0; the set bit makes the width odd, so the blur stays centred on its
  // pixel.
  return static_cast<int>(std::pow(2.0, 2.0 * band)) | 1;
}

// The accumulations address their Mats as flat arrays: a view gets a continuous copy.
cv::Mat Continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

// op receives the index of a channel value, while the weight is read once per pixel. The parallel
// range counts pixels, not rows, and step k writes only the channels of pixel k.
template <typename Op>
void Accumulate(const cv::Mat& weight, cv::Mat& out, Op op) {
  CV_Assert(out.isContinuous() && weight.type() == CV_32FC1 && weight.isContinuous() &&
            static_cast<size_t>(weight.total()) >= out.total());
  const int n = static_cast<int>(out.total());
  const int cn = out.channels();
  const float* w = weight.ptr<float>();
  float* o = out.ptr<float>();
  kerfa::ParallelRows(0, n, 1, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      const float wk = w[k];
      for (int c = 0; c < cn; ++c) {
        const size_t i = static_cast<size_t>(k) * cn + c;
        o[i] += op(i) * wk;
      }
    }
  });
}

// Turns the run-time depth into a type: the null pointer only carries T to the generic lambda and
// is not read.
template <typename Add>
void ByDepth(int depth, Add add) {
  switch (depth) {
    case CV_8U:
      add(static_cast<unsigned char*>(nullptr));
      break;
    case CV_16U:
      add(static_cast<unsigned short*>(nullptr));
      break;
    case CV_32F:
      add(static_cast<float*>(nullptr));
      break;
    default:
      break;  // other depths add nothing
  }
}

}  // namespace

MultiBlend::~MultiBlend() {
  band_weight_.release();
  coarse_band_.release();
  fine_band_.release();
}

int MultiBlend::blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights,
                      cv::Mat& out) {
  switch (method_) {
    case 1:
      return BlendByFilter(images, weights, out);
    case 2:
      return BlendByPyramid(images, weights, out);
    default:
      return -1;
  }
}

// Both methods refuse (-1) inputs that do not match instead of letting OpenCV's exception out.
int MultiBlend::BlendByFilter(const std::vector<cv::Mat>& images,
                              const std::vector<cv::Mat>& weights, cv::Mat& out) try {
  CV_Assert(!images.empty() && weights.size() >= images.size());
  // The accumulations read every map at every pixel of out.
  for (size_t i = 0; i < images.size(); ++i)
    CV_Assert(images[i].size() == images[0].size() && weights[i].size() == images[0].size() &&
              weights[i].type() == CV_32FC1 && images[i].channels() == images[0].channels());
  // create keeps a buffer that already fits and setTo then clears it, so out must not share one
  // with an input.
  out.create(images[0].rows, images[0].cols, CV_MAKETYPE(CV_32F, images[0].channels()));
  out.setTo(cv::Scalar::all(0));
  for (size_t i = 0; i < images.size(); ++i) MultiFrequencyAdd(images[i], weights[i], out);
  return 0;
} catch (const cv::Exception&) {
  return -1;
}

void MultiBlend::MultiFrequencyAdd(const cv::Mat& image_in, const cv::Mat& weight_in,
                                   cv::Mat& out) {
  const cv::Mat image = Continuous(image_in);
  const cv::Mat weight = Continuous(weight_in);
  const int depth = image.depth();
  const int limit = 2 * std::min(image.rows, image.cols);
  int bands = 0;
  while ((static_cast<int>(std::pow(2.0, 2.0 * (bands + 1))) | 1) < limit) {
    const int fine = FinerKernel(bands);
    const int coarse = FinerKernel(bands + 1);
    // The finer blur of this band is the coarser one of the last (the image itself in band
    // 0): the buffers trade places instead of being copied.
    if (bands > 0) std::swap(fine_band_, coarse_band_);
    const cv::Mat& fine_image = bands == 0 ? image : fine_band_;
    cv::blur(image, coarse_band_, cv::Size(coarse, coarse));
    // The map is blurred with the finer width of the band, 1, 5, 17 and so on, so fine detail
    // changes over sharply and coarse bands softly.
    cv::blur(weight, band_weight_, cv::Size(fine, fine));
    ByDepth(depth, [&](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      AddToFuse<T>(fine_image, coarse_band_, band_weight_, out);
    });
    ++bands;
  }
  const int last = FinerKernel(bands);
  cv::blur(weight, band_weight_, cv::Size(last, last));
  // With a shorter side of 2 or less no band runs, and the image itself is the residual.
  const cv::Mat& residual = bands > 0 ? coarse_band_ : image;
  ByDepth(depth, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    AddToFuse2<T>(residual, band_weight_, out);
  });
}

// One value per pixel: out += (a − b) · w (b may be null: out += a · w), through OpenCV's
// vectorised arithmetic on each range of pixels.
template <typename T>
void AccumulateOneChannel(const T* a, const T* b, const cv::Mat& weight, cv::Mat& out) {
  CV_Assert(out.isContinuous() && weight.type() == CV_32FC1 && weight.isContinuous() &&
            weight.total() >= out.total());
  const int type = cv::DataType<T>::type;
  float* o = out.ptr<float>();
  float* w = const_cast<float*>(weight.ptr<float>());
  kerfa::ParallelRows(0, static_cast<int>(out.total()), 1, [&](int begin, int end) {
    const int n = end - begin;
    const cv::Mat av(1, n, type, const_cast<T*>(a + begin)), wv(1, n, CV_32FC1, w + begin);
    cv::Mat ov(1, n, CV_32FC1, o + begin), term;
    if (b) {
      const cv::Mat bv(1, n, type, const_cast<T*>(b + begin));
      // The float output type keeps negative differences: in 8 bits 10 − 20 would saturate to 0.
      cv::subtract(av, bv, term, cv::noArray(), CV_32F);
    } else {
      av.convertTo(term, CV_32F);
    }
    // ov is a view into out, so the sum lands there directly; term is local to the range, so
    // threads do not share it.
    cv::accumulateProduct(term, wv, ov);
  });
}

template <typename T>
void MultiBlend::AddToFuse(const cv::Mat& fine_in, const cv::Mat& coarse_in,
                           const cv::Mat& weight_in, cv::Mat& out) {
  // The local Mats keep a possible continuous copy alive while f and c point into it.
  const cv::Mat fine = Continuous(fine_in);
  const cv::Mat coarse = Continuous(coarse_in);
  CV_Assert(fine.total() * fine.channels() >= out.total() * out.channels() &&
            coarse.total() * coarse.channels() >= out.total() * out.channels());
  const T* f = fine.ptr<T>();
  const T* c = coarse.ptr<T>();
  if (out.channels() == 1) return AccumulateOneChannel(f, c, Continuous(weight_in), out);
  Accumulate(Continuous(weight_in), out, [f, c](size_t i) {
    if constexpr (std::is_integral_v<T>) {
      return static_cast<float>(static_cast<int>(f[i]) - static_cast<int>(c[i]));
    } else {
      return f[i] - c[i];
    }
  });
}

template <typename T>
void MultiBlend::AddToFuse2(const cv::Mat& src_in, const cv::Mat& weight_in, cv::Mat& out) {
  const cv::Mat src = Continuous(src_in);
  CV_Assert(src.total() * src.channels() >= out.total() * out.channels());
  const T* s = src.ptr<T>();
  if (out.channels() == 1) return AccumulateOneChannel<T>(s, nullptr, Continuous(weight_in), out);
  Accumulate(Continuous(weight_in), out, [s](size_t i) { return static_cast<float>(s[i]); });
}

// The template bodies live in this source file, so code elsewhere can link only to the types
// instantiated here, the three that ByDepth knows.
template void MultiBlend::AddToFuse<float>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                           cv::Mat&);
template void MultiBlend::AddToFuse<unsigned short>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                                    cv::Mat&);
template void MultiBlend::AddToFuse<unsigned char>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                                   cv::Mat&);
template void MultiBlend::AddToFuse2<float>(const cv::Mat&, const cv::Mat&, cv::Mat&);
template void MultiBlend::AddToFuse2<unsigned short>(const cv::Mat&, const cv::Mat&, cv::Mat&);
template void MultiBlend::AddToFuse2<unsigned char>(const cv::Mat&, const cv::Mat&, cv::Mat&);

// No images give an empty out and 0. After -1, out may hold the sum of the images done so far.
int MultiBlend::BlendByPyramid(const std::vector<cv::Mat>& images,
                               const std::vector<cv::Mat>& weights, cv::Mat& out) try {
  out.release();
  for (size_t j = 0; j < images.size(); ++j) {
    CV_Assert(j < weights.size());
    // Level 0 is the input itself and every later level a fresh buffer, so nothing is written
    // in place and no level needs copying.
    std::vector<cv::Mat> image_pyr{images[j]}, weight_pyr{weights[j]};
    // Both pyramids run down to 1 × 1, with odd sides rounded up: 5 × 3 goes to 3 × 2, 2 × 1 and 1
    // × 1.
    while (image_pyr.back().rows > 1 || image_pyr.back().cols > 1) {
      // These references must not be used after the push_back calls below, which may move the
      // vector's storage.
      const cv::Mat& image = image_pyr.back();
      const cv::Mat& weight = weight_pyr.back();
      const cv::Size half(std::max(1, (image.cols + 1) / 2), std::max(1, (image.rows + 1) / 2));
      cv::Mat blurred_image, blurred_weight, next_image, next_weight;
      // The blur damps detail that the halved grid cannot hold before nearest sampling drops
      // pixels.
      cv::GaussianBlur(image, blurred_image, cv::Size(3, 3), 0, 0, cv::BORDER_DEFAULT);
      cv::GaussianBlur(weight, blurred_weight, cv::Size(3, 3), 0, 0, cv::BORDER_DEFAULT);
      cv::resize(blurred_image, next_image, half, 0, 0, cv::INTER_NEAREST);
      cv::resize(blurred_weight, next_weight, half, 0, 0, cv::INTER_NEAREST);
      image_pyr.push_back(next_image);
      weight_pyr.push_back(next_weight);
    }
    std::vector<cv::Mat> laplacian = LaplacianPyramid(image_pyr);
    const cv::Mat acc = CollapseWeighted(laplacian, weight_pyr);
    if (out.empty()) {
      out = acc;
    } else {
      out = out + acc;
    }
  }
  return 0;
} catch (const cv::Exception&) {
  return -1;
}

}  // namespace lumo
