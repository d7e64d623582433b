// The OpenCL seam kernels on PoCL: the strip geometry's points, the strip maps against the CPU
// seamless blender's (sine form there, cylinder here: within half an output pixel), the map
// composition's wrap and clamp, the flow warp against the CPU warp, and the status codes and
// texts.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>

#include <cmath>
#include <functional>
#include <string>

#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/opencl_vlm_seamless.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "multilens_stitcher/test/opencl_test_util.h"

namespace {

using ocl_test::up;
using ocl_test::down;
using ocl_test::logOf;

namespace ovs = vlm::opencl_vlm_seamless;
using vlm::stitcher_ostra::SeamlessBlenderImpl;
using vlm::stitcher_ostra::Transform;

// Bilinear value of a two-float map at a fractional point inside it.
cv::Vec2f at(const cv::Mat& m, float x, float y) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const float fx = x - x0, fy = y - y0;
  const auto v = [&](int r, int c) { return m.at<cv::Vec2f>(r, c); };
  return (1 - fx) * (1 - fy) * v(y0, x0) + fx * (1 - fy) * v(y0, x0 + 1) +
         (1 - fx) * fy * v(y0 + 1, x0) + fx * fy * v(y0 + 1, x0 + 1);
}

class OpenclSeamKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!cv::ocl::haveOpenCL() || !cv::ocl::Device::getDefault().available()) {
      GTEST_SKIP() << "no OpenCL device";
    }
  }
  void TearDown() override {
    ovs::setSharedProgramTextForTest(nullptr);
    cv::ocl::finish();
  }
};

