/*
 * Keeps the list of cached stretches for a cache directory, finds entries that cover a request,
 * and saves the list as a JSON database beside the picture files. Instance hands out one
 * registered cacher per directory; its constructor loads the database, then brings list and folder
 * into agreement. LockItem and AddItem mark entries as locked, which protects them when AddItem
 * evicts old ones to stay within the size limit. Changes reach the disk only through SyncWrite.
 * Once construction is done, mutex_ guards items_: the public calls take it, while Serialize and
 * RemoveOutdatedItems rely on their caller holding it.
 */
#include "CutscenesCacher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "CutsceneCacheFile.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/file_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {

namespace {

using nlohmann::json;

constexpr char kFolderName[] = "cscache";
constexpr char kDatabaseName[] = "database.json";
// Our documents are six levels deep; anything far deeper is not one of ours.
constexpr int kMaxJsonDepth = 32;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string BaseName(const std::string& path) {
  const size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string SystemErrorText(int error) {
  const char* text = error != 0 ? std::strerror(error) : nullptr;
  return text ? text : "null";
}

// Throws the library's own exception type, so that a number out of range ends in the same catch
// block of ParseDatabase as malformed JSON.
[[noreturn]] void Refuse(const std::string& key, const json& value) {
  throw json::out_of_range::create(406, "value out of range for " + key + ": " + value.dump(),
                                   nullptr);
}

// A number member of an integer type: any JSON number, refused when it does not fit.
template <typename T>
T ReadInteger(const json& object, const char* key) {
  const json& v = object.at(key);
  constexpr T lo = std::numeric_limits<T>::min();
  constexpr T hi = std::numeric_limits<T>::max();
  // Unsigned has to be tested first: the library's is_number_integer is true for unsigned values
  // too, and one above the int64_t maximum would change its value when read as signed.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) Refuse(key, v);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const int64_t s = v.get<int64_t>();
    if (s < static_cast<int64_t>(lo) || s > static_cast<int64_t>(hi)) Refuse(key, v);
    return static_cast<T>(s);
  }
  // A fraction is cut off, so 2.9 reads as 2. The upper limit is exclusive and written as -lo
  // because the int64_t maximum has no exact double: it would round up to 2^63 and let that value
  // through.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // -lo is a power of two, so exact as a double.
    if (!(d >= static_cast<double>(lo) && d < -static_cast<double>(lo))) Refuse(key, v);
    return static_cast<T>(d);
  }
  return v.get<T>();  // throws the library's type error
}

std::vector<std::string> ReadStrings(const json& object, const char* key) {
  return object.at(key).get<std::vector<std::string>>();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') ||
         (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]));
}

void LoadPlaylist(CacheItem& item, bool* loaded) {
  *loaded = true;
  // An item with nothing to deserialize counts as loaded. On failure the two callers differ:
  // Deserialize drops the item, AddItem keeps it.
  if (item.uriGroup.empty() || CheckEmuJsonType(item.uriGroup[0]) == 0) return;
  EmuJsonDeserializer deserializer;
  if (auto error = deserializer.Deserialize(item.uriGroup[0])) {
    LLOG(E) << "emu json parse failed. ignored. " << item.uriGroup[0] << " error: " << error->desc;
    *loaded = false;
    return;
  }
  item.playlist = deserializer.playlist;
}

}  // namespace

CutscenesCacher* CutscenesCacher::Instance(const std::string& cacheDirectory) {
  // Never destroyed: cachers live until the process ends, replaced ones too.
  static std::mutex* mutex = new std::mutex;
  static auto* registry = new std::map<std::string, CutscenesCacher*>;
  static auto* replaced = new std::vector<CutscenesCacher*>;
  // Held through construction as well, so two threads asking for the same directory cannot both
  // load and clean its folder at once.
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = registry->find(cacheDirectory);
  if (it != registry->end()) {
    // The registered cacher is reused only while its database file exists, which is checked at
    // each call. Otherwise its list may name files that are gone.
    if (kerfa::IsFile(it->second->databasePath_)) return it->second;
    LLOG(I) << "cache may cleared by app, create new cacher";
    // Callers may still hold the old pointer, so the object is set aside instead of deleted.
    replaced->push_back(it->second);
    registry->erase(it);
  }
  auto* cacher = new CutscenesCacher(cacheDirectory);
  (*registry)[cacheDirectory] = cacher;
  return cacher;
}

