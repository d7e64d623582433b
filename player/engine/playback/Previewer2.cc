/*
 * Plays a project of tracks: calls from other threads change shared flags and the video queue at
 * once, then post events that one dispatcher thread works through. A prepare or reload builds
 * sources, queue, readers and audio player, shows the first group, then starts a pump event that
 * re-posts itself and moves samples from the readers to the outputs. stateMutex_ guards the
 * project and queue pointers, audioMutex_ the audio player and releaseMutex_ the sources; the code
 * here holds no two of them at once. The project is set before the prepare, and Release must come
 * before destruction.
 */
#include "playback/Previewer2.h"

#include <cmath>
#include <future>
#include <iomanip>
#include <utility>

#include "cache/CutsceneCacheFile.h"
#include "iosource/ffmpeg_util.h"
#include "logging/llog.h"

namespace vlm {

namespace {

// Shared by the engines of the process, and growing, so a later seek of an engine has the higher
// serial. Starting from 0, the first engine takes 0 and leaves 1; its first Seek gets fetch_add's
// 1 plus 1, so 2, and the next gets 3.
std::atomic<int> gSeekSerialCounter{0};
std::atomic<int> gEngineCounter{1000};

constexpr double kNoTimeEpsilon = 1e-6;

// -1 stands for no time and is compared with a tolerance: -1.0000001 counts as no time, -0.9 and 0
// do not.
bool IsNoTime(double timeMs) { return std::fabs(timeMs - (-1.0)) < kNoTimeEpsilon; }

// A null error or a null domain gives an empty string; building a std::string from a null pointer
// would be undefined.
std::string DomainOf(const std::shared_ptr<Error>& error) {
  return error && error->domain ? std::string(error->domain) : std::string();
}

// Counts whole microseconds before dividing, so the fraction survives: 1500 us gives 1.5 ms.
double MsSince(Event::Clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Event::Clock::now() - start);
  return static_cast<double>(us.count()) / 1000.0;
}

const char kEndCutscenesRefusal[] =
    "can't set EndCutscenesDuration with kDisableClipCache && kEnableShareDecoder";

}  // namespace

Previewer2::Previewer2() : Previewer2(PlaybackPipeline::Default()) {}

// The dispatcher thread runs from here on, but no event can be made yet, because MakeEvent needs a
// shared_ptr that owns the engine. The empty render and notifier let later code call both without
// a null check.
Previewer2::Previewer2(std::shared_ptr<PlaybackPipeline> pipeline)
    : pipeline_(std::move(pipeline)),
      steadyClock_(pipeline_->GetSteadyClock()),
      durationRecorder_(steadyClock_) {
  LLOG(I) << "Previewer2: " << static_cast<const void*>(this);
  InitFFmpeg();
  videoRender_ = [](const std::shared_ptr<VideoSampleGroup>&) {};
  notifier_ = [](Previewer2*, PreviewerNotifyType, int, int, const std::string&,
                 const std::string&, const any&) {};
  cacheSession_ = std::make_shared<PreviewCacheSession>("");
  dispatcher_ = std::make_shared<EventDispatcher>();
  dispatcher_->SetName("Previewer2");
  dispatcher_->Run();
  latestSeekSerial_ = gSeekSerialCounter.fetch_add(1);
  engineNumber_ = gEngineCounter.fetch_add(1);
}

// Release is what joins the loop thread. An engine destroyed without it would leave that thread
// behind, so the missing call is caught here.
Previewer2::~Previewer2() {
  LCHECK(released_.load()) << "Previewer2 MUST release before destruct: "
                           << static_cast<const void*>(this);
}

// shared_from_this requires that a shared_ptr already owns the engine, so an engine on the stack
// cannot post events.
std::shared_ptr<Event> Previewer2::MakeEvent(uint32_t type) {
  return NewEvent(type, shared_from_this(), dispatcher_);
}

// Refused once prepared; after that a new project comes in through the reload event. The lock is
// needed because the loop thread reads project_ in its handlers.
void Previewer2::SetSource(const std::vector<std::shared_ptr<RenderTrackConfig>>& configs) {
  if (prepared_) {
    LLOG(E) << "set source after prepare";
    return;
  }
  LLOG(I) << "set source: " << static_cast<const void*>(this);
  auto project = std::make_shared<ProjectTrackList>(true);
  project->SetSource(configs);  // a build error stays in the project; prepare reports it
  std::lock_guard<std::mutex> lock(stateMutex_);
  project_ = project;
  videoTrack_ = project->videoRenderTrack_;
}

// Written without a lock: the loop thread reads videoRender_ when PrepareInternal builds the
// queue, which follows PrepareAsync, and from then on this call is refused.
void Previewer2::SetVideoRender(VideoRender render) {
  if (prepared_) {
    LLOG(W) << "set video render after prepare";
    return;
  }
  LLOG(I) << "set video render: " << static_cast<const void*>(this);
  videoRender_ = std::move(render);
}

void Previewer2::SetNotifier(Notifier notifier) {
  if (prepared_) {
    LLOG(W) << "set notifier after prepare";
    return;
  }
  // Notify calls the target without a check, and calling an empty std::function throws.
  LCHECK(notifier != nullptr) << "notifier without target";
  LLOG(I) << "set notifier: " << static_cast<const void*>(this);
  notifier_ = std::move(notifier);
}

void Previewer2::SetOptions(const PreviewerOptions& options) { options_ = options; }

