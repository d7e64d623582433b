/*
 * Tests FileSource against a scripted asset that records what the source asks of it, so most cases
 * need no media; the stalled load uses a local server and the default asset factory instead.
 * Harness gives the source a factory that makes RecordingAsset objects and keeps them. A test
 * places the start, calls Prepare, then compares the recorded loads, seeks, interrupts and
 * disposals with what it expects. Order matters: seek time and start pts are set before Prepare,
 * and a Reset has to come between two Prepare calls for the second one to seek again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "asyn_asset/test/stall_server.h"
#include "cache/MediaAssetReaderOutput.h"
#include "cache/test/fake_asset.h"
#include "file_source/FileSource.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

// One millisecond is 90 video ticks or 48 audio ticks, hence the factor of 90 in the expected
// video positions.
constexpr AVRational kVideoTb{1, 90000};
constexpr AVRational kAudioTb{1, 48000};

struct SeekCall {
  int stream;
  int64_t ts;
  int flags;
};

// A scripted asset of the URL it was made for: video on stream 0, audio on stream 1.
class RecordingAsset : public test::FakeAsset {
 public:
  // Streams are numbered in the order the tracks are added, so audio is stream 1 beside video but
  // stream 0 when alone.
  RecordingAsset(std::string url, bool withVideo, bool withAudio) : url_(std::move(url)) {
    if (withVideo) AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 64, 64)->time_base = kVideoTb;
    if (withAudio) {
      AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 0, 0, -1, 48000, 2)->time_base = kAudioTb;
    }
    // Packets of both tracks lie 40 ms apart (3600 / 90000 s and 1920 / 48000 s) and run from 0 to
    // 360 ms. Video has keyframes at i = 0 and i = 5, thus at 0 and 200 ms; each audio packet is a
    // keyframe.
    for (int i = 0; i < 10; ++i) {
      if (withVideo) Add(0, i * 3600, i % 5 == 0);
      if (withAudio) Add(withVideo ? 1 : 0, i * 1920, true);
    }
  }
  std::shared_ptr<Error> Load() override {
    ++loads;
    return loadError;
  }
  // Records the request before the base class acts on it, so tests see the exact target in the
  // track's time base and not the packet it lands on.
  std::shared_ptr<Error> Seek(int stream, int64_t ts, int flags) override {
    seeks.push_back({stream, ts, flags});
    return test::FakeAsset::Seek(stream, ts, flags);
  }
  std::string GetUrl() override { return url_; }
  void Interrupt() override { ++interrupts; }
  void DisposeUnderlyingResource() override { ++disposals; }

  std::shared_ptr<Error> loadError;
  int loads = 0;
  int interrupts = 0;
  int disposals = 0;
  std::vector<SeekCall> seeks;

 private:
  std::string url_;
};

// The keep flags say what the source wants and the asset flags what the media holds, so a source
// can be audio-only over an asset that has both tracks.
struct Harness {
  explicit Harness(bool keepAudio = true, bool keepVideo = true, bool assetVideo = true,
                   bool assetAudio = true, double startMs = 500.0)
      : source("file:///v.mp4", 0, startMs, keepAudio, keepVideo, PreviewerOptions{}, {}) {
    source.SetAssetFactory(
        [this, assetVideo, assetAudio](const std::string& url, const IOSourceParam&,
                                       const std::shared_ptr<PreviewCacheSession>&, int64_t) {
          auto asset = std::make_shared<RecordingAsset>(url, assetVideo, assetAudio);
          // The failure is used up by one asset: the flag is cleared right after, so the next open
          // succeeds.
          if (failNextLoad) asset->loadError = NewAVError(AVERROR(EIO), "open");
          failNextLoad = false;
          assets.push_back(asset);
          return asset;
        });
  }
  // The newest asset. Valid only after a Prepare that got as far as the factory, since back() on
  // an empty vector is undefined.
  RecordingAsset& asset() { return *assets.back(); }
  SeekCall LastSeek() { return asset().seeks.back(); }

  // Shared ownership keeps an asset readable here after the source has dropped it, as it does when
  // a load fails.
  std::vector<std::shared_ptr<RecordingAsset>> assets;
  bool failNextLoad = false;
  // Declared last so that it is destroyed first, while the list and the flag its factory uses
  // still exist.
  FileSource source;
};

// A source that keeps video takes its seek time from video, an audio-only source from audio. A
// time set for the other type is ignored, and an audio reset leaves a video time alone. Without a
// seek time Prepare falls back to the start time, 500 ms here.
TEST(FileSourceTest, SeekTimeBelongsToItsOwnerType) {
  struct Case {
    const char* name;
    bool keepAudio, keepVideo;
    AVType setType;
    AVType resetType;
    bool seekUsed;        // the set time reaches the first Prepare
    bool keptAfterReset;  // and the one after Reset(resetType)
    int seekStream;
    AVRational tb;
  };
  const std::vector<Case> cases = {
      {"audio time ignored on a video source", true, true, AVType::AUDIO, AVType::AUDIO, false,
       false, 0, kVideoTb},
      {"video time kept by an audio reset", true, true, AVType::VIDEO, AVType::AUDIO, true, true, 0,
       kVideoTb},
      {"video time cleared by a video reset", true, true, AVType::VIDEO, AVType::VIDEO, true, false,
       0, kVideoTb},
      {"audio-only source owns audio", true, false, AVType::AUDIO, AVType::AUDIO, true, false, 1,
       kAudioTb},
      {"audio-only source ignores video", true, false, AVType::VIDEO, AVType::VIDEO, false, false,
       1, kAudioTb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.keepAudio, c.keepVideo);
    h.source.SetSeekTime(1000.0, c.setType);
    ASSERT_FALSE(h.source.Prepare());
    // In nanoseconds, 500 ms gives 45000 in the video base and 24000 in the audio base; 1000 ms
    // gives 90000 and 48000.
    const int64_t start = av_rescale_q(500000000, AVRational{1, 1000000000}, c.tb);
    const int64_t seek = av_rescale_q(1000000000, AVRational{1, 1000000000}, c.tb);
    EXPECT_EQ(h.LastSeek().stream, c.seekStream);
    EXPECT_EQ(h.LastSeek().ts, c.seekUsed ? seek : start);
    EXPECT_EQ(h.LastSeek().flags, AVSEEK_FLAG_BACKWARD);
    h.source.Reset(c.resetType);
    ASSERT_FALSE(h.source.Prepare());
    EXPECT_EQ(h.LastSeek().ts, c.keptAfterReset ? seek : start);
    EXPECT_EQ(h.assets.size(), 1u);  // the open asset is reused
    EXPECT_EQ(h.asset().loads, 1);
  }
}

// A video start later than the seek time moves the seek only when no audio is kept. With audio the
// seek stays at the seek time, as a later one would skip the audio that lies before the video
// start.
TEST(FileSourceTest, VideoStartPtsAgainstSeekTime) {
  struct Case {
    const char* name;
    bool keepAudio;
    double seekMs;
    int64_t startPts;  // in 1/1000
    double wantMs;
  };
  const std::vector<Case> cases = {
      {"later start, no audio: the start", false, 1000.0, 2000, 2000.0},
      {"later start, with audio: the seek time", true, 1000.0, 2000, 1000.0},
      {"earlier start, no audio: the seek time", false, 1000.0, 400, 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.keepAudio, true);
    h.source.SetSeekTime(c.seekMs, AVType::VIDEO);
    h.source.SetVideoStartPts(c.startPts, AVRational{1, 1000});
    ASSERT_FALSE(h.source.Prepare());
    EXPECT_EQ(h.LastSeek().ts, static_cast<int64_t>(c.wantMs * 90));
    // The reader gets the start pts in the track's time base whichever way the seek went: 2000 in
    // 1/1000 becomes 180000 in 1/90000.
    EXPECT_EQ(h.source.GetAssetReader()->GetTrackStartPts(0), c.startPts * 90);
    // A video reset drops the start pts: the next Prepare goes back to the seek time.
    h.source.Reset(AVType::VIDEO);
    // The video reset cleared the seek time as well, so it is set again; otherwise the seek would
    // go to the 500 ms start, tick 45000.
    h.source.SetSeekTime(c.seekMs, AVType::VIDEO);
    ASSERT_FALSE(h.source.Prepare());
    EXPECT_EQ(h.LastSeek().ts, static_cast<int64_t>(c.seekMs * 90));
    EXPECT_EQ(h.source.GetAssetReader()->GetTrackStartPts(0), AV_NOPTS_VALUE);
  }
}

// An interrupt sticks: Reset does not clear it, so the second round fails like the first. The
// empty asset list shows that the factory is not even called.
TEST(FileSourceTest, InterruptedBeforePrepareNeverPrepares) {
  Harness h;
  h.source.Interrupt();
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<Error> error = h.source.Prepare();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -11);
    EXPECT_EQ(error->desc, "prepare interrupted");
    EXPECT_STREQ(error->domain, FileSource::kPreviewDomain);
    h.source.Reset(AVType::VIDEO);
  }
  EXPECT_TRUE(h.assets.empty());
  EXPECT_EQ(h.source.GetAsset(), nullptr);
}

TEST(FileSourceTest, InterruptReachesThePreparedAsset) {
  Harness h;
  ASSERT_FALSE(h.source.Prepare());
  h.source.Interrupt();
  EXPECT_EQ(h.asset().interrupts, 1);
}

TEST(FileSourceTest, SecondPrepareOpensNothing) {
  Harness h;
  h.source.seekForNextPacket = true;
  ASSERT_FALSE(h.source.Prepare());
  EXPECT_TRUE(h.source.GetAssetReader()->seekForNextPacketIfNecessary);
  ASSERT_FALSE(h.source.Prepare());
  EXPECT_EQ(h.assets.size(), 1u);
  EXPECT_EQ(h.asset().loads, 1);
  EXPECT_EQ(h.asset().seeks.size(), 1u);
  test::LogCapture log;
  // The position is already settled by Prepare, so a seek time set now is only logged as invalid;
  // a Reset has to come first.
  h.source.SetSeekTime(42.0, AVType::VIDEO);
  EXPECT_NE(log.Stop().find("source prepared, set seek time is invalid: 42"), std::string::npos);
}

TEST(FileSourceTest, FailedLoadDropsTheAsset) {
  Harness h;
  h.failNextLoad = true;
  std::shared_ptr<Error> error = h.source.Prepare();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, AVERROR(EIO));
  EXPECT_EQ(h.source.GetAsset(), nullptr);
  EXPECT_EQ(h.source.GetAssetReader(), nullptr);
  // Compares pointers: the very same Error comes back. The failure flag is already cleared, so a
  // fresh open would have succeeded, and the count of 2 at the end shows that this call opened
  // nothing.
  EXPECT_EQ(h.source.Prepare(), error);  // the stored outcome until Reset
  h.source.Reset(AVType::VIDEO);
  ASSERT_FALSE(h.source.Prepare());
  EXPECT_EQ(h.assets.size(), 2u);
}

// The asset is disposed once each kept type has been given up, and the marks then return to 0.
// Marks are bits, so video given up twice still reads 1 and does not stand in for audio. In the
// video-only row the first call disposes, and the later audio call leaves just its own bit, 16.
TEST(FileSourceTest, DisposalCountsBothTypes) {
  struct Case {
    const char* name;
    bool keepAudio, keepVideo;
    std::vector<AVMediaType> calls;
    int wantDisposals;
    uint32_t wantBits;
  };
  const std::vector<Case> cases = {
      {"both types: once", true, true, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 1, 0},
      {"both types, video twice: not yet",
       true,
       true,
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_VIDEO},
       0,
       FileSource::kDisposedVideo},
      {"video only: first call, audio bit left",
       false,
       true,
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
       1,
       FileSource::kDisposedAudio},
      {"audio only", true, false, {AVMEDIA_TYPE_AUDIO}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.keepAudio, c.keepVideo);
    h.source.DisposeUnderlyingResource(AVMEDIA_TYPE_VIDEO);  // no asset yet: nothing
    EXPECT_EQ(h.source.DisposedTypes(), 0u);
    ASSERT_FALSE(h.source.Prepare());
    for (AVMediaType type : c.calls) h.source.DisposeUnderlyingResource(type);
    EXPECT_EQ(h.asset().disposals, c.wantDisposals);
    EXPECT_EQ(h.source.DisposedTypes(), c.wantBits);
    h.source.ClearDisposedTypes();
    EXPECT_EQ(h.source.DisposedTypes(), 0u);
  }
}

// Connects a new output for the track to the source's reader and drains it, so Prepare must have
// succeeded first. An error or a null sample ends the loop.
std::vector<int> StreamsDelivered(FileSource& source,
                                  const std::shared_ptr<MediaAssetTrack>& track) {
  auto output = std::make_shared<MediaAssetReaderOutput>(track);
  source.GetAssetReader()->AddOutput(output);
  std::vector<int> streams;
  std::shared_ptr<MediaSample> sample;
  while (!output->NextSample(sample) && sample) streams.push_back(sample->packet->stream_index);
  return streams;
}

// The discard has to hold whichever comes first, DiscardVideo or Prepare. Reading starts at 0 ms
// with all ten video packets still ahead, so an empty result comes from the discard and not from
// the end of the media.
TEST(FileSourceTest, DiscardVideoLetsNoVideoPacketThrough) {
  for (bool beforePrepare : {true, false}) {
    SCOPED_TRACE(beforePrepare ? "before Prepare" : "after Prepare");
    Harness h(true, true, true, true, 0.0);
    if (beforePrepare) h.source.DiscardVideo();
    ASSERT_FALSE(h.source.Prepare());
    if (!beforePrepare) h.source.DiscardVideo();
    EXPECT_EQ(h.source.GetAssetReader()->GetTrackStartPts(0), PreviewerAssetReader::kDiscardAll);
    EXPECT_TRUE(StreamsDelivered(h.source, h.asset().Tracks()[0]).empty());
  }
  // Video only: the seek stays at the seek time instead of running to the end of time.
  Harness h(false, true, true, true, 0.0);
  h.source.SetSeekTime(200.0, AVType::VIDEO);
  h.source.DiscardVideo();
  ASSERT_FALSE(h.source.Prepare());
  // Tick 18000 is the keyframe at i = 5, with packets up to 360 ms still to come, so the empty
  // result below is again the work of the discard.
  EXPECT_EQ(h.LastSeek().ts, 200 * 90);
  EXPECT_TRUE(StreamsDelivered(h.source, h.asset().Tracks()[0]).empty());
}

TEST(FileSourceTest, AudioStillFlowsBesideDiscardedVideo) {
  Harness h(true, true, true, true, 0.0);
  h.source.DiscardVideo();
  ASSERT_FALSE(h.source.Prepare());
  // Ten elements of value 1: all ten audio packets, each from stream 1.
  EXPECT_EQ(StreamsDelivered(h.source, h.asset().Tracks()[1]), std::vector<int>(10, 1));
}

TEST(FileSourceTest, InterruptEndsAStalledPlainLoadWithinASecond) {
  test::StallServer server;
  ASSERT_TRUE(server.ok());
  FileSource source(server.url("never.mp4"), 0, 0.0, true, true, PreviewerOptions{}, {});
  // Declared after source so that it is destroyed first: the future of std::async waits in its
  // destructor for the task, which uses source by reference.
  auto prepare = std::async(std::launch::async, [&] { return source.Prepare(); });
  // Makes sure the load is under way. An earlier Interrupt could be noticed before the load
  // starts, and the test would then not cover breaking off a running one.
  server.WaitForRequest();
  const auto start = std::chrono::steady_clock::now();
  source.Interrupt();
  ASSERT_EQ(prepare.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(prepare.get());
  EXPECT_EQ(source.GetAsset(), nullptr);
}

// Reset keeps the open asset, and the next Prepare checks that its URL is the source's own. The
// factory hands out b.mp4 for a.mp4, which passes the first Prepare and is fatal in the second.
TEST(FileSourceDeathTest, ReopenedAssetOfAnotherUrlIsFatal) {
  FileSource source("a.mp4", 0, 0.0, true, true, PreviewerOptions{}, {});
  source.SetAssetFactory(
      [](const std::string&, const IOSourceParam&, const std::shared_ptr<PreviewCacheSession>&,
         int64_t) { return std::make_shared<RecordingAsset>("b.mp4", true, true); });
  ASSERT_FALSE(source.Prepare());
  source.Reset(AVType::VIDEO);
  EXPECT_DEATH(source.Prepare(),
               "Check failed \\(CHECK_EQ\\(asset_->GetUrl\\(\\) , url_\\)\\).*\\(b.mp4 , a.mp4\\)");
}

}  // namespace
}  // namespace vlm
