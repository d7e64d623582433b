/*
 * Tracks the caches of one folder in a map of records, and hands out cachers through weak
 * references so that a cache in use can be told from an idle one. Set-up reads the databases in
 * the folder, builds records from the valid ones, deletes the other files and then trims the
 * folder to its limit. A lookup returns the live cacher of a key, or opens the cache from disk and
 * replaces its record. Removal deletes an idle cache at once and otherwise leaves a mark, which is
 * acted on when the folder is next cleaned, at set-up or when the manager is destroyed.
 */
#include "cache/file_cacher_manager.h"

#include <algorithm>

#include "cache/cache_clock.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

namespace vlm {
namespace {

// Used only for folders of category kExtraInfoCache and measured from creation, not from last use:
// 30 * 86400 = 2592000.
constexpr int64_t kExtraInfoCacheLifetime = 2592000;  // 30 days, in seconds

// One manager for each cache_dir. Entries are never erased, which is why Inst can hand out raw
// pointers.
struct ManagerRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FileCacherMananger>> managers;
};

ManagerRegistry& Registry() {
  // The managers log and read the clock while they are destroyed at exit: both must outlive
  // the registry, so they are made first.
  LLog::Instance();
  Configuration::GetInstance();
  CacheClock::Now();
  static ManagerRegistry registry;
  return registry;
}

}  // namespace

// The folder path alone selects the manager, so a later call with the same cache_dir but other
// limits gets the first manager with its first setting. A new manager sets up its folder while the
// registry is locked, so other callers wait for that.
FileCacherMananger* FileCacherMananger::Inst(const DiskCacheSetting& setting) {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<FileCacherMananger>& manager = registry.managers[setting.cache_dir];
  if (manager == nullptr) manager = std::make_shared<FileCacherMananger>(setting);
  return manager.get();
}

FileCacherMananger::FileCacherMananger(const DiskCacheSetting& setting) : setting_(setting) {
  CreateDiretoryIfNotExist(setting_.cache_dir);
  std::lock_guard<std::mutex> lock(mutex_);
  SetupFolder();
}

// Carries out the deletions marked while the manager was in use. Caches whose cacher is still held
// are counted but left alone.
FileCacherMananger::~FileCacherMananger() {
  std::lock_guard<std::mutex> lock(mutex_);
  CleanCacheInternal();
}

FileCacherMananger::RecordTimes FileCacherMananger::TimesOf(const FileCacheRecord& record) {
  // Records read from the folder have no metadata and use the copies taken from the database.
  // Metadata stays in the record after its cacher is gone, so the last values remain available.
  if (record.metadata == nullptr) {
    return RecordTimes{record.diskSpaceSize, record.lastAccessTime, record.createTime};
  }
  // A live cacher updates its record under the resource's lock.
  std::unique_lock<std::mutex> lock;
  if (record.resource != nullptr) lock = std::unique_lock<std::mutex>(record.resource->mutex);
  return RecordTimes{record.metadata->diskSpaceSize, record.metadata->lastAccessTime,
                     record.metadata->createTime};
}

bool FileCacherMananger::IsCacheableUrl(const std::string& url, const std::string& scheme) {
  if (scheme == "http" || scheme == "https") return true;
  LLOG(W) << "disk cache not support url:" << UrlForLog(url);
  return false;
}

