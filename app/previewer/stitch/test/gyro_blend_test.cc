// The driver's gyro methods over a recording back end: the set-up outcomes, the rotation-only
// video blend and the levelled image blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "stitch/multifisheye_blender.h"
#include "stitch/ostra_gyro_leveling.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "lens/offset_convert.h"
#include "stitch/stillvane_manager.h"
#include "stitch/stitch_param.h"
#include "template_blender_rig.h"
#include "vlm_test/test_support.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// A back end that draws nothing: it counts the blends and keeps copies of the rotations and maps
// it is handed, while the public fields choose what it answers.
class RecordingBlender : public MultifisheyeBlender {
 public:
  explicit RecordingBlender(StitchParam& p) : MultifisheyeBlender(p) {}
  bool init(vlm::MediaContext*, int, int) override { return true; }
  void setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>&) override {}
  void setOrigin(const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>&) override {}
  int blend(cv::Mat& pano) override {
    ++imageBlends;
    // Returns 0 even when it leaves `pano` alone, so the driver can notice the failure only from
    // the empty picture.
    if (!emptyResult) pano = cv::Mat(400, 800, CV_8UC3, cv::Scalar(1, 2, 3));
    return 0;
  }
  int blend(std::shared_ptr<AVFrame>&, const BlendOptions&) override {
    // The frame argument is never set, so the driver sees a blend without a picture whatever code
    // is returned.
    ++frameBlends;
    return frameResult;
  }
  int blenderPlatform() const override { return platform; }
  // Cloned because a plain cv::Mat copy shares its pixels, and a later change by the caller would
  // alter the record.
  void setRotation(cv::Mat& rotation) override { rotations.push_back(rotation.clone()); }
  void setFisheye2SphereMap(const cv::_InputArray& map) override {
    maps.push_back(map.getMat().clone());
    // Notes whether the map came as a UMat, which the host copy above no longer shows.
    deviceMaps.push_back(map.isUMat());
  }
  int calculateBlenderType() override { return 0; }

  int imageBlends = 0, frameBlends = 0;
  bool emptyResult = false;
  int platform = 0;
  int frameResult = 0;
  std::vector<cv::Mat> rotations;
  std::vector<cv::Mat> maps;
  std::vector<bool> deviceMaps;
};

// A driver wired to a recording back end built on this object's own `param`. The blender is held
// twice: by the driver as its back end, and here under its concrete type so tests can set answers
// and read the records.
struct Driver {
  Driver() {
    blender = std::make_shared<RecordingBlender>(param);
    driver.blender = blender;
  }
  StitchParam param;
  PreviewerEx driver;
  std::shared_ptr<RecordingBlender> blender;
};