void Previewer2::PrepareAsync(double startTimeMs) {
  LCHECK(!prepared_) << "prepare multiple times";
  {
    std::ostringstream start;
    start << std::fixed << startTimeMs;
    LLOG(I) << "prepare async: " << static_cast<const void*>(this)
            << ", start time: " << start.str();
  }
  auto event = MakeEvent(kEventPrepare);
  prepared_ = true;
  event->SetData("mediaTimeMs", startTimeMs);
  event->SetData("startTime", Event::Clock::now());
  // Captured now, so the samples of the prepare bear this serial even if a Seek raises
  // latestSeekSerial_ before the event runs.
  event->SetData("serialId", latestSeekSerial_.load());
  event->Post();
}

// The clock resumes here, on the caller's thread; the posted event just delivers a COMPLETE that
// was held back. Before ready_ is set, clearing paused_ is enough, since the prepare starts the
// queue itself when it finds the flag false.
void Previewer2::Play() {
  LLOG(I) << "play: " << static_cast<const void*>(this);
  if (released_) {
    LLOG(E) << "play on bad state, released: " << static_cast<const void*>(this);
    return;
  }
  if (!prepared_) {
    LLOG(E) << "play on bad state, not prepare: " << static_cast<const void*>(this);
    return;
  }
  auto event = MakeEvent(kEventPlay);
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (paused_) {
    paused_ = false;
    if (ready_ && videoQueue_) {
      videoQueue_->Resume(videoQueue_->GetTime());
      durationRecorder_.Reset();
    }
  }
  event->Post();
}

// Works before the prepare too: with no queue yet the flag alone is kept, and PrepareInternal
// pauses the new queue because of it.
void Previewer2::Pause() {
  if (released_) {
    LLOG(E) << "pause on bad state, released: " << static_cast<const void*>(this);
    return;
  }
  LLOG(I) << "pause: " << static_cast<const void*>(this);
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!paused_) {
    paused_ = true;
    if (videoQueue_) videoQueue_->Pause();
  }
}

// Returns the serial that the SEEK notification will carry as its extra value, or -1 when refused.
// The state changes on the calling thread before the event is posted, so GetPlayPosition gives the
// target at once and the pump holds off until PerformSeek has run.
int Previewer2::Seek(double timeMs) {
  if (released_) {
    LLOG(E) << "seek on bad state, released: " << static_cast<const void*>(this);
    return -1;
  }
  if (!prepared_) {
    LLOG(E) << "seek on bad state, not prepared: " << static_cast<const void*>(this);
    return -1;
  }
  if (reloading_) {
    LLOG(E) << "seek on bad state, reloading: " << static_cast<const void*>(this);
    return -1;
  }
  LLOG(I) << "seek to: " << timeMs;
  auto event = MakeEvent(kEventSeek);
  const int serial = gSeekSerialCounter.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    seeking_ = true;
    seekTargetMs_ = timeMs;
    latestSeekSerial_ = serial;
    // Begins a flush that PerformSeek ends with StopFlush, provided no newer seek has been made by
    // then.
    if (videoQueue_) videoQueue_->Flush();
  }
  event->SetData("serialId", serial);
  event->SetData("seekTime", timeMs);
  event->Post();
  return serial;
}

// A refused rate (zero, negative, NaN or infinite) leaves the old one in force. An accepted rate
// is kept in playRate_, so the queue built by a later prepare or reload starts with it.
void Previewer2::SetPlayRate(double rate) {
  LLOG(I) << "set play rate: " << static_cast<const void*>(this) << " " << rate;
  // The clock divides by the rate.
  if (!std::isfinite(rate) || rate <= 0.0) {
    LLOG(E) << "set play rate refused, not a positive rate: " << rate;
    return;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  playRate_ = rate;
  if (videoQueue_) videoQueue_->SetRate(rate);
}

// volume_ outlives the player: a value set before the prepare, or while a reload has no player, is
// applied to the next one in PrepareInternal.
void Previewer2::SetVolume(double volume) {
  std::lock_guard<std::mutex> lock(audioMutex_);
  volume_ = volume;
  if (audioPlayer_) audioPlayer_->SetVolume(volume);
}

// During a seek the target is returned with no per-track sources. Otherwise the two locks are
// taken in turn, and the video time wins over the audio time; when neither is known, positionMs
// keeps its default.
PlayPosition Previewer2::GetPlayPosition() {
  PlayPosition result;
  if (seeking_) {
    result.positionMs = seekTargetMs_;
    return result;
  }
  VideoQueue::VideoPosition video;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (videoQueue_) video = videoQueue_->GetVideoPosition();
  }
  AudioPosition audio;
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (audioPlayer_) audio = audioPlayer_->GetAudioPosition();
  }
  if (!IsNoTime(video.timeMs)) {
    result.positionMs = video.timeMs;
  } else if (!IsNoTime(audio.timeMs)) {
    result.positionMs = audio.timeMs;
  }
  if (!video.trackName.empty()) {
    SourcePosition& entry = result.sources[video.trackName];
    entry.trackName = video.trackName;
    entry.clipIndex = video.clipIndex;
    entry.srcTimeMs = video.srcTimeMs;
    entry.startGapMs = video.startGapMs;
    // Without a read position of its own, the entry uses the shown source time for both.
    entry.readSrcTimeMs = IsNoTime(video.readSrcTimeMs) ? video.srcTimeMs : video.readSrcTimeMs;
  }
  // Runs after the video entry is filled in, so an audio track with the same name replaces its
  // values.
  for (const auto& [name, track] : audio.tracks) {
    if (name.empty()) continue;
    SourcePosition& entry = result.sources[name];
    entry.trackName = name;
    entry.clipIndex = track.clipIndex;
    entry.srcTimeMs = track.srcTimeMs;
    entry.startGapMs = -1.0;
    entry.readSrcTimeMs = track.srcTimeMs;
  }
  return result;
}

