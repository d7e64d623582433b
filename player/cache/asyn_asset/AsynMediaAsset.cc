#include "AsynMediaAsset.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "iosource/CommonDef.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {

const MediaAssetTrackList& NoTracks() {
  static const MediaAssetTrackList empty;
  return empty;
}

std::shared_ptr<Error> ExitError() { return NewAVError(AVERROR_EXIT, ""); }

// `entry` in the time base of `stream`; unchanged when either has no track.
PacketTimeEntry InStream(const MediaAssetTrackList& tracks, const PacketTimeEntry& entry,
                         int32_t stream) {
  auto base = [&tracks](int32_t index) -> const MediaAssetTrack* {
    for (const auto& track : tracks) {
      if (track && track->stream_index == index) return track.get();
    }
    return nullptr;
  };
  const MediaAssetTrack* from = base(entry.stream_index);
  const MediaAssetTrack* to = base(stream);
  if (stream == entry.stream_index || !from || !to) return PacketTimeEntry{stream, entry.pts};
  return PacketTimeEntry{stream, av_rescale_q(entry.pts, from->time_base, to->time_base)};
}

// Starts the storage at its newest stored video key frame presented at or before the target,
// as a demuxer's backward seek would; false, the storage unchanged, when it holds none.
bool SeekStorageToKeyFrame(PacketDataStorage& storage, const PacketTimeEntry& target,
                           PacketTimeEntry* newest) {
  const std::optional<int64_t> key = storage.FindStoredKeyFrame(target.stream_index, target.pts);
  return key && storage.Seek(PacketTimeEntry{target.stream_index, *key}, kPacketSeekNearest,
                             newest);
}

}  // namespace

const char AsynMediaAsset::kAsynMediaAssetDomain[] = VLM_ERROR_DOMAIN("AsynMediaAsset");

AsynMediaAsset::AsynMediaAsset(const std::string& url, std::shared_ptr<PreviewCacheSession> session,
                               int64_t mediaPartSize)
    : url_(url),
      baseUrl_(kerfa::Uri(url).BaseUrl()),
      cacheKey_(GenerateMD5HashKey(baseUrl_)),
      mediaPartSize_(mediaPartSize),
      session_(std::move(session)) {}

AsynMediaAsset::~AsynMediaAsset() { ReleaseThread(); }

std::shared_ptr<Error> AsynMediaAsset::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  SureAsset();
  return lastError_;
}

void AsynMediaAsset::SetIOSourceParam(const IOSourceParam& param) {
  std::lock_guard<std::mutex> lock(mutex_);
  ioParam_ = param;
}

const MediaAssetTrackList& AsynMediaAsset::Tracks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->Tracks() : NoTracks();
}

std::shared_ptr<MediaAsset> AsynMediaAsset::SureAsset() {
  if (asset_) return asset_;
  PerformanceTrackingObj timer("AsynMediaAsset load");
  auto asset = std::make_shared<MediaAsset>(url_, mediaPartSize_);
  IOSourceParam param = ioParam_;
  param.enable_buffering = false;
  asset->SetIOSourceParam(param);
  asset->SetEnableMjpegDemuxer(true);
  asset->SetFastParse(true);
  asset->EnableRemoteSegmentPreload(true);
  {
    // Published before the load so that Interrupt can cut it short without mutex_.
    std::lock_guard<std::mutex> io(ioMutex_);
    ioAsset_ = asset;
    if (interrupted_) asset->Interrupt();
  }
  std::shared_ptr<Error> error = asset->Load();
  if (error) {
    lastError_ = error;
    std::lock_guard<std::mutex> io(ioMutex_);
    ioAsset_.reset();
    return nullptr;
  }
  asset_ = std::move(asset);
  return asset_;
}

