/*
 * Exercises two fisheye cameras in both directions, from pixel to ray with toRay and from ray to
 * pixel with projection. Both mark a refused projection with the pixel (-1, -1) and a failed toRay
 * with the result -1, but the ray left behind differs: NaN for FisheyeCamera, zero for
 * EquidistFisheyeCamera. FisheyeCamera takes its curve from the lens tables by type, so a test
 * that needs another curve overwrites the coefficients after construction.
 */
#include "lens/fisheye_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lens/lens_type.h"

namespace {

const cv::Point2f kNoPixel(-1, -1);

// Only centre and radius are set here; the rest follows from the type. The centre's x and y
// differ, so a mix-up of the two shows.
FisheyeCamera<float> MakeCamera(int type, float radius = 1400) {
  tagFisheyeIntrincParams<float> p(type, 3);
  p.cx = 1440;
  p.cy = 1430;
  p.radius = radius;
  return FisheyeCamera<float>(p);
}

// NaN compares unequal to itself, so such a ray cannot be checked with ==.
bool IsNan(const cv::Point3f& r) {
  return std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z);
}

TEST(FisheyeIntrinsics, TakesTheLensTables) {
  const tagFisheyeIntrincParams<float> p(19, 7);
  EXPECT_EQ(p.cx, 0);
  EXPECT_EQ(p.cy, 0);
  EXPECT_EQ(p.radius, 1);
  EXPECT_EQ(p.fov, static_cast<float>(getLensFov(19)));
  std::vector<double> c;
  getLensPolyCoeffs(c, 19);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.coeffs[i], static_cast<float>(c[i]));
  EXPECT_EQ(p.lensType, 19);
  EXPECT_EQ(p.lensVersion, 7);
}

TEST(FisheyeCamera, ScaleMapsHalfTheFieldOfViewOntoTheRadius) {
  tagFisheyeIntrincParams<float> p(19, 3);
  p.radius = 1400;
  p.fov = 10;  // the record's own field of view and curve are not used
  p.coeffs[1] = 5;
  const FisheyeCamera<float> camera(p);
  EXPECT_EQ(camera.fov, 200);
  EXPECT_FLOAT_EQ(camera.scale * camera.invScale, 1);
  // A direction just inside half the field of view lands about one radius from the centre.
  const double theta = (100 - 1e-3) * M_PI / 180;
  cv::Point2f px;
  camera.projection(cv::Point3f(std::sin(theta), 0, std::cos(theta)), px);
  // The centre is (0, 0) here, so px.x is the distance itself. The 0.001 degrees taken off above
  // are needed, because projection refuses a direction at exactly 100 of the 200 degrees.
  EXPECT_NEAR(px.x, 1400, 0.1);
  EXPECT_NEAR(px.y, 0, 1e-3);
}

TEST(FisheyeCamera, RoundTripsPixelsAndRaysForEveryTableLens) {
  int lenses = 0;
  for (int type = 1; type <= 85; ++type) {
    if (getLensFov(type) == 0) continue;
    std::vector<double> c;
    getLensPolyCoeffs(c, type);
    if (c[0] > 0) continue;  // no angle reaches the innermost pixels of such a curve
    ++lenses;
    SCOPED_TRACE(type);
    const FisheyeCamera<float> camera = MakeCamera(type);
    // This covers 38 radii from 2 to 1371 in nine directions each; the centre itself has its own
    // test.
    for (float r = 2; r < 1400; r += 37) {
      for (float a = 0; a < 6.28f; a += 0.7f) {
        const cv::Point2f px(1440 + r * std::cos(a), 1430 + r * std::sin(a));
        cv::Point3f ray;
        ASSERT_EQ(camera.toRay(px, ray), 0) << r << " " << a;
        EXPECT_NEAR(cv::norm(ray), 1, 1e-5);
        cv::Point2f back;
        camera.projection(ray * 3.0f, back);  // any length
        EXPECT_NEAR(back.x, px.x, 2e-3) << r;
        EXPECT_NEAR(back.y, px.y, 2e-3) << r;
        cv::Point3f again;
        ASSERT_EQ(camera.toRay(back, again), 0);
        EXPECT_NEAR(cv::norm(again - ray), 0, 1e-5);
      }
    }
  }
  // Guards against the skips above emptying the loop, which would let the test pass without
  // checking a lens.
  EXPECT_GT(lenses, 50);
}

