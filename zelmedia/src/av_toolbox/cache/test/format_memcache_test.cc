/*
 * Checks the in-memory format cache and the file format it is stored in. Early tests cover range
 * reads, merging, the size limit and the proxy; later ones serialize caches or build files by hand
 * and load them with CreateFromMemory. A file is a 20-byte little-endian head (8 bytes of
 * checksum, then 4 each for version, JSON length and record count), the JSON, and records of an
 * 8-byte position, a 4-byte length and data. The checksum covers everything from byte 8 on, so
 * hand-edited files need it recomputed. The player's build writes version 3 with codec parameters,
 * the previewer's version 4.
 */
#include "cache/FormatMemcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cache/test/cache_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vlm {
namespace {

using test::LogCapture;
using test::PatternBytes;
using test::ProbeFile;
using test::ProbeRecord;

const char kUrl[] = "https://media.test/a.mp4";
// The uri member of the stored JSON: kUrl as Base64, 24 bytes giving 32 characters without
// padding. It must change together with kUrl.
const char kUrlBase64[] = "aHR0cHM6Ly9tZWRpYS50ZXN0L2EubXA0";

rtc::ArrayView<const uint8_t> View(const std::vector<uint8_t>& bytes) {
  return rtc::ArrayView<const uint8_t>(bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const rtc::BufferT<uint8_t>& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

std::vector<uint8_t> ReadAt(FormatMemcache& cache, int64_t offset, size_t size) {
  std::vector<uint8_t> out(size);
  // ReadData must overwrite this value even on a miss. If it did not, the resize below would turn
  // the miss into 12345 bytes and the checks for an empty result would fail.
  size_t read = 12345;
  EXPECT_EQ(cache.ReadData(offset, rtc::ArrayView<uint8_t>(out.data(), out.size()), &read), 0);
  out.resize(read);
  return out;
}

// Takes the base class, so it serves both the cache and its proxy. A return of 0 is expected even
// where the write is dropped, such as at a negative offset or through a disabled proxy.
void Write(AbstractSourceCache& cache, int64_t offset, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(cache.WriteData(offset, View(bytes)), 0);
}

std::string ProbeJson(const std::string& uriBase64, int64_t filesize, int seekable = 1,
                      const std::string& key = test::KeyOf(kUrl)) {
  nlohmann::json json;
  json["createTime"] = 1;
  json["filesize"] = filesize;
  json["hashKey"] = key;
  json["seekable"] = seekable;
  json["uri"] = uriBase64;
  return json.dump(1);
}

std::vector<uint8_t> ValidFile(const std::vector<ProbeRecord>& records = {}) {
  std::vector<uint8_t> file = ProbeFile(4, ProbeJson(kUrlBase64, 1000), records);
  test::FixProbeCrc(&file);
  return file;
}

// Loads bytes with CreateFromMemory and returns the log; *ok tells whether a cache came back.
std::string Load(const std::vector<uint8_t>& file, std::shared_ptr<FormatMemcache>* out = nullptr) {
  LogCapture capture;
  auto cache = FormatMemcache::CreateFromMemory(View(file));
  if (out != nullptr) *out = cache;
  // One string carries both the log and the outcome, so comparing it with "<loaded>" also proves
  // that nothing was logged on the way.
  return capture.Stop() + (cache != nullptr ? "<loaded>" : "<failed>");
}

TEST(RtcBuffer, GrowsByHalfItsCapacityOrToWhatIsNeeded) {
  rtc::BufferT<uint8_t> buffer(size_t{0}, 10);
  EXPECT_EQ(buffer.capacity(), 10u);
  const std::vector<uint8_t> bytes = PatternBytes(40);
  buffer.AppendData(bytes.data(), 20);
  EXPECT_EQ(buffer.capacity(), 20u);  // more than 1.5 x 10 was needed
  buffer.AppendData(bytes.data() + 20, 1);
  EXPECT_EQ(buffer.capacity(), 30u);
  EXPECT_EQ(buffer.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + 21),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 21));
  buffer.SetData(bytes.data() + 30, 2);
  EXPECT_EQ(buffer.size(), 2u);
  EXPECT_EQ(buffer.data()[1], bytes[31]);
  // The move must leave its source empty with a null pointer, not as a second owner of the same
  // memory.
  rtc::BufferT<uint8_t> moved(std::move(buffer));
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(rtc::ArrayView<uint8_t>(moved.data(), 0).data(), nullptr);
}

TEST(FormatMemcache, KeysTheUrlWithoutItsQuery) {
  FormatMemcache cache("https://media.test/a.mp4?sig=abc", "");
  EXPECT_EQ(cache.GetUrl(), kUrl);
  EXPECT_EQ(cache.GetHashKey(), GenerateMD5HashKey(kUrl));
  EXPECT_EQ(FormatMemcache("https://media.test/a.mp4", "given").GetHashKey(), "given");
  EXPECT_FALSE(cache.IsEnabled());
  BasicSourceInfo info;
  cache.GetSourceInfo(&info);
  EXPECT_EQ(info.filesize, 0);
  EXPECT_EQ(info.seekable, -1);
}

TEST(FormatMemcache, ReadsComeFromTheFirstItemHoldingTheOffset) {
  FormatMemcache cache(kUrl, "");
  EXPECT_TRUE(ReadAt(cache, 0, 10).empty());
  const std::vector<uint8_t> a = PatternBytes(100, 1);
  const std::vector<uint8_t> b = PatternBytes(100, 2);
  Write(cache, 0, a);
  Write(cache, 50, b);
  // Only b, covering 50 to 149, holds offset 120. The read starts 70 bytes into it and ends after
  // 30, although 50 were asked for.
  EXPECT_EQ(ReadAt(cache, 120, 50), std::vector<uint8_t>(b.begin() + 70, b.end()));
  // Both items hold offset 60, and a was written first. The read stops at the end of a after 40
  // bytes and does not go on into b.
  EXPECT_EQ(ReadAt(cache, 60, 100), std::vector<uint8_t>(a.begin() + 60, a.end()));
  EXPECT_TRUE(ReadAt(cache, 150, 10).empty());
  EXPECT_TRUE(ReadAt(cache, -1, 10).empty());

  // Merging keeps the bytes of a where the two overlap and takes from b what lies beyond: 100
  // bytes plus the last 50 of b make one run of 150, which a single read can now cross.
  cache.ShrinkBufferList();
  std::vector<uint8_t> merged(a);
  merged.insert(merged.end(), b.begin() + 50, b.end());
  EXPECT_EQ(ReadAt(cache, 0, 1000), merged);
}

TEST(FormatMemcache, ShrinkMergesOverlappingAndAdjacentRangesOnly) {
  using Ranges = std::vector<std::pair<int64_t, size_t>>;
  // A read stops at the end of an item, so its size shows how far merging got. Touching ranges, 0
  // to 9 and 10 to 19, join, while one missing byte at 10 keeps two items apart. In the last case
  // 0 to 19, 15 to 54 and 50 to 59 chain up to 60 bytes, though they were written out of order.
  const struct {
    Ranges writes;
    Ranges expected;  // offset, size of each readable run
  } cases[] = {
      {{{0, 10}, {10, 10}}, {{0, 20}}},
      {{{0, 10}, {11, 10}}, {{0, 10}, {11, 10}}},
      {{{0, 100}, {10, 5}}, {{0, 100}}},
      {{{50, 10}, {0, 20}, {15, 40}}, {{0, 60}}},
  };
  for (const auto& c : cases) {
    FormatMemcache cache(kUrl, "");
    for (const auto& [offset, size] : c.writes) Write(cache, offset, PatternBytes(size));
    cache.ShrinkBufferList();
    for (const auto& [offset, size] : c.expected) {
      EXPECT_EQ(ReadAt(cache, offset, 1000).size(), size) << offset;
    }
  }
}

// Whether these set the modified flag is pinned by the manager's tests (Commit writes only a
// modified cache).
TEST(FormatMemcache, IgnoresNegativeOffsetsAndEmptyWritesAndStoresSourceInfo) {
  FormatMemcache cache(kUrl, "");
  Write(cache, -1, PatternBytes(10));
  Write(cache, 0, {});
  EXPECT_TRUE(ReadAt(cache, 0, 10).empty());
  EXPECT_TRUE(ReadAt(cache, -1, 10).empty());
  cache.SetSourceInfo({500, 1});
  BasicSourceInfo info;
  cache.GetSourceInfo(&info);
  EXPECT_EQ(info.filesize, 500);
  EXPECT_EQ(info.seekable, 1);
  cache.SetSourceError(AVERROR(EIO));
  EXPECT_EQ(cache.GetSourceError(), AVERROR(EIO));
}

TEST(FormatMemcache, StopsCachingOnceItHeldMoreThanThreeMebibytes) {
  FormatMemcache cache(kUrl, "");
  const std::vector<uint8_t> mib = PatternBytes(1024 * 1024);
  for (int i = 0; i < 3; ++i) Write(cache, i * 1048576, mib);
  EXPECT_EQ(ReadAt(cache, 2 * 1048576, 10).size(), 10u);
  // The limit is compared with what is held before the new bytes are added. Three items make
  // 3145728 bytes, which is not more than the limit, so this byte is taken and the total becomes
  // 3145729.
  Write(cache, 3 * 1048576, {1});  // total 3 MiB exactly: still accepted
  EXPECT_EQ(ReadAt(cache, 3 * 1048576, 10).size(), 1u);
  LogCapture capture;
  // Now 3145729 bytes are held, which is over the limit, so the write is refused and what was held
  // is dropped, as the read at 0 shows.
  Write(cache, 4 * 1048576, {2});
  EXPECT_NE(capture.Stop().find(
                "uri: https://media.test/a.mp4 memcached too much data, size:3145729, maybe unexpected"),
            std::string::npos);
  EXPECT_TRUE(ReadAt(cache, 0, 10).empty());
  LogCapture again;
  // The cache stays closed after that: although it is empty now, a single byte is refused and
  // logged again.
  Write(cache, 0, {3});
  EXPECT_NE(again.Stop().find("memcached too much data"), std::string::npos);
  EXPECT_TRUE(ReadAt(cache, 0, 10).empty());
}

TEST(MemcacheProxy, ForwardsWhileEnabledAndOnlySourceInfoAfterwards) {
  auto cache = std::make_shared<FormatMemcache>(kUrl, "");
  Write(*cache, 0, PatternBytes(100));
  MemcacheProxy proxy(cache);
  EXPECT_TRUE(proxy.IsEnabled());
  std::vector<uint8_t> out(10);
  size_t read = 0;
  EXPECT_EQ(proxy.ReadData(0, rtc::ArrayView<uint8_t>(out.data(), out.size()), &read), 0);
  EXPECT_EQ(read, 10u);
  Write(proxy, 200, PatternBytes(10));
  EXPECT_EQ(ReadAt(*cache, 200, 10).size(), 10u);

  EXPECT_TRUE(proxy.enabled_.exchange(false));
  EXPECT_FALSE(proxy.IsEnabled());
  // A stale value that a disabled read must still overwrite. The read reports success with 0
  // bytes, so a caller sees a miss and not an error.
  read = 99;
  EXPECT_EQ(proxy.ReadData(0, rtc::ArrayView<uint8_t>(out.data(), out.size()), &read), 0);
  EXPECT_EQ(read, 0u);
  Write(proxy, 300, PatternBytes(10));
  // The underlying cache is asked directly, since a read through the disabled proxy would give
  // nothing either way.
  EXPECT_TRUE(ReadAt(*cache, 300, 10).empty());
  proxy.SetSourceInfo({777, 0});
  BasicSourceInfo info;
  proxy.GetSourceInfo(&info);
  EXPECT_EQ(info.filesize, 777);
  proxy.SetSourceError(-5);
  EXPECT_EQ(cache->GetSourceError(), -5);
}

TEST(FormatMemcacheFile, WritesTheHeadTheJsonAndNoRecordsForAnEmptyCache) {
  test::ScopedFakeClock clock;
  clock->now = 1700000000;
  FormatMemcache cache("https://media.test/a.mp4?sig=1", "");
  cache.SetSourceInfo({12345, 1});
  auto buffer = cache.SerializeToMemory();
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> file = Bytes(*buffer);
  // Spelled out here and not built by ProbeJson, so that the key order and the one-space indent
  // are pinned as text.
  const std::string json = std::string("{\n") +
                           " \"createTime\": 1700000000,\n"
                           " \"filesize\": 12345,\n"
                           " \"hashKey\": \"" + test::KeyOf(kUrl) + "\",\n"
                           " \"seekable\": 1,\n"
                           " \"uri\": \"" + kUrlBase64 + "\"\n"
                           "}";
  std::vector<uint8_t> expected = ProbeFile(4, json, {});
  test::FixProbeCrc(&expected);
  EXPECT_EQ(file, expected);
  ASSERT_EQ(file.size(), 20 + json.size());
  // The checksum field has 8 bytes for a 32-bit CRC, so the upper four stay zero.
  EXPECT_EQ(test::GetLE(file, 4, 4), 0u);  // upper half of the checksum

  std::shared_ptr<FormatMemcache> loaded;
  EXPECT_EQ(Load(file, &loaded), "<loaded>");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetUrl(), kUrl);
  EXPECT_EQ(loaded->GetHashKey(), test::KeyOf(kUrl));
  BasicSourceInfo info;
  loaded->GetSourceInfo(&info);
  EXPECT_EQ(info.filesize, 12345);
  EXPECT_EQ(info.seekable, 1);
  EXPECT_TRUE(ReadAt(*loaded, 0, 10).empty());
}

