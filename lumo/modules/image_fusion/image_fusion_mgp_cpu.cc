/*
 * Levels the colours of two panoramas where they meet and expresses the result as corrections per
 * pixel: ratios around 1 or YUV offsets around 0. Init has to run first, because it builds the
 * rotation maps, wrap buffers and solver layout that the other entries use. GetRatioMap rotates
 * its inputs into the seam-centred layout and works on whole images. The two fast entries do not
 * rotate their inputs; they level a band around the middle rows through LevelBand and rotate the
 * resulting maps back. These paths share scratch images held as members, so one object cannot
 * serve two calls at once.
 */
#include "image_fusion/image_fusion_mgp_cpu.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {

constexpr float kHalfPi = 1.5707964f;
// Share of the width added on each side before solving. Init and the ExtendImage calls must use
// the same value, or the images no longer fit the solver's layout.
constexpr float kFactor = 0.03f;

// Fills `buffer` with src and one wrapped column on each side.
void FillWrap(const cv::Mat& src, cv::Mat& buffer) {
  // Columns a b c d become d a b c d a, so a bilinear read across the wrap needs no special case.
  // The buffer must already have two more columns than src and the same type, because the copies
  // go into views of it.
  src.copyTo(buffer(cv::Rect(1, 0, src.cols, src.rows)));
  src.col(src.cols - 1).copyTo(buffer.col(0));
  src.col(0).copyTo(buffer.col(src.cols + 1));
}

// Samples the wrapped buffer b bilinearly, with the rows of dst shared out among workers. `store`
// turns the float result into T, which is where the 16-bit caller rounds and clamps. Only the row
// coordinate is tested against lo and hi; the column is used as it comes, so map_x must already
// address b with its extra columns.
template <typename T, typename Store>
void RemapRows(const cv::Mat& b, const cv::Mat& map_x, const cv::Mat& map_y, int lo, int hi,
               float neutral, cv::Mat& dst, Store store) {
  const float flo = static_cast<float>(lo);
  const float fhi = static_cast<float>(hi);
  kerfa::ParallelRows(0, dst.rows, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* mx = map_x.ptr<float>(y);
      const float* my = map_y.ptr<float>(y);
      T* out = dst.ptr<T>(y);
      for (int x = 0; x < dst.cols; ++x) {
        const float v = my[x];
        const float u = mx[x];
        // Both limits are inclusive and compared before truncation: with hi = 55, v = 55.0 is
        // sampled but 55.2 becomes neutral.
        if (v < flo || v > fhi) {
          for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<T>(neutral);
          continue;
        }
        const int r0 = static_cast<int>(v);
        const int c0 = static_cast<int>(u);
        // At v = 10.25, rows 10 and 11 weigh 0.75 and 0.25. The clamp keeps the lower neighbour
        // inside b when r0 is the last row.
        const int r1 = std::min(r0 + 1, b.rows - 1);
        const int c1 = std::min(c0 + 1, b.cols - 1);
        const float fy = v - static_cast<float>(r0);
        const float fx = u - static_cast<float>(c0);
        const T* p00 = b.ptr<T>(r0) + 3 * c0;
        const T* p01 = b.ptr<T>(r0) + 3 * c1;
        const T* p10 = b.ptr<T>(r1) + 3 * c0;
        const T* p11 = b.ptr<T>(r1) + 3 * c1;
        for (int c = 0; c < 3; ++c) {
          const float value =
              static_cast<float>(p11[c]) * fy * fx +
              (static_cast<float>(p01[c]) * (1.0f - fy) * fx +
               (static_cast<float>(p00[c]) * (1.0f - fy) * (1.0f - fx) +
                static_cast<float>(p10[c]) * fy * (1.0f - fx)));
          out[3 * x + c] = store(value);
        }
      }
    }
  });
}

// The band's first row as the fast entries and ExtendPixelValue compute it.
int BandStart(double p, int rows) {
  // 100 rows and p = 0.2 give 40: 40 rows lie above the band and 20 rows are its nominal height.
  return static_cast<int>(std::nearbyint((1.0 - p) * rows * 0.5));
}

}  // namespace

