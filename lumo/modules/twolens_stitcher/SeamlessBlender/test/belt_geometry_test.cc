// Belt geometry: the belt-to-panorama maps, their inverse over the blend band, the seamless
// weight, the fisheye-to-line filter, the alpha-index test parameters and the band warp.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using sb2_test::offsetOf;
using vlm::stitcher::SeamlessBlender;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderTestPeer;
using Peer = SeamlessBlenderTestPeer;

// Samples a two-channel map between pixels. The four neighbours are clamped one by one, so a
// position outside repeats the border: x = -0.25 gives x0 = -1 and fx = 0.75, and both neighbours
// become column 0. Columns are not wrapped round the panorama.
cv::Vec2f bilinear(const cv::Mat& m, float x, float y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int r, int c) {
    r = std::min(std::max(r, 0), m.rows - 1);
    c = std::min(std::max(c, 0), m.cols - 1);
    return m.at<cv::Vec2f>(r, c);
  };
  return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
         fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
}

// Circular difference of two panorama columns.
float columnGap(float a, float b, float W) {
  // The remainder folds differences of more than one turn, and the minimum takes the shorter way
  // round: columns 799.5 and 0.5 with W = 800 give d = 799 and a gap of 1.
  float d = std::fmod(std::fabs(a - b), W);
  return std::min(d, W - d);
}

// Gives the tests built on it a freshly initialised blender at the SLOW belt size, 180 columns by
// 3240 rows. A failed init in SetUp is fatal, so the test body does not run on empty maps.
class InitedBelt : public testing::Test {
 protected:
  void SetUp() override {
    b_.setSpeed(vlm::SLOW);
    ASSERT_EQ(b_.init(offsetOf(14)).code, 0);
  }
  SeamlessBlenderNV12 b_;
};

TEST_F(InitedBelt, RowStepAndScale) {
  Peer p(b_);
  const cv::Mat& m = p.leftSphere2LineMap();
  ASSERT_EQ(m.size(), cv::Size(180, 3240));
  // The 400 degrees are spread over 3239 steps, not 3240, so row 0 lies at -200 and row 3239 at
  // +200 degrees. s is the number of columns per unit of tangent: column 0 gives t = 89.5 /
  // 463.95, about 0.193 or 10.9 degrees off the centre line.
  const double dTheta = 400.0 / 3239.0, s = 463.95;
  for (int r : {0, 500, 1619, 2500, 3239}) {
    for (int c : {0, 45, 89, 179}) {
      const double th = (-200.0 + r * dTheta) * M_PI / 180.0;
      const double t = (89.5 - c) / s;
      // The row angle turns the direction in the y-z plane while the column moves it along x. It
      // has to be normalised before its z component can go into acos.
      cv::Vec3d v(t, -std::sin(th), std::cos(th));
      v /= cv::norm(v);
      // atan2 returns -pi to pi, so adding three full turns keeps the argument of fmod positive,
      // between 5 pi and 7 pi. Without it negative longitudes would give negative columns.
      const double x =
          std::fmod(3 * 2 * M_PI - std::atan2(v[1], v[0]), 2 * M_PI) * 800 / (2 * M_PI);
      const double y = std::acos(v[2]) * 399 / M_PI;
      const cv::Vec2f got = m.at<cv::Vec2f>(r, c);
      EXPECT_LT(columnGap(got[0], static_cast<float>(x), 800), 0.02) << r << "," << c;
      EXPECT_NEAR(got[1], y, 0.02) << r << "," << c;
    }
  }
  // The middle of the default range lies at the top of the panorama.
  EXPECT_LT(m.at<cv::Vec2f>(1620, 90)[1], 0.5f);
}

TEST(BeltGeometry, LeftAndRightMapsAgreeForEveryLayout) {
  for (int pano : {0, 1, 2}) {
    SeamlessBlenderNV12 b;
    b.setPanoType(static_cast<vlm::PANOTYPE>(pano));
    ASSERT_EQ(b.init(offsetOf(14)).code, 0);
    Peer p(b);
    const cv::Mat& l = p.leftSphere2LineMap();
    const cv::Mat& r = p.rightSphere2LineMap();
    float worst = 0;
    for (int y = 0; y < l.rows; ++y) {
      for (int x = 0; x < l.cols; ++x) {
        const cv::Vec2f a = l.at<cv::Vec2f>(y, x), c = r.at<cv::Vec2f>(y, x);
        if (a[1] < 1 || a[1] > 398) continue;  // longitude is undefined at the poles
        // Columns go through the circular gap because 799.9 and 0.1 are nearly the same longitude.
        // Rows do not wrap and are compared directly.
        worst = std::max({worst, columnGap(a[0], c[0], 800), std::fabs(a[1] - c[1])});
      }
    }
    EXPECT_LT(worst, 1e-2) << "pano " << pano;
  }
}

