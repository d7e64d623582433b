/*
 * Checks the gains that even out brightness between neighbouring lenses, for the 8-bit CPU path,
 * the raw 16-bit path and the OpenCL path. The tests build lenses from one known scene or from
 * flat colours, pass them through identity maps and look at the returned gains, which are stacked
 * with lens i in rows i * rows to (i + 1) * rows. Seam positions and maps have to be set before
 * gains are asked for. The OpenCL result is compared with the CPU one on the same projected
 * images, and refused input is checked by output values and by log text.
 */
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"
#include "multilens_stitcher/ColorAdjustment/FusionDriver.h"
#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"
#include "multilens_stitcher/ColorAdjustment/OpenclColorAdjustment.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"

namespace {

using vlm::stitcher_ostra::CGradientFusion;
using vlm::stitcher_ostra::ColorAdjustment;
using vlm::stitcher_ostra::ColorAdjustmentRaw;
using vlm::stitcher_ostra::OpenclColorAdjustment;

// Runs during static initialization, before a test can touch OpenCL. The final 0 keeps a value the
// user has already set, and setenv still returns 0 then.
const bool kCpuDevice = setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0) == 0;

// Identity eye-to-sphere map: sphere pixel (r, c) reads lens pixel (r, c) of a same-sized frame.
cv::Mat identityMap(int rows, int cols) {
  // Dividing by cols - 1 makes the last column exactly 1. Column 0 and row 0 give 0, which the
  // mask code counts as off the map.
  cv::Mat m(rows, cols, CV_32FC2);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      m.at<cv::Vec2f>(r, c) = cv::Vec2f(float(c) / (cols - 1), float(r) / (rows - 1));
  return m;
}

// A smooth textured scene on the sphere, the same for every lens.
cv::Mat scene(int rows, int cols) {
  cv::Mat s(rows, cols, CV_32FC3);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The waves have whole numbers of periods over the width, so the scene has no jump where the
      // last column meets column 0. The brightest channel reaches 150, which an exposure of 1.2
      // lifts to 180, still below saturation.
      const float x = 2 * float(CV_PI) * c / cols, y = float(CV_PI) * r / rows;
      s.at<cv::Vec3f>(r, c) = cv::Vec3f(110 + 40 * std::sin(3 * x) * std::sin(y),
                                        120 + 30 * std::cos(2 * x + 1),
                                        100 + 35 * std::sin(x + 2 * y));
    }
  return s;
}

std::vector<cv::Mat> exposedLenses(const cv::Mat& s, const std::vector<double>& exposure) {
  std::vector<cv::Mat> lenses;
  for (double e : exposure) {
    // Declared inside the loop so that the lenses do not share one pixel buffer.
    cv::Mat m;
    s.convertTo(m, CV_8UC3, e);
    lenses.push_back(m);
  }
  return lenses;
}

// The gain acts on the value shifted up by maxVal: 100 with gain 1.1 and maxVal 255 gives 355 *
// 1.1 - 255 = 135.5. A gain of 1 changes nothing, and results below zero are cut to zero.
cv::Mat applyGain(const cv::Mat& lens, const cv::Mat& gain, int maxVal) {
  cv::Mat v, out;
  lens.convertTo(v, CV_32FC3);
  out = (v + cv::Scalar::all(maxVal)).mul(gain) - cv::Scalar::all(maxVal);
  return cv::max(out, 0);
}

// Mean absolute difference of two neighbouring lenses over four columns around a seam.
double seamStep(const cv::Mat& a, const cv::Mat& b, int seamCol) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_32FC3);
  b.convertTo(fb, CV_32FC3);
  // Adding a.cols keeps the remainder from going negative: seam 0 on 400 columns samples columns
  // 398, 399, 0 and 1.
  const int c0 = (seamCol - 2 + a.cols) % a.cols;
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    const int c = (c0 + k) % a.cols;
    cv::Scalar m = cv::mean(cv::abs(fa.col(c) - fb.col(c)));
    sum += (m[0] + m[1] + m[2]) / 3;
  }
  return sum / 4;
}

class ColorAdjustmentTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 200, kCols = 400;
  // Spreads the seams evenly in degrees, so four lenses get 0, 90, 180 and 270. Maps and seams
  // must have the same count as the images passed later.
  void setUpLenses(ColorAdjustment& adj, int n) {
    std::vector<float> seams;
    std::vector<cv::Mat> maps;
    for (int i = 0; i < n; ++i) {
      seams.push_back(360.0f * i / n);
      maps.push_back(identityMap(kRows, kCols));
    }
    adj.setSeamLinePos(seams);
    adj.setEye2SphereMap(maps);
  }
};

TEST_F(ColorAdjustmentTest, SeamPositionsInRadians) {
  ColorAdjustment adj;
  adj.setSeamLinePos({90.0f});
  ASSERT_EQ(adj.seamLines().size(), 1u);
  EXPECT_EQ(adj.seamLines()[0], 1.5707964f);
  adj.setSeamLinePos({});
  EXPECT_TRUE(adj.seamLines().empty());
}

TEST_F(ColorAdjustmentTest, GainsRemoveTheStepAtTheSeams) {
  const std::vector<double> exposure = {1.0, 0.75, 1.2, 0.9};
  const cv::Mat s = scene(kRows, kCols);
  for (bool scaled : {false, true}) {
    SCOPED_TRACE(scaled ? "getScaledColorAlpha" : "getColorAlpha");
    ColorAdjustment adj;
    setUpLenses(adj, 4);
    std::vector<cv::Mat> lenses = exposedLenses(s, exposure);
    // Built afresh, because copies of cv::Mat share pixels: the comparison must not depend on
    // whether the call writes to its inputs.
    const std::vector<cv::Mat> original = exposedLenses(s, exposure);
    cv::Mat alpha;
    if (scaled)
      adj.getScaledColorAlpha(lenses, alpha, 255);
    else
      adj.getColorAlpha(lenses, alpha, 255);
    ASSERT_EQ(alpha.size(), cv::Size(kCols, 4 * kRows));
    ASSERT_EQ(alpha.type(), CV_32FC3);
    std::vector<cv::Mat> corrected;
    for (int i = 0; i < 4; ++i)
      corrected.push_back(applyGain(original[i], alpha.rowRange(i * kRows, (i + 1) * kRows), 255));
    for (int k = 0; k < 4; ++k) {
      const int seamCol = k * kCols / 4;
      // Seam k lies between lens k and the one before it, so seam 0 pairs lens 0 with lens 3.
      const int prev = (k + 3) % 4;
      const double before = seamStep(original[k], original[prev], seamCol);
      const double after = seamStep(corrected[k], corrected[prev], seamCol);
      EXPECT_LT(after, before / 3) << "seam " << k << ": " << before << " -> " << after;
    }
  }
}

TEST_F(ColorAdjustmentTest, ChannelCountsAndReusedBuffer) {
  ColorAdjustment adj;
  setUpLenses(adj, 2);
  std::vector<cv::Mat> grey(2, cv::Mat(kRows, kCols, CV_8UC1, cv::Scalar(120)));
  cv::Mat alpha;
  adj.getColorAlpha(grey, alpha, 255);
  EXPECT_EQ(alpha.type(), CV_32FC1);
  EXPECT_EQ(alpha.rows, 2 * kRows);
  // A second call with the same sizes must reuse the caller's allocation.
  const uchar* buffer = alpha.data;
  adj.getColorAlpha(grey, alpha, 255);
  EXPECT_EQ(alpha.data, buffer);
  // Equal lenses need no correction beyond the 0.1 of the gain's denominator.
  double lo, hi;
  cv::minMaxLoc(alpha, &lo, &hi);
  EXPECT_GT(lo, 0.99);
  EXPECT_LT(hi, 1.01);
}

