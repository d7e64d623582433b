// The driver's gyro methods over a recording back end: the set-up outcomes, the rotation-only
// video blend and the levelled image blend.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "stitch/multifisheye_blender.h"
#include "stitch/ostra_gyro_leveling.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

class RecordingBlender : public MultifisheyeBlender {
 public:
  explicit RecordingBlender(StitchParam& p) : MultifisheyeBlender(p) {}
  bool init(vlm::MediaContext*, int, int) override { return true; }
  void setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>&) override {}
  void setOrigin(const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>&) override {}
  int blend(cv::Mat& pano) override {
    ++imageBlends;
    if (!emptyResult) pano = cv::Mat(400, 800, CV_8UC3, cv::Scalar(1, 2, 3));
    return 0;
  }
  int blend(std::shared_ptr<AVFrame>&, const BlendOptions&) override {
    ++frameBlends;
    return 0;
  }
  int blenderPlatform() const override { return 0; }
  void setRotation(cv::Mat& rotation) override { rotations.push_back(rotation.clone()); }
  void setFisheye2SphereMap(const cv::_InputArray&) override {}
  int calculateBlenderType() override { return 0; }

  int imageBlends = 0, frameBlends = 0;
  bool emptyResult = false;
  std::vector<cv::Mat> rotations;
};

struct Driver {
  Driver() {
    blender = std::make_shared<RecordingBlender>(param);
    driver.blender = blender;
  }
  StitchParam param;
  PreviewerEx driver;
  std::shared_ptr<RecordingBlender> blender;
};

cv::Mat Float(const Eigen::Matrix3d& r) {
  cv::Mat m(3, 3, CV_32F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at<float>(i, j) = static_cast<float>(r(i, j));
  return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A version-2 raw gyro file: the camera turns about z at 0.2 rad/s, at rest otherwise.
void WriteRawGyro(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    const int64_t marker = 0;
    const double values[7] = {0.01 * i, 0, 0, 0.2, 0, 0, 1};
    out.write(reinterpret_cast<const char*>(&marker), 8);
    out.write(reinterpret_cast<const char*>(values), sizeof(values));
  }
}

TEST(GyroSetUp, OutcomesBySourceAndVersion) {
  vlm_test::TempDir dir("gyro_setup");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  struct Case {
    const char* name;
    int type;
    int version;
    bool files;
    bool readyBefore;
    bool readyAfter;
  } cases[] = {
      {"video raw file", 1, 2, true, false, true},
      {"video without files", 1, 2, false, true, false},
      {"image version 3 keeps the flag", 0, 3, true, true, true},
      {"image version 3 keeps false", 0, 3, true, false, false},
      {"image version 4 without files", 0, 4, false, true, false},
  };
  for (const Case& c : cases) {
    Driver d;
    d.param.input.type = c.type;
    d.param.gyro.version = c.version;
    d.param.gyro.type = 24;
    d.param.gyro.timeOffset = 0.5;
    if (c.files) d.param.gyro.files = {raw};
    d.param.blend.previewTime = 1000;
    d.driver.gyroReady = c.readyBefore;
    const auto before = d.driver.stabilizer;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.driver.initGyroStabilizer(d.param);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(d.driver.stabilizer, nullptr) << c.name;
    EXPECT_EQ(d.driver.gyroReady, c.readyAfter) << c.name;
    if (c.type == 1 && c.files) {
      EXPECT_EQ(d.driver.stabilizer->gyroStartTime, 0.5);
    }
    if (c.type == 0 && c.version == 3) {
      EXPECT_TRUE(d.driver.stabilizer->gyroManager->items.empty());
    }
  }
}

TEST(GyroVideoBlend, WithoutReadyGyroNothingIsBlended) {
  Driver d;
  d.param.input.type = 1;
  cv::Mat preview(2, 2, CV_8UC1, cv::Scalar(7)), rotation = cv::Mat::eye(3, 3, CV_32F);
  EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), 0);
  EXPECT_TRUE(rotation.empty());
  EXPECT_EQ(preview.at<uint8_t>(0, 0), 7);
  EXPECT_EQ(d.blender->frameBlends, 0);
}

