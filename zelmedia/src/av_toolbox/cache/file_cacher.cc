/*
 * Keeps one remote file's bytes on disk in memory-mapped slice files, with a database that records
 * which ranges are present. Reads and writes are split into per-slice pieces under the resource's
 * mutex, and each piece goes to a slice object that is opened on first need. That object shares
 * its range list with the slice map, so a write also updates what the next database will say.
 * Slices are synced before the database, which could otherwise list bytes whose checksum is not
 * stored yet. Errors travel up as codes, and the outer read and write calls decide whether to drop
 * a slice or wipe the cache.
 */
#include "cache/file_cacher.h"

#include <cstring>

#include "cache/cache_clock.h"
#include "cache/cache_format_util.h"
#include "kerfabase/file_util.h"
#include "kerfabase/mio_file.h"
#include "logging/llog.h"

namespace vlm {
namespace {

// Applied only after the sync at the end of a write. Reads can open more slices than this, and the
// extra ones stay open until a later write trims the list.
constexpr size_t kMaxOpenSlices = 3;

std::string SlicePath(const DiskCacheSetting& setting, const std::string& hashKey,
                      int32_t index) {
  return kerfa::AppendPath(setting.cache_dir, SliceFileName(hashKey, index));
}

}  // namespace

CacheUniqueResource::CacheUniqueResource(const DiskCacheSetting& setting, const std::string& url,
                                         const std::string& hashKey)
    : setting(setting), url(url), hashKey(hashKey.empty() ? GenerateMD5HashKey(url) : hashKey) {}

// ---- SliceFile

SliceFile::SliceFile(const DiskCacheSetting& setting, const std::string& hashKey,
                     int64_t sliceFileSize, std::shared_ptr<SimpleEntryList> entryList,
                     int32_t index)
    : setting_(setting),
      path_(SlicePath(setting, hashKey, index)),
      hashKey_(hashKey),
      dataSize_(sliceFileSize - kSliceFileCheckSumLength),
      sliceFileSize_(sliceFileSize),
      index_(index) {
  LCHECK(entryList != nullptr);
  // The list is shared with the slice map, not copied, so ranges recorded here reach the database
  // through the map.
  rangeList_ = std::move(entryList);
  // Bytes of a slice the database does not list are stale: start that slice afresh.
  if (rangeList_->entries_.empty() && kerfa::IsFile(path_)) SimpleCacheDeleteFile(path_);
}

SliceFile::~SliceFile() = default;

// The error sticks to this object. A slice recovers only by being dropped and opened again as a
// new object, which RemoveSlice makes possible.
int SliceFile::Fail(int error) {
  error_ = error;
  return error;
}

// Compares offset with dataSize_ - size instead of adding offset and size, so huge arguments
// cannot overflow. With dataSize_ 100, offset 90 and size 10 pass (90 <= 90), while size 11 fails
// (90 > 89).
bool SliceFile::InRange(int64_t offset, int64_t size) const {
  return offset >= 0 && size >= 0 && size <= dataSize_ && offset <= dataSize_ - size;
}

int SliceFile::InitIfNeeded() {
  if (error_ != 0) return error_;
  if (file_ != nullptr) return 0;
  // Works on a local object and sets file_ only once every check has passed, so a non-null file_
  // means a mapped slice that passed its checks.
  auto file = std::make_shared<kerfa::MioFile>(path_, false, 0, 0);
  kerfa::MError err = file->Open(sliceFileSize_, kerfa::MioFile::kCreate);
  if (err.code != kerfa::MError::kNone) {
    LLOG(E) << "open failed, " << err.ToString() << " path: " << path_;
    return Fail(kFileCacherErrorMio);
  }
  err = file->Map();
  if (err.code != kerfa::MError::kNone) {
    LLOG(E) << "map failed, " << err.ToString() << " path: " << path_;
    return Fail(kFileCacherErrorMio);
  }
  // A slice with no listed ranges is new and has no stored checksum to compare with, so the check
  // is skipped.
  if (!rangeList_->entries_.empty()) {
    const uint8_t* data = file->Data();
    // The checksum sits right behind the data area and covers all dataSize_ bytes, including parts
    // never written. Any change to the data therefore needs a new checksum before the slice is
    // next opened.
    const uint64_t stored = cache_format::LoadLE64(data + dataSize_);
    if (static_cast<uint64_t>(cache_format::Crc32(data, static_cast<size_t>(dataSize_))) !=
        stored) {
      LLOG(E) << "crc mismatch!! " << " path: " << path_;
      return Fail(kFileCacherErrorCRCMisMatch);  // the mapping goes with `file`
    }
  }
  file_ = std::move(file);
  return 0;
}

int SliceFile::Sync() {
  if (error_ != 0) return error_;
  if (!dirty_) return 0;
  // Cleared before the flush. If the flush fails, error_ makes later calls return early, so the
  // lost flag is not needed again.
  dirty_ = false;
  LCHECK(file_ != nullptr);
  uint8_t* data = file_->Data();
  cache_format::StoreLE64(data + dataSize_,
                          cache_format::Crc32(data, static_cast<size_t>(dataSize_)));
  const kerfa::MError err = file_->Sync();
  if (err.code != kerfa::MError::kNone) {
    LLOG(E) << "sync failed, " << err.ToString() << " path: " << path_;
    return Fail(kFileCacherErrorMio);
  }
  return 0;
}

int SliceFile::ReadData(int64_t offset, uint8_t* dst, int64_t& size) {
  if (error_ != 0) return error_;
  if (!InRange(offset, size)) {
    LLOG(E) << "invalid arg. offset: " << offset << " size: " << size
            << " slice index: " << index_;
    return Fail(kFileCacherErrorInvalidArg);
  }
  if (size == 0) return 0;
  // The range list is asked before the file is opened, so a read at a gap succeeds with size 0 and
  // creates no slice file. On a hit, size may come back smaller than asked.
  if (rangeList_->ReadData(offset, size)) {
    const int r = InitIfNeeded();
    if (r != 0) return r;
    if (size > 0) std::memcpy(dst, file_->Data() + offset, static_cast<size_t>(size));
  } else {
    size = 0;
  }
  return 0;
}

int SliceFile::WriteData(int64_t offset, const uint8_t* src, int64_t size) {
  // The result can be ignored because a failure is also kept in error_, tested next. This must run
  // before the range is recorded: a new slice with a listed range would be checked against a
  // checksum that was never stored.
  InitIfNeeded();
  if (error_ != 0) return error_;
  if (!InRange(offset, size)) {
    LLOG(E) << "invalid arg. offset: " << offset << " size: " << size
            << " slice index: " << index_;
    return Fail(kFileCacherErrorInvalidArg);
  }
  rangeList_->WriteData(offset, size);
  if (size > 0) std::memcpy(file_->Data() + offset, src, static_cast<size_t>(size));
  // The checksum on disk is now out of date until Sync runs, so the object must not be dropped
  // before that if its data is to be kept.
  dirty_ = true;
  return 0;
}

// ---- FileCacher

std::shared_ptr<FileCacher> FileCacher::OpenExist(std::shared_ptr<CacheUniqueResource> resource) {
  const std::string& hashKey = resource->hashKey;
  const std::string path =
      kerfa::AppendPath(resource->setting.cache_dir, DatabaseFileName(hashKey));
  std::shared_ptr<SimpleSliceCache> sliceCache;
  {
    // Cachers of this key write the database under the same mutex, so the file is not read while
    // one of them rewrites it.
    std::lock_guard<std::mutex> lock(resource->mutex);
    sliceCache = MetaPersistentUtil::Deserialize(path);
  }
  if (sliceCache == nullptr) return nullptr;
  // The key names the slice files and the database written back: one that is not the file's
  // own would read and write another cache's files.
  if (sliceCache->metainfo()->hashKey != hashKey) {
    LLOG(E) << "database hash key mismatch, expect: " << hashKey
            << " current: " << sliceCache->metainfo()->hashKey << " path: " << path;
    return nullptr;
  }
  return std::make_shared<FileCacher>(std::move(resource), std::move(sliceCache));
}

std::shared_ptr<FileCacher> FileCacher::OpenOrCreate(std::shared_ptr<CacheUniqueResource> resource,
                                                     FileCacheCreateParam param) {
  // An existing valid cache wins, and param is then ignored, even if its size or seekability
  // differs from the stored record.
  if (auto cacher = OpenExist(resource)) return cacher;
  auto meta = std::make_shared<BasicMetaInfo>(resource->url, param.filesize, param.seekable,
                                              resource->hashKey);
  meta->createTime = CacheClock::Now();
  auto sliceCache = std::make_shared<SimpleSliceCache>(meta);
  return std::make_shared<FileCacher>(std::move(resource), std::move(sliceCache));
}

FileCacher::FileCacher(std::shared_ptr<CacheUniqueResource> resource,
                       std::shared_ptr<SimpleSliceCache> sliceCache)
    : resource_(std::move(resource)), sliceCache_(std::move(sliceCache)) {
  LCHECK(resource_ != nullptr);
  LCHECK(sliceCache_ != nullptr);
  metainfo_ = sliceCache_->metainfo();
  setting_ = resource_->setting;
  url_ = resource_->url;
  hashKey_ = resource_->hashKey;
  databasePath_ = kerfa::AppendPath(setting_.cache_dir, DatabaseFileName(metainfo_->hashKey));
}

// Slices are synced only if something was written, but the database is rewritten even after pure
// reads, because it carries the last access time that the folder clean-up sorts by. If either step
// fails, the whole cache is removed rather than left half updated.
FileCacher::~FileCacher() {
  std::lock_guard<std::mutex> lock(resource_->mutex);
  if (written_) {
    for (const auto& slice : openSlices_) {
      const int r = slice->Sync();
      if (r != 0) {
        lastError_ = r;
        CleanFromDisk();
        return;
      }
    }
  }
  openSlices_.clear();
  if (SyncMeta() != 0) CleanFromDisk();
}

// Counts whole files, however little of each is filled. If a slice held 1000 data bytes and an
// 8-byte checksum, three listed slices would count as 3 * 1008 = 3024 bytes.
int64_t FileCacher::SliceFilesSize() const {
  return (sliceCache_->sliceDataSize() + kSliceFileCheckSumLength) *
         static_cast<int64_t>(sliceCache_->sliceMap().size());
}

std::shared_ptr<SliceFile> FileCacher::OpenSlice(int32_t index,
                                                 std::shared_ptr<SimpleEntryList> list) {
  auto slice = std::make_shared<SliceFile>(setting_, metainfo_->hashKey, metainfo_->sliceFileSize,
                                           std::move(list), index);
  // Appending keeps the list in order of opening. Using an open slice again does not move it, so
  // trimming from the front drops the slice opened first, not the one least recently used.
  openSlices_.push_back(slice);
  return slice;
}

// Returns null for a slice the map does not list, so a read never adds an entry to the map.
std::shared_ptr<SliceFile> FileCacher::GetSliceFile(int32_t index) {
  for (const auto& slice : openSlices_) {
    if (slice->index() == index) return slice;
  }
  auto& sliceMap = sliceCache_->sliceMap();
  auto it = sliceMap.find(index);
  if (it == sliceMap.end()) return nullptr;
  return OpenSlice(index, it->second);
}

std::shared_ptr<SliceFile> FileCacher::GetOrCreateSliceFile(int32_t index) {
  for (const auto& slice : openSlices_) {
    if (slice->index() == index) return slice;
  }
  return OpenSlice(index, sliceCache_->GetOrCreateSliceEntryList(index));
}

// Dropping the open object also drops its sticky error. The database on disk still lists the slice
// until SyncMeta runs, which ReadData and WriteData take care of after a checksum mismatch.
int FileCacher::RemoveSlice(int32_t index) {
  LLOG(I) << "remove slice: " << index << " uri:" << UrlForLog(url_);
  for (auto it = openSlices_.begin(); it != openSlices_.end(); ++it) {
    if ((*it)->index() == index) {
      openSlices_.erase(it);
      break;
    }
  }
  SimpleCacheDeleteFile(SlicePath(setting_, metainfo_->hashKey, index));
  sliceCache_->sliceMap().erase(index);
  return 0;
}

int FileCacher::ReadDataWithLock(int64_t offset, uint8_t* buffer, int64_t* inOutSize) {
  LCHECK(inOutSize != nullptr);
  std::lock_guard<std::mutex> lock(resource_->mutex);
  if (lastError_ != 0) return lastError_;
  const int64_t fileSize = metainfo_->filesize.load();
  if (offset < 0 || *inOutSize < 0) {
    const std::string text = "invalid arg. offset: " + std::to_string(offset) +
                             " size: " + std::to_string(*inOutSize) +
                             " filesize: " + std::to_string(fileSize);
    LLOG(E) << text;
    return kFileCacherErrorInvalidArg;
  }
  if (*inOutSize == 0) return 0;
  // An offset equal to the file size is already the end. *inOutSize keeps the requested value
  // here, so callers must look at the return code first.
  if (offset >= fileSize) {
    LLOG(E) << "invalid offset: " << offset << " filesize: " << fileSize;
    return kFileCacherErrorEOF;
  }
  const int64_t asked = *inOutSize;
  *inOutSize = 0;
  const std::vector<SliceRange> pieces = sliceCache_->MapOriginalOffsetToSlice(offset, asked);
  int64_t done = 0;
  for (const SliceRange& piece : pieces) {
    auto slice = GetSliceFile(piece.sliceIndex);
    if (slice == nullptr) break;
    int64_t n = piece.dataSize;
    const int r = slice->ReadData(piece.offsetInSlice, buffer + done, n);
    // Only the failing slice is removed. *inOutSize stays 0 even if earlier pieces were already
    // copied into buffer.
    if (r != 0) {
      RemoveSlice(piece.sliceIndex);
      return r;
    }
    done += n;
    // The result must be one unbroken prefix, so a short piece ends the read. For two pieces of 50
    // bytes where the second has only 20 cached, done becomes 70 and later slices are not looked
    // at.
    if (n < piece.dataSize) break;
  }
  *inOutSize = done;
  return 0;
}

int FileCacher::WriteDataWithLock(int64_t offset, const uint8_t* bytes, int64_t size) {
  std::lock_guard<std::mutex> lock(resource_->mutex);
  if (lastError_ != 0) return lastError_;
  const int64_t fileSize = metainfo_->filesize.load();
  if (offset < 0 || size < 0 || offset > fileSize) {
    LLOG(E) << "invalid arg. offset: " << offset << " size: " << size
            << " filesize: " << fileSize;
    lastError_ = kFileCacherErrorInvalidArg;
    return lastError_;
  }
  if (size == 0) {
    LLOG(W) << "write data size 0";
    return 0;
  }
  const std::vector<SliceRange> pieces = sliceCache_->MapOriginalOffsetToSlice(offset, size);
  const int64_t limit = setting_.GetSingleFileSizeLimit();
  // At the limit, writes may still fill slices that exist but may not add new ones. All pieces are
  // tested before any is stored, so a refused write changes nothing. The size is taken before the
  // write, so the total can pass the limit: with a limit of 3000 and slice files of 1008 bytes,
  // two slices (2016) allow a third (3024), and a fourth is refused.
  if (limit > 0 && SliceFilesSize() >= limit) {
    const auto& sliceMap = sliceCache_->sliceMap();
    for (const SliceRange& piece : pieces) {
      if (sliceMap.count(piece.sliceIndex) == 0) return kFileCacherErrorReachCacheLimit;
    }
  }
  int64_t done = 0;
  for (const SliceRange& piece : pieces) {
    written_ = true;
    auto slice = GetOrCreateSliceFile(piece.sliceIndex);
    const int r = slice->WriteData(piece.offsetInSlice, bytes + done, piece.dataSize);
    if (r != 0) {
      RemoveSlice(piece.sliceIndex);
      return r;
    }
    done += piece.dataSize;
  }
  // Sync when writing moves into another slice, or when too many slices are open.
  bool sync;
  // Writes that stay in one slice are not flushed one by one. lastWrittenSlice_ starts at -1, so
  // the first write syncs, and after it each move to another slice does.
  if (!pieces.empty() && pieces.back().sliceIndex != lastWrittenSlice_) {
    lastWrittenSlice_ = pieces.back().sliceIndex;
    sync = true;
  } else {
    sync = openSlices_.size() > kMaxOpenSlices;
  }
  // The sync has to come before the trimming, because a dropped slice unmaps without storing its
  // checksum and would fail the check when opened again.
  if (sync) {
    const int r = SyncCache();
    if (r != 0) return r;
    while (openSlices_.size() > kMaxOpenSlices) openSlices_.erase(openSlices_.begin());
  }
  return 0;
}

// Stops at the first slice that fails and leaves the database as it was. The kept lastError_
// blocks further reads and writes until CleanFromDisk resets it.
int FileCacher::SyncCache() {
  for (const auto& slice : openSlices_) {
    const int r = slice->Sync();
    if (r != 0) {
      lastError_ = r;
      return r;
    }
  }
  return SyncMeta();
}

int FileCacher::SyncMeta() {
  metainfo_->diskSpaceSize = SliceFilesSize();
  metainfo_->lastAccessTime = CacheClock::Now();
  // Has to run after the last range change and before Serialize, which writes out this same
  // object.
  sliceCache_->BuildOriginalList();
  if (MetaPersistentUtil::Serialize(databasePath_, sliceCache_)) return 0;
  lastError_ = kFileCacherErrorJson;
  return lastError_;
}

int FileCacher::CleanFromDisk() {
  if (SliceFilesSize() > 0) {
    LLOG(I) << "clean cache, " << " uri:" << UrlForLog(url_) << " json:" << databasePath_;
  }
  // The old slice map is the only list of the files to delete, so it is held while sliceCache_ is
  // replaced by an empty one on the same metainfo.
  const std::shared_ptr<SimpleSliceCache> old = sliceCache_;
  openSlices_.clear();
  written_ = false;
  lastWrittenSlice_ = -1;
  metainfo_->diskSpaceSize = 0;
  sliceCache_ = std::make_shared<SimpleSliceCache>(metainfo_);
  // The database goes first: if the work is cut short, the remaining slice files belong to no
  // database and the next folder set-up removes them. A failed delete is logged only when
  // something is still at the path.
  if (!SimpleCacheDeleteFile(databasePath_) &&
      (kerfa::IsFile(databasePath_) || kerfa::IsDirectory(databasePath_))) {
    LLOG(E) << "!!!!! failed to delete json file: " << databasePath_;
  }
  for (int index : old->GetSliceIndexListOnDisk()) {
    SimpleCacheDeleteFile(SlicePath(setting_, metainfo_->hashKey, index));
  }
  // With the error cleared and an empty slice map in place, the cacher can go on being used and
  // filled again.
  lastError_ = 0;
  return 0;
}

int FileCacher::ReadData(int64_t offset, uint8_t* buffer, int64_t* inOutSize) {
  const int r = ReadDataWithLock(offset, buffer, inOutSize);
  // The mutex is not recursive, so it can be taken here only because ReadDataWithLock has already
  // released it.
  std::lock_guard<std::mutex> lock(resource_->mutex);
  if (r == 0 || r == kFileCacherErrorEOF) return r;
  if (r == kFileCacherErrorCRCMisMatch) {
    SyncMeta();  // the bad slice is gone already
    return r;
  }
  CleanFromDisk();
  return r;
}

int FileCacher::WriteData(int64_t offset, const uint8_t* bytes, int64_t size) {
  const int r = WriteDataWithLock(offset, bytes, size);
  std::lock_guard<std::mutex> lock(resource_->mutex);
  // Reaching the size limit is no damage: the slices already stored stay readable, so nothing is
  // removed.
  if (r == 0 || r == kFileCacherErrorReachCacheLimit) return r;
  if (r == kFileCacherErrorCRCMisMatch) {
    // WriteDataWithLock has already removed the bad slice, so writing the database now stops it
    // from listing that slice.
    SyncMeta();
    return r;
  }
  CleanFromDisk();
  return r;
}

}  // namespace vlm