// Narrows to the float type in which the driver hands out rotations, so that `Same` can ask for
// exact equality.
cv::Mat Float(const Eigen::Matrix3d& r) {
  cv::Mat m(3, 3, CV_32F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at<float>(i, j) = static_cast<float>(r(i, j));
  return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first, because cv::norm throws on matrices that do not match.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A version-2 raw gyro file: the camera turns about z at 0.2 rad/s, at rest otherwise.
void WriteRawGyro(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    const int64_t marker = 0;
    // Each record is 64 bytes: the 8-byte marker and seven doubles, the first being the time in
    // seconds. Samples are 10 ms apart, so 400 of them run from 0 to 3.99 s and cover the preview
    // times used below.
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
    // Set beforehand so that a case can tell a flag that is written from one that is left: version
    // 3 images keep either value, while a set-up without files clears a true one.
    d.driver.gyroReady = c.readyBefore;
    const auto before = d.driver.stabilizer;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.driver.initGyroStabilizer(d.param);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The stabiliser must exist even where the set-up ends without ready gyro data.
    ASSERT_NE(d.driver.stabilizer, nullptr) << c.name;
    EXPECT_EQ(d.driver.gyroReady, c.readyAfter) << c.name;
    if (c.type == 1 && c.files) {
      // The record's time offset arrives unchanged as the start time.
      EXPECT_EQ(d.driver.stabilizer->gyroStartTime, 0.5);
    }
    if (c.type == 0 && c.version == 3) {
      EXPECT_TRUE(d.driver.stabilizer->gyroManager->items.empty());
    }
  }
}

// A clip without gyro samples is blended level; a blend that gives no frame is a failure, not
// a success with the old picture.
TEST(GyroVideoBlend, WithoutReadyGyroTheFrameIsBlendedLevel) {
  Driver d;
  d.param.input.type = 1;
  // Both arguments start with recognisable content: the 7 must survive the failed blend, while the
  // identity must be cleared from the caller's matrix.
  cv::Mat preview(2, 2, CV_8UC1, cv::Scalar(7)), rotation = cv::Mat::eye(3, 3, CV_32F);
  // The back end answers 0 here; the error code comes from the driver, which finds no frame behind
  // that success.
  EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), kFailedOnFrameBlending);
  EXPECT_TRUE(rotation.empty());
  EXPECT_EQ(preview.at<uint8_t>(0, 0), 7);
  EXPECT_EQ(d.blender->frameBlends, 1);
  ASSERT_EQ(d.blender->rotations.size(), 1u);
  // The blender still gets an identity, although the caller's rotation comes back empty.
  EXPECT_TRUE(Same(d.blender->rotations[0], cv::Mat::eye(3, 3, CV_32F)));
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
    // The preview time of 1500 ms is 1.5 s for the stabiliser. Its rotation must reach both the
    // caller and the blender without any change beyond the narrowing to float.
    const cv::Mat expected = Float(d.driver.stabilizer->getRotation(1.5));
    EXPECT_TRUE(Same(rotation, expected)) << filter << rotation << expected;
    ASSERT_EQ(d.blender->rotations.size(), 1u);
    EXPECT_TRUE(Same(d.blender->rotations[0], expected));
    EXPECT_EQ(d.blender->frameBlends, 1);
    EXPECT_TRUE(preview.empty());  // no frame came back
    if (filter == 4) {
      // With filter 4 the rotation does not depend on the time: 0.1 s gives the same matrix as 1.5
      // s.
      EXPECT_TRUE(Same(Float(d.driver.stabilizer->getRotation(0.1)), expected));
    }
  }
}

// Raw jobs: an empty blend answers 1015 and writes nothing; a preview that the DNG holder
// cannot write (no raw file was ever loaded into it) answers 1016.
TEST(GyroImageBlend, RawJobsWriteThePreviewOrFail) {
  vlm_test::TempDir dir("gyro_raw");
  const std::string dst = dir / "preview.dng";
  for (bool empty : {true, false}) {
    Driver d;
    d.param.input.type = 5;
    d.param.output.dst = dst;
    d.blender->emptyResult = empty;
    cv::Mat preview, rotation;
    testing::internal::CaptureStderr();
    const int code = d.driver.blendImageWithGyro(d.param, preview, rotation);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, empty ? 1015 : 1016) << err;
    EXPECT_NE(err.find(empty ? "blend failed, output is empty" : "failed to write previewing dng file"),
              std::string::npos)
        << err;
    // The rotation comes back as an identity with either error code.
    EXPECT_TRUE(Same(rotation, cv::Mat::eye(3, 3, CV_32F)));
    if (empty) {
      EXPECT_FALSE(std::ifstream(dst).good());
    }
  }
}

// A six-lens ring offset of 384-pixel fisheye lenses.
std::string RingOffset() {
  tb_test::RingLayout layout;
  layout.frameSize = 384;
  return tb_test::ringOffset(layout);
}

