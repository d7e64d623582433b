// The CPU logo painters on 800 x 400 panoramas: where the logo lands (by the sphere's geometry,
// worked out here), what it writes, the frame layouts, and the frames and logos it must refuse.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "logo/logo.h"
#include "logo/logo_base.h"
#include "logo/logo_cpu.h"

namespace {

constexpr int kW = 800, kH = 400;

// The fixed seed gives the same picture on each run. The upper bound of a uniform fill is
// exclusive, so 256 and 65536 cover the full range of 8 and 16 bits.
cv::Mat randomImage(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
  return m;
}

// Gives an 8-bit mask, 255 where a pixel differs in at least one channel, for up to four channels.
cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  if (diff.channels() > 1) {
    cv::Mat planes[4];
    cv::split(diff, planes);
    cv::Mat any = planes[0];
    for (int c = 1; c < diff.channels(); ++c) any = cv::max(any, planes[c]);
    diff = any;
  }
  cv::Mat out;
  // The conversion saturates, so a 16-bit difference of 256 becomes 255 instead of wrapping to 0
  // and going unseen.
  diff.convertTo(out, CV_8U);
  return out > 0;
}

// For a turn by a, the third row is (-sin a, 0, cos a). The logo's centre is that row negated: 90
// degrees gives (1, 0, 0), a point on the equator.
cv::Mat rotationY(float degrees) {
  const float a = degrees * static_cast<float>(CV_PI) / 180.f;
  return (cv::Mat_<float>(3, 3) << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0,
          std::cos(a));
}
cv::Mat rotationZ(float degrees) {
  const float a = degrees * static_cast<float>(CV_PI) / 180.f;
  return (cv::Mat_<float>(3, 3) << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0,
          0, 1);
}

// Direction of panorama pixel (x, y) of a W x H frame, as the sphere grid lays it out.
cv::Vec3d direction(int x, int y, int W, int H) {
  // Row 0 is the zenith and row H - 1 the nadir. phi falls as x grows: column 0 is at 2 pi and
  // column W / 2 at pi, so the seam lies on the +x axis.
  const double theta = CV_PI * y / (H - 1), phi = 2 * CV_PI - 2 * CV_PI * x / W;
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

TEST(LogoBase, DefaultsAndBitTypes) {
  vlm::LogoCPUBGR painter;
  EXPECT_EQ(painter.bitAlpha, 1);
  EXPECT_EQ(painter.bitType, 0);
  EXPECT_EQ(painter.panoType, 0);
  EXPECT_EQ(painter.transformType, 0);
  EXPECT_EQ(painter.logoMapWidth, 400);
  EXPECT_EQ(painter.logoMapHeight, 200);
  // Types 0 to 4 give 4 to the power of the type. 5 and -1 lie outside that range and give 256,
  // while bitType keeps the value as passed.
  const int table[][2] = {{0, 1}, {1, 4}, {2, 16}, {3, 64}, {4, 256}, {5, 256}, {-1, 256}};
  for (const auto& row : table) {
    painter.setBitType(static_cast<vlm::Logo::BITTYPE>(row[0]));
    EXPECT_EQ(painter.bitType, row[0]);
    EXPECT_EQ(painter.bitAlpha, row[1]) << row[0];
  }
}

TEST(LogoBase, OwnTwoArgumentFormOnlySaysSo) {
  struct Bare : vlm::LogoBase {
    // This override hides the base's two-argument overload, so the using declaration below is
    // needed for the call to compile.
    void setLogoImage(cv::InputArray) override {}
    using vlm::LogoBase::setLogoImage;
    void setRotation(cv::InputArray) override {}
    void postLogo(cv::InputOutputArray) override {}
  } bare;
  testing::internal::CaptureStdout();
  bare.setLogoImage(cv::Mat(4, 4, CV_8UC3), 10.f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "this logotype doesn't support using origin logo image\n");
}

struct Painted {
  cv::Mat before, after, diff;
};

// Paints one frame with a fresh painter. The frame comes from a fixed seed, so two calls with the
// same type and rows start from equal frames and their after images can be compared directly.
Painted paintBgr(const cv::Mat& logo, float angle, const cv::Mat& rotation = cv::Mat(),
                 int type = CV_8UC3, int rows = kH) {
  vlm::Logo painter(vlm::Logo::LOGO_CPU_BGR);
  if (!rotation.empty()) painter.setRotation(rotation);
  painter.setLogoImage(logo, angle);
  Painted p;
  p.before = randomImage(rows, kW, type, 21);
  // A plain copy would share its pixels with before, and diff would then be empty.
  p.after = p.before.clone();
  painter.postLogo(p.after);
  p.diff = changed(p.before, p.after);
  return p;
}

TEST(LogoCpu, IdentityRotationKeepsTheUpperRows) {
  const Painted p = paintBgr(randomImage(60, 90, CV_8UC3, 3), 30.f);
  // Row y is 180 y / 399 degrees from the zenith. Row 320 is therefore at 144.4 degrees, 35.6 from
  // the nadir, and the 30 degree logo starts near row 333.
  EXPECT_EQ(cv::countNonZero(p.diff.rowRange(0, 320)), 0);
  EXPECT_GT(cv::countNonZero(p.diff.row(kH - 1)), kW / 2);  // the nadir row is covered
}

// Nothing farther than the angle (and a grid cell and a half of slack) from the rotated nadir.
TEST(LogoCpu, OnlyPixelsNearTheRotatedNadirChange) {
  const float angle = 20.f;
  // The third row of R is (0.866, 0, 0.5), so the centre c is (-0.866, 0, -0.5): 120 degrees from
  // the zenith at phi = pi, near row 266 and column 400. rotationZ leaves that row alone and just
  // spins the logo about its centre.
  const cv::Mat R = rotationZ(35.f) * rotationY(-60.f);
  const Painted p = paintBgr(randomImage(50, 70, CV_8UC3, 4), angle, R);
  // R carries the centre c to the nadir: c = R^T (0, 0, -1).
  const cv::Vec3d c(-R.at<float>(2, 0), -R.at<float>(2, 1), -R.at<float>(2, 2));
  int count = 0;
  double farthest = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (p.diff.at<uchar>(y, x) == 0) continue;
      ++count;
      // Rounding can lift the dot product a little above 1, where acos gives NaN.
      const double cosine = std::min(1.0, direction(x, y, kW, kH).dot(c));
      farthest = std::max(farthest, std::acos(cosine) * 180 / CV_PI);
    }
  }
  // The lower bounds catch a logo that is missing or much too small: with 20 degrees the farthest
  // changed pixel has to lie between 14 and 21.5 degrees from c.
  EXPECT_GT(count, 1000);
  EXPECT_LE(farthest, angle + 1.5);
  EXPECT_GT(farthest, angle * 0.7);
}

