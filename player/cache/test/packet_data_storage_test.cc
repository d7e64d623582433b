/*
 * Exercises PacketDataStorage, which queues packets ahead of the reader and, unless its back list
 * is off, keeps those already handed out so that a position can still be found among them. The
 * tests append samples made for the track tables of a fake asset, take some of them through Next
 * and then look at byte counts, indices or the pts still to be read. A successful Match or Seek
 * moves the read position, so the order of calls within a test matters. Small byte limits bring
 * the boundary cases within reach of a few packets.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cache/PacketDataStorage.h"
#include "cache/test/fake_asset.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::PacketSample;

// Video on stream 0 and audio on stream 1, both in 1/1000.
MediaAssetTrackList VideoAudioTracks() {
  test::FakeAsset asset;
  asset.AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 64, 64);
  asset.AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 0, 0, -1, 48000, 2);
  return asset.Tracks();
}

MediaAssetTrackList AudioOnlyTracks() {
  test::FakeAsset asset;
  asset.AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 0, 0, -1, 48000, 2);
  return asset.Tracks();
}

struct P {
  int stream;
  int64_t pts;
  bool key;
  int size;
};

// ASSERT_TRUE returns only from this helper, which therefore has to be void; after a refused
// Append the calling test goes on with the packets stored so far.
void Fill(PacketDataStorage& storage, const std::vector<P>& packets) {
  for (const P& p : packets)
    ASSERT_TRUE(storage.Append(PacketSample(p.stream, p.pts, p.key, p.size)));
}

// Reads until Next refuses, so the result is what lay ahead of the read position, and nothing is
// left there afterwards.
std::vector<int64_t> DrainPts(PacketDataStorage& storage) {
  std::vector<int64_t> pts;
  std::shared_ptr<MediaSample> sample;
  while (storage.Next(&sample)) pts.push_back(sample->packet->pts);
  return pts;
}

TEST(PacketDataStorageTest, NextListLimitRefusesOnlyOncePassed) {
  PacketDataStorage storage("u", VideoAudioTracks(), 100, -1);
  EXPECT_TRUE(storage.Append(PacketSample(0, 0, true, 60)));
  EXPECT_EQ(storage.GetState().next_bytes, 60);
  EXPECT_TRUE(storage.Append(PacketSample(0, 1, false, 60)));
  EXPECT_EQ(storage.GetState().next_bytes, 120);
  // The limit is compared with the bytes already queued, not with the sum after adding: 60 is
  // within 100 and lets the queue grow to 120, while 120 refuses the next packet. A refused packet
  // does not change the count.
  EXPECT_FALSE(storage.Append(PacketSample(0, 2, false, 60)));
  EXPECT_EQ(storage.GetState().next_bytes, 120);
  std::shared_ptr<MediaSample> sample;
  ASSERT_TRUE(storage.Next(&sample));
  EXPECT_EQ(sample->packet->pts, 0);
  EXPECT_TRUE(storage.Append(PacketSample(0, 2, false, 60)));  // 60 <= 100 again
  EXPECT_EQ(DrainPts(storage), (std::vector<int64_t>{1, 2}));
}

TEST(PacketDataStorageTest, LimitsDefaultAndBackListOff) {
  struct Case {
    int64_t next, back, wantNext, wantBack;
  };
  // Zero selects the defaults of 10 MiB ahead and 20 MiB behind, -1 is kept as given and means no
  // back list, and positive values are used unchanged.
  for (const Case& c :
       std::vector<Case>{{0, 0, 10485760, 20971520}, {100, -1, 100, -1}, {5, 7, 5, 7}}) {
    PacketDataStorage storage("u", VideoAudioTracks(), c.next, c.back);
    EXPECT_EQ(storage.next_limit(), c.wantNext);
    EXPECT_EQ(storage.back_limit(), c.wantBack);
    EXPECT_EQ(storage.GetState().next_limit, c.wantNext);
  }
  // Without a back list handed-out packets are gone: Match finds only what is still ahead.
  PacketDataStorage storage("u", VideoAudioTracks(), 0, -1);
  Fill(storage, {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}});
  std::shared_ptr<MediaSample> sample;
  ASSERT_TRUE(storage.Next(&sample));
  EXPECT_FALSE(storage.Match({0, 0}, kPacketSeekResume));
  // Only 10 and 20 are still stored, so the match for 10 has index 0 in a list of two.
  auto match = storage.Match({0, 10}, kPacketSeekResume);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->start, 0);
  EXPECT_EQ(match->list_size, 2);
}

TEST(PacketDataStorageTest, ShrinkAtExactLimitDropsWholeGroup) {
  // Back limit 40: four 10-byte packets reach it exactly.
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 40);
  Fill(storage, {{0, 0, true, 10},
                 {1, 0, true, 10},
                 {0, 10, false, 10},
                 {0, 20, true, 10},
                 {0, 30, false, 10}});
  std::shared_ptr<MediaSample> sample;
  // After the fourth Next the back list holds 40 bytes, and reaching the limit is enough to start
  // dropping. 30 bytes go, the key frame at 20 stays behind the reader and the packet at 30 is
  // still ahead.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(storage.Next(&sample));
  // The key frame at 0 went, and with it audio 0 and video 10 up to the key frame at 20.
  EXPECT_FALSE(storage.Match({0, 0}, kPacketSeekResume));
  EXPECT_FALSE(storage.Match({0, 10}, kPacketSeekResume));
  auto match = storage.Match({0, 20}, kPacketSeekResume);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->start, 0);
  EXPECT_EQ(match->list_size, 2);
  EXPECT_EQ(match->first_entry.pts, 20);

  // A non-key oldest packet goes alone.
  PacketDataStorage audio("u", AudioOnlyTracks(), 0, 20);
  // Two handed-out packets reach the 20-byte limit, which costs the oldest one, so one stays in
  // the back list and one lies ahead.
  Fill(audio, {{0, 0, true, 10}, {0, 1, true, 10}, {0, 2, true, 10}});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(audio.Next(&sample));
  EXPECT_TRUE(audio.Match({0, 1}, kPacketSeekResume));  // only pts 0 was dropped
  EXPECT_FALSE(audio.Match({0, 0}, kPacketSeekResume));
  // The packet at 1 had been handed out before, but the successful Match above put the read
  // position back to the oldest stored packet, and the failed one did not undo that.
  EXPECT_EQ(DrainPts(audio), (std::vector<int64_t>{1, 2}));
}

TEST(PacketDataStorageTest, SearchRangeEdges) {
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
  Fill(storage, {{0, 0, true, 10}, {1, 5, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}});
  // start and end are indices into the whole list across streams, here video 0, audio 5, video 10
  // and video 20. An exact hit gives the same index twice, a time between two packets of the
  // stream gives both neighbours.
  struct Case {
    int stream;
    int64_t pts;
    PacketSeekOption option;
    bool found;
    int start, end;
  };
  for (const Case& c : std::vector<Case>{
           {0, -1, kPacketSeekNearest, false, 0, 0},  // before everything of stream 0
           {0, 21, kPacketSeekNearest, false, 0, 0},  // after everything
           {0, 15, kPacketSeekNearest, true, 2, 3},   // between 10 and 20
           {0, 15, kPacketSeekResume, false, 0, 0},   // must be exact
           {0, 10, kPacketSeekResume, true, 2, 2},
           {1, 5, kPacketSeekNearest, true, 1, 1},
           {1, 6, kPacketSeekNearest, false, 0, 0},
           {2, 0, kPacketSeekNearest, false, 0, 0},  // stream not stored
       }) {
    SCOPED_TRACE(testing::Message() << c.stream << "/" << c.pts << "/" << c.option);
    auto match = storage.Match({c.stream, c.pts}, c.option);
    ASSERT_EQ(match.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(match->start, c.start);
    EXPECT_EQ(match->end, c.end);
    EXPECT_EQ(match->list_size, 4);
    // The first entry describes the oldest packet of the list, whichever packet was matched.
    EXPECT_EQ(match->first_entry.stream_index, 0);
    EXPECT_EQ(match->first_entry.pts, 0);
  }
}

// Resume places the reader behind the exact target. Nearest begins at one of the two neighbours:
// at the later one if it is a key frame, otherwise at the earlier one.
TEST(PacketDataStorageTest, SeekChoosesReadPosition) {
  struct Case {
    const char* name;
    std::vector<P> packets;
    PacketTimeEntry target;
    PacketSeekOption option;
    std::vector<int64_t> rest;
  };
  const std::vector<Case> cases = {
      {"resume at newest leaves nothing",
       {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}},
       {0, 20},
       kPacketSeekResume,
       {}},
      {"resume continues after target",
       {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}},
       {0, 10},
       kPacketSeekResume,
       {20}},
      {"between packet and key frame starts at the key frame",
       {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, true, 10}, {0, 30, false, 10}},
       {0, 15},
       kPacketSeekNearest,
       {20, 30}},
      {"between packet and non-key packet starts at the earlier one",
       {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}, {0, 30, false, 10}},
       {0, 15},
       kPacketSeekNearest,
       {10, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
    Fill(storage, c.packets);
    PacketTimeEntry newest;
    ASSERT_TRUE(storage.Seek(c.target, c.option, &newest));
    // newest reports the last stored packet, not the position sought: it is pts 20 for the resume
    // at 10.
    EXPECT_EQ(newest.stream_index, c.packets.back().stream);
    EXPECT_EQ(newest.pts, c.packets.back().pts);
    EXPECT_EQ(DrainPts(storage), c.rest);
  }
}

TEST(PacketDataStorageTest, SeekMissOrInvalidEmptiesStorage) {
  // Two targets are invalid in themselves, by stream or by missing pts, and the third is well
  // formed but beyond the stored packets. The storage ends up the same way, only the warning
  // differs.
  for (const PacketTimeEntry& target :
       std::vector<PacketTimeEntry>{{-1, 10}, {0, AV_NOPTS_VALUE}, {0, 1000}}) {
    PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
    Fill(storage, {{0, 0, true, 10}, {0, 10, false, 10}});
    std::shared_ptr<MediaSample> sample;
    // One packet is handed out first so that both lists hold something the failed Seek has to
    // clear.
    ASSERT_TRUE(storage.Next(&sample));
    test::LogCapture log;
    PacketTimeEntry newest{7, 7};
    EXPECT_FALSE(storage.Seek(target, kPacketSeekNearest, &newest));
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("seekPos invalid") != std::string::npos, !target.IsValid());
    EXPECT_EQ(newest.pts, 7);  // untouched
    EXPECT_EQ(storage.GetState().next_bytes, 0);
    EXPECT_FALSE(storage.Next(&sample));
    // The handed-out packet at 0 is gone too, so the back list was emptied along with the packets
    // ahead.
    EXPECT_FALSE(storage.Match({0, 0}, kPacketSeekResume));
  }
  // An invalid Match warns and changes nothing.
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
  Fill(storage, {{0, 0, true, 10}, {0, 10, false, 10}});
  std::shared_ptr<MediaSample> sample;
  ASSERT_TRUE(storage.Next(&sample));
  test::LogCapture log;
  EXPECT_FALSE(storage.Match({-1, 0}, kPacketSeekNearest));
  EXPECT_NE(log.Stop().find("seekPos invalid"), std::string::npos);
  // Only 10 is left to read, so the invalid Match neither moved the read position back to 0 nor
  // removed what was ahead.
  EXPECT_EQ(DrainPts(storage), (std::vector<int64_t>{10}));
}

TEST(PacketDataStorageTest, MatchRewindsReadPosition) {
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
  Fill(storage, {{0, 0, true, 10}, {0, 10, false, 10}, {0, 20, false, 10}});
  EXPECT_EQ(DrainPts(storage), (std::vector<int64_t>{0, 10, 20}));
  EXPECT_EQ(storage.GetState().next_bytes, 0);
  // The target is 10, but the read position goes back to the oldest stored packet, which makes all
  // three packets of 10 bytes pending again.
  ASSERT_TRUE(storage.Match({0, 10}, kPacketSeekNearest));
  EXPECT_EQ(storage.GetState().next_bytes, 30);
  EXPECT_EQ(DrainPts(storage), (std::vector<int64_t>{0, 10, 20}));
}

TEST(PacketDataStorageTest, StateTimes) {
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
  // -1 marks a time that is not known, here because the storage is empty.
  EXPECT_EQ(storage.GetState().first_ms, -1.0);
  EXPECT_EQ(storage.GetState().last_ms, -1.0);
  Fill(storage, {{0, 40, true, 10}, {1, 1500, true, 10}});
  PacketDataStorage::State state = storage.GetState();
  // With both tracks in 1/1000 a pts equals its milliseconds. The span runs across streams, from
  // the video packet at 40 to the audio packet at 1500.
  EXPECT_DOUBLE_EQ(state.first_ms, 40.0);
  EXPECT_DOUBLE_EQ(state.last_ms, 1500.0);
  EXPECT_EQ(state.next_bytes, 20);
  // A stream without a row in the track table gives no times.
  Fill(storage, {{5, 2000, true, 10}});
  // The packet of stream 5 is the newest one, yet the first time is withheld as well, although the
  // oldest packet belongs to a known track.
  state = storage.GetState();
  EXPECT_EQ(state.first_ms, -1.0);
  EXPECT_EQ(state.last_ms, -1.0);
}

TEST(PacketDataStorageDeathTest, NullSampleIsFatal) {
  PacketDataStorage storage("u", VideoAudioTracks(), 0, 0);
  // The dying process must print the text of the failed check, so rewording that condition in the
  // storage breaks this test.
  EXPECT_DEATH(storage.Append(nullptr), "sample != nullptr");
}

}  // namespace
}  // namespace vlm
