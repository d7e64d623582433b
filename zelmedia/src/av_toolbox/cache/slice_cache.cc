/*
 * Tracks which byte ranges of a remote file are cached in fixed-size slices, and saves that record
 * as JSON with a digest behind it. Loading goes from ReadJsonContent through ParseAll and
 * ParseBasicMediaInfo to BuildSliceList, which cuts each block of the file into pieces per slice;
 * input that is refused on the way gives a null cache. The file list (source offsets) and the
 * slice map (offsets within a slice) describe the same ranges, but a change to one does not reach
 * the other by itself. Serialize writes the file list only, so BuildOriginalList has to run
 * between a change to the slice map and a save.
 */
#include "cache/slice_cache.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cache/cache_clock.h"
#include "cache/cache_format_util.h"
#include "iosource/CommonDef.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "logging/llog.h"

namespace vlm {
namespace {

// For loaded databases this bound also keeps 2^31 times the slice size, computed in
// MapOriginalOffsetToSlice, near 2.3e17 and so within int64_t.
constexpr int64_t kMaxSliceFileSize = 104857600;  // 100 MiB
// Must equal the length of what GenerateMD5HashKey returns, since ReadJsonContent splits the text
// from its digest by this count alone.
constexpr int kDigestLength = 32;
// A database is a few bytes per cached range; anything near this size is not one of ours.
constexpr int64_t kMaxDatabaseFileSize = 64 * 1024 * 1024;
// Slice pieces a database may describe: a terabyte at the standard slice size, far beyond any
// cache folder's limit. More can only come from a damaged file and would take hours to build.
constexpr int64_t kMaxSlicePieces = 1 << 20;

// Slices first .. last that [offset, offset + size) touches (size > 0, no overflow checks needed
// for the values BuildSliceList has validated).
int64_t SlicesSpanned(int64_t offset, int64_t size, int64_t sliceDataSize) {
  // The - 1 makes the end inclusive, so a range that stops on a slice border does not count the
  // next slice. With 8 data bytes per slice, offset 5 and size 10 cover bytes 5 to 14: 14 / 8 - 5
  // / 8 + 1 = 2 slices.
  return (offset + size - 1) / sliceDataSize - offset / sliceDataSize + 1;
}

}  // namespace

std::string SliceFileName(const std::string& hashKey, int32_t index) {
  return hashKey + vlm::StringPrintf("_%d", index);
}

std::string DatabaseFileName(const std::string& hashKey) { return hashKey + ".json"; }

// ---- SimpleEntryList

void SimpleEntryList::PushBack(const SimpleEntry& entry) { entries_.push_back(entry); }

// Sorts and merges on each call; code that adds many ranges at once uses PushBack and a single
// Rebuild instead.
void SimpleEntryList::WriteData(int64_t offset, int64_t dataSize) {
  LCHECK(offset >= 0);
  LCHECK(dataSize >= 0);
  entries_.push_back(SimpleEntry{offset, dataSize});
  Rebuild();
}

// Scans for the entry that holds offset and reports what is left of it. With entries {0, 100} and
// {200, 50}, asking for 500 bytes at 40 gives 60, at 200 gives 50, and at 150 gives false with 0.
bool SimpleEntryList::ReadData(int64_t offset, int64_t& inOutSize) const {
  LCHECK(offset >= 0);
  LCHECK(inOutSize >= 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const SimpleEntry& e = entries_[i];
    if (e.offset == offset) {
      inOutSize = std::min(e.dataSize, inOutSize);
      return true;
    }
    if (e.offset < offset) {
      const int64_t reach = e.offset + e.dataSize - offset;
      // In a list that is not merged, a later entry may also begin at or before offset, and the
      // decision is left to it. With {0, 100} and {50, 100}, offset 60 skips the first entry and
      // gets 90 bytes from the second, not 40.
      const bool nextBeginsAfter = i + 1 == entries_.size() || entries_[i + 1].offset > offset;
      if (reach > 0 && nextBeginsAfter) {
        inOutSize = std::min(reach, inOutSize);
        return true;
      }
    }
  }
  inOutSize = 0;
  return false;
}

// Sorting first means one pass is enough, as a range can only join the one being built. {10, 5},
// {0, 4}, {4, 3}, {12, 10} become {0, 7} and {10, 12}.
void SimpleEntryList::Rebuild() {
  std::sort(entries_.begin(), entries_.end(),
            [](const SimpleEntry& a, const SimpleEntry& b) { return a.offset < b.offset; });
  std::vector<SimpleEntry> merged;
  size_t i = 0;
  while (i < entries_.size()) {
    const int64_t begin = entries_[i].offset;
    int64_t end = begin + entries_[i].dataSize;
    ++i;
    // <= rather than < also joins ranges that merely touch, so that ReadData, which looks at one
    // entry only, sees the whole run.
    while (i < entries_.size() && entries_[i].offset <= end) {
      // The maximum keeps a nested range from shortening the result: {10, 5} inside {0, 100}
      // leaves the end at 100.
      end = std::max(end, entries_[i].offset + entries_[i].dataSize);
      ++i;
    }
    merged.push_back(SimpleEntry{begin, end - begin});
  }
  entries_.swap(merged);
}

SimpleEntry SimpleEntryList::Get(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) {
    vlm::LLogMessage("index < entries_.size()", __FILE__, __func__, __LINE__).stream()
        << " index: " << index << " size: " << entries_.size();
  }
  return entries_[static_cast<size_t>(index)];
}

