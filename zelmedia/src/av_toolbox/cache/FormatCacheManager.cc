#include "cache/FormatCacheManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "cache/cache_clock.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

namespace vlm {
namespace {

const char kCacheFilePrefix[] = "formatparse_";
constexpr size_t kReadChunk = 65536;
constexpr int64_t kSlowCleanNanoseconds = 1001000000;

struct ManagerRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FormatCacheManager>> managers;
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

std::shared_ptr<rtc::BufferT<uint8_t>> ReadBinaryFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const char* text = std::strerror(errno);
    LLOG(E) << "open failed, file:" << path << " err:" << (text != nullptr ? text : "null");
    return nullptr;
  }
  auto bytes = std::make_shared<rtc::BufferT<uint8_t>>(size_t{0}, kReadChunk);
  std::vector<uint8_t> chunk(kReadChunk);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    bytes->AppendData(chunk.data(), n);
    if (static_cast<int64_t>(bytes->size()) > FormatCacheManager::kMaxFolderSize) {
      // No cache file of ours grows to the size the folder is cleaned at.
      LLOG(E) << "file too large, file:" << path;
      ok = false;
      break;
    }
    if (n < chunk.size()) break;
  }
  if (std::ferror(file)) ok = false;
  kerfa::CloseFile(file);
  return ok ? bytes : nullptr;
}

FormatCacheManager* FormatCacheManager::Inst(const std::string& root) {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<FormatCacheManager>& manager = registry.managers[root];
  if (manager == nullptr) manager = std::make_shared<FormatCacheManager>(root);
  return manager.get();
}

FormatCacheManager::FormatCacheManager(const std::string& root)
    : setting_(root, DiskCacheSetting::kFormatParse),
      writeQueue_(10, "FormatWrt"),
      cleanQueue_(2, "FormatClr") {
  if (!setting_.root_dir.empty()) {
    CreateDiretoryIfNotExist(setting_.cache_dir);
    AsyncClean();
  }
}

FormatCacheManager::~FormatCacheManager() {
  if (!setting_.root_dir.empty()) AsyncClean();
  writeQueue_.WaitForAllFinished();
  cleanQueue_.WaitForAllFinished();
}

std::string FormatCacheManager::CacheFilePath(const std::string& hashKey) const {
  return kerfa::AppendPath(setting_.cache_dir, kCacheFilePrefix + hashKey);
}

std::shared_ptr<FormatMemcache> FormatCacheManager::GetOrCreateCache(const std::string& url) {
  const std::string base = kerfa::Uri(url).BaseUrl();
  if (auto cache = GetCache(base)) return cache;
  return std::make_shared<FormatMemcache>(base, std::string());
}

std::shared_ptr<FormatMemcache> FormatCacheManager::GetCache(const std::string& url) {
  // Without a root the manager keeps its caches in memory only.
  const bool onDisk = !setting_.root_dir.empty();
  if (onDisk && !CreateDiretoryIfNotExist(setting_.cache_dir)) return nullptr;
  const std::string base = kerfa::Uri(url).BaseUrl();
  const std::string key = GenerateMD5HashKey(base);
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    if (removingKeys_.count(key) != 0) return nullptr;
    for (const auto& cache : recentList_) {
      if (cache->GetHashKey() == key) return cache;
    }
  }
  if (!onDisk) return nullptr;
  auto cache = TryLoadFromDisk(base, key);
  if (cache != nullptr) {
    std::lock_guard<std::mutex> lock(listMutex_);
    AddToRecentList(cache);
  }
  return cache;
}

std::shared_ptr<FormatMemcache> FormatCacheManager::TryLoadFromDisk(const std::string& url,
                                                                    const std::string& hashKey) {
  const std::string path = CacheFilePath(hashKey);
  if (!kerfa::IsFile(path)) return nullptr;
  std::shared_ptr<rtc::BufferT<uint8_t>> bytes;
  {
    std::lock_guard<std::mutex> lock(diskMutex_);
    bytes = ReadBinaryFile(path);
  }
  if (bytes == nullptr || bytes->size() == 0) {
    AsyncRemove(url, hashKey);
    return nullptr;
  }
  auto cache = FormatMemcache::CreateFromMemory(
      rtc::ArrayView<const uint8_t>(bytes->data(), bytes->size()));
  if (cache == nullptr) {
    LLOG(E) << "load cache failed for url:" << UrlForLog(url);
    AsyncRemove(url, hashKey);
    return nullptr;
  }
  return cache;
}

void FormatCacheManager::AddToRecentList(std::shared_ptr<FormatMemcache> cache) {
  const std::string key = cache->GetHashKey();
  for (const auto& listed : recentList_) {
    if (listed->GetHashKey() == key) return;
  }
  recentList_.push_back(std::move(cache));
  if (recentList_.size() > kMaxRecentCaches) recentList_.pop_front();
}

void FormatCacheManager::Commit(std::shared_ptr<FormatMemcache> cache) {
  if (cache == nullptr) {
    LLOG(W) << "commit of a null cache";
    return;
  }
  const bool onDisk = !setting_.root_dir.empty();
  bool modified = false;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    AddToRecentList(cache);
    if (onDisk) {
      std::lock_guard<std::mutex> cacheLock(cache->mutex_);
      modified = cache->modified_;
    }
  }
  if (onDisk && modified) AsyncUpdate(std::move(cache));
}