// Round trip: the line-to-sphere map gives a belt position for a panorama pixel, and sampling the
// sphere-to-line map there must lead back to that pixel. Twenty rows at each pole are left out,
// where longitude changes too fast between belt pixels for bilinear sampling.
TEST_F(InitedBelt, LineToSphereInvertsSphereToLine) {
  Peer p(b_);
  const cv::Mat& alpha = p.leftSphereAlpha();
  const cv::Mat& l2s = p.leftLine2SphereMap();
  const cv::Mat& s2l = p.leftSphere2LineMap();
  int checked = 0;
  float worst = 0;
  for (int r = 20; r < alpha.rows - 20; r += 3) {
    for (int c = 0; c < alpha.cols; ++c) {
      const float a = alpha.at<float>(r, c);
      if (!(a > 0 && a < 1)) continue;
      const cv::Vec2f o = l2s.at<cv::Vec2f>(r, c);
      // The range is asserted before sampling because bilinear clamps its neighbours and would
      // hide a row outside the belt.
      ASSERT_GE(o[1], 0);
      ASSERT_LE(o[1], 3239);
      const cv::Vec2f back = bilinear(s2l, o[0], o[1]);
      worst = std::max({worst, columnGap(back[0], static_cast<float>(c), 800),
                        std::fabs(back[1] - static_cast<float>(r))});
      ++checked;
    }
  }
  // worst starts at zero, so an empty band would pass the error bound without this count.
  EXPECT_GT(checked, 1000);
  EXPECT_LT(worst, 0.05f);
}

TEST_F(InitedBelt, SeamlessWeight) {
  Peer p(b_);
  const cv::Mat& a = p.leftSphereAlpha();
  const cv::Mat& sphere = p.sphereMap();
  int half = 0;
  for (int r = 0; r < a.rows; ++r) {
    for (int c = 0; c < a.cols; ++c) {
      const cv::Vec3f d = sphere.at<cv::Vec3f>(r, c);
      // Angle from the x axis in degrees. The dot product is clamped because rounding may push it
      // just past 1, where acos returns NaN and both range checks below would be skipped.
      const double delta = std::acos(std::max(-1.0f, std::min(1.0f, d[0]))) * 180 / M_PI;
      const float w = a.at<float>(r, c);
      // The band runs from 82 to 98 degrees, with weight 1 before it and 0 after it. The 0.01
      // degree margin keeps pixels on the band's ends, where rounding decides, out of the exact
      // comparisons.
      if (delta < 90 - 8 - 0.01) {
        EXPECT_EQ(w, 1.0f) << r << "," << c;
      }
      if (delta > 90 + 8 + 0.01) {
        EXPECT_EQ(w, 0.0f) << r << "," << c;
      }
      if (std::fabs(d[0]) < 1e-7f) {
        EXPECT_NEAR(w, 0.5f, 1e-5);
        ++half;
      }
      EXPECT_FLOAT_EQ(p.rightSphereAlpha().at<float>(r, c), 1.0f - w);
    }
  }
  EXPECT_GT(half, 300);  // columns 200 and 600
}