// A driver set up for the stabilisation flow on the raw gyro file, with one frame per lens at
// `ptsMs` of `width` x `height`.
void SetUpFlow(Driver& d, const std::string& raw, int width = 3840, int height = 2160,
               int64_t ptsMs = 1500) {
  // The lens count here, the six-lens offset and the size of the frame origin below have to agree.
  // A test that needs other values changes them after this call.
  d.param.input.type = 1;
  d.param.input.lensCount = 6;
  d.param.gyro.version = 2;
  d.param.gyro.type = 24;
  d.param.gyro.timeOffset = 0;
  d.param.gyro.files = {raw};
  d.param.gyro.enableStillvane = true;
  d.param.blend.previewTime = ptsMs;
  d.param.blend.panoOffset = RingOffset();
  // gtest allows one capture per stream at a time, so callers must start their own captures after
  // this function has returned.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  d.driver.initGyroStabilizer(d.param);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  d.driver.frameOrigin = std::make_shared<FisheyeOrigin<std::shared_ptr<AVFrame>>>(6);
  for (int i = 0; i < 6; ++i) {
    // The frames carry only a size and a time, no picture planes, which is enough because the
    // recording back end reads no pixels.
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->width = width;
    frame->height = height;
    frame->pts = ptsMs;
    d.driver.frameOrigin->addFrameAt(i, frame);
  }
}

// The largest absolute difference between matching elements.
double MaxDiff(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) { return (a - b).cwiseAbs().maxCoeff(); }

TEST(FlowRules, DelaySweepAndLensOffsets) {
  // The record holds the delay in seconds; a missing attribute leaves -0.001.
  const struct { double record, ms; } delays[] = {{0, 82}, {-0.001, 82}, {0.05, 50}, {0.082, 82},
                                                  {0.1, 100}};
  // A zero or negative record falls back to 82 ms; a positive one is turned from seconds into
  // milliseconds, so 0.05 gives 50.
  for (const auto& c : delays) EXPECT_DOUBLE_EQ(FlowDelayTimeMs(c.record), c.ms) << c.record;

  const struct { double record; int w, h; double ms; } sweeps[] = {
      {0, 3840, 2160, 22.32}, {0, 4000, 3000, 15.26}, {0, 1000, 1000, 24}, {18000, 3840, 2160, 18}};
  // A positive record is in microseconds and wins: 18000 gives 18 ms. With 0 the time follows from
  // the frame size, and 1000 x 1000 shows the value for a size without an entry of its own.
  for (const auto& c : sweeps) {
    EXPECT_DOUBLE_EQ(FlowSweepTimeMs(c.record, c.w, c.h), c.ms) << c.w << "x" << c.h;
  }

  GyroParam gyro;
  gyro.timeOffset = 100;
  // Without start times each lens gets 0, whatever the time offset is.
  EXPECT_EQ(LensTimeOffsets(gyro, 3, 0.001), std::vector<double>(3, 0.0));
  gyro.startTs = {100, 1100};
  // The second lens starts 1000 units after 100, which is both the time offset and the first start
  // time; scaled by 0.001 that is 1.0.
  const std::vector<double> offsets = LensTimeOffsets(gyro, 3, 0.001);
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_DOUBLE_EQ(offsets[1], 1.0);
  EXPECT_DOUBLE_EQ(offsets[2], 0.0);  // no start time for the third lens
}

TEST(FlowRules, HalfExposureInterpolatesAndExtrapolates) {
  // List times are in milliseconds and exposures in seconds, while the answer is half the exposure
  // in milliseconds. At 50 the exposure is 0.015 s, so 7.5; at 200 the line runs on to 0.030 s, so
  // 15; at -100 it reaches 0.
  const ExposureList two = {{0, 0.010}, {100, 0.020}};
  // Past the end the last two entries set the slope: 0.04 s per 10 ms takes 0.09 to 0.13 s at 50,
  // half of which is 65 ms. At 35 the exposure is 0.07 s, so 35.
  const ExposureList five = {{0, 0.01}, {10, 0.02}, {20, 0.03}, {30, 0.05}, {40, 0.09}};
  const struct {
    const char* name;
    ExposureList list;
    double t, ms;
  } cases[] = {
      {"empty", {}, 5, 0},
      {"one entry", {{3, 0.004}}, 50, 2},
      {"between two", two, 50, 7.5},
      {"beyond the second", two, 200, 15},
      {"before the first", two, -100, 0},
      {"inside five", five, 35, 35},
      {"past five", five, 50, 65},
      {"equal times take the earlier", {{10, 0.004}, {10, 0.008}}, 10, 2},
  };
  for (const auto& c : cases) {
    const double ms = HalfExposureMs(c.list, c.t);
    // Two entries with equal times leave a span of zero, and interpolating over it would divide by
    // zero; the earlier entry's 0.004 s must give 2 ms instead.
    EXPECT_TRUE(std::isfinite(ms)) << c.name;
    EXPECT_NEAR(ms, c.ms, 1e-9) << c.name;
  }
}

