// Every kernel against the scalar reference of its kernel forms, byte for byte, over many widths,
// steps, start offsets, channel counts, blue indices, thread counts and on every instruction set
// the processor has; and the kernel forms against the exact formulas, within one. The output
// buffers start filled with a sentinel, so equality with the reference also proves that padding
// bytes stay untouched.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "Utils/cvt_color_kernels.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace {

constexpr uint8_t kSentinel = 0xA5;

// A plane of `rows` rows of `bytes` bytes each, with `pad` extra bytes per row, starting `offset`
// bytes into its buffer (a view into a larger picture, off any vector alignment).
struct Plane {
  Plane(int rows_in, int bytes, int pad, int offset = 0)
      : rows(rows_in), step(bytes + pad), offset(offset) {
    mem.assign(static_cast<size_t>(rows) * step + offset + 1, kSentinel);
  }
  void Randomize(std::mt19937& rng) {
    for (uint8_t& b : mem) b = static_cast<uint8_t>(rng());
  }
  uint8_t* data() { return mem.data() + offset; }
  int rows, step, offset;
  std::vector<uint8_t> mem;
};

struct Shape {
  int width, height, cn, bidx, pad, offset;
  std::string Name() const {
    return "w " + std::to_string(width) + " h " + std::to_string(height) + " cn " +
           std::to_string(cn) + " bidx " + std::to_string(bidx) + " pad " + std::to_string(pad) +
           " offset " + std::to_string(offset);
  }
};

std::vector<Shape> Shapes(bool even_only) {
  std::vector<int> widths;
  for (int w = even_only ? 2 : 1; w <= 70; w += even_only ? 2 : 1) widths.push_back(w);
  for (int w : {94, 96, 98, 126, 128, 130, 254, 258}) widths.push_back(w);
  const std::vector<int> heights = even_only ? std::vector<int>{2, 6} : std::vector<int>{1, 3};
  std::vector<Shape> shapes;
  for (int w : widths)
    for (int h : heights)
      for (int cn : {3, 4})
        for (int bidx : {0, 2})
          for (int pad : {0, 13}) shapes.push_back({w, h, cn, bidx, pad, pad == 0 ? 0 : 3});
  return shapes;
}

template <eYuvEnc E, eColorRange R>
void CheckRgbTo420(const Shape& s, std::mt19937& rng) {
  Plane src(s.height, s.width * s.cn, s.pad, s.offset);
  src.Randomize(rng);
  const int cw = s.width / 2, ch = s.height / 2;
  // Planar.
  {
    Plane y(s.height, s.width, s.pad, s.offset), u(ch, cw, s.pad, 1), v(ch, cw, s.pad, 2);
    Plane ry = y, ru = u, rv = v;
    GetRGBtoYUV420Fun(E, R)(s.width, s.height, src.data(), src.step, y.data(), y.step, u.data(),
                            u.step, v.data(), v.step, s.cn, s.bidx);
    cvt_ref::RGBXtoYUV420<E, R, false>(s.width, s.height, src.data(), src.step, ry.data(), ry.step,
                                ru.data(), ru.step, rv.data(), rv.step, 1, s.cn, s.bidx);
    ASSERT_EQ(y.mem, ry.mem) << "planar Y " << s.Name();
    ASSERT_EQ(u.mem, ru.mem) << "planar U " << s.Name();
    ASSERT_EQ(v.mem, rv.mem) << "planar V " << s.Name();
  }
  // NV12.
  {
    Plane y(s.height, s.width, s.pad, s.offset), uv(ch, s.width, s.pad, 1);
    Plane ry = y, ruv = uv;
    GetRGBtoNV12Fun(E, R)(s.width, s.height, src.data(), src.step, y.data(), y.step, uv.data(),
                          uv.step, s.cn, s.bidx);
    cvt_ref::RGBXtoYUV420<E, R, false>(s.width, s.height, src.data(), src.step, ry.data(), ry.step,
                                ruv.data(), ruv.step, ruv.data() + 1, ruv.step, 2, s.cn, s.bidx);
    ASSERT_EQ(y.mem, ry.mem) << "NV12 Y " << s.Name();
    ASSERT_EQ(uv.mem, ruv.mem) << "NV12 UV " << s.Name();
  }
}

