/*
 * Holds the image steps of the cartoon style that back ends build on. Init fills the lookup tables
 * and must run first. VideoStep1 takes luma from the frame and derives an edge image and a
 * direction field, VideoStep2 smooths the edges along that field, and VideoStep3 smooths the
 * colours, reduces luma to a few levels, darkens it by the edges and grades the result. Each step
 * works on members carrying its own number, and the steps do not hand them on, so the caller has
 * to move results from one step to the next.
 */
#include "cartoon/cartoon_style_base.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "cartoon/cartoon_color_tables.h"
#include "cartoon/cartoon_lic_avx2.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {

// Rounds halves to the even neighbour in the default rounding mode, so 2.5 gives 2. Clamping comes
// before the cast because converting an out-of-range float to a byte is undefined.
uint8_t ClampByte(float v) {
  const float r = std::rint(v);
  return static_cast<uint8_t>(std::min(std::max(r, 0.0f), 255.0f));
}

#if defined(__x86_64__)
bool LicLanesAvailable() { return cartoon_simd::LicAvx2Supported(); }
int LicRowLanes(const cartoon_simd::LicPlane& plane, int y, uint8_t* dst) {
  return cartoon_simd::LicRowAvx2(plane, y, dst);
}
#else
bool LicLanesAvailable() { return false; }
// A return of 0 means no column was done, so the scalar loop would start at the left edge.
int LicRowLanes(const cartoon_simd::LicPlane&, int, uint8_t*) { return 0; }
#endif

// Rows may run at the same time and in any order, so the callback must write only to its own row.
void ForRows(int rows, const std::function<void(int)>& row) {
  kerfa::ParallelRows(0, rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) row(y);
  });
}

}  // namespace

CartoonStyleBase::CartoonStyleBase() = default;

CartoonStyleBase::~CartoonStyleBase() = default;

aError CartoonStyleBase::Init(int width, int height) {
  // Integer weights with 256 standing for 1.0, truncated. The filters index them by step number,
  // which is why their length may not exceed lic_weight_count_.
  lic_weights_.resize(static_cast<size_t>(lic_weight_count_));
  for (int i = 0; i < lic_weight_count_; ++i)
    lic_weights_[static_cast<size_t>(i)] =
        static_cast<int>(std::exp(-static_cast<float>(i * i) / lic_spread_) * 256.0f);

  // 0.019607844 is 1 / 51, so luma snaps to the nearest of 0, 51, 102, 153, 204 and 255. For
  // example, 100 / 51 = 1.96 rounds to 2 and gives 102, while 25 gives 0 and 26 gives 51.
  grey_levels_.resize(256);
  for (int i = 0; i < 256; ++i)
    grey_levels_[static_cast<size_t>(i)] =
        ClampByte(std::floor(static_cast<float>(i) * 0.019607844f + 0.5f) * 51.0f);

  std::istringstream tables[3] = {std::istringstream(kCartoonColorTable1),
                                  std::istringstream(kCartoonColorTable2),
                                  std::istringstream(kCartoonColorTable3)};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 3; ++c) {
          // Read as a short because extracting into a uint8_t would take one character and not a
          // number. After a failed read the stream stays failed, so the remaining cells of that
          // channel become 0.
          unsigned short value = 0;
          if (!(tables[c] >> value)) value = 0;
          color_cube_[i][j][k][c] = static_cast<uint8_t>(value & 0xff);
        }

  // tau and phi are baked into the table here, so changing them takes effect only after another
  // Init.
  const float tau = edge_params_[2], phi = edge_params_[3];
  xdog_table_.assign(256, std::vector<uint8_t>(256, 0));
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // a is the narrow blur's value and b the wide one's. At x >= 0 the pixel is white, and below
      // that it darkens smoothly: x * phi = -1 gives (1 - 0.762) * 255, about 61.
      const float x = static_cast<float>(a) - static_cast<float>(b) * tau;
      xdog_table_[static_cast<size_t>(a)][static_cast<size_t>(b)] =
          x >= 0.0f ? 255 : ClampByte((std::tanh(x * phi) + 1.0f) * 255.0f);
    }

  width_ = width;
  height_ = height;
  return aError();
}