void FileCacherMananger::SetupFolder() {
  const std::string& folder = setting_.cache_dir;
  PerformanceTrackingObj timer("setup cache folder:" + folder);
  records_.clear();
  // The same listing serves the scan and the removal below, so a file that appears in between is
  // not taken for an invalid one.
  const std::vector<std::string> names = kerfa::GetFileListInDirectory(folder);
  std::set<std::string> valid;
  for (const std::string& name : names) {
    if (!kerfa::StringEndsWithIgnoreCase(name, ".json")) continue;
    auto cache = MetaPersistentUtil::Load(kerfa::AppendPath(folder, name));
    if (cache == nullptr) {
      LLOG(E) << static_cast<const void*>(this) << " load json: " << name << " failed. ";
      continue;
    }
    const BasicMetaInfo& meta = *cache->metainfo();
    // The slice names are built from the key inside the database, so a database under another name
    // would claim another cache's slices. Skipping it here leaves it out of valid, and it is then
    // deleted.
    if (DatabaseFileName(meta.hashKey) != name) {
      LLOG(E) << static_cast<const void*>(this) << " json filename[" << name
              << "] not match with hash: " << DatabaseFileName(meta.hashKey);
      continue;
    }
    FileCacheRecord record;
    record.uri = meta.uri;
    record.hashKey = meta.hashKey;
    record.diskSpaceSize = meta.diskSpaceSize;
    record.lastAccessTime = meta.lastAccessTime;
    record.createTime = meta.createTime;
    records_[meta.hashKey] = record;
    // A slice file counts as valid only through an accepted database, so slices of a damaged or
    // missing database are removed as well.
    for (int index : cache->GetSliceIndexListOnDisk()) {
      valid.insert(SliceFileName(meta.hashKey, index));
    }
    valid.insert(name);
  }
  // Invalid files go first because CleanCacheInternal adds up only the sizes in the records and
  // would not see them.
  CleanupInvalidFilesInDirectory(valid, names);
  CleanCacheInternal();
  if (!records_.empty()) {
    LLOG(I) << "cache dir: " << folder << " has " << records_.size() << " caches";
  }
}

// Whatever the listing contains and validNames does not is deleted, whoever made it, so cache_dir
// must hold nothing but cache files.
void FileCacherMananger::CleanupInvalidFilesInDirectory(const std::set<std::string>& validNames,
                                                        const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (validNames.count(name) != 0) continue;
    const std::string path = kerfa::AppendPath(setting_.cache_dir, name);
    if (kerfa::StringEndsWith(name, ".json")) LLOG(I) << "delete invalid json: " << path;
    if (!kerfa::DeletePath(path, false)) {
      LLOG(E) << "!!!!! failed delete untracked file: " << path;
    }
  }
}

// Runs only from SetupFolder and the destructor, so the folder can grow past its limit while the
// manager is in use. Expired and marked caches go whatever the total is; the others go only as far
// as the limit requires.
void FileCacherMananger::CleanCacheInternal() {
  const int64_t limit = setting_.GetDirectorySizeLimit();
  const int64_t now = CacheClock::Now();
  struct Item {
    std::string hashKey;
    RecordTimes times;
    bool expired;
  };
  std::vector<Item> toDelete;
  std::vector<Item> candidates;
  int64_t total = 0;
  for (const auto& [hashKey, record] : records_) {
    const RecordTimes times = TimesOf(record);
    total += times.diskSpaceSize;
    if (!record.cacher.expired()) continue;  // in use: counted, never deleted
    // A creation time of 0 counts as unknown, and such a cache never expires by age.
    const bool expired = times.createTime != 0 &&
                         setting_.category == DiskCacheSetting::kExtraInfoCache &&
                         now - times.createTime > kExtraInfoCacheLifetime;
    Item item{hashKey, times, expired};
    if (expired || record.markedForDeletion) {
      toDelete.push_back(item);
    } else {
      candidates.push_back(item);
    }
  }

  for (const Item& item : toDelete) {
    auto it = records_.find(item.hashKey);
    // The uri is copied because it is logged after the record is erased. The record itself has to
    // stay until the files are gone, since its resource is passed by reference and holds the mutex
    // locked during the deletion.
    const std::string uri = it->second.uri;
    EraseFileCacheFromDisk(uri, item.hashKey, it->second.resource);
    records_.erase(it);
    resources_.erase(item.hashKey);
    LLOG(I) << static_cast<const void*>(this) << " delete cache(marked later), uri:"
            << UrlForLog(uri) << " hash: " << item.hashKey << " expired:" << (item.expired ? 1 : 0);
    total -= item.times.diskSpaceSize;
  }

  // A limit of 0 or less means no limit. Expired and marked caches have already been removed by
  // then.
  if (limit <= 0 || total <= limit) return;
  // With limit 100 and total 130, need is 30. If the idle caches, oldest access first, take 20, 20
  // and 50, the first two are deleted (freed 40), the third stays, and 90 remains.
  const int64_t need = total - limit;
  std::sort(candidates.begin(), candidates.end(), [](const Item& a, const Item& b) {
    return a.times.lastAccessTime < b.times.lastAccessTime;
  });
  int64_t freed = 0;
  for (const Item& item : candidates) {
    if (freed >= need) break;
    auto it = records_.find(item.hashKey);
    if (it == records_.end() || !it->second.cacher.expired()) continue;
    const std::string uri = it->second.uri;
    EraseFileCacheFromDisk(uri, item.hashKey, it->second.resource);
    records_.erase(it);
    resources_.erase(item.hashKey);
    LLOG(I) << static_cast<const void*>(this)
            << " delete one item, free storage size: " << item.times.diskSpaceSize
            << " uri:" << UrlForLog(uri);
    freed += item.times.diskSpaceSize;
  }
  if (freed < need) {
    LLOG(W) << static_cast<const void*>(this)
            << " can't clean cache now, all item are in use, clean hint size: " << limit
            << ", current cache size: " << total - freed << ", delta: " << need - freed;
  }
}

