// The marker matcher on injected keypoints: cell sorting, the direction and face screen, the
// candidate minimum of the RANSAC fit and the per-pair sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <random>
#include <set>
#include <vector>

#include "lens/offset.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerMatcher.h"

namespace {

// Two (or more) identical 200-degree lenses of 960 x 960 that look the same way.
vlm::Offset SameLenses(int n) {
  vlm::Offset offset;
  offset.setCircleNum(n);
  offset.setCircle(std::vector<float>(n, 480), std::vector<float>(n, 480),
                   std::vector<float>(n, 460));
  offset.setEuler(std::vector<float>(n, 0), std::vector<float>(n, 0), std::vector<float>(n, 0));
  offset.setSize(std::vector<int>(n, 960), std::vector<int>(n, 960));
  offset.setLensType(std::vector<vlm::Lens::LENSTYPE>(n, 40));
  offset.setVersion(10);
  return offset;
}

// `count` keypoints scattered over the inner part of cube cell `cell` of a 1200 x 800 view, each
// with a distinct random descriptor.
void Inject(int count, int cell, uint32_t seed, std::vector<cv::KeyPoint>& keypoints,
            cv::Mat& descriptors) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(60, 340);
  std::normal_distribution<float> value(0, 1);
  keypoints.clear();
  descriptors.create(count, 64, CV_32F);
  for (int i = 0; i < count; ++i) {
    const float x = (cell % 3) * 400 + pos(rng), y = (cell / 3) * 400 + pos(rng);
    keypoints.emplace_back(x, y, 10.0f);
    for (int k = 0; k < 64; ++k) descriptors.at<float>(i, k) = value(rng);
  }
}

TEST(MarkerMatcher, RandVectorDrawsDistinctIndices) {
  for (int n : {1, 2, 7, 61}) {
    for (int k : {0, 1, n / 2, n}) {
      const std::vector<int> v = vlm::randVector(k, n);
      ASSERT_EQ(static_cast<int>(v.size()), k);
      std::set<int> distinct(v.begin(), v.end());
      EXPECT_EQ(static_cast<int>(distinct.size()), k);
      for (int i : v) EXPECT_TRUE(i >= 0 && i < n);
    }
  }
}

TEST(MarkerMatcher, SampleSizeOfEachPair) {
  const std::vector<std::pair<int, int>> cases = {{1, 0}, {2, 1}, {3, 2}, {60, 40}, {61, 40}};
  for (const auto& c : cases) {
    std::vector<cv::Vec3f> a, b;
    for (int i = 0; i < c.first; ++i) {
      a.emplace_back(static_cast<float>(i), 0.f, 0.f);
      b.emplace_back(static_cast<float>(i), 1.f, 1.f);
    }
    std::list<cv::Vec3f> outA, outB;
    outA.emplace_back(-1.f, -1.f, 0.f);  // appended to, not replaced
    outB.emplace_back(-1.f, -1.f, 1.f);
    vlm::MarkerMatcher0::appendSample(a, b, outA, outB);
    ASSERT_EQ(static_cast<int>(outA.size()), c.second + 1) << "n = " << c.first;
    ASSERT_EQ(outB.size(), outA.size());
    // The k-th entries stay paired.
    for (auto ia = std::next(outA.begin()), ib = std::next(outB.begin()); ia != outA.end();
         ++ia, ++ib) {
      EXPECT_EQ((*ia)[0], (*ib)[0]);
    }
  }
}

cv::Vec3f TurnedAboutX(double degrees) {
  const double r = degrees * 3.141592653589793 / 180;
  return cv::Vec3f(0, static_cast<float>(std::sin(r)), static_cast<float>(std::cos(r)));
}

TEST(MarkerMatcher, DirectionsMustBeCloseAndOnOneFace) {
  const cv::Vec3f axis(0, 0, 1);
  EXPECT_TRUE(vlm::MarkerMatcher0::directionsAgree(axis, TurnedAboutX(11)));
  EXPECT_FALSE(vlm::MarkerMatcher0::directionsAgree(axis, TurnedAboutX(12)));
  // Three degrees apart across the edge between the +x and +y faces.
  const cv::Vec3f a = cv::normalize(cv::Vec3f(1, 0.975f, 0));
  const cv::Vec3f b = cv::normalize(cv::Vec3f(0.975f, 1, 0));
  EXPECT_LT(1 - a.dot(b), 0.02f);
  EXPECT_FALSE(vlm::MarkerMatcher0::directionsAgree(a, b));
}