void FormatCacheManager::AsyncUpdate(std::shared_ptr<FormatMemcache> cache) {
  writeQueue_.AddAsyncTask([this, cache] { WriteCacheFile(cache); });
}

void FormatCacheManager::WriteCacheFile(const std::shared_ptr<FormatMemcache>& cache) {
  const std::string key = cache->GetHashKey();
  const std::string url = cache->GetUrl();
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    if (removingKeys_.count(key) != 0) return;  // a removal queued after this write wins
  }
  {
    std::lock_guard<std::mutex> lock(cache->mutex_);
    cache->modified_ = false;
  }
  const auto bytes = cache->SerializeToMemory();
  if (bytes == nullptr) {
    LLOG(E) << "serialize failed for url:" << UrlForLog(url);
    return;
  }
  const std::string path = CacheFilePath(key);
  const std::string temporary = path + "." + kerfa::GenerateUUID();
  if (!kerfa::WriteFile(temporary, bytes->data(), static_cast<int64_t>(bytes->size()))) {
    LLOG(E) << "write format cache failed, url:" << UrlForLog(url) << " path:" << temporary;
    return;
  }
  std::lock_guard<std::mutex> lock(diskMutex_);
  if (kerfa::IsFile(path) && !SimpleCacheDeleteFile(path)) {
    LLOG(E) << "delete old cache file failed, url:" << UrlForLog(url) << " path:" << path;
  }
  const int ret = std::rename(temporary.c_str(), path.c_str());
  if (ret != 0) {
    LLOG(E) << "rename format cache failed, ret: " << ret << " filepath:" << path;
    kerfa::DeletePath(temporary, false);
  }
}

void FormatCacheManager::Remove(const std::string& url, const std::string& hashKey) {
  const std::string base = kerfa::Uri(url).BaseUrl();
  if (base.empty()) {
    LLOG(W) << "Remove empty baseUrl, uri: " << UrlForLog(url);
    return;
  }
  AsyncRemove(base, hashKey.empty() ? GenerateMD5HashKey(base) : hashKey);
}

void FormatCacheManager::AsyncRemove(const std::string& url, const std::string& hashKey) {
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    recentList_.remove_if([&](const std::shared_ptr<FormatMemcache>& cache) {
      return cache->GetHashKey() == hashKey;
    });
    if (setting_.root_dir.empty()) return;
    removingKeys_.insert(hashKey);
  }
  writeQueue_.AddAsyncTask([this, url, hashKey] { RemoveCacheFile(url, hashKey); });
}

void FormatCacheManager::RemoveCacheFile(const std::string& url, const std::string& hashKey) {
  const std::string path = CacheFilePath(hashKey);
  {
    std::lock_guard<std::mutex> lock(diskMutex_);
    if (kerfa::IsFile(path)) {
      LLOG(E) << "remove format cache of uri:" << UrlForLog(url);
      if (!SimpleCacheDeleteFile(path)) {
        LLOG(E) << "delete cache file failed, url:" << UrlForLog(url) << " path:" << path;
      }
    }
  }
  std::lock_guard<std::mutex> lock(listMutex_);
  removingKeys_.erase(hashKey);
}

void FormatCacheManager::AsyncClean() {
  cleanQueue_.AddAsyncTask([this] { CleanFolder(); });
}

void FormatCacheManager::CleanFolder() {
  const int64_t start = CacheClock::SteadyNow();
  std::unique_ptr<kerfa::DirFileList> list = kerfa::QueryFileListInDirectory(setting_.cache_dir);
  int64_t count = static_cast<int64_t>(list->files.size());
  int64_t total = list->totalSize;
  if (total >= kMaxFolderSize || count >= kMaxFolderFiles) {
    std::sort(list->files.begin(), list->files.end(),
              [](const kerfa::DirFileInfo& a, const kerfa::DirFileInfo& b) {
                return a.accessTime < b.accessTime;
              });
    for (const kerfa::DirFileInfo& file : list->files) {
      const std::string path = kerfa::AppendPath(setting_.cache_dir, file.name);
      if (kerfa::StringStartsWith(file.name, kCacheFilePrefix)) {
        {
          std::lock_guard<std::mutex> lock(diskMutex_);
          if (!SimpleCacheDeleteFile(path)) LLOG(I) << "clean cache failed. path:" << path;
        }
        total -= file.size;
        --count;
        if (total < kMaxFolderSize && count < kMaxFolderFiles) break;
      } else {
        total -= file.size;
        SimpleCacheDeleteFile(path);
        LLOG(I) << "remove unknown file:" << path;
        --count;
      }
    }
  }
  const int64_t elapsed = CacheClock::SteadyNow() - start;
  if (elapsed >= kSlowCleanNanoseconds) {
    LLOG(I) << "cost " << elapsed / 1000000 << "ms while clean cache folder:"
            << setting_.cache_dir;
  }
}

}  // namespace vlm
