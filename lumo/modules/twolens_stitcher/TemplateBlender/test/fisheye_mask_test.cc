// Fisheye masks: per builder the circle's radius, the cut side and the limits at chosen
// direction angles, the shrink, the cold shoe, the rotated builders' heights and the feather
// ramp; the lens types that build nothing and the refused inputs; the row-scan erosions.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/fisheye_mask_profiles.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderTestPeer;

constexpr double kPi = 3.14159265358979323846;
// Each lens image is kL x kL with its circle at the centre; masks of kL x kL have one mask
// pixel per lens pixel.
constexpr int kL = 200;
constexpr double kCircle = 0.48 * kL;

// Two lenses of one type side by side; lens images kL wide and `height` high.
std::string offsetOf(int lensType, int height = kL) {
  char text[256];
  std::snprintf(text, sizeof(text), "2_%.3f_%.3f_%.3f_0_0_0_%.3f_%.3f_%.3f_0_0_0_%d_%d_%d",
                kCircle, kL / 2.0, height / 2.0, kCircle, 1.5 * kL, height / 2.0, 2 * kL, height,
                (1 << 8) | lensType);
  return text;
}

double curve(int type, double t) {
  std::vector<double> c;
  getLensPolyCoeffs(c, type);
  return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * c[4])));
}

// The circle radius, in mask pixels, of a lens of `type` at polar angle theta; scale mask
// pixels to a lens pixel.
double radiusAt(int type, double theta, double scale = 1) {
  return curve(type, theta) * kCircle / curve(type, getLensFov(type) / 2) * scale;
}

cv::Point2d direction(double phi) {
  return cv::Point2d(std::cos(phi * kPi / 180), -std::sin(phi * kPi / 180));
}

// Distance from the centre to the first pixel of value 0 along direction phi (degrees, 0 to
// the right, 90 up).
double edgeAlong(const cv::Mat& mask, cv::Point2d centre, double phi) {
  const cv::Point2d d = direction(phi);
  for (double t = 0; t < mask.cols + mask.rows; t += 0.25) {
    const int x = static_cast<int>(std::lround(centre.x + t * d.x));
    const int y = static_cast<int>(std::lround(centre.y + t * d.y));
    if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows) return t;
    if (!(mask.at<float>(y, x) > 0.0f)) return t;
  }
  return mask.cols + mask.rows;
}

float valueAt(const cv::Mat& mask, cv::Point2d centre, double phi, double distance) {
  const cv::Point2d p = centre + distance * direction(phi);
  return mask.at<float>(static_cast<int>(std::lround(p.y)), static_cast<int>(std::lround(p.x)));
}

struct Masks {
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer{blender};
  std::vector<cv::Mat> masks;
  explicit Masks(int lensType, bool kessa = false, int height = kL) {
    blender.setOffset(offsetOf(lensType, height));
    blender.setKessaMaskFlag(kessa);
  }
  std::vector<cv::Mat>& build(float shrinkRate = 0.0f, float maskAngle = -1.0f, int w = kL,
                              int h = kL) {
    blender.calcFisheyeMaskv(masks, w, h, shrinkRate, maskAngle);
    return masks;
  }
};

// A ray from the lens centre and the limit angle the mask must end at along it (the mask angle
// where that is smaller).
struct Ray {
  double phi;
  double limit;
};

struct BuilderCase {
  const char* name;
  int lensType;
  bool kessa;
  float feather;
  std::vector<Ray> rays[2];
  double rampPhi[2];  // an uncut direction of each lens
  bool rotated;
};

// The rotated builders draw their centre one column left: a quarter turn maps column x to row
// cols - 1 - x, and the centre row is taken as half - x.
cv::Point2d centreOf(const BuilderCase& c, double scale) {
  return cv::Point2d(kL / 2 * scale - (c.rotated ? 1 : 0), kL / 2 * scale);
}