// ---- BasicMetaInfo

BasicMetaInfo::BasicMetaInfo(const std::string& uri, int64_t filesize, int32_t seekable,
                             const std::string& hashKey)
    : uri(uri), hashKey(hashKey), filesize(filesize), seekable(seekable) {}

std::string BasicMetaInfo::GetSimpleDescribe() const {
  return " uri: " + UrlForLog(uri) + " hash: " + hashKey + " filesize: " +
         std::to_string(filesize.load());
}

// ---- SimpleSliceCache

SimpleSliceCache::SimpleSliceCache(std::shared_ptr<BasicMetaInfo> metainfo)
    : fileList_(std::make_shared<SimpleEntryList>()) {
  LCHECK(metainfo != nullptr);
  metainfo_ = std::move(metainfo);
  // Taken once here, so a later change to sliceFileSize does not reach this cache. The standard
  // size gives 1048576 - 8 = 1048568 data bytes per slice.
  sliceDataSize_ = metainfo_->sliceFileSize - kSliceFileCheckSumLength;
}

// A null list changes nothing and counts as success. After false the new file list is already
// installed and the slice map may be half filled, so the cache has to be dropped, as ParseAll
// does.
bool SimpleSliceCache::BuildSliceList(std::shared_ptr<SimpleEntryList> list) {
  if (list == nullptr) return true;
  sliceMap_.clear();
  fileList_ = list;
  const int64_t fileSize = metainfo_->filesize.load();
  int64_t previousOffset = 0;
  int64_t pieces = 0;
  for (int i = 0; i < list->Size(); ++i) {
    const SimpleEntry block = list->entries_[static_cast<size_t>(i)];
    // Order is only reported, not required: each block is checked and mapped on its own.
    if (block.offset < previousOffset) {
      LLOG(W) << "!! block " << i << " out of order. " << metainfo_->GetSimpleDescribe();
    }
    previousOffset = block.offset;
    // A damaged database may hold negative values; the list operations require none.
    if (block.offset < 0 || block.dataSize < 0 || block.dataSize > fileSize - block.offset) {
      LLOG(W) << vlm::StringPrintf("invalid block %d, offset %lld, dataSize %lld, filesize %lld",
                                   i, static_cast<long long>(block.offset),
                                   static_cast<long long>(block.dataSize),
                                   static_cast<long long>(fileSize));
      return false;
    }
    // The check above guarantees offset + dataSize <= fileSize, so the sum in SlicesSpanned cannot
    // overflow. Empty blocks are left out because the formula needs size > 0; at offset 0 it would
    // count one slice for them.
    if (block.dataSize > 0) pieces += SlicesSpanned(block.offset, block.dataSize, sliceDataSize_);
    // Tested before the block is mapped, so an oversized one costs no memory. A sliceFileSize of 9
    // leaves one data byte per slice, and a 2 MiB block would then need 2097152 pieces, twice the
    // limit.
    if (pieces > kMaxSlicePieces) {
      LLOG(W) << "too many slices at block " << i << ", slice size " << metainfo_->sliceFileSize
              << metainfo_->GetSimpleDescribe();
      return false;
    }
    for (const SliceRange& piece : MapOriginalOffsetToSlice(block.offset, block.dataSize)) {
      // PushBack avoids a sort per piece and keeps the order of the file's blocks, so neighbouring
      // blocks in one slice stay separate entries until a Rebuild.
      GetOrCreateSliceEntryList(piece.sliceIndex)
          ->PushBack(SimpleEntry{piece.offsetInSlice, piece.dataSize});
    }
  }
  return true;
}