std::shared_ptr<Error> AsynMediaAsset::StartThread() {
  if (interrupted_) {
    return NewErrorWithDescription(kErrLoadInterrupted, kAsynMediaAssetDomain, "load interrupted");
  }
  if (!asset_) {
    lastError_ = NewErrorWithDescription(kErrAssetNotLoad, kAsynMediaAssetDomain, "asset not load");
  }
  if (lastError_) return lastError_;
  stop_ = false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&AsynMediaAsset::ThreadBody, this);
    } catch (const std::system_error& e) {
      return NewAVError(-e.code().value(), "thread constructor failed");
    }
  }
  return nullptr;
}

void AsynMediaAsset::ThreadBody() {
  pthread_setname_np(pthread_self(), "PacketData");
  try {
    while (!stop_) {
      if (WorkLoop()) break;
    }
  } catch (const std::exception& e) {
    LLOG(E) << this << " work loop failed: " << e.what();
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = NewAVError(AVERROR_BUG, e.what());
    WakeWaiters();
  }
  arena_.Release();
  LLOG(I) << this << " thread quit";
}

std::shared_ptr<Error> AsynMediaAsset::WorkLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (endReached_ && !stop_ && !interrupted_) Wait(lock);
  if (interrupted_ || stop_) return ExitError();
  std::shared_ptr<MediaAsset> asset = SureAsset();
  if (!asset) return lastError_;
  // A pass with nothing pending leaves every field the reader waits on as it was.
  const bool quiet = storage_ && !seekTarget_ && !resumePosition_ && !placeAfter_ && !lastError_;
  std::shared_ptr<PacketDataStorage> storage = SureDataStorage(asset);
  if (!quiet) WakeWaiters();
  if (endReached_) return nullptr;  // the storage holds the rest of the media
  lock.unlock();

  std::shared_ptr<MediaSample> sample;
  std::shared_ptr<Error> error = asset->NextSample(sample);
  // Placed at a stored or handed-out packet, the inner asset gives it (and, as demuxers order
  // the streams anew after a seek, maybe other such packets, before and after it) again: those
  // are dropped.
  while (!error && (ignoreUntil_ || settledStreams_)) {
    const PacketTimeEntry got{sample->packet->stream_index, sample->packet->pts};
    const bool again = std::any_of(
        placedEntries_.begin(), placedEntries_.end(), [&got](const PacketTimeEntry& e) {
          return e.stream_index == got.stream_index && e.pts == got.pts;
        });
    if (ignoreUntil_) {
      const bool placedAt =
          got.stream_index == ignoreUntil_->stream_index && got.pts == ignoreUntil_->pts;
      if (!placedAt && !again && !storage->Contains(got)) break;
      LLOG(I) << this << " ignore index: " << got.stream_index << " pts: " << got.pts;
      if (placedAt) {
        ignoreUntil_.reset();
        settledStreams_.emplace();
        freshSincePlaced_ = 0;
      }
    } else {
      std::vector<int32_t>& settled = *settledStreams_;
      const bool isSettled =
          std::find(settled.begin(), settled.end(), got.stream_index) != settled.end();
      if (isSettled || !again) {
        if (!isSettled) settled.push_back(got.stream_index);
        // Every stream has moved past the stored packets (or a stream gives none).
        if (settled.size() >= asset->Tracks().size() || ++freshSincePlaced_ >= 64) {
          settledStreams_.reset();
        }
        break;
      }
      LLOG(I) << this << " ignore index: " << got.stream_index << " pts: " << got.pts;
    }
    sample.reset();
    error = asset->NextSample(sample);
  }
  // Only a packet nobody else holds changes its buffer.
  if (!error && sample.use_count() == 1 && sample->packet && sample->packet.use_count() == 1) {
    arena_.Adopt(sample->packet.get());
  }

  lock.lock();
  if (stop_ || error) {
    if (error && error->code == AVERROR_EOF) {
      // An end met before a seek that came in meanwhile belongs to the old position.
      if (!PlacementPending()) {
        endReached_ = true;
        storage->MarkEnd();
      }
      WakeWaiters();
      return nullptr;
    }
    lastError_ = error;
    WakeWaiters();
    return error;
  }
  // A seek that came in meanwhile drops the sample: the inner asset is placed anew.
  while (!PlacementPending()) {
    if (storage->Append(sample)) break;
    Wait(lock);
    if (stop_) break;
  }
  UnlockAndWake(lock);
  return nullptr;
}

