// The back end's pixel work: the YUV converters, the two source samplers, the band-map lookup,
// and the format and plane checks of every layout, pixel buffers included.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "fisheye_image_fusion/fisheye_image_fusion_cpu.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The converter takes range and matrix as template arguments, so each run-time pair must name its
// own instantiation. It writes r, g and b separately; they are returned in B, G, R order, like an
// OpenCV pixel.
cv::Vec3b Convert(eColorRange range, eYuvEnc encode, int y, int u, int v) {
  unsigned char r = 0, g = 0, b = 0;
  if (range == VIDEO) {
    (encode == BT601 ? YUVPixelToBGR<VIDEO, BT601> : YUVPixelToBGR<VIDEO, BT709>)(y, u, v, &r, &g,
                                                                                  &b);
  } else {
    (encode == BT601 ? YUVPixelToBGR<FULL, BT601> : YUVPixelToBGR<FULL, BT709>)(y, u, v, &r, &g,
                                                                                &b);
  }
  return cv::Vec3b(b, g, r);
}

TEST(YUVPixelToBGR, FourConverters) {
  struct Case {
    eColorRange range;
    eYuvEnc encode;
    int y, u, v;
    cv::Vec3b bgr;
  };
  // Limited range takes luma 16 to 0 and 235 to 255, while full range leaves a neutral 128 at 128.
  // In the last case luma 0 gives about 1.164 · (0 − 16) = −18.6 and V gives about 1.596 · 72 =
  // 114.9, hence red 96; with luma clamped to 16 first, red would be 115.
  const Case cases[] = {
      {VIDEO, BT601, 16, 128, 128, {0, 0, 0}},
      {VIDEO, BT601, 235, 128, 128, {255, 255, 255}},
      {VIDEO, BT601, 81, 90, 240, {0, 0, 254}},
      {FULL, BT601, 128, 128, 128, {128, 128, 128}},
      {VIDEO, BT709, 126, 128, 128, {128, 128, 128}},  // (110·19077 + 8192) >> 14 = 128
      {FULL, BT709, 100, 200, 60, {234, 118, 0}},
      {VIDEO, BT709, 63, 102, 240, {0, 1, 255}},  // red clamped from 256
      // Luma below 16 is not clamped first: it darkens the chroma's push.
      {VIDEO, BT601, 0, 128, 200, {0, 0, 96}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Convert(c.range, c.encode, c.y, c.u, c.v), c.bgr)
        << c.range << " " << c.encode << " " << c.y << "," << c.u << "," << c.v;
}

TEST(YUVPixelToBGR, FullRangeBt601AgreesWithOpenCVsYCrCb) {
  // A grid of 17 levels per component, 0, 16, … 240 and 256 saturated to 255, so both ends of the
  // range are covered. Row a holds one luma; its 289 columns run through the chroma pairs.
  cv::Mat yuv(17, 17 * 17, CV_8UC3);
  for (int a = 0; a < 17; ++a)
    for (int b = 0; b < 17; ++b)
      for (int c = 0; c < 17; ++c)
        yuv.at<cv::Vec3b>(a, b * 17 + c) =
            cv::Vec3b(cv::saturate_cast<uchar>(a * 16), cv::saturate_cast<uchar>(b * 16),
                      cv::saturate_cast<uchar>(c * 16));
  cv::Mat bgr;
  cv::cvtColor(yuv, bgr, cv::COLOR_YCrCb2BGR);  // pixels are (Y, Cr, Cb) there
  for (int a = 0; a < yuv.rows; ++a)
    for (int x = 0; x < yuv.cols; ++x) {
      const cv::Vec3b p = yuv.at<cv::Vec3b>(a, x);
      // Convert takes U (Cb) before V (Cr), but the pixel stores Cr at index 1 and Cb at index 2,
      // so the two are swapped here. The difference of 1 allowed below leaves room for the
      // rounding of two separate integer conversions.
      const cv::Vec3b ours = Convert(FULL, BT601, p[0], p[2], p[1]);
      for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(ours[k] - bgr.at<cv::Vec3b>(a, x)[k]), 1) << p;
    }
}