std::vector<SliceRange> SimpleSliceCache::MapOriginalOffsetToSlice(int64_t offset,
                                                                  int64_t dataSize) const {
  std::vector<SliceRange> pieces;
  const int64_t fileSize = metainfo_->filesize.load();
  const int64_t s = sliceDataSize_;
  // Also protects the divisions below from a zero slice size, and leaves fileSize - offset
  // positive for the next line.
  if (offset < 0 || dataSize < 0 || s <= 0 || offset >= fileSize) return pieces;
  int64_t length = std::min(dataSize, fileSize - offset);
  // Slice indexes are 32-bit: bytes past the last indexable slice are not cached.
  const int64_t indexable = (static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) * s;
  if (offset >= indexable) return pieces;
  length = std::min(length, indexable - offset);
  if (length <= 0) return pieces;
  const int64_t first = offset / s;
  const int64_t end = (offset + length - 1) / s + 1;
  int64_t covered = 0;
  // With s = 8, offset 5 and length 10, slice 0 gets 3 bytes at 5 and slice 1 gets the remaining 7
  // at 0. Only the first piece can start inside its slice.
  for (int64_t k = first; k < end && covered < length; ++k) {
    const int64_t inSlice = offset + covered - k * s;
    const int64_t size = std::min(length - covered, (k + 1) * s - offset - covered);
    // The index fits 32 bits because length was cut at `indexable`, which keeps k at or below the
    // int32_t maximum.
    pieces.push_back(SliceRange{inSlice, size, static_cast<int32_t>(k)});
    covered += size;
  }
  return pieces;
}

// operator[] inserts a null pointer for a new index, and it is replaced at once because
// BuildOriginalList dereferences each list. Asking for an index is enough to make it appear in
// GetSliceIndexListOnDisk.
std::shared_ptr<SimpleEntryList> SimpleSliceCache::GetOrCreateSliceEntryList(int index) {
  auto& list = sliceMap_[index];
  if (list == nullptr) list = std::make_shared<SimpleEntryList>();
  return list;
}

// Reverses the mapping with index * sliceDataSize_ + offset. At 8 data bytes per slice, {5, 3} in
// slice 0 and {0, 7} in slice 1 become {5, 3} and {8, 7}, which touch and merge into {5, 10}.
void SimpleSliceCache::BuildOriginalList() {
  auto list = std::make_shared<SimpleEntryList>();
  for (const auto& [index, slice] : sliceMap_) {
    for (const SimpleEntry& e : slice->entries_) {
      list->PushBack(SimpleEntry{static_cast<int64_t>(index) * sliceDataSize_ + e.offset,
                                 e.dataSize});
    }
  }
  list->Rebuild();  // one sort and merge gives what a WriteData per entry would
  // The list is replaced, not edited, so a holder of the previous shared pointer keeps the old
  // ranges.
  fileList_ = list;
}