void FileCacherMananger::EraseFileCacheFromDisk(
    const std::string& uri, const std::string& hashKey,
    const std::shared_ptr<CacheUniqueResource>& resource) {
  // The lock starts out empty and owns a mutex only if there is a resource. Records read from the
  // folder have none, as no cacher has been opened for them yet.
  std::unique_lock<std::mutex> lock;
  if (resource != nullptr) lock = std::unique_lock<std::mutex>(resource->mutex);
  const std::string database = kerfa::AppendPath(setting_.cache_dir, DatabaseFileName(hashKey));
  if (!kerfa::IsFile(database)) {
    kerfa::DeletePath(database, false);  // slices without a database go at the next set-up
    return;
  }
  LLOG(I) << static_cast<const void*>(this) << " remove cache, uri: " << UrlForLog(uri)
          << " json: " << database;
  // Has to be loaded before the file is deleted, because the database is the only list of the
  // cache's slices. If it cannot be read, the slices stay until the next set-up finds them
  // unclaimed.
  auto cache = MetaPersistentUtil::Load(database);
  if (!SimpleCacheDeleteFile(database)) {
    LLOG(E) << "!!!!! failed to delete json file: " << database;
  }
  if (cache == nullptr) return;
  for (int index : cache->GetSliceIndexListOnDisk()) {
    const std::string slicePath =
        kerfa::AppendPath(setting_.cache_dir, SliceFileName(hashKey, index));
    if (!SimpleCacheDeleteFile(slicePath)) {
      LLOG(E) << "!!!!! failed delete cache, slicePath: " << slicePath;
    }
  }
}

std::shared_ptr<CacheUniqueResource> FileCacherMananger::GetUniqueResource(
    const std::string& uri, const std::string& hashKey) {
  // Creates the entry on first use and keeps it even if no cache is found, so later cachers of the
  // key lock the same mutex until the cache is removed.
  std::shared_ptr<CacheUniqueResource>& resource = resources_[hashKey];
  if (resource == nullptr) resource = std::make_shared<CacheUniqueResource>(setting_, uri, hashKey);
  return resource;
}

std::shared_ptr<FileCacher> FileCacherMananger::GetCacheInternal(const std::string& uri,
                                                                 const std::string& hashKey) {
  std::shared_ptr<CacheUniqueResource> resource = GetUniqueResource(uri, hashKey);
  const std::string key = resource->hashKey;
  auto it = records_.find(key);
  if (it != records_.end()) {
    // Asking for a cache again cancels a deletion that was only marked, both for a live cacher and
    // for one about to be opened from disk.
    it->second.markedForDeletion = false;
    if (it->second.metadata != nullptr) {
      // lock() tests and takes a reference in one step, so the cacher cannot disappear between the
      // check and its use.
      if (auto live = it->second.cacher.lock()) return live;
    }
  }
  auto cacher = FileCacher::OpenExist(resource);
  if (cacher == nullptr) return nullptr;
  FileCacheRecord record;
  record.uri = uri;
  record.hashKey = key;
  record.resource = resource;
  record.cacher = cacher;
  record.metadata = cacher->metainfo();
  // Replaces a record made at set-up. From here on, clean-up sees the cacher as in use and reads
  // its current size and times.
  records_[key] = record;
  return cacher;
}