CutscenesCacher::CutscenesCacher(const std::string& cacheDirectory)
    : cacheDirectory_(cacheDirectory.empty() ? kerfa::Pwd() : cacheDirectory) {
  cacheFolder_ = kerfa::AppendPath(cacheDirectory_, kFolderName);
  databasePath_ = kerfa::AppendPath(cacheFolder_, kDatabaseName);
  LLOG(I) << "cache dir: " << cacheFolder_ << ", database: " << databasePath_;
  // A missing or unreadable database, or one of another version, means no file in the folder can
  // be matched to an entry, so the folder goes as a whole. If that fails, at least the database is
  // removed, so that a later start does not load it.
  if (!Deserialize()) {
    LLOG(I) << "clean all cache";
    if (!kerfa::DeletePath(cacheFolder_, true)) {
      LLOG(E) << "failed delete cache dir: " << cacheFolder_;
      if (!kerfa::DeletePath(databasePath_, false)) {
        LLOG(E) << "!!!!! failed delete uselesss cache database file!";
      }
    }
    items_.clear();
  }
  ScanAndRemoveInvalidItems();
  // Comes last because the clean-up above may have removed the folder that new files are written
  // to.
  if (!kerfa::CreateDirectory2(cacheFolder_)) {
    LLOG(E) << "failed create cache directory: " << cacheFolder_
            << ", err: " << SystemErrorText(errno);
  }
}

std::vector<std::shared_ptr<CacheItem>> CutscenesCacher::Items() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

// Turns the database text into items, all or nothing: a member that is missing, of the wrong type
// or out of range empties the list and returns false. The exception is an entry with a path
// outside the folder, which is dropped alone. A different version also returns false but clears
// the error text, so a caller can tell the two apart.
bool CutscenesCacher::ParseDatabase(const std::string& text, const std::string& cacheFolder,
                                    std::vector<std::shared_ptr<CacheItem>>* items,
                                    std::string* error) {
  items->clear();
  try {
    // The parser calls this while it reads, so a document nested too deep is stopped before it is
    // built up completely; the exception lands in the catch block below.
    const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) {
        throw json::out_of_range::create(
            406, "nesting deeper than " + std::to_string(kMaxJsonDepth), nullptr);
      }
      return true;
    };
    const json root = json::parse(text, depthLimit);
    const int32_t version = ReadInteger<int32_t>(root, "version");
    // Checked before the items are touched, so entries written in another layout are not
    // interpreted with these member names.
    if (version != kDatabaseVersion) {
      LLOG(I) << "cache version not match, expect: " << kDatabaseVersion
              << ", current: " << version;
      if (error) error->clear();
      return false;
    }
    if (!root.contains("items")) return true;
    for (const json& entry : root.at("items")) {
      auto item = std::make_shared<CacheItem>();
      item->uriGroup = ReadStrings(entry, "uriGroup");
      item->srcStartTime = ReadInteger<int64_t>(entry, "srcStartTime");
      item->srcEndTime = ReadInteger<int64_t>(entry, "srcEndTime");
      item->cacheToKeyframe = entry.at("cacheToKeyframe").get<bool>();
      // This member and eofReached may be absent; the item then keeps the defaults of CacheItem.
      if (entry.contains("keyframeOnlyEndTime")) {
        item->keyframeOnlyEndTime = ReadInteger<int64_t>(entry, "keyframeOnlyEndTime");
      }
      item->timebase.num = ReadInteger<int32_t>(entry, "timebaseNum");
      item->timebase.den = ReadInteger<int32_t>(entry, "timebaseDen");
      item->framerate.num = ReadInteger<int32_t>(entry, "framerateNum");
      item->framerate.den = ReadInteger<int32_t>(entry, "framerateDen");
      item->rotate = entry.at("rotate").get<double>();
      if (entry.contains("eofReached")) item->eofReached = entry.at("eofReached").get<bool>();
      item->createTime = ReadInteger<int64_t>(entry, "createTime");
      item->lastAccessTime = ReadInteger<int64_t>(entry, "lastAccessTime");
      item->totalBytes = ReadInteger<int64_t>(entry, "totalBytes");
      bool outside = false;
      for (const json& g : entry.at("sampleGroupList")) {
        CacheSampleGroup group;
        group.srcTime = ReadInteger<int64_t>(g, "srcTime");
        group.isKeyframe = g.at("isKeyframe").get<bool>();
        group.segmentIndex = ReadInteger<int32_t>(g, "segmentIndex");
        group.segmentSrcTimeMs = g.at("segmentSrcTimeMs").get<double>();
        group.pathList = MakeFullPathList(ReadStrings(g, "pathList"), cacheFolder);
        for (const std::string& path : group.pathList) {
          // One such path condemns the entry, since playback needs the files of all its groups.
          // Reading continues to the end of the entry, but only the first such path is logged.
          if (!outside && !IsInsideFolder(path, cacheFolder)) {
            LLOG(E) << "cache file outside the cache folder, entry dropped: " << path;
            outside = true;
          }
        }
        item->sampleGroupList.push_back(std::move(group));
      }
      if (!outside) items->push_back(std::move(item));
    }
  } catch (const json::exception& e) {
    LLOG(W) << "load cache database, parse failed: " << e.id << ", desc: " << e.what();
    if (error) *error = e.what();
    items->clear();
    return false;
  } catch (const std::exception& e) {
    LLOG(W) << "load cache database, parse failed: -1, desc: " << e.what();
    if (error) *error = e.what();
    items->clear();
    return false;
  }
  return true;
}