TEST(FlowRules, ImuHalfTurnRotatesTheOffset) {
  StitchParam param;
  param.blend.panoOffset = RingOffset();
  std::string turned;
  // Eigen's constructor takes w first, so this is a half turn about x, the same rotation as the
  // record with x = 1 and w = 0.
  VelmoraLens::OffsetConvert::rotateOffset(param.blend.panoOffset, turned,
                                           Eigen::Quaterniond(0, 1, 0, 0));
  // If turning left the offset as it was, the cases below could not tell the two outcomes apart.
  ASSERT_NE(turned, param.blend.panoOffset);
  const struct {
    bool enable;
    float x, y, z, w;
    bool rotated;
  } cases[] = {{true, 1, 0, 0, 0, true},
               {false, 1, 0, 0, 0, false},
               {true, 0, 0, 0, 1, false},
               {true, 1, 0, 0, 0.001f, false}};
  // The offset is turned only with gyro enabled and a half turn in the record; a w of 0.001 is
  // already enough to leave it alone.
  for (const auto& c : cases) {
    param.gyro.enable = c.enable;
    param.gyro.imuRotationX = c.x;
    param.gyro.imuRotationY = c.y;
    param.gyro.imuRotationZ = c.z;
    param.gyro.imuRotationW = c.w;
    EXPECT_EQ(FlowOffset(param), c.rotated ? turned : param.blend.panoOffset) << c.enable << c.w;
  }
}

TEST(StillvaneManagerInit, SweepDelayAndViewportFilter) {
  vlm_test::TempDir dir("flow_init");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  const struct {
    int w, h;
    double sweepRecord, delayRecord;
    int stillvaneMode;
    double sweepMs, delayMs;
    bool filter;
  } cases[] = {
      {3840, 2160, 0, -0.001, 1, 22.32, 82, false},
      {4000, 3000, 0, 0, 2, 15.26, 82, true},
      {1000, 1000, 0, 0.05, 1, 24, 50, false},
      {3840, 2160, 30000, 0.02, 2, 30, 20, true},
  };
  for (const auto& c : cases) {
    Driver d;
    SetUpFlow(d, raw);
    // Set after SetUpFlow because `manager.init` is what reads them. The source size below must
    // likewise be in place before init, which derives the sweep from it when the record is 0.
    d.param.gyro.sweepTime = c.sweepRecord;
    d.param.gyro.delayTime = c.delayRecord;
    d.param.gyro.stillvaneMode = c.stillvaneMode;
    auto group = std::make_shared<VideoFileGroup>();
    group->trimStart = 0.5f;
    group->trimEnd = 3.5f;
    d.param.input.fileGroups = {group};
    StillvaneManager manager(d.driver, d.blender, 6);
    manager.sourceSize = Eigen::Vector2i(c.w, c.h);
    ASSERT_TRUE(manager.init(d.param)) << c.w;
    EXPECT_DOUBLE_EQ(manager.sweepTime, c.sweepMs) << c.w;
    // The manager keeps milliseconds and its system seconds: 22.32 becomes 0.02232.
    EXPECT_DOUBLE_EQ(manager.system->sweepTime_, c.sweepMs * 0.001) << c.w;
    EXPECT_DOUBLE_EQ(manager.delayTime, c.delayMs) << c.w;
    // Only stillvaneMode 2 brings a viewport filter.
    EXPECT_EQ(manager.viewportFilter != nullptr, c.filter) << c.w;
    // One band of 800 x 400 for each of the six lenses, stacked downwards: 6 * 400 = 2400 rows.
    // Init allocates the host map only; the device map is still empty.
    EXPECT_EQ(manager.flowMap.size(), cv::Size(800, 2400));
    EXPECT_EQ(manager.flowMap.type(), CV_32FC2);
    EXPECT_TRUE(manager.flowMapUMat.empty());
    EXPECT_EQ(manager.lensTimeOffsets, std::vector<double>(6, 0.0));
  }
}

