// The cutscene cache database: the file's layout and its reading back, the scan of the folder,
// eviction by access time, the lookup rules, path lists, a failed write, and damaged or hostile
// databases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cache/CutscenesCacher.h"
#include "iosource/test/media_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using nlohmann::json;
using test::LogCapture;
namespace fs = std::filesystem;

// Binary mode keeps every byte, so comparing two results compares the files exactly. A file that
// can't be opened gives an empty string and no error, which is why the failed-write test asserts
// that its first reading isn't empty.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file and creates it if needed, but not its folder: with the folder absent the
// write fails silently. Call MakeFolder or construct a cacher first.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void MakeFile(const std::string& path, size_t size) { WriteText(path, std::string(size, 'x')); }

// A cache directory of its own; the folder "cscache" is made on demand.
struct CacheDir {
  vlm_test::TempDir dir{"cutscene_db"};
  std::string Folder() const { return dir.File("cscache"); }
  std::string File(const std::string& name) const { return Folder() + "/" + name; }
  std::string Database() const { return File("database.json"); }
  void MakeFolder() const { fs::create_directories(Folder()); }
  // Makes the folder first, since WriteText can't. The indent of 1 matches what SyncWrite
  // produces, so a planted database looks like a real one.
  void WriteDatabase(const json& root) const {
    MakeFolder();
    WriteText(Database(), root.dump(1));
  }
};

// An entry object as the database holds it, every key present.
json EntryJson(const std::string& uri, int64_t start, int64_t end,
               const std::vector<std::string>& names, int64_t lastAccess = 0,
               int64_t totalBytes = 0) {
  json groups = json::array();
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name becomes a group of its own, 10 ticks after the previous one, and only the first is
    // a key frame. Three names from start 0 give times 0, 10 and 20.
    groups.push_back({{"srcTime", start + static_cast<int64_t>(i) * 10},
                      {"isKeyframe", i == 0},
                      {"segmentIndex", 0},
                      {"segmentSrcTimeMs", 0.0},
                      {"pathList", {names[i]}}});
  }
  // totalBytes is stored as passed and never measured, so an entry can claim hundreds of megabytes
  // while its file holds one byte. The eviction test depends on that.
  return {{"uriGroup", {uri}},
          {"srcStartTime", start},
          {"srcEndTime", end},
          {"cacheToKeyframe", true},
          {"keyframeOnlyEndTime", 0},
          {"timebaseNum", 1},
          {"timebaseDen", 1000},
          {"framerateNum", 30},
          {"framerateDen", 1},
          {"rotate", 0.0},
          {"eofReached", false},
          {"createTime", 1},
          {"lastAccessTime", lastAccess},
          {"totalBytes", totalBytes},
          {"sampleGroupList", groups}};
}

// Wraps the entries in the two top-level keys, with the version the cacher expects, so a test that
// wants a mismatch has to build or alter its own root.
json Database(const std::vector<json>& entries) { return {{"version", 15}, {"items", entries}}; }

// Builds an entry in memory for AddItem, or a query for LockItem when the path list is empty.
// Times are in 1/1000, and the end is 10 ticks per path after the start: two paths from 0 end at
// 20, and no paths leave end equal to start.
std::shared_ptr<CacheItem> NewEntry(const std::string& uri, const std::vector<std::string>& paths,
                                    int64_t start = 0) {
  auto item = std::make_shared<CacheItem>();
  item->uriGroup = {uri};
  item->srcStartTime = start;
  item->srcEndTime = start + 10 * static_cast<int64_t>(paths.size());
  item->cacheToKeyframe = true;
  item->timebase = {1, 1000};
  for (size_t i = 0; i < paths.size(); ++i) {
    CacheSampleGroup g;
    g.srcTime = start + static_cast<int64_t>(i) * 10;
    g.isKeyframe = i == 0;
    g.segmentIndex = 0;
    g.segmentSrcTimeMs = 0;
    g.pathList = {paths[i]};
    item->sampleGroupList.push_back(g);
  }
  return item;
}

