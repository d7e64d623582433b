// MGP2: the layout of its unknowns, its meshes, the seam statistics and the levelling solve.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "image_fusion/mgp2.h"

namespace lumo {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A textured 3-channel panorama that never goes black, so the shape test passes on it.
cv::Mat Texture(int rows, int cols, uint64_t seed, int base = 60) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, base, base + 20);
  return m;
}

cv::Mat AddPerChannel(const cv::Mat& m, cv::Scalar d) {
  cv::Mat out;
  cv::add(m, d, out);
  return out;
}

TEST(Mgp2Layout, DenseMasksAndInterleavedNumbering) {
  MGP2 mgp(false);
  mgp.init(800, 400, 2, 6.0f, 4);  // margin 160, region 80 rows
  EXPECT_EQ(mgp.regionHeight(), 80);
  EXPECT_EQ(mgp.adjustRect(), cv::Rect(0, 160, 800, 80));
  EXPECT_EQ(mgp.seamRect(), cv::Rect(0, 38, 800, 4));
  const cv::Mat& m0 = mgp.masks()[0];
  const cv::Mat& m1 = mgp.masks()[1];
  EXPECT_EQ(cv::countNonZero(m0.rowRange(0, 42)), 42 * 800);
  EXPECT_EQ(cv::countNonZero(m0.rowRange(42, 80)), 0);
  EXPECT_EQ(cv::countNonZero(m1.rowRange(0, 38)), 0);
  EXPECT_EQ(cv::countNonZero(m1.rowRange(38, 80)), 42 * 800);
  EXPECT_EQ(mgp.unknownCount(), 84 * 800);
  const cv::Mat& id0 = mgp.xIds()[0];
  const cv::Mat& id1 = mgp.xIds()[1];
  EXPECT_EQ(id0.at<int>(0, 5), 5);
  EXPECT_EQ(id1.at<int>(0, 5), -1);
  for (int row = 38; row < 42; ++row)
    EXPECT_EQ(id1.at<int>(row, 7), id0.at<int>(row, 7) + 1) << row;
  EXPECT_EQ(id1.at<int>(79, 799), mgp.unknownCount() - 1);
  EXPECT_EQ(mgp.gammaMatrix().rows(), mgp.unknownCount());
  // Gᵀ·G of 4-neighbour pairs: an inner pixel has four pairs of weight 0.1².
  EXPECT_NEAR(mgp.gammaMatrix().coeff(id0.at<int>(10, 10), id0.at<int>(10, 10)), 4 * 0.01f, 1e-6);
  EXPECT_EQ(mgp.solution().rows(), mgp.unknownCount());
}

TEST(Mgp2Layout, RepeatedInitNumbersAfreshAndKeepsLevelling) {
  MGP2 mgp(false);
  mgp.init(212, 100, 2, 6.0f, 4);
  const int first = mgp.unknownCount();
  const cv::Mat a = Texture(100, 212, 1), b = AddPerChannel(a, cv::Scalar(8, 4, 2));
  cv::Mat o0, o1;
  mgp.generateColorConsistencyImage(b, a, o0, o1, cv::Mat());
  mgp.init(240, 110, 2, 6.0f, 4);
  mgp.init(212, 100, 2, 6.0f, 4);
  EXPECT_EQ(mgp.unknownCount(), first);
  EXPECT_EQ(mgp.xIds()[0].at<int>(0, 0), 0);
  // The kept solutions are dropped: the next solve starts cold and fits the system.
  mgp.generateColorConsistencyImage(b, a, o0, o1, cv::Mat());
  EXPECT_EQ(mgp.solution().rows(), first);
}

