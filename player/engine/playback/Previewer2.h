// The player's playback engine: plays one project with video and audio on one play clock.
//
//   auto engine = std::make_shared<vlm::Previewer2>();
//   engine->SetSource(configs);
//   engine->SetVideoRender(draw);        // the video queue's worker thread
//   engine->SetNotifier(onNotify);       // the loop thread (REBUFFER: the reporter's)
//   engine->SetOptions(options);
//   engine->PrepareAsync(0);             // PREPARE arrives through the notifier
//   engine->Play(); engine->Seek(1500); engine->GetPlayPosition();
//   engine->Release();                   // never on the loop thread; then destroy
//
// Public operations check the state, change flags under a lock and post events; the pipeline
// is built, fed and torn down on the loop thread "Previewer2". The loop thread blocks by design
// (in QueueSampleGroup, WaitFinish and reader I/O): Seek flushes the video queue, Release
// interrupts the sources and cancels the queue, and Play resumes the clock, each directly from
// the caller's thread. The three locks (state, audio, release) are never held together.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PreviewAudioPlayer.h"
#include "engine/PreviewCacheSession.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/PreviewerStateReport.h"
#include "engine/ProjectTrackList.h"
#include "engine/VideoQueue.h"
#include "engine/event.h"
#include "engine/event_dispatcher.h"
#include "playback/PlaybackPipeline.h"

namespace vlm {

struct SourcePosition {
  std::string trackName;
  int clipIndex = 0;
  double srcTimeMs = 0.0;
  double startGapMs = 0.0;
  double readSrcTimeMs = 0.0;
};

struct PlayPosition {
  double positionMs = 0.0;
  std::map<std::string, SourcePosition> sources;
};

class Previewer2 : public EventHandler, public std::enable_shared_from_this<Previewer2> {
 public:
  using VideoRender = std::function<void(const std::shared_ptr<VideoSampleGroup>&)>;
  using Notifier = std::function<void(Previewer2*, PreviewerNotifyType, int, int,
                                      const std::string&, const std::string&, const any&)>;

  enum EventType : uint32_t {
    kEventPrepare = 1,
    kEventPlay = 2,
    kEventRelease = 4,
    kEventSeek = 5,
    kEventNone = 6,
    kEventSetBgmWeight = 7,
    kEventSetSpatialAudioRotation = 8,
    kEventSetAudioVolume = 9,
    kEventNextSample = 20,
    kEventReload = 25,
  };

  // Audio is queued up to this far past the video group just queued.
  static constexpr double kAudioAheadMs = 150.0;
  // The pump's retry while the reporter reports rebuffering.
  static constexpr int kRebufferRetryMs = 10;

  Previewer2();
  // The same over another pipeline factory (tests: doubles and a manual steady clock).
  explicit Previewer2(std::shared_ptr<PlaybackPipeline> pipeline);
  ~Previewer2() override;
  Previewer2(const Previewer2&) = delete;
  Previewer2& operator=(const Previewer2&) = delete;

  void SetSource(const std::vector<std::shared_ptr<RenderTrackConfig>>& configs);
  void SetVideoRender(VideoRender render);
  void SetNotifier(Notifier notifier);
  void SetOptions(const PreviewerOptions& options);
  void PrepareAsync(double startTimeMs);
  void Play();
  void Pause();
  // The new serial, or -1 in a bad state.
  int Seek(double timeMs);
  void SetPlayRate(double rate);
  void SetVolume(double volume);
  PlayPosition GetPlayPosition();
  bool IsPlaying() const { return !paused_.load(); }
  void Release();

  void HandleEvent(const std::shared_ptr<Event>& event) override;

  // The engine's number, stamped into its sample groups.
  int EngineNumber() const { return engineNumber_; }

  // The loop the engine's events go to (events 7, 8, 9 and 25 have no operation of their own).
  const std::shared_ptr<EventDispatcher>& Dispatcher() const { return dispatcher_; }

 private:
  struct ReloadAnchor {
    bool valid = false;
    std::shared_ptr<ProjectTrackList> project;
    double mediaTimeMs = 0.0;
    int clipIndex = -1;
    double srcTimeMs = 0.0;
  };