TEST_F(ColorAdjustmentTest, BadInputsLeaveTheOutputOrGiveUnitGains) {
  ColorAdjustment adj;
  setUpLenses(adj, 3);
  // The sentinel value 7 is no plausible gain, so a refused call that still wrote something shows
  // up. Four channels are not refused: the output is reallocated to four channels and filled with
  // 1.
  const cv::Mat sentinel(3 * kRows, kCols, CV_32FC3, cv::Scalar::all(7));
  struct Case {
    const char* name;
    std::vector<cv::Mat> images;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"too few images", std::vector<cv::Mat>(2, cv::Mat(kRows, kCols, CV_8UC3)), true},
      {"wrong size", std::vector<cv::Mat>(3, cv::Mat(kRows / 2, kCols / 2, CV_8UC3)), true},
      {"four channels", std::vector<cv::Mat>(3, cv::Mat(kRows, kCols, CV_8UC4)), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Mat> images;
    // The case's vector holds several headers on one unfilled buffer. Cloning gives each image its
    // own pixels before they are set.
    for (const cv::Mat& m : c.images) images.push_back(m.clone().setTo(cv::Scalar::all(90)));
    cv::Mat alpha = sentinel.clone();
    adj.getScaledColorAlpha(images, alpha, 255);
    if (c.unchanged) {
      EXPECT_EQ(cv::norm(alpha, sentinel, cv::NORM_INF), 0);
    } else {
      ASSERT_EQ(alpha.type(), CV_32FC4);
      EXPECT_EQ(cv::norm(alpha, cv::Mat(3 * kRows, kCols, CV_32FC4, cv::Scalar::all(1)),
                         cv::NORM_INF),
                0);
    }
  }
}

TEST_F(ColorAdjustmentTest, OddWorkingSizeGivesUnitGains) {
  // 199 columns would be the working width; the transform takes even sizes only.
  ColorAdjustment adj;
  adj.setSeamLinePos({0.0f, 180.0f});
  adj.setEye2SphereMap({identityMap(100, 199), identityMap(100, 199)});
  std::vector<cv::Mat> images(2, cv::Mat(100, 199, CV_8UC3, cv::Scalar::all(80)));
  cv::Mat alpha;
  adj.getScaledColorAlpha(images, alpha, 255);
  ASSERT_EQ(alpha.size(), cv::Size(199, 200));
  EXPECT_EQ(cv::norm(alpha, cv::Mat(200, 199, CV_32FC3, cv::Scalar::all(1)), cv::NORM_INF), 0);
}

TEST(FusionDriver, RegenerationDecision) {
  CGradientFusion f;
  const std::vector<float> seams = {0.0f, 1.0f};
  EXPECT_TRUE(vlm::stitcher_ostra::detail::weightsStale(f, {200, 100}, seams));
  f.fusionWidth = 200;
  f.fusionHeight = 100;
  f.seamLinePos = seams;
  EXPECT_FALSE(vlm::stitcher_ostra::detail::weightsStale(f, {200, 100}, seams));
  // A shift of 0.001 degrees is about 1.7e-5 radians, far above the float spacing near 1 of about
  // 1.2e-7, so it survives the rounding and must count as a change.
  EXPECT_TRUE(vlm::stitcher_ostra::detail::weightsStale(
      f, {200, 100}, {0.0f, 1.0f + float(0.001 * CV_PI / 180)}));
  EXPECT_TRUE(vlm::stitcher_ostra::detail::weightsStale(f, {200, 100}, {0.0f}));
  EXPECT_EQ(vlm::stitcher_ostra::detail::fusionSize(199, 80), cv::Size(199, 80));
  // The working size does not keep the aspect ratio: 800 by 300 becomes 200 by 100. Narrower
  // frames keep their width, which is how an odd 199 can arise.
  EXPECT_EQ(vlm::stitcher_ostra::detail::fusionSize(800, 300), cv::Size(200, 100));
}

