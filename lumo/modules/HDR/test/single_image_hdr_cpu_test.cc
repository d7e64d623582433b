// The CPU back end: sizes, empty input, and the colour rules of both versions on every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_cpu.h"
#include "single_image_hdr_test_util.h"

namespace lumo {
namespace {

using sihdr_test::MakeBgrFrame;
using sihdr_test::MaxAbsDiff;
using sihdr_test::ToFormat;

TEST(SingleImageHdrCpuTest, InitSizes) {
  struct Case {
    int w, h, code, ww, wh;
  };
  // Zero and negative sides are refused with -10. The accepted rows check that the frame size is
  // kept as given beside the working size derived from it, also when the frame is the smaller of
  // the two.
  const Case cases[] = {{0, 1080, -10, 0, 0}, {1920, 0, -10, 0, 0},   {-4, 10, -10, 0, 0},
                        {1000, 999, 0, 480, 480}, {1920, 1080, 0, 480, 270}, {100, 50, 0, 480, 240}};
  for (const Case& c : cases) {
    singleImageHdrCpu cpu(singleImageHdr::V2);
    const aError err = cpu.init(c.w, c.h);
    EXPECT_EQ(err.code, c.code) << c.w << "x" << c.h;
    if (c.code != 0) continue;
    EXPECT_EQ(cpu.frameWidth(), c.w);
    EXPECT_EQ(cpu.frameHeight(), c.h);
    EXPECT_EQ(cpu.workWidth(), c.ww);
    EXPECT_EQ(cpu.workHeight(), c.wh);
    EXPECT_EQ(cpu.v2Curve()[0], 20);  // V2 builds its maps
  }
}

TEST(SingleImageHdrCpuTest, EmptyInputEndsTheStream) {
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdrCpu cpu(v);
    ASSERT_EQ(cpu.init(64, 48).code, 0);
    cv::Mat out;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const aError err = cpu.hdrVideoFrame(cv::Mat(), out);
    // Both streams are joined, so the check does not depend on which one the log goes to. Fetching
    // the text also ends the captures, which must happen before the next pass starts new ones:
    // googletest allows one capture per stream at a time.
    const std::string log =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.code, -21);
    EXPECT_EQ(err.message, "");
    // Comparing the two booleans checks both directions: V2 must log the message and V1 must stay
    // silent, though the error code is the same.
    EXPECT_EQ(log.find("input empty") != std::string::npos, v == singleImageHdr::V2);
  }
}

// The version-1 output, from the base's I1 and luminance, by the rule out = (F + 1) c / (G + 1).
cv::Mat V1Reference(const singleImageHdrCpu& cpu, const cv::Mat& colour, float strength) {
  // images() and fused() hold what the last processed frame left behind, so this helper must run
  // after hdrImage on the same object. Both are at working size and are brought to the frame size
  // bilinearly before the per-pixel rule.
  cv::Mat G, F;
  cv::resize(cpu.images()[0], G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(cpu.fused(), F, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out = colour.clone();
  for (int y = 0; y < colour.rows; ++y) {
    for (int x = 0; x < colour.cols; ++x) {
      const cv::Vec4b c = colour.at<cv::Vec4b>(y, x);
      cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k) {
        const float r = c[k] / (G.at<uchar>(y, x) + 1.0f);
        // The fraction is dropped before the strength is applied, not only at the end. With c =
        // 100, G = 100 and F = 150 the product is 149.5, v becomes 149, and strength 0.5 gives
        // 124.5, stored as 124.
        const float v = std::trunc(std::clamp((F.at<float>(y, x) + 1.0f) * r, 0.0f, 255.0f));
        o[k] = static_cast<uchar>(std::clamp(strength * v + (1.0f - strength) * c[k], 0.0f, 255.0f));
      }
    }
  }
  return out;
}

TEST(SingleImageHdrCpuTest, V1RatioTransferOnEveryFormat) {
  const cv::Mat bgr = MakeBgrFrame(160, 90, 4);
  cv::Mat colour;
  cv::cvtColor(bgr, colour, cv::COLOR_BGR2BGRA);
  for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
    for (float strength : {1.0f, 0.0f, 0.5f}) {
      singleImageHdrCpu cpu(singleImageHdr::V1);
      ASSERT_EQ(cpu.setPixelFormat(format).code, 0);
      cpu.setStrength(strength);
      ASSERT_EQ(cpu.init(160, 90).code, 0);
      const cv::Mat in = ToFormat(bgr, format);
      cv::Mat out;
      ASSERT_EQ(cpu.hdrImage(in, out).code, 0);
      // The reference starts from the BGRA frame the object worked on, so for YUV420 the loss of
      // decoding is in both results and an exact match can be asked for.
      cv::Mat expected = V1Reference(cpu, cpu.colourFrame(), strength);
      if (format == BGR24) cv::cvtColor(expected, expected, cv::COLOR_BGRA2BGR);
      if (format == YUV420) cv::cvtColor(expected, expected, cv::COLOR_BGRA2YUV_I420);
      ASSERT_EQ(out.size(), in.size()) << format;
      ASSERT_EQ(out.type(), in.type()) << format;
      EXPECT_EQ(MaxAbsDiff(out, expected), 0) << format << " strength " << strength;
      // At strength 0 the blend returns the input colour unchanged. YUV420 is left out because the
      // trip to BGRA and back does not preserve its bytes.
      if (strength == 0.0f && format != YUV420) {
        EXPECT_EQ(MaxAbsDiff(out, in), 0);
      }
      if (format == BGRA32) {
        cv::Mat a0, a1;
        cv::extractChannel(in, a0, 3);
        cv::extractChannel(out, a1, 3);
        EXPECT_EQ(MaxAbsDiff(a0, a1), 0);  // alpha kept
      }
    }
  }
  // Dark frames are brightened.
  singleImageHdrCpu cpu(singleImageHdr::V1);
  ASSERT_EQ(cpu.init(160, 90).code, 0);
  // A quarter of the brightness; the green mean must then rise by more than 5 levels with the
  // default format and strength.
  cv::Mat dark = bgr / 4, out;
  ASSERT_EQ(cpu.hdrImage(dark, out).code, 0);
  EXPECT_GT(cv::mean(out)[1], cv::mean(dark)[1] + 5);
}

