// The player's media asset for buffered sources: reads the packets of an inner media asset
// ahead on its own "PacketData" thread into a packet storage and hands them out from memory.
// Seeks are applied on that thread and served from the stored packets when they cover the
// target; a seek to a key frame that the running thread's storage holds is positioned at once
// on the caller's thread, the work loop only placing the inner asset after the newest packet. When the thread stops, the storage goes to the engine's cache session, where a
// later asset of the same media (same URL without its query) may take it back.
//
//   auto asset = std::make_shared<AsynMediaAsset>(url, session, 0);
//   asset->SetIOSourceParam(param);
//   if (auto error = asset->Load()) ...
//   asset->NextSample(sample);                    // from memory; AVERROR_EOF at the end
//
// One reading thread calls Load, NextSample, Seek and the queries; Interrupt and destruction
// may come from any thread. Lock order: this asset, the session, a storage.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <deque>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "asyn_asset/PacketArena.h"
#include "av_toolbox/MediaAsset.h"
#include "cache/PacketDataStorage.h"
#include "engine/PreviewCacheSession.h"

namespace vlm {

class AsynMediaAsset : public AbstractMediaAsset {
 public:
  static const char kAsynMediaAssetDomain[];  // prefix + ".kfx.AsynMediaAsset"
  static constexpr int kErrLoadInterrupted = -10101;
  static constexpr int kErrAssetNotLoad = -10102;

  AsynMediaAsset(const std::string& url, std::shared_ptr<PreviewCacheSession> session,
                 int64_t mediaPartSize);
  ~AsynMediaAsset() override;
  AsynMediaAsset(const AsynMediaAsset&) = delete;
  AsynMediaAsset& operator=(const AsynMediaAsset&) = delete;

  std::shared_ptr<Error> Load() override;
  void SetIOSourceParam(const IOSourceParam& param) override;
  void SetFastParse(bool) override {}
  void SetEnableMjpegDemuxer(bool) override {}
  const MediaAssetTrackList& Tracks() const override;
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) override;
  // Always succeeds; the seek is applied on the work-loop thread.
  std::shared_ptr<Error> Seek(int streamIndex, int64_t pts, int flags) override;
  std::string GetUrl() override { return url_; }
  void FlushIO() override {}
  void Interrupt() override;
  void DisposeUnderlyingResource() override;
  int64_t GetNextKeyframePts(int64_t pts) override;
  std::shared_ptr<std::vector<FrameTimeEntity>> GetFullVideoPtsList() override;
  double GetDurationMs() override;
  std::optional<AssetIOState> GetIOState() override;

  // The player's asset calls of the plain asset, answered from the inner one.
  int64_t GetBitrate();
  PacketTimeEntry FindSeekableTimeBackward(const PacketTimeEntry& entry);
  void EnableRemoteSegmentPreload(bool) {}  // the inner asset always preloads

  const std::string& BaseUrl() const { return baseUrl_; }
  const std::string& CacheKey() const { return cacheKey_; }

 private:
  std::shared_ptr<MediaAsset> SureAsset();
  std::shared_ptr<Error> StartThread();
  std::shared_ptr<PacketDataStorage> SureDataStorage(const std::shared_ptr<MediaAsset>& asset);
  std::shared_ptr<Error> WorkLoop();
  void ThreadBody();
  void ReleaseThread();
  void GracefulCloseThread();
  void CloseThread(bool interruptInner, bool addWithoutThread);
  // Positions the storage at the key frame for the target when it holds it; false otherwise.
  bool ServeSeekFromStorage(const PacketTimeEntry& target);
  bool PlacementPending() const { return seekTarget_.has_value() || placeAfter_.has_value(); }
  // Waits on cond_ (mutex_ held), counted so that a change nobody waits for wakes no one:
  // a packet stored or taken while the other side is busy costs no system call.
  void Wait(std::unique_lock<std::mutex>& lock) {
    ++waiters_;
    cond_.wait(lock);
    --waiters_;
  }
  void WakeWaiters() {
    changes_.fetch_add(1, std::memory_order_release);
    if (waiters_ > 0) cond_.notify_all();
  }
  // Woken after the unlock, the other thread does not block again on the mutex at once.
  void UnlockAndWake(std::unique_lock<std::mutex>& lock) {
    changes_.fetch_add(1, std::memory_order_release);
    const bool wake = waiters_ > 0;
    lock.unlock();
    if (wake) cond_.notify_all();
  }
  // Lets the other thread run a short while without mutex_ and returns, mutex_ held again, at
  // its next change or when the spell is over; the caller checks its condition again before it
  // waits. A reader that is faster than the reading ahead finds its next packet here, so that
  // neither side makes a system call per packet.
  void SpinForChange(std::unique_lock<std::mutex>& lock);

  const std::string url_;
  const std::string baseUrl_;
  const std::string cacheKey_;
  const int64_t mediaPartSize_;
  const std::shared_ptr<PreviewCacheSession> session_;

  mutable std::mutex mutex_;
  std::condition_variable cond_;
  int waiters_ = 0;  // threads in Wait
  // Counts the changes signalled by WakeWaiters and UnlockAndWake, read by SpinForChange.
  std::atomic<uint32_t> changes_{0};
  IOSourceParam ioParam_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> interrupted_{false};
  std::shared_ptr<MediaAsset> asset_;
  std::shared_ptr<PacketDataStorage> storage_;
  std::shared_ptr<Error> lastError_;
  bool endReached_ = false;
  std::optional<PacketTimeEntry> seekTarget_;
  std::optional<PacketTimeEntry> resumePosition_;
  std::optional<PacketTimeEntry> lastDelivered_;
  // A seek that the storage served at once on the reader's thread: the work loop still places
  // the inner asset after this newest stored packet.
  std::optional<PacketTimeEntry> placeAfter_;
  // The last seek target until a packet after it is handed out: a dispose before that resumes
  // with the seek, as there is no last-delivered position yet.
  std::optional<PacketTimeEntry> undeliveredSeek_;
  // Work-loop thread only: the packet the inner asset was placed at, until it has been read.
  std::optional<PacketTimeEntry> ignoreUntil_;
  // Work-loop thread only: after that packet, the streams that have given a new packet. Until
  // each has, its packets among `placedEntries_` that come again are dropped: placed at one
  // stream's packet, a demuxer may set the other streams a little before it.
  std::optional<std::vector<int32_t>> settledStreams_;
  int32_t freshSincePlaced_ = 0;
  // Work-loop thread only: the packets that may come again after a placement — those stored
  // then, and on a resume also those handed out last.
  std::vector<PacketTimeEntry> placedEntries_;
  // Work-loop thread only: where the payloads of the packets read go, so that keeping them
  // costs no fresh pages per packet.
  PacketArena arena_;
  // The packets handed out since the last seek, newest last (at most 256).
  std::deque<PacketTimeEntry> recentDelivered_;

  // Lets Interrupt reach an inner asset that is being loaded or placed while mutex_ is held;
  // taken alone or after mutex_, never before it.
  std::mutex ioMutex_;
  std::shared_ptr<MediaAsset> ioAsset_;
};

}  // namespace vlm