bool CutscenesCacher::Deserialize() {
  PerformanceTrackingObj timer("Deserialize");
  std::string text;
  if (!kerfa::ReadFileToString(databasePath_, &text)) return false;
  std::vector<std::shared_ptr<CacheItem>> parsed;
  if (!ParseDatabase(text, cacheFolder_, &parsed, nullptr)) return false;
  // The old list is replaced only after parsing has succeeded as a whole.
  items_.clear();
  for (auto& item : parsed) {
    bool loaded = true;
    LoadPlaylist(*item, &loaded);
    // Its files are then untracked and go with the scan.
    if (loaded) items_.push_back(std::move(item));
  }
  return true;
}

// The counterpart of ParseDatabase: a member name changed here must change there too. The playlist
// and the locked flag are not written; Deserialize builds the playlist again from uriGroup. Paths
// lose the folder prefix and get the current folder back when read.
std::string CutscenesCacher::SerializeDatabase(const std::vector<std::shared_ptr<CacheItem>>& items,
                                               const std::string& cacheFolder) {
  json list = json::array();
  for (const auto& item : items) {
    json groups = json::array();
    for (const CacheSampleGroup& g : item->sampleGroupList) {
      groups.push_back({{"srcTime", g.srcTime},
                        {"isKeyframe", g.isKeyframe},
                        {"segmentIndex", g.segmentIndex},
                        {"segmentSrcTimeMs", g.segmentSrcTimeMs},
                        {"pathList", SimplyfyPathList(g.pathList, cacheFolder)}});
    }
    list.push_back({{"uriGroup", item->uriGroup},
                    {"srcStartTime", item->srcStartTime},
                    {"srcEndTime", item->srcEndTime},
                    {"cacheToKeyframe", item->cacheToKeyframe},
                    {"keyframeOnlyEndTime", item->keyframeOnlyEndTime},
                    {"timebaseNum", item->timebase.num},
                    {"timebaseDen", item->timebase.den},
                    {"framerateNum", item->framerate.num},
                    {"framerateDen", item->framerate.den},
                    {"rotate", item->rotate},
                    {"eofReached", item->eofReached},
                    {"createTime", item->createTime},
                    {"lastAccessTime", item->lastAccessTime},
                    {"totalBytes", item->totalBytes},
                    {"sampleGroupList", std::move(groups)}});
  }
  const json root = {{"version", kDatabaseVersion}, {"items", std::move(list)}};
  // File names need not be UTF-8: such bytes are replaced rather than failing the whole write.
  return root.dump(1, ' ', false, json::error_handler_t::replace);
}