TEST(Mgp2Layout, TriangulatedMasksAtHeight500) {
  MGP2 mgp(true);
  mgp.init(240, 500, 2, 6.0f, 4);  // R = 100: t 16, m 8, o 57, r 42, q 11
  ASSERT_EQ(mgp.regionHeight(), 100);
  const cv::Mat& m0 = mgp.masks()[0];
  const cv::Mat& m1 = mgp.masks()[1];
  EXPECT_EQ(cv::countNonZero(m0.rowRange(58, 100)), 0);
  EXPECT_EQ(cv::countNonZero(m1.rowRange(0, 42)), 0);
  for (int row = 42; row <= 57; ++row) {
    EXPECT_EQ(cv::countNonZero(m0.row(row)), 240) << row;
    EXPECT_EQ(cv::countNonZero(m1.row(row)), 240) << row;
  }
  EXPECT_EQ(cv::countNonZero(m0.row(0)), 240);
  EXPECT_EQ(cv::countNonZero(m1.row(99)), 240);
  // Index 16 (mask 0 row 41): step 2 from offset 0; index 56 (row 1): step 2 from offset 2;
  // index 36 (row 21), written twice: step 22 from offset 22 mod 11 = 0.
  struct Row {
    int row, first, step;
  };
  for (const Row& r : {Row{41, 0, 2}, Row{1, 2, 2}, Row{21, 0, 22}}) {
    for (int x = 0; x < 240; ++x) {
      const bool expect = x >= r.first && (x - r.first) % r.step == 0;
      ASSERT_EQ(m0.at<uchar>(r.row, x) != 0, expect) << r.row << "," << x;
    }
  }
  EXPECT_EQ(mgp.meshRects()[0], cv::Rect(0, 0, 240, 52));
  EXPECT_EQ(mgp.meshRects()[1], cv::Rect(0, 47, 240, 52));
  // No edge to the outer virtual vertices: every connection joins two real unknowns.
  ASSERT_FALSE(mgp.connects().empty());
  for (const auto& [a, b] : mgp.connects()) {
    ASSERT_GE(a, 0);
    ASSERT_LT(b, mgp.unknownCount());
  }
}

TEST(Mgp2Layout, TriangulatedMasksStayInsideOddAndNarrowRegions) {
  struct Case {
    int height;
    float degrees;
  };
  // 501: region 101 rows, r + o = 101 one row past; 60 degrees: band wider than the region.
  for (const Case& c : {Case{501, 6.0f}, Case{300, 60.0f}}) {
    MGP2 mgp(true);
    mgp.init(64, c.height, 2, c.degrees, 4);
    EXPECT_EQ(mgp.masks()[1].rows, mgp.regionHeight());
    EXPECT_GT(cv::countNonZero(mgp.masks()[1]), 0);
  }
}

TEST(TriangleWeights, EdgesVerticesAndInside) {
  const cv::Vec6f tri(0, 0, 8, 0, 0, 8);
  std::vector<float> w;
  cv::Point2f on_edge(2, 0);  // a quarter of the way from vertex 0 to vertex 1
  EXPECT_EQ(OnLineOfTriangle(tri, on_edge, w), 1);
  EXPECT_FLOAT_EQ(w[0], 0.75f);
  EXPECT_FLOAT_EQ(w[1], 0.25f);
  EXPECT_FLOAT_EQ(w[2], 0.0f);
  cv::Point2f vertex(8, 0);
  EXPECT_EQ(OnLineOfTriangle(tri, vertex, w), -1);
  cv::Point2f on_02(0, 6);
  EXPECT_EQ(OnLineOfTriangle(tri, on_02, w), 2);
  cv::Point2f outside(7, 7);
  EXPECT_EQ(OnLineOfTriangle(tri, outside, w), -1);
  const float s = 10.0f;
  const cv::Vec6f equilateral(0, 0, s, 0, s / 2, s * std::sqrt(3.0f) / 2);
  cv::Point2f centroid(s / 2, s * std::sqrt(3.0f) / 6);
  std::vector<float> wc;
  EXPECT_TRUE(IsInTriangle(equilateral, centroid, wc));
  for (float v : wc) EXPECT_NEAR(v, 1.0f / 3, 1e-5);
  std::vector<cv::Point> pts;
  std::vector<std::vector<float>> wts;
  const std::vector<int> codes = GetPointsInTriangle(tri, cv::Rect(0, 0, 20, 20), pts, wts);
  ASSERT_EQ(codes.size(), pts.size());
  for (const cv::Point& p : pts) EXPECT_FALSE(p == cv::Point(0, 0) || p == cv::Point(8, 0));
}