// The setters in the header dereference mgp_ without a check, so it has to exist from construction
// on, before Init.
ImageFusionMGPCpu::ImageFusionMGPCpu() : mgp_(std::make_shared<MGP2>(false)) {}

aError ImageFusionMGPCpu::Init(int width, int height) {
  width_ = width;
  height_ = height;
  // Quarter turns in opposite directions about the same axis: the first leads into the
  // seam-centred layout, the second undoes it.
  GenScaledRotationMap(0.0f, kHalfPi, 0.0f, cv::Size(width_, height_), fwd_map_x_, fwd_map_y_);
  GenScaledRotationMap(0.0f, -kHalfPi, 0.0f, cv::Size(width_, height_), inv_map_x_, inv_map_y_);
  // The solver is laid out for the panoramas as ExtendImage widens them.
  const int e = static_cast<int>(std::nearbyint(static_cast<float>(width_) * kFactor));
  // At width 200, e is 6 and the solver is laid out for 212 columns. The rounding has to agree
  // with ExtendImage, whose results are what the solver receives.
  mgp_->init(width_ + 2 * e, height_, 2, 6.0f, 4);
  widened_.assign(2, cv::Mat());
  consistency_.assign(2, cv::Mat());
  fused_.assign(2, cv::Mat());
  ratio_left_ = cv::Mat(height_, width_, CV_32FC3, cv::Scalar::all(1.0));
  ratio_right_ = cv::Mat(height_, width_, CV_32FC3, cv::Scalar::all(1.0));
  wrap_buffer_ = cv::Mat::zeros(height_, width_ + 2, CV_32FC3);
  wrap_buffer_int16_ = cv::Mat::zeros(height_, width_ + 2, CV_16SC3);
  bias_left_ = cv::Mat::zeros(height_, width_, CV_16SC3);
  bias_right_ = cv::Mat::zeros(height_, width_, CV_16SC3);
  return aError();
}

aError ImageFusionMGPCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray ratio_left_out,
                                      cv::OutputArray ratio_right_out) {
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  // getMatRef yields the caller's own matrix, so the outputs have to be passed as cv::Mat objects.
  cv::Mat& ratio_left = ratio_left_out.getMatRef();
  cv::Mat& ratio_right = ratio_right_out.getMatRef();
  RotateAndWiden(left, right, fwd_map_x_, fwd_map_y_, kFactor, remapped_left_, remapped_right_,
                 widened_[0], widened_[1]);
  for (cv::Mat& c : consistency_)
    if (c.size() != widened_[0].size()) c = cv::Mat::zeros(widened_[0].size(), widened_[0].type());
  mgp_->generateColorConsistencyImage(widened_[0], widened_[1], consistency_[0], consistency_[1],
                                      cv::Mat());
  if (fused_[0].size() != remapped_left_.size()) fused_[0].create(remapped_left_.size(), remapped_left_.type());
  if (fused_[1].size() != remapped_right_.size()) fused_[1].create(remapped_right_.size(), remapped_right_.type());
  // The solver's results still have the widened width. They are cut back before the ratios are
  // formed, because the ratios compare them with the unwidened rotated images.
  FuseLeftAndRightSide(consistency_[0], fused_[0]);
  FuseLeftAndRightSide(consistency_[1], fused_[1]);
  ComputeIntensityRatioMap(remapped_left_, remapped_right_, fused_[0], fused_[1], ratio_left,
                           ratio_right);
  FinishRatioMaps(inv_map_x_, inv_map_y_, ratio_left, ratio_right);
  return aError();
}