// A BGR24 frame takes its grey straight from the frame while its BGRA copy is made beside the
// working-size steps: both versions see what the same frame gives as BGRA32.
TEST(SingleImageHdrCpuTest, BgrFramesWorkLikeTheirBgraConversion) {
  const cv::Mat bgr = MakeBgrFrame(203, 117, 9);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdrCpu fromBgr(v), fromBgra(v);
    ASSERT_EQ(fromBgra.setPixelFormat(BGRA32).code, 0);
    ASSERT_EQ(fromBgr.init(203, 117).code, 0);
    ASSERT_EQ(fromBgra.init(203, 117).code, 0);
    cv::Mat a, b;
    // The second frame runs on whatever state and buffers the first one left, so a difference that
    // only shows once they are reused is caught as well.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(fromBgr.hdrVideoFrame(bgr, a).code, 0);
      ASSERT_EQ(fromBgra.hdrVideoFrame(bgra, b).code, 0);
    }
    EXPECT_EQ(MaxAbsDiff(fromBgr.images()[0], fromBgra.images()[0]), 0) << "V" << v;
    // This also covers alpha: cvtColor fills it with 255 in the reference frame, and the copy made
    // from the BGR24 frame must hold the same.
    EXPECT_EQ(MaxAbsDiff(fromBgr.colourFrame(), fromBgra.colourFrame()), 0) << "V" << v;
    cv::cvtColor(b, b, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(MaxAbsDiff(a, b), 0) << "V" << v;
  }
}