// Levelling of W = 212, H = 100 panoramas: region 20 rows, seam band rows 8 … 11, E = 6.
class Mgp2Levelling : public ::testing::Test {
 protected:
  void SetUp() override { mgp.init(212, 100, 2, 6.0f, 4); }
  void Level(const cv::Mat& a, const cv::Mat& b, const cv::Mat& exclusion = cv::Mat()) {
    mgp.generateColorConsistencyImage(a, b, out0, out1, exclusion);
  }
  MGP2 mgp{false};
  cv::Mat out0, out1;
};

TEST_F(Mgp2Levelling, IterationBudgetFollowsTheLargestDifference) {
  struct Case {
    int m, budget;
  };
  for (const Case& c : {Case{0, 5}, Case{20, 5}, Case{21, 5}, Case{25, 6}, Case{120, 25},
                        Case{121, 25}}) {
    const cv::Mat b = Texture(100, 212, 3);
    Level(AddPerChannel(b, cv::Scalar::all(c.m)), b);  // a grey shift passes the shape test
    EXPECT_EQ(mgp.maxIterations(), c.budget) << c.m;
  }
}

TEST_F(Mgp2Levelling, ToleranceIsSmoothedAfterTheFirstFrame) {
  const cv::Mat b = Texture(100, 212, 4);
  Level(AddPerChannel(b, cv::Scalar::all(50)), b);
  EXPECT_EQ(mgp.overlapTolerance(), 50);
  EXPECT_FALSE(mgp.firstFrame());
  Level(AddPerChannel(b, cv::Scalar::all(100)), b);
  EXPECT_EQ(mgp.overlapTolerance(), 51);
  EXPECT_FLOAT_EQ(mgp.overshootWeightStep(), 4.0f / 51);
  mgp.reset();
  Level(AddPerChannel(b, cv::Scalar::all(100)), b);
  EXPECT_EQ(mgp.overlapTolerance(), 100);
}

TEST_F(Mgp2Levelling, IdenticalImagesGiveAZeroSolution) {
  const cv::Mat a = Texture(100, 212, 5);
  Level(a, a);
  EXPECT_EQ(mgp.overlapTolerance(), 20);
  EXPECT_FLOAT_EQ(mgp.overshootWeightStep(), 0.2f);
  EXPECT_EQ(cv::countNonZero(mgp.validOverlap() != 1), 0);
  EXPECT_EQ(mgp.solution().cwiseAbs().maxCoeff(), 0.0f);
  // Only the YCbCr round trip touches the pixels.
  EXPECT_LE(cv::norm(out0, a, cv::NORM_INF), 1.0);
  EXPECT_EQ(cv::norm(out0.rowRange(0, 40), a.rowRange(0, 40), cv::NORM_INF), 0.0);
}

TEST_F(Mgp2Levelling, OvershootAndRejectionGrades) {
  const cv::Mat b = Texture(100, 212, 6);
  cv::Mat a = b.clone();
  // Band rows 8 … 11 are panorama rows 48 … 51. Core range −10 … 10, outer −30 … 30.
  a.at<cv::Vec3b>(49, 50)[0] = static_cast<uchar>(b.at<cv::Vec3b>(49, 50)[0] + 17);
  a.at<cv::Vec3b>(49, 60)[1] = static_cast<uchar>(b.at<cv::Vec3b>(49, 60)[1] + 31);
  a.at<cv::Vec3b>(50, 2)[2] = static_cast<uchar>(b.at<cv::Vec3b>(50, 2)[2] + 5);  // wrap strip
  Level(a, b);
  EXPECT_EQ(mgp.validOverlap().at<uchar>(1, 50), 7);
  EXPECT_EQ(mgp.validOverlap().at<uchar>(1, 60), 0);
  EXPECT_EQ(mgp.validOverlap().at<uchar>(2, 2), 1);
}

