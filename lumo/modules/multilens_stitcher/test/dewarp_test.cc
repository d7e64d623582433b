/*
 * Checks the tables that tell where in a fisheye image a viewing direction lands. The tests build
 * directions with getSphereMap or at random, turn them into a lens's frame, and compare the table
 * with a separate double-precision formula, with a reference row function or with a case whose
 * answer is known. Entries hold positions divided by the image size, and (0, 0) marks a direction
 * without a sample. Output buffers are often prefilled with an impossible value so that skipped or
 * stray writes show.
 */
#include "multilens_stitcher/Geometry/Dewarp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"
#include "multilens_stitcher/Geometry/Dewarper.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Dewarper;
using vlm::stitcher_ostra::Transform;

cv::Mat lensRotation(float yaw, float pitch, float roll) {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  // The three calls work in place on one matrix, so their order is part of the result. Pitch is
  // passed on with 90 added: a lens at pitch 0 gets a turn of 90.
  Transform::rotPitch(pitch + 90, r.ptr<float>());
  Transform::rotYaw(yaw, r.ptr<float>());
  Transform::rotRoll(roll, r.ptr<float>());
  return r;
}

// The lens model worked out independently in double precision.
cv::Point2d projectDouble(int type, const cv::Vec3d& d, double cx, double cy, double R) {
  std::vector<double> c;
  getLensPolyCoeffs(c, type);
  auto P = [&](double t) { return c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t; };
  const double F = getLensFov(type);
  const double n = cv::norm(d);
  const double theta = std::acos(d[2] / n) * 180 / M_PI;
  const double phi = std::atan2(d[1], d[0]);
  // Scaled so that the rim of the field of view lands on the circle: at theta = F / 2 the
  // polynomials cancel and r = R.
  const double r = R / P(F / 2) * P(theta);
  return cv::Point2d(cx + r * std::cos(phi), cy + r * std::sin(phi));
}

TEST(DewarpGetMap, TableRecoversTheLensProjectionWithinHalfAPixel) {
  const int H = 180, W = 360, iw = 1600, ih = 1500;
  cv::Mat dirs(H, W, CV_32FC3);
  Transform::getSphereMap(dirs);
  for (int type : {1, 3, 12, 21, 42, 63}) {
    SCOPED_TRACE(type);
    cv::Mat rot = lensRotation(30, -10, 5);
    cv::Mat map(H, W, CV_32FC2, cv::Scalar::all(-1));
    // The circle spans 70 to 1510 across and 40 to 1480 down, so it fits in the 1600 by 1500
    // image.
    const float cx = 790, cy = 760, R = 720;
    Dewarp::getMap(map, dirs, cx, cy, R, type, iw, ih, W, H, rot);
    const double halfFov = getLensFov(type) / 2;
    int checked = 0;
    for (int i = 0; i < H; ++i) {
      for (int j = 0; j < W; ++j) {
        const cv::Vec3f d = dirs.at<cv::Vec3f>(i, j);
        // The matrix takes sphere directions into the lens frame, where z is the optical axis.
        // Theta is then the angle from that axis.
        cv::Mat dl = rot * cv::Mat(cv::Vec3f(d));
        const cv::Vec3d lens(dl.at<float>(0), dl.at<float>(1), dl.at<float>(2));
        const double theta = std::acos(lens[2] / cv::norm(lens)) * 180 / M_PI;
        const cv::Vec2f got = map.at<cv::Vec2f>(i, j);
        if (theta > halfFov + 0.01) {
          EXPECT_EQ(got, cv::Vec2f(0, 0));
          continue;
        }
        if (theta > halfFov - 0.01) continue;  // float may fall either side of the rim
        const cv::Point2d want = projectDouble(type, lens, cx, cy, R);
        // Positions near the border may have been clamped in the table, so they are left out.
        if (want.x < 1 || want.y < 1 || want.x > iw - 2 || want.y > ih - 2) continue;
        ASSERT_NEAR(got[0] * iw, want.x, 0.5) << i << "," << j;
        ASSERT_NEAR(got[1] * ih, want.y, 0.5) << i << "," << j;
        ++checked;
      }
    }
    // Guards against a pass in which the skips above left nothing to compare.
    EXPECT_GT(checked, 1000);
  }
}