// Blocks until the loop thread has taken the pipeline down and ended. It must not be called on
// that thread, for instance from a notifier running inside a handler, as the wait would keep its
// own event from being handled. A second call returns at once, even while the first is still
// waiting.
void Previewer2::Release() {
  LLOG(I) << "Previewer2 release: " << static_cast<const void*>(this);
  {
    // PrepareInternal checks released_ and stores new sources under this same lock. Either it sees
    // the flag and builds nothing, or its sources are already here to be interrupted.
    std::lock_guard<std::mutex> lock(releaseMutex_);
    if (released_) return;
    released_ = true;
    if (sourceManager_) sourceManager_->InterruptAllIO();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Comes before the wait below because the loop thread may be inside WaitFinish, and it cannot
    // reach the release event until that returns.
    if (videoQueue_) videoQueue_->Cancel();
  }
  std::promise<void> reply;
  auto done = reply.get_future();
  auto event = MakeEvent(kEventRelease);
  // The handler gets a pointer to an object on this stack. It stays valid because the wait, and
  // then the join in dispatcher_->Release, keep this frame alive.
  event->SetData("reply", &reply);
  event->Post();
  done.wait();
  dispatcher_->Release();
  prepared_ = false;
  LLOG(I) << "Previewer2 released: " << static_cast<const void*>(this);
}

// Runs on the loop thread, one event at a time, which is why the handlers use the track readers
// without a lock.
void Previewer2::HandleEvent(const std::shared_ptr<Event>& event) {
  switch (event->type()) {
    case kEventPrepare:
      PerformPrepareAsync(event);
      break;
    case kEventPlay:
      PerformPlay();
      break;
    case kEventRelease:
      PerformRelease(event);
      break;
    case kEventSeek:
      PerformSeek(event);
      break;
    case kEventNone:
      break;
    case kEventSetBgmWeight: {
      double weight = 0.0;
      event->GetDataCopy("bgmWeight", &weight);
      if (audioTrackReader_) audioTrackReader_->SetBgmWeight(weight);
      break;
    }
    case kEventSetSpatialAudioRotation:
      PerformSetSpatialAudioRotation(event);
      break;
    case kEventSetAudioVolume:
      PerformSetAudioVolume(event);
      break;
    case kEventNextSample:
      PerformNextSample(event);
      break;
    case kEventReload:
      PerformReloadAsync(event);
      break;
    default:
      LLOG(E) << "unknown event: " << event->type();
      break;
  }
}

// The notifier is called on whichever thread got here: the loop thread, the video reader's through
// its reporter, or the state report's. A notifier must cope with calls from several threads.
void Previewer2::Notify(PreviewerNotifyType type, int value, int extra, const std::string& domain,
                        const std::string& desc, const any& data) {
  if (type != PreviewerNotifyType::SEEK) {
    LLOG(I) << "previewer notify: " << type << ", value: " << value << ", extra: " << extra
            << ", domian: " << domain << ", desc: " << desc;
  }
  notifier_(this, type, value, extra, domain, desc, data);
}

void Previewer2::NotifyError(PreviewerNotifyType type, const std::shared_ptr<Error>& error,
                             int extra) {
  Notify(type, error->code, extra, DomainOf(error), error->desc, any());
}

// Returns an empty string when the options suit the project, otherwise the text for the
// notification. A refusal needs three things together: clip cache disabled, shared decoder
// enabled, and a project with an end cutscenes duration.
std::string Previewer2::CheckProjectOptions(const std::shared_ptr<ProjectTrackList>& project) {
  const bool noClipCache = GetOption(options_, PreviewerOptionKey::kDisableClipCache, false);
  if (!noClipCache) return {};
  const bool shareDecoder =
      GetOption(options_, PreviewerOptionKey::kEnableShareDecoderInJumpcut, false);
  if (!shareDecoder || !project->HasEndCutscenesDuration()) return {};
  LLOG(E) << static_cast<const void*>(this)
          << " can't set EndCutscenesDuration with kDisableClipCache and "
             "kEnableShareDecoderInJumpcut";
  return kEndCutscenesRefusal;
}

// ---- prepare and the sample pump ----

