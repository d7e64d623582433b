// The audio player over a recording output, paced by a play clock on a manual steady clock.
#include "engine/PreviewAudioPlayer.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace vlm {
namespace {

constexpr int kChunkFrames = PreviewAudioPlayer::kChunkBytes / PreviewAudioPlayer::kBytesPerFrame;

// The manual clock, counting every timed wait that starts on it so that a test knows when the
// feeder has reached its next wait.
class CountingClock : public SteadyClock {
 public:
  int64_t NowNs() override { return inner_.NowNs(); }
  std::cv_status WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                           int64_t deadlineNs) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++entries_;
      changed_.notify_all();
    }
    return inner_.WaitUntil(cond, lock, deadlineNs);
  }
  void AdvanceMs(double ms) { inner_.AdvanceMs(ms); }
  void WaitForEntries(int64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entries_ >= n; });
  }
  int64_t Entries() {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
  }

 private:
  ManualSteadyClock inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t entries_ = 0;
};

// Records what it is asked to play: the first sample value of each chunk, its length and the
// play clock's time at that moment. Play can be held at a gate.
class RecordingOutput : public AudioRender {
 public:
  struct Played {
    int16_t first;
    int length;
    double clockMs;
    std::vector<uint8_t> bytes;
  };

  explicit RecordingOutput(PlayClock* clock) : clock_(clock) {}

  bool Open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens;
    playsBeforeOpen = played_.size();
    changed_.notify_all();
    return true;
  }
  void Start() override { ++starts; }
  void Pause() override {}
  void Flush() override { ++flushes; }
  void Release() override { ++releases; }
  bool Play(const uint8_t* data, int length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    int16_t first = 0;
    std::memcpy(&first, data, sizeof(first));
    played_.push_back({first, length, clock_ ? clock_->GetTime() : 0.0,
                       std::vector<uint8_t>(data, data + length)});
    inPlay_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !gated_; });
    inPlay_ = false;
    playReturned_ = true;
    return true;
  }
  int GetLantencyUs() override { return latencyUs.load(); }
  void SetVolume(double volume) override { volume_ = volume; }
  double GetVolume() override { return volume_; }

  bool WaitForOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opens > 0; });
  }
  void WaitForPlays(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return played_.size() >= n; });
  }
  std::vector<Played> PlayedChunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
  }
  void SetGate(bool closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    gated_ = closed;
    changed_.notify_all();
  }
  void WaitInPlay() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return inPlay_; });
  }
  bool PlayReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playReturned_ && !inPlay_;
  }

  int opens = 0;                 // under mutex_
  size_t playsBeforeOpen = 0;    // under mutex_
  std::atomic<int> starts{0};
  std::atomic<int> flushes{0};
  std::atomic<int> releases{0};
  std::atomic<double> volume_{1.0};
  std::atomic<int> latencyUs{0};  // what the output says it still holds

 private:
  PlayClock* clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Played> played_;
  bool gated_ = false;
  bool inPlay_ = false;
  bool playReturned_ = false;
};

// `frames` stereo s16 sample frames at media time `timeMs`; sample i of the frame holds
// value + i (so a chunk's cut shows in its first value).
std::shared_ptr<MixedAudioSample> MakeSample(double timeMs, int frames, int16_t value,
                                             bool mute = false,
                                             std::vector<std::shared_ptr<MediaSampleMeta>> metas =
                                                 {}) {
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = PreviewAudioPlayer::kSampleRate;
  av_channel_layout_default(&frame->ch_layout, 2);
  frame->nb_samples = frames;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
  for (int i = 0; i < frames * 2; ++i) samples[i] = static_cast<int16_t>(value + i);
  auto sample = std::make_shared<MixedAudioSample>();
  sample->sample = std::make_shared<MediaSample>(frame);
  sample->sample->meta->media_time_ms = timeMs;
  if (mute) sample->sample->meta->metadata["isMuteAudioData"] = true;
  sample->metas = std::move(metas);
  return sample;
}

