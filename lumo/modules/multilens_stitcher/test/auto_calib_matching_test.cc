// The overlap matching: unfolded views, the centre mask, detection masks and mutual ratio
// matching, the entry numbering of the two views, and the per-pair RANSAC screening and thinning.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <vector>

#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"
#include "multilens_stitcher/AutoCalib/overlap_matching.h"

namespace {

// Tests the matching steps one by one, from the unfolded view of a lens to the pairs that survive
// screening. Lens pixels are remapped into a view, keypoints are detected under a mask and matched
// between lens pairs, and the matches of the negative and positive views are merged into one
// numbering. Matches with zero rays are then rejected, and RANSAC keeps a limited number of
// inliers per pair. A fake detector and synthetic rays feed these steps, so the expected counts
// can be worked out by hand.
constexpr double kPi = 3.14159265358979323846;

TEST(AutoCalibUnfold, MapSizeCornersAndCentre) {
  tagFisheyeIntrincParams<float> lens(40, 7);
  lens.cx = 480;
  lens.cy = 470;
  lens.radius = 460;
  FisheyeCamera<float> fisheye(lens);
  EquidistFisheyeCamera<float> view = UnfoldViewCamera();
  // The negative view of a lens without rotation looks along the lens's -x.
  cv::Mat R = MultiCamAutoCalib::turnQuarterAboutY(cv::Mat::eye(3, 3, CV_32F), true);
  cv::Mat map;
  BuildUnfoldTopMap(map, fisheye, view, R);
  // The map has one entry per view pixel and holds the lens pixel to read there, with (-1, -1)
  // where the lens has none. Its side of 565 puts the centre at 564 / 2 = 282.
  ASSERT_EQ(map.rows, 565);
  ASSERT_EQ(map.cols, 565);
  ASSERT_EQ(map.type(), CV_32FC2);
  // A corner is about 282 * 1.414 = 399 pixels from the centre, outside the circle of radius 282
  // that fits into the map.
  for (const cv::Point corner : {cv::Point(0, 0), cv::Point(564, 0), cv::Point(0, 564),
                                 cv::Point(564, 564)}) {
    EXPECT_EQ(map.at<cv::Vec2f>(corner), cv::Vec2f(-1, -1)) << corner;
  }
  // The centre shows the lens ray (-1, 0, 0): 90 degrees off the axis, left of the centre.
  const cv::Vec2f centre = map.at<cv::Vec2f>(282, 282);
  cv::Point2f expected;
  fisheye.projection(cv::Point3f(-1, 0, 0), expected);
  EXPECT_NEAR(centre[0], expected.x, 2.0);
  EXPECT_NEAR(centre[1], expected.y, 2.0);
  EXPECT_LT(centre[0], lens.cx);
  // The view's +x edge looks along the lens axis; its -x edge behind the lens (beyond 100
  // degrees), where no lens pixel exists.
  const cv::Vec2f axis = map.at<cv::Vec2f>(282, 564);
  EXPECT_NEAR(axis[0], lens.cx, 3.0);
  EXPECT_NEAR(axis[1], lens.cy, 3.0);
  EXPECT_EQ(map.at<cv::Vec2f>(282, 0), cv::Vec2f(-1, -1));
  // A map of the right size and type is reused.
  const uchar* data = map.data;
  BuildUnfoldTopMap(map, fisheye, view, R);
  EXPECT_EQ(map.data, data);
}

TEST(AutoCalibUnfold, CentreMaskRadius) {
  const cv::Mat mask = BuildCentreMask(565);
  ASSERT_EQ(mask.size(), cv::Size(565, 565));
  // The table brackets the edge of the blocked disc between 112 and 116 pixels and leaves its
  // exact pixel open. Distance 282 reaches the last column, 564, and the first row, 0.
  const struct {
    int distance;
    uchar value;
  } cases[] = {{0, 0}, {100, 0}, {112, 0}, {116, 255}, {200, 255}, {282, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(mask.at<uchar>(282, 282 + c.distance), c.value) << c.distance;
    EXPECT_EQ(mask.at<uchar>(282 - c.distance, 282), c.value) << c.distance;
  }
  EXPECT_EQ(mask.at<uchar>(0, 0), 255);
}

// A detector that hands out fixed keypoints and descriptors, chosen by the image's first pixel,
// and records the detection masks it was given.
class FakeDetector : public cv::Feature2D {
 public:
  std::map<int, std::vector<cv::KeyPoint>> keypoints;
  std::map<int, cv::Mat> descriptors;
  std::vector<cv::Mat> masks;

  // Answers the two-step use of a detector: the call without provided keypoints records the mask
  // and returns keypoints but no descriptors; the call with them returns the stored descriptors
  // and ignores the keypoints. The stored rows must therefore match the stored keypoints in number
  // and order.
  void detectAndCompute(cv::InputArray image, cv::InputArray mask,
                        std::vector<cv::KeyPoint>& kps, cv::OutputArray desc,
                        bool useProvided) override {
    const int id = image.getMat().at<uchar>(0, 0);
    if (!useProvided) {
      masks.push_back(mask.getMat().clone());
      kps = keypoints[id];
      return;
    }
    descriptors[id].copyTo(desc);
  }
  int descriptorSize() const override { return 2; }
  int descriptorType() const override { return CV_32F; }
  int defaultNorm() const override { return cv::NORM_L2; }
};

cv::Mat IdImage(int id) {
  cv::Mat image(40, 40, CV_8UC1, cv::Scalar(50));
  image.at<uchar>(0, 0) = static_cast<uchar>(id);
  return image;
}

cv::Mat Descriptors(const std::vector<cv::Vec2f>& rows) {
  cv::Mat d(static_cast<int>(rows.size()), 2, CV_32F);
  for (int r = 0; r < d.rows; ++r) {
    d.at<float>(r, 0) = rows[r][0];
    d.at<float>(r, 1) = rows[r][1];
  }
  return d;
}

TEST(AutoCalibFeatureMatching, RatioAndMutualTests) {
  // Image 0's descriptors against image 1's: distances along x.
  const struct {
    const char* name;
    std::vector<cv::Vec2f> first;
    std::vector<cv::Vec2f> second;
    size_t expected;
  } cases[] = {
      {"single neighbour passes", {{0, 0}}, {{1, 0}}, 1},
      {"ratio 0.7 exactly fails (strict)", {{0, 0}}, {{0.7f, 0}, {-1, 0}}, 0},
      {"ratio below 0.7 passes", {{0, 0}}, {{0.69f, 0}, {-1, 0}}, 1},
      // The second image's best partner of its descriptor is another one of image 0.
      {"not mutual", {{0, 0}, {0.9f, 0}}, {{1, 0}, {5, 0}}, 1},
  };
  // With a confidence of 0.3 the best distance must be below 0.7 times the second best. In the
  // last row descriptor 0 passes forward with 1 against 5, but the second image's descriptor 0
  // prefers the one at 0.9, only 0.1 away, so that pair alone survives.
  for (const auto& c : cases) {
    auto detector = cv::makePtr<FakeDetector>();
    for (int id : {0, 1}) {
      const auto& rows = id == 0 ? c.first : c.second;
      detector->descriptors[id] = Descriptors(rows);
      for (size_t k = 0; k < rows.size(); ++k) {
        detector->keypoints[id].emplace_back(10.0f + k, 10.0f, 3.0f);
      }
    }
    std::vector<std::vector<cv::KeyPoint>> kps;
    std::vector<std::vector<cv::DMatch>> matches;
    detectAndMatchFeatures(detector, {IdImage(0), IdImage(1)}, kps, matches, cv::Mat(), 0.3f);
    ASSERT_EQ(matches.size(), 2u) << c.name;
    EXPECT_EQ(matches[0].size(), c.expected) << c.name;
    EXPECT_TRUE(matches[1].empty());
    for (const cv::DMatch& m : matches[0]) EXPECT_EQ(m.imgIdx, 1) << c.name;
  }
}

TEST(AutoCalibFeatureMatching, MatchRecordAndVisitedPairs) {
  auto detector = cv::makePtr<FakeDetector>();
  for (int id = 0; id < 6; ++id) {
    // Every image holds the same two descriptors, image k's shifted a little.
    detector->descriptors[id] = Descriptors({{0.01f * id, 0}, {10 + 0.02f * id, 10}});
    detector->keypoints[id] = {cv::KeyPoint(5, 5, 3), cv::KeyPoint(9, 9, 3)};
  }
  std::vector<cv::Mat> images;
  for (int id = 0; id < 6; ++id) images.push_back(IdImage(id));
  std::vector<std::vector<cv::KeyPoint>> kps;
  std::vector<std::vector<cv::DMatch>> matches(6);
  detectAndMatchFeatures(detector, images, kps, matches, cv::Mat(), 0.3f);
  std::set<std::pair<int, int>> pairs;
  for (int g = 0; g < 6; ++g) {
    for (const cv::DMatch& m : matches[g]) {
      pairs.insert({g, m.imgIdx});
      EXPECT_GT(m.imgIdx, g);
      EXPECT_EQ(m.queryIdx, m.trainIdx);
    }
  }
  // Twelve of the fifteen pairs: lenses one or two steps apart on the ring, counted round the end,
  // so 0-4 and 0-5 belong to it.
  const std::set<std::pair<int, int>> expected = {{0, 1}, {0, 2}, {0, 4}, {0, 5}, {1, 2},
                                                  {1, 3}, {1, 5}, {2, 3}, {2, 4}, {3, 4},
                                                  {3, 5}, {4, 5}};
  EXPECT_EQ(pairs, expected);  // opposite lenses 0-3, 1-4, 2-5 never
  // Distance: the mean of the forward and backward distances (equal here).
  EXPECT_NEAR(matches[0][0].distance, 0.01f, 1e-6);
}

TEST(AutoCalibFeatureMatching, DetectionMaskDropsBlackRimAndMaskedCentre) {
  auto detector = cv::makePtr<FakeDetector>();
  cv::Mat image(60, 60, CV_8UC3, cv::Scalar(0, 0, 0));
  image(cv::Rect(10, 10, 40, 40)).setTo(cv::Scalar(80, 90, 100));
  cv::Mat mask(60, 60, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(25, 25, 10, 10)).setTo(0);
  std::vector<std::vector<cv::KeyPoint>> kps;
  std::vector<std::vector<cv::DMatch>> matches;
  for (bool withMask : {false, true}) {
    // One detector serves both rounds, so the mask of the first must go before the single mask of
    // the second can be checked.
    detector->masks.clear();
    detectAndMatchFeatures(detector, {image}, kps, matches, withMask ? mask : cv::Mat(), 0.3f);
    ASSERT_EQ(detector->masks.size(), 1u);
    const cv::Mat& m = detector->masks[0];
    EXPECT_EQ(m.at<uchar>(9, 30), 0);    // black
    // The bright square starts at row 10; rows 10 to 13 are dropped and row 14 is the first kept.
    EXPECT_EQ(m.at<uchar>(13, 30), 0);   // within the 4-pixel rim
    EXPECT_EQ(m.at<uchar>(14, 30), 255);
    EXPECT_EQ(m.at<uchar>(30, 30), withMask ? 0 : 255);
  }
}

TEST(AutoCalibMatchLists, PositiveEntriesFollowTheNegativeOnes) {
  const std::vector<int> negativeCounts = {3, 5, 0, 0, 0, 0};
  std::vector<std::vector<cv::DMatch>> negative(6);
  std::vector<std::vector<cv::DMatch>> positive(6);
  negative[0] = {cv::DMatch(2, 4, 1, 0.5f)};
  positive[0] = {cv::DMatch(0, 0, 1, 0.25f), cv::DMatch(1, 3, 2, 0.1f)};
  // Positive indices move up by the negative keypoint count of their own lens. Match (1, 3)
  // between lenses 0 and 2 becomes query 1 + 3 = 4 and train 3 + 0 = 3; the negative match keeps
  // (2, 4).
  const auto merged = MergeViewMatches(negativeCounts, negative, positive);
  ASSERT_EQ(merged[0].size(), 3u);
  EXPECT_EQ(merged[0][0].queryIdx, 2);
  EXPECT_EQ(merged[0][0].trainIdx, 4);
  EXPECT_EQ(merged[0][1].queryIdx, 3);  // first positive keypoint of lens 0
  EXPECT_EQ(merged[0][1].trainIdx, 5);  // first positive keypoint of lens 1
  EXPECT_EQ(merged[0][2].queryIdx, 4);
  EXPECT_EQ(merged[0][2].trainIdx, 3);  // lens 2 has no negative keypoints
  EXPECT_EQ(merged[0][2].imgIdx, 2);
}

TEST(AutoCalibMatchLists, ZeroRaysRejectTheirMatches) {
  std::vector<std::vector<cv::Point3f>> rays(6);
  rays[0] = {{0.5f, 0, 0.8f}, {0, 0, 0}};
  rays[1] = {{-0.3f, 0.1f, 0.9f}, {0, 0, 0}};
  std::vector<std::vector<cv::DMatch>> matches(6);
  matches[0] = {cv::DMatch(0, 0, 1, 0), cv::DMatch(1, 0, 1, 0), cv::DMatch(0, 1, 1, 0)};
  // Rejection marks a match with imgIdx -1 and leaves it in the list, so the other matches keep
  // their positions. A zero ray on either side is enough.
  RejectZeroRayMatches(rays, matches);
  EXPECT_EQ(matches[0][0].imgIdx, 1);
  EXPECT_EQ(matches[0][1].imgIdx, -1);  // zero query ray
  EXPECT_EQ(matches[0][2].imgIdx, -1);  // zero train ray
}

// Ray pairs for the screening: per lens pair, `inliers` pairs related by one rotation, in the
// negative (first ray x < 0) or positive half, and `outliers` unrelated pairs.
class PairBuilder {
 public:
  // Indexed by lens. A match in matches[i] points into rays[i] with queryIdx and into rays[imgIdx]
  // with trainIdx.
  std::vector<std::vector<cv::Point3f>> rays{6};
  std::vector<std::vector<cv::DMatch>> matches{6};

  void Add(int i, int j, int count, bool consistent, bool negativeHalf, const cv::Vec3f& rotation,
           float xLo = 0.2f, float xHi = 0.9f) {
    cv::Matx33f R;
    cv::Rodrigues(rotation, R);
    std::uniform_real_distribution<float> x(xLo, xHi);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int k = 0; k < count; ++k) {
      const float ax = negativeHalf ? -x(rng_) : x(rng_);
      cv::Vec3f a(ax, u(rng_), u(rng_));
      // Scales y so that the ray has unit length once z follows: x = 0.6 leaves 0.8 for y and z,
      // so a drawn (0.3, 0.4) becomes (0.48, 0.64). This step reads the drawn z, so z may be
      // replaced only afterwards.
      a[1] *= std::sqrt(1 - ax * ax) / std::sqrt(a[1] * a[1] + a[2] * a[2]);
      a[2] = std::copysign(std::sqrt(std::max(0.0f, 1 - ax * ax - a[1] * a[1])), a[2]);
      cv::Vec3f b = R.t() * a;  // R b = a
      // An outlier replaces only the second ray. The first keeps its sign of x, so the pair still
      // counts towards the half asked for.
      if (!consistent) {
        b = cv::Vec3f(u(rng_), u(rng_), u(rng_));
        b /= cv::norm(b);
      }
      // The sizes are the indices the two rays are about to get, so the match has to be added
      // before them.
      matches[i].emplace_back(static_cast<int>(rays[i].size()), static_cast<int>(rays[j].size()),
                              j, 0.0f);
      rays[i].push_back(cv::Point3f(a[0], a[1], a[2]));
      rays[j].push_back(cv::Point3f(b[0], b[1], b[2]));
    }
  }
  // Twelve good pairs for every ring neighbour but 0-1.
  void FillOtherNeighbours() {
    for (int i = 1; i < 6; ++i) Add(i, (i + 1) % 6 == 0 ? 5 : i + 1, 0, true, true, {});
    // These pairs have to pass, so that the result of the screening depends on pair 0-1. Twelve
    // inliers clear the minimum of ten.
    for (const auto& p : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}) {
      Add(p.first, p.second, 12, true, false, cv::Vec3f(1.0f, 0.02f, 0));
    }
  }
  int Kept(int i, int j) const {
    int n = 0;
    for (const cv::DMatch& m : matches[i]) n += m.imgIdx == j ? 1 : 0;
    return n;
  }

