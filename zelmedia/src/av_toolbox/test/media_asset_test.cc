// Media assets over single files and segment playlists, and the identity of their URLs.
#include "MediaAsset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "EmuAsset.h"
#include "UriConfig.h"
#include "av_toolbox/test/asset_test_support.h"

namespace vlm {
namespace {

using test::InlinePlaylist;
using test::LocalServer;
using test::LogCapture;
using test::MakeSegment;
using test::SegmentFixture;

// Puts URLs, single files and playlists of segments through opening, reading, seeking and
// interruption, and compares what comes out with values worked out from the frame number. Short
// clips are generated first, then an asset is loaded, drained by ReadAll into plain records, and
// checked frame by frame: frame i belongs at tick i * 512. Operations that can fail return an
// error pointer that is null on success, so ASSERT_FALSE around Load, Seek or NextSample demands
// success. The remote cases add a local HTTP server and take over the asset's background starter,
// which lets them decide when a segment's preload runs.
constexpr int kFrameTicks = 512;  // one frame at 30 fps in the mp4 time base 1/15360
constexpr AVRational kVideoTb{1, 15360};

// Gives 30 frames with key frames at frames 0 and 15 (0 and 500 ms), which the key-frame
// expectations below count on. Callers check for an empty path, which stands for failure.
std::string Segment1s(const std::string& name) { return MakeSegment(name, "1", 15); }
std::string Segment2s(const std::string& name) { return MakeSegment(name, "2", 15); }

// Returns false and leaves `value` as it was when the key is absent, so a caller's empty vector
// still compares equal to an empty expectation. T must be exactly the stored type, since
// std::any_cast throws on any other, even a different integer width.
template <typename T>
bool MetaValue(const MediaSample& sample, const std::string& key, T* value) {
  auto it = sample.meta->metadata.find(key);
  if (it == sample.meta->metadata.end()) return false;
  *value = std::any_cast<T>(it->second);
  return true;
}

// Copies out the fields that the checks compare and also holds the sample itself, so its metadata
// can still be examined after the whole asset has been read.
struct ReadSample {
  int stream;
  int64_t pts;
  int segment;
  double src_ms;
  double clip_ms;
  std::shared_ptr<MediaSample> sample;
};

// Reads until the first error; returns the samples and leaves that error in `end`.
template <typename Asset>
std::vector<ReadSample> ReadAll(Asset& asset, std::shared_ptr<Error>* end, size_t limit = 100000) {
  std::vector<ReadSample> samples;
  // The limit counts packets of every stream, not just video. Stopping at it leaves `end` null,
  // because the last NextSample succeeded; a non-null `end` therefore means that the asset itself
  // stopped the reading.
  while (samples.size() < limit) {
    std::shared_ptr<MediaSample> sample;
    *end = asset.NextSample(sample);
    if (*end) break;
    samples.push_back({sample->packet->stream_index, sample->packet->pts,
                       sample->meta->src_position.segment_index, sample->meta->src_position.time_ms,
                       sample->meta->src_position.clip_time_ms, sample});
  }
  return samples;
}

// Keeps the reading order, so that in a file with audio the position in the result is again the
// video frame number.
std::vector<ReadSample> VideoOnly(const std::vector<ReadSample>& samples, int video_index) {
  std::vector<ReadSample> video;
  for (const auto& s : samples) {
    if (s.stream == video_index) video.push_back(s);
  }
  return video;
}

// ---------------------------------------------------------------------------------------------
// AUri

TEST(AUriTest, DescribesFilesAndPlaylists) {
  struct Case {
    std::string url;
    std::string desc;
    bool remote;
  } cases[] = {
      {"http://h/a.mp4?token=1", "http://h/a.mp4", true},
      {"HTTPS://h:8443/a.mp4?x", "https://h:8443/a.mp4", true},
      {"http://h/a.mp4", "http://h/a.mp4", true},
      {"/data/a.mp4", "/data/a.mp4", false},
      {InlinePlaylist({{"/data/seg1.mp4", 10}, {"/data/seg2.mp4", 10}, {"/data/seg3.mp4", 10}}),
       "EmuJson[size:3;first:/data/seg1.mp4]", false},
      {InlinePlaylist({{"http://h/seg1.mp4", 10}, {"/data/seg2.mp4", 10}}),
       "EmuJson[size:2;first:http://h/seg1.mp4]", true},
      {"EmuJson:{broken", "EmuJson:{broken", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    AUri uri(c.url, 77);
    EXPECT_EQ(uri.GetDesc(), c.desc) << c.url;
    EXPECT_EQ(uri.IsRemote(), c.remote) << c.url;
    // The description drops the query and lowers the scheme's case, but the URL itself has to come
    // back untouched, for example with its ?token=1.
    EXPECT_EQ(uri.GetUrl(), c.url);
    EXPECT_EQ(uri.GetOption(), 0);  // the option argument is not kept
  }
}

TEST(AUriTest, FailedRemotePlaylistKeepsPrefixRemoteness) {
  LogCapture log;
  AUri uri("http://127.0.0.1:1/list.json", 0);  // nothing listens on port 1
  const std::string& logged = log.Stop();
  // The constructor has already tried to fetch the list and failed. With no entries to judge by,
  // the object still counts as remote and describes itself by its plain URL.
  EXPECT_TRUE(uri.IsRemote());
  EXPECT_EQ(uri.GetDesc(), "http://127.0.0.1:1/list.json");
  EXPECT_NE(logged.find("!! EmPlaylist should be local file."), std::string::npos);
  EXPECT_NE(logged.find("parse json failed, uri: "), std::string::npos);
}

TEST(AUriTest, EqualityAndOption) {
  AUri a("/x.mp4", 0);
  auto b = std::make_shared<AUri>("/x.mp4", 0);
  AUri empty("", 0);
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_TRUE(a.IsEqual(b.get()));
  // The cast picks the raw-pointer form explicitly; a null argument is simply unequal.
  EXPECT_FALSE(a.IsEqual(static_cast<const AUri*>(nullptr)));
  EXPECT_FALSE(a.IsEqual(&empty));
  EXPECT_FALSE(empty.IsEqual(&empty));  // an empty URL equals nothing, itself included
  EXPECT_FALSE(AUri("/X.mp4", 0).IsEqual(&a));
  EXPECT_FALSE(empty.IsValid());
  EXPECT_TRUE(a.IsValid());
  EXPECT_EQ(&a.SetOption(12), &a);
  EXPECT_EQ(a.GetOption(), 12);
}

TEST(AUriTest, RemotePlaylistFetchCanBeCancelled) {
  // Declared before the server, whose handler threads use them until it stops.
  std::promise<void> arrived;
  // Holds the server's answer back. As long as it is unset, the handler stays blocked and the
  // fetch cannot finish by itself.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LocalServer server;
  server.server().Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    // Good for a single request: a second set_value on the same promise would throw.
    arrived.set_value();
    released.wait();
    // Drops the eight characters of "EmuJson:", since the body served must be plain JSON and the
    // prefix belongs only to inline playlists.
    res.set_content(InlinePlaylist({{"/a.mp4", 1}}).substr(8), "application/json");
  });
  ASSERT_TRUE(server.Start());
  const std::string url = server.Url("http", "/list.json");
  auto canceller = std::make_shared<FetchCanceller>();
  LogCapture log;
  // The constructor does the fetch and blocks on it, so it runs on another thread while this one
  // cancels.
  auto made = std::async(std::launch::async, [&] { return std::make_shared<AUri>(url, 0, canceller); });
  // Waiting for the request to arrive makes the cancel hit a fetch in flight, not one that has yet
  // to begin.
  arrived.get_future().wait();
  canceller->Cancel();
  // This must come before the release below. In that order only the cancel can have ended the
  // construction; with the release first, a normal answer could end it too. The release is still
  // needed afterwards, to let the blocked handler finish.
  std::shared_ptr<AUri> uri = made.get();  // back although the server has not answered
  release.set_value();
  EXPECT_EQ(uri->GetDesc(), url);
  EXPECT_TRUE(uri->IsRemote());
}

// ---------------------------------------------------------------------------------------------
// Single-file asset

TEST(MediaAssetTest, RecognisesPlaylists) {
  LogCapture log;
  // Neither file exists and Load is not called, so the choice between a single file and a
  // segmented asset has to come from the URL alone, at construction.
  MediaAsset file("/nonexistent/a.mp4", 0);
  EXPECT_FALSE(file.SegmentedAsset());
  MediaAsset playlist(InlinePlaylist({{"/nonexistent/a.mp4", 10}}), 0);
  EXPECT_TRUE(playlist.SegmentedAsset());
  EXPECT_FALSE(playlist.Playlist());
}

TEST(MediaAssetTest, InterruptBeforeLoadFailsTheLoad) {
  const std::string path = Segment1s("single_a.mp4");
  ASSERT_FALSE(path.empty());
  MediaAsset asset(path, 0);
  // The interrupt comes before there is anything to stop. It has to be remembered, so that the
  // later Load fails although the file is good.
  asset.Interrupt();
  auto error = asset.Load();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kMediaAssetErrorLoadInterrupted);
  EXPECT_STREQ(error->domain, kMediaAssetErrorDomain);
  EXPECT_EQ(error->desc, "load interrupted");
  EXPECT_TRUE(asset.Tracks().empty());
}

