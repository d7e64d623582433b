// Doubles of the engine's pipeline for the contract tests: a scripted video track (one group
// per frame interval), a scripted audio stream (20 ms mixed samples), sources that can block a
// read until interrupted, a silent audio output, a recording notifier and a loop barrier. Time
// is a ManualSteadyClock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/test/project_test_util.h"
#include "playback/Previewer2.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace vlm {
namespace test {

// About 33.33 ms, so frame n starts at n * 33.33 ms and frame 30 lands on 1000 ms. The tests also
// use it as the tolerance when a seek must land on this grid.
constexpr double kFrameMs = 1000.0 / 30.0;

// What the doubles do and what they saw; shared by every double of one engine.
struct Script {
  // Guards the read counters, the seek and call records and the hold settings, which the engine's
  // threads and the test both touch. `framesPerClip`, `audioMs` and `cacheProgress` are read by
  // the readers outside it, so set them before the prepare.
  std::mutex mutex;
  std::condition_variable cond;

  // Video: `frames` groups, `framesPerClip` to a clip, one every kFrameMs.
  int frames = 90;
  // The default is larger than `frames`, so every group belongs to clip 0 unless a test lowers it.
  // With 90 a clip lasts 90 * 33.33 = 3000 ms.
  int framesPerClip = 1000;
  // Compared with >=, so a seek beyond this frame fails as well: with 5, a seek to 500 ms lands on
  // frame 15 and its read returns the same error.
  int failAtFrame = -1;  // the read of this frame fails (sticky)
  // With 1, each seek yields a single group and the next read reports the end, which lets a paused
  // engine's loop come to rest.
  int groupsPerSeek = -1;  // when not negative: the track ends this many groups after a seek
  std::shared_ptr<Error> cacheError;
  std::vector<std::pair<int, double>> cacheProgress;  // reported by PrepareCache
  // Reads wait while held: from read `holdFromRead` on until it is set back to -1, or from
  // read `blockFromRead` on until the sources are interrupted (and then fail).
  int holdFromRead = -1;
  // Both limits are compared with `reads`, which counts from 0 and grows once a read gets past the
  // wait. With 1, the first read passes and the second waits.
  int blockFromRead = -1;
  int reads = 0;
  int blockedReads = 0;
  bool interrupted = false;
  int endsReturned = 0;

  // Audio: 20 ms samples up to `audioMs`.
  double audioMs = 3000.0;

  // Records.
  int videoReaders = 0;
  int audioReaders = 0;
  std::vector<double> videoSeeks;
  std::vector<double> audioSeeks;
  std::vector<std::string> audioCalls;
  int ioStateQueries = 0;

  // The predicate runs with `mutex` held, so it must read the fields directly and not lock again.
  // Waiting reads, returned ends and the interrupt wake it; a counter bumped without a notify,
  // such as `ioStateQueries`, may be seen as late as the final check at the timeout.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, pred);
  }
};

// The fixed domain lets a test tell a scripted failure from one the engine made itself: the notes
// are expected to carry "test.domain" through unchanged.
inline std::shared_ptr<Error> ScriptError(int code, const std::string& desc) {
  static const char kDomain[] = "test.domain";
  return NewErrorWithDescription(code, kDomain, desc);
}

