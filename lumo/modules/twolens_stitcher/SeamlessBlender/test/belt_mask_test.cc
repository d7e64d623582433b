// Belt valid-region masks: validity, erosion, the lens-type regions, the fisheye-mask cut, the
// cold shoe and the merge.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderTestPeer;
using Peer = SeamlessBlenderTestPeer;

// Hands out fisheye masks of one value and notes the mask angle asked for.
class MaskStub : public SeamlessBlenderNV12 {
 public:
  // Replaces the real lens masks by constant ones, so a test decides through value whether the cut
  // clears its rows (0) or keeps them (1). An empty angles list afterwards means the cut was never
  // asked for.
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float,
                        float maskAngle) override {
    angles.push_back(maskAngle);
    masks.assign(2, cv::Mat());
    masks[0] = cv::Mat(height, width, CV_32F, cv::Scalar(value));
    masks[1] = cv::Mat(height, width, CV_32F, cv::Scalar(value));
  }
  float value = 0.0f;
  std::vector<float> angles;
};

// A blender with a whole default belt of valid positions, lens type `type`.
struct Belt {
  // Sets by hand the state the mask code works from instead of running init. The positions are all
  // valid, so zeros in a mask come from the rule under test.
  explicit Belt(int type, int rows = 3240, int cols = 180) : p(b) {
    p.lensType() = {type, type};
    p.flowRect() = cv::Rect(0, 0, cols, rows);
    p.beltHeight() = rows;
    p.beltWidth() = cols;
    p.leftFisheye2LineMap() = cv::Mat(rows, cols, CV_32FC2, cv::Scalar(0.25f, 0.5f));
    p.rightFisheye2LineMap() = cv::Mat(rows, cols, CV_32FC2, cv::Scalar(0.75f, 0.5f));
  }
  void run(std::vector<cv::Mat>& masks, bool merge, bool erode) {
    b.calcLineImageMask(p.leftFisheye2LineMap(), p.rightFisheye2LineMap(), masks, merge, erode);
  }
  // b must stay declared before p: members are built in declaration order, and p is constructed
  // from b.
  MaskStub b;
  Peer p;
};

int zerosIn(const cv::Mat& m, const cv::Rect& r) { return r.area() - cv::countNonZero(m(r)); }

TEST(BeltMask, Validity) {
  // A coordinate is valid above 0 and up to and including 1, so exactly 1 passes while 0 and
  // 1.0001 fail. Both coordinates are tried at their limits, one case per column.
  struct Case {
    cv::Vec2f p;
    bool valid;
  } cases[] = {{{0.5f, 1.0f}, true},     {{1.0f, 0.5f}, true}, {{0.0f, 0.5f}, false},
               {{1.0001f, 0.5f}, false}, {{-20, -20}, false},  {{0.5f, 0.0f}, false},
               {{0.5f, 1.0001f}, false}};
  Belt belt(14, 1, 7);
  cv::Mat left(1, 7, CV_32FC2);
  for (int i = 0; i < 7; ++i) left.at<cv::Vec2f>(0, i) = cases[i].p;
  std::vector<cv::Mat> masks;
  belt.b.calcLineImageMask(left, belt.p.rightFisheye2LineMap(), masks, false, false);
  ASSERT_EQ(masks.size(), 2u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(masks[0].at<uchar>(0, i), cases[i].valid ? 255 : 0) << i;
    EXPECT_EQ(masks[1].at<uchar>(0, i), 255);
  }
}

TEST(BeltMask, ErosionClearsTheSquareAndKeepsTheEdge) {
  Belt belt(14, 40, 40);
  belt.p.leftFisheye2LineMap().at<cv::Vec2f>(20, 20) = {-20, -20};
  std::vector<cv::Mat> masks;
  belt.run(masks, false, true);
  // One bad position clears 4 pixels to each side, a 9 by 9 square from 16 to 24. Finding 81 zeros
  // in the whole mask and again in that square proves that nothing else was cleared.
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(0, 0, 40, 40)), 81);
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(16, 16, 9, 9)), 81);
  EXPECT_EQ(cv::countNonZero(masks[1]), 1600);  // the image edge does not erode
}

TEST(BeltMask, NarrowStripOfLensType52) {
  Belt belt(52);
  std::vector<cv::Mat> masks;
  belt.run(masks, true, false);
  // Merged masks share one buffer, so checking the first covers both. The strip keeps 82 of 180
  // columns, with 49 cleared on either side.
  EXPECT_EQ(masks[0].data, masks[1].data);
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(0, 0, 49, 3240)), 49 * 3240);
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(131, 0, 49, 3240)), 49 * 3240);
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(49, 0, 82, 3240)), 0);
}

TEST(BeltMask, SideRegionOfLensType33) {
  Belt belt(33);
  std::vector<cv::Mat> masks;
  belt.run(masks, false, false);
  // Rows follow from degrees at 3240 rows per 400 degrees from -200: 40 degrees is row 1944 and
  // 152 degrees row 2851, hence 907 rows. The 58 columns lie at opposite edges in the two masks
  // because the lenses face each other across the belt.
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(122, 1944, 58, 907)), 58 * 907);
  EXPECT_EQ(zerosIn(masks[1], cv::Rect(0, 1944, 58, 907)), 58 * 907);
  EXPECT_EQ(zerosIn(masks[0], cv::Rect(0, 0, 180, 3240)), 58 * 907);
  EXPECT_EQ(zerosIn(masks[1], cv::Rect(0, 0, 180, 3240)), 58 * 907);
  // Any one of these three flags switches the side region off.
  for (int flag = 0; flag < 3; ++flag) {
    Belt other(33);
    if (flag == 0) other.p.standUpFlag() = true;
    if (flag == 1) other.p.droneFlag() = true;
    if (flag == 2) other.p.kessaMaskFlag() = true;
    other.b.value = 1.0f;  // the Kessa mask's fisheye cut keeps everything here
    other.run(masks, false, false);
    EXPECT_EQ(cv::countNonZero(masks[1]), 180 * 3240) << flag;
  }
}