// Shared first half of both fast entries. ExtendPixelValue overwrites rows of left and right, and
// as getMat shares pixels with a cv::Mat argument, the images given to the fast entries change
// too. The callers then compare the levelled images with these extended pixels, which are what the
// solver was given.
void ImageFusionMGPCpu::LevelBand(cv::Mat& left, cv::Mat& right, const cv::Mat& mask, double p,
                                  int& top, int& bottom) {
  ExtendPixelValue(left, p);
  ExtendPixelValue(right, p);
  ExtendImage(left, widened_[0], kFactor);
  ExtendImage(right, widened_[1], kFactor);
  cv::Mat widened_mask;
  // Widened by the same factor so that the mask's columns line up with those of the images; an
  // empty mask is passed on empty.
  if (!mask.empty()) ExtendImage(mask, widened_mask, kFactor);
  for (cv::Mat& c : consistency_)
    if (c.size() != widened_[0].size()) c = cv::Mat::zeros(widened_[0].size(), widened_[0].type());
  mgp_->generateColorConsistencyImage(widened_[0], widened_[1], consistency_[0], consistency_[1],
                                      widened_mask);
  if (fused_[0].size() != left.size()) fused_[0].create(left.size(), left.type());
  if (fused_[1].size() != right.size()) fused_[1].create(right.size(), right.type());
  const int rows = consistency_[0].rows;
  top = std::max(0, BandStart(p, rows));
  // With 100 rows and p = 0.2 the band runs from 40 to 60. If top is 0 or 1, it ends at the last
  // row, 99.
  bottom = top >= 2 ? rows - top : rows - 1;
  FuseLeftAndRightSide(consistency_[0], fused_[0], top, bottom);
  FuseLeftAndRightSide(consistency_[1], fused_[1], top, bottom);
}

aError ImageFusionMGPCpu::GetRatioMapFast(cv::InputArray left_in, cv::InputArray right_in,
                                          cv::OutputArray ratio_left_out,
                                          cv::OutputArray ratio_right_out, const cv::Mat& mask) {
  cv::Mat left = left_in.getMat();
  cv::Mat right = right_in.getMat();
  cv::Mat& ratio_left = ratio_left_out.getMatRef();
  cv::Mat& ratio_right = ratio_right_out.getMatRef();
  // These headers share their pixels with the members; no map is copied here.
  cv::Mat work_l = ratio_left_;
  cv::Mat work_r = ratio_right_;
  const double p = mgp_->getAdjustRegionPercent();
  int top = 0, bottom = 0;
  LevelBand(left, right, mask, p, top, bottom);
  ComputeIntensityRatioMap(left, right, fused_[0], fused_[1], work_l, work_r, top, bottom);
  const int h = work_l.rows;
  // With h = 100, top = 40 and bottom = 60, a is 35 and b is 65. Rows 35 to 39 of the left map and
  // 60 to 65 of the right one are set to 1, so the blur mixes the correction with the neutral
  // ratio and not with values from an earlier call.
  const int a = std::max(0, top - h / 20);
  const int b = std::min(h - 1, bottom + h / 20);
  work_l(cv::Rect(0, a, work_l.cols, top - a)).setTo(cv::Scalar::all(1.0));
  work_r(cv::Rect(0, bottom, work_r.cols, b - bottom + 1)).setTo(cv::Scalar::all(1.0));
  // In the same example n is 20: the left band covers rows 35 to 54 and the right band rows 45 to
  // 64. Both are views into the working maps.
  const int n = static_cast<int>(std::nearbyint(p * consistency_[0].rows));
  cv::Mat band_l = work_l(cv::Rect(0, a, work_l.cols, n));
  cv::Mat band_r = work_r(cv::Rect(0, b - n, work_r.cols, n));
  myBlur(cv::Size(3, 11), band_l);
  myBlur(cv::Size(3, 11), band_r);
  ControlRatioMap(work_l, work_r);
  InverseRemap(work_l, inv_map_x_, inv_map_y_, a, a + n, ratio_left);
  InverseRemap(work_r, inv_map_x_, inv_map_y_, b - n, b, ratio_right);
  ControlRatioMap3(work_l);
  ControlRatioMap3(work_r);
  return aError();
}