TEST(SlerpNorm00OnPtr, OneAndSeveralChannelsRoundDifferently) {
  // P00 0, P01 100, P10 200, P11 255, read half way in both directions.
  const uchar grey[] = {0, 100, 200, 255};
  // The rows interpolate to 50 and 227.5, and the exact blend is 138.75. The one-channel form is
  // expected to give 138, the value with its fraction cut off.
  uchar one = 0;
  SlerpNorm00OnPtr(grey, 2, 2, 2, cv::Vec2f(0.25f, 0.25f), one);
  EXPECT_EQ(one, 138);
  // The same four values in two channels give 139: 227.5 is rounded to 228 first, then (50 + 228)
  // / 2 = 139. The fourth argument is the row step in bytes, not pixels, so it grows with the
  // channel count: 2, 4, then 8.
  const uchar pairs[] = {0, 0, 100, 100, 200, 200, 255, 255};
  cv::Vec2b two;
  SlerpNorm00OnPtr(pairs, 2, 2, 4, cv::Vec2f(0.25f, 0.25f), two);
  EXPECT_EQ(two, cv::Vec2b(139, 139));
  const uchar quads[] = {0, 1, 2, 3, 100, 1, 2, 3, 200, 1, 2, 3, 255, 1, 2, 3};
  cv::Vec4b four;
  SlerpNorm00OnPtr(quads, 2, 2, 8, cv::Vec2f(0.25f, 0.25f), four);
  // Each half-way step rounds half to even: a constant 1 becomes 0, a constant 3 becomes 4.
  EXPECT_EQ(four, cv::Vec4b(139, 0, 2, 4));
}