TEST_F(OpenclSeamKernels, StripGeometryPoints) {
  // 270 x 1710 strip at yaw 45 on an 800 x 400 sphere grid, -5 to 185 degrees.
  cv::UMat strip(1710, 270, CV_32FC2, cv::Scalar::all(-1));
  ASSERT_EQ(ovs::ocl_getSphere2LineMap(strip, 800, 400, 270, 1710, 45, -5, 185, vlm::PANO), 0);
  const cv::Mat m = down(strip);
  const float addAngle = 190.0f / 1709.0f;
  // fi 90 on the centre line: row 95 / addAngle, column 134.5.
  const cv::Vec2f centre = at(m, 134.5f, 95.0f / addAngle);
  EXPECT_NEAR(centre[0], 100.0f, 0.02f);
  EXPECT_NEAR(centre[1], 199.5f, 0.02f);
  // A column step spans addAngle at the equator: the radius is 1709 / 190 * 180 / pi = 515.36.
  const float step = at(m, 134.0f, 95.0f / addAngle)[0] - at(m, 135.0f, 95.0f / addAngle)[0];
  EXPECT_NEAR(std::fabs(step), addAngle * 800.0f / 360.0f, 1e-3f);
  // fi 0 is the north pole; rows before it lie past the pole, on the far side.
  EXPECT_NEAR(at(m, 134.5f, 5.0f / addAngle)[1], 0.0f, 0.3f);
  EXPECT_NEAR(at(m, 134.5f, 0.0f)[0], 500.0f, 0.1f);
  // Every strip pixel is written, with x in [0, 800).
  double lo, hi;
  cv::minMaxLoc(m.reshape(1), &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(hi, 800.0);
}

TEST_F(OpenclSeamKernels, StripMapsMatchTheCpuBlenderWithinHalfAPixel) {
  SeamlessBlenderImpl cpu;
  cpu.mMapWidth = 800;
  cpu.mMapHeight = 400;
  cpu.mScaledLineWidth = 40;
  cpu.mScaledLineHeight = 400;
  for (const float yaw : {45.0f, 135.0f, 300.0f}) {
    SCOPED_TRACE(yaw);
    cv::Mat expected(400, 40, CV_32FC2);
    cpu.getSphere2LineMap(expected, yaw, 0);
    cv::UMat strip(400, 40, CV_32FC2);
    ASSERT_EQ(ovs::ocl_getSphere2LineMap(strip, 800, 400, 40, 400, yaw, -5, 185, vlm::PANO), 0);
    const cv::Mat got = down(strip);
    double worst = 0;
    for (int y = 0; y < got.rows; ++y) {
      for (int x = 0; x < got.cols; ++x) {
        const cv::Vec2f a = got.at<cv::Vec2f>(y, x), b = expected.at<cv::Vec2f>(y, x);
        double dx = std::fabs(a[0] - b[0]);
        dx = std::min(dx, 800.0 - dx);
        // Near the poles a column is a whole turn of longitude: compare there on the sphere.
        const double rowScale = std::sin(CV_PI * std::min(a[1], b[1]) / 399.0);
        worst = std::max({worst, dx * rowScale, static_cast<double>(std::fabs(a[1] - b[1]))});
      }
    }
    EXPECT_LT(worst, 0.5);

    // Back from the sphere: every pixel about the seam in the zone.
    cv::Mat sphere(400, 800, CV_32FC3);
    Transform::getSphereMap(sphere);
    cpu.mSphereMap = sphere;
    cv::Mat zone(400, 800, CV_32F, cv::Scalar(0.5f));
    cv::Mat back = cv::Mat::zeros(400, 800, CV_32FC2);
    cpu.getLine2SphereMap(back, zone, yaw, 0);
    cv::UMat map = cv::UMat::zeros(400, 800, CV_32FC2), alpha = up(zone);
    ASSERT_EQ(ovs::ocl_getLine2SphereMap(map, alpha, up(sphere), 40, 400, yaw, -5, 185,
                                         vlm::PANO),
              0);
    const cv::Mat gotBack = down(map), gotAlpha = down(alpha);
    int compared = 0;
    worst = 0;
    for (int y = 8; y < 392; ++y) {
      for (int x = 0; x < 800; ++x) {
        const cv::Vec2f b = back.at<cv::Vec2f>(y, x);
        // Within the strip's width, on the half of the sphere that faces the seam (the CPU's
        // arc cosine folds the far half onto it).
        const float off = std::fabs(std::fmod(x * 0.45f - yaw + 540.0f, 360.0f) - 180.0f);
        if (off > 80.0f || !(b[0] >= 0 && b[0] <= 39 && b[1] >= 0 && b[1] <= 399)) continue;
        ASSERT_EQ(gotAlpha.at<float>(y, x), 0.5f);
        const cv::Vec2f a = gotBack.at<cv::Vec2f>(y, x);
        worst = std::max({worst, static_cast<double>(std::fabs(a[0] - b[0])),
                          static_cast<double>(std::fabs(a[1] - b[1]))});
        ++compared;
      }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_LT(worst, 0.5);
  }
}

TEST_F(OpenclSeamKernels, Line2SphereTouchesOnlyTheZoneAndDropsPointsBeforeTheStrip) {
  cv::Mat sphere(400, 800, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat alpha(400, 800, CV_32F, cv::Scalar(0.5f));
  alpha.colRange(0, 100).setTo(0.0f);
  alpha.colRange(100, 200).setTo(1.0f);
  cv::UMat map(400, 800, CV_32FC2, cv::Scalar::all(-7)), a = up(alpha);
  ASSERT_EQ(ovs::ocl_getLine2SphereMap(map, a, up(sphere), 64, 400, 270, -5, 185, vlm::PANO), 0);
  const cv::Mat got = down(map), gotAlpha = down(a);
  // Weights 0 and 1: untouched.
  EXPECT_EQ(cv::countNonZero(got.colRange(0, 200).reshape(1) != -7), 0);
  EXPECT_EQ(cv::countNonZero(gotAlpha.colRange(0, 100)), 0);
  EXPECT_EQ(cv::countNonZero(gotAlpha.colRange(100, 200) != 1.0f), 0);
  // In the zone: either a strip position (both coordinates at least 0) or dropped (alpha 0,
  // map kept); both happen on a full sphere.
  int kept = 0, dropped = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 200; x < 800; ++x) {
      const cv::Vec2f p = got.at<cv::Vec2f>(y, x);
      if (gotAlpha.at<float>(y, x) == 0.0f) {
        EXPECT_EQ(p, cv::Vec2f(-7, -7));
        ++dropped;
      } else {
        EXPECT_GE(p[0], 0.0f);
        EXPECT_GE(p[1], 0.0f);
        ++kept;
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}

TEST_F(OpenclSeamKernels, MapMergeWrapsColumnsAndClampsRows) {
  // map1: value (column, row) of a 4 x 3 grid.
  cv::Mat map1(3, 4, CV_32FC2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) map1.at<cv::Vec2f>(y, x) = cv::Vec2f(10.0f * x, 100.0f * y);
  struct Case {
    cv::Vec2f at, expected;
  } cases[] = {
      {{1.5f, 1.0f}, {15, 100}},
      {{-0.25f, 0.0f}, {0.25f * 30 + 0.75f * 0, 0}},  // between column 3 and column 0
      {{3.5f, 0.0f}, {15, 0}},                         // column 3 and its wrapped neighbour 0
      {{1.0f, -3.0f}, {10, 0}},                        // row 0
      {{1.0f, 7.0f}, {10, 200}},                       // the last row
      {{5.0f, 2.0f}, {10, 200}},                       // x wraps by the width
  };
  cv::Mat map0(1, 6, CV_32FC2);
  for (int i = 0; i < 6; ++i) map0.at<cv::Vec2f>(0, i) = cases[i].at;
  cv::UMat out(1, 6, CV_32FC2, cv::Scalar::all(-1));
  ASSERT_EQ(ovs::ocl_mapMerge(up(map0), up(map1), out, 6, 1, 4, 3), 0);
  const cv::Mat got = down(out);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got.at<cv::Vec2f>(0, i)[0], cases[i].expected[0], 1e-4);
    EXPECT_NEAR(got.at<cv::Vec2f>(0, i)[1], cases[i].expected[1], 1e-4);
  }
}

TEST_F(OpenclSeamKernels, FlowWarpMatchesTheCpuAndWritesOnlyItsBand) {
  const int lw = 40, lh = 120, W = 200, H = 100, bands = 3, index = 1;
  cv::RNG rng(13);
  cv::Mat lineMap(lh, lw, CV_32FC2), flow(lh, lw, CV_32FC2), coords(H, W, CV_32FC2);
  rng.fill(lineMap, cv::RNG::UNIFORM, 0, 1);
  rng.fill(flow, cv::RNG::UNIFORM, -8, 8);
  rng.fill(coords, cv::RNG::UNIFORM, -2, lw + 2);  // some positions clamp at the border
  cv::Mat alpha(bands * H, W, CV_32F);
  rng.fill(alpha, cv::RNG::UNIFORM, 0, 1);
  alpha.colRange(0, 20).setTo(0.0f);
  alpha.colRange(20, 40).setTo(1.0f);
  const cv::Mat before(bands * H, W, CV_32FC2, cv::Scalar::all(-3));

  cv::UMat stacked = up(before);
  ASSERT_EQ(ovs::ocl_getLineSphereMap(up(lineMap), up(flow), up(alpha), up(coords), stacked, lw,
                                      lh, W, H, index),
            0);
  const cv::Mat got = down(stacked);
  // The CPU warp on the band's rows.
  SeamlessBlenderImpl cpu;
  cv::Mat expected = before.clone();
  cv::Mat band = expected.rowRange(index * H, (index + 1) * H);
  cpu.getLineSphereMap(lineMap, flow, alpha.rowRange(index * H, (index + 1) * H), coords, band, 0,
                       1);
  EXPECT_LT(cv::norm(got, expected, cv::NORM_INF), 1e-4);
  // Other bands and weights 0 and 1 untouched.
  EXPECT_EQ(cv::norm(got.rowRange(0, H), before.rowRange(0, H), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(got.rowRange(2 * H, 3 * H), before.rowRange(0, H), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(got.rowRange(H, 2 * H).colRange(0, 40), before.rowRange(0, H).colRange(0, 40),
                     cv::NORM_INF),
            0);

  // Zero flow: fisheye2LineMap at each zone pixel's strip position; a = 0.5: half the flow.
  cv::Mat smooth(lh, lw, CV_32FC2);
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) smooth.at<cv::Vec2f>(y, x) = cv::Vec2f(x * 0.01f, y * 0.001f);
  const cv::Mat inside(H, W, CV_32FC2, cv::Scalar(10.0f, 50.0f));
  const cv::Mat half(H, W, CV_32F, cv::Scalar(0.5f));
  for (const float f : {0.0f, 4.0f}) {
    SCOPED_TRACE(f);
    cv::UMat out = cv::UMat::zeros(H, W, CV_32FC2);
    ASSERT_EQ(ovs::ocl_getLineSphereMap(up(smooth), up(cv::Mat(lh, lw, CV_32FC2, cv::Scalar(f, f))),
                                        up(half), up(inside), out, lw, lh, W, H, 0),
              0);
    const cv::Vec2f p = down(out).at<cv::Vec2f>(5, 5);
    EXPECT_NEAR(p[0], (10 + f / 2) * 0.01f, 1e-5);
    EXPECT_NEAR(p[1], (50 + f / 2) * 0.001f, 1e-5);
  }
}

TEST_F(OpenclSeamKernels, StatusCodesAndTexts) {
  const cv::Mat map0(2, 2, CV_32FC2, cv::Scalar::all(0)), map1(2, 2, CV_32FC2, cv::Scalar::all(1));
  struct Case {
    const char* text;
    int status;
    const char* record;
  } cases[] = {
      {"__kernel void other() {}\n", -2, "lumo: Opencl Kernel Error:mapMerge  Create Kernel  error!"},
      {"__kernel void mapMerge(int a) {}\n", -3, "lumo: Opencl Kernel Error:mapMerge  SetArg  error!"},
      {R"CLC(
__kernel __attribute__((reqd_work_group_size(8, 8, 1)))
void mapMerge(__global const float* a, __global const float* b, __global float* o, int w0,
              int h0, int w1, int h1) { o[0] = 0; }
)CLC",
       -4, "lumo: Opencl Kernel Error :mapMerge Run error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ovs::setSharedProgramTextForTest(c.text);
    cv::UMat out(2, 2, CV_32FC2, cv::Scalar::all(5));
    int status = 0;
    const std::string log = logOf([&] { status = ovs::ocl_mapMerge(up(map0), up(map1), out, 2, 2, 2, 2); });
    EXPECT_EQ(status, c.status);
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
    if (c.status == -2) {
      EXPECT_EQ(down(out).at<cv::Vec2f>(0, 0), cv::Vec2f(5, 5));
    }
  }
  ovs::setSharedProgramTextForTest(nullptr);
  // A band outside the stack is refused before any kernel runs.
  cv::UMat stacked(4, 2, CV_32FC2, cv::Scalar::all(5));
  const cv::UMat a(4, 2, CV_32F, cv::Scalar(0.5f));
  int status = 0;
  logOf([&] {
    status = ovs::ocl_getLineSphereMap(up(map0), up(map0), a, up(map0), stacked, 2, 2, 2, 2, 2);
  });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(down(stacked).at<cv::Vec2f>(3, 1), cv::Vec2f(5, 5));
}

}  // namespace
