/*
 * Drives a single cacher directly, without the manager, and compares its answers with the slice
 * files and the JSON database it leaves on disk. Data is split over fixed-size slice files that
 * each end in a checksum, while the database lists the byte ranges that are valid. The database is
 * brought up to date when writing moves to another slice and when the cacher is destroyed, so many
 * tests close the cacher in an inner scope before they look at or damage the files. The failure
 * tests separate errors that cost one slice from those that wipe the whole cache.
 */
#include "cache/file_cacher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cache/test/cache_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using test::LogCapture;
using test::PatternBytes;
using test::TempDir;

// 1048568 bytes, as the block lists below show. Byte k * S of the media is the first byte of slice
// k, and a range that crosses such a multiple touches two files.
constexpr int64_t S = kSliceFileSize - kSliceFileCheckSumLength;  // slice data size
const char kUrl[] = "https://media.test/clip.mp4";

// Keeps the resource that both Create and OpenExist take, so a test can close a cacher and reopen
// the same files under the same key.
class FileCacherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    UseCategory(DiskCacheSetting::kDefaultFileCache);
  }

  void UseCategory(DiskCacheSetting::Category category) {
    setting_ = DiskCacheSetting(dir_.path(), category);
    ASSERT_TRUE(CreateDiretoryIfNotExist(setting_.cache_dir));
    resource_ = std::make_shared<CacheUniqueResource>(setting_, kUrl, "");
  }

  std::shared_ptr<FileCacher> Create(int64_t filesize) {
    return FileCacher::OpenOrCreate(resource_, FileCacheCreateParam{filesize, 1});
  }

  std::string DbPath() const { return setting_.cache_dir + "/" + resource_->hashKey + ".json"; }
  std::string SlicePath(int k) const {
    return setting_.cache_dir + "/" + resource_->hashKey + "_" + std::to_string(k);
  }

  // The database's block list, or "none" when it is missing or damaged.
  std::string Blocks() const {
    // Parses the file and does not ask the cacher, so the result shows what has been synced, which
    // may lag behind what the cacher can already read.
    auto cache = MetaPersistentUtil::Deserialize(DbPath());
    if (cache == nullptr) return "none";
    std::string out;
    for (const SimpleEntry& e : cache->fileList()->entries_) {
      out += "{" + std::to_string(e.offset) + "," + std::to_string(e.dataSize) + "}";
    }
    return out;
  }

  // The size goes in as the wanted length and comes back as the length delivered. Shrinking the
  // buffer to it lets tests use size() as the number of cached bytes, and the clamps keep a
  // negative value from becoming a huge size_t.
  std::vector<uint8_t> Read(FileCacher& cacher, int64_t offset, int64_t size, int* result) {
    std::vector<uint8_t> out(static_cast<size_t>(size > 0 ? size : 0));
    int64_t n = size;
    *result = cacher.ReadData(offset, out.data(), &n);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
  }

  TempDir dir_;
  DiskCacheSetting setting_;
  std::shared_ptr<CacheUniqueResource> resource_;
};

TEST_F(FileCacherTest, ReadsReturnTheCachedPrefixAndStopAtTheFirstGap) {
  const std::vector<uint8_t> data = PatternBytes(4 * 1024 * 1024);
  auto cacher = Create(static_cast<int64_t>(data.size()));
  ASSERT_NE(cacher, nullptr);
  // An ASSERT in a lambda returns from the lambda only, so a failed write is reported but the test
  // goes on.
  auto write = [&](int64_t offset, int64_t size) {
    ASSERT_EQ(cacher->WriteData(offset, data.data() + offset, size), 0);
  };
  write(0, 100);
  write(200, 100);
  write(S - 10, 30);  // across the first slice boundary

  // The cached ranges are [0,100), [200,300) and [S-10,S+20). A read from 50 for 200 bytes
  // therefore ends at 100 and yields 50, and one from S - 5 ends at S + 20 and yields 25. A gap is
  // not an error: the result is 0 and only the length tells.
  const struct {
    int64_t offset;
    int64_t size;
    int64_t expected;
  } cases[] = {
      {10, 50, 50},          // inside one range
      {150, 10, 0},          // starts in a gap
      {50, 200, 50},         // the part before the gap
      {S - 10, 30, 30},      // two slices
      {S - 5, 100, 25},      // into slice 1 and up to its gap
      {3 * S, 10, 0},        // a slice that has no file
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    int result = -1;
    const std::vector<uint8_t> got = Read(*cacher, c.offset, c.size, &result);
    EXPECT_EQ(result, 0) << c.offset;
    ASSERT_EQ(static_cast<int64_t>(got.size()), c.expected) << c.offset;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + c.offset)) << c.offset;
  }
}