class FakeSources : public PlaybackSources {
 public:
  explicit FakeSources(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  SourceManager* Manager() override { return nullptr; }
  // The flag is set under the mutex so that a read between checking its condition and going to
  // sleep cannot miss the wakeup. It is not cleared again, so later reads that meet a hold fail at
  // once too.
  void InterruptAllIO() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->interrupted = true;
    script_->cond.notify_all();
  }
  // The answer is constant, 100 of 1000 bytes for any part; what matters to a test is that the
  // query was made, which the counter shows.
  bool GetPartIOState(const std::string&, int, int, std::optional<IOState>* state) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    ++script_->ioStateQueries;
    IOState io;
    io.buffered_bytes = 100;
    io.buffer_limit = 1000;
    *state = io;
    return true;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The position (`next_`, `sinceSeek_`) belongs to the reader while limits, counters and records
// live in the script. A second reader, as a reload creates, therefore starts at frame 0 but goes
// on counting in the same `reads`.
class FakeVideoReader : public PlaybackVideoReader {
 public:
  explicit FakeVideoReader(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  int GetCurrentClipIndex() override { return next_ / script_->framesPerClip; }
  // The progress is reported in full before the result, even when `cacheError` makes the
  // preparation fail. The callbacks run on the caller's thread without the script's mutex.
  std::shared_ptr<Error> PrepareCache(const CacheProgress& progress) override {
    for (const auto& [clip, fraction] : script_->cacheProgress) progress(clip, fraction);
    return script_->cacheError;
  }
  void Seek(double mediaTimeMs) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->videoSeeks.push_back(mediaTimeMs);
    // Picks the first frame at or after the target: 1500 ms gives 45, 1510 ms gives 45.3 and so
    // 46. The small subtraction keeps a target that is already on the grid from being pushed to
    // the next frame by rounding.
    next_ = static_cast<int>(std::ceil(mediaTimeMs / kFrameMs - 1e-9));
    if (next_ < 0) next_ = 0;
    sinceSeek_ = 0;
  }
  std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* group) override {
    group->reset();
    {
      std::unique_lock<std::mutex> lock(script_->mutex);
      // Evaluated again after each wakeup, so a test that lifts a hold must change the setting
      // under the mutex and then notify.
      auto held = [this] {
        return (script_->holdFromRead >= 0 && script_->reads >= script_->holdFromRead) ||
               (script_->blockFromRead >= 0 && script_->reads >= script_->blockFromRead);
      };
      if (held()) {
        // Counted and announced before the wait, so a test can learn that the engine's thread is
        // parked here before it goes on.
        ++script_->blockedReads;
        script_->cond.notify_all();
        script_->cond.wait(lock, [&] { return script_->interrupted || !held(); });
        // Returns before `reads` is increased, so an interrupted read is not counted. The
        // interrupt wins even if the hold was lifted at the same moment.
        if (script_->interrupted) return ScriptError(-11, "interrupted");
      }
      ++script_->reads;
      // Checked before the end of the track, so a failure placed exactly at `frames` is returned
      // instead of the end. `next_` stays put, and repeated reads fail alike.
      if (script_->failAtFrame >= 0 && next_ >= script_->failAtFrame) {
        return ScriptError(-5, "read failed");
      }
      // The end is no error: the result is null and `group`, reset on entry, stays empty. A caller
      // has to look at both to tell the end from a group.
      if (next_ >= script_->frames ||
          (script_->groupsPerSeek >= 0 && sinceSeek_ >= script_->groupsPerSeek)) {
        ++script_->endsReturned;
        script_->cond.notify_all();
        return nullptr;
      }
    }
    // The sample has no picture behind it, just a null frame; render callbacks and tests may look
    // at its metadata but not at pixels.
    auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
    auto& meta = *sample->meta;
    meta.track_name = "video";
    // With 90 frames to a clip, frame 100 is in clip 1, at 3333.3 ms of the track and at 10 *
    // 33.33 = 333.3 ms within its clip.
    meta.clip_index = next_ / script_->framesPerClip;
    meta.media_time_ms = next_ * kFrameMs;
    meta.frame_time_ms = (next_ % script_->framesPerClip) * kFrameMs;
    meta.source_time_ms = meta.frame_time_ms;
    auto made = std::make_shared<VideoSampleGroup>();
    made->samples.push_back(sample);
    *group = made;
    ++next_;
    ++sinceSeek_;
    return nullptr;
  }

 private:
  std::shared_ptr<Script> script_;
  int next_ = 0;
  int sinceSeek_ = 0;
};

