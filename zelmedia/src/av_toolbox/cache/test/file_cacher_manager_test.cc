/*
 * Runs the disk cache manager against real folders and checks which files are left and what it
 * logged. Most tests plant database files, build a manager so that its set-up scans the folder, or
 * destroy it so that its clean-up runs, and then look at the disk. Caches added between those two
 * moments are seen only by the later step, so the order of planting, building and resetting
 * decides what a test proves. A cacher still held by the test counts as in use and protects its
 * files from both kinds of deletion.
 */
#include "cache/file_cacher_manager.h"

#include <gtest/gtest.h>

#include "cache/test/cache_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using test::DatabaseFields;
using test::Exists;
using test::LogCapture;
using test::TempDir;
using test::WriteDatabase;

constexpr int64_t kMiB = 1024 * 1024;

// Each test gets a folder of its own and starts in the default category. Managers are made by the
// tests themselves, because files have to be planted before the set-up scan.
class FileCacherManangerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    UseCategory(DiskCacheSetting::kDefaultFileCache);
  }
  // Later paths, planted caches and managers all follow the new folder, while managers built
  // earlier stay as they are. A failed ASSERT in here leaves only this function, so a test body
  // that calls it directly would run on.
  void UseCategory(DiskCacheSetting::Category category) {
    setting_ = DiskCacheSetting(dir_.path(), category);
    ASSERT_TRUE(CreateDiretoryIfNotExist(setting_.cache_dir));
  }
  std::string Path(const std::string& name) const { return setting_.cache_dir + "/" + name; }
  std::string Db(const std::string& url) const { return Path(test::KeyOf(url) + ".json"); }

  // A cache of `size` bytes on disk (as its database says) last used at `access`.
  std::string AddCache(const std::string& url, int64_t size, int64_t access,
                       int64_t created = 0) {
    DatabaseFields f;
    f.url = url;
    // No slice files are made: the manager adds up the sizes the databases claim, so a 600 MiB
    // cache costs the test one small JSON file.
    f.diskSpaceSize = size;
    f.lastAccessTime = access;
    f.createTime = created;
    return WriteDatabase(setting_.cache_dir, f);
  }

  // Returned as a unique_ptr so that a test can pick the moment of the exit clean-up with reset().
  std::unique_ptr<FileCacherMananger> NewManager() {
    return std::make_unique<FileCacherMananger>(setting_);
  }

  TempDir dir_;
  DiskCacheSetting setting_;
};