TEST(SingleImageHdrCpuTest, V2ColourRules) {
  singleImageHdrCpu cpu(singleImageHdr::V2);
  // For V2, init() also builds the saturation map that CalcHdrImage reads, so it is needed
  // although the images below are made by hand.
  ASSERT_EQ(cpu.init(64, 64).code, 0);
  struct Case {
    const char* what;
    cv::Vec4b colour;
    uchar G;
    float F;
    cv::Vec3b expected;
  };
  // The gain is w = (F + 1) / (G + 1). Grey has S = 1 and gets all of it: 100 * 151 / 101 = 149.5,
  // rounded to 150. Red would get 151 / 77, but its S is 0 and w falls back to 1. The darkening
  // row has w = 81 / 101 = 0.802, so 50, 60, 70 become 40, 48, 56 with no saturation term, which
  // applies to gains above 1.
  const Case cases[] = {
      {"grey takes the full gain", {100, 100, 100, 9}, 100, 150.0f, {150, 150, 150}},
      {"pure red is not brightened", {0, 0, 255, 9}, 76, 150.0f, {0, 0, 255}},
      {"white fused value, gain 1", {200, 210, 220, 9}, 255, 255.0f, {200, 210, 220}},
      // w = 241 / 251, pulled towards 1 by d = (15 / 25)^2.
      {"highlight roll-off", {200, 100, 50, 9}, 250, 240.0f, {197, 99, 49}},
      {"darkening below the roll-off", {50, 60, 70, 9}, 100, 80.0f, {40, 48, 56}},
      // w = 1 + S(100, 183) * (201 / 101 - 1) = 1.3437; the 255 cap keeps the hue.
      {"overflow keeps the hue", {100, 200, 250, 9}, 100, 200.0f, {102, 204, 255}},
  };
  for (const Case& c : cases) {
    cv::Mat colour(4, 4, CV_8UC4, cv::Scalar(c.colour[0], c.colour[1], c.colour[2], c.colour[3]));
    // I1 and F are flat, so resizing them to the colour's size leaves their values alone and each
    // pixel sees exactly the G and F of its row in the table.
    cv::Mat I1(8, 8, CV_8UC1, cv::Scalar(c.G)), F(8, 8, CV_32FC1, cv::Scalar(c.F));
    cv::Mat out(colour.size(), colour.type());
    cpu.CalcHdrImage(colour, I1, F, out);
    const cv::Vec4b o = out.at<cv::Vec4b>(1, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(o[k], c.expected[k]) << c.what << " channel " << k;
    EXPECT_EQ(o[3], 9) << c.what;  // alpha kept
    if (c.colour[0] == c.colour[1] && c.colour[1] == c.colour[2]) {
      EXPECT_TRUE(o[0] == o[1] && o[1] == o[2]) << c.what;
    }
  }
}

TEST(SingleImageHdrCpuTest, V2ShadowClamp) {
  struct Case {
    uchar f;
    float F, expected;
  };
  // upper = trunc((1 + (f / 64)^2) f); F = max(f, min(upper, trunc(F))).
  const Case cases[] = {{0, 50.0f, 0.0f},   {32, 100.0f, 40.0f}, {32, 10.0f, 32.0f},
                        {32, 35.7f, 35.0f}, {63, 200.0f, 124.0f}, {64, 200.0f, 200.0f}};
  // For f = 32 the limit is 1.25 * 32 = 40, so 100 is cut to 40, 10 is raised to f itself and 35.7
  // loses its fraction. For f = 63 it is 1.969 * 63 = 124. From f = 64 on the limit no longer
  // applies: 200 passes, although the formula would give 128.
  for (const Case& c : cases) {
    cv::Mat I1(1, 1, CV_8UC1, cv::Scalar(c.f)), F(1, 1, CV_32FC1, cv::Scalar(c.F));
    // shadowClamp changes F in place, and I1 must have the same size because the two are matched
    // pixel by pixel.
    singleImageHdrCpu::shadowClamp(I1, F);
    EXPECT_FLOAT_EQ(F.at<float>(0), c.expected) << int(c.f) << " " << c.F;
  }
}

TEST(SingleImageHdrCpuTest, V2FramesOnEveryFormat) {
  // Both sides are even, as the 4:2:0 layout needs.
  cv::Mat bgr = MakeBgrFrame(200, 120, 5);
  bgr(cv::Rect(0, 100, 200, 20)).setTo(cv::Scalar(90, 90, 90));  // a grey band
  cv::Mat results[3];
  int idx = 0;
  for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
    singleImageHdrCpu cpu(singleImageHdr::V2);
    ASSERT_EQ(cpu.setPixelFormat(format).code, 0);
    ASSERT_EQ(cpu.init(200, 120).code, 0);
    const cv::Mat in = ToFormat(bgr, format);
    cv::Mat out;
    ASSERT_EQ(cpu.hdrImage(in, out).code, 0);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(out.type(), in.type());
    if (format == BGRA32) {
      cv::Mat a0, a1;
      cv::extractChannel(in, a0, 3);
      cv::extractChannel(out, a1, 3);
      EXPECT_EQ(MaxAbsDiff(a0, a1), 0);
      // Each result is brought to BGR so that the three can be compared; alpha has been checked by
      // now and is dropped.
      cv::cvtColor(out, out, cv::COLOR_BGRA2BGR);
    }
    if (format == YUV420) cv::cvtColor(out, out, cv::COLOR_YUV2BGR_I420);
    results[idx++] = out;
  }
  // BGR24 and BGRA32 agree, up to the blend's order of summation (a level at most).
  EXPECT_LE(MaxAbsDiff(results[0], results[1]), 1);
  // A mean is used here because halved chroma can shift single pixels at colour edges by far more
  // than 4 levels.
  EXPECT_LT(sihdr_test::MeanAbsDiff(results[0], results[2]), 4.0);  // chroma subsampling
  const cv::Mat band = results[0](cv::Rect(10, 104, 180, 12));
  for (int y = 0; y < band.rows; ++y)
    for (int x = 0; x < band.cols; ++x) {
      const cv::Vec3b p = band.at<cv::Vec3b>(y, x);
      // One gain multiplies all three channels, so equal inputs must stay exactly equal. The BGR24
      // result is used because it has been through no chroma conversion.
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;  // grey keeps its hue
    }
}