TEST(FisheyeCamera, TheCentreIsTheOpticalAxis) {
  const FisheyeCamera<float> camera = MakeCamera(19);
  cv::Point3f ray;
  // At the centre the distance is 0 and leaves no direction to divide out, yet the result must be
  // exactly the axis.
  EXPECT_EQ(camera.toRay(cv::Point2f(1440, 1430), ray), 0);
  EXPECT_EQ(ray, cv::Point3f(0, 0, 1));
  cv::Point2f px;
  camera.projection(cv::Point3f(0, 0, 2), px);
  EXPECT_EQ(px, cv::Point2f(1440, 1430));
}

TEST(FisheyeCamera, DirectionsOutsideTheFieldOfViewGiveNoPixel) {
  const FisheyeCamera<float> camera = MakeCamera(19);  // 200 degrees
  const double half = 100 * M_PI / 180;
  const cv::Point3f cases[] = {
      {0, 0, 0},                                                  // no direction
      {1e-4f, 1e-4f, 1e-4f},                                      // shorter than epsilon
      {0, 0, -1},                                                 // 180 degrees
      {static_cast<float>(std::sin(half)), 0, static_cast<float>(std::cos(half))},  // at the edge
      {std::nanf(""), 0, 1},
  };
  for (const cv::Point3f& p : cases) {
    // Starting from (5, 5) shows that projection writes the no-pixel mark rather than leaving px
    // alone.
    cv::Point2f px(5, 5);
    camera.projection(p, px);
    EXPECT_EQ(px, kNoPixel) << p;
  }
  // A lens type outside the tables has a field of view of 0 and refuses everything.
  const FisheyeCamera<float> unknown = MakeCamera(200);
  cv::Point2f px;
  unknown.projection(cv::Point3f(0.1f, 0, 1), px);
  EXPECT_EQ(px, kNoPixel);
}

TEST(FisheyeCamera, APixelWithoutAnAngleFailsWithANanRay) {
  const FisheyeCamera<float> camera = MakeCamera(19);
  cv::Point3f ray;
  EXPECT_EQ(camera.toRay(cv::Point2f(1440 + 5000, 1430), ray), -1);
  EXPECT_TRUE(IsNan(ray));
  const cv::Mat_<float> k = cv::Mat_<float>::eye(3, 3), d = cv::Mat_<float>::zeros(3, 1);
  EXPECT_EQ(camera.toRay(cv::Point2f(1440 + 5000, 1430), k, d, ray), -1);
  EXPECT_TRUE(IsNan(ray));

  // A quadratic curve: no real angle for a negative discriminant.
  FisheyeCamera<float> quadratic = MakeCamera(19);
  // With the two highest coefficients at 0 the angle t solves t^2 + t + c0 = r, where r is the
  // scaled distance of the pixel. The discriminant is 1 - 4 * (c0 - r): positive for c0 = 0, far
  // below 0 for c0 = 1e6 and a pixel only 60 from the centre.
  const float curve[5] = {0, 1, 1, 0, 0};
  std::copy(curve, curve + 5, quadratic.coeffs);
  EXPECT_EQ(quadratic.toRay(cv::Point2f(1500, 1430), ray), 0);
  quadratic.coeffs[0] = 1e6;
  EXPECT_EQ(quadratic.toRay(cv::Point2f(1500, 1430), ray), -1);
  EXPECT_TRUE(IsNan(ray));
}