TEST(SlerpNorm00OnPtr, ClampsOnAllSidesAndHonoursTheRowStep) {
  // A 3 × 2 plane in rows of 5 bytes; the padding must never be read.
  const uchar plane[] = {10, 20, 30, 99, 99, 40, 50, 60, 99, 99};
  struct Case {
    cv::Vec2f uv;
    uchar expected;
  };
  // A position is the coordinate times the plane's size, clamped to the last column and row. (1,
  // 0) gives x = 3, clamped to column 2, value 30. (0.5, 0.25) gives x = 1.5 and y = 0.5: the rows
  // give 25 and 55, and their mean is 40. A 99 leaking in from the padding would change the
  // results at the right edge.
  const Case cases[] = {{{0, 0}, 10}, {{-3, -3}, 10},      {{5, 5}, 60},       {{1, 0}, 30},
                        {{0, 1}, 40}, {{1.0f / 3, 0}, 20}, {{0.5f, 0.25f}, 40}};
  for (const Case& c : cases) {
    uchar out = 0;
    SlerpNorm00OnPtr(plane, 3, 2, 5, c.uv, out);
    EXPECT_EQ(out, c.expected) << c.uv;
  }
  // A plane with no columns or no rows has no pixel to clamp to, so the sampler must return
  // without writing its output.
  uchar untouched = 7;
  SlerpNorm00OnPtr(plane, 0, 2, 5, cv::Vec2f(0.5f, 0.5f), untouched);
  SlerpNorm00OnPtr(plane, 3, 0, 5, cv::Vec2f(0.5f, 0.5f), untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(BandMapLookUp, WrapsFromTheLastColumnToTheFirst) {
  // The first and last columns get values of their own, so a look-up that clamped instead of
  // wrapping would show: wrapping gives u = 0.75 · 0.3 + 0.25 · 0.1 = 0.25, a repeated last column
  // would give 0.3.
  cv::Mat map(2, 4, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  map.col(0).setTo(cv::Scalar(0.1f, 0.2f));
  map.col(3).setTo(cv::Scalar(0.3f, 0.4f));
  // x = 3.25 lies in the last column: a quarter of the way to the first column, not to a copy
  // of the last.
  const cv::Vec2f uv = BandMapLookUp(map, 3.25f, 0.0f, 0, 1);
  EXPECT_NEAR(uv[0], 0.75f * 0.3f + 0.25f * 0.1f, 1e-6);
  EXPECT_NEAR(uv[1], 0.75f * 0.4f + 0.25f * 0.2f, 1e-6);
  // Rows clamp to the map; x past the width wraps around.
  EXPECT_NEAR(BandMapLookUp(map, 1.0f, 10.0f, 1, 4)[0], 0.1f, 1e-6);
  // A map without rows has nothing to clamp to and gives (0, 0), a position that InterpRemapToBGR
  // skips, as the zero coordinates in its test below show.
  EXPECT_EQ(BandMapLookUp(cv::Mat(0, 4, CV_32FC2), 1.0f, 1.0f, 0, 0), cv::Vec2f(0, 0));
}

// A destination of the size and type that the remap tests write to. The default fill of 7 is a
// marker: it differs from the colours expected below, so bytes that were not written can be told
// from bytes that were.
cv::Mat Strip(uchar fill = 7) { return cv::Mat(16, 800, CV_8UC3, cv::Scalar::all(fill)); }

TEST(InterpRemapToBGR, PackedChannelOrderAndSkippedPositions) {
  const cv::Mat everywhere(4, 100, CV_32FC2, cv::Scalar(1, 1));
  struct Case {
    ePixelFormat format;
    int type;
    cv::Vec3b expected;  // from a source pixel (10, 20, 30[, 40]) in memory order
  };
  // The format gives the channel order and the Mat's type gives the pixel size, so the two may
  // disagree on the channel count: BGR24 over four channels steps by 4 bytes, RGBA32 over three by
  // 3. A fourth channel has no effect on the result.
  const Case cases[] = {{BGR24, CV_8UC3, {10, 20, 30}},  {RGB24, CV_8UC3, {30, 20, 10}},
                        {BGRA32, CV_8UC4, {10, 20, 30}}, {RGBA32, CV_8UC4, {30, 20, 10}},
                        {BGR24, CV_8UC4, {10, 20, 30}},  {RGBA32, CV_8UC3, {30, 20, 10}}};
  for (const Case& c : cases) {
    cv::Mat src(30, 40, c.type, cv::Scalar(0, 0, 0, 0));
    // Just the last pixel of the source is set, the rest is black. Position (1, 1) scales to (40,
    // 30), one past each end, and must clamp to that pixel; a wrong clamp or a wrong pixel size
    // shows up as black or mixed bytes.
    if (c.type == CV_8UC4) {
      src.at<cv::Vec4b>(29, 39) = cv::Vec4b(10, 20, 30, 40);
    } else {
      src.at<cv::Vec3b>(29, 39) = cv::Vec3b(10, 20, 30);
    }
    cv::Mat dst = Strip();
    // (1, 1) everywhere: every strip pixel from the bottom-right source pixel.
    ASSERT_EQ(InterpRemapToBGR<1>(c.format, VIDEO, BT601, {src}, everywhere, dst).code, 0);
    // A sparse grid is enough for a constant colour: rows 0, 5, 10, 15 and columns 0 to 798 in
    // steps of 133 reach the first and last rows and come within a column of the right edge.
    for (int r = 0; r < 16; r += 5)
      for (int j = 0; j < 800; j += 133) ASSERT_EQ(dst.at<cv::Vec3b>(r, j), c.expected) << c.format;
  }
  // Pure red: strip bytes (0, 0, 255).
  const cv::Mat red(8, 8, CV_8UC3, cv::Scalar(255, 0, 0));  // R, G, B in memory
  cv::Mat dst = Strip();
  ASSERT_EQ(InterpRemapToBGR<1>(RGB24, VIDEO, BT601, {red}, everywhere, dst).code, 0);
  EXPECT_EQ(dst.at<cv::Vec3b>(3, 3), cv::Vec3b(0, 0, 255));

  // u = 0 or v = 0 everywhere: nothing is sampled.
  for (const cv::Scalar& skip : {cv::Scalar(0, 0.5), cv::Scalar(0.5, 0), cv::Scalar(-1, 0.5)}) {
    // Negative coordinates count as skipped too: that is how Project in fisheye_scene.h marks a
    // direction outside the lens. The marker bytes must survive in such places.
    cv::Mat untouched = Strip(7);
    ASSERT_EQ(
        InterpRemapToBGR<1>(BGR24, VIDEO, BT601, {red}, cv::Mat(4, 100, CV_32FC2, skip), untouched)
            .code,
        0);
    // countNonZero takes a single channel, so the strip is viewed as one channel; one changed byte
    // in any of the three colours would then be counted.
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0) << skip;
  }
}

// NV12 planes of a smooth BGR image, with the converter's own range and matrix.
void Nv12Of(const cv::Mat& bgr, cv::Mat& luma, cv::Mat& chroma) {
  // The I420 image has 3h/2 rows of w bytes: h rows of luma, then h/4 rows each of U and V. Each
  // chroma plane is really h/2 rows of w/2 bytes, so at 128 × 96 its 24 rows of 128 are reshaped
  // to 48 rows of 64. The height must be a multiple of 4 and the width even.
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  luma = i420(cv::Rect(0, 0, w, h)).clone();
  const cv::Mat u = i420(cv::Rect(0, h, w, h / 4)).clone().reshape(1, h / 2);
  const cv::Mat v = i420(cv::Rect(0, h + h / 4, w, h / 4)).clone().reshape(1, h / 2);
  // U goes first in each pair, which is the chroma order of NV12.
  cv::merge(std::vector<cv::Mat>{u, v}, chroma);
}

// The gradients are slow because chroma is stored at half resolution: sharp edges would make the
// YUV results differ from the packed ones by far more than rounding. The sums stay within a byte
// for widths up to 216 and heights up to 196; at 128 × 96 blue peaks at 167 and green at 155.
cv::Mat SmoothBgr(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + x), static_cast<uchar>(60 + y),
                                        static_cast<uchar>(200 - x / 2));
  return m;
}