void Previewer2::PerformPrepareAsync(const std::shared_ptr<Event>& event) {
  double startTimeMs = 0.0;
  int serial = 0;
  LCHECK(event->GetDataCopy("mediaTimeMs", &startTimeMs)) << "prepare without mediaTimeMs";
  LCHECK(event->GetDataCopy("serialId", &serial)) << "prepare without serialId";
  Event::Clock::time_point startTime{};
  event->GetDataCopy("startTime", &startTime);

  if (ready_) {
    LLOG(I) << "no need prepare";
    return;
  }
  std::shared_ptr<ProjectTrackList> project;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    project = project_;
  }
  if (!project) {
    Notify(PreviewerNotifyType::PREPARE, -2, 0, kCutsceneErrorDomain, "source is not set", any());
    return;
  }
  if (auto buildError = project->GetBuildError()) {
    Notify(PreviewerNotifyType::PREPARE, -2, 0, kCutsceneErrorDomain, buildError->desc, any());
    return;
  }
  const std::string refusal = CheckProjectOptions(project);
  if (!refusal.empty()) {
    Notify(PreviewerNotifyType::PREPARE, -2, 0, kCutsceneErrorDomain, refusal, any());
    return;
  }
  auto error = PrepareInternal(startTimeMs, project, serial, false);
  // PrepareInternal returns null after a release as well, so this check must come before null is
  // read as success. A reload that has overtaken the prepare sends its own notification.
  if (released_ || reloading_) return;
  if (!error) {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      ready_ = 1;
      // Puts the clock at the start time now, after the first group has gone through, so that the
      // time spent preparing is not taken off the playback. When paused, Play does the resuming.
      if (!paused_ && videoQueue_) videoQueue_->Resume(startTimeMs);
    }
    LLOG(I) << static_cast<const void*>(this) << " prepareAsync cost: " << MsSince(startTime);
    Notify(PreviewerNotifyType::PREPARE, 0, 0, "", "", any());
  } else {
    // Keeps a later seek error from being reported a second time as FAIL.
    failureReported_ = true;
    NotifyError(PreviewerNotifyType::PREPARE, error, 0);
  }
}

// Builds the pipeline and puts the first group through it, for prepare and reload alike. Null
// means success or that a release came first, so callers look at released_ before the result.
// After an error the parts already built stay until a reload or release drops them, but no pump
// has been started.
std::shared_ptr<Error> Previewer2::PrepareInternal(
    double startTimeMs, const std::shared_ptr<ProjectTrackList>& project, int serial,
    bool discardFirst) {
  const auto allTracks = project->allTracks_;
  {
    std::lock_guard<std::mutex> lock(releaseMutex_);
    if (released_) return nullptr;
    sourceManager_ = pipeline_->CreateSources(allTracks, options_, cacheSession_);
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    project_ = project;
    videoTrack_ = project->videoRenderTrack_;
    videoQueue_ = std::make_shared<VideoQueue>(videoRender_, startTimeMs, playRate_,
                                               PlayClock::kClockFollowsLateVideo, steadyClock_);
    if (paused_) videoQueue_->Pause();
  }
  const auto audioTracks = project->audioTracks_;
  LLOG(I) << "audio track count: " << audioTracks.size();

  // The reporter captures this, so the reader must be gone before the engine is; DropPipeline sees
  // to that.
  videoTrackReader_ = pipeline_->CreateVideoReader(
      sourceManager_, videoTrack_, options_, cacheSession_,
      [this](PreviewerNotifyType type, int value, int extra, const std::string& domain,
             const std::string& desc, const any& data) {
        Notify(type, value, extra, domain, desc, data);
      });
  if (!audioTracks.empty()) {
    audioTrackReader_ = pipeline_->CreateAudioReader(sourceManager_, audioTracks, options_);
    std::lock_guard<std::mutex> lock(audioMutex_);
    auto output = pipeline_->CreateAudioOutput();
    // The player gets a bare pointer to the queue as its clock. It must be destroyed, or detached
    // with SetClock, before the queue goes away.
    audioPlayer_ = output ? std::make_shared<PreviewAudioPlayer>(videoQueue_.get(), output,
                                                                 steadyClock_)
                          : std::make_shared<PreviewAudioPlayer>(videoQueue_.get());
    audioPlayer_->StartPlay();
    if (volume_ != 1.0) audioPlayer_->SetVolume(volume_);
  }

  // The opening report: 0 percent, with -1 where later reports have the clip index.
  Notify(PreviewerNotifyType::PREPARE_CACHE_PROGRESS, 0, -1, "", "", any());
  auto error = videoTrackReader_->PrepareCache([this](int clipIndex, double fraction) {
    // The fraction becomes a whole percent, rounded to the nearest: 0.666 gives 67.
    Notify(PreviewerNotifyType::PREPARE_CACHE_PROGRESS,
           static_cast<int>(std::lround(fraction * 100.0)), clipIndex, "", "", any());
  });
  if (error) return error;

  videoTrackReader_->Seek(startTimeMs);
  if (audioTrackReader_) audioTrackReader_->Seek(startTimeMs);
  // Must precede the pull, because NextSampleGroup stamps this serial on the samples.
  currentSerial_ = serial;
  if ((error = NextSampleGroup(false, discardFirst))) return error;
  if (audioTrackReader_) {
    // Read now so that an audio error fails the prepare or reload itself. The sample waits in
    // pendingAudioSample_ for the first pump.
    if ((error = audioTrackReader_->NextSample(&pendingAudioSample_))) return error;
  }
  // A track without groups has already set videoEnded_, and a pump would have nothing to move.
  if (!videoEnded_) PostPump();
  if (GetOption(options_, PreviewerOptionKey::kEnableBufferingProgress, false)) {
    LLOG(I) << "PreviewerOptionSet EnableBufferingProgress.";
    stateReport_ = std::make_shared<PreviewerStateReport>(
        [this] { return OnQueryPreviewerState(); },
        [this](RebufferNotifyType type, double progress) {
          OnReportRebufferState(type, progress);
        },
        steadyClock_);
    stateReport_->Prepare();
  }
  return nullptr;
}