// 20 ms of 48 kHz stereo s16 silence at `mediaTimeMs`.
inline std::shared_ptr<MixedAudioSample> MixedAt(double mediaTimeMs) {
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = 48000;
  // 960 samples at 48000 Hz last 20 ms, the step by which `FakeAudioReader::NextSample` advances;
  // change both together. Format, sample count and layout must be set before av_frame_get_buffer,
  // which sizes the buffer from them.
  frame->nb_samples = 960;
  av_channel_layout_default(&frame->ch_layout, 2);
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  // av_frame_get_buffer does not clear the memory it allocates, so the silence has to be written.
  av_samples_set_silence(frame->data, 0, frame->nb_samples, 2, AV_SAMPLE_FMT_S16);
  auto mixed = std::make_shared<MixedAudioSample>();
  mixed->sample = std::make_shared<MediaSample>(frame);
  mixed->sample->meta->media_time_ms = mediaTimeMs;
  mixed->sample->meta->pts_ms = mediaTimeMs;
  return mixed;
}

class FakeAudioReader : public PlaybackAudioReader {
 public:
  explicit FakeAudioReader(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void Seek(double mediaTimeMs) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->audioSeeks.push_back(mediaTimeMs);
    nextMs_ = mediaTimeMs;
  }
  // The end is an empty sample with a null error, as in the video reader. Samples start wherever
  // the seek pointed, with no rounding to a 20 ms grid: after a seek to 2010 come 2010, 2030 and
  // so on while the start is below `audioMs`.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MixedAudioSample>* sample) override {
    sample->reset();
    if (nextMs_ >= script_->audioMs) return nullptr;
    *sample = MixedAt(nextMs_);
    nextMs_ += 20.0;
    return nullptr;
  }
  void SetBgmWeight(double weight) override { Record("bgm " + Num(weight)); }
  void SetSpatialAudioRotation(float heading, float pitch, float bank) override {
    Record("rotation " + Num(heading) + " " + Num(pitch) + " " + Num(bank));
  }
  void SetAudioVolume(AudioTrackType type, int order, double volume) override {
    Record("volume " + std::to_string(static_cast<int>(type)) + " " + std::to_string(order) +
           " " + Num(volume));
  }

 private:
  // Stream formatting drops trailing zeros, so 90.0f is recorded as "90" and 0.25 as "0.25";
  // expected strings in the tests depend on that form.
  static std::string Num(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->audioCalls.push_back(call);
  }
  std::shared_ptr<Script> script_;
  double nextMs_ = 0.0;
};

// Accepts every buffer at once and reports no latency, so no real device or its timing enters a
// test. Only the volume is remembered.
class SilentOutput : public AudioRender {
 public:
  void Start() override {}
  void Pause() override {}
  void Flush() override {}
  void Release() override {}
  bool Play(const uint8_t*, int) override { return true; }
  int GetLantencyUs() override { return 0; }
  void SetVolume(double volume) override { volume_ = volume; }
  double GetVolume() override { return volume_; }

 private:
  double volume_ = 1.0;
};

// Hands the same script and clock to whatever it creates and ignores the tracks it is given. The
// length of the video therefore comes from `Script::frames`, not from the clips of the configured
// project.
class FakePipeline : public PlaybackPipeline {
 public:
  FakePipeline(std::shared_ptr<Script> script, std::shared_ptr<ManualSteadyClock> clock)
      : script_(std::move(script)), clock_(std::move(clock)) {}