std::shared_ptr<PacketDataStorage> AsynMediaAsset::SureDataStorage(
    const std::shared_ptr<MediaAsset>& asset) {
  const bool pending =
      seekTarget_.has_value() || resumePosition_.has_value() || placeAfter_.has_value();
  if (pending) {
    ignoreUntil_.reset();
    settledStreams_.reset();
  }
  if (placeAfter_ && !seekTarget_ && !resumePosition_ && storage_) {
    // The storage already serves the seek; the inner asset goes on after its newest packet.
    const PacketTimeEntry newest = *placeAfter_;
    placeAfter_.reset();
    if (storage_->HoldsEnd()) {
      endReached_ = true;
      return storage_;
    }
    ignoreUntil_ = newest;
    placedEntries_ = storage_->NewestEntries();
    if (std::shared_ptr<Error> error =
            asset->Seek(newest.stream_index, newest.pts, AVSEEK_FLAG_ANY)) {
      LLOG(W) << "asset seek failed, stream: " << newest.stream_index << " pts: " << newest.pts
              << " flag_any";
      ignoreUntil_.reset();
      lastError_ = error;
    } else {
      LLOG(I) << "asset seek to: " << newest.stream_index << " pts: " << newest.pts << " flag_any";
    }
    return storage_;
  }
  placeAfter_.reset();
  std::optional<PacketTimeEntry> target;
  PacketSeekOption option = kPacketSeekNearest;
  if (seekTarget_) {
    const PacketTimeEntry found = asset->FindSeekableTimeBackward(*seekTarget_);
    if (found.IsValid()) {
      // The index answers the key frame's decode time, which lies before its presentation
      // time when the video has B-frames; demuxers and the storage place by presentation time,
      // so the target itself goes on, in the stream the index chose.
      target = InStream(asset->Tracks(), *seekTarget_, found.stream_index);
    } else {
      LLOG(W) << "FindSeekableTimeBackward failed, uri:" << UrlForLog(url_)
              << " stream: " << seekTarget_->stream_index << " time:" << seekTarget_->pts;
    }
  } else if (resumePosition_) {
    target = resumePosition_;
    option = kPacketSeekResume;
  }

  bool seekInner = false;
  if (target) {
    if (!storage_ && session_) storage_ = session_->Take(url_, cacheKey_, *target, option);
    if (storage_) {
      PacketTimeEntry newest;
      const bool served = (option & kPacketSeekResume)
                              ? storage_->Seek(*target, option, &newest)
                              : SeekStorageToKeyFrame(*storage_, *target, &newest);
      if (served && newest.IsValid()) {
        if (storage_->HoldsEnd()) {
          // Placing the inner asset after the last packet of the media would only meet the
          // end (and demuxers may not place every stream there): there is nothing left to read.
          endReached_ = true;
          if (seekTarget_) lastDelivered_.reset();
          seekTarget_.reset();
          resumePosition_.reset();
          return storage_;
        }
        ignoreUntil_ = newest;
        placedEntries_ = storage_->NewestEntries();
        if (option & kPacketSeekResume) {
          placedEntries_.insert(placedEntries_.end(), recentDelivered_.begin(),
                                recentDelivered_.end());
        }
        std::shared_ptr<Error> error =
            asset->Seek(newest.stream_index, newest.pts, AVSEEK_FLAG_ANY);
        if (!error) {
          LLOG(I) << "asset seek to: " << newest.stream_index << " pts: " << newest.pts
                  << " flag_any";
          if (seekTarget_) lastDelivered_.reset();
          seekTarget_.reset();
          resumePosition_.reset();
          return storage_;
        }
        LLOG(W) << "asset seek failed, stream: " << newest.stream_index << " pts: " << newest.pts
                << " flag_any";
        ignoreUntil_.reset();
      }
      storage_.reset();
    }
    seekInner = true;
  }

  if (!storage_) {
    const bool backEnabled = session_ && session_->IsBackDataCacheEnabled();
    LLOG(I) << this << " AsynMediaAsset buffering size: " << ioParam_.buffer_size
            << " back enabled:" << (backEnabled ? 1 : 0);
    storage_ = std::make_shared<PacketDataStorage>(url_, asset->Tracks(), ioParam_.buffer_size,
                                                   backEnabled ? 0 : -1);
  }

  if (seekInner) {
    std::shared_ptr<Error> error;
    if (option & kPacketSeekResume) {
      // The packet at the resume position was the last one handed out.
      ignoreUntil_ = *target;
      placedEntries_.assign(recentDelivered_.begin(), recentDelivered_.end());
      LLOG(I) << "asset seek to: " << target->stream_index << " pts: " << target->pts
              << " flag_any";
      error = asset->Seek(target->stream_index, target->pts, AVSEEK_FLAG_ANY);
    } else {
      LLOG(I) << "asset seek to: " << target->stream_index << " pts: " << target->pts
              << " flag_back";
      error = asset->Seek(target->stream_index, target->pts, AVSEEK_FLAG_BACKWARD);
    }
    if (error) lastError_ = error;
  }

  // Only a pass that applied a seek forgets the last-delivered position; after a resume it is
  // still the last packet handed out, which a later dispose resumes from again.
  if (pending) {
    if (seekTarget_) lastDelivered_.reset();
    seekTarget_.reset();
    resumePosition_.reset();
  }
  return storage_;
}