TEST(Masks, FromAlphaAndFromMap) {
  cv::Mat alpha = (cv::Mat_<float>(2, 2) << 0, 0.5f, 1, -1);
  cv::Mat mask;
  ColorAdjustment::getMaskFromAlpha(alpha, mask, 8);
  EXPECT_EQ(mask.at<uchar>(0, 0), 0);
  EXPECT_EQ(mask.at<uchar>(0, 1), 255);
  EXPECT_EQ(mask.at<uchar>(1, 0), 255);
  EXPECT_EQ(mask.at<uchar>(1, 1), 0);
  cv::Mat map(1, 3, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = {0.5f, 0.5f};
  map.at<cv::Vec2f>(0, 1) = {-1.0f, 0.5f};
  map.at<cv::Vec2f>(0, 2) = {0.0f, 0.5f};
  // Prefilled with 0.25 to show that only valid positions are written, with 1. A coordinate of
  // exactly 0 counts as invalid, like a negative one.
  cv::Mat fmask(1, 3, CV_32F, cv::Scalar(0.25f));
  ColorAdjustment::getMaskFromMap(map, fmask, 8);
  EXPECT_EQ(fmask.at<float>(0, 0), 1.0f);
  EXPECT_EQ(fmask.at<float>(0, 1), 0.25f);
  EXPECT_EQ(fmask.at<float>(0, 2), 0.25f);
}

// ---------------------------------------------------------------- raw

TEST(RawColorAdjustment, PanMapHalfTurn) {
  // Four columns shift by two, so dst[c] is src[(c + 2) % 4].
  cv::Mat src = (cv::Mat_<float>(1, 4) << 1, 2, 3, 4), dst;
  vlm::stitcher_ostra::panMap(src, dst);
  EXPECT_EQ(dst.at<float>(0, 0), 3);
  EXPECT_EQ(dst.at<float>(0, 1), 4);
  EXPECT_EQ(dst.at<float>(0, 2), 1);
  EXPECT_EQ(dst.at<float>(0, 3), 2);
}

// Sets up a raw adjuster with n identity maps and one constant blend weight for all pixels. A
// weight of 0 leaves the blending nothing to sum.
struct RawRig {
  ColorAdjustmentRaw adj;
  int rows, cols;
  RawRig(int n, int rows_, int cols_, float alphaValue = 1.0f) : rows(rows_), cols(cols_) {
    std::vector<cv::Mat> maps, alphas;
    for (int i = 0; i < n; ++i) {
      maps.push_back(identityMap(rows, cols));
      alphas.push_back(cv::Mat(rows, cols, CV_32F, cv::Scalar(alphaValue)));
    }
    adj.setAlphaAndMaps(maps, alphas);
  }
};

TEST(RawColorAdjustment, ConstantGainsFromNeighbourRatios) {
  RawRig rig(4, 100, 200);
  std::vector<cv::Mat> frames;
  for (int v : {2000, 1000, 1000, 1000}) frames.push_back(cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(v)));
  cv::Mat alpha;
  rig.adj.getColorAlpha(frames, alpha, 0);
  ASSERT_EQ(alpha.size(), cv::Size(200, 400));
  // Lens 0 is twice as bright as its neighbours, so it alone is pulled down: 2000 * 0.5 = 1000.
  // Unlike the 8-bit gain, this one is a plain factor.
  EXPECT_NEAR(alpha.at<cv::Vec3f>(50, 100)[1], 0.5f, 1e-5);
  for (int j = 1; j < 4; ++j) EXPECT_NEAR(alpha.at<cv::Vec3f>(j * 100 + 50, 100)[1], 1.0f, 1e-5);
}

TEST(RawColorAdjustment, OddLensCountsWrapTheStrip) {
  // Odd counts can put a lens's strip across the right edge. With five lenses on 80 columns, one
  // strip starts at 72 and is 16 wide, so it ends at 88 and has to wrap.
  for (int n : {3, 5, 7}) {
    SCOPED_TRACE(n);
    RawRig rig(n, 40, 80);
    std::vector<cv::Mat> frames(n, cv::Mat(40, 80, CV_16UC3, cv::Scalar::all(3000)));
    cv::Mat alpha;
    ASSERT_NO_THROW(rig.adj.getColorAlpha(frames, alpha, 0));
    ASSERT_EQ(alpha.rows, n * 40);
    double lo, hi;
    cv::minMaxLoc(alpha.reshape(1), &lo, &hi);
    EXPECT_NEAR(lo, 1.0, 1e-5);
    EXPECT_NEAR(hi, 1.0, 1e-5);
  }
}

TEST(RawColorAdjustment, ZeroWeightsKeepTheConstantGain) {
  RawRig rig(4, 100, 200, 0.0f);
  std::vector<cv::Mat> frames;
  for (int v : {2000, 1000, 1000, 1000}) frames.push_back(cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(v)));
  cv::Mat alpha;
  rig.adj.getColorAlpha(frames, alpha, 0);
  // checkRange catches NaN and infinity, which a division by a zero weight sum would leave behind.
  EXPECT_EQ(cv::checkRange(alpha), true);
  EXPECT_NEAR(alpha.at<cv::Vec3f>(50, 100)[1], 0.5f, 1e-5);
}

