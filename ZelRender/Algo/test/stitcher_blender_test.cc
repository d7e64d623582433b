#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Algo/AlgoUtil.h"
#include "Algo/StitcherImpl.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "av_toolbox/frame_util.h"
#include "iosource/test/media_test_support.h"
#include "lens/offset.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;
using Config = StitcherImpl::BlenderConfig;

// Installs the recording blender for one test and restores the real one afterwards.
class StitcherBlenderTest : public testing::Test {
 protected:
  void SetUp() override {
    SetStitchBlenderFactory([this](vlm::BLENDERTYPE type, vlm::PANOTYPE) {
      ++script_.made;
      script_.madeTypes.push_back(type);
      script_.calls.clear();
      return std::make_unique<test::ScriptedBlender>(script_);
    });
    script_.recordSetUp = true;
  }
  void TearDown() override { SetStitchBlenderFactory(nullptr); }

  test::BlenderScript script_;
};

std::string TwoLensOffset() { return vlm::test::MakeTwoLensOffset(); }

const char* kVersion2Offset =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
    "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
    "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
    "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";

std::shared_ptr<vlm::MediaSample> Sample(int format, int width = 64, int height = 64) {
  return std::make_shared<vlm::MediaSample>(
      vlm::NewAVFrame(width, height, static_cast<AVPixelFormat>(format), 32));
}

std::shared_ptr<StitcherImpl::StitchInput> Input(
    std::vector<std::shared_ptr<vlm::MediaSample>> samples) {
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  input->samples = std::move(samples);
  return input;
}

TEST(StitcherImpl, NewStitcherDefaults) {
  StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
  EXPECT_EQ(s.lensCount_, 2);
  EXPECT_EQ(s.offsetVersion_, 1);
  EXPECT_EQ(s.reqStitchType_, DynamicStitchType::TEMPLATE);
  EXPECT_EQ(s.stitchType_, 3);
  EXPECT_EQ(s.blendType_, 4);
  EXPECT_EQ(s.frameFormat_, -1);
  EXPECT_EQ(s.frameSwFormat_, -1);
  EXPECT_EQ(s.stitchModeOfDIS_, 1);
  EXPECT_EQ(s.lastFrameSrcTimeMs_, -1.0);
  EXPECT_EQ(s.mapWidth_, 400);
  EXPECT_EQ(s.mapHeight_, 200);
  EXPECT_EQ(s.blendAngle_, 0.2);
  EXPECT_FALSE(s.blender_);
  EXPECT_FALSE(s.blenderReady_);
  EXPECT_FALSE(s.stillvane_);
  EXPECT_FALSE(s.lastResult_.uvMap);
  EXPECT_FALSE(s.lastResult_.stabQuat);
  EXPECT_FALSE(s.channel_.queue);
  EXPECT_FALSE(s.channel_.hasAsyncResult);

  EXPECT_EQ(StitcherImpl(kVersion2Offset, 8, 4, 0.1, 0).offsetVersion_, 2);
  EXPECT_EQ(StitcherImpl("garbage", 8, 4, 0.1, 0).lensCount_, 0);
}

TEST(StitcherImpl, CudaContextOnlyForCudaFrames) {
  EXPECT_EQ(StitcherImpl::GetCudaContextFromSample(nullptr), nullptr);
  EXPECT_EQ(StitcherImpl::GetCudaContextFromSample(Sample(AV_PIX_FMT_NV12).get()), nullptr);
}