std::shared_ptr<MediaSampleMeta> TrackMeta(const std::string& track, int clip, double srcMs) {
  auto meta = std::make_shared<MediaSampleMeta>();
  meta->track_name = track;
  meta->clip_index = clip;
  meta->source_time_ms = srcMs;
  return meta;
}

class AudioPlayerTest : public ::testing::Test {
 protected:
  AudioPlayerTest()
      : steady_(std::make_shared<CountingClock>()),
        clock_(steady_),
        output_(std::make_shared<RecordingOutput>(&clock_)) {}

  void Start(double mediaMs, double rate = 1.0) {
    clock_.SetRate(rate);
    clock_.Resume(mediaMs);
    player_ = std::make_unique<PreviewAudioPlayer>(&clock_, output_, steady_);
    player_->StartPlay();
  }
  void Enqueue(double timeMs, int16_t value, bool mute = false) {
    ASSERT_EQ(player_->EnqueueSample(MakeSample(timeMs, kChunkFrames, value, mute)), nullptr);
  }

  std::shared_ptr<CountingClock> steady_;
  PlayClock clock_;
  std::shared_ptr<RecordingOutput> output_;
  std::unique_ptr<PreviewAudioPlayer> player_;
};

TEST_F(AudioPlayerTest, CutsSamplesIntoChunksOf20Ms) {
  Start(0.0);
  EXPECT_EQ(output_->starts.load(), 1);
  // 1000 frames = 4000 bytes: one chunk of 3840 and 160 bytes in the next.
  ASSERT_EQ(player_->EnqueueSample(MakeSample(40.0, 1000, 0)), nullptr);
  output_->WaitForPlays(1);
  ASSERT_EQ(player_->EnqueueSample(
                MakeSample(60.84, kChunkFrames - 40, 10000, false, {TrackMeta("audio", 2, 7.5)})),
            nullptr);
  output_->WaitForPlays(2);
  player_->Release();  // joins the feeder: the position is final
  auto played = output_->PlayedChunks();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].length, PreviewAudioPlayer::kChunkBytes);
  EXPECT_EQ(played[0].first, 0);
  EXPECT_EQ(played[1].length, PreviewAudioPlayer::kChunkBytes);
  EXPECT_EQ(played[1].first, 1920);  // the 961st frame of the first sample
  int16_t joined = 0;
  std::memcpy(&joined, played[1].bytes.data() + 160, sizeof(joined));
  EXPECT_EQ(joined, 10000);  // the second sample continues at byte 160
  AudioPosition position = player_->GetAudioPosition();
  EXPECT_DOUBLE_EQ(position.timeMs, 60.0);  // 40 ms + 20 ms: the time of the chunk's first byte
  // The metas are those of the sample the chunk began in (none).
  EXPECT_TRUE(position.tracks.empty());
}

TEST_F(AudioPlayerTest, PositionBeforeAndAfterAChunk) {
  Start(0.0);
  AudioPosition before = player_->GetAudioPosition();
  EXPECT_DOUBLE_EQ(before.timeMs, -1.0);
  EXPECT_TRUE(before.tracks.empty());
  ASSERT_EQ(player_->EnqueueSample(MakeSample(
                20.0, kChunkFrames, 0, false,
                {TrackMeta("audio", 1, 300.0), TrackMeta("bgm", 4, 1200.0)})),
            nullptr);
  output_->WaitForPlays(1);
  player_->Release();
  AudioPosition after = player_->GetAudioPosition();
  EXPECT_DOUBLE_EQ(after.timeMs, 20.0);
  ASSERT_EQ(after.tracks.size(), 2u);
  EXPECT_EQ(after.tracks["audio"].clipIndex, 1);
  EXPECT_DOUBLE_EQ(after.tracks["audio"].srcTimeMs, 300.0);
  EXPECT_EQ(after.tracks["bgm"].trackName, "bgm");
  EXPECT_EQ(after.tracks["bgm"].clipIndex, 4);
}