// Checks the written text itself as well as the parsed values, because the layout is part of the
// contract. Changing the indent, the key order or the number formatting breaks this test even if
// the data still loads.
TEST(CutscenesCacherFile, LayoutVersionKeyOrderIndentAndBareNames) {
  CacheDir cd;
  // The cacher is given the parent directory and works in "cscache" below it. Its constructor must
  // create that folder, as the MakeFile calls that follow don't.
  CutscenesCacher cacher(cd.dir.path());
  EXPECT_EQ(cd.Folder(), cacher.GetCacheFileDiretory());
  EXPECT_FALSE(kerfa::IsFile(cd.Database())) << "only SyncWrite writes the database";
  MakeFile(cd.File("f1"), 100);
  MakeFile(cd.File("f2"), 23);
  auto item = NewEntry("/videos/clip.mp4", {cd.File("f1"), cd.File("f2")});
  item->rotate = 90;
  cacher.AddItem(item);
  // AddItem fills in the object it was handed: the size measured from the files, 100 + 23 = 123,
  // then the lock and both times, which start out equal.
  EXPECT_EQ(123, item->totalBytes);
  EXPECT_TRUE(item->locked);
  EXPECT_GT(item->createTime, 0);
  EXPECT_EQ(item->createTime, item->lastAccessTime);
  cacher.SyncWrite();
  const std::string text = ReadText(cd.Database());
  // The JSON library keeps object keys sorted, so parsing and dumping again reproduces the text
  // only if it was already sorted and indented by one space.
  EXPECT_EQ(text, json::parse(text).dump(1)) << "one space per level, keys in ascending order";
  EXPECT_EQ(0u, text.find("{\n \"items\": [\n  {\n   \"cacheToKeyframe\": true,\n"));
  // The path is stored without its folder, which lets the cacher rebuild full paths from wherever
  // the folder is at load time.
  EXPECT_NE(std::string::npos, text.find("\"pathList\": [\n      \"f1\"\n     ]"));
  // Floating-point fields keep their decimal point even for whole values: the 90 set above must
  // appear as 90.0, not 90.
  EXPECT_NE(std::string::npos, text.find("\"rotate\": 90.0,"));
  EXPECT_NE(std::string::npos, text.find("\"segmentSrcTimeMs\": 0.0,"));
  EXPECT_NE(std::string::npos, text.find("\n \"version\": 15\n}"));
  const json root = json::parse(text);
  const json& entry = root["items"][0];
  for (const char* key :
       {"uriGroup", "srcStartTime", "srcEndTime", "cacheToKeyframe", "keyframeOnlyEndTime",
        "timebaseNum", "timebaseDen", "framerateNum", "framerateDen", "rotate", "eofReached",
        "createTime", "lastAccessTime", "totalBytes", "sampleGroupList"}) {
    EXPECT_TRUE(entry.contains(key)) << key;
  }
  // With the loop above this pins the exact key set: all 15 present and nothing extra. The lock
  // state is therefore not stored, and a reloaded entry starts unlocked.
  EXPECT_EQ(15u, entry.size());

  // A new start reads it back with full paths, unlocked.
  CutscenesCacher again(cd.dir.path());
  auto items = again.Items();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(cd.File("f2"), items[0]->sampleGroupList[1].pathList[0]);
  EXPECT_FALSE(items[0]->locked);
  EXPECT_EQ(123, items[0]->totalBytes);
  EXPECT_EQ(90.0, items[0]->rotate);
  EXPECT_EQ(AVRational({1, 1000}).den, items[0]->timebase.den);
}

