// The sample group decoder and the clip frame cacher on media made with the ffmpeg tool: making
// a stretch (hardware attempt, software retry, quality, cache to a key frame, the end of the
// source), finding it again, playing it back with key-frame-only ranges, and the key-frame-only
// phase and drift of the group decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cache/ClipFrameCacher.h"
#include "cache/CutscenesCacher.h"
#include "cache/SampleGroupDecoder.h"
#include "iosource/test/media_test_support.h"
#include "kerfabase/file_util.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {

using test::LogCapture;
using test::MediaFixtures;
namespace fs = std::filesystem;

// 6 s of 320x240 at 30 frames per second, a key frame every 60 frames (0, 2 and 4 s), no B
// pictures; pts in milliseconds, and an index of the key frames (mp4) for the look-ups.
std::string Gop60() {
  // With -g and -keyint_min both 60 and scene cuts switched off, x264 has no freedom in placing
  // key frames, so the tests can count frames exactly. The track timescale of 1000 rounds frame n
  // to n * 1000 / 30 ms: frame 1 is 33, frame 2 is 67 and the last one, 179, is 5967.
  return MediaFixtures::Get().Make("gop60.mp4", {"-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc=size=320x240:rate=30:duration=6",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-g",
                                                 "60",
                                                 "-keyint_min",
                                                 "60",
                                                 "-sc_threshold",
                                                 "0",
                                                 "-bf",
                                                 "0",
                                                 "-pix_fmt",
                                                 "yuv420p",
                                                 "-video_track_timescale",
                                                 "1000"});
}