void CutscenesCacher::Serialize() {
  LLOG(I) << "serialize to database";
  const std::string text = SerializeDatabase(items_, cacheFolder_);
  // Through a temporary file: a crash mid-write must not cost the whole cache.
  if (WriteCutsceneFileThroughTemp(databasePath_, {{text.data(), text.size()}}, true, nullptr) !=
      CutsceneWriteResult::kOk) {
    LLOG(E) << "failed write database file: " << databasePath_;
  }
}

void CutscenesCacher::SyncWrite() {
  // Serialize walks items_ without locking, so the lock must be held for the whole write.
  std::lock_guard<std::mutex> lock(mutex_);
  Serialize();
}

// Works in both directions: first it deletes files that no item names, then it drops items whose
// time base is not positive or whose files are missing. It takes no lock, as it runs from the
// constructor before the cacher is handed out.
void CutscenesCacher::ScanAndRemoveInvalidItems() {
  // The database lies in the same folder and is named by no item; without this entry the first
  // pass would delete it.
  std::set<std::string> tracked = {kDatabaseName};
  for (const auto& item : items_) {
    for (const auto& group : item->sampleGroupList) {
      for (const auto& path : group.pathList) tracked.insert(BaseName(path));
    }
  }
  for (const std::string& name : kerfa::GetFileListInDirectory(cacheFolder_)) {
    if (tracked.count(name) != 0) continue;
    const std::string path = kerfa::AppendPath(cacheFolder_, name);
    LLOG(I) << "delete untracked cache file: " << path;
    kerfa::DeletePath(path, false);
  }
  for (auto it = items_.begin(); it != items_.end();) {
    const CacheItem& item = **it;
    std::string bad;
    if (item.timebase.num <= 0 || item.timebase.den <= 0) {
      LLOG(E) << "bad cache time base: " << item.timebase.num << "/" << item.timebase.den;
      bad = "time base";
    }
    for (const auto& group : item.sampleGroupList) {
      for (const auto& path : group.pathList) {
        // One missing file is enough to drop the item. Once bad is set, further files are not
        // checked, and the remaining ones are deleted with the item.
        if (bad.empty() && !kerfa::IsFile(path)) {
          LLOG(E) << "bad cache file: " << path;
          bad = path;
        }
      }
    }
    if (bad.empty()) {
      ++it;
      continue;
    }
    DeleteItemFiles(*it);
    it = items_.erase(it);
  }
}

void CutscenesCacher::DeleteItemFiles(const std::shared_ptr<CacheItem>& item) const {
  LLOG(I) << "delete cache item files, src: "
          << (item->uriGroup.empty() ? std::string() : item->uriGroup[0])
          << ", src time range: " << item->srcStartTime << "~" << item->srcEndTime;
  for (const auto& group : item->sampleGroupList) {
    for (const auto& path : group.pathList) {
      // Checked again at the moment of deletion, so a path that leads out of the cache folder does
      // not remove a file elsewhere. The item itself stays in the list; callers erase it.
      if (IsInsideFolder(path, cacheFolder_)) kerfa::DeletePath(path, false);
    }
  }
}