aError ImageFusionMGPCpu::GetYUVBiasMapFast(cv::InputArray left_in, cv::InputArray right_in,
                                            cv::OutputArray y_left, cv::OutputArray u_left,
                                            cv::OutputArray v_left, cv::OutputArray y_right,
                                            cv::OutputArray u_right, cv::OutputArray v_right,
                                            const cv::Mat& mask) {
  cv::Mat left = left_in.getMat();
  cv::Mat right = right_in.getMat();
  const double p = mgp_->getAdjustRegionPercent();
  int top = 0, bottom = 0;
  LevelBand(left, right, mask, p, top, bottom);
  ComputeYUVBiasMap(left, right, fused_[0], fused_[1], bias_left_, bias_right_, top, bottom);
  const int h = bias_left_.rows;
  const int a = std::max(0, top - h / 20);
  const int b = std::min(h - 1, bottom + h / 20);
  // Same margins as in GetRatioMapFast, but an offset is neutral at 0, not at 1.
  bias_left_(cv::Rect(0, a, bias_left_.cols, top - a)).setTo(cv::Scalar::all(0));
  bias_right_(cv::Rect(0, bottom, bias_right_.cols, b - bottom + 1)).setTo(cv::Scalar::all(0));
  const int n = static_cast<int>(std::nearbyint(p * consistency_[0].rows));
  cv::Mat band_l = bias_left_(cv::Rect(0, a, bias_left_.cols, n));
  cv::Mat band_r = bias_right_(cv::Rect(0, b - n, bias_right_.cols, n));
  myBlur(cv::Size(3, 11), band_l);
  myBlur(cv::Size(3, 11), band_r);
  // Source and destination are the same image. This works because InverseRemapInt16 first copies
  // the source into the wrap buffer and samples only from there.
  InverseRemapInt16(bias_left_, inv_map_x_, inv_map_y_, a, a + n, bias_left_);
  InverseRemapInt16(bias_right_, inv_map_x_, inv_map_y_, b - n, b, bias_right_);
  const cv::_OutputArray* outs[2][3] = {{&y_left, &u_left, &v_left}, {&y_right, &u_right, &v_right}};
  const cv::Mat* bias[2] = {&bias_left_, &bias_right_};
  for (int k = 0; k < 2; ++k) {
    std::vector<cv::Mat> planes;
    cv::split(*bias[k], planes);
    planes[0].copyTo(*outs[k][0]);
    // Y keeps the full size while U and V are halved both ways, as in 4:2:0 frames: a 200 × 100
    // map gives 100 × 50 planes. Odd sizes round down.
    const cv::Size half(bias[k]->cols / 2, bias[k]->rows / 2);
    cv::resize(planes[1], *outs[k][1], half, 0, 0, cv::INTER_LINEAR);
    cv::resize(planes[2], *outs[k][2], half, 0, 0, cv::INTER_LINEAR);
  }
  return aError();
}

// With 100 rows and p = 0.2, k1 is 47, k2 is 51 and s is 39. Row 48 is copied over rows 47 to 39
// and row 51 over rows 52 to 60, while the seam rows 48 to 51 stay as they are.
void ImageFusionMGPCpu::ExtendPixelValue(cv::Mat& image, double p) {
  const int rows = image.rows;
  const float c = static_cast<float>(rows - 1) * 0.5f;
  const int k1 = static_cast<int>(c - 2.0f);
  const int k2 = static_cast<int>(c + 2.0f);
  const int d = BandStart(p, rows);
  const int s = d >= 2 ? d - 1 : 0;
  // If the band is so thin that s lies beyond k1, as with p = 0 where s is 49, there is nothing to
  // fill.
  if (s <= k1 && k1 + 1 < rows) {
    for (int r = k1; r >= s; --r) image.row(k1 + 1).copyTo(image.row(r));
  }
  if (rows - 1 - s > k2 && k2 >= 0) {
    for (int r = k2 + 1; r <= rows - 1 - s; ++r) image.row(k2).copyTo(image.row(r));
  }
}