std::shared_ptr<FileCacher> FileCacherMananger::GetCache(const std::string& url) {
  if (!CreateDiretoryIfNotExist(setting_.cache_dir)) return nullptr;
  const kerfa::Uri parsed(url);
  // The key is made from the base URL, while the scheme check uses the scheme parsed from the full
  // one.
  const std::string base = parsed.BaseUrl();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsCacheableUrl(url, parsed.scheme)) return nullptr;
  return GetCacheInternal(base, GenerateMD5HashKey(base));
}

std::shared_ptr<FileCacher> FileCacherMananger::GetOrCreateCache(const std::string& url,
                                                                 FileCacheCreateParam param) {
  if (!CreateDiretoryIfNotExist(setting_.cache_dir)) return nullptr;
  const kerfa::Uri parsed(url);
  const std::string base = parsed.BaseUrl();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsCacheableUrl(url, parsed.scheme)) return nullptr;
  const std::string hashKey = GenerateMD5HashKey(base);
  // This lookup must come first: it returns a cacher that is still live, whereas OpenOrCreate
  // looks only at the disk and would make a second one. param matters only if neither finds a
  // cache.
  if (auto cacher = GetCacheInternal(base, hashKey)) return cacher;
  std::shared_ptr<CacheUniqueResource> resource = GetUniqueResource(base, hashKey);
  auto cacher = FileCacher::OpenOrCreate(resource, param);
  if (cacher == nullptr) return nullptr;
  FileCacheRecord record;
  record.uri = base;
  record.hashKey = resource->hashKey;
  record.resource = resource;
  record.cacher = cacher;
  record.metadata = cacher->metainfo();
  // Without this record the next lookup would not find the live cacher, and clean-up would not
  // count the new cache.
  records_[resource->hashKey] = record;
  return cacher;
}

void FileCacherMananger::RemoveCache(const std::string& url, bool deleteLater) {
  const std::string base = kerfa::Uri(url).BaseUrl();
  const std::string hashKey = GenerateMD5HashKey(base);
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = records_.find(hashKey);
  if (it != records_.end()) {
    // An expired weak reference means nobody holds the cacher. While it is held, its files may be
    // mapped and its destructor writes the database again, so the deletion has to wait.
    const bool inUse = !it->second.cacher.expired();
    if (deleteLater || inUse) {
      if (inUse) {
        LLOG(I) << "should delete later as other cacher still holds it. uri: " << UrlForLog(base)
                << " hash:" << hashKey;
      }
      it->second.markedForDeletion = true;
      return;
    }
    // This copy keeps the resource and its mutex alive after both map entries are erased, since
    // the deletion below still locks it.
    const std::shared_ptr<CacheUniqueResource> resource = it->second.resource;
    records_.erase(it);
    resources_.erase(hashKey);
    lock.unlock();
    EraseFileCacheFromDisk(base, hashKey, resource);
    return;
  }
  // An unknown url gets a bare record that only carries the mark. Its size counts as 0, but the
  // next clean-up still tries to delete its files, unless a lookup clears the mark first.
  if (deleteLater) {
    FileCacheRecord record;
    record.uri = base;
    record.hashKey = hashKey;
    record.markedForDeletion = true;
    records_[hashKey] = record;
    return;
  }
  lock.unlock();
  // Having no record does not prove that the folder holds no files for this key, so the deletion
  // is tried anyway, with no resource to lock.
  EraseFileCacheFromDisk(base, hashKey, nullptr);
}

}  // namespace vlm
