// The stabiliser set-up: bias correction, the fed batch, the rotation by filter type, the VR180
// viewport filter, and the one-sample levelling of a photo.
#include "stitch/ostra_stabilizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stabilizer/footage/footage_viewport_filter.h"
#include "stitch/ostra_gyro_leveling.h"

namespace {

using vlm::Stabilizer::FILTERTYPE;
using vlm::Stabilizer::GYROTYPE;

// Level samples 0.01 s apart, at rest: acc (0, 0, 1).
void Fill(OstraStabilizer& s, size_t count, double t0 = 0.0) {
  for (size_t i = 0; i < count; ++i) {
    auto g = std::make_shared<vlm::Stabilizer::GyroData>();
    g->time = t0 + 0.01 * static_cast<double>(i);
    g->acc = Eigen::Vector3d(0, 0, 1);
    g->gyro = Eigen::Vector3d(0, 0, 0.1);
    s.gyroManager->items.push_back(g);
  }
  s.gyroManager->windowBegin = 0;
  s.gyroManager->windowEnd = count;
}

TEST(OstraStabilizerSetUp, BiasCorrectionByCalibration) {
  struct Case {
    Eigen::Vector3d calibration;
    int type;
    bool correct;
    Eigen::Vector3d acc;  // of every sample afterwards
  } cases[] = {
      {{0, 0, 1}, 24, true, {0, 0, 1}},
      {{0, 0, 0}, 24, true, {-1, 0, 1}},             // axis x, sign -1: bias (1, 0, 0)
      {{0.5, -0.5, 0.2}, 24, true, {0.5, 0.5, 0.8}},  // bias (-0.5, -0.5, 0.2)
      {{0, 0, 0}, 3, true, {0, 0, 1}},               // type 3: none
      {{0, 0, 0}, 24, false, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    OstraStabilizer s(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(6));
    Fill(s, 40);
    s.gyroManager->windowBegin = 20;
    s.gyroManager->windowEnd = 30;  // the whole list is corrected, not only the window
    EXPECT_TRUE(s.feedGyroWindow(c.calibration, static_cast<GYROTYPE>(c.type), c.correct));
    for (const auto& g : s.gyroManager->items) {
      EXPECT_NEAR((g->acc - c.acc).norm(), 0.0, 1e-12) << c.calibration.transpose();
    }
  }
}

TEST(OstraStabilizerSetUp, FedBatchStartsTenSamplesBeforeTheWindow) {
  struct Case {
    size_t begin, end;
    bool fed;
    double oldest;
  } cases[] = {
      // The stabiliser caches orientations from the second sample of a batch on.
      {5, 100, true, 0.01},  // within the first 10 samples: from the first one
      {50, 100, true, 0.41},
      {100, 100, false, 0},  // windowBegin at the end of the list
      {30, 10, false, 0},    // nothing between from and to
  };
  for (const Case& c : cases) {
    OstraStabilizer s(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(6));
    Fill(s, 100);
    s.gyroManager->windowBegin = c.begin;
    s.gyroManager->windowEnd = c.end;
    EXPECT_EQ(s.feedGyroWindow(Eigen::Vector3d::Zero(), static_cast<GYROTYPE>(24), false), c.fed);
    if (c.fed) {
      EXPECT_NEAR(s.gyroStabilizer->getAheadTimestamp(), c.oldest, 1e-9) << c.begin;
    }
  }
  OstraStabilizer empty(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(6));
  EXPECT_FALSE(empty.feedGyroWindow(Eigen::Vector3d::Zero(), static_cast<GYROTYPE>(24), false));
}

TEST(OstraStabilizerSetUp, LevelRotationTurnsCalibrationDown) {
  for (int type : {3, 24, 25}) {
    OstraStabilizer s(static_cast<GYROTYPE>(type), static_cast<FILTERTYPE>(6));
    vlm::Stabilizer::GyroData up;
    up.acc = Eigen::Vector3d(0, 0, 1);
    vlm::AlignAxes(up, static_cast<GYROTYPE>(type));
    EXPECT_NEAR((s.levelRotation * up.acc - Eigen::Vector3d(0, 0, -1)).norm(), 0, 1e-12) << type;
  }
}

TEST(OstraStabilizerSetUp, RotationByFilterType) {
  OstraStabilizer ekf(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(4));
  Fill(ekf, 300);
  ASSERT_TRUE(ekf.feedGyroWindow(Eigen::Vector3d::Zero(), static_cast<GYROTYPE>(24), false));
  const Eigen::Matrix3d r0 = ekf.getRotation(0.0);
  EXPECT_TRUE(r0.isApprox(ekf.getRotation(1.5), 0.0) || r0 == ekf.getRotation(1.5));
  EXPECT_NEAR((r0 * r0.transpose() - Eigen::Matrix3d::Identity()).norm(), 0, 1e-9);

  // The smoothed path follows the turning camera (0.1 rad/s about z).
  for (int filter : {6, 5, 9}) {
    OstraStabilizer smooth(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(filter));
    Fill(smooth, 300);
    ASSERT_TRUE(smooth.feedGyroWindow(Eigen::Vector3d::Zero(), static_cast<GYROTYPE>(24), false));
    const Eigen::Matrix3d a = smooth.getRotation(0.5), b = smooth.getRotation(2.5);
    EXPECT_GT((a - b).norm(), 1e-3) << filter;
  }
}

TEST(OstraStabilizerSetUp, ViewportFilterOfTheVr180Mode) {
  OstraStabilizer s(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(6));
  Fill(s, 200);
  ASSERT_TRUE(s.feedGyroWindow(Eigen::Vector3d::Zero(), static_cast<GYROTYPE>(24), false));
  s.prepareViewportFilter(0.0);
  auto* viewport = dynamic_cast<vlm::FootageViewportFilter_FIR*>(s.viewportFilter.get());
  ASSERT_NE(viewport, nullptr);
  EXPECT_NEAR((viewport->centerViewPort_ -
               Eigen::Vector3d(-std::cos(M_PI / 6), -std::sin(M_PI / 6), 0)).norm(),
              0, 1e-12);
  EXPECT_EQ(viewport->stabType_, vlm::Stabilizer::kZDirectional);
  // 0 .. 1.99 s every 0.025 s.
  EXPECT_EQ(viewport->feedTimes_.size(), 80u);
  const auto kept = s.viewportFilter;
  s.prepareViewportFilter(0.0);
  EXPECT_EQ(s.viewportFilter, kept);
  s.prepareViewportFilter(0.5);
  EXPECT_NE(s.viewportFilter, kept);
  EXPECT_EQ(s.viewportYaw, 0.5);

  // Time stamps spanning more than a day (or not finite) build no filter.
  for (double last : {100000.0, std::numeric_limits<double>::infinity()}) {
    OstraStabilizer far(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(6));
    Fill(far, 2);
    far.gyroManager->items.back()->time = last;
    testing::internal::CaptureStderr();
    far.prepareViewportFilter(0.0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(far.viewportFilter, nullptr) << last;
    EXPECT_NE(log.find("no viewport filter"), std::string::npos) << log;
  }
}

TEST(GyroLevelingTest, LevelRecordGivesTurnTimesPrediction) {
  auto g = std::make_shared<vlm::ostra::GyroData>();
  *g = vlm::ostra::GyroData{0, 0, 0, 0, 0, 1, 0, 0, 1};
  GyroLeveling leveling(g, static_cast<FILTERTYPE>(6));
  leveling.setGravityCalibration(0, 0, 1);
  EXPECT_TRUE(leveling.calibrationRotation.isApprox(Eigen::Matrix3d::Identity(), 1e-12));

  vlm::Stabilizer::GyroStabilizer s(static_cast<GYROTYPE>(3), static_cast<FILTERTYPE>(6),
                                    static_cast<vlm::Stabilizer::VIDEOMODE>(1));
  vlm::Stabilizer::GyroData sample;
  sample.acc = Eigen::Vector3d(0, 0, 1);
  for (int fed = 0; fed < 3 && s.inputGyroData(sample) == 1; ++fed) {
  }
  Eigen::Matrix3d p = Eigen::Matrix3d::Identity();
  s.getPredictedMatrix(&p, 0.0);
  EXPECT_TRUE(leveling.getLevelingMatrix().isApprox(PreviewYawTurn() * p, 1e-12));

  // The record reaches the orientation filter through the stabiliser's three-sample spike
  // window: a tilted accelerometer tilts the prediction of a filter that starts from it.
  auto tilted = std::make_shared<vlm::ostra::GyroData>();
  *tilted = vlm::ostra::GyroData{0, 0, 0, 0, std::sin(0.2), std::cos(0.2), 0, 0, 1};
  GyroLeveling akf(tilted, static_cast<FILTERTYPE>(8));
  const Eigen::Matrix3d level = akf.getLevelingMatrix();
  EXPECT_NEAR(std::acos(std::min(1.0, level(2, 2))), 0.2, 1e-3);

  // A tilted calibration turns (0, 0, 1) onto itself.
  leveling.setGravityCalibration(0, 1, 1);
  EXPECT_NEAR((leveling.calibrationRotation * Eigen::Vector3d(0, 0, 1) -
               Eigen::Vector3d(0, 1, 1).normalized()).norm(),
              0, 1e-12);
}

}  // namespace
