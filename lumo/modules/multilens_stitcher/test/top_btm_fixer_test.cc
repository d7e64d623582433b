// Cap maps, masks, loss helpers, polar alphas, the stereo map blend and the flow refinement of
// the zenith and nadir fixer, on ring rigs built by the test.
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "top_btm_fixer_rig.h"

namespace {

using tbf_test::Rig;
using vlm::TopBtmFixer;

// OpenCL stays out of these tests, and under ThreadSanitizer OpenCV keeps to one thread, so
// that only our own threads are checked.
class QuietOpenCv : public ::testing::Environment {
 public:
  void SetUp() override {
    cv::ocl::setUseOpenCL(false);
    if (kerfa::ParallelOnStdThreads()) cv::setNumThreads(1);
  }
};
// Registering from a static initialiser puts the environment in place before the tests run without
// a main of our own. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kQuietOpenCv = ::testing::AddGlobalTestEnvironment(new QuietOpenCv);

// Needs x and y of at least 0, since the cast rounds towards zero. The second neighbour is clamped
// to the last row or column, so a position on the edge stays readable. Values are blended as plain
// numbers: across the longitude wrap, 799 and 0 would average to about 400, so callers must keep
// away from it.
cv::Vec2f bilinear(const cv::Mat& m, float x, float y) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const float fx = x - x0, fy = y - y0;
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  return m.at<cv::Vec2f>(y0, x0) * (1 - fx) * (1 - fy) + m.at<cv::Vec2f>(y0, x1) * fx * (1 - fy) +
         m.at<cv::Vec2f>(y1, x0) * (1 - fx) * fy + m.at<cv::Vec2f>(y1, x1) * fx * fy;
}

// The cap pixel at wedge angle g (screen angle - 135 degrees) and radius r from the centre.
cv::Point capPixel(const TopBtmFixer& f, double g, double r) {
  // Angles run counter-clockwise on screen while rows grow downwards, hence the minus for y. For g
  // = 0 and r = 40 in a 300 pixel view, psi is 135 degrees and the pixel is (121, 121), up and
  // left of the centre at 149.5.
  const double cx = (f.topMapWidth - 1) * 0.5, cy = (f.topMapHeight - 1) * 0.5;
  const double psi = (g + 135) * M_PI / 180;
  return cv::Point(cvRound(cx + r * std::cos(psi)), cvRound(cy - r * std::sin(psi)));
}

class FixerOnRing : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = tbf_test::makeRig(6, 400, 0.1f);
    tbf_test::configure(fixer, rig);
  }
  Rig rig;
  TopBtmFixer fixer;
};

TEST_F(FixerOnRing, ConstructionDefaults) {
  TopBtmFixer fresh;
  EXPECT_FALSE(fresh.hasTopHole);
  EXPECT_EQ(fresh.lensCount, 0);
  EXPECT_EQ(fresh.topMapWidth, 300);
  EXPECT_EQ(fresh.topMapHeight, 300);
  EXPECT_EQ(fresh.sphereWidth, 800);
  EXPECT_EQ(fresh.sphereHeight, 400);
  EXPECT_EQ(fresh.topCapAngle, 60);
  EXPECT_EQ(fresh.btmCapAngle, 60);
  EXPECT_EQ(fresh.refineCapAngle, 20);
  EXPECT_EQ(fresh.btmMaskAngle, 5);
  EXPECT_EQ(fresh.topMaskAngle, 0);
  EXPECT_EQ(fresh.topMasterIndex, 0);
  EXPECT_EQ(fixer.lensCount, 6);
  EXPECT_EQ(fixer.topFisheyeMaps.size(), 6u);
  EXPECT_EQ(fixer.btmFisheyeMaps.size(), 6u);
  EXPECT_EQ(fixer.topMasks.size(), 6u);
  // The lens maps are the owner's blocks, not copies; the saved ones are copies.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(fixer.fisheye2SphereMaps[k].data, rig.maps[k].data);
    EXPECT_NE(fixer.savedFisheye2SphereMaps[k].data, rig.maps[k].data);
  }
}

// Cap map entries are sphere map positions, column first. The view spans 60 degrees, so its edge
// lies 30 degrees from the pole, at row 30 / 180 * 400 = 66.7. The nadir comes out as row 400, one
// past the last row index, because the cap map counts over h rows.
TEST_F(FixerOnRing, CapMapCentreAndEdge) {
  EXPECT_EQ(fixer.topMap.at<cv::Vec2f>(150, 150), cv::Vec2f(0, 0));
  // Top-edge centre: longitude 0, polar angle 30 degrees.
  const cv::Vec2f edge = fixer.topMap.at<cv::Vec2f>(0, 150);
  EXPECT_NEAR(edge[0], 0, 1e-3);
  EXPECT_NEAR(edge[1], 30.0 / 180 * 400, 1e-3);
  // Right of the centre heads for longitude 270 degrees; the bottom cap's centre is the nadir.
  EXPECT_NEAR(fixer.topMap.at<cv::Vec2f>(150, 299)[0], 0.75 * 800, 1e-2);
  EXPECT_NEAR(fixer.btmMap.at<cv::Vec2f>(150, 150)[1], 400, 1e-3);
}