// Moves one video group from the reader to the queue. With pump false, for prepare and seek, it
// waits for the group to finish and leaves audio alone; with pump true it tops up the audio
// afterwards. The waits run without stateMutex_, so that Seek can flush and Release can cancel the
// queue meanwhile.
std::shared_ptr<Error> Previewer2::NextSampleGroup(bool pump, bool discardFirst) {
  lastPullTimeMs_ = steadyClock_->NowNs() / 1'000'000;
  if (!videoTrackReader_) return nullptr;
  currentClipIndex_ = videoTrackReader_->GetCurrentClipIndex();

  std::shared_ptr<VideoSampleGroup> group;
  if (auto error = videoTrackReader_->NextSampleGroup(&group)) return error;
  // An empty group is the end of the track. Groups queued earlier may still have to be shown,
  // hence the wait before the end is announced.
  if (!group) {
    LLOG(I) << "wait video render finish: " << static_cast<const void*>(this);
    videoQueue_->WaitFinish();
    LLOG(I) << "video render finished: " << static_cast<const void*>(this);
    videoEnded_ = true;
    const PlayClock::RunState run = videoQueue_->GetRunState();
    // COMPLETE goes out now if the clock is running. Otherwise, for instance when paused, it is
    // kept in completePending_ and PerformPlay sends it after the next Play.
    if (run.started && !run.paused) {
      Notify(PreviewerNotifyType::COMPLETE, 0, currentSerial_, "", "", any());
    } else {
      completePending_ = true;
    }
    return nullptr;
  }

  const double videoTimeMs = group->samples.empty() || !group->samples.front()
                                 ? 0.0
                                 : group->samples.front()->meta->media_time_ms;
  for (const auto* list : {&group->samples, &group->secondSamples}) {
    for (const auto& sample : *list) {
      if (sample) sample->meta->serial = currentSerial_;
    }
  }
  group->engineNumber = engineNumber_;
  durationRecorder_.Record(videoTimeMs);
  if (discardFirst) group->flags = 2;

  videoQueue_->QueueSampleGroup(group, !pump);
  if (!pump) {
    videoQueue_->WaitFinish();
    return nullptr;
  }
  if (!audioTrackReader_ || audioEnded_) return nullptr;
  // Keeps audio ahead of video by kAudioAheadMs. With video at 1000, samples are queued until one
  // has a media time of 1000 + kAudioAheadMs or more; a group that finds audio that far along
  // already adds none.
  while (videoTimeMs + kAudioAheadMs > lastAudioTimeMs_) {
    // The sample read during the prepare goes first; reading a new one instead would lose the
    // opening audio.
    std::shared_ptr<MixedAudioSample> sample = std::move(pendingAudioSample_);
    pendingAudioSample_.reset();
    if (!sample) {
      if (auto error = audioTrackReader_->NextSample(&sample)) {
        audioEnded_ = true;
        return error;
      }
    }
    // The end of audio does not end the video: the loop leaves with success, and later calls
    // return before reaching it.
    if (!sample || !sample->sample) {
      audioEnded_ = true;
      LLOG(I) << "audio tracks end";
      break;
    }
    {
      std::lock_guard<std::mutex> lock(audioMutex_);
      if (audioPlayer_) audioPlayer_->EnqueueSample(sample);
    }
    lastAudioTimeMs_ = sample->sample->meta->media_time_ms;
  }
  return nullptr;
}

void Previewer2::PostPump() { MakeEvent(kEventNextSample)->Post(); }

// The pump handles one group and then posts its own event again, at the back of the list, so that
// seeks, reloads and releases get their turn between groups.
void Previewer2::PerformNextSample(const std::shared_ptr<Event>& event) {
  if (videoEnded_) return;
  // Seek sets seeking_ before it posts its event, so the pump steps behind that event until
  // PerformSeek clears the flag.
  if (seeking_) {
    event->Post();
    return;
  }
  if (stateReport_ && stateReport_->IsRebuffering()) {
    // Delayed, because an immediate re-post would keep the loop spinning while data is missing.
    event->PostWithDelay(kRebufferRetryMs);
    return;
  }
  if (auto error = NextSampleGroup(true, false)) {
    // Marks the pump as stopped; a later seek finds the flag, clears it and starts a new pump.
    videoEnded_ = true;
    // Reads interrupted by a release or overtaken by a reload may also end here as errors, and are
    // not playback failures to report.
    if (!released_ && !failureReported_ && !reloading_) {
      NotifyError(PreviewerNotifyType::FAIL, error, 0);
    }
    failureReported_ = true;
    return;
  }
  if (!videoEnded_) event->Post();
}

void Previewer2::PerformPlay() {
  if (completePending_) {
    completePending_ = false;
    Notify(PreviewerNotifyType::COMPLETE, 0, currentSerial_, "", "", any());
  }
}

std::shared_ptr<PreviewerState> Previewer2::OnQueryPreviewerState() {
  return QueryStateInternal();
}

void Previewer2::OnReportRebufferState(RebufferNotifyType type, double progress) {
  // The cast drops the fraction: a progress of 99.9 is reported as 99.
  Notify(PreviewerNotifyType::REBUFFER, static_cast<int>(type), static_cast<int>(progress), "",
         "", any());
}

// ---- seek, reload, release and the state query ----

