#include "multilens_stitcher/Geometry/Transform.h"

#include <cstring>
#include <functional>

#include "multilens_stitcher/Geometry/thread_bands.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

const float kDegToRad = 0.017453292f;
const float kTwoPi = 6.2831855f;

void postMultiply(float* m, const float r[9]) {
  float out[9];
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) {
      out[3 * row + k] =
          m[3 * row] * r[k] + m[3 * row + 1] * r[3 + k] + m[3 * row + 2] * r[6 + k];
    }
  }
  std::memcpy(m, out, sizeof(out));
}

void angleCosSin(float angle, float& c, float& s) {
  const float theta = std::fmod(angle, 360.0f) * kDegToRad;
  c = std::cos(theta);
  s = std::sin(theta);
}

// Map position of output row i / column j in the stretched map.
struct MapStretch {
  float rr, cr;
  MapStretch(const cv::Mat& map, const cv::Mat& dst)
      : rr(static_cast<float>(map.rows) / static_cast<float>(dst.rows)),
        cr(static_cast<float>(map.cols) / static_cast<float>(dst.cols)) {}
};

// Threads over bands of ceil(n / t) rows; rows from n on are skipped.
void runCeilBands(int rows, int threads, const std::function<void(int, int)>& rowsBody) {
  if (threads < 1) return;
  const int band = (rows + threads - 1) / threads;
  detail::runThreads(threads, [&](int k) {
    const int begin = k * band;
    const int end = std::min(rows, (k + 1) * band);
    if (begin < end) rowsBody(begin, end);
  });
}

template <size_t Bytes>
void nnRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, MapStretch st, int r0,
            int r1) {
  for (int i = r0; i < r1; ++i) {
    const float mrf = std::max(std::min(static_cast<float>(i) * st.rr,
                                        static_cast<float>(map.rows - 1)), 0.0f);
    const cv::Vec2f* mrow = map.ptr<cv::Vec2f>(static_cast<int>(mrf));
    uchar* out = dst.ptr<uchar>(i);
    for (int j = 0; j < dst.cols; ++j) {
      const float mcf = std::max(std::min(static_cast<float>(j) * st.cr,
                                          static_cast<float>(map.cols - 1)), 0.0f);
      const cv::Vec2f v = mrow[static_cast<int>(mcf)];
      float sx = v[0] * static_cast<float>(src.cols - 1);
      float sy = v[1] * static_cast<float>(src.rows - 1);
      int x0, x1, y0, y1;
      detail::clampAxis(sx, src.cols, x0, x1);
      detail::clampAxis(sy, src.rows, y0, y1);
      std::memcpy(out + j * Bytes, src.ptr<uchar>(y0) + x0 * Bytes, Bytes);
    }
  }
}

template <typename Elem>
void bilinearRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
                  MapStretch st, int r0, int r1) {
  const float sw = static_cast<float>(src.cols - 1), sh = static_cast<float>(src.rows - 1);
  for (int i = r0; i < r1; ++i) {
    const uchar* m = mask.ptr<uchar>(i);
    Elem* out = dst.ptr<Elem>(i);
    for (int j = 0; j < dst.cols; ++j) {
      if (m[j] == 0) continue;
      cv::Vec2f uv;
      Transform::slerp00(map, cv::Vec2f(static_cast<float>(j) * st.cr,
                                        static_cast<float>(i) * st.rr), uv, 2);
      Transform::slerp00(src, cv::Vec2f(uv[0] * sw, uv[1] * sh), out[j], Elem::channels);
    }
  }
}

template <typename Elem>
void ucharRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, float scale,
               MapStretch st, int r0, int r1) {
  const int cn = Elem::channels;
  const float sw = static_cast<float>(src.cols), sh = static_cast<float>(src.rows);
  for (int i = r0; i < r1; ++i) {
    uchar* out = dst.ptr<uchar>(i);
    for (int j = 0; j < dst.cols; ++j) {
      cv::Vec2f uv;
      Transform::slerp00(map, cv::Vec2f(static_cast<float>(j) * st.cr,
                                        static_cast<float>(i) * st.rr), uv, 2);
      Elem v;
      Transform::slerp00(src, cv::Vec2f(uv[0] * sw, uv[1] * sh), v, cn);
      for (int k = 0; k < cn; ++k) {
        const int q = static_cast<int>(static_cast<float>(v[k]) * scale + 0.5f);
        out[j * cn + k] = static_cast<uchar>(std::min(q, 255));
      }
    }
  }
}

}  // namespace

namespace detail {

void composeMaps(const float* mapA, const float* mapB, float* out, int widthA, int heightA,
                 int widthB, int heightB, size_t strideA, size_t strideB, size_t strideOut,
                 bool wrapY) {
  if (widthA <= 0 || heightA <= 0) return;
  for (int i = 0; i < heightA; ++i) {
    const float* a = mapA + i * strideA;
    float* o = out + i * strideOut;
    for (int j = 0; j < widthA; ++j) {
      float x = a[2 * j], y = a[2 * j + 1];
      int x0, x1, y0, y1;
      wrapAxis(x, widthB, x0, x1);
      if (wrapY) wrapAxis(y, heightB, y0, y1); else clampAxis(y, heightB, y0, y1);
      const float fa = static_cast<float>(x0) + 1.0f - x;
      const float fb = static_cast<float>(y0) + 1.0f - y;
      const float w00 = fa * fb, w01 = fb - fa * fb, w10 = fa - fa * fb,
                  w11 = 1.0f - fa - fb + fa * fb;
      const float* b0 = mapB + y0 * strideB;
      const float* b1 = mapB + y1 * strideB;
      for (int k = 0; k < 2; ++k) {
        o[2 * j + k] = w00 * b0[2 * x0 + k] + w01 * b0[2 * x1 + k] + w10 * b1[2 * x0 + k] +
                       w11 * b1[2 * x1 + k];
      }
    }
  }
}

}  // namespace detail