TEST_F(Mgp2Levelling, SolutionColumnsHaveZeroMeanAndCloseTheSeam) {
  const cv::Mat b = Texture(100, 212, 7);
  const cv::Mat a = AddPerChannel(b, cv::Scalar(30, 20, 10));
  Level(a, b);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mgp.solution().col(c).mean(), 0.0f, 1e-3) << c;
  cv::Mat before, after;
  cv::absdiff(a.rowRange(48, 52), b.rowRange(48, 52), before);
  cv::absdiff(out0.rowRange(48, 52), out1.rowRange(48, 52), after);
  EXPECT_LT(cv::mean(after)[0], 0.2 * cv::mean(before)[0]);
  // A warm-started second call stays levelled.
  Level(a, b);
  cv::absdiff(out0.rowRange(48, 52), out1.rowRange(48, 52), after);
  EXPECT_LT(cv::mean(after)[0], 0.2 * cv::mean(before)[0]);
}

TEST_F(Mgp2Levelling, NoSampleMeansPlainCopiesAndKeptState) {
  const cv::Mat black = cv::Mat::zeros(100, 212, CV_8UC3);
  Level(black, black);
  EXPECT_TRUE(mgp.validOverlap().empty());
  EXPECT_TRUE(mgp.firstFrame());
  EXPECT_EQ(cv::norm(out0, black, cv::NORM_INF), 0);
  // Everything excluded from the statistics.
  const cv::Mat b = Texture(100, 212, 8);
  const cv::Mat a = AddPerChannel(b, cv::Scalar(40, 0, 0));
  Level(a, b, cv::Mat(4, 212, CV_8UC1, cv::Scalar(255)));
  EXPECT_TRUE(mgp.firstFrame());
  EXPECT_EQ(cv::norm(out0, a, cv::NORM_INF), 0);
  // A mask of another size is OpenCV's exception, before the outputs are written.
  EXPECT_THROW(Level(a, b, cv::Mat(3, 212, CV_8UC1, cv::Scalar(255))), cv::Exception);
  // Narrower than 2H: no sample columns.
  MGP2 narrow(false);
  narrow.init(150, 100, 2, 6.0f, 4);
  const cv::Mat n0 = Texture(100, 150, 9), n1 = AddPerChannel(n0, cv::Scalar(9, 9, 9));
  narrow.generateColorConsistencyImage(n0, n1, out0, out1, cv::Mat());
  EXPECT_EQ(cv::norm(out0, n0, cv::NORM_INF), 0);
  EXPECT_TRUE(narrow.firstFrame());
  // So small that the seam band lies outside the (empty) adjust region.
  MGP2 tiny(false);
  tiny.init(16, 4, 2, 6.0f, 4);
  const cv::Mat t0 = Texture(4, 16, 10), t1 = AddPerChannel(t0, cv::Scalar::all(9));
  tiny.generateColorConsistencyImage(t0, t1, out0, out1, cv::Mat());
  EXPECT_EQ(cv::norm(out1, t1, cv::NORM_INF), 0);
}

TEST_F(Mgp2Levelling, OneChannelInputIsReportedOnStandardOutput) {
  const cv::Mat gray(100, 212, CV_8UC1, cv::Scalar(90));
  CaptureStdout();
  Level(gray, gray);
  EXPECT_EQ(GetCapturedStdout(), "input channel must be 3 channel\n");
  EXPECT_EQ(cv::norm(out0, gray, cv::NORM_INF), 0);
}