TEST(DewarpGetMap, UnmaskedClampsAndMaskedRejectsTheFarBorder) {
  const int H = 64, W = 128, iw = 200, ih = 180;
  cv::Mat dirs(H, W, CV_32FC3);
  Transform::getSphereMap(dirs);
  cv::Mat rot = lensRotation(0, 0, 0);
  // A circle larger than the image: many in-cone positions fall outside it.
  cv::Mat map(H, W, CV_32FC2);
  // Centre 100 and radius 160 reach from -60 to 260 on an image 200 wide.
  Dewarp::getMap(map, dirs, 100, 90, 160, 12, iw, ih, W, H, rot);
  // The 0.3 and the mask value 9 must both be gone afterwards: a rejected position has to be
  // written as (0, 0) with mask 0, not just skipped.
  cv::Mat masked(H, W, CV_32FC2, cv::Scalar::all(0.3));
  cv::Mat mask(H, W, CV_8UC1, cv::Scalar(9));
  Dewarp::getMap(masked, mask, dirs, 100, 90, 160, 12, iw, ih, W, H, rot);
  int clamped = 0;
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const cv::Vec2f u = map.at<cv::Vec2f>(i, j), m = masked.at<cv::Vec2f>(i, j);
      EXPECT_GE(u[0], 0);
      EXPECT_GE(u[1], 0);
      // The largest unmasked value is the last pixel, 199 / 200 = 0.995. A masked position of
      // 199.5 is kept as 0.9975, so the two tables may differ there.
      EXPECT_LE(u[0], (iw - 1.0f) / iw);
      EXPECT_LE(u[1], (ih - 1.0f) / ih);
      const uchar k = mask.at<uchar>(i, j);
      ASSERT_TRUE(k == 0 || k == 255);
      if (k == 255) {
        // The unmasked table clamps to the last pixel; the masked one keeps up to the border.
        if (m[0] <= (iw - 1.0f) / iw && m[1] <= (ih - 1.0f) / ih) {
          EXPECT_EQ(m, u);
        }
        EXPECT_LT(m[0], 1);
        EXPECT_LT(m[1], 1);
      } else {
        EXPECT_EQ(m, cv::Vec2f(0, 0));
        // Counts positions that one table clamps and the other rejects. Without such positions the
        // test would not tell the two versions apart.
        if (u != cv::Vec2f(0, 0)) ++clamped;
      }
    }
  }
  EXPECT_GT(clamped, 0);
  EXPECT_GT(cv::countNonZero(mask), 0);
}

TEST(DewarpGetMap, RowSplitDoesNotMatterForShortMaps) {
  cv::Mat dirs(40, 30, CV_32FC3);
  Transform::getSphereMap(dirs);
  cv::Mat rot = lensRotation(10, 0, 0);
  cv::Mat full(40, 30, CV_32FC2), part(5, 30, CV_32FC2);
  Dewarp::getMap(full, dirs, 500, 500, 480, 4, 1000, 1000, 30, 40, rot);
  // Passes the same 40 rows of directions but a height of 5. The first rows must come out the
  // same, so the height may set only how many rows are written.
  Dewarp::getMap(part, dirs, 500, 500, 480, 4, 1000, 1000, 30, 5, rot);
  EXPECT_EQ(cv::norm(part, full.rowRange(0, 5), cv::NORM_INF), 0);
}

