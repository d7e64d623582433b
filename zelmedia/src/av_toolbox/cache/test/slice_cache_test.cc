/*
 * Exercises the bookkeeping of the slice cache from the bottom up: lists of cached byte ranges,
 * the mapping of source offsets to slice files, and the JSON database that stores both between
 * runs. SimpleEntryList holds the ranges, SimpleSliceCache keeps one such list for the source file
 * and one per slice, and MetaPersistentUtil writes the cache to disk and builds it again from
 * there. Tables of cases drive much of the checking, and refused input is recognised by the text
 * it logs, so changing a log message in the cache can break these tests. Tests that touch the disk
 * work in a temporary folder of their own.
 */
#include "cache/slice_cache.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>

#include "cache/test/cache_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using test::DatabaseFields;
using test::DatabaseJson;
using test::DatabaseText;
using test::LogCapture;
using test::TempDir;

// Flattens a list to plain offset and size pairs, in stored order and without sorting, so that a
// comparison also checks the order of the entries.
std::vector<std::pair<int64_t, int64_t>> Entries(const SimpleEntryList& list) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const SimpleEntry& e : list.entries_) out.emplace_back(e.offset, e.dataSize);
  return out;
}

// The hash key is derived from the same URL as the uri. The slice size has to be set on the
// metadata before the cache is constructed from it, as here; the default is the regular slice
// size.
std::shared_ptr<SimpleSliceCache> NewCache(int64_t filesize, int64_t sliceFileSize = kSliceFileSize) {
  auto meta = std::make_shared<BasicMetaInfo>("http://media.test/a.mp4", filesize, 1,
                                              GenerateMD5HashKey("http://media.test/a.mp4"));
  meta->sliceFileSize = sliceFileSize;
  return std::make_shared<SimpleSliceCache>(meta);
}