template <eYuvEnc E, eColorRange R>
void Check420ToRgb(const Shape& s, std::mt19937& rng) {
  const int cw = s.width / 2, ch = s.height / 2;
  Plane y(s.height, s.width, s.pad, s.offset), u(ch, cw, s.pad, 1), v(ch, cw, s.pad, 2),
      uv(ch, s.width, s.pad, 1);
  y.Randomize(rng);
  u.Randomize(rng);
  v.Randomize(rng);
  uv.Randomize(rng);
  {
    Plane dst(s.height, s.width * s.cn, s.pad, s.offset);
    Plane ref = dst;
    GetYUV420toRGBFun(E, R)(s.width, s.height, y.data(), y.step, u.data(), u.step, v.data(), v.step,
                            dst.data(), dst.step, s.cn, s.bidx);
    cvt_ref::YUV420toRGBX<E, R>(s.width, s.height, y.data(), y.step, u.data(), u.step, v.data(),
                                v.step, 1, ref.data(), ref.step, s.cn, s.bidx);
    ASSERT_EQ(dst.mem, ref.mem) << "planar " << s.Name();
  }
  {
    Plane dst(s.height, s.width * s.cn, s.pad, s.offset);
    Plane ref = dst;
    GetNV12toRGBFun(E, R)(s.width, s.height, y.data(), y.step, uv.data(), uv.step, dst.data(),
                          dst.step, s.cn, s.bidx);
    cvt_ref::YUV420toRGBX<E, R>(s.width, s.height, y.data(), y.step, uv.data(), uv.step,
                                uv.data() + 1, uv.step, 2, ref.data(), ref.step, s.cn, s.bidx);
    ASSERT_EQ(dst.mem, ref.mem) << "NV12 " << s.Name();
  }
}

template <eYuvEnc E, eColorRange R>
void CheckPacked(const Shape& s, std::mt19937& rng) {
  {
    Plane src(s.height, s.width * s.cn, s.pad, s.offset), dst(s.height, s.width * 3, s.pad, 1);
    src.Randomize(rng);
    Plane ref = dst;
    GetRGBtoYUV444Fun(E, R)(s.width, s.height, src.data(), src.step, dst.data(), dst.step, s.cn,
                            s.bidx);
    cvt_ref::RGBXtoYUV444<E, R, false>(s.width, s.height, src.data(), src.step, ref.data(), ref.step, s.cn,
                                s.bidx);
    ASSERT_EQ(dst.mem, ref.mem) << "to 444 " << s.Name();
  }
  {
    Plane src(s.height, s.width * 3, s.pad, s.offset), dst(s.height, s.width * s.cn, s.pad, 1);
    src.Randomize(rng);
    Plane ref = dst;
    GetYUV444toRGBFun(E, R)(s.width, s.height, src.data(), src.step, dst.data(), dst.step, s.cn,
                            s.bidx);
    cvt_ref::YUV444toRGBX<E, R, false>(s.width, s.height, src.data(), src.step, ref.data(), ref.step, s.cn,
                                s.bidx);
    ASSERT_EQ(dst.mem, ref.mem) << "from 444 " << s.Name();
  }
  if (R == FULL) {
    Plane src(s.height, s.width * s.cn, s.pad, s.offset), dst(s.height, s.width, s.pad, 1);
    src.Randomize(rng);
    Plane ref = dst;
    GetRGBtoGRAYFun(E, R)(s.width, s.height, src.data(), src.step, dst.data(), dst.step, s.cn,
                          s.bidx);
    cvt_ref::RGBXtoGRAY<E, false>(s.width, s.height, src.data(), src.step, ref.data(), ref.step, s.cn,
                           s.bidx);
    ASSERT_EQ(dst.mem, ref.mem) << "grey " << s.Name();
  }
}

void CheckOpenCVGrey(const Shape& s, std::mt19937& rng) {
  Plane src(s.height, s.width * s.cn, s.pad, s.offset), dst(s.height, s.width, s.pad, 1);
  src.Randomize(rng);
  Plane ref = dst;
  CvtRGBXtoGRAYAsOpenCV(s.width, s.height, src.data(), src.step, dst.data(), dst.step, s.cn,
                        s.bidx);
  cvt_ref::RGBXtoGRAYAsOpenCV(s.width, s.height, src.data(), src.step, ref.data(), ref.step, s.cn,
                              s.bidx);
  ASSERT_EQ(dst.mem, ref.mem) << "OpenCV's grey " << s.Name();
}

template <eYuvEnc E, eColorRange R>
void CheckAllShapes() {
  std::mt19937 rng(1000 + E * 10 + R);
  for (const Shape& s : Shapes(true)) {
    CheckRgbTo420<E, R>(s, rng);
    Check420ToRgb<E, R>(s, rng);
  }
  for (const Shape& s : Shapes(false)) {
    CheckPacked<E, R>(s, rng);
    if (E == BT601 && R == FULL) CheckOpenCVGrey(s, rng);
  }
}

// Each test runs once per instruction set; a set the processor lacks is skipped.
class CvtKernelsOnEachIsa : public ::testing::TestWithParam<CvtIsa> {
 protected:
  void SetUp() override {
    if (!ForceCvtIsa(GetParam())) {
      GTEST_SKIP() << CvtIsaName(GetParam()) << " is not available here";
    }
    ASSERT_EQ(CvtIsaInUse(), GetParam());
  }
  void TearDown() override { UseBestCvtIsa(); }
};