void Previewer2::PerformSeek(const std::shared_ptr<Event>& event) {
  int serial = 0;
  double seekTimeMs = 0.0;
  event->GetDataCopy("serialId", &serial);
  event->GetDataCopy("seekTime", &seekTimeMs);

  int latest = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    latest = latestSeekSerial_;
  }
  // Overtaken seeks are answered without any work. If serials 5, 6 and 7 are posted before the
  // first is handled, 5 and 6 get -302 and 7 is performed.
  if (serial != latest) {
    notifier_(this, PreviewerNotifyType::SEEK, -302, serial, "", "", any());
    return;
  }
  if (!ready_) {
    // Nothing was built, so nothing will clear the seek later: end it here, or the position
    // stays at the target and a pump started by a reload only re-posts itself.
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      if (latestSeekSerial_ == serial) {
        seekTargetMs_ = -1.0;
        if (videoQueue_) videoQueue_->StopFlush();
        seeking_ = false;
      }
    }
    notifier_(this, PreviewerNotifyType::SEEK, 0, serial, "", "", any());
    return;
  }

  // What is left from the old position would mislead the pump. After a seek back from 9000 to
  // 1000, an old lastAudioTimeMs_ of 9000 would hold back new audio until the video caught up, and
  // an old completePending_ would announce an end that no longer holds.
  lastAudioTimeMs_ = -1.0;
  audioEnded_ = false;
  pendingAudioSample_.reset();
  completePending_ = false;
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (audioPlayer_) {
      audioPlayer_->Flush();
      // Detaches the player from the queue's clock while that clock is reset and moved; it is
      // attached again below.
      audioPlayer_->SetClock(nullptr);
    }
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    videoQueue_->Reset();
    // Resume moves the clock to the new time even when paused; Pause then holds it there.
    videoQueue_->Resume(seekTimeMs);
    if (paused_) videoQueue_->Pause();
  }
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (audioPlayer_) audioPlayer_->SetClock(videoQueue_.get());
  }
  if (videoEnded_) {
    // The pump stops re-posting itself at the end of the track or on an error, so a new one is
    // needed. Its event runs after this handler returns, and thus after the readers have been
    // moved below.
    videoEnded_ = false;
    PostPump();
  }
  if (videoTrackReader_) videoTrackReader_->Seek(seekTimeMs);
  if (audioTrackReader_) audioTrackReader_->Seek(seekTimeMs);
  currentSerial_ = serial;
  auto error = NextSampleGroup(false, false);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A Seek made during the pull above has raised the serial and set its own target and flush.
    // Those must stand until its own event is handled.
    if (latestSeekSerial_ == serial) {
      seekTargetMs_ = -1.0;
      videoQueue_->StopFlush();
      seeking_ = false;
      durationRecorder_.Reset();
    }
  }
  if (!error) {
    notifier_(this, PreviewerNotifyType::SEEK, 0, serial, "", "", any());
    return;
  }
  notifier_(this, PreviewerNotifyType::SEEK, error->code, serial, DomainOf(error), error->desc,
            any());
  // The error has already gone out as SEEK; FAIL follows once, unless a failure was reported
  // earlier.
  if (!failureReported_ && !released_ && !reloading_) {
    NotifyError(PreviewerNotifyType::FAIL, error, serial);
    failureReported_ = true;
  }
}

// Must run before the pipeline is dropped and with no mutex held: the report's thread calls back
// into QueryStateInternal, which takes stateMutex_ and releaseMutex_, and joining it under either
// could deadlock.
void Previewer2::QuitStateReport() {
  if (!stateReport_) return;
  stateReport_->Quit();
  stateReport_.reset();  // joins its thread
}

// Goes from the users to what they use: the audio player, whose clock is the queue, then the
// queue, the readers, and last the sources the readers were built on. The shared pointers are
// moved out under their locks and let go after unlocking.
void Previewer2::DropPipeline() {
  std::shared_ptr<PreviewAudioPlayer> player;
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    player = std::move(audioPlayer_);
    audioPlayer_.reset();
  }
  player.reset();
  std::shared_ptr<VideoQueue> queue;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    queue = std::move(videoQueue_);
    videoQueue_.reset();
  }
  // Destroyed outside the lock: its worker may be inside the render callable, which may ask
  // for the play position.
  queue.reset();
  videoTrackReader_.reset();
  audioTrackReader_.reset();
  std::shared_ptr<PlaybackSources> sources;
  {
    std::lock_guard<std::mutex> lock(releaseMutex_);
    sources = std::move(sourceManager_);
    sourceManager_.reset();
  }
}

// Stop is called on the loop thread here, so it breaks the loop directly and later posts are
// refused. The reply goes last, so that Release wakes after the teardown.
void Previewer2::PerformRelease(const std::shared_ptr<Event>& event) {
  QuitStateReport();
  DropPipeline();
  dispatcher_->Stop();
  std::promise<void>* reply = nullptr;
  event->GetDataCopy("reply", &reply);
  if (reply) reply->set_value();
}

