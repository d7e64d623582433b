/*
 * Checks which byte source a URL is turned into, what creating it logs, and how cached sources and
 * the typed file buffer read byte ranges. The fixture offers one 20000-byte pattern both as a
 * local file and over a loopback server, so results from either route are compared with slices of
 * the same array. Log captures and the server's request count show what return values can't:
 * hidden query tokens, failed seeks and reads answered from the cache folder.
 */
#include "Source/ExtraInfoIOUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Source/MemCachedFileBuffer.h"
#include "Source/test/http_fixture.h"
#include "extra_info/file_source.h"
#include "extra_info/http_source.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

// body_ must stay declared before server_, because members are initialised in declaration order
// and server_ is built from body_.
class ExtraInfoSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    vlm::InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(server_.ok());
    path_ = dir_.File("clip.bin");
    ASSERT_TRUE(vlm::test::WriteBytes(path_, body_));
  }
  std::vector<uint8_t> Slice(size_t at, size_t n) const {
    return std::vector<uint8_t>(body_.begin() + at, body_.begin() + at + n);
  }

  vlm::test::TempDir dir_;
  std::vector<uint8_t> body_ = vlm::test::PatternBytes(20000, 3);
  test::LoopbackServer server_{body_};
  std::string path_;
};

// The first matching cast wins, and a null source ends as "other" because dynamic_cast of a null
// pointer gives null.
std::string Kind(const extra_info::IOSource* source) {
  if (dynamic_cast<const ExtraInfoCachedSource*>(source) != nullptr) return "cached";
  if (dynamic_cast<const extra_info::HttpSource*>(source) != nullptr) return "http";
  if (dynamic_cast<const extra_info::FileSource*>(source) != nullptr) return "file";
  return "other";
}

