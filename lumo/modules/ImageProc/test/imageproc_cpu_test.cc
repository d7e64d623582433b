// The colour pass on the CPU: the slider formulas against references worked out here, the tone
// table's fixed points, the histogram against cv::calcHist, and the facade's dispatch and logs.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ImageProc/imageProc.h"
#include "ImageProc/imageProc_cpu.h"

namespace {

using Op = std::function<int(cv::InputArray, cv::InputOutputArray, int)>;

// Feeds seeded random images and hand-picked pixels through the colour operations and compares the
// results with a second calculation. The sliders() table wraps the operations under one signature,
// so the general rules (neutral copies, clamping past 100, unsupported types, refused containers)
// run as loops over it. Later tests check one formula at a time against a reference function or an
// OpenCV call. The seeds are fixed, so a failure repeats and tests that need particular pixels
// keep finding them.
cv::Mat randomImage(int type, int rows = 23, int cols = 37, uint64_t seed = 7) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  // The upper end of a uniform integer fill is exclusive, so 256 and 65536 are what let 255 and
  // 65535 appear.
  const double top = CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256;
  rng.fill(m, cv::RNG::UNIFORM, 0, top);
  return m;
}

// Gives the largest difference of a single channel value. cv::norm throws when size or type
// differ, so a wrong output shape fails a test too.
double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// Each slider operation with one value v driving it (both values for the two-value ones).
struct Slider {
  const char* name;
  Op op;
};
// Two-value operations get 0 for the value not under test. Other tests pick entries by these
// names, to skip 16-bit cases and to find the refusal cases, so a renamed entry has to be renamed
// there as well.
std::vector<Slider> sliders() {
  using namespace lumo::imageProc;
  return {
      {"brightness", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return brightnessConstrast(s, d, v, 0);
       }},
      {"contrast", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return brightnessConstrast(s, d, 0, v);
       }},
      {"tint", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return colortTintAndTemperature(s, d, v, 0);
       }},
      {"temperature", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return colortTintAndTemperature(s, d, 0, v);
       }},
      {"highlight", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return highlightAndShadow(s, d, v, 0);
       }},
      {"shadow", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return highlightAndShadow(s, d, 0, v);
       }},
      {"saturation", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return saturation(s, d, v);
       }},
      {"sharpness", [](cv::InputArray s, cv::InputOutputArray d, int v) {
         return unsharpMask(s, d, v);
       }},
  };
}

TEST(ColourSliders, NeutralValuesCopyAndBeyondHundredClamps) {
  const cv::Mat src = randomImage(CV_8UC3);
  for (const Slider& s : sliders()) {
    SCOPED_TRACE(s.name);
    // Starting from an empty destination shows that the operation allocates it with the source's
    // size and type.
    cv::Mat neutral;
    ASSERT_EQ(s.op(src, neutral, 0), 0);
    EXPECT_EQ(neutral.size(), src.size());
    EXPECT_EQ(neutral.type(), src.type());
    EXPECT_EQ(maxDiff(neutral, src), 0);
    for (int sign : {1, -1}) {
      cv::Mat hundred, beyond;
      ASSERT_EQ(s.op(src, hundred, 100 * sign), 0);
      ASSERT_EQ(s.op(src, beyond, 150 * sign), 0);
      EXPECT_EQ(maxDiff(hundred, beyond), 0) << "sign " << sign;
      // Without this check an operation that does nothing would pass the equality above by
      // returning two copies.
      EXPECT_GT(maxDiff(hundred, src), 0) << "sign " << sign;
    }
  }
}