TEST_P(CvtKernelsOnEachIsa, VectorBlocksEqualTheScalarReferenceBt601Full) {
  CheckAllShapes<BT601, FULL>();
}
TEST_P(CvtKernelsOnEachIsa, VectorBlocksEqualTheScalarReferenceBt601Video) {
  CheckAllShapes<BT601, VIDEO>();
}
TEST_P(CvtKernelsOnEachIsa, VectorBlocksEqualTheScalarReferenceBt709Full) {
  CheckAllShapes<BT709, FULL>();
}
TEST_P(CvtKernelsOnEachIsa, VectorBlocksEqualTheScalarReferenceBt709Video) {
  CheckAllShapes<BT709, VIDEO>();
}

// Saturated and near-saturated bytes stress the clamps and the 16-bit packs.
template <eYuvEnc E, eColorRange R>
void CheckExtremes() {
  const uint8_t values[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 240, 254, 255};
  std::mt19937 rng(7);
  auto fill = [&](Plane& p) {
    for (uint8_t& b : p.mem) b = values[rng() % sizeof(values)];
  };
  for (int cn : {3, 4}) {
    Plane yuv(2, 64 * 3, 0), rgb(2, 64 * cn, 0), y(2, 64, 0), uv(1, 64, 0);
    fill(yuv);
    fill(rgb);
    fill(y);
    fill(uv);
    Plane out(2, 64 * cn, 0);
    Plane want = out;
    GetYUV444toRGBFun(E, R)(64, 2, yuv.data(), yuv.step, out.data(), out.step, cn, 2);
    cvt_ref::YUV444toRGBX<E, R, false>(64, 2, yuv.data(), yuv.step, want.data(), want.step, cn, 2);
    EXPECT_EQ(out.mem, want.mem) << "from 444, cn " << cn;
    GetNV12toRGBFun(E, R)(64, 2, y.data(), 64, uv.data(), 64, out.data(), out.step, cn, 0);
    cvt_ref::YUV420toRGBX<E, R>(64, 2, y.data(), 64, uv.data(), 64, uv.data() + 1, 64, 2,
                                want.data(), want.step, cn, 0);
    EXPECT_EQ(out.mem, want.mem) << "from NV12, cn " << cn;
    Plane fwd(2, 64 * 3, 0);
    Plane fwd_want = fwd;
    GetRGBtoYUV444Fun(E, R)(64, 2, rgb.data(), rgb.step, fwd.data(), fwd.step, cn, 0);
    cvt_ref::RGBXtoYUV444<E, R, false>(64, 2, rgb.data(), rgb.step, fwd_want.data(), fwd_want.step, cn, 0);
    EXPECT_EQ(fwd.mem, fwd_want.mem) << "to 444, cn " << cn;
  }
}

TEST_P(CvtKernelsOnEachIsa, ExtremeInputsEqualTheReference) {
  CheckExtremes<BT601, FULL>();
  CheckExtremes<BT601, VIDEO>();
  CheckExtremes<BT709, FULL>();
  CheckExtremes<BT709, VIDEO>();
}