aError CartoonStyleBase::CartoonFrame(cv::Mat, cv::Mat&) {
  return aError(kErrNotImplement, "", "lumo");
}

void CartoonStyleBase::GetGrayImage(const cv::Mat& yuv, cv::Mat& luma) {
  CV_Assert(yuv.type() == CV_8UC3);
  luma.create(yuv.rows, yuv.cols, CV_8UC1);
  ForRows(yuv.rows, [&](int y) {
    const uint8_t* src = yuv.ptr<uint8_t>(y);
    uint8_t* dst = luma.ptr<uint8_t>(y);
    // Channel 0 of the interleaved YUV pixel is luma.
    for (int x = 0; x < yuv.cols; ++x) dst[x] = src[3 * x];
  });
}

void CartoonStyleBase::EdgeXDoG(const cv::Mat& luma, cv::Mat& edge,
                                const std::vector<float>& params) {
  // Only the first two params are used here, the narrow sigma in params[1] and the ratio of the
  // wide one to it in params[0]. The other two act through the table.
  CV_Assert(luma.type() == CV_8UC1 && params.size() >= 2 && xdog_table_.size() == 256);
  cv::GaussianBlur(luma, narrow_blur_, cv::Size(0, 0), params[1], params[1]);
  const float wide = params[0] * params[1];
  cv::GaussianBlur(luma, wide_blur_, cv::Size(0, 0), wide, wide);
  edge.create(luma.rows, luma.cols, CV_8UC1);
  // The outermost rows and columns are not computed and stay white, so no line is drawn there. An
  // image with fewer than three rows is white throughout.
  edge.setTo(255);
  if (luma.rows < 3) return;
  kerfa::ParallelRows(1, luma.rows - 1, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const uint8_t* n = narrow_blur_.ptr<uint8_t>(y);
      const uint8_t* w = wide_blur_.ptr<uint8_t>(y);
      uint8_t* out = edge.ptr<uint8_t>(y);
      for (int x = 1; x < luma.cols - 1; ++x) out[x] = xdog_table_[n[x]][w[x]];
    }
  });
}

