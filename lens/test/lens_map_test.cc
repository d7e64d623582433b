/*
 * Checks the lookup maps that dewarp fisheye images, and the conversions between image points and
 * directions that go with them. Map building is compared entry by entry with
 * vlm::stitcher_ostra::Dewarp on the same directions and rotation; merging, layout conversion and
 * remapping are compared with small tables that can be worked out by hand. An entry of (0, 0)
 * means that no source pixel is assigned, and entries are counted or skipped on that basis. The
 * tests share no state, so they can run in any order.
 */
#include "lens/lens_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace {

// The three calls update one matrix in place, starting from the identity. Rotations do not
// commute, so another order of calls gives another result once more than one angle is non-zero.
// With all angles at zero, the added 90 alone turns the optical axis from +z to +x.
cv::Mat ringLensRotation(float yaw, float pitch, float roll) {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  vlm::Transform::rotPitch(pitch + 90, r.ptr<float>());
  vlm::Transform::rotYaw(yaw, r.ptr<float>());
  vlm::Transform::rotRoll(roll, r.ptr<float>());
  return r;
}

TEST(LensMapGetMap, FovChoosesTheConeOnly) {
  const int H = 60, W = 120;
  cv::Mat dirs(H, W, CV_32FC3);
  vlm::stitcher_ostra::Transform::getSphereMap(dirs);
  cv::Mat rot = ringLensRotation(15, 0, 0);
  cv::Mat ref(H, W, CV_32FC2);
  vlm::stitcher_ostra::Dewarp::getMap(ref, dirs, 500, 480, 470, 12, 1000, 960, W, H, rot);
  const float F = static_cast<float>(getLensFov(12));
  // A negative fov stands for the type's own field of view, so both passes must reproduce the
  // reference exactly. The fill of 3 exposes entries that getMap fails to write, including those
  // outside the cone.
  for (float fov : {-1.0f, F}) {
    cv::Mat got(H, W, CV_32FC2, cv::Scalar::all(3));
    vlm::Dewarp::getMap(got, dirs, 500, 480, 470, 12, 1000, 960, W, H, rot, fov);
    EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0) << fov;
  }
  // A fov of 0 is an empty cone, not a request for the default. reshape(1) splits each entry into
  // two floats, so the count of 2 allowed below is one pixel.
  cv::Mat zero(H, W, CV_32FC2, cv::Scalar::all(3));
  vlm::Dewarp::getMap(zero, dirs, 500, 480, 470, 12, 1000, 960, W, H, rot, 0);
  EXPECT_LE(cv::countNonZero(zero.reshape(1)), 2);  // at most the on-axis pixel
  // A narrower cone keeps the scale: where both are set they agree.
  cv::Mat narrow(H, W, CV_32FC2);
  vlm::Dewarp::getMap(narrow, dirs, 500, 480, 470, 12, 1000, 960, W, H, rot, 120);
  int kept = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      if (narrow.at<cv::Vec2f>(i, j) != cv::Vec2f(0, 0)) {
        ++kept;
        EXPECT_EQ(narrow.at<cv::Vec2f>(i, j), ref.at<cv::Vec2f>(i, j));
      }
  // Without a lower limit the loop could pass with nothing compared.
  EXPECT_GT(kept, 100);
  EXPECT_LT(kept, cv::countNonZero(ref.reshape(1)) / 2);

  // A region of a larger table is written through its row step only.
  cv::Mat big(H, 2 * W, CV_32FC2, cv::Scalar::all(5));
  cv::Mat region = big(cv::Rect(W, 0, W, H));
  vlm::Dewarp::getMap(region, dirs, 500, 480, 470, 12, 1000, 960, W, H, rot, -1);
  EXPECT_EQ(cv::norm(region, ref, cv::NORM_INF), 0);
  // Rows of region lie 2 * W entries apart, so code that took them as contiguous would overwrite
  // the 5s in this left half.
  EXPECT_EQ(cv::countNonZero(big(cv::Rect(0, 0, W, H)).reshape(1) != 5), 0);
}