// Copies the text byte for byte, with no terminator added, because the database ends in a digest
// and one extra byte would change what the loader sees.
void WriteText(const std::string& path, const std::string& text) {
  test::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Entries are half-open ranges, so {0, 10} and {10, 5} touch and become {0, 15}, while {0, 10} and
// {11, 5} leave byte 10 uncovered and stay apart.
TEST(SimpleEntryList, WriteDataSortsAndMergesOverlappingAndTouchingRanges) {
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  // In the fifth case the last write closes a gap: 8 to 33 overlaps both 0 to 10 and 30 to 35,
  // which leaves one entry from 0 to 35. In the sixth, a write of no bytes leaves no entry of its
  // own.
  const struct {
    Ranges writes;
    Ranges expected;
  } cases[] = {
      {{{0, 10}, {10, 5}}, {{0, 15}}},
      {{{20, 5}, {0, 10}}, {{0, 10}, {20, 5}}},
      {{{0, 10}, {5, 2}}, {{0, 10}}},
      {{{0, 10}, {11, 5}}, {{0, 10}, {11, 5}}},
      {{{30, 5}, {0, 10}, {8, 25}}, {{0, 35}}},
      {{{5, 0}, {5, 3}}, {{5, 3}}},
  };
  for (const auto& c : cases) {
    SimpleEntryList list;
    for (const auto& [offset, size] : c.writes) list.WriteData(offset, size);
    EXPECT_EQ(Entries(list), c.expected);
  }
}

// PushBack appends without sorting or merging, unlike WriteData, so the list is out of order until
// Rebuild is called.
TEST(SimpleEntryList, PushBackKeepsInsertionOrder) {
  SimpleEntryList list;
  list.PushBack({20, 5});
  list.PushBack({0, 10});
  list.PushBack({5, 10});
  EXPECT_EQ(Entries(list), (std::vector<std::pair<int64_t, int64_t>>{{20, 5}, {0, 10}, {5, 10}}));
  // Rebuild sorts by offset and then merges: {0, 10} and {5, 10} overlap and become {0, 15}, and
  // {20, 5} stays separate because bytes 15 to 19 are missing.
  list.Rebuild();
  EXPECT_EQ(Entries(list), (std::vector<std::pair<int64_t, int64_t>>{{0, 15}, {20, 5}}));
}

// A read is answered only when its first byte is cached, and it stops at the end of the entry that
// holds that byte. Offset 3 with 100 asked gives 10 - 3 = 7 bytes. Offset 10 is the exclusive end
// of the first entry and therefore a miss.
TEST(SimpleEntryList, ReadDataAnswersTheCachedPrefixCappedByTheAsk) {
  SimpleEntryList list;
  list.WriteData(0, 10);
  list.WriteData(20, 5);
  const struct {
    int64_t offset;
    int64_t cap;
    bool found;
    int64_t size;
  } cases[] = {
      {3, 100, true, 7}, {10, 100, false, 0}, {0, 4, true, 4},  {0, 100, true, 10},
      {9, 1, true, 1},   {15, 3, false, 0},   {22, 10, true, 3}, {25, 1, false, 0},
      {20, 0, true, 0},
  };
  for (const auto& c : cases) {
    // The size goes in as the most the caller wants and comes back as what is cached, 0 on a miss.
    // A hit can also report 0, when nothing was asked for, so the return value is what tells the
    // two apart.
    int64_t size = c.cap;
    EXPECT_EQ(list.ReadData(c.offset, size), c.found) << c.offset;
    EXPECT_EQ(size, c.size) << c.offset;
  }
}

TEST(SimpleSliceCache, MapsSourceRangesToSlicePieces) {
  // Each slice file gives up 8 bytes to its checksum, so offsets in the source are divided by
  // 1,048,568 and not by the 1,048,576 bytes of the slice file.
  constexpr int64_t S = kSliceFileSize - kSliceFileCheckSumLength;  // 1,048,568
  auto cache = NewCache(10 * S);
  ASSERT_EQ(cache->sliceDataSize(), 1048568);
  using Pieces = std::vector<std::tuple<int64_t, int64_t, int32_t>>;
  // The first case starts 8 bytes before the end of slice 0, so its 20 bytes split into 8 there
  // and 12 at the start of slice 1. The fourth takes the last byte of slice 0, the whole of slice
  // 1 and the first byte of slice 2, which adds up to 1 + S + 1.
  const struct {
    int64_t offset;
    int64_t size;
    Pieces expected;
  } cases[] = {
      {1048560, 20, {{1048560, 8, 0}, {0, 12, 1}}},
      {0, S, {{0, S, 0}}},
      {S, 1, {{0, 1, 1}}},
      {S - 1, S + 2, {{S - 1, 1, 0}, {0, S, 1}, {0, 1, 2}}},
      {9 * S + 5, 100, {{5, 100, 9}}},
      {10 * S - 4, 100, {{S - 4, 4, 9}}},  // cut at the end of the file
      {10 * S, 100, {}},                   // offset = filesize
      {5, 0, {}},
  };
  for (const auto& c : cases) {
    Pieces got;
    // Pieces come in source order, and a range that is empty or starts at the end of the file
    // gives none.
    for (const SliceRange& r : cache->MapOriginalOffsetToSlice(c.offset, c.size)) {
      got.emplace_back(r.offsetInSlice, r.dataSize, r.sliceIndex);
    }
    EXPECT_EQ(got, c.expected) << c.offset << "+" << c.size;
  }
}

// The two lists can be derived from each other. BuildSliceList cuts source ranges at slice
// borders, and BuildOriginalList turns the pieces back into source offsets and joins those that
// touch.
TEST(SimpleSliceCache, BuildSliceListDerivesTheSliceMapAndBuildOriginalListMergesAcrossSlices) {
  constexpr int64_t S = 1048568;
  auto cache = NewCache(3 * S);
  auto list = std::make_shared<SimpleEntryList>();
  list->PushBack({S - 8, 20});  // spans slices 0 and 1
  list->PushBack({2 * S + 1, 3});
  list->PushBack({100, 0});  // empty: no piece
  ASSERT_TRUE(cache->BuildSliceList(list));
  // The indexes come from the pieces: 0 and 1 from the block across the border, 2 from the block
  // at 2 * S + 1. The empty block at offset 100 adds nothing to slice 0.
  EXPECT_EQ(cache->GetSliceIndexListOnDisk(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Entries(*cache->sliceMap().at(0)),
            (std::vector<std::pair<int64_t, int64_t>>{{S - 8, 8}}));
  EXPECT_EQ(Entries(*cache->sliceMap().at(1)), (std::vector<std::pair<int64_t, int64_t>>{{0, 12}}));
  EXPECT_EQ(Entries(*cache->sliceMap().at(2)), (std::vector<std::pair<int64_t, int64_t>>{{1, 3}}));

  // The 8 bytes at the end of slice 0 and the 12 at the start of slice 1 are neighbours in the
  // source, so they come back as one entry of 20.
  cache->BuildOriginalList();
  EXPECT_EQ(Entries(*cache->fileList()),
            (std::vector<std::pair<int64_t, int64_t>>{{S - 8, 20}, {2 * S + 1, 3}}));
  EXPECT_TRUE(cache->BuildSliceList(nullptr));  // leaves everything as it was
  EXPECT_EQ(cache->GetSliceIndexListOnDisk().size(), 3u);
}

// A block must have a non-negative offset and size and must end no later than the file. Blocks out
// of order are accepted with a warning, because only their order is unusual and not their range.
TEST(SimpleSliceCache, BuildSliceListRejectsBlocksOutsideTheFile) {
  const struct {
    // The last case guards the bounds check against overflow: 10 + INT64_MAX does not fit in
    // int64_t, and a sum that wrapped to a negative number would look smaller than the file size.
    std::vector<std::pair<int64_t, int64_t>> blocks;
    bool ok;
    const char* log;
  } cases[] = {
      {{{0, 100}}, true, ""},
      {{{100, 0}}, true, ""},  // ends within a file of 100 bytes
      {{{0, 101}}, false, "invalid block 0, offset 0, dataSize 101, filesize 100"},
      {{{50, 10}, {10, 10}}, true, "!! block 1 out of order. "},
      {{{-1, 10}}, false, "invalid block 0, offset -1, dataSize 10, filesize 100"},
      {{{10, -5}}, false, "invalid block 0, offset 10, dataSize -5, filesize 100"},
      {{{10, INT64_MAX}}, false, "invalid block 0, offset 10"},
  };
  for (const auto& c : cases) {
    auto cache = NewCache(100);
    auto list = std::make_shared<SimpleEntryList>();
    for (const auto& [offset, size] : c.blocks) list->PushBack({offset, size});
    // Capturing starts after the list is filled, so only what BuildSliceList logs is examined. An
    // empty expected text is found in any log, so the accepted cases without a message check the
    // result alone.
    LogCapture capture;
    EXPECT_EQ(cache->BuildSliceList(list), c.ok);
    EXPECT_NE(capture.Stop().find(c.log), std::string::npos) << capture.Stop();
  }
}

// The slice size starts at the default of 1 MiB and the disk space at 0, before any cache uses the
// metadata.
TEST(BasicMetaInfo, DescribesItselfForLogs) {
  BasicMetaInfo info("http://media.test/a.mp4", 1234, 0, "abc");
  EXPECT_EQ(info.GetSimpleDescribe(), " uri: http://media.test/a.mp4 hash: abc filesize: 1234");
  EXPECT_EQ(info.sliceFileSize, 1048576);
  EXPECT_EQ(info.diskSpaceSize, 0);
}

// Pins the format on disk: JSON with sorted keys and an indent of one space, followed directly by
// the MD5 of that exact text. A change in spacing, key order or field names makes this fail, and
// with it the reading of databases already stored.
TEST(MetaPersistentUtil, WritesTheDatabaseByteForByte) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string key = GenerateMD5HashKey("http://media.test/a.mp4");
  auto cache = NewCache(2000000);
  // Fixed times make the output repeatable; a creation time left unset would be stamped from the
  // clock on the first write.
  cache->metainfo()->createTime = 100;
  cache->metainfo()->lastAccessTime = 200;
  cache->metainfo()->diskSpaceSize = 1048576;
  auto list = std::make_shared<SimpleEntryList>();
  list->PushBack({0, 15});
  list->PushBack({20, 5});
  ASSERT_TRUE(cache->BuildSliceList(list));
  const std::string path = dir.File(key + ".json");
  ASSERT_TRUE(MetaPersistentUtil::Serialize(path, cache));

  const std::string json =
      "{\n"
      " \"blockList\": [\n"
      "  {\n"
      "   \"dataSize\": 15,\n"
      "   \"offset\": 0\n"
      "  },\n"
      "  {\n"
      "   \"dataSize\": 5,\n"
      "   \"offset\": 20\n"
      "  }\n"
      " ],\n"
      " \"createTime\": 100,\n"
      " \"diskSpaceSize\": 1048576,\n"
      " \"filesize\": 2000000,\n"
      " \"hashKey\": \"" + key + "\",\n"
      " \"lastAccessTime\": 200,\n"
      " \"seekable\": 1,\n"
      " \"sliceFileSize\": 1048576,\n"
      " \"uri\": \"http://media.test/a.mp4\",\n"
      " \"version\": 7\n"
      "}";
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), json + GenerateMD5HashKey(json));
  EXPECT_EQ(kerfa::GetFileListInDirectory(dir.path()).size(), 1u);  // no temporary left

  auto loaded = MetaPersistentUtil::Deserialize(path);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->metainfo()->uri, "http://media.test/a.mp4");
  EXPECT_EQ(loaded->metainfo()->hashKey, key);
  EXPECT_EQ(loaded->metainfo()->filesize.load(), 2000000);
  EXPECT_EQ(loaded->metainfo()->seekable.load(), 1);
  EXPECT_EQ(loaded->metainfo()->createTime, 100);
  EXPECT_EQ(loaded->metainfo()->lastAccessTime, 200);
  EXPECT_EQ(loaded->metainfo()->diskSpaceSize, 1048576);
  EXPECT_EQ(Entries(*loaded->fileList()),
            (std::vector<std::pair<int64_t, int64_t>>{{0, 15}, {20, 5}}));
  // Both blocks end well below 1,048,568, so the loader derives slice 0 alone from the block list.
  // The slice map itself is not stored.
  EXPECT_EQ(loaded->GetSliceIndexListOnDisk(), (std::vector<int>{0}));
}