TEST_F(FileCacherTest, WritesSliceFilesByteForByte) {
  const std::vector<uint8_t> data = PatternBytes(100, 3);
  {
    auto cacher = Create(2000000);
    ASSERT_EQ(cacher->WriteData(5, data.data(), 100), 0);
  }
  // The cacher is closed by now, so the final checksum is in the file. The file has its full size
  // although only 100 bytes were written, and the rest of the data area reads as zeros.
  const std::vector<uint8_t> slice = test::ReadBytes(SlicePath(0));
  ASSERT_EQ(slice.size(), static_cast<size_t>(kSliceFileSize));
  std::vector<uint8_t> area(static_cast<size_t>(S), 0);
  std::copy(data.begin(), data.end(), area.begin() + 5);
  EXPECT_TRUE(std::equal(area.begin(), area.end(), slice.begin()));
  // The checksum covers the whole data area, zeros included, and is stored as eight little-endian
  // bytes. A CRC-32 fills the lower four, so the upper four must be 0.
  EXPECT_EQ(test::GetLE(slice, static_cast<size_t>(S), 8),
            static_cast<uint64_t>(test::Crc32Of(area.data(), area.size())));
  EXPECT_EQ(test::GetLE(slice, static_cast<size_t>(S) + 4, 4), 0u);
  EXPECT_EQ(Blocks(), "{5,100}");
  // The media is long enough for a second slice, but a slice file appears only once something is
  // written to it.
  EXPECT_FALSE(test::Exists(SlicePath(1)));
}