TEST_F(FileCacherManangerTest, SetUpKeepsOnlyValidCachesAndTheirSlices) {
  DatabaseFields valid;
  valid.url = "http://media.test/valid.mp4";
  // The second block starts at 1048568, the first data byte of slice 1, so the database lists
  // slices 0 and 1 and nothing accounts for slice 7.
  valid.blocks = {{0, 10}, {1048568, 5}};
  const std::string validKey = WriteDatabase(setting_.cache_dir, valid);
  ASSERT_TRUE(test::MakeSparseFile(Path(validKey + "_0"), kSliceFileSize));
  ASSERT_TRUE(test::MakeSparseFile(Path(validKey + "_1"), kSliceFileSize));
  ASSERT_TRUE(test::MakeSparseFile(Path(validKey + "_7"), kSliceFileSize));  // not listed

  DatabaseFields renamed;
  renamed.url = "http://media.test/renamed.mp4";
  renamed.blocks = {{0, 10}};
  const std::string renamedKey = WriteDatabase(setting_.cache_dir, renamed);
  const std::string wrongName = test::KeyOf("http://media.test/other.mp4");
  // The content still hashes to renamedKey while the file is now called wrongName. The database is
  // rejected for that, which leaves the slice files of both keys without an owner, and they have
  // to go too.
  ASSERT_EQ(std::rename(Path(renamedKey + ".json").c_str(), Path(wrongName + ".json").c_str()), 0);
  ASSERT_TRUE(test::MakeSparseFile(Path(renamedKey + "_0"), kSliceFileSize));
  ASSERT_TRUE(test::MakeSparseFile(Path(wrongName + "_0"), kSliceFileSize));

  ASSERT_TRUE(test::MakeSparseFile(Path(test::KeyOf("http://x/lost") + "_0"), kSliceFileSize));
  ASSERT_TRUE(test::WriteBytes(Path("notes.txt"), {1, 2, 3}));
  // The upper-case extension is still tried as a database and fails to load. It is deleted like
  // the other strays, but without the "delete invalid json" line, as the log checks below show.
  ASSERT_TRUE(test::WriteBytes(Path("UPPER.JSON"), {'{', '}'}));
  ASSERT_TRUE(kerfa::CreateDirectory2(Path("subfolder")));

  LogCapture capture;
  auto manager = NewManager();
  const std::string log = capture.Stop();
  std::vector<std::string> left = kerfa::GetFileListInDirectory(setting_.cache_dir);
  // Directory order is not defined. Sorted, '.' (0x2E) comes before '_' (0x5F), so the database
  // precedes its slices.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{validKey + ".json", validKey + "_0", validKey + "_1"}));
  EXPECT_TRUE(kerfa::IsDirectory(Path("subfolder")));
  EXPECT_NE(log.find(" json filename[" + wrongName + ".json] not match with hash: " + renamedKey +
                     ".json"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("delete invalid json: " + Path(wrongName + ".json")), std::string::npos);
  EXPECT_EQ(log.find("delete invalid json: " + Path("UPPER.JSON")), std::string::npos);
  EXPECT_NE(log.find(" load json: UPPER.JSON failed. "), std::string::npos);
  EXPECT_NE(log.find("cache dir: " + setting_.cache_dir + " has 1 caches"), std::string::npos);
  EXPECT_NE(log.find("[setup cache folder:" + setting_.cache_dir + "] in ["), std::string::npos);
}

// The limit is 512 MiB and the three caches claim 600. Access time decides, not size or the order
// of creation: the cache used at 10 goes first, which leaves 300 MiB, so the ones used at 20 and
// 30 stay.
TEST_F(FileCacherManangerTest, SetUpEvictsTheLeastRecentlyUsedCachesOverTheLimit) {
  const std::string a = AddCache("http://media.test/300", 300 * kMiB, 10);
  const std::string b = AddCache("http://media.test/200", 200 * kMiB, 30);
  const std::string c = AddCache("http://media.test/100", 100 * kMiB, 20);
  LogCapture capture;
  auto manager = NewManager();
  const std::string log = capture.Stop();
  EXPECT_FALSE(Exists(Path(a + ".json")));
  EXPECT_TRUE(Exists(Path(b + ".json")));
  EXPECT_TRUE(Exists(Path(c + ".json")));
  EXPECT_NE(log.find(" delete one item, free storage size: 314572800 uri:http://media.test/300"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("can't clean cache now"), std::string::npos);
}

TEST_F(FileCacherManangerTest, TheCleanUpAtExitSkipsCachesInUse) {
  const std::string b = AddCache("http://media.test/200", 200 * kMiB, 30);
  const std::string c = AddCache("http://media.test/100", 100 * kMiB, 20);
  auto manager = NewManager();
  // Added after the set-up, which saw only 300 MiB and had nothing to evict. The total is now 600
  // MiB, and the cache with the oldest access time on disk is the one held below.
  const std::string a = AddCache("http://media.test/300", 300 * kMiB, 10);
  auto inUse = manager->GetCache("http://media.test/300");
  ASSERT_NE(inUse, nullptr);
  LogCapture capture;
  manager.reset();
  const std::string log = capture.Stop();
  EXPECT_TRUE(Exists(Path(a + ".json")));
  EXPECT_TRUE(Exists(Path(b + ".json")));
  // With the 300 MiB cache skipped, the next oldest goes. 600 - 100 = 500 MiB is under the limit,
  // so the 200 MiB cache survives and no warning is logged.
  EXPECT_FALSE(Exists(Path(c + ".json")));
  EXPECT_EQ(log.find("can't clean cache now"), std::string::npos) << log;
}

// The only cache is held, so nothing can be freed: 629145600 - 536870912 = 92274688 bytes stay
// over the limit, and the clean-up reports that instead of deleting a cache in use.
TEST_F(FileCacherManangerTest, WarnsWhenEverythingOverTheLimitIsInUse) {
  auto manager = NewManager();
  const std::string key = AddCache("http://media.test/600", 600 * kMiB, 10);
  auto inUse = manager->GetCache("http://media.test/600");
  ASSERT_NE(inUse, nullptr);
  LogCapture capture;
  manager.reset();
  EXPECT_NE(capture.Stop().find(" can't clean cache now, all item are in use, clean hint size: "
                                "536870912, current cache size: 629145600, delta: 92274688"),
            std::string::npos)
      << capture.Stop();
  EXPECT_TRUE(Exists(Path(key + ".json")));
}

// Age is counted from the creation time, and thirty days are 30 * 86400 = 2592000 seconds. Exactly
// that age is kept and one second more expires. A creation time of 0 does not expire, although it
// would be the oldest of all.
TEST_F(FileCacherManangerTest, ExtraInfoCachesExpireAfterThirtyDays) {
  UseCategory(DiskCacheSetting::kExtraInfoCache);
  test::ScopedFakeClock clock;
  const int64_t now = 2000000000;
  clock->now = now;
  const std::string older = AddCache("http://media.test/older", kMiB, 1, now - 2592001);
  const std::string exact = AddCache("http://media.test/exact", kMiB, 1, now - 2592000);
  const std::string ageless = AddCache("http://media.test/ageless", kMiB, 1, 0);
  LogCapture capture;
  auto manager = NewManager();
  EXPECT_FALSE(Exists(Path(older + ".json")));
  EXPECT_TRUE(Exists(Path(exact + ".json")));
  EXPECT_TRUE(Exists(Path(ageless + ".json")));
  EXPECT_NE(capture.Stop().find(" delete cache(marked later), uri:http://media.test/older hash: " +
                                older + " expired:1"),
            std::string::npos);

  // The same ages in another category never expire.
  UseCategory(DiskCacheSetting::kDefaultFileCache);
  // Goes into the other category's folder, since UseCategory has moved setting_. The access time
  // of 1 is ancient too, but 1 MiB is far below the size limit, so eviction plays no part.
  const std::string kept = AddCache("http://media.test/older", kMiB, 1, now - 2592001);
  auto other = NewManager();
  EXPECT_TRUE(Exists(Path(kept + ".json")));
}

TEST_F(FileCacherManangerTest, OnlyHttpAndHttpsUrlsGetACache) {
  auto manager = NewManager();
  for (const std::string& url : {std::string("/tmp/local.mp4"), std::string("ftp://host/x.mp4"),
                                std::string("file:///tmp/x.mp4")}) {
    LogCapture capture;
    EXPECT_EQ(manager->GetCache(url), nullptr);
    EXPECT_EQ(manager->GetOrCreateCache(url, {100, 1}), nullptr);
    EXPECT_NE(capture.Stop().find("disk cache not support url:" + url), std::string::npos);
  }
  // The scheme is compared without regard to case.
  EXPECT_NE(manager->GetOrCreateCache("HTTPS://media.test/x", {100, 1}), nullptr);
}

TEST_F(FileCacherManangerTest, UrlsThatDifferOnlyInTheirQueryShareOneCacher) {
  auto manager = NewManager();
  auto first = manager->GetOrCreateCache("https://media.test/a.mp4?sig=1", {1000, 1});
  ASSERT_NE(first, nullptr);
  // Compares pointers: while the first cacher is alive, a second request must return the same
  // object, not another one over the same files.
  EXPECT_EQ(manager->GetCache("https://media.test/a.mp4?sig=2"), first);
  EXPECT_EQ(manager->GetOrCreateCache("https://media.test/a.mp4", {1000, 1}), first);
  EXPECT_EQ(first->url(), "https://media.test/a.mp4");
  EXPECT_NE(manager->GetOrCreateCache("https://media.test/b.mp4?sig=1", {1000, 1}), first);
}

TEST_F(FileCacherManangerTest, CachedBytesSurviveIntoTheNextRun) {
  const std::string url = "https://media.test/a.mp4?token=1";
  const std::vector<uint8_t> data = test::PatternBytes(5000);
  {
    auto manager = NewManager();
    EXPECT_EQ(manager->GetCache(url), nullptr);
    auto cacher = manager->GetOrCreateCache(url, {5000, 1});
    ASSERT_NE(cacher, nullptr);
    ASSERT_EQ(cacher->WriteData(0, data.data(), 5000), 0);
  }
  // The cacher and the manager of the first run are gone by now, the cacher first as it was
  // declared last. What is read below can only come from the disk, and the different token shows
  // that the query is no part of the key.
  auto manager = NewManager();
  auto cacher = manager->GetCache("https://media.test/a.mp4?token=2");
  ASSERT_NE(cacher, nullptr);
  EXPECT_EQ(cacher->metainfo()->filesize.load(), 5000);
  EXPECT_EQ(cacher->metainfo()->seekable.load(), 1);
  std::vector<uint8_t> got(5000);
  int64_t n = 5000;
  ASSERT_EQ(cacher->ReadData(0, got.data(), &n), 0);
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(got, data);
}

TEST_F(FileCacherManangerTest, RemoveCacheDeletesAtOnceOrMarksWhatIsInUse) {
  const std::string url = "https://media.test/a.mp4";
  const uint8_t byte = 1;
  auto manager = NewManager();
  auto cacher = manager->GetOrCreateCache(url, {1000, 1});
  ASSERT_EQ(cacher->WriteData(0, &byte, 1), 0);
  ASSERT_TRUE(Exists(Db(url)));

  LogCapture capture;
  // False asks for deletion now, but the held cacher turns it into a mark. The differing query
  // still finds the same cache.
  manager->RemoveCache(url + "?other", false);
  EXPECT_NE(capture.Stop().find("should delete later as other cacher still holds it. uri: " + url +
                                " hash:" + test::KeyOf(url)),
            std::string::npos);
  EXPECT_TRUE(Exists(Db(url)));
  // Letting go of the cacher does not carry out the mark; that waits for the manager's clean-up.
  cacher.reset();
  EXPECT_TRUE(Exists(Db(url)));
  manager.reset();  // the clean-up deletes what was marked
  EXPECT_FALSE(Exists(Db(url)));
  EXPECT_FALSE(Exists(Path(test::KeyOf(url) + "_0")));

  // Not in use: gone at once.
  manager = NewManager();
  cacher = manager->GetOrCreateCache(url, {1000, 1});
  ASSERT_EQ(cacher->WriteData(0, &byte, 1), 0);
  cacher.reset();
  // The same call as above with no holder left, so the database and the slice are gone before it
  // returns.
  manager->RemoveCache(url, false);
  EXPECT_FALSE(Exists(Db(url)));
  EXPECT_FALSE(Exists(Path(test::KeyOf(url) + "_0")));
  EXPECT_EQ(manager->GetCache(url), nullptr);
}

TEST_F(FileCacherManangerTest, AskingForAMarkedCacheAgainKeepsIt) {
  const std::string url = "https://media.test/a.mp4";
  const std::string key = AddCache(url, kMiB, 5);
  auto manager = NewManager();
  manager->RemoveCache(url, true);
  EXPECT_TRUE(Exists(Path(key + ".json")));
  // Asking clears the mark. The returned cacher dies at the end of this statement, so the file
  // survives the reset below because the mark is gone, not because the cache is in use.
  EXPECT_NE(manager->GetCache(url), nullptr);
  manager.reset();
  EXPECT_TRUE(Exists(Path(key + ".json")));

  // Marked and not asked for again: deleted by the next clean-up.
  manager = NewManager();
  // At 1 MiB the cache is far below the limit, so only the mark can explain its deletion.
  manager->RemoveCache(url, true);
  manager.reset();
  EXPECT_FALSE(Exists(Path(key + ".json")));

  // A mark for a url without a record yet.
  manager = NewManager();
  // Planted after the set-up scan, so the manager has not met this cache when the mark arrives.
  const std::string late = AddCache("https://media.test/late.mp4", kMiB, 5);
  manager->RemoveCache("https://media.test/late.mp4", true);
  manager.reset();
  EXPECT_FALSE(Exists(Path(late + ".json")));
}

TEST(FileCacherManangerInst, GivesOneManagerPerFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const DiskCacheSetting a(dir.path(), DiskCacheSetting::kDefaultFileCache);
  const DiskCacheSetting b(dir.path(), DiskCacheSetting::kBgmCache);
  // Asking for the manager is enough to create its folder, as the last check shows. The category
  // is part of the folder path, so two categories under one root get two managers.
  FileCacherMananger* first = FileCacherMananger::Inst(a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FileCacherMananger::Inst(a), first);
  EXPECT_NE(FileCacherMananger::Inst(b), first);
  EXPECT_EQ(first->setting().cache_dir, dir.path() + "/defaultfilecache");
  EXPECT_TRUE(kerfa::IsDirectory(dir.path() + "/bgmcache"));
}

}  // namespace
}  // namespace vlm