// One second in Matroska, whose timestamps are milliseconds by default. At 30 fps the pts run 0,
// 33, 67, 100, 133 and at 15 fps 0, 67, 133, so the frames of the slower file have a partner with
// the same pts in the faster one.
std::string AtFps(int fps) {
  const std::string rate = std::to_string(fps);
  return MediaFixtures::Get().Make(
      "fps" + rate + ".mkv",
      {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=" + rate + ":duration=1", "-c:v", "libx264",
       "-preset", "ultrafast", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p"});
}

// A file that opens normally but has no video track, which is a different failure from a file that
// does not exist.
std::string AudioOnly() {
  return MediaFixtures::Get().Make(
      "audio_only.mka",
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "pcm_s16le"});
}

// A new interrupter per decoder or cacher, so that firing one in a test cannot stop another.
std::shared_ptr<Interrupter> NewInterrupter() { return std::make_shared<Interrupter>(); }

// Reads groups until an empty one marks the end and keeps the pts of the first sample of each. An
// error is recorded without leaving the loop, because ASSERT cannot be used in a function that
// returns a value; the limit stops a decoder that never reports its end.
std::vector<int64_t> GroupPts(SampleGroupDecoder& decoder, size_t limit = 1000) {
  std::vector<int64_t> pts;
  std::vector<std::shared_ptr<MediaSample>> group;
  while (pts.size() < limit) {
    EXPECT_EQ(nullptr, decoder.NextSamplegGroup(group));
    if (group.empty()) break;
    pts.push_back(group[0]->frame_->pts);
  }
  return pts;
}

// The start time lies inside the GOP that begins at 4000 ms, so the frames between that key frame
// and 5000 have to be decoded but not returned. What remains is frames 150 to 179, which is 30
// groups.
TEST(SampleGroupDecoderTest, OneUrlFromAStartTimeToTheEnd) {
  ASSERT_FALSE(Gop60().empty());
  SampleGroupDecoder decoder({Gop60()}, 5000, NewInterrupter(), "group", true, {}, 0, {});
  ASSERT_EQ(nullptr, decoder.status());
  ASSERT_EQ(1u, decoder.RecordCount());
  const auto pts = GroupPts(decoder);
  ASSERT_EQ(30u, pts.size());
  EXPECT_EQ(5000, pts.front());
  EXPECT_EQ(5967, pts.back());
  // The vector starts with one null entry, so finding it empty shows that the decoder cleared it
  // and did not merely leave it alone.
  std::vector<std::shared_ptr<MediaSample>> group = {nullptr};
  EXPECT_EQ(nullptr, decoder.NextSamplegGroup(group));
  EXPECT_TRUE(group.empty()) << "the end stays empty";
}

// In the key-frame-only phase the decoder returns just key frames, and it goes back to returning
// every frame at the last key frame that is not after the requested end. The frames right behind
// that key frame are therefore returned even when they lie before the end.
TEST(SampleGroupDecoderTest, KeyframeOnlyPhaseEndsAtTheLastKeyFrameBeforeItsEnd) {
  struct Case {
    double kfEndMs;
    std::vector<int64_t> head;  // the first pts
    size_t count;
  };
  // For an end of 3000 the phase gives 0 and 2000, then frames 61 to 179 follow, 119 of them. For
  // 4500 it gives 0, 2000 and 4000, then frames 121 to 179, which is 59. For 1000 the last key
  // frame in reach is 0 itself, so nothing is left out.
  const Case cases[] = {
      {0, {0, 33, 67}, 180},     // no phase
      {1000, {0, 33, 67}, 180},  // ends at the first sample
      {3000, {0, 2000, 2033, 2067}, 2 + 119},
      {4500, {0, 2000, 4000, 4033}, 3 + 59},
      {90000, {0, 2000, 4000, 4033}, 3 + 59},  // beyond the last key frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kfEndMs);
    LogCapture log;
    SampleGroupDecoder decoder({Gop60()}, 0, NewInterrupter(), "group", true, {}, c.kfEndMs, {});
    ASSERT_EQ(nullptr, decoder.status());
    const auto pts = GroupPts(decoder);
    const std::string text = log.Stop();
    // Has to stop the case here, since the next line builds a range of head.size() elements from
    // pts and would run past its end.
    ASSERT_GE(pts.size(), c.head.size());
    EXPECT_EQ(c.head, std::vector<int64_t>(pts.begin(), pts.begin() + c.head.size()));
    EXPECT_EQ(c.count, pts.size());
    // The message carries the requested end, not the key frame where the phase stopped: the case
    // with 3000 logs 3000 although the switch happens at 2000. Without a phase the message must be
    // absent.
    EXPECT_EQ(c.kfEndMs > 0,
              text.find("reach keyframeonlyEnd: " +
                        std::to_string(static_cast<int64_t>(c.kfEndMs))) != std::string::npos);
  }
}

// The two files agree at 0, then offer 33 and 67. The decoder reads the lagging file forward until
// both stand at 67, so the 33 of the faster file belongs to no group and the log reports it as
// expected but lost.
TEST(SampleGroupDecoderTest, DriftingUrlsAreReadForwardUntilThePtsMatch) {
  LogCapture log;
  SampleGroupDecoder decoder({AtFps(30), AtFps(15)}, 0, NewInterrupter(), "group", true, {}, 0, {});
  ASSERT_EQ(nullptr, decoder.status());
  std::vector<std::shared_ptr<MediaSample>> group;
  std::vector<int64_t> pts;
  for (;;) {
    // A fatal check, because an error that left the group filled would keep this endless loop
    // running.
    ASSERT_EQ(nullptr, decoder.NextSamplegGroup(group));
    if (group.empty()) break;
    // One sample per URL must be present before group[1] is read below.
    ASSERT_EQ(2u, group.size());
    EXPECT_EQ(group[0]->frame_->pts, group[1]->frame_->pts);
    pts.push_back(group[0]->frame_->pts);
  }
  const std::string text = log.Stop();
  ASSERT_GE(pts.size(), 3u);
  EXPECT_EQ((std::vector<int64_t>{0, 67, 133}), std::vector<int64_t>(pts.begin(), pts.begin() + 3));
  EXPECT_NE(std::string::npos, text.find("sample group, sample may lost, expect: 33, got: 67"))
      << text;
}

// The constructor cannot return an error, so it keeps the failure in status(), and
// NextSamplegGroup then hands out that same error instead of reading.
TEST(SampleGroupDecoderTest, FailuresBecomeTheStatus) {
  {
    LogCapture log;
    SampleGroupDecoder decoder({AudioOnly()}, 0, NewInterrupter(), "group", true, {}, 0, {});
    log.Stop();
    ASSERT_NE(nullptr, decoder.status());
    EXPECT_EQ(-1, decoder.status()->code);
    EXPECT_EQ("no video track, url: " + AudioOnly(), decoder.status()->desc);
    EXPECT_EQ(0u, decoder.RecordCount());
    std::vector<std::shared_ptr<MediaSample>> group;
    EXPECT_EQ(decoder.status(), decoder.NextSamplegGroup(group));
  }
  {
    LogCapture log;
    // The first URL loads and the second fails, so exactly one record exists beside the error.
    SampleGroupDecoder decoder({Gop60(), "/no/such/file.mp4"}, 0, NewInterrupter(), "group", true,
                               {}, 0, {});
    log.Stop();
    ASSERT_NE(nullptr, decoder.status());
    EXPECT_EQ(1u, decoder.RecordCount()) << "the records before it remain";
  }
  // An interrupter that already fired interrupts the asset as it registers: the load fails.
  auto fired = NewInterrupter();
  fired->Interrupt();
  LogCapture log;
  SampleGroupDecoder decoder({Gop60()}, 0, fired, "group", true, {}, 0, {});
  log.Stop();
  std::vector<std::shared_ptr<MediaSample>> group;
  // The interruption may show up in the constructor or not until the first group is read. The test
  // takes whichever error comes first and then requires the next call to repeat it.
  auto error = decoder.status() ? decoder.status() : decoder.NextSamplegGroup(group);
  EXPECT_NE(nullptr, error);
  EXPECT_EQ(error, decoder.NextSamplegGroup(group)) << "sticky";
}

// The folders of one test. Cachers are given the root, dir.path(), and put their files in the
// cscache folder below it, which is what Folder() names.
struct CacheRun {
  vlm_test::TempDir dir{"cutscene_cacher"};
  std::string Folder() const { return dir.File("cscache"); }
  // Regular files in the cache folder, database aside.
  std::set<std::string> Files() const {
    // Full paths, so that the set can be compared directly with the path lists of a cache item.
    // Call it after a cache was made: the directory iterator throws when the folder does not
    // exist.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder())) {
      if (e.is_regular_file() && e.path().filename() != "database.json") {
        names.insert(e.path().string());
      }
    }
    return names;
  }
  // The union of the files that the groups of an item refer to. Comparing it with Files() checks
  // both directions: a listed file that is absent and a file on disk that no group owns.
  std::set<std::string> EntryFiles(const CacheItem& item) const {
    std::set<std::string> names;
    for (const auto& g : item.sampleGroupList) names.insert(g.pathList.begin(), g.pathList.end());
    return names;
  }
};

