/*
 * Estimates dense flow by matching encoded image gradients instead of grey values, working from
 * the coarsest of 20 levels to the finest. Calc checks its input, lets MakePyramid fill the
 * gradients of each level, and then repeats passes in which HexSearch offers a pixel its
 * neighbours' vectors and one descent step tries to improve the winner. Loss scores the
 * candidates, so its formula must agree with the cost written out in Calc. A median and a clamp
 * close each pass, and the enlarged result starts the next finer level. A mask counts only for
 * Calc calls made after SetValidMask.
 */
#include "flow/ods_flow.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "flow/ods_flow_impl.h"

namespace lumo {
namespace flow {

namespace {

// A side below 8 pixels truncates to zero at the coarsest level (scale 0.135).
constexpr int kMinImageSide = 8;

constexpr float kLevelFactor = 0.9f;
constexpr float kStepSize = 0.3f;
// Masked pixels are given this value too, so they look flat to the matching.
constexpr uchar kZeroGradient = 128;

lumo::aError Ok() { return lumo::aError(lumo::kErrOk, "", "lumo"); }
lumo::aError InvalidParam() { return lumo::aError(lumo::kErrInvalidParam, "", "lumo"); }

bool IsUsableGrey(const cv::Mat& m) {
  return m.type() == CV_8UC1 && m.data != nullptr && m.dims == 2 && m.rows > 0 && m.cols > 0 &&
         m.total() > 0;
}

// Derivative in the stored 8-bit encoding: Scharr / 64 + 128, rounded and saturated.
void EncodedDerivative(const cv::Mat& src, cv::Mat& dst, int dx, int dy) {
  // On a ramp rising s grey levels per pixel the Scharr sum is 32 * s, so the stored value is 128
  // + s / 2: a slope of 10 gives 133. Without the offset, falling slopes would saturate to 0.
  cv::Scharr(src, dst, CV_8U, dx, dy, 1.0 / 64.0, kZeroGradient, cv::BORDER_REFLECT_101);
}

// Weight of the pull towards the reference flow, 10 / cols^2. At 100 columns it is 0.001, so a
// vector 10 pixels off costs 0.1, while a gradient mismatch of one step costs 1.
float Smoothness(int cols) {
  return (10.0f / static_cast<float>(cols)) / static_cast<float>(cols);
}

// Bilinear sample of a continuous 8-bit level image. A target between -1 and 0 truncates to
// index 0 (the weights then extrapolate from row or column 0). Indices are kept inside the
// image so that a target further outside can never read past the buffer.
float Sample(const cv::Mat& g, float tx, float ty) {
  const int cols = g.cols;
  const int rows = g.rows;
  int ix = static_cast<int>(tx);
  int iy = static_cast<int>(ty);
  // The weights come from the index before it is clamped: tx = 2.25 gives a = 0.75 for column 2
  // and 0.25 for column 3, and tx = -0.5 gives 1.5 and -0.5.
  const float a = static_cast<float>(ix + 1) - tx;
  const float b = static_cast<float>(iy + 1) - ty;
  ix = std::min(std::max(ix, 0), cols - 1);
  iy = std::min(std::max(iy, 0), rows - 1);
  const int ix1 = std::min(ix + 1, cols - 1);
  const int iy1 = std::min(iy + 1, rows - 1);
  const uchar* row0 = g.ptr<uchar>(iy);
  const uchar* row1 = g.ptr<uchar>(iy1);
  return row0[ix] * a * b + row1[ix] * a * (1.0f - b) + row0[ix1] * (1.0f - a) * b +
         row1[ix1] * (1.0f - a) * (1.0f - b);
}

// Keeps x + v inside [0, limit - 1]: first the upper bound, then the lower.
float ClampComponent(float v, int pos, int limit) {
  // At pos 3 with limit 10 the result lies in [-3, 6].
  v = std::min(v, static_cast<float>(limit - 1 - pos));
  if (v < static_cast<float>(-pos)) v = static_cast<float>(-pos);
  return v;
}

cv::Vec2f ClampVector(const cv::Vec2f& f, int x, int y, int cols, int rows) {
  return cv::Vec2f(ClampComponent(f[0], x, cols), ClampComponent(f[1], y, rows));
}

// Grows with the logarithm of the width: 1000 columns give 5, 256 give 3, and 90 or fewer give 1.
// It is at least 1, so a hexagon neighbour is never the pixel itself.
int SearchRadius(int cols) {
  int r = static_cast<int>(std::log2(static_cast<double>(cols)) - 4.5);
  if (r < 2) r = 1;
  return r;
}

// Median of each component separately, written back into F's own storage (at the coarsest
// level the reference flow shares it).
void MedianInPlace(cv::Mat_<cv::Vec2f>& F) {
  cv::Mat parts[2];
  cv::split(F, parts);
  cv::Mat filtered[2];
  cv::medianBlur(parts[0], filtered[0], 5);
  cv::medianBlur(parts[1], filtered[1], 5);
  // F already has the merged size and type, so merge reuses its buffer and any matrix sharing it
  // sees the filtered values.
  cv::merge(filtered, 2, F);
}

// Needed after the median, which can hand a pixel a component taken from a neighbour further from
// the border, where a longer vector still fits.
void ClampField(cv::Mat_<cv::Vec2f>& F) {
  for (int y = 0; y < F.rows; ++y) {
    cv::Vec2f* row = F[y];
    for (int x = 0; x < F.cols; ++x) row[x] = ClampVector(row[x], x, y, F.cols, F.rows);
  }
}

}  // namespace

std::shared_ptr<ODSFlow> ODSFlow::Create() { return std::make_shared<ODSFlowImpl>(); }

lumo::aError ODSFlowImpl::SetValidMask(cv::InputArray mask0, cv::InputArray mask1) {
  return lumo::CatchAll([&]() -> lumo::aError {
    cv::Mat m0 = mask0.getMat();
    cv::Mat m1 = mask1.getMat();
    if (!IsUsableGrey(m0) || !IsUsableGrey(m1) || m0.size() != m1.size()) return InvalidParam();
    cv::Mat combined;
    // The minimum is non-zero only where both masks are. The dilation closes one-pixel holes, then
    // the larger erosion pulls the valid area in by 2 pixels net (1 out, 3 in). With the default
    // border value the image edge itself does not erode the mask.
    cv::min(m0, m1, combined);
    cv::dilate(combined, combined, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(combined, combined, cv::Mat::ones(7, 7, CV_8U), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Assigned last, so rejected masks or an exception leave the earlier mask in force.
    valid_mask_ = combined;
    return Ok();
  });
}

lumo::aError ODSFlowImpl::Reset() {
  // While this flag is set, MakePyramid lays out the scales and level arrays again and Calc zeroes
  // the coarsest flow.
  fresh_start_ = true;
  return Ok();
}

void ODSFlowImpl::MakePyramid(const cv::Mat& I0, const cv::Mat& I1) {
  bool masking = false;
  if (fresh_start_) {
    image_size_ = cv::Size(I0.cols, I0.rows);
    scales_.assign(1, 1.0f);
    for (int k = 1; k < kLevels; ++k) scales_.push_back(scales_.back() * kLevelFactor);
    grad_x0_.resize(kLevels);
    grad_y0_.resize(kLevels);
    grad_x1_.resize(kLevels);
    grad_y1_.resize(kLevels);
    flow_pyramid_.resize(kLevels);
    if (valid_mask_.data != nullptr && !valid_mask_.empty() && valid_mask_.total() > 0) {
      mask_pyramid_.resize(kLevels);
      masking = true;
    }
  }

  cv::Mat work0 = I0;
  cv::Mat work1 = I1;
  const cv::Mat ones3 = cv::Mat::ones(3, 3, CV_8U);
  for (int k = 0; k < kLevels; ++k) {
    // Both images take their level size from I0, which is how an I1 of another size gets
    // resampled. Sizes truncate: 640 columns at scale 0.81 give 518.
    const int rows_k = static_cast<int>(static_cast<float>(I0.rows) * scales_[k]);
    const int cols_k = static_cast<int>(static_cast<float>(I0.cols) * scales_[k]);
    const cv::Size level_size(cols_k, rows_k);
    cv::Mat A, B;
    cv::resize(work0, A, level_size, 0, 0, cv::INTER_AREA);
    cv::resize(work1, B, level_size, 0, 0, cv::INTER_AREA);

    cv::Mat gx0, gy0, gx1, gy1;
    EncodedDerivative(A, gx0, 1, 0);
    EncodedDerivative(A, gy0, 0, 1);
    EncodedDerivative(B, gx1, 1, 0);
    EncodedDerivative(B, gy1, 0, 1);

    if (masking) {
      cv::Mat& m = mask_pyramid_[k];
      cv::resize(valid_mask_, m, level_size, 0, 0, cv::INTER_NEAREST);
      // The derivative kernel reaches one pixel to each side, so the valid area shrinks by one
      // more pixel at each level to keep invalid neighbours out of the gradients.
      cv::erode(m, m, ones3, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                cv::morphologyDefaultBorderValue());
      const cv::Mat invalid = (m == 0);
      gx0.setTo(kZeroGradient, invalid);
      gy0.setTo(kZeroGradient, invalid);
      gx1.setTo(kZeroGradient, invalid);
      gy1.setTo(kZeroGradient, invalid);
    }

    grad_x0_[k] = gx0;
    grad_y0_[k] = gy0;
    grad_x1_[k] = gx1;
    grad_y1_[k] = gy1;
    // The next level is reduced from this one, not from the full image.
    work0 = A;
    work1 = B;
  }
}

float ODSFlowImpl::Loss(const cv::Mat& I0x, const cv::Mat& I0y, const cv::Mat& I1x,
                        const cv::Mat& I1y, const cv::Mat_<cv::Vec2f>& P, int x, int y,
                        const cv::Vec2f& f) {
  const float tx = static_cast<float>(x) + f[0];
  const float ty = static_cast<float>(y) + f[1];
  const cv::Vec2f p = P(y, x);
  // Both values carry the same offset of 128, so it cancels in the difference.
  const float e1 = static_cast<float>(I0x.at<uchar>(y, x)) - Sample(I1x, tx, ty);
  const float e2 = static_cast<float>(I0y.at<uchar>(y, x)) - Sample(I1y, tx, ty);
  const float lambda = Smoothness(I0x.cols);
  const float ddy = f[1] - p[1];
  const float ddx = f[0] - p[0];
  return lambda * ddy * ddy + lambda * ddx * ddx + e1 * e1 + e2 * e2;
}

// F is updated in place, so neighbours visited earlier in the pass already offer their improved
// vectors and good ones spread quickly. Neighbours outside the level are skipped, and a tie keeps
// the current vector.
void ODSFlowImpl::HexSearch(const cv::Mat& I0x, const cv::Mat& I0y, const cv::Mat& I1x,
                            const cv::Mat& I1y, const cv::Mat_<cv::Vec2f>& P, int x, int y, int r,
                            cv::Mat_<cv::Vec2f>& F) {
  const int cols = F.cols;
  const int rows = F.rows;
  const int offsets[6][2] = {{2 * r, 0},  {r, -2 * r},  {-r, -2 * r},
                             {-2 * r, 0}, {-r, 2 * r}, {r, 2 * r}};
  float best = Loss(I0x, I0y, I1x, I1y, P, x, y, F(y, x));
  for (const auto& o : offsets) {
    const int nx = x + o[0];
    const int ny = y + o[1];
    if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
    // A vector valid at the neighbour may point outside the image from here.
    const cv::Vec2f candidate = ClampVector(F(ny, nx), x, y, cols, rows);
    const float cost = Loss(I0x, I0y, I1x, I1y, P, x, y, candidate);
    if (cost < best) {
      F(y, x) = candidate;
      best = cost;
    }
  }
}

lumo::aError ODSFlowImpl::Calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow) {
  if (I0.kind() != cv::_InputArray::MAT || flow.kind() != cv::_InputArray::MAT)
    return InvalidParam();
  return lumo::CatchAll([&]() -> lumo::aError {
    const cv::Mat img0 = I0.getMat();
    const cv::Mat img1 = I1.getMat();
    if (!IsUsableGrey(img0) || !IsUsableGrey(img1)) return InvalidParam();
    if (img0.rows < kMinImageSide || img0.cols < kMinImageSide || img1.rows < kMinImageSide ||
        img1.cols < kMinImageSide)
      return InvalidParam();
    // A reference to the caller's matrix, first written by the final resize, so a rejection above
    // leaves it untouched.
    cv::Mat& out = flow.getMatRef();

    MakePyramid(img0, img1);

    for (int i = kLevels - 1; i >= 0; --i) {
      const cv::Mat& gx0 = grad_x0_[i];
      const cv::Mat& gy0 = grad_y0_[i];
      const cv::Mat& gx1 = grad_x1_[i];
      const cv::Mat& gy1 = grad_y1_[i];
      const int rows = gx0.rows;
      const int cols = gx0.cols;
      const int r = SearchRadius(cols);
      cv::Mat_<cv::Vec2f>& F = flow_pyramid_[i];

      cv::Mat_<cv::Vec2f> P;
      if (i == kLevels - 1) {
        if (fresh_start_) {
          F.create(rows, cols);
          F.setTo(cv::Scalar::all(0));
        }
        P = F;  // the same storage: the pull is towards the value currently stored
      } else {
        // The reference is the local mean of the enlarged coarser flow. It is taken before the
        // passes and stays fixed while F changes.
        cv::boxFilter(F, P, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                      cv::BORDER_REFLECT_101);
      }

      cv::Mat hxx, hxy, hyx, hyy;
      // Second derivatives of the target image, in the same encoding: hxy is the change of gx1
      // along y, hyx that of gy1 along x.
      EncodedDerivative(gx1, hxx, 1, 0);
      EncodedDerivative(gx1, hxy, 0, 1);
      EncodedDerivative(gy1, hyx, 1, 0);
      EncodedDerivative(gy1, hyy, 0, 1);

      const float lambda = Smoothness(cols);
      // This comes to i + 2 passes: 21 at the coarsest level, where they are cheap, and 2 at the
      // finest.
      const int passes = static_cast<int>(static_cast<float>((i + 1) * 20) / 20.0f + 1.0f);
      for (int pass = 0; pass < passes; ++pass) {
        if (rows > 0 && cols > 0) {
          for (int y = 0; y < rows; ++y) {
            const uchar* gx0_row = gx0.ptr<uchar>(y);
            const uchar* gy0_row = gy0.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) {
              HexSearch(gx0, gy0, gx1, gy1, P, x, y, r, F);
              // A pixel without gradient, flat or masked, takes vectors from its neighbours but
              // makes no descent step of its own.
              if (gx0_row[x] == kZeroGradient && gy0_row[x] == kZeroGradient) continue;

              const cv::Vec2f f = F(y, x);
              const cv::Vec2f p = P(y, x);
              const float tx = static_cast<float>(x) + f[0];
              const float ty = static_cast<float>(y) + f[1];
              const float g1 = Sample(gx1, tx, ty);
              const float g2 = Sample(gy1, tx, ty);
              const float sxx = Sample(hxx, tx, ty) - kZeroGradient;
              const float sxy = Sample(hxy, tx, ty) - kZeroGradient;
              const float syx = Sample(hyx, tx, ty) - kZeroGradient;
              const float syy = Sample(hyy, tx, ty) - kZeroGradient;
              const float r1 = g1 - static_cast<float>(gx0_row[x]);
              const float r2 = g2 - static_cast<float>(gy0_row[x]);

              // Moves against the gradient of the squared residuals plus the pull. With f[0] =
              // p[0] = 1, r1 = 2, sxx = 1 and r2 = 0 the step is 0.3 * 4 = 1.2, giving -0.2.
              const float nx =
                  f[0] - kStepSize * (lambda * (f[0] - p[0]) + 2.0f * r1 * sxx + 2.0f * r2 * syx);
              const float ny =
                  f[1] - kStepSize * (lambda * (f[1] - p[1]) + 2.0f * r1 * sxy + 2.0f * r2 * syy);
              const cv::Vec2f stepped = ClampVector(cv::Vec2f(nx, ny), x, y, cols, rows);

              const float dfx = f[0] - p[0];
              const float dfy = f[1] - p[1];
              // Same value as Loss at f, built from the residuals already sampled.
              const float current_cost =
                  lambda * dfy * dfy + lambda * dfx * dfx + r1 * r1 + r2 * r2;
              const float stepped_cost = Loss(gx0, gy0, gx1, gy1, P, x, y, stepped);
              // A step that overshoots costs more and is dropped.
              if (stepped_cost < current_cost) F(y, x) = stepped;
            }
          }
        }
        MedianInPlace(F);
        ClampField(F);
      }

      if (i > 0) {
        const float ratio = scales_[i - 1] / scales_[i];
        cv::Mat up;
        cv::resize(F, up, grad_x0_[i - 1].size(), 0, 0, cv::INTER_LINEAR);
        // Vectors are in pixels of their own level, so 9 pixels here become 10 on the next level,
        // which is 1 / 0.9 times larger.
        up *= ratio;
        flow_pyramid_[i - 1] = up;
      }
    }

    // Level 0 has scale 1 and thus already the size of I0; this step puts the result into the
    // caller's matrix.
    cv::resize(flow_pyramid_[0], out, img0.size(), 0, 0, cv::INTER_LANCZOS4);
    out *= 1.0f / scales_[0];
    return Ok();
  });
}

}  // namespace flow
}  // namespace lumo
