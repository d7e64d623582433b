// Geometry toolbox of the multi-lens engine: axis rotations, the equirectangular sphere map,
// bilinear samplers with a clamp or wrap rule per axis, map composition and the whole-image
// remaps through normalised maps.
//
// Points are (x, y) = (column, row) with pixel centres on whole numbers. Nothing here checks
// sizes or types except the remaps, which throw UnsupportedTypeError for a source type they
// have no row function for.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace vlm {
namespace stitcher_ostra {

// Thrown by the normalised-map remaps for a source element type they do not support.
class UnsupportedTypeError : public std::invalid_argument {
 public:
  UnsupportedTypeError() : std::invalid_argument("not supported type") {}
};

namespace detail {

// Clamp rule: u into [0, size - 1]; k1 is the second neighbour. A NaN lands on 0, so that no
// index can leave the image.
inline void clampAxis(float& u, int size, int& k0, int& k1) {
  u = std::min(u, static_cast<float>(size - 1));
  if (!(u >= 0.0f)) u = 0.0f;
  k0 = static_cast<int>(u);
  k1 = std::min(k0 + 1, size - 1);
}

// Wrap rule: u into [0, size); the neighbour after the last index is index 0.
inline void wrapAxis(float& u, int size, int& k0, int& k1) {
  const float fsize = static_cast<float>(size);
  if (u < 0) {
    u = std::fmod(u, fsize) + fsize;
  } else if (u >= fsize) {
    u = std::fmod(u, fsize);
  }
  // fmod of a tiny negative value plus size can round up to size itself.
  if (!(u < fsize)) u = 0;
  k0 = static_cast<int>(u);
  k1 = (k0 + 1 == size) ? 0 : k0 + 1;
}

template <typename V>
inline V fromSample(float v) {
  if (std::is_floating_point<V>::value) return static_cast<V>(v);
  // Truncation toward zero; the weights sum to 1, so the value stays in range.
  return static_cast<V>(static_cast<int>(v));
}

template <bool WrapX, bool WrapY, typename T>
inline void sample(const cv::Mat& image, float x, float y, T& out, int len) {
  int x0, x1, y0, y1;
  if (WrapX) wrapAxis(x, image.cols, x0, x1); else clampAxis(x, image.cols, x0, x1);
  if (WrapY) wrapAxis(y, image.rows, y0, y1); else clampAxis(y, image.rows, y0, y1);
  const float a = static_cast<float>(x0) + 1.0f - x;
  const float b = static_cast<float>(y0) + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  const T* r0 = reinterpret_cast<const T*>(image.data + static_cast<size_t>(y0) * image.step[0]);
  const T* r1 = reinterpret_cast<const T*>(image.data + static_cast<size_t>(y1) * image.step[0]);
  const T p00 = r0[x0], p01 = r0[x1], p10 = r1[x0], p11 = r1[x1];
  typedef typename T::value_type V;
  for (int k = 0; k < len; ++k) {
    const float v = w00 * static_cast<float>(p00[k]) + w01 * static_cast<float>(p01[k]) +
                    w10 * static_cast<float>(p10[k]) + w11 * static_cast<float>(p11[k]);
    out[k] = fromSample<V>(v);
  }
}

// out = mapB o mapA over dense or strided two-float maps; x always wraps by widthB, y wraps
// when wrapY is set and is clamped otherwise. Strides are counted in floats.
void composeMaps(const float* mapA, const float* mapB, float* out, int widthA, int heightA,
                 int widthB, int heightB, size_t strideA, size_t strideB, size_t strideOut,
                 bool wrapY);

// The sphere map worked out per element, as the reference of Transform::getSphereMap.
void sphereMapReference(cv::Mat& map);

// Code paths of the whole-image remaps; the scalar one is the reference the others are
// checked against. The nearest remap writes the same bytes on every path, and so does the
// SSE2 path everywhere. The AVX2 path computes the bilinear remaps of 8-bit sources in fixed
// point (getImageNormUchar only for a scale in [0, 1]): each sample within one of the
// reference's, with its map, clamp and NaN rules. AVX2 is taken only where the CPU has it.
enum class RemapPath { kScalar, kSse2, kAvx2 };

// Whether this build and CPU run a path; the fastest of them.
bool remapPathRuns(RemapPath path);
RemapPath fastestRemapPath();

// composeMaps on a chosen path: the AVX2 one writes the same floats as the scalar.
void composeMaps(RemapPath path, const float* mapA, const float* mapB, float* out, int widthA,
                 int heightA, int widthB, int heightB, size_t strideA, size_t strideB,
                 size_t strideOut, bool wrapY);

// The remaps of Transform on a chosen path (same contract as Transform::getImageNorm_nn,
// getImageNorm and getImageNormUchar).
void imageNormNearest(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                      int threads);
void imageNorm(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
               const cv::Mat& mask, int threads);
void imageNormUchar(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                    float scale, int threads);

}  // namespace detail

class Transform {
 public:
  Transform() = delete;

