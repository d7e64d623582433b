// The engine's buffering watch and its played-time recorder.
//
// `PreviewerStateReport` polls the engine for a state snapshot every 100 ms on a thread of its
// own, reduces it to the worst-buffered source and reports the start (500), progress (501) and
// end (502) of a rebuffering phase through its report callback. The engine reads `rebuffering`
// without a lock to slow its sample pump.
//
// `PreviewerPlayingDurationRecorder` adds up the media time played and keeps one history entry
// per second of it (about the last hour). Both take their time from the play clock's steady
// clock source, so tests drive them with a fake one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "av_toolbox/AbstractMediaAsset.h"
#include "engine/SteadyClock.h"

namespace vlm {

// One source's read-ahead state as its asset reports it.
using IOState = AssetIOState;

struct ClipIOState {
  int clipIndex = -1;
  std::vector<IOState> parts;  // in part order
};

struct PreviewerState {
  bool isRenderStarted = false;
  bool isVideoqEmpty = false;
  bool isSeeking = false;
  int32_t currentClip = -1;
  int32_t cutsceneClip = -1;
  int64_t lastPullTimeMs = 0;
  std::vector<ClipIOState> clipIOStates;  // the current clip first, then the cutscene clip
};

struct BufferingStateItem {
  int32_t clipIndex = -1;
  double progress = -1.0;  // percent, 0-100
  int64_t bufferedBytes = -1;
  int64_t targetBytes = -1;
  int64_t bitRate = 0;
  double bufferedDurationMs = -1.0;
  bool endReached = false;
};

enum RebufferNotifyType : int {
  REBUFFER_START = 500,
  REBUFFER_PROGRESS = 501,
  REBUFFER_END = 502,
};

// Fills `item` with the source of lowest progress (the first on a tie) among those with
// non-negative buffered bytes and progress; false, with `item` untouched, when there is none.
bool ParsePreviewState(const std::shared_ptr<PreviewerState>& state, BufferingStateItem* item);

class PreviewerStateReport {
 public:
  using QueryCallback = std::function<std::shared_ptr<PreviewerState>()>;
  using ReportCallback = std::function<void(RebufferNotifyType, double)>;

  // Both callbacks must be set. `clock` times the polls; null: the system's.
  PreviewerStateReport(QueryCallback queryCallback, ReportCallback reportCallback,
                       std::shared_ptr<SteadyClock> clock = nullptr);
  virtual ~PreviewerStateReport();
  PreviewerStateReport(const PreviewerStateReport&) = delete;
  PreviewerStateReport& operator=(const PreviewerStateReport&) = delete;

  // Starts the state thread; once, right after construction.
  void Prepare();
  // Asks the thread to end and returns at once; the destructor joins it.
  void Quit();

  // One decision on one snapshot (the state thread's step; public for the engine's tests).
  void Process(const std::shared_ptr<PreviewerState>& state);

  bool IsRebuffering() const { return rebuffering_.load(); }
  int32_t LowBufferCount() const { return lowBufferCount_; }

 private:
  void StateLoop();

  QueryCallback queryCallback_;
  ReportCallback reportCallback_;
  std::shared_ptr<SteadyClock> clock_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable cond_;
  std::thread stateThread_;
  std::atomic<bool> rebuffering_{false};
  int32_t lowBufferCount_ = 0;  // state thread only
};

class PreviewerPlayingDurationRecorder {
 public:
  static constexpr size_t kMaxHistory = 3599;

  // `clock` stamps the history; null: the system's.
  explicit PreviewerPlayingDurationRecorder(std::shared_ptr<SteadyClock> clock = nullptr);

  void Record(double mediaTimeMs);
  void Reset();

  double TotalMs() const;
  double BucketMs() const;
  // Wall-clock ms since the last reset → total played at that moment.
  std::map<int64_t, double> History() const;

 private:
  std::shared_ptr<SteadyClock> clock_;
  mutable std::mutex mutex_;
  double bucketMs_ = 0.0;
  double totalMs_ = 0.0;
  double lastMediaTimeMs_ = 0.0;
  std::map<int64_t, double> history_;
  int64_t resetTimeNs_ = 0;
};

}  // namespace vlm