// A chunk's source time is its sample's plus the audio before it in that sample, so that the
// position moves every 20 ms rather than once per mixed sample.
TEST(AudioPlayerSourceTimeTest, EachChunkCarriesItsOwnSourceTime) {
  struct Part {
    int frames;
    double srcMs;
  };
  struct Case {
    const char* name;
    std::vector<Part> samples;  // consecutive, from media time 0
    double lastSrcMs;           // source time of the last full chunk
  };
  const Case cases[] = {
      {"three chunks of one sample", {{3 * kChunkFrames, 500.0}}, 540.0},
      {"the last chunk began in the first sample", {{1000, 500.0}, {920, 520.8}}, 520.0},
      {"the last chunk began halfway into the second sample",
       {{480, 100.0}, {1440, 110.0}},
       120.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steady = std::make_shared<CountingClock>();
    PlayClock clock(steady);
    clock.Resume(0.0);
    auto output = std::make_shared<RecordingOutput>(&clock);
    PreviewAudioPlayer player(&clock, output, steady);
    player.StartPlay();
    double mediaMs = 0.0;
    int frames = 0;
    for (const Part& part : c.samples) {
      ASSERT_EQ(player.EnqueueSample(MakeSample(mediaMs, part.frames, 0, false,
                                                {TrackMeta("audio", 0, part.srcMs)})),
                nullptr);
      mediaMs += part.frames * 1000.0 / PreviewAudioPlayer::kSampleRate;
      frames += part.frames;
    }
    const size_t chunks = static_cast<size_t>(frames / kChunkFrames);
    output->WaitForPlays(chunks);
    player.Release();  // joins the feeder: the position is that of the last chunk
    AudioPosition position = player.GetAudioPosition();
    EXPECT_DOUBLE_EQ(position.timeMs, 20.0 * static_cast<double>(chunks - 1));
    EXPECT_NEAR(position.tracks["audio"].srcTimeMs, c.lastSrcMs, 1e-9);
  }
}

// Chunks go to the output up to 100 ms early; the position is where the clock is in the audio
// the output still holds.
TEST(AudioPlayerSourceTimeTest, PositionIsWhereTheClockIsInTheHeldAudio) {
  struct Case {
    const char* name;
    int latencyUs;
    double clockMs;
    double timeMs;  // the srcTimeMs is 1000 more
  };
  const Case cases[] = {
      {"the output holds only the last chunk", 0, 25.0, 60.0},
      {"it holds three: the clock is 5 ms into the second of the four", 60000, 25.0, 25.0},
      {"the clock has reached none it holds: the oldest", 60000, 10.0, 20.0},
      {"it holds all four", 80000, 47.5, 47.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steady = std::make_shared<CountingClock>();
    PlayClock clock(steady);
    clock.Resume(c.clockMs);
    auto output = std::make_shared<RecordingOutput>(&clock);
    output->latencyUs = c.latencyUs;
    PreviewAudioPlayer player(&clock, output, steady);
    player.StartPlay();
    ASSERT_EQ(player.EnqueueSample(MakeSample(0.0, 4 * kChunkFrames, 0, false,
                                              {TrackMeta("audio", 0, 1000.0)})),
              nullptr);
    output->WaitForPlays(4);
    player.Release();
    AudioPosition position = player.GetAudioPosition();
    EXPECT_DOUBLE_EQ(position.timeMs, c.timeMs);
    EXPECT_DOUBLE_EQ(position.tracks["audio"].srcTimeMs, 1000.0 + c.timeMs);
  }
}

// Opening a device can take most of a chunk's time on a loaded machine: the feeding thread
// opens the output before any chunk is due, so the first chunk is not handed late.
TEST_F(AudioPlayerTest, OutputIsOpenedBeforeAnyChunk) {
  Start(0.0);
  ASSERT_TRUE(output_->WaitForOpen());
  Enqueue(0.0, 1);
  output_->WaitForPlays(1);
  player_->Release();
  const std::vector<RecordingOutput::Played> played = output_->PlayedChunks();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].first, 1);
  EXPECT_EQ(output_->opens, 1);
  EXPECT_EQ(output_->playsBeforeOpen, 0u);
}

