// One per playback engine, shared with every reader of its media: the cache directory, the
// switch for keeping packets behind the read position, and the packet storages that assets
// gave back when they stopped reading, so that a later asset of the same media continues from
// memory. At most four storages are kept, the oldest dropped first. One mutex guards the
// list; a storage's own lock is taken inside it (Match).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cache/DecoderPool.h"
#include "cache/PacketDataStorage.h"

namespace vlm {

class PreviewCacheSession {
 public:
  static constexpr size_t kMaxStorages = 4;

  explicit PreviewCacheSession(std::string cacheDir = "");

  // Never changes after construction.
  const std::string& GetCacheDir() const { return cacheDir_; }

  // A null storage is a failed check.
  void Add(const std::string& uri, const std::string& key,
           std::shared_ptr<PacketDataStorage> storage);
  // Among the stored storages of this key (the uri plays no part), the one in which the
  // packet of `entry` lies nearest the front, the oldest among equal ones, taken out of the
  // session; null when none holds it or the entry is invalid. Every storage of the key is
  // asked, and each asked one has its read position reset.
  std::shared_ptr<PacketDataStorage> Take(const std::string& uri, const std::string& key,
                                          const PacketTimeEntry& entry, PacketSeekOption option);
  // Logs a failed take when the log switch is on; the url is logged without its query.
  void LogTakeFailIfNeed(const std::string& uri, bool failed);

  bool IsBackDataCacheEnabled();
  void SetBackDataCacheEnabled(bool enabled);
  // Off at construction.
  void SetLogFailedTake(bool enabled) { logTakeFail_.store(enabled); }
  size_t StorageCount();

  // Made with the session; the clips of the session share their decoders through it.
  const std::shared_ptr<DecoderPool>& GetDecoderPool() const { return decoderPool_; }

 private:
  struct StoredItem {
    int64_t addedSeconds;  // system clock, since the epoch
    std::string key;
    std::string uri;
    std::shared_ptr<PacketDataStorage> storage;
  };

  void LogTakeFailLocked(const std::string& uri, bool failed);

  std::atomic<bool> logTakeFail_{false};
  const std::string cacheDir_;
  const std::shared_ptr<DecoderPool> decoderPool_ = std::make_shared<DecoderPool>();
  bool backDataCacheEnabled_ = true;
  std::mutex mutex_;
  std::deque<StoredItem> items_;
};

}  // namespace vlm