std::shared_ptr<Error> AsynMediaAsset::NextSample(std::shared_ptr<MediaSample>& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<Error> started = StartThread();
  lastError_ = started;
  if (started) return started;
  std::shared_ptr<MediaSample> sample;
  bool spun = false;
  while (!stop_ && !lastError_) {
    if (storage_ && !seekTarget_) {
      if (storage_->Next(&sample)) break;
      if (endReached_) return NewAVError(AVERROR_EOF, "");
    }
    if (!spun) {
      spun = true;
      SpinForChange(lock);
      continue;
    }
    Wait(lock);
  }
  if (interrupted_) return ExitError();
  if (stop_ && !sample) return ExitError();
  if (lastError_) return lastError_;
  lastDelivered_ = PacketTimeEntry{sample->packet->stream_index, sample->packet->pts};
  recentDelivered_.push_back(*lastDelivered_);
  if (recentDelivered_.size() > 256) recentDelivered_.pop_front();
  undeliveredSeek_.reset();
  // The caller's previous sample is released after the unlock: the last reference to a packet
  // frees its memory, which the work loop need not wait for.
  std::shared_ptr<MediaSample> previous = std::exchange(out, std::move(sample));
  UnlockAndWake(lock);
  return nullptr;
}

void AsynMediaAsset::SpinForChange(std::unique_lock<std::mutex>& lock) {
  // About the time the work loop takes to read one large packet. Yielding, not pausing, so
  // that on busy cores the spell gives way to the work loop itself.
  constexpr auto kSpell = std::chrono::microseconds(200);
  const uint32_t seen = changes_.load(std::memory_order_acquire);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpell;
  while (changes_.load(std::memory_order_acquire) == seen && !stop_ &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  lock.lock();
}

std::shared_ptr<Error> AsynMediaAsset::Seek(int streamIndex, int64_t pts, int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (streamIndex < 0) LLOG(W) << "unexpected seek stream: " << streamIndex;
  if (flags != AVSEEK_FLAG_BACKWARD) LLOG(W) << "unexpected seek flags: " << flags;
  const PacketTimeEntry target{streamIndex, pts};
  lastDelivered_.reset();
  recentDelivered_.clear();
  endReached_ = false;
  undeliveredSeek_ = target;
  if (ServeSeekFromStorage(target)) {
    WakeWaiters();
    return nullptr;
  }
  seekTarget_ = target;
  placeAfter_.reset();
  resumePosition_.reset();
  lastError_ = StartThread();
  WakeWaiters();
  return nullptr;
}

bool AsynMediaAsset::ServeSeekFromStorage(const PacketTimeEntry& target) {
  // Only while the work loop runs on this storage with nothing else pending; the key frame
  // comes from the stored packets, which cover the target without a gap, so it is the one the
  // inner asset's index would give.
  if (interrupted_ || stop_ || lastError_ || !thread_.joinable() || !storage_ || seekTarget_ ||
      resumePosition_) {
    return false;
  }
  PacketTimeEntry newest;
  if (!SeekStorageToKeyFrame(*storage_, target, &newest) || !newest.IsValid()) return false;
  placeAfter_ = newest;
  return true;
}

void AsynMediaAsset::Interrupt() {
  LLOG(V) << static_cast<void*>(this) << " AsynMediaAsset::Interrupt";
  {
    // Not mutex_: a network load or seek may hold it until its time-out.
    std::lock_guard<std::mutex> io(ioMutex_);
    interrupted_ = true;
    if (ioAsset_) ioAsset_->Interrupt();
  }
  ReleaseThread();
}

void AsynMediaAsset::ReleaseThread() { CloseThread(true, false); }

void AsynMediaAsset::GracefulCloseThread() { CloseThread(false, true); }

void AsynMediaAsset::CloseThread(bool interruptInner, bool addWithoutThread) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !addWithoutThread) return;
    if (thread_.joinable()) {
      stop_ = true;
      if (interruptInner && asset_) asset_->Interrupt();
      thread = std::move(thread_);
      WakeWaiters();
    }
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (storage_) {
    if (session_) session_->Add(baseUrl_, cacheKey_, storage_);
    storage_.reset();
  }
}