// Start and end are milliseconds of the source. With toKeyframe the stretch runs on past the end
// to the next key frame. Constructing the cacher makes no cache item yet; the tests call
// PrepareCache for that.
std::unique_ptr<ClipFrameCacher> NewCacher(const CacheRun& run, const std::string& url,
                                           double start, double end, bool toKeyframe,
                                           std::vector<TimeScale> scales = {}) {
  return std::make_unique<ClipFrameCacher>(url, start, end, toKeyframe, run.dir.path(),
                                           NewInterrupter(), "cache_clip[0:0]", PreviewerOptions{},
                                           scales, IOSourceParam{});
}

// Plays from the current position to the end, which is a null frame without an error. The frame is
// declared inside the loop, so a call that fails and leaves it untouched also ends the loop.
std::vector<std::shared_ptr<MediaSample>> PlayAll(ClipFrameCacher& cacher) {
  std::vector<std::shared_ptr<MediaSample>> frames;
  for (;;) {
    std::shared_ptr<MediaSample> frame;
    EXPECT_EQ(nullptr, cacher.NextSample(frame));
    if (!frame) break;
    frames.push_back(frame);
  }
  return frames;
}

// The end is inclusive when a frame falls on it, and three things can close a stretch: the end
// itself, the first key frame after it, or the end of the source, which also sets eofReached.
TEST(ClipFrameCacherMake, StretchEndsByTheRules) {
  struct Case {
    const char* name;
    double start, end;
    bool toKeyframe;
    size_t groups;
    int64_t firstPts, lastPts, srcEndTime;
    bool eof;
  };
  // Groups follow from the frame numbers at 30 fps: 0 to 2000 ms is frames 0 to 60, so 61; 0 to
  // 1000 is 31; 2500 to 3000 is frames 75 to 90, so 16; 4500 to the last frame is 135 to 179, so
  // 45.
  const Case cases[] = {
      {"to the key frame after the end", 0, 1000, true, 61, 0, 2000, 2000, false},
      {"no key frame needed", 0, 1000, false, 31, 0, 1000, 1000, false},
      {"from the middle of a GOP", 2500, 3000, false, 16, 2500, 3000, 3000, false},
      {"the source ends first", 4500, 9000, true, 45, 4500, 5967, 5967, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheRun run;
    auto cacher = NewCacher(run, Gop60(), c.start, c.end, c.toKeyframe);
    LogCapture log;
    ASSERT_EQ(nullptr, cacher->PrepareCache());
    const std::string text = log.Stop();
    EXPECT_NE(std::string::npos, text.find("make disk cache for url: " + Gop60())) << text;
    // Hardware is tried first and cannot be opened here. The encoder then falls back by itself, so
    // the cacher sees no failure and does not make the stretch a second time, which the absence of
    // the next message shows.
    EXPECT_NE(std::string::npos, text.find("failed to create hwaccel encoder: ")) << text;
    EXPECT_EQ(std::string::npos, text.find("make cache with hwaccel encoder failed"));
    const CacheItem& item = *cacher->cacheItem();
    ASSERT_EQ(c.groups, item.sampleGroupList.size());
    EXPECT_EQ(c.firstPts, item.sampleGroupList.front().srcTime);
    EXPECT_EQ(c.lastPts, item.sampleGroupList.back().srcTime);
    EXPECT_EQ(c.srcEndTime, item.srcEndTime);
    EXPECT_EQ(static_cast<int64_t>(c.start), item.srcStartTime);
    EXPECT_EQ(c.eof, item.eofReached);
    EXPECT_EQ(c.toKeyframe, item.cacheToKeyframe);
    // The item keeps its times in the timebase of the source, here milliseconds, which is why
    // srcTime could be compared with plain ms above.
    EXPECT_EQ(1000, item.timebase.den);
    EXPECT_EQ(30, item.framerate.num);
    EXPECT_EQ(1000, cacher->GetTimebase().den);
    EXPECT_EQ(c.lastPts, cacher->GetEndFramePts());
    EXPECT_EQ(run.EntryFiles(item), run.Files());
    // Files() leaves the database out, so its presence needs a check of its own.
    EXPECT_TRUE(kerfa::IsFile(run.Folder() + "/database.json"));
  }
}

// The two ends enclose a strict bound: a stretch of exactly 1500 ms keeps the default quality, and
// the smallest step above it sets the scale. The start is 0, so the end is also the length.
TEST(ClipFrameCacherMake, QualityScaleAboveOneAndAHalfSeconds) {
  for (double end : {1500.0, 1500.001}) {
    SCOPED_TRACE(end);
    CacheRun run;
    auto cacher = NewCacher(run, Gop60(), 0, end, false);
    LogCapture log;
    ASSERT_EQ(nullptr, cacher->PrepareCache());
    EXPECT_EQ(end > 1500.0,
              log.Stop().find("FFmpegEncoder set qscale to: 15") != std::string::npos);
  }
}

// The hardware encoder opened over software by the seam, then failing: the stretch is made
// again in software and the failed attempt leaves no file.
TEST(ClipFrameCacherMake, FailedHardwareAttemptFallsBackToSoftware) {
  CacheRun run;
  vtseam::VTTestSeamScope seam;
  // The seam lets the hardware session open and then fails its output. The error therefore comes
  // out of encoding, where the encoder does not fall back by itself and the cacher has to start
  // the stretch over.
  vtseam::InjectEncodeOutputStatus(-12902, 1000);
  auto cacher = NewCacher(run, Gop60(), 0, 600, false);
  LogCapture log;
  ASSERT_EQ(nullptr, cacher->PrepareCache());
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos, text.find("failed make cache: ")) << text;
  EXPECT_NE(std::string::npos,
            text.find("make cache with hwaccel encoder failed. try software encoder. error: "));
  // Shows that a hardware session really existed, so this is the retry by the cacher and not the
  // fallback for an encoder that could not be opened.
  EXPECT_GT(vtseam::GetCounters().compression_sessions_created, 0);
  // 0 to 600 ms is frames 0 to 18.
  ASSERT_EQ(19u, cacher->cacheItem()->sampleGroupList.size());
  EXPECT_EQ(run.EntryFiles(*cacher->cacheItem()), run.Files()) << "no file of the failed attempt";
  EXPECT_EQ(19u, PlayAll(*cacher).size());
}

