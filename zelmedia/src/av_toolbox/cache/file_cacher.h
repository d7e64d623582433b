// The open disk cache of one remote file: reads answered from its slice files, bytes fetched
// from the network stored into them, the database kept current, and the whole cache wiped
// when its files turn out damaged.
//
//   auto cacher = manager->GetOrCreateCache(url, FileCacheCreateParam{size, seekable});
//   int64_t n = want;
//   if (cacher->ReadData(pos, buf, &n) == 0 && n > 0) { ... n bytes came from disk ... }
//   cacher->WriteData(pos, fetched, count);
//
// All cachers of one hash key share one CacheUniqueResource and its mutex, the only lock of a
// cache. The folder manager's lock is always taken before it, never after.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/slice_cache.h"
#include "iosource/CommonDef.h"

namespace kerfa {
class MioFile;
}

namespace vlm {

struct CacheUniqueResource {
  // An empty hashKey is taken as the MD5 key of url.
  CacheUniqueResource(const DiskCacheSetting& setting, const std::string& url,
                      const std::string& hashKey);

  const DiskCacheSetting setting;
  const std::string url;      // the base URL
  const std::string hashKey;  // never empty
  std::mutex mutex;
};

struct FileCacheCreateParam {
  int64_t filesize = 0;
  int32_t seekable = -1;  // -1 undetermined, 0 no, 1 yes
};

// One memory-mapped slice file and its checksum. Once an operation failed, every later one
// returns that error.
class SliceFile {
 public:
  // entryList is the slice map's list of this index: writes here update the slice map.
  SliceFile(const DiskCacheSetting& setting, const std::string& hashKey, int64_t sliceFileSize,
            std::shared_ptr<SimpleEntryList> entryList, int32_t index);
  ~SliceFile();  // unmaps without syncing
  SliceFile(const SliceFile&) = delete;
  SliceFile& operator=(const SliceFile&) = delete;

  int InitIfNeeded();  // opens and maps once; checks the CRC of a slice that holds data
  // Copies the cached bytes at offset (capped at size) to dst; size becomes the count.
  int ReadData(int64_t offset, uint8_t* dst, int64_t& size);
  int WriteData(int64_t offset, const uint8_t* src, int64_t size);
  int Sync();  // stores the checksum and flushes the mapping

  int32_t index() const { return index_; }
  const std::string& path() const { return path_; }

 private:
  bool InRange(int64_t offset, int64_t size) const;
  int Fail(int error);

  DiskCacheSetting setting_;
  std::string path_;
  std::string hashKey_;
  int64_t dataSize_;
  int64_t sliceFileSize_;
  int32_t index_;
  std::shared_ptr<SimpleEntryList> rangeList_;
  std::shared_ptr<kerfa::MioFile> file_;
  int32_t error_ = 0;
  bool dirty_ = false;
};

class FileCacher {
 public:
  // The cacher of the cache on disk, or null when it has no valid database.
  static std::shared_ptr<FileCacher> OpenExist(std::shared_ptr<CacheUniqueResource> resource);
  // OpenExist, else a new empty cache (nothing reaches the disk before the first sync).
  static std::shared_ptr<FileCacher> OpenOrCreate(std::shared_ptr<CacheUniqueResource> resource,
                                                  FileCacheCreateParam param);

  FileCacher(std::shared_ptr<CacheUniqueResource> resource,
             std::shared_ptr<SimpleSliceCache> sliceCache);
  // Syncs what was written and rewrites the database.
  ~FileCacher();
  FileCacher(const FileCacher&) = delete;
  FileCacher& operator=(const FileCacher&) = delete;

  // 0 with *inOutSize = the cached prefix of [offset, offset + *inOutSize) (0 at a gap), or a
  // kFileCacherError code; damage costs the slice (CRC) or the whole cache (anything else).
  int ReadData(int64_t offset, uint8_t* buffer, int64_t* inOutSize);
  // 0 or a kFileCacherError code, with the same policy; the range is cut at the file size.
  int WriteData(int64_t offset, const uint8_t* bytes, int64_t size);

  // The same without the error policy.
  int ReadDataWithLock(int64_t offset, uint8_t* buffer, int64_t* inOutSize);
  int WriteDataWithLock(int64_t offset, const uint8_t* bytes, int64_t size);

  // The cache's record: its size and seekability (atomic) may be read at any time.
  const std::shared_ptr<BasicMetaInfo>& metainfo() const { return metainfo_; }
  const std::string& url() const { return url_; }
  const std::string& hashKey() const { return hashKey_; }

 private:
  // Called with the resource's lock held.
  int SyncCache();
  int SyncMeta();
  int CleanFromDisk();
  std::shared_ptr<SliceFile> GetSliceFile(int32_t index);
  std::shared_ptr<SliceFile> GetOrCreateSliceFile(int32_t index);
  int RemoveSlice(int32_t index);
  std::shared_ptr<SliceFile> OpenSlice(int32_t index, std::shared_ptr<SimpleEntryList> list);
  int64_t SliceFilesSize() const;  // bytes of the slice files the slice map names

  std::shared_ptr<CacheUniqueResource> resource_;
  int32_t lastError_ = 0;
  std::vector<std::shared_ptr<SliceFile>> openSlices_;  // oldest first
  std::shared_ptr<SimpleSliceCache> sliceCache_;
  std::shared_ptr<BasicMetaInfo> metainfo_;
  DiskCacheSetting setting_;
  std::string url_;
  std::string hashKey_;
  std::string databasePath_;
  bool written_ = false;
  int32_t lastWrittenSlice_ = -1;
};

}  // namespace vlm
