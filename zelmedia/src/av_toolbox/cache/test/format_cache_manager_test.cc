/*
 * Checks, against real files in a temporary folder, how format caches are listed in memory,
 * written to disk, found again, removed and cleaned up. Caches come from a manager, get source
 * information or bytes, and go to Commit, which lists them and has changed ones written. Several
 * tests end a scope or call reset() before looking at the folder, because the file work is
 * expected to be done once the manager is destroyed. A second manager on the same root plays the
 * next run.
 */
#include "cache/FormatCacheManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cache/test/cache_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using test::Exists;
using test::LogCapture;
using test::PatternBytes;
using test::TempDir;

const char kUrl[] = "https://media.test/a.mp4";

rtc::ArrayView<const uint8_t> View(const std::vector<uint8_t>& bytes) {
  return rtc::ArrayView<const uint8_t>(bytes.data(), bytes.size());
}

// Counts what a single read yields, from offset to the end of the stored run and at most the 65536
// bytes of the buffer. A miss gives 0.
size_t CachedAt(FormatMemcache& cache, int64_t offset) {
  std::vector<uint8_t> out(1 << 16);
  size_t read = 0;
  cache.ReadData(offset, rtc::ArrayView<uint8_t>(out.data(), out.size()), &read);
  return read;
}

class FormatCacheManagerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Folder() const { return dir_.path() + "/formatparse"; }
  std::string CacheFile(const std::string& url) const {
    return Folder() + "/formatparse_" + test::KeyOf(url);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names = kerfa::GetFileListInDirectory(Folder());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::unique_ptr<FormatCacheManager> NewManager() {
    return std::make_unique<FormatCacheManager>(dir_.path());
  }
  // A cache that a successful open would commit.
  static std::shared_ptr<FormatMemcache> Probed(FormatCacheManager& manager, const std::string& url) {
    auto cache = manager.GetOrCreateCache(url);
    // This differs from the initial {0, -1}, so the cache counts as changed and Commit writes it
    // to disk.
    cache->SetSourceInfo({100000, 1});
    cache->WriteData(0, View(PatternBytes(300)));
    return cache;
  }

  TempDir dir_;
};

TEST_F(FormatCacheManagerTest, KeepsTheSixNewestCommittedCaches) {
  FormatCacheManager manager("");  // memory only
  std::vector<std::shared_ptr<FormatMemcache>> caches;
  for (int i = 0; i < 7; ++i) {
    caches.push_back(manager.GetOrCreateCache("https://media.test/" + std::to_string(i)));
    manager.Commit(caches.back());
  }
  EXPECT_EQ(manager.GetCache("https://media.test/0"), nullptr);
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ(manager.GetCache("https://media.test/" + std::to_string(i)), caches[static_cast<size_t>(i)]);
  }
  // A second cache of a listed key changes nothing; the listed one stays in its place.
  auto twin = std::make_shared<FormatMemcache>("https://media.test/1", "");
  manager.Commit(twin);
  EXPECT_EQ(manager.GetCache("https://media.test/1"), caches[1]);
  // Neither the lookups nor the twin's commit moved number 1. Had they refreshed its place, the
  // order would now be 2, 3, 4, 5, 6, 1 and this commit would push out 2 instead.
  manager.Commit(manager.GetOrCreateCache("https://media.test/7"));
  EXPECT_EQ(manager.GetCache("https://media.test/1"), nullptr);  // the oldest went
  EXPECT_EQ(manager.GetCache("https://media.test/2"), caches[2]);
}