void CartoonStyleBase::CalcSST(const cv::Mat& luma, cv::Mat& smoothTensor, int kernelSize) {
  // A 3 x 3 Sobel on bytes reaches 1020 in either direction, so the result needs signed 16 bits.
  cv::Sobel(luma, sobel_x_, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
  cv::Sobel(luma, sobel_y_, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
  tensor_.create(luma.rows, luma.cols, CV_32FC3);
  ForRows(luma.rows, [&](int y) {
    const int16_t* sx = sobel_x_.ptr<int16_t>(y);
    const int16_t* sy = sobel_y_.ptr<int16_t>(y);
    cv::Vec3f* t = tensor_.ptr<cv::Vec3f>(y);
    for (int x = 0; x < luma.cols; ++x) {
      const float gx = static_cast<float>(sx[x]) / 255.0f;
      const float gy = static_cast<float>(sy[x]) / 255.0f;
      // The products of the gradient survive averaging where plain gradients would not: opposite
      // gradients on the two sides of a thin line cancel, while their squares add up.
      t[x] = cv::Vec3f(gx * gx, gx * gy, gy * gy);
    }
  });
  // (k + k) × k, not k: the smoothing is close to a k × k box.
  const float sigma = static_cast<float>(kernelSize + kernelSize) * static_cast<float>(kernelSize);
  // For k = 13 sigma is 338, and the weight 6 pixels from the centre is still 0.9998 of the middle
  // one. GaussianBlur requires k to be odd.
  cv::GaussianBlur(tensor_, smoothTensor, cv::Size(kernelSize, kernelSize), sigma, sigma);
}

void CartoonStyleBase::CalcVectorField(const cv::Mat& luma, cv::Mat& field, int kernelSize,
                                       float length) {
  field.create(luma.rows, luma.cols, CV_32FC2);
  CalcSST(luma, smooth_tensor_, kernelSize);
  ForRows(luma.rows, [&](int y) {
    const cv::Vec3f* t = smooth_tensor_.ptr<cv::Vec3f>(y);
    cv::Vec2f* f = field.ptr<cv::Vec2f>(y);
    for (int x = 0; x < luma.cols; ++x) {
      const float e = t[x][0], ff = t[x][1], g = t[x][2];
      // l1 and l2 are the eigenvalues of the symmetric matrix (e, ff; ff, g), and the one of
      // larger magnitude belongs to the dominant gradient direction.
      const float m = std::sqrt((e - g) * (e - g) + 4.0f * ff * ff);
      const float l1 = (g + e + m) * 0.5f;
      const float l2 = (g + e - m) * 0.5f;
      const float l = std::fabs(l2) < std::fabs(l1) ? l1 : l2;
      // (l - e, -ff) is at right angles to that eigenvector. A gradient of (1, 1) has e = ff = g =
      // 1 and l = 2, so the angle is -45 degrees and a length of 2 gives about (1.41, -1.41). In a
      // flat area both arguments are 0, the angle is 0 and the vector is (length, 0).
      const float theta = std::atan2(-ff, l - e);
      f[x] = cv::Vec2f(length * std::cos(theta), length * std::sin(theta));
    }
  });
}

void CartoonStyleBase::LicFilter(cv::Mat& image, const cv::Mat& field, int length) {
  LicFilterRecorded(image, field, length, nullptr, 0);
}

void CartoonStyleBase::LicFilterRecorded(cv::Mat& image, const cv::Mat& field, int length,
                                         int32_t* path, int path_steps) {
  // The weights exist only after Init. path_steps has to stay below length because the walk takes
  // length - 1 steps.
  CV_Assert(image.type() == CV_8UC1 && field.type() == CV_32FC2 &&
            field.size() == image.size() && length <= lic_weight_count_ &&
            static_cast<int>(lic_weights_.size()) == lic_weight_count_ &&
            (path == nullptr || (path_steps >= 0 && path_steps < length)));
  // The result goes to a separate image because lines cross rows that other threads are working
  // on, and they must read unfiltered pixels.
  cv::Mat out(image.rows, image.cols, CV_8UC1);
  const int rows = image.rows, cols = image.cols;
  const float eps = direction_epsilon_;
  const int* weights = lic_weights_.data();
  const uint8_t* pixels = image.data;
  const size_t pixel_step = image.step[0];
  const uint8_t* vectors = field.data;
  const size_t vector_step = field.step[0];
  auto vector_at = [&](int x, int y) {
    return reinterpret_cast<const float*>(vectors + static_cast<size_t>(y) * vector_step) + 2 * x;
  };
  // One step of one way of a pixel's line: the pixel sampled (y × cols + x), or -1 once the
  // trace has ended.
  auto step = [&](int k, float& px, float& py, float& dx, float& dy, int& sum, int& count) {
    const int ix = static_cast<int>(px), iy = static_cast<int>(py);
    if (ix < 0 || iy < 0 || ix >= cols || iy >= rows) return -1;
    const float* v = vector_at(ix, iy);
    if (v[0] == 0.0f && v[1] == 0.0f) return -1;
    sum += weights[k] * pixels[static_cast<size_t>(iy) * pixel_step + static_cast<size_t>(ix)];
    count += weights[k];
    float s = dx * v[0] + dy * v[1];
    // The field gives an orientation, not a heading, so the vector is flipped when it points back:
    // with a last step of (2, 0) and a vector of (-2, 0) the product is -4, and the next step is
    // (2, 0) again.
    s = s > eps ? 1.0f : (s < -eps ? -1.0f : 0.0f);
    dx = s * v[0];
    dy = s * v[1];
    px += dx;
    py += dy;
    return iy * cols + ix;
  };
  // The eight-lane walk needs continuous planes, 32-bit pixels and indices that fit an int.
  cv::Mat wide;
  const bool lanes = LicLanesAvailable() && length >= 2 && field.isContinuous() &&
                     image.total() < (1u << 29);
  // This has to happen before plane takes the data pointer. Without lanes the pointer stays null
  // and plane is not used.
  if (lanes) image.convertTo(wide, CV_32S);
  const cartoon_simd::LicPlane plane{reinterpret_cast<const int32_t*>(wide.data),
                                     reinterpret_cast<const float*>(field.data), rows, cols, weights,
                                     length, eps, path, path_steps};
  ForRows(rows, [&](int y) {
    uint8_t* dst = out.ptr<uint8_t>(y);
    // With no steps to take, the sum is 0 and so is the output.
    if (length < 2) {
      std::fill(dst, dst + cols, static_cast<uint8_t>(0));
      return;
    }
    // The lanes fill a multiple of eight columns and the loop does the rest: in a row of 13 the
    // scalar walk starts at 8.
    for (int x = lanes ? LicRowLanes(plane, y, dst) : 0; x < cols; ++x) {
      // Both ways advance in one loop: each position waits on the vector read at the last one,
      // and two independent chains keep the core busier than one.
      const float* v0 = vector_at(x, y);
      float bx = static_cast<float>(x), by = static_cast<float>(y), bdx = -v0[0], bdy = -v0[1];
      float fx = bx, fy = by, fdx = v0[0], fdy = v0[1];
      int bsum = 0, bcount = 0, fsum = 0, fcount = 0;
      int back = 0, ahead = 0;
      int32_t* recorded = path ? path + (static_cast<size_t>(y) * cols + x) * 2 * path_steps : nullptr;
      if (recorded) std::fill(recorded, recorded + 2 * path_steps, -1);
      // A way that has returned -1 is not stepped again, and its -1 is what the path records from
      // then on.
      for (int k = 1; k < length && (back >= 0 || ahead >= 0); ++k) {
        if (back >= 0) back = step(k, bx, by, bdx, bdy, bsum, bcount);
        if (ahead >= 0) ahead = step(k, fx, fy, fdx, fdy, fsum, fcount);
        if (recorded && k <= path_steps) {
          recorded[k - 1] = back;
          recorded[path_steps + k - 1] = ahead;
        }
      }
      // The first step of both ways samples the starting pixel, so it counts twice with
      // weights[1], and weights[0] is not used. The lanes and the replay must divide in the same
      // way to give equal results.
      dst[x] = static_cast<uint8_t>((bsum + fsum) / (1 + bcount + fcount));
    }
  });
  // Replaces the caller's header only; another Mat that shared the old pixels still shows the
  // unfiltered image.
  image = out;
}

// The path must come from LicFilterRecorded with path_steps = length - 1 on an image of the same
// size. Its entries are y * cols + x, which index the pixels directly only if the image is
// continuous.
void CartoonStyleBase::LicFilterReplay(cv::Mat& image, const int32_t* path, int length) {
  CV_Assert(image.type() == CV_8UC1 && image.isContinuous() && length >= 2 &&
            length <= lic_weight_count_);
  cv::Mat out(image.rows, image.cols, CV_8UC1);
  const int cols = image.cols, steps = length - 1;
  const uint8_t* pixels = image.data;
  const int* weights = lic_weights_.data();
  ForRows(image.rows, [&](int y) {
    uint8_t* dst = out.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const int32_t* recorded = path + (static_cast<size_t>(y) * cols + x) * 2 * steps;
      int sum = 0, count = 1;
      for (int way = 0; way < 2; ++way)
        for (int k = 1; k <= steps; ++k) {
          const int32_t at = recorded[way * steps + k - 1];
          // A negative entry ends the way, since no later entry of it can be valid.
          if (at < 0) break;
          sum += weights[k] * pixels[at];
          count += weights[k];
        }
      dst[x] = static_cast<uint8_t>(sum / count);
    }
  });
  image = out;
}

void CartoonStyleBase::CartoonLUT(cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  ForRows(bgr.rows, [&](int y) {
    uint8_t* p = bgr.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x, p += 3) GradePixel(p, p);
  });
}