void CutscenesCacher::AddItem(const std::shared_ptr<CacheItem>& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sizes are taken from the disk now, so the files must be finished before the call. A file
  // whose size cannot be read counts as 0 and is logged.
  int64_t total = 0;
  for (const auto& group : item->sampleGroupList) {
    for (const auto& path : group.pathList) {
      uint64_t size = 0;
      if (kerfa::GetFileSize(path, &size)) {
        total += static_cast<int64_t>(size);
      } else {
        LLOG(E) << "failed get file size: " << path << ", resson: " << SystemErrorText(errno);
      }
    }
  }
  item->totalBytes = total;
  bool loaded = true;
  LoadPlaylist(*item, &loaded);  // kept without a playlist when it fails
  item->createTime = item->lastAccessTime = NowSeconds();
  // Set before the eviction below, which could otherwise delete the files of the item just added.
  item->locked = true;
  items_.push_back(item);
  RemoveOutdatedItems();
}

void CutscenesCacher::RemoveOutdatedItems() {
  int64_t sum = 0;
  for (const auto& item : items_) sum += item->totalBytes;
  if (sum <= kMaxCacheBytes) return;
  std::vector<std::shared_ptr<CacheItem>> sorted = items_;
  // Least recently used first. Access times are whole seconds, so ties are likely, and the stable
  // sort leaves those in list order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a->lastAccessTime < b->lastAccessTime;
  });
  const int64_t toFree = sum - kMaxCacheBytes;
  int64_t freed = 0;
  // Goes on until enough is freed, passing over locked items. With 50 bytes too many and unlocked
  // items of 80 and 30, oldest first, only the 80 goes. Locked items alone can keep the total
  // above the limit, which is then logged.
  for (auto it = sorted.begin(); it != sorted.end() && freed < toFree;) {
    if ((*it)->locked) {
      ++it;
      continue;
    }
    DeleteItemFiles(*it);
    LLOG(I) << "delete one item, free storage size: " << (*it)->totalBytes;
    freed += (*it)->totalBytes;
    it = sorted.erase(it);
  }
  if (freed < toFree) {
    LLOG(W) << "can't clean cache now, all item are in use, clean hint size: " << kMaxCacheBytes
            << ", current cache size: " << (sum - freed) << ", delta: " << (toFree - freed);
  }
  items_ = std::move(sorted);
}

// Returns the first entry that covers the request, as a new item cut down to the needed groups. On
// false, out is empty and no entry has been changed.
bool CutscenesCacher::LockItem(const std::shared_ptr<const CacheItem>& query,
                               std::shared_ptr<CacheItem>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out->reset();
  const CacheItem& q = *query;
  if (q.timebase.num <= 0 || q.timebase.den <= 0) return false;
  for (const auto& entry : items_) {
    const CacheItem& c = *entry;
    // Both sides must have a playlist or both must lack one. Without playlists the urls are
    // compared in order by their last path part alone, so /a/clip.mp4 matches /b/clip.mp4.
    if (c.playlist) {
      if (!q.playlist || !q.playlist->IsFilenamesEqual(c.playlist)) continue;
    } else {
      if (q.playlist || q.uriGroup.size() != c.uriGroup.size()) continue;
      bool same = true;
      for (size_t i = 0; i < q.uriGroup.size() && same; ++i) {
        same = BaseName(q.uriGroup[i]) == BaseName(c.uriGroup[i]);
      }
      if (!same) continue;
    }
    auto rescale = [&](int64_t t) {
      return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, q.timebase, c.timebase);
    };
    // Times are compared in the entry's own base, as its groups are stored in it: 2,300,000,000 ns
    // becomes 207000 in 1/90000.
    const int64_t start = rescale(q.srcStartTime);
    const int64_t kfEnd = rescale(q.keyframeOnlyEndTime);
    const int64_t end = rescale(q.srcEndTime);
    // With a key-frame-only part on either side, start and end of that part must match exactly,
    // because the frames that were cached depend on them. Otherwise the entry may begin earlier
    // than the request, though not later.
    if (kfEnd > 0 || c.keyframeOnlyEndTime > 0) {
      if (start != c.srcStartTime || kfEnd != c.keyframeOnlyEndTime) continue;
    } else if (start < c.srcStartTime) {
      continue;
    }
    // An entry that reached the end of its source has nothing more to offer, so a request for a
    // later end is measured against the entry's end and passes the next test.
    const int64_t needed = c.eofReached ? c.srcEndTime : end;
    if (needed > c.srcEndTime) continue;
    int64_t viewEnd = start;
    if (c.cacheToKeyframe) {
      if (!c.sampleGroupList.empty()) viewEnd = c.sampleGroupList.back().srcTime;
    } else {
      // An entry not made up to a key frame serves only if it holds one at or after the needed
      // end. With key frames at 0 and 2500 and an entry end of 3000, a request up to 2300 gets a
      // view ending at 2500, while one up to 2600 finds no key frame and moves on to the next
      // entry.
      auto key = std::find_if(
          c.sampleGroupList.begin(), c.sampleGroupList.end(),
          [&](const CacheSampleGroup& g) { return g.srcTime >= needed && g.isKeyframe; });
      if (key == c.sampleGroupList.end()) continue;
      viewEnd = key->srcTime;
    }
    auto result = std::make_shared<CacheItem>();
    result->timebase = c.timebase;
    result->framerate = c.framerate;
    result->rotate = c.rotate;
    result->srcStartTime = start;
    result->uriGroup = q.uriGroup;
    result->cacheToKeyframe = q.cacheToKeyframe;
    result->keyframeOnlyEndTime = q.keyframeOnlyEndTime;
    result->srcEndTime = viewEnd;
    // Picks the groups from start through viewEnd, both included; groups before start stay in the
    // stored entry and are left out of the view.
    auto g = std::find_if(c.sampleGroupList.begin(), c.sampleGroupList.end(),
                          [&](const CacheSampleGroup& x) { return x.srcTime >= start; });
    for (; g != c.sampleGroupList.end() && g->srcTime <= viewEnd; ++g) {
      result->sampleGroupList.push_back(*g);
    }
    // Stamped on the stored entry, not on the copy, because RemoveOutdatedItems reads the access
    // time and the lock there.
    entry->lastAccessTime = NowSeconds();
    entry->locked = true;
    *out = std::move(result);
    return true;
  }
  return false;
}

