// The cutscene cache of one cache directory: the folder "cscache" with one encoded picture file
// per cached frame and the database "database.json" (version 15) that lists the entries.
//
//   CutscenesCacher* cache = CutscenesCacher::Instance(dir);   // one per directory string
//   std::shared_ptr<CacheItem> view;
//   if (!cache->LockItem(query, &view)) {
//     ... encode files into cache->GetCacheFileDiretory() ...
//     cache->AddItem(item);
//     cache->SyncWrite();
//   }
//
// Entries in use are locked until the process ends and never evicted; above 500 MiB the least
// recently used unlocked entries go. Every file the cache reads or deletes lies in its folder.
// Thread-safe: one mutex per cacher, one for the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CacheItem.h"

namespace vlm {

class CutscenesCacher {
 public:
  static constexpr int kDatabaseVersion = 15;
  static constexpr int64_t kMaxCacheBytes = 524288000;

  // The cacher of the directory string as given (the empty string is a key of its own); a
  // cacher whose database file has gone is replaced by a fresh one. Never null; valid until
  // the process ends.
  static CutscenesCacher* Instance(const std::string& cacheDirectory);

  // Loads the database (or empties the folder), drops what is missing, creates the folder.
  // Instance is the way in; tests make their own cacher to see a fresh start of a folder.
  explicit CutscenesCacher(const std::string& cacheDirectory);
  CutscenesCacher(const CutscenesCacher&) = delete;
  CutscenesCacher& operator=(const CutscenesCacher&) = delete;

  // The entry's files already exist in the folder. May evict others; writes nothing.
  void AddItem(const std::shared_ptr<CacheItem>& item);
  // True and `*out` a new entry trimmed to the query when a cached entry covers it.
  bool LockItem(const std::shared_ptr<const CacheItem>& query, std::shared_ptr<CacheItem>* out);
  void SyncWrite();
  std::string GetCacheFileDiretory() const { return cacheFolder_; }
  const std::string& DatabasePath() const { return databasePath_; }
  // A copy of the entry list, in order.
  std::vector<std::shared_ptr<CacheItem>> Items();

  // The database text to entries with full paths; false with the reason when the text is
  // refused as a whole. Entries with a path outside `cacheFolder` are dropped. No playlist is
  // loaded.
  static bool ParseDatabase(const std::string& text, const std::string& cacheFolder,
                            std::vector<std::shared_ptr<CacheItem>>* items, std::string* error);
  static std::string SerializeDatabase(const std::vector<std::shared_ptr<CacheItem>>& items,
                                       const std::string& cacheFolder);
  // Paths inside the folder lose the folder and the separators after it.
  static std::vector<std::string> SimplyfyPathList(const std::vector<std::string>& paths,
                                                   const std::string& cacheFolder);
  // Relative paths are joined to the folder; absolute ones ("/..." or "C:\...") kept.
  static std::vector<std::string> MakeFullPathList(const std::vector<std::string>& paths,
                                                   const std::string& cacheFolder);
  // A file directly in the folder: the folder, one separator, a plain name.
  static bool IsInsideFolder(const std::string& path, const std::string& cacheFolder);

 private:
  bool Deserialize();
  void Serialize();
  void ScanAndRemoveInvalidItems();
  void RemoveOutdatedItems();
  void DeleteItemFiles(const std::shared_ptr<CacheItem>& item) const;

  std::vector<std::shared_ptr<CacheItem>> items_;
  std::mutex mutex_;
  std::string cacheDirectory_;
  std::string cacheFolder_;
  std::string databasePath_;
};

}  // namespace vlm