// A duration beyond a day (a broken trim) feeds nothing: the filter is committed empty.
TEST(StillvaneManagerInit, OverlongDurationIsNotFed) {
  vlm_test::TempDir dir("flow_long");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  Driver d;
  SetUpFlow(d, raw);
  // Mode 2 is needed here, since mode 1 makes no viewport filter that could be fed.
  d.param.gyro.stillvaneMode = 2;
  auto group = std::make_shared<VideoFileGroup>();
  group->trimEnd = 1e12f;
  d.param.input.fileGroups = {group};
  StillvaneManager manager(d.driver, d.blender, 6);
  testing::internal::CaptureStderr();
  // The duration is reported on stderr but does not fail the set-up, and the filter object exists
  // all the same.
  EXPECT_TRUE(manager.init(d.param));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range: no viewport feed"),
            std::string::npos);
  EXPECT_NE(manager.viewportFilter, nullptr);
}

// The flow rotation moves with the exposure shift only when every lens has a list; the
// viewport filter of stillvaneMode 2 turns it further.
TEST(StillvaneManagerFlow, ExposureListsAndViewportFilterShapeTheRotation) {
  vlm_test::TempDir dir("flow_exposure");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  // Builds a fresh driver and manager on each call, so no filter state passes from one variant to
  // the next.
  auto rotationWith = [&](size_t lists, int mode) {
    Driver d;
    SetUpFlow(d, raw);
    d.param.gyro.stillvaneMode = mode;
    auto group = std::make_shared<VideoFileGroup>();
    group->trimEnd = 3.0f;
    d.param.input.fileGroups = {group};
    // Assigned after SetUpFlow has loaded the samples, and before the flow is computed. A constant
    // exposure of 0.2 s makes the half exposure 100 ms at any time in the list.
    d.driver.stabilizer->gyroManager->exposureLists.assign(lists, ExposureList{{0, 0.2}, {4000, 0.2}});
    StillvaneManager manager(d.driver, d.blender, 6);
    manager.sourceSize = Eigen::Vector2i(3840, 2160);
    EXPECT_TRUE(manager.init(d.param));
    return manager.computeFlowMap(*d.driver.frameOrigin, 0.001);
  };
  const Eigen::Matrix3d none = rotationWith(0, 1);
  EXPECT_LT(MaxDiff(rotationWith(5, 1), none), 1e-12);  // fewer lists than lenses: no shift
  // 100 ms of half exposure at 0.2 rad/s about z.
  const Eigen::Matrix3d shifted = rotationWith(6, 1);
  // The transpose of a rotation is its inverse, so this product is the turn from one result to the
  // other, and its angle does not depend on the axis.
  const double turn = Eigen::AngleAxisd(Eigen::Matrix3d(none.transpose() * shifted)).angle();
  // 0.1 s at 0.2 rad/s is 0.02 rad; the tolerance is a fifth of that.
  EXPECT_NEAR(turn, 0.02, 0.004);
  EXPECT_GT(MaxDiff(rotationWith(0, 2), none), 1e-6);
}

