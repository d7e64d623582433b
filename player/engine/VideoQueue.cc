/*
 * Presents video sample groups on a worker, each at its media time. A queued task waits on the
 * inherited play clock, corrects that clock where the sync mode asks for it, runs the render
 * callback and then publishes the position. Cancelling and flushing set flags under queueMutex_
 * and signal queueCond_, which cuts short the waits of running tasks. Teardown and Reset cancel
 * first and then drain the worker, since tasks use this object directly.
 */
#include "engine/VideoQueue.h"

#include <any>
#include <cmath>
#include <exception>
#include <iomanip>
#include <sstream>
#include <utility>

#include "engine/PromptWakeups.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vlm {

namespace {

constexpr int32_t kDiscardGroupFlag = 2;
// Compared in media time, whereas kNotRunningWaitMs and kSlowRenderMs measure steady-clock time.
constexpr double kPresentAheadMs = 5.0;
constexpr double kLateLogMs = 100.0;
constexpr double kClockSetBackMs = 10.0;
constexpr double kEarlyWarnMs = 5000.0;
constexpr double kNotRunningWaitMs = 10.0;
constexpr double kSlowRenderMs = 100.0;

// The previous clip's frames during a front cutscene: the group's second list.
const std::vector<std::shared_ptr<MediaSample>>& CutsceneSamples(const VideoSampleGroup& g) {
  return g.secondSamples;
}

const MediaSampleMeta* FirstMeta(const std::vector<std::shared_ptr<MediaSample>>& samples) {
  if (samples.empty() || !samples.front() || !samples.front()->meta) return nullptr;
  return samples.front()->meta.get();
}

// A group without metadata counts as time 0, so it is normally due at once.
double GroupTimeMs(const VideoSampleGroup& g) {
  const MediaSampleMeta* meta = FirstMeta(g.samples);
  return meta ? meta->media_time_ms : 0.0;
}

bool FromFrontCacher(const MediaSampleMeta& meta) {
  auto it = meta.metadata.find("fromFrontCacher");
  if (it == meta.metadata.end()) return false;
  // The pointer form of any_cast yields null when the stored value is not a bool, where the
  // reference form would throw.
  const bool* value = std::any_cast<bool>(&it->second);
  return value && *value;
}

void DescribeSamples(std::ostream& os, const std::vector<std::shared_ptr<MediaSample>>& samples) {
  const MediaSampleMeta* meta = FirstMeta(samples);
  const char* format = nullptr;
  if (!samples.empty() && samples.front() && samples.front()->GetFrame()) {
    format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(samples.front()->GetFrame()->format));
  }
  os << "sample time: " << (meta ? meta->media_time_ms : 0.0)
     << ", clip: " << (meta ? meta->clip_index : -1)
     << ", src: " << (meta ? meta->frame_time_ms : -1.0) << ", format: ";
  WriteCStringOrNull(os, format);
  os << ", part count: " << samples.size();
}

std::string DescribeGroup(const VideoSampleGroup& g) {
  std::ostringstream os;
  os << std::fixed;
  DescribeSamples(os, g.samples);
  if (!CutsceneSamples(g).empty()) {
    os << ", cs ";
    DescribeSamples(os, CutsceneSamples(g));
  }
  return os.str();
}

}  // namespace

VideoQueue::VideoQueue(RenderCallback renderCallback, double startTimeMs, double rate,
                       SyncMode mode, std::shared_ptr<SteadyClock> steadyClock)
    : PlayClock(std::move(steadyClock)),
      renderCallback_(std::move(renderCallback)),
      worker_(std::make_unique<kerfa::DispatchQueue>(2, "VideoQueueCallback")) {
  SetRate(rate);
  SetSyncMode(mode);
  Resume(startTimeMs);
}

