/*
 * Runs a PreviewerAssetReader over a fake asset and checks which packets each track gets, in what
 * order and with how many reads and seeks. Both tracks share one read position: packets passed
 * while one consumer pulls are parked for the other track, so a result depends on the scripted
 * interleaving and on which track is pulled first. Fixture holds a fixed small asset read through
 * the outputs, while Rig lets a test choose packets, codec, frame rate and time scales and call
 * the reader directly. An output has to be attached before its track can be pulled.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cache/MediaAssetReaderOutput.h"
#include "cache/test/fake_asset.h"
#include "engine/PreviewerAssetReader.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

// Stream 0 is video and stream 1 audio, each with packets at 0, 40, ... 200, video first at each
// time. Video key frames fall on i = 0 and 3, so at 0 and 120.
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
  // Stops at an error as well as at a null sample, so a short result does not tell the two apart.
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
  // The seek names the audio track but moves the position both tracks share. The expected list
  // holds each audio packet once, so nothing parked before the seek may be delivered as well.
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
  // This first fetch starts the track and fixes its start point at 80; the setter below then only
  // logs.
  ASSERT_FALSE(videoOut->NextSample(sample));
  {
    test::LogCapture log;
    f.reader->SetTrackStartPts(0, 120);
    EXPECT_NE(log.Stop().find("start pts to: 120, but track has started"), std::string::npos);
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
  // A reset reader has no outputs: the consumer attaches again and starts at a key frame.
  f.reader->AddOutput(videoOut);
  const int readsBefore = f.asset->reads();
  // Reset does not rewind the asset. Reading had got as far as video 40, so 80 comes next; it is
  // no key frame and is skipped, and delivery resumes at 120.
  EXPECT_EQ(f.Pull(*videoOut), (std::vector<int64_t>{120, 160, 200}));
  EXPECT_GT(f.asset->reads(), readsBefore);
}


// A fake asset that also answers the next video key frame and records the seeks made on it.
class ScriptedAsset : public test::FakeAsset {
 public:
  // Feeds the asset and the key frame lookup together. Packets given straight to Add stay unknown
  // to GetNextKeyframePts, so tests that skip between key frames must use this.
  void Packet(int stream, int64_t pts, bool key) {
    Add(stream, pts, key);
    script_.push_back({stream, pts, key});
  }
  // Walks the script in the order written, so it finds the nearest key frame only if video pts
  // rise. The comparison is strict: with keys at 0 and 50, asking from 0 gives 50, which lets a
  // skip move forward.
  int64_t GetNextKeyframePts(int64_t pts) override {
    for (const test::FakePacket& p : script_) {
      if (p.stream == 0 && p.key && p.pts > pts) return p.pts;
    }
    return AV_NOPTS_VALUE;
  }
  std::shared_ptr<Error> Seek(int stream, int64_t timestamp, int flags) override {
    // Recorded before the call is passed on, so a failing seek is listed too.
    seeks.push_back({stream, timestamp, flags});
    return FakeAsset::Seek(stream, timestamp, flags);
  }
  std::vector<std::tuple<int, int64_t, int>> seeks;

 private:
  std::vector<test::FakePacket> script_;
};

// Creates the outputs but attaches none, because when an output is added is part of what the tests
// check. Without audio the reader gets track 0 alone, and audio and audioOut stay null.
struct Rig {
  explicit Rig(AVCodecID videoCodec = AV_CODEC_ID_H264, AVRational fps = {30, 1},
               std::vector<TimeScale> scales = {}, bool withAudio = true) {
    asset = std::make_shared<ScriptedAsset>();
    video = asset->AddTrack(AVMEDIA_TYPE_VIDEO, videoCodec, 64, 64);
    video->frame_rate = fps;
    std::set<int> ids{0};
    if (withAudio) {
      audio = asset->AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 0, 0, -1, 48000, 2);
      ids.insert(1);
    }
    reader = std::make_shared<PreviewerAssetReader>(asset, ids, std::move(scales));
    videoOut = std::make_shared<MediaAssetReaderOutput>(video);
    if (audio) audioOut = std::make_shared<MediaAssetReaderOutput>(audio);
  }
  // One AppendOutputSample call; the pts of what it gave (-1 for the discontinuity marker).
  std::vector<int64_t> Append(int track) {
    std::vector<std::shared_ptr<MediaSample>> out;
    EXPECT_FALSE(reader->AppendOutputSample(track, out));
    std::vector<int64_t> pts;
    for (const auto& s : out) {
      pts.push_back(s == MediaAssetReaderOutput::kDiscontinuitySample ? -1 : s->packet->pts);
    }
    return pts;
  }
  std::vector<int64_t> Drain(int track) {
    std::vector<int64_t> all;
    // The bound keeps a reader that never runs dry from hanging the test.
    for (int guard = 0; guard < 10000; ++guard) {
      std::vector<int64_t> got = Append(track);
      if (got.empty()) break;
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }
  std::shared_ptr<ScriptedAsset> asset;
  std::shared_ptr<MediaAssetTrack> video;
  std::shared_ptr<MediaAssetTrack> audio;
  std::shared_ptr<PreviewerAssetReader> reader;
  std::shared_ptr<MediaAssetReaderOutput> videoOut;
  std::shared_ptr<MediaAssetReaderOutput> audioOut;
};

// With a start of 1000, the key frame at 900 is too early and 950 is no key frame, so both are
// dropped and the first packet out is the key at 1000 or else at 1040. Missing 1000 is logged, in
// words that differ between packets read directly and packets that had been parked.
TEST(PreviewerAssetReaderTest, TracksStartAtAKeyFrameAtOrAfterTheirStart) {
  struct Case {
    const char* name;
    std::vector<test::FakePacket> packets;  // video packets (stream 0)
    bool parkFirst;                         // the audio consumer reads the video packets first
    int64_t expectFirst;
    const char* warning;                    // nullptr: no start warning
  };
  const std::vector<Case> cases = {
      {"exact key frame", {{0, 900, true}, {0, 950, false}, {0, 1000, true}}, false, 1000,
       nullptr},
      {"later key frame", {{0, 900, true}, {0, 950, false}, {0, 1040, true}}, false, 1040,
       ", but now start from: 1040"},
      {"parked exact", {{0, 900, true}, {0, 950, false}, {0, 1000, true}}, true, 1000, nullptr},
      {"parked later", {{0, 900, true}, {0, 950, false}, {0, 1040, true}}, true, 1040,
       ", but will start from: 1040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.asset->Add(c.packets);
    // Scripted after the video packets, so an audio pull must read past them all and park them
    // first.
    rig.asset->Packet(1, 2000, true);
    rig.reader->AddOutput(rig.videoOut);
    rig.reader->AddOutput(rig.audioOut);
    rig.reader->SetTrackStartPts(0, 1000);
    test::LogCapture log;
    if (c.parkFirst) {
      EXPECT_EQ(rig.Append(1), (std::vector<int64_t>{2000}));
    }
    const std::vector<int64_t> first = rig.Append(0);
    const std::string text = log.Stop();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), c.expectFirst);
    if (c.warning) {
      EXPECT_NE(text.find(std::string("expect start from key frame: 1000") + c.warning),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("expect start from key frame"), std::string::npos) << text;
    }
  }
}

// Each round scripts two audio packets ahead of one video packet, so draining video parks eight,
// and a single call hands them all over.
TEST(PreviewerAssetReaderTest, ParkedAudioIsDeliveredInOneCall) {
  Rig rig;
  for (int i = 0; i < 4; ++i) {
    rig.asset->Packet(1, i * 10, true);
    rig.asset->Packet(1, i * 10 + 5, true);
    rig.asset->Packet(0, i * 10, i == 0);
  }
  rig.reader->AddOutput(rig.videoOut);
  rig.reader->AddOutput(rig.audioOut);
  EXPECT_EQ(rig.Drain(0), (std::vector<int64_t>{0, 10, 20, 30}));
  const int reads = rig.asset->reads();
  EXPECT_EQ(rig.Append(1), (std::vector<int64_t>{0, 5, 10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(rig.asset->reads(), reads);  // served from the sink alone
}

// All 200 audio packets come before the only video packet, so fetching that one has to park them.
// That is one too many: the oldest, pts 0, is dropped and logged, leaving 1 to 199.
TEST(PreviewerAssetReaderTest, AudioCacheOfAnUnstartedTrackKeeps199) {
  Rig rig;
  for (int i = 0; i < 200; ++i) rig.asset->Packet(1, i, true);
  rig.asset->Packet(0, 0, true);
  rig.reader->AddOutput(rig.videoOut);
  test::LogCapture log;
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{0}));
  EXPECT_EQ(test::CountOf(log.Stop(), "drop audio packets, caching queue full, pts: 0"), 1u);
  EXPECT_EQ(rig.reader->ParkedCount(1), 199u);
  rig.reader->AddOutput(rig.audioOut);
  std::vector<int64_t> audio = rig.Append(1);
  ASSERT_EQ(audio.size(), 199u);
  EXPECT_EQ(audio.front(), 1);
}

// Parked video is dropped from one key frame up to the next, so that what remains still begins
// with a key frame. For H.264 and HEVC the frame rate sets the limit: at 30 fps, 30 packets stay,
// while 31 lose 0 to 9 and leave 21 starting at 10. At 29.97 fps, 30 packets are already too many.
TEST(PreviewerAssetReaderTest, VideoCacheOfAnUnstartedTrackDropsWholeGroups) {
  struct Case {
    const char* name;
    AVCodecID codec;
    AVRational fps;
    int gop;
    int count;
    size_t expectParked;
    int64_t expectFront;
    size_t expectDrops;
  };
  // Without a second key frame there is no complete group to drop, so 40 packets stay although the
  // limit is passed. MPEG-4 is trimmed earlier: of 23 packets in groups of five, 0 to 14 go and
  // the eight from 15 to 22 stay.
  const std::vector<Case> cases = {
      {"h264 30 below the limit", AV_CODEC_ID_H264, {30, 1}, 10, 30, 30, 0, 0},
      {"h264 30 at 31", AV_CODEC_ID_H264, {30, 1}, 10, 31, 21, 10, 1},
      {"h264 29.97 at 30", AV_CODEC_ID_H264, {30000, 1001}, 10, 30, 20, 10, 1},
      {"hevc 30 at 31", AV_CODEC_ID_HEVC, {30, 1}, 10, 31, 21, 10, 1},
      {"h264 no second key frame", AV_CODEC_ID_H264, {30, 1}, 100, 40, 40, 0, 0},
      {"mpeg4 at 10", AV_CODEC_ID_MPEG4, {30, 1}, 5, 10, 5, 5, 1},
      {"mpeg4 at 23", AV_CODEC_ID_MPEG4, {30, 1}, 5, 23, 8, 15, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.codec, c.fps);
    for (int i = 0; i < c.count; ++i) rig.asset->Packet(0, i, i % c.gop == 0);
    rig.asset->Packet(1, 0, true);
    rig.reader->AddOutput(rig.audioOut);
    test::LogCapture log;
    rig.Drain(1);
    EXPECT_EQ(test::CountOf(log.Stop(), "drop video packets , range ["), c.expectDrops);
    EXPECT_EQ(rig.reader->ParkedCount(0), c.expectParked);
    rig.reader->AddOutput(rig.videoOut);
    std::vector<int64_t> video = rig.Append(0);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front(), c.expectFront);
  }
}

// A started track gets a marker after a seek, so that its consumer learns of the jump. The marker
// comes alone in one call and the packet at the target in the next.
TEST(PreviewerAssetReaderTest, SeekLeavesTheMarkerForStartedTracks) {
  Rig rig;
  for (int i = 0; i < 4; ++i) {
    rig.asset->Packet(0, i * 10, true);
    rig.asset->Packet(1, i * 10, true);
  }
  rig.reader->AddOutput(rig.videoOut);
  rig.reader->AddOutput(rig.audioOut);
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{0}));
  ASSERT_FALSE(rig.reader->Seek(0, 20, AVSEEK_FLAG_BACKWARD));
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{-1}));
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{20}));
  // Audio had not started: no marker, and its first packet after the seek comes as usual.
  EXPECT_EQ(rig.Append(1), (std::vector<int64_t>{20}));

  // Through an output that has fetched before, the marker reads as the discontinuity error.
  std::shared_ptr<MediaSample> sample;
  // Reads 30 and makes this an output that has fetched before, which the discontinuity error below
  // depends on.
  ASSERT_FALSE(rig.videoOut->NextSample(sample));
  ASSERT_FALSE(rig.reader->Seek(0, 0, AVSEEK_FLAG_BACKWARD));
  EXPECT_EQ(rig.videoOut->NextSample(sample), MediaAssetReaderOutput::kErrDiscontinuity);
  ASSERT_FALSE(rig.videoOut->NextSample(sample));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->packet->pts, 0);

  rig.asset->FailSeek(true);
  EXPECT_TRUE(rig.reader->Seek(0, 0, AVSEEK_FLAG_BACKWARD));
  EXPECT_EQ(rig.reader->ParkedCount(0), 0u);  // a failed seek leaves no marker
}

// The end is judged per track. The asset runs out during the second video pull, but audio 0 and 10
// are still parked, so audio ends only once they are handed over.
TEST(PreviewerAssetReaderTest, EndOfFileWithPacketsStillParked) {
  Rig rig;
  rig.asset->Packet(0, 0, true);
  rig.asset->Packet(1, 0, true);
  rig.asset->Packet(1, 10, true);
  rig.reader->AddOutput(rig.videoOut);
  rig.reader->AddOutput(rig.audioOut);
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{0}));
  EXPECT_TRUE(rig.Append(0).empty());  // reads to the end, parking the audio
  EXPECT_TRUE(rig.reader->IsPacketEOF(0));
  EXPECT_FALSE(rig.reader->IsPacketEOF(1));
  EXPECT_EQ(rig.Append(1), (std::vector<int64_t>{0, 10}));
  EXPECT_TRUE(rig.reader->IsPacketEOF(1));
  EXPECT_TRUE(rig.Append(1).empty());
}

TEST(PreviewerAssetReaderTest, ReadErrorsOtherThanEndOfFileAreReturned) {
  Rig rig;
  rig.asset->Packet(0, 0, true);
  rig.reader->AddOutput(rig.videoOut);
  // The failure is used up by one read and costs no packet, so the next pull still gets pts 0.
  rig.asset->FailNextRead(AVERROR(EIO));
  std::vector<std::shared_ptr<MediaSample>> out;
  std::shared_ptr<Error> error = rig.reader->AppendOutputSample(0, out);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, AVERROR(EIO));
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{0}));

  // A track without an attached output.
  error = rig.reader->AppendOutputSample(1, out);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -1);
  EXPECT_EQ(error->desc, "output not add to reader");
  EXPECT_STREQ(error->domain, PreviewerAssetReader::kPreviewerAssetReaderDomain);
}

// Removing an output closes its sink, and the reader resets only when the last open sink closes.
// The start point therefore outlives the first removal but not the second.
TEST(PreviewerAssetReaderTest, RemovingTheLastOutputResetsTheReader) {
  Rig rig;
  rig.asset->Packet(0, 0, true);
  rig.asset->Packet(1, 0, true);
  rig.reader->AddOutput(rig.videoOut);
  rig.reader->AddOutput(rig.audioOut);
  rig.reader->SetTrackStartPts(0, 0);
  EXPECT_EQ(rig.Append(0), (std::vector<int64_t>{0}));
  rig.reader->RemoveOutput(rig.videoOut);
  EXPECT_EQ(rig.reader->ParkedCount(0), 0u);
  EXPECT_EQ(rig.reader->GetTrackStartPts(0), 0);  // one sink still open: no reset yet
  rig.reader->RemoveOutput(rig.audioOut);
  EXPECT_EQ(rig.reader->GetTrackStartPts(0), AV_NOPTS_VALUE);
  // Works because the reset reopened the sinks; with another sink still open, adding a removed
  // output again is fatal.
  rig.reader->AddOutput(rig.videoOut);  // open again
  rig.reader->AddOutput(rig.audioOut);
}

// EXPECT_DEATH runs its statement in a child process, so the readers here are unchanged and can
// serve the next check.
TEST(PreviewerAssetReaderDeathTest, ClosedOrUnknownSinksAreFatal) {
  Rig rig;
  rig.reader->AddOutput(rig.videoOut);
  rig.reader->AddOutput(rig.audioOut);
  rig.reader->RemoveOutput(rig.videoOut);
  // The audio sink is still open, so no reset has happened and the video sink stays closed.
  EXPECT_DEATH(rig.reader->AddOutput(rig.videoOut), "sink of track: 0 is closed");
  Rig videoOnly(AV_CODEC_ID_H264, {30, 1}, {}, false);
  auto stray = std::make_shared<MediaAssetReaderOutput>(rig.audio);
  EXPECT_DEATH(videoOnly.reader->AddOutput(stray), "reader add output for invalid track: 1");
  EXPECT_DEATH(videoOnly.reader->RemoveOutput(stray), "reader remove output for invalid track: 1");
}

TEST(PreviewerAssetReaderTest, FastMjpegSegmentsSeekAhead) {
  // 60 fps MJPEG alone, played four times as fast over [0, 1000) ms: ratio 8, so after each
  // delivered frame the asset is sought 8 frames (133.3 ms) ahead, limited to the segment end.
  TimeScale fast;
  fast.scaleStartTimeMs = 0;
  fast.scaleEndTimeMs = 1000;
  fast.factor = 0.25;
  Rig rig(AV_CODEC_ID_MJPEG, {60, 1}, {fast}, false);
  // Integer division gives 0, 16, 33, ... 1483, with i = 60 at exactly 1000, so 30 frames lie
  // after the segment. Every packet is a key frame, so a seek can land on any of them.
  for (int i = 0; i < 90; ++i) rig.asset->Packet(0, i * 1000 / 60, true);
  rig.reader->seekForNextPacketIfNecessary = true;
  rig.reader->AddOutput(rig.videoOut);
  const std::vector<int64_t> got = rig.Drain(0);
  EXPECT_EQ(got.size(), 8u + 30u);  // 0, 133, ... 933 in the segment, then every frame
  ASSERT_GE(rig.asset->seeks.size(), 2u);
  // 133.3 is cut to whole milliseconds, which is the pts of packet 8 (8000 / 60).
  EXPECT_EQ(std::get<1>(rig.asset->seeks[0]), 133);
  EXPECT_EQ(std::get<2>(rig.asset->seeks[0]), AVSEEK_FLAG_BACKWARD);
  EXPECT_EQ(std::get<1>(rig.asset->seeks.back()), 1000);  // limited to the segment's end

  // The player leaves the switch off: every frame, no seeks.
  Rig off(AV_CODEC_ID_MJPEG, {60, 1}, {fast}, false);
  for (int i = 0; i < 90; ++i) off.asset->Packet(0, i * 1000 / 60, true);
  off.reader->AddOutput(off.videoOut);
  EXPECT_EQ(off.Drain(0).size(), 90u);
  EXPECT_TRUE(off.asset->seeks.empty());
}

TEST(PreviewerAssetReaderTest, KeyFrameOnlySegmentsSkipToTheNextKeyFrame) {
  // Key frames every 10 ms, frames every 2 ms; [20, 60) plays key frames only.
  TimeScale keys;
  keys.scaleStartTimeMs = 20;
  keys.scaleEndTimeMs = 60;
  keys.keyframeOnly = true;
  Rig rig(AV_CODEC_ID_H264, {500, 1}, {keys}, false);
  for (int t = 0; t < 80; t += 2) rig.asset->Packet(0, t, t % 10 == 0);
  rig.reader->seekForNextPacketIfNecessary = true;
  rig.reader->AddOutput(rig.videoOut);
  // The segment's end is exclusive: the skip from 50 lands on 60, which plays normally with the
  // frames after it. That makes 10 + 4 + 10 expected packets.
  std::vector<int64_t> expect;
  for (int t = 0; t < 20; t += 2) expect.push_back(t);
  for (int t = 20; t < 60; t += 10) expect.push_back(t);  // the seeks land on the key frames
  for (int t = 60; t < 80; t += 2) expect.push_back(t);
  EXPECT_EQ(rig.Drain(0), expect);
  EXPECT_EQ(rig.asset->seeks.size(), 4u);  // from 20, 30, 40, 50 to the next key frame
}

TEST(PreviewerAssetReaderTest, KeyFrameOnlyAudioMovesTheVideoPosition) {
  // The audio consumer reads alone while the video sink has no output: its reads in a
  // key-frame-only stretch move the asset to the next video key frame, one frame apart at most.
  TimeScale keys;
  keys.scaleStartTimeMs = 0;
  keys.scaleEndTimeMs = 100;
  keys.keyframeOnly = true;
  Rig rig(AV_CODEC_ID_H264, {100, 1}, {keys});
  // Video key frames are at 0 and 50 only. The pull passes video 0 to reach audio 0, and the next
  // key frame after that is 50.
  for (int t = 0; t < 100; t += 10) {
    rig.asset->Packet(0, t, t % 50 == 0);
    rig.asset->Packet(1, t, true);
  }
  rig.reader->seekForNextPacketIfNecessary = true;
  rig.reader->AddOutput(rig.audioOut);
  test::LogCapture log;
  EXPECT_EQ(rig.Append(1), (std::vector<int64_t>{0}));
  EXPECT_NE(log.Stop().find("[--audio--] Adjust pts, seek to: 50"), std::string::npos);
  ASSERT_EQ(rig.asset->seeks.size(), 1u);
  // The audio pull causes a seek on stream 0, the video track, with flags 0 and not
  // AVSEEK_FLAG_BACKWARD as in the fast segment.
  EXPECT_EQ(rig.asset->seeks[0], std::make_tuple(0, int64_t{50}, 0));
}

TEST(PreviewerAssetReaderDeathTest, UnknownTrackIsFatal) {
  Fixture f;
  // The pattern is a regular expression matched against the failed check's text, hence the escaped
  // parentheses.
  EXPECT_DEATH(f.reader->SetTrackStartPts(7, 0), "sinks_.count\\(trackIndex\\) > 0");
}

}  // namespace
}  // namespace vlm
