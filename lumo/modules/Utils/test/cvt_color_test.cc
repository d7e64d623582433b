/*
 * Checks the picture conversions from the outside: the dispatcher ConvertImageFormat, the typed
 * entry points behind it, and the selectors that look up a kernel by matrix and value range. Most
 * tests build a one-colour or seeded random Mat, convert it, and compare the result with a worked
 * table, with cv::cvtColor, or with the same conversion into separate memory. Failure tests run
 * the call through CaptureLog and look at the code, the message, the log record and often the
 * destination. Expected arrays are indexed by the numeric values of eYuvEnc and eColorRange, so
 * those values must stay 0 and 1.
 */
#include "Utils/cvt_color.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Pairs what a call returned with what it wrote to stderr, because the two texts often differ on
// purpose.
struct Logged {
  aError err;
  std::string log;
};
// Runs the call inside one stderr capture. GoogleTest allows a single such capture at a time, so
// the callable must not start one of its own.
Logged CaptureLog(const std::function<aError()>& call) {
  CaptureStderr();
  Logged out;
  out.err = call();
  out.log = GetCapturedStderr();
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The fixed seed makes a picture repeatable from run to run. The upper bound is exclusive, so
// 8-bit samples cover 0 to 255.
cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Samples of m that differ from the colour s (every channel compared).
int CountDifferent(const cv::Mat& m, const cv::Scalar& s) {
  // The comparison gives a mask with as many channels as m, and countNonZero takes one channel
  // only, hence the reshape. The result counts samples, so one pixel wrong in all three channels
  // adds 3.
  return cv::countNonZero(cv::Mat(m != cv::Mat(m.size(), m.type(), s)).reshape(1));
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are settled first because the element-wise comparison below needs matching
  // matrices; a mismatch becomes a plain false instead of an OpenCV exception.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// An RGB-family Mat of one colour given as R, G, B.
cv::Mat RgbColour(ePixelFormat format, int rows, int cols, int r, int g, int b) {
  // Alpha is 77 for the 4-channel formats, so a source alpha carried into a result would stand out
  // from 255. With 3 channels the fourth scalar element goes unused.
  const int cn = (format == BGRA32 || format == RGBA32) ? 4 : 3;
  const bool rgb_order = format == RGB24 || format == RGBA32;
  const cv::Scalar s = rgb_order ? cv::Scalar(r, g, b, 77) : cv::Scalar(b, g, r, 77);
  return cv::Mat(rows, cols, CV_8UC(cn), s);
}

// A 4:2:0 Mat of one YUV colour.
cv::Mat Yuv420Colour(ePixelFormat format, int h, int w, int y, int u, int v) {
  // Height and width must be even. A 66 x 4 picture takes 6 rows: 4 of luma and 2 holding 132
  // chroma bytes, 66 each for U and V.
  cv::Mat m(h * 3 / 2, w, CV_8UC1);
  m.rowRange(0, h).setTo(y);
  // The loop runs across row ends through this one pointer, which works because a freshly
  // allocated Mat has no padding between rows.
  uint8_t* c = m.ptr(h);
  const size_t quarter = static_cast<size_t>(h) * w / 4;
  for (size_t i = 0; i < quarter; ++i) {
    // Only NV12 gets interleaved pairs. Every other format value is laid out as U plane then V
    // plane, so this helper cannot build YV12 or NV21 input.
    if (format == NV12) {
      c[2 * i] = static_cast<uint8_t>(u);
      c[2 * i + 1] = static_cast<uint8_t>(v);
    } else {
      c[i] = static_cast<uint8_t>(u);
      c[quarter + i] = static_cast<uint8_t>(v);
    }
  }
  return m;
}

// Samples of m further than tol from s.
int CountFarFrom(const cv::Mat& m, const cv::Scalar& s, int tol) {
  cv::Mat diff;
  // absdiff takes the distance without unsigned wrap-around: 3 against 5 gives 2, not 254.
  cv::absdiff(m, cv::Mat(m.size(), m.type(), s), diff);
  return cv::countNonZero(cv::Mat(diff.reshape(1) > tol));
}

// Every pixel of an RGB-family Mat is R, G, B within tol (and alpha 255 with 4 channels).
::testing::AssertionResult AllRgb(const cv::Mat& m, ePixelFormat format, int r, int g, int b,
                                  int tol = 0) {
  // bidx is the position of blue, and bidx ^ 2 that of red: 2 gives 0 for the RGB orders, 0 gives
  // 2 for the BGR orders. Green is at 1 in both.
  const int bidx = (format == RGB24 || format == RGBA32) ? 2 : 0;
  const int cn = m.channels();
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const uint8_t* p = m.ptr(y) + x * cn;
      // Alpha gets no tolerance: a 4-channel result must be fully opaque even where the colours
      // may be off by one.
      const bool alpha_ok = cn == 3 || p[3] == 255;
      if (std::abs(p[bidx ^ 2] - r) > tol || std::abs(p[1] - g) > tol ||
          std::abs(p[bidx] - b) > tol || !alpha_ok) {
        // Stops at the first bad pixel and names its position, which tells a fault in the vector
        // blocks (small x) from one in the tail at the right edge.
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int(p[bidx ^ 2]) << ", " << int(p[1])
               << ", " << int(p[bidx]) << (cn == 4 ? ", a " : "")
               << (cn == 4 ? std::to_string(p[3]) : "");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Y, U, V of every sample of a 4:2:0 result of h rows, within tol.
::testing::AssertionResult AllYuv420(const cv::Mat& m, ePixelFormat format, int h, int y, int u,
                                     int v, int tol = 0) {
  const int w = m.cols;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      if (std::abs(m.at<uint8_t>(r, x) - y) > tol)
        return ::testing::AssertionFailure()
               << "Y(" << x << ", " << r << ") is " << int(m.at<uint8_t>(r, x));
  // Chroma is read straight through from row h, so m must be continuous, as a newly allocated
  // result is. Passing a padded view here would compare the wrong bytes.
  const uint8_t* c = m.ptr(h);
  const size_t quarter = static_cast<size_t>(h) * w / 4;
  for (size_t i = 0; i < quarter; ++i) {
    // The branches mirror Yuv420Colour: pairs for NV12, otherwise two planes that lie one quarter
    // apart.
    const int cu = format == NV12 ? c[2 * i] : c[i];
    const int cv = format == NV12 ? c[2 * i + 1] : c[quarter + i];
    if (std::abs(cu - u) > tol || std::abs(cv - v) > tol)
      return ::testing::AssertionFailure() << "chroma " << i << " is " << cu << ", " << cv;
  }
  return ::testing::AssertionSuccess();
}

const eYuvEnc kEncs[] = {BT601, BT709};
const eColorRange kRanges[] = {FULL, VIDEO};
const ePixelFormat kRgbFormats[] = {RGB24, BGR24, BGRA32, RGBA32};

// ---- dispatcher ----

TEST(ConvertImageFormat, EmptySourceGivesInvalidParamAndEmptyDestinationWithoutLog) {
  for (ePixelFormat to : {BGR24, NV12}) {
    // The destination starts non-empty so that the later empty() check proves it was released
    // rather than never touched.
    cv::Mat dst(4, 4, CV_8UC3, cv::Scalar::all(9));
    const Logged r =
        CaptureLog([&] { return ConvertImageFormat(cv::Mat(), BGR24, to, dst, false); });
    EXPECT_EQ(r.err.code, -10);
    EXPECT_EQ(r.err.message, "");
    EXPECT_EQ(r.err.module, "lumo");
    EXPECT_TRUE(dst.empty());
    // An empty source is reported through the code alone, unlike the guard failures further down,
    // which leave a record.
    EXPECT_EQ(r.log, "");
  }
  // Eight columns but no rows still counts as empty to the dispatcher.
  cv::Mat zero_rows(0, 8, CV_8UC3), dst(2, 2, CV_8UC3);
  EXPECT_EQ(ConvertImageFormat(zero_rows, BGR24, RGB24, dst, false).code, -10);
  EXPECT_TRUE(dst.empty());
}

TEST(ConvertImageFormat, EqualFormatsShareOrCopy) {
  // Equal formats are settled before the format or layout is examined: 42 is no enumerator, and a
  // three-channel 6 x 8 Mat is no YV12 picture, yet both succeed.
  for (ePixelFormat f : {BGR24, YV12, NV21, static_cast<ePixelFormat>(42)}) {
    const cv::Mat src = RandomMat(6, 8, CV_8UC3, 1);
    cv::Mat shared, copied;
    EXPECT_EQ(ConvertImageFormat(src, f, f, shared, false).code, 0);
    // The same data pointer means only the header was handed over, so later writes through either
    // Mat are seen by both.
    EXPECT_EQ(shared.data, src.data);
    EXPECT_EQ(ConvertImageFormat(src, f, f, copied, true).code, 0);
    EXPECT_NE(copied.data, src.data);
    EXPECT_TRUE(SameBytes(copied, src));
  }
  // A destination that already shares the source's pixels still gets its own copy.
  const cv::Mat src = RandomMat(6, 8, CV_8UC3, 2);
  // This copies the header only. The destination thus already has the right size, type and
  // contents, and must still be moved to a buffer of its own when a copy is asked for.
  cv::Mat dst = src;
  EXPECT_EQ(ConvertImageFormat(src, BGR24, BGR24, dst, true).code, 0);
  EXPECT_NE(dst.data, src.data);
  EXPECT_TRUE(SameBytes(dst, src));
}

TEST(ConvertImageFormat, UnsupportedPairsLogBothNamesAndLeaveDestination) {
  struct Case {
    int from, to;
    const char* log;
  };
  // Covers the formats with no conversion, pairs within the YUV family, grey to YUV, and the
  // values 0 and 11 just outside the enumeration, which print as UNKNOWN.
  const Case cases[] = {
      {YV12, RGB24, "Convert from YV12 to RGB24 is not support."},
      {BGR24, YV12, "Convert from BGR24 to YV12 is not support."},
      {NV21, BGR24, "Convert from NV21 to BGR24 is not support."},
      {RGBA32, NV21, "Convert from RGBA32 to NV21 is not support."},
      {YUV444, GRAY, "Convert from YUV444 to GRAY is not support."},
      {GRAY, NV12, "Convert from GRAY to NV12 is not support."},
      {GRAY, YUV444, "Convert from GRAY to YUV444 is not support."},
      {YUV420, NV12, "Convert from YUV420 to NV12 is not support."},
      {NV12, YUV444, "Convert from NV12 to YUV444 is not support."},
      {YUV444, YUV420, "Convert from YUV444 to YUV420 is not support."},
      {0, BGR24, "Convert from UNKNOWN to BGR24 is not support."},
      {BGR24, 11, "Convert from BGR24 to UNKNOWN is not support."},
  };
  const cv::Mat src = RandomMat(6, 8, CV_8UC3, 3);
  for (const Case& c : cases) {
    // A small Mat of a known value, whose address and contents must both survive the refusal.
    cv::Mat dst(3, 3, CV_8UC1, cv::Scalar(5));
    const uint8_t* before = dst.data;
    const Logged r = CaptureLog([&] {
      return ConvertImageFormat(src, static_cast<ePixelFormat>(c.from),
                                static_cast<ePixelFormat>(c.to), dst, false);
    });
    EXPECT_EQ(r.err.code, -3) << c.log;
    EXPECT_EQ(r.err.message, "");
    EXPECT_TRUE(Contains(r.log, std::string(" ") + c.log + "\n")) << r.log;
    // This record carries the bare sentence, without the "lumo: " prefix that the guard records
    // have.
    EXPECT_FALSE(Contains(r.log, "lumo: " + std::string(c.log)));
    EXPECT_EQ(dst.data, before);
    EXPECT_EQ(dst.at<uint8_t>(1, 1), 5);
  }
}

TEST(ConvertImageFormat, ChannelOrderGreyAndExpansionGoThroughOpenCV) {
  struct Case {
    ePixelFormat from, to;
    int src_type, code;
  };
  // The last column is the number of the cv::cvtColor code. Swapping red and blue is its own
  // inverse, so mirrored pairs share a number: 4 serves RGB24 to BGR24 and back, and 2 serves both
  // RGB24 to BGRA32 and BGR24 to RGBA32.
  const Case cases[] = {
      {RGB24, BGR24, CV_8UC3, 4},  {RGB24, BGRA32, CV_8UC3, 2}, {RGB24, RGBA32, CV_8UC3, 0},
      {BGR24, RGB24, CV_8UC3, 4},  {BGR24, BGRA32, CV_8UC3, 0}, {BGR24, RGBA32, CV_8UC3, 2},
      {BGRA32, RGB24, CV_8UC4, 3}, {BGRA32, BGR24, CV_8UC4, 1}, {BGRA32, RGBA32, CV_8UC4, 5},
      {RGBA32, RGB24, CV_8UC4, 1}, {RGBA32, BGR24, CV_8UC4, 3}, {RGBA32, BGRA32, CV_8UC4, 5},
      {GRAY, RGB24, CV_8UC1, 8},   {GRAY, BGR24, CV_8UC1, 8},   {GRAY, BGRA32, CV_8UC1, 9},
      {GRAY, RGBA32, CV_8UC1, 9},  {RGB24, GRAY, CV_8UC3, 7},   {BGR24, GRAY, CV_8UC3, 6},
      {BGRA32, GRAY, CV_8UC4, 10}, {RGBA32, GRAY, CV_8UC4, 11},
  };
  for (const Case& c : cases) {
    const cv::Mat src = RandomMat(6, 10, c.src_type, 4);
    cv::Mat dst, want;
    ASSERT_EQ(ConvertImageFormat(src, c.from, c.to, dst, false).code, 0) << c.code;
    // A channel count of 0 lets OpenCV derive it from the code.
    cv::cvtColor(src, want, c.code, 0);
    EXPECT_TRUE(SameBytes(dst, want)) << PixelFormat2Str(c.from) << " to " << PixelFormat2Str(c.to);
  }
}

TEST(ConvertImageFormat, YuvToGreyIsTheLumaPlane) {
  for (ePixelFormat from : {YUV420, NV12}) {
    // Twelve rows hold an 8-row picture: 8 rows of luma and 4 rows' worth of chroma, which must
    // not appear in the grey result.
    const cv::Mat src = RandomMat(12, 8, CV_8UC1, 5);
    cv::Mat dst;
    ASSERT_EQ(ConvertImageFormat(src, from, GRAY, dst, false).code, 0);
    EXPECT_TRUE(SameBytes(dst, src.rowRange(0, 8)));
  }
}

TEST(ConvertImageFormat, GreyRuleUsesOpenCVOnlyForBt601Full) {
  // Pure red separates the two matrices clearly: its BT.709 luma is 0.2126 x 255 = 54.2, stored as
  // 54, while BT.601 gives 76.
  const cv::Mat red = RgbColour(BGR24, 4, 20, 255, 0, 0);
  cv::Mat dst, want;
  ASSERT_EQ(ConvertImageFormat(red, BGR24, GRAY, dst, false, FULL, BT601).code, 0);
  cv::cvtColor(red, want, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(SameBytes(dst, want));

  ASSERT_EQ(ConvertImageFormat(red, BGR24, GRAY, dst, false, FULL, BT709).code, 0);
  EXPECT_EQ(cv::countNonZero(dst != 54), 0);

  // There is no video-range grey kernel for either matrix, so the lookup fails with -2. The entry
  // point logs the condition first, then the dispatcher logs the returned error, which makes two
  // records.
  for (eYuvEnc enc : kEncs) {
    const Logged r =
        CaptureLog([&] { return ConvertImageFormat(red, BGR24, GRAY, dst, false, VIDEO, enc); });
    EXPECT_EQ(r.err.code, -2);
    EXPECT_EQ(r.err.message, "!cvt_fun");
    EXPECT_TRUE(Contains(r.log, "lumo: ConvertRGBtoGRAY: !cvt_fun\n")) << r.log;
    EXPECT_TRUE(Contains(r.log, "lumo: -2:not implement !cvt_fun\n")) << r.log;
  }
}

// BT.601 full-range grey is cv::cvtColor's, byte for byte, for every RGB-family format and width
// (single pixels, odd widths, widths short of a vector block or past one), on continuous
// pictures, on views with padded rows and converted in place. Pixels of other depths still go to
// OpenCV and come back in their depth.
TEST(ConvertImageFormat, Bt601FullGreyIsOpenCVsGrey) {
  struct Format {
    ePixelFormat format;
    int type, code;
  };
  const Format formats[] = {{RGB24, CV_8UC3, cv::COLOR_RGB2GRAY},
                            {BGR24, CV_8UC3, cv::COLOR_BGR2GRAY},
                            {BGRA32, CV_8UC4, cv::COLOR_BGRA2GRAY},
                            {RGBA32, CV_8UC4, cv::COLOR_RGBA2GRAY}};
  for (const Format& f : formats) {
    for (int w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 34, 35, 63, 66, 97, 801}) {
      for (int h : {1, 3}) {
        // The parent is 2 rows and 5 columns larger than the picture, which leaves room for the
        // view at (3, 1) and gives the views padded rows.
        const cv::Mat whole = RandomMat(h + 2, w + 5, f.type, 100 + w);
        const cv::Mat shapes[] = {whole(cv::Rect(0, 0, w, h)).clone(), whole(cv::Rect(0, 0, w, h)),
                                  whole(cv::Rect(3, 1, w, h))};
        for (const cv::Mat& src : shapes) {
          // A single-row view counts as continuous in OpenCV, so with h equal to 1 the label lacks
          // "view" even for the second and third shapes.
          const std::string what = PixelFormat2Str(f.format) + " " +
                                   std::to_string(w) + " x " + std::to_string(h) +
                                   (src.isContinuous() ? "" : " view");
          cv::Mat dst, want;
          cv::cvtColor(src, want, f.code);
          ASSERT_EQ(ConvertImageFormat(src, f.format, GRAY, dst, false, FULL, BT601).code, 0);
          EXPECT_TRUE(SameBytes(dst, want)) << what;
          // A clone is used so that src stays intact for the remaining checks.
          cv::Mat in_place = src.clone();
          ASSERT_EQ(ConvertImageFormat(in_place, f.format, GRAY, in_place, false).code, 0);
          EXPECT_TRUE(SameBytes(in_place, want)) << what << " in place";
        }
      }
    }
  }
  for (int type : {CV_16UC3, CV_32FC4}) {
    cv::Mat src(4, 9, type);
    cv::randu(src, 0, 200);
    cv::Mat dst, want;
    cv::cvtColor(src, want, type == CV_16UC3 ? cv::COLOR_BGR2GRAY : cv::COLOR_RGBA2GRAY);
    ASSERT_EQ(
        ConvertImageFormat(src, type == CV_16UC3 ? BGR24 : RGBA32, GRAY, dst, false).code, 0);
    EXPECT_TRUE(SameBytes(dst, want)) << type;
  }
}

// ---- guards of the typed entry points ----

TEST(ConvertImageFormat, GuardsReportTheConditionText) {
  struct Case {
    std::function<aError(cv::Mat&)> call;
    int code;
    std::string message;
    std::string entry;  // the operation that logs "lumo: <entry>: <message>"
  };
  const std::string k420 = "ConvertRGBtoYUV420", k420r = "ConvertYUV420toRGB",
                    k444 = "ConvertRGBtoYUV444", k444r = "ConvertYUV444toRGB",
                    kGrey = "ConvertRGBtoGRAY";
  const std::string layout = "(src.cols & 1) || (src.rows & 1)";
  // These strings are the guards' conditions as the preprocessor spells them, so rewording a
  // condition in the entry points, even without changing its meaning, breaks the match.
  const std::string cn3 =
      "(ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3)";
  const std::string cn4 =
      "(ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != "
      "4)";
  // c3, c4 and g are well-formed 8-bit pictures that fail only when declared as something else.
  // deep has three channels but 16-bit samples, so it gets past the channel guards and reaches the
  // depth guard.
  const cv::Mat c3 = RandomMat(4, 6, CV_8UC3, 6), c4 = RandomMat(4, 6, CV_8UC4, 6);
  const cv::Mat g = RandomMat(6, 6, CV_8UC1, 6), deep(4, 6, CV_16UC3, cv::Scalar::all(1));
  const Case cases[] = {
      {[&](cv::Mat& d) { return ConvertImageFormat(RandomMat(4, 5, CV_8UC3, 1), RGB24, NV12, d); },
       -10, layout, k420},
      {[&](cv::Mat& d) {
         return ConvertImageFormat(RandomMat(5, 4, CV_8UC3, 1), BGR24, YUV420, d);
       },
       -10, layout, k420},
      {[&](cv::Mat& d) { return ConvertImageFormat(c3, BGRA32, YUV420, d); }, -10, cn4, k420},
      {[&](cv::Mat& d) { return ConvertImageFormat(c4, RGB24, NV12, d); }, -10, cn3, k420},
      {[&](cv::Mat& d) { return ConvertImageFormat(deep, BGR24, NV12, d); }, -3,
       "src.depth() != CV_8U", k420},
      {[&](cv::Mat& d) { return ConvertRGBtoYUV420(c3, d, BGR24, GRAY, FULL, BT601); }, -10,
       "ePixelFormat::YUV420 != dst_format && ePixelFormat::NV12 != dst_format", k420},
      {[&](cv::Mat& d) { return ConvertImageFormat(c3, BGR24, NV12, d, false, FULL, eYuvEnc(2)); },
       -2, "!cvt_fun", k420},
      {[&](cv::Mat& d) {
         // Seven rows cannot be split into two parts luma and one part chroma.
         return ConvertImageFormat(RandomMat(7, 6, CV_8UC1, 1), YUV420, RGB24, d);
       },
       -10, "(src.cols & 1) || (src.rows % 3 != 0)", k420r},
      {[&](cv::Mat& d) { return ConvertImageFormat(RandomMat(6, 5, CV_8UC1, 1), NV12, RGB24, d); },
       -10, "(src.cols & 1) || (src.rows % 3 != 0)", k420r},
      {[&](cv::Mat& d) {
         // 6 x 4 satisfies the layout rule, so the channel guard is the one that fires.
         return ConvertImageFormat(RandomMat(6, 4, CV_8UC3, 1), YUV420, BGR24, d);
       },
       -10, "src.channels() != 1", k420r},
      {[&](cv::Mat& d) { return ConvertImageFormat(g, NV12, BGRA32, d, false, eColorRange(2)); },
       -2, "!cvt_fun", k420r},
      {[&](cv::Mat& d) { return ConvertImageFormat(c4, BGR24, YUV444, d); }, -10, cn3, k444},
      {[&](cv::Mat& d) { return ConvertImageFormat(c3, RGBA32, YUV444, d); }, -10, cn4, k444},
      {[&](cv::Mat& d) { return ConvertImageFormat(deep, RGB24, YUV444, d); }, -3,
       "src.depth() != CV_8U", k444},
      {[&](cv::Mat& d) {
         // Everything about the picture is right here; only the matrix value 2 has no kernel.
         return ConvertImageFormat(c3, RGB24, YUV444, d, false, FULL, eYuvEnc(2));
       },
       -2, "!cvt_fun", k444},
      {[&](cv::Mat& d) { return ConvertImageFormat(g, YUV444, BGR24, d); }, -10,
       "src.channels() != 3", k444r},
      {[&](cv::Mat& d) { return ConvertImageFormat(deep, YUV444, BGR24, d); }, -3,
       "src.depth() != CV_8U", k444r},
      {[&](cv::Mat& d) { return ConvertImageFormat(c3, YUV444, RGB24, d, false, eColorRange(2)); },
       -2, "!cvt_fun", k444r},
      {[&](cv::Mat& d) { return ConvertImageFormat(c4, BGR24, GRAY, d, false, FULL, BT709); }, -10,
       cn3, kGrey},
      {[&](cv::Mat& d) { return ConvertImageFormat(deep, BGR24, GRAY, d, false, FULL, BT709); }, -3,
       "src.depth() != CV_8U", kGrey},
      // The kernels read 3 or 4 bytes per pixel; other channel counts never reach them.
      {[&](cv::Mat& d) { return ConvertRGBtoYUV444(g, d, GRAY, YUV444, FULL, BT601); }, -10,
       "rgb_cn != 3 && rgb_cn != 4", k444},
      {[&](cv::Mat& d) { return ConvertRGBtoYUV420(g, d, YUV444, NV12, FULL, BT601); }, -10,
       "rgb_cn != 3 && rgb_cn != 4", k420},
  };
  for (const Case& c : cases) {
    // A fresh destination for each row, so no case inherits memory from the one before.
    cv::Mat dst;
    const Logged r = CaptureLog([&] { return c.call(dst); });
    EXPECT_EQ(r.err.code, c.code) << c.message;
    EXPECT_EQ(r.err.message, c.message);
    EXPECT_EQ(r.err.module, "lumo");
    // The entry name shows which operation refused the call, which the message alone would not
    // tell, as several share the same condition text.
    EXPECT_TRUE(Contains(r.log, "lumo: " + c.entry + ": " + c.message + "\n")) << r.log;
  }
}

TEST(ConvertImageFormat, DispatcherRelogsTheEntryPointError) {
  cv::Mat dst;
  const Logged r =
      CaptureLog([&] { return ConvertImageFormat(RandomMat(4, 5, CV_8UC3, 1), RGB24, NV12, dst); });
  const std::string entry = "lumo: ConvertRGBtoYUV420: (src.cols & 1) || (src.rows & 1)\n";
  const std::string again = "lumo: -10:invalid param (src.cols & 1) || (src.rows & 1)\n";
  ASSERT_TRUE(Contains(r.log, entry)) << r.log;
  ASSERT_TRUE(Contains(r.log, again)) << r.log;
  // The entry point must log before the dispatcher does, so that the log reads from the cause
  // outward.
  EXPECT_LT(r.log.find(entry), r.log.find(again));
}

TEST(ConvertImageFormat, FailedKernelLookupLeavesTheDestinationAllocated) {
  cv::Mat dst;
  // The destination is created before the kernel is looked up, so a caller who gets -2 may find a
  // Mat of the result's shape. For 4 x 6 input that is 4 x 3 / 2 = 6 rows of 6 single bytes; the
  // contents are not checked.
  ASSERT_EQ(
      ConvertRGBtoYUV420(RandomMat(4, 6, CV_8UC3, 1), dst, BGR24, NV12, FULL, eYuvEnc(5)).code, -2);
  EXPECT_EQ(dst.rows, 6);
  EXPECT_EQ(dst.cols, 6);
  EXPECT_EQ(dst.type(), CV_8UC1);
}

TEST(ConvertYUV420toRGB, OtherSourceFormatsAreUnsupportedWithTheirOwnRecord) {
  for (ePixelFormat from : {YV12, NV21, BGR24}) {
    cv::Mat dst;
    const Logged r = CaptureLog([&] {
      // Called directly because the dispatcher refuses these formats itself, with another message.
      return ConvertYUV420toRGB(RandomMat(6, 4, CV_8UC1, 1), dst, from, BGR24, FULL, BT601);
    });
    EXPECT_EQ(r.err.code, -3);
    EXPECT_EQ(r.err.message, "");
    const std::string want =
        " ConvertYUV420toRGB: unsupport format: " + PixelFormat2Str(from) + "\n";
    EXPECT_TRUE(Contains(r.log, want)) << r.log;
    // The record names the function without the "lumo:" prefix, so neither a guard nor the
    // dispatcher has written anything.
    EXPECT_FALSE(Contains(r.log, "lumo:")) << r.log;
  }
}

TEST(ConvertImageFormat, ZeroRowPictureThroughAnEntryPointSucceeds) {
  cv::Mat dst;
  // The typed entry points treat zero rows as a picture with nothing to do and return 0, whereas
  // the dispatcher answers -10 for the same input.
  EXPECT_EQ(ConvertRGBtoYUV444(cv::Mat(0, 4, CV_8UC3), dst, BGR24, YUV444, FULL, BT601).code, 0);
  EXPECT_EQ(dst.rows, 0);
  EXPECT_EQ(ConvertYUV420toRGB(cv::Mat(0, 4, CV_8UC1), dst, NV12, BGR24, VIDEO, BT709).code, 0);
}

TEST(Selectors, KeysOfEncodingAndRange) {
  // Collects every kernel pointer returned so far. A repeat would mean that two keys, or two
  // conversions, lead to the same function.
  std::vector<const void*> seen;
  auto check = [&](const void* f, bool want) {
    EXPECT_EQ(f != nullptr, want);
    if (f != nullptr) {
      for (const void* s : seen) EXPECT_NE(s, f);
      seen.push_back(f);
    }
  };
  for (int enc = 0; enc <= 2; ++enc) {
    for (int range = 0; range <= 2; ++range) {
      // Value 2 is one past the last enumerator of both types, and must give null whichever
      // argument it is in.
      const bool known = enc < 2 && range < 2;
      const eYuvEnc e = static_cast<eYuvEnc>(enc);
      const eColorRange r = static_cast<eColorRange>(range);
      check(reinterpret_cast<const void*>(GetRGBtoYUV420Fun(e, r)), known);
      check(reinterpret_cast<const void*>(GetRGBtoNV12Fun(e, r)), known);
      check(reinterpret_cast<const void*>(GetYUV420toRGBFun(e, r)), known);
      check(reinterpret_cast<const void*>(GetNV12toRGBFun(e, r)), known);
      check(reinterpret_cast<const void*>(GetRGBtoYUV444Fun(e, r)), known);
      check(reinterpret_cast<const void*>(GetYUV444toRGBFun(e, r)), known);
      // Grey exists for full range only, for both matrices.
      check(reinterpret_cast<const void*>(GetRGBtoGRAYFun(e, r)), known && range == FULL);
    }
  }
  // Six conversions times four known keys make 24, and the two grey kernels bring it to 26.
  EXPECT_EQ(seen.size(), 26u);
}

// ---- worked values ----

struct Worked {
  // The meaning depends on the table: R, G, B going in and Y, U, V coming out for kForward, the
  // reverse for kInverse.
  int in[3];
  int out[2][2][3];  // [enc][range]
};

// RGB -> Y, U, V; computed from the Q14 formulas. Video range gives them exactly; full range
// gives black, white, mid grey and the primaries (the first six rows) exactly, other colours
// within one.
const Worked kForward[] = {
    {{0, 0, 0}, {{{0, 128, 128}, {16, 128, 128}}, {{0, 128, 128}, {16, 128, 128}}}},
    {{255, 255, 255}, {{{255, 128, 128}, {235, 128, 128}}, {{255, 128, 128}, {235, 128, 128}}}},
    {{128, 128, 128}, {{{128, 128, 128}, {126, 128, 128}}, {{128, 128, 128}, {126, 128, 128}}}},
    {{255, 0, 0}, {{{76, 85, 255}, {81, 90, 240}}, {{54, 99, 255}, {63, 102, 240}}}},
    {{0, 255, 0}, {{{150, 43, 21}, {145, 54, 34}}, {{182, 30, 12}, {173, 41, 26}}}},
    {{0, 0, 255}, {{{29, 255, 107}, {41, 240, 110}}, {{18, 255, 117}, {32, 240, 117}}}},
    {{200, 100, 50}, {{{124, 86, 182}, {123, 91, 175}}, {{118, 91, 180}, {117, 96, 174}}}},
    {{17, 230, 99}, {{{151, 99, 32}, {146, 102, 44}}, {{175, 87, 28}, {167, 92, 39}}}},
    {{255, 255, 0}, {{{226, 0, 149}, {210, 16, 146}}, {{237, 0, 139}, {219, 16, 139}}}},
};

// Y, U, V -> R, G, B; computed from the Q14 formulas. 4:2:0 and video range give them exactly;
// full-range 4:4:4 gives neutral chroma exactly, other colours within one.
const Worked kInverse[] = {
    {{128, 128, 128}, {{{128, 128, 128}, {130, 130, 130}}, {{128, 128, 128}, {130, 130, 130}}}},
    {{81, 90, 240}, {{{238, 14, 14}, {254, 0, 0}}, {{255, 36, 10}, {255, 24, 0}}}},
    {{200, 0, 0}, {{{21, 255, 0}, {10, 255, 0}}, {{0, 255, 0}, {0, 255, 0}}}},
    {{128, 0, 255}, {{{255, 81, 0}, {255, 77, 0}}, {{255, 93, 0}, {255, 90, 0}}}},
    {{16, 128, 128}, {{{16, 16, 16}, {0, 0, 0}}, {{16, 16, 16}, {0, 0, 0}}}},
    {{235, 128, 128}, {{{235, 235, 235}, {255, 255, 255}}, {{235, 235, 235}, {255, 255, 255}}}},
    // Video luma below 16 counts as 16.
    {{10, 128, 255}, {{{188, 0, 10}, {203, 0, 0}}, {{210, 0, 10}, {228, 0, 0}}}},
    {{16, 128, 255}, {{{194, 0, 16}, {203, 0, 0}}, {{216, 0, 16}, {228, 0, 0}}}},
    {{41, 240, 110}, {{{16, 15, 239}, {0, 0, 255}}, {{13, 28, 249}, {0, 15, 255}}}},
    {{128, 0, 0}, {{{0, 255, 0}, {0, 255, 0}}, {{0, 212, 0}, {0, 226, 0}}}},
    {{128, 255, 255}, {{{255, 0, 255}, {255, 0, 255}}, {{255, 45, 255}, {255, 36, 255}}}},
    {{90, 60, 200}, {{{191, 62, 0}, {201, 54, 0}}, {{203, 69, 0}, {215, 62, 0}}}},
    {{250, 200, 30}, {{{113, 255, 255}, {116, 255, 255}}, {{96, 255, 255}, {97, 255, 255}}}},
};

// Width 66 runs the vector blocks and the per-pixel tail of every family.
constexpr int kW = 66, kH = 4;

TEST(WorkedValues, RgbToYuv420AndYuv444) {
  for (const Worked& w : kForward) {
    for (eYuvEnc enc : kEncs) {
      for (eColorRange range : kRanges) {
        // For 200, 100, 50 with BT.601 full range, luma is 0.299 x 200 + 0.587 x 100 + 0.114 x 50
        // = 124.2, so the table holds 124.
        const int* want = w.out[enc][range];
        // The pointer difference is the row number. Rows 0 to 5 must be exact in full range, so a
        // new row that is not exact has to go after them.
        const int tol = range == FULL && &w - kForward >= 6 ? 1 : 0;
        // One expectation serves all four formats, since channel order and alpha must not
        // influence the YUV result.
        for (ePixelFormat f : kRgbFormats) {
          const cv::Mat src = RgbColour(f, kH, kW, w.in[0], w.in[1], w.in[2]);
          for (ePixelFormat to : {YUV420, NV12}) {
            cv::Mat dst;
            ASSERT_EQ(ConvertImageFormat(src, f, to, dst, false, range, enc).code, 0);
            EXPECT_TRUE(AllYuv420(dst, to, kH, want[0], want[1], want[2], tol))
                << w.in[0] << "," << w.in[1] << "," << w.in[2] << " enc " << enc << " range "
                << range << " " << PixelFormat2Str(f) << " to " << PixelFormat2Str(to);
          }
          // 4:4:4 uses kernels of its own, yet for a one-colour picture it must agree with 4:2:0,
          // as no chroma is lost to subsampling.
          cv::Mat yuv;
          ASSERT_EQ(ConvertImageFormat(src, f, YUV444, yuv, false, range, enc).code, 0);
          EXPECT_EQ(CountFarFrom(yuv, cv::Scalar(want[0], want[1], want[2]), tol), 0)
              << w.in[0] << "," << w.in[1] << "," << w.in[2] << " enc " << enc << " range " << range
              << " " << PixelFormat2Str(f);
        }
      }
    }
  }
}

TEST(WorkedValues, Yuv420AndYuv444ToRgb) {
  for (const Worked& w : kInverse) {
    for (eYuvEnc enc : kEncs) {
      for (eColorRange range : kRanges) {
        const int* want = w.out[enc][range];
        // Neutral chroma adds nothing to the luma, so those rows must come out exact; the
        // allowance of one applies only to coloured full-range rows.
        const int tol444 = range == FULL && (w.in[1] != 128 || w.in[2] != 128) ? 1 : 0;
        for (ePixelFormat to : kRgbFormats) {
          for (ePixelFormat from : {YUV420, NV12}) {
            cv::Mat dst;
            // Example for 81, 90, 240 with BT.601: full range gives red 81 + 1.402 x 112 = 238;
            // video range gives 1.164 x 65 + 1.596 x 112 = 254.4, stored as 254.
            const cv::Mat src = Yuv420Colour(from, kH, kW, w.in[0], w.in[1], w.in[2]);
            ASSERT_EQ(ConvertImageFormat(src, from, to, dst, false, range, enc).code, 0);
            // The source has 6 rows, and the result must drop back to the 4 picture rows.
            EXPECT_EQ(dst.size(), cv::Size(kW, kH));
            EXPECT_TRUE(AllRgb(dst, to, want[0], want[1], want[2]))
                << w.in[0] << "," << w.in[1] << "," << w.in[2] << " enc " << enc << " range "
                << range << " " << PixelFormat2Str(from) << " to " << PixelFormat2Str(to);
          }
          cv::Mat dst;
          const cv::Mat src(kH, kW, CV_8UC3, cv::Scalar(w.in[0], w.in[1], w.in[2]));
          ASSERT_EQ(ConvertImageFormat(src, YUV444, to, dst, false, range, enc).code, 0);
          EXPECT_TRUE(AllRgb(dst, to, want[0], want[1], want[2], tol444))
              << w.in[0] << "," << w.in[1] << "," << w.in[2] << " enc " << enc << " range " << range
              << " YUV444 to " << PixelFormat2Str(to);
        }
      }
    }
  }
}

TEST(WorkedValues, GreyKernel) {
  struct Case {
    int r, g, b, bt601, bt709;
  };
  const Case cases[] = {{255, 0, 0, 76, 54},
                        {0, 0, 255, 29, 18},
                        {255, 255, 255, 255, 255},
                        {0, 255, 0, 150, 182},
                        {200, 100, 50, 124, 118}};
  for (const Case& c : cases) {
    for (ePixelFormat f : kRgbFormats) {
      // An odd width is allowed for grey, which has no chroma pairs, and 37 leaves pixels over
      // after blocks of 8, 16 or 32.
      const cv::Mat src = RgbColour(f, 3, 37, c.r, c.g, c.b);
      for (eYuvEnc enc : kEncs) {
        cv::Mat dst;
        // Goes to the entry point because the dispatcher answers BT.601 full range with OpenCV's
        // grey, which would leave that kernel untested.
        ASSERT_EQ(ConvertRGBtoGRAY(src, dst, f, GRAY, FULL, enc).code, 0);
        EXPECT_EQ(cv::countNonZero(dst != (enc == BT601 ? c.bt601 : c.bt709)), 0)
            << c.r << "," << c.g << "," << c.b << " " << PixelFormat2Str(f) << " enc " << enc;
      }
    }
  }
}

TEST(WorkedValues, RoundTripIsNotExact) {
  cv::Mat yuv, back;
  const cv::Mat red = RgbColour(RGB24, 2, 2, 255, 0, 0);
  ASSERT_EQ(ConvertImageFormat(red, RGB24, YUV444, yuv, false).code, 0);
  // The ideal V of pure red is 128 + 127.5 = 255.5, which a byte can only hold as 255. That lost
  // half step is what the way back cannot restore.
  EXPECT_EQ(yuv.at<cv::Vec3b>(0, 0), cv::Vec3b(76, 85, 255));
  ASSERT_EQ(ConvertImageFormat(yuv, YUV444, RGB24, back, false).code, 0);
  // Red returns as 76 + 1.402 x 127 = 254.05, hence 254 instead of 255.
  EXPECT_EQ(back.at<cv::Vec3b>(1, 1), cv::Vec3b(254, 0, 0));
}

TEST(WorkedValues, OnlyTheTopLeftPixelOfEachBlockFeedsChroma) {
  // Blocks of grey top-left pixels in a red picture, wide enough for the vector blocks.
  cv::Mat src = RgbColour(BGR24, 4, 64, 255, 0, 0);
  // Each 2 x 2 block now has one grey pixel and three red ones. Averaging the block would push V
  // well above 128, so neutral chroma everywhere proves that only the grey pixel was sampled.
  for (int y = 0; y < 4; y += 2)
    for (int x = 0; x < 64; x += 2) src.at<cv::Vec3b>(y, x) = cv::Vec3b(128, 128, 128);
  for (eYuvEnc enc : kEncs) {
    for (eColorRange range : kRanges) {
      for (ePixelFormat to : {YUV420, NV12}) {
        cv::Mat dst;
        ASSERT_EQ(ConvertImageFormat(src, BGR24, to, dst, false, range, enc).code, 0);
        // Four rows of luma are followed by two rows of chroma; being all 128, they can be checked
        // without regard to the layout.
        const cv::Mat chroma = dst.rowRange(4, 6);
        EXPECT_EQ(cv::countNonZero(chroma != 128), 0) << enc << range << to;
      }
    }
  }
}

TEST(WorkedValues, NV12ChromaPairIsUThenV) {
  // The same red as in the worked table, with its two chroma bytes exchanged. If the kernel read V
  // first, this picture would come out red and the next one would not.
  cv::Mat swapped = Yuv420Colour(NV12, 2, 2, 81, 240, 90), dst;
  ASSERT_EQ(ConvertImageFormat(swapped, NV12, RGB24, dst, false).code, 0);
  EXPECT_FALSE(AllRgb(dst, RGB24, 238, 14, 14));
  cv::Mat right = Yuv420Colour(NV12, 2, 2, 81, 90, 240);
  ASSERT_EQ(ConvertImageFormat(right, NV12, RGB24, dst, false).code, 0);
  EXPECT_TRUE(AllRgb(dst, RGB24, 238, 14, 14));
}

// ---- in place, overlap, views ----

TEST(ConvertImageFormat, InPlaceEqualsSeparateDestination) {
  struct Case {
    ePixelFormat from, to;
    int type, rows;
    eColorRange range;
  };
  // The mix matters. BGR24 to RGB24 keeps size and type, so the result could land on pixels still
  // to be read, whereas BGR24 to NV12 changes both and needs another buffer. Grey uses full range
  // because video range has no kernel. The 4:2:0 sources have 9 rows for a 6-row picture.
  const Case cases[] = {
      {BGR24, BGRA32, CV_8UC3, 6, VIDEO},  {BGR24, RGB24, CV_8UC3, 6, VIDEO},
      {BGR24, YUV444, CV_8UC3, 6, VIDEO},  {RGB24, NV12, CV_8UC3, 6, VIDEO},
      {BGRA32, YUV420, CV_8UC4, 6, VIDEO}, {YUV444, BGR24, CV_8UC3, 6, VIDEO},
      {NV12, BGR24, CV_8UC1, 9, VIDEO},    {YUV420, RGBA32, CV_8UC1, 9, VIDEO},
      {BGR24, GRAY, CV_8UC3, 6, FULL},
  };
  for (const Case& c : cases) {
    const cv::Mat original = RandomMat(c.rows, 40, c.type, 7);
    cv::Mat separate;
    ASSERT_EQ(ConvertImageFormat(original, c.from, c.to, separate, false, c.range, BT709).code, 0);
    cv::Mat m = original.clone();
    // The same Mat object is source and destination, so replacing its buffer must not release the
    // pixels before they have been read.
    ASSERT_EQ(ConvertImageFormat(m, c.from, c.to, m, false, c.range, BT709).code, 0);
    EXPECT_TRUE(SameBytes(m, separate))
        << PixelFormat2Str(c.from) << " to " << PixelFormat2Str(c.to);
  }
}

TEST(ConvertImageFormat, OverlappingViewIsConvertedThroughATemporary) {
  // dst is the source shifted down by one row inside one buffer.
  struct Case {
    ePixelFormat from, to;
  };
  for (const Case& c : {Case{BGR24, RGB24}, Case{BGR24, YUV444}, Case{YUV444, RGB24}}) {
    // Source and destination share 7 of their 8 rows. Result row 0 lies on source row 1, so
    // converting directly from top to bottom would destroy each source row just before its turn.
    cv::Mat buffer = RandomMat(9, 40, CV_8UC3, 8);
    cv::Mat src = buffer.rowRange(0, 8), dst = buffer.rowRange(1, 9);
    cv::Mat want;
    // The clone has memory of its own, which makes this the reference without overlap.
    ASSERT_EQ(ConvertImageFormat(src.clone(), c.from, c.to, want, false).code, 0);
    const uint8_t* dst_data = dst.data;
    ASSERT_EQ(ConvertImageFormat(src, c.from, c.to, dst, false).code, 0);
    // The view already has the result's size and type, so the outcome must be put there and not in
    // a new allocation that the parent buffer never sees.
    EXPECT_EQ(dst.data, dst_data) << "written into the caller's view";
    EXPECT_TRUE(SameBytes(dst, want)) << PixelFormat2Str(c.from) << " to " << PixelFormat2Str(c.to);
  }
  // The typed entry points too.
  cv::Mat buffer = RandomMat(9, 40, CV_8UC3, 9);
  cv::Mat src = buffer.rowRange(0, 8), dst = buffer.rowRange(1, 9), want;
  ASSERT_EQ(ConvertRGBtoYUV444(src.clone(), want, BGR24, YUV444, FULL, BT601).code, 0);
  // Called without the dispatcher, which shows that the entry point handles the overlap itself.
  ASSERT_EQ(ConvertRGBtoYUV444(src, dst, BGR24, YUV444, FULL, BT601).code, 0);
  EXPECT_TRUE(SameBytes(dst, want));
}

TEST(ConvertImageFormat, ResultIntoAViewLeavesTheBytesAroundItAlone) {
  cv::Mat canvas(10, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  // The view is 34 pixels wide in rows of 50, so whole-vector writes that ran past its right edge
  // would land in visible canvas bytes.
  cv::Mat view = canvas(cv::Rect(5, 2, 34, 6));
  const cv::Mat src = RandomMat(6, 34, CV_8UC4, 10);
  ASSERT_EQ(ConvertImageFormat(src, BGRA32, YUV444, view, false, VIDEO, BT601).code, 0);
  // Row 2 plus 5 pixels of 3 bytes is the view's own first byte, so the Mat was not reallocated.
  EXPECT_EQ(view.data, canvas.ptr(2) + 15);
  cv::Mat want;
  ASSERT_EQ(ConvertImageFormat(src, BGRA32, YUV444, want, false, VIDEO, BT601).code, 0);
  EXPECT_TRUE(SameBytes(view, want));
  cv::Mat outside = canvas.clone();
  want.copyTo(outside(cv::Rect(5, 2, 34, 6)));
  EXPECT_TRUE(SameBytes(canvas, outside));
  // With the view painted back to the canvas colour, only a byte written outside it could still
  // differ, so this count is what exposes stray writes.
  view.setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(CountDifferent(canvas, cv::Scalar(1, 2, 3)), 0);
}

TEST(ConvertImageFormat, PlanarChromaReachingPastTheBufferIsRefused) {
  // A planar view at the bottom right of its buffer: its V rows would run past the end.
  cv::Mat buffer(9, 12, CV_8UC1, cv::Scalar(128));
  // The view holds an 8 x 6 picture, and its last row ends on the buffer's last byte. Nothing is
  // left behind it for chroma rows that are spaced by the parent's wider step.
  cv::Mat view = buffer(cv::Rect(4, 0, 8, 9));
  cv::Mat dst;
  const Logged r = CaptureLog([&] { return ConvertImageFormat(view, YUV420, BGR24, dst, false); });
  EXPECT_EQ(r.err.code, -10);
  // The refusal has a text of its own, and no pixel beyond the buffer may be read to reach it.
  EXPECT_EQ(r.err.message, "chroma planes outside src buffer");
  // The same layout inside a larger buffer reads only bytes of that buffer.
  cv::Mat roomy(12, 12, CV_8UC1, cv::Scalar(128));
  // Here three spare rows follow the view, so the same chroma spacing stays within the allocation.
  EXPECT_EQ(ConvertImageFormat(roomy(cv::Rect(0, 0, 8, 9)), YUV420, BGR24, dst, false).code, 0);
}

TEST(ConvertImageFormat, OpenCVExceptionsBecomeOpenCVErrors) {
  struct Case {
    cv::Mat src;
    ePixelFormat from, to;
  };
  // The entry points' own guards do not turn these inputs away; OpenCV throws on them, and the
  // exception must come back as -80 instead of leaving the call.
  const Case cases[] = {
      {RandomMat(4, 4, CV_8UC2, 1), BGR24, RGB24},  // two channels declared as three
      {RandomMat(4, 4, CV_8UC2, 1), BGR24, GRAY},   // two channels
      {RandomMat(4, 4, CV_8UC3, 1), GRAY, BGRA32},  // three channels declared grey
      {RandomMat(5, 4, CV_8UC1, 1), NV12, GRAY},    // not a 4:2:0 height
  };
  for (const Case& c : cases) {
    cv::Mat dst;
    const Logged r =
        CaptureLog([&] { return ConvertImageFormat(c.src, c.from, c.to, dst, false); });
    EXPECT_EQ(r.err.code, -80) << PixelFormat2Str(c.from) << " to " << PixelFormat2Str(c.to);
    // The wording belongs to OpenCV and may change with its version, so the test asks only that
    // there is some.
    EXPECT_FALSE(r.err.message.empty());
    EXPECT_TRUE(Contains(r.log, "lumo: opencv error:")) << r.log;
  }
}

}  // namespace
}  // namespace lumo
