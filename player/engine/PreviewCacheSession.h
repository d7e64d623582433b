// One per playback engine: the cache directory and the packet storages that assets left
// behind, so that a later asset of the same media continues from memory. At most four are
// kept, the oldest dropped first. One mutex guards everything; it is taken before a storage's.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cache/PacketDataStorage.h"

namespace vlm {

class PreviewCacheSession {
 public:
  static constexpr size_t kMaxStorages = 4;

  explicit PreviewCacheSession(std::string cacheDir = "");

  const std::string& GetCacheDir() const { return cacheDir_; }

  // A null storage is a failed check.
  void Add(const std::string& baseUrl, const std::string& cacheKey,
           std::shared_ptr<PacketDataStorage> storage);
  // The stored storage of this key whose match of (entry, option) starts first (the first
  // added among equal ones), taken out of the session; null when none matches.
  std::shared_ptr<PacketDataStorage> Take(const std::string& url, const std::string& cacheKey,
                                          const PacketTimeEntry& entry, PacketSeekOption option);

  bool IsBackDataCacheEnabled();
  void SetBackDataCacheEnabled(bool enabled);
  void SetLogFailedTake(bool enabled);
  size_t StorageCount();

 private:
  struct Entry {
    std::string baseUrl;
    std::string cacheKey;
    std::chrono::steady_clock::time_point added;
    std::shared_ptr<PacketDataStorage> storage;
  };

  const std::string cacheDir_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  bool backDataCacheEnabled_ = true;
  bool logFailedTake_ = false;
};

}  // namespace vlm