// Drops the old pipeline, then builds one for the new project. The start time is the forced one if
// given, else the old position carried over to the new project, else the fallback.
void Previewer2::PerformReloadAsync(const std::shared_ptr<Event>& event) {
  Event::Clock::time_point startTime{};
  std::shared_ptr<ProjectTrackList> project;
  int reloadSerial = 0;
  int serial = 0;
  bool discardFirst = false;
  double fallbackMs = 0.0;
  double forceMs = -1.0;
  event->GetDataCopy("startTime", &startTime);
  event->GetDataCopy("projTrackList", &project);
  event->GetDataCopy("reloadSerialId", &reloadSerial);
  event->GetDataCopy("serialId", &serial);
  event->GetDataCopy("discardFirstVideoSample", &discardFirst);
  event->GetDataCopy("fallbackMediaTimeMs", &fallbackMs);
  event->GetDataCopy("forceSeekMediaTimeMs", &forceMs);
  const void* self = this;
  LLOG(I) << self << " reload source, reloadSerialId:" << reloadSerial
          << " fallback:" << fallbackMs << " force: " << forceMs
          << " discard:" << (discardFirst ? 1 : 0);

  QuitStateReport();
  {
    std::shared_ptr<PreviewAudioPlayer> player;
    {
      std::lock_guard<std::mutex> lock(audioMutex_);
      player = std::move(audioPlayer_);
      audioPlayer_.reset();
    }
  }
  std::shared_ptr<VideoQueue> queue;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (videoQueue_) {
      const VideoQueue::VideoPosition position = videoQueue_->GetVideoPosition();
      // Remembers the place that was showing. Without a valid position the anchor of an earlier,
      // unfinished reload is kept, so a run of quick reloads still returns to the last place
      // shown.
      if (!IsNoTime(position.timeMs) && position.clipIndex >= 0) {
        reloadAnchor_.valid = true;
        reloadAnchor_.project = project_;
        reloadAnchor_.mediaTimeMs = position.timeMs;
        reloadAnchor_.clipIndex = position.clipIndex;
        reloadAnchor_.srcTimeMs = position.srcTimeMs;
      }
    }
    videoTrack_.reset();
    project_.reset();
    queue = std::move(videoQueue_);
    videoQueue_.reset();
    ready_ = 0;
    seeking_ = false;
    seekTargetMs_ = -1.0;
    failureReported_ = false;
  }
  queue.reset();
  videoTrackReader_.reset();
  audioTrackReader_.reset();
  {
    // Declared before the lock, so it is destroyed after the mutex has been released.
    std::shared_ptr<PlaybackSources> sources;
    std::lock_guard<std::mutex> lock(releaseMutex_);
    sources = std::move(sourceManager_);
    sourceManager_.reset();
  }
  lastAudioTimeMs_ = -1.0;
  audioEnded_ = false;
  videoEnded_ = false;
  pendingAudioSample_.reset();
  completePending_ = false;
  lastPullTimeMs_ = 0;
  currentClipIndex_ = -1;
  durationRecorder_.Reset();

  // Checked after the teardown on purpose of order: with a newer reload waiting, the old pipeline
  // is already gone and just the building is left to that event.
  if (reloadSerial != latestReloadSerial_) {
    LLOG(I) << self << " reload serialId changed, id: " << reloadSerial
            << " latest:" << latestReloadSerial_;
    return;
  }
  if (!project) {
    Notify(PreviewerNotifyType::RELOAD, -2, 0, kCutsceneErrorDomain, "source is not set", any());
    return;
  }
  if (auto buildError = project->GetBuildError()) {
    Notify(PreviewerNotifyType::RELOAD, -2, 0, kCutsceneErrorDomain, buildError->desc, any());
    return;
  }
  const std::string refusal = CheckProjectOptions(project);
  if (!refusal.empty()) {
    Notify(PreviewerNotifyType::RELOAD, -2, 0, kCutsceneErrorDomain, refusal, any());
    return;
  }

  double startMs = fallbackMs;
  // Sent with a successful RELOAD: 0 when the old position was found in the new project, 1 for a
  // forced or fallback start.
  int value = 1;
  // The default of -1 means that no time is forced, while 0 is a real target and passes through
  // the second test. So 2500 and 0 are taken as they are, and -1 falls through.
  if (forceMs > 1e-5 || std::fabs(forceMs) < 1e-5) {
    LLOG(I) << self << " reload force seek to:" << forceMs;
    startMs = forceMs;
  } else if (reloadAnchor_.valid) {
    // Searches by clip and source time, since the same picture gets another media time when the
    // clips before it change.
    const int newClip = project->SearchClipIndexFromOldProject(
        reloadAnchor_.project, reloadAnchor_.clipIndex, reloadAnchor_.srcTimeMs);
    double newTimeMs = 0.0;
    bool mapped = false;
    if (newClip < 0) {
      LLOG(I) << "SearchClipIndexFromOldProject failed, old clip : " << reloadAnchor_.clipIndex
              << " src : " << reloadAnchor_.srcTimeMs;
    } else if (!(mapped = project->MapSrcTimeToMediaTime(newClip, reloadAnchor_.srcTimeMs,
                                                         &newTimeMs))) {
      LLOG(I) << "MapSrcTimeToMediaTime failed, newClipIndex:" << newClip
              << " src : " << reloadAnchor_.srcTimeMs;
    }
    if (mapped) {
      LLOG(I) << self << " reload will relocate old [media:" << reloadAnchor_.mediaTimeMs
              << " clipIndex: " << reloadAnchor_.clipIndex << " src:" << reloadAnchor_.srcTimeMs
              << "] to new [media:" << newTimeMs << " clipIndex:" << newClip;
      startMs = newTimeMs;
      value = 0;
    } else {
      LLOG(I) << self << " reload to fallback position: " << fallbackMs;
      // This branch is also reached when a clip was found but its time could not be mapped; the
      // decoder pool is then left as it is.
      if (newClip < 0) {
        cacheSession_->GetDecoderPool()->ClearAllCannotReuseWith({});
        LLOG(I) << self << " reload clear all can't reuse decoders";
      }
    }
  } else {
    LLOG(I) << self << " reload to fallback position: " << fallbackMs;
  }

  auto error = PrepareInternal(startMs, project, serial, discardFirst);
  // Null may again mean a release, and a newer reload reports for itself, so both are ruled out
  // before the result is used.
  if (released_ || latestReloadSerial_ != reloadSerial) return;
  if (!error) {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      ready_ = 1;
      // The clock is set to startMs even when paused, and then held, so a later Play continues
      // from there.
      videoQueue_->Resume(startMs);
      if (paused_) videoQueue_->Pause();
    }
    // A reload that fails or is overtaken returns without reaching these two lines: the anchor
    // stays usable for the next reload, and Seek goes on being refused.
    reloadAnchor_ = ReloadAnchor();
    reloading_ = false;
    cacheSession_->SetLogFailedTake(false);
    LLOG(I) << self << " reloadAsync cost: " << MsSince(startTime);
    Notify(PreviewerNotifyType::RELOAD, value, reloadSerial, "", "", any());
  } else {
    failureReported_ = true;
    NotifyError(PreviewerNotifyType::RELOAD, error, 0);
  }
}

