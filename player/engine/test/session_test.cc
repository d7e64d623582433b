/*
 * Exercises the session that keeps packet storages between players. Storages made from short lists
 * of pts go in with Add under a key, and Take removes and returns the one whose match begins
 * earliest. The tests tell storages apart by pointer and by pts, and use StorageCount to see
 * whether a call removed anything. Log output is captured around the calls whose messages matter,
 * and a storage's read position shows whether Take asked it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cache/test/fake_asset.h"
#include "engine/PreviewCacheSession.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

MediaAssetTrackList VideoTrack() {
  test::FakeAsset asset;
  asset.AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 64, 64);
  return asset.Tracks();
}

// A storage of video packets with these pts (a key frame first).
std::shared_ptr<PacketDataStorage> StorageOf(const std::vector<int64_t>& pts) {
  auto storage = std::make_shared<PacketDataStorage>("u", VideoTrack(), 0, 0);
  // A refused packet fails the calling test through a non-fatal expectation, so the helper still
  // returns a storage, only a shorter one.
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_TRUE(storage->Append(test::PacketSample(0, pts[i], i == 0, 10)));
  }
  return storage;
}

TEST(PreviewCacheSessionTest, SwitchesAndDirectory) {
  std::string log;
  {
    // Capturing starts before the first session exists, because the directory message comes out
    // while the sessions are being set up.
    test::LogCapture capture;
    PreviewCacheSession session("/tmp/cachedir");
    EXPECT_EQ(session.GetCacheDir(), "/tmp/cachedir");
    EXPECT_TRUE(session.IsBackDataCacheEnabled());
    session.SetBackDataCacheEnabled(false);
    EXPECT_FALSE(session.IsBackDataCacheEnabled());
    PreviewCacheSession quiet;
    // Each session has a pool of its own, made with it.
    ASSERT_NE(session.GetDecoderPool(), nullptr);
    EXPECT_NE(session.GetDecoderPool(), quiet.GetDecoderPool());
    log = capture.Stop();
  }
  // Two sessions were made but one message is expected: the one built without a directory logs
  // none.
  EXPECT_EQ(test::CountOf(log, "set Previewer cacheDir:"), 1u) << log;
  EXPECT_NE(log.find("set Previewer cacheDir:/tmp/cachedir"), std::string::npos) << log;
}

TEST(PreviewCacheSessionTest, KeepsFourDroppingTheOldest) {
  PreviewCacheSession session;
  std::vector<std::shared_ptr<PacketDataStorage>> storages;
  for (int i = 0; i < 5; ++i) {
    // The pts ranges do not overlap (0 and 10, 100 and 110, up to 400 and 410), so a pts names
    // exactly one storage.
    storages.push_back(StorageOf({i * 100, i * 100 + 10}));
    session.Add("b", "k", storages.back());
  }
  EXPECT_EQ(session.StorageCount(), 4u);
  EXPECT_EQ(session.Take("b", "k", {0, 0}, kPacketSeekNearest), nullptr);  // the first went
  // Storage 1 is now the oldest and still present. Taking it brings the count from 4 to 3.
  EXPECT_EQ(session.Take("b", "k", {0, 100}, kPacketSeekNearest), storages[1]);
  EXPECT_EQ(session.StorageCount(), 3u);
}

TEST(PreviewCacheSessionTest, TakeChoosesSmallestMatchStart) {
  struct Case {
    const char* name;
    PacketTimeEntry entry;
    std::string key;
    int want;  // index of the storage taken, -1 none
  };
  // For pts 20 the match begins at index 2, 0 and 2 in the three storages, so the second wins. For
  // pts 0 the first and third both begin at index 0, and the earlier added one is taken. Seeking
  // to the nearest packet does not stretch to the last one: 5000 lies far past 30 and finds
  // nothing.
  const std::vector<Case> cases = {
      {"smallest start wins", {0, 20}, "k", 1}, {"equal starts: first added", {0, 0}, "k", 0},
      {"other key", {0, 20}, "other", -1},      {"invalid entry", {-1, 20}, "k", -1},
      {"no pts", {0, AV_NOPTS_VALUE}, "k", -1}, {"not stored", {0, 5000}, "k", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewCacheSession session;
    // pts 20 is at index 2 of the first and index 0 of the second.
    std::vector<std::shared_ptr<PacketDataStorage>> storages = {
        StorageOf({0, 10, 20, 30}), StorageOf({20, 30}), StorageOf({0, 10, 20})};
    // Added with "b" and taken with "u": the first argument does not have to agree, the key
    // selects the candidates.
    for (const auto& s : storages) session.Add("b", "k", s);
    std::shared_ptr<PacketDataStorage> taken =
        session.Take("u", c.key, c.entry, kPacketSeekNearest);
    if (c.want < 0) {
      EXPECT_EQ(taken, nullptr);
      EXPECT_EQ(session.StorageCount(), 3u);
    } else {
      EXPECT_EQ(taken, storages[static_cast<size_t>(c.want)]);
      EXPECT_EQ(session.StorageCount(), 2u);
    }
  }
}

TEST(PreviewCacheSessionTest, FailedTakeIsLoggedWithoutQuery) {
  PreviewCacheSession session;
  session.Add("b", "k", StorageOf({0, 10}));
  const std::string url = "https://cdn.example/v.mp4?sig=secret";
  {
    test::LogCapture log;
    // Pts 99 is past the last packet at 10, so this take fails and the storage stays in the
    // session for the second attempt.
    EXPECT_EQ(session.Take(url, "k", {0, 99}, kPacketSeekNearest), nullptr);
    EXPECT_EQ(log.Stop().find("Take uri:"), std::string::npos);  // off by default
  }
  session.SetLogFailedTake(true);
  test::LogCapture log;
  EXPECT_EQ(session.Take(url, "k", {0, 99}, kPacketSeekNearest), nullptr);
  const std::string text = log.Stop();
  // The logged address stops before the question mark, and "list: 1" counts the storage still
  // held.
  EXPECT_NE(text.find("Take uri:https://cdn.example/v.mp4 failed, list: 1"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// The pts of the packet the storage hands out next (-1: none). Match moves the read position
// back to the oldest packet, so a storage that was asked starts again from its first.
int64_t NextPts(PacketDataStorage& storage) {
  std::shared_ptr<MediaSample> sample;
  return storage.Next(&sample) ? sample->packet->pts : -1;
}

TEST(PreviewCacheSessionTest, InvalidEntriesAskNoStorage) {
  const std::vector<PacketTimeEntry> invalid = {{-1, 10}, {0, AV_NOPTS_VALUE}};
  for (const PacketTimeEntry& entry : invalid) {
    PreviewCacheSession session;
    std::shared_ptr<PacketDataStorage> storage = StorageOf({0, 10, 20});
    std::shared_ptr<MediaSample> first;
    // Reading one packet moves the position on to pts 10. Had Take asked the storage, the position
    // would be back at 0.
    ASSERT_TRUE(storage->Next(&first));
    session.Add("b", "k", storage);
    session.SetLogFailedTake(true);
    test::LogCapture log;
    EXPECT_EQ(session.Take("u", "k", entry, kPacketSeekNearest), nullptr);
    EXPECT_NE(log.Stop().find("Take uri:u failed, list: 1"), std::string::npos) << log.Stop();
    EXPECT_EQ(NextPts(*storage), 10);  // not moved back
  }
}

TEST(PreviewCacheSessionTest, EveryStorageOfTheKeyIsAskedAndATakenOneIsGone) {
  PreviewCacheSession session;
  std::shared_ptr<PacketDataStorage> far = StorageOf({0, 10, 20});
  std::shared_ptr<PacketDataStorage> near = StorageOf({20, 30});
  std::shared_ptr<PacketDataStorage> other = StorageOf({0, 10, 20});
  // One packet is read from each, so the next pts would be 10, 30 and 10. A later answer of 0
  // therefore proves that the storage was asked.
  for (const auto& s : {far, near, other}) {
    std::shared_ptr<MediaSample> sample;
    ASSERT_TRUE(s->Next(&sample));
  }
  session.Add("b", "k", far);
  session.Add("b", "k", near);
  session.Add("b", "other", other);
  EXPECT_EQ(session.Take("u", "k", {0, 20}, kPacketSeekNearest), near);
  EXPECT_EQ(NextPts(*far), 0);     // asked though not chosen
  EXPECT_EQ(NextPts(*other), 10);  // another key: not asked
  // Pts 30 was held by the taken storage alone, so nothing matches and the count stays at 3 - 1 =
  // 2.
  EXPECT_EQ(session.Take("u", "k", {0, 30}, kPacketSeekNearest), nullptr);  // near is gone
  EXPECT_EQ(session.StorageCount(), 2u);
}

TEST(PreviewCacheSessionDeathTest, NullStorageIsFatal) {
  PreviewCacheSession session;
  // The statement runs in a child process, so the abort does not end the test program. The text is
  // matched against the child's error output.
  EXPECT_DEATH(session.Add("b", "k", nullptr), "pcq != nullptr");
}

}  // namespace
}  // namespace vlm