const std::vector<BuilderCase>& builderCases() {
  static const std::vector<BuilderCase> cases = {
      {"SORRAK2, lens 0 cut on the left",
       19, false, 1 / 4.1f,
       {{{180, 90.5}, {165, 90.9}, {210, 93.5 + 2.0 / 9}, {135, 95.5}, {119, 98.5}, {0, 98}},
        {{0, 90.5}, {30, 93.5 + 2.0 / 9}, {-45, 95.5}, {180, 98}}},
       {0, 180}, false},
      {"SORRAK2 mounted turned, lens 0 cut on the right",
       41, false, 1 / 4.1f,
       {{{0, 90.5}, {-30, 93.5 + 2.0 / 9}, {180, 98}}, {{180, 90.5}, {0, 98}}},
       {180, 0}, false},
      {"SORRAR, upper part",
       33, false, 1 / 5.1f,
       {{{100, 95}, {60, 94 + 1.0 / 3}, {160, 98}, {270, 98}},
        {{80, 94.5}, {120, 95 - 9.0 / 11}, {270, 98}}},
       {270, 270}, false},
      {"Kessa, lower part",
       33, true, 1 / 4.1f,
       {{{270, 90.5}, {300, 91.5 + 4.0 / 9}, {225, 95}, {340, 98}, {90, 98}},
        {{270, 90.5}, {240, 91.5 + 4.0 / 9}, {315, 95}, {90, 98}}},
       {90, 90}, true},
      {"SORRAK3, lower part",
       71, false, 1 / 4.1f,
       {{{270, 92}, {300, 95.5 + 2.0 / 9}, {225, 96.5}, {90, 98}},
        {{270, 92}, {315, 96.5}, {0, 98}}},
       {90, 90}, true},
      {"plain circle 38", 38, false, 1 / 15.1f,
       {{{0, 98}, {90, 98}, {180, 98}, {270, 98}}, {{45, 98}, {225, 98}}}, {0, 180}, false},
      {"plain circle 43", 43, false, 1 / 15.1f,
       {{{0, 93}, {135, 93}, {270, 93}}, {{90, 93}, {315, 93}}}, {0, 180}, false},
  };
  return cases;
}

// Masks at 4 mask pixels a lens pixel, so that limits a degree apart lie pixels apart. The
// plain circle is drawn and feathered in lens pixels and then resized: it is checked at 1.
TEST(FisheyeMask, EachBuilderDrawsItsCircleAndCutsAtItsProfile) {
  for (const BuilderCase& c : builderCases()) {
    SCOPED_TRACE(c.name);
    const int kScale = c.feather < 0.1f ? 1 : 4;
    Masks m(c.lensType, c.kessa);
    const std::vector<cv::Mat>& masks = m.build(0.0f, -1.0f, kScale * kL, kScale * kL);
    ASSERT_EQ(masks.size(), 2u);
    const double maskAngle = getLensFov(c.lensType) / 2 - 2;
    const cv::Point2d centre = centreOf(c, kScale);
    for (int lens = 0; lens < 2; ++lens) {
      SCOPED_TRACE(lens);
      const cv::Mat& mask = masks[lens];
      ASSERT_EQ(mask.type(), CV_32FC1);
      ASSERT_EQ(mask.size(), cv::Size(kScale * kL, kScale * kL));
      double lo, hi;
      cv::minMaxLoc(mask, &lo, &hi);
      EXPECT_EQ(lo, 0.0);
      EXPECT_EQ(hi, 1.0);
      for (const Ray& ray : c.rays[lens]) {
        const double want = radiusAt(c.lensType, std::min(ray.limit, maskAngle), kScale);
        EXPECT_NEAR(edgeAlong(mask, centre, ray.phi), want, 1.5)
            << "direction " << ray.phi << " limit " << ray.limit;
      }
      // The feather: 0 outside, rising by the factor per pixel inside the border, then 1.
      const double phi = c.rampPhi[lens];
      const double edge = edgeAlong(mask, centre, phi);
      const double half = 0.5 / c.feather;
      EXPECT_NEAR(valueAt(mask, centre, phi, edge - half), 0.5, 1.5 * c.feather);
      EXPECT_EQ(valueAt(mask, centre, phi, edge - 2 * half - 2), 1.0f);
      EXPECT_EQ(valueAt(mask, centre, phi, 0), 1.0f);
    }
  }
}