TEST(DewarpRealMap, LensAtTheOriginSamplesItsOwnPosition) {
  const int H = 91, W = 180;
  cv::Mat dirs(H, W, CV_32FC3);
  Transform::getSphereMap(dirs);
  cv::Mat table(H, W, CV_32FC2);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) table.at<cv::Vec2f>(i, j) = cv::Vec2f(j * 0.005f, i * 0.01f);
  cv::Mat out(H, W, CV_32FC2, cv::Scalar::all(-1));
  // From the origin, the point where a ray meets a plane lies in the ray's own direction whatever
  // the plane's distance. The different heights 2.5 and 1.5 must therefore not show.
  Dewarp::getRealMap(table, out, dirs, cv::Point3f(0, 0, 0), 2.5f, 1.5f);
  // The outer rows are near the poles, where azimuth is ill-conditioned. The outer columns touch
  // the wrap, where the table jumps from 0.895 back to 0 and interpolation would mix the two.
  for (int i = 2; i < H - 2; ++i) {
    if (i == 45) continue;  // the horizon row: see the z = 0 test
    for (int j = 1; j < W - 1; ++j) {
      ASSERT_NEAR(out.at<cv::Vec2f>(i, j)[0], table.at<cv::Vec2f>(i, j)[0], 1e-3) << i << "," << j;
      ASSERT_NEAR(out.at<cv::Vec2f>(i, j)[1], table.at<cv::Vec2f>(i, j)[1], 1e-3) << i << "," << j;
    }
  }
  // A moved lens sees a different part of the table, and every value stays finite.
  cv::Mat moved(H, W, CV_32FC2);
  Dewarp::getRealMap(table, moved, dirs, cv::Point3f(0.3f, -0.2f, 0.1f), 2.5f, 1.5f);
  EXPECT_TRUE(cv::checkRange(moved));
  EXPECT_GT(cv::norm(moved, out, cv::NORM_INF), 0.01);
}

// The ray, the plane it meets and the table sample worked out in double precision with the
// library's atan2 and acos: the form the single-precision rows must follow.
cv::Vec2f realMapReference(const cv::Mat& L, const cv::Vec3f& d, const cv::Point3f& T, float m,
                           int H, int W) {
  // Stretches the ray until it meets the horizontal plane at distance m, then looks at that point
  // from T. For d = (0.6, 0, 0.8) and m = 2, t is 2.5 and the point is (1.5, 0, 2).
  const double t = m / std::fabs(static_cast<double>(d[2]));
  const double wx = d[0] * t - T.x, wy = d[1] * t - T.y, wz = d[2] * t - T.z;
  const double n = std::sqrt(wx * wx + wy * wy + wz * wz);
  double phi = std::atan2(wy / n, wx / n);
  if (phi < 0) phi += 2 * M_PI;
  // Columns run against the azimuth: a quarter turn on 360 columns gives 270. An azimuth of 0
  // gives W itself, which fmod brings back to column 0.
  double c = std::fmod((1 - phi / (2 * M_PI)) * W, static_cast<double>(L.cols));
  const double rho = std::min(std::max(std::acos(wz / n) / M_PI * (H - 1), 0.0),
                              static_cast<double>(L.rows - 1));
  const int j0 = static_cast<int>(std::floor(c)), i0 = static_cast<int>(std::floor(rho));
  // Columns wrap round the sphere but rows stop at the last one, since there is nothing beyond a
  // pole.
  const int j1 = j0 + 1 >= L.cols ? 0 : j0 + 1, i1 = std::min(i0 + 1, L.rows - 1);
  const double fx = c - j0, fy = rho - i0;
  cv::Vec2f out;
  for (int k = 0; k < 2; ++k) {
    out[k] = static_cast<float>((1 - fx) * (1 - fy) * L.at<cv::Vec2f>(i0, j0)[k] +
                                fx * (1 - fy) * L.at<cv::Vec2f>(i0, j1)[k] +
                                (1 - fx) * fy * L.at<cv::Vec2f>(i1, j0)[k] +
                                fx * fy * L.at<cv::Vec2f>(i1, j1)[k]);
  }
  return out;
}