TEST_F(FormatCacheManagerTest, CommitWritesOnlyCachesThatChanged) {
  {
    auto manager = NewManager();
    manager->Commit(manager->GetOrCreateCache("https://media.test/untouched"));
    auto same = manager->GetOrCreateCache("https://media.test/same-info");
    same->SetSourceInfo({0, -1});  // what it already holds
    manager->Commit(same);
    auto info = manager->GetOrCreateCache("https://media.test/info");
    info->SetSourceInfo({5000, 0});
    manager->Commit(info);
    manager->Commit(Probed(*manager, kUrl));
  }
  // Two of the four committed caches are expected on disk; the other two still hold their initial
  // state. The names end in hashes, whose order does not follow that of the urls, hence the sort.
  std::vector<std::string> expected = {"formatparse_" + test::KeyOf("https://media.test/info"),
                                       "formatparse_" + test::KeyOf(kUrl)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);

  auto bytes = ReadBinaryFile(CacheFile(kUrl));
  ASSERT_NE(bytes, nullptr);
  auto loaded = FormatMemcache::CreateFromMemory(
      rtc::ArrayView<const uint8_t>(bytes->data(), bytes->size()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetUrl(), kUrl);
  EXPECT_EQ(CachedAt(*loaded, 0), 300u);
}

TEST_F(FormatCacheManagerTest, ACommittedCacheIsFoundUnderAnyQueryAndInTheNextRun) {
  {
    auto manager = NewManager();
    auto first = manager->GetOrCreateCache(std::string(kUrl) + "?sig=1");
    auto second = manager->GetOrCreateCache(std::string(kUrl) + "?sig=1");
    // Creating does not list: before a commit, a second call for the same url gives a new object.
    // Both carry the same key because the query is cut off before hashing.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetHashKey(), second->GetHashKey());
    EXPECT_EQ(first->GetUrl(), kUrl);
    first->SetSourceInfo({100000, 1});
    first->WriteData(10, View(PatternBytes(20)));
    manager->Commit(first);
    EXPECT_EQ(manager->GetOrCreateCache(std::string(kUrl) + "?sig=2"), first);
  }
  // The first manager is gone and this one starts with an empty list, so the cache can only come
  // from the file.
  auto manager = NewManager();
  auto loaded = manager->GetCache(std::string(kUrl) + "?sig=3");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(CachedAt(*loaded, 10), 20u);
  EXPECT_EQ(manager->GetCache(kUrl), loaded);  // listed by the load
  BasicSourceInfo info;
  loaded->GetSourceInfo(&info);
  EXPECT_EQ(info.filesize, 100000);
}

TEST_F(FormatCacheManagerTest, ADamagedFileIsReportedAndRemoved) {
  auto manager = NewManager();
  ASSERT_TRUE(test::WriteBytes(CacheFile(kUrl), PatternBytes(100)));
  ASSERT_TRUE(test::WriteBytes(CacheFile("https://media.test/empty"), {}));
  LogCapture capture;
  EXPECT_EQ(manager->GetCache(kUrl), nullptr);
  // An empty file gives no cache either, but quietly: no load message is expected for it, while
  // the file is removed all the same.
  EXPECT_EQ(manager->GetCache("https://media.test/empty"), nullptr);
  auto fresh = manager->GetOrCreateCache(kUrl);
  // Destroying the manager before Stop() lets outstanding removals and their messages happen while
  // the log is still captured and before Files() looks.
  manager.reset();
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("load cache failed for url:https://media.test/a.mp4"), std::string::npos)
      << log;
  EXPECT_NE(log.find("remove format cache of uri:https://media.test/a.mp4"), std::string::npos);
  EXPECT_EQ(log.find("load cache failed for url:https://media.test/empty"), std::string::npos);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CachedAt(*fresh, 0), 0u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(FormatCacheManagerTest, ARemovedCacheIsGoneAtOnceAndItsFileAfterTheWorkerRan) {
  auto manager = NewManager();
  auto cache = Probed(*manager, kUrl);
  manager->Commit(cache);
  EXPECT_EQ(manager->GetCache(kUrl), cache);
  // The query is ignored here as well, so this hits the entry of kUrl. The list must forget it at
  // once; the file may outlast the call and is checked only after reset().
  manager->Remove(std::string(kUrl) + "?sig=9", "");
  EXPECT_EQ(manager->GetCache(kUrl), nullptr);
  EXPECT_NE(manager->GetOrCreateCache(kUrl), cache);
  manager.reset();
  EXPECT_TRUE(Files().empty());

  LogCapture capture;
  FormatCacheManager("").Remove("", "");
  EXPECT_NE(capture.Stop().find("Remove empty baseUrl, uri: "), std::string::npos);
}

// The list keeps the first copy of a key; a file stored under another name is read again
// whenever its url is asked for.
TEST_F(FormatCacheManagerTest, AFileWhoseKeyDiffersFromItsNameLoadsEveryTime) {
  const std::string other = "https://media.test/other.mp4";
  {
    auto manager = NewManager();
    manager->Commit(Probed(*manager, other));
  }
  ASSERT_EQ(std::rename(CacheFile(other).c_str(), CacheFile(kUrl).c_str()), 0);
  auto manager = NewManager();
  // The file has the name of kUrl but carries the key of other, and the cache is listed by the key
  // it carries. A second request for kUrl therefore finds nothing in the list and reads the file
  // again, while the first object stays listed under other.
  auto first = manager->GetCache(kUrl);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetHashKey(), test::KeyOf(other));
  auto second = manager->GetCache(kUrl);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(manager->GetCache(other), first);
}

TEST_F(FormatCacheManagerTest, AFailedRenameLeavesNoTemporaryFile) {
  // A directory that is not empty stands at the target path, and rename() cannot put a file over a
  // directory, so the last step of the write fails with -1.
  ASSERT_TRUE(kerfa::CreateDirectory2(CacheFile(kUrl) + "/blocker"));
  LogCapture capture;
  {
    auto manager = NewManager();
    manager->Commit(Probed(*manager, kUrl));
  }
  EXPECT_NE(capture.Stop().find("rename format cache failed, ret: -1 filepath:" + CacheFile(kUrl)),
            std::string::npos);
  EXPECT_TRUE(Files().empty());
}