void CartoonStyleBase::GetCarToon(const cv::Mat& edge, cv::Mat& yuv, cv::Mat& out) {
  CV_Assert(edge.type() == CV_8UC1 && yuv.type() == CV_8UC3 && edge.size() == yuv.size() &&
            grey_levels_.size() == 256);
  ForRows(yuv.rows, [&](int y) {
    uint8_t* p = yuv.ptr<uint8_t>(y);
    const uint8_t* e = edge.ptr<uint8_t>(y);
    // Changes the caller's yuv. Edge 255 keeps nearly the full level, (102 * 255) >> 8 = 101, and
    // edge 0 turns the pixel's luma to 0.
    for (int x = 0; x < yuv.cols; ++x) p[3 * x] = static_cast<uint8_t>((grey_levels_[p[3 * x]] * e[x]) >> 8);
  });
  cv::cvtColor(yuv, out, cv::COLOR_YUV2BGR);
  // Grading comes after the conversion because the cube is indexed by blue, green and red.
  CartoonLUT(out);
}

aError CartoonStyleBase::ConvertStep1Input(const cv::Mat& in, ePixelFormat format) {
  return ConvertImageFormat(in, format, YUV444, yuv_1_, false, FULL, BT601);
}

void CartoonStyleBase::VideoStep1Converted() {
  GetGrayImage(yuv_1_, luma_1_);
  const cv::Mat copy = luma_1_.clone();
  // The two tasks run side by side, so they must not share buffers: one writes the Sobel and
  // tensor images and field_1_, the other the two blurs and edge_1_.
  kerfa::ParallelForEach(0, 2, 1, [&](int task) {
    if (task == 0) {
      CalcVectorField(copy, field_1_, 13, 2.0f);
    } else {
      EdgeXDoG(luma_1_, edge_1_, edge_params_);
    }
  });
}