TEST(MediaAssetTest, OperationsBeforeLoadFailSoftly) {
  MediaAsset asset("/nonexistent/a.mp4", 0);
  LogCapture log;
  EXPECT_FALSE(asset.GetFullVideoPtsList());
  EXPECT_NE(log.Stop().find("demuxer is null, should load first!"), std::string::npos);
  std::shared_ptr<MediaSample> sample;
  // Here a non-null error is what is wanted: reading and seeking report the missing load, while
  // the getters below answer with zero or empty values.
  EXPECT_TRUE(asset.NextSample(sample));
  EXPECT_TRUE(asset.Seek(0, 0, 0));
  EXPECT_EQ(asset.GetDurationMs(), 0.0);
  EXPECT_EQ(asset.GetBitrate(), 0);
  EXPECT_TRUE(asset.ReadAllMetaData().empty());
  // Nothing is returned to check; these two calls only have to cope with an asset that holds no
  // open file.
  asset.FlushIO();
  asset.DisposeUnderlyingResource();
}

TEST(MediaAssetTest, MissingFileGivesOpenError) {
  MediaAsset asset("/nonexistent/a.mp4", 0);
  LogCapture log;
  auto error = asset.Load();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->domain, kFFmpegErrorDomain);
  EXPECT_NE(error->desc.find("(open demuxer)"), std::string::npos);
}