// The full-size loops as first written, one pixel at a time and on one thread: the faster
// forms must give the same bytes.
namespace scalar {

// Reflectance is colour over luminance plus one; the added one keeps the divisor at 1 or more on
// black pixels. CN is the channel count of the input, while the result has three channels either
// way, as alpha takes no part.
template <int CN>
void Reflect(const cv::Mat& colour, const cv::Mat& G, cv::Mat& r) {
  r.create(colour.size(), CV_32FC3);
  for (int y = 0; y < colour.rows; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    float* o = r.ptr<float>(y);
    for (int x = 0; x < colour.cols; ++x) {
      const float d = static_cast<float>(g[x]) + 1.0f;
      // One float division per channel. The callers compare the bits of this result, so
      // multiplying by a rounded 1 / d would not be an equal replacement.
      for (int k = 0; k < 3; ++k) o[3 * x + k] = c[CN * x + k] / d;
    }
  }
}

// The V1 output rule: reflectance times the fused luminance plus one, limited to a byte and
// truncated, then blended with the input by s.
template <int CN>
void Enhance(const cv::Mat& colour, const cv::Mat& r, const cv::Mat& F, float s, cv::Mat& out) {
  out.create(colour.size(), colour.type());
  for (int y = 0; y < colour.rows; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const float* rr = r.ptr<float>(y);
    const float* f = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < colour.cols; ++x) {
      const float e = f[x] + 1.0f;
      for (int k = 0; k < 3; ++k) {
        const float t = std::min(std::max(e * rr[3 * x + k], 0.0f), 255.0f);
        // With s = 1 the blend reduces to v, so this branch is a shortcut with the same result.
        if (s == 1.0f) {
          o[CN * x + k] = static_cast<uchar>(static_cast<int>(t));
        } else {
          const float v = static_cast<float>(static_cast<int>(t));
          const float mixed = s * v + (1.0f - s) * static_cast<float>(c[CN * x + k]);
          // The limit comes before the cast because s may lie outside 0..1: s = 1.7 with v = 2 and
          // an input of 250 gives 3.4 - 175, which a byte cannot hold.
          o[CN * x + k] = static_cast<uchar>(static_cast<int>(std::clamp(mixed, 0.0f, 255.0f)));
        }
      }
      if (CN == 4) o[CN * x + 3] = c[CN * x + 3];
    }
  }
}