struct CleanFile {
  std::string name;
  int64_t size;
  int64_t accessTime;
};

// Runs the start-up and exit clean-ups over the given files; returns the names left.
std::vector<std::string> CleanUp(const std::string& root, const std::vector<CleanFile>& files) {
  const std::string folder = root + "/formatparse";
  EXPECT_TRUE(kerfa::CreateDirectory2(folder));
  for (const CleanFile& f : files) {
    EXPECT_TRUE(test::MakeSparseFile(folder + "/" + f.name, f.size));
    EXPECT_TRUE(test::SetAccessTime(folder + "/" + f.name, f.accessTime));
  }
  { FormatCacheManager manager(root); }
  std::vector<std::string> names = kerfa::GetFileListInDirectory(folder);
  std::sort(names.begin(), names.end());
  // Files left here would count towards the totals of the next call on the same root.
  kerfa::DeletePath(folder, true);
  return names;
}

std::string Numbered(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "formatparse_%03d", i);
  return name;
}

TEST_F(FormatCacheManagerTest, CleansTheFolderBelowOneHundredMebibytesAndTwoHundredFiles) {
  constexpr int64_t kMiB = 1024 * 1024;
  // 199 files and one byte under the limit: nothing to do.
  std::vector<CleanFile> under;
  for (int i = 0; i < 198; ++i) under.push_back({Numbered(i), 1, 1000 + i});
  // Brings the total to 198 + 104857401 = 104857599 bytes, one below 100 MiB. An access time of 5
  // makes this the oldest file, the first to go if the limit were off by one.
  under.push_back({Numbered(198), 104857599 - 198, 5});
  EXPECT_EQ(CleanUp(dir_.path(), under).size(), 199u);

  // 200 small files: the least recently used one goes.
  std::vector<CleanFile> many;
  // Access times fall as i grows, so number 199, with 4801, is the oldest. The files hold 2000
  // bytes together, so the count alone triggers the removal.
  for (int i = 0; i < 200; ++i) many.push_back({Numbered(i), 10, 5000 - i});
  std::vector<std::string> left = CleanUp(dir_.path(), many);
  EXPECT_EQ(left.size(), 199u);
  EXPECT_EQ(std::find(left.begin(), left.end(), Numbered(199)), left.end());

  // 150 MiB: the oldest caches go until the total is below the limit, with every unknown file
  // reached on the way.
  std::vector<CleanFile> large;
  // By age the order is junk_old (50), caches 0 to 5 (100 to 600), junk_new (1000). Without caches
  // 0 and 1 there are still 100 MiB, which is not below the limit, so number 2 goes too and 75 MiB
  // stay. junk_new is never reached.
  for (int i = 0; i < 6; ++i) large.push_back({Numbered(i), 25 * kMiB, 100 * (i + 1)});
  large.push_back({"junk_old", 1, 50});
  large.push_back({"junk_new", 1, 1000});
  EXPECT_EQ(CleanUp(dir_.path(), large),
            (std::vector<std::string>{Numbered(3), Numbered(4), Numbered(5), "junk_new"}));
}

TEST_F(FormatCacheManagerTest, OnlyASlowCleanUpIsLogged) {
  test::ScopedFakeClock clock;
  {
    LogCapture capture;
    { FormatCacheManager manager(dir_.path()); }
    EXPECT_EQ(capture.Stop().find("ms while clean cache folder:"), std::string::npos);
  }
  // The readings before and after the work are then 2000000000 ns apart, which gives the 2000ms in
  // the message.
  clock->steadyStep = 2000000000;  // each reading of the clock is two seconds later
  LogCapture capture;
  { FormatCacheManager manager(dir_.path()); }
  EXPECT_NE(capture.Stop().find("cost 2000ms while clean cache folder:" + Folder()),
            std::string::npos)
      << capture.Stop();
}

TEST(FormatCacheManagerInst, GivesOneManagerPerRoot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FormatCacheManager* manager = FormatCacheManager::Inst(dir.path());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(FormatCacheManager::Inst(dir.path()), manager);
  EXPECT_NE(FormatCacheManager::Inst(dir.path() + "/other"), manager);
  EXPECT_EQ(manager->setting().cache_dir, dir.path() + "/formatparse");
  EXPECT_EQ(manager->setting().category, DiskCacheSetting::kFormatParse);
  EXPECT_TRUE(kerfa::IsDirectory(dir.path() + "/formatparse"));
}

}  // namespace
}  // namespace vlm