void Previewer2::PerformSetSpatialAudioRotation(const std::shared_ptr<Event>& event) {
  float heading = 0.0f;
  float pitch = 0.0f;
  float bank = 0.0f;
  event->GetDataCopy("heading", &heading);
  event->GetDataCopy("pitch", &pitch);
  event->GetDataCopy("bank", &bank);
  // A project without audio tracks has no audio reader, and the event then has no effect.
  if (audioTrackReader_) audioTrackReader_->SetSpatialAudioRotation(heading, pitch, bank);
}

void Previewer2::PerformSetAudioVolume(const std::shared_ptr<Event>& event) {
  auto type = static_cast<AudioTrackType>(-1);
  int order = 0;
  double volume = 1.0;
  event->GetDataCopy("trackType", &type);
  event->GetDataCopy("order", &order);
  event->GetDataCopy("volume", &volume);
  if (audioTrackReader_) audioTrackReader_->SetAudioVolume(type, order, volume);
}

// Gathers what the state report asks for. Null means there is nothing to judge: released,
// reloading, video ended, or the clip being read is not a file clip or yields no I/O state. The
// locks are held just long enough to copy state and shared pointers; the I/O lookups run without
// them.
std::shared_ptr<PreviewerState> Previewer2::QueryStateInternal() {
  if (released_ || reloading_) return nullptr;
  auto state = std::make_shared<PreviewerState>();
  const int currentClip = currentClipIndex_;
  VideoQueue::VideoPosition position;
  std::shared_ptr<RenderTrack> track;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!videoQueue_ || videoEnded_) return nullptr;
    state->isRenderStarted = videoQueue_->FirstGroupPresented();
    state->isVideoqEmpty = videoQueue_->IsIdle();
    position = videoQueue_->GetVideoPosition();
    track = videoTrack_;
  }
  std::shared_ptr<PlaybackSources> sources;
  {
    std::lock_guard<std::mutex> lock(releaseMutex_);
    sources = sourceManager_;
  }
  // Asked again because a release or reload may have begun between the two locks.
  if (released_ || reloading_ || !sources || !track) return nullptr;

  // An index out of range, a missing clip and a clip that is not a FILE clip give null, so callers
  // may pass an index of -1.
  auto fileClipAt = [&track](int index) -> std::shared_ptr<FileClip> {
    if (index < 0 || index >= track->GetClipCount()) return nullptr;
    auto clip = track->GetClip(index);
    if (!clip || clip->GetClipType() != ClipType::FILE) return nullptr;
    return std::dynamic_pointer_cast<FileClip>(clip);
  };
  auto current = fileClipAt(currentClip);
  if (!current) return nullptr;
  ClipIOState io = GetClipIOState(sources, track, current);
  if (io.clipIndex >= 0 && !io.parts.empty() && !position.fromFrontCacher) {
    state->clipIOStates.push_back(std::move(io));
  }
  if (!IsNoTime(position.timeMs) && position.cutsceneClipIndex >= 0) {
    if (auto cutscene = fileClipAt(position.cutsceneClipIndex)) {
      ClipIOState cut = GetClipIOState(sources, track, cutscene);
      if (cut.clipIndex >= 0 && !cut.parts.empty()) state->clipIOStates.push_back(std::move(cut));
    }
  }
  if (state->clipIOStates.empty() || released_ || reloading_) return nullptr;
  state->isSeeking = seeking_;
  state->currentClip = currentClip;
  state->cutsceneClip = position.cutsceneClipIndex;
  state->lastPullTimeMs = lastPullTimeMs_;
  return state;
}

// Stops at the first part without an asset but skips a part whose asset keeps no state. Of three
// parts, a second one without an asset leaves one entry; a second one without a state leaves two,
// so an entry's place in the list need not be its part number.
ClipIOState Previewer2::GetClipIOState(const std::shared_ptr<PlaybackSources>& sources,
                                       const std::shared_ptr<RenderTrack>& track,
                                       const std::shared_ptr<FileClip>& clip) {
  ClipIOState result;
  const std::string trackName = track->GetUniqueName();
  const int parts = static_cast<int>(clip->GetUriGroup().size());
  for (int part = 0; part < parts; ++part) {
    std::optional<IOState> io;
    if (!sources->GetPartIOState(trackName, clip->index, part, &io)) {
      LLOG(W) << "GetAsset failed, clip: " << clip->index << " part: " << part;
      break;
    }
    if (io) result.parts.push_back(*io);
  }
  result.clipIndex = clip->index;
  return result;
}

}  // namespace vlm
