// The lens-version-10 calibration road through the facade: six lens images rendered from a
// textured sphere through a known calibration, refined from a perturbed offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marker_rig.h"
#include "multilens_stitcher/Stitcher/StitchManager.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"

namespace {

// Refines a perturbed six-lens calibration from rendered images and requires the angle error to
// more than halve. The true angles render the images, while the perturbed ones become an offset
// text. StitchManager takes that text first, because initParams creates the driver that the images
// then go to, and gives back the refined text at the end. Standard output is captured around both
// addImage and getOffset, since the timing line and the offset line are checked together.
TEST(StitcherEndToEnd, MarkerRefinementBringsThePerturbedOffsetCloser) {
  const auto_calib_rig::Rig rig = auto_calib_rig::MakeTruthRig(51);
  const std::vector<cv::Vec3f> truth = marker_rig::RingAngles(52, 1.0f);
  std::vector<cv::Mat> images =
      auto_calib_rig::RenderLensImages(marker_rig::WithAngles(rig, truth), 53);
  const std::vector<cv::Vec3f> start = marker_rig::Perturb(truth, 54, 1.5f);
  vlm::Offset startOffset = marker_rig::MakeOffset(rig, start);
  std::string text;
  ASSERT_TRUE(startOffset.getOffset(text));

  vlm::StitchManager manager;
  std::vector<int> widths(6, rig.size.width), heights(6, rig.size.height);
  manager.initParams(text, widths, heights);
  ASSERT_TRUE(manager.stitcherManager);
  EXPECT_FALSE(manager.autoCalib);
  std::vector<cv::Mat> given = images;
  testing::internal::CaptureStdout();
  manager.addImage(given);
  std::string result;
  EXPECT_EQ(manager.getOffset(result, vlm::OFFSETTYPE(0)), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("markerStitcher time:"), std::string::npos);
  // The printed offset has to be the very text that was returned, up to the line end.
  EXPECT_NE(printed.find("offset:" + result + "\n"), std::string::npos);

  vlm::Offset refined;
  refined.setOffset(result);
  const double before = marker_rig::RelativeError(start, truth);
  const double after = marker_rig::RelativeError(marker_rig::AnglesOf(refined), truth);
  RecordProperty("error_before_degrees", std::to_string(before));
  RecordProperty("error_after_degrees", std::to_string(after));
  // The bound is relative: a start error of 1.2 degrees passes only if the result is under 0.6.
  EXPECT_LT(after, before / 2) << before << " -> " << after;
  // The caller's images are untouched.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cv::norm(given[k], images[k], cv::NORM_INF), 0);
}

}  // namespace
