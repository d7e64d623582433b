// The disk slice cache's records and its two on-disk formats.
//
// One cache per remote file, named by the MD5 key of its base URL, in a cache folder:
//   <key>_<k>    slice k: sliceFileSize bytes, the data area (source bytes k*S .. (k+1)*S - 1,
//                S = sliceFileSize - 8), then the CRC-32 of the data area as uint64 LE
//   <key>.json   the database: JSON text (indent 1, sorted keys) + the MD5 key of that text
// Only the database says which bytes of a slice are valid. None of these types locks: their
// users hold the cache's resource lock or the folder manager's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlm {

constexpr int32_t kFileCacherVersion = 7;
constexpr int32_t kSliceFileCheckSumLength = 8;
constexpr int32_t kSliceFileSize = 1048576;
constexpr int32_t kFileCacherErrorMio = -12101;
constexpr int32_t kFileCacherErrorJson = -12102;
constexpr int32_t kFileCacherErrorReachCacheLimit = -12104;
constexpr int32_t kFileCacherErrorInvalidArg = -12105;
constexpr int32_t kFileCacherErrorEOF = -12106;
constexpr int32_t kFileCacherErrorCRCMisMatch = -12107;

struct SimpleEntry {
  int64_t offset = 0;
  int64_t dataSize = 0;
};

// Cached ranges of one address space. After WriteData the entries are sorted and no two of
// them overlap or touch; PushBack keeps insertion order.
class SimpleEntryList {
 public:
  void PushBack(const SimpleEntry& entry);
  void WriteData(int64_t offset, int64_t dataSize);
  // How many bytes from offset on are cached, capped at inOutSize; false (and 0) when none.
  bool ReadData(int64_t offset, int64_t& inOutSize) const;
  void Rebuild();  // sort by offset and merge overlapping or touching entries
  SimpleEntry Get(int index) const;
  int Size() const { return static_cast<int>(entries_.size()); }

  std::vector<SimpleEntry> entries_;
};

struct BasicMetaInfo {
  BasicMetaInfo(const std::string& uri, int64_t filesize, int32_t seekable,
                const std::string& hashKey);

  // " uri: " + uri + " hash: " + hashKey + " filesize: " + filesize, for log lines.
  std::string GetSimpleDescribe() const;

  std::string uri;
  std::string hashKey;
  int64_t sliceFileSize = kSliceFileSize;
  std::atomic<int64_t> filesize;  // read by the caching source without the cache lock
  std::atomic<int32_t> seekable;
  int64_t diskSpaceSize = 0;
  int64_t createTime = 0;      // seconds since the epoch
  int64_t lastAccessTime = 0;  // seconds since the epoch
};

struct SliceRange {
  int64_t offsetInSlice = 0;
  int64_t dataSize = 0;
  int32_t sliceIndex = 0;
};

// The split of one cached file into slices: the file list in source offsets and, per slice
// that has a file, its ranges in offsets within the slice.
class SimpleSliceCache {
 public:
  explicit SimpleSliceCache(std::shared_ptr<BasicMetaInfo> metainfo);

  // Installs a loaded file list and derives the slice map; false on a block that does not fit.
  bool BuildSliceList(std::shared_ptr<SimpleEntryList> list);
  // The pieces of [offset, offset + dataSize), cut at the end of the file.
  std::vector<SliceRange> MapOriginalOffsetToSlice(int64_t offset, int64_t dataSize) const;
  std::shared_ptr<SimpleEntryList> GetOrCreateSliceEntryList(int index);
  void BuildOriginalList();  // the file list again from the slice map
  std::vector<int> GetSliceIndexListOnDisk() const;

  const std::shared_ptr<BasicMetaInfo>& metainfo() const { return metainfo_; }
  int64_t sliceDataSize() const { return sliceDataSize_; }
  const std::shared_ptr<SimpleEntryList>& fileList() const { return fileList_; }
  std::map<int32_t, std::shared_ptr<SimpleEntryList>>& sliceMap() { return sliceMap_; }
  const std::map<int32_t, std::shared_ptr<SimpleEntryList>>& sliceMap() const { return sliceMap_; }

 private:
  std::shared_ptr<BasicMetaInfo> metainfo_;
  int64_t sliceDataSize_ = 0;
  std::shared_ptr<SimpleEntryList> fileList_;
  std::map<int32_t, std::shared_ptr<SimpleEntryList>> sliceMap_;
};

// Reads and writes the database of one cache.
class MetaPersistentUtil {
 public:
  // The verified JSON text of a database file, or empty.
  static std::string ReadJsonContent(const std::string& path);
  static std::shared_ptr<BasicMetaInfo> ParseBasicMediaInfo(const nlohmann::json& json);
  // Throws the JSON library's exceptions.
  static std::shared_ptr<SimpleSliceCache> ParseAll(const std::string& text);
  static std::shared_ptr<SimpleSliceCache> Deserialize(const std::string& path);
  static std::shared_ptr<SimpleSliceCache> Load(const std::string& path);
  // Replaces the database at path (through a temporary file in the same folder).
  static bool Serialize(const std::string& path, const std::shared_ptr<SimpleSliceCache>& cache);

  MetaPersistentUtil() = delete;
};

// "<hashKey>_<index>" and "<hashKey>.json", the file names of a cache.
std::string SliceFileName(const std::string& hashKey, int32_t index);
std::string DatabaseFileName(const std::string& hashKey);

}  // namespace vlm
