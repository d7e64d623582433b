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
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_TRUE(storage->Append(test::PacketSample(0, pts[i], i == 0, 10)));
  }
  return storage;
}

TEST(PreviewCacheSessionTest, SwitchesAndDirectory) {
  PreviewCacheSession session("/tmp/cachedir");
  EXPECT_EQ(session.GetCacheDir(), "/tmp/cachedir");
  EXPECT_TRUE(session.IsBackDataCacheEnabled());
  session.SetBackDataCacheEnabled(false);
  EXPECT_FALSE(session.IsBackDataCacheEnabled());
}

TEST(PreviewCacheSessionTest, KeepsFourDroppingTheOldest) {
  PreviewCacheSession session;
  std::vector<std::shared_ptr<PacketDataStorage>> storages;
  for (int i = 0; i < 5; ++i) {
    storages.push_back(StorageOf({i * 100, i * 100 + 10}));
    session.Add("b", "k", storages.back());
  }
  EXPECT_EQ(session.StorageCount(), 4u);
  EXPECT_EQ(session.Take("b", "k", {0, 0}, kPacketSeekNearest), nullptr);  // the first went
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
    EXPECT_EQ(session.Take(url, "k", {0, 99}, kPacketSeekNearest), nullptr);
    EXPECT_EQ(log.Stop().find("Take uri:"), std::string::npos);  // off by default
  }
  session.SetLogFailedTake(true);
  test::LogCapture log;
  EXPECT_EQ(session.Take(url, "k", {0, 99}, kPacketSeekNearest), nullptr);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("Take uri:https://cdn.example/v.mp4 failed, list: 1"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(PreviewCacheSessionDeathTest, NullStorageIsFatal) {
  PreviewCacheSession session;
  EXPECT_DEATH(session.Add("b", "k", nullptr), "pcq != nullptr");
}

}  // namespace
}  // namespace vlm