// The successful counterpart of the test above: the hardware output goes through the same cache
// files and the same decoder. 0 to 300 ms is frames 0 to 9, and all ten must play.
TEST(ClipFrameCacherMake, HardwareEncoderThroughTheSeam) {
  CacheRun run;
  vtseam::VTTestSeamScope seam;
  auto cacher = NewCacher(run, Gop60(), 0, 300, false);
  LogCapture log;
  ASSERT_EQ(nullptr, cacher->PrepareCache());
  const std::string text = log.Stop();
  EXPECT_EQ(std::string::npos, text.find("failed make cache")) << text;
  EXPECT_EQ(10u, cacher->cacheItem()->sampleGroupList.size());
  const auto frames = PlayAll(*cacher);
  ASSERT_EQ(10u, frames.size());
  EXPECT_EQ(320, frames[0]->frame_->width);
}

// A failed PrepareCache returns the error of the group decoder and leaves cacheItem() null, so
// callers must look at the error before they use the item.
TEST(ClipFrameCacherMake, FailuresAreReturned) {
  CacheRun run;
  auto cacher = NewCacher(run, AudioOnly(), 0, 1000, true);
  LogCapture log;
  auto error = cacher->PrepareCache();
  log.Stop();
  ASSERT_NE(nullptr, error);
  EXPECT_EQ("no video track, url: " + AudioOnly(), error->desc);
  EXPECT_EQ(nullptr, cacher->cacheItem());
  // What follows the prefix is not valid JSON, so the failure comes from reading the playlist and
  // not from a media file.
  auto playlist = NewCacher(run, "EmuJson:{not a playlist", 0, 1000, true);
  LogCapture log2;
  EXPECT_NE(nullptr, playlist->PrepareCache());
}