// Two kinds of start-up: a missing database or another version empties the folder, while a
// readable database of version 15 stays and only its unreferenced files go. Newer versions are
// refused just like older ones.
TEST(CutscenesCacherFile, StartUpOutcomes) {
  struct Case {
    const char* name;
    json database;  // null: no database file
    bool folderEmptied;
    size_t items;
    const char* log;
  };
  const Case cases[] = {
      {"no database", nullptr, true, 0, "clean all cache"},
      {"version 14",
       {{"version", 14}, {"items", json::array()}},
       true,
       0,
       "cache version not match, expect: 15, current: 14"},
      {"version 16",
       {{"version", 16}},
       true,
       0,
       "cache version not match, expect: 15, current: 16"},
      {"no items", {{"version", 15}}, false, 0, "[Deserialize] in ["},
      {"one entry", Database({EntryJson("/a/clip.mp4", 0, 10, {"kept"})}), false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheDir cd;
    // The folder is made here because the first row writes no database, and the file "kept" still
    // needs somewhere to go.
    cd.MakeFolder();
    if (!c.database.is_null()) cd.WriteDatabase(c.database);
    MakeFile(cd.File("kept"), 5);
    LogCapture log;
    CutscenesCacher cacher(cd.dir.path());
    const std::string text = log.Stop();
    EXPECT_NE(std::string::npos, text.find(c.log)) << text;
    EXPECT_EQ(c.items, cacher.Items().size());
    // The file survives only if an entry names it. In the "no items" row the folder isn't emptied,
    // yet "kept" still goes because nothing refers to it.
    EXPECT_EQ(!c.folderEmptied && c.items > 0, kerfa::IsFile(cd.File("kept")));
    EXPECT_TRUE(kerfa::IsDirectory(cd.Folder()));
    // After the folder is emptied no new database appears at once; the next SyncWrite has to
    // create it.
    EXPECT_EQ(!c.folderEmptied, kerfa::IsFile(cd.Database()));
  }
}

// Only these two keys are shown to be optional. A missing uriGroup or pathList discards the whole
// database instead, as the DamagedDatabases cases show.
TEST(CutscenesCacherFile, OptionalKeysKeepTheirDefaults) {
  CacheDir cd;
  json entry = EntryJson("/a/clip.mp4", 0, 10, {"f"});
  entry.erase("keyframeOnlyEndTime");
  entry.erase("eofReached");
  cd.WriteDatabase(Database({entry}));
  MakeFile(cd.File("f"), 1);
  CutscenesCacher cacher(cd.dir.path());
  ASSERT_EQ(1u, cacher.Items().size());
  EXPECT_EQ(0, cacher.Items()[0]->keyframeOnlyEndTime);
  EXPECT_FALSE(cacher.Items()[0]->eofReached);
}

TEST(CutscenesCacherFile, ScanDeletesUntrackedFilesAndDropsEntriesWithMissingFiles) {
  CacheDir cd;
  // Two entries with two files each, so that one can lose a file while the other stays complete
  // and proves that the damage doesn't spread.
  cd.WriteDatabase(Database({EntryJson("/a/one.mp4", 0, 10, {"a1", "a2"}),
                             EntryJson("/a/two.mp4", 0, 10, {"b1", "b2"})}));
  MakeFile(cd.File("a1"), 1);
  MakeFile(cd.File("a2"), 1);
  MakeFile(cd.File("b1"), 1);  // b2 is missing
  MakeFile(cd.File("x.temp"), 1);
  fs::create_directories(cd.File("sub"));
  MakeFile(cd.File("sub/inner"), 1);
  LogCapture log;
  CutscenesCacher cacher(cd.dir.path());
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos, text.find("delete untracked cache file: " + cd.File("x.temp")));
  EXPECT_NE(std::string::npos, text.find("bad cache file: " + cd.File("b2")));
  EXPECT_FALSE(kerfa::IsFile(cd.File("x.temp")));
  EXPECT_FALSE(kerfa::IsFile(cd.File("b1"))) << "the broken entry's files go with it";
  EXPECT_TRUE(kerfa::IsFile(cd.File("a1")));
  EXPECT_TRUE(kerfa::IsFile(cd.File("sub/inner"))) << "sub-folders are left alone";
  // The database sits in the scanned folder and no entry lists it, so the scan has to spare it
  // explicitly.
  EXPECT_TRUE(kerfa::IsFile(cd.Database()));
  ASSERT_EQ(1u, cacher.Items().size());
  EXPECT_EQ("/a/one.mp4", cacher.Items()[0]->uriGroup[0]);
}

// Totals come from the database; the new entry's files are measured.
struct EvictionCase {
  // A null log means that no deletion may be reported. A non-null one must occur in the captured
  // text.
  const char* name;
  int64_t newBytes;
  bool lockBoth;
  std::vector<std::string> remaining;  // uri base names, in list order
  const char* log;
};