TEST(BeltMask, RegionsOutsideTheMaskAreClipped) {
  // Lens 33 with the range moved (bullet time) and a flow rectangle wider than the belt; a
  // strip wider than the flow rectangle.
  Belt shifted(33, 3240, 64);
  // With the range starting at -380, 40 degrees falls on row (40 + 380) * 3240 / 400 = 3402, past
  // the last row. The region must be clipped away instead of indexing outside the mask.
  shifted.p.beltStartAngle() = -380.0f;
  shifted.p.beltEndAngle() = 20.0f;
  shifted.p.flowRect() = cv::Rect(0, 0, 180, 3240);
  std::vector<cv::Mat> masks;
  shifted.run(masks, false, false);
  EXPECT_EQ(cv::countNonZero(masks[0]), 64 * 3240);  // 40 ... 152 degrees lie past the belt
  Belt wide(77, 3240, 100);
  wide.b.value = 1.0f;
  wide.run(masks, true, false);
  EXPECT_EQ(cv::countNonZero(masks[0]), 100 * 3240);
}

TEST(BeltMask, FisheyeMaskCutByLensType) {
  struct Case {
    int type;
    bool kessa, bullet;
    float angle;
    // Row ranges the cut applies to. At 8.1 rows per degree, 0 to 648 is -200 to -120 degrees and
    // 2592 to 3240 is 120 to 200; the Kessa case widens both to 80 degrees from the middle, and
    // bullet time cuts -60 to 60 instead.
    std::vector<cv::Vec2i> rows;
  } cases[] = {
      {77, false, false, 96.0f, {{0, 648}, {2592, 3240}}},
      {71, false, false, -1.0f, {{0, 648}, {2592, 3240}}},
      {14, true, false, -1.0f, {{0, 972}, {2268, 3240}}},
      {19, false, true, -1.0f, {{1134, 2106}}},
      {14, false, false, 0.0f, {}},
  };
  for (const Case& k : cases) {
    Belt belt(k.type);
    belt.p.kessaMaskFlag() = k.kessa;
    belt.p.bulletTimeVideoFlag() = k.bullet;
    std::vector<cv::Mat> masks;
    belt.run(masks, false, false);
    if (k.rows.empty()) {
      EXPECT_TRUE(belt.b.angles.empty());
      continue;
    }
    ASSERT_EQ(belt.b.angles.size(), 1u) << k.type;
    EXPECT_EQ(belt.b.angles[0], k.angle) << k.type;
    int cleared = 0;
    for (const cv::Vec2i& r : k.rows) {
      EXPECT_EQ(cv::countNonZero(masks[1].rowRange(r[0], r[1])), 0) << k.type;
      cleared += r[1] - r[0];
    }
    // The rows outside the listed ranges must be fully kept, so the cut may not spill over.
    EXPECT_EQ(cv::countNonZero(masks[1]), (3240 - cleared) * 180) << k.type;
  }
  // A lookup mask of ones leaves the belt as it is.
  Belt kept(77);
  kept.b.value = 1.0f;
  std::vector<cv::Mat> masks;
  kept.run(masks, false, false);
  EXPECT_EQ(cv::countNonZero(masks[1]), 180 * 3240);
}

TEST(BeltMask, ColdShoeAndMerge) {
  Belt belt(77);
  belt.b.value = 1.0f;
  belt.p.coldShoeFlag() = 2;
  std::vector<cv::Mat> masks;
  belt.run(masks, false, false);
  const float d = 400.0f / 3240;
  // 122 degrees gives row 2608 and 180 degrees about row 3078, counted from the belt's start at
  // -200.
  const int r0 = static_cast<int>((122 + 200) / d), r1 = static_cast<int>((180 + 200) / d);
  EXPECT_EQ(cv::countNonZero(masks[0].rowRange(r0, r1)), 0);
  EXPECT_EQ(cv::countNonZero(masks[1]), 180 * 3240);  // only the first mask is cut
  EXPECT_NE(masks[0].data, masks[1].data);
  // Merging carries the cut of the first mask over to the second.
  belt.run(masks, true, false);
  EXPECT_EQ(masks[0].data, masks[1].data);
  EXPECT_EQ(cv::countNonZero(masks[1].rowRange(r0, r1)), 0);
}

TEST(BeltMask, CameraBottomRowsWhenAsked) {
  Belt belt(14);
  belt.p.camBottomFlag() = true;
  std::vector<cv::Mat> masks;
  belt.run(masks, false, false);
  const float d = 400.0f / 3240;
  // 10 to 30 degrees from the start of the belt, about rows 81 to 243.
  EXPECT_EQ(cv::countNonZero(masks[0].rowRange(static_cast<int>(10 / d), static_cast<int>(30 / d))),
            0);
  // The drone flag overrides the bottom cut. The same vector is reused, so the masks must be
  // rebuilt and not keep the rows cleared by the first run.
  belt.p.droneFlag() = true;
  belt.run(masks, false, false);
  EXPECT_EQ(cv::countNonZero(masks[0]), 180 * 3240);
}

}  // namespace
