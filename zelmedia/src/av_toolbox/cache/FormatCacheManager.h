// The probe caches of one cache root: the six most recently committed or loaded caches in
// memory, every committed change written to "<root>/formatparse/formatparse_<key>" on the
// "FormatWrt" thread, files read back in later runs, and the folder cleaned below 100 MiB and
// 200 files on the "FormatClr" thread when the manager is made and when it is destroyed.
//
// Locks: listMutex_ and diskMutex_ are never held together; a cache's own mutex may be taken
// under listMutex_, never the reverse. Tasks are posted only with listMutex_ released.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cache/FormatMemcache.h"
#include "cache/rtc_buffer.h"
#include "iosource/CommonDef.h"
#include "kerfabase/dispatch_queue.h"

namespace vlm {

class FormatCacheManager {
 public:
  static constexpr size_t kMaxRecentCaches = 6;
  static constexpr int64_t kMaxFolderSize = 104857600;  // 100 MiB
  static constexpr int64_t kMaxFolderFiles = 200;

  // The process-wide manager of root, made on first use; valid until exit.
  static FormatCacheManager* Inst(const std::string& root);

  // An empty root keeps every cache in memory only.
  explicit FormatCacheManager(const std::string& root);
  // Posts a last clean-up and waits for every queued write, removal and clean-up.
  ~FormatCacheManager();
  FormatCacheManager(const FormatCacheManager&) = delete;
  FormatCacheManager& operator=(const FormatCacheManager&) = delete;

  // The listed or stored cache of the url, else a new empty one (not listed before Commit).
  std::shared_ptr<FormatMemcache> GetOrCreateCache(const std::string& url);
  // The listed or stored cache of the url, or empty (also while its removal is pending).
  std::shared_ptr<FormatMemcache> GetCache(const std::string& url);
  // After a successful open: lists the cache and writes it when it changed.
  void Commit(std::shared_ptr<FormatMemcache> cache);
  // After a failed open; an empty hashKey means the key of the url.
  void Remove(const std::string& url, const std::string& hashKey);

  const DiskCacheSetting& setting() const { return setting_; }

 private:
  void AsyncRemove(const std::string& url, const std::string& hashKey);
  std::shared_ptr<FormatMemcache> TryLoadFromDisk(const std::string& url,
                                                  const std::string& hashKey);
  void AddToRecentList(std::shared_ptr<FormatMemcache> cache);  // listMutex_ held
  void AsyncUpdate(std::shared_ptr<FormatMemcache> cache);
  void AsyncClean();

  // Tasks of the queues.
  void WriteCacheFile(const std::shared_ptr<FormatMemcache>& cache);
  void RemoveCacheFile(const std::string& url, const std::string& hashKey);
  void CleanFolder();

  std::string CacheFilePath(const std::string& hashKey) const;

  DiskCacheSetting setting_;
  std::mutex listMutex_;
  std::mutex diskMutex_;
  std::list<std::shared_ptr<FormatMemcache>> recentList_;  // oldest first
  std::set<std::string> removingKeys_;
  kerfa::DispatchQueue writeQueue_;
  kerfa::DispatchQueue cleanQueue_;
};

// The whole file at path, read in 64 KiB chunks; empty on failure (logged). Files larger than
// the folder limit are refused.
std::shared_ptr<rtc::BufferT<uint8_t>> ReadBinaryFile(const std::string& path);

}  // namespace vlm