// A stretch is made once and then found by a second cacher whose URL shares just the base name,
// start, end and key frame rule. The rest of the test uses that found cache for playback, seeking
// and closing.
TEST(ClipFrameCacherPlay, FoundAgainAcrossFoldersAndPlayedBack) {
  CacheRun run;
  {
    auto maker = NewCacher(run, Gop60(), 0, 1000, true);
    LogCapture quiet;
    ASSERT_EQ(nullptr, maker->PrepareCache());
  }
  // The same base name in another folder, and a fresh cacher over the folder (a new start).
  const std::string other = run.dir.File("elsewhere/gop60.mp4");
  fs::create_directories(run.dir.File("elsewhere"));
  // The file exists but holds no media. Making a cache from it would fail, so success below can
  // come only from the cache on disk.
  std::ofstream(other) << "not read";
  CutscenesCacher restarted(run.dir.path());
  auto cacher = NewCacher(run, other, 0, 1000, true);
  LogCapture log;
  ASSERT_EQ(nullptr, cacher->PrepareCache());
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos, text.find("load disk cache for url: " + other +
                                         ", start time: 0 ms, to key frame, end sampe time: "
                                         "2000.000000 ms(pts:2000)"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("make disk cache"));
  EXPECT_EQ(30, cacher->GetFramerate().num);
  EXPECT_EQ(0.0, cacher->GetRotate());
  // Changes the timebase in which the cacher reports times, not the stored item: the end at 2000
  // ms becomes 2000 * 90 = 180000, while srcTime stays in milliseconds.
  cacher->SetTimebase({1, 90000});
  EXPECT_EQ(180000, cacher->GetEndFramePts());
  auto frames = PlayAll(*cacher);
  ASSERT_EQ(61u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& meta = *frames[i]->meta;
    // Group 1, stored as 33, must come out as 33 * 90 = 2970.
    EXPECT_EQ(av_rescale_q(cacher->cacheItem()->sampleGroupList[i].srcTime, {1, 1000}, {1, 90000}),
              frames[i]->frame_->pts);
    EXPECT_TRUE(std::any_cast<bool>(meta.metadata.at("fromFrontCacher")));
    // The time of the following frame is absent on the last two frames: of 61, frames 0 to 58
    // carry it and 59 and 60 do not.
    EXPECT_EQ(i + 2 < frames.size(), meta.next_video_packet_ts.has_value()) << i;
    EXPECT_EQ(AV_PIX_FMT_YUV420P, frames[i]->frame_->format);
    EXPECT_EQ(AVCOL_RANGE_MPEG, frames[i]->frame_->color_range);
  }
  EXPECT_EQ(av_rescale_q(33, {1, 1000}, {1, 90000}), frames[0]->meta->next_video_packet_ts.value());
  // Reading past the end is allowed and gives the same answer again, a null frame and no error.
  std::shared_ptr<MediaSample> after;
  EXPECT_EQ(nullptr, cacher->NextSample(after));
  EXPECT_EQ(nullptr, after);

  // Seek: past the last group leaves the position; no-time restarts; a time in the middle.
  cacher->Seek(av_rescale_q(5000, {1, 1000}, {1, 90000}));
  EXPECT_EQ(0u, PlayAll(*cacher).size()) << "the position stayed at the end";
  cacher->Seek(AV_NOPTS_VALUE);
  EXPECT_EQ(61u, PlayAll(*cacher).size());
  // 1000 ms is group 30, so groups 30 to 60 are played, 31 frames.
  cacher->Seek(av_rescale_q(1000, {1, 1000}, {1, 90000}));
  EXPECT_EQ(31u, PlayAll(*cacher).size());
  // Rewinds to the first group, as seeking to no time does.
  cacher->ResetState();
  std::shared_ptr<MediaSample> first;
  ASSERT_EQ(nullptr, cacher->NextSample(first));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, first->frame_->pts);
  // Sixty groups are still unplayed here, yet without a decoder the cacher reports a plain end.
  // The variable held a frame before the call, so the null shows that it is cleared.
  cacher->CloseDecoder();
  EXPECT_EQ(nullptr, cacher->NextSample(first));
  EXPECT_EQ(nullptr, first);
}