  // matrix := matrix * Rx / Ry / Rz (angle in degrees, reduced by fmodf(angle, 360)).
  static void rotRoll(float angle, float* matrix);
  static void rotPitch(float angle, float* matrix);
  static void rotYaw(float angle, float* matrix);

  // Fills a caller-allocated CV_32FC3 map (at least two rows) with the unit direction of each
  // equirectangular pixel; six threads over row bands.
  static void getSphereMap(cv::Mat& map);

  // Bilinear samples at a pixel position; first digit: x rule, second: y rule (0 clamp, 1 wrap).
  template <typename T>
  static void slerp00(const cv::Mat& image, const cv::Vec2f& point, T& out, int len) {
    detail::sample<false, false>(image, point[0], point[1], out, len);
  }
  template <typename T>
  static void slerp01(const cv::Mat& image, const cv::Vec2f& point, T& out, int len) {
    detail::sample<false, true>(image, point[0], point[1], out, len);
  }
  template <typename T>
  static void slerp10(const cv::Mat& image, const cv::Vec2f& point, T& out, int len) {
    detail::sample<true, false>(image, point[0], point[1], out, len);
  }
  template <typename T>
  static void slerp11(const cv::Mat& image, const cv::Vec2f& point, T& out, int len) {
    detail::sample<true, true>(image, point[0], point[1], out, len);
  }

  // The same at a normalised position: (1, 1) is the last column and row.
  template <typename T>
  static void slerpNorm00(const cv::Mat& image, cv::Vec2f point, T& out, int len) {
    toPixels(image, point);
    slerp00(image, point, out, len);
  }
  template <typename T>
  static void slerpNorm01(const cv::Mat& image, cv::Vec2f point, T& out, int len) {
    toPixels(image, point);
    slerp01(image, point, out, len);
  }
  template <typename T>
  static void slerpNorm10(const cv::Mat& image, cv::Vec2f point, T& out, int len) {
    toPixels(image, point);
    slerp10(image, point, out, len);
  }
  template <typename T>
  static void slerpNorm11(const cv::Mat& image, cv::Vec2f point, T& out, int len) {
    toPixels(image, point);
    slerp11(image, point, out, len);
  }

  // Wrap-x, clamp-y samples of two- and three-channel float maps.
  static void slerpMap2(const cv::Mat& map, const cv::Vec2f& point, cv::Vec2f& out);
  static void slerpMap3(const cv::Mat& map, const cv::Vec2f& point, cv::Vec3f& out);

  // Wrap-x, clamp-y sample of a dense interleaved float image.
  static void slerpFloat(const float* data, float x, float y, float* out, int width, int height,
                         int channels);

  // out = mapB o mapA over dense maps (x wrapped, y clamped); out has mapA's layout.
  static void mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA, int widthB,
                       int heightB);

  // Whole-image remaps through a normalised CV_32FC2 map stretched over dst; each splits dst's
  // rows over `threads` threads. They throw UnsupportedTypeError (before touching dst) for a
  // source type without a row function. Fewer than one thread writes nothing.
  static void getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int threads);
  static void getImageNorm(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                           const cv::Mat& mask, int threads);
  static void getImageNormUchar(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                float scale, int threads);

 private:
  static void toPixels(const cv::Mat& image, cv::Vec2f& point) {
    point[0] *= static_cast<float>(image.cols - 1);
    point[1] *= static_cast<float>(image.rows - 1);
  }
};

}  // namespace stitcher_ostra
}  // namespace vlm