void Transform::rotRoll(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  postMultiply(matrix, r);
}

void Transform::rotPitch(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  postMultiply(matrix, r);
}

void Transform::rotYaw(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  postMultiply(matrix, r);
}

void Transform::getSphereMap(cv::Mat& map) {
  const int rows = map.rows, cols = map.cols;
  const int band = (rows + 5) / 6;
  detail::runThreads(6, [&](int k) {
    for (int r = k * band; r < (k + 1) * band && r < rows; ++r) {
      const float theta = static_cast<float>(r * M_PI / (rows - 1));
      const float st = std::sin(theta), ct = std::cos(theta);
      cv::Vec3f* row = map.ptr<cv::Vec3f>(r);
      for (int c = 0; c < cols; ++c) {
        const float phi = kTwoPi - static_cast<float>(c) * kTwoPi / static_cast<float>(cols);
        row[c] = cv::Vec3f(st * std::cos(phi), st * std::sin(phi), ct);
      }
    }
  });
}

void Transform::slerpMap2(const cv::Mat& map, const cv::Vec2f& point, cv::Vec2f& out) {
  slerp10(map, point, out, 2);
}

void Transform::slerpMap3(const cv::Mat& map, const cv::Vec2f& point, cv::Vec3f& out) {
  slerp10(map, point, out, 3);
}

void Transform::slerpFloat(const float* data, float x, float y, float* out, int width,
                           int height, int channels) {
  int x0, x1, y0, y1;
  detail::wrapAxis(x, width, x0, x1);
  detail::clampAxis(y, height, y0, y1);
  const float a = static_cast<float>(x0) + 1.0f - x;
  const float b = static_cast<float>(y0) + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  const size_t cn = channels > 0 ? static_cast<size_t>(channels) : 0;
  const float* p00 = data + (static_cast<size_t>(y0) * width + x0) * cn;
  const float* p01 = data + (static_cast<size_t>(y0) * width + x1) * cn;
  const float* p10 = data + (static_cast<size_t>(y1) * width + x0) * cn;
  const float* p11 = data + (static_cast<size_t>(y1) * width + x1) * cn;
  for (int k = 0; k < channels; ++k) {
    out[k] = w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k];
  }
}

void Transform::mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA,
                         int widthB, int heightB) {
  detail::composeMaps(mapA, mapB, out, widthA, heightA, widthB, heightB,
                      2 * static_cast<size_t>(std::max(widthA, 0)),
                      2 * static_cast<size_t>(widthB),
                      2 * static_cast<size_t>(std::max(widthA, 0)), false);
}

void Transform::getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                int threads) {
  void (*rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, MapStretch, int, int) = nullptr;
  switch (src.type()) {
    case CV_8UC1: rows = nnRows<1>; break;
    case CV_8UC2: rows = nnRows<2>; break;
    case CV_8UC3: rows = nnRows<3>; break;
    case CV_16UC1: rows = nnRows<2>; break;
    case CV_16UC2: rows = nnRows<4>; break;
    case CV_16UC3: rows = nnRows<6>; break;
    default: throw UnsupportedTypeError();
  }
  if (threads < 1) return;
  const MapStretch st(map, dst);
  const int n = dst.rows;
  const int band = n / threads;
  detail::runThreads(threads, [&](int k) {
    const int begin = k * band;
    const int end = (k == threads - 1) ? n : (k + 1) * band;
    rows(src, dst, map, st, begin, end);
  });
}

void Transform::getImageNorm(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                             const cv::Mat& mask, int threads) {
  void (*rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Mat&, MapStretch, int,
               int) = nullptr;
  switch (src.type()) {
    case CV_8UC1: rows = bilinearRows<cv::Vec<uchar, 1>>; break;
    case CV_8UC2: rows = bilinearRows<cv::Vec<uchar, 2>>; break;
    case CV_8UC3: rows = bilinearRows<cv::Vec<uchar, 3>>; break;
    case CV_16UC1: rows = bilinearRows<cv::Vec<ushort, 1>>; break;
    case CV_16UC3: rows = bilinearRows<cv::Vec<ushort, 3>>; break;
    default: throw UnsupportedTypeError();
  }
  const MapStretch st(map, dst);
  runCeilBands(dst.rows, threads,
               [&](int r0, int r1) { rows(src, dst, map, mask, st, r0, r1); });
}

void Transform::getImageNormUchar(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                  float scale, int threads) {
  void (*rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, float, MapStretch, int, int) =
      nullptr;
  const int cn = src.channels();
  if (src.depth() == CV_8U) {
    if (cn == 1) rows = ucharRows<cv::Vec<uchar, 1>>;
    if (cn == 2) rows = ucharRows<cv::Vec<uchar, 2>>;
    if (cn == 3) rows = ucharRows<cv::Vec<uchar, 3>>;
  } else if (src.depth() == CV_16U) {
    if (cn == 1) rows = ucharRows<cv::Vec<ushort, 1>>;
    if (cn == 2) rows = ucharRows<cv::Vec<ushort, 2>>;
    if (cn == 3) rows = ucharRows<cv::Vec<ushort, 3>>;
  }
  if (rows == nullptr) throw UnsupportedTypeError();
  const MapStretch st(map, dst);
  runCeilBands(dst.rows, threads,
               [&](int r0, int r1) { rows(src, dst, map, scale, st, r0, r1); });
}

}  // namespace stitcher_ostra
}  // namespace vlm