// mapA holds (x, y) positions and mapB the values to interpolate there. Each mapB entry is (10 *
// column, 10 * row), so a result shows which cells were blended: y = 2.5 mixes rows 2 and 0 into
// (20 + 0) / 2 = 10.
TEST(LensMapMerge, BothAxesWrapAndStridesMatchTheDenseForm) {
  const int wB = 4, hB = 3;
  std::vector<float> mapB(wB * hB * 2);
  for (int i = 0; i < hB; ++i)
    for (int j = 0; j < wB; ++j) {
      mapB[(i * wB + j) * 2] = j * 10.0f;
      mapB[(i * wB + j) * 2 + 1] = i * 10.0f;
    }
  std::vector<float> mapA = {1, hB - 0.5f, 1, -1, wB - 0.5f, 1, 2.5f, 0.5f};
  std::vector<float> out(8, -1);
  vlm::Transform::mapMerge(mapA.data(), mapB.data(), out.data(), 2, 2, wB, hB, vlm::MAPTYPE_DEFAULT);
  EXPECT_NEAR(out[1], 10, 1e-5);  // halfway between the last row (20) and row 0
  EXPECT_NEAR(out[3], 20, 1e-5);  // y = -1 is row hB - 1
  EXPECT_NEAR(out[4], 15, 1e-5);  // halfway between the last column (30) and column 0
  EXPECT_NEAR(out[6], 25, 1e-5);
  std::vector<float> strided(8, -1);
  // Strides count floats, not entries or bytes: two entries per row make 4, and mapB's four make
  // 8.
  vlm::Transform::mapMerge(mapA.data(), mapB.data(), strided.data(), 2, 2, wB, hB, 4, 2 * wB, 4);
  EXPECT_EQ(strided, out);
  // Padded rows: strides larger than twice the width.
  std::vector<float> padA = {1, hB - 0.5f, 1, -1, 99, 99, wB - 0.5f, 1, 2.5f, 0.5f, 99, 99};
  std::vector<float> padOut(12, 7);
  // Data rows start at floats 0 and 6; floats 4, 5, 10 and 11 are padding and must not be written.
  vlm::Transform::mapMerge(padA.data(), mapB.data(), padOut.data(), 2, 2, wB, hB, 6, 2 * wB, 6);
  EXPECT_EQ(std::vector<float>(padOut.begin(), padOut.begin() + 4), std::vector<float>(out.begin(), out.begin() + 4));
  EXPECT_EQ(std::vector<float>(padOut.begin() + 6, padOut.begin() + 10), std::vector<float>(out.begin() + 4, out.end()));
  EXPECT_EQ(padOut[4], 7);
}

TEST(LensMapPoints, FisheyePointsAndDirectionsRoundTrip) {
  cv::Mat id = cv::Mat::eye(3, 3, CV_32F);
  const float cx = 1440, cy = 1430, R = 1400;
  for (int type : {1, 12, 19, 42, 63}) {
    SCOPED_TRACE(type);
    const float fov = static_cast<float>(getLensFov(type));
    const cv::Point3f axis = vlm::Transform::eyePoint2d2Point3d(cv::Point2f(cx, cy), cx, cy, R, id, fov, type);
    EXPECT_NEAR(axis.z, 1, 1e-3);
    for (float a = 0; a < 6.2f; a += 0.7f) {
      for (float rho : {100.0f, 600.0f, 1300.0f}) {
        const cv::Point2f p(cx + rho * std::cos(a), cy + rho * std::sin(a));
        const cv::Point3f d = vlm::Transform::eyePoint2d2Point3d(p, cx, cy, R, id, fov, type);
        // Scaling by 3 checks that the projection depends on the direction's angle only, not on
        // its length.
        const cv::Point2f back = vlm::Transform::point3d2EyePoint2d(d * 3.0f, cx, cy, R, id, fov, type);
        EXPECT_NEAR(back.x, p.x, 0.5) << rho << " " << a;
        EXPECT_NEAR(back.y, p.y, 0.5) << rho << " " << a;
      }
    }
  }
  // The matrix turns the lens-frame direction.
  cv::Mat yaw = cv::Mat::eye(3, 3, CV_32F);
  vlm::Transform::rotPitch(90, yaw.ptr<float>());
  const cv::Point3f turned = vlm::Transform::eyePoint2d2Point3d(cv::Point2f(cx, cy), cx, cy, R, yaw, 200, 19);
  EXPECT_NEAR(turned.x, 1, 1e-5);
  EXPECT_NEAR(turned.z, 0, 1e-5);
  // Beyond the circle the curve is continued linearly: 2 * radius at fov 200 is 200 degrees.
  const cv::Point3f past = vlm::Transform::eyePoint2d2Point3d(cv::Point2f(cx + 2 * R, cy), cx, cy, R, id, 200, 12);
  // acos answers only 0 to 180 degrees, so 200 shows up as 360 - 200 = 160. The negative x checked
  // next tells it from a true 160.
  EXPECT_NEAR(std::acos(past.z) * 180 / M_PI, 160, 1e-3);  // 200 degrees from +z
  EXPECT_LT(past.x, 0);
  // (0, 0, 1) lands on the centre for a curve with c0 = 0.
  const cv::Point2f c = vlm::Transform::point3d2EyePoint2d(cv::Point3f(0, 0, 1), cx, cy, R, id, 200, 19);
  EXPECT_NEAR(c.x, cx, 1e-3);
  EXPECT_NEAR(c.y, cy, 1e-3);
}