// Random directions in every octant, near the poles and close to the horizon, on widths that
// leave every remainder of the vector steps, a row view with a wider step and lenses off the
// axis: every sample follows the double-precision form.
TEST(DewarpRealMap, FollowsTheDoublePrecisionRayFormula) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_real_distribution<float> cell(0, 1);
  const cv::Point3f cams[] = {{0, 0, 0}, {0.3f, -0.2f, 0.1f}, {-0.05f, 0.4f, -0.3f}};
  for (int W : {1, 3, 7, 8, 9, 15, 16, 17, 31, 70}) {
    const int H = 9;
    cv::Mat dirs(H, W, CV_32FC3);
    for (int i = 0; i < H; ++i) {
      for (int j = 0; j < W; ++j) {
        cv::Vec3f d(u(rng), u(rng), u(rng));
        // Keeps the ray from running nearly parallel to the planes, where t grows without bound
        // and a comparison with a fixed tolerance would mean little.
        if (std::fabs(d[2]) < 0.02f) d[2] = d[2] < 0 ? -0.02f : 0.02f;
        // Every fifth column points almost straight up or down.
        if (j % 5 == 4) d = cv::Vec3f(1e-3f * d[0], 1e-3f * d[1], d[2] < 0 ? -1.f : 1.f);
        dirs.at<cv::Vec3f>(i, j) = d / cv::norm(d);
      }
    }
    cv::Mat wide(H, W + 3, CV_32FC2);
    // A view into a wider matrix: a row takes W + 3 elements in memory, so code that steps by W
    // reads the wrong rows.
    cv::Mat table = wide.colRange(1, W + 1);
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) table.at<cv::Vec2f>(i, j) = cv::Vec2f(cell(rng), cell(rng));
    for (const cv::Point3f& cam : cams) {
      cv::Mat out(H, W, CV_32FC2);
      Dewarp::getRealMap(table, out, dirs, cam, 1.7f, 2.3f);
      for (int i = 0; i < H; ++i) {
        // The upper rows use the first height and the rest the second. With nine rows, row 4 lies
        // at exactly 0.5 and already takes 2.3.
        const float m = static_cast<float>(i) / (H - 1) < 0.5f ? 1.7f : 2.3f;
        for (int j = 0; j < W; ++j) {
          const cv::Vec2f want = realMapReference(table, dirs.at<cv::Vec3f>(i, j), cam, m, H, W);
          const cv::Vec2f got = out.at<cv::Vec2f>(i, j);
          ASSERT_NEAR(got[0], want[0], 2e-4) << "width " << W << " at " << i << "," << j;
          ASSERT_NEAR(got[1], want[1], 2e-4) << "width " << W << " at " << i << "," << j;
        }
      }
    }
  }
}

TEST(DewarpRealMap, RaysParallelToThePlanesAreMarkedInvalid) {
  cv::Mat dirs(3, 4, CV_32FC3);
  for (int j = 0; j < 4; ++j) {
    const float a = j * 1.5f;
    dirs.at<cv::Vec3f>(0, j) = cv::Vec3f(0.6f * std::cos(a), 0.6f * std::sin(a), 0.8f);
    dirs.at<cv::Vec3f>(1, j) = cv::Vec3f(std::cos(a), std::sin(a), 0.0f);  // dz = 0
    dirs.at<cv::Vec3f>(2, j) = cv::Vec3f(0.6f * std::cos(a), 0.6f * std::sin(a), -0.8f);
  }
  // The table is constant, so a valid ray returns (0.25, 0.5) wherever it lands. Only the row with
  // dz = 0 may differ, and it must be (0, 0) rather than NaN.
  cv::Mat table(3, 4, CV_32FC2, cv::Scalar(0.25, 0.5));
  cv::Mat out(3, 4, CV_32FC2, cv::Scalar::all(-1));
  Dewarp::getRealMap(table, out, dirs, cv::Point3f(0.1f, 0, 0), 2, 2);
  EXPECT_TRUE(cv::checkRange(out));
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(out.at<cv::Vec2f>(1, j), cv::Vec2f(0, 0));
    EXPECT_NEAR(out.at<cv::Vec2f>(0, j)[0], 0.25f, 1e-6);
    EXPECT_NEAR(out.at<cv::Vec2f>(2, j)[1], 0.5f, 1e-6);
  }
}