template <int CN>
void Hdr(const cv::Mat& colour, const cv::Mat& G, const cv::Mat& F, const cv::Mat& S,
         cv::Mat& out) {
  out.create(colour.size(), colour.type());
  for (int y = 0; y < colour.rows; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    const float* fr = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < colour.cols; ++x, c += CN, o += CN) {
      // The fused value loses its fraction first, so both the gain and the test against 231 work
      // on whole levels.
      const float f = std::trunc(fr[x]);
      float w = (f + 1.0f) / (static_cast<float>(g[x]) + 1.0f);
      if (w > 1.0f) {
        // An integer mean, since it serves as a column index: (100 + 200 + 250) / 3 is 183.
        const int m = (c[0] + c[1] + c[2]) / 3;
        // The channel with the lowest table value decides for the whole pixel; a factor per
        // channel would shift the hue.
        const float s = std::min(S.ptr<float>(c[0])[m],
                                 std::min(S.ptr<float>(c[1])[m], S.ptr<float>(c[2])[m]));
        // Only the part of the gain above 1 is scaled, so s = 0 leaves the pixel as it was and s =
        // 1 applies the full gain.
        w = 1.0f + s * (w - 1.0f);
      } else if (f >= 231.0f) {
        // Runs when the gain is at most 1 and pulls it towards 1 as f nears white: d is 0.92 at f
        // = 231, 0.36 at 240 and 0 at 255, where the input colour is kept.
        const float d0 = (255.0f - f) / 25.0f;
        const float d = d0 * d0;
        w = w * d + 1.0f - d;
      }
      float v0 = c[0] * w, v1 = c[1] * w, v2 = c[2] * w;
      const float largest = std::max(v0, std::max(v1, v2));
      // All three channels shrink by the same factor, so the largest lands on 255 and their ratios
      // survive. Limiting each channel alone would wash the colour out.
      if (largest > 255.0f) {
        const float scale = 255.0f / largest;
        v0 *= scale;
        v1 *= scale;
        v2 *= scale;
      }
      // Adding 0.5 rounds to nearest. The clamp works on the int, before the cast to a byte,
      // because a fused level below -1 makes the products negative.
      o[0] = static_cast<uchar>(std::clamp(static_cast<int>(v0 + 0.5f), 0, 255));
      o[1] = static_cast<uchar>(std::clamp(static_cast<int>(v1 + 0.5f), 0, 255));
      o[2] = static_cast<uchar>(std::clamp(static_cast<int>(v2 + 0.5f), 0, 255));
      if (CN == 4) o[3] = c[3];
    }
  }
}

}  // namespace scalar

// Both versions, every format, odd and even sizes, several strengths, seeded noise and a
// structured frame: the output bytes and the reflectance bits match the scalar loops.
TEST(SingleImageHdrCpuTest, OutputsMatchScalarLoops) {
  struct Case {
    int w, h;
    bool noise;
  };
  // Widths such as 5 and 37 are no multiple of 4, 8 or 16, so columns left over after whole
  // vectors are compared too. 642x358 is the one frame larger than its working size; the others
  // are enlarged for the inner steps.
  const Case cases[] = {{37, 23, true}, {5, 3, true}, {161, 91, false}, {642, 358, true},
                        {64, 48, false}};
  for (const Case& k : cases) {
    cv::Mat bgr;
    if (k.noise) {
      bgr.create(k.h, k.w, CV_8UC3);
      // The seed comes from the size, 37023 for 37x23, so a failing case gives the same noise on
      // the next run.
      cv::RNG rng(static_cast<uint64_t>(k.w * 1000 + k.h));
      rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
    } else {
      bgr = MakeBgrFrame(k.w, k.h, k.w);
    }
    for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
      // I420 stores chroma at half width and half height, which needs even sides.
      if (format == YUV420 && (k.w % 2 || k.h % 2)) continue;
      const cv::Mat in = ToFormat(bgr, format);
      for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
        const bool v1 = v == singleImageHdr::V1;
        for (float strength : {1.0f, 0.6f, 1.7f, -0.5f}) {
          // The V2 reference takes no strength, so one pass is enough for that version.
          if (!v1 && strength != 1.0f) continue;
          SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " format " << format << " V"
                                          << (v1 ? 1 : 2) << " strength " << strength);
          singleImageHdrCpu cpu(v);
          ASSERT_EQ(cpu.setPixelFormat(format).code, 0);
          cpu.setStrength(strength);
          ASSERT_EQ(cpu.init(k.w, k.h).code, 0);
          cv::Mat out;
          ASSERT_EQ(cpu.hdrImage(in, out).code, 0);

          const cv::Mat& colour = cpu.colourFrame();
          cv::Mat G, F, expected;
          cv::resize(cpu.images()[0], G, colour.size(), 0, 0, cv::INTER_LINEAR);
          cv::resize(cpu.fused(), F, colour.size(), 0, 0, cv::INTER_LINEAR);
          if (v1) {
            cv::Mat r, mine;
            // colourFrame() has four channels whatever the input format, hence the four-channel
            // reference here.
            scalar::Reflect<4>(colour, G, r);
            scalar::Enhance<4>(colour, r, F, strength, expected);
            singleImageHdrCpu::calReflect(colour, cpu.images()[0], mine);
            ASSERT_EQ(mine.type(), r.type());
            // The type is asserted first because the byte count comes from r. Matching bits is
            // stricter than a tolerance and possible because both sides do the same single
            // division.
            EXPECT_EQ(std::memcmp(mine.data, r.data, r.total() * r.elemSize()), 0);
            // The three-channel forms, fed directly.
            cv::Mat bgr3, r3, mine3, e3, o3;
            cv::cvtColor(colour, bgr3, cv::COLOR_BGRA2BGR);
            scalar::Reflect<3>(bgr3, G, r3);
            singleImageHdrCpu::calReflect(bgr3, cpu.images()[0], mine3);
            EXPECT_EQ(std::memcmp(mine3.data, r3.data, r3.total() * r3.elemSize()), 0);
            scalar::Enhance<3>(bgr3, r3, F, strength, e3);
            o3.create(bgr3.size(), bgr3.type());
            // calEnhance takes the fused image at working size and resizes it itself. It is given
            // the reference reflectance r3, so a mismatch here points to this step and not to
            // calReflect.
            cpu.calEnhance(bgr3, r3, cpu.fused(), o3);
            EXPECT_EQ(MaxAbsDiff(o3, e3), 0);
          } else {
            scalar::Hdr<4>(colour, G, F, cpu.saturationMap(), expected);
            cv::Mat bgr3, e3, o3;
            cv::cvtColor(colour, bgr3, cv::COLOR_BGRA2BGR);
            scalar::Hdr<3>(bgr3, G, F, cpu.saturationMap(), e3);
            o3.create(bgr3.size(), bgr3.type());
            cpu.CalcHdrImage(bgr3, cpu.images()[0], cpu.fused(), o3);
            EXPECT_EQ(MaxAbsDiff(o3, e3), 0);
          }
          // The reference is computed in BGRA and converted back with the same OpenCV calls, so
          // the conversions add no difference to the comparison.
          if (format == BGR24) cv::cvtColor(expected, expected, cv::COLOR_BGRA2BGR);
          if (format == YUV420) cv::cvtColor(expected, expected, cv::COLOR_BGRA2YUV_I420);
          ASSERT_EQ(out.size(), expected.size());
          EXPECT_EQ(MaxAbsDiff(out, expected), 0);
        }
      }
    }
  }
}