// Types the loops cannot read (one channel would be read past its rows) keep the copy.
TEST(ColourSliders, NonBgr8TypesKeepTheCopy) {
  for (int type : {CV_8UC1, CV_8UC4, CV_16UC3, CV_32FC3}) {
    const cv::Mat src = randomImage(type == CV_32FC3 ? CV_8UC3 : type);
    cv::Mat in = src;
    if (type == CV_32FC3) src.convertTo(in, CV_32FC3);
    for (const Slider& s : sliders()) {
      // Brightness and contrast do process 16-bit BGR, so the copy rule does not hold for them
      // with this type.
      if (type == CV_16UC3 && std::string(s.name) == "brightness") continue;
      if (type == CV_16UC3 && std::string(s.name) == "contrast") continue;
      SCOPED_TRACE(std::string(s.name) + " type " + std::to_string(type));
      cv::Mat dst;
      // 60 is far from neutral, so an unchanged result comes from the type and not from the
      // slider.
      ASSERT_EQ(s.op(in, dst, 60), 0);
      EXPECT_EQ(maxDiff(dst, in), 0);
    }
  }
}

// Reference of the brightness and contrast slider, in double with round half to even.
template <typename T>
T brightnessRef(T v, double centre, int brightness, int contrast, double top) {
  // Contrast 100 gives f = 0.4 and a factor of 1 / 0.6, about 1.667, so an 8-bit 200 becomes 72.5
  // * 1.667 + 127.5 = 248.3 and is stored as 248. Contrast -100 gives the factor 0.6, and 200
  // becomes 171.
  const float f = static_cast<float>(contrast) / 100.f * 0.4f;
  const double factor = f >= 0.f ? 1.f / (1.f - f) : 1.f + f;
  // Brightness is added after the scaling, so contrast does not multiply it.
  const double r = std::nearbyint((v - centre) * factor + centre + brightness);
  return static_cast<T>(std::min(top, std::max(0.0, r)));
}

TEST(ColourSliders, BrightnessAndContrastIn8And16Bits) {
  struct Case {
    int brightness, contrast;
  };
  const Case cases[] = {{100, 0}, {-100, 0}, {0, 100}, {0, -100}, {37, -55}, {-20, 64}};
  const cv::Mat src8 = randomImage(CV_8UC3), src16 = randomImage(CV_16UC3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.brightness) + "/" + std::to_string(c.contrast));
    cv::Mat d8, d16;
    ASSERT_EQ(lumo::imageProc::brightnessConstrast(src8, d8, c.brightness, c.contrast), 0);
    ASSERT_EQ(lumo::imageProc::brightnessConstrast(src16, d16, c.brightness, c.contrast), 0);
    ASSERT_EQ(d16.type(), CV_16UC3);
    int bad8 = 0, bad16 = 0;
    // Walking the data as one flat run needs rows without padding, which holds for the source and
    // the freshly allocated results. Mismatches are counted so that a wrong formula gives one
    // message instead of thousands.
    for (size_t i = 0; i < src8.total() * 3; ++i) {
      bad8 += d8.data[i] != brightnessRef<uchar>(src8.data[i], 127.5, c.brightness, c.contrast, 255);
      const ushort v16 = reinterpret_cast<const ushort*>(src16.data)[i];
      bad16 += reinterpret_cast<const ushort*>(d16.data)[i] !=
               brightnessRef<ushort>(v16, 511.5, c.brightness, c.contrast, 65535);
    }
    EXPECT_EQ(bad8, 0);
    EXPECT_EQ(bad16, 0);
  }
  // Brightness 100 adds 100 levels and saturates at 255; 16-bit contrast pivots at 511.5.
  cv::Mat px(1, 2, CV_8UC3, cv::Scalar(10, 155, 200)), out;
  lumo::imageProc::brightnessConstrast(px, out, 100, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(110, 255, 255));
  // With the factor 1.667, 511 becomes 510.67 and 512 becomes 512.33, so both round back to
  // themselves, while 60000 is clipped. A pivot in the middle of the 16-bit range would push the
  // first two to 0.
  cv::Mat deep(1, 1, CV_16UC3, cv::Scalar(511, 512, 60000)), deepOut;
  lumo::imageProc::brightnessConstrast(deep, deepOut, 0, 100);
  EXPECT_EQ(deepOut.at<cv::Vec3w>(0, 0), cv::Vec3w(511, 512, 65535));
}