TEST(MediaAssetTest, SamplesCarryPositionsAndLookAhead) {
  const std::string path = MakeSegment("single_av_2s.mp4", "2", 15, true);
  ASSERT_FALSE(path.empty());
  MediaAsset asset(path, 0);
  LogCapture log;
  ASSERT_FALSE(asset.Load());
  ASSERT_EQ(asset.Tracks().size(), 2u);
  auto video_track = asset.FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video_track);
  EXPECT_EQ(asset.TracksOfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  EXPECT_NEAR(asset.GetDurationMs(), 2000.0, 1.0);
  ASSERT_TRUE(asset.Playlist());
  EXPECT_EQ(asset.Playlist()->SegmentCount(), 1);
  EXPECT_EQ(asset.Playlist()->GetSegment(0).url, path);
  EXPECT_GT(asset.GetBitrate(), 0);

  std::shared_ptr<Error> end;
  auto samples = ReadAll(asset, &end);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, AVERROR_EOF);
  auto video = VideoOnly(samples, video_track->stream_index);
  ASSERT_EQ(video.size(), 60u);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = video[i];
    EXPECT_EQ(s.pts, static_cast<int64_t>(i) * kFrameTicks);
    EXPECT_EQ(s.segment, 0);
    // With a single file the three times agree: the presentation time, the position in the source
    // and the position in the clip. They part only when segments are joined.
    EXPECT_DOUBLE_EQ(s.src_ms, s.sample->meta->pts_ms);
    EXPECT_DOUBLE_EQ(s.clip_ms, s.src_ms);
    int64_t next = 0;
    ASSERT_TRUE(MetaValue(*s.sample, kMetaKeyNextVideoPacketTs, &next));
    // INT64_MIN says that no video packet follows. Frame 58 announces 59 * 512 = 30208, and frame
    // 59, the last, announces INT64_MIN.
    EXPECT_EQ(next, i + 1 < video.size() ? s.pts + kFrameTicks : INT64_MIN);
    // Key frames every 15 frames: up to three of the following ones, all within 5 s.
    std::vector<int64_t> expected_keys;
    // Starts at the first key frame strictly after frame i. For i = 20 it is (20 / 15 + 1) * 15 =
    // 30, then 45, and 60 is past the end, so two are expected. For i = 15 the list also starts at
    // 30, since a key frame does not list itself. From i = 45 on nothing is left.
    for (int64_t k = (static_cast<int64_t>(i) / 15 + 1) * 15; k < 60 && expected_keys.size() < 3;
         k += 15) {
      expected_keys.push_back(k * kFrameTicks);
    }
    std::vector<int64_t> keys;
    // With no key frame ahead the entry must be missing altogether, not present with an empty
    // list.
    EXPECT_EQ(MetaValue(*s.sample, kMetaKeyNextVideoKeyframes, &keys), !expected_keys.empty());
    EXPECT_EQ(keys, expected_keys);
    int64_t current = -1;
    // The current key frame is required only while a later one exists. Frame 20 must name frame
    // 15, tick 7680; for frames 45 to 59 the entry may be absent and is not compared.
    ASSERT_TRUE(MetaValue(*s.sample, kMetaKeyCurrentVideoKeyframePts, &current) ||
                expected_keys.empty());
    if (!expected_keys.empty()) {
      EXPECT_EQ(current, (static_cast<int64_t>(i) / 15) * 15 * kFrameTicks);
    }
  }
  for (const auto& s : samples) {
    if (s.stream == video_track->stream_index) continue;
    EXPECT_TRUE(s.sample->meta->metadata.empty());  // look-ahead is for video only
    EXPECT_EQ(s.segment, 0);
  }

  // After a seek the look-ahead starts afresh.
  ASSERT_FALSE(asset.Seek(video_track->stream_index, 0, AVSEEK_FLAG_BACKWARD));
  // The 20 packets include audio, so fewer than 20 video frames come back. One is enough to show
  // that the look-ahead matches the new position and not the end reached before the seek.
  auto again = VideoOnly(ReadAll(asset, &end, 20), video_track->stream_index);
  ASSERT_FALSE(again.empty());
  int64_t next = 0;
  ASSERT_TRUE(MetaValue(*again[0].sample, kMetaKeyNextVideoPacketTs, &next));
  EXPECT_EQ(next, again[0].pts + kFrameTicks);

  auto pts_list = asset.GetFullVideoPtsList();
  ASSERT_TRUE(pts_list);
  EXPECT_EQ(pts_list->size(), 60u);
  // Compares the pointers, not the contents: a second call must hand back the same list.
  EXPECT_EQ(asset.GetFullVideoPtsList(), pts_list);  // built once
  ASSERT_TRUE(asset.GetKeyframePtsList());
  // Frames 0, 15, 30 and 45 of the 60 are key frames. Entry 30 of the full list lies at 30 / 30 s,
  // which is the 1000 ms checked next.
  EXPECT_EQ(asset.GetKeyframePtsList()->size(), 4u);
  EXPECT_DOUBLE_EQ((*pts_list)[30].clip_time_ms, 1000.0);
}