TEST(DewarpRealMap, RowBandWritesOnlyItsRowsAndTheMiddleRowTakesTheFloor) {
  const int H = 21, W = 40;
  cv::Mat dirs(H, W, CV_32FC3);
  Transform::getSphereMap(dirs);
  cv::Mat table(H, W, CV_32FC2);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) table.at<cv::Vec2f>(i, j) = cv::Vec2f(j * 0.02f, i * 0.04f);
  cv::Mat full(H, W, CV_32FC2);
  const cv::Point3f cam(0.2f, 0.1f, 0.3f);
  Dewarp::getRealMap(table, full, dirs, cam, 3, 1);
  cv::Mat band(H, W, CV_32FC2, cv::Scalar::all(-7));
  // The end row is exclusive: rows 5 to 13 are written. The call with 6 and 6 further down is an
  // empty band and writes nothing.
  Dewarp::getRealMap(table, band, dirs, 5, 14, cam, 3, 1);
  EXPECT_EQ(cv::norm(band.rowRange(5, 14), full.rowRange(5, 14), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(band.rowRange(0, 5).reshape(1) != -7), 0);
  EXPECT_EQ(cv::countNonZero(band.rowRange(14, H).reshape(1) != -7), 0);
  cv::Mat none(H, W, CV_32FC2, cv::Scalar::all(-7));
  Dewarp::getRealMap(table, none, dirs, 6, 6, cam, 3, 1);
  EXPECT_EQ(cv::countNonZero(none.reshape(1) != -7), 0);
  // Row 10 of 21 lies at exactly 0.5: swapping the ceiling changes nothing there.
  cv::Mat other(H, W, CV_32FC2);
  Dewarp::getRealMap(table, other, dirs, cam, 9, 1);
  EXPECT_EQ(cv::norm(other.row(10), full.row(10), cv::NORM_INF), 0);
  // Row 5 of 21 lies at 0.25, in the upper part, so there the change of height from 3 to 9 must
  // show.
  EXPECT_GT(cv::norm(other.row(5), full.row(5), cv::NORM_INF), 0);
}

// Three lenses of type 12 in the nine-token form.
vlm::Offset threeLensOffset() {
  vlm::Offset offset;
  std::string text = "3_";
  // The tests below rely on the centre 760, 740, the image size 1520 by 1500 and the type 12 given
  // here.
  for (int i = 0; i < 3; ++i) text += "700_760_740_0_0_0_1520_1500_12_";
  text += "7";
  offset.setOffset(text);
  return offset;
}

TEST(Dewarper, DefaultsAndSetters) {
  Dewarper d;
  EXPECT_EQ(d.threadNum(), 8);
  EXPECT_EQ(d.latitudeLower(), 0);
  EXPECT_EQ(d.latitudeUpper(), 0);
  EXPECT_EQ(d.longitudeLower(), 0);
  EXPECT_EQ(d.longitudeUpper(), 0);
  EXPECT_TRUE(d.rotation().empty());
  d.setLatitudeFov(30, 10);
  // The first argument comes back as the upper bound and the second as the lower one.
  EXPECT_EQ(d.latitudeLower(), 10);
  EXPECT_EQ(d.latitudeUpper(), 30);
  d.setOffset(threeLensOffset());
  EXPECT_FALSE(d.offsetText().empty());
  // Reading double storage through at<float> would give 0 at this place, so the 1 shows that the
  // setter holds a float matrix.
  cv::Mat r64 = cv::Mat::eye(3, 3, CV_64F);
  d.setRotation(r64);
  EXPECT_EQ(d.rotation().at<float>(2, 2), 1.0f);
}