TEST(ToneTable, HighlightAndShadowFixPoints) {
  float table[256];
  // The highlight is the third parameter and the shadow, with its sign turned, the fourth; 0.64
  // scales 100 to 64. At full strength each lifts its own point by about 32 levels, 192 to 223.6
  // and 64 to 96.1, while both ends stay put.
  lumo::cpuImageProc::controlBrightnessMap(0, 0, 100 * 0.64f, 0, table);  // highlight 100
  EXPECT_NEAR(table[192], 223.6, 0.1);
  EXPECT_NEAR(table[0], 0, 1e-3);
  EXPECT_NEAR(table[255], 255, 1e-3);
  lumo::cpuImageProc::controlBrightnessMap(0, 0, 0, -100 * 0.64f, table);  // shadow 100
  EXPECT_NEAR(table[64], 96.1, 0.1);
  EXPECT_NEAR(table[0], 0, 1e-3);
  EXPECT_NEAR(table[255], 255, 1e-3);
  lumo::cpuImageProc::controlBrightnessMap(0, 0, 0, 0, table);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(table[i], i, 0.01) << i;
  for (int i = 1; i < 256; ++i) {
    // Both sliders at 100 act together here. The curve may flatten but not fall, or a brighter
    // input would come out darker than a dimmer one.
    lumo::cpuImageProc::controlBrightnessMap(0, 0, 64, -64, table);
    ASSERT_GE(table[i], table[i - 1]) << "not monotonic at " << i;
  }
}

// The per-pixel step is a table lookup: cv::LUT with the rounded table gives the same picture.
TEST(ToneTable, HighlightAndShadowEqualsLut) {
  const cv::Mat src = randomImage(CV_8UC3);
  for (int h : {100, -60, 0}) {
    for (int s : {0, 45, -100}) {
      // Neutral sliders copy the source, but a table with the half added need not: an entry of 11
      // would become 11.5 and round to the even 12.
      if (h == 0 && s == 0) continue;
      float table[256];
      lumo::cpuImageProc::controlBrightnessMap(0, 0, h * 0.64f, -s * 0.64f, table);
      cv::Mat lut(1, 256, CV_8UC1);
      // saturate_cast itself rounds to nearest, so an entry near 96.1 becomes 96.6 and then 97.
      // The reference repeats this because the comparison allows no difference.
      for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = cv::saturate_cast<uchar>(table[i] + 0.5f);
      cv::Mat expected, dst;
      cv::LUT(src, lut, expected);
      ASSERT_EQ(lumo::imageProc::highlightAndShadow(src, dst, h, s), 0);
      EXPECT_EQ(maxDiff(dst, expected), 0) << h << " " << s;
    }
  }
}

// The tint and temperature formulas in double precision.
cv::Vec3b tintRef(cv::Vec3b bgr, double tint, double temp) {
  const double b = bgr[0] / 255.0, g = bgr[1] / 255.0, r = bgr[2] / 255.0;
  const double Y = 0.299 * r + 0.587 * g + 0.114 * b, I = 0.596 * r - 0.274 * g - 0.322 * b;
  const double Q = std::clamp(0.212 * r - 0.523 * g + 0.311 * b + 0.05226 * tint, -0.5226, 0.5226);
  const double out[3] = {Y + 0.956 * I + 0.621 * Q, Y - 0.272 * I - 0.647 * Q,
                         Y - 1.105 * I + 1.702 * Q};
  // The order is red, green, blue, as in out; res[2 - k] turns it into OpenCV's blue, green, red.
  const double warm[3] = {0.93, 0.54, 0.0};
  cv::Vec3b res;
  for (int k = 0; k < 3; ++k) {
    const double x = out[k], w = warm[k];
    // Both branches give w at x = 0.5, so the overlay has no step there. Grey 128 has x = 0.502,
    // which gives 0.930 for red and 0.004 for blue; mixed in with temp 0.5 they end near 183 and
    // 65. A negative temp moves away from the overlay instead, and the cast clips what leaves the
    // range.
    const double o = x < 0.5 ? 2 * x * w : 1 - 2 * (1 - x) * (1 - w);
    res[2 - k] = cv::saturate_cast<uchar>((x * (1 - temp) + o * temp) * 255 + 0.5);
  }
  return res;
}