TEST(FormatMemcacheFile, StoresMergedRangesAsRecordsAndReadsThemBack) {
  FormatMemcache cache(kUrl, "");
  cache.SetSourceInfo({100000, 1});
  const std::vector<uint8_t> a = PatternBytes(100, 1);
  const std::vector<uint8_t> b = PatternBytes(100, 2);
  const std::vector<uint8_t> c = PatternBytes(7, 3);
  // The ranges are written out of order and overlap. SerializeToMemory is expected to sort and
  // merge them itself, without a call to ShrinkBufferList first.
  Write(cache, 5000, c);
  Write(cache, 0, a);
  Write(cache, 50, b);
  auto buffer = cache.SerializeToMemory();
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> file = Bytes(*buffer);
  const size_t j = test::GetLE(file, 12, 4);
  EXPECT_EQ(test::GetLE(file, 8, 4), 4u);
  EXPECT_EQ(test::GetLE(file, 16, 4), 2u);
  // The records follow the head and the JSON. The first takes 12 + 150 = 162 bytes and the second
  // 12 + 7 = 19, which is where the file ends.
  size_t at = 20 + j;
  EXPECT_EQ(test::GetLE(file, at, 8), 0u);
  EXPECT_EQ(test::GetLE(file, at + 8, 4), 150u);
  std::vector<uint8_t> merged(a);
  merged.insert(merged.end(), b.begin() + 50, b.end());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<long>(at) + 12,
                                 file.begin() + static_cast<long>(at) + 162),
            merged);
  at += 162;
  EXPECT_EQ(test::GetLE(file, at, 8), 5000u);
  EXPECT_EQ(test::GetLE(file, at + 8, 4), 7u);
  EXPECT_EQ(file.size(), at + 19);
  EXPECT_EQ(test::GetLE(file, 0, 8), test::Crc32Of(file.data() + 8, file.size() - 8));

  std::shared_ptr<FormatMemcache> loaded;
  EXPECT_EQ(Load(file, &loaded), "<loaded>");
  EXPECT_EQ(ReadAt(*loaded, 0, 1000), merged);
  EXPECT_EQ(ReadAt(*loaded, 5000, 1000), c);
  // Bytes after the last record are ignored.
  std::vector<uint8_t> longer = file;
  longer.push_back(9);
  test::FixProbeCrc(&longer);
  EXPECT_EQ(Load(longer), "<loaded>");
}