TEST(GyroVideoBlend, FlowBlendsWithTheMapAndAnswersTheBlendResult) {
  vlm_test::TempDir dir("flow_blend");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  for (int platform : {0, 2, 1}) {
    Driver d;
    SetUpFlow(d, raw);
    ASSERT_TRUE(d.driver.gyroReady);
    d.blender->platform = platform;
    // An arbitrary code that must come back unchanged: in the flow way the blend's own answer wins
    // over the missing frame.
    d.blender->frameResult = 7;
    cv::Mat preview(2, 2, CV_8UC1, cv::Scalar(9)), rotation;
    EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), 7) << platform;
    EXPECT_EQ(d.blender->frameBlends, 1);
    EXPECT_EQ(preview.at<uint8_t>(0, 0), 9);  // no frame came back
    ASSERT_EQ(d.blender->rotations.size(), 1u);
    EXPECT_TRUE(Same(d.blender->rotations[0], rotation));
    EXPECT_EQ(rotation.type(), CV_32F);
    // Platform 1 gets the rotation but no map; of the other two, platform 2 gets it as a UMat and
    // platform 0 as a host matrix.
    if (platform == 1) {
      EXPECT_TRUE(d.blender->maps.empty());
      continue;
    }
    ASSERT_EQ(d.blender->maps.size(), 1u) << platform;
    EXPECT_EQ(d.blender->deviceMaps[0], platform == 2);
    const cv::Mat& map = d.blender->maps[0];
    EXPECT_EQ(map.size(), cv::Size(800, 2400));
    EXPECT_EQ(map.type(), CV_32FC2);
    // Every lens's band samples its lens over a part of the sphere and marks the rest (-1, -1).
    for (int lens = 0; lens < 6; ++lens) {
      int inside = 0, outside = 0;
      // Lens 2, for example, owns rows 800 to 1199. Of a band's 320000 points more than 64000 must
      // sample the lens and more than 32000 must be marked; a point with just one negative
      // coordinate counts for neither.
      for (int y = lens * 400; y < (lens + 1) * 400; ++y) {
        for (int x = 0; x < 800; ++x) {
          const cv::Vec2f v = map.at<cv::Vec2f>(y, x);
          if (v[0] == -1 && v[1] == -1) {
            ++outside;
          } else if (v[0] >= 0 && v[1] >= 0) {
            ++inside;
          }
        }
      }
      EXPECT_GT(inside, 800 * 400 / 5) << lens;
      EXPECT_GT(outside, 800 * 400 / 10) << lens;
    }
  }
  // Waits for queued OpenCL work before the test ends, and is skipped where OpenCL is not in use.
  if (cv::ocl::useOpenCL()) cv::ocl::finish();
}

TEST(GyroVideoBlend, FlowWithoutLensesInTheOffsetAnswers1012) {
  vlm_test::TempDir dir("flow_fail");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  Driver d;
  SetUpFlow(d, raw);
  // Replaces the ring offset that SetUpFlow stored, so the set-up of the driver succeeds and the
  // flow's own set-up is what fails.
  d.param.blend.panoOffset = "6_1_2_3";
  // Twice the identity is not a rotation, so a 2 on the diagonal afterwards proves that the driver
  // did not write to it.
  cv::Mat preview(2, 2, CV_8UC1, cv::Scalar(7)), rotation = cv::Mat::eye(3, 3, CV_32F) * 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.driver.blendVideoWithGyro(d.param, preview, rotation), 1012);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to initialize flow state manager..."),
            std::string::npos);
  // The failure comes before the blender is asked for anything, so the caller's picture and
  // rotation stay as they were.
  EXPECT_EQ(d.blender->frameBlends, 0);
  EXPECT_TRUE(d.blender->maps.empty());
  EXPECT_EQ(preview.at<uint8_t>(0, 0), 7);
  EXPECT_EQ(rotation.at<float>(0, 0), 2.0f);
}