TEST(RawColorAdjustment, RefinementCapsAndSkipsZeros) {
  // Strips cover rows 10 to 89; the patches stay out of them (row 0 and column 0 are off the
  // identity map, so the top rows carry no weight) (or are in both lenses), so the
  // constant gains are 1.
  RawRig rig(2, 100, 200);
  std::vector<cv::Mat> frames = {cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(1000)),
                                 cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(1000))};
  frames[1](cv::Rect(100, 95, 20, 5)).setTo(cv::Scalar::all(100));  // much darker patch
  for (cv::Mat& f : frames) f(cv::Rect(20, 40, 30, 30)).setTo(cv::Scalar::all(0));
  cv::Mat alpha;
  rig.adj.getColorAlpha(frames, alpha, 0);
  EXPECT_NEAR(alpha.at<cv::Vec3f>(150, 10)[0], 1.0f, 1e-5);   // equal samples stay at 1
  // Row 198 is row 98 of lens 1, inside the dark patch of rows 95 to 99. The samples differ
  // tenfold, but with a constant gain g of 1 the cap is 1.1 * 1 + 0.1 = 1.2.
  EXPECT_NEAR(alpha.at<cv::Vec3f>(198, 110)[0], 1.2f, 1e-5);  // capped at 1.1 g + 0.1
  EXPECT_NEAR(alpha.at<cv::Vec3f>(55, 35)[0], 1.0f, 1e-5);    // zero sample keeps its gain
  EXPECT_NEAR(alpha.at<cv::Vec3f>(155, 35)[0], 1.0f, 1e-5);
}

// The records whose places log readers know: source, then line, in the record's head.
TEST(ColorAdjustmentRecords, CarryTheirPlaces) {
  const int rows = 40, cols = 80;
  struct Case {
    const char* head;
    std::function<void()> call;
  };
  // The calls are stored as functions so that they run only once stderr is being captured. The
  // number in each head is matched as fixed text, so changing it in the logging code breaks this
  // test.
  const Case cases[] = {
      {" E ColorAdjustment:0648:  Invalid param: scaled_images.size() != eye2SphereMap.size()\n",
       [&] {
         ColorAdjustment adj;
         adj.setSeamLinePos({0, 180});
         adj.setEye2SphereMap({identityMap(rows, cols), identityMap(rows, cols)});
         std::vector<cv::Mat> images(1, cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(90)));
         cv::Mat alpha;
         adj.getScaledColorAlpha(images, alpha, 255);
       }},
      {" E ColorAdjustment:0652:  Invalid param: scaled_images[0].cols != width || "
       "scaled_images[0].rows != height\n",
       [&] {
         ColorAdjustment adj;
         adj.setSeamLinePos({0, 180});
         adj.setEye2SphereMap({identityMap(rows, cols), identityMap(rows, cols)});
         std::vector<cv::Mat> images(2, cv::Mat(rows / 2, cols / 2, CV_8UC3, cv::Scalar::all(9)));
         cv::Mat alpha;
         adj.getScaledColorAlpha(images, alpha, 255);
       }},
      {" E ColorAdjustment:0753:  lumo: shouldn't be here\n",
       [&] {
         ColorAdjustment adj;
         cv::Mat a, b;
         adj.getColorAlpha({}, a, b, 255);
       }},
      {" E ColorAdjustmentRaw:0087:  lumo: ROI error\n",
       [&] {
         // Five lenses on 80 columns: the strip of lens 2 starts at 72 and is 16 wide.
         RawRig rig(5, rows, cols);
         std::vector<cv::Mat> frames(5, cv::Mat(rows, cols, CV_16UC3, cv::Scalar::all(3000)));
         cv::Mat alpha;
         rig.adj.getColorAlpha(frames, alpha, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    testing::internal::CaptureStderr();
    c.call();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.head), std::string::npos) << log;
  }
}

// ---------------------------------------------------------------- OpenCL

class OpenclColorAdjustmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kCpuDevice);
    if (!cv::ocl::haveOpenCL()) GTEST_SKIP() << "no OpenCL runtime";
    cv::ocl::setUseOpenCL(true);
  }
};