TEST(CutscenesCacherEviction, ByAccessTimeSparingLockedEntries) {
  // The two recorded totals add up to 524287000 and the limit is 524288000. A new file of 1000
  // bytes lands exactly on the limit and evicts nothing; 1001 bytes goes one over, and the older
  // entry's 300000000 are released.
  constexpr int64_t kOld = 300000000;
  constexpr int64_t kMid = 224287000;  // with kOld: 1000 bytes below the limit
  const EvictionCase cases[] = {
      {"exactly at the limit", 1000, false, {"old.mp4", "mid.mp4", "new.mp4"}, nullptr},
      {"one byte more",
       1001,
       false,
       {"mid.mp4", "new.mp4"},
       "delete one item, free storage size: 300000000"},
      {"every entry locked",
       1001,
       true,
       {"old.mp4", "mid.mp4", "new.mp4"},
       "can't clean cache now, all item are in use, clean hint size: 524288000, current cache "
       "size: 524288001, delta: 1"},
  };
  for (const EvictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CacheDir cd;
    // Listed newest first: eviction goes by access time, not by place.
    cd.WriteDatabase(Database({EntryJson("/v/mid.mp4", 0, 10, {"m1"}, 200, kMid),
                               EntryJson("/v/old.mp4", 0, 10, {"o1"}, 100, kOld)}));
    // Each planted entry needs its file on disk, or the start-up scan drops it before eviction is
    // tried. One byte is enough because the recorded total is what counts.
    MakeFile(cd.File("m1"), 1);
    MakeFile(cd.File("o1"), 1);
    CutscenesCacher cacher(cd.dir.path());
    // Made after the cacher is constructed: the start-up scan would delete it as untracked, since
    // no entry names it yet.
    MakeFile(cd.File("n1"), static_cast<size_t>(c.newBytes));
    ASSERT_EQ(2u, cacher.Items().size());
    if (c.lockBoth) {
      // A query from 0 to 0 falls inside both planted entries, so LockItem finds and locks each in
      // turn. The view is gone after each pass but the entry stays locked, which is what the
      // "every entry locked" row needs.
      for (const char* uri : {"/v/mid.mp4", "/v/old.mp4"}) {
        auto query = NewEntry(uri, {});
        query->srcEndTime = 0;
        std::shared_ptr<CacheItem> view;
        ASSERT_TRUE(cacher.LockItem(query, &view)) << uri;
      }
    }
    LogCapture log;
    cacher.AddItem(NewEntry("/v/new.mp4", {cd.File("n1")}));
    const std::string text = log.Stop();
    if (c.log) {
      EXPECT_NE(std::string::npos, text.find(c.log)) << text;
    } else {
      EXPECT_EQ(std::string::npos, text.find("delete one item")) << text;
    }
    std::vector<std::string> names;
    for (const auto& item : cacher.Items()) names.push_back(kerfa::GetBaseName(item->uriGroup[0]));
    // Two names left means one eviction, and then both the order and the removal of the file are
    // compared. With three left, the count and the surviving file show that nothing was evicted.
    if (c.remaining.size() == 2) {
      EXPECT_EQ(c.remaining, names);
      EXPECT_FALSE(kerfa::IsFile(cd.File("o1")));
    } else {
      EXPECT_EQ(3u, names.size());
      EXPECT_TRUE(kerfa::IsFile(cd.File("o1")));
    }
    // The entry being added is never the one sacrificed, whichever row runs.
    EXPECT_TRUE(kerfa::IsFile(cd.File("n1")));
  }
}

// One cached entry in 1/1000: groups every 10 ticks from 100 to 200, key frames at 100, 150, 200.
std::shared_ptr<CacheItem> CachedEntry(bool cacheToKeyframe, bool eof, int64_t kfEnd = 0) {
  // The uri has a folder that no query uses, so a match can come only from the base name, and the
  // view's uri shows which side it was taken from.
  auto item = std::make_shared<CacheItem>();
  item->uriGroup = {"/other/place/clip.mp4"};
  item->timebase = {1, 1000};
  item->framerate = {30, 1};
  item->rotate = 180;
  item->srcStartTime = 100;
  item->srcEndTime = 200;
  item->cacheToKeyframe = cacheToKeyframe;
  item->eofReached = eof;
  item->keyframeOnlyEndTime = kfEnd;
  // The bound is inclusive, which gives 11 groups. Counts in the lookup table follow from this: a
  // view from 125 to 200 holds 130 to 200, 8 groups, and one from 100 to 150 holds 6.
  for (int64_t t = 100; t <= 200; t += 10) {
    CacheSampleGroup g;
    g.srcTime = t;
    g.isKeyframe = t % 50 == 0;
    g.pathList = {"/x/" + std::to_string(t)};
    item->sampleGroupList.push_back(g);
  }
  return item;
}