// The slice size belongs to the stored cache and not to the running program: a database written
// with 2,000,000 keeps that size when loaded and saved again, since its slice files were cut to
// it.
TEST(MetaPersistentUtil, StampsTheCreationTimeOnFirstWriteAndKeepsALoadedSliceSize) {
  test::ScopedFakeClock clock;
  // The fake clock is set before the first write, which makes the stamp predictable.
  clock->now = 1234567;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  auto cache = NewCache(5000000, 2000000);
  // 2,000,000 less the 8 checksum bytes.
  EXPECT_EQ(cache->sliceDataSize(), 1999992);
  const std::string path = dir.File("x.json");
  ASSERT_TRUE(MetaPersistentUtil::Serialize(path, cache));
  // Serialize writes the stamp back into the metadata in memory, so the caller's object and the
  // file agree.
  EXPECT_EQ(cache->metainfo()->createTime, 1234567);

  auto loaded = MetaPersistentUtil::Load(path);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->metainfo()->createTime, 1234567);
  EXPECT_EQ(loaded->sliceDataSize(), 1999992);
  ASSERT_TRUE(MetaPersistentUtil::Serialize(path, loaded));
  std::string text;
  ASSERT_TRUE(kerfa::ReadFileToString(path, &text));
  EXPECT_NE(text.find("\"sliceFileSize\": 2000000"), std::string::npos);
}