// Each row of logged holds one text per expected creation message, so its length doubles as the
// message count: none for files even with a network id, two for a cached source with network id 7.
TEST_F(ExtraInfoSourceTest, SchemeChoosesTheSource) {
  const std::string web = server_.Url() + "?sig=SECRET";
  const struct {
    std::string url;
    std::string cacheDir;
    int64_t networkId;
    const char* kind;
    std::vector<std::string> logged;  // texts that must appear, in the log
  } cases[] = {
      {path_, "", kNoNetworkId, "file", {}},
      {"file://" + path_, dir_.path(), 3, "file", {}},
      {"FILE://" + path_, "", kNoNetworkId, "file", {}},
      {web, "", kNoNetworkId, "http", {}},
      {"HTTP" + web.substr(4), "", 3, "http", {", network id 3"}},
      {web, dir_.File("cache"), kNoNetworkId, "cached", {", cache directory:" + dir_.File("cache")}},
      {web, dir_.File("cache"), 7, "cached", {", network id 7", ", cache directory:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture capture;
    std::unique_ptr<extra_info::IOSource> source(
        CreateExtraInfoSource(Url(c.url), c.cacheDir, c.networkId));
    // Capture stops before the reads below, so the counted lines come from creating the source
    // alone.
    const std::string log = capture.Stop();
    EXPECT_EQ(Kind(source.get()), c.kind);
    EXPECT_EQ(CountOf(log, "create extra_info source"), c.logged.size()) << log;
    for (const std::string& text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << log;
    // Signed query tokens never reach the log.
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // The logged address is cut at the question mark, and the comma right after it proves that
    // nothing of the query follows.
    if (!c.logged.empty()) {
      EXPECT_NE(log.find("uri:" + c.url.substr(0, c.url.find('?')) + ","), std::string::npos)
          << log;
    }

    int64_t size = 0;
    ASSERT_EQ(source->GetSize(&size), 0);
    EXPECT_EQ(size, 20000);
    std::vector<uint8_t> bytes(100);
    ASSERT_EQ(source->Read(bytes.data(), 100, 12345), 0);
    EXPECT_EQ(bytes, Slice(12345, 100));
  }
}

// Only the settings and the log are checked; the .invalid domain is reserved and never resolves,
// so a read could not succeed here.
TEST_F(ExtraInfoSourceTest, SecureUrlWithCacheDirectory) {
  LogCapture capture;
  std::unique_ptr<extra_info::IOSource> source(CreateExtraInfoSource(
      Url("HTTPS://example.invalid/v.insv?token=SECRET"), dir_.File("c"), kNoNetworkId));
  const std::string log = capture.Stop();
  auto* cached = dynamic_cast<ExtraInfoCachedSource*>(source.get());
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->param().cache_setting.cache_dir, dir_.File("c") + "/extrainfocache");
  EXPECT_EQ(cached->param().network_id, kNoNetworkId);
  EXPECT_EQ(cached->param().buffer_size, 1048576);
  EXPECT_TRUE(cached->param().enable_buffering);
  EXPECT_FALSE(cached->param().enable_format_parse_cache);
  EXPECT_NE(log.find("create extra_info source, uri:HTTPS://example.invalid/v.insv, cache "
                     "directory:" + dir_.File("c")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST_F(ExtraInfoSourceTest, CachedSource) {
  const std::string cache = dir_.File("cache");
  const ExtraInfoUrlParam param{server_.Url(), cache, kNoNetworkId};
  {
    ExtraInfoCachedSource source(param);
    EXPECT_EQ(source.param().cache_setting.cache_dir, cache + "/extrainfocache");
    EXPECT_TRUE(source.param().enable_file_cache);
    EXPECT_FALSE(source.param().allow_partial_read);
    EXPECT_EQ(source.Write(nullptr, 4, 0), -1);
    EXPECT_EQ(source.Truncate(0), -1);
    std::vector<uint8_t> all(body_.size());
    // Reading all 20000 bytes fills the cache that the second source depends on.
    ASSERT_EQ(source.Read(all.data(), static_cast<int>(all.size()), 0), 0);
    EXPECT_EQ(all, body_);
    // A read past the end delivers fewer bytes than asked: a failure for the trailer reader.
    std::vector<uint8_t> tail(100);
    EXPECT_EQ(source.Read(tail.data(), 100, 19950), -1);
    EXPECT_EQ(source.Read(tail.data(), 100, -1), -1);
  }
  // A second source over the same cache folder fetches nothing.
  const int before = server_.Requests();
  ExtraInfoCachedSource again(param);
  std::vector<uint8_t> bytes(500);
  ASSERT_EQ(again.Read(bytes.data(), 500, 19500), 0);
  EXPECT_EQ(bytes, Slice(19500, 500));
  int64_t size = 0;
  EXPECT_EQ(again.GetSize(&size), 0);
  EXPECT_EQ(size, 20000);
  EXPECT_EQ(server_.Requests(), before);

  // A source that cannot reach its file answers the error and leaves the size alone.
  ExtraInfoCachedSource missing({"http://127.0.0.1:1/none.bin", dir_.File("other"), 3});
  size = 42;
  EXPECT_LT(missing.GetSize(&size), 0);
  EXPECT_EQ(size, 42);
  EXPECT_EQ(missing.Read(bytes.data(), 10, 0), -1);
}

struct Exposure16 {
  int64_t timestamp;
  double exposure;
};
// Comparing items with raw file bytes by memcmp works only without padding, and the item counts
// below divide by 16.
static_assert(sizeof(Exposure16) == 16, "");

TEST_F(ExtraInfoSourceTest, MemCachedFileBufferEdges) {
  MemCachedFileBuffer<Exposure16> fortyEight(path_, 1000, 1048, "");
  // 48 bytes / 16 = 3 items, so index 3 is the first one refused, and the refusal leaves the index
  // at 0.
  EXPECT_EQ(fortyEight.Count(), 3u);
  EXPECT_TRUE(fortyEight.IsStream());
  Exposure16 item{};
  EXPECT_FALSE(fortyEight.Read(&item, 3));
  EXPECT_EQ(fortyEight.CurrentIndex(), 0u);
  ASSERT_TRUE(fortyEight.Read(&item, 2));
  // Item 2 starts at 1000 + 2 * 16 = 1032, and the read leaves the index just behind it, at 3.
  EXPECT_EQ(0, std::memcmp(&item, body_.data() + 1032, 16));
  EXPECT_EQ(fortyEight.CurrentIndex(), 3u);
  std::vector<Exposure16> items;
  // 2 + 2 is 4, one more than the 3 items, and a batch that doesn't fit is refused whole.
  EXPECT_FALSE(fortyEight.ReadBatch(2, 2, items));
  ASSERT_TRUE(fortyEight.ReadBatch(0, 3, items));
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(0, std::memcmp(items.data(), body_.data() + 1000, 48));
  // 52 bytes hold 3 items and 4 bytes over, which are not counted.
  EXPECT_EQ(MemCachedFileBuffer<Exposure16>(path_, 1000, 1052, "").Count(), 3u);

  // With five items, a count of 0 gives one batch of all, 2 gives 2, 2, 1, and clearing empties
  // the buffer even when the callback stops after the first batch.
  const struct {
    uint64_t count;
    bool clear;
    bool stopFirst;
    std::vector<size_t> batches;
    uint64_t countAfter;
  } cases[] = {
      {0, false, false, {5}, 5},     {2, false, false, {2, 2, 1}, 5},
      {2, true, true, {2}, 0},       {2, false, true, {2}, 5},
      {9, true, false, {5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.clear << " " << c.stopFirst);
    MemCachedFileBuffer<Exposure16> five(path_, 160, 240, "");
    // Moves the index to 4 so that the return to 0 after the walk can be seen.
    ASSERT_TRUE(five.Read(&item, 3));
    std::vector<size_t> sizes;
    EXPECT_TRUE(five.ConsumeClear(
        c.count,
        [&](Exposure16*, size_t n, bool& stop) {
          sizes.push_back(n);
          stop = c.stopFirst;
        },
        c.clear));
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(five.Count(), c.countAfter);
    EXPECT_EQ(five.CurrentIndex(), 0u);
    EXPECT_EQ(five.Read(&item, 0), !c.clear);
  }
}

TEST_F(ExtraInfoSourceTest, MemCachedFileBufferOverAMissingFile) {
  LogCapture capture;
  MemCachedFileBuffer<Exposure16> buffer(dir_.File("missing.bin"), 64, 128, "");
  Exposure16 item{};
  EXPECT_FALSE(buffer.Read(&item, 0));
  std::vector<Exposure16> items;
  EXPECT_FALSE(buffer.ReadBatch(0, 1, items));
  EXPECT_FALSE(buffer.SeekToIndex(1));
  // The count comes from the range alone, (128 - 64) / 16 = 4, so it holds though the file can't
  // be opened.
  EXPECT_EQ(buffer.Count(), 4u);
  EXPECT_NE(capture.Stop().find("failed seek to: 64"), std::string::npos);
}

TEST_F(ExtraInfoSourceTest, MemCachedFileBufferOverHttpWithCache) {
  const std::string cache = dir_.File("cache");
  std::vector<Exposure16> first;
  {
    MemCachedFileBuffer<Exposure16> buffer(server_.Url(), 4000, 8000, cache);
    // (8000 - 4000) / 16 = 250 items; first is declared outside the scope so that its bytes are
    // compared after the buffer is gone.
    ASSERT_TRUE(buffer.ReadBatch(0, buffer.Count(), first));
  }
  EXPECT_EQ(0, std::memcmp(first.data(), body_.data() + 4000, 4000));
}

}  // namespace
}  // namespace zelrender