TEST(LogoCpu, AlphaZeroKeepsAndGreyLogoPaintsEqualChannels) {
  // With opacity 0 the blend is the frame's value plus 0.5, which truncates back to that value, so
  // the logo's colour must leave no trace.
  cv::Mat clear(40, 40, CV_8UC4, cv::Scalar(200, 10, 90, 0));
  const Painted none = paintBgr(clear, 30.f);
  EXPECT_EQ(cv::norm(none.before, none.after, cv::NORM_INF), 0);

  const Painted grey = paintBgr(randomImage(40, 60, CV_8UC1, 8), 30.f);
  int painted = 0;
  for (int y = 320; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (grey.diff.at<uchar>(y, x) == 0) continue;
      const cv::Vec3b v = grey.after.at<cv::Vec3b>(y, x);
      // Alpha one: the logo's value alone, the same in all three channels.
      ASSERT_TRUE(std::abs(v[0] - v[1]) <= 1 && std::abs(v[0] - v[2]) <= 1) << y << "," << x << v;
      ++painted;
    }
  }
  EXPECT_GT(painted, 1000);
}

// Half transparent: the blend of logo and frame, truncated after adding a half.
TEST(LogoCpu, BlendAndSixteenBitScale) {
  // a is 0.502, so the sum is 50.2 + 9.96 + 0.5 = 60.66, which truncates to 60.
  const cv::Mat half(30, 30, CV_8UC4, cv::Scalar(100, 100, 100, 128));
  const cv::Mat frame(kH, kW, CV_8UC3, cv::Scalar(20, 20, 20));
  vlm::LogoCPUBGR painter;
  painter.setLogoImage(half, 30.f);
  cv::Mat out = frame.clone();
  painter.postLogo(out);
  // 100 a + 20 (1 - a) + 0.5 with a = 128 / 255.
  EXPECT_EQ(out.at<cv::Vec3b>(kH - 1, 0), cv::Vec3b(60, 60, 60));

  cv::Mat deep(kH, kW, CV_16UC3, cv::Scalar::all(1000));
  // The depth is changed after the logo was set and applies to the next frame. bitAlpha 4 scales
  // the logo value but not the frame: 200.8 + 498.0 + 0.5 = 699.3.
  painter.setBitType(vlm::Logo::BIT_10);
  painter.postLogo(deep);
  const cv::Vec3w v = deep.at<cv::Vec3w>(kH - 1, 0);
  EXPECT_NEAR(v[0], 699, 1);  // 4 x 100 a + 1000 (1 - a) + 0.5
  EXPECT_EQ(deep.at<cv::Vec3w>(0, 0), cv::Vec3w(1000, 1000, 1000));
}

