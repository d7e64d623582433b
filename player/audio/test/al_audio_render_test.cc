/*
 * Drives ALAudioRender against openal-soft's null back end and checks both its return values and
 * the OpenAL calls it makes. The calls pass through a recording table whose switches can fake a
 * device that won't open, a stuck source or a failing gain query. The parameterised tests run
 * twice, with thread-local contexts and with the locked mode forced. The record, the installed
 * table and the helper's mode are process-wide, so the fixture sets them before each test and puts
 * the table and mode back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/al_audio_render.h"
#include "audio/al_helper.h"
#include "audio/test/al_test_api.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// openal-soft reads its configuration at its first call: the null back end is chosen before.
const bool kNullBackEnd = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

// 960 frames of 2 channels at 2 bytes each make 3840 bytes.
constexpr int kChunk = 3840;  // 20 ms of 48 kHz stereo

std::vector<uint8_t> Chunk(int bytes, uint8_t value = 7) {
  return std::vector<uint8_t>(static_cast<size_t>(bytes), value);
}

class ALAudioRenderTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNullBackEnd);
    ALHelper::Inst().ForceLockedModeForTest(GetParam());
    // The record is shared by all tests in the process, so counts and switches left by the
    // previous one are cleared before the new table is installed.
    test::Rec() = test::ALRecord();
    api_ = test::MakeRecordingApi();
    SetALApiForTest(&api_);
  }
  void TearDown() override {
    // The release comes first, while the recording table is still installed. It can't be left out:
    // destroying a render that is still open is fatal, as the death test below shows.
    render_.Release();
    SetALApiForTest(nullptr);
    ALHelper::Inst().ForceLockedModeForTest(false);
  }
  bool Play(int bytes, uint8_t value = 7) {
    const std::vector<uint8_t> data = Chunk(bytes, value);
    return render_.Play(data.data(), bytes);
  }

  test::ALRecord& rec() { return test::Rec(); }

  ALApi api_{};
  ALAudioRender render_{2, 48000};
};

TEST(ALHelperTest, OpenAlSoftOffersThreadLocalContexts) {
  ASSERT_TRUE(kNullBackEnd);
  EXPECT_TRUE(ALHelper::Inst().available());
  EXPECT_TRUE(ALHelper::Inst().ThreadLocalMode());
  // The helper is a single shared instance, so the forced mode has to be undone at the end or
  // later tests would inherit it.
  ALHelper::Inst().ForceLockedModeForTest(true);
  EXPECT_FALSE(ALHelper::Inst().ThreadLocalMode());
  ALHelper::Inst().ForceLockedModeForTest(false);
}

// The first chunk sets the buffer size for the whole run: 3840 bytes are 960 frames, hence the
// 20000 microseconds in the log. Four buffers are generated, but only one is filled before
// playback starts.
TEST_P(ALAudioRenderTest, FirstChunkOpensQueuesSmallestBufferAndStarts) {
  LogCapture capture;
  EXPECT_TRUE(Play(kChunk));
  const std::string out = capture.Stop();
  EXPECT_NE(out.find("buffer duration 20000 microseconds"), std::string::npos) << out;
  EXPECT_NE(out.find("al inited. device "), std::string::npos);
  EXPECT_EQ(rec().opens, 1);
  ASSERT_EQ(rec().generated_buffers.size(), 4u);
  // OpenAL doesn't promise buffer names in rising order, so the smallest is searched for instead
  // of taking the first.
  EXPECT_EQ(rec().last_filled,
            *std::min_element(rec().generated_buffers.begin(), rec().generated_buffers.end()));
  EXPECT_EQ(rec().last_data.size(), static_cast<size_t>(kChunk));
  EXPECT_EQ(rec().plays, 1);
  // The source starts at gain 1.0; a volume of 1.0 needs no further call.
  EXPECT_EQ(rec().gains, std::vector<float>({1.0f}));
}

// Later chunks are fitted to the size of the first. One of 1000 bytes is filled up with 2840 zero
// bytes, so no old sound is replayed. One of 4000 bytes is skipped without reaching a buffer, yet
// Play still returns true.
TEST_P(ALAudioRenderTest, ShortChunkIsPaddedAndLongChunkDropped) {
  ASSERT_TRUE(Play(kChunk));
  LogCapture short_chunk;
  EXPECT_TRUE(Play(1000, 9));
  std::string out = short_chunk.Stop();
  EXPECT_NE(out.find("buffer size smaller than first one"), std::string::npos);
  ASSERT_EQ(rec().last_data.size(), static_cast<size_t>(kChunk));
  EXPECT_TRUE(std::all_of(rec().last_data.begin(), rec().last_data.begin() + 1000,
                          [](uint8_t v) { return v == 9; }));
  EXPECT_TRUE(std::all_of(rec().last_data.begin() + 1000, rec().last_data.end(),
                          [](uint8_t v) { return v == 0; }));

  const int fills = rec().fills;
  LogCapture long_chunk;
  EXPECT_TRUE(Play(4000));
  out = long_chunk.Stop();
  EXPECT_NE(out.find("buffer size changed: 3840=>4000"), std::string::npos) << out;
  EXPECT_EQ(rec().fills, fills);
}

// Calls made before any chunk must not open a device; the volume is only remembered, and the
// latency is 0.
TEST_P(ALAudioRenderTest, UnconfiguredRenderTouchesNoDevice) {
  render_.SetVolume(0.25);
  render_.Start();
  render_.Pause();
  render_.Release();
  EXPECT_EQ(render_.GetLantencyUs(), 0);
  EXPECT_DOUBLE_EQ(render_.GetVolume(), 0.25);
  EXPECT_EQ(rec().opens, 0);
  EXPECT_EQ(rec().plays + rec().pauses, 0);
}

TEST_P(ALAudioRenderTest, VolumeSetBeforeOpeningIsAppliedAfter) {
  render_.SetVolume(0.5);
  ASSERT_TRUE(Play(kChunk));
  // The opening itself sets 1.0 and the remembered volume follows as a second call, so the order
  // in the list matters.
  EXPECT_EQ(rec().gains, std::vector<float>({1.0f, 0.5f}));
  EXPECT_DOUBLE_EQ(render_.GetVolume(), 0.5);
}

TEST_P(ALAudioRenderTest, FailedGainQueryReturnsStoredVolume) {
  ASSERT_TRUE(Play(kChunk));
  render_.SetVolume(0.75);
  // The table then leaves the output value untouched and reports an error from alGetError, so 0.75
  // can only come from the value the render stored itself.
  rec().fail_gain_query = true;
  LogCapture capture;
  EXPECT_DOUBLE_EQ(render_.GetVolume(), 0.75);
  const std::string out = capture.Stop();
  EXPECT_NE(out.find("alGetSourcef AL_GAIN error: "), std::string::npos) << out;
}

TEST_P(ALAudioRenderTest, FlushRewindsAndRefillsFromSmallestBuffer) {
  // Reporting no processed buffers keeps the queue from draining in real time, which makes the
  // latencies exact: three chunks of 20 ms give 60000.
  rec().processed_override = 0;
  ASSERT_TRUE(Play(kChunk));
  ASSERT_TRUE(Play(kChunk));
  ASSERT_TRUE(Play(kChunk));
  EXPECT_EQ(render_.GetLantencyUs(), 60000);
  render_.Flush();
  EXPECT_EQ(rec().rewinds, 0);  // a request only
  // This chunk carries out the pending flush: the source is rewound, the queue emptied and filling
  // begins again at the smallest buffer, leaving one chunk of 20000 microseconds.
  ASSERT_TRUE(Play(kChunk));
  EXPECT_EQ(rec().rewinds, 1);
  EXPECT_EQ(rec().last_filled,
            *std::min_element(rec().generated_buffers.begin(), rec().generated_buffers.end()));
  EXPECT_EQ(render_.GetLantencyUs(), 20000);
}

// A pause doesn't last beyond the next chunk: Play starts the source again without a call to
// Start.
TEST_P(ALAudioRenderTest, PlayAfterPauseRestartsSource) {
  ASSERT_TRUE(Play(kChunk));
  render_.Pause();
  EXPECT_EQ(rec().pauses, 1);
  const int plays = rec().plays;
  ASSERT_TRUE(Play(kChunk));
  EXPECT_EQ(rec().plays, plays + 1);
}

TEST_P(ALAudioRenderTest, LatencyCountsWholeQueuedBuffers) {
  rec().processed_override = 0;
  ASSERT_TRUE(Play(kChunk));
  ASSERT_TRUE(Play(kChunk));
  EXPECT_EQ(render_.GetLantencyUs(), 40000);
  // Latency is queued minus processed buffers, times the buffer duration: (2 - 1) x 20000.
  rec().processed_override = 1;
  EXPECT_EQ(render_.GetLantencyUs(), 20000);
}

// With nothing ever processed, four chunks fill the four buffers and the fifth has to wait. After
// at least 500 ms Play gives up, returns false and releases the device. The next chunk opens it
// again and must bring back the start and the volume asked for before.
TEST_P(ALAudioRenderTest, StuckSourceTimesOutReleasesAndReopensAsRequested) {
  rec().processed_override = 0;
  render_.Start();
  render_.SetVolume(0.7);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Play(kChunk)) << i;
  LogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Play(kChunk));
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string log = capture.Stop();
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(CountOf(log, "timed out to wait processed buffer"), 1u) << log;
  EXPECT_EQ(CountOf(log, "released"), 1u);
  EXPECT_EQ(render_.GetLantencyUs(), 0);  // unconfigured

  // Hands the count back to the real source, so the reopened render can play. The gains are
  // cleared to show only what the second opening sets.
  rec().processed_override = -1;
  rec().gains.clear();
  const int plays = rec().plays;
  EXPECT_TRUE(Play(kChunk));
  EXPECT_EQ(rec().opens, 2);
  EXPECT_EQ(rec().gains, std::vector<float>({1.0f, 0.7f}));
  EXPECT_GE(rec().plays, plays + 1);  // the replayed start request
}

// Opened ahead, the first chunk finds the device ready: the start and volume asked before the
// opening are applied by it, and no chunk opens again.
TEST_P(ALAudioRenderTest, OpenAheadOfTheFirstChunkOpensOnce) {
  render_.Start();
  render_.SetVolume(0.5);
  ASSERT_TRUE(render_.Open());
  EXPECT_EQ(rec().opens, 1);
  EXPECT_EQ(rec().plays, 1);
  EXPECT_EQ(rec().gains, std::vector<float>({1.0f, 0.5f}));
  // Opening again while already open succeeds without touching the device, so the count stays at
  // 1.
  EXPECT_TRUE(render_.Open());
  ASSERT_TRUE(Play(kChunk));
  ASSERT_TRUE(Play(kChunk));
  EXPECT_EQ(rec().opens, 1);
  EXPECT_EQ(rec().last_data.size(), static_cast<size_t>(kChunk));
}

TEST_P(ALAudioRenderTest, FailedOpenAheadLeavesTheOpeningToPlay) {
  rec().fail_open = true;
  LogCapture failures;
  EXPECT_FALSE(render_.Open());
  EXPECT_FALSE(Play(kChunk));
  const std::string log = failures.Stop();
  EXPECT_EQ(CountOf(log, "Open device failed"), 1u) << log;
  rec().fail_open = false;
  ASSERT_TRUE(Play(kChunk));
  // One failed Open, one failed Play and the Play that succeeds make 3 attempts. A failure doesn't
  // block later tries, and the two failures share one log line.
  EXPECT_EQ(rec().opens, 3);
}

// Each chunk tries the device again, but only the first failure in a row is logged, so a missing
// device can't flood the log at chunk rate. After a successful opening and a release, the next
// failure is logged once more.
TEST_P(ALAudioRenderTest, OpenFailureLoggedOncePerRun) {
  rec().fail_open = true;
  LogCapture failures;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Play(kChunk));
  std::string log = failures.Stop();
  EXPECT_EQ(CountOf(log, "Open device failed"), 1u) << log;
  EXPECT_EQ(rec().opens, 3);

  rec().fail_open = false;
  ASSERT_TRUE(Play(kChunk));
  render_.Release();
  rec().fail_open = true;
  LogCapture next_run;
  EXPECT_FALSE(Play(kChunk));
  EXPECT_FALSE(Play(kChunk));
  log = next_run.Stop();
  EXPECT_EQ(CountOf(log, "Open device failed"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, ALAudioRenderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Locked") : std::string("ThreadLocal");
                         });

TEST(ALAudioRenderDeathTest, FatalChecks) {
  ASSERT_TRUE(kNullBackEnd);
  // In this style the child process runs the test binary anew instead of going on from a bare
  // fork, which matters when earlier tests may have started audio threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> data = Chunk(kChunk);
  // The render leaves its scope without Release, and its destructor ends the process.
  EXPECT_DEATH(
      {
        ALAudioRender render(2, 48000);
        render.Play(data.data(), kChunk);
      },
      "ALAudioRender not released");
  EXPECT_DEATH(
      {
        ALAudioRender render(6, 48000);
        render.Play(data.data(), kChunk);
      },
      "channel count 6 is not support");
  EXPECT_DEATH(
      {
        ALAudioRender render(0, 48000);
        render.Play(data.data(), kChunk);
      },
      "channel count 0 is not support");
}

// No rate: the buffer is refused by OpenAL and the render released, no division by zero.
TEST(ALAudioRenderTest, ZeroRateFailsAndReleases) {
  ASSERT_TRUE(kNullBackEnd);
  ALAudioRender render(2, 0);
  const std::vector<uint8_t> data = Chunk(kChunk);
  LogCapture capture;
  // There is no Release in this test: the failed Play has already done it, otherwise the
  // destructor would end the process.
  EXPECT_FALSE(render.Play(data.data(), kChunk));
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "buffer data error: "), 1u) << log;
  EXPECT_EQ(CountOf(log, "released"), 1u);
}

}  // namespace
}  // namespace vlm