 private:
  std::mt19937 rng_{5};
};

std::function<int()> SeededDraw(uint32_t seed) {
  // Copies of the returned function must share one engine; an engine captured by value would be
  // duplicated and repeat its numbers. The mask keeps 31 bits, so the int is never negative.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine]() { return static_cast<int>((*engine)() & 0x7fffffff); };
}

TEST(AutoCalibPairScreening, ThinningByInlierCount) {
  // Ten inliers are the minimum and 25 the most that stay: 9 lose the pair altogether, 25 pass
  // whole and 26 are thinned to 25.
  const struct {
    int inliers;
    int kept;
    bool success;
  } cases[] = {{9, 0, false}, {10, 10, true}, {25, 25, true}, {26, 25, true}, {60, 25, true}};
  for (const auto& c : cases) {
    PairBuilder b;
    b.FillOtherNeighbours();
    b.Add(0, 1, c.inliers, true, true, cv::Vec3f(1.0f, 0, 0.01f), 0.1f, 0.95f);
    const bool success = ScreenMatchPairs(b.rays, b.matches, false, SeededDraw(1), 9u);
    EXPECT_EQ(b.Kept(0, 1), c.kept) << c.inliers;
    EXPECT_EQ(success, c.success) << c.inliers;
  }
}

TEST(AutoCalibPairScreening, ThinnedInliersSpreadOverTheBins) {
  std::vector<cv::Point3f> rays;
  std::vector<int> inliers;
  for (int k = 0; k < 80; ++k) {
    rays.emplace_back(-0.9f + 0.8f * k / 79.0f, 0.3f, 0.3f);
    inliers.push_back(k);
  }
  const std::vector<int> kept = ThinInliers(rays, inliers, SeededDraw(3));
  ASSERT_EQ(kept.size(), 25u);
  std::set<int> bins;
  std::set<int> unique(kept.begin(), kept.end());
  EXPECT_EQ(unique.size(), 25u);
  const float step = 0.8f / 9.0f;
  // x runs from -0.9 to -0.1 in nine steps of about 0.089, folded onto eight bins, so the ninth
  // step lands in bin 0. Each bin must supply at least one kept ray.
  for (int k : kept) bins.insert(static_cast<int>(std::floor((rays[k].x + 0.9f) / step)) % 8);
  EXPECT_EQ(bins.size(), 8u);
  // Equal x: everything in one bin, still 25 distinct ones.
  std::vector<cv::Point3f> flat(40, cv::Point3f(-0.5f, 0.1f, 0.8f));
  std::vector<int> all(40);
  for (int k = 0; k < 40; ++k) all[k] = k;
  const std::vector<int> flatKept = ThinInliers(flat, all, SeededDraw(4));
  EXPECT_EQ(std::set<int>(flatKept.begin(), flatKept.end()).size(), 25u);
  // Ten to 25 are kept as they are.
  const std::vector<int> few(all.begin(), all.begin() + 12);
  EXPECT_EQ(ThinInliers(flat, few, SeededDraw(4)), few);
}