TEST(ColourSliders, TintAndTemperatureMatchTheFormula) {
  const cv::Mat src = randomImage(CV_8UC3);
  const int cases[][2] = {{100, 0}, {0, 100}, {-100, -100}, {40, -70}};
  for (const auto& c : cases) {
    cv::Mat dst;
    ASSERT_EQ(lumo::imageProc::colortTintAndTemperature(src, dst, c[0], c[1]), 0);
    int worst = 0;
    for (int y = 0; y < src.rows; ++y) {
      for (int x = 0; x < src.cols; ++x) {
        // Tint 100 becomes 10 * 0.5 = 5 and temperature 100 becomes 0.5, the scales tintRef works
        // in.
        const cv::Vec3b ref = tintRef(src.at<cv::Vec3b>(y, x), c[0] / 10.0 * 0.5, c[1] / 200.0);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ref[k] - dst.at<cv::Vec3b>(y, x)[k]));
      }
    }
    EXPECT_LE(worst, 1) << c[0] << " " << c[1];
  }
  // Warmer raises red over blue on a mid grey.
  cv::Mat grey(1, 1, CV_8UC3, cv::Scalar::all(128)), warm;
  lumo::imageProc::colortTintAndTemperature(grey, warm, 0, 100);
  EXPECT_GT(warm.at<cv::Vec3b>(0, 0)[2], warm.at<cv::Vec3b>(0, 0)[0]);
}

TEST(ColourSliders, Saturation) {
  struct Case {
    cv::Vec3b in;
    int slider;
    cv::Vec3b expected;
  };
  // L is the mean of the largest and smallest channel, here (100 + 20) / 2 = 60. A percentage of
  // -50 halves the distance to L, so 20 becomes 40 and 100 becomes 80.
  const Case cases[] = {
      {{90, 90, 90}, 100, {90, 90, 90}},     // grey stays for any percent
      {{90, 90, 90}, -100, {90, 90, 90}},
      {{20, 60, 100}, 100, {0, 60, 120}},    // below half: min to 0, max to twice L
      {{20, 60, 100}, -100, {60, 60, 60}},   // fully desaturated to L
      {{20, 60, 100}, -50, {40, 60, 80}},
  };
  for (const Case& c : cases) {
    // 37 columns: the sixteen-pixel blocks and the single pixels after them.
    cv::Mat src(1, 37, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2])), dst;
    ASSERT_EQ(lumo::imageProc::saturation(src, dst, c.slider), 0);
    for (int x = 0; x < src.cols; ++x) {
      EXPECT_EQ(dst.at<cv::Vec3b>(0, x), c.expected) << c.in << " " << c.slider << " at " << x;
    }
  }
}