  std::shared_ptr<Event> MakeEvent(uint32_t type);
  void Notify(PreviewerNotifyType type, int value, int extra, const std::string& domain,
              const std::string& desc, const any& data);
  void NotifyError(PreviewerNotifyType type, const std::shared_ptr<Error>& error, int extra);

  void PerformPrepareAsync(const std::shared_ptr<Event>& event);
  void PerformPlay();
  void PerformRelease(const std::shared_ptr<Event>& event);
  void PerformSeek(const std::shared_ptr<Event>& event);
  void PerformNextSample(const std::shared_ptr<Event>& event);
  void PerformReloadAsync(const std::shared_ptr<Event>& event);
  void PerformSetSpatialAudioRotation(const std::shared_ptr<Event>& event);
  void PerformSetAudioVolume(const std::shared_ptr<Event>& event);

  // Empty when the project may play; otherwise the refusal's description.
  std::string CheckProjectOptions(const std::shared_ptr<ProjectTrackList>& project);
  std::shared_ptr<Error> PrepareInternal(double startTimeMs,
                                         const std::shared_ptr<ProjectTrackList>& project,
                                         int serial, bool discardFirst);
  std::shared_ptr<Error> NextSampleGroup(bool pump, bool discardFirst);
  void PostPump();
  // Drops the audio player, the video queue, the readers and the sources, in that order.
  void DropPipeline();
  void QuitStateReport();

  std::shared_ptr<PreviewerState> OnQueryPreviewerState();
  void OnReportRebufferState(RebufferNotifyType type, double progress);
  std::shared_ptr<PreviewerState> QueryStateInternal();
  ClipIOState GetClipIOState(const std::shared_ptr<PlaybackSources>& sources,
                             const std::shared_ptr<RenderTrack>& track,
                             const std::shared_ptr<FileClip>& clip);

  const std::shared_ptr<PlaybackPipeline> pipeline_;
  const std::shared_ptr<SteadyClock> steadyClock_;

  std::atomic<bool> released_{false};
  std::shared_ptr<ProjectTrackList> project_;
  VideoRender videoRender_;
  Notifier notifier_;
  std::shared_ptr<EventDispatcher> dispatcher_;
  std::atomic<bool> prepared_{false};
  uint32_t ready_ = 0;
  std::atomic<double> seekTargetMs_{-1.0};
  std::atomic<bool> seeking_{false};
  double playRate_ = 1.0;
  std::mutex audioMutex_;
  std::shared_ptr<PreviewAudioPlayer> audioPlayer_;
  double volume_ = 1.0;
  std::mutex stateMutex_;
  std::shared_ptr<VideoQueue> videoQueue_;
  std::mutex releaseMutex_;
  std::shared_ptr<PlaybackSources> sourceManager_;
  std::shared_ptr<PlaybackVideoReader> videoTrackReader_;
  std::shared_ptr<PlaybackAudioReader> audioTrackReader_;
  std::shared_ptr<MixedAudioSample> pendingAudioSample_;
  std::shared_ptr<RenderTrack> videoTrack_;
  std::atomic<bool> paused_{true};
  double lastAudioTimeMs_ = -0.1;
  bool audioEnded_ = false;
  std::atomic<bool> videoEnded_{false};
  bool completePending_ = false;
  std::atomic<int> latestSeekSerial_{0};
  int currentSerial_ = 0;
  PreviewerOptions options_;
  bool failureReported_ = false;
  int engineNumber_ = 0;
  std::atomic<int64_t> lastPullTimeMs_{0};
  std::atomic<int> currentClipIndex_{-1};
  std::shared_ptr<PreviewerStateReport> stateReport_;
  std::shared_ptr<PreviewCacheSession> cacheSession_;
  int latestReloadSerial_ = 0;
  std::atomic<bool> reloading_{false};
  ReloadAnchor reloadAnchor_;
  PreviewerPlayingDurationRecorder durationRecorder_;
};

}  // namespace vlm
