// The direct refinement: band views, the difference column, the robust weights, the brightness
// matching and the optimiser's guards.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/Stitcher/DirectOptimizer.h"
#include "multilens_stitcher/Stitcher/DirectStitcher.h"

namespace {

// Two 200-degree lenses of 480 x 480, back to back.
vlm::Offset TwoLenses() {
  vlm::Offset offset;
  offset.setCircleNum(2);
  // The values differ between the lenses, so a result that exchanged the two would not compare
  // equal in Circles.
  offset.setCircle({240, 241}, {240, 239}, {230, 231});
  offset.setEuler({0, 0}, {0, 0}, {0, 0});
  offset.setSize({480, 480}, {480, 480});
  offset.setLensType({40, 40});
  offset.setVersion(2);
  return offset;
}

// Lays the circles out as all x, then all y, then all radii, so that one vector comparison covers
// every value exactly.
std::vector<float> Circles(const vlm::Offset& offset) {
  std::vector<float> x, y, r;
  offset.getCircle(x, y, r);
  x.insert(x.end(), y.begin(), y.end());
  x.insert(x.end(), r.begin(), r.end());
  return x;
}

TEST(DirectMatcher, BandSizesAndLimits) {
  // The expected numbers fit a row pitch of 360 / width degrees, rounded down. At width 1200 a row
  // is 0.3 degrees: 2 * (90 - 84.5) / 0.3 = 36.67 gives 36 rows. At width 2000 it is 0.18 degrees:
  // 14 / 0.18 = 77.8 gives 77.
  EXPECT_EQ(vlm::DirectMatcher::bandRows(1200, 84.5f), 36);
  EXPECT_EQ(vlm::DirectMatcher::bandRows(2000, 83.0f), 77);
  // The latitude drops to a whole number of rows: 84.5 / 0.3 = 281.67, and 281 * 0.3 = 84.3.
  // Likewise 461 * 0.18 = 82.98.
  EXPECT_NEAR(vlm::DirectMatcher::bandLatitude(1200, 84.5f), 84.3f, 1e-4);
  EXPECT_NEAR(vlm::DirectMatcher::bandLatitude(2000, 83.0f), 82.98f, 1e-4);

  vlm::Offset offset = TwoLenses();
  std::vector<float> table;
  vlm::buildRadiusTable(table, 40, 0.0036f);
  vlm::DirectMatcher sampler;
  sampler.setOffset(offset);
  // No channel is zero, so a zero byte in a view can only come from a pixel that was not sampled.
  // The count below relies on this.
  const cv::Mat source(480, 480, CV_8UC3, cv::Scalar(50, 100, 150));
  for (int lens : {0, 1}) {
    // A destination of another size and type is replaced.
    cv::Mat view(5, 5, CV_32FC1, cv::Scalar::all(7));
    sampler.getImage(source, view, lens, table, 0.0036f, 1200, 84.5f);
    EXPECT_EQ(view.size(), cv::Size(1200, 36));
    EXPECT_EQ(view.type(), CV_8UC3);
    // These lenses' axes are the band's pole: each sees the whole band.
    EXPECT_EQ(cv::countNonZero(view.reshape(1)), 1200 * 36 * 3) << lens;
  }
  cv::Mat grey;
  // The output takes its channel count from the source, here one, and its 77 rows from the width
  // and latitude.
  sampler.getImage(cv::Mat(480, 480, CV_8UC1, cv::Scalar(9)), grey, 1, table, 0.0036f, 2000, 83);
  EXPECT_EQ(grey.size(), cv::Size(2000, 77));
  EXPECT_EQ(grey.type(), CV_8UC1);
  // A lens the offset does not hold gives the zero band.
  cv::Mat none;
  sampler.getImage(source, none, 4, table, 0.0036f, 1200, 84.5f);
  EXPECT_EQ(none.size(), cv::Size(1200, 36));
  EXPECT_EQ(cv::countNonZero(none.reshape(1)), 0);
}

TEST(DirectOptimizer, RadiusTableAccumulatesTheStep) {
  std::vector<float> table;
  vlm::buildRadiusTable(table, 40, 0.0036f);
  std::vector<double> c;
  getLensPolyCoeffs(c, 40);
  const double last = getLensFov(40) / 2 + 20;
  // About (F/2 + 20) / step entries, the polynomial at k * step.
  EXPECT_NEAR(static_cast<double>(table.size()), last / 0.0036, 2);
  const double t = 1000 * 0.0036;
  // Entry 1000 stands for 3.6. The tolerance leaves room for the rounding that builds up when a
  // float step is added a thousand times.
  EXPECT_NEAR(table[1000], c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t,
              1e-3);
  // At zero only the constant term is left, so the match is exact.
  EXPECT_EQ(table[0], static_cast<float>(c[0]));
  // A step of zero would never reach the end of the range. The table still holds the entries from
  // above, so this also shows that they are dropped.
  vlm::buildRadiusTable(table, 40, 0.0f);
  EXPECT_TRUE(table.empty());
}

TEST(DirectOptimizer, DifferenceColumnCoversTheMiddleHalf) {
  vlm::DirectOptimizer optimizer;
  cv::Mat a(1, 10, CV_32F), b(1, 10, CV_32F), out;
  for (int i = 0; i < 10; ++i) {
    a.at<float>(i) = static_cast<float>(i);
    b.at<float>(i) = 2.0f * i;
  }
  // Despite the name the difference is signed: a - b = i - 2i = -i. The row comes out as a column,
  // one entry per element.
  optimizer.absSubImage(a, b, out);
  ASSERT_EQ(out.size(), cv::Size(1, 10));
  for (int i = 0; i < 10; ++i) {
    // Entries outside the middle carry 1000000, a value that robustWeights turns into residual 0
    // and weight 0, as its last table row below shows.
    const float expected = i >= 2 && i <= 6 ? -static_cast<float>(i) : 1000000.0f;
    EXPECT_EQ(out.at<float>(i), expected) << i;
  }
  // A three-channel Jacobian view: entries 32400 to 97198.
  cv::Mat va(36, 1200, CV_32FC3, cv::Scalar::all(5)), vb(36, 1200, CV_32FC3, cv::Scalar::all(2));
  optimizer.absSubImage(va, vb, out);
  // Channels count as separate entries: 36 * 1200 * 3 = 129600. A quarter of that is 32400, the
  // first entry compared; 97199, just below three quarters, is already outside.
  ASSERT_EQ(out.rows, 129600);
  EXPECT_EQ(out.at<float>(32399), 1000000.0f);
  EXPECT_EQ(out.at<float>(32400), 3.0f);
  EXPECT_EQ(out.at<float>(97198), 3.0f);
  EXPECT_EQ(out.at<float>(97199), 1000000.0f);
}

TEST(DirectOptimizer, RobustWeights) {
  // Entries up to 255 give the mean: (10 + 20 + 100 + 200 + 255) / (5 + 1) = 97.5, thr 30.
  const std::vector<float> r = {10, -20, 100, 200, -255, 300, 301, 1000000};
  struct Expect {
    float residual;
    float weight;
  };
  // Up to 30 an entry stays as it is. Beyond that the residual is cut to 30 with its sign kept and
  // the weight is 30 / |r|, so 100 gets 0.3. 300 is left out of the mean but still weighted, while
  // 301 is dropped.
  const std::vector<Expect> table = {{10, 1},           {-20, 1},         {30, 30.f / 100},
                                     {30, 30.f / 200},  {-30, 30.f / 255}, {30, 30.f / 300},
                                     {0, 0},            {0, 0}};
  // The weights are applied in place, so the residual is a deep copy of r.
  cv::Mat residual(r, true);
  cv::Mat J(8, 9, CV_32F, cv::Scalar::all(2));
  vlm::DirectOptimizer::robustWeights(residual, J);
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(residual.at<float>(j), table[j].residual, 1e-4) << j;
    // All nine derivatives in a row share the weight of that row's residual.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(J.at<float>(j, k), 2 * table[j].weight, 1e-6) << j;
  }
}