// With a mask angle above the Kessa profile's last limit, the cut reaches the profile's last
// direction, 79 degrees from the vertical.
TEST(FisheyeMask, KessaRowsReachTheLastProfileDirection) {
  Masks m(33, true);
  const std::vector<cv::Mat>& masks = m.build(0.0f, 100.0f, 4 * kL, 4 * kL);
  const cv::Point2d centre(2 * kL - 1, 2 * kL);
  EXPECT_NEAR(edgeAlong(masks[0], centre, 270 + 75), radiusAt(33, 98, 4), 1.5);
  EXPECT_NEAR(edgeAlong(masks[0], centre, 90), radiusAt(33, 100, 4), 1.5);
}

TEST(FisheyeMask, ShrinkPullsLimitsAndAngleTowardsTheHemisphere) {
  for (const BuilderCase& c : builderCases()) {
    SCOPED_TRACE(c.name);
    Masks m(c.lensType, c.kessa);
    const std::vector<cv::Mat> none = m.build(0.0f);
    const std::vector<cv::Mat> negative = m.build(-0.5f);
    const std::vector<cv::Mat> full = m.build(1.0f);
    const std::vector<cv::Mat> beyond = m.build(2.5f);
    for (int lens = 0; lens < 2; ++lens) {
      EXPECT_EQ(cv::norm(none[lens], negative[lens], cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(full[lens], beyond[lens], cv::NORM_INF), 0.0);
      // Every limit and the angle at 90.5 degrees: one circle, whatever the profile.
      for (double phi = 0; phi < 360; phi += 45) {
        EXPECT_NEAR(edgeAlong(full[lens], centreOf(c, 1), phi),
                    radiusAt(c.lensType, 90.5), 1.5)
            << "lens " << lens << " direction " << phi;
      }
    }
  }
  // Half way: limits half way to 90.5 and the angle at most the last limit.
  Masks sorrak2(19);
  const std::vector<cv::Mat>& half = sorrak2.build(0.5f);
  const cv::Point2d centre(kL / 2, kL / 2);
  EXPECT_NEAR(edgeAlong(half[0], centre, 0), radiusAt(19, 95.0), 1.5);  // (99.5 + 90.5) / 2
  EXPECT_NEAR(edgeAlong(half[0], centre, 180), radiusAt(19, 90.5), 1.5);
  EXPECT_NEAR(edgeAlong(half[0], centre, 135), radiusAt(19, 93.0), 1.5);
  Masks circle(38);
  EXPECT_NEAR(edgeAlong(circle.build(0.5f)[0], centre, 90), radiusAt(38, 94.25), 1.5);
}

TEST(FisheyeMask, ColdShoeCutsAboveOrBelowWhereTheLensesMeet) {
  struct Case {
    int flag;
    bool upper, lower;
  } cases[] = {{0, false, false}, {1, true, true}, {2, true, false},
               {3, false, true},  {4, false, false}, {5, false, false}};
  const cv::Point2d centre(kL / 2, kL / 2);
  const double cut = radiusAt(19, 90.5), whole = radiusAt(19, 98);
  Masks plain(19);
  const std::vector<cv::Mat> noShoe = plain.build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Masks m(19);
    m.blender.coldShoeFlag = c.flag;
    const std::vector<cv::Mat>& masks = m.build();
    // Lens 0 meets lens 1 on its right, lens 1 meets lens 0 on its left.
    EXPECT_NEAR(edgeAlong(masks[0], centre, 30), c.upper ? cut : whole, 1.5);
    EXPECT_NEAR(edgeAlong(masks[0], centre, -30), c.lower ? cut : whole, 1.5);
    EXPECT_NEAR(edgeAlong(masks[1], centre, 150), c.upper ? cut : whole, 1.5);
    EXPECT_NEAR(edgeAlong(masks[1], centre, 210), c.lower ? cut : whole, 1.5);
    // Beyond the shoe's 57 degrees from the horizontal, nothing more is cut.
    EXPECT_NEAR(edgeAlong(masks[0], centre, 75), whole, 1.5);
    if (!c.upper && !c.lower) {
      for (int lens = 0; lens < 2; ++lens) {
        EXPECT_EQ(cv::norm(masks[lens], noShoe[lens], cv::NORM_INF), 0.0);
      }
    }
  }
  // Masks of another count or size are left alone, silently.
  Masks m(19);
  std::vector<cv::Mat> one = {cv::Mat(kL, kL, CV_8UC1, cv::Scalar(255))};
  std::vector<cv::Mat> small = {cv::Mat(kL, kL, CV_8UC1, cv::Scalar(255)),
                                cv::Mat(kL / 2, kL, CV_8UC1, cv::Scalar(255))};
  CaptureStderr();
  m.blender.calcFisheyeMaskSORRAK2ColdShoe(one, kL, kL, 98, false, 0);
  m.blender.calcFisheyeMaskSORRAK2ColdShoe(small, kL, kL, 98, true, 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(cv::countNonZero(one[0] != 255), 0);
  EXPECT_EQ(cv::countNonZero(small[0] != 255) + cv::countNonZero(small[1] != 255), 0);
}

TEST(FisheyeMask, SizesOfTheMasks) {
  struct Case {
    const char* name;
    int lensType;
    bool kessa;
    int lensHeight;
    cv::Size want;
  } cases[] = {
      // The rotated builders follow the lens image's aspect when it is not square.
      {"Kessa, lens 200 x 150", 33, true, 150, cv::Size(100, 75)},
      {"SORRAK3, lens 200 x 150", 71, false, 150, cv::Size(100, 75)},
      {"SORRAK3, square lens", 77, false, kL, cv::Size(100, 77)},
      {"Kessa, square lens", 33, true, kL, cv::Size(100, 77)},
      {"SORRAK2, lens 200 x 150", 19, false, 150, cv::Size(100, 77)},
      {"SORRAR, lens 200 x 150", 33, false, 150, cv::Size(100, 77)},
      {"plain circle, lens 200 x 150", 39, false, 150, cv::Size(100, 77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Masks m(c.lensType, c.kessa, c.lensHeight);
    const std::vector<cv::Mat>& masks = m.build(0.0f, -1.0f, 100, 77);
    ASSERT_EQ(masks.size(), 2u);
    for (const cv::Mat& mask : masks) {
      EXPECT_EQ(mask.size(), c.want);
      EXPECT_EQ(mask.type(), CV_32FC1);
      EXPECT_GT(cv::countNonZero(mask), 0);
    }
  }
}

TEST(FisheyeMask, PlainCirclesWithoutAFieldOfViewTakeTheirDefaultAngle) {
  struct Case {
    int lensType;
    float fov0;
    double angle;
  } cases[] = {{38, 0, 93}, {40, 0, 93}, {39, 0, 94}, {43, 3, 92}, {51, 0, 90.5}};
  const cv::Point2d centre(kL / 2, kL / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lensType);
    Masks m(c.lensType);
    m.peer.fov()[0] = c.fov0;  // as for a lens type with none listed
    const std::vector<cv::Mat>& masks = m.build();
    ASSERT_EQ(masks.size(), 2u);
    // Lens 1 is normalised by its own field of view.
    for (double phi : {0.0, 120.0, 240.0}) {
      EXPECT_NEAR(edgeAlong(masks[1], centre, phi), radiusAt(c.lensType, c.angle), 1.5);
    }
    // Lens 0's curve at half a field of view of (nearly) 0 puts its circle beyond the mask,
    // which then holds the whole lens image.
    double lo, hi;
    cv::minMaxLoc(masks[0], &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
  }
  // An angle that is given is used as it is.
  Masks given(38);
  EXPECT_NEAR(edgeAlong(given.build(0.0f, 91.0f)[0], centre, 90), radiusAt(38, 91), 1.5);
}

TEST(FisheyeMask, OtherLensTypesAndRefusedInputsLeaveTheMasksAlone) {
  auto untouched = [](const std::vector<cv::Mat>& masks, const cv::Mat& sentinel) {
    return masks.size() == 1 && masks[0].data == sentinel.data &&
           cv::countNonZero(masks[0] != 7) == 0;
  };
  for (int type : {14, 52, 28, 59, 85}) {
    SCOPED_TRACE(type);
    Masks m(type);
    const cv::Mat sentinel(3, 3, CV_8UC1, cv::Scalar(7));
    std::vector<cv::Mat> masks = {sentinel};
    CaptureStdout();
    CaptureStderr();
    m.blender.calcFisheyeMaskv(masks, kL, kL, 0.0f, -1.0f);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(untouched(masks, sentinel));
  }
  struct Case {
    const char* name;
    std::function<void(Masks&)> spoil;
    int width, height;
    std::string text;
  } cases[] = {
      {"one lens type", [](Masks& m) { m.peer.lensType().resize(1); }, kL, kL,
       "TemplateBlenderImpl:0550:  lumo: fov.size() or lensType.size() is not 2"},
      {"three fields of view", [](Masks& m) { m.peer.fov().push_back(200); }, kL, kL,
       "TemplateBlenderImpl:0550:  lumo: fov.size() or lensType.size() is not 2"},
      {"lens images one pixel wide", [](Masks& m) { m.peer.imageWidth() = {1, 1}; }, kL, kL,
       "lumo: calcFisheyeMaskSORRAK2AndProtector: "},
      {"no image sizes", [](Masks& m) { m.peer.imageWidth().clear(); }, kL, kL,
       "lumo: calcFisheyeMaskSORRAK2AndProtector: "},
      {"a mask of no columns", [](Masks&) {}, 0, kL, "lumo: calcFisheyeMaskSORRAK2AndProtector: "},
      {"a mask too high", [](Masks&) {}, kL, 1 << 20, "lumo: calcFisheyeMaskSORRAK2AndProtector: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Masks m(19);
    c.spoil(m);
    const cv::Mat sentinel(3, 3, CV_8UC1, cv::Scalar(7));
    std::vector<cv::Mat> masks = {sentinel};
    CaptureStderr();
    m.blender.calcFisheyeMaskv(masks, c.width, c.height, 0.0f, -1.0f);
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    EXPECT_NE(log.find(" E "), std::string::npos) << log;
    EXPECT_TRUE(untouched(masks, sentinel));
  }
}

TEST(FisheyeMask, InitBuildsTheBlendersOwnMasks) {
  twolens_rig::Camera cam;
  cam.lensType = 19;
  cam.lensSize = 160;
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer(blender);
  blender.setMapSize(64, 32);
  blender.fisheyeMaskFlag = true;
  ASSERT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
  ASSERT_EQ(peer.fisheyeMasks().size(), 2u);
  for (const cv::Mat& mask : peer.fisheyeMasks()) {
    EXPECT_EQ(mask.size(), cv::Size(800, 800));
    EXPECT_EQ(mask.type(), CV_32FC1);
    EXPECT_EQ(mask.at<float>(400, 400), 1.0f);
    EXPECT_EQ(mask.at<float>(0, 0), 0.0f);
  }
}

// The row scans with a profile whose limit every pixel exceeds, or one beyond the circle.
TEST(FisheyeMask, RowScanErosions) {
  struct Case {
    const char* name;
    int method;  // 1 or 2
    int lens;
    bool fromLeft;  // method 1 only
    int rowBegin, rowEnd, cols;
    float limit;
    int clearedRows[2], clearedCols[2];
  } cases[] = {
      {"from the left, up to the middle column", 1, 0, true, 10, 20, kL, 0.1f, {10, 20},
       {0, kL / 2}},
      {"from the right, down to the middle column", 1, 0, false, 10, 20, kL, 0.1f, {10, 20},
       {kL / 2 + 1, kL}},
      {"odd width", 1, 1, true, 0, 5, kL + 1, 0.1f, {0, 5}, {0, kL / 2}},
      {"odd width from the right", 1, 1, false, 0, 5, kL + 1, 0.1f, {0, 5}, {kL / 2 + 1, kL + 1}},
      {"rows outside the mask are not visited", 1, 0, true, -50, 500, kL, 0.1f, {0, kL},
       {0, kL / 2}},
      {"an empty row range", 1, 0, true, 20, 20, kL, 0.1f, {0, 0}, {0, 0}},
      {"a reversed row range", 1, 0, true, 30, 20, kL, 0.1f, {0, 0}, {0, 0}},
      {"limits beyond the mask angle never cut", 1, 0, true, 0, kL, kL, 120.0f, {0, 0}, {0, 0}},
      {"no third lens", 1, 2, true, 0, kL, kL, 0.1f, {0, 0}, {0, 0}},
      {"one column", 1, 0, false, 0, kL, 1, 0.1f, {0, 0}, {0, 0}},
      {"method 2, lens 0 from the right", 2, 0, true, 5, 15, kL, 0.1f, {5, 15}, {kL / 2 + 1, kL}},
      {"method 2, lens 1 from the left", 2, 1, true, 5, 15, kL, 0.1f, {5, 15}, {0, kL / 2}},
      {"method 2, an empty row range", 2, 0, true, 15, 15, kL, 0.1f, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Masks m(19);
    // Lit everywhere, or only within the circle at the mask angle (98 degrees).
    const bool circle = c.limit > 98.0f;
    cv::Mat mask(kL, c.cols, CV_8UC1, cv::Scalar(circle ? 0 : 255));
    if (circle) {
      cv::circle(mask, cv::Point(kL / 2, kL / 2), static_cast<int>(radiusAt(19, 98)),
                 cv::Scalar(255), -1);
    }
    const cv::Mat before = mask.clone();
    // Every direction from 0 to 90 degrees lies in the one segment.
    const std::vector<cv::Vec2f> profile = {{0, c.limit}, {90.5f, c.limit}};
    const std::vector<float> slopes = {0.0f};
    if (c.method == 1) {
      m.blender.calcFisheyeMaskErodeCircleMethord1(mask, profile, slopes, c.lens, 98.0f,
                                                   c.rowBegin, c.rowEnd, c.fromLeft);
    } else {
      m.blender.calcFisheyeMaskErodeCircleMethord2(mask, profile, slopes, c.cols / 2.0f, kL / 2.0f,
                                                   c.cols, c.lens, 98.0f, c.rowBegin, c.rowEnd);
    }
    cv::Mat want = before.clone();
    const cv::Range rows(c.clearedRows[0], c.clearedRows[1]);
    const cv::Range cols(c.clearedCols[0], c.clearedCols[1]);
    if (!rows.empty() && !cols.empty()) want(rows, cols).setTo(0);
    EXPECT_EQ(cv::countNonZero(mask != want), 0);
  }
}

// The limits are read segment by segment in the order of the points: each profile runs one
// way in its direction angles, and every limit lies between the hemisphere and 100 degrees.
TEST(FisheyeMask, ProfileTablesRunOneWay) {
  auto check = [](const auto& table, bool ascending) {
    for (size_t i = 0; i + 1 < table.size(); ++i) {
      const float step = table[i + 1].direction - table[i].direction;
      EXPECT_TRUE(ascending ? step > 0 : step < 0) << "point " << i;
    }
    for (const auto& p : table) {
      EXPECT_GE(p.limit, 90.5f);
      EXPECT_LT(p.limit, 100.0f);
    }
  };
  check(vlm::stitcher::kKessaMaskProfile, true);
  check(vlm::stitcher::kSORRAK2MaskProfile, true);
  check(vlm::stitcher::kSORRAK3MaskProfile, true);
  check(vlm::stitcher::kColdShoeMaskProfile, true);
  check(vlm::stitcher::kSORRARMaskProfileLens0, false);
  check(vlm::stitcher::kSORRARMaskProfileLens1, false);
  // The row ranges of the erosions end at the last direction: sin 79 and sin 57 degrees.
  EXPECT_EQ(vlm::stitcher::kKessaMaskProfile.back().direction, 79.0f);
  EXPECT_EQ(vlm::stitcher::kColdShoeMaskProfile.back().direction, 57.0f);
}

}  // namespace