// Goes from a sphere pixel to the cap and back through the inverse map, and must land where it
// started.
TEST_F(FixerOnRing, SphereToCapInvertsCapToSphere) {
  int checked = 0;
  // The first rows are skipped because close to the pole a tiny shift in the cap is a large change
  // of longitude.
  for (int r = 5; r < rig.sphereHeight; ++r) {
    // Forty columns at either side are left out, so that bilinear does not mix longitudes from
    // both ends of the map.
    for (int c = 40; c < rig.sphereWidth - 40; c += 7) {
      const cv::Vec2f q = fixer.sphere2TopMap.at<cv::Vec2f>(r, c);
      if (q[0] < 0) continue;
      if (q[0] > 298 || q[1] > 298) continue;
      const cv::Vec2f p = bilinear(fixer.topMap, q[0], q[1]);
      // The cap map counts polar angle over h rows, the sphere map over h - 1.
      ASSERT_NEAR(p[0], c, 0.15) << r << "," << c;
      // The factor matters at this tolerance: row 66 comes back as 66.165, which would already
      // miss a plain comparison with r.
      ASSERT_NEAR(p[1], r * 400.0 / 399.0, 0.15) << r << "," << c;
      ++checked;
    }
  }
  // Off-cap pixels are skipped above, so without this count a map holding nothing but -1 would
  // pass.
  EXPECT_GT(checked, 1000);
}

// A sphere pixel in the other hemisphere has no place in a cap, and (-1, -1) says so; other tests
// take a negative first component as that mark. The poles themselves must stay on their caps.
TEST_F(FixerOnRing, OffCapPixelsAreMarked) {
  for (int r = 0; r < rig.sphereHeight; ++r) {
    for (int c = 0; c < rig.sphereWidth; c += 13) {
      const float z = rig.sphere.at<cv::Vec3f>(r, c)[2];
      if (z < 0) {
        ASSERT_EQ(fixer.sphere2TopMap.at<cv::Vec2f>(r, c), cv::Vec2f(-1, -1));
      }
      if (z > 0) {
        ASSERT_EQ(fixer.sphere2BtmMap.at<cv::Vec2f>(r, c), cv::Vec2f(-1, -1));
      }
    }
  }
  EXPECT_GE(fixer.sphere2TopMap.at<cv::Vec2f>(0, 0)[0], 0);
  EXPECT_GE(fixer.sphere2BtmMap.at<cv::Vec2f>(399, 0)[0], 0);
  // Sphere rows beyond the cap's corners hold no cap pixel either.
  EXPECT_EQ(fixer.sphere2TopMap.at<cv::Vec2f>(120, 0), cv::Vec2f(-1, -1));
}