TEST(FormatMemcacheFile, EveryChangedByteFailsTheChecksum) {
  const std::vector<uint8_t> file = ValidFile({{0, PatternBytes(30)}});
  // Offsets 0 to 7 lie in the checksum itself, 8 in the version, 12 in the JSON length, 25 in the
  // JSON text and the last in the record data. Since a damaged version also gives the checksum
  // message, the checksum must be tested before the version.
  for (size_t at : {size_t{0}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{12}, size_t{25},
                    file.size() - 1}) {
    std::vector<uint8_t> damaged = file;
    damaged[at] ^= 0x10;
    const std::string log = Load(damaged);
    EXPECT_NE(log.find("crc32 check failed"), std::string::npos) << at;
    EXPECT_NE(log.find("Deserialize failed. invalid data"), std::string::npos) << at;
    EXPECT_NE(log.find("<failed>"), std::string::npos) << at;
  }
}

TEST(FormatMemcacheFile, RejectsDamagedHeadsAndRecords) {
  const std::string json = ProbeJson(kUrlBase64, 1000);
  // The edit runs before the checksum is recomputed, so the damaged field gets past that check and
  // reaches the one under test.
  auto file = [&](int32_t version, const std::string& text, std::vector<ProbeRecord> records,
                  const std::function<void(std::vector<uint8_t>&)>& edit = nullptr) {
    std::vector<uint8_t> out = ProbeFile(version, text, records);
    if (edit) edit(out);
    test::FixProbeCrc(&out);
    return out;
  };
  // Stores the lowest byte first, so 0x7fffffff becomes ff ff ff 7f. Values with the top bit set
  // are read back as negative: 0xfffffffb is -5.
  auto setLE32 = [](std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  const size_t recordAt = 20 + json.size();
  // Each case names the message of the check that must stop it. In the length cases "left"
  // includes the 12-byte record head: 12 + 5 = 17, so a length of 6 needs 18 and fails. In the
  // case beyond 64 bits the file size is INT64_MAX, so the position alone is in range and only
  // adding the 5 bytes overflows. The JSON codes are the library's: 101 is a syntax error, 302 a
  // wrong type, 304 a lookup in something that is not an object, 403 a missing key.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* log;
  } cases[] = {
      {"19 bytes", std::vector<uint8_t>(19, 0), "invalid head"},
      {"version 3", file(3, json, {}), "cache version not match, expect: 4, current: 3"},
      {"json length 0", file(4, json, {}, [&](auto& v) { setLE32(v, 12, 0); }),
       "Deserialize failed. invalid data"},
      {"json past the end", file(4, json, {}, [&](auto& v) { setLE32(v, 12, static_cast<uint32_t>(json.size() + 1)); }),
       "Deserialize failed. invalid data"},
      {"json length int32 max", file(4, json, {}, [&](auto& v) { setLE32(v, 12, 0x7fffffff); }),
       "Deserialize failed. invalid data"},
      {"negative json length", file(4, json, {}, [&](auto& v) { setLE32(v, 12, 0x80000000u); }),
       "Deserialize failed. invalid data"},
      {"negative count", file(4, json, {}, [&](auto& v) { setLE32(v, 16, 0xffffffffu); }),
       "Deserialize failed. invalid data"},
      {"more records than present",
       file(4, json, {{0, PatternBytes(5)}}, [&](auto& v) { setLE32(v, 16, 2); }),
       "invalid size of buffer head, leftSize:0"},
      {"position past the file size", file(4, json, {{1001, PatternBytes(5)}}), "invalid offset:1001 left:1000"},
      {"negative position", file(4, json, {{-20, PatternBytes(5)}}), "invalid offset:-20 left:1000"},
      {"length past the end",
       file(4, json, {{0, PatternBytes(5)}}, [&](auto& v) { setLE32(v, recordAt + 8, 6); }),
       "invalid size of buffer, expect:6 left:17"},
      {"length int32 max",
       file(4, json, {{0, PatternBytes(5)}}, [&](auto& v) { setLE32(v, recordAt + 8, 0x7fffffff); }),
       "invalid size of buffer, expect:2147483647 left:17"},
      {"negative length",
       file(4, json, {{0, PatternBytes(5)}}, [&](auto& v) { setLE32(v, recordAt + 8, 0xfffffffbu); }),
       "invalid size of buffer, expect:-5 left:17"},
      {"an end beyond 64 bits",
       file(4, ProbeJson(kUrlBase64, INT64_MAX), {{INT64_MAX - 1, PatternBytes(5)}}),
       "invalid offset:9223372036854775806"},
      {"not json", file(4, "{\"uri\": ", {}), "parse json failed, error: 101, desc: "},
      {"https without a size", file(4, ProbeJson(kUrlBase64, 0), {}), "invalid filesize:0"},
      {"no seekable",
       file(4, "{\"filesize\": 1, \"hashKey\": \"" + test::KeyOf(kUrl) + "\", \"uri\": \"\"}", {}),
       "parse json failed, error: 403, desc: "},
      {"seekable a string",
       file(4, "{\"filesize\": 1, \"hashKey\": \"" + test::KeyOf(kUrl) + "\", \"seekable\": \"1\", \"uri\": \"\"}", {}),
       "parse json failed, error: 302, desc: "},
      {"not an object", file(4, "[1, 2]", {}), "parse json failed, error: 304"},
      {"uri not base64", file(4, ProbeJson("!!!!", 1000), {}),
       "av_base64_decode failed, base64 url: !!!! retVal: "},
      {"key that is a path", file(4, ProbeJson(kUrlBase64, 1000, 1, "../../../../tmp/x"), {}),
       "invalid hashKey: ../../../../tmp/x"},
  };
  for (const auto& c : cases) {
    const std::string log = Load(c.bytes);
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find("<failed>"), std::string::npos) << c.name;
  }
  EXPECT_NE(Load(file(4, "{\"uri\": ", {})).find("parse json failed, url:"), std::string::npos);
}