TEST(Dewarper, CubeMapAgreesWithCube2FisheyeAndReachesPastTheFov) {
  Dewarper d;
  d.setOffset(threeLensOffset());
  d.setRotation(cv::Mat::eye(3, 3, CV_32F));
  const int S = 60;
  cv::Mat table(2 * S, 3 * S, CV_32FC2, cv::Scalar::all(0.7)), mask(2 * S, 3 * S, CV_8UC1);
  d.getCubeMap(table, 0, mask, 1.1f);
  int valid = 0;
  for (int r = 0; r < 2 * S; r += 3) {
    for (int c = 0; c < 3 * S; c += 3) {
      cv::Vec2f fe;
      cv::Vec3f dir;
      // cube2Fisheye takes column before row and answers in pixels, clamped to the image, while
      // the table holds fractions. Hence the factors 1520 and 1500 below.
      d.cube2Fisheye(cv::Vec2f(c, r), fe, 3 * S, 0, 0, dir, 1.1f);
      EXPECT_NEAR(cv::norm(dir), 1, 1e-5);
      EXPECT_GE(fe[0], 0);
      EXPECT_LE(fe[0], 1519);
      EXPECT_GE(fe[1], 0);
      EXPECT_LE(fe[1], 1499);
      if (mask.at<uchar>(r, c) == 255) {
        ++valid;
        EXPECT_NEAR(table.at<cv::Vec2f>(r, c)[0] * 1520, fe[0], 0.05);
        EXPECT_NEAR(table.at<cv::Vec2f>(r, c)[1] * 1500, fe[1], 0.05);
      } else {
        EXPECT_EQ(table.at<cv::Vec2f>(r, c), cv::Vec2f(0, 0));
      }
    }
  }
  EXPECT_GT(valid, 100);
  // The +z face (face 3, top right) looks straight down the optical axis: its centre is valid
  // and lands on the circle centre.
  EXPECT_EQ(mask.at<uchar>(S / 2, 2 * S + S / 2), 255);
  cv::Vec2f centre;
  cv::Vec3f dir;
  // A face of 60 pixels has its centre between pixels 29 and 30, at 29.5, so the point asked for
  // is (149.5, 29.5).
  d.cube2Fisheye(cv::Vec2f(2 * S + S / 2 - 0.5f, S / 2 - 0.5f), centre, 3 * S, 0, 0, dir, 1.1f);
  EXPECT_NEAR(centre[0], 760, 0.5);
  EXPECT_NEAR(centre[1], 740, 0.5);
}

TEST(Dewarper, LatitudeMapCentreIsTheAxisAndLongitudeDefaultsToTheFullCircle) {
  Dewarper d;
  d.setOffset(threeLensOffset());
  cv::Mat table(101, 101, CV_32FC2, cv::Scalar::all(0.4));
  d.getLatitudeMap(table, 1);
  // Type 12 has c0 < 0, so the axis lands a quarter pixel left of the centre.
  EXPECT_NEAR(table.at<cv::Vec2f>(50, 50)[0] * 1520, 760, 0.5);
  EXPECT_NEAR(table.at<cv::Vec2f>(50, 50)[1] * 1500, 740, 0.01);
  EXPECT_EQ(table.at<cv::Vec2f>(0, 0), cv::Vec2f(0, 0));  // past the rim

  // One flat colour, so a sample inside the lens returns it whatever the exact position, and black
  // can only mean outside.
  cv::Mat fish(1500, 1520, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<float> radii;
  std::vector<double> c;
  getLensPolyCoeffs(c, 12);
  // One radius per half degree from 0 to 120, 241 entries. The step of 0.5 is exact in binary, so
  // the end point is included, and getLongitudeImage is told the same step.
  for (double t = 0; t <= 120; t += 0.5)
    radii.push_back(static_cast<float>(c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t));
  cv::Mat strip(40, 80, CV_8UC3, cv::Scalar::all(1));
  // 40 rows do not divide evenly among three threads, so the split has to cover a remainder.
  d.setThreadNum(3);
  d.getLongitudeImage(fish, strip, 0, radii, 0.5f);
  EXPECT_EQ(d.longitudeUpper(), 360);
  // The top rows look along +z, the optical axis without rotation: the lens's own colour.
  EXPECT_EQ(strip.at<cv::Vec3b>(0, 10), cv::Vec3b(10, 20, 30));
  // The bottom rows look backwards, outside the 200 degree lens: black.
  EXPECT_EQ(strip.at<cv::Vec3b>(39, 10), cv::Vec3b(0, 0, 0));

  cv::Mat zero(40, 80, CV_8UC3, cv::Scalar::all(5));
  // With no threads no row is sampled, yet the strip's old contents must still be replaced by
  // black.
  d.setThreadNum(0);
  d.getLongitudeImage(fish, zero, 0, radii, 0.5f);
  EXPECT_EQ(cv::countNonZero(zero.reshape(1)), 0);
}

// Directions for the row tests: random ones, the zero vector, NaN, and directions right at the
// edge of a cone of `halfCone` degrees about the lens axis of `rotation` (its third row).
std::vector<cv::Vec3f> testDirections(std::mt19937& rng, int count, const cv::Mat& rotation,
                                      float halfCone) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> around(-0.02f, 0.02f), azimuth(0.0f, 6.2831855f);
  // The lens's z coordinate is the product of the third row with the direction, so that row is the
  // optical axis in sphere coordinates.
  const cv::Vec3f axis(rotation.ptr<float>(2)[0], rotation.ptr<float>(2)[1],
                       rotation.ptr<float>(2)[2]);
  // The helper must not be nearly parallel to the axis, or the cross product would shrink towards
  // zero and side would be badly defined.
  const cv::Vec3f helper = std::fabs(axis[0]) < 0.9f ? cv::Vec3f(1, 0, 0) : cv::Vec3f(0, 1, 0);
  const cv::Vec3f side = cv::normalize(axis.cross(helper));
  const cv::Vec3f up = axis.cross(side);
  std::vector<cv::Vec3f> dirs;
  for (int k = 0; k < count; ++k) {
    switch (k % 8) {
      case 0: dirs.push_back(cv::Vec3f(0, 0, 0)); break;
      case 1: dirs.push_back(cv::Vec3f(std::numeric_limits<float>::quiet_NaN(), 0, 1)); break;
      case 2:
      case 3:
      case 4: {
        // Places the direction within 0.02 degrees of the cone's edge, on either side, where a
        // shortcut test is most likely to disagree with the exact one.
        const float t = (halfCone + around(rng)) * static_cast<float>(M_PI / 180);
        const float a = azimuth(rng);
        dirs.push_back(std::cos(t) * axis + std::sin(t) * (std::cos(a) * side + std::sin(a) * up));
        break;
      }
      // Random lengths as well as directions: the rows may not assume unit vectors.
      default: dirs.push_back(cv::Vec3f(g(rng), g(rng), g(rng)) * (0.5f + std::fabs(g(rng))));
    }
  }
  return dirs;
}