// Pictures whose output passes 4 MiB are written past the caches on rows that start on a
// 32-byte boundary (all but 4:2:0 to RGB): the bytes are still the reference's, on aligned rows (a Mat of aligned
// step), rows off the boundary (a view one pixel in) and on a mix (odd steps), with the
// bytes around the picture untouched. Heights are chosen per output to pass the size.
TEST_P(CvtKernelsOnEachIsa, LargePicturesEqualTheReference) {
  constexpr int kW = 2048;
  // OpenCV's generator fills the tens of megabytes far faster than a byte loop in this build.
  cv::RNG rng(21);
  auto random = [&](int rows, int cols) {
    cv::Mat m(rows, cols, CV_8UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
  };
  struct Layout {
    const char* name;
    int x0, extra;  // the picture starts x0 bytes into rows extra bytes longer than it
  };
  const Layout layouts[] = {{"aligned", 0, 0}, {"view", 4, 32}, {"odd step", 0, 13}};
  // A destination of rows x bytes in a sentinel-filled parent, and its picture view.
  auto target = [](const Layout& l, int rows, int bytes) {
    cv::Mat parent(rows, bytes + l.extra, CV_8UC1, cv::Scalar(kSentinel));
    return std::make_pair(parent, parent(cv::Rect(l.x0, 0, bytes, rows)));
  };
  // Largest difference between a destination and the reference picture, the bytes of the
  // parent around the view counting as different unless they are still the sentinel.
  auto differs = [](const Layout& l, const cv::Mat& parent, const cv::Mat& want) {
    const cv::Rect picture(l.x0, 0, want.cols, want.rows);
    cv::Mat outside = parent.clone();
    outside(picture).setTo(kSentinel);
    return std::max(cv::norm(parent(picture), want, cv::NORM_INF),
                    static_cast<double>(cv::countNonZero(outside != kSentinel)));
  };
  // Each output pixel of the reference depends on the source alone, so one reference picture
  // per conversion (on a sentinel ground, like the destinations) serves every destination
  // layout; the sources are shared by the layouts too.
  for (int cn : {3, 4}) {
    const int h420 = 1400, h_rgb = cn == 3 ? 700 : 520, h444 = 2100;
    const cv::Mat src = random(h420, kW * cn);        // RGB to 4:2:0
    const cv::Mat yuv = random(h_rgb + h_rgb / 2, kW);  // 4:2:0 to RGB
    const cv::Mat rgb = random(h444, kW * cn);          // RGB to 4:4:4 and grey
    const cv::Mat yuv444 = random(700, kW * 3);         // 4:4:4 to RGB
    const int ss = static_cast<int>(src.step), ys = static_cast<int>(yuv.step),
              rs = static_cast<int>(rgb.step), y4s = static_cast<int>(yuv444.step);
    cv::Mat ref_nv12(h420 + h420 / 2, kW, CV_8UC1, cv::Scalar(kSentinel)), ref_i420(h420 + h420 / 2, kW, CV_8UC1, cv::Scalar(kSentinel));
    const int r12 = static_cast<int>(ref_nv12.step), r20 = static_cast<int>(ref_i420.step);
    cvt_ref::RGBXtoYUV420<BT601, VIDEO>(kW, h420, src.data, ss, ref_nv12.data, r12,
                                        ref_nv12.ptr(h420), r12, ref_nv12.ptr(h420) + 1, r12, 2,
                                        cn, 0);
    cvt_ref::RGBXtoYUV420<BT709, FULL, false>(kW, h420, src.data, ss, ref_i420.data, r20,
                                       ref_i420.ptr(h420), r20, ref_i420.ptr(h420) + kW / 2, r20,
                                       1, cn, 2);
    cv::Mat ref_from_nv12(h_rgb, kW * cn, CV_8UC1, cv::Scalar(kSentinel)), ref_from_i420(h_rgb, kW * cn, CV_8UC1, cv::Scalar(kSentinel));
    cvt_ref::YUV420toRGBX<BT709, VIDEO>(kW, h_rgb, yuv.data, ys, yuv.ptr(h_rgb), ys,
                                        yuv.ptr(h_rgb) + 1, ys, 2, ref_from_nv12.data,
                                        static_cast<int>(ref_from_nv12.step), cn, 2);
    cvt_ref::YUV420toRGBX<BT601, FULL>(kW, h_rgb, yuv.data, ys, yuv.ptr(h_rgb), ys,
                                       yuv.ptr(h_rgb) + kW / 2, ys, 1, ref_from_i420.data,
                                       static_cast<int>(ref_from_i420.step), cn, 0);
    cv::Mat ref_to444(700, kW * 3, CV_8UC1, cv::Scalar(kSentinel)), ref_from444(h_rgb, kW * cn, CV_8UC1, cv::Scalar(kSentinel)),
        ref_grey(h444, kW, CV_8UC1, cv::Scalar(kSentinel));
    cvt_ref::RGBXtoYUV444<BT601, VIDEO>(kW, 700, rgb.data, rs, ref_to444.data,
                                        static_cast<int>(ref_to444.step), cn, 2);
    cvt_ref::YUV444toRGBX<BT709, FULL, false>(kW, h_rgb, yuv444.data, y4s, ref_from444.data,
                                       static_cast<int>(ref_from444.step), cn, 0);
    cvt_ref::RGBXtoGRAY<BT601, false>(kW, h444, rgb.data, rs, ref_grey.data,
                               static_cast<int>(ref_grey.step), cn, 0);
    cv::Mat ref_cv_grey(h444, kW, CV_8UC1, cv::Scalar(kSentinel));
    cvt_ref::RGBXtoGRAYAsOpenCV(kW, h444, rgb.data, rs, ref_cv_grey.data,
                                static_cast<int>(ref_cv_grey.step), cn, 2);
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(l.name) + " cn " + std::to_string(cn));
      {  // RGB to NV12 and to planar 4:2:0 (1.5 bytes per pixel): 1400 rows.
        auto [out, y] = target(l, h420 + h420 / 2, kW);
        const int st = static_cast<int>(y.step);
        GetRGBtoNV12Fun(BT601, VIDEO)(kW, h420, src.data, ss, y.data, st, y.ptr(h420), st, cn, 0);
        EXPECT_EQ(differs(l, out, ref_nv12), 0) << "to NV12";
        GetRGBtoYUV420Fun(BT709, FULL)(kW, h420, src.data, ss, y.data, st, y.ptr(h420), st,
                                       y.ptr(h420) + kW / 2, st, cn, 2);
        EXPECT_EQ(differs(l, out, ref_i420), 0) << "to planar 4:2:0";
      }
      {  // NV12 and planar 4:2:0 to RGB: 700 rows of 3 or 4 bytes per pixel.
        auto [out, d] = target(l, h_rgb, kW * cn);
        const int st = static_cast<int>(d.step);
        GetNV12toRGBFun(BT709, VIDEO)(kW, h_rgb, yuv.data, ys, yuv.ptr(h_rgb), ys, d.data, st, cn,
                                      2);
        EXPECT_EQ(differs(l, out, ref_from_nv12), 0) << "from NV12";
        GetYUV420toRGBFun(BT601, FULL)(kW, h_rgb, yuv.data, ys, yuv.ptr(h_rgb), ys,
                                       yuv.ptr(h_rgb) + kW / 2, ys, d.data, st, cn, 0);
        EXPECT_EQ(differs(l, out, ref_from_i420), 0) << "from planar 4:2:0";
      }
      // 4:4:4 both ways (3 and cn bytes per pixel) and grey (1 byte): 700 to 2100 rows.
      {
        auto [out, d] = target(l, 700, kW * 3);
        GetRGBtoYUV444Fun(BT601, VIDEO)(kW, 700, rgb.data, rs, d.data, static_cast<int>(d.step),
                                        cn, 2);
        EXPECT_EQ(differs(l, out, ref_to444), 0) << "to 4:4:4";
      }
      {
        auto [out, d] = target(l, h_rgb, kW * cn);
        GetYUV444toRGBFun(BT709, FULL)(kW, h_rgb, yuv444.data, y4s, d.data,
                                       static_cast<int>(d.step), cn, 0);
        EXPECT_EQ(differs(l, out, ref_from444), 0) << "from 4:4:4";
      }
      {
        auto [out, d] = target(l, h444, kW);
        GetRGBtoGRAYFun(BT601, FULL)(kW, h444, rgb.data, rs, d.data, static_cast<int>(d.step), cn,
                                     0);
        EXPECT_EQ(differs(l, out, ref_grey), 0) << "grey";
        CvtRGBXtoGRAYAsOpenCV(kW, h444, rgb.data, rs, d.data, static_cast<int>(d.step), cn, 2);
        EXPECT_EQ(differs(l, out, ref_cv_grey), 0) << "OpenCV's grey";
      }
    }
  }
}