cv::Mat BandMap(int cols) {
  cv::Mat map(4, cols, CV_32FC2);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < cols; ++c)
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(0.05f + 0.9f * c / cols, 0.1f + 0.2f * r);
  return map;
}

TEST(InterpRemapToBGR, YuvLayoutsGiveTheColoursOfTheFrame) {
  const cv::Mat bgr = SmoothBgr(128, 96);
  cv::Mat luma, chroma;
  Nv12Of(bgr, luma, chroma);
  std::vector<cv::Mat> uv;
  cv::split(chroma, uv);
  const cv::Mat map = BandMap(200);
  cv::Mat packed = Strip(0), nv12 = Strip(0), planar = Strip(0);
  ASSERT_EQ(InterpRemapToBGR<1>(BGR24, VIDEO, BT601, {bgr}, map, packed).code, 0);
  // OpenCV's I420 is limited-range BT.601. NV12 reads its chroma with the two-channel sampler,
  // the three planes with the one-channel one: both within rounding of the packed frame.
  ASSERT_EQ(InterpRemapToBGR<2>(NV12, VIDEO, BT601, {luma, chroma}, map, nv12).code, 0);
  ASSERT_EQ(InterpRemapToBGR<3>(YUV420, VIDEO, BT601, {luma, uv[0], uv[1]}, map, planar).code, 0);
  // NORM_INF is the largest difference of a single byte, so the bound holds for each pixel and
  // channel. Three strips left black would agree as well, which is why the packed one must also
  // differ from black.
  EXPECT_LE(cv::norm(packed, nv12, cv::NORM_INF), 5);
  EXPECT_LE(cv::norm(packed, planar, cv::NORM_INF), 5);
  EXPECT_GT(cv::norm(packed, Strip(0), cv::NORM_INF), 100);  // every pixel was written
}