TEST(MediaAssetTest, DistantKeyframeGivesNoList) {
  const std::string path = MakeSegment("single_g180_7s.mp4", "7", 180);
  ASSERT_FALSE(path.empty());
  MediaAsset asset(path, 0);
  LogCapture log;
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  // Only frames 0 to 3 are read, up to 100 ms. The next key frame is frame 180 at 6000 ms, so it
  // lies more than 5 s ahead of each of them; at 2000 ms it would be 4 s away and would be listed.
  // The current key frame is still reported, even without a list.
  auto samples = ReadAll(asset, &end, 4);
  ASSERT_EQ(samples.size(), 4u);
  for (const auto& s : samples) {
    std::vector<int64_t> keys;
    EXPECT_FALSE(MetaValue(*s.sample, kMetaKeyNextVideoKeyframes, &keys));  // 6 s away
    int64_t current = -1;
    ASSERT_TRUE(MetaValue(*s.sample, kMetaKeyCurrentVideoKeyframePts, &current));
    EXPECT_EQ(current, 0);
  }
}

TEST(MediaAssetTest, AudioOnlyFile) {
  const std::string path = test::MakeAudioOnly("single_audio.m4a");
  ASSERT_FALSE(path.empty());
  MediaAsset asset(path, 0);
  LogCapture log;
  ASSERT_FALSE(asset.Load());
  EXPECT_GT(asset.GetDurationMs(), 900.0);
  std::shared_ptr<Error> end;
  auto samples = ReadAll(asset, &end);
  ASSERT_FALSE(samples.empty());
  for (const auto& s : samples) EXPECT_TRUE(s.sample->meta->metadata.empty());
  auto list = asset.GetFullVideoPtsList();
  // A loaded file without video gives an empty list, whereas an asset that was not loaded gives
  // null, so callers can tell the two apart.
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// ---------------------------------------------------------------------------------------------
// Segmented asset

class EmuAssetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The a and b files have the same length and key frames but different names. The name matters:
    // segments with the same file name are read through one demuxer, and most tests want a real
    // change of file.
    a1_ = Segment1s("emu_a1.mp4");
    b1_ = Segment1s("emu_b1.mp4");
    a2_ = Segment2s("emu_a2.mp4");
    b2_ = Segment2s("emu_b2.mp4");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the paths
    // without checking them.
    ASSERT_FALSE(a1_.empty() || b1_.empty() || a2_.empty() || b2_.empty());
  }

  std::string a1_, b1_, a2_, b2_;
};

TEST_F(EmuAssetTest, TimelineConcatenatesSegmentsAndCutsAtDurations) {
  // The first file is 2 s long but its entry allows 1000 ms, so the cut comes from the playlist
  // and not from the end of the file.
  EmuAsset asset(InlinePlaylist({{a2_, 1000}, {b2_, 2000}}), 0);
  ASSERT_FALSE(asset.Load());
  ASSERT_EQ(asset.Tracks().size(), 1u);
  const auto& track = *asset.Tracks()[0];
  EXPECT_EQ(track.duration, 3 * 15360);  // the clip's duration
  EXPECT_TRUE(track.keyframe_timestamps.empty());
  EXPECT_EQ(track.frame_count, 0);
  EXPECT_DOUBLE_EQ(asset.GetDurationMs(), 3000.0);

  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, AVERROR_EOF);
  // The tag in the text tells the two endings apart. Here the last segment lasts as long as its
  // file, so the file itself runs out; when the playlist cuts the last segment short, the tag is
  // EmuNextPacket2.
  EXPECT_NE(end->desc.find("(EmuNextPacket)"), std::string::npos) << end->desc;
  // Segment 0 up to (not including) 1000 ms, then all of segment 1 from its own start.
  ASSERT_EQ(video.size(), 30u + 60u);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    // The clip time runs on while the source time starts again. Sample 45 is frame 15 of segment
    // 1: tick 45 * 512 = 23040, clip time 1500 ms, source time 500 ms.
    const int64_t expected_clip = static_cast<int64_t>(i) * kFrameTicks;
    EXPECT_EQ(video[i].segment, i < 30 ? 0 : 1);
    EXPECT_EQ(video[i].pts, expected_clip);
    EXPECT_NEAR(video[i].clip_ms, expected_clip * 1000.0 / 15360, 1e-6);
    EXPECT_NEAR(video[i].src_ms, (i < 30 ? i : i - 30) * 1000.0 / 30, 1e-3);
  }
  EXPECT_EQ(asset.CurrentSegment(), 1);
}

