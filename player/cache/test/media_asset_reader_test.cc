// The packet reader and the packet output on a scripted asset.
#include "cache/MediaAssetReader.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cache/test/fake_asset.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::FakeAsset;
using test::FakePacket;

// Drives MediaAssetReader with scripted packets and checks how one stream of reads is shared
// between outputs. An output's NextSample asks the reader for its own track; packets of other
// tracks met on the way are parked in a sink for each track until they are asked for. A seek puts
// a marker into the sinks that have been asked before, and an output reports it as
// kErrDiscontinuity. Tests look at this through Drain, the queue of ProbeOutput, or
// AppendOutputSample directly. Scripted pts here are not negative, so -1 can stand for the marker.
constexpr int64_t kMarker = -1;

// Exposes the packet queue: pts in order, kMarker for a discontinuity marker.
class ProbeOutput : public MediaAssetReaderOutput {
 public:
  using MediaAssetReaderOutput::MediaAssetReaderOutput;
  std::vector<int64_t> Queue() {
    std::lock_guard<std::mutex> lock(packetsMutex_);
    std::vector<int64_t> pts;
    // The marker is one shared object, so it is compared by pointer, before a packet is
    // dereferenced.
    for (const auto& s : packets_) pts.push_back(s == kDiscontinuitySample ? kMarker : s->packet->pts);
    return pts;
  }
  // Opens no decoder, so tracks without codec data are enough; a test may plant the error that
  // StartReading shall return.
  std::shared_ptr<Error> Init() override { return initError; }
  std::shared_ptr<Error> initError;
};

// Member order matters: the asset comes first, and adding video before audio gives them the stream
// numbers 0 and 1. The outputs are not yet added to the reader, because when and in what order
// that happens is part of the tests.
struct Fixture {
  std::shared_ptr<FakeAsset> asset = std::make_shared<FakeAsset>();
  std::shared_ptr<MediaAssetTrack> video = asset->AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  std::shared_ptr<MediaAssetTrack> audio = asset->AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  std::shared_ptr<MediaAssetReader> reader = std::make_shared<MediaAssetReader>(asset);
  std::shared_ptr<ProbeOutput> videoOut = std::make_shared<ProbeOutput>(video);
  std::shared_ptr<ProbeOutput> audioOut = std::make_shared<ProbeOutput>(audio);
};

// Pts of the packets an output returns until it reports an error or its end.
std::vector<int64_t> Drain(MediaAssetReaderOutput& out, int limit = 1000) {
  std::vector<int64_t> pts;
  for (int i = 0; i < limit; ++i) {
    std::shared_ptr<MediaSample> sample;
    auto err = out.NextSample(sample);
    if (err == MediaAssetReaderOutput::kErrDiscontinuity) {
      pts.push_back(kMarker);
      continue;
    }
    if (err || !sample) break;
    pts.push_back(sample->packet->pts);
  }
  return pts;
}

std::vector<FakePacket> Video(const std::vector<std::pair<int64_t, bool>>& packets) {
  std::vector<FakePacket> out;
  for (const auto& [pts, key] : packets) out.push_back({0, pts, key});
  return out;
}

TEST(MediaAssetReaderOutput, FeedAndDropPacketsForSample) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> packets;
    int64_t target;
    bool after;
    bool seekFirst;  // a seek leaves a marker at the front of the queue
    bool proceed, flush;
    std::vector<int64_t> queue;  // the queue afterwards
  };
  // Packets are fetched until one reaches the target, then those before the best key frame are
  // dropped, which calls for a decoder flush. Target 4 with key frames 0 and 3 leaves 3, 4. With
  // key frames 0 and 5, a frame after 4 can start at 5, but the one before 4 is frame 2, which
  // needs 0 and 1. After a marker no old decoder state can be used, so without a key frame proceed
  // is false.
  const Case cases[] = {
      {"start at the key frame before the target", {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}},
       4, true, false, true, true, {3, 4}},
      {"target in the first group", {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}},
       1, true, false, true, false, {0, 1}},
      {"after: the key frame past the target", {{0, true}, {1, false}, {2, false}, {5, true}, {6, false}},
       4, true, false, true, true, {5}},
      {"before: the group of the earlier key frame", {{0, true}, {1, false}, {2, false}, {5, true}, {6, false}},
       4, false, false, true, false, {0, 1, 2, 5}},
      {"no key frame after a marker", {{0, true}, {10, false}, {11, false}, {12, false}},
       5, true, true, false, true, {10, 11, 12}},
      {"a non-key packet past the target goes on", {{7, false}, {8, false}},
       5, true, false, true, false, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.asset->Add(Video(c.packets));
    f.reader->AddOutput(f.videoOut);
    ASSERT_EQ(f.reader->StartReading(), nullptr);
    if (c.seekFirst) {
      // The marker is left only for a track that has been asked before, hence one read ahead of
      // the seek.
      std::shared_ptr<MediaSample> first;
      ASSERT_EQ(f.videoOut->NextSample(first), nullptr);
      ASSERT_EQ(f.reader->Seek(0, 10, 1), nullptr);
    }
    test::LogCapture log;
    // Both start as the opposite of the expected value, so the checks show that the method wrote
    // them.
    bool proceed = !c.proceed, flush = !c.flush;
    ASSERT_EQ(f.videoOut->FeedAndDropPacketsForSample(c.target, c.after, proceed, flush), nullptr);
    const std::string text = log.Stop();
    EXPECT_EQ(proceed, c.proceed);
    EXPECT_EQ(flush, c.flush);
    EXPECT_EQ(f.videoOut->Queue(), c.queue);
    EXPECT_EQ(text.find("NextSampleToTime: met discontinous packet") != std::string::npos,
              c.seekFirst);
  }
}