TEST(InterpRemapToBGR, EveryCheckOfEveryLayout) {
  const cv::Mat map = BandMap(50);
  // The chroma planes are exactly half the luma's size, so each case below can break a single
  // condition and leave the others satisfied.
  const cv::Mat y8(20, 30, CV_8UC1, cv::Scalar(100)), c8(10, 15, CV_8UC1, cv::Scalar(128));
  const cv::Mat c16(10, 15, CV_8UC2, cv::Scalar::all(128)), bgr(20, 30, CV_8UC3);
  // Right size, wrong channel count: the type check alone can refuse it.
  const cv::Mat wrong_dst(16, 800, CV_8UC4);
  struct Case {
    int planes;
    ePixelFormat format;
    std::vector<cv::Mat> src;
    bool wrong_dst;
    const char* message;
  };
  const Case cases[] = {
      {1,
       NV12,
       {bgr},
       false,
       "ePixelFormat::BGR24 != src_format && ePixelFormat::RGB24 != src_format && "
       "ePixelFormat::BGRA32 != src_format && ePixelFormat::RGBA32 != src_format"},
      {1, BGR24, {bgr, bgr}, false, "1 != src.size()"},
      {1, BGR24, {y8}, false, "CV_8UC3 != src[0].type() && CV_8UC4 != src[0].type()"},
      {1, BGR24, {bgr}, true, "CV_8UC3 != dst.type()"},
      {2, YUV420, {y8, c16}, false, "ePixelFormat::NV12 != src_format"},
      {2, NV12, {y8}, false, "2 != src.size()"},
      {2, NV12, {bgr, c16}, false, "CV_8UC1 != src[0].type()"},
      {2, NV12, {y8, c8}, false, "CV_8UC2 != src[1].type()"},
      // An odd luma width whose chroma width was rounded up.
      {2, NV12, {cv::Mat(20, 29, CV_8UC1), c16}, false, "src[0].cols != 2 * src[1].cols"},
      {2, NV12, {cv::Mat(21, 30, CV_8UC1), c16}, false, "src[0].rows != 2 * src[1].rows"},
      {2, NV12, {y8, c16}, true, "dst.type() != CV_8UC3"},
      {3, NV12, {y8, c8, c8}, false, "ePixelFormat::YUV420 != src_format"},
      {3, YUV420, {y8, c8}, false, "3 != src.size()"},
      {3, YUV420, {bgr, c8, c8}, false, "CV_8UC1 != src[0].type()"},
      {3, YUV420, {y8, c16, c8}, false, "CV_8UC1 != src[1].type()"},
      {3, YUV420, {y8, c8, c16}, false, "CV_8UC1 != src[2].type()"},
      {3, YUV420, {y8, cv::Mat(10, 14, CV_8UC1), c8}, false, "src[0].cols != 2 * src[1].cols"},
      {3, YUV420, {y8, cv::Mat(11, 15, CV_8UC1), c8}, false, "src[0].rows != 2 * src[1].rows"},
      {3, YUV420, {y8, c8, cv::Mat(10, 14, CV_8UC1)}, false, "src[1].size() != src[2].size()"},
      {3, YUV420, {y8, c8, c8}, true, "dst.type() != CV_8UC3"},
  };
  // The expected messages are the texts of the failed conditions, so rewording a condition in the
  // sampler, even to an equal one, means changing its case here.
  for (const Case& c : cases) {
    // Copies of a cv::Mat share their pixels, so the shared destination is cloned; a stray write
    // in one case would otherwise carry over to the next.
    cv::Mat dst = c.wrong_dst ? wrong_dst.clone() : Strip(7);
    const cv::Mat before = dst.clone();
    CaptureStderr();
    // The plane count is a template argument, so the run-time count has to choose among three
    // instantiations.
    const aError err = c.planes == 1 ? InterpRemapToBGR<1>(c.format, VIDEO, BT601, c.src, map, dst)
                       : c.planes == 2
                           ? InterpRemapToBGR<2>(c.format, VIDEO, BT601, c.src, map, dst)
                           : InterpRemapToBGR<3>(c.format, VIDEO, BT601, c.src, map, dst);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, kErrInvalidParam) << c.message;
    EXPECT_EQ(err.message, c.message);
    EXPECT_NE(log.find(std::string("lumo: InterpRemapToBGR: ") + c.message), std::string::npos)
        << log;
    // A refusal must come before the first write, so the destination has to be byte for byte what
    // it was.
    EXPECT_EQ(cv::norm(dst.reshape(1), before.reshape(1), cv::NORM_INF), 0) << c.message;
  }
  // Empty planes of the right types pass the checks and write nothing.
  cv::Mat dst = Strip(7);
  // Zero sizes satisfy the 2:1 rules, as 0 = 2 · 0. The samplers then find planes without pixels
  // and leave the strip as it was.
  ASSERT_EQ(InterpRemapToBGR<2>(NV12, VIDEO, BT601,
                                {cv::Mat(0, 0, CV_8UC1), cv::Mat(0, 0, CV_8UC2)}, map, dst)
                .code,
            0);
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 7), 0);
}