TEST(FormatMemcacheFile, AcceptsTheEdgesOfTheValidRanges) {
  // Counterparts to the rejections above. A position of 1000 in a source of 1000 bytes is still in
  // range while 1001 is not, createTime may be missing while seekable may not, and a size of 0 is
  // refused for the https url but not for the local path.
  const struct {
    const char* name;
    std::string json;
    std::vector<ProbeRecord> records;
  } cases[] = {
      {"position equal to the size", ProbeJson(kUrlBase64, 1000), {{1000, PatternBytes(5)}}},
      {"no createTime",
       "{\"filesize\": 1, \"hashKey\": \"" + test::KeyOf(kUrl) + "\", \"seekable\": 0, \"uri\": \"" +
           kUrlBase64 + "\"}",
       {}},
      {"local path without a size", ProbeJson("L3RtcC94Lm1wNA==", 0), {}},
      {"empty uri", ProbeJson("", -1), {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = ProbeFile(4, c.json, c.records);
    test::FixProbeCrc(&bytes);
    const std::string log = Load(bytes);
    EXPECT_NE(log.find("<loaded>"), std::string::npos) << c.name << "\n" << log;
  }
}

// ---- The player's build: version 3 with the streams' codec parameters.

class PlayerFormatMemcacheFile : public testing::Test {
 protected:
  // Sets up one video and one audio stream with telling values: the bit rate does not fit 32 bits
  // and the two frame rates differ, so truncation or a mix-up would show in the JSON.
  void SetUp() override {
    context_ = avformat_alloc_context();
    ASSERT_NE(context_, nullptr);
    AVStream* video = avformat_new_stream(context_, nullptr);
    AVStream* audio = avformat_new_stream(context_, nullptr);
    ASSERT_TRUE(video != nullptr && audio != nullptr);
    video->avg_frame_rate = AVRational{30000, 1001};
    video->r_frame_rate = AVRational{30, 1};
    AVCodecParameters* v = video->codecpar;
    v->codec_type = AVMEDIA_TYPE_VIDEO;
    v->width = 320;
    v->height = 240;
    v->format = 0;
    v->bit_rate = 5000000000LL;
    v->profile = 100;
    v->level = 31;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    v->color_space = AVCOL_SPC_BT709;
    v->color_range = AVCOL_RANGE_MPEG;
    v->chroma_location = AVCHROMA_LOC_LEFT;
    v->field_order = AV_FIELD_PROGRESSIVE;
    v->sample_aspect_ratio = AVRational{1, 1};
    v->video_delay = 2;
    // avformat_free_context frees this block together with the stream, so it must come from
    // FFmpeg's allocator. FFmpeg also wants zeroed padding after the data, which extradata_size
    // does not count.
    v->extradata = static_cast<uint8_t*>(av_mallocz(5 + AV_INPUT_BUFFER_PADDING_SIZE));
    for (int i = 0; i < 5; ++i) v->extradata[i] = static_cast<uint8_t>(i + 1);
    v->extradata_size = 5;
    AVCodecParameters* a = audio->codecpar;
    a->codec_type = AVMEDIA_TYPE_AUDIO;
    a->sample_rate = 48000;
    // Two channels give the stereo layout, whose mask is 1 | 2 = 3, the channel_layout expected
    // for the audio stream in the JSON.
    av_channel_layout_default(&a->ch_layout, 2);
    a->frame_size = 1024;
    a->block_align = 4;
    a->initial_padding = 1024;
    a->trailing_padding = 3;
    a->seek_preroll = 80;
    a->bits_per_coded_sample = 16;
    a->bits_per_raw_sample = 24;
  }
  void TearDown() override { avformat_free_context(context_); }

  test::ScopedPlayerBuild player_;
  test::ScopedFakeClock clock_;
  AVFormatContext* context_ = nullptr;
};

TEST_F(PlayerFormatMemcacheFile, StoresEveryStreamsCodecParametersInKeyOrder) {
  clock_->now = 1700000000;
  FormatMemcache cache(kUrl, "");
  cache.SetSourceInfo({1000, 1});
  cache.CopyStreamInfoFrom(context_);
  auto buffer = cache.SerializeToMemory();
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> file = Bytes(*buffer);
  EXPECT_EQ(test::GetLE(file, 8, 4), 3u);
  const std::string json(file.begin() + 20, file.begin() + 20 + static_cast<long>(test::GetLE(file, 12, 4)));
  // The whole object is compared, so an added, missing or renamed member shows up here. The
  // extradata bytes 1 to 5 become eight Base64 characters, one of them padding.
  const std::string video =
      "  {\n"
      "   \"avg_frame_rate_den\": 1001,\n"
      "   \"avg_frame_rate_num\": 30000,\n"
      "   \"bit_rate\": 5000000000,\n"
      "   \"bits_per_coded_sample\": 0,\n"
      "   \"bits_per_raw_sample\": 0,\n"
      "   \"block_align\": 0,\n"
      "   \"channel_layout\": 0,\n"
      "   \"channels\": 0,\n"
      "   \"chroma_location\": 1,\n"
      "   \"color_primaries\": 1,\n"
      "   \"color_range\": 1,\n"
      "   \"color_space\": 1,\n"
      "   \"color_trc\": 1,\n"
      "   \"extradata\": \"AQIDBAU=\",\n"
      "   \"extradata_size\": 5,\n"
      "   \"field_order\": 1,\n"
      "   \"format\": 0,\n"
      "   \"frame_size\": 0,\n"
      "   \"height\": 240,\n"
      "   \"initial_padding\": 0,\n"
      "   \"level\": 31,\n"
      "   \"profile\": 100,\n"
      "   \"r_frame_rate_den\": 1,\n"
      "   \"r_frame_rate_num\": 30,\n"
      "   \"sample_aspect_ratio_den\": 1,\n"
      "   \"sample_aspect_ratio_num\": 1,\n"
      "   \"sample_rate\": 0,\n"
      "   \"seek_preroll\": 0,\n"
      "   \"trailing_padding\": 0,\n"
      "   \"video_delay\": 2,\n"
      "   \"width\": 320\n"
      "  },\n";
  const std::string head = std::string("{\n") +
                           " \"createTime\": 1700000000,\n"
                           " \"filesize\": 1000,\n"
                           " \"hashKey\": \"" + test::KeyOf(kUrl) + "\",\n"
                           " \"seekable\": 1,\n"
                           " \"streamList\": [\n" + video;
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_NE(json.find("\"channel_layout\": 3,\n   \"channels\": 2,"), std::string::npos);
  EXPECT_NE(json.find(" ],\n \"uri\": \"" + std::string(kUrlBase64) + "\"\n}"), std::string::npos);

  // Everything read back serializes to the same text.
  std::shared_ptr<FormatMemcache> loaded;
  EXPECT_EQ(Load(file, &loaded), "<loaded>");
  ASSERT_NE(loaded, nullptr);
  // Both serializations run under the fake clock, so passing time cannot make createTime differ.
  // Equal bytes then show that no stored field was lost in reading.
  auto again = loaded->SerializeToMemory();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Bytes(*again), file);

  // The other build's files are a version mismatch both ways.
  SetMediaBuild(MediaBuild::kPreviewer);
  EXPECT_NE(Load(file).find("cache version not match, expect: 4, current: 3"), std::string::npos);
  SetMediaBuild(MediaBuild::kPlayer);
  EXPECT_NE(Load(ValidFile()).find("cache version not match, expect: 3, current: 4"),
            std::string::npos);
}

TEST_F(PlayerFormatMemcacheFile, NeedsStreamsToWriteAndMatchingExtradataToRead) {
  FormatMemcache empty(kUrl, "");
  // Source information alone is not enough in this build: without streams nothing is written,
  // whereas the version 4 tests above serialize such a cache.
  empty.SetSourceInfo({1000, 1});
  LogCapture capture;
  EXPECT_EQ(empty.SerializeToMemory(), nullptr);
  EXPECT_NE(capture.Stop().find("!!Serialize with empty stream info"), std::string::npos);

  FormatMemcache cache(kUrl, "");
  cache.SetSourceInfo({1000, 1});
  cache.CopyStreamInfoFrom(context_);
  auto buffer = cache.SerializeToMemory();
  ASSERT_NE(buffer, nullptr);
  std::vector<uint8_t> file = Bytes(*buffer);
  // No records were written, so the JSON runs from byte 20 to the end of the file.
  const std::string json(file.begin() + 20, file.end());
  std::string wrongSize = json;
  const size_t at = wrongSize.find("\"extradata_size\": 5");
  ASSERT_NE(at, std::string::npos);
  // Index 18 is the digit, after 16 characters of quoted name, a colon and a space. The Base64
  // text still decodes to 5 bytes, which no longer match the 7 announced.
  wrongSize[at + 18] = '7';
  std::vector<uint8_t> damaged = ProbeFile(3, wrongSize, {});
  test::FixProbeCrc(&damaged);
  EXPECT_NE(Load(damaged).find("av_base64_decode failed, extradata_size: 7 retVal: 5"),
            std::string::npos);

  // A stream without one of its members fails the parse.
  const std::string noWidth = std::string(json).replace(json.find(",\n   \"width\": 320"), 17, "");
  std::vector<uint8_t> missing = ProbeFile(3, noWidth, {});
  test::FixProbeCrc(&missing);
  EXPECT_NE(Load(missing).find("parse json failed, error: 403"), std::string::npos) << noWidth;
}

TEST_F(PlayerFormatMemcacheFile, CopyStreamInfoToAnswersWhetherTheStreamCountsMatch) {
  FormatMemcache cache(kUrl, "");
  cache.CopyStreamInfoFrom(context_);
  AVFormatContext* three = avformat_alloc_context();
  for (int i = 0; i < 3; ++i) avformat_new_stream(three, nullptr);
  // The cache holds two streams, so a context with three gets nothing and the answer is false.
  EXPECT_FALSE(cache.CopyStreamInfoTo(three));
  avformat_free_context(three);
  const int width = context_->streams[0]->codecpar->width;
  EXPECT_TRUE(cache.CopyStreamInfoTo(context_));
  EXPECT_EQ(context_->streams[0]->codecpar->width, width);

  // A hit fills unprobed streams from the cache, never the other way round.
  AVFormatContext* fresh = avformat_alloc_context();
  for (unsigned i = 0; i < context_->nb_streams; ++i) avformat_new_stream(fresh, nullptr);
  EXPECT_TRUE(cache.CopyStreamInfoTo(fresh));
  EXPECT_EQ(fresh->streams[0]->codecpar->width, width);
  EXPECT_EQ(fresh->streams[0]->codecpar->codec_id, context_->streams[0]->codecpar->codec_id);
  // av_cmp_q gives 0 for equal values. 30000/1001 must arrive here, not the 30/1 of r_frame_rate.
  EXPECT_EQ(av_cmp_q(fresh->streams[0]->avg_frame_rate, context_->streams[0]->avg_frame_rate), 0);
  avformat_free_context(fresh);
  // Read after fresh was freed: filling and freeing another context must leave the parameters of
  // context_ as they were.
  EXPECT_EQ(context_->streams[0]->codecpar->width, width);
}

}  // namespace
}  // namespace vlm