// The entry must cover the query's start, and its end too unless it reached the end of the source.
// An entry already extended to a key frame is given whole up to its end, so a query to 150 yields
// 200; otherwise the view stops at the next key frame, so 130 yields 150 and 160 yields 200.
TEST(CutscenesCacherLookup, SourceStartEndAndViewRules) {
  struct Case {
    const char* name;
    bool c2k;  // cached entry extended to a key frame
    bool eof;
    // A non-zero value makes matching strict: the query's own key-frame-only end and its start
    // must both equal the entry's. Start 110 then fails, although a later start such as 125 is
    // accepted when the value is 0.
    int64_t entryKfEnd;  // entry's key-frame-only end, 1/1000
    std::string uri;
    int64_t startMs, endMs, kfEndMs;  // query
    int64_t viewStart, viewEnd;       // expected (1/1000); viewEnd < 0: no match
    size_t groups;
  };
  const Case cases[] = {
      {"base names match across folders", true, false, 0, "/a/b/clip.mp4", 100, 150, 0, 100, 200,
       11},
      {"another base name", true, false, 0, "/a/b/other.mp4", 100, 150, 0, 0, -1, 0},
      {"start before the entry", true, false, 0, "/a/clip.mp4", 90, 150, 0, 0, -1, 0},
      {"later start", true, false, 0, "/a/clip.mp4", 125, 150, 0, 125, 200, 8},
      {"end beyond the entry", true, false, 0, "/a/clip.mp4", 100, 201, 0, 0, -1, 0},
      {"end beyond, entry reached the end", true, true, 0, "/a/clip.mp4", 100, 900, 0, 100, 200,
       11},
      {"view to the next key frame", false, false, 0, "/a/clip.mp4", 100, 160, 0, 100, 200, 11},
      {"view to a key frame inside", false, false, 0, "/a/clip.mp4", 100, 130, 0, 100, 150, 6},
      {"key-frame-only end must equal", true, false, 120, "/a/clip.mp4", 100, 150, 120, 100, 200,
       11},
      {"key-frame-only end differs", true, false, 120, "/a/clip.mp4", 100, 150, 130, 0, -1, 0},
      {"key-frame-only start must equal", true, false, 120, "/a/clip.mp4", 110, 150, 120, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheDir cd;
    CutscenesCacher cacher(cd.dir.path());
    {
      // Registered without files: the lookup never reads them.
      LogCapture quiet;
      cacher.AddItem(CachedEntry(c.c2k, c.eof, c.entryKfEnd));
    }
    auto query = std::make_shared<CacheItem>();
    query->uriGroup = {c.uri};
    // The query counts in nanoseconds and the entry in milliseconds, so the lookup must convert
    // before comparing: 125 ms is 125000000 here and 125 in the entry.
    query->timebase = {1, 1000000000};
    query->srcStartTime = c.startMs * 1000000;
    query->srcEndTime = c.endMs * 1000000;
    query->keyframeOnlyEndTime = c.kfEndMs * 1000000;
    query->cacheToKeyframe = true;
    // Starts out non-null so that a miss has to clear it; with a null start the check below would
    // pass even if LockItem left the pointer alone.
    std::shared_ptr<CacheItem> view = std::make_shared<CacheItem>();
    const bool matched = cacher.LockItem(query, &view);
    EXPECT_EQ(c.viewEnd >= 0, matched);
    if (!matched) {
      EXPECT_EQ(nullptr, view);
      continue;
    }
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(c.viewStart, view->srcStartTime);
    EXPECT_EQ(c.viewEnd, view->srcEndTime);
    EXPECT_EQ(c.groups, view->sampleGroupList.size());
    // The view carries the uri that was asked for, not the entry's own, so the caller sees its own
    // path.
    EXPECT_EQ(c.uri, view->uriGroup[0]);
    // This field is the exception to the view's 1/1000 base: a key-frame-only end of 120 ms stays
    // 120000000 while the start and end are 100 and 200.
    EXPECT_EQ(query->keyframeOnlyEndTime, view->keyframeOnlyEndTime) << "kept in the query's base";
    EXPECT_EQ(1000, view->timebase.den);
    EXPECT_EQ(180, view->rotate);
    // The lock belongs to the cached entry and isn't copied into the view. The end-of-source flag
    // is dropped as well, even in the row whose entry has it set.
    EXPECT_FALSE(view->locked);
    EXPECT_FALSE(view->eofReached);
  }
}

TEST(CutscenesCacherPaths, SimplifyAndMakeFull) {
  struct Case {
    const char* folder;
    const char* stored;
    const char* full;
  };
  // A stored name that is already absolute is kept, whether it begins with a slash or with a drive
  // letter and either kind of slash. Otherwise it is joined to the folder with the folder's own
  // separator, which isn't doubled if already there; an empty folder adds nothing.
  const Case full[] = {
      {"/c/cscache", "f", "/c/cscache/f"},
      {"/c/cscache/", "f", "/c/cscache/f"},
      {"/c/cscache", "/elsewhere/f", "/elsewhere/f"},
      {"/c/cscache", "C:\\x\\f", "C:\\x\\f"},
      {"/c/cscache", "C:/x/f", "C:/x/f"},
      {"C:\\cache\\cscache", "f", "C:\\cache\\cscache\\f"},
      {"C:\\cache\\cscache\\", "f", "C:\\cache\\cscache\\f"},
      {"C:/cache/cscache", "f", "C:/cache/cscache/f"},
      {"", "f", "f"},
  };
  for (const Case& c : full) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.stored);
    EXPECT_EQ(std::vector<std::string>{c.full},
              CutscenesCacher::MakeFullPathList({c.stored}, c.folder));
  }
  // In these rows "stored" is the full path going in and "full" the result expected. The folder is
  // removed with every separator after it, mixed kinds included. The comparison is case-sensitive,
  // and a path elsewhere stays whole so it can still be found.
  const Case simple[] = {
      {"/c/cscache", "/c/cscache/f", "f"},
      {"/c/cscache", "/c/cscache//\\f", "f"},
      {"/c/cscache", "/d/cscache/f", "/d/cscache/f"},
      {"/c/cscache", "/C/cscache/f", "/C/cscache/f"},
      {"C:\\c", "C:\\c\\f", "f"},
  };
  for (const Case& c : simple) {
    SCOPED_TRACE(std::string(c.folder) + " - " + c.stored);
    EXPECT_EQ(std::vector<std::string>{c.full},
              CutscenesCacher::SimplyfyPathList({c.stored}, c.folder));
  }
  // The two functions undo each other for a mixed list, keeping the order and leaving the outside
  // path as it was.
  const std::vector<std::string> many = {"/c/cscache/a", "/elsewhere/b", "/c/cscache/c"};
  EXPECT_EQ(many, CutscenesCacher::MakeFullPathList(
                      CutscenesCacher::SimplyfyPathList(many, "/c/cscache"), "/c/cscache"));
  struct Inside {
    const char* path;
    bool inside;
  };
  // Only a plain file name directly below the folder counts as inside. Sub-folders, parent steps
  // and the folder itself are refused, and so is "/c/cscachef", which a bare prefix comparison
  // would accept.
  for (const Inside& c : {Inside{"/c/cscache/f", true}, Inside{"/c/cscache/../f", false},
                          Inside{"/c/cscache/a/f", false}, Inside{"/c/cscachef", false},
                          Inside{"/c/cscache/", false}, Inside{"/c/cscache", false},
                          Inside{"/etc/passwd", false}, Inside{"/c/cscache/..", false}}) {
    EXPECT_EQ(c.inside, CutscenesCacher::IsInsideFolder(c.path, "/c/cscache")) << c.path;
  }
}