// Making and playing apply the key-frame-only range differently. Making returns to full frames at
// the last key frame before its end, so the cache holds more than playback needs; playback then
// leaves out the non-key frames that lie inside the range.
TEST(ClipFrameCacherPlay, NonKeyFramesInKeyframeOnlyRangesAreSkipped) {
  CacheRun run;
  // The range up to 3000 ms is flagged key frame only and the one behind it is not, which gives
  // the 3000 that keyframeOnlyEndMs() reports.
  const std::vector<TimeScale> scales = {{0, 3000, 10.0, 0, true}, {3000, 6000, 1.0, 0, false}};
  auto cacher = NewCacher(run, Gop60(), 0, 3500, true, scales);
  EXPECT_EQ(3000, cacher->keyframeOnlyEndMs());
  LogCapture quiet;
  ASSERT_EQ(nullptr, cacher->PrepareCache());
  quiet.Stop();
  const auto& groups = cacher->cacheItem()->sampleGroupList;
  // Key frames 0 and 2000, then every frame from 2000 to the key frame at 4000.
  ASSERT_EQ(2u + 60u, groups.size());
  EXPECT_EQ(2000, groups[1].srcTime);
  EXPECT_EQ(3000, cacher->cacheItem()->keyframeOnlyEndTime);
  const auto frames = PlayAll(*cacher);
  // 0, 2000, then 3000 .. 4000: the non-key frames before 3000 are not read.
  ASSERT_EQ(2u + 31u, frames.size());
  EXPECT_EQ(2000, frames[1]->frame_->pts);
  EXPECT_EQ(3000, frames[2]->frame_->pts);
}