std::vector<std::string> CutscenesCacher::SimplyfyPathList(const std::vector<std::string>& paths,
                                                           const std::string& cacheFolder) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!cacheFolder.empty() && path.compare(0, cacheFolder.size(), cacheFolder) == 0) {
      // Separators after the folder go too, so /c/cscache/ab with the folder /c/cscache is stored
      // as ab. MakeFullPathList would otherwise take the remaining /ab for an absolute path.
      size_t at = cacheFolder.size();
      while (at < path.size() && IsSeparator(path[at])) ++at;
      out.push_back(path.substr(at));
    } else {
      out.push_back(path);
    }
  }
  return out;
}

std::vector<std::string> CutscenesCacher::MakeFullPathList(const std::vector<std::string>& paths,
                                                           const std::string& cacheFolder) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  const bool windowsFolder =
      cacheFolder.size() >= 3 && cacheFolder[1] == ':' && cacheFolder[2] == '\\';
  for (const std::string& path : paths) {
    // Absolute paths pass through unchanged, so ParseDatabase still has to test the result with
    // IsInsideFolder.
    if (cacheFolder.empty() || IsAbsolute(path)) {
      out.push_back(path);
    } else if (IsSeparator(cacheFolder.back())) {
      out.push_back(cacheFolder + path);
    } else {
      out.push_back(cacheFolder + (windowsFolder ? "\\" : "/") + path);
    }
  }
  return out;
}

bool CutscenesCacher::IsInsideFolder(const std::string& path, const std::string& cacheFolder) {
  if (cacheFolder.empty() || path.compare(0, cacheFolder.size(), cacheFolder) != 0) return false;
  size_t at = cacheFolder.size();
  // The character after the prefix must be a separator, or /c/cscache2/x would pass for a file in
  // /c/cscache.
  if (!IsSeparator(cacheFolder.back())) {
    if (at >= path.size() || !IsSeparator(path[at])) return false;
    ++at;
  }
  const std::string name = path.substr(at);
  // Only direct children count: what follows the folder must be a plain name, so sub/x and the dot
  // names are refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace vlm