// Cancelling before the drain lets a task that is waiting for its due time give up instead of
// sitting it out. A render callback in progress can't be interrupted, so the destructor blocks
// until it returns; the log line tells when that is the case.
VideoQueue::~VideoQueue() {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    cancelled_ = true;
    queueCond_.notify_all();
  }
  LLOG(I) << this << " VideoQueue release"
          << (callbackReturned_.load() ? "" : ", rendercallback may blocked");
  worker_->WaitForAllFinished();
  LLOG(I) << this << " VideoQueue released";
  worker_.reset();
}

void VideoQueue::QueueSampleGroup(const std::shared_ptr<VideoSampleGroup>& group,
                                  bool immediate) {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (cancelled_) return;
  }
  worker_->AddAsyncTask([this, group, immediate] {
    try {
      PresentTask(group, immediate);
    } catch (const std::exception& e) {
      // A throwing callback skips the line in RenderSample that sets this flag, so it is restored
      // here.
      callbackReturned_ = true;
      LLOG(E) << "VideoQueue present failed: " << e.what();
    } catch (...) {
      callbackReturned_ = true;
      LLOG(E) << "VideoQueue present failed";
    }
  });
}

void VideoQueue::WaitFinish() { worker_->WaitForAllFinished(); }

// From here on tasks skip their pacing and drop their groups, except immediate ones and the very
// first group. This lasts until StopFlush.
void VideoQueue::Flush() {
  std::lock_guard<std::mutex> guard(queueMutex_);
  flushing_ = true;
  queueCond_.notify_all();
}

void VideoQueue::StopFlush() {
  // Drains while the flag is still set, so that groups queued before this call are dropped, not
  // shown late. queueMutex_ must not be held here, because tasks take it in Wait.
  if (flushing_.load()) worker_->WaitForAllFinished();
  std::lock_guard<std::mutex> guard(queueMutex_);
  flushing_ = false;
  queueCond_.notify_all();
}

void VideoQueue::Cancel() {
  std::lock_guard<std::mutex> guard(queueMutex_);
  cancelled_ = true;
  queueCond_.notify_all();
}

// Cancels, drains, and only then clears the flags and the per-run state, so no earlier task can
// write to that state afterwards. Unlike Cancel, it leaves the queue accepting groups again.
void VideoQueue::Reset() {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    cancelled_ = true;
    queueCond_.notify_all();
  }
  worker_->WaitForAllFinished();
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    cancelled_ = false;
    flushing_ = false;
  }
  firstGroupPresented_ = false;
  {
    std::lock_guard<std::mutex> guard(positionMutex_);
    position_ = VideoPosition();
  }
  nextDueTime_.reset();
  ResetClock();
}

VideoQueue::VideoPosition VideoQueue::GetVideoPosition() {
  std::lock_guard<std::mutex> guard(positionMutex_);
  return position_;
}

// Returns false only when cancelled; a flush or an elapsed deadline gives true. The deadline is
// fixed once, so spurious wake-ups don't lengthen the wait.
bool VideoQueue::Wait(double ms) {
  const int64_t deadline = steadyClock_->NowNs() + std::llround(ms * 1000.0) * 1000;
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    if (cancelled_) return false;
    if (flushing_.load()) return true;
    if (steadyClock_->WaitUntil(queueCond_, lock, deadline) == std::cv_status::timeout) {
      return !cancelled_;
    }
  }
}