// The luma sums of the vector blocks are split into 16-bit parts: every RGB colour, once each,
// shows that no part overflows or rounds apart from the reference. The picture is one run of
// 4096 x 4096 pixels (no row padding) with random alpha bytes, large enough to be streamed.
// OpenCV's grey is held to cv::cvtColor itself, on the scalar forms too.
TEST_P(CvtKernelsOnEachIsa, GreyOfEveryColourEqualsTheReference) {
  constexpr int kSide = 4096;
  cv::RNG rng(5);
  struct Case {
    bool opencv;  // OpenCV's grey; else the kernel luma of enc
    eYuvEnc enc;
    int cn, bidx;
  };
  const Case cases[] = {{false, BT601, 4, 0}, {false, BT601, 4, 2}, {false, BT709, 4, 0},
                        {false, BT709, 4, 2}, {false, BT601, 3, 0}, {false, BT709, 3, 2},
                        {true, BT601, 4, 0},  {true, BT601, 4, 2},  {true, BT601, 3, 0},
                        {true, BT601, 3, 2}};
  // Pixel i = 4096 r + x holds the bytes of i: x & 255, (r & 15) · 16 + (x >> 8) and r >> 4,
  // built from one row and one column by OpenCV rather than a per-pixel loop in this build.
  cv::Mat row0(1, kSide, CV_8UC1), row1(1, kSide, CV_8UC1), col1(kSide, 1, CV_8UC1),
      col2(kSide, 1, CV_8UC1);
  for (int k = 0; k < kSide; ++k) {
    row0.at<uint8_t>(0, k) = static_cast<uint8_t>(k);
    row1.at<uint8_t>(0, k) = static_cast<uint8_t>(k >> 8);
    col1.at<uint8_t>(k, 0) = static_cast<uint8_t>((k & 15) * 16);
    col2.at<uint8_t>(k, 0) = static_cast<uint8_t>(k >> 4);
  }
  cv::Mat src4, src3;
  {
    cv::Mat colour[3];
    colour[0] = cv::repeat(row0, kSide, 1);
    cv::add(cv::repeat(row1, kSide, 1), cv::repeat(col1, 1, kSide), colour[1]);
    colour[2] = cv::repeat(col2, 1, kSide);
    cv::merge(colour, 3, src3);
    cv::merge(std::vector<cv::Mat>{colour[0], colour[1], colour[2],
                                   cv::Mat(kSide, kSide, CV_8UC1, cv::Scalar(0))},
              src4);
  }
  ASSERT_TRUE(src3.isContinuous() && src4.isContinuous());
  cv::Mat alpha(kSide, kSide, CV_8UC1), out(kSide, kSide, CV_8UC1);
  // The reference reads only the colour bytes, which both layouts share: one for each encoding
  // and blue index serves both.
  std::map<std::pair<int, int>, cv::Mat> refs;
  for (const Case& c : cases) {
    if (GetParam() == CvtIsa::kScalar && !c.opencv) continue;  // the reference itself
    if (c.cn == 4) {  // fresh alpha bytes for every case
      rng.fill(alpha, cv::RNG::UNIFORM, 0, 256);
      const int from_to[] = {0, 3};
      cv::mixChannels(&alpha, 1, &src4, 1, from_to, 1);
    }
    const cv::Mat& src = c.cn == 4 ? src4 : src3;
    for (int i = 0; i < kSide * kSide; i += 4093) {
      const uint8_t* p = src.data + static_cast<size_t>(i) * c.cn;
      ASSERT_EQ(p[0] | p[1] << 8 | p[2] << 16, i);
    }
    const int ss = static_cast<int>(src.step);
    ASSERT_EQ(ss, kSide * c.cn);
    out.setTo(kSentinel);
    if (c.opencv) {
      CvtRGBXtoGRAYAsOpenCV(kSide, kSide, src.data, ss, out.data, kSide, c.cn, c.bidx);
      const int code = c.cn == 3 ? (c.bidx == 0 ? cv::COLOR_BGR2GRAY : cv::COLOR_RGB2GRAY)
                                 : (c.bidx == 0 ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY);
      cv::Mat want;
      cv::cvtColor(src, want, code);
      EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0)
          << "OpenCV's grey, cn " << c.cn << " bidx " << c.bidx;
      continue;
    }
    GetRGBtoGRAYFun(c.enc, FULL)(kSide, kSide, src.data, ss, out.data, kSide, c.cn, c.bidx);
    cv::Mat& ref = refs[{c.enc, c.bidx}];
    if (ref.empty()) {
      ref.create(kSide, kSide, CV_8UC1);
      if (c.enc == BT601) {
        cvt_ref::RGBXtoGRAY<BT601, false>(kSide, kSide, src.data, ss, ref.data, kSide, c.cn, c.bidx);
      } else {
        cvt_ref::RGBXtoGRAY<BT709, false>(kSide, kSide, src.data, ss, ref.data, kSide, c.cn, c.bidx);
      }
    }
    EXPECT_EQ(cv::norm(out, ref, cv::NORM_INF), 0)
        << "enc " << c.enc << " cn " << c.cn << " bidx " << c.bidx;
  }
}