// A logo centred on the seam of the panorama paints both its last and its first columns alike.
TEST(LogoCpu, WrapsAcrossTheSeam) {
  // rotationY(90) puts the centre at (1, 0, 0), which is phi = 0 on the equator, where columns 799
  // and 0 meet. 15 degrees reach about 33 columns to either side.
  const Painted p = paintBgr(cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 250, 0)), 15.f, rotationY(90));
  const int y = kH / 2;
  EXPECT_NE(p.diff.at<uchar>(y, 0), 0);
  EXPECT_NE(p.diff.at<uchar>(y, 1), 0);
  EXPECT_NE(p.diff.at<uchar>(y, kW - 1), 0);
  EXPECT_NE(p.diff.at<uchar>(y, kW - 2), 0);
  EXPECT_EQ(p.diff.at<uchar>(y, kW / 2), 0);
  // Symmetric about the seam, column 799 mirrors column 1 (a grid cell of slack).
  int left = 0, right = 0;
  for (int x = 0; x < 100; ++x) {
    left += p.diff.at<uchar>(y, x) != 0;
    right += p.diff.at<uchar>(y, kW - 1 - x) != 0;
  }
  EXPECT_NEAR(left, right, 3);
}

// Two stacked panoramas: each half as if painted alone; an odd last row stays.
TEST(LogoCpu, StackedPanoramasWithOddHeight) {
  const cv::Mat logo = randomImage(40, 50, CV_8UC3, 5);
  // 401 rows give two halves of 200, and row 400 belongs to neither.
  const cv::Mat frame = randomImage(2 * 200 + 1, kW, CV_8UC3, 6);
  vlm::Logo stacked(vlm::Logo::LOGO_CPU_BGR);
  stacked.setPanoType(vlm::Logo::PANO_STACKED);
  stacked.setLogoImage(logo, 30.f);
  cv::Mat out = frame.clone();
  stacked.postLogo(out);
  EXPECT_EQ(cv::norm(out.row(400), frame.row(400), cv::NORM_INF), 0);
  vlm::Logo single(vlm::Logo::LOGO_CPU_BGR);
  single.setLogoImage(logo, 30.f);
  for (int half = 0; half < 2; ++half) {
    cv::Mat alone = frame.rowRange(half * 200, half * 200 + 200).clone();
    single.postLogo(alone);
    EXPECT_EQ(cv::norm(alone, out.rowRange(half * 200, half * 200 + 200), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(alone, frame.rowRange(half * 200, half * 200 + 200), cv::NORM_INF), 0);
  }
  // A pano type of 2 is neither single nor stacked and has to leave the frame as it was.
  stacked.setPanoType(static_cast<vlm::Logo::PANOTYPE>(2));
  cv::Mat untouched = frame.clone();
  stacked.postLogo(untouched);
  EXPECT_EQ(cv::norm(untouched, frame, cv::NORM_INF), 0);
}

TEST(LogoCpu, LaterRotationMovesTheLogo) {
  vlm::LogoCPUBGR painter;
  painter.setLogoImage(randomImage(40, 40, CV_8UC3, 2), 25.f);
  const cv::Vec2f nearNadir = painter.logoMap.at<cv::Vec2f>(199, 0);
  ASSERT_GE(nearNadir[0], 0.f);
  // setRotation just sets rotationDirty; the logo is placed anew by the next postLogo, which
  // clears the flag.
  painter.setRotation(rotationY(90));
  EXPECT_TRUE(painter.rotationDirty);
  const cv::Mat frame = randomImage(kH, kW, CV_8UC3, 9);
  cv::Mat out = frame.clone();
  painter.postLogo(out);
  EXPECT_FALSE(painter.rotationDirty);
  const cv::Mat diff = changed(frame, out);
  // The first placement covered the rows from about 344 down. They must stay unpainted now, since
  // the moved logo ends 25 degrees below the equator, near row 255.
  EXPECT_EQ(cv::countNonZero(diff.rowRange(340, kH)), 0);
  EXPECT_NE(diff.at<uchar>(kH / 2, 0), 0);
  // Cells outside the new cone keep what the first placement wrote.
  EXPECT_EQ(painter.logoMap.at<cv::Vec2f>(199, 0), nearNadir);
  // The mask decides here, not the map: the old coordinate is still there, but a mask of 0 keeps
  // the cell from being painted.
  EXPECT_EQ(painter.logoMask.at<uchar>(199, 0), 0);
}

// A one-colour opaque logo gives its Y, U and V values in the planes of the frame layouts.
TEST(LogoCpu, Nv12AndYuv420pPlanes) {
  const cv::Scalar colour(30, 160, 220);
  const cv::Mat logo(32, 48, CV_8UC3, colour);
  cv::Mat yuv;
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, colour), yuv, cv::COLOR_BGR2YUV);
  const cv::Vec3b expected = yuv.at<cv::Vec3b>(0, 0);

  vlm::Logo nv12(vlm::Logo::LOGO_CPU_NV12);
  nv12.setLogoImage(logo, 30.f);
  std::vector<cv::Mat> planes = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0)),
                                 cv::Mat(kH / 2, kW / 2, CV_8UC2, cv::Scalar(0, 0))};
  nv12.postLogo(planes);
  EXPECT_NEAR(planes[0].at<uchar>(kH - 1, 10), expected[0], 1);
  EXPECT_NEAR(planes[1].at<cv::Vec2b>(kH / 2 - 1, 5)[0], expected[1], 1);
  EXPECT_NEAR(planes[1].at<cv::Vec2b>(kH / 2 - 1, 5)[1], expected[2], 1);
  EXPECT_EQ(cv::countNonZero(planes[0].rowRange(0, 320)), 0);
  // Row 160 of 200 is at about the same height on the sphere as row 320 of 400. countNonZero takes
  // one channel, hence the reshape.
  EXPECT_EQ(cv::countNonZero(planes[1].rowRange(0, 160).reshape(1)), 0);

  vlm::Logo yuv420p(vlm::Logo::LOGO_CPU_YUV420P);
  yuv420p.setLogoImage(logo, 30.f);
  std::vector<cv::Mat> three = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(kH / 2, kW / 2, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(kH / 2, kW / 2, CV_8UC1, cv::Scalar(0))};
  yuv420p.postLogo(three);
  for (int i = 0; i < 3; ++i) {
    const cv::Mat& p = three[i];
    EXPECT_NEAR(p.at<uchar>(p.rows - 1, 3), expected[i], 1) << i;
    EXPECT_EQ(cv::countNonZero(p.rowRange(0, p.rows * 4 / 5)), 0) << i;
  }
}