TEST_F(AudioPlayerTest, PacesChunksByTheClock) {
  struct Case {
    double rate;
    double chunkMs;
    int waits;        // 10 ms waits before the chunk is played
    double playedAt;  // clock time when played
  };
  const Case cases[] = {
      {1.0, 50.0, 0, 0.0},    // at most 100 ms ahead: at once
      {1.0, 150.0, 5, 50.0},  // 10 ms steps until 100 ms ahead
      {2.0, 120.0, 1, 20.0},  // w = 60: one 10 ms wait moves the clock 20 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunkMs);
    steady_ = std::make_shared<CountingClock>();
    PlayClock clock(steady_);
    auto output = std::make_shared<RecordingOutput>(&clock);
    clock.SetRate(c.rate);
    clock.Resume(0.0);
    PreviewAudioPlayer player(&clock, output, steady_);
    player.StartPlay();
    ASSERT_EQ(player.EnqueueSample(MakeSample(c.chunkMs, kChunkFrames, 0)), nullptr);
    for (int i = 1; i <= c.waits; ++i) {
      steady_->WaitForEntries(i);
      EXPECT_TRUE(output->PlayedChunks().empty());
      steady_->AdvanceMs(10);
    }
    output->WaitForPlays(1);
    EXPECT_EQ(steady_->Entries(), c.waits);
    EXPECT_DOUBLE_EQ(output->PlayedChunks()[0].clockMs, c.playedAt);
    player.Release();
  }
}

TEST_F(AudioPlayerTest, LateChunksAreDroppedUntilOneIsAhead) {
  struct Case {
    const char* name;
    double rate;
    bool mute;
    bool logged;
  };
  const Case cases[] = {
      {"rate 1", 1.0, false, true},
      {"rate 2", 2.0, false, false},
      {"mute", 1.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steady_ = std::make_shared<CountingClock>();
    PlayClock clock(steady_);
    auto output = std::make_shared<RecordingOutput>(&clock);
    clock.SetRate(c.rate);
    clock.Resume(150.0);
    PreviewAudioPlayer player(&clock, output, steady_);
    player.StartPlay();
    std::string log = vlm_test::CapturedLog([&] {
      ASSERT_EQ(player.EnqueueSample(MakeSample(0.0, kChunkFrames, 1, c.mute)), nullptr);
      ASSERT_EQ(player.EnqueueSample(MakeSample(20.0, kChunkFrames, 2, c.mute)), nullptr);
      ASSERT_EQ(player.EnqueueSample(MakeSample(140.0, kChunkFrames, 3, c.mute)), nullptr);
      ASSERT_EQ(player.EnqueueSample(MakeSample(160.0, kChunkFrames, 4, c.mute)), nullptr);
      ASSERT_EQ(player.EnqueueSample(MakeSample(100.0, kChunkFrames, 5, c.mute)), nullptr);
      output->WaitForPlays(2);
      player.Release();
    });
    auto played = output->PlayedChunks();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].first, 4);  // ahead of the clock: tolerance back to 100 ms
    EXPECT_EQ(played[1].first, 5);  // 50 ms behind, within the tolerance
    EXPECT_EQ(vlm_test::Contains(log, "audio buffer delayed 150ms, dropped, buffer time: 0"),
              c.logged)
        << log;
    EXPECT_EQ(vlm_test::Contains(log, "audio buffer delayed 10ms, dropped, buffer time: 140"),
              c.logged)
        << log;
  }
}

TEST_F(AudioPlayerTest, NothingPlaysOrDropsWhilePaused) {
  Start(0.0);
  clock_.Pause();
  Enqueue(0.0, 7);
  for (int i = 1; i <= 30; ++i) {  // 300 ms of wall time
    steady_->WaitForEntries(i);
    steady_->AdvanceMs(10);
  }
  steady_->WaitForEntries(31);
  EXPECT_TRUE(output_->PlayedChunks().empty());
  clock_.Resume(0.0);
  steady_->AdvanceMs(10);
  output_->WaitForPlays(1);
  EXPECT_EQ(output_->PlayedChunks()[0].first, 7);
  EXPECT_DOUBLE_EQ(output_->PlayedChunks()[0].clockMs, 10.0);
}