// Both failures return false and log a message. The null check comes before any file access, as
// the first path could not be written either but the message is the one about the cache.
TEST(MetaPersistentUtil, SerializeOfNoCacheOrIntoAMissingFolderFails) {
  LogCapture capture;
  EXPECT_FALSE(MetaPersistentUtil::Serialize("/nonexistent-dir/x.json", nullptr));
  EXPECT_NE(capture.Stop().find("!!Serialize with null cache info"), std::string::npos);

  LogCapture again;
  EXPECT_FALSE(MetaPersistentUtil::Serialize("/nonexistent-dir/x.json", NewCache(10)));
  EXPECT_NE(again.Stop().find("failed to write database: /nonexistent-dir/x.json"),
            std::string::npos);
}

// The bytes ff and fe cannot occur in UTF-8, and nlohmann::json throws by default when it dumps
// such a string. Writing must cope with that, and the result must load again; whether the uri
// survives unchanged is not checked.
TEST(MetaPersistentUtil, ADatabaseThatIsNotValidUtf8StillWritesValidJson) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  auto meta = std::make_shared<BasicMetaInfo>("http://media.test/\xff\xfe.mp4", 10, 1, "k");
  auto cache = std::make_shared<SimpleSliceCache>(meta);
  const std::string path = dir.File("k.json");
  ASSERT_TRUE(MetaPersistentUtil::Serialize(path, cache));
  EXPECT_NE(MetaPersistentUtil::Deserialize(path), nullptr);
}