TEST(CutscenesCacherFile, FailedWriteLeavesTheOldFileByteForByte) {
  CacheDir cd;
  CutscenesCacher cacher(cd.dir.path());
  MakeFile(cd.File("f1"), 3);
  cacher.AddItem(NewEntry("/v/a.mp4", {cd.File("f1")}));
  cacher.SyncWrite();
  const std::string before = ReadText(cd.Database());
  ASSERT_FALSE(before.empty());
  // A directory with the temporary file's name blocks the write at its first step. The old
  // database survives because SyncWrite fills a temporary file and replaces the real one only
  // after success.
  fs::create_directories(cd.Database() + ".temp");
  MakeFile(cd.File("f2"), 3);
  cacher.AddItem(NewEntry("/v/b.mp4", {cd.File("f2")}));
  LogCapture log;
  cacher.SyncWrite();
  EXPECT_NE(std::string::npos, log.Stop().find("failed write database file: " + cd.Database()));
  EXPECT_EQ(before, ReadText(cd.Database()));
  // With the obstacle gone, the same cacher must write both entries: the failed attempt may not
  // have lost the second one. No temporary file may remain after success.
  fs::remove(cd.Database() + ".temp");
  cacher.SyncWrite();
  EXPECT_NE(before, ReadText(cd.Database()));
  EXPECT_FALSE(fs::exists(cd.Database() + ".temp"));
}

// File names need not be UTF-8; the database is still written and read.
TEST(CutscenesCacherFile, NonUtf8NamesDoNotStopTheWrite) {
  CacheDir cd;
  CutscenesCacher cacher(cd.dir.path());
  MakeFile(cd.File("f1"), 3);
  // These two bytes can't occur in UTF-8, and the JSON library's dump throws on them by default,
  // so the writer has to handle them otherwise. Only the entry count is checked after reloading,
  // not that the name returns unchanged.
  cacher.AddItem(NewEntry("/v/\xff\xfe.mp4", {cd.File("f1")}));
  cacher.SyncWrite();
  CutscenesCacher again(cd.dir.path());
  EXPECT_EQ(1u, again.Items().size());
}

