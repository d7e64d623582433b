/*
 * Decides when playback is starved of data. The state thread asks the query callback for a
 * snapshot; Process reduces it to its worst source and moves between normal and rebuffering,
 * reporting as it enters, while it stays and when progress reaches 85 percent. The mutex covers
 * only the quit flag and the sleep, so both callbacks run without it and may call Quit. The
 * duration recorder works independently, under its own mutex.
 */
#include "engine/PreviewerStateReport.h"

#include <cmath>
#include <exception>

#include "logging/llog.h"

namespace vlm {

namespace {

constexpr int64_t kPollNs = 100 * 1000 * 1000;
constexpr double kStartProgress = 1.0;
// A phase is entered below 10 and left at 85, so progress that wobbles around one value does not
// flip it back and forth.
constexpr double kLowProgress = 10.0;
constexpr double kEndProgress = 85.0;
constexpr double kEnoughBufferedMs = 300.0;
constexpr int32_t kLowPollsToStart = 6;

// Percent of the read-ahead limit: 500000 bytes of 2000000 give 500000 / 20000 = 25. With a limit
// of 0 the floating-point division gives NaN for 0 bytes and infinity for more; both count as 100.
double SourceProgress(const IOState& io) {
  if (io.end_reached) return 100.0;
  double progress = static_cast<double>(io.buffered_bytes) /
                    (static_cast<double>(io.buffer_limit) / 100.0);
  if (std::isnan(progress) || progress > 100.0) return 100.0;
  return progress;
}

std::shared_ptr<SteadyClock> OrSystem(std::shared_ptr<SteadyClock> clock) {
  return clock ? std::move(clock) : SteadyClock::System();
}

}  // namespace

bool ParsePreviewState(const std::shared_ptr<PreviewerState>& state, BufferingStateItem* item) {
  if (!state || item == nullptr) return false;
  bool found = false;
  BufferingStateItem worst;
  for (const ClipIOState& clip : state->clipIOStates) {
    for (const IOState& io : clip.parts) {
      double progress = SourceProgress(io);
      // The byte test is needed besides the progress test: a source that has reached its end
      // counts as 100 even when its byte count is negative.
      if (io.buffered_bytes < 0 || progress < 0.0) continue;
      if (found && progress >= worst.progress) continue;
      found = true;
      worst.clipIndex = clip.clipIndex;
      worst.progress = progress;
      worst.bufferedBytes = io.buffered_bytes;
      worst.targetBytes = io.buffer_limit;
      worst.bitRate = io.bit_rate;
      worst.bufferedDurationMs = io.buffered_duration_ms;
      worst.endReached = io.end_reached;
    }
  }
  if (found) *item = worst;
  return found;
}

PreviewerStateReport::PreviewerStateReport(QueryCallback queryCallback,
                                           ReportCallback reportCallback, std::shared_ptr<SteadyClock> clock)
    : queryCallback_(std::move(queryCallback)),
      reportCallback_(std::move(reportCallback)),
      clock_(OrSystem(std::move(clock))) {
  LCHECK(queryCallback_ != nullptr);
  LCHECK(reportCallback_ != nullptr);
}

PreviewerStateReport::~PreviewerStateReport() {
  {
    // Setting the flag under the mutex means the state thread either sees it before it sleeps or
    // is already waiting and gets the notification. The destructor must not run on the state
    // thread, which cannot join itself.
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cond_.notify_all();
  if (stateThread_.joinable()) stateThread_.join();
}

void PreviewerStateReport::Prepare() {
  if (stateThread_.joinable()) return;
  stateThread_ = std::thread([this] { StateLoop(); });
}

void PreviewerStateReport::Quit() {
  LLOG(I) << static_cast<const void*>(this) << " PreviewerStateReport::Quit()";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cond_.notify_all();
}

void PreviewerStateReport::StateLoop() {
  LLOG(I) << static_cast<const void*>(this) << " PreviewerStateReport thread started";
  while (!quit_.load()) {
    std::shared_ptr<PreviewerState> state;
    try {
      state = queryCallback_();
      if (state) Process(state);
    } catch (const std::exception& e) {
      // The engine's callbacks are not expected to throw; a thread body must not let it out.
      LLOG(E) << "PreviewerStateReport poll failed: " << e.what();
    } catch (...) {
      LLOG(E) << "PreviewerStateReport poll failed";
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!quit_.load()) clock_->WaitUntil(cond_, lock, clock_->NowNs() + kPollNs);
    }
    // No snapshot, or a query that threw, ends the phase silently, without REBUFFER_END, and only
    // after the wait. When Process throws, state is set and the flag stays.
    if (!state) rebuffering_ = false;
  }
  LLOG(I) << static_cast<const void*>(this) << " PreviewerStateReport thread quited";
}

void PreviewerStateReport::Process(const std::shared_ptr<PreviewerState>& state) {
  if (!state) return;
  if (!state->isRenderStarted || state->isSeeking) {
    if (rebuffering_.load()) {
      LLOG(I) << "clear rebuffering state. "
              << StringPrintf("current Clip %d, isRenderStarted %d, isSeeking %d, "
                              "isVideoqEmpty %d",
                              state->currentClip, state->isRenderStarted ? 1 : 0,
                              state->isSeeking ? 1 : 0, state->isVideoqEmpty ? 1 : 0);
      // A seek, or a render that has not started, drops the phase without a REBUFFER_END report.
      rebuffering_ = false;
    }
    lowBufferCount_ = 0;
    return;
  }

  BufferingStateItem item;
  bool parsed = ParsePreviewState(state, &item);
  double p = item.progress;

  if (rebuffering_.load()) {
    if (!parsed || p < 0.0 || p >= kEndProgress) {
      LLOG(I) << "Notify.Buffering: end, progress: " << p;
      reportCallback_(REBUFFER_END, p);
      // Cleared after the report, so IsRebuffering is still true inside this callback; at the
      // start of a phase the flag is set before the report.
      rebuffering_ = false;
    } else {
      reportCallback_(REBUFFER_PROGRESS, p);
      lowBufferCount_ = 0;
    }
    return;
  }
  if (!parsed) {
    lowBufferCount_ = 0;
    return;
  }

  if (p >= 0.0 && p < kLowProgress) {
    if (item.bufferedDurationMs > kEnoughBufferedMs) {
      LLOG_IF_ON(V) << "buffer process: " << p << " durationS: " << item.bufferedDurationMs;
      lowBufferCount_ = 0;
    } else {
      ++lowBufferCount_;
      LLOG_IF_ON(V) << StringPrintf("low buffer status detected. progress %f, accumulated %d", p,
                                    lowBufferCount_);
    }
  } else {
    lowBufferCount_ = 0;
  }

  // 0.5 percent with an empty video queue starts the phase on this poll, whatever the buffered
  // duration; 5 percent with a short duration needs six low polls in a row, about half a second
  // from first to last.
  if ((p >= 0.0 && p < kStartProgress && state->isVideoqEmpty) ||
      lowBufferCount_ >= kLowPollsToStart) {
    rebuffering_ = true;
    lowBufferCount_ = 0;
    LLOG(I) << "Notify.Buffering: start, progress: " << p;
    reportCallback_(REBUFFER_START, p);
  }
}

PreviewerPlayingDurationRecorder::PreviewerPlayingDurationRecorder(std::shared_ptr<SteadyClock> clock)
    : clock_(OrSystem(std::move(clock))), resetTimeNs_(clock_->NowNs()) {}

void PreviewerPlayingDurationRecorder::Record(double mediaTimeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A last time of 0 means there is no starting point yet, so the first call after construction or
  // Reset only sets one. With calls at 40, 540 and 1040 the bucket goes 0, 500, 1000, and the
  // third call writes a history entry.
  if (std::fabs(lastMediaTimeMs_) < 1e-5) {
    lastMediaTimeMs_ = mediaTimeMs;
    return;
  }
  double previous = lastMediaTimeMs_;
  lastMediaTimeMs_ = mediaTimeMs;
  if (!(mediaTimeMs > previous)) {
    LLOG(W) << "no record since media time less than last media time.";
    return;
  }
  double played = mediaTimeMs - previous;
  bucketMs_ += played;
  totalMs_ += played;
  if (bucketMs_ >= 1000.0 - 1e-5) {
    bucketMs_ = 0.0;
    int64_t elapsedMs = (clock_->NowNs() - resetTimeNs_) / 1000000;
    history_[elapsedMs] = totalMs_;
    // Keys are elapsed times of a steady clock, so the first one is the oldest.
    if (history_.size() > kMaxHistory) history_.erase(history_.begin());
  }
}

void PreviewerPlayingDurationRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  bucketMs_ = 0.0;
  totalMs_ = 0.0;
  lastMediaTimeMs_ = 0.0;
  history_.clear();
  resetTimeNs_ = clock_->NowNs();
}

double PreviewerPlayingDurationRecorder::TotalMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalMs_;
}

double PreviewerPlayingDurationRecorder::BucketMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bucketMs_;
}

std::map<int64_t, double> PreviewerPlayingDurationRecorder::History() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

}  // namespace vlm