// Each damaged database loads as nothing, with its own message, and never throws.
TEST(MetaPersistentUtil, RejectsDamagedDatabases) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("db.json");
  // Edits a valid database while it is still JSON and only then turns it into file text, so the
  // digest fits the edited content. Without that, each of these cases would stop at the digest
  // check and never reach the field it damages.
  auto withJson = [](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json json = DatabaseJson(DatabaseFields{});
    edit(json);
    return DatabaseText(json);
  };
  // The indent of 1 matches the stored format. This body is used for the cases that need control
  // over the digest itself.
  const std::string body = DatabaseJson(DatabaseFields{}).dump(1);
  std::string upperDigest = GenerateMD5HashKey(body);
  // The comparison of digests is case-sensitive, so even an intact body is refused when its digest
  // is written in capitals. The cast to unsigned char is needed because toupper is undefined for
  // negative values other than EOF.
  for (char& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The numbers after "failed:" are exception ids of nlohmann::json, such as 101 for a syntax
  // error and 403 for a missing key. The changed body turns 10000000 into 20000000 but keeps the
  // digest of the old text. The version out of range is 4294967303, which is 2^32 + 7: cut to 32
  // bits it would become 7 and pass as the current version.
  const struct {
    const char* name;
    std::string content;
    const char* log;
  } cases[] = {
      {"exactly 32 bytes", std::string(32, 'a'), "json file size too small: 32 path:"},
      {"upper-case digest", body + upperDigest, "json file md5 mismatch, path:"},
      {"changed body", std::string(body).replace(body.find("10000000"), 1, "2") +
                           GenerateMD5HashKey(body),
       "json file md5 mismatch, path:"},
      {"truncated json", "{\"version\": 7" + GenerateMD5HashKey("{\"version\": 7"),
       "failed: 101, desc: "},
      {"old version", withJson([](nlohmann::json& j) { j["version"] = 6; }),
       "cache version not match, expect: 7, current: 6"},
      {"no uri", withJson([](nlohmann::json& j) { j.erase("uri"); }), "failed: 403, desc: "},
      {"string size", withJson([](nlohmann::json& j) { j["filesize"] = "10"; }),
       "failed: 302, desc: "},
      {"fractional size", withJson([](nlohmann::json& j) { j["filesize"] = 1e300; }),
       "failed: 302, desc: "},
      {"version out of range", withJson([](nlohmann::json& j) { j["version"] = 4294967303LL; }),
       "failed: 406, desc: "},
      {"filesize 0", withJson([](nlohmann::json& j) { j["filesize"] = 0; }), "invalid filesize 0"},
      {"slice size 0", withJson([](nlohmann::json& j) { j["sliceFileSize"] = 0; }),
       "invalid sliceFileSize 0"},
      {"slice size 8", withJson([](nlohmann::json& j) { j["sliceFileSize"] = 8; }),
       "invalid sliceFileSize 8"},
      {"slice size 1", withJson([](nlohmann::json& j) { j["sliceFileSize"] = 1; }),
       "invalid sliceFileSize 1"},
      {"slice size too big", withJson([](nlohmann::json& j) { j["sliceFileSize"] = 104857601; }),
       "invalid sliceFileSize 104857601"},
      {"block past the end",
       withJson([](nlohmann::json& j) { j["blockList"] = {{{"offset", 9999999}, {"dataSize", 2}}}; }),
       "invalid block 0, offset 9999999, dataSize 2, filesize 10000000"},
      {"negative offset",
       withJson([](nlohmann::json& j) { j["blockList"] = {{{"offset", -8}, {"dataSize", 2}}}; }),
       "invalid block 0, offset -8"},
      {"negative size",
       withJson([](nlohmann::json& j) { j["blockList"] = {{{"offset", 8}, {"dataSize", -2}}}; }),
       "invalid block 0, offset 8, dataSize -2"},
      {"block without size",
       withJson([](nlohmann::json& j) { j["blockList"] = {{{"offset", 8}}}; }),
       "failed: 403, desc: "},
      {"block not an object", withJson([](nlohmann::json& j) { j["blockList"] = {1, 2}; }),
       "failed: 304, desc: "},
      {"block list not an array", withJson([](nlohmann::json& j) { j["blockList"] = 5; }),
       "failed: 303, desc: "},
      {"not an object", DatabaseText(nlohmann::json::array({1, 2})), "failed: 304, desc: "},
      // Tiny slices over a large file: millions of pieces, refused before any is built.
      {"tiny slices",
       withJson([](nlohmann::json& j) {
         // One data byte is left in a slice file of 9 bytes, so 2^40 bytes would need 2^40 slices.
         j["sliceFileSize"] = 9;
         j["filesize"] = int64_t{1} << 40;
         j["blockList"] = {{{"offset", 0}, {"dataSize", int64_t{1} << 40}}};
       }),
       "too many slices at block 0"},
  };
  for (const auto& c : cases) {
    WriteText(path, c.content);
    LogCapture capture;
    // The time limit matters for the tiny slices: a loader that built the pieces before refusing
    // them would run far beyond it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MetaPersistentUtil::Deserialize(path), nullptr) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    EXPECT_NE(capture.Stop().find(c.log), std::string::npos) << c.name << "\n" << capture.Stop();
  }

  // A missing file is the normal state before the first write, so it gives null without logging
  // anything.
  LogCapture quiet;
  EXPECT_EQ(MetaPersistentUtil::Deserialize(dir.File("missing.json")), nullptr);
  EXPECT_EQ(quiet.Stop(), "");
}