TEST_F(FileCacherTest, SyncsWhenWritingMovesToAnotherSlice) {
  const std::vector<uint8_t> data = PatternBytes(2000000);
  auto cacher = Create(2000000);
  ASSERT_EQ(cacher->WriteData(0, data.data(), S), 0);
  EXPECT_EQ(Blocks(), "{0,1048568}");
  // The first write into slice 1 triggers the sync and is itself included: 1048568 + 10 = 1048578.
  // The two touching ranges are stored as one block.
  ASSERT_EQ(cacher->WriteData(S, data.data() + S, 10), 0);
  EXPECT_EQ(Blocks(), "{0,1048578}");
  ASSERT_EQ(cacher->WriteData(S + 10, data.data() + S + 10, 5), 0);  // same slice: no sync
  // The database is now five bytes behind the cacher. They reach it when the cacher ends: 1048578
  // + 5 = 1048583.
  EXPECT_EQ(Blocks(), "{0,1048578}");
  cacher.reset();  // the end syncs
  EXPECT_EQ(Blocks(), "{0,1048583}");

  auto reopened = FileCacher::OpenExist(resource_);
  ASSERT_NE(reopened, nullptr);
  int result = -1;
  const std::vector<uint8_t> got = Read(*reopened, 0, S + 15, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  EXPECT_EQ(got.size(), static_cast<size_t>(S + 15));
}

TEST_F(FileCacherTest, ReadAtTheEndIsEofWhileANegativeOffsetWipesTheCache) {
  const std::vector<uint8_t> data = PatternBytes(1000);
  auto cacher = Create(1000);
  ASSERT_EQ(cacher->WriteData(0, data.data(), 1000), 0);
  int result = 0;
  // The offset equals the file size, which is the normal end of reading, so the cached data must
  // be left alone.
  Read(*cacher, 1000, 10, &result);
  EXPECT_EQ(result, kFileCacherErrorEOF);
  EXPECT_EQ(Blocks(), "{0,1000}");
  EXPECT_EQ(Read(*cacher, 0, 10, &result).size(), 10u);

  LogCapture capture;
  Read(*cacher, -1, 10, &result);
  EXPECT_EQ(result, kFileCacherErrorInvalidArg);
  EXPECT_NE(capture.Stop().find("invalid arg. offset: -1 size: 10 filesize: 1000"),
            std::string::npos);
  EXPECT_FALSE(test::Exists(DbPath()));
  EXPECT_FALSE(test::Exists(SlicePath(0)));
  // The wipe also clears the ranges held in memory. The same read that gave ten bytes before now
  // finds a gap, which is result 0 with no data.
  EXPECT_EQ(Read(*cacher, 0, 10, &result).size(), 0u);
  EXPECT_EQ(result, 0);
  // Still usable, now empty.
  ASSERT_EQ(cacher->WriteData(0, data.data(), 10), 0);
  EXPECT_EQ(Read(*cacher, 0, 10, &result).size(), 10u);
}

TEST_F(FileCacherTest, WritesPastTheEndWipeTheCacheAndWritesReachingPastItAreCut) {
  const std::vector<uint8_t> data = PatternBytes(2000);
  auto cacher = Create(1000);
  // 990 + 20 would end at 1010, so only ten bytes are kept. The call still returns 0, and the
  // caller is not told about the cut.
  ASSERT_EQ(cacher->WriteData(990, data.data(), 20), 0);  // cut at 1000
  int result = -1;
  EXPECT_EQ(Read(*cacher, 990, 20, &result).size(), 10u);
  EXPECT_EQ(Blocks(), "{990,10}");

  LogCapture capture;
  EXPECT_EQ(cacher->WriteData(1001, data.data(), 5), kFileCacherErrorInvalidArg);
  EXPECT_NE(capture.Stop().find("invalid arg. offset: 1001 size: 5 filesize: 1000"),
            std::string::npos);
  EXPECT_FALSE(test::Exists(DbPath()));
  EXPECT_FALSE(test::Exists(SlicePath(0)));

  LogCapture empty;
  // An offset equal to the file size is still valid, unlike 1001 above: the cut leaves zero bytes
  // and the call succeeds.
  EXPECT_EQ(cacher->WriteData(1000, data.data(), 5), 0);  // nothing to store
  EXPECT_EQ(cacher->WriteData(10, data.data(), 0), 0);
  EXPECT_NE(empty.Stop().find("write data size 0"), std::string::npos);
}

TEST_F(FileCacherTest, TheSingleFileLimitRefusesNewSlicesOnly) {
  UseCategory(DiskCacheSetting::kBgmCache);  // 30 MiB per URL
  const uint8_t bytes[2] = {7, 8};
  const uint8_t* byte = bytes;
  auto cacher = Create(40 * S);
  // The limit counts whole slice files, not bytes written, so thirty one-byte writes to different
  // slices use it up.
  for (int k = 0; k < 30; ++k) ASSERT_EQ(cacher->WriteData(k * S, byte, 1), 0) << k;
  EXPECT_EQ(cacher->WriteData(30 * S, byte, 1), kFileCacherErrorReachCacheLimit);
  EXPECT_EQ(cacher->WriteData(29 * S + 10, byte, 1), 0);
  // The last byte of slice 4 and the first of slice 5. Both files exist, so nothing new is needed
  // and the limit does not matter.
  EXPECT_EQ(cacher->WriteData(5 * S - 1, byte, 2), 0);  // within slices 4 and 5
  // Here the second byte would need slice 30, so the call is refused although its first byte falls
  // into an existing slice.
  EXPECT_EQ(cacher->WriteData(30 * S - 1, byte, 2), kFileCacherErrorReachCacheLimit);
  cacher.reset();
  EXPECT_FALSE(test::Exists(SlicePath(30)));
  EXPECT_TRUE(test::Exists(SlicePath(29)));
  auto cache = MetaPersistentUtil::Deserialize(DbPath());
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetSliceIndexListOnDisk().size(), 30u);
  EXPECT_EQ(cache->metainfo()->diskSpaceSize, 30 * kSliceFileSize);
}