// A picture gives the same bytes whether its pixels come with three or four bytes (any alpha):
// effects that threshold the result would otherwise differ by format. Widths put every pixel
// count of the vector blocks' ends and the per-pixel tail in play.
TEST_P(CvtKernelsOnEachIsa, ThreeAndFourBytePixelsGiveTheSameBytes) {
  std::mt19937 rng(17);
  for (int width : {2, 14, 30, 32, 34, 36, 62, 66, 98, 130, 800}) {
    const int height = 4;
    Plane rgb(height, width * 3, 0), rgba(height, width * 4, 0);
    rgb.Randomize(rng);
    rgba.Randomize(rng);  // the alpha bytes stay random
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          rgba.data()[r * rgba.step + 4 * x + c] = rgb.data()[r * rgb.step + 3 * x + c];
    for (eYuvEnc enc : {BT601, BT709}) {
      for (eColorRange range : {FULL, VIDEO}) {
        for (int bidx : {0, 2}) {
          const std::string what = "w " + std::to_string(width) + " enc " + std::to_string(enc) +
                                   " range " + std::to_string(range) + " bidx " +
                                   std::to_string(bidx);
          // Outputs [cn - 3]: 4:2:0 planes, NV12, 4:4:4 and grey.
          std::vector<uint8_t> y[2], u[2], v[2], nv[2], yuv[2], grey[2], cv_grey[2];
          for (int cn : {3, 4}) {
            Plane& src = cn == 3 ? rgb : rgba;
            const int i = cn - 3;
            y[i].assign(width * height, 0);
            u[i].assign(width * height / 4, 0);
            v[i].assign(width * height / 4, 0);
            nv[i].assign(width * height * 3 / 2, 0);
            yuv[i].assign(width * height * 3, 0);
            grey[i].assign(width * height, 0);
            GetRGBtoYUV420Fun(enc, range)(width, height, src.data(), src.step, y[i].data(), width,
                                          u[i].data(), width / 2, v[i].data(), width / 2, cn,
                                          bidx);
            GetRGBtoNV12Fun(enc, range)(width, height, src.data(), src.step, nv[i].data(), width,
                                        nv[i].data() + width * height, width, cn, bidx);
            GetRGBtoYUV444Fun(enc, range)(width, height, src.data(), src.step, yuv[i].data(),
                                          width * 3, cn, bidx);
            if (range == FULL) {
              GetRGBtoGRAYFun(enc, range)(width, height, src.data(), src.step, grey[i].data(),
                                          width, cn, bidx);
            }
            cv_grey[i].assign(width * height, 0);
            CvtRGBXtoGRAYAsOpenCV(width, height, src.data(), src.step, cv_grey[i].data(), width,
                                  cn, bidx);
          }
          EXPECT_EQ(y[0], y[1]) << "4:2:0 Y " << what;
          EXPECT_EQ(u[0], u[1]) << "4:2:0 U " << what;
          EXPECT_EQ(v[0], v[1]) << "4:2:0 V " << what;
          EXPECT_EQ(nv[0], nv[1]) << "NV12 " << what;
          EXPECT_EQ(yuv[0], yuv[1]) << "4:4:4 " << what;
          EXPECT_EQ(grey[0], grey[1]) << "grey " << what;
          EXPECT_EQ(cv_grey[0], cv_grey[1]) << "OpenCV's grey " << what;
        }
      }
    }
  }
}