TEST(DirectOptimizer, BrightnessMatchingRemapsTheBrighterOrImageOneInACopy) {
  vlm::Offset offset = TwoLenses();
  const cv::Mat black(480, 480, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat grey(480, 480, CV_8UC3, cv::Scalar::all(100));
  const cv::Mat bright(480, 480, CV_8UC3, cv::Scalar::all(180));
  struct Case {
    const char* name;
    cv::Mat image0, image1;
    int expected0, expected1;  // a pixel of each afterwards
  };
  // A black lens leaves no position counted in either histogram: both sums are 0, image 1 is
  // remapped and every level maps to 0.
  const std::vector<Case> cases = {
      {"equal sums, image 1 grey", black, grey, 0, 0},
      {"equal sums, image 0 grey", grey, black, 100, 0},
      {"image 0 brighter", bright, grey, 100, 100},
      {"image 1 brighter", grey, bright, 100, 100},
  };
  for (const Case& c : cases) {
    // Copying a cv::Mat shares its pixels, so only clones can show whether preProcess wrote into
    // the caller's images.
    const cv::Mat original0 = c.image0.clone(), original1 = c.image1.clone();
    vlm::DirectOptimizer optimizer;
    optimizer.setOffset(offset);
    std::vector<cv::Mat> set = {c.image0, c.image1};
    optimizer.setImages(set);
    optimizer.preProcess(optimizer.images[0], optimizer.images[1], optimizer.radiusTable);
    // Pixel (100, 100) is about 198 from either centre, inside both circles of radius 230 and 231.
    EXPECT_NEAR(optimizer.images[0].at<cv::Vec3b>(100, 100)[0], c.expected0, 1) << c.name;
    EXPECT_NEAR(optimizer.images[1].at<cv::Vec3b>(100, 100)[0], c.expected1, 1) << c.name;
    // The caller's pixels are untouched.
    EXPECT_EQ(cv::norm(c.image0, original0, cv::NORM_INF), 0) << c.name;
    EXPECT_EQ(cv::norm(c.image1, original1, cv::NORM_INF), 0) << c.name;
  }
}

TEST(DirectStitcher, OffsetUnchangedWhenNothingCanBeCompared) {
  const vlm::Offset start = TwoLenses();
  struct Case {
    const char* name;
    std::vector<std::vector<cv::Mat>> sets;
    vlm::Offset offset;
  };
  vlm::Offset oneLens = start;
  oneLens.setCircleNum(1);
  const cv::Mat black(480, 480, CV_8UC3, cv::Scalar::all(0));
  // Each case removes a different precondition. The float images are never filled, so their
  // outcome must rest on the type alone and not on pixel values.
  const std::vector<Case> cases = {
      {"no image sets", {}, start},
      {"one image", {{black}}, start},
      {"float images", {{cv::Mat(480, 480, CV_32FC3), cv::Mat(480, 480, CV_32FC3)}}, start},
      {"one lens", {{black, black}}, oneLens},
      // Identical base views: every residual entry is 0, so the first evaluation stops.
      {"black images", {{black, black}}, start},
  };
  for (Case c : cases) {
    vlm::DirectStitcher stitcher;
    stitcher.init(c.offset);
    stitcher.addImages(c.sets);
    vlm::Offset out;
    stitcher.getOffset(out);
    // Compared exactly and against the case's own offset, since even a tiny optimiser step would
    // count as a change.
    EXPECT_EQ(Circles(out), Circles(c.offset)) << c.name;
    std::vector<float> f, s, t;
    out.getEuler(f, s, t);
    // Two angles are expected in the one-lens case as well: lowering the circle count leaves both
    // stored entries in place.
    EXPECT_EQ(f, std::vector<float>({0, 0})) << c.name;
  }
}

}  // namespace