void AsynMediaAsset::DisposeUnderlyingResource() {
  if (interrupted_) return;
  GracefulCloseThread();
  std::lock_guard<std::mutex> lock(mutex_);
  if (asset_) asset_->DisposeUnderlyingResource();
  resumePosition_ = lastDelivered_;
  // A seek after which nothing was handed out yet is applied again on the next start.
  if (!lastDelivered_ && undeliveredSeek_) seekTarget_ = undeliveredSeek_;
  placeAfter_.reset();
  // The storage is gone: the end, if it was met, is met again after the resume.
  endReached_ = false;
}

int64_t AsynMediaAsset::GetNextKeyframePts(int64_t pts) {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->GetNextKeyframePts(pts) : AV_NOPTS_VALUE;
}

std::shared_ptr<std::vector<FrameTimeEntity>> AsynMediaAsset::GetFullVideoPtsList() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->GetFullVideoPtsList() : nullptr;
}

double AsynMediaAsset::GetDurationMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->GetDurationMs() : 0.0;
}

int64_t AsynMediaAsset::GetBitrate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->GetBitrate() : 0;
}

PacketTimeEntry AsynMediaAsset::FindSeekableTimeBackward(const PacketTimeEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_ ? asset_->FindSeekableTimeBackward(entry) : PacketTimeEntry{};
}

std::optional<AssetIOState> AsynMediaAsset::GetIOState() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!asset_ || !storage_) return std::nullopt;
  const PacketDataStorage::State state = storage_->GetState();
  AssetIOState io;
  io.buffered_bytes = state.next_bytes;
  io.buffer_limit = state.next_limit;
  io.bit_rate = asset_->GetBitrate();
  const double duration = state.last_ms - state.first_ms;
  if (state.next_bytes > 0 && state.first_ms > 0 && duration > 0.00001) {
    io.buffered_duration_ms = duration;
  }
  io.end_reached = endReached_;
  return io;
}

}  // namespace vlm