aError CartoonStyleBase::VideoStep1(cv::Mat& in, ePixelFormat format) {
  const aError converted = ConvertStep1Input(in, format);
  if (converted.code != kErrOk) return converted;
  VideoStep1Converted();
  return aError();
}

void CartoonStyleBase::VideoStep2() {
  // The second pass walks the first four steps of the first pass's lines again (same field,
  // same starts): they are recorded once and only the image is read again.
  constexpr int kFirst = 10, kSecond = 5;
  // Eight entries a pixel, four steps for each of the two ways. At 1920 x 1080 that is 16,588,800
  // entries, about 66 MB.
  lic_path_.resize(edge_2_.total() * 2 * (kSecond - 1));
  LicFilterRecorded(edge_2_, field_2_, kFirst, lic_path_.data(), kSecond - 1);
  // The first pass has replaced edge_2_ by its result, so the replay smooths the smoothed image
  // while following the recorded lines.
  LicFilterReplay(edge_2_, lic_path_.data(), kSecond);
}

aError CartoonStyleBase::VideoStep3(cv::Mat& out) {
  // Kept so that the image returns to exactly its old size, which dividing by the scale could miss
  // through rounding. The edge image must match it.
  const cv::Size size = yuv_3_.size();
  // The bilateral filter is costly per pixel, so it runs on a scaled copy of the image.
  cv::resize(yuv_3_, small_yuv_, cv::Size(0, 0), smooth_scale_, smooth_scale_, cv::INTER_LINEAR);
  cv::bilateralFilter(small_yuv_, small_smooth_, 7, 9, 7, cv::BORDER_DEFAULT);
  cv::resize(small_smooth_, yuv_3_, size, 0, 0, cv::INTER_LINEAR);
  GetCarToon(edge_3_, yuv_3_, out);
  return ConvertImageFormat(out, BGR24, pixel_format_, out, false, FULL, BT601);
}

aError CartoonStyleBase::ProbeOutputFormat(ePixelFormat format) {
  // Runs a real conversion on a tiny black image and passes on its error, so a format can be
  // tested without touching pixel_format_ or a frame.
  const cv::Mat probe(2, 2, CV_8UC3, cv::Scalar::all(0));
  cv::Mat converted;
  return ConvertImageFormat(probe, BGR24, format, converted, false, FULL, BT601);
}

}  // namespace lumo