// Damaged and hostile databases: the outcome at start-up, and never a file outside the folder
// read or deleted.
TEST(CutscenesCacherFile, DamagedDatabases) {
  const std::string good = Database({EntryJson("/v/a.mp4", 0, 10, {"g1"})}).dump(1);
  // Works on a fresh two-entry root each time. Most changes touch the first entry only, so the
  // second shows whether the damage cost one entry or the whole database.
  auto with = [](const std::function<void(json&)>& change) {
    json root =
        Database({EntryJson("/v/a.mp4", 0, 10, {"g1"}), EntryJson("/v/b.mp4", 0, 10, {"g2"})});
    change(root);
    return root.dump(1);
  };
  // 100000 arrays inside one another, valid as JSON, to catch any handling that uses stack for
  // each level.
  std::string deep = "{\"version\":15,\"items\":[";
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  deep += "]}";
  struct Case {
    const char* name;
    std::string text;
    int items;  // -1: discarded as a whole (the folder emptied)
  };
  // Broken structure, wrong types and numbers out of range discard everything; an unusable path or
  // time base drops only its entry. The range rows catch silent wrapping: 4294967296 cut to 32
  // bits would become 0, and 18446744073709551615 read as signed 64-bit would become -1. A
  // fractional time is merely truncated, so both entries stay.
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), -1},
      {"empty", "", -1},
      {"not json", "\x01\x02 binary", -1},
      {"top level array", "[15]", -1},
      {"version as text", with([](json& r) { r["version"] = "15"; }), -1},
      {"version missing", with([](json& r) { r.erase("version"); }), -1},
      {"items an object", with([](json& r) {
         r["items"] = {{"a", 1}};
       }),
       -1},
      {"srcStartTime as text", with([](json& r) { r["items"][0]["srcStartTime"] = "0"; }), -1},
      {"boolean as number", with([](json& r) { r["items"][0]["cacheToKeyframe"] = 1; }), -1},
      {"uriGroup missing", with([](json& r) { r["items"][1].erase("uriGroup"); }), -1},
      {"pathList missing",
       with([](json& r) { r["items"][0]["sampleGroupList"][0].erase("pathList"); }), -1},
      {"path not a string",
       with([](json& r) { r["items"][0]["sampleGroupList"][0]["pathList"] = {7}; }), -1},
      {"huge srcTime",
       with([](json& r) { r["items"][0]["sampleGroupList"][0]["srcTime"] = 1e300; }), -1},
      {"huge unsigned",
       with([](json& r) { r["items"][0]["totalBytes"] = 18446744073709551615ull; }), -1},
      {"int32 overflow", with([](json& r) { r["items"][0]["timebaseDen"] = 4294967296ll; }), -1},
      {"number overflow in the text", "{\"version\":15,\"items\":[{\"srcStartTime\":1e999}]}", -1},
      {"deep nesting", deep, -1},
      {"float times truncated", with([](json& r) { r["items"][0]["srcStartTime"] = 1.9; }), 2},
      {"absolute path",
       with([](json& r) { r["items"][0]["sampleGroupList"][0]["pathList"] = {"VICTIM"}; }), 1},
      {"parent path",
       with([](json& r) { r["items"][0]["sampleGroupList"][0]["pathList"] = {"../victim"}; }), 1},
      {"path in a sub-folder", with([](json& r) {
         // Begins like a path into a sub-folder but normalises to the parent of the cache folder,
         // where the victim file lies. A check of the first component alone would let it through.
         r["items"][0]["sampleGroupList"][0]["pathList"] = {"sub/../../victim"};
       }),
       1},
      {"zero time base", with([](json& r) { r["items"][0]["timebaseDen"] = 0; }), 1},
      {"negative time base", with([](json& r) { r["items"][0]["timebaseNum"] = -1; }), 1},
  };
  // When this variable is set, the small databases are also saved to that directory, one JSON file
  // per case. The deeply nested text exceeds the 4096-byte bound and is left out.
  const char* seedDir = std::getenv("CUTSCENE_DATABASE_SEED_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheDir cd;
    cd.MakeFolder();
    // Placed beside the cache folder, so "../victim" from inside it leads exactly here.
    const std::string victim = cd.dir.File("victim");
    MakeFile(victim, 4);
    std::string text = c.text;
    // The cases are built before the temporary directory exists, so the absolute path is a marker
    // until this point, where the real one is put in.
    const std::string marker = "VICTIM";
    if (size_t at = text.find(marker); at != std::string::npos)
      text.replace(at, marker.size(), victim);
    WriteText(cd.Database(), text);
    if (seedDir != nullptr && c.text.size() < 4096) {
      std::string name = c.name;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      WriteText(std::string(seedDir) + "/" + name + ".json", text);
    }
    // Both files exist, so no entry can be dropped for a missing file and the outcome depends on
    // the damage alone.
    MakeFile(cd.File("g1"), 1);
    MakeFile(cd.File("g2"), 1);
    LogCapture log;
    CutscenesCacher cacher(cd.dir.path());
    log.Stop();
    EXPECT_TRUE(kerfa::IsFile(victim)) << "a file outside the cache folder is never deleted";
    if (c.items < 0) {
      EXPECT_TRUE(cacher.Items().empty());
      EXPECT_FALSE(kerfa::IsFile(cd.File("g2"))) << "the folder is emptied";
      continue;
    }
    ASSERT_EQ(static_cast<size_t>(c.items), cacher.Items().size());
    EXPECT_TRUE(kerfa::IsFile(cd.File("g2")));
    if (c.items == 1) {
      // Checking which entry is left matters as much as the count: the undamaged one must survive,
      // not the altered one.
      EXPECT_EQ("/v/b.mp4", cacher.Items()[0]->uriGroup[0]);
      EXPECT_FALSE(kerfa::IsFile(cd.File("g1"))) << "the dropped entry's file is untracked";
    }
  }
}

