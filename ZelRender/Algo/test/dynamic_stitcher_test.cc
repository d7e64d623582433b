/*
 * Checks the stitcher's control flow on tiny 32 x 16 maps, with a scripted blender and
 * stabilisation system in place of the real ones. The fixture installs both fakes through global
 * factories, and the tests read the recorded calls, the log and the internals reached through
 * Impl() to see which path a frame took. Synchronous tests compare the converted maps and the
 * reuse of cached ones. Asynchronous tests hold the blender inside a job, look at the mailbox or
 * the published result meanwhile, and must release it before the stitcher is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitcherImpl.h"
#include "Algo/test/dynamic_stitcher_fakes.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/frame_util.h"
#include "iosource/test/media_test_support.h"
#include "lens/offset.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace {

using test::BlenderScript;
using test::RecordingStillvane;
using test::ScriptedSequenceStabilizer;
using test::StillvaneScript;
using vlm::test::CountOf;
using vlm::test::LogCapture;
using Calls = std::vector<std::string>;

constexpr int kMapW = 32;
constexpr int kMapH = 16;
constexpr int kFrame = 64;

// Two lenses use the shared helper; any other count is built here with lenses side by side and 120
// degrees of yaw apart, so three lenses get 0, 120 and 240. The three-lens text serves as a
// well-formed offset that the stitcher must refuse.
std::string OffsetOfLenses(int lenses) {
  if (lenses == 2) return vlm::test::MakeTwoLensOffset();
  vlm::Offset offset;
  offset.setCircleNum(lenses);
  std::vector<int> types(static_cast<size_t>(lenses), 3);
  offset.setLensType(types);
  offset.setVersion(1);
  std::vector<int> w(static_cast<size_t>(lenses), 3040);
  std::vector<int> h(static_cast<size_t>(lenses), 3040);
  offset.setSize(w, h);
  std::vector<float> cx, cy, r, roll, pitch, yaw;
  for (int i = 0; i < lenses; ++i) {
    cx.push_back(760.0f + 1520.0f * static_cast<float>(i));
    cy.push_back(760.0f);
    r.push_back(750.0f);
    roll.push_back(0.0f);
    pitch.push_back(0.0f);
    yaw.push_back(120.0f * static_cast<float>(i));
  }
  offset.setCircle(cx, cy, r);
  offset.setEuler(roll, pitch, yaw);
  std::string text;
  offset.getOffset(text);
  return text;
}

// A frame group of `samples` NV12 frames whose metadata identifies frame `pts` of clip 0.
std::shared_ptr<FrameTextureData> Group(int samples, double pts, int w = kFrame, int h = kFrame) {
  std::vector<TextureData> entries;
  for (int i = 0; i < samples; ++i) {
    auto sample = std::make_shared<vlm::MediaSample>(vlm::NewAVFrame(w, h, AV_PIX_FMT_NV12, 32));
    sample->meta->clip_index = 0;
    sample->meta->part_index = 0;
    sample->meta->serial = 1;
    sample->meta->pts_ms = pts;
    // The same clip and time that the tests pass to Process, so the sample's metadata and the
    // requested frame agree.
    sample->meta->src_position = vlm::IdxTimed(0, pts);
    TextureData t;
    t.mediaSample = sample;
    entries.push_back(t);
  }
  return std::make_shared<FrameTextureData>(entries);
}

// Pixel (x, y) of a uv record: left u, left v, right u, right v.
std::vector<float> Uv(const ImageCPUData& data, int x, int y) {
  // A record is four floats, 16 bytes, stored row by row: pixel (3, 5) of a map 32 wide starts at
  // byte (5 * 32 + 3) * 16 = 2608. There is no range check, so x and y must lie inside the map.
  std::vector<float> px(4);
  std::memcpy(px.data(), data.GetData() + (static_cast<size_t>(y) * data.GetWidth() + x) * 16, 16);
  return px;
}

float Alpha(const ImageCPUData& data, int x, int y) {
  float a = 0;
  // One float per pixel here, so pixel (3, 5) of a map 32 wide lies at byte 163 * 4 = 652.
  std::memcpy(&a, data.GetData() + (static_cast<size_t>(y) * data.GetWidth() + x) * 4, 4);
  return a;
}

// Opens the blender's hold when a test leaves early, so that the stitcher can be destroyed.
// Declare it after the stitcher.
struct ReleaseOnExit {
  BlenderScript& blender;
  // Locals are destroyed in reverse order, so this runs before the stitcher's destructor, which
  // would otherwise wait for a job that is still held.
  ~ReleaseOnExit() { blender.Release(); }
};

class DynamicStitcherTest : public testing::Test {
 protected:
  // The four map values differ from each other, so an assertion on a pixel shows at once which
  // lens and which channel it came from. The maps are constant, which makes the choice of pixel
  // irrelevant.
  void SetUp() override {
    blender_.journal = journal_;
    blender_.leftMap = cv::Mat(kMapH, kMapW, CV_32FC2, cv::Scalar(0.2f, 0.3f));
    blender_.rightMap = cv::Mat(kMapH, kMapW, CV_32FC2, cv::Scalar(0.6f, 0.7f));
    blender_.alphas = {cv::Mat(kMapH, kMapW, CV_32FC1, cv::Scalar(0.5f))};
    blender_.leftFlow = cv::Mat::zeros(kMapH, kMapW, CV_32FC2);
    blender_.rightFlow = cv::Mat::zeros(kMapH, kMapW, CV_32FC2);
    // Each creation is recorded as "made", which lets a test prove that a path never needed a
    // blender.
    SetStitchBlenderFactory([this](vlm::BLENDERTYPE, vlm::PANOTYPE) {
      blender_.Record("made");
      return std::make_unique<test::ScriptedBlender>(blender_);
    });
    SetStitchStillvaneFactory([this] {
      {
        std::lock_guard<std::mutex> lock(stillvane_.mutex);
        ++stillvane_.made;
      }
      return std::make_shared<RecordingStillvane>(stillvane_);
    });
  }
  // The factories are global and capture this fixture, so leaving them set would let a later test
  // call into a destroyed object.
  void TearDown() override {
    SetStitchBlenderFactory(nullptr);
    SetStitchStillvaneFactory(nullptr);
  }

  // Sets everything before the first frame, because the first set-up decides between the
  // synchronous and asynchronous mode.
  std::unique_ptr<DynamicStitcher> Make(int lenses, DynamicStitchType type, bool async,
                                        int interval = 0) {
    auto s = std::make_unique<DynamicStitcher>(OffsetOfLenses(lenses), kMapW, kMapH, 0.1, 0);
    s->SetStitchType(type);
    s->SetAsyncStitch(async);
    s->SetStitchInterval(interval);
    return s;
  }

  size_t Count(const std::string& call) {
    const Calls calls = blender_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // Shared with the script and kept apart from it, since the destruction of a blender is an event
  // that is read after the stitcher is gone.
  std::shared_ptr<BlenderScript::Journal> journal_ = std::make_shared<BlenderScript::Journal>();
  BlenderScript blender_;
  StillvaneScript stillvane_;
};

// ---- configuration ----

TEST_F(DynamicStitcherTest, SettersStoreAndGuard) {
  // The same VIDEO request is stored for two lenses but becomes TEMPLATE for one, as a single lens
  // has no seam to stitch.
  auto two = Make(2, DynamicStitchType::VIDEO, false);
  auto one = Make(1, DynamicStitchType::VIDEO, false);
  EXPECT_EQ(two->Impl().reqStitchType_, DynamicStitchType::VIDEO);
  EXPECT_EQ(one->Impl().reqStitchType_, DynamicStitchType::TEMPLATE);

  two->SetDebug(9, "/tmp/a");
  // Level 9 leaves verbose off and level 10 turns it on, which pins the threshold; the directory
  // is replaced by each call whatever the level.
  EXPECT_FALSE(two->Impl().verbose_);
  two->SetDebug(10, "/tmp/b");
  two->SetDebug(0, "/tmp/c");
  EXPECT_TRUE(two->Impl().verbose_);  // never set back
  EXPECT_EQ(two->Impl().debugDir_, "/tmp/c");

  struct Level {
    int level;
    int want;
    bool warns;
  };
  // Accepted levels here are 0 and 1. The values 7 and -1 each end up as 1 with a warning, and the
  // closing 0 shows that a valid level still replaces the stored one without a warning.
  for (const Level& c : {Level{1, 1, false}, Level{7, 1, true}, Level{-1, 1, true},
                         Level{0, 0, false}}) {
    LogCapture log;
    two->SetDynamicStitchAccuracyLevel(c.level);
    EXPECT_EQ(two->Impl().accuracyLevel_, c.want) << c.level;
    EXPECT_EQ(CountOf(log.Stop(), "dynamic stitch accuracy level"), c.warns ? 1u : 0u);
  }
}

TEST_F(DynamicStitcherTest, FirstFrameFixesTheMode) {
  struct Case {
    int lenses;
    DynamicStitchType type;
    bool async;
    bool wantAsync;
    const char* message;
  };
  // Asynchronous mode needs the request, two lenses and the VIDEO type together. Each of the last
  // three rows takes one of these away and must fall back to the synchronous mode, with a message
  // that gives the reason.
  const Case cases[] = {
      {2, DynamicStitchType::VIDEO, true, true, "use async stitch mode"},
      {2, DynamicStitchType::VIDEO, false, false, "use sync stitch mode"},
      {2, DynamicStitchType::TEMPLATE, true, false, "use sync stitch for template stitch type"},
      {1, DynamicStitchType::VIDEO, true, false, "use sync stitch for template stitch type"},
  };
  for (const Case& c : cases) {
    auto s = Make(c.lenses, c.type, c.async);
    LogCapture log;
    s->SureInit(Group(c.lenses, 0));
    const std::string text = log.Stop();
    EXPECT_EQ(s->Impl().asyncStitch_, c.wantAsync) << c.message;
    EXPECT_EQ(CountOf(text, c.message), 1u) << text;
    EXPECT_EQ(s->Impl().channel_.queue != nullptr, c.wantAsync) << c.message;
    EXPECT_EQ(CountOf(text, "dynamicstitch set priority failed"), c.wantAsync ? 1u : 0u);
    // The lenses' dewarp maps are stacked vertically: two lenses give 32 rows and one gives 16, at
    // an unchanged width of 32. Lens i starts at row i * kMapH.
    EXPECT_EQ(s->Impl().staticDewarpMap_.rows, c.lenses * kMapH);
    EXPECT_EQ(s->Impl().staticDewarpMap_.cols, kMapW);
    EXPECT_TRUE(s->IsInited()) << c.message;
  }
}

// Readiness depends on what the current settings need, so it can go from true back to false when a
// setting changes.
TEST_F(DynamicStitcherTest, IsInitedWaitsForBlenderAndStillvane) {
  auto two = Make(2, DynamicStitchType::VIDEO, false);
  EXPECT_FALSE(two->IsInited());
  two->SetEnableStillvane(true);
  two->SetStabilizer(std::make_shared<ScriptedSequenceStabilizer>());
  two->SureInit(Group(2, 0));
  EXPECT_TRUE(two->IsInited());
  EXPECT_EQ(stillvane_.made, 1);
  // Another stabiliser drops the system until the next set-up.
  two->SetStabilizer(std::make_shared<ScriptedSequenceStabilizer>());
  EXPECT_FALSE(two->IsInited());

  // A template stitch of one lens needs neither blender nor stabilisation flow, so it reports
  // ready before any frame has been seen.
  auto one = Make(1, DynamicStitchType::TEMPLATE, false);
  EXPECT_TRUE(one->IsInited());
}

// ---- synchronous path ----

TEST_F(DynamicStitcherTest, SyncMapsFromTheBlender) {
  // With one sample the blender's u already addresses the side-by-side frame and passes unchanged.
  // With two samples the left u becomes 0.2 * 0.5 = 0.1 and the right one 0.6 * 0.5 + 0.5 = 0.8,
  // while v stays as it was because the lenses are joined horizontally.
  struct Case {
    int samples;
    float leftU;
    float rightU;
  };
  // One frame per lens: per-lens u becomes side-by-side u.
  for (const Case& c : {Case{1, 0.2f, 0.6f}, Case{2, 0.1f, 0.8f}}) {
    auto s = Make(2, DynamicStitchType::VIDEO, false);
    DynamicStitcher::Result r;
    ASSERT_TRUE(s->Process(Group(c.samples, 40), vlm::IdxTimed(0, 40), r)) << c.samples;
    ASSERT_TRUE(r.uvMap && r.alphaMap);
    EXPECT_EQ(r.uvMap->GetWidth(), kMapW);
    EXPECT_EQ(r.uvMap->GetHeight(), kMapH);
    const std::vector<float> px = Uv(*r.uvMap, 3, 5);
    EXPECT_FLOAT_EQ(px[0], c.leftU);
    EXPECT_FLOAT_EQ(px[1], 0.3f);
    EXPECT_FLOAT_EQ(px[2], c.rightU);
    EXPECT_FLOAT_EQ(px[3], 0.7f);
    EXPECT_FLOAT_EQ(Alpha(*r.alphaMap, 3, 5), 0.5f);
    // No stabilisation flow was enabled, so no rotation may be reported to the caller.
    EXPECT_FALSE(r.stabQuat.has_value());
  }
}

TEST_F(DynamicStitcherTest, SyncOneLensGivesTemplateMaps) {
  // Asks for VIDEO and asynchronous mode on purpose: one lens must override both and answer with
  // template maps in the same call.
  auto s = Make(1, DynamicStitchType::VIDEO, true);
  DynamicStitcher::Result r;
  ASSERT_TRUE(s->Process(Group(1, 0), vlm::IdxTimed(0, 0), r));
  const cv::Mat& dewarp = s->Impl().staticDewarpMap_;
  // cv::Mat::at takes row before column, whereas the Uv helper takes x before y; both address the
  // centre pixel (16, 8).
  const cv::Vec2f want = dewarp.at<cv::Vec2f>(kMapH / 2, kMapW / 2);
  const std::vector<float> px = Uv(*r.uvMap, kMapW / 2, kMapH / 2);
  EXPECT_FLOAT_EQ(px[0], want[0]);
  EXPECT_FLOAT_EQ(px[1], want[1]);
  // There is no second lens, so its half of the record is zero and the alpha of 1 gives the first
  // lens the full weight.
  EXPECT_FLOAT_EQ(px[2], 0.0f);
  EXPECT_FLOAT_EQ(px[3], 0.0f);
  EXPECT_FLOAT_EQ(Alpha(*r.alphaMap, 0, 0), 1.0f);
  EXPECT_EQ(Count("made"), 0u);
}

// Two signs tell a cached answer from a new one: the result is the very same map object, and the
// blender's setFrame count does not move. Both are checked at each step.
TEST_F(DynamicStitcherTest, RepeatFramesReuseTheCache) {
  auto s = Make(2, DynamicStitchType::VIDEO, false);
  auto stab = std::make_shared<ScriptedSequenceStabilizer>();
  s->SetStabilizer(stab);
  DynamicStitcher::Result first;
  ASSERT_TRUE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), first));
  const size_t frames = Count("setFrame(2)");

  struct Step {
    const char* name;
    std::function<void()> before;
    double pts;
    bool same;  // answered from the cache
  };
  // The steps run in order on one stitcher and build on each other. The frame time stays 40 until
  // the last step, so the two recomputed answers before it are due to the stabiliser's state or
  // the flow switch, and the repeat between them shows that a recomputed result is cached in turn.
  const Step steps[] = {
      {"repeat", [] {}, 40, true},
      {"repeat again", [] {}, 40, true},
      {"stabiliser changed", [&] { stab->Touch(); }, 40, false},
      {"repeat after change", [] {}, 40, true},
      {"stillvane switched", [&] { s->SetEnableStillvane(true); }, 40, false},
      {"new frame", [] {}, 80, false},
  };
  std::shared_ptr<ImageCPUData> last = first.uvMap;
  size_t expectFrames = frames;
  for (const Step& step : steps) {
    step.before();
    // A fresh result for each step, so a map left over from the previous one cannot pass for an
    // answer.
    DynamicStitcher::Result r;
    ASSERT_TRUE(s->Process(Group(2, step.pts), vlm::IdxTimed(0, step.pts), r)) << step.name;
    EXPECT_EQ(r.uvMap == last, step.same) << step.name;
    if (!step.same) ++expectFrames;
    EXPECT_EQ(Count("setFrame(2)"), expectFrames) << step.name;
    last = r.uvMap;
  }

  // A failed frame keeps the cache: its repeat of the last good frame is answered from it.
  blender_.setFrameCode = -1;
  DynamicStitcher::Result failed;
  EXPECT_FALSE(s->Process(Group(2, 120), vlm::IdxTimed(0, 120), failed));
  EXPECT_FALSE(failed.uvMap);
  DynamicStitcher::Result again;
  // The scripted blender still returns -1, so this success can come only from the cache.
  ASSERT_TRUE(s->Process(Group(2, 80), vlm::IdxTimed(0, 80), again));
  EXPECT_EQ(again.uvMap, last);
}

TEST_F(DynamicStitcherTest, UnsetFrameIdentityIsNeverARepeat) {
  auto s = Make(2, DynamicStitchType::VIDEO, false);
  auto group = Group(2, 40);
  // An unset serial on a single sample is enough to make the whole group unidentifiable. The same
  // group at the same time is then stitched twice rather than taken as a repeat.
  group->GetTextureData(0).mediaSample->meta->serial = -1;
  DynamicStitcher::Result a;
  DynamicStitcher::Result b;
  ASSERT_TRUE(s->Process(group, vlm::IdxTimed(0, 40), a));
  ASSERT_TRUE(s->Process(group, vlm::IdxTimed(0, 40), b));
  EXPECT_NE(a.uvMap, b.uvMap);
}

// ---- stabilisation-flow maps ----

TEST_F(DynamicStitcherTest, StillvaneSetUpAndMapRequests) {
  // The expected calls are compared as a complete ordered list: compute type, alignment where
  // there are several IMU tracks, initialisation, extra rotation, then the map request. An extra,
  // missing or reordered call fails the case.
  struct Case {
    const char* name;
    bool multiImu;
    Calls setUp;
    const char* request;
  };
  // The requested map is 32 x 32 because the two lenses' maps of 16 rows each are stacked, while
  // init receives the single map's size as 32x16, width first.
  const Case cases[] = {
      {"single imu", false,
       {"SetComputeType(0)", "init(32x16,64x64)", "SetExtraRotation(identity)"},
       "getEquirectangleFlowMap(2 times,2 modes,32x32)"},
      {"multi imu", true,
       {"SetComputeType(0)", "AlignAttitudeToWn(2,2)", "initMultiImu(32x16,64x64,2)",
        "SetExtraRotation(identity)"},
       "getEquirectangleFlowMapMultiIMU(2 times,2 modes,32x32)"},
  };
  for (const Case& c : cases) {
    {
      // Both cases share one script, so the previous case's records have to go before the next
      // stitcher is made.
      std::lock_guard<std::mutex> lock(stillvane_.mutex);
      stillvane_.calls.clear();
      stillvane_.times.clear();
      stillvane_.sweepTimes.clear();
    }
    auto s = Make(2, DynamicStitchType::VIDEO, false);
    auto stab = std::make_shared<ScriptedSequenceStabilizer>(c.multiImu);
    s->SetEnableStillvane(true);
    s->SetStabilizer(stab);
    LogCapture log;
    DynamicStitcher::Result r;
    ASSERT_TRUE(s->Process(Group(2, 1000), vlm::IdxTimed(0, 1000), r)) << c.name;
    const std::string text = log.Stop();
    Calls want = c.setUp;
    want.push_back(c.request);
    EXPECT_EQ(stillvane_.Calls(), want) << c.name;
    ASSERT_EQ(stillvane_.times.size(), 1u);
    // The stabiliser answers in milliseconds and the flow system is asked in seconds: 1000 ms
    // becomes 1.0 for lens 0, and 1010 ms becomes 1.01 for lens 1.
    EXPECT_DOUBLE_EQ(stillvane_.times[0][0], 1.0);
    EXPECT_DOUBLE_EQ(stillvane_.times[0][1], 1.01);
    EXPECT_EQ(stillvane_.sweepTimes, std::vector<double>{0.02});
    EXPECT_EQ(CountOf(text, c.multiImu ? "stillvane init with multi stabilizer"
                                       : "stillvane init with single stabilizer"),
              1u);
    EXPECT_EQ(CountOf(text, "stillvane ON, compute type: CPU, dst size: 64x64"), 1u) << text;
    // The map goes to the blender before the frames.
    const Calls calls = blender_.Calls();
    const auto map = std::find(calls.begin(), calls.end(), "setFisheye2SphereMapForStillVane");
    const auto frame = std::find(calls.begin(), calls.end(), "setFrame(2)");
    EXPECT_TRUE(map < frame) << c.name;
    EXPECT_TRUE(r.stabQuat.has_value());
    // The multi-IMU tracks are aligned once per stabiliser.
    s->SetEnableStillvane(false);
    s->SureInit(Group(2, 1000));
    s->SetEnableStillvane(true);
    s->SureInit(Group(2, 1000));
    const Calls after = stillvane_.Calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "AlignAttitudeToWn(2,2)"),
              c.multiImu ? 1 : 0);
  }
}

TEST_F(DynamicStitcherTest, StabilisationQuaternionIsTheInverse) {
  struct Case {
    Eigen::Quaterniond mean;  // (w, x, y, z)
    glm::quat want;           // (w, x, y, z)
  };
  // Converted (x, y, z, w) -> (-y, z, -x, w), then inverted over |q|^2.
  const Case cases[] = {
      {Eigen::Quaterniond(1, 0, 0, 0), glm::quat(1, 0, 0, 0)},
      {Eigen::Quaterniond(1, 0.5, 0, 0), glm::quat(0.8f, 0, 0, 0.4f)},
      {Eigen::Quaterniond(2, 0, 0, 0), glm::quat(0.5f, 0, 0, 0)},
  };
  // For (1, 0.5, 0, 0) the axis change moves x = 0.5 to z = -0.5; the conjugate has z = 0.5, and
  // dividing by 1 + 0.25 gives w = 0.8 and z = 0.4. The inputs are not all unit length, so a plain
  // conjugate in place of the inverse would fail: the last case must give 2 / 4 = 0.5.
  for (const Case& c : cases) {
    stillvane_.mean = c.mean;
    auto s = Make(2, DynamicStitchType::VIDEO, false);
    s->SetEnableStillvane(true);
    s->SetStabilizer(std::make_shared<ScriptedSequenceStabilizer>());
    DynamicStitcher::Result r;
    ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r));
    ASSERT_TRUE(r.stabQuat.has_value());
    EXPECT_NEAR(r.stabQuat->w, c.want.w, 1e-6);
    EXPECT_NEAR(r.stabQuat->x, c.want.x, 1e-6);
    EXPECT_NEAR(r.stabQuat->y, c.want.y, 1e-6);
    EXPECT_NEAR(r.stabQuat->z, c.want.z, 1e-6);
  }
}

// Follows one stitcher through the events that rebuild or drop the flow system. The count of
// systems made goes to 2 with the new frame size and must stay there to the end.
TEST_F(DynamicStitcherTest, StillvaneFollowsSizeSwitchAndStabiliserKind) {
  auto s = Make(2, DynamicStitchType::VIDEO, false);
  s->SetEnableStillvane(true);
  s->SetStabilizer(std::make_shared<ScriptedSequenceStabilizer>());
  DynamicStitcher::Result r;
  ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r));
  {
    LogCapture log;
    ASSERT_TRUE(s->Process(Group(2, 40, 96, 48), vlm::IdxTimed(0, 40), r));
    EXPECT_EQ(CountOf(log.Stop(), "stillvane dst size changed: 64x64->96x48"), 1u);
  }
  EXPECT_EQ(stillvane_.made, 2);
  {
    LogCapture log;
    s->SetEnableStillvane(false);
    ASSERT_TRUE(s->Process(Group(2, 80, 96, 48), vlm::IdxTimed(0, 80), r));
    ASSERT_TRUE(s->Process(Group(2, 120, 96, 48), vlm::IdxTimed(0, 120), r));
    // Two frames were processed after the switch, yet one message is expected: it reports the
    // change of state, not each frame that runs without the flow.
    EXPECT_EQ(CountOf(log.Stop(), "stillvane turn to OFF"), 1u);
    EXPECT_FALSE(r.stabQuat.has_value());
  }
  {
    LogCapture log;
    s->SetEnableStillvane(true);
    s->SetStabilizer(std::make_shared<test::TestSingleStabilizer>());
    ASSERT_TRUE(s->Process(Group(2, 160, 96, 48), vlm::IdxTimed(0, 160), r));
    EXPECT_EQ(CountOf(log.Stop(), "Not sequence stabilizer, stillvane will disable"), 1u);
    EXPECT_FALSE(r.stabQuat.has_value());
    EXPECT_EQ(stillvane_.made, 2);
    // The flow is still enabled by setting but unusable with this stabiliser, so readiness must
    // not wait for a system that will not be made.
    EXPECT_TRUE(s->IsInited());
  }
}

// ---- asynchronous path ----

TEST_F(DynamicStitcherTest, StitchIntervalPostsEveryNthNewFrame) {
  // Holding the first job in setFrame keeps the worker from emptying the mailbox, so each later
  // post stays there to be inspected. Whether a frame was posted is read from the time stored in
  // the pending input.
  struct Case {
    int interval;
    std::vector<bool> posted;  // for the frames below after the first
  };
  // Frame times: 1 (posted by every interval), then 2, 2 (repeat), 3, 4, 5, 6, 7.
  const std::vector<double> times = {2, 2, 3, 4, 5, 6, 7};
  // Intervals of 1 and below post every new frame. With interval 3 the new frames 1, 4 and 7 are
  // posted. The second 2 is a repeat, which neither posts nor counts towards the interval; if it
  // counted, frame 3 would be the one posted.
  const Case cases[] = {
      {0, {true, false, true, true, true, true, true}},
      {-1, {true, false, true, true, true, true, true}},
      {1, {true, false, true, true, true, true, true}},
      {3, {false, false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    blender_.hold = true;
    blender_.held = 0;
    auto s = Make(2, DynamicStitchType::VIDEO, true, c.interval);
    ReleaseOnExit release{blender_};
    StitcherImpl& impl = s->Impl();
    DynamicStitcher::Result r;
    ASSERT_TRUE(s->Process(Group(2, 1), vlm::IdxTimed(0, 1), r));  // the template result
    // Until the job has taken its input, the mailbox may still hold frame 1 and the worker could
    // still take a later one.
    blender_.WaitHeld(1);  // the first job took its input and holds in setFrame
    for (size_t i = 0; i < times.size(); ++i) {
      ASSERT_TRUE(s->Process(Group(2, times[i]), vlm::IdxTimed(0, times[i]), r));
      std::lock_guard<std::mutex> lock(impl.channel_.inputMutex);
      const bool posted = impl.channel_.pendingInput &&
                          impl.channel_.pendingInput->idxTimed.time_ms == times[i];
      EXPECT_EQ(posted, c.posted[i]) << "interval " << c.interval << " frame " << i + 2;
      // Clear the slot so that the next post shows.
      if (posted) impl.channel_.pendingInput->idxTimed.time_ms = -100;
    }
    // The stitcher has to be gone before the next round resets the hold and the count, or its
    // worker would act on the new round's script.
    blender_.Release();
    s.reset();
  }
}

// The first frame must not wait for the blend: the job publishes a template result before it
// reaches the held setFrame, and replaces it with the stitched one after release. The test catches
// both results in turn.
TEST_F(DynamicStitcherTest, FirstJobPublishesTemplateThenDynamicResult) {
  blender_.hold = true;
  auto s = Make(2, DynamicStitchType::VIDEO, true);
  ReleaseOnExit release{blender_};
  StitcherImpl& impl = s->Impl();
  DynamicStitcher::Result r;
  ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r));
  // The template result: the static dewarp map in side-by-side u, the blender's alpha.
  // Lens 0 at a pixel it sees, lens 1 at one it sees.
  const cv::Mat& dewarp = impl.staticDewarpMap_;
  // Doubles as the loop condition: a lens's rows are searched while checked equals its index, so
  // each lens contributes one pixel. If lens 0 sees nothing, lens 1 is not searched at all and the
  // final count of 2 fails.
  int checked = 0;
  for (int lens = 0; lens < 2; ++lens) {
    for (int y = 0; y < kMapH && checked == lens; ++y) {
      for (int x = 0; x < kMapW; ++x) {
        const cv::Vec2f m = dewarp.at<cv::Vec2f>(lens * kMapH + y, x);
        // A point with neither coordinate above zero marks a pixel this lens does not see, so it
        // says nothing about the conversion.
        if (m[0] <= 0 && m[1] <= 0) continue;
        const std::vector<float> px = Uv(*r.uvMap, x, y);
        EXPECT_FLOAT_EQ(px[2 * lens], m[0] * 0.5f + 0.5f * static_cast<float>(lens));
        EXPECT_FLOAT_EQ(px[2 * lens + 1], m[1]);
        ++checked;
        break;
      }
    }
  }
  EXPECT_EQ(checked, 2);
  EXPECT_FLOAT_EQ(Alpha(*r.alphaMap, 0, 0), 0.5f);

  // Kept as a shared pointer, not just an address: while it is held, a later result cannot be
  // allocated at the same place and be mistaken for this one.
  std::shared_ptr<StitcherImpl::AsyncResult> templateResult;
  {
    std::lock_guard<std::mutex> lock(impl.channel_.resultMutex);
    templateResult = impl.channel_.asyncResult;
  }
  blender_.Release();
  {
    std::unique_lock<std::mutex> lock(impl.channel_.resultMutex);
    // The predicate is tested before sleeping, so a result published between the release and this
    // wait is not missed.
    impl.channel_.resultCv.wait(
        lock, [&] { return impl.channel_.asyncResult != templateResult; });
  }
  // A new frame takes the dynamic result at once, whatever the job does meanwhile.
  blender_.hold = true;
  ASSERT_TRUE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), r));
  const std::vector<float> dyn = Uv(*r.uvMap, 1, 1);
  // Values of the scripted blender, not of the dewarp map: 0.2 and 0.6 per lens become 0.1 and 0.8
  // side by side.
  EXPECT_FLOAT_EQ(dyn[0], 0.1f);
  EXPECT_FLOAT_EQ(dyn[2], 0.8f);
  blender_.Release();
  EXPECT_EQ(Count("getFlow"), 0u);  // no stabilisation map: finished maps, no flows
}

// Converting a job's maps into records is work that is done once per result, so frames that find
// no newer result get the same objects.
TEST_F(DynamicStitcherTest, FramesOfOneJobResultShareItsRecords) {
  blender_.hold = true;
  auto s = Make(2, DynamicStitchType::VIDEO, true);
  ReleaseOnExit release{blender_};
  DynamicStitcher::Result first;
  ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), first));
  blender_.WaitHeld(1);  // no newer result while the job holds
  DynamicStitcher::Result second;
  ASSERT_TRUE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), second));
  EXPECT_EQ(second.uvMap, first.uvMap);
  EXPECT_EQ(second.alphaMap, first.alphaMap);
  // A cleared cache converts the result again.
  s->SetEnableStillvane(true);
  // The setting is back where it started, but the switching has cleared the cache. The job is
  // still held, so the third frame converts the same template result again: new objects with equal
  // contents.
  s->SetEnableStillvane(false);
  DynamicStitcher::Result third;
  ASSERT_TRUE(s->Process(Group(2, 80), vlm::IdxTimed(0, 80), third));
  EXPECT_NE(third.uvMap, first.uvMap);
  EXPECT_EQ(Uv(*third.uvMap, 3, 3), Uv(*first.uvMap, 3, 3));
}

TEST_F(DynamicStitcherTest, JobWithAnEmptyMailboxPublishesNothing) {
  StitcherImpl impl(OffsetOfLenses(2), kMapW, kMapH, 0.1, 0);
  // Runs the job on this thread, without a queue or any posted input. It has to return before it
  // makes a blender or marks a result as present.
  impl.RunBlenderJob();
  EXPECT_FALSE(impl.channel_.hasAsyncResult);
  EXPECT_FALSE(impl.channel_.asyncResult);
  EXPECT_EQ(Count("made"), 0u);
}

TEST_F(DynamicStitcherTest, AsyncStillvaneAppliesTheNewestFlows) {
  blender_.hold = true;
  auto s = Make(2, DynamicStitchType::VIDEO, true);
  s->SetEnableStillvane(true);
  s->SetStabilizer(std::make_shared<ScriptedSequenceStabilizer>());
  ReleaseOnExit release{blender_};
  StitcherImpl& impl = s->Impl();
  DynamicStitcher::Result r;
  ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r));
  // The template result comes from the frame's own stabilisation map (u 0.25, v 0.5).
  std::vector<float> px = Uv(*r.uvMap, 2, 2);
  // The flow system writes u = 0.25 for both lenses, so the left u is 0.25 * 0.5 = 0.125 and the
  // right one 0.125 + 0.5 = 0.625.
  EXPECT_FLOAT_EQ(px[0], 0.125f);
  EXPECT_FLOAT_EQ(px[2], 0.625f);
  EXPECT_TRUE(r.stabQuat.has_value());

  std::shared_ptr<StitcherImpl::AsyncResult> templateResult;
  {
    std::lock_guard<std::mutex> lock(impl.channel_.resultMutex);
    templateResult = impl.channel_.asyncResult;
  }
  blender_.Release();
  std::shared_ptr<StitcherImpl::AsyncResult> flow;
  {
    std::unique_lock<std::mutex> lock(impl.channel_.resultMutex);
    impl.channel_.resultCv.wait(
        lock, [&] { return impl.channel_.asyncResult != templateResult; });
    flow = impl.channel_.asyncResult;
  }
  ASSERT_TRUE(flow->ok);
  // With stabilisation flow a finished map would be tied to the job's own frame. The job therefore
  // leaves the maps empty and publishes flows with an updater, which the calling thread applies to
  // each frame's own stabilisation map.
  EXPECT_TRUE(flow->leftMap.empty());
  EXPECT_FALSE(flow->leftFlow.empty());
  EXPECT_TRUE(flow->mapUpdater != nullptr);
  EXPECT_EQ(Count("getFlow"), 1u);
  EXPECT_EQ(Count("setFisheye2SphereMapForStillVane"), 1u);

  // The next frame: its own stabilisation map through the newest flows, side by side.
  blender_.hold = true;
  stillvane_.u = 0.5f;
  ASSERT_TRUE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), r));
  px = Uv(*r.uvMap, 2, 2);
  EXPECT_EQ(r.uvMap->GetWidth(), kMapW);
  EXPECT_EQ(r.uvMap->GetHeight(), kMapH);
  EXPECT_TRUE(r.stabQuat.has_value());
  blender_.Release();
}

// The first Process call blocks until the job has published something. A job that fails, by return
// code or by exception, must therefore still publish a failed result, or the calling thread would
// wait for ever.
TEST_F(DynamicStitcherTest, FailedFirstJobStillWakesTheRenderThread) {
  struct Case {
    const char* name;
    std::function<void(BlenderScript&)> arm;
    const char* message;
  };
  const Case cases[] = {
      {"init fails", [](BlenderScript& b) { b.initCode = -3; }, "blender init fail, reason:"},
      {"alpha throws", [](BlenderScript& b) { b.throwInAlpha = true; },
       "blender job fail, because: alpha broke"},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's fault, so that each case fails for its own reason.
    blender_.initCode = 0;
    blender_.throwInAlpha = false;
    c.arm(blender_);
    auto s = Make(2, DynamicStitchType::VIDEO, true);
    LogCapture log;
    DynamicStitcher::Result r;
    EXPECT_FALSE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r)) << c.name;
    EXPECT_FALSE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), r)) << c.name;
    // Destroying the stitcher before the log is stopped makes sure that messages of a job still
    // running are captured. The second frame may start another failing job, hence at least one
    // message rather than exactly one.
    s.reset();
    EXPECT_GE(CountOf(log.Stop(), c.message), 1u) << c.name;
    EXPECT_FALSE(r.uvMap);
  }
}

TEST_F(DynamicStitcherTest, DestroyedWhileAJobRuns) {
  blender_.hold = true;
  auto s = Make(2, DynamicStitchType::VIDEO, true);
  ReleaseOnExit release{blender_};
  DynamicStitcher::Result r;
  ASSERT_TRUE(s->Process(Group(2, 0), vlm::IdxTimed(0, 0), r));
  blender_.WaitHeld(1);
  // Leaves a second input waiting behind the held job, so the destructor meets both a running job
  // and a pending one.
  ASSERT_TRUE(s->Process(Group(2, 40), vlm::IdxTimed(0, 40), r));  // queued behind it
  // The reset blocks until the running job has ended, and that job waits for the release below, so
  // both on one thread could never finish.
  std::thread destroyer([&] { s.reset(); });
  blender_.Release();
  destroyer.join();
  std::lock_guard<std::mutex> lock(journal_->mutex);
  ASSERT_FALSE(journal_->events.empty());
  EXPECT_EQ(journal_->events.back(), "~blender");  // after every job's use of it
  // One destruction in total shows that the jobs shared a single blender, and its place at the end
  // shows that no job touched it afterwards.
  EXPECT_EQ(std::count(journal_->events.begin(), journal_->events.end(), "~blender"), 1);
}

// ---- footage the stitch path refuses ----

TEST_F(DynamicStitcherTest, HostileInputNeverAborts) {
  struct Offset {
    const char* name;
    std::string text;
  };
  const Offset offsets[] = {{"empty", ""}, {"garbage", "2_abc_def"}, {"three lenses", OffsetOfLenses(3)}};
  for (const Offset& o : offsets) {
    // The refusal must not depend on the mode, since the asynchronous path could otherwise wait
    // for a job that is never started.
    for (bool async : {false, true}) {
      DynamicStitcher s(o.text, kMapW, kMapH, 0.1, 0);
      s.SetStitchType(DynamicStitchType::VIDEO);
      s.SetAsyncStitch(async);
      LogCapture log;
      DynamicStitcher::Result r;
      EXPECT_FALSE(s.Process(Group(2, 0), vlm::IdxTimed(0, 0), r)) << o.name;
      s.SureInit(Group(2, 0));
      EXPECT_FALSE(s.Process(Group(2, 40), vlm::IdxTimed(0, 40), r)) << o.name;
      EXPECT_FALSE(s.Impl().commonInited_) << o.name;
      // Two frames and a separate set-up ran into the same refusal, yet the message may appear
      // once only; otherwise it would fill the log at frame rate.
      EXPECT_EQ(CountOf(log.Stop(), "dynamic stitch needs 1 or 2 lenses"), 1u) << o.name;
    }
  }
  EXPECT_EQ(Count("made"), 0u);

  // Frames of unequal size, a blender throwing in the job, bad alpha index: no abort, no hang.
  struct Case {
    const char* name;
    std::function<void(BlenderScript&)> arm;
    bool async;
    std::shared_ptr<FrameTextureData> group;
  };
  auto unequal = Group(2, 0);
  {
    std::vector<TextureData> entries = unequal->GetTextureDatas();
    // The first lens keeps its 64 x 64 frame and the second gets one of 96 x 96, with the same
    // metadata, so the size is the one thing that does not match.
    entries[1].mediaSample = Group(1, 0, 96, 96)->GetTextureData(0).mediaSample;
    unequal = std::make_shared<FrameTextureData>(entries);
  }
  const Case cases[] = {
      {"unequal frames", [](BlenderScript&) {}, false, unequal},
      {"unequal frames async", [](BlenderScript&) {}, true, unequal},
      {"set frame throws", [](BlenderScript& b) { b.throwInSetFrame = true; }, true, Group(2, 0)},
      {"set frame throws sync", [](BlenderScript& b) { b.throwInSetFrame = true; }, false,
       Group(2, 0)},
      {"alpha index out of range", [](BlenderScript& b) { b.alphaIndex = 5; }, false, Group(2, 0)},
      {"alpha index out of range async", [](BlenderScript& b) { b.alphaIndex = 5; }, true,
       Group(2, 0)},
  };
  for (const Case& c : cases) {
    // The script outlives each case, so faults set by an earlier one are removed before the next
    // is armed.
    blender_.throwInSetFrame = false;
    blender_.alphaIndex = 0;
    c.arm(blender_);
    auto s = Make(2, DynamicStitchType::VIDEO, c.async);
    DynamicStitcher::Result r;
    for (int i = 0; i < 3; ++i) {
      // Whether a result comes back is left open; the requirement is that no exception reaches the
      // caller, even when the fault persists over several frames.
      EXPECT_NO_THROW(s->Process(c.group, vlm::IdxTimed(0, 40.0 * i), r)) << c.name;
      EXPECT_NO_THROW(s->SureInit(c.group)) << c.name;
    }
    // Ends the worker within the case, so a job that never finishes hangs here and the next case
    // can change the script without a job reading it.
    s.reset();
  }
}

}  // namespace
}  // namespace zelrender