// The cheaper forms the kernels compute against the exact formulas, over every input: full-range
// luma (and grey), the chroma computed from it, and 4:4:4 to RGB stay within one of them, and
// black, white, mid grey and the primaries come out exact.
template <eYuvEnc E>
void CheckKernelFormsAgainstExact() {
  int worst_luma = 0, worst_chroma = 0, worst_rgb = 0;
  int luma_moved = 0, rgb_moved = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const int exact = cvt_pixel::Luma<E, FULL>(r, g, b);
        const int kernel = cvt_pixel::KernelLuma<E, FULL>(r, g, b);
        worst_luma = std::max(worst_luma, std::abs(kernel - exact));
        luma_moved += kernel != exact;
        worst_chroma = std::max({worst_chroma,
                                 std::abs(cvt_pixel::ChromaU<E, FULL>(b, kernel) -
                                          cvt_pixel::ChromaU<E, FULL>(b, exact)),
                                 std::abs(cvt_pixel::ChromaV<E, FULL>(r, kernel) -
                                          cvt_pixel::ChromaV<E, FULL>(r, exact))});
        // Here (r, g, b) stands for (Y, U, V).
        uint8_t want[3], got[3];
        cvt_pixel::YuvToRgb<E, FULL>(r, g, b, want, 3, 0);
        cvt_pixel::KernelYuv444ToRgb<E, FULL>(r, g, b, got, 3, 0);
        for (int c = 0; c < 3; ++c) {
          worst_rgb = std::max(worst_rgb, std::abs(got[c] - want[c]));
          rgb_moved += got[c] != want[c];
        }
      }
    }
  }
  EXPECT_LE(worst_luma, 1) << "enc " << E;
  EXPECT_LE(worst_chroma, 1) << "enc " << E;
  EXPECT_LE(worst_rgb, 1) << "enc " << E;
  // The forms are cheaper ones, not the same: a reference that fell back to the exact formulas
  // would leave the vector blocks unchecked against what they really compute.
  EXPECT_GT(luma_moved, 0);
  EXPECT_GT(rgb_moved, 0);
  const int colours[][3] = {{0, 0, 0},   {255, 255, 255}, {128, 128, 128},
                            {255, 0, 0}, {0, 255, 0},     {0, 0, 255}};
  for (const auto& c : colours) {
    EXPECT_EQ((cvt_pixel::KernelLuma<E, FULL>(c[0], c[1], c[2])),
              (cvt_pixel::Luma<E, FULL>(c[0], c[1], c[2])))
        << c[0] << "," << c[1] << "," << c[2] << " enc " << E;
  }
  for (int y : {0, 16, 128, 235, 255}) {  // neutral chroma: grey stays grey, exactly
    uint8_t want[3], got[3];
    cvt_pixel::YuvToRgb<E, FULL>(y, 128, 128, want, 3, 0);
    cvt_pixel::KernelYuv444ToRgb<E, FULL>(y, 128, 128, got, 3, 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3)) << y;
  }
}

TEST(CvtKernelForms, StayWithinOneOfTheExactFormulas) {
  CheckKernelFormsAgainstExact<BT601>();
  CheckKernelFormsAgainstExact<BT709>();
}

// OpenCV's grey (Q15 weights) against the Q14 BT.601 luma, over every colour: within one, and
// exact on black, white, mid grey and the primaries.
TEST(CvtKernelForms, OpenCVGreyStaysWithinOneOfTheBt601Luma) {
  int worst = 0, moved = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const int d =
            std::abs(cvt_pixel::OpenCVGray(r, g, b) - cvt_pixel::Luma<BT601, FULL>(r, g, b));
        worst = std::max(worst, d);
        moved += d != 0;
      }
    }
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(moved, 0) << "a second form of the same sum would leave nothing to test";
  const int colours[][3] = {{0, 0, 0},   {255, 255, 255}, {128, 128, 128},
                            {255, 0, 0}, {0, 255, 0},     {0, 0, 255}};
  for (const auto& c : colours) {
    EXPECT_EQ(cvt_pixel::OpenCVGray(c[0], c[1], c[2]),
              (cvt_pixel::Luma<BT601, FULL>(c[0], c[1], c[2])))
        << c[0] << "," << c[1] << "," << c[2];
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, CvtKernelsOnEachIsa,
                         ::testing::Values(CvtIsa::kScalar, CvtIsa::kSse2, CvtIsa::kSse41,
                                           CvtIsa::kAvx2),
                         [](const ::testing::TestParamInfo<CvtIsa>& info) {
                           std::string name = CvtIsaName(info.param);
                           name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                           return name;
                         });