TEST(AutoCalibPairScreening, SplitModeTable) {
  // Two halves related by different rotations: only the split attempt keeps both.
  const cv::Vec3f rotationA(1.0f, 0.0f, 0.02f);
  const cv::Vec3f rotationB(1.0f, 0.1f, -0.05f);
  const struct {
    const char* name;
    bool split;
    int negativeInliers;
    int negativeOutliers;
    int positiveInliers;
    int positiveOutliers;
    int kept;
  } cases[] = {
      {"halves 6 and 6", true, 6, 3, 6, 3, 12},
      {"halves 6 and 5: whole pair, too few", true, 6, 3, 5, 4, 0},
      {"split off: whole pair, too few", false, 6, 3, 6, 3, 0},
      {"half below 9 pairs: whole pair", true, 8, 0, 12, 0, 12},
  };
  // Row 1 has 6 + 3 = 9 pairs in each half and keeps 6 + 6. In row 2 the positive half has 5
  // inliers, and the whole pair, where one rotation explains about 6 of 18, stays below ten. In
  // row 4 the negative half has 8 pairs, so the whole pair is tried and the 12 inliers of
  // rotationB win over the other 8.
  for (const auto& c : cases) {
    PairBuilder b;
    b.FillOtherNeighbours();
    b.Add(0, 1, c.negativeInliers, true, true, rotationA);
    b.Add(0, 1, c.negativeOutliers, false, true, rotationA);
    b.Add(0, 1, c.positiveInliers, true, false, rotationB);
    b.Add(0, 1, c.positiveOutliers, false, false, rotationB);
    const bool success = ScreenMatchPairs(b.rays, b.matches, c.split, SeededDraw(2), 7u);
    EXPECT_EQ(b.Kept(0, 1), c.kept) << c.name;
    EXPECT_EQ(success, c.kept > 0) << c.name;
  }
}