// Frames that break the caller's rules come back unchanged instead of being misread.
TEST(LogoCpu, FramesOutsideTheRulesAreSkipped) {
  vlm::Logo painter(vlm::Logo::LOGO_CPU_BGR);
  painter.setLogoImage(randomImage(30, 30, CV_8UC3, 1), 30.f);
  struct Case {
    const char* what;
    cv::Mat frame;
  };
  Case cases[] = {
      {"one row", randomImage(1, kW, CV_8UC3, 2)},
      {"four channels", randomImage(kH, kW, CV_8UC4, 2)},
      {"one channel, three-channel logo", randomImage(kH, kW, CV_8UC1, 2)},
      {"float", cv::Mat(kH, kW, CV_32FC3, cv::Scalar::all(0.5))},
  };
  for (Case& c : cases) {
    const cv::Mat before = c.frame.clone();
    painter.postLogo(c.frame);
    EXPECT_EQ(cv::norm(before, c.frame, cv::NORM_INF), 0) << c.what;
  }
  // More planes than the logo has: the extra ones are left alone.
  std::vector<cv::Mat> planes = {randomImage(kH, kW, CV_8UC3, 3), randomImage(kH, kW, CV_8UC3, 4)};
  const cv::Mat second = planes[1].clone();
  painter.postLogo(planes);
  EXPECT_EQ(cv::norm(second, planes[1], cv::NORM_INF), 0);
  // Host frames only; a vector of one-row planes is skipped plane by plane.
  std::vector<cv::Mat> thin = {randomImage(1, 10, CV_8UC3, 5)};
  painter.postLogo(thin);
}