TEST_F(StitcherBlenderTest, ConfigurationTable) {
  const int kNv12 = AV_PIX_FMT_NV12, kRgba = AV_PIX_FMT_RGBA, kRgb = AV_PIX_FMT_RGB24;
  const int kYuv = AV_PIX_FMT_YUV420P;
  const std::shared_ptr<AVFrame> kNoFrame;
  const auto T = DynamicStitchType::TEMPLATE, I = DynamicStitchType::IMAGE,
             V = DynamicStitchType::VIDEO;
  const struct Case {
    const char* name;
    DynamicStitchType requested;
    std::vector<std::shared_ptr<vlm::MediaSample>> samples;
    bool openCl2, vulkan, cudaInput;
    DynamicStitchType type;
    int blend;
    const char* log;  // expected record text, or null
  } cases[] = {
      {"no samples", V, {}, false, false, false, T, 4, nullptr},
      {"null frame", V, {Sample(kNv12), std::make_shared<vlm::MediaSample>(kNoFrame)}, false,
       false, false, T, 4, "original frame is null!"},
      {"template requested", T, {Sample(kNv12), Sample(kNv12)}, false, false, false, T, 4, nullptr},
      {"video, two nv12", V, {Sample(kNv12), Sample(kNv12)}, false, false, false, V, 4, nullptr},
      {"video, one nv12", V, {Sample(kNv12)}, false, false, false, V, 4, nullptr},
      {"image, one nv12", I, {Sample(kNv12)}, false, false, false, I, 4, nullptr},
      {"image, one rgba", I, {Sample(kRgba)}, false, false, false, I, 0, nullptr},
      {"image, two nv12 becomes video", I, {Sample(kNv12), Sample(kNv12)}, false, false, false, V,
       4, nullptr},
      {"video, one rgb24", V, {Sample(kRgb)}, false, false, false, I, 0,
       "use image dynamic stitch mode instead of video because frame is rgb format"},
      {"video, two rgba", V, {Sample(kRgba), Sample(kRgba)}, false, false, false, T, 4,
       "5.7k rgb frames? either image nor video dynamic stitch mode not support"},
      {"unequal formats", V, {Sample(kNv12), Sample(kYuv)}, false, false, false, T, 4,
       "frame in video sample group have different format!"},
      {"unequal sizes", V, {Sample(kNv12, 64, 64), Sample(kNv12, 96, 64)}, false, false, false, T,
       4, "frame in video sample group have different size!"},
      {"opencl2", V, {Sample(kNv12), Sample(kNv12)}, true, false, false, V, 17, nullptr},
      {"vulkan", V, {Sample(kNv12), Sample(kNv12)}, true, true, false, V, 18, nullptr},
      {"cuda input, cpu frames", V, {Sample(kNv12), Sample(kNv12)}, false, false, true, V, 4,
       nullptr},
      {"unknown type kept", static_cast<DynamicStitchType>(9), {Sample(kNv12)}, false, false,
       false, static_cast<DynamicStitchType>(9), 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
    s.reqStitchType_ = c.requested;
    s.openCl2Supported_ = c.openCl2;
    s.vulkanSupported_ = c.vulkan;
    s.cudaFrameInput_ = c.cudaInput;
    LogCapture capture;
    const Config got = s.ChooseBlenderConfig(Input(c.samples));
    const std::string log = capture.Stop();
    EXPECT_EQ(got.stitchType, c.type);
    EXPECT_EQ(static_cast<int>(got.blendType), c.blend);
    EXPECT_FALSE(got.useStageFrame);  // no sample carries a stage frame here
    if (c.log) {
      EXPECT_EQ(CountOf(log, c.log), 1u) << log;
    }
  }
}

std::vector<std::string> ExpectedSetUp(const StitcherImpl& s, bool twoSamples, int fisheye) {
  std::vector<std::string> calls;
  auto add = [&](const std::string& text) { calls.push_back(text); };
  auto num = [](auto v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  if (twoSamples) add("setFisheyeArrangement(1)");
  add("setRealTimeRunning(" + num(s.blendRealTimeRunning_) + ")");
  add("setStitchModeOfDIS(" +
      num(AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(s.stitchModeOfDIS_))) +
      ")");
  add("setBeltImgIntensityAdjustFlag(" + num(s.beltImgIntensityAdjust_) + ")");
  add("setOptflowType(" +
      num(AlgoUtil::ConvertOptFlowType(static_cast<OpticalFlowType>(s.opticalFlowType_))) + ")");
  add("setSpeed(" +
      num(AlgoUtil::ConvertSpeed(
          static_cast<OpticalFlowResolutionLevel>(s.opticalFlowResolutionLevel_))) +
      ")");
  char rate[64];
  std::snprintf(rate, sizeof(rate), "setBlenderAnlgeRate(%.9g)",
                static_cast<float>(s.blendAngle_ * 57.29577951308232 * 0.0625));
  add(rate);
  add("setMapSize(" + num(s.mapWidth_) + "," + num(s.mapHeight_) + ")");
  add("setFisheyeSize(" + num(fisheye) + "," + num(fisheye) + ")");
  if (s.blendOptimize_) add("setSORRARStandUpFlag(1)");
  add(s.blendOptimize_ ? "setSmallestBlendAngle(0)" : "setSmallestBlendAngle(1)");
  add("setBeltImgAccuracyLevel(" + num(s.accuracyLevel_) + ")");
  add("setDroneFlag(" + num(s.droneFlag_) + ")");
  add("setSORRAK2ColdShoeFlag(" + num(s.coldShoeMode_) + ")");
  if (s.isTarnSelfie_) add("set4KSelfiVideoFlag(1)");
  if (s.isTarnBulletTime_) add("setBulletTimeVideoFlag(1)");
  add("init");
  return calls;
}

TEST_F(StitcherBlenderTest, SetUpCallsInOrder) {
  const struct Case {
    const char* name;
    int samples;
    bool optimize, selfie, bullet, drone, async;
    int accuracy, coldShoe, dis, flow, level;
    double angle;
  } cases[] = {
      {"defaults, one frame", 1, false, false, false, false, false, 0, 0, 1, 0, 0, 0.2},
      {"two frames, everything on", 2, true, true, true, true, true, 1, 2, 0, 1, 2, 0.3},
      {"two frames, optimise only", 2, true, false, false, false, false, 0, 1, 1, 0, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitcherImpl s(TwoLensOffset(), 400, 200, c.angle, 0);
    s.reqStitchType_ = DynamicStitchType::VIDEO;
    s.blendOptimize_ = c.optimize;
    s.isTarnSelfie_ = c.selfie;
    s.isTarnBulletTime_ = c.bullet;
    s.droneFlag_ = c.drone;
    s.asyncStitch_ = c.async;
    s.accuracyLevel_ = c.accuracy;
    s.coldShoeMode_ = c.coldShoe;
    s.stitchModeOfDIS_ = c.dis;
    s.opticalFlowType_ = c.flow;
    s.opticalFlowResolutionLevel_ = c.level;
    std::vector<std::shared_ptr<vlm::MediaSample>> samples;
    for (int i = 0; i < c.samples; ++i) samples.push_back(Sample(AV_PIX_FMT_NV12, 48, 48));
    LogCapture capture;
    ASSERT_TRUE(s.SureInitBlender(Input(samples)));
    const std::string log = capture.Stop();
    std::vector<std::string> want = ExpectedSetUp(s, c.samples >= 2, 48);
    want.push_back("initDynamicStitcher(0,20,'',1111,60,7)");
    if (c.async) want.push_back("BindMapUpdater");
    EXPECT_EQ(script_.calls, want);
    EXPECT_TRUE(s.blenderReady_);
    EXPECT_EQ(s.mapUpdater_ != nullptr, c.async);
    EXPECT_EQ(s.frameFormat_, AV_PIX_FMT_NV12);
    EXPECT_EQ(s.frameSwFormat_, AV_PIX_FMT_NV12);
    EXPECT_EQ(s.stitchType_, 2);
    EXPECT_EQ(s.blendType_, 4);
    EXPECT_NE(log.find("blender type: NV12_CPU"), std::string::npos) << log;
    EXPECT_NE(log.find("lens offset: " + s.lensOffset_), std::string::npos);
  }
}

TEST_F(StitcherBlenderTest, ReInitRules) {
  StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
  s.reqStitchType_ = DynamicStitchType::VIDEO;
  auto pair = [](int format, int size) {
    return Input({Sample(format, size, size), Sample(format, size, size)});
  };
  const struct Step {
    const char* name;
    std::shared_ptr<StitcherImpl::StitchInput> input;
    DynamicStitchType requested;
    bool answer;
    int made;  // blenders made so far
    size_t reinits;
  } steps[] = {
      {"first nv12 pair", pair(AV_PIX_FMT_NV12, 64), DynamicStitchType::VIDEO, true, 1, 0},
      {"same again", pair(AV_PIX_FMT_NV12, 64), DynamicStitchType::VIDEO, true, 1, 0},
      {"size change", pair(AV_PIX_FMT_NV12, 80), DynamicStitchType::VIDEO, true, 2, 1},
      {"format change", pair(AV_PIX_FMT_YUV420P, 80), DynamicStitchType::VIDEO, true, 3, 1},
      {"template requested", pair(AV_PIX_FMT_YUV420P, 80), DynamicStitchType::TEMPLATE, true, 4,
       1},
      {"template, other frames", pair(AV_PIX_FMT_NV12, 32), DynamicStitchType::TEMPLATE, true, 4,
       0},
      {"video again", pair(AV_PIX_FMT_NV12, 32), DynamicStitchType::VIDEO, true, 5, 1},
      {"unequal sizes refused to template", Input({Sample(AV_PIX_FMT_NV12, 32, 32),
                                                   Sample(AV_PIX_FMT_NV12, 64, 32)}),
       DynamicStitchType::VIDEO, true, 6, 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    s.reqStitchType_ = st.requested;
    LogCapture capture;
    EXPECT_EQ(s.SureInitBlender(st.input), st.answer);
    const std::string log = capture.Stop();
    EXPECT_EQ(script_.made, st.made);
    EXPECT_EQ(CountOf(log, "re-init blender"), st.reinits) << log;
  }
  EXPECT_EQ(s.stitchType_, 3);
}

TEST_F(StitcherBlenderTest, FailuresAndTheirAnswers) {
  // init fails: false, blender kept but never tried again until the configuration changes.
  {
    StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
    s.reqStitchType_ = DynamicStitchType::VIDEO;
    script_.initCode = -10;
    LogCapture capture;
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    const std::string log = capture.Stop();
    EXPECT_EQ(script_.made, 1);
    EXPECT_TRUE(s.blender_);
    EXPECT_FALSE(s.blenderReady_);
    EXPECT_EQ(CountOf(log, "blender init fail, reason:-10:"), 1u) << log;
    script_.initCode = 0;
    s.reqStitchType_ = DynamicStitchType::TEMPLATE;
    EXPECT_TRUE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_EQ(script_.made, 2);
  }
  // initDynamicStitcher fails: false once, the blender stays ready and fits the next frame.
  {
    script_.dynamicStitcherCode = -3;
    StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
    s.reqStitchType_ = DynamicStitchType::VIDEO;
    LogCapture capture;
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_TRUE(s.blenderReady_);
    EXPECT_TRUE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_EQ(CountOf(capture.Stop(), "blender init DynamicStitcher fail, reason:-3:"), 1u);
    script_.dynamicStitcherCode = 0;
  }
  // A software format the blender cannot take; a throwing blender; lens counts it cannot stitch.
  {
    StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
    s.reqStitchType_ = DynamicStitchType::VIDEO;
    LogCapture capture;
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_GRAY8)})));
    EXPECT_NE(capture.Stop().find("hwframe have software format not support: gray"),
              std::string::npos);
    EXPECT_FALSE(s.blender_);
  }
  {
    script_.throwInInit = true;
    StitcherImpl s(TwoLensOffset(), 400, 200, 0.2, 0);
    s.reqStitchType_ = DynamicStitchType::VIDEO;
    LogCapture capture;
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_NE(capture.Stop().find("blender broke"), std::string::npos);
    EXPECT_FALSE(s.blenderReady_);
    script_.throwInInit = false;
  }
  for (const std::string& offset : {std::string(), std::string("garbage")}) {
    StitcherImpl s(offset, 400, 200, 0.2, 0);
    LogCapture capture;
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_FALSE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
    EXPECT_EQ(CountOf(capture.Stop(), "dynamic stitch needs 1 or 2"), 1u);
  }
  const int before = script_.made;
  StitcherImpl single(
      "1_1.200000_900.000_900.000_1500.000_1500.000_90.000_0.000_0.000_0.000000_0.000000_0.000000_"
      "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168",
      400, 200, 0.2, 0);
  ASSERT_EQ(single.lensCount_, 1);
  EXPECT_TRUE(single.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
  EXPECT_EQ(script_.made, before);
}