// Damage in one slice costs that slice; its neighbours and the database stay.
TEST_F(FileCacherTest, ASliceWithAWrongChecksumIsDroppedAlone) {
  const std::vector<uint8_t> data = PatternBytes(3 * 1024 * 1024);
  // S is the lowest checksum byte and S + 7 the highest. The highest is 0 in a good file, so that
  // case proves that all eight bytes are compared and not just the four of the CRC.
  const struct {
    const char* name;
    int64_t at;
  } cases[] = {{"data byte", 500}, {"checksum low byte", S}, {"checksum high byte", S + 7}};
  for (const auto& c : cases) {
    {
      auto cacher = Create(3 * S);
      ASSERT_EQ(cacher->WriteData(0, data.data(), 1000), 0);
      ASSERT_EQ(cacher->WriteData(S, data.data() + S, 1000), 0);
    }
    ASSERT_EQ(Blocks(), "{0,1000}{1048568,1000}");
    std::vector<uint8_t> slice = test::ReadBytes(SlicePath(0));
    // Flipping a bit changes the byte whatever its value was. The cacher that wrote the slice is
    // closed, so the next one has to load the damaged file.
    slice[static_cast<size_t>(c.at)] ^= 0x40;
    ASSERT_TRUE(test::WriteBytes(SlicePath(0), slice));

    auto cacher = FileCacher::OpenExist(resource_);
    ASSERT_NE(cacher, nullptr);
    LogCapture capture;
    int result = 0;
    // Bytes 10 to 19 are intact even when byte 500 is damaged. The read fails all the same,
    // because the checksum vouches for the slice as a whole.
    Read(*cacher, 10, 10, &result);
    EXPECT_EQ(result, kFileCacherErrorCRCMisMatch) << c.name;
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("crc mismatch!!  path: " + SlicePath(0)), std::string::npos) << log;
    EXPECT_NE(log.find("remove slice: 0 uri:https://media.test/clip.mp4"), std::string::npos);
    EXPECT_FALSE(test::Exists(SlicePath(0))) << c.name;
    EXPECT_EQ(Blocks(), "{1048568,1000}") << c.name;
    const std::vector<uint8_t> got = Read(*cacher, S, 1000, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + S));
    EXPECT_EQ(got.size(), 1000u);
    // The cacher has to end before the folder is deleted, because its end writes the database
    // again and would leave a file for the next case.
    cacher.reset();
    kerfa::DeletePath(setting_.cache_dir, true);
    ASSERT_TRUE(CreateDiretoryIfNotExist(setting_.cache_dir));
  }
}

TEST_F(FileCacherTest, ASliceFileOfAnotherSizeWipesTheWholeCache) {
  const std::vector<uint8_t> data = PatternBytes(3 * 1024 * 1024);
  {
    auto cacher = Create(3 * S);
    ASSERT_EQ(cacher->WriteData(0, data.data(), 2 * S), 0);
  }
  // A file of the wrong length fails to open, before any checksum is looked at. This costs the
  // whole cache: slice 1 is undamaged and is deleted as well, unlike in the checksum test.
  ASSERT_EQ(truncate(SlicePath(0).c_str(), 1000), 0);
  auto cacher = FileCacher::OpenExist(resource_);
  ASSERT_NE(cacher, nullptr);
  LogCapture capture;
  int result = 0;
  Read(*cacher, 0, 10, &result);
  EXPECT_EQ(result, kFileCacherErrorMio);
  EXPECT_NE(capture.Stop().find("open failed, "), std::string::npos);
  EXPECT_FALSE(test::Exists(DbPath()));
  EXPECT_FALSE(test::Exists(SlicePath(0)));
  EXPECT_FALSE(test::Exists(SlicePath(1)));
  EXPECT_EQ(Read(*cacher, S, 10, &result).size(), 0u);
  EXPECT_EQ(result, 0);
}

