/*
 * Checks how PacketInfoCache finds the record of a packet by its pts and which older entries a
 * lookup removes. Packets go in through Put; Take then fills a record or reports a miss, and
 * either outcome can shrink the cache. What remains is read out through FrontPts and compared with
 * the expected list.
 */
#include "cache/PacketInfoCache.h"

#include <gtest/gtest.h>

#include <vector>

#include "cache/test/fake_asset.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

struct Entry {
  int64_t pts;
  bool key;
};

std::shared_ptr<MediaSample> Packet(const Entry& e, int stream = 0) {
  auto sample = test::PacketSample(stream, e.pts, e.key);
  sample->meta->src_position = IdxTimed(2, static_cast<double>(e.pts));
  // Only the entry at 30 gets this field set, and the table test expects nextPts on that entry
  // alone, even though the value stored is AV_NOPTS_VALUE.
  if (e.pts == 30) sample->meta->next_video_packet_ts = AV_NOPTS_VALUE;
  return sample;
}

TEST(PacketInfoCache, TakeFindsAndPrunes) {
  struct Take {
    int64_t pts;
    bool found;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Take> takes;
    std::vector<int64_t> left;  // pts of the entries that remain
    bool keyLog;
  };
  // Entries are listed in the order of Put. In the first case 30 stands before 10 and 20 but must
  // survive their takes to be found last.
  const Case cases[] = {
      {"B-frame order", {{0, true}, {30, false}, {10, false}, {20, false}},
       {{0, true}, {10, true}, {20, true}, {30, true}}, {}, false},
      {"a later key frame ends the groups before it", {{0, true}, {10, false}, {20, true}, {30, false}},
       {{20, true}}, {30}, true},
      {"a miss drops the older entries", {{0, false}, {10, false}, {20, false}}, {{15, false}},
       {20}, false},
      {"empty", {}, {{5, false}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketInfoCache cache;
    for (const Entry& e : c.entries) cache.Put(Packet(e));
    // The capture ends before the cache is drained, so a key frame message in it stems from the
    // listed takes.
    test::LogCapture log;
    for (const Take& t : c.takes) {
      PacketInfoCache::PacketInfo info;
      info.pts = -7;
      EXPECT_EQ(cache.Take(t.pts, info), t.found) << t.pts;
      if (t.found) {
        EXPECT_EQ(info.pts, t.pts);
        EXPECT_EQ(info.srcTime.segment_index, 2);
        EXPECT_EQ(info.srcTime.time_ms, static_cast<double>(t.pts));
        EXPECT_EQ(info.nextPts.has_value(), t.pts == 30);
      } else {
        EXPECT_EQ(info.pts, -7) << "a miss leaves the entry untouched";
      }
    }
    const std::string text = log.Stop();
    std::vector<int64_t> left;
    // Taking the front pts removes that entry, which is what ends this loop.
    while (!cache.Empty()) {
      left.push_back(cache.FrontPts());
      PacketInfoCache::PacketInfo info;
      cache.Take(cache.FrontPts(), info);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(text.find("decoder output a keyframe: 20, so we erase pts cache from [0] to [20]") !=
                  std::string::npos,
              c.keyLog)
        << text;
  }
}

// The first Put fixes the stream of the cache; a Put for stream 1 after stream 0 ends the process.
TEST(PacketInfoCacheDeathTest, AnotherStreamIsAFailedCheck) {
  PacketInfoCache cache;
  cache.Put(Packet({0, true}, 0));
  EXPECT_DEATH(cache.Put(Packet({1, true}, 1)),
               "Check failed \\(items_.empty\\(\\) \\|\\| items_\\[0\\].streamIndex == "
               "pktInfo.streamIndex\\)");
}

}  // namespace
}  // namespace vlm