TEST(LensMapPoints, LensTypesWithoutACurveFallBackToTheLinearModel) {
  cv::Mat id = cv::Mat::eye(3, 3, CV_32F);
  // Type 5 has no table row: solveQuartic finds no root of the equidistant curve.
  const cv::Point3f d = vlm::Transform::eyePoint2d2Point3d(cv::Point2f(1000 + 250, 1000), 1000, 1000, 500, id, 180, 5);
  // The radius of 500 stands for half of 180 degrees, so 250 is 250 / 500 * 90 = 45 degrees.
  EXPECT_NEAR(std::acos(d.z) * 180 / M_PI, 45, 1e-3);
  EXPECT_GT(d.x, 0.5f);
  const cv::Point2f back = vlm::Transform::point3d2EyePoint2d(d, 1000, 1000, 500, id, 180, 5);
  EXPECT_NEAR(back.x, 1250, 0.05);
  EXPECT_NEAR(back.y, 1000, 0.05);
}

TEST(LensMapConvert, FiveAndSevenKMapsMoveToTheSideBySideLayout) {
  cv::Mat map(5, 2, CV_32FC2);
  for (int r = 0; r < 5; ++r) {
    map.at<cv::Vec2f>(r, 0) = cv::Vec2f(0.4f, 0.2f);
    map.at<cv::Vec2f>(r, 1) = cv::Vec2f(0, 0);
  }
  map.at<cv::Vec2f>(4, 1) = cv::Vec2f(0, 0.3f);
  // x is halved, and rows from 5 / 2 = 2 on gain 0.5: 0.4 becomes 0.2 in rows 0 and 1 but 0.7 in
  // rows 2 to 4. Only a full (0, 0) is left alone; (0, 0.3) is a real position and moves.
  vlm::Transform::convertFisheye2SphereMap_57KTo4K(map, 0);
  for (int r = 0; r < 5; ++r) {
    EXPECT_FLOAT_EQ(map.at<cv::Vec2f>(r, 0)[0], r < 2 ? 0.2f : 0.7f) << r;
    EXPECT_FLOAT_EQ(map.at<cv::Vec2f>(r, 0)[1], 0.2f);
  }
  EXPECT_EQ(map.at<cv::Vec2f>(0, 1), cv::Vec2f(0, 0));
  EXPECT_EQ(map.at<cv::Vec2f>(4, 1), cv::Vec2f(0.5f, 0.3f));
}

TEST(LensMapRemap, NearestRemapSharesTheEngineRemap) {
  cv::Mat src(4, 4, CV_8UC1);
  for (int i = 0; i < 16; ++i) src.data[i] = static_cast<uchar>(i);
  cv::Mat map(1, 1, CV_32FC2, cv::Scalar(1, 0));
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(0));
  vlm::Transform::getImageNorm_nn(src, dst, map, 2);
  // The single map entry serves all four pixels. x = 1 picks the last column of row 0, value 3,
  // and not one column past the edge.
  EXPECT_EQ(cv::countNonZero(dst == 3), 4);
  cv::Mat bad(4, 4, CV_64FC1);
  EXPECT_THROW(vlm::Transform::getImageNorm_nn(bad, dst, map, 2), vlm::stitcher_ostra::UnsupportedTypeError);
}

}  // namespace