  std::shared_ptr<PlaybackSources> CreateSources(
      const Tracks&, const PreviewerOptions&, const std::shared_ptr<PreviewCacheSession>&) override {
    return std::make_shared<FakeSources>(script_);
  }
  std::shared_ptr<PlaybackVideoReader> CreateVideoReader(
      const std::shared_ptr<PlaybackSources>&, const std::shared_ptr<RenderTrack>&,
      const PreviewerOptions&, const std::shared_ptr<PreviewCacheSession>&,
      PlaybackVideoReader::Reporter) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    ++script_->videoReaders;
    return std::make_shared<FakeVideoReader>(script_);
  }
  std::shared_ptr<PlaybackAudioReader> CreateAudioReader(const std::shared_ptr<PlaybackSources>&,
                                                         const Tracks&,
                                                         const PreviewerOptions&) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    ++script_->audioReaders;
    return std::make_shared<FakeAudioReader>(script_);
  }
  std::shared_ptr<AudioRender> CreateAudioOutput() override {
    return std::make_shared<SilentOutput>();
  }
  std::shared_ptr<SteadyClock> GetSteadyClock() override { return clock_; }

 private:
  std::shared_ptr<Script> script_;
  std::shared_ptr<ManualSteadyClock> clock_;
};

struct Note {
  PreviewerNotifyType type;
  int value;
  int extra;
  std::string domain;
  std::string desc;
};

// Compares all fields, which lets a test check a whole sequence of notes with one EXPECT_EQ; the
// stream operator below makes a mismatch readable.
inline bool operator==(const Note& a, const Note& b) {
  return a.type == b.type && a.value == b.value && a.extra == b.extra && a.domain == b.domain &&
         a.desc == b.desc;
}

inline std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.type << ", " << n.value << ", " << n.extra << ", '" << n.domain << "', '"
            << n.desc << "'}";
}

class Recorder {
 public:
  Previewer2::Notifier Notifier() {
    // The callable holds a plain pointer to this recorder, so the recorder must live until the
    // engine stops notifying.
    return [this](Previewer2*, PreviewerNotifyType type, int value, int extra,
                  const std::string& domain, const std::string& desc, const any&) {
      std::lock_guard<std::mutex> lock(mutex_);
      notes_.push_back({type, value, extra, domain, desc});
      cond_.notify_all();
    };
  }
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  // Goes through `Notes()`, which takes the mutex, and so cannot be used inside `WaitCount`; that
  // is why `CountLocked` exists.
  std::vector<Note> Of(PreviewerNotifyType type) {
    std::vector<Note> out;
    for (const Note& n : Notes()) {
      if (n.type == type) out.push_back(n);
    }
    return out;
  }
  size_t Count(PreviewerNotifyType type) { return Of(type).size(); }
  // Satisfied by at least `count` notes, not exactly that many; a test that forbids extra ones has
  // to check `Count` as well.
  bool WaitCount(PreviewerNotifyType type, size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return CountLocked(type) >= count; });
  }

 private:
  size_t CountLocked(PreviewerNotifyType type) {
    size_t n = 0;
    for (const Note& note : notes_) n += note.type == type;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Note> notes_;
};

// Runs once every event posted to the loop before it has been handled.
class LoopBarrier : public EventHandler {
 public:
  void HandleEvent(const std::shared_ptr<Event>&) override { done_.set_value(); }
  static void Pass(const std::shared_ptr<Previewer2>& engine) {
    auto barrier = std::make_shared<LoopBarrier>();
    auto done = barrier->done_.get_future();
    // The handler ignores the event it gets, so the type number has no effect here. The promise
    // can be fulfilled once, hence a fresh barrier for each pass.
    NewEvent(6, barrier, engine->Dispatcher())->Post();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }

 private:
  std::promise<void> done_;
};

// A video track of `clips` file clips of `clipMs` each, with an audio track when asked.
inline std::vector<std::shared_ptr<RenderTrackConfig>> Project(int clips, double clipMs,
                                                               bool withAudio,
                                                               const std::string& prefix = "/m/") {
  std::vector<std::shared_ptr<ClipConfig>> video;
  std::vector<std::shared_ptr<ClipConfig>> audio;
  for (int i = 0; i < clips; ++i) {
    // The names depend on prefix and index alone, so two projects with the same prefix share their
    // files, and another prefix gives none in common. The reload test relies on this.
    const std::string uri = prefix + std::to_string(i) + ".mp4";
    video.push_back(FileCfg(uri, 0, clipMs, clipMs));
    audio.push_back(FileCfg(uri, 0, clipMs, clipMs, AVType::AUDIO));
  }
  std::vector<std::shared_ptr<RenderTrackConfig>> configs = {RenderTrackConfig::Video(video)};
  if (withAudio) configs.push_back(RenderTrackConfig::Audio(audio, 1.0));
  return configs;
}