// The cases lie on a straight ramp from 0 at pixel (150, 150) to 1 at 90 pixels, so 45 pixels give
// 0.5 along a row as along a column. Beyond the ramp the weight stays at 1, as in the corner.
TEST_F(FixerOnRing, RadialWeight) {
  struct Case {
    int row, col;
    float alpha;
  };
  const Case cases[] = {{150, 150, 0}, {150, 195, 0.5f}, {105, 150, 0.5f},
                        {150, 240, 1}, {60, 150, 1},     {0, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(fixer.topAlpha.at<float>(c.row, c.col), c.alpha, 1e-6) << c.row << "," << c.col;
  }
}

// A wedge reaches 30 degrees to either side of its seam. The probes keep 5 degrees away from that
// edge, about 3.5 pixels at radius 40, so the rounding in capPixel cannot move them across it.
TEST_F(FixerOnRing, WedgesSpanSixtyDegreesAroundTheirSeams) {
  for (int k = 0; k < 6; ++k) {
    const cv::Mat& m = fixer.topMasks[k];
    const double s = rig.seams[k];
    for (double r : {40.0, 100.0}) {
      EXPECT_EQ(m.at<float>(capPixel(fixer, s, r)), 1) << k;
      EXPECT_EQ(m.at<float>(capPixel(fixer, s + 25, r)), 1) << k;
      EXPECT_EQ(m.at<float>(capPixel(fixer, s - 25, r)), 1) << k;
      EXPECT_EQ(m.at<float>(capPixel(fixer, s + 35, r)), 0) << k;
      EXPECT_EQ(m.at<float>(capPixel(fixer, s - 35, r)), 0) << k;
    }
  }
  // Together the wedges cover the cap once, but for their boundary lines.
  cv::Mat sum = cv::Mat::zeros(300, 300, CV_32F);
  for (const cv::Mat& m : fixer.topMasks) sum += m;
  // Pixels on a boundary may belong to no wedge, which the 2 percent allow for, but none may
  // belong to two, or a seam pixel would count twice.
  EXPECT_GT(cv::countNonZero(sum == 1), 0.98 * 300 * 300);
  EXPECT_EQ(cv::countNonZero(sum > 1), 0);
}

TEST_F(FixerOnRing, BothLensesOfASeamSeeItsWedge) {
  for (int k = 0; k < 6; ++k) {
    const cv::Mat wedge = fixer.topMasks[k];
    // Wedge k is the seam between lenses k and k + 1, and the remainder closes the ring: wedge 5
    // needs lenses 5 and 0. The same wedges serve both caps.
    for (int lens : {k, (k + 1) % 6}) {
      for (const auto* maps : {&fixer.topFisheyeMaps, &fixer.btmFisheyeMaps}) {
        const cv::Mat seen = vlm::map2mask((*maps)[lens], CV_32F);
        // Masks hold 0 and 1, so the sums are pixel counts and equal sums mean that the lens
        // covers the whole wedge.
        EXPECT_EQ(cv::sum(wedge.mul(seen))[0], cv::sum(wedge)[0]) << k << " lens " << lens;
      }
    }
  }
}

// Pano type 1 must give the masks that type 0 gives for seams moved by -30 degrees. The seam at
// -15 becomes -45, outside the range makeRig produces, so the mask code has to cope with such
// angles.
TEST(TopBtmFixerMasks, LeftEyeTurnsEveryWedgeByMinusThirty) {
  Rig rig = tbf_test::makeRig(6, 200, 0.1f);
  TopBtmFixer left, turned, plain;
  tbf_test::configure(left, rig, 1);
  tbf_test::configure(plain, rig, 0);
  Rig shifted = tbf_test::makeRig(6, 200, 0.1f);
  for (float& s : shifted.seams) s -= 30;
  tbf_test::configure(turned, shifted, 0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(cv::norm(left.topMasks[k], turned.topMasks[k], cv::NORM_INF), 0) << k;
    // Without this, a fixer that ignored panoType and the seam shift alike would pass the
    // comparison above.
    EXPECT_GT(cv::norm(left.topMasks[k], plain.topMasks[k], cv::NORM_L1), 1000) << k;
  }
}

// The radius is that of a disc with as many cleared pixels. The expected 13.6 matches 150 * tan 3
// / tan 30 (degrees), a flat view with 30 degrees at its edge; an even 5 pixels per degree would
// give 15.
TEST_F(FixerOnRing, NadirDiscCoversThreeDegrees) {
  const cv::Mat& n = fixer.nadirMask;
  const double zeros = 300.0 * 300 - cv::countNonZero(n);
  const double radius = std::sqrt(zeros / M_PI);
  EXPECT_NEAR(radius, 13.6, 0.3);
  EXPECT_EQ(n.at<float>(150, 150), 0);
  EXPECT_EQ(n.at<float>(149, 149 + 13), 0);  // 13.5 px from the centre
  EXPECT_EQ(n.at<float>(149, 149 + 15), 1);  // 15.5 px
  EXPECT_EQ(n.at<float>(0, 0), 1);
}

// The cleared bands reach slightly past the exact angle. On 400 rows, 10 degrees are 22.2 rows and
// rows 0 to 22 go; at the bottom, 5 degrees are 11.1 rows and 13 go. An angle of 0 still clears
// the pole row. Values outside the bands must keep their 0.5, in both lens blocks.
TEST(TopBtmFixerMasks, SphereAlphaBandsAtThePoles) {
  struct Case {
    float topAngle, btmAngle;
    int topRows;      // rows 0 .. topRows - 1 cleared
    int btmFirstRow;  // rows btmFirstRow .. 399 cleared
  };
  const Case cases[] = {{0, 5, 1, 387}, {0, 20, 1, 354}, {10, 5, 23, 387}};
  for (const Case& c : cases) {
    TopBtmFixer f;
    f.topMaskAngle = c.topAngle;
    f.btmMaskAngle = c.btmAngle;
    std::vector<cv::Rect> rois = {{0, 0, 16, 400}, {0, 400, 16, 400}};
    f.setMapROI(rois);
    cv::Mat alpha(800, 16, CV_32F, cv::Scalar(0.5));
    f.maskSphereAlpha(alpha);
    for (int k = 0; k < 2; ++k) {
      for (int r = 0; r < 400; ++r) {
        const bool cleared = r < c.topRows || r >= c.btmFirstRow;
        ASSERT_EQ(alpha.at<float>(k * 400 + r, 3), cleared ? 0.0f : 0.5f)
            << c.btmAngle << " row " << r;
      }
    }
    // The UMat overload must give exactly the result of the Mat one.
    cv::UMat device;
    cv::Mat again(800, 16, CV_32F, cv::Scalar(0.5));
    again.copyTo(device);
    f.maskSphereAlpha(device);
    EXPECT_EQ(cv::norm(device.getMat(cv::ACCESS_READ), alpha, cv::NORM_INF), 0);
  }
}

// Lens maps whose first image row is given (-1: no image at all).
std::vector<cv::Mat> mapsWithFirstRows(const std::vector<int>& firstRows) {
  std::vector<cv::Mat> maps;
  for (int first : firstRows) {
    // An entry of (0, 0) stands for no image, so rows above the first image row form the hole.
    cv::Mat m(400, 32, CV_32FC2, cv::Scalar(0, 0));
    if (first >= 0) m.rowRange(first, 400).setTo(cv::Scalar(0.5, 0.5));
    maps.push_back(m);
  }
  return maps;
}

// The deepest hole among the lenses decides, by its last empty row plus 6 rows of margin. With
// first rows 4, 0 and 2, the last empty row is 3, and 9 of 400 rows are 4.05 degrees. A blank lens
// gives 405 rows, or 182.25 degrees, more than the map holds, so users of the angle must accept
// that.
TEST(TopBtmFixerTopHole, AngleFromTheDeepestHole) {
  struct Case {
    std::vector<int> firstRows;
    bool hole;
    float angle;
  };
  const Case cases[] = {
      {{0, 0, 0}, false, 0},
      {{4, 0, 2}, true, (3 + 6) / 400.0f * 180},
      // A lens with no image row at all: its hole is the whole map.
      {{0, -1}, true, (399 + 6) / 400.0f * 180},
  };
  for (const Case& c : cases) {
    TopBtmFixer f;
    f.sphereHeight = 400;
    // The fields are set directly, without the setters, so lensCount has to be kept equal to the
    // number of maps by hand.
    f.fisheye2SphereMaps = mapsWithFirstRows(c.firstRows);
    f.lensCount = static_cast<int>(c.firstRows.size());
    f.checkTopHole();
    EXPECT_EQ(f.hasTopHole, c.hole);
    EXPECT_NEAR(f.topMasterAlphaAngle, c.angle, 1e-4);
  }
}

// The mask is 0 within the angle of either pole, then rises to 1 over the width. For 9 and 9
// degrees on 400 rows, row 20 is the last zero, row 30 is halfway and row 40 is 1; row 369 mirrors
// row 30. A negative angle leaves no band. The angles 4.05 and 182.25 are those the hole test
// expects.
TEST(TopBtmFixerTopHole, TopAlphaMaskBands) {
  TopBtmFixer f;
  struct Case {
    float angle, width;
    int row;
    float value;
  };
  const Case cases[] = {
      {4.05f, 0, 0, 0},   {4.05f, 0, 9, 0},    {4.05f, 0, 10, 1},  {4.05f, 0, 390, 0},
      {4.05f, 0, 389, 1}, {9, 9, 20, 0},       {9, 9, 30, 0.5f},   {9, 9, 40, 1},
      {9, 9, 369, 0.5f},  {-5, 0, 0, 1},
      // Past the image: every row in the band, none beyond it.
      {182.25f, 0, 0, 0}, {182.25f, 0, 200, 0}, {182.25f, 0, 399, 0}, {400, 10, 123, 0},
  };
  for (const Case& c : cases) {
    const cv::Mat m = f.getTopAlphaMask(400, 8, c.angle, c.width);
    ASSERT_EQ(m.size(), cv::Size(8, 400));
    EXPECT_NEAR(m.at<float>(c.row, 5), c.value, 1e-5) << c.angle << "/" << c.width << " row "
                                                        << c.row;
  }
  const cv::Mat top0 = f.getAlphaMask(400, 8, 0, 5);
  EXPECT_EQ(top0.at<float>(0, 0), 0);
  EXPECT_EQ(top0.at<float>(1, 0), 1);
}

// Within the bands the master, lens 0 by default, keeps its alpha and the others drop to 0. The
// index must follow: bit 0 alone gives 1 there, while three contributing lenses give 1 + 2 + 4 = 7
// elsewhere. The angle is 4.05 degrees, so the bands are rows 0 to 9 and 390 to 399.
TEST(TopBtmFixerTopHole, TopMasterTakesBothPolarBands) {
  TopBtmFixer f;
  std::vector<cv::Rect> rois;
  for (int k = 0; k < 3; ++k) rois.emplace_back(0, k * 400, 20, 400);
  f.setMapROI(rois);
  f.topMasterAlphaAngle = (3 + 6) / 400.0f * 180;
  cv::Mat alpha(1200, 20, CV_32F, cv::Scalar(1)), index;
  f.setTopMaster(alpha, index);
  ASSERT_EQ(index.size(), cv::Size(20, 400));
  for (int r : {0, 9, 390, 399}) {
    EXPECT_EQ(alpha.at<float>(r, 4), 1) << r;
    EXPECT_EQ(alpha.at<float>(400 + r, 4), 0) << r;
    EXPECT_EQ(alpha.at<float>(800 + r, 4), 0) << r;
    EXPECT_EQ(index.at<uchar>(r, 4), 1) << r;
  }
  for (int r : {10, 200, 389}) {
    EXPECT_EQ(alpha.at<float>(400 + r, 4), 1) << r;
    EXPECT_EQ(index.at<uchar>(r, 4), 7) << r;
  }
  cv::UMat ua, ui;
  cv::Mat(1200, 20, CV_32F, cv::Scalar(1)).copyTo(ua);
  f.setTopMaster(ua, ui);
  EXPECT_EQ(cv::norm(ua.getMat(cv::ACCESS_READ), alpha, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(ui.getMat(cv::ACCESS_READ), index, cv::NORM_INF), 0);
}

// Lens k sets bit k where its alpha is above zero, so alphas 1, 0 and 0.2 give 1 + 4 = 5, and a
// negative alpha sets nothing.
TEST(TopBtmFixerAlphaIndex, LensBits) {
  struct Case {
    std::vector<float> alphas;  // one value per lens at the probed pixel
    int threads;
    uchar bits;
  };
  const Case cases[] = {
      {{1, 0, 0.2f}, 8, 5},
      {{0, 0, 0}, 3, 0},
      {{-1, 0.5f, 0}, 1, 2},
      // The ninth lens has no bit in an 8-bit index.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, 255},
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 4, 0},
  };
  for (const Case& c : cases) {
    // 37 rows do not divide evenly among 8, 3 or 4 threads. The probe sits in the last row, which
    // a split that dropped the remainder would miss.
    const int n = static_cast<int>(c.alphas.size()), h = 37, w = 5;
    cv::Mat alpha(n * h, w, CV_32F, cv::Scalar(0));
    std::vector<cv::Rect> rects;
    for (int k = 0; k < n; ++k) {
      rects.emplace_back(0, k * h, w, h);
      alpha.at<float>(k * h + 36, 2) = c.alphas[k];
    }
    cv::Mat index;
    vlm::getAlphaIndex(alpha, rects, index, c.threads);
    ASSERT_EQ(index.size(), cv::Size(w, h));
    EXPECT_EQ(index.at<uchar>(36, 2), c.bits);
    EXPECT_EQ(cv::countNonZero(index), c.bits ? 1 : 0);
  }
  // A given index keeps its size, however small, and old bits are cleared.
  cv::Mat alpha(20, 4, CV_32F, cv::Scalar(1));
  cv::Mat small(3, 2, CV_8UC1, cv::Scalar(128));
  // Both lenses are 1 throughout, so the six pixels must read 1 + 2 = 3; a surviving old bit would
  // make it 131.
  vlm::getAlphaIndex(alpha, {{0, 0, 4, 10}, {0, 10, 4, 10}}, small, 8);
  EXPECT_EQ(small.size(), cv::Size(2, 3));
  EXPECT_EQ(cv::countNonZero(small == 3), 6);
}

// The radius comes as a factor of the half width 149.5. It is 1 when the plane is at the far
// distance, grows for nearer planes and shrinks for farther ones: 1.3849 at 3 r0 is 207 pixels,
// nearly reaching the corners at 211.
TEST(TopBtmFixerLoss, ValidLossDisc) {
  TopBtmFixer f;
  const float r0 = 0.1f, far = 9 * r0;
  struct Case {
    float distance, factor;
  };
  const Case cases[] = {{9 * r0, 1.0f}, {3 * r0, 1.3849f}, {1e6f * r0, 0.8076f}};
  for (const Case& c : cases) {
    cv::Mat mask;
    float radius = 0;
    f.getValidLossMask(mask, radius, c.distance, far, r0);
    EXPECT_NEAR(radius, c.factor, 1e-4);
    const double limit = radius * 149.5;
    for (int i = 0; i < 300; i += 3) {
      for (int j = 0; j < 300; j += 3) {
        const double d = std::hypot(i - 149.5, j - 149.5);
        // Pixels within 0.01 of the rim are left undecided, since float rounding could put them on
        // either side.
        if (d < limit - 0.01) {
          ASSERT_EQ(mask.at<float>(i, j), 1) << i << "," << j;
        }
        if (d > limit + 0.01) {
          ASSERT_EQ(mask.at<float>(i, j), 0) << i << "," << j;
        }
      }
    }
  }
  cv::Mat mask;
  float radius = 0;
  f.getValidLossMask(mask, radius, far, far, r0);
  EXPECT_EQ(radius, 1.0f);
  // The inscribed disc touches the edges.
  EXPECT_EQ(mask.at<float>(149, 1), 1);
  // Half a row off the centre line, column 0 is 149.501 pixels away, just outside 149.5, while
  // column 1 is 148.501 away.
  EXPECT_EQ(mask.at<float>(149, 0), 0);
  EXPECT_EQ(mask.at<float>(0, 0), 0);
}

// Two lenses may expose differently, so a constant offset inside the mask must not count as a
// difference, while unrelated noise must. Outside the mask the result has to be 0.
TEST(TopBtmFixerLoss, DeltaMapIgnoresMeanBrightness) {
  cv::RNG rng(7);
  cv::Mat a(40, 50, CV_32F), mask(40, 50, CV_32F, cv::Scalar(0));
  rng.fill(a, cv::RNG::UNIFORM, 0.0, 1.0);
  mask(cv::Rect(10, 5, 30, 20)).setTo(1);
  const cv::Mat offset = a + 0.2;
  cv::Mat d = vlm::deltaMap(a, offset, mask);
  EXPECT_LT(cv::norm(d, cv::NORM_INF), 1e-5);
  cv::Mat other(40, 50, CV_32F);
  rng.fill(other, cv::RNG::UNIFORM, 0.0, 1.0);
  d = vlm::deltaMap(a, other, mask);
  EXPECT_GT(cv::sum(d)[0], 50);
  EXPECT_EQ(cv::countNonZero(d.mul(1 - mask)), 0);
}

// The region has 5000 pixels, so its median lies 2500 into it. The 5000 zeros outside sort first,
// which makes that rank 7500 of the whole image, at value 50. With a share of 1 the rank is 5000,
// still among the zeros.
TEST(TopBtmFixerLoss, RegionMedian) {
  // Left half 0, right half the values 1 .. 100, one per row.
  cv::Mat img(100, 100, CV_8U, cv::Scalar(0));
  for (int r = 0; r < 100; ++r) img(cv::Rect(50, r, 50, 1)).setTo(r + 1);
  // The region's share of the image gives the region's median...
  EXPECT_EQ(vlm::medianMat(img, 256, 0.5), 50);
  // ...while the whole-image share lands on the zeros outside it.
  EXPECT_EQ(vlm::medianMat(img, 256, 1.0), 0);
  const cv::Mat full = img(cv::Rect(50, 0, 50, 100)).clone();
  EXPECT_EQ(vlm::medianMat(full, 256, 1.0), 50);
}

// The result is a mean over the pixels above the median, in 8-bit steps, so 0.5 counts as 128 /
// 255. An image without any pixel above its median gives not a number, which callers have to
// expect.
TEST(TopBtmFixerLoss, ThresholdSum) {
  const float one = 1, half = 0.5f;
  EXPECT_TRUE(std::isnan(vlm::thresholdSum(cv::Mat::zeros(30, 30, CV_32F), one)));
  cv::Mat m(30, 30, CV_32F, cv::Scalar(0));
  m.colRange(15, 30).setTo(0.5);
  EXPECT_NEAR(vlm::thresholdSum(m, one), 128 / 255.0, 1e-6);
  // Values up to 5/255 count but add nothing, once the median falls below them.
  cv::Mat low(30, 30, CV_32F, cv::Scalar(0));
  low.colRange(10, 20).setTo(4 / 255.0);
  low.colRange(20, 30).setTo(0.5);
  const float wide = 1.5f;
  // The low image has 300 pixels each of 0, 4 and 128. The expected results fit a median at rank
  // 900 * (1 - share / 2): share 1.5 gives rank 225, value 0, so 600 pixels are averaged and the
  // 4s add nothing, which halves the result. Share 1 gives rank 450, value 4, leaving the 128s;
  // share 0.5 gives rank 675, value 128, leaving nothing.
  EXPECT_NEAR(vlm::thresholdSum(low, wide), 128 / 255.0 / 2, 1e-6);
  EXPECT_NEAR(vlm::thresholdSum(low, one), 128 / 255.0, 1e-6);
  // Nothing above the median: not a number.
  EXPECT_TRUE(std::isnan(vlm::thresholdSum(low, half)));
}

TEST(TopBtmFixerLoss, MissingImageAddsAtMostOnePerPixel) {
  Rig rig = tbf_test::makeRig(6, 300, 0.1f);
  TopBtmFixer f;
  tbf_test::configure(f, rig);
  std::vector<cv::Mat> frames;
  cv::RNG rng(5);
  for (int k = 0; k < 6; ++k) {
    cv::Mat f8(300, 300, CV_8U);
    rng.fill(f8, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(f8, f8, cv::Size(15, 15), 0);
    frames.push_back(f8);
  }
  float radius = 0;
  f.getValidLossMask(f.topLossMask, radius, 0.9f, 0.9f, 0.1f);
  // The disc mask and its radius belong together; no search runs here, so both are set by hand
  // before the loss is computed.
  f.topLossRadius = radius;
  const float flat = f.computeTopLoss(frames, 1);
  EXPECT_GE(flat, 0);
  EXPECT_LE(flat, 1);
  // Lens 3 loses its image in the cap: its wedge with lens 2 adds 1 per pixel, capped.
  f.topFisheyeMaps[3].setTo(cv::Scalar(0, 0));
  const float missing = f.computeTopLoss(frames, 1);
  EXPECT_GT(missing, flat);
  EXPECT_LE(missing, 1.0f);
}

// The scale brings deep frames back to the 8-bit range: values times 16, then times 0.0625, are
// the same greys. Rounding on the way is allowed 2 / 255, while colour with three equal channels
// must match almost exactly.
TEST(TopBtmFixerLoss, ViewsOfGreyColourAndDeepFrames) {
  Rig rig = tbf_test::makeRig(6, 300, 0.1f);
  TopBtmFixer f;
  tbf_test::configure(f, rig);
  cv::Mat grey(300, 300, CV_8U);
  cv::RNG rng(3);
  rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(grey, grey, cv::Size(9, 9), 0);
  cv::Mat bgr, deep;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  grey.convertTo(deep, CV_16U, 16);
  const cv::Mat a = f.remapAndBlur(grey, f.topFisheyeMaps[0], 1, 11);
  const cv::Mat b = f.remapAndBlur(bgr, f.topFisheyeMaps[0], 1, 11);
  const cv::Mat c = f.remapAndBlur(deep, f.topFisheyeMaps[0], 0.0625f, 11);
  ASSERT_EQ(a.type(), CV_32F);
  ASSERT_EQ(a.size(), cv::Size(300, 300));
  EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-6);
  EXPECT_LT(cv::norm(a, c, cv::NORM_INF), 2.0 / 255);
  // Three blank views would agree as well, so the view must hold some signal.
  EXPECT_GT(cv::norm(a, cv::NORM_INF), 0.1);
}

// The fixer keeps its cap view planes between calls: a loss must be the one a fresh fixer gives,
// whatever frames (grey, colour, deep, other sizes) and cap maps (one lens blanked in turn)
// the calls before it saw.
TEST(TopBtmFixerLoss, LossesDoNotDependOnEarlierCalls) {
  Rig rig = tbf_test::makeRig(6, 300, 0.1f);
  auto frames = [](int seed, int type, int size) {
    std::vector<cv::Mat> out;
    cv::RNG rng(seed);
    for (int k = 0; k < 6; ++k) {
      cv::Mat f(size, size, CV_8UC3);
      rng.fill(f, cv::RNG::UNIFORM, 0, 256);
      cv::GaussianBlur(f, f, cv::Size(15, 15), 0);
      if (type == CV_8UC1) cv::cvtColor(f, f, cv::COLOR_BGR2GRAY);
      if (type == CV_16UC3) f.convertTo(f, CV_16U, 16);
      out.push_back(f);
    }
    return out;
  };
  struct Call {
    int seed, type, size;
    float scale;
    bool bottom;
    int blank;  // the lens whose cap maps are blanked, or -1
  };
  // The order is what makes this a test: blanked lenses come before calls that use those lenses
  // again, and colour, grey, deep and smaller frames alternate, so a plane left from an earlier
  // call would change a later loss. Frames of 211 pixels work with this rig because its tables
  // hold position divided by frame size.
  const Call calls[] = {{5, CV_8UC3, 300, 1, false, 2},     {6, CV_8UC1, 300, 1, false, -1},
                        {7, CV_16UC3, 300, 0.0625f, true, 4}, {8, CV_8UC3, 211, 1, true, -1},
                        {9, CV_8UC1, 300, 1, false, -1}};
  TopBtmFixer used;
  tbf_test::configure(used, rig);
  auto loss = [](TopBtmFixer& f, const std::vector<cv::Mat>& images, const Call& c) {
    // Rebuilding the cap maps first undoes the blanking of the previous call; swapping these steps
    // with the blanking below would wipe it out.
    f.sphereMap2TopMap();
    f.sphereMap2BtmMap();
    if (c.blank >= 0) {
      f.topFisheyeMaps[c.blank].setTo(cv::Scalar(0, 0));
      f.btmFisheyeMaps[c.blank].setTo(cv::Scalar(0, 0));
    }
    float radius = 0;
    f.getValidLossMask(c.bottom ? f.btmLossMask : f.topLossMask, radius, 0.9f, 0.9f, 0.1f);
    (c.bottom ? f.btmLossRadius : f.topLossRadius) = radius;
    return c.bottom ? f.computeBtmLoss(images, c.scale) : f.computeTopLoss(images, c.scale);
  };
  for (const Call& c : calls) {
    const std::vector<cv::Mat> images = frames(c.seed, c.type, c.size);
    // The reference gets its own rig, so the two fixers share no map buffers.
    Rig freshRig = tbf_test::makeRig(6, 300, 0.1f);
    TopBtmFixer fresh;
    tbf_test::configure(fresh, freshRig);
    const float want = loss(fresh, images, c);
    // Exact equality on purpose: the same input must run through the same arithmetic, whatever was
    // computed before.
    EXPECT_EQ(loss(used, images, c), want) << "seed " << c.seed;
  }
}

// Float frames are not supported. An exception that leaves a std::thread function ends the whole
// process, so a worker's error has to be carried over to the calling thread. The three calls share
// one fixer, which must therefore stay usable after a throw.
TEST(TopBtmFixerLoss, WorkerErrorReachesTheCaller) {
  Rig rig = tbf_test::makeRig(6, 300, 0.1f);
  TopBtmFixer f;
  tbf_test::configure(f, rig);
  std::vector<cv::Mat> frames(6, cv::Mat(300, 300, CV_32F, cv::Scalar(0.5)));
  EXPECT_THROW(f.computeTopLoss(frames, 1), vlm::stitcher_ostra::UnsupportedTypeError);
  EXPECT_THROW(f.setImage(frames, 1), vlm::stitcher_ostra::UnsupportedTypeError);
  EXPECT_THROW(f.refineTopWithOpticalFlow(frames, 1), vlm::stitcher_ostra::UnsupportedTypeError);
}

// Distances set by hand replace a search, and the update bends the lens tables to them. Reset must
// bring back the exact values in the same memory, since the owner reads them through its own
// headers.
TEST_F(FixerOnRing, ResetGivesBackTheGivenMaps) {
  const cv::Mat original = rig.stacked.clone();
  fixer.ceilingDistances.assign(6, 1.0f);
  fixer.floorDistances.assign(6, 1.2f);
  fixer.updateFisheye2SphereMap();
  EXPECT_GT(cv::norm(rig.stacked, original, cv::NORM_INF), 1e-3);
  fixer.reset();
  EXPECT_EQ(cv::norm(rig.stacked, original, cv::NORM_INF), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(fixer.fisheye2SphereMaps[k].data, rig.maps[k].data);
}

TEST(TopBtmFixerStereo, EyesBlendTowardsTheMidPoint) {
  struct Case {
    int panoType, lens, neighbour;
  };
  // The neighbour is the lens whose camera point is averaged with the lens's own: the next one for
  // type 1, the previous one for type 2, both wrapping around the ring. For types 0 and 3 it is
  // the lens itself, so the blend has no effect.
  const Case cases[] = {{0, 2, 2}, {1, 2, 0}, {2, 0, 2}, {2, 1, 0}, {3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panoType);
    Rig rig = tbf_test::makeRig(3, 300, 0.1f);
    TopBtmFixer f;
    tbf_test::configure(f, rig, c.panoType);
    f.ceilingDistances = {1.0f, 1.1f, 0.9f};
    f.floorDistances = {1.5f, 1.4f, 1.3f};
    f.updateFisheye2SphereMap();
    // The expectation starts from the saved tables, because the update has already overwritten the
    // ones in the rig.
    const cv::Mat& saved = f.savedFisheye2SphereMaps[c.lens];
    cv::Mat A(400, 800, CV_32FC2), B(400, 800, CV_32FC2);
    const cv::Vec3f own = rig.points[c.lens];
    const cv::Vec3f mid = (rig.points[c.lens] + rig.points[c.neighbour]) * 0.5f;
    const float ceil = f.ceilingDistances[c.lens], floor = f.floorDistances[c.lens];
    vlm::stitcher_ostra::Dewarp::getRealMap(saved, A, rig.sphere, cv::Point3f(own), ceil, floor);
    vlm::stitcher_ostra::Dewarp::getRealMap(saved, B, rig.sphere, cv::Point3f(mid), ceil, floor);
    const cv::Mat& got = rig.maps[c.lens];
    const int n = 80;
    struct RowCase {
      int row;
      float t;
    };
    // The weight t of the midpoint depends on the rows to the nearer pole, over n = 80. It stays 0
    // for the first 0.3 * 80 = 24 rows, then rises to 1 at row 80: 60 rows from the pole it is 1 -
    // 0.25 / 0.7 = 0.643. The poles thus keep the lens's own view, and the middle rows use the
    // midpoint in full.
    const RowCase rows[] = {{0, 0},     {23, 0},    {30, 1 - (1 - 30.0f / n) / 0.7f},
                            {79, 1 - (1 - 79.0f / n) / 0.7f},   {200, 1},
                            {399, 0},   {399 - 60, 1 - (1 - 60.0f / n) / 0.7f}};
    for (const RowCase& r : rows) {
      for (int col : {0, 333, 799}) {
        const cv::Vec2f want = A.at<cv::Vec2f>(r.row, col) * (1 - r.t) +
                               B.at<cv::Vec2f>(r.row, col) * r.t;
        const cv::Vec2f have = got.at<cv::Vec2f>(r.row, col);
        ASSERT_NEAR(have[0], want[0], 1e-5) << "row " << r.row;
        ASSERT_NEAR(have[1], want[1], 1e-5) << "row " << r.row;
      }
    }
  }
}

// The device path: a four-channel sphere map must lose its extra channel, and separate lens maps
// must come back stacked at their rectangles, here three blocks of 400 rows, equal to the rig's
// table.
TEST(TopBtmFixerUpload, StackedMapOfEveryLens) {
  Rig rig = tbf_test::makeRig(3, 300, 0.1f);
  TopBtmFixer f;
  cv::UMat sphere4;
  cv::Mat s4;
  cv::cvtColor(rig.sphere, s4, cv::COLOR_BGR2BGRA);
  s4.copyTo(sphere4);
  f.setSphereMap(sphere4);
  EXPECT_EQ(f.sphereMap.channels(), 3);
  EXPECT_EQ(cv::norm(f.sphereMap, rig.sphere, cv::NORM_INF), 0);
  std::vector<cv::UMat> maps(3);
  for (int k = 0; k < 3; ++k) rig.maps[k].copyTo(maps[k]);
  f.setFisheye2SphereMap(maps);
  f.setMapROI(rig.rois);
  EXPECT_EQ(f.lensCount, 3);
  cv::UMat out;
  f.uploadFisheye2SphereMap(out);
  EXPECT_EQ(out.size(), cv::Size(800, 1200));
  EXPECT_EQ(out.type(), CV_32FC2);
  EXPECT_EQ(cv::norm(out.getMat(cv::ACCESS_READ), rig.stacked, cv::NORM_INF), 0);
}

TEST(TopBtmFixerRefine, FlowClampedToTheCap) {
  TopBtmFixer f;
  cv::Mat cap2Fisheye(300, 300, CV_32FC2);
  for (int i = 0; i < 300; ++i) {
    // Each entry encodes its own cap position divided by 1000, so a result can be read back as the
    // position that was sampled.
    for (int j = 0; j < 300; ++j) cap2Fisheye.at<cv::Vec2f>(i, j) = cv::Vec2f(j / 1000.f, i / 1000.f);
  }
  cv::Mat sphere2Cap(2, 3, CV_32FC2, cv::Scalar(-1, -1));
  sphere2Cap.at<cv::Vec2f>(0, 0) = cv::Vec2f(10.5f, 20.25f);
  sphere2Cap.at<cv::Vec2f>(1, 2) = cv::Vec2f(150, 150);
  cv::Mat map(2, 3, CV_32FC2, cv::Scalar(7, 7));
  struct Case {
    cv::Vec2f flow;
    float alpha;
    cv::Vec2f first, centre;  // the entries at (0, 0) and (1, 2)
  };
  // The sampled position is the cap position plus (1 - alpha) times the flow, clamped to 0 .. 299.
  // From (10.5, 20.25), flow (4, 2) at alpha 0.5 leads to (12.5, 21.25), while a flow of 1000
  // stops at 299. At alpha 1 the flow has no effect.
  const Case cases[] = {
      {{0, 0}, 0, {0.0105f, 0.02025f}, {0.15f, 0.15f}},
      {{1000, -1000}, 0, {0.299f, 0}, {0.299f, 0}},
      {{4, 2}, 0.5f, {0.0125f, 0.02125f}, {0.152f, 0.151f}},
      {{1000, 1000}, 1, {0.0105f, 0.02025f}, {0.15f, 0.15f}},
  };
  for (const Case& c : cases) {
    map.setTo(cv::Scalar(7, 7));
    cv::Mat flow(300, 300, CV_32FC2, cv::Scalar(c.flow[0], c.flow[1]));
    cv::Mat alpha(300, 300, CV_32F, cv::Scalar(c.alpha));
    f.fixTop(map, sphere2Cap, cap2Fisheye, flow, alpha);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(map.at<cv::Vec2f>(0, 0)[k], c.first[k], 1e-6);
      EXPECT_NEAR(map.at<cv::Vec2f>(1, 2)[k], c.centre[k], 1e-6);
    }
    // Entries whose cap position is (-1, -1) must keep the 7 they were filled with.
    EXPECT_EQ(map.at<cv::Vec2f>(0, 1), cv::Vec2f(7, 7));
    EXPECT_EQ(map.at<cv::Vec2f>(1, 0), cv::Vec2f(7, 7));
  }
}

TEST(TopBtmFixerRefine, OneLensOnlyResamples) {
  Rig rig = tbf_test::makeRig(1, 300, 0.1f);
  rig.seams = {0};
  TopBtmFixer f;
  tbf_test::configure(f, rig);
  const cv::Mat before = rig.stacked.clone();
  cv::Mat frame(300, 300, CV_8U);
  cv::RNG rng(11);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  f.refineTopWithOpticalFlow(std::vector<cv::Mat>{frame}, 1);
  int inside = 0;
  for (int r = 0; r < 400; ++r) {
    for (int c = 0; c < 800; ++c) {
      const cv::Vec2f now = rig.stacked.at<cv::Vec2f>(r, c), was = before.at<cv::Vec2f>(r, c);
      if (f.sphere2TopMap2.at<cv::Vec2f>(r, c)[0] < 0) {
        ASSERT_EQ(now, was) << r << "," << c;
      } else {
        ++inside;
        ASSERT_LT(cv::norm(now - was), 2e-3) << r << "," << c;
      }
    }
  }
  // Twenty full rows are 9 degrees, a little under half of the default refineCapAngle; without
  // this count a cap map of -1 throughout would pass.
  EXPECT_GT(inside, 800 * 20);
}

TEST(TopBtmFixerRefine, FlowMovesOnlyTheZenithCap) {
  Rig rig = tbf_test::makeRig(3, 300, 0.1f);
  // The ceiling is just six ring radii away, so the lenses see it clearly displaced and the flow
  // has something to correct.
  const std::vector<cv::Mat> grey = tbf_test::renderScene(rig, 0.6f, 1.0f, 1, 99);
  const std::vector<cv::Mat> colour = tbf_test::renderScene(rig, 0.6f, 1.0f, 3, 99);
  const cv::Mat before = rig.stacked.clone();
  struct Case {
    const std::vector<cv::Mat>* frames;
    float scale;
  };
  // 8-bit frames ignore the scale; colour frames are compared as their grey views.
  const Case cases[] = {{&grey, 1}, {&grey, 0.01f}, {&colour, 1}};
  std::vector<cv::Mat> results;
  for (const Case& c : cases) {
    // The previous fixer changed the tables. Copying into a matrix of the same size and type keeps
    // its memory, so the headers in rig.maps stay valid, and it must happen before configure,
    // where the fixer takes its saved copies.
    before.copyTo(rig.stacked);
    TopBtmFixer f;
    tbf_test::configure(f, rig);
    f.refineTopWithOpticalFlow(*c.frames, c.scale);
    int moved = 0;
    for (int r = 0; r < 400; ++r) {
      for (int col = 0; col < 800; ++col) {
        const cv::Vec2f now = rig.stacked.at<cv::Vec2f>(r, col);
        if (f.sphere2TopMap2.at<cv::Vec2f>(r, col)[0] < 0) {
          // A move counts from 0.001 of the frame size, which is 0.3 pixels here.
          ASSERT_EQ(now, before.at<cv::Vec2f>(r, col)) << r << "," << col;
        } else if (cv::norm(now - before.at<cv::Vec2f>(r, col)) > 1e-3) {
          ++moved;
        }
      }
    }
    EXPECT_GT(moved, 100);
    // Cloned because the next round overwrites the rig's table.
    results.push_back(rig.stacked.clone());
  }
  EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0);
  // Exact equality holds because the colour frames are the grey ones with three equal channels.
  EXPECT_EQ(cv::norm(results[0], results[2], cv::NORM_INF), 0);
}

}  // namespace
