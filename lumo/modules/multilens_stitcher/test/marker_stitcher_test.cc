// The marker stitcher: cube maps and masks per lens, failures of the view sampling, the
// stitcher's hand-over to the optimiser.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "marker_rig.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerMatcher.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"

namespace {

// The search resumes one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MarkerStitcherTest : public testing::Test {
 protected:
  // One stitcher is initialised for the whole suite and shared by the tests. A test may overwrite
  // its match lists, as the image test does, but must leave its maps and masks alone, because
  // others read them.
  static void SetUpTestSuite() {
    rig_ = new auto_calib_rig::Rig(auto_calib_rig::MakeTruthRig(41));
    angles_ = new std::vector<cv::Vec3f>(marker_rig::RingAngles(42, 0.5f));
    stitcher_ = new vlm::MarkerStitcher();
    stitcher_->init(marker_rig::MakeOffset(*rig_, *angles_));
  }
  static void TearDownTestSuite() {
    delete stitcher_;
    delete angles_;
    delete rig_;
  }

  static auto_calib_rig::Rig* rig_;
  static std::vector<cv::Vec3f>* angles_;
  static vlm::MarkerStitcher* stitcher_;
};

// The pointers start null and are filled by SetUpTestSuite before the first test runs.
auto_calib_rig::Rig* MarkerStitcherTest::rig_ = nullptr;
std::vector<cv::Vec3f>* MarkerStitcherTest::angles_ = nullptr;
vlm::MarkerStitcher* MarkerStitcherTest::stitcher_ = nullptr;

TEST_F(MarkerStitcherTest, InitBuildsACubeMapAndMaskPerLens) {
  ASSERT_EQ(stitcher_->cubeMaps.size(), 6u);
  ASSERT_EQ(stitcher_->cubeMasks.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    const cv::Mat& map = stitcher_->cubeMaps[k];
    const cv::Mat& mask = stitcher_->cubeMasks[k];
    EXPECT_EQ(map.size(), cv::Size(1200, 800));
    EXPECT_EQ(map.type(), CV_32FC2);
    EXPECT_EQ(mask.size(), cv::Size(1200, 800));
    EXPECT_EQ(mask.type(), CV_8UC1);
    // A 200-degree lens sees more than half of the cube.
    EXPECT_GT(cv::countNonZero(mask), 1200 * 800 / 2) << k;
    double lo = 0, hi = 0;
    // reshape(1) lays both map coordinates out in one channel, so a single range check covers
    // them. They are normalised to 0 up to but not including 1, and pixels outside the mask have
    // to keep to that range too.
    cv::minMaxLoc(map.reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0);
    EXPECT_LT(hi, 1);
  }
}

TEST_F(MarkerStitcherTest, ViewRotationOfZeroAnglesIsAQuarterPitch) {
  vlm::Offset offset;
  // The offset holds angles for one lens only, so index 0 is valid and index 3 below is not.
  offset.setEuler({0}, {0}, {0});
  const cv::Mat R = vlm::markerViewRotation(offset, 0);
  // A turn of 90 degrees about y, the same matrix marker_rig::Rotation gives for zero angles.
  const cv::Matx33f expected(0, 0, 1, 0, 1, 0, -1, 0, 0);
  EXPECT_LT(cv::norm(cv::Mat(R) - cv::Mat(cv::Matx33f(expected))), 1e-6);
  // No angles for the lens: the identity.
  EXPECT_EQ(cv::norm(vlm::markerViewRotation(offset, 3) - cv::Mat::eye(3, 3, CV_32F)), 0);
}

TEST_F(MarkerStitcherTest, UnusableImagesAreLoggedOnceAndKeepTheMatches) {
  const std::list<cv::Vec3f> kept = {{1, 2, 0}};
  struct Case {
    const char* name;
    std::vector<cv::Mat> images;
  };
  const std::vector<Case> cases = {
      {"float images", std::vector<cv::Mat>(6, cv::Mat(960, 960, CV_32FC3, cv::Scalar::all(0)))},
      {"five images for six maps", std::vector<cv::Mat>(5, cv::Mat(960, 960, CV_8UC3))},
      {"seven images for six maps", std::vector<cv::Mat>(7, cv::Mat(960, 960, CV_8UC3))},
  };
  for (const Case& c : cases) {
    // One known match is planted in both lists before each call, so a list that was cleared or
    // extended on the way to the failure would no longer equal it.
    stitcher_->matchPointsA = kept;
    stitcher_->matchPointsB = kept;
    // Each case is passed as a single set of images; the fixture's stitcher has six maps to check
    // it against.
    std::vector<std::vector<cv::Mat>> sets = {c.images};
    testing::internal::CaptureStderr();
    stitcher_->setImages(sets);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "lumo: error"), 1) << c.name << ": " << err;
    EXPECT_EQ(stitcher_->matchPointsA, kept) << c.name;
    EXPECT_TRUE(stitcher_->isValid());
  }
  // An empty list of sets is an error of its own and is also logged exactly once.
  std::vector<std::vector<cv::Mat>> none;
  testing::internal::CaptureStderr();
  stitcher_->setImages(none);
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "lumo: error"), 1);
}

// This stitcher never runs init(): the offset and matches are put in directly, since getOffset is
// the only step under test.
TEST_F(MarkerStitcherTest, FixSwitchesReachTheOptimiser) {
  // All three held and the distortion off: nothing moves, whatever the matches say.
  vlm::MarkerStitcher stitcher;
  stitcher.setFixedOption(true, true, true);
  // The start is up to 1 degree away from the angles the matches were made with, so a solve with
  // free rotations would have a reason to move them. Unchanged angles therefore show that the
  // switches arrived.
  stitcher.offset = marker_rig::MakeOffset(*rig_, marker_rig::Perturb(*angles_, 43, 1.0f));
  marker_rig::MakeMarkers(*rig_, *angles_, 10, 44, stitcher.matchPointsA, stitcher.matchPointsB);
  vlm::Offset out;
  testing::internal::CaptureStdout();
  stitcher.getOffset(out);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(marker_rig::AnglesOf(out), marker_rig::AnglesOf(stitcher.offset));
  // The printed polynomial shows that the optimiser really ran, so the unchanged angles are not
  // the result of an early return.
  EXPECT_NE(printed.find("coeffs:"), std::string::npos);
}

}  // namespace