// The rows that skip plainly outside directions write the reference's bytes, for every cone
// the callers can pass (the lens's own, a caller's fov / 2, none, all, NaN).
TEST(DewarpTableRows, SkippingTheOutsideGivesTheReferenceBytes) {
  namespace detail = vlm::stitcher_ostra::detail;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int type : {1, 3, 12, 21, 42, 63}) {
    const detail::LensProjection lens(type, 1000.0f, 980.0f, 950.0f);
    for (float halfCone : {lens.fov / 2, 0.0f, 0.5f, 1.0f, 45.0f, 90.0f, 100.0f, 179.995f,
                           180.0f, 250.0f, -1.0f, nan}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " half cone " << halfCone);
      const cv::Mat rot = lensRotation(angle(rng), angle(rng), angle(rng));
      // A cone of NaN cannot be aimed at, so the directions are placed around 90 degrees while the
      // rows still receive the NaN.
      const float aim = std::isfinite(halfCone) ? halfCone : 90.0f;
      // 403 is 50 * 8 + 3, so a row working in groups of eight is left with a remainder.
      const std::vector<cv::Vec3f> dirs = testDirections(rng, 403, rot, aim);
      const int n = static_cast<int>(dirs.size());
      std::vector<cv::Vec2f> want(n, cv::Vec2f(7, 7)), got = want;
      detail::lensTableRowReference(lens, rot.ptr<float>(), dirs.data(), want.data(), n, 2000,
                                    1960, halfCone);
      detail::lensTableRow(lens, rot.ptr<float>(), dirs.data(), got.data(), n, 2000, 1960,
                           halfCone);
      // Compares bytes, so that even the sign of a zero has to match.
      ASSERT_EQ(0, std::memcmp(want.data(), got.data(), n * sizeof(cv::Vec2f)));
      std::vector<cv::Vec2f> wantM(n, cv::Vec2f(0, 0)), gotM = wantM;
      std::vector<uchar> maskW(n, 0), maskG(n, 0);
      detail::maskedLensTableRowReference(lens, rot.ptr<float>(), dirs.data(), wantM.data(),
                                          maskW.data(), n, 2000, 1960, halfCone);
      detail::maskedLensTableRow(lens, rot.ptr<float>(), dirs.data(), gotM.data(), maskG.data(),
                                 n, 2000, 1960, halfCone);
      ASSERT_EQ(0, std::memcmp(wantM.data(), gotM.data(), n * sizeof(cv::Vec2f)));
      ASSERT_EQ(maskW, maskG);
    }
  }
}