TEST(MarkerMatcher, CellsTwoAndThreeNeverMatch) {
  vlm::MarkerMatcher0 matcher;
  cv::Mat view(800, 1200, CV_8UC3);
  struct Case {
    int cell;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{0, true}, {1, true}, {2, false}, {3, false},
                                         {4, true}, {5, true}}) {
    std::vector<cv::KeyPoint> kp;
    cv::Mat desc;
    Inject(5, c.cell, 3, kp, desc);
    std::vector<cv::KeyPoint> kpB = kp;
    cv::Mat descB = desc.clone();
    std::vector<cv::Point2f> a, b;
    matcher.getMatchPoints(desc, descB, kp, kpB, a, b, view, view);
    EXPECT_EQ(a.size(), c.matches ? 5u : 0u) << "cell " << c.cell;
    EXPECT_EQ(a.size(), b.size());
  }
  // A lens without keypoints matches nothing; points outside the six cells are dropped.
  std::vector<cv::KeyPoint> kp, none;
  cv::Mat desc, empty;
  Inject(5, 0, 4, kp, desc);
  std::vector<cv::Point2f> a, b;
  matcher.getMatchPoints(desc, empty, kp, none, a, b, view, view);
  EXPECT_TRUE(a.empty());
  std::vector<cv::KeyPoint> outside = {cv::KeyPoint(1300, 10, 10), cv::KeyPoint(-5, 10, 10)};
  cv::Mat outsideDesc = desc.rowRange(0, 2).clone();
  matcher.getMatchPoints(outsideDesc, outsideDesc, outside, outside, a, b, view, view);
  EXPECT_TRUE(a.empty());
}

TEST(MarkerMatcher, TwentyCandidatesGiveNothingTwentyOneAreSampled) {
  for (int count : {20, 21}) {
    vlm::MarkerMatcher0 matcher;
    matcher.setOffset(SameLenses(2));
    std::vector<cv::Mat> views(2, cv::Mat(800, 1200, CV_8UC3));
    matcher.keypoints.resize(2);
    matcher.descriptors.resize(2);
    Inject(count, 1, 11, matcher.keypoints[0], matcher.descriptors[0]);
    matcher.keypoints[1] = matcher.keypoints[0];
    matcher.descriptors[1] = matcher.descriptors[0].clone();
    matcher.matchLensPairs(views);
    std::list<cv::Vec3f> a, b;
    matcher.getMatchPoints(a, b);
    // Two lenses: (0, 1), (1, 0), then each lens with itself; 21 inliers give 14 per pair.
    EXPECT_EQ(a.size(), count == 20 ? 0u : 56u) << count;
    ASSERT_EQ(a.size(), b.size());
    std::vector<int> perLens(2, 0);
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      // Same lens calibration and direction: the same fisheye point on both sides.
      EXPECT_NEAR((*ia)[0], (*ib)[0], 1e-3);
      EXPECT_NEAR((*ia)[1], (*ib)[1], 1e-3);
      ++perLens[static_cast<int>((*ia)[2] + 0.5f)];
    }
    if (count == 21) {
      EXPECT_EQ(perLens, std::vector<int>({28, 28}));
    }
  }
}

TEST(MarkerMatcher, NoViewsNoCorrespondences) {
  vlm::MarkerMatcher0 matcher;
  matcher.setOffset(SameLenses(2));
  std::vector<cv::Mat> views, masks;
  matcher.addImage(views, masks);
  std::list<cv::Vec3f> a(1), b(1);
  matcher.getMatchPoints(a, b);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

TEST(MarkerMatcher, DetectorFailureReachesTheCaller) {
  vlm::MarkerMatcher0 matcher;
  matcher.setOffset(SameLenses(3));
  // Float views are refused by the detector in their workers.
  std::vector<cv::Mat> views(3, cv::Mat(800, 1200, CV_32FC3, cv::Scalar::all(0.5)));
  std::vector<cv::Mat> masks(3);
  EXPECT_THROW(matcher.addImage(views, masks), cv::Exception);
}

}  // namespace