TEST_F(OpenclColorAdjustmentTest, MatchesTheCpuEqualiser) {
  const int rows = 200, cols = 400, n = 4;
  const cv::Mat s = scene(rows, cols);
  const std::vector<cv::Mat> lenses = exposedLenses(s, {1.0, 0.7, 1.1, 0.85});
  cv::Mat stacked(n * rows, cols, CV_32FC2);
  for (int i = 0; i < n; ++i) identityMap(rows, cols).copyTo(stacked.rowRange(i * rows, (i + 1) * rows));
  // getUMat wraps the host memory of stacked. The clone gives the map a buffer of its own,
  // independent of that wrapper.
  cv::UMat map = stacked.getUMat(cv::ACCESS_READ).clone();
  std::vector<cv::UMat> temps(n), images(n);
  for (int i = 0; i < n; ++i) {
    temps[i] = cv::UMat(rows, cols, CV_8UC3);
    lenses[i].copyTo(images[i]);
  }
  std::vector<float> seams = {0, 90, 180, 270};
  OpenclColorAdjustment ocl;
  ocl.setEye2SphereMap(map);
  ocl.setTempOut(temps);
  ocl.setSeamLinePos(seams);
  // Filled with -5 so that rows the kernels leave unwritten fail the comparison below.
  cv::UMat alpha(n * rows, cols, CV_32FC3, cv::Scalar::all(-5));
  ocl.getColorAlpha(images, alpha, 255);
  EXPECT_EQ(ocl.fusion().weightMaps.size(), 4u);

  // The CPU equaliser on the same device projections, smoothed on the host.
  std::vector<cv::Mat> projected(n);
  for (int i = 0; i < n; ++i) {
    cv::UMat p(rows, cols, CV_8UC3);
    // The index i picks block i of the stacked map. Using the device's projection here leaves only
    // the equalising itself to differ.
    vlm::stitcher_ostra::opencl_vlm::mapImageNorm(images[i], p, map, cols, rows, i);
    p.copyTo(projected[i]);
  }
  ColorAdjustment cpu;
  cpu.setSeamLinePos(seams);
  cpu.setEye2SphereMap(std::vector<cv::Mat>(n, identityMap(rows, cols)));
  cv::Mat expected;
  cpu.getScaledColorAlpha(projected, expected, 255);
  cv::Mat got = alpha.getMat(cv::ACCESS_READ).clone();
  EXPECT_LT(cv::norm(got, expected, cv::NORM_INF), 0.02);
  // total() counts pixels, not channels, hence the extra division by 3. The mean error has a much
  // tighter bound than the largest one, so a few odd pixels pass but a general offset does not.
  EXPECT_LT(cv::norm(got, expected, cv::NORM_L1) / got.total() / 3, 1e-3);
}

}  // namespace

namespace {

TEST_F(OpenclColorAdjustmentTest, RefusedWorkingSizeGivesUnitGains) {
  const int rows = 100, cols = 199, n = 2;  // the working size would be odd
  cv::Mat stacked(n * rows, cols, CV_32FC2);
  for (int i = 0; i < n; ++i) identityMap(rows, cols).copyTo(stacked.rowRange(i * rows, (i + 1) * rows));
  cv::UMat map = stacked.getUMat(cv::ACCESS_READ).clone();
  std::vector<cv::UMat> temps(n), images(n);
  for (int i = 0; i < n; ++i) {
    temps[i] = cv::UMat(rows, cols, CV_8UC3);
    // The lenses differ, 90 against 110, so gains of exactly 1 show that no correction was
    // attempted rather than that none was needed.
    images[i] = cv::UMat(rows, cols, CV_8UC3, cv::Scalar::all(90 + 20 * i));
  }
  OpenclColorAdjustment ocl;
  ocl.setEye2SphereMap(map);
  ocl.setTempOut(temps);
  ocl.setSeamLinePos({0, 180});
  cv::UMat alpha(n * rows, cols, CV_32FC3, cv::Scalar::all(-5));
  ocl.getColorAlpha(images, alpha, 255);
  cv::Mat got = alpha.getMat(cv::ACCESS_READ).clone();
  EXPECT_EQ(cv::norm(got, cv::Mat(n * rows, cols, CV_32FC3, cv::Scalar::all(1)), cv::NORM_INF), 0);
}

}  // namespace