TEST(LogoCpu, RotationWithoutNineElementsIsTheIdentity) {
  const cv::Mat logo = randomImage(30, 40, CV_8UC3, 1);
  const Painted identity = paintBgr(logo, 30.f);
  // Four elements cannot be a rotation, and the frame has to match the one painted with no
  // rotation set.
  const Painted shortOne = paintBgr(logo, 30.f, cv::Mat(2, 2, CV_32FC1, cv::Scalar(3)));
  EXPECT_EQ(cv::norm(identity.after, shortOne.after, cv::NORM_INF), 0);
  const Painted doubles = paintBgr(logo, 30.f, cv::Mat::eye(3, 3, CV_64FC1));
  EXPECT_EQ(cv::norm(identity.after, doubles.after, cv::NORM_INF), 0);
}

// 16-bit logos are scaled to 8 bits; other pictures are refused and the previous logo stays.
TEST(LogoCpu, LogoPicturesOutsideTheRules) {
  const cv::Mat logo8 = randomImage(30, 40, CV_8UC3, 1);
  cv::Mat logo16;
  // Multiplying by 257 is undone exactly by the 1 / 257 in prepareLogoPicture: 200 becomes 51400
  // and then 200 again, so the two frames must be equal.
  logo8.convertTo(logo16, CV_16U, 257.0);
  EXPECT_EQ(cv::norm(paintBgr(logo8, 30.f).after, paintBgr(logo16, 30.f).after, cv::NORM_INF), 0);

  const cv::Mat frame = randomImage(kH, kW, CV_8UC3, 5);
  {
    vlm::LogoCPUBGR none;
    testing::internal::CaptureStderr();
    none.setLogoImage(cv::Mat(10, 10, CV_32FC3, cv::Scalar::all(0.5)), 30.f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lumo: logo picture refused"),
              std::string::npos);
    cv::Mat out = frame.clone();
    none.postLogo(out);
    EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0);
  }
  vlm::LogoCPUBGR kept;
  kept.setLogoImage(logo8, 30.f);
  cv::Mat expected = frame.clone();
  kept.postLogo(expected);
  // The three refusals are a side one above kMaxLogoSide, two channels and an empty picture.
  for (const cv::Mat& bad : {cv::Mat(8193, 4, CV_8UC3, cv::Scalar::all(1)),
                             cv::Mat(5, 5, CV_8UC2, cv::Scalar::all(1)), cv::Mat()}) {
    testing::internal::CaptureStderr();
    // The angle differs from the first call, so 50 degrees taken over from a refused call would
    // change the painted frame.
    kept.setLogoImage(bad, 50.f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lumo: logo picture refused"),
              std::string::npos);
    cv::Mat out = frame.clone();
    kept.postLogo(out);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
  }
}

TEST(LogoFacade, PainterByTypeAndSettings) {
  const cv::Mat logo = randomImage(30, 40, CV_8UC3, 1);
  const cv::Mat frame = randomImage(kH, kW, CV_8UC3, 2);
  vlm::Logo reference(vlm::Logo::LOGO_CPU_BGR);
  reference.setLogoImage(logo, 30.f);
  cv::Mat expected = frame.clone();
  reference.postLogo(expected);
  // Each of these type values must end in the BGR painter of the CPU, and the equal frame shows
  // that the calls reach it.
  for (int type : {3, 4, 5, 9, -1}) {
    vlm::Logo other(static_cast<vlm::Logo::LogoType>(type));
    EXPECT_NE(dynamic_cast<vlm::LogoCPUBGR*>(other.painter.get()), nullptr) << type;
    other.setLogoImage(logo, 30.f);
    cv::Mat out = frame.clone();
    other.postLogo(out);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << type;
  }
  vlm::Logo nv12(vlm::Logo::LOGO_CPU_NV12);
  EXPECT_NE(dynamic_cast<vlm::LogoCPUNV12*>(nv12.painter.get()), nullptr);
  vlm::Logo yuv(vlm::Logo::LOGO_CPU_YUV420P);
  EXPECT_NE(dynamic_cast<vlm::LogoCPUYUV420P*>(yuv.painter.get()), nullptr);
  yuv.setPanoType(vlm::Logo::PANO_STACKED);
  yuv.setTransformType(vlm::Logo::TRANSFORM_EQUIRECT);
  yuv.setBitType(vlm::Logo::BIT_10);
  EXPECT_EQ(yuv.painter->panoType, 1);
  EXPECT_EQ(yuv.painter->transformType, 0);
  EXPECT_EQ(yuv.painter->bitAlpha, 4);
}

}  // namespace
