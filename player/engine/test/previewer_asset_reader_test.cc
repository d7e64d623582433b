#include <gtest/gtest.h>

#include <vector>

#include "cache/MediaAssetReaderOutput.h"
#include "cache/test/fake_asset.h"
#include "engine/PreviewerAssetReader.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

struct Fixture {
  Fixture() {
    asset = std::make_shared<test::FakeAsset>();
    video = asset->AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 64, 64);
    audio = asset->AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 0, 0, -1, 48000, 2);
    for (int i = 0; i < 6; ++i) {
      asset->Add(0, i * 40, i % 3 == 0);
      asset->Add(1, i * 40, true);
    }
    reader = std::make_shared<PreviewerAssetReader>(asset, std::set<int>{0, 1},
                                                    std::vector<TimeScale>{});
  }
  std::vector<int64_t> Pull(MediaAssetReaderOutput& output) {
    std::vector<int64_t> pts;
    std::shared_ptr<MediaSample> sample;
    while (!output.NextSample(sample) && sample) pts.push_back(sample->packet->pts);
    return pts;
  }
  std::shared_ptr<test::FakeAsset> asset;
  std::shared_ptr<MediaAssetTrack> video;
  std::shared_ptr<MediaAssetTrack> audio;
  std::shared_ptr<PreviewerAssetReader> reader;
};

TEST(PreviewerAssetReaderTest, DiscardAllHoldsBackEveryVideoPacket) {
  Fixture f;
  f.reader->SetTrackStartPts(0, PreviewerAssetReader::kDiscardAll);
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(f.video);
  auto audioOut = std::make_shared<MediaAssetReaderOutput>(f.audio);
  f.reader->AddOutput(videoOut);
  f.reader->AddOutput(audioOut);
  ASSERT_FALSE(f.reader->StartReading());
  EXPECT_TRUE(f.Pull(*videoOut).empty());
  ASSERT_FALSE(f.reader->Seek(1, 0, AVSEEK_FLAG_BACKWARD));
  audioOut->Flush();
  EXPECT_EQ(f.Pull(*audioOut), (std::vector<int64_t>{0, 40, 80, 120, 160, 200}));
}

TEST(PreviewerAssetReaderTest, StartPtsIsFixedOnceTheTrackStarted) {
  Fixture f;
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(f.video);
  f.reader->AddOutput(videoOut);
  f.reader->SetTrackStartPts(0, 80);
  EXPECT_EQ(f.reader->GetTrackStartPts(0), 80);
  EXPECT_EQ(f.reader->GetTrackStartPts(1), AV_NOPTS_VALUE);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(videoOut->NextSample(sample));
  {
    test::LogCapture log;
    f.reader->SetTrackStartPts(0, 120);
    EXPECT_NE(log.Stop().find("already started"), std::string::npos);
  }
  EXPECT_EQ(f.reader->GetTrackStartPts(0), 80);
  f.reader->Reset();
  EXPECT_EQ(f.reader->GetTrackStartPts(0), AV_NOPTS_VALUE);
  f.reader->SetTrackStartPts(0, 120);
  EXPECT_EQ(f.reader->GetTrackStartPts(0), 120);
}

TEST(PreviewerAssetReaderTest, ResetDropsParkedPackets) {
  Fixture f;
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(f.video);
  f.reader->AddOutput(videoOut);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(videoOut->NextSample(sample));
  ASSERT_FALSE(videoOut->NextSample(sample));  // audio 0 parked on the way
  EXPECT_FALSE(f.reader->IsPacketEOF(1));
  f.reader->Reset();
  const int readsBefore = f.asset->reads();
  EXPECT_EQ(f.Pull(*videoOut), (std::vector<int64_t>{80, 120, 160, 200}));
  EXPECT_GT(f.asset->reads(), readsBefore);
}

TEST(PreviewerAssetReaderDeathTest, UnknownTrackIsFatal) {
  Fixture f;
  EXPECT_DEATH(f.reader->SetTrackStartPts(7, 0), "sinks_.count\\(trackIndex\\) > 0");
}

}  // namespace
}  // namespace vlm