void ImageFusionMGPCpu::InverseRemap(cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                                     int lo, int hi, cv::Mat& dst) {
  FillWrap(src, wrap_buffer_);
  // The destination is not allocated here: it needs the map's size and float type beforehand. One
  // without rows is skipped silently.
  if (dst.rows == 0) return;
  CV_Assert(dst.type() == CV_32FC3 && dst.size() == map_x.size());
  RemapRows<float>(wrap_buffer_, map_x, map_y, lo, hi, 1.0f, dst, [](float v) { return v; });
}

void ImageFusionMGPCpu::InverseRemapInt16(cv::Mat& src, const cv::Mat& map_x,
                                          const cv::Mat& map_y, int lo, int hi, cv::Mat& dst) {
  FillWrap(src, wrap_buffer_int16_);
  if (dst.rows == 0) return;
  CV_Assert(dst.type() == CV_16SC3 && dst.size() == map_x.size());
  RemapRows<short>(wrap_buffer_int16_, map_x, map_y, lo, hi, 0.0f, dst, [](float v) {
    // A bare cast would cut towards zero and weaken the offsets; rounding turns 2.75 into 3 and
    // −2.75 into −3.
    return static_cast<short>(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f));
  });
}

void ImageFusionMGPCpu::RGB2YUV(const cv::Mat& src, cv::Mat& dst) {
  if (dst.size() != src.size() || dst.type() != src.type()) dst.create(src.size(), src.type());
  auto store = [](float v) { return static_cast<uchar>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); };
  for (int y = 0; y < src.rows; ++y) {
    const uchar* in = src.ptr<uchar>(y);
    uchar* out = dst.ptr<uchar>(y);
    for (int x = 0; x < src.cols; ++x) {
      const float r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
      const float yv = (0.257f * r + 0.504f * g) + 0.098f * b + 16.5f;
      const float u = -0.148f * r - 0.291f * g + 0.439f * b + 128.5f;
      // Evaluated in double and then narrowed, unlike the two float lines above; changing the
      // precision can change the rounding of some pixels.
      const float v = static_cast<float>(0.439 * r - 0.368 * g - 0.071 * b + 128.5);
      out[3 * x] = store(yv);
      out[3 * x + 1] = store(u);
      out[3 * x + 2] = store(v);
    }
  }
}

// Stores levelled minus input, so adding the offset to the input's YUV gives the levelled colour:
// 120 against 112 is stored as 8. Differences span −255 to 255 and therefore need a signed 16-bit
// type. Rows outside top to bottom are not written and keep whatever the buffers held.
void ImageFusionMGPCpu::ComputeYUVBiasMap(cv::Mat& left, cv::Mat& right, cv::Mat& fused_left,
                                          cv::Mat& fused_right, cv::Mat& bias_left,
                                          cv::Mat& bias_right, int top, int bottom) {
  cv::Mat yuv[4];
  const cv::Mat* in[4] = {&left, &right, &fused_left, &fused_right};
  for (int k = 0; k < 4; ++k) {
    yuv[k] = cv::Mat::zeros(in[k]->size(), CV_8UC3);
    RGB2YUV(*in[k], yuv[k]);
  }
  if (bias_left.size() != left.size() || bias_left.type() != CV_16SC3)
    bias_left.create(left.size(), CV_16SC3);
  if (bias_right.size() != right.size() || bias_right.type() != CV_16SC3)
    bias_right.create(right.size(), CV_16SC3);
  const int last = std::min(bottom, left.rows - 1);
  for (int y = std::max(top, 0); y <= last; ++y) {
    const uchar* l = yuv[0].ptr<uchar>(y);
    const uchar* r = yuv[1].ptr<uchar>(y);
    const uchar* fl = yuv[2].ptr<uchar>(y);
    const uchar* fr = yuv[3].ptr<uchar>(y);
    short* bl = bias_left.ptr<short>(y);
    short* br = bias_right.ptr<short>(y);
    for (int i = 0; i < left.cols * 3; ++i) {
      bl[i] = static_cast<short>(fl[i] - l[i]);
      br[i] = static_cast<short>(fr[i] - r[i]);
    }
  }
}

}  // namespace lumo