TEST(GyroVideoBlend, RotationOnlyHandsTheStabiliserRotationToTheBlender) {
  vlm_test::TempDir dir("gyro_video");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  for (int filter : {6, 4}) {
    Driver d;
    d.param.input.type = 1;
    d.param.gyro.version = 2;
    d.param.gyro.type = 24;
    d.param.gyro.filter = filter;
    d.param.gyro.timeOffset = 0;
    d.param.gyro.files = {raw};
    d.param.blend.previewTime = 1500;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.driver.initGyroStabilizer(d.param);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(d.driver.gyroReady);
    cv::Mat preview, rotation;
    EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), 0);
    const cv::Mat expected = Float(d.driver.stabilizer->getRotation(1.5));
    EXPECT_TRUE(Same(rotation, expected)) << filter << rotation << expected;
    ASSERT_EQ(d.blender->rotations.size(), 1u);
    EXPECT_TRUE(Same(d.blender->rotations[0], expected));
    EXPECT_EQ(d.blender->frameBlends, 1);
    EXPECT_TRUE(preview.empty());  // no frame came back
    if (filter == 4) {
      EXPECT_TRUE(Same(Float(d.driver.stabilizer->getRotation(0.1)), expected));
    }
  }
}

TEST(GyroVideoBlend, FlowWithoutManagerAnswers1012) {
  Driver d;
  d.param.input.type = 1;
  d.param.gyro.enableStillvane = true;
  d.driver.gyroReady = true;
  d.driver.stabilizer = std::make_shared<OstraStabilizer>(static_cast<vlm::Stabilizer::GYROTYPE>(3),
                                                          static_cast<vlm::Stabilizer::FILTERTYPE>(6));
  cv::Mat preview, rotation;
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), 1012);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to initialize flow state manager..."),
            std::string::npos);
  EXPECT_EQ(d.blender->frameBlends, 0);
}

TEST(GyroImageBlend, LevellingFromTheRecordOrIdentity) {
  Driver d;
  d.param.input.type = 0;
  d.param.gyro.enableStillvane = false;
  d.param.gyro.gyroData = std::make_shared<vlm::ostra::GyroData>();
  *d.param.gyro.gyroData = vlm::ostra::GyroData{0, 0, 0, 0, 0, 1, 0, 0, 1};
  cv::Mat preview, rotation;
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.driver.blendImageWithGyro(d.param, preview, rotation), 0);
  testing::internal::GetCapturedStdout();
  GyroLeveling leveling(d.param.gyro.gyroData, static_cast<vlm::Stabilizer::FILTERTYPE>(6));
  testing::internal::CaptureStdout();
  const cv::Mat expected = Float(leveling.getLevelingMatrix());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Same(rotation, expected)) << rotation;
  EXPECT_EQ(preview.size(), cv::Size(800, 400));
  ASSERT_EQ(d.blender->rotations.size(), 1u);
  EXPECT_TRUE(Same(d.blender->rotations[0], expected));

  // No record and no file group: no photo to read, the identity.
  Driver none;
  none.param.input.type = 0;
  cv::Mat p2, r2;
  EXPECT_EQ(none.driver.blendImageWithGyro(none.param, p2, r2), 0);
  EXPECT_TRUE(Same(r2, cv::Mat::eye(3, 3, CV_32F)));

  // An empty blend: 1015 with the rotation already written.
  Driver empty;
  empty.param.input.type = 0;
  empty.blender->emptyResult = true;
  cv::Mat p3, r3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(empty.driver.blendImageWithGyro(empty.param, p3, r3), 1015);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("blend failed, output is empty"),
            std::string::npos);
  EXPECT_FALSE(r3.empty());
}

}  // namespace
