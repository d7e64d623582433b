/*
 * Rotates, widens, cuts back and compares panoramas to produce the gain maps of two images.
 * RotateAndWiden turns both panoramas with maps from GenScaledRotationMap and wraps extra columns
 * onto their sides; FuseLeftAndRightSide cuts such a wide image back to 2H columns and blends the
 * surplus in. ComputeIntensityRatioMap then divides references by images, and FinishRatioMaps
 * smooths the ratios and turns them back. Columns are treated as a circle throughout, and the
 * rotation maps are shifted by one column to suit the wrapped copy that myRemap samples.
 */
#include "image_fusion/image_fusion_base.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"

namespace lumo {

// A call that ends up in this base form reports kErrNotImplement and leaves both ratio outputs as
// they were.
aError ImageFusionBase::GetRatioMapFast(cv::InputArray, cv::InputArray, cv::OutputArray,
                                        cv::OutputArray, const cv::Mat&) {
  return aError(kErrNotImplement, "", "lumo");
}

aError ImageFusionBase::GetYUVBiasMapFast(cv::InputArray, cv::InputArray, cv::OutputArray,
                                          cv::OutputArray, cv::OutputArray, cv::OutputArray,
                                          cv::OutputArray, cv::OutputArray, const cv::Mat&) {
  return aError(kErrNotImplement, "", "lumo");
}

namespace {

// Axis 0, 1 and 2 are x, y and z; the angle is in radians. Rx and Rz carry their sines with the
// opposite sign to the usual column-vector matrices, while Ry has the usual one, so the sense of a
// positive angle depends on the axis.
cv::Mat Rotation(int axis, float angle) {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const int a = (axis + 1) % 3;
  const int b = (axis + 2) % 3;
  if (axis == 1) {  // Ry: (c, 0, s), (0, 1, 0), (-s, 0, c)
    r.at<float>(0, 0) = c;
    r.at<float>(0, 2) = s;
    r.at<float>(2, 0) = -s;
    r.at<float>(2, 2) = c;
  } else {  // Rx: rows 1, 2; Rz: rows 0, 1 — both (c, s), (-s, c)
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    r.at<float>(lo, lo) = c;
    r.at<float>(lo, hi) = s;
    r.at<float>(hi, lo) = -s;
    r.at<float>(hi, hi) = c;
  }
  return r;
}

// Half of the rows, as the ratio operations take it from img1, and the columns that both the
// images and the references have. The cut-back references are 2H wide: at odd widths they are
// one column narrower or wider than the panoramas.
struct RowShape {
  int half;
  int cols;
  int shared_cols;
};

RowShape ShapeOf(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& ref1,
                 const cv::Mat& ref2) {
  // References may differ from the images in width alone. For 50 rows and 101 columns a reference
  // has 100 columns, so 100 are shared and the last ratio column is filled by repetition.
  CV_Assert(img1.depth() == CV_8U && img1.type() == img2.type() && img1.size() == img2.size());
  for (const cv::Mat* ref : {&ref1, &ref2})
    CV_Assert(ref->type() == img1.type() && ref->rows == img1.rows);
  return {img1.rows / 2, img1.cols, std::min({img1.cols, ref1.cols, ref2.cols})};
}

// The maps take the panoramas' size, so that they rotate back with the algorithm's maps.
void PrepareRatio(const cv::Mat& img, const cv::Mat& ref, cv::Mat& r) {
  // A map that already has the right size and type keeps its old values; zeros are written just
  // when it is replaced. The band form below therefore leaves earlier contents in rows that it
  // does not reach.
  const int type = CV_MAKETYPE(CV_32F, ref.channels());
  if (r.empty() || r.rows != img.rows || r.cols != img.cols || r.type() != type)
    r = cv::Mat::zeros(img.rows, img.cols, type);
}

// One row of (ref + 255) / (img + 255); columns past the reference repeat its last one.
void RatioRow(const cv::Mat& img, const cv::Mat& ref, cv::Mat& r, int row, const RowShape& s) {
  // Adding 255 to both sides rules out a division by zero and keeps each ratio between 255/510 =
  // 0.5 and 510/255 = 2.
  constexpr float kC = 255.0f;
  const int ch = img.channels();
  const int n = s.shared_cols * ch;
  const uchar* im = img.ptr<uchar>(row);
  const uchar* rf = ref.ptr<uchar>(row);
  float* out = r.ptr<float>(row);
  for (int i = 0; i < n; ++i)
    out[i] = (static_cast<float>(rf[i]) + kC) / (static_cast<float>(im[i]) + kC);
  // Without a shared column there is no ratio to repeat, and out[i - ch] would read in front of
  // the row.
  if (n == 0) return;
  for (int i = n; i < s.cols * ch; ++i) out[i] = out[i - ch];
}

void CopyRow(cv::Mat& m, int from, int to) {
  std::copy_n(m.ptr<float>(from), m.cols * m.channels(), m.ptr<float>(to));
}

// The mirrored passes cover 2·half rows; at an odd row count the row after `last` (the last
// row, or the row past the band) copies it, so no ratio of 0 is left for the blur to spread.
void FillOddRow(cv::Mat& r1, cv::Mat& r2, int last) {
  if (r1.rows % 2 == 0 || last < 0 || last + 1 >= r1.rows) return;
  CopyRow(r1, last, last + 1);
  CopyRow(r2, last, last + 1);
}

// r1 is computed from the upper half of img1 and r2 from the lower half of img2; the other half of
// each map repeats the row next to the middle. With 6 rows, r1 computes rows 0–2 and copies row 2
// into 3–5, while r2 computes rows 3–5 and copies row 3 into 0–2.
void RatioTwoRef(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& ref1,
                 const cv::Mat& ref2, cv::Mat& r1, cv::Mat& r2) {
  const RowShape s = ShapeOf(img1, img2, ref1, ref2);
  PrepareRatio(img1, ref1, r1);
  PrepareRatio(img2, ref2, r2);
  if (img1.rows > 1) {
    kerfa::ParallelRows(0, s.half, 1, [&](int b, int e) {
      for (int k = b; k < e; ++k) {
        RatioRow(img1, ref1, r1, k, s);
        RatioRow(img2, ref2, r2, s.half + k, s);
      }
    });
  }
  // This is a separate pass because it copies rows half − 1 of r1 and half of r2, which the first
  // pass must have finished.
  kerfa::ParallelRows(0, s.half, 1, [&](int b, int e) {
    for (int k = b; k < e; ++k) {
      CopyRow(r1, s.half - 1, s.half + k);
      CopyRow(r2, s.half, k);
    }
  });
  FillOddRow(r1, r2, 2 * s.half - 1);
}

}  // namespace

void ImageFusionBase::GenScaledRotationMap(float alpha, float beta, float gamma, cv::Size size,
                                           cv::Mat& map_x, cv::Mat& map_y) {
  const int w = size.width;
  const int h = size.height;
  map_x = cv::Mat::zeros(h, w, CV_32FC1);
  map_y = cv::Mat::zeros(h, w, CV_32FC1);
  // The product applies gamma first and alpha last. With a single non-zero angle, negating it
  // gives the inverse map; with several, the inverse also needs the reverse order, which negated
  // arguments alone do not give.
  const cv::Mat rm = Rotation(0, alpha) * Rotation(1, beta) * Rotation(2, gamma);
  if (h <= 0 || w <= 0) return;
  float r[9];
  for (int i = 0; i < 9; ++i) r[i] = rm.at<float>(i / 3, i % 3);
  constexpr float kPi = 3.1415927f;
  constexpr float kTwoPi = 6.2831855f;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  for (int i = 0; i < h; ++i) {
    float* mx = map_x.ptr<float>(i);
    float* my = map_y.ptr<float>(i);
    // Rows are spread over h here but read back over h − 1 below, so even with zero angles row 50
    // of 100 maps to 49.5.
    const float theta = static_cast<float>(i) * kPi / fh;
    const float st = std::sin(theta);
    const float ct = std::cos(theta);
    for (int j = 0; j < w; ++j) {
      const float phi = static_cast<float>(j) * kTwoPi / fw;
      const float px = st * std::cos(phi);
      const float py = st * std::sin(phi);
      const float pz = ct;
      const float x = r[0] * px + r[1] * py + r[2] * pz;
      const float y = r[3] * px + r[4] * py + r[5] * pz;
      const float z = r[6] * px + r[7] * py + r[8] * pz;
      // Rounding can push z slightly beyond ±1, where acos returns NaN. The 1e-10 in the next line
      // likewise prevents 0/0 at the poles, where x and y vanish.
      const float theta2 = std::acos(std::clamp(z, -1.0f, 1.0f));
      float phi2 = std::acos(std::clamp(x / std::sqrt(x * x + y * y + 1e-10f), -1.0f, 1.0f));
      // acos covers 0 to π, so the sign of y selects the other half of the circle: for x = 0, y =
      // −1 it gives π/2, corrected to 3π/2.
      if (y < 0) phi2 = kTwoPi - phi2;
      // The added 1 is the offset of the copy made by WrapOneColumn. At width 200, π/2 gives 50 +
      // 1 = 51, the wide column that holds source column 50. Sampling an unwrapped image with this
      // map would be one column off.
      mx[j] = std::min(fw - 1.0f, phi2 * fw / kPi * 0.5f) + 1.0f;
      my[j] = std::min(fh - 1.0f, theta2 * (fh - 1.0f) / kPi);
    }
  }
}

namespace {

// The source with its last column in front and its first column behind.
cv::Mat WrapOneColumn(const cv::Mat& src) {
  cv::Mat wide(src.rows, src.cols + 2, src.type());
  src.copyTo(wide(cv::Rect(1, 0, src.cols, src.rows)));
  src.col(src.cols - 1).copyTo(wide.col(0));
  src.col(0).copyTo(wide.col(src.cols + 1));
  return wide;
}

}  // namespace

void ImageFusionBase::myRemap(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                              cv::Mat& dst) {
  // dst must not be the same Mat object as src: this assignment would clear the source before it
  // is copied. The one-image overload below is for that use. The result takes the size of the
  // maps.
  dst = cv::Mat::zeros(src.rows, src.cols, src.type());
  const cv::Mat wide = WrapOneColumn(src);
  cv::remap(wide, dst, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
}

void ImageFusionBase::myRemap(cv::Mat& image, const cv::Mat& map_x, const cv::Mat& map_y) {
  // The wrapped copy is taken before the image is overwritten, which cv::remap needs because it
  // cannot work in place.
  const cv::Mat wide = WrapOneColumn(image);
  cv::remap(wide, image, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
}

void ImageFusionBase::myBlur(const cv::Size& ksize, cv::Mat& image) {
  // Half a kernel width of columns is borrowed from the opposite side, one column for a width of
  // 3, so the blur runs across the seam. Reflection then affects the kept area at the top and
  // bottom rows alone; the reflected side columns are cut off again.
  const int a = ksize.width / 2;
  const int cols = image.cols;
  cv::Mat wide(image.rows, cols + 2 * a, image.type());
  image.copyTo(wide(cv::Rect(a, 0, cols, image.rows)));
  if (a > 0) {
    image(cv::Rect(cols - a, 0, a, image.rows)).copyTo(wide(cv::Rect(0, 0, a, image.rows)));
    image(cv::Rect(0, 0, a, image.rows)).copyTo(wide(cv::Rect(cols + a, 0, a, image.rows)));
  }
  cv::blur(wide, wide, ksize, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  wide(cv::Rect(a, 0, cols, image.rows)).copyTo(image);
}

void ImageFusionBase::ExtendImage(const cv::Mat& src, cv::Mat& dst, float factor) {
  const int cols = src.cols;
  // Each side gains e columns from the opposite edge: 200 columns at factor 0.1 become 240. For a
  // source 2H wide, Cut finds the same e again as (240 − 200) / 2. The factor must lie between 0
  // and 1, as e columns are taken out of src.
  const int e = static_cast<int>(std::nearbyint(static_cast<float>(cols) * factor));
  dst.create(src.rows, cols + 2 * e, src.type());
  src.copyTo(dst(cv::Rect(e, 0, cols, src.rows)));
  if (e > 0) {
    src(cv::Rect(0, 0, e, src.rows)).copyTo(dst(cv::Rect(e + cols, 0, e, src.rows)));
    src(cv::Rect(cols - e, 0, e, src.rows)).copyTo(dst(cv::Rect(0, 0, e, src.rows)));
  }
}

void ImageFusionBase::ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2,
                                               const cv::Mat& ref, cv::Mat& r1, cv::Mat& r2) {
  // One reference serves both images: r1 uses its upper half and r2 its lower half.
  RatioTwoRef(img1, img2, ref, ref, r1, r2);
}

void ImageFusionBase::ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2,
                                               const cv::Mat& ref1, const cv::Mat& ref2,
                                               cv::Mat& r1, cv::Mat& r2) {
  RatioTwoRef(img1, img2, ref1, ref2, r1, r2);
}

void ImageFusionBase::ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2,
                                               const cv::Mat& ref1, const cv::Mat& ref2,
                                               cv::Mat& r1, cv::Mat& r2, int t, int) {
  const RowShape s = ShapeOf(img1, img2, ref1, ref2);
  PrepareRatio(img1, ref1, r1);
  PrepareRatio(img2, ref2, r2);
  // From here on, t rows at the top and bottom are left out, and t must not be negative. With 100
  // rows and t = 20, r1 computes rows 20–49 and copies row 49 into 50–79; r2 computes rows 50–79
  // and copies row 50 into 20–49. At t ≥ half the maps are prepared but no row is computed.
  if (t >= s.half) return;
  const int count = s.half - t;
  kerfa::ParallelRows(0, count, 1, [&](int b, int e) {
    for (int k = b; k < e; ++k) {
      RatioRow(img1, ref1, r1, s.half - 1 - k, s);
      RatioRow(img2, ref2, r2, s.half + k, s);
    }
  });
  kerfa::ParallelRows(0, count, 1, [&](int b, int e) {
    for (int k = b; k < e; ++k) {
      CopyRow(r1, s.half - 1, s.half + k);
      CopyRow(r2, s.half, s.half - 1 - k);
    }
  });
  FillOddRow(r1, r2, 2 * s.half - t - 1);
}

void ImageFusionBase::ControlRatioMap(cv::Mat& r1, cv::Mat& r2) {
  const int rows = r1.rows;
  const int n = r1.cols * r1.channels();
  // Draws the top quarter of r1 and the bottom quarter of r2 towards 1, the ratio that changes
  // nothing. With 100 rows the band is 25: the outermost row becomes exactly 1, and a ratio of 1.5
  // five rows in becomes 1.5 · 0.2 + 0.8 = 1.1. Fewer than 4 rows give no band.
  const int band = static_cast<int>(static_cast<float>(rows) * 0.25f);
  if (band < 1) return;
  CV_Assert(r2.rows == rows && r2.cols * r2.channels() == n && r1.depth() == CV_32F &&
            r2.depth() == CV_32F);
  kerfa::ParallelRows(0, band, 1, [&](int b, int e) {
    for (int k = b; k < e; ++k) {
      const float w = static_cast<float>(k) / static_cast<float>(band);
      const float rest = 1.0f - w;
      float* a = r1.ptr<float>(k);
      float* c = r2.ptr<float>(rows - 1 - k);
      for (int i = 0; i < n; ++i) {
        a[i] = a[i] * w + rest;
        c[i] = c[i] * w + rest;
      }
    }
  });
}

void ImageFusionBase::ControlRatioMap3(cv::Mat& ratio) {
  const int cols = ratio.cols;
  const int ch = ratio.channels();
  const int band = static_cast<int>(static_cast<float>(cols) * 0.1f);
  if (band < 1) return;
  CV_Assert(ratio.depth() == CV_32F);
  // Every row: the callers use the whole map afterwards.
  kerfa::ParallelRows(0, ratio.rows, 1, [&](int b, int e) {
    for (int d = b; d < e; ++d) {
      float* row = ratio.ptr<float>(d);
      for (int c = 0; c < ch; ++c) {
        // Scales both ends of the row to their common mean so that the map closes at the seam.
        // Ends of 1.2 and 0.8 both become 1.0, and the gains fade to 1 over a tenth of the width.
        // The floor of 1e-6 prevents a division by zero. Both ends are read before the loop
        // changes them.
        const float g = std::max(row[c], 1e-6f);
        const float end = std::max(row[(cols - 1) * ch + c], 1e-6f);
        const float m = (g + end) * 0.5f;
        const float mg = m / g;
        const float me = m / end;
        for (int i = 0; i < band; ++i) {
          const float f = static_cast<float>(i) / static_cast<float>(band);
          row[i * ch + c] *= (1.0f - mg) * f + mg;
          row[(cols - 1 - i) * ch + c] *= (1.0f - me) * f + me;
        }
      }
    }
  });
}

namespace {

// The feathering common to the three cut-back forms; `d` is the H × 2H centre copy.
void Feather(const cv::Mat& left, const cv::Mat& right, cv::Mat& d, int e, int first, int last) {
  // The right piece continues past the centre's last column, so on the circle it covers the same
  // longitudes as the centre's first e columns; the left piece matches the last e. The centre's
  // weight is 0.5 at its edge and rises inwards: with e = 20, column 10 gets 10/40 + 0.5 = 0.75.
  if (first > last || e < 1) return;
  const int n = d.channels();
  const int width2h = d.cols;
  const float two_e = static_cast<float>(2 * e);
  for (int y = first; y <= last; ++y) {
    uchar* row = d.ptr<uchar>(y);
    const uchar* r = right.ptr<uchar>(y);
    for (int x = 0; x < e; ++x) {
      const float w = static_cast<float>(x) / two_e + 0.5f;
      const float v = 1.0f - w;
      for (int c = 0; c < n; ++c) {
        const int i = x * n + c;
        row[i] = static_cast<uchar>(static_cast<float>(row[i]) * w + static_cast<float>(r[i]) * v);
      }
    }
  }
  const int s = width2h - e;
  for (int y = first; y <= last; ++y) {
    uchar* row = d.ptr<uchar>(y);
    const uchar* l = left.ptr<uchar>(y);
    for (int x = std::max(s, 0); x < width2h; ++x) {
      const float a = 1.0f - static_cast<float>(x - s) / two_e;
      const float b = 1.0f - a;
      for (int c = 0; c < n; ++c) {
        const int i = x * n + c;
        row[i] = static_cast<uchar>(static_cast<float>(row[i]) * a +
                                    static_cast<float>(l[(x - s) * n + c]) * b);
      }
    }
  }
}

struct Pieces {
  cv::Mat left, right, centre;
  int e;
};

Pieces Cut(const cv::Mat& src) {
  const int h = src.rows;
  Pieces p;
  // A 240 × 100 source gives e = 20 and a 200-column centre. With an odd surplus, as at 241
  // columns, the column between the centre and the right piece is dropped. The pieces are clones,
  // so blending into the centre leaves the source's pixels alone.
  p.e = (src.cols - 2 * h) / 2;
  // A source narrower than 2H fails the region check here, before any output is touched.
  p.left = src(cv::Rect(0, 0, p.e, h)).clone();
  p.right = src(cv::Rect(src.cols - p.e, 0, p.e, h)).clone();
  p.centre = src(cv::Rect(p.e, 0, 2 * h, h)).clone();
  return p;
}

}  // namespace

void ImageFusionBase::FuseLeftAndRightSide(const cv::Mat& src, cv::Mat& dst) {
  FuseLeftAndRightSide(src, dst, 0, src.rows - 1);
}

void ImageFusionBase::FuseLeftAndRightSide(const cv::Mat& src, cv::Mat& dst, int first_row,
                                           int last_row) {
  CV_Assert(src.depth() == CV_8U);
  Pieces p = Cut(src);
  // E beyond 2H would feather outside the centre.
  CV_Assert(p.e <= p.centre.cols);
  // Assigned after both checks, so a refused source leaves dst as it was. The pieces own their
  // pixels, hence dst may be src itself. Rows outside first_row to last_row keep the plain centre.
  dst = p.centre;
  first_row = std::max(first_row, 0);
  last_row = std::min(last_row, dst.rows - 1);
  Feather(p.left, p.right, dst, p.e, first_row, last_row);
}

void ImageFusionBase::FuseLeftAndRightSide(cv::Mat& image) {
  CV_Assert(image.depth() == CV_8U);
  Pieces p = Cut(image);
  CV_Assert(p.e <= p.centre.cols);
  Feather(p.left, p.right, p.centre, p.e, 0, p.centre.rows - 1);
  image = p.centre;
}

void ImageFusionBase::RotateAndWiden(const cv::Mat& left, const cv::Mat& right,
                                     const cv::Mat& map_x, const cv::Mat& map_y, float factor,
                                     cv::Mat& rotated_left, cv::Mat& rotated_right,
                                     cv::Mat& wide_left, cv::Mat& wide_right) {
  // The rotated outputs must be different Mats from the inputs, because myRemap clears its
  // destination first.
  myRemap(left, map_x, map_y, rotated_left);
  myRemap(right, map_x, map_y, rotated_right);
  ExtendImage(rotated_left, wide_left, factor);
  ExtendImage(rotated_right, wide_right, factor);
}

void ImageFusionBase::FinishRatioMaps(const cv::Mat& inv_map_x, const cv::Mat& inv_map_y,
                                      cv::Mat& ratio_left, cv::Mat& ratio_right) {
  // The order matters. ControlRatioMap fades the top of the first map and the bottom of the
  // second, so it must run while the maps are still in the rotated frame and in this argument
  // order. The rotation back creates new first and last columns, so ControlRatioMap3 has to match
  // them afterwards.
  myBlur(cv::Size(3, 11), ratio_left);
  myBlur(cv::Size(3, 11), ratio_right);
  ControlRatioMap(ratio_left, ratio_right);
  myRemap(ratio_left, inv_map_x, inv_map_y);
  myRemap(ratio_right, inv_map_x, inv_map_y);
  ControlRatioMap3(ratio_left);
  ControlRatioMap3(ratio_right);
}

}  // namespace lumo