TEST_F(AudioPlayerTest, FlushWaitsForTheOutputAndEmptiesEverything) {
  Start(0.0);
  output_->SetGate(true);
  Enqueue(0.0, 1);
  output_->WaitInPlay();
  Enqueue(500.0, 2);  // far ahead: held in 10 ms waits the test never ends
  ASSERT_EQ(player_->EnqueueSample(MakeSample(40.0, 40, 3)), nullptr);  // partly filled
  std::atomic<bool> flushStarted{false};
  bool playReturnedAtFlushEnd = false;
  std::thread flusher([&] {
    flushStarted = true;
    player_->Flush();
    playReturnedAtFlushEnd = output_->PlayReturned();
  });
  while (!flushStarted.load()) std::this_thread::yield();
  output_->SetGate(false);
  flusher.join();
  EXPECT_TRUE(playReturnedAtFlushEnd);
  EXPECT_EQ(output_->flushes.load(), 1);
  EXPECT_EQ(player_->QueuedChunks(), 0u);
  Enqueue(60.0, 4);  // a chunk of its own: the partial one was dropped
  output_->WaitForPlays(2);
  player_->Release();
  auto played = output_->PlayedChunks();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].first, 4);
  EXPECT_DOUBLE_EQ(player_->GetAudioPosition().timeMs, 60.0);
}

TEST_F(AudioPlayerTest, NoClockHoldsTheChunk) {
  Start(0.0);
  player_->SetClock(nullptr);
  const int64_t parked = steady_->Entries();  // the handshake's park
  Enqueue(0.0, 1);
  for (int i = 1; i <= 5; ++i) {
    steady_->WaitForEntries(parked + i);
    steady_->AdvanceMs(10);
  }
  steady_->WaitForEntries(parked + 6);
  EXPECT_TRUE(output_->PlayedChunks().empty());
  // The held chunk goes with the handshake; later chunks play by the new clock.
  player_->SetClock(&clock_);
  Enqueue(clock_.GetTime() + 20.0, 2);
  output_->WaitForPlays(1);
  player_->Release();
  auto played = output_->PlayedChunks();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].first, 2);
}

// A clock that answers a rate the real clock refuses: the feeder still waits in bounded steps.
class BadRateClock : public PlayClock {
 public:
  BadRateClock(std::shared_ptr<SteadyClock> steady, double rate)
      : PlayClock(std::move(steady)), badRate_(rate) {}
  double GetRate() override { return badRate_; }

 private:
  double badRate_;
};

TEST_F(AudioPlayerTest, ARateNotAboveZeroIsPacedAsRateOne) {
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(rate);
    steady_ = std::make_shared<CountingClock>();
    BadRateClock clock(steady_, rate);
    auto output = std::make_shared<RecordingOutput>(&clock);
    clock.Resume(0.0);
    PreviewAudioPlayer player(&clock, output, steady_);
    ASSERT_EQ(player.EnqueueSample(MakeSample(130.0, kChunkFrames, 0)), nullptr);
    for (int i = 1; i <= 3; ++i) {
      steady_->WaitForEntries(i);
      steady_->AdvanceMs(10);
    }
    output->WaitForPlays(1);
    EXPECT_DOUBLE_EQ(output->PlayedChunks()[0].clockMs, 30.0);
    player.Release();
  }
}

TEST_F(AudioPlayerTest, ReleaseTwiceReleasesTheOutputOnce) {
  Start(0.0);
  player_->SetVolume(0.5);
  EXPECT_DOUBLE_EQ(output_->GetVolume(), 0.5);
  std::string log = vlm_test::CapturedLog([&] {
    player_->Release();
    player_->Release();
  });
  size_t first = log.find("audio player release: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("audio player release: ", first + 1), std::string::npos);
  EXPECT_TRUE(vlm_test::Contains(log, "audio player feeding thread end"));
  EXPECT_EQ(output_->releases.load(), 1);
  player_->SetVolume(0.25);  // after release: no output any more
  player_.reset();
  EXPECT_EQ(output_->releases.load(), 1);
}

}  // namespace
}  // namespace vlm