TEST_F(FileCacherTest, AFailedDatabaseWriteWipesTheCache) {
  const std::vector<uint8_t> data = PatternBytes(100);
  // A folder in the database's place: neither the write nor the deletion can succeed.
  ASSERT_TRUE(kerfa::CreateDirectory2(DbPath() + "/keep"));
  auto cacher = Create(1000);
  LogCapture capture;
  // The first write into a slice syncs at once, so the blocked database fails this very call and
  // not the end of the cacher. The slice just written is removed, since no database would list it.
  EXPECT_EQ(cacher->WriteData(0, data.data(), 100), kFileCacherErrorJson);
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("failed to write database: " + DbPath()), std::string::npos) << log;
  EXPECT_NE(log.find("!!!!! failed to delete json file: " + DbPath()), std::string::npos);
  EXPECT_FALSE(test::Exists(SlicePath(0)));
  int result = -1;
  EXPECT_EQ(Read(*cacher, 0, 100, &result).size(), 0u);
  EXPECT_EQ(result, 0);
}

TEST_F(FileCacherTest, EveryEndRewritesTheDatabaseWithItsAccessTime) {
  test::ScopedFakeClock clock;
  clock->now = 1000;
  const std::vector<uint8_t> data = PatternBytes(100);
  {
    auto cacher = Create(1000);
    EXPECT_EQ(cacher->metainfo()->createTime, 1000);
    ASSERT_EQ(cacher->WriteData(0, data.data(), 100), 0);
  }
  // The second session only reads, yet its end must store the new access time. The manager evicts
  // by that value, so a cache that is read but not written would otherwise look unused.
  clock->now = 5000;
  {
    auto cacher = FileCacher::OpenExist(resource_);
    ASSERT_NE(cacher, nullptr);
    int result = -1;
    EXPECT_EQ(Read(*cacher, 0, 100, &result).size(), 100u);
  }
  auto cache = MetaPersistentUtil::Deserialize(DbPath());
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->metainfo()->lastAccessTime, 5000);
  EXPECT_EQ(cache->metainfo()->createTime, 1000);
  EXPECT_EQ(cache->metainfo()->diskSpaceSize, kSliceFileSize);
}

TEST_F(FileCacherTest, AStaleSliceFileNotInTheDatabaseStartsAfresh) {
  // The file has the right size but old content, and no database lists it. Had the cacher kept
  // that content, the bytes around the new one would differ from the zeros expected below.
  ASSERT_TRUE(test::WriteBytes(SlicePath(0), PatternBytes(static_cast<size_t>(kSliceFileSize))));
  const uint8_t byte = 0x5a;
  {
    auto cacher = Create(1000);
    ASSERT_EQ(cacher->WriteData(3, &byte, 1), 0);
  }
  const std::vector<uint8_t> slice = test::ReadBytes(SlicePath(0));
  ASSERT_EQ(slice.size(), static_cast<size_t>(kSliceFileSize));
  std::vector<uint8_t> area(static_cast<size_t>(S), 0);
  area[3] = byte;
  EXPECT_TRUE(std::equal(area.begin(), area.end(), slice.begin()));
  EXPECT_EQ(test::GetLE(slice, static_cast<size_t>(S), 8),
            static_cast<uint64_t>(test::Crc32Of(area.data(), area.size())));
}

// The stored key names the slice files and the database written back: another one would reach
// another cache's files, or outside the folder.
TEST_F(FileCacherTest, ADatabaseWhoseKeyIsNotItsOwnIsNotOpened) {
  test::DatabaseFields fields;
  fields.url = kUrl;
  fields.filesize = 1000;
  fields.hashKey = "../../escaped";
  const std::string text = test::DatabaseText(test::DatabaseJson(fields));
  // Written under the name the resource looks up, so the file is found and parsed, and only the
  // key stored inside it is wrong.
  ASSERT_TRUE(test::WriteBytes(DbPath(), std::vector<uint8_t>(text.begin(), text.end())));
  LogCapture capture;
  EXPECT_EQ(FileCacher::OpenExist(resource_), nullptr);
  EXPECT_NE(capture.Stop().find("database hash key mismatch"), std::string::npos);
}

}  // namespace
}  // namespace vlm