TEST(AutoCalibPairScreening, FailedNeighboursAreLoggedAndOthersSilent) {
  PairBuilder b;
  b.FillOtherNeighbours();
  b.Add(0, 1, 12, true, true, cv::Vec3f(1.0f, 0, 0));
  b.Add(0, 2, 5, true, true, cv::Vec3f(2.0f, 0, 0));  // ring distance 2: fails silently
  testing::internal::CaptureStdout();
  // Pair 0-2 loses its five matches, yet the result stays true and nothing is logged, since
  // success asks for the direct ring neighbours.
  const bool success = ScreenMatchPairs(b.rays, b.matches, false, SeededDraw(2), 7u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(success);
  EXPECT_EQ(b.Kept(0, 2), 0);
  EXPECT_EQ(out.find("is not matched."), std::string::npos) << out;

  PairBuilder failing;
  failing.FillOtherNeighbours();
  failing.Add(0, 1, 5, true, true, cv::Vec3f(1.0f, 0, 0));
  failing.Add(0, 1, 7, false, true, cv::Vec3f(1.0f, 0, 0));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ScreenMatchPairs(failing.rays, failing.matches, false, SeededDraw(2), 7u));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("image: 0 and image:1 is not matched."), std::string::npos) << log;
  EXPECT_NE(log.find("<<<<<<<good match num: 5"), std::string::npos) << log;
  EXPECT_NE(log.find("<<<<<<<total match num: 12"), std::string::npos) << log;
}