// The eight-lane rows put the same directions in the cone as the reference (the ones near its
// edge, zero and not-a-number directions included) and every position within a few millionths
// of the image size of the reference's.
TEST(DewarpTableRows, EightLaneRowsStayWithTheReference) {
  namespace detail = vlm::stitcher_ostra::detail;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  for (int type : {1, 3, 12, 21, 42, 63}) {
    const detail::LensProjection lens(type, 1000.0f, 980.0f, 950.0f);
    // Cones within the lens's own (the rows of a wider one take no pixel of its image), and
    // ones that leave everything to the exact row.
    for (float halfCone : {lens.fov / 2, 0.5f, 1.0f, 30.0f, lens.fov / 4, lens.fov / 2 - 0.5f,
                           179.5f, 250.0f}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " half cone " << halfCone);
      const cv::Mat rot = lensRotation(angle(rng), angle(rng), angle(rng));
      // 8 * 401 + 5 leaves five directions after the last full group of eight.
      const std::vector<cv::Vec3f> dirs = testDirections(rng, 8 * 401 + 5, rot, halfCone);
      const int n = static_cast<int>(dirs.size());
      std::vector<cv::Vec2f> want(n, cv::Vec2f(7, 7)), got = want;
      detail::lensTableRowReference(lens, rot.ptr<float>(), dirs.data(), want.data(), n, 2000,
                                    1960, halfCone);
      detail::lensTableRowFast(lens, rot.ptr<float>(), dirs.data(), got.data(), n, 2000, 1960,
                               halfCone);
      int inCone = 0;
      for (int j = 0; j < n; ++j) {
        // The circle of radius 950 about (1000, 980) stays at least 30 pixels inside the 2000 by
        // 1960 image, so a position in the lens's cone cannot be taken for the (0, 0) marker.
        const bool outside = want[j] == cv::Vec2f(0, 0);
        ASSERT_EQ(got[j] == cv::Vec2f(0, 0), outside) << j << " " << dirs[j];
        if (outside) continue;
        ++inCone;
        // 2e-6 of 2000 pixels is 0.004 pixel.
        ASSERT_NEAR(got[j][0], want[j][0], 2e-6) << j;
        ASSERT_NEAR(got[j][1], want[j][1], 2e-6) << j;
      }
      if (halfCone >= 30 && halfCone <= 179) {
        // Three in eight directions are placed at the edge and about half of those fall inside,
        // roughly 600 of 3213, comfortably above n / 8 = 401.
        EXPECT_GT(inCone, n / 8) << lens.fov;
      }
    }
  }
}

// The sphere map with the azimuth worked out per column equals the per-element reference,
// also on a view with a row stride of its own.
TEST(TransformSphereMap, PerColumnAzimuthGivesTheReferenceBytes) {
  for (const cv::Size size :
       {cv::Size(1, 2), cv::Size(7, 3), cv::Size(70, 33), cv::Size(800, 400)}) {
    SCOPED_TRACE(size);
    cv::Mat parentA(size.height + 2, size.width + 3, CV_32FC3, cv::Scalar::all(-5));
    cv::Mat parentB = parentA.clone();
    // Both views sit one pixel inside a larger matrix filled with -5. The comparison covers the
    // whole parents, so a write outside the view fails as well as a wrong value in it.
    cv::Mat a = parentA(cv::Rect(1, 1, size.width, size.height));
    cv::Mat b = parentB(cv::Rect(1, 1, size.width, size.height));
    vlm::stitcher_ostra::detail::sphereMapReference(a);
    Transform::getSphereMap(b);
    ASSERT_EQ(0, std::memcmp(parentA.data, parentB.data, parentA.total() * parentA.elemSize()));
  }
}

}  // namespace