TEST(CutscenesCacherRegistry, OnePerDirectoryStringReplacedWhenTheDatabaseGoes) {
  CacheDir cd;
  CutscenesCacher* first = CutscenesCacher::Instance(cd.dir.path());
  EXPECT_EQ(cd.Folder(), first->GetCacheFileDiretory());
  // Instance returns the same cacher only while its database file exists, so one has to be written
  // before the next call can be compared.
  first->SyncWrite();
  EXPECT_EQ(first, CutscenesCacher::Instance(cd.dir.path()));
  // A trailing slash names the same directory but is another key, so two cachers can then work on
  // one folder.
  EXPECT_NE(first, CutscenesCacher::Instance(cd.dir.path() + "/")) << "keyed by the string";
  fs::remove(cd.Database());
  LogCapture log;
  CutscenesCacher* second = CutscenesCacher::Instance(cd.dir.path());
  EXPECT_NE(std::string::npos, log.Stop().find("cache may cleared by app, create new cacher"));
  EXPECT_NE(first, second);
  // Callers may still hold the old pointer after it is replaced, so the registry must not delete
  // it.
  EXPECT_EQ(cd.Folder(), first->GetCacheFileDiretory()) << "the old cacher stays valid";

  // The empty string: the working directory.
  vlm_test::TempDir cwd("cutscene_cwd");
  // The working directory belongs to the whole process, so it is restored before the checks run
  // and before the temporary directory is removed.
  const std::string old = fs::current_path().string();
  fs::current_path(cwd.path());
  CutscenesCacher* here = CutscenesCacher::Instance("");
  const std::string folder = here->GetCacheFileDiretory();
  fs::current_path(old);
  // The expected path is resolved first because the temporary directory may be reached through a
  // symbolic link. The folder must be absolute, as the next check runs after the working directory
  // has changed back.
  EXPECT_EQ(fs::canonical(cwd.path()).string() + "/cscache", folder);
  EXPECT_TRUE(kerfa::IsDirectory(folder));
}

// Several clip readers prepare at once: lookups, additions and writes on one cacher.
TEST(CutscenesCacherThreads, ConcurrentLookupsAdditionsAndWrites) {
  CacheDir cd;
  CutscenesCacher* cacher = CutscenesCacher::Instance(cd.dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. It also goes into each name, so no two threads ever ask for the same clip.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        // The file must exist before AddItem measures it. Creating it beside a running cacher is
        // possible because the scan for untracked files happens at construction.
        MakeFile(cd.File(name), 10);
        auto query = NewEntry("/v/" + name + ".mp4", {});
        query->srcEndTime = 0;
        std::shared_ptr<CacheItem> view;
        // The names are unique, so this lookup has to miss, and the one after the addition has to
        // hit whatever the other threads are doing.
        if (!cacher->LockItem(query, &view)) {
          cacher->AddItem(NewEntry("/v/" + name + ".mp4", {cd.File(name)}));
          cacher->SyncWrite();
        }
        EXPECT_TRUE(cacher->LockItem(query, &view));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 20 clips, with none lost to a race and none evicted, since 80 files of 10
  // bytes are far below the limit.
  EXPECT_EQ(80u, cacher->Items().size());
  CutscenesCacher again(cd.dir.path());
  // Each thread writes after its own additions, so the file left at the end must hold all 80. An
  // older snapshot that overwrote a newer one would show up here as a smaller count.
  EXPECT_EQ(80u, again.Items().size());
}

}  // namespace
}  // namespace vlm