TEST(MediaAssetReader, SeekLeavesAMarkerForOutputsThatHaveRead) {
  struct Case {
    bool flush;
    std::vector<int64_t> expected;
  };
  // The audio output reads first, so the video packets wait in their sink and reach the video
  // output's queue in one fetch.
  for (const Case& c : {Case{false, {10, 20, kMarker, 0, 10, 20}}, Case{true, {0, 10, 20}}}) {
    SCOPED_TRACE(c.flush);
    Fixture f;
    f.asset->Add({{0, 0, true}, {0, 10, false}, {0, 20, false}, {1, 5, true}});
    f.reader->AddOutput(f.videoOut);
    f.reader->AddOutput(f.audioOut);
    std::shared_ptr<MediaSample> sample;
    ASSERT_EQ(f.audioOut->NextSample(sample), nullptr);
    EXPECT_EQ(sample->packet->pts, 5);
    ASSERT_EQ(f.videoOut->NextSample(sample), nullptr);
    EXPECT_EQ(sample->packet->pts, 0);
    EXPECT_EQ(f.videoOut->Queue(), (std::vector<int64_t>{10, 20}));

    ASSERT_EQ(f.reader->Seek(0, 0, 1), nullptr);
    // After Flush neither the old 10 and 20 nor the marker come out; without it, they precede the
    // packets of the new position.
    if (c.flush) f.videoOut->Flush();
    EXPECT_EQ(Drain(*f.videoOut, 6), c.expected);
  }
}

TEST(MediaAssetReader, MarkersOnlyForRequestingSinksAndOnlyAfterASuccessfulSeek) {
  Fixture f;
  f.asset->Add({{0, 0, true}, {1, 0, true}, {0, 10, false}});
  f.reader->AddOutput(f.videoOut);
  f.reader->AddOutput(f.audioOut);
  std::vector<std::shared_ptr<MediaSample>> got;
  ASSERT_EQ(f.reader->AppendOutputSample(0, got), nullptr);
  ASSERT_EQ(got.size(), 1u);

  ASSERT_EQ(f.reader->Seek(0, 0, 1), nullptr);
  got.clear();
  // Reading for audio passes the video packet at 0, which is parked behind the marker of sink 0.
  ASSERT_EQ(f.reader->AppendOutputSample(1, got), nullptr);
  ASSERT_EQ(got.size(), 1u) << "the audio sink had never been asked: no marker";
  EXPECT_NE(got[0], MediaAssetReaderOutput::kDiscontinuitySample);
  got.clear();
  ASSERT_EQ(f.reader->AppendOutputSample(0, got), nullptr);
  ASSERT_EQ(got.size(), 2u) << "the marker, then the packet parked while audio read";
  EXPECT_EQ(got[0], MediaAssetReaderOutput::kDiscontinuitySample);
  EXPECT_EQ(got[1]->packet->pts, 0);

  f.asset->FailSeek(true);
  EXPECT_NE(f.reader->Seek(0, 0, 1), nullptr);
  got.clear();
  ASSERT_EQ(f.reader->AppendOutputSample(0, got), nullptr);
  ASSERT_EQ(got.size(), 1u) << "a failed seek queues no marker";
  EXPECT_NE(got[0], MediaAssetReaderOutput::kDiscontinuitySample);
}

