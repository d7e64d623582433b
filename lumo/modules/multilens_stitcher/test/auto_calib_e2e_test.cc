// The whole calibration on six lens images rendered from a textured sphere through a known
// calibration, started from a perturbed one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auto_calib_rig.h"
#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"

namespace {

using auto_calib_rig::Rig;

// Runs the full calibration against a known answer. The suite builds a true rig, a perturbed copy
// of it and six images rendered from the true one, once, and the tests share them. Each test takes
// a new calibrator that has read the perturbed rig as offset text, hands it the images through
// addImage and judges the result against the truth or against the values it started from. Two of
// the tests switch off refinements before addImage. Fixed seeds go into the rig, the perturbation,
// the images and the calibrator.
class AutoCalibEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    truth_ = new Rig(auto_calib_rig::MakeTruthRig(21));
    start_ = new Rig(auto_calib_rig::Perturb(*truth_, 22, 5.0, 1.0));
    images_ = new std::vector<cv::Mat>(auto_calib_rig::RenderLensImages(*truth_, 23));
  }
  static void TearDownTestSuite() {
    delete truth_;
    delete start_;
    delete images_;
  }

  // Builds a new calibrator per test because addImage rewrites its records and status, which would
  // leak into the next test.
  std::unique_ptr<MultiCamAutoCalib> StartedCalibrator() {
    auto calib = std::make_unique<MultiCamAutoCalib>();
    calib->setRandomSeed(24);
    calib->initParams(auto_calib_rig::OffsetText(*start_), truth_->size.width,
                      truth_->size.height);
    return calib;
  }

  static Rig* truth_;
  static Rig* start_;
  static std::vector<cv::Mat>* images_;
};

Rig* AutoCalibEndToEnd::truth_ = nullptr;
Rig* AutoCalibEndToEnd::start_ = nullptr;
std::vector<cv::Mat>* AutoCalibEndToEnd::images_ = nullptr;

TEST_F(AutoCalibEndToEnd, RecoversTheRingFromAPerturbedStart) {
  auto calib = StartedCalibrator();
  // The offset text carries the start (three decimals).
  ASSERT_EQ(calib->extrinsics.size(), 6u);
  EXPECT_LT(auto_calib_rig::RelativeRotationError(calib->extrinsics, start_->extrinsics), 0.01);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(calib->intrinsics[k].cx, start_->intrinsics[k].cx, 1e-3);

  calib->addImage(*images_);
  std::string text;
  // 100 is what getOffset returns after a successful run, paired with status 0; a calibrator that
  // fell back to its default ring returns 0.
  EXPECT_EQ(calib->getOffset(text, vlm::OFFSETTYPE(0)), 100);
  EXPECT_EQ(calib->status, 0);
  EXPECT_EQ(text.substr(text.size() - 2), "_7");

  const double before = auto_calib_rig::RelativeRotationError(start_->extrinsics, truth_->extrinsics);
  const double after = auto_calib_rig::RelativeRotationError(calib->extrinsics, truth_->extrinsics);
  EXPECT_LT(after, before);
  EXPECT_LT(after, 0.25) << "before " << before;
  // The centre distances are summed over the six lenses, so a single lens may end further off as
  // long as the total shrinks.
  double centreBefore = 0;
  double centreAfter = 0;
  for (int k = 0; k < 6; ++k) {
    centreBefore += std::hypot(start_->intrinsics[k].cx - truth_->intrinsics[k].cx,
                               start_->intrinsics[k].cy - truth_->intrinsics[k].cy);
    centreAfter += std::hypot(calib->intrinsics[k].cx - truth_->intrinsics[k].cx,
                              calib->intrinsics[k].cy - truth_->intrinsics[k].cy);
  }
  EXPECT_LT(centreAfter, centreBefore);
  RecordProperty("rotation_error_before_deg", std::to_string(before));
  RecordProperty("rotation_error_after_deg", std::to_string(after));
}

TEST_F(AutoCalibEndToEnd, NothingToRefinePassesOutOfAddImage) {
  auto calib = StartedCalibrator();
  calib->refineCenter = false;
  calib->refineRadius = false;
  calib->refineRotation = false;
  // Copied before addImage so that the loop below can show the rotations untouched: this exception
  // leaves addImage without the reset that failed matching brings.
  const std::vector<tagExtrincParams<float>> before = calib->extrinsics;
  try {
    calib->addImage(*images_);
    ADD_FAILURE() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -5);
    EXPECT_EQ(e.err, "At least one parameters should be refined.");
  }
  EXPECT_EQ(calib->status, -1);
  for (int k = 0; k < 6; ++k) {  // no default ring
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(calib->extrinsics[k].rotationVector[j], before[k].rotationVector[j]);
    }
  }
}

TEST_F(AutoCalibEndToEnd, RadiiOnlyRunKeepsCentresAndRelativeRotations) {
  auto calib = StartedCalibrator();
  calib->refineCenter = false;
  calib->refineRotation = false;
  const auto intrinsics = calib->intrinsics;
  const auto extrinsics = calib->extrinsics;
  calib->addImage(*images_);
  ASSERT_EQ(calib->status, 0);
  for (int k = 0; k < 6; ++k) {
    // Exact comparison is meant: parameters excluded from the refinement must keep their values,
    // while the radius has to move.
    EXPECT_EQ(calib->intrinsics[k].cx, intrinsics[k].cx);
    EXPECT_EQ(calib->intrinsics[k].cy, intrinsics[k].cy);
    EXPECT_NE(calib->intrinsics[k].radius, intrinsics[k].radius);
  }
  // Lens 0 at zero, the others relative to it, and no alignment afterwards.
  EXPECT_LT(cv::norm(cv::Vec3f(calib->extrinsics[0].rotationVector)), 1e-5);
  EXPECT_LT(auto_calib_rig::RelativeRotationError(calib->extrinsics, extrinsics), 1e-3);
}

}  // namespace
