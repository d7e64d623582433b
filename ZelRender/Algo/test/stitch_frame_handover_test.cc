/*
 * Checks how SetFrameToBlender turns a group of media samples into calls on the stitcher's
 * blender. The fixture installs a scripted blender that notes the calls and images it gets and
 * answers with codes set by the test. A test picks the stitch type and, where it matters, the flow
 * type and the previous source time, then compares the noted calls, the pixels and
 * lastFrameSrcTimeMs_. Two plain tests at the end cover the helper functions that need no
 * stitcher.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Algo/StitchFrameHandover.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "av_toolbox/frame_util.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using test::BlenderScript;
using test::InstallBlender;
using vlm::test::CountOf;
using vlm::test::LogCapture;
using Calls = std::vector<std::string>;

// stitchType_ is set from plain ints, so the enum values are converted once here.
constexpr int kVideo = static_cast<int>(DynamicStitchType::VIDEO);
constexpr int kImage = static_cast<int>(DynamicStitchType::IMAGE);
constexpr int kTemplate = static_cast<int>(DynamicStitchType::TEMPLATE);

// A frame whose plane 0 holds `value` + x + y (RGB: channel c adds 50 c).
std::shared_ptr<vlm::MediaSample> Sample(AVPixelFormat format, int value, int w = 6, int h = 4) {
  auto frame = vlm::NewAVFrame(w, h, format, 32);
  // Formats other than RGBA and RGB24 count as one channel, so for NV12 and YUV420P just the luma
  // plane is filled and the chroma planes keep whatever the allocation left. Rows are reached
  // through linesize because the 32-byte alignment can make them longer than w x channels.
  const int channels = format == AV_PIX_FMT_RGBA ? 4 : format == AV_PIX_FMT_RGB24 ? 3 : 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        frame->data[0][y * frame->linesize[0] + x * channels + c] =
            static_cast<uint8_t>(value + x + y + 50 * c);
  return std::make_shared<vlm::MediaSample>(frame);
}

// `srcTime` is the clip time in milliseconds that the continuity check compares with the previous
// group's; the default of -1 stands for an unset time.
std::shared_ptr<StitcherImpl::StitchInput> Input(
    std::vector<std::shared_ptr<vlm::MediaSample>> samples, double srcTime = -1.0) {
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  input->samples = std::move(samples);
  input->idxTimed.clip_time_ms = srcTime;
  return input;
}

// Google Test builds a new fixture for each test, so the stitcher and the script start fresh. Rows
// of a table within one test share them, which is why the loops that compare calls clear the
// script first.
class HandoverTest : public testing::Test {
 protected:
  void SetUp() override { InstallBlender(stitcher_, script_); }
  StitcherImpl stitcher_{"garbage", 8, 4, 0.1, 0};
  BlenderScript script_;
};

TEST_F(HandoverTest, VideoLumaPlanes) {
  stitcher_.stitchType_ = kVideo;
  // One or two samples are passed on in a single setFrame call carrying that many images. With
  // three, the call still carries two.
  const struct Case {
    const char* name;
    int samples;
    Calls calls;
  } cases[] = {
      {"one plane", 1, {"setFrame(1)"}},
      {"two planes together", 2, {"setFrame(2)"}},
      {"a third is built, not handed over", 3, {"setFrame(2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.calls.clear();
    script_.frames.clear();
    std::vector<std::shared_ptr<vlm::MediaSample>> samples;
    for (int i = 0; i < c.samples; ++i) samples.push_back(Sample(AV_PIX_FMT_NV12, 10 * i));
    EXPECT_TRUE(SetFrameToBlender(stitcher_, Input(samples), false, nullptr));
    EXPECT_EQ(script_.calls, c.calls);
    ASSERT_EQ(script_.frames.size(), 1u);
    // Image i was filled from the base value 10 i, and at(3, 5) is row 3, column 5, so it reads 10
    // i + 5 + 3: 8 in the first image and 18 in the second.
    const auto& images = script_.frames[0];
    for (size_t i = 0; i < images.size(); ++i) {
      ASSERT_EQ(images[i].type(), CV_8UC1);
      EXPECT_EQ(images[i].size(), cv::Size(6, 4));
      EXPECT_EQ(images[i].at<uint8_t>(3, 5), 10 * i + 8);
    }
  }
}

TEST_F(HandoverTest, RgbFramesBecomeBgr) {
  // Both packed layouts must lose their alpha, if any, and end as three-channel BGR. The stitch
  // type decides the calls: a still image resets the dynamic stitcher before setImage, while a
  // video frame goes straight to setFrame.
  const struct Case {
    const char* name;
    AVPixelFormat format;
    int type;
    Calls calls;
  } cases[] = {
      {"rgba still image", AV_PIX_FMT_RGBA, kImage, {"resetDynamicStitcher", "setImage"}},
      {"rgb24 still image", AV_PIX_FMT_RGB24, kImage, {"resetDynamicStitcher", "setImage"}},
      {"rgba video", AV_PIX_FMT_RGBA, kVideo, {"setFrame(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stitcher_.stitchType_ = c.type;
    script_.calls.clear();
    script_.frames.clear();
    EXPECT_TRUE(SetFrameToBlender(stitcher_, Input({Sample(c.format, 20)}), false, nullptr));
    EXPECT_EQ(script_.calls, c.calls);
    ASSERT_EQ(script_.frames.size(), 1u);
    ASSERT_EQ(script_.frames[0].size(), 1u);
    const cv::Mat& bgr = script_.frames[0][0];
    ASSERT_EQ(bgr.type(), CV_8UC3);
    // R = 20 + x + y, G = R + 50, B = R + 100 at (x 2, y 1).
    EXPECT_EQ(bgr.at<cv::Vec3b>(1, 2), cv::Vec3b(123, 73, 23));
  }
}

TEST_F(HandoverTest, StillLumaImageIsAListOfOne) {
  // The still path with a luma plane: the image arrives as CV_8UC1, without conversion to BGR, and
  // after the same reset as a colour picture.
  stitcher_.stitchType_ = kImage;
  EXPECT_TRUE(SetFrameToBlender(stitcher_, Input({Sample(AV_PIX_FMT_YUV420P, 5)}), false,
                                nullptr));
  EXPECT_EQ(script_.calls, (Calls{"resetDynamicStitcher", "setImage"}));
  ASSERT_EQ(script_.frames.size(), 1u);
  ASSERT_EQ(script_.frames[0].size(), 1u);
  EXPECT_EQ(script_.frames[0][0].type(), CV_8UC1);
}

TEST_F(HandoverTest, TemplateTouchesNothing) {
  stitcher_.stitchType_ = kTemplate;
  // The stored time of 10 and the new time of 99999 are further apart than either continuity
  // limit, so a template that went through the check would show up as a reset call or a changed
  // time.
  stitcher_.lastFrameSrcTimeMs_ = 10.0;
  EXPECT_TRUE(SetFrameToBlender(stitcher_,
                                Input({Sample(AV_PIX_FMT_NV12, 0), Sample(AV_PIX_FMT_NV12, 0)},
                                      99999.0),
                                false, nullptr));
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(stitcher_.lastFrameSrcTimeMs_, 10.0);
}

TEST_F(HandoverTest, ContinuityLimits) {
  stitcher_.stitchType_ = kVideo;
  // The limit itself is still continuous: 500 apart passes and 500.5 resets. The distance counts
  // in both directions, so a jump back from 1000 to 400 resets too. A previous time of -1 means
  // there is nothing to compare with, so even 90000 passes.
  const struct Case {
    const char* name;
    int flowType;
    double previous, current;
    bool reset;
    const char* call;
  } cases[] = {
      {"dis 500 apart", 1, 1000.0, 1500.0, false, ""},
      {"dis 500.5 apart", 1, 1000.0, 1500.5, true, "resetOpticalFlow"},
      {"dis backwards 600", 1, 1000.0, 400.0, true, "resetOpticalFlow"},
      {"dynamic 2000 apart", 0, 1000.0, 3000.0, false, ""},
      {"dynamic 2000.5 apart", 0, 1000.0, 3000.5, true, "resetDynamicStitcher"},
      {"first group", 0, -1.0, 90000.0, false, ""},
      {"unset after unset", 1, -1.0, -1.0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.calls.clear();
    stitcher_.opticalFlowType_ = c.flowType;
    // Set by hand for each row, since the call before has overwritten it with its own time.
    stitcher_.lastFrameSrcTimeMs_ = c.previous;
    LogCapture log;
    EXPECT_TRUE(
        SetFrameToBlender(stitcher_, Input({Sample(AV_PIX_FMT_NV12, 0)}, c.current), false,
                          nullptr));
    const std::string text = log.Stop();
    EXPECT_EQ(CountOf(text, "frame not continious, reset stitcher, previous frame src time: "),
              c.reset ? 1u : 0u);
    if (c.reset) {
      // The reset must come before the new frame is handed over. Flow type 1 resets just the
      // optical flow; flow type 0 resets the dynamic stitcher.
      EXPECT_EQ(script_.calls, (Calls{c.call, "setFrame(1)"}));
    } else {
      EXPECT_EQ(script_.calls, Calls{"setFrame(1)"});
    }
    // The new time is stored whether or not there was a reset, so the next group is measured
    // against this one.
    EXPECT_EQ(stitcher_.lastFrameSrcTimeMs_, c.current);
  }
}

TEST_F(HandoverTest, RefusalsAnswerFalseAndKeepTheTime) {
  // Each row makes just the call it expects fail, with -1, and leaves the other at 0; the log text
  // then tells which path was taken.
  const struct Case {
    const char* name;
    int type;
    int samples;
    int frameCode, imageCode;
    const char* log;
  } cases[] = {
      {"one video frame", kVideo, 1, -1, 0, "blender set yPlane frame fail"},
      {"two video frames", kVideo, 2, -1, 0, "blender set bgr frame fail"},
      {"still luma image", kImage, 1, 0, -1, "blender set yPlane image fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stitcher_.stitchType_ = c.type;
    // An unset previous time keeps the continuity check from adding a reset to the refusal under
    // test.
    stitcher_.lastFrameSrcTimeMs_ = -1.0;
    script_.setFrameCode = c.frameCode;
    script_.setImageCode = c.imageCode;
    std::vector<std::shared_ptr<vlm::MediaSample>> samples;
    for (int i = 0; i < c.samples; ++i) samples.push_back(Sample(AV_PIX_FMT_NV12, i));
    LogCapture log;
    EXPECT_FALSE(SetFrameToBlender(stitcher_, Input(samples, 40.0), false, nullptr));
    EXPECT_EQ(CountOf(log.Stop(), c.log), 1u);
    // A video group's time is stored even though the blender refused it, so 40 remains; a still
    // image leaves the time at -1.
    EXPECT_EQ(stitcher_.lastFrameSrcTimeMs_, c.type == kVideo ? 40.0 : -1.0);
  }
}

TEST_F(HandoverTest, UnreadableFrameIsRefused) {
  stitcher_.stitchType_ = kVideo;
  auto frame = vlm::NewAVFrame();
  // No pixel format means no image can be built, so the call must fail before the blender is
  // reached.
  frame->format = AV_PIX_FMT_NONE;
  LogCapture log;
  EXPECT_FALSE(SetFrameToBlender(
      stitcher_, Input({std::make_shared<vlm::MediaSample>(frame)}), false, nullptr));
  EXPECT_EQ(CountOf(log.Stop(), "frame format not support: "), 1u);
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(HandoverTest, StageFramesAreUsedWhenAsked) {
  stitcher_.stitchType_ = kVideo;
  stitcher_.useStageFrame_ = true;
  auto sample = Sample(AV_PIX_FMT_NV12, 0);
  // The stage frame starts at 100 and the sample's own frame at 0, so pixel (0, 0) shows which of
  // the two was handed over.
  sample->stageFrame = Sample(AV_PIX_FMT_NV12, 100)->frame_;
  EXPECT_TRUE(SetFrameToBlender(stitcher_, Input({sample}), false, nullptr));
  ASSERT_EQ(script_.frames.size(), 1u);
  EXPECT_EQ(script_.frames[0][0].at<uint8_t>(0, 0), 100);
}

TEST(FrameHandover, GpuMemOnePerTextureId) {
  // Neither a null input nor one without texture ids is an error: both give an empty list.
  EXPECT_TRUE(GetYFrameGpuMem(nullptr).empty());
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  EXPECT_TRUE(GetYFrameGpuMem(input).empty());
  input->textureIds = {3, 9};
  EXPECT_EQ(GetYFrameGpuMem(input).size(), 2u);
}

TEST(FrameHandover, ContinuityLimitByFlowType) {
  // Flow type 1 has the short limit; the other values tried, including the odd 5, get 2000 ms.
  EXPECT_EQ(FrameContinuityLimitMs(1), 500.0);
  EXPECT_EQ(FrameContinuityLimitMs(0), 2000.0);
  EXPECT_EQ(FrameContinuityLimitMs(5), 2000.0);
}

}  // namespace
}  // namespace zelrender