TEST(MediaAssetReader, ParkedSinksStartAtAKeyFrameAndKeep99) {
  Fixture f;
  f.asset->Add({{1, 0, false}});  // the first packet of a new sink, not a key frame
  // The packet at 0 is refused because the sink is still waiting for a key frame, and 1 to 150
  // exceed the limit of 99, so the oldest 51 go: 150 - 99 + 1 = 52 is the first left. The video
  // packet comes last, so that one video read passes all of them.
  for (int i = 1; i <= 150; ++i) f.asset->Add(1, i, i == 1);
  f.asset->Add(0, 0, true);
  f.reader->AddOutput(f.videoOut);
  test::LogCapture log;
  std::shared_ptr<MediaSample> sample;
  ASSERT_EQ(f.videoOut->NextSample(sample), nullptr);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(test::CountOf(log.Stop(), "add sink which has no ouput yet, id: 1"), 1u);

  f.reader->AddOutput(f.audioOut);
  std::vector<std::shared_ptr<MediaSample>> parked;
  ASSERT_EQ(f.reader->AppendOutputSample(1, parked), nullptr);
  ASSERT_EQ(parked.size(), 99u);
  EXPECT_EQ(parked.front()->packet->pts, 52) << "the oldest dropped; need not be a key frame";
  EXPECT_EQ(parked.back()->packet->pts, 150);
}

TEST(MediaAssetReader, KeyframeOnlyDropsNonKeyVideo) {
  Fixture f;
  f.asset->Add({{0, 0, true}, {1, 0, false}, {0, 1, false}, {1, 1, false}, {0, 2, true},
                {0, 3, false}});
  // The filter looks at the key flag of video packets alone: video 1 and 3 go, the audio packets
  // stay although neither is a key frame.
  f.reader->SetVideoKeyframeOnly(true);
  f.reader->AddOutput(f.videoOut);
  f.reader->AddOutput(f.audioOut);
  EXPECT_EQ(Drain(*f.audioOut), (std::vector<int64_t>{0, 1})) << "audio passes unchanged";
  EXPECT_EQ(Drain(*f.videoOut), (std::vector<int64_t>{0, 2}));
  EXPECT_TRUE(f.videoOut->Completed());
  std::shared_ptr<MediaSample> sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
  EXPECT_EQ(f.videoOut->NextSample(sample), nullptr);
  EXPECT_EQ(sample, nullptr) << "the end is an empty sample with success";
}

TEST(MediaAssetReader, Errors) {
  Fixture f;
  f.asset->Add(0, 0, true);
  f.videoOut->initError = NewErrorWithDescription(-9, "test", "no decoder");
  f.audioOut->initError = NewErrorWithDescription(-8, "test", "no audio");
  // Audio is added first, so the result -9 cannot come from the order of adding.
  f.reader->AddOutput(f.audioOut);
  f.reader->AddOutput(f.videoOut);
  auto err = f.reader->StartReading();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, -9) << "the lowest track id wins";

  std::vector<std::shared_ptr<MediaSample>> got;
  err = f.reader->AppendOutputSample(7, got);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, -1);
  EXPECT_STREQ(err->domain, MediaAssetReader::kMediaAssetReaderDomain);
  EXPECT_EQ(err->desc, "output not add to reader");

  f.asset->FailNextRead(AVERROR(EIO));
  // The failed read takes no packet from the script and appends nothing, so the retry below finds
  // exactly one.
  err = f.reader->AppendOutputSample(0, got);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, AVERROR(EIO)) << "returned unchanged";
  ASSERT_EQ(f.reader->AppendOutputSample(0, got), nullptr) << "the next call reads again";
  EXPECT_EQ(got.size(), 1u);
}

TEST(MediaAssetReaderDeathTest, Misuse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fixture f;
        f.reader->AddOutput(f.videoOut);
        f.reader->AddOutput(std::make_shared<ProbeOutput>(f.video));
      },
      "Check failed \\(!it->second->hasOutput\\)");
  // Here the output was never added to a reader, and the temporary fixture is gone before
  // NextSample runs.
  EXPECT_DEATH(
      {
        auto out = std::make_shared<ProbeOutput>(Fixture().video);
        std::shared_ptr<MediaSample> sample;
        out->NextSample(sample);
      },
      "Check failed \\(reader != nullptr\\)");
}

// Two outputs pulled from two threads: each gets all of its packets, in order.
TEST(MediaAssetReader, OutputsPullFromTwoThreads) {
  Fixture f;
  std::vector<int64_t> expected;
  // Multiples of 3 up to 399 go to audio, 134 packets; the other 266 go to video. All are key
  // frames, so no sink waits for one.
  for (int i = 0; i < 400; ++i) {
    f.asset->Add(i % 3 == 0 ? 1 : 0, i, true);
    if (i % 3 != 0) expected.push_back(i);
  }
  // Both outputs are added before either thread pulls, because a track without an output keeps
  // only 99 parked packets.
  f.reader->AddOutput(f.videoOut);
  f.reader->AddOutput(f.audioOut);
  std::vector<int64_t> audio;
  std::thread other([&] { audio = Drain(*f.audioOut); });
  const std::vector<int64_t> video = Drain(*f.videoOut);
  other.join();
  EXPECT_EQ(video, expected);
  ASSERT_EQ(audio.size(), 134u);
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i], static_cast<int64_t>(3 * i));
}

}  // namespace
}  // namespace vlm