// Sharpening against cv::GaussianBlur: pixels whose grey moves by 10 or less keep the copy, 11
// and more are sharpened by the formula.
TEST(ColourSliders, SharpeningThreshold) {
  const cv::Mat src = randomImage(CV_8UC3, 40, 60, 11);
  cv::Mat blur, grey, greyBlur;
  // Kernel size and sigma have to equal those of the sharpening, because one level of difference
  // in the blur can move a pixel across the threshold.
  cv::GaussianBlur(src, blur, cv::Size(5, 5), 8.15445709f, 8.15445709f);
  cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(blur, greyBlur, cv::COLOR_BGR2GRAY);
  cv::Mat dst;
  ASSERT_EQ(lumo::imageProc::unsharpMask(src, dst, 70), 0);
  int at10 = 0, at11 = 0;
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const int diff = std::abs(grey.at<uchar>(y, x) - greyBlur.at<uchar>(y, x));
      const cv::Vec3b s = src.at<cv::Vec3b>(y, x), b = blur.at<cv::Vec3b>(y, x);
      cv::Vec3b expected = s;
      if (diff > 10) {
        const float w = grey.at<uchar>(y, x) / 255.f;
        for (int k = 0; k < 3; ++k) {
          // The sharpened value is rounded and clipped before it is mixed with the source, so the
          // two casts cannot be merged. The weight is the pixel's own grey, which makes bright
          // pixels change less. With s = 100, b = 80 and grey 102, sharp is 170 - 56 = 114, w is
          // 0.4, and 108.4 is stored as 108.
          const uchar sharp = cv::saturate_cast<uchar>(1.7f * s[k] - 0.7f * b[k]);
          expected[k] = cv::saturate_cast<uchar>(sharp * (1 - w) + s[k] * w);
        }
      }
      at10 += diff == 10;
      at11 += diff == 11;
      ASSERT_EQ(dst.at<cv::Vec3b>(y, x), expected) << y << "," << x << " diff " << diff;
    }
  }
  // The threshold is proved only if pixels on both sides of it occur, so another seed or size must
  // keep both counts above 0.
  EXPECT_GT(at10, 0);
  EXPECT_GT(at11, 0);
  cv::Mat flat(20, 20, CV_8UC3, cv::Scalar(10, 200, 90)), flatOut;
  ASSERT_EQ(lumo::imageProc::unsharpMask(flat, flatOut, 100), 0);
  EXPECT_EQ(maxDiff(flat, flatOut), 0);
}

TEST(Histogram, OneColourAndPicture) {
  const cv::Mat src(10, 20, CV_8UC3, cv::Scalar(10, 200, 10));
  // Three bins and an empty picture go in, so the call has to size both itself.
  std::vector<cv::Vec4f> bins(3);
  cv::Mat picture;
  ASSERT_EQ(lumo::imageProc::histogram(src, bins, picture), 0);
  ASSERT_EQ(bins.size(), 256u);
  ASSERT_EQ(picture.size(), cv::Size(256, 128));
  EXPECT_EQ(bins[10], cv::Vec4f(1, 0, 1, 0));
  EXPECT_EQ(bins[200], cv::Vec4f(0, 1, 0, 0));
  EXPECT_EQ(bins[105], cv::Vec4f(0, 0, 0, 1));  // (200 + 10 + 1) / 2
  for (int r : {0, 64, 127}) {
    EXPECT_EQ(picture.at<cv::Vec3b>(r, 10), cv::Vec3b(255, 0, 255));
    EXPECT_EQ(picture.at<cv::Vec3b>(r, 200), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(r, 0), cv::Vec3b(128, 128, 128));
    // Column 105 stays background grey although bins[105] has a full fourth value: that value is
    // counted but not drawn.
    EXPECT_EQ(picture.at<cv::Vec3b>(r, 105), cv::Vec3b(128, 128, 128));
  }
  // Three channels in one column give white; the picture is reused and rebuilt.
  const uchar* before = picture.data;
  ASSERT_EQ(lumo::imageProc::histogram(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(77)), bins, picture), 0);
  // An equal pointer shows that the buffer was kept, and column 10 back at grey shows that the old
  // bars were cleared.
  EXPECT_EQ(picture.data, before);
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 77), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 10), cv::Vec3b(128, 128, 128));
}