// An NV12 pixel buffer holding the given planes.
CVPixelBufferRef Nv12Buffer(const cv::Mat& luma, const cv::Mat& chroma) {
  // The caller owns the returned buffer and must release it. The creation check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value; callers test for null
  // themselves.
  CVPixelBufferRef buffer = nullptr;
  EXPECT_EQ(CVPixelBufferCreate(nullptr, luma.cols, luma.rows,
                                kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &buffer),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(buffer, 0);
  const cv::Mat* planes[] = {&luma, &chroma};
  for (size_t p = 0; p < 2; ++p) {
    // CoreVideo may pad its rows, so the view takes the buffer's own bytes per row as its step.
    // The view must match the plane in size and type: otherwise copyTo would allocate new memory
    // and the buffer would stay unfilled.
    cv::Mat view(static_cast<int>(CVPixelBufferGetHeightOfPlane(buffer, p)),
                 static_cast<int>(CVPixelBufferGetWidthOfPlane(buffer, p)), planes[p]->type(),
                 CVPixelBufferGetBaseAddressOfPlane(buffer, p),
                 CVPixelBufferGetBytesPerRowOfPlane(buffer, p));
    planes[p]->copyTo(view);
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

// True when the buffer holds exactly the one lock the test took: the call balanced its own.
bool OnlyTheTestsLockLeft(CVPixelBufferRef buffer) {
  // The first unlock gives back the test's lock and fails if the call released one too many; the
  // second must fail, and succeeds if the call left one behind. After a true result the buffer is
  // unlocked, so the test must lock it again before the next check.
  const bool one = CVPixelBufferUnlockBaseAddress(buffer, 0) == kCVReturnSuccess;
  const bool none_more = CVPixelBufferUnlockBaseAddress(buffer, 0) != kCVReturnSuccess;
  return one && none_more;
}

TEST(CVPixelBufYUV420InnerInterp, ReadsLikeTheMatFormAndBalancesItsLocks) {
  const cv::Mat bgr = SmoothBgr(128, 96);
  cv::Mat luma, chroma;
  Nv12Of(bgr, luma, chroma);
  CVPixelBufferRef buffer = Nv12Buffer(luma, chroma);
  ASSERT_NE(buffer, nullptr);
  const cv::Mat map = BandMap(200);
  // The same buffer is read with both ranges although its pixel format says video range: the
  // arguments decide the conversion, not the buffer. Both paths see identical bytes, so the
  // difference must be exactly 0.
  for (eColorRange range : {VIDEO, FULL}) {
    for (eYuvEnc encode : {BT601, BT709}) {
      cv::Mat from_mats = Strip(0), from_buffer = Strip(0);
      ASSERT_EQ(InterpRemapToBGR<2>(NV12, range, encode, {luma, chroma}, map, from_mats).code, 0);
      CVPixelBufferLockBaseAddress(buffer, 0);
      ASSERT_EQ(CVPixelBufYUV420InnerInterp(buffer, NV12, range, encode, from_buffer, map).code, 0);
      EXPECT_TRUE(OnlyTheTestsLockLeft(buffer));
      EXPECT_EQ(cv::norm(from_mats, from_buffer, cv::NORM_INF), 0) << range << encode;
    }
  }
  // A map of the strip's own size is read pixel for pixel.
  cv::Mat direct_map(16, 800, CV_32FC2, cv::Scalar(0.5, 0.5));
  // One entry looks near the bottom-right corner, its neighbours at the centre. Interpolation
  // between map entries would spread the corner's colour to columns 4 or 6; reading entry for
  // entry keeps it in column 5.
  direct_map.at<cv::Vec2f>(3, 5) = cv::Vec2f(0.999f, 0.999f);
  cv::Mat direct = Strip(0);
  // The test holds no lock here, so the call depends on the one it takes itself.
  ASSERT_EQ(CVPixelBufYUV420InnerInterp(buffer, NV12, FULL, BT601, direct, direct_map).code, 0);
  EXPECT_NE(direct.at<cv::Vec3b>(3, 5), direct.at<cv::Vec3b>(3, 6));
  EXPECT_EQ(direct.at<cv::Vec3b>(3, 4), direct.at<cv::Vec3b>(3, 6));

  // The refusals, and their locks.
  cv::Mat wrong(16, 800, CV_8UC1);
  CVPixelBufferLockBaseAddress(buffer, 0);
  CaptureStderr();
  // The early return has to give back its lock as well, which the check after it confirms.
  aError err = CVPixelBufYUV420InnerInterp(buffer, NV12, FULL, BT601, wrong, map);
  std::string log = GetCapturedStderr();
  EXPECT_EQ(err.message, "dst.type() != CV_8UC3");
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_NE(log.find("lumo: CVPixelBufYUV420InnerInterp: dst.type() != CV_8UC3"),
            std::string::npos);
  EXPECT_TRUE(OnlyTheTestsLockLeft(buffer));
  CVPixelBufferRelease(buffer);

  // A one-plane buffer has no planes to read.
  CVPixelBufferRef packed = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_32BGRA, nullptr, &packed),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(packed, 0);
  cv::Mat dst = Strip(7);
  CaptureStderr();
  // The plane getters return 0 for a buffer that is not planar, so the product in the guard is 0,
  // whatever format the caller names.
  err = CVPixelBufYUV420InnerInterp(packed, NV12, FULL, BT601, dst, map);
  log = GetCapturedStderr();
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_EQ(err.message, "0 == luma_width * luma_height * luma_row_bytes");
  EXPECT_TRUE(OnlyTheTestsLockLeft(packed));
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 7), 0);
  CVPixelBufferRelease(packed);
}

TEST(CVPixelBufYUV420InnerInterp, NoBufferIsRefused) {
  cv::Mat dst = Strip(7);
  // Without a buffer the plane sizes come out as 0 too, so the refusal has the same code and
  // message as for a one-plane buffer, and the strip stays unwritten.
  const aError err = CVPixelBufYUV420InnerInterp(nullptr, NV12, FULL, BT601, dst, BandMap(64));
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_EQ(err.message, "0 == luma_width * luma_height * luma_row_bytes");
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 7), 0);
}

}  // namespace
}  // namespace lumo