TEST_F(EmuAssetTest, VideoPacketAtTheLastSegmentsEndIsKeptThenTheClipEnds) {
  EmuAsset asset(InlinePlaylist({{a2_, 1000}, {b2_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  LogCapture log;
  auto video = ReadAll(asset, &end);
  const std::string& logged = log.Stop();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, AVERROR_EOF);
  EXPECT_NE(end->desc.find("(EmuNextPacket2)"), std::string::npos) << end->desc;
  // Frame 30 lies exactly at 1000 ms. Segment 0 leaves it out, because that instant belongs to
  // segment 1's first frame, which gives 30. The last segment has no successor and keeps it, which
  // gives 31.
  ASSERT_EQ(video.size(), 30u + 31u);
  EXPECT_EQ(video.back().segment, 1);
  EXPECT_DOUBLE_EQ(video.back().src_ms, 1000.0);
  EXPECT_NE(logged.find("equal to segment durationMs"), std::string::npos);
}

TEST_F(EmuAssetTest, EqualClipTimestampsAreSeparatedByOne) {
  // 1000.02 ms is not on the time-base grid: segment 0's frame at 1000 ms and segment 1's
  // first frame both land on tick 15360.
  EmuAsset asset(InlinePlaylist({{a2_, 1000.02}, {b2_, 2000}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  LogCapture log;
  auto video = ReadAll(asset, &end);
  const std::string& logged = log.Stop();
  // Frame 30 at 1000 ms is now just inside the 1000.02 ms allowed, so segment 0 gives 31 frames
  // instead of 30.
  ASSERT_EQ(video.size(), 31u + 60u);
  EXPECT_EQ(video[30].segment, 0);
  EXPECT_EQ(video[30].pts, 15360);
  EXPECT_EQ(video[31].segment, 1);
  EXPECT_EQ(video[31].pts, 15361);
  // Only the one packet has to be moved. The following frame of segment 1 comes about 512 ticks
  // later, far from the shifted 15361, and the timestamps keep rising.
  EXPECT_EQ(test::CountOf(logged, "same pts detected!!!"), 1u);
  for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i].pts, video[i - 1].pts) << i;
}

TEST_F(EmuAssetTest, LeadingInvalidSegmentsAreSkipped) {
  // The entries are invalid in two ways, one by its flag and one by its empty URL. Their durations
  // still shift the timeline: 500 + 500 = 1000 ms, so the first real packet is at tick 15360, not
  // 0.
  EmuAsset asset(InlinePlaylist({{"/nonexistent/x.mp4", 500, false}, {"", 500}, {a1_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  EXPECT_EQ(asset.CurrentSegment(), 2);
  ASSERT_EQ(asset.Tracks().size(), 1u);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(asset.NextSample(sample));
  EXPECT_EQ(sample->meta->src_position.segment_index, 2);
  EXPECT_DOUBLE_EQ(sample->meta->src_position.clip_time_ms, 1000.0);  // invalid ones still count
  EXPECT_EQ(sample->packet->pts, 15360);
}

TEST_F(EmuAssetTest, ReadingIntoAnInvalidSegmentFails) {
  // Skipping is for invalid segments at the start. One that is reached while reading ends it with
  // an error of its own, not with AVERROR_EOF, after the 30 good frames of segment 0.
  EmuAsset asset(InlinePlaylist({{a1_, 1000}, {"/nonexistent/x.mp4", 500, false}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  EXPECT_EQ(video.size(), 30u);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, kMediaAssetErrorInvalidSegment);
  EXPECT_EQ(end->desc, "invalid segment");
}

TEST_F(EmuAssetTest, LookAheadCrossesIntoTheNextSegment) {
  EmuAsset asset(InlinePlaylist({{a1_, 1000}, {b1_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_EQ(video.size(), 60u);
  // Times are in clip ticks. Sample 18 is at 600 ms, past segment 0's last key frame at 500 ms, so
  // segment 1's start at 15360 takes its place. Sample 31 is frame 1 of segment 1: its next packet
  // is 15360 + 1024 = 16384 and its next key frame 15360 + 7680 = 23040. Sample 0 lists just one
  // key frame, so the next segment's start is not added while its own segment still has one.
  struct Case {
    size_t sample;
    int64_t next_packet;
    std::vector<int64_t> next_keys;  // empty: no entry
  } cases[] = {
      {0, kFrameTicks, {15 * kFrameTicks}},             // key frame at 500 ms in the file
      {18, 19 * kFrameTicks, {15360}},                  // none left: the next segment's start
      {29, 15360, {15360}},                              // the last frame of segment 0
      {31, 15360 + 2 * kFrameTicks, {15360 + 15 * kFrameTicks}},
      {59, INT64_MIN, {}},                               // the clip's last frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const MediaSample& sample = *video[c.sample].sample;
    int64_t next = 0;
    ASSERT_TRUE(MetaValue(sample, kMetaKeyNextVideoPacketTs, &next));
    EXPECT_EQ(next, c.next_packet);
    std::vector<int64_t> keys;
    EXPECT_EQ(MetaValue(sample, kMetaKeyNextVideoKeyframes, &keys), !c.next_keys.empty());
    EXPECT_EQ(keys, c.next_keys);
    int64_t current = 0;
    // A segmented asset does not write this entry, unlike a single file.
    EXPECT_FALSE(MetaValue(sample, kMetaKeyCurrentVideoKeyframePts, &current));
  }
}

TEST_F(EmuAssetTest, SeekMovesBetweenSegmentsAndClampsBeyondTheEnd) {
  EmuAsset asset(InlinePlaylist({{a1_, 1000}, {b1_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  const int video = asset.Tracks()[0]->stream_index;

  // Seek takes clip ticks: 15360 + 7680 = 23040. Less segment 1's start this is its frame 15, a
  // key frame, so the backward seek lands exactly there.
  ASSERT_FALSE(asset.Seek(video, 15360 + 15 * kFrameTicks, AVSEEK_FLAG_BACKWARD));  // 1500 ms
  EXPECT_EQ(asset.CurrentSegment(), 1);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(asset.NextSample(sample));
  EXPECT_EQ(sample->meta->src_position.segment_index, 1);
  EXPECT_EQ(sample->packet->pts, 15360 + 15 * kFrameTicks);

  ASSERT_FALSE(asset.Seek(video, 0, AVSEEK_FLAG_BACKWARD));
  EXPECT_EQ(asset.CurrentSegment(), 0);
  ASSERT_FALSE(asset.NextSample(sample));
  EXPECT_EQ(sample->packet->pts, 0);

  LogCapture log;
  // Tick 153600 is 10 s into a 2 s clip. The seek still reports success: it logs the failed
  // mapping and settles on the last segment.
  EXPECT_FALSE(asset.Seek(video, 10 * 15360, AVSEEK_FLAG_BACKWARD));
  EXPECT_NE(log.Stop().find("MapClipSrcTsToSegmentSrcTs failed, "), std::string::npos);
  EXPECT_EQ(asset.CurrentSegment(), 1);
}

TEST_F(EmuAssetTest, InterruptEndsTheNextLoad) {
  EmuAsset asset(InlinePlaylist({{a1_, 1000}, {b1_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(asset.NextSample(sample));
  asset.Interrupt();
  // Segment 0 still has frames left, but after the interrupt not even the next one in the open
  // segment is delivered.
  auto error = asset.NextSample(sample);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kMediaAssetErrorLoadInterrupted);
  EXPECT_STREQ(error->domain, kMediaAssetErrorDomain);
}

TEST_F(EmuAssetTest, FullPtsListSkipsEntriesBeyondSegmentEnds) {
  EmuAsset asset(InlinePlaylist({{a2_, 1000}, {b2_, 2000}}), 0);
  ASSERT_FALSE(asset.Load());
  auto list = asset.GetFullVideoPtsList();
  ASSERT_TRUE(list);
  // The list holds one entry more than reading gives, since it includes segment 0's frame at 1000
  // ms. From there on, an index into the list is one ahead of the number of samples read, and
  // entries 30 and 31 share the same clip time.
  ASSERT_EQ(list->size(), 31u + 60u);  // segment 0 up to and including 1000 ms
  EXPECT_EQ((*list)[30].segment_index, 0);
  EXPECT_DOUBLE_EQ((*list)[30].time_ms, 1000.0);
  EXPECT_EQ((*list)[31].segment_index, 1);
  EXPECT_DOUBLE_EQ((*list)[31].clip_time_ms, 1000.0);
  EXPECT_NEAR(list->back().clip_time_ms, 1000.0 + 59 * 1000.0 / 30, 1e-3);
  // Segment 0 counts its key frames at 0, 500 and 1000 ms, the last one exactly on the boundary;
  // segment 1 counts those at 0, 500, 1000 and 1500 ms.
  EXPECT_EQ(asset.GetKeyframePtsList()->size(), 3u + 4u);
  EXPECT_EQ(asset.GetFullVideoPtsList(), list);
}

TEST_F(EmuAssetTest, SameFileNameReadsThroughOneDemuxer) {
  // The same file twice: one demuxer, rewound for the second segment.
  EmuAsset asset(InlinePlaylist({{a1_, 1000}, {a1_, 1000}}), 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_EQ(video.size(), 60u);
  EXPECT_EQ(video[30].segment, 1);
  EXPECT_EQ(video[30].pts, 15360);
}

TEST_F(EmuAssetTest, MediaAssetForwardsToTheSegmentedAsset) {
  MediaAsset asset(InlinePlaylist({{a1_, 1000}, {b1_, 1000}}), 0);
  ASSERT_TRUE(asset.SegmentedAsset());
  ASSERT_FALSE(asset.Load());
  EXPECT_EQ(asset.Tracks().size(), 1u);
  EXPECT_DOUBLE_EQ(asset.GetDurationMs(), 2000.0);
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  EXPECT_EQ(video.size(), 60u);
  // All the results above came from the inner asset, so callers cannot rely on Playlist() being
  // set after a successful Load.
  EXPECT_FALSE(asset.Playlist());  // the single-file members stay empty
  EXPECT_FALSE(asset.ReadAllMetaData().empty());
}

TEST_F(EmuAssetTest, BadPlaylistsFailTheLoad) {
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"EmuJson:{\"EmuVersion\":1,\"playlist\":[{\"url\":\"\",\"totalSrcDurationMs\":1}]}",
       kEmPlaylistErrorInvalidJson},
      {"EmuJson:not json", kEmPlaylistErrorInvalidJson},
      {"/nonexistent/list.json", kEmPlaylistErrorOpenFailed},
  };
  for (const auto& c : cases) {
    EmuAsset asset(c.url, 0);
    // Construction accepts a bad list; the failure appears only here, with a code that separates
    // content that cannot be used from a file that cannot be opened.
    auto error = asset.Load();
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(error->code, c.code) << c.url;
    EXPECT_TRUE(asset.Tracks().empty());
  }
}

TEST_F(EmuAssetTest, PlayerFormKeepsOnlyTheNextPacketTime) {
  // Has to exist before the asset and for as long as it is used; the expectations below hold for
  // the player form only.
  test::PlayerBuildScope player;
  MediaAsset asset(InlinePlaylist({{a1_, 1000}, {b1_, 1000}}), 0);
  EXPECT_FALSE(asset.Uri());
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_EQ(video.size(), 60u);
  for (size_t i = 0; i < video.size(); ++i) {
    const MediaSampleMeta& meta = *video[i].sample->meta;
    // In this form the next packet time is in a field of its own and the metadata map stays empty,
    // so readers of the map find no key frames either.
    EXPECT_TRUE(meta.metadata.empty()) << i;
    ASSERT_TRUE(meta.next_video_packet_ts.has_value()) << i;
    EXPECT_EQ(*meta.next_video_packet_ts,
              i + 1 < video.size() ? static_cast<int64_t>(i + 1) * kFrameTicks : INT64_MIN);
  }
  asset.Interrupt();
  std::shared_ptr<MediaSample> sample;
  // Demands an error, not success: the comparison with null must be false.
  ASSERT_FALSE(asset.Seek(0, 0, 0) == nullptr);  // the segment load is refused
  auto error = asset.NextSample(sample);
  ASSERT_TRUE(error);
  // The player form reports interruption and invalid segments with its own codes and domain, not
  // the kMediaAsset ones expected in the other tests.
  EXPECT_EQ(error->code, kAssetErrorLoadInterrupted);
  EXPECT_STREQ(error->domain, kAssetErrorDomain);

  EmuAsset invalid(InlinePlaylist({{a1_, 1000}, {"", 10}}), 0);
  ASSERT_FALSE(invalid.Load());
  ReadAll(invalid, &end);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, kAssetErrorInvalidSegment);
}

TEST(MediaAssetPlayerTest, SingleFileWritesNoPresentationTime) {
  const std::string path = Segment1s("single_a.mp4");
  ASSERT_FALSE(path.empty());
  test::PlayerBuildScope player;
  {
    MediaAsset interrupted(path, 0);
    interrupted.Interrupt();
    auto error = interrupted.Load();
    ASSERT_TRUE(error);
    // For a single file the player form changes only the code: it is -1, while the domain stays
    // the usual one.
    EXPECT_EQ(error->code, -1);
    EXPECT_STREQ(error->domain, kMediaAssetErrorDomain);
  }
  MediaAsset asset(path, 0);
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_EQ(video.size(), 30u);
  for (size_t i = 0; i < video.size(); ++i) {
    const MediaSampleMeta& meta = *video[i].sample->meta;
    // The presentation time stays at -1 here, so the frame's time has to be taken from
    // src_position.
    EXPECT_EQ(meta.pts_ms, -1.0);
    EXPECT_NEAR(meta.src_position.time_ms, i * 1000.0 / 30, 1e-3);
    EXPECT_TRUE(meta.metadata.empty());
    ASSERT_TRUE(meta.next_video_packet_ts.has_value());
    EXPECT_EQ(*meta.next_video_packet_ts,
              i + 1 < video.size() ? static_cast<int64_t>(i + 1) * kFrameTicks : INT64_MIN);
  }
}

// Remote segments served by a local HTTP server.
class RemoteEmuAssetTest : public EmuAssetTest {
 protected:
  void SetUp() override {
    // Has to run first, because it makes the files and sets a1_, whose directory is mounted next.
    // The URLs below repeat the file names used there.
    EmuAssetTest::SetUp();
    ASSERT_TRUE(server_.server().set_mount_point("/", std::filesystem::path(a1_).parent_path()));
    ASSERT_TRUE(server_.Start());
    playlist_ = InlinePlaylist({{server_.Url("http", "/emu_a1.mp4"), 1000},
                                {server_.Url("http", "/emu_b1.mp4"), 1000}});
  }

  LocalServer server_;
  std::string playlist_;
};

TEST_F(RemoteEmuAssetTest, PreloadOpensTheNextSegmentInTheBackground) {
  EmuAsset asset(playlist_, 0);
  asset.EnableRemoteSegmentPreload(true);
  std::atomic<int> started{0};
  // The asset hands the opening of the next segment to this callback. The count is raised before
  // the thread starts, so the detached thread itself touches none of this function's variables.
  asset.SetBackgroundStarter([&](std::function<void()> work) {
    ++started;
    std::thread(std::move(work)).detach();
  });
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_TRUE(end);
  EXPECT_NE(end->desc.find("(EmuNextPacket)"), std::string::npos) << end->desc;
  EXPECT_EQ(video.size(), 60u);
  EXPECT_EQ(started.load(), 1);  // once, for segment 1; segment 1 is the last
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].pts, static_cast<int64_t>(i) * kFrameTicks);
}

TEST_F(RemoteEmuAssetTest, WithoutPreloadNoThreadIsStarted) {
  EmuAsset asset(playlist_, 0);
  std::atomic<int> started{0};
  asset.SetBackgroundStarter([&](std::function<void()> work) {
    ++started;
    // Would run the open in place if it were called, so reading works either way and only the
    // count shows that preloading is off unless enabled.
    work();
  });
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  EXPECT_EQ(ReadAll(asset, &end).size(), 60u);
  EXPECT_EQ(started.load(), 0);
}

TEST_F(RemoteEmuAssetTest, ThreadThatCannotStartIsReportedNotThrown) {
  EmuAsset asset(playlist_, 0);
  asset.EnableRemoteSegmentPreload(true);
  asset.SetBackgroundStarter([](std::function<void()>) {
    // The same kind of exception that std::thread throws when no thread can be made. The asset
    // must catch it and return it from NextSample as AVERROR(EAGAIN), with its text kept.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  });
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  auto video = ReadAll(asset, &end);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, AVERROR(EAGAIN));
  EXPECT_NE(end->desc.find("thread constructor failed"), std::string::npos) << end->desc;
  // The preload starts within 200 ms of segment 0's end.
  EXPECT_GE(video.size(), 24u);
  // 200 ms before 1000 ms is 800 ms, which is frame 24, so at least frames 0 to 23 are delivered.
  // Reaching 30 would mean that the failure came only at the change of segment.
  EXPECT_LT(video.size(), 30u);
}

TEST_F(RemoteEmuAssetTest, SeekAwayAbandonsAPendingPreload) {
  EmuAsset asset(InlinePlaylist({{server_.Url("http", "/emu_a1.mp4"), 1000},
                                 {server_.Url("http", "/emu_b1.mp4"), 1000},
                                 {server_.Url("http", "/emu_a2.mp4"), 2000}}),
                 0);
  asset.EnableRemoteSegmentPreload(true);
  std::vector<std::function<void()>> held;  // background opens, run only when the test says
  asset.SetBackgroundStarter([&](std::function<void()> work) { held.push_back(std::move(work)); });
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  // The 28th sample is frame 27 at 900 ms, inside the last 200 ms of segment 0, so the preload has
  // been asked for but its work only lies in `held`.
  ReadAll(asset, &end, 28);  // past 800 ms: segment 1's open is under way
  ASSERT_EQ(held.size(), 1u);

  LogCapture log;
  // The target is 30720 + 7680 = 38400 ticks, or 2500 ms. Segment 2 starts at 2000 ms, so the seek
  // passes over segment 1 while its open is still pending.
  ASSERT_FALSE(asset.Seek(asset.Tracks()[0]->stream_index, 2 * 15360 + 15360 / 2, 0));
  EXPECT_EQ(asset.CurrentSegment(), 2);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(asset.NextSample(sample));
  EXPECT_EQ(sample->meta->src_position.segment_index, 2);
  EXPECT_NE(log.Stop().find("interrupt preload segment connection 1"), std::string::npos);
  held[0]();  // the abandoned open finds its record gone

  // Reading back into segment 1 opens it afresh.
  ASSERT_FALSE(asset.Seek(asset.Tracks()[0]->stream_index, 15360 + 100, AVSEEK_FLAG_BACKWARD));
  // 100 ticks is less than one frame into segment 1, so the backward seek goes to its first key
  // frame. No other held work is run, so this open cannot depend on the background starter.
  ASSERT_FALSE(asset.NextSample(sample));
  EXPECT_EQ(sample->meta->src_position.segment_index, 1);
}

TEST_F(RemoteEmuAssetTest, InterruptReachesABackgroundOpenTheReaderWaitsFor) {
  EmuAsset asset(playlist_, 0);
  asset.EnableRemoteSegmentPreload(true);
  // Carries the work out of the callback. It can be set only once, which fits a playlist with a
  // single segment left to preload.
  std::promise<std::function<void()>> handed;
  asset.SetBackgroundStarter([&](std::function<void()> work) { handed.set_value(std::move(work)); });
  ASSERT_FALSE(asset.Load());
  std::shared_ptr<Error> end;
  ReadAll(asset, &end, 28);  // segment 1's background open is started, and held here
  auto handed_work = handed.get_future();
  // Checks without waiting that the preload was started; calling get() with nothing handed over
  // would block for good.
  ASSERT_EQ(handed_work.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  std::function<void()> work = handed_work.get();

  // The reader goes on into segment 1 and waits there for the held open.
  auto reader = std::async(std::launch::async, [&] {
    std::shared_ptr<Error> error;
    // Frames 28 and 29 are still to come from segment 0, so the third call is the one that needs
    // segment 1. Ten turns leave room, and an error ends the loop early.
    for (int i = 0; i < 10 && !error; ++i) {
      std::shared_ptr<MediaSample> sample;
      error = asset.NextSample(sample);
    }
    return error;
  });
  // Time for the reader to reach the wait; were it late, Interrupt would end its load anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Runs on its own thread, so that an Interrupt that blocks shows up as a timeout after 10 s and
  // does not hang this one.
  auto interrupter = std::async(std::launch::async, [&] { asset.Interrupt(); });
  const bool returned = interrupter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Must run before the waits below, whatever the result was: if Interrupt or the reader is still
  // waiting for the open, only this lets them finish.
  work();  // the open runs now, on an interrupted demuxer
  interrupter.wait();
  EXPECT_TRUE(returned) << "Interrupt waited for the background open";
  const std::shared_ptr<Error> error = reader.get();
  ASSERT_TRUE(error);
  // The reader was stopped in the middle of an open, so the code is FFmpeg's AVERROR_EXIT and not
  // the asset's own code for a refused load.
  EXPECT_EQ(error->code, AVERROR_EXIT) << error->desc;
}

TEST_F(RemoteEmuAssetTest, DestroyedWhileABackgroundOpenRuns) {
  // Lives outside the inner block, so that the work handed over outlasts the asset that made it.
  std::promise<std::function<void()>> handed;
  {
    EmuAsset asset(playlist_, 0);
    asset.EnableRemoteSegmentPreload(true);
    asset.SetBackgroundStarter([&](std::function<void()> work) { handed.set_value(std::move(work)); });
    ASSERT_FALSE(asset.Load());
    std::shared_ptr<Error> end;
    // Stops at 900 ms with the preload handed over but not run; the closing brace then destroys
    // the asset with that open still pending.
    ReadAll(asset, &end, 28);
  }
  // The open runs after the asset is gone: it finds its record released and does nothing.
  auto work = handed.get_future();
  ASSERT_EQ(work.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  work.get()();
}

}  // namespace
}  // namespace vlm