TEST(FisheyeCamera, MatrixFormsTransformAsDocumented) {
  const FisheyeCamera<float> camera = MakeCamera(19);
  // K takes (x, y, z) to (-y, x, z), so the point (0.2, 0.1, 1) becomes (-0.1, 0.2, 1), the
  // direction projected below for withK.
  const cv::Mat_<float> k = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);  // 90 about z
  const cv::Mat_<float> d = (cv::Mat_<float>(3, 1) << 0.1f, -0.2f, 0.05f);
  const cv::Mat_<float> none;
  const cv::Point3f point(0.2f, 0.1f, 1);
  cv::Point2f plain, withK, withKD, empty;
  camera.projection(point, plain);
  camera.projection(point, none, none, empty);
  EXPECT_EQ(empty, plain);
  camera.projection(cv::Point3f(-0.1f, 0.2f, 1), withK);
  cv::Point2f viaK;
  camera.projection(point, k, viaK);
  EXPECT_EQ(viaK, withK);
  // projection computes K * (p - d), so adding d to the point beforehand cancels it and leaves the
  // withK pixel.
  camera.projection(point + cv::Point3f(0.1f, -0.2f, 0.05f), k, d, withKD);
  EXPECT_NEAR(withKD.x, withK.x, 1e-3);
  EXPECT_NEAR(withKD.y, withK.y, 1e-3);

  cv::Point3f ray, turned;
  ASSERT_EQ(camera.toRay(cv::Point2f(1700, 1500), ray), 0);
  // toRay computes K * ray + d, with the rotation first. With the same K it does not undo
  // projection; that takes the transposed matrix.
  ASSERT_EQ(camera.toRay(cv::Point2f(1700, 1500), k, d, turned), 0);
  EXPECT_NEAR(turned.x, -ray.y + 0.1f, 1e-6);
  EXPECT_NEAR(turned.y, ray.x - 0.2f, 1e-6);
  EXPECT_NEAR(turned.z, ray.z + 0.05f, 1e-6);
  // K of the wrong size is the matrix library's error.
  EXPECT_THROW(camera.projection(point, cv::Mat_<float>::eye(2, 2), plain), cv::Exception);
}

TEST(EquidistFisheyeCamera, UnfoldedOverlapView) {
  // The scale is 180 pixels to the radian, so x = 462.5 lies 180 pixels out, at 1 radian. A field
  // of view of pi ends at 180 * pi / 2, about 282.7 pixels from the centre.
  const EquidistFisheyeCamera<float> view(282.5f, 282.5f, 180, static_cast<float>(M_PI));
  const cv::Mat_<float> none;
  cv::Point3f ray;
  EXPECT_EQ(view.toRay(cv::Point2f(462.5f, 282.5f), ray), 0);
  EXPECT_NEAR(ray.x, std::sin(1.0), 1e-6);
  EXPECT_NEAR(ray.y, 0, 1e-6);
  EXPECT_NEAR(ray.z, std::cos(1.0), 1e-6);
  cv::Point3f same;
  EXPECT_EQ(view.toRay(cv::Point2f(462.5f, 282.5f), none, none, same), 0);
  EXPECT_EQ(same, ray);

  // 300 / 180 = 1.67 radians is past pi / 2, so there is no ray.
  EXPECT_EQ(view.toRay(cv::Point2f(582.5f, 282.5f), ray), -1);
  EXPECT_EQ(ray, cv::Point3f(0, 0, 0));
  EXPECT_EQ(view.toRay(cv::Point2f(582.5f, 282.5f), none, none, ray), -1);
  EXPECT_EQ(ray, cv::Point3f(0, 0, 0));

  EXPECT_EQ(view.toRay(cv::Point2f(282.5f, 282.5f), ray), 0);
  EXPECT_EQ(ray, cv::Point3f(0, 0, 1));

  cv::Point2f px, viaEmpty;
  view.projection(cv::Point3f(std::sin(1.0f), 0, std::cos(1.0f)), px);
  EXPECT_NEAR(px.x, 462.5f, 1e-3);
  EXPECT_NEAR(px.y, 282.5f, 1e-3);
  view.projection(cv::Point3f(std::sin(1.0f), 0, std::cos(1.0f)), none, none, viaEmpty);
  EXPECT_EQ(viaEmpty, px);
  view.projection(cv::Point3f(0, 0, 1), px);
  EXPECT_EQ(px, cv::Point2f(282.5f, 282.5f));
  view.projection(cv::Point3f(1, 0, 0), px);  // exactly at half the field of view
  EXPECT_EQ(px, kNoPixel);
  view.projection(cv::Point3f(0, 0, -1), px);
  EXPECT_EQ(px, kNoPixel);
}

TEST(EquidistFisheyeCamera, RoundTrip) {
  const EquidistFisheyeCamera<float> view(282.5f, 282.5f, 180, static_cast<float>(M_PI));
  for (float x = 5; x < 565; x += 23) {
    for (float y = 5; y < 565; y += 29) {
      const cv::Point2f px(x, y);
      cv::Point3f ray;
      // Corners of the square lie outside the image circle: (5, 5) is about 392 pixels from the
      // centre, beyond 282.7.
      if (view.toRay(px, ray) != 0) continue;
      cv::Point2f back;
      view.projection(ray, back);
      EXPECT_NEAR(back.x, x, 1e-3);
      EXPECT_NEAR(back.y, y, 1e-3);
    }
  }
}

}  // namespace