// Counterpart to the damaged databases: 104857600 and 9 are the largest and smallest slice sizes
// accepted, one step inside the refused 104857601 and 8. The last case has an empty block and one
// that ends exactly at the file size of 10,000,000.
TEST(MetaPersistentUtil, AcceptsTheEdgesOfTheValidRanges) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("db.json");
  const struct {
    int64_t sliceFileSize;
    std::vector<std::pair<int64_t, int64_t>> blocks;
  } cases[] = {
      {104857600, {}},
      {9, {{0, 3}}},  // one data byte per slice
      {1048576, {{100, 0}, {10000000 - 5, 5}}},
  };
  for (const auto& c : cases) {
    DatabaseFields fields;
    fields.sliceFileSize = c.sliceFileSize;
    fields.blocks = c.blocks;
    WriteText(path, DatabaseText(DatabaseJson(fields)));
    auto cache = MetaPersistentUtil::Deserialize(path);
    ASSERT_NE(cache, nullptr) << c.sliceFileSize;
    EXPECT_EQ(cache->metainfo()->sliceFileSize, c.sliceFileSize);
  }
  // Unknown keys are ignored, a missing or null block list is empty.
  nlohmann::json json = DatabaseJson(DatabaseFields{});
  // The text is built after these edits, so the digest covers the unknown key and the null list
  // too.
  json["extra"] = {1, 2, 3};
  json["blockList"] = nullptr;
  WriteText(path, DatabaseText(json));
  auto cache = MetaPersistentUtil::Deserialize(path);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->fileList()->entries_.empty());
}

}  // namespace
}  // namespace vlm