// The full-size steps fed directly with a seeded fused image that reaches every branch: below
// zero, the bright roll-off from 231, gains above one and channels pushed past 255.
TEST(SingleImageHdrCpuTest, FullSizeStepsMatchScalarLoopsOnEveryBranch) {
  const cv::Size sizes[] = {{7, 5}, {97, 61}, {640, 360}};
  for (const cv::Size& size : sizes) {
    singleImageHdrCpu cpu(singleImageHdr::V2);
    ASSERT_EQ(cpu.init(size.width, size.height).code, 0);
    // The hand-made I1 and fused images take the size the object would use, so the resize inside
    // the steps runs in both directions: 640x360 enlarges them from 480x270, while the small
    // frames shrink them.
    const cv::Size work(cpu.workWidth(), cpu.workHeight());
    cv::RNG rng(static_cast<uint64_t>(size.area()));
    cv::Mat I1(work, CV_8UC1), fused(work, CV_32FC1), colour4(size, CV_8UC4);
    rng.fill(I1, cv::RNG::UNIFORM, 0, 256);
    // Drawn independently of I1, so the gain falls on either side of 1. Values under -1 make it
    // negative, and those from 231 up reach the roll-off wherever the gain is not above 1.
    rng.fill(fused, cv::RNG::UNIFORM, -20.0, 300.0);
    // Alpha is noise too, so a step that wrote a constant there instead of copying it would fail.
    rng.fill(colour4, cv::RNG::UNIFORM, 0, 256);
    cv::Mat colour3;
    cv::cvtColor(colour4, colour3, cv::COLOR_BGRA2BGR);
    cv::Mat G, F;
    cv::resize(I1, G, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(fused, F, size, 0, 0, cv::INTER_LINEAR);
    for (const cv::Mat* colour : {&colour3, &colour4}) {
      SCOPED_TRACE(testing::Message() << size << " channels " << colour->channels());
      cv::Mat expected, out(colour->size(), colour->type());
      if (colour->channels() == 4) {
        scalar::Hdr<4>(*colour, G, F, cpu.saturationMap(), expected);
      } else {
        scalar::Hdr<3>(*colour, G, F, cpu.saturationMap(), expected);
      }
      cpu.CalcHdrImage(*colour, I1, fused, out);
      EXPECT_EQ(MaxAbsDiff(out, expected), 0);
      cv::Mat r, mine;
      // The V1 steps can run on this V2 object: calReflect is static, and calEnhance gets its
      // images as arguments.
      singleImageHdrCpu::calReflect(*colour, I1, mine);
      if (colour->channels() == 4) {
        scalar::Reflect<4>(*colour, G, r);
      } else {
        scalar::Reflect<3>(*colour, G, r);
      }
      EXPECT_EQ(std::memcmp(mine.data, r.data, r.total() * r.elemSize()), 0);
      for (float strength : {1.0f, 0.35f}) {
        // Strength is changed after init() and between calls; calEnhance must use the value that
        // is current when it runs.
        cpu.setStrength(strength);
        cv::Mat e1, o1(colour->size(), colour->type());
        if (colour->channels() == 4) {
          scalar::Enhance<4>(*colour, r, F, strength, e1);
        } else {
          scalar::Enhance<3>(*colour, r, F, strength, e1);
        }
        cpu.calEnhance(*colour, r, fused, o1);
        EXPECT_EQ(MaxAbsDiff(o1, e1), 0) << "strength " << strength;
      }
    }
  }
}

// Results past the byte range saturate in the vector and the scalar columns alike (13 columns
// cover both): a fused level below −1 turns the V2 gain negative, and a V1 strength outside
// [0, 1] extrapolates past 0 or 255.
TEST(SingleImageHdrCpuTest, OutOfRangeResultsSaturateInsteadOfWrapping) {
  struct Case {
    singleImageHdr::AlgVer version;
    float strength;
    uchar colour;
    float fused;
    uchar expected;
  };
  // The grey level is 100, so the divisor is 101. In the V1 rows F = 0 gives 250 / 101 = 2.48,
  // truncated to 2, and strength 0.5 then gives 1 + 125 = 126. In the first V2 row 200 * -4 / 101
  // is about -7.9, which must end at 0.
  const Case cases[] = {
      {singleImageHdr::V2, 1.0f, 200, -5.0f, 0},     // gain −4/101: wrapped to 249 before
      {singleImageHdr::V2, 1.0f, 200, -1.0f, 0},     // gain 0
      {singleImageHdr::V1, 1.7f, 250, 0.0f, 0},      // 1.7·2 − 0.7·250 < 0
      {singleImageHdr::V1, -0.5f, 250, 0.0f, 255},   // −0.5·2 + 1.5·250 > 255
      {singleImageHdr::V1, 0.5f, 250, 0.0f, 126},    // in range: unchanged rule
  };
  for (const Case& k : cases) {
    for (int cn : {3, 4}) {
      SCOPED_TRACE(testing::Message() << "V" << (k.version == singleImageHdr::V1 ? 1 : 2)
                                      << " strength " << k.strength << " channels " << cn);
      singleImageHdrCpu cpu(k.version);
      cpu.setStrength(k.strength);
      ASSERT_EQ(cpu.init(13, 5).code, 0);
      const cv::Mat colour(5, 13, CV_8UC(cn), cv::Scalar::all(k.colour));
      // Given at frame size and not at working size; being flat, it keeps its value through a
      // resize, as does the fused image.
      const cv::Mat grey(5, 13, CV_8UC1, cv::Scalar(100));
      const cv::Mat fused(5, 13, CV_32FC1, cv::Scalar(k.fused));
      cv::Mat out(colour.size(), colour.type());
      if (k.version == singleImageHdr::V2) {
        cpu.CalcHdrImage(colour, grey, fused, out);
      } else {
        cv::Mat reflectance;
        singleImageHdrCpu::calReflect(colour, grey, reflectance);
        cpu.calEnhance(colour, reflectance, fused, out);
      }
      std::vector<cv::Mat> planes;
      cv::split(out, planes);
      // Only the colour planes are checked: with four channels the alpha plane still holds the
      // input value.
      for (int c = 0; c < 3; ++c) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(planes[c], &lo, &hi);
        // Minimum and maximum both equal to the expected value mean that each of the 65 pixels has
        // it, in whichever column group it was computed.
        EXPECT_EQ(lo, k.expected) << "plane " << c;
        EXPECT_EQ(hi, k.expected) << "plane " << c;
      }
    }
  }
}

}  // namespace
}  // namespace lumo