TEST(BeltGeometry, FilterEndsFarSideAfterAJump) {
  // Row 0 rises smoothly by 0.001 per column and must survive unchanged. Row 1 jumps by 0.2, at
  // column 7 on the left and column 3 on the right. The left map loses the jump and all after it,
  // the right map all before it, columns 0 to 2.
  cv::Mat left(2, 10, CV_32FC2), right(2, 10, CV_32FC2);
  for (int c = 0; c < 10; ++c) {
    left.at<cv::Vec2f>(0, c) = {0.1f + 0.001f * c, 0.5f};
    left.at<cv::Vec2f>(1, c) = {0.1f + 0.001f * c + (c >= 7 ? 0.2f : 0.0f), 0.5f};
    right.at<cv::Vec2f>(0, c) = {0.6f + 0.001f * c, 0.5f};
    right.at<cv::Vec2f>(1, c) = {0.6f + 0.001f * c + (c >= 3 ? 0.2f : 0.0f), 0.5f};
  }
  const cv::Mat l0 = left.clone(), r0 = right.clone();
  SeamlessBlenderImpl::filterFisheye2LineMap(left, right);
  EXPECT_EQ(cv::norm(left.row(0), l0.row(0), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(right.row(0), r0.row(0), cv::NORM_INF), 0);
  for (int c = 0; c < 10; ++c) {
    // The marker lies far outside the 0 to 1 range of fisheye positions, so it cannot be mistaken
    // for a real one.
    const cv::Vec2f bad(-20, -20);
    EXPECT_EQ(left.at<cv::Vec2f>(1, c) == bad, c >= 7) << c;
    EXPECT_EQ(right.at<cv::Vec2f>(1, c) == bad, c <= 2) << c;
  }
}

TEST(BeltGeometry, RenderBoundParameters) {
  SeamlessBlenderNV12 b;
  b.setSpeed(vlm::SLOW);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(b.init(offsetOf(59)).code, 0);
  Peer p(b);
  ASSERT_TRUE(p.bodyOcclusionFlag());
  EXPECT_EQ(p.renderBoundRowBegin(), 2098);
  EXPECT_EQ(p.renderBoundRowEnd(), 2697);
  // The mirrored column is counted from the other side of the 180-column belt: 180 - 126 = 54. The
  // alpha edge follows the same rule when one was found; -1 stands for none.
  EXPECT_EQ(p.renderBoundCol(), 126);
  EXPECT_EQ(p.renderBoundColMirrored(), 54);
  if (p.alphaEdgeCol() >= 0) {
    EXPECT_EQ(p.alphaEdgeColMirrored(), 180 - p.alphaEdgeCol());
  }
  // The edge is where the template weight of lens 0, scanned from the lens-1 side, first passes.
  int col = -1, mirrored = -1;
  float right = 7.0f;
  // Row 2397 is the middle of the tested range, (2098 + 2697) / 2 rounded down. Scanning it
  // directly must give the columns that init stored.
  b.calcLineAlphaEdge(2397, col, mirrored, right);
  EXPECT_EQ(col, p.alphaEdgeCol());
  EXPECT_EQ(mirrored, p.alphaEdgeColMirrored());
}

TEST(BeltGeometry, RangeMovedOutOfTheBeltTestsNothing) {
  for (int mode : {0, 1}) {
    SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
    if (mode == 0)
      f.setBulletTimeVideoFlag(true);
    else
      f.set4KSelfiVideoFlag(true);
    f.setSpeed(vlm::SLOW);
    f.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
    ASSERT_EQ(f.init(offsetOf(59)).code, 0);
    Peer p(*Peer::implementation(f));
    ASSERT_TRUE(p.bodyOcclusionFlag());
    EXPECT_EQ(p.alphaEdgeCol(), -1);
    EXPECT_EQ(p.alphaEdgeColMirrored(), -1);
    EXPECT_EQ(p.renderBoundRowBegin(), -1);
    EXPECT_EQ(p.renderBoundRowEnd(), -1);
  }
  // Stand-up moves the end of the range past the belt: the range stops at the last row.
  SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
  f.setSORRARStandUpFlag(true);
  f.setSpeed(vlm::SLOW);
  f.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(f.init(offsetOf(59)).code, 0);
  Peer p(*Peer::implementation(f));
  // The flag is forced on and the bounds are computed again, so the clamping of the rows is
  // reached whatever init decided about the flag.
  p.bodyOcclusionFlag() = true;
  p.impl().initRenderBoundParams();
  EXPECT_EQ(p.renderBoundRowBegin(), 2827);
  EXPECT_EQ(p.renderBoundRowEnd(), 3240);
}

TEST(BeltGeometry, MemberCompositionNeedsTheLensRectangles) {
  SeamlessBlenderNV12 b;
  sb2_test::startLog();
  // Called without init, so there are no lens rectangles yet; the call has to log this and return.
  b.getFisheye2LineMap();
  const std::string log = sb2_test::takeLog();
  EXPECT_NE(log.find("mapROI is not initialized"), std::string::npos);
}

TEST_F(InitedBelt, MemberCompositionMatchesInit) {
  Peer p(b_);
  const cv::Mat l0 = p.leftFisheye2LineMap().clone(), r0 = p.rightFisheye2LineMap().clone();
  // The maps are cleared first so that a call that wrote nothing would fail. The references above
  // are clones because plain Mat copies would share the cleared pixels.
  p.leftFisheye2LineMap().setTo(0);
  p.rightFisheye2LineMap().setTo(0);
  b_.getFisheye2LineMap();
  EXPECT_EQ(cv::norm(l0, p.leftFisheye2LineMap(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(r0, p.rightFisheye2LineMap(), cv::NORM_INF), 0);
}

// Without flow the warp is a plain lookup of the fisheye-to-line map at the pixel's belt position,
// so it must return the original fisheye position up to interpolation error.
TEST_F(InitedBelt, ZeroFlowReproducesTheTemplateMapInTheBand) {
  Peer p(b_);
  const cv::Mat& alpha = p.leftSphereAlpha();
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& F = lens == 0 ? p.leftFisheye2LineMap() : p.rightFisheye2LineMap();
    const cv::Mat& a = lens == 0 ? alpha : p.rightSphereAlpha();
    const cv::Mat ref = p.fisheye2SphereMap()(p.mapROI()[lens]);
    cv::Mat out = cv::Mat::zeros(alpha.size(), CV_32FC2);
    const cv::Mat flow = cv::Mat::zeros(F.size(), CV_32FC2);
    // One line-to-sphere map serves both lenses, as their belts share the same geometry; the
    // fisheye map and the weight are the lens's own.
    SeamlessBlenderImpl::getLeftLineSphereMap(F, flow, a, p.leftLine2SphereMap(), out, 0);
    int written = 0;
    for (int r = 10; r < out.rows - 10; ++r) {
      for (int c = 0; c < out.cols; ++c) {
        const cv::Vec2f o = out.at<cv::Vec2f>(r, c);
        // The output starts at zero and pixels outside the band are not written, so a zero pair
        // marks an untouched pixel.
        if (o == cv::Vec2f(0, 0)) continue;
        const cv::Vec2f want = ref.at<cv::Vec2f>(r, c);
        EXPECT_NEAR(o[0], want[0], 1.0 / 960) << lens << ":" << r << "," << c;
        EXPECT_NEAR(o[1], want[1], 1.0 / 480) << lens << ":" << r << "," << c;
        ++written;
      }
    }
    EXPECT_GT(written, 1000) << lens;
  }
}

TEST(BeltGeometry, BandWarpFollowsTheFlow) {
  // A linear fisheye-to-line map, so that bilinear sampling is exact.
  cv::Mat F(40, 30, CV_32FC2);
  for (int r = 0; r < F.rows; ++r) {
    for (int c = 0; c < F.cols; ++c) F.at<cv::Vec2f>(r, c) = {0.1f + 0.01f * c, 0.2f + 0.005f * r};
  }
  const cv::Mat flow(F.size(), CV_32FC2, cv::Scalar(2.0f, -3.0f));
  struct Case {
    float a;
    bool written;
  } cases[] = {{0.25f, true}, {0.5f, true}, {0.9f, true}, {0.0f, false}, {1.0f, false}};
  // The band is open at both ends: weights of exactly 0 and 1 leave the initial 7 in place.
  for (const Case& k : cases) {
    const cv::Mat alpha(1, 1, CV_32F, cv::Scalar(k.a));
    const cv::Mat L(1, 1, CV_32FC2, cv::Scalar(10.5f, 20.25f));
    cv::Mat out(1, 1, CV_32FC2, cv::Scalar(7, 7));
    SeamlessBlenderImpl::getRightLineSphereMap(F, flow, alpha, L, out, 0);
    const cv::Vec2f got = out.at<cv::Vec2f>(0, 0);
    if (!k.written) {
      EXPECT_EQ(got, cv::Vec2f(7, 7)) << k.a;
      continue;
    }
    // The flow is scaled by 1 - a, so a pixel moves less the more this lens contributes. For a =
    // 0.25 the shift is (1.5, -2.25), the belt position (12, 18) and the expected value (0.22,
    // 0.29).
    const float px = 10.5f + (1 - k.a) * 2.0f, py = 20.25f + (1 - k.a) * -3.0f;
    EXPECT_NEAR(got[0], 0.1f + 0.01f * px, 1e-5) << k.a;
    EXPECT_NEAR(got[1], 0.2f + 0.005f * py, 1e-5) << k.a;
  }
  // A filtered neighbour at the shifted position leaves the pixel as it was.
  cv::Mat G = F.clone();
  G.at<cv::Vec2f>(18, 12) = {-20, -20};  // (10.5 + 1.5, 20.25 - 2.25) = (12, 18)
  const cv::Mat alpha(1, 1, CV_32F, cv::Scalar(0.25f));
  const cv::Mat L(1, 1, CV_32FC2, cv::Scalar(10.5f, 20.25f));
  cv::Mat out(1, 1, CV_32FC2, cv::Scalar(7, 7));
  SeamlessBlenderImpl::getLeftLineSphereMap(G, flow, alpha, L, out, 0);
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), cv::Vec2f(7, 7));
  // Shifts past the belt are clamped to its last column and row.
  const cv::Mat far(F.size(), CV_32FC2, cv::Scalar(500.0f, 500.0f));
  // With a = 0.25 the shift is 375 in both directions, far past the 30 by 40 belt. The sample
  // comes from column 29 and row 39, giving (0.39, 0.395), and the pixel is written rather than
  // skipped.
  SeamlessBlenderImpl::getLeftLineSphereMap(F, far, alpha, L, out, 0);
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[0], 0.1f + 0.01f * 29, 1e-5);
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[1], 0.2f + 0.005f * 39, 1e-5);
}

}  // namespace