// 4:2:2 sources (MJPEG camera files, 4:2:2 H.264) come back from the cache with the colours
// FFmpeg decodes from the source.
TEST(ClipFrameCacherPlay, FourTwoTwoSourcesKeepTheirColours) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* referenceFormat;  // 4:2:0 in the source's range
  };
  const Case cases[] = {
      {"mjpeg422.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}, "yuvj420p"},
      {"h264_422.mkv",
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv422p"},
       "yuv420p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=30:duration=1"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const std::string source = MediaFixtures::Get().Make(c.name, args);
    ASSERT_FALSE(source.empty());
    vlm_test::TempDir dir;
    const std::string reference = dir.File("ref.yuv");
    // FFmpeg decodes the first frame of the same source straight to raw 4:2:0, a reference that
    // never went through the cache.
    ASSERT_TRUE(test::RunFFmpeg({"-i", source, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                 c.referenceFormat, reference},
                                dir.File("log")));
    const auto ref = test::ReadBytes(reference);
    // Raw 4:2:0 is 76800 bytes of luma and two chroma planes of 19200 each, 115200 in all. The
    // pointer arithmetic below relies on this size.
    ASSERT_EQ(320u * 240 * 3 / 2, ref.size());
    CacheRun run;
    auto cacher = NewCacher(run, source, 0, 100, false);
    LogCapture quiet;
    ASSERT_EQ(nullptr, cacher->PrepareCache());
    std::shared_ptr<MediaSample> frame;
    ASSERT_EQ(nullptr, cacher->NextSample(frame));
    quiet.Stop();
    ASSERT_NE(nullptr, frame);
    const AVFrame* f = frame->frame_.get();
    // Both formats have the same plane layout and differ only in range, so the loop can read
    // either.
    ASSERT_TRUE(f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) << f->format;
    for (int plane = 1; plane <= 2; ++plane) {
      // The reference planes lie back to back without padding: U starts at 76800 and V at 96000.
      // Rows of the decoded frame are linesize bytes apart instead.
      const uint8_t* r = ref.data() + 320 * 240 + (plane - 1) * 160 * 120;
      double diff = 0;
      for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x)
          diff += std::abs(f->data[plane][y * f->linesize[plane] + x] - r[y * 160 + x]);
      }
      // A mean absolute difference over the whole plane, which leaves room for the loss of JPEG
      // coding. Luma is not compared here.
      EXPECT_LT(diff / (160 * 120), 4.0) << "plane " << plane;
    }
  }
}

// The damage is in the third file, so two frames still play and the third call returns the read
// error. That error also closes the decoder: the call after it reports an ordinary end although
// seven groups remain.
TEST(ClipFrameCacherPlay, DamagedCacheFilesEndPlaybackWithTheReadError) {
  CacheRun run;
  auto cacher = NewCacher(run, Gop60(), 0, 300, false);
  LogCapture quiet;
  ASSERT_EQ(nullptr, cacher->PrepareCache());
  quiet.Stop();
  const std::string victim = cacher->cacheItem()->sampleGroupList[2].pathList[0];
  // Taking off a single byte leaves header and image almost whole, so it is the comparison of the
  // file size with the header that has to notice it.
  fs::resize_file(victim, fs::file_size(victim) - 1);
  std::shared_ptr<MediaSample> frame;
  ASSERT_EQ(nullptr, cacher->NextSample(frame));
  ASSERT_EQ(nullptr, cacher->NextSample(frame));
  auto error = cacher->NextSample(frame);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(-5, error->code);
  EXPECT_EQ(0u, error->desc.find("bad cutscens cache size: " + victim + " expect size: "));
  EXPECT_EQ(nullptr, cacher->NextSample(frame));
  EXPECT_EQ(nullptr, frame) << "the decoder is gone";
}

}  // namespace
}  // namespace vlm