TEST(AutoCalibMatching, UnusableImagesFailTheMatching) {
  const struct {
    const char* name;
    std::vector<cv::Mat> images;
  } cases[] = {
      {"five images", std::vector<cv::Mat>(5, cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(9)))},
      {"seven images", std::vector<cv::Mat>(7, cv::Mat(64, 64, CV_8UC1, cv::Scalar::all(9)))},
      {"an empty image", {cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat()}},
      {"16-bit images", std::vector<cv::Mat>(6, cv::Mat(64, 64, CV_16UC1, cv::Scalar::all(9)))},
      {"four channels", std::vector<cv::Mat>(6, cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(9)))},
  };
  for (const auto& c : cases) {
    MultiCamAutoCalib calib;
    calib.initParams(std::vector<float>(6, 0), std::vector<float>(6, 0),
                     std::vector<float>(6, 0), std::vector<int>(6, 64), std::vector<int>(6, 64),
                     std::vector<int>(6, 40), 7, vlm::PANO);
    calib.images = c.images;
    // Sizes 2 and 9 are wrong on purpose: both lists must come back with six entries even when
    // matching fails, so they can still be indexed by lens.
    std::vector<std::vector<cv::Point2f>> points(2);
    std::vector<std::vector<cv::DMatch>> matches(9);
    EXPECT_EQ(calib.detectAndMatchPoints(points, matches), -1) << c.name;
    EXPECT_EQ(points.size(), 6u);
    EXPECT_EQ(matches.size(), 6u);
  }
}

}  // namespace