TEST_F(StitcherBlenderTest, StillvaneMapsAreHandedOverAsCopies) {
  StitcherImpl s(kVersion2Offset, 16, 8, 0.2, 0);
  ASSERT_EQ(s.lensCount_, 2);
  s.staticDewarpMap_ = cv::Mat(16, 16, CV_32FC2, cv::Scalar(0.25, 0.75));
  s.reqStitchType_ = DynamicStitchType::VIDEO;
  LogCapture capture;
  ASSERT_TRUE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12)})));
  capture.Stop();
  ASSERT_EQ(script_.stillvaneMaps.size(), 1u);
  const cv::Mat& given = script_.stillvaneMaps[0];
  EXPECT_NE(given.data, s.staticDewarpMap_.data);
  EXPECT_EQ(cv::norm(given, s.staticDewarpMap_, cv::NORM_INF), 0.0);
  // Handed over between init and initDynamicStitcher.
  ASSERT_GE(script_.calls.size(), 3u);
  EXPECT_EQ(script_.calls[script_.calls.size() - 2], "setFisheye2SphereMapForStillVane");

  cv::Mat map(16, 16, CV_32FC2, cv::Scalar(0.5, 0.5));
  const vlm::Timer start = std::chrono::steady_clock::now();
  s.verbose_ = true;
  LogCapture trace;
  EXPECT_TRUE(s.SetStillvaneMapToBlender(map, &start));
  EXPECT_NE(trace.Stop().find("[stitch]    until set stilvane map: "), std::string::npos);

  // Without CUDA in OpenCV the upload throws: false, with the record.
  s.blendType_ = kBlendTypeNV12Cuda;
  LogCapture cuda;
  EXPECT_FALSE(s.SetStillvaneMapToBlender(map, nullptr));
  EXPECT_NE(cuda.Stop().find(
                "blender type: NV12_CUDA, set stillvane map to blender fail, because:"),
            std::string::npos);
}

TEST(StitcherImplRealBlender, BuildsTheSeamlessBlender) {
  StitcherImpl s(TwoLensOffset(), 256, 128, 0.2, 0);
  s.reqStitchType_ = DynamicStitchType::VIDEO;
  s.asyncStitch_ = true;
  EXPECT_TRUE(s.SureInitBlender(Input({Sample(AV_PIX_FMT_NV12, 3040, 1520)})));
  EXPECT_TRUE(s.blenderReady_);
  ASSERT_TRUE(s.mapUpdater_);
  EXPECT_TRUE(s.mapUpdater_->hasImplementation());
}

}  // namespace
}  // namespace zelrender