// Returns the keys of the slice map in ascending order; no folder is read.
std::vector<int> SimpleSliceCache::GetSliceIndexListOnDisk() const {
  std::vector<int> indexes;
  indexes.reserve(sliceMap_.size());
  for (const auto& entry : sliceMap_) indexes.push_back(entry.first);
  return indexes;
}

// ---- MetaPersistentUtil

std::string MetaPersistentUtil::ReadJsonContent(const std::string& path) {
  // A path that is not a file gives an empty result without an error line, unlike the failures
  // below.
  if (!kerfa::IsFile(path)) return std::string();
  uint64_t fileSize = 0;
  // Refuses a large file before reading it. A failed size query is not fatal, since the content's
  // size is tested again after the read.
  if (kerfa::GetFileSize(path, &fileSize) && fileSize > static_cast<uint64_t>(kMaxDatabaseFileSize)) {
    LLOG(E) << "file cache database too large: " << fileSize << " path:" << path;
    return std::string();
  }
  std::string content;
  if (!kerfa::ReadFileToString(path, kMaxDatabaseFileSize + 1, &content) ||
      content.size() > static_cast<size_t>(kMaxDatabaseFileSize)) {
    LLOG(E) << "read file cache database: " << path << " failed";
    return std::string();
  }
  // Exactly 32 bytes would leave an empty body, which callers take as failure, and fewer would
  // make the subtraction below wrap around.
  if (content.size() <= static_cast<size_t>(kDigestLength)) {
    LLOG(E) << "json file size too small: " << content.size() << " path:" << path;
    return std::string();
  }
  const size_t bodySize = content.size() - kDigestLength;
  std::string body = content.substr(0, bodySize);
  // The digest covers the exact bytes of the text, so even a change of whitespace makes the
  // database unreadable.
  if (GenerateMD5HashKey(body) != content.substr(bodySize)) {
    LLOG(E) << "json file md5 mismatch, path:" << path;
    return std::string();
  }
  return body;
}

std::shared_ptr<BasicMetaInfo> MetaPersistentUtil::ParseBasicMediaInfo(const nlohmann::json& json) {
  using cache_format::JsonInt;
  // Checked before the other fields, so a database of another version is refused without relying
  // on its layout.
  const int32_t version = JsonInt<int32_t>(json, "version");
  if (version != kFileCacherVersion) {
    LLOG(W) << "cache version not match, expect: " << kFileCacherVersion
            << ", current: " << version;
    return nullptr;
  }
  // at() throws on a missing key and get() on a value that is not a string; Deserialize turns both
  // into a null result.
  const std::string uri = json.at("uri").get<std::string>();
  const std::string hashKey = json.at("hashKey").get<std::string>();
  const int64_t filesize = JsonInt<int64_t>(json, "filesize");
  const int32_t seekable = JsonInt<int32_t>(json, "seekable");
  const int64_t lastAccessTime = JsonInt<int64_t>(json, "lastAccessTime");
  const int64_t createTime = JsonInt<int64_t>(json, "createTime");
  const int64_t sliceFileSize = JsonInt<int64_t>(json, "sliceFileSize");
  const int64_t diskSpaceSize = JsonInt<int64_t>(json, "diskSpaceSize");
  // Blocks are checked against this size in BuildSliceList, so it has to be positive for any data
  // to fit.
  if (filesize <= 0) {
    LLOG(W) << "invalid filesize " << filesize;
    return nullptr;
  }
  // A slice must hold at least one data byte besides its checksum.
  if (sliceFileSize <= kSliceFileCheckSumLength || sliceFileSize > kMaxSliceFileSize) {
    LLOG(W) << "invalid sliceFileSize " << sliceFileSize;
    return nullptr;
  }
  auto info = std::make_shared<BasicMetaInfo>(uri, filesize, seekable, hashKey);
  info->sliceFileSize = sliceFileSize;
  info->diskSpaceSize = diskSpaceSize;
  info->createTime = createTime;
  info->lastAccessTime = lastAccessTime;
  return info;
}