TEST(Mgp2Triangulated, LevelsWithMeshInterpolation) {
  MGP2 mgp(true);
  mgp.init(424, 200, 2, 6.0f, 4);  // region 40 rows, band rows 18 … 21
  const cv::Mat b = Texture(200, 424, 10);
  const cv::Mat a = AddPerChannel(b, cv::Scalar(24, 12, 6));
  cv::Mat o0, o1;
  mgp.generateColorConsistencyImage(a, b, o0, o1, cv::Mat());
  const int band = mgp.adjustRect().y + mgp.seamRect().y;
  cv::Mat before, after;
  cv::absdiff(a.rowRange(band, band + 4), b.rowRange(band, band + 4), before);
  cv::absdiff(o0.rowRange(band, band + 4), o1.rowRange(band, band + 4), after);
  EXPECT_LT(cv::mean(after)[0], 0.5 * cv::mean(before)[0]);
  // The fades leave the outer rows nearly untouched.
  EXPECT_LE(cv::norm(o0.row(0), a.row(0), cv::NORM_INF), 1.0);
  EXPECT_LE(cv::norm(o1.row(199), b.row(199), cv::NORM_INF), 1.0);
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// H 100, region 20 rows at a = 40, band y0 8, h 4: map 0's rows 0 … 7 stretch over panorama
// rows 0 … 47, the band sits at 48 … 51, map 1's rows 12 … 19 stretch over 52 … 99.
TEST(Mgp2CorrectColor1, StretchesFadesAndApplies) {
  MGP2 mgp(true);
  mgp.init(212, 100, 2, 6.0f, 4);
  ASSERT_EQ(mgp.regionHeight(), 20);
  ASSERT_EQ(mgp.seamRect().y, 8);
  const cv::Mat map0(20, 212, CV_32FC3, cv::Scalar(20, 0, 0));  // +20 in Y for image 0
  const cv::Mat map1(20, 212, CV_32FC3, cv::Scalar(-20, 0, 0));
  const cv::Mat grey(100, 212, CV_8UC3, cv::Scalar::all(100));
  cv::Mat img0 = grey.clone(), img1 = grey.clone();
  mgp.CorrectColor1(map0, map1, img0, img1);
  struct Row {
    int row, value0, value1;
  };
  // Row 0: factor 0; row 10: 0.5; rows 20 … 51: 1; below the band image 0 is only round-tripped.
  for (const Row& r : {Row{0, 100, 100}, Row{10, 110, 100}, Row{30, 120, 100}, Row{50, 120, 80},
                       Row{70, 100, 80}, Row{89, 100, 90}, Row{99, 100, 100}}) {
    EXPECT_EQ(img0.at<cv::Vec3b>(r.row, 5)[1], r.value0) << r.row;
    EXPECT_EQ(img1.at<cv::Vec3b>(r.row, 5)[1], r.value1) << r.row;
  }
}

TEST(Mgp2CorrectColor1, RejectsMapsItCannotApply) {
  MGP2 mgp(true);
  mgp.init(212, 100, 2, 6.0f, 4);
  struct Case {
    cv::Mat map0;
    const char* text;
  };
  const Case cases[] = {{cv::Mat(20, 212, CV_32FC1, cv::Scalar(5)), "top channel must be 3 channels\n"},
                        {cv::Mat(19, 212, CV_32FC3, cv::Scalar::all(5)), "crop height invalid\n"}};
  for (const Case& c : cases) {
    const cv::Mat grey(100, 212, CV_8UC3, cv::Scalar::all(100));
    cv::Mat img0 = grey.clone(), img1 = grey.clone();
    CaptureStdout();
    mgp.CorrectColor1(c.map0, c.map0, img0, img1);
    EXPECT_EQ(GetCapturedStdout(), c.text);
    EXPECT_EQ(cv::norm(img0, grey, cv::NORM_INF), 0);
  }
}

}  // namespace
}  // namespace lumo