// One engine over the doubles, with its script, clock and notes; released at the end.
struct Rig {
  // Members are destroyed in reverse order, so the engine, declared last, goes before the
  // recorder, mutex and list its callbacks use.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<ManualSteadyClock> clock = std::make_shared<ManualSteadyClock>();
  Recorder recorder;
  std::mutex renderMutex;
  std::condition_variable renderCond;
  std::vector<std::shared_ptr<VideoSampleGroup>> rendered;
  std::function<void()> renderHook;  // runs inside the render callable
  std::shared_ptr<Previewer2> engine;

  Rig() {
    engine = std::make_shared<Previewer2>(std::make_shared<FakePipeline>(script, clock));
    engine->SetNotifier(recorder.Notifier());
    engine->SetVideoRender([this](const std::shared_ptr<VideoSampleGroup>& group) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(renderMutex);
        rendered.push_back(group);
        // Copied under the lock and run after it, so a hook may call `RenderedCount` or
        // `LastRendered` without deadlocking on `renderMutex`.
        hook = renderHook;
        renderCond.notify_all();
      }
      if (hook) hook();
    });
  }
  ~Rig() {
    if (engine) engine->Release();
  }

  void Prepare(const std::vector<std::shared_ptr<RenderTrackConfig>>& configs,
               double startMs = 0.0) {
    engine->SetSource(configs);
    engine->PrepareAsync(startMs);
    // Waits for the PREPARE note but not for success: its value may be an error. A failed
    // assertion leaves just this helper, and the calling test runs on.
    ASSERT_TRUE(recorder.WaitCount(PreviewerNotifyType::PREPARE, 1));
  }

  // Moves the clock in 10 ms steps until `pred` holds (or 60 s of media time have passed).
  // Each step gives the engine's threads a millisecond of real time: a yield alone let the
  // whole minute pass in a few milliseconds on a loaded machine, before the pipeline ran.
  template <typename Pred>
  bool Drive(Pred pred) {
    for (int step = 0; step < 6000; ++step) {
      if (pred()) return true;
      clock->AdvanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
  bool DriveUntilCount(PreviewerNotifyType type, size_t count) {
    for (int step = 0; step < 6000; ++step) {
      // The short wait doubles as the pause that gives the engine real time, and it ends early
      // when the note arrives.
      if (recorder.WaitCount(type, count, std::chrono::milliseconds(1))) return true;
      clock->AdvanceMs(10);
    }
    return false;
  }

  // Waits, without moving the clock, until a group at or after `mediaTimeMs` was shown.
  bool WaitShown(double mediaTimeMs, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    // Looks at the last group alone. After a seek backwards, an earlier group beyond the target no
    // longer counts once a newer one is shown.
    std::unique_lock<std::mutex> lock(renderMutex);
    return renderCond.wait_for(lock, timeout, [&] {
      return !rendered.empty() && !rendered.back()->samples.empty() &&
             rendered.back()->samples[0]->meta->media_time_ms >= mediaTimeMs;
    });
  }
  size_t RenderedCount() {
    std::lock_guard<std::mutex> lock(renderMutex);
    return rendered.size();
  }
  // Null until something was rendered, so call it after a prepare that succeeded or another wait
  // for a group.
  std::shared_ptr<VideoSampleGroup> LastRendered() {
    std::lock_guard<std::mutex> lock(renderMutex);
    return rendered.empty() ? nullptr : rendered.back();
  }
};

}  // namespace test
}  // namespace vlm