std::shared_ptr<SimpleSliceCache> MetaPersistentUtil::ParseAll(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text);
  auto info = ParseBasicMediaInfo(json);
  if (info == nullptr) return nullptr;
  auto list = std::make_shared<SimpleEntryList>();
  auto blocks = json.find("blockList");
  // A missing or null blockList gives a cache without ranges; any other value that is not an array
  // makes get_ref throw.
  if (blocks != json.end() && !blocks->is_null()) {
    for (const nlohmann::json& block : blocks->get_ref<const nlohmann::json::array_t&>()) {
      list->PushBack(SimpleEntry{cache_format::JsonInt<int64_t>(block, "offset"),
                                 cache_format::JsonInt<int64_t>(block, "dataSize")});
    }
  }
  // The constructor derives the slice data size from info, which is why sliceFileSize had to pass
  // its range check first.
  auto cache = std::make_shared<SimpleSliceCache>(info);
  if (!cache->BuildSliceList(list)) return nullptr;
  return cache;
}

std::shared_ptr<SimpleSliceCache> MetaPersistentUtil::Deserialize(const std::string& path) {
  const std::string text = ReadJsonContent(path);
  if (text.empty()) return nullptr;
  // The JSON exception type derives from std::exception, so its handler must come first for the id
  // to be logged; the second one takes the rest, such as a failed allocation.
  try {
    return ParseAll(text);
  } catch (const nlohmann::json::exception& e) {
    const char* what = e.what();
    LLOG(E) << "load file cache database: " << path << " failed: " << e.id
            << ", desc: " << (what != nullptr ? what : "null");
  } catch (const std::exception& e) {
    LLOG(E) << "load file cache database: " << path << " failed: " << e.what();
  }
  return nullptr;
}

std::shared_ptr<SimpleSliceCache> MetaPersistentUtil::Load(const std::string& path) {
  return Deserialize(path);
}

bool MetaPersistentUtil::Serialize(const std::string& path,
                                   const std::shared_ptr<SimpleSliceCache>& cache) {
  if (cache == nullptr) {
    LLOG(E) << "!!Serialize with null cache info";
    return false;
  }
  const std::shared_ptr<BasicMetaInfo>& meta = cache->metainfo();
  LCHECK(meta != nullptr);
  // 0 stands for not set yet. The time is stored in the shared metadata as well, so later saves
  // keep the first value.
  if (meta->createTime == 0) meta->createTime = CacheClock::Now();

  std::string text;
  try {
    nlohmann::json json;
    json["version"] = kFileCacherVersion;
    json["uri"] = meta->uri;
    json["hashKey"] = meta->hashKey;
    json["filesize"] = meta->filesize.load();
    json["seekable"] = meta->seekable.load();
    json["createTime"] = meta->createTime;
    json["lastAccessTime"] = meta->lastAccessTime;
    json["sliceFileSize"] = meta->sliceFileSize;
    json["diskSpaceSize"] = meta->diskSpaceSize;
    nlohmann::json blocks = nlohmann::json::array();
    const SimpleEntryList& list = *cache->fileList();
    for (int i = 0; i < list.Size(); ++i) {
      const SimpleEntry e = list.Get(i);
      // Each inner pair begins with a string, which makes the library build an object with two
      // keys instead of nested arrays.
      blocks.push_back(nlohmann::json{{"offset", e.offset}, {"dataSize", e.dataSize}});
    }
    json["blockList"] = std::move(blocks);
    // A URL is not always valid UTF-8; the database must stay valid JSON all the same.
    text = json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Hashed before it is appended, so the digest covers the same bytes that ReadJsonContent cuts
    // off and hashes again.
    text += GenerateMD5HashKey(text);
  } catch (const std::exception& e) {
    LLOG(E) << "failed to write database: " << path << " " << e.what();
    return false;
  }

  // A failed write leaves the old database.
  if (!kerfa::WriteFileWhole(path, text.data(), static_cast<int64_t>(text.size()))) {
    LLOG(E) << "failed to write database: " << path;
    return false;
  }
  return true;
}

}  // namespace vlm