void VideoQueue::PresentTask(const std::shared_ptr<VideoSampleGroup>& group, bool immediate) {
  // Once per worker thread: presentations are due at set times.
  static thread_local const bool kPrompt = PromptWakeups();
  (void)kPrompt;
  if (!group) return;
  const double s = GroupTimeMs(*group);
  // The first group is shown before any look at run state, clock or flush, so a picture appears
  // even while paused.
  if (!firstGroupPresented_.load()) {
    firstGroupPresented_ = true;
    RenderSample(group, s);
    return;
  }
  const SyncMode mode = GetSyncMode();
  double d = s;
  // In this mode the group is due when the previous one's limited duration ends, if it had one,
  // and not at its own sample time.
  if (mode == kClockFollowsLateVideo && nextDueTime_) d = *nextDueTime_;

  for (;;) {
    const bool flushing = flushing_.load();
    const RunState state = GetRunState();
    if ((!state.started || state.paused) && !flushing) {
      if (!Wait(kNotRunningWaitMs)) return;
      continue;
    }
    if (!flushing && mode != kClockFollowsVideo && !immediate) {
      const double now = GetTime();
      if (now < d - kPresentAheadMs) {
        const double early = d - kPresentAheadMs - now;
        if (early > kEarlyWarnMs) {
          LLOG(W) << "VideoQueue queue sample, sample too early: " << early << "ms"
                  << ", sample time: " << d << "ms, media time: " << now << "ms";
        }
        // Converts media time to real time. With d 1000, now 900 and rate 2, early is 95 and the
        // wait is 47.5 ms.
        if (!Wait(early / GetRate())) return;
        const RunState after = GetRunState();
        // A pause during the wait makes the remaining time stale, so the loop starts over.
        if (!after.started || after.paused) continue;
      }
    }
    if (!flushing) {
      const double now = GetTime();
      // Lateness is only logged; the group is still rendered.
      if (now > d + kLateLogMs) {
        LLOG(I) << std::fixed << "VideoQueue queue sample, sample too late: " << (now - d) << "ms"
                << ", sample time: " << d << "ms, media time: " << now << "ms";
      }
      // A small lag is tolerated to avoid constant corrections: with s at 1000, a clock at 1008 is
      // left alone, while 1015 is set back to 1000.
      if (mode == kClockFollowsLateVideo && now > s + kClockSetBackMs) {
        SetTime(s);
      } else if (mode == kClockFollowsVideo) {
        SetTime(d);
      }
    }
    break;
  }

  const MediaSampleMeta* meta = FirstMeta(group->samples);
  const double u = meta ? meta->limited_play_duration_ms : -1.0;
  // A duration of -1, also assumed without metadata, means no limit, so the next group falls back
  // to its own time. Otherwise the end is counted from the clock as just corrected: 1000 plus 40
  // makes the next due time 1040.
  if (std::fabs(u + 1.0) <= 1e-6) {
    nextDueTime_.reset();
  } else {
    nextDueTime_ = GetTime() + u;
  }

  // Read afresh, because a flush may have started during the wait. A dropped group leaves the
  // published position unchanged.
  if (flushing_.load() && !immediate) return;
  RenderSample(group, s);
}

void VideoQueue::RenderSample(const std::shared_ptr<VideoSampleGroup>& group,
                              double sampleTimeMs) {
  const int64_t start = steadyClock_->NowNs();
  callbackReturned_ = false;
  if (group->flags & kDiscardGroupFlag) {
    LLOG(I) << this << " discard video sample group: " << sampleTimeMs;
  } else if (renderCallback_) {
    renderCallback_(group);
  }
  callbackReturned_ = true;

  {
    // Filled in locally and moved in under the lock, so readers never see a half-written position.
    // Discarded groups update it too.
    VideoPosition position;
    position.timeMs = sampleTimeMs;
    if (const MediaSampleMeta* meta = FirstMeta(group->samples)) {
      position.trackName = meta->track_name;
      position.clipIndex = meta->clip_index;
      position.srcTimeMs = meta->frame_time_ms;
      position.startGapMs = meta->repeat_offset_ms;
      position.readSrcTimeMs = meta->source_time_ms;
      position.fromFrontCacher = FromFrontCacher(*meta);
    }
    if (const MediaSampleMeta* cs = FirstMeta(CutsceneSamples(*group))) {
      position.cutsceneClipIndex = cs->clip_index;
    }
    std::lock_guard<std::mutex> guard(positionMutex_);
    position_ = std::move(position);
  }

  const double costMs = static_cast<double>(steadyClock_->NowNs() - start) / 1e6;
  if (costMs > kSlowRenderMs) {
    LLOG(W) << "render video sample group cost too much time: " << costMs << "ms"
            << ", sample desc: " << DescribeGroup(*group);
  }
}

}  // namespace vlm