// The photo's flow rotation is R(q_f) times the transpose of the view quaternion taken as
// (w, z, x, y) from the record.
TEST(GyroImageBlend, FlowRotationAppliesTheViewQuaternionInItsOrder) {
  vlm_test::TempDir dir("flow_image");
  const std::string raw = dir / "gyro.bin";
  WriteRawGyro(raw, 400);
  const std::string photo = dir / "lens0.jpg";
  // The photo has to exist on disk because the file group below names it as the source.
  cv::imwrite(photo, cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 90, 90)));
  auto rotationFor = [&](double x, double y, double z, double w) {
    Driver d;
    d.param.input.type = 0;
    d.param.input.lensCount = 6;
    d.param.gyro.version = 4;
    d.param.gyro.type = 24;
    d.param.gyro.enableStillvane = true;
    d.param.blend.panoOffset = RingOffset();
    auto group = std::make_shared<SourceFileGroup>();
    group->files = {photo};
    d.param.input.fileGroups = {group};
    d.param.gyro.diffQuatX = x;
    d.param.gyro.diffQuatY = y;
    d.param.gyro.diffQuatZ = z;
    d.param.gyro.diffQuatW = w;
    // The photo's samples as a video set-up leaves them.
    d.param.input.type = 1;
    // The gyro file is loaded in video mode, and the type goes back to 0 before the blend.
    // Blending without that switch would not be the photo case.
    d.param.gyro.version = 2;
    d.param.gyro.files = {raw};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.driver.initGyroStabilizer(d.param);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    d.param.input.type = 0;
    EXPECT_TRUE(d.driver.gyroReady);
    cv::Mat preview, rotation;
    EXPECT_EQ(d.driver.blendImageWithGyro(d.param, preview, rotation), 0);
    EXPECT_EQ(d.blender->imageBlends, 1);
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = rotation.at<float>(i, j);
    return r;
  };
  // With the identity as view quaternion the result is the bare R(q_f), the factor that the turned
  // case is compared with.
  const Eigen::Matrix3d flow = rotationFor(0, 0, 0, 1);
  EXPECT_GT(MaxDiff(flow, Eigen::Matrix3d::Identity()), 1e-3);
  // The cosine and sine of 45 degrees, half the angle of a quarter turn, as a quaternion holds it.
  const double h = std::sqrt(0.5);
  const Eigen::Matrix3d turned = rotationFor(h, 0, 0, h);
  // Record x goes into the quaternion's y: a quarter turn about y, transposed.
  const Eigen::Matrix3d d = Eigen::Quaterniond(h, 0, h, 0).toRotationMatrix().transpose();
  EXPECT_LT(MaxDiff(turned, flow * d), 1e-5);
  // Record x taken as the quaternion's x would turn about the wrong axis. The large distance shows
  // that the check above really separates the two orders.
  const Eigen::Matrix3d wrong = Eigen::Quaterniond(h, h, 0, 0).toRotationMatrix().transpose();
  EXPECT_GT(MaxDiff(turned, flow * wrong), 0.1);

  // Without gyroReady the flow way keeps the identity.
  Driver idle;
  idle.param.input.type = 0;
  idle.param.gyro.enableStillvane = true;
  cv::Mat preview, rotation;
  EXPECT_EQ(idle.driver.blendImageWithGyro(idle.param, preview, rotation), 0);
  EXPECT_TRUE(Same(rotation, cv::Mat::eye(3, 3, CV_32F)));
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
  // The expected matrix comes from the same levelling class and the same record, so this checks
  // that the driver picks and passes it on, not the levelling maths itself.
  GyroLeveling leveling(d.param.gyro.gyroData, static_cast<vlm::Stabilizer::FILTERTYPE>(6));
  testing::internal::CaptureStdout();
  const cv::Mat expected = Float(leveling.getLevelingMatrix());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Same(rotation, expected)) << rotation;
  // The size is that of the recording back end's picture, so the blend's result did reach the
  // caller.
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
  // The rotation is written before the blend's result is checked, so a caller finds it filled even
  // after an error.
  EXPECT_FALSE(r3.empty());
}

}  // namespace
