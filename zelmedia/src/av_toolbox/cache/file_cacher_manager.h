// The manager of one disk cache folder: checks the folder when first used, removes files of no
// valid cache, keeps the folder under its size limit (expired, marked, then least recently used
// caches go first) and hands out at most one live cacher per remote file.
//
//   FileCacherMananger* manager = FileCacherMananger::Inst(setting);  // alive until exit
//   auto cacher = manager->GetOrCreateCache(url, {filesize, seekable});  // null: no caching
//
// URLs that differ only in their query share one cache. Locks, always in this order: the static
// mutex of Inst, a manager's mutex, a cache resource's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cache/file_cacher.h"
#include "iosource/CommonDef.h"

namespace vlm {

struct FileCacheRecord {
  std::string uri;
  std::string hashKey;
  std::shared_ptr<CacheUniqueResource> resource;  // null for records read from the folder
  std::weak_ptr<FileCacher> cacher;
  std::shared_ptr<BasicMetaInfo> metadata;  // of the live cacher; null for records read
  bool markedForDeletion = false;
  // Copies from the database, used while metadata is null.
  int64_t diskSpaceSize = 0;
  int64_t lastAccessTime = 0;
  int64_t createTime = 0;
};

class FileCacherMananger {
 public:
  // The process-wide manager of the setting's cache_dir, made (and its folder set up) on the
  // first request.
  static FileCacherMananger* Inst(const DiskCacheSetting& setting);

  explicit FileCacherMananger(const DiskCacheSetting& setting);
  // Cleans the folder once more, as at process exit.
  ~FileCacherMananger();
  FileCacherMananger(const FileCacherMananger&) = delete;
  FileCacherMananger& operator=(const FileCacherMananger&) = delete;

  // The cacher of an existing cache of an http or https url, or null.
  std::shared_ptr<FileCacher> GetCache(const std::string& url);
  // The existing cache, or a new empty one; null for other schemes.
  std::shared_ptr<FileCacher> GetOrCreateCache(const std::string& url,
                                               FileCacheCreateParam param);
  // Deletes the url's cache now, or marks it for the next clean-up when deleteLater is set or
  // a cacher still holds it.
  void RemoveCache(const std::string& url, bool deleteLater);

  const DiskCacheSetting& setting() const { return setting_; }

 private:
  // With the manager's lock held.
  void SetupFolder();
  void CleanupInvalidFilesInDirectory(const std::set<std::string>& validNames,
                                      const std::vector<std::string>& names);
  void CleanCacheInternal();
  std::shared_ptr<CacheUniqueResource> GetUniqueResource(const std::string& uri,
                                                         const std::string& hashKey);
  std::shared_ptr<FileCacher> GetCacheInternal(const std::string& uri,
                                               const std::string& hashKey);
  // Takes the resource's lock when there is one.
  void EraseFileCacheFromDisk(const std::string& uri, const std::string& hashKey,
                              const std::shared_ptr<CacheUniqueResource>& resource);
  // Size, access and creation time of a record (the live cacher's when it has one).
  struct RecordTimes {
    int64_t diskSpaceSize;
    int64_t lastAccessTime;
    int64_t createTime;
  };
  static RecordTimes TimesOf(const FileCacheRecord& record);
  // Whether the url may have a disk cache; logs the refusal.
  static bool IsCacheableUrl(const std::string& url, const std::string& scheme);

  std::map<std::string, FileCacheRecord> records_;
  std::map<std::string, std::shared_ptr<CacheUniqueResource>> resources_;
  std::mutex mutex_;
  DiskCacheSetting setting_;
};

}  // namespace vlm