TEST(Histogram, BinsEqualCalcHist) {
  const cv::Mat src = randomImage(CV_8UC3, 48, 64, 3);
  std::vector<cv::Vec4f> bins;
  cv::Mat picture;
  ASSERT_EQ(lumo::imageProc::histogram(src, bins, picture), 0);
  for (int k = 0; k < 3; ++k) {
    cv::Mat hist;
    const int channels[] = {k};
    const int size[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    // calcHist returns counts, hence the division by the 3072 pixels below. Its range end is
    // exclusive, so 256 keeps level 255 in.
    cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, size, ranges);
    for (int i = 0; i < 256; ++i) {
      ASSERT_FLOAT_EQ(bins[i][k], hist.at<float>(i) / static_cast<float>(src.total())) << k << " " << i;
    }
  }
}

// Empty images give zero bins and a grey picture; other types are counted as 8-bit BGR.
TEST(Histogram, EmptyAndOtherTypes) {
  std::vector<cv::Vec4f> bins;
  cv::Mat picture;
  ASSERT_EQ(lumo::imageProc::histogram(cv::Mat(), bins, picture), 0);
  ASSERT_EQ(bins.size(), 256u);
  for (const cv::Vec4f& b : bins) EXPECT_EQ(b, cv::Vec4f::all(0));
  EXPECT_EQ(cv::norm(picture, cv::Mat(128, 256, CV_8UC3, cv::Scalar::all(128)), cv::NORM_INF), 0);

  struct Case {
    cv::Mat image;
    int bin0, bin1, bin2;
  };
  // 16-bit levels are 257 times the 8-bit ones (257 * 255 = 65535), so 2570 counts as 10. A single
  // channel is repeated into all three, and the fourth of four is dropped.
  const Case cases[] = {
      {cv::Mat(3, 5, CV_16UC3, cv::Scalar(257 * 10, 257 * 20, 65535)), 10, 20, 255},
      {cv::Mat(3, 5, CV_8UC1, cv::Scalar(42)), 42, 42, 42},
      {cv::Mat(3, 5, CV_16UC1, cv::Scalar(257 * 9)), 9, 9, 9},
      {cv::Mat(3, 5, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 1, 2, 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lumo::imageProc::histogram(c.image, bins, picture), 0);
    EXPECT_EQ(bins[c.bin0][0], 1.f) << c.image.type();
    EXPECT_EQ(bins[c.bin1][1], 1.f) << c.image.type();
    EXPECT_EQ(bins[c.bin2][2], 1.f) << c.image.type();
  }
}

// A container that is neither cv::Mat nor cv::UMat: -1 (-5 for the sharpening), one record.
TEST(ColourSliders, OtherContainerIsRefusedAndLogged) {
  struct Case {
    const char* slider;
    int expected;
    const char* text;
  };
  const Case cases[] = {
      {"brightness", -1, "imageProc:0074:  lumo: BrightnessConstrast Error code : -1"},
      {"tint", -1, "imageProc:0187:  lumo: ColortTintAndTemperature Error code : -1"},
      {"highlight", -1, "imageProc:0242:  lumo: HighlightAndShadow Error code : -1"},
      {"saturation", -1, "imageProc:0293:  lumo: Saturation Error code : -1"},
      {"sharpness", -5, "imageProc:0358:  lumo: unsharpMask Error code : -5"},
  };
  // cv::InputArray accepts a std::vector, so this compiles and the refusal happens at run time.
  const std::vector<uchar> bytes(30, 9);
  for (const Case& c : cases) {
    for (const Slider& s : sliders()) {
      if (std::string(s.name) != c.slider) continue;
      // The preset size and content must survive, so a refusal may not allocate or write before it
      // returns.
      cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(5));
      testing::internal::CaptureStderr();
      EXPECT_EQ(s.op(bytes, dst, 50), c.expected);
      const std::string log = testing::internal::GetCapturedStderr();
      // The text is matched with its digits, so a change to the logged record has to be made in
      // the table too.
      EXPECT_NE(log.find(c.text), std::string::npos) << log;
      EXPECT_NE(log.find(" E "), std::string::npos) << log;
      EXPECT_EQ(dst.size(), cv::Size(2, 2));
      EXPECT_EQ(dst.at<uchar>(1, 1), 5);
    }
  }
}

}  // namespace