// The default is the widest set of the processor, and forcing a set the processor has sticks.
TEST(CvtIsa, DefaultIsTheWidestSupportedSet) {
  const CvtIsa all[] = {CvtIsa::kScalar, CvtIsa::kSse2, CvtIsa::kSse41, CvtIsa::kAvx2};
  CvtIsa widest = CvtIsa::kScalar;
  for (CvtIsa isa : all)
    if (CvtIsaSupported(isa)) widest = isa;
  EXPECT_EQ(CvtIsaInUse(), widest);
#if defined(__x86_64__)
  EXPECT_TRUE(CvtIsaSupported(CvtIsa::kSse2));
  EXPECT_EQ(CvtIsaSupported(CvtIsa::kAvx2), __builtin_cpu_supports("avx2") != 0);
#endif
  ASSERT_TRUE(ForceCvtIsa(CvtIsa::kScalar));
  EXPECT_EQ(CvtIsaInUse(), CvtIsa::kScalar);
  UseBestCvtIsa();
  EXPECT_EQ(CvtIsaInUse(), widest);
}

TEST(CvtKernels, NoRowsWritesNothing) {
  for (int height : {0, -1}) {
    Plane src(2, 64 * 4, 0), dst(2, 64 * 4, 0);
    std::mt19937 rng(3);
    src.Randomize(rng);
    const std::vector<uint8_t> before = dst.mem;
    GetRGBtoNV12Fun(BT601, FULL)(64, height, src.data(), 256, dst.data(), 64, dst.data() + 128, 64,
                                 4, 0);
    GetYUV420toRGBFun(BT709, VIDEO)(64, height, src.data(), 64, src.data(), 32, src.data(), 32,
                                    dst.data(), 256, 4, 0);
    GetRGBtoYUV444Fun(BT601, VIDEO)(64, height, src.data(), 256, dst.data(), 192, 4, 0);
    GetRGBtoGRAYFun(BT709, FULL)(64, height, src.data(), 256, dst.data(), 64, 4, 0);
    CvtRGBXtoGRAYAsOpenCV(64, height, src.data(), 256, dst.data(), 64, 4, 0);
    EXPECT_EQ(dst.mem, before) << height;
  }
}

// Rows run in any grouping on any number of threads: the bytes never change.
TEST(CvtKernels, ThreadCountDoesNotChangeTheBytes) {
  const int w = 1000, h = 300;
  std::mt19937 rng(11);
  cv::Mat bgra(h, w, CV_8UC4);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w * 4; ++x) bgra.ptr(r)[x] = static_cast<uint8_t>(rng());

  struct Conversion {
    ePixelFormat from, to;
  };
  const Conversion conversions[] = {{BGRA32, NV12}, {BGRA32, YUV420}, {BGRA32, YUV444},
                                    {NV12, RGB24},  {YUV420, BGRA32}, {YUV444, RGBA32},
                                    {BGRA32, GRAY}};
  for (eYuvEnc enc : {BT601, BT709}) {
    for (eColorRange range : {FULL, VIDEO}) {
      for (const Conversion& c : conversions) {
        if (c.to == GRAY && range == VIDEO) continue;
        // Sources for the YUV rows come from the first conversions.
        cv::Mat src = bgra;
        if (c.from != BGRA32) {
          ASSERT_EQ(ConvertImageFormat(bgra, BGRA32, c.from, src, false, range, enc).code, 0);
        }
        // On the std::thread back end (ThreadSanitizer) the loops ignore TBB arenas, and TBB's
        // own hand-overs would be reported: every run then uses the back end's threads.
        auto convert = [&](int threads) {
          cv::Mat out;
          auto run = [&] {
            ASSERT_EQ(ConvertImageFormat(src, c.from, c.to, out, false, range, enc).code, 0);
          };
          if (kerfa::ParallelOnStdThreads()) {
            run();
          } else {
            tbb::task_arena arena(threads);
            arena.execute(run);
          }
          return out;
        };
        const cv::Mat one = convert(1), two = convert(2), all = convert(tbb::task_arena::automatic);
        ASSERT_EQ(one.size(), all.size());
        EXPECT_EQ(cv::norm(one, two, cv::NORM_INF), 0) << c.from << " " << c.to;
        EXPECT_EQ(cv::norm(one, all, cv::NORM_INF), 0) << c.from << " " << c.to;
      }
    }
  }
}

}  // namespace
}  // namespace lumo
