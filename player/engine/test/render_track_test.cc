// Render tracks: factories, the basic build on the timeline, its failures, the accessors and
// mapping, and the completion of audio tracks (loop passes, placed music, mute ranges).
#include "engine/RenderTrack.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/test/project_test_util.h"

namespace vlm {
namespace {

using test::AsFile;
using test::Built;
using test::FileCfg;
using test::GapCfg;
using test::LogCapture;
using test::MusicCfg;
using test::VideoOf;

// Checks how a RenderTrack lays its clips on a timeline and how an audio track is then completed
// against a hint, the video track passed to the build. Clips are first placed end to end, and the
// build stops at the first one that fails. Background music goes further: loops are unrolled into
// passes, placed clips get gaps around them, and ranges the video marks as muted are cut out. The
// tests compare the resulting clips with tables of expected starts and lengths. A bad
// configuration gives an invalid track with an error text and a log line, while misuse by the
// caller ends the process or throws.
struct ClipTimes {
  ClipType type;
  double mediaStart;
  double accurateMs;
};

void ExpectClips(RenderTrack& track, const std::vector<ClipTimes>& expected) {
  // ASSERT_EQ leaves only this helper, so the calling test goes on. It has to come before the
  // loop, because GetClip ends the process on an index past the last clip.
  ASSERT_EQ(track.GetClipCount(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    auto clip = track.GetClip(static_cast<int>(i));
    EXPECT_EQ(clip->GetClipType(), expected[i].type);
    EXPECT_EQ(clip->index, static_cast<int>(i));
    EXPECT_NEAR(clip->mediaStart, expected[i].mediaStart, 1e-6);
    // The accurate length is the clip's share of the timeline, which differs from its source
    // length when a transition touches it.
    EXPECT_NEAR(AccurateDurationMs(*clip), expected[i].accurateMs, 1e-6);
  }
}

TEST(RenderTrackConfigTest, FactoriesAndAudioTrackTypeNames) {
  auto file = FileCfg("/m/a.mp4", 0, 1000, 1000);
  struct Case {
    std::shared_ptr<RenderTrackConfig> config;
    AVType type;
    const char* name;
    double weight;
    // Only the Bgm factory sets these two flags. That agrees with the mute test at the end, where
    // an Audio track is left whole.
    bool mute, bgm;
  } cases[] = {
      {RenderTrackConfig::Video({file}), AVType::VIDEO, "video", 0.0, false, false},
      {RenderTrackConfig::Audio({file}, 0.3), AVType::AUDIO, "audio", 0.3, false, false},
      {RenderTrackConfig::Bgm({file}, 0.7), AVType::AUDIO, "bgm", 0.7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config->type, c.type);
    EXPECT_EQ(c.config->uniqueName, c.name);
    EXPECT_EQ(c.config->audioWeight, c.weight);
    EXPECT_EQ(c.config->muteAccordingHint, c.mute);
    EXPECT_EQ(c.config->isBgm, c.bgm);
    ASSERT_EQ(c.config->clipConfigs.size(), 1u);
    EXPECT_EQ(c.config->clipConfigs[0], file);  // shared, not copied
  }
  EXPECT_EQ(AudioTrackTypeToString(AudioTrackType::Original), "Original");
  EXPECT_EQ(AudioTrackTypeToString(AudioTrackType::BGM), "BGM");
  EXPECT_EQ(AudioTrackTypeToString(static_cast<AudioTrackType>(5)), "unknown");
}

TEST(RenderTrackTest, ClipsTileTheTimelineAroundTransitions) {
  auto empty = Built(RenderTrackConfig::Video({}));
  EXPECT_TRUE(empty->IsValid());
  EXPECT_EQ(empty->GetClipCount(), 0);
  EXPECT_EQ(empty->GetAccurateTotalDurationMs(), 0);

  // A transition moves the boundary by half its length and leaves the total alone. With 1000 ms
  // the first clip ends at 4000 - 500 = 3500 and the second gets 6000 + 500 = 6500, while both
  // carry the full 1000 as extension.
  auto track = Built(RenderTrackConfig::Video(
      {FileCfg("/m/a.mp4", 0, 4000, 4000, AVType::VIDEO, 1000), FileCfg("/m/b.mp4", 0, 6000, 6000)}));
  ASSERT_TRUE(track->IsValid()) << track->GetErrorDesc();
  ExpectClips(*track, {{ClipType::FILE, 0, 3500}, {ClipType::FILE, 3500, 6500}});
  EXPECT_EQ(track->GetClip(1)->frontExtension, 1000);
  EXPECT_EQ(track->GetClip(0)->backExtension, 1000);
  EXPECT_FALSE(AsFile(track->GetClip(0)).isLastClip);
  EXPECT_TRUE(AsFile(track->GetClip(1)).isLastClip);
  EXPECT_DOUBLE_EQ(track->GetAccurateTotalDurationMs(), 10000);
  EXPECT_EQ(track->GetUniqueName(), "video");
  EXPECT_EQ(track->GetType(), AVType::VIDEO);
}

TEST(RenderTrackTest, LastClipEndCutscenesAreLoggedAndDropped) {
  LogCapture log;
  auto track = Built(RenderTrackConfig::Video(
      {FileCfg("/m/a.mp4", 0, 4000, 4000), FileCfg("/m/b.mp4", 0, 6000, 6000, AVType::VIDEO, 500)}));
  const std::string text = log.Stop();
  EXPECT_NE(text.find("invalid end cutscenes in last clip of track: video value: 500, should be: 0"),
            std::string::npos)
      << text;
  // No clip follows to share the transition, so its 500 ms becomes 0 and the track stays valid,
  // with the plain sum 4000 + 6000 = 10000.
  EXPECT_TRUE(track->IsValid());
  EXPECT_EQ(track->GetClip(1)->backExtension, 0);
  EXPECT_DOUBLE_EQ(track->GetAccurateTotalDurationMs(), 10000);
}

TEST(RenderTrackTest, EmptyClipTakesTheFacingVideoClipsLength) {
  auto video = Built(RenderTrackConfig::Video({FileCfg("/m/a.mp4", 0, 3000, 3000),
                                               FileCfg("/m/b.mp4", 0, 2000, 2000),
                                               FileCfg("/m/c.mp4", 0, 2500, 2500)}));
  // A gap's length comes from the video clip at the same index: the configured 777 gives way to
  // 2000, and -1 becomes 2500. The build writes that length into the configuration object, so
  // reusing the object in another track starts from the changed value.
  auto gap = GapCfg(-1);
  auto audio = Built(RenderTrackConfig::Audio({FileCfg("/m/a.mp4", 0, 3000, 3000, AVType::AUDIO),
                                               GapCfg(777), gap},
                                              0.5),
                     video);
  ASSERT_TRUE(audio->IsValid()) << audio->GetErrorDesc();
  ExpectClips(*audio, {{ClipType::FILE, 0, 3000}, {ClipType::EMPTY, 3000, 2000},
                       {ClipType::EMPTY, 5000, 2500}});
  EXPECT_EQ(gap->durationMs, 2500);  // the shared configuration keeps it
  EXPECT_TRUE(audio->GetMuteRanges().empty());
}

// A configuration that answers a type no builder knows.
struct StrangeConfig : ClipConfig {
  ClipType GetClipType() const override { return static_cast<ClipType>(7); }
};

TEST(RenderTrackTest, BuildFailuresLeaveTheEarlierClipsAndTheReason) {
  auto good = [](const char* uri) { return FileCfg(uri, 0, 1000, 1000); };
  // This passes as a file clip by its type but is not a FileClipConfig, so the track refuses it
  // instead of adding a clip.
  auto buildOnly = std::make_shared<FileClipBuildConfig>(std::vector<std::string>{"/m/x.mp4"});
  // Six clips will face a hint of five: the gap at index 5 has no video clip opposite, while the
  // file clips before it need none.
  std::vector<std::shared_ptr<ClipConfig>> fiveAudio;
  for (int i = 0; i < 5; ++i) fiveAudio.push_back(FileCfg("/m/a.mp4", 0, 1000, 1000, AVType::AUDIO));
  fiveAudio.push_back(GapCfg(-1));
  auto video5 = Built(RenderTrackConfig::Video(
      {good("/m/1"), good("/m/2"), good("/m/3"), good("/m/4"), good("/m/5")}));
  // `clipsKept` equals the index of the failing clip, since the build stops there without adding
  // it. In the first case clips 0 and 1 stay and the audio clip at 2 is refused. A gap with a set
  // length of 1000 also fails without a hint: its own length does not replace the facing clip.
  struct Case {
    const char* what;
    std::shared_ptr<RenderTrackConfig> config;
    std::shared_ptr<RenderTrack> hint;
    std::string error;  // the whole text, or its beginning when `prefix`
    bool prefix;
    int clipsKept;
  } cases[] = {
      {"audio clip in the video track",
       RenderTrackConfig::Video({good("/m/a"), good("/m/b"),
                                 FileCfg("/m/c", 0, 1000, 1000, AVType::AUDIO)}),
       nullptr, "VIDEO track add AUDIO clip, index 2", false, 2},
      {"clip that fails its own build",
       RenderTrackConfig::Video({good("/m/a"), FileCfg("/m/b", 0, 2000, 1000)}), nullptr,
       "bad clip config: video[1][FILE] invalid config, start", true, 1},
      {"empty clip beyond the hint's clips", RenderTrackConfig::Audio(fiveAudio, 0.5), video5,
       "bad clip config: empty clip missing hint clip\n", false, 5},
      {"empty clip without a hint", RenderTrackConfig::Video({good("/m/a"), GapCfg(1000)}), nullptr,
       "bad clip config: empty clip missing hint clip\n", false, 1},
      {"file clip without its resolved fields", RenderTrackConfig::Video({good("/m/a"), buildOnly}),
       nullptr, "bad clip config: file clip config is not a full file clip config, index 1", false,
       1},
      {"gap whose facing clip gives no length",
       RenderTrackConfig::Audio({GapCfg(-1)}, 0.5),
       Built(RenderTrackConfig::Video({std::make_shared<ImageClipConfig>()})),
       "bad clip config: audio[0][EMPTY] invalid durationMs -1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto track = Built(c.config, c.hint);
    const std::string text = log.Stop();
    EXPECT_FALSE(track->IsValid());
    if (c.prefix) {
      // rfind from position 0 can match only at the beginning, so this is a starts-with test for
      // errors whose tail is not spelled out in the table.
      EXPECT_EQ(track->GetErrorDesc().rfind(c.error, 0), 0u) << track->GetErrorDesc();
    } else {
      EXPECT_EQ(track->GetErrorDesc(), c.error);
    }
    EXPECT_EQ(track->GetClipCount(), c.clipsKept);
    // Seventeen characters cover just "bad clip config: " or the start of the VIDEO text. This
    // shows that a failure was logged, not which detail it gave.
    EXPECT_NE(text.find(c.error.substr(0, 17)), std::string::npos) << text;
  }
}

TEST(RenderTrackDeathTest, ProgrammingFaultsEndTheProgram) {
  auto track = Built(RenderTrackConfig::Video({FileCfg("/m/a.mp4", 0, 1000, 1000)}));
  // EXPECT_DEATH runs the statement in a child process, so `track` stays usable below. The second
  // argument is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(track->GetClip(1),
               "Check failed \\(index < static_cast<int>\\(clips_.size\\(\\)\\)\\).*"
               "GetClip, bad index: 1, total clip count: 1");
  // The index check looks at the upper end: -1 is below the count of 1, so it gets through and the
  // access itself throws.
  EXPECT_THROW(track->GetClip(-1), std::out_of_range);
  auto strange = std::make_shared<RenderTrack>(
      RenderTrackConfig::Video({std::make_shared<StrangeConfig>()}));
  // An unknown clip type is not recorded in the track's error text like a bad configuration; it
  // ends the process during the build.
  EXPECT_DEATH(strange->BuildTrack(nullptr), "Check failed \\(false\\).*Not support clip type: 7");
  // The type check fires first on this video track, so the null hint plays no part.
  EXPECT_DEATH(track->MuteRangeAccordingHint(nullptr),
               "Check failed \\(config_->type == AVType::AUDIO\\)");
}

TEST(RenderTrackTest, SourceTimesMapOnlyInsideValidClips) {
  auto track = Built(RenderTrackConfig::Video(
      {FileCfg("/m/a.mp4", 0, 4000, 4000), FileCfg("/m/b.mp4", 1000, 7000, 7000)}));
  double media = -1;
  // Clip 1 begins at media 4000 and source 1000. Source 2000 is 1000 ms into it, which gives 4000
  // + 1000 = 5000.
  EXPECT_TRUE(track->AccurateMapSrcTimeToMediaTime(1, 2000, &media));
  EXPECT_DOUBLE_EQ(media, 5000);
  // One below the first index and one past the last both give false and a log line, where GetClip
  // would throw or end the process.
  for (int bad : {-1, 2}) {
    LogCapture log;
    EXPECT_FALSE(track->AccurateMapSrcTimeToMediaTime(bad, 2000, &media));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("failed map src time to media time, clip index out range, clip index: " +
                        std::to_string(bad) + " src time: 2000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("video, duration: 10000, clip count: 2"), std::string::npos) << text;
  }
  // The track is valid and index 0 exists, but a gap plays no source, so there is nothing to map.
  auto gapTrack = Built(RenderTrackConfig::Audio({GapCfg(-1)}, 1), VideoOf(1000));
  LogCapture log;
  EXPECT_FALSE(gapTrack->AccurateMapSrcTimeToMediaTime(0, 10, &media));
  EXPECT_NE(log.Stop().find("clip type not support map, clip index: 0 src time: 10"),
            std::string::npos);
  // The clip ends at 2000 in a source of 1000 ms, so the track is invalid, and mapping answers
  // false even if the caller never asked IsValid.
  auto invalid = Built(RenderTrackConfig::Video({FileCfg("/m/a.mp4", 0, 2000, 1000)}));
  EXPECT_FALSE(invalid->AccurateMapSrcTimeToMediaTime(0, 10, &media));
}

TEST(RenderTrackTest, DumpDescWritesTheTrackThenEachClip) {
  auto track = Built(RenderTrackConfig::Video(
      {FileCfg("/m/a.mp4", 0, 4000, 4000), FileCfg("/m/b.mp4", 0, 6000, 6000)}));
  LogCapture log;
  track->DumpDesc("[PRVW] ");
  const std::string text = log.Stop();
  EXPECT_NE(text.find("[PRVW] video, duration: 10000, clip count: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    " + track->GetClip(1)->GetDesc() + "\n"), std::string::npos) << text;
}

// ---- completion of audio tracks

std::shared_ptr<FileClipConfig> LoopCfg(double offsetMs) {
  auto c = MusicCfg(0, -1, 1000, 11000, 20000);  // S = 1000, L = 10000
  c->loop = true;
  // The offset counts from the clip's start and moves the first pass only. With 3000 that pass
  // starts at source 1000 + 3000 = 4000, and later passes start at 1000 again.
  c->loopStartOffsetMs = offsetMs;
  return c;
}

// Expected values of one clip after a loop is unrolled: its place and length on the timeline, the
// source range it plays, and the id that tells passes of the same file apart.
struct Pass {
  double mediaStart, accurateMs, srcStart, srcEnd;
  int sourceId;
};

void ExpectPasses(RenderTrack& track, const std::vector<Pass>& passes) {
  ASSERT_EQ(track.GetClipCount(), static_cast<int>(passes.size()));
  for (size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(i);
    const FileClip& clip = AsFile(track.GetClip(static_cast<int>(i)));
    EXPECT_EQ(clip.index, static_cast<int>(i));
    EXPECT_NEAR(clip.mediaStart, passes[i].mediaStart, 1e-6);
    EXPECT_NEAR(AccurateDurationMs(clip), passes[i].accurateMs, 1e-6);
    EXPECT_NEAR(clip.Config().startTimeMsInSrc, passes[i].srcStart, 1e-6);
    EXPECT_NEAR(clip.Config().endTimeMsInSrc, passes[i].srcEnd, 1e-6);
    EXPECT_EQ(clip.GetSourceId(), passes[i].sourceId);
    // Each pass has to be a plain clip. One that kept the loop flag or the offset would still
    // describe a clip to be unrolled.
    EXPECT_FALSE(clip.Config().loop);
    EXPECT_EQ(clip.Config().loopStartOffsetMs, 0);
  }
}

TEST(BgmCompletionTest, LoopingClipIsExpandedIntoPasses) {
  // The first pass has 10000 - 3000 = 7000 ms left, the second runs whole up to 17000, and the
  // last is cut to 25000 - 17000 = 8000, source 1000-9000. Ids count up from the configured 10000.
  auto track = Built(RenderTrackConfig::Bgm({LoopCfg(3000)}, 0.5), VideoOf(25000));
  ASSERT_TRUE(track->IsValid()) << track->GetErrorDesc();
  ExpectPasses(*track, {{0, 7000, 4000, 11000, 10000},
                        {7000, 10000, 1000, 11000, 10001},
                        {17000, 8000, 1000, 9000, 10002}});
  EXPECT_DOUBLE_EQ(track->GetAccurateTotalDurationMs(), 25000);

  // The video ends inside the first pass, which is cut to 5000 ms, source 4000-9000, and no second
  // pass follows.
  auto shortVideo = Built(RenderTrackConfig::Bgm({LoopCfg(3000)}, 0.5), VideoOf(5000));
  ExpectPasses(*shortVideo, {{0, 5000, 4000, 9000, 10000}});

  // Nothing left to fill: the loop clip goes and the clips before it stay.
  auto full = Built(RenderTrackConfig::Bgm({MusicCfg(0, -1, 0, 5000, 5000, 3), LoopCfg(0)}, 0.5),
                    VideoOf(5000));
  // The first clip already reaches the video's end at 5000. Dropping the loop clip then counts as
  // success, not as an error.
  ASSERT_TRUE(full->IsValid()) << full->GetErrorDesc();
  ExpectPasses(*full, {{0, 5000, 0, 5000, 3}});
}

TEST(BgmCompletionTest, LoopRefusals) {
  auto withScale = LoopCfg(0);
  withScale->timeScales = {TimeScale{2000, 4000, 0.5}};
  // A factor of 1.0 changes no timing, so a loop clip may carry it. This range, source 2000-4000,
  // lies wholly before the first pass, which starts at 4000, and the track must still build.
  auto unitScale = LoopCfg(3000);
  unitScale->timeScales = {TimeScale{2000, 4000, 1.0}};
  // The clip lasts about 0.000001 ms, so filling 25000 ms would take some 25 billion passes. The
  // refusal has to come before any are made.
  auto tiny = MusicCfg(0, -1, 5000, 5000.000001, 20000);
  tiny->timeScales = {TimeScale{5000, 5000.000001, 1.0}};
  tiny->loop = true;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<ClipConfig>> clips;
    std::string error;  // empty: valid
  } cases[] = {
      {"not last", {LoopCfg(0), MusicCfg(0, -1, 0, 1000)},
       "the loop clip is not the last one! track info: clip count: 2 loopAudioClipIndex 0"},
      {"slowed", {withScale},
       "bgm[0][FILE] loop clip has timescales but the factor is not 1.0, value: 0.5"},
      {"transition before it",
       {FileCfg("/m/m.m4a", 0, 1000, 1000, AVType::AUDIO, 500), LoopCfg(0)},
       "bgm[0][FILE] in render track with loop clip has end cutscenes, value 500"},
      {"offset at the clip's end", {LoopCfg(10000)},
       "bgm[0][FILE] loop clip start offset is not below its duration, offset: 10000 duration: "
       "10000"},
      {"offset past the clip's end", {LoopCfg(12000)},
       "bgm[0][FILE] loop clip start offset is not below its duration, offset: 12000 duration: "
       "10000"},
      {"unit scales outside the passes", {unitScale}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto track = Built(RenderTrackConfig::Bgm(c.clips, 0.5), VideoOf(25000));
    const std::string text = log.Stop();
    if (c.error.empty()) {
      EXPECT_TRUE(track->IsValid()) << track->GetErrorDesc();
      EXPECT_DOUBLE_EQ(track->GetAccurateTotalDurationMs(), 25000);
      continue;
    }
    EXPECT_FALSE(track->IsValid());
    EXPECT_EQ(track->GetErrorDesc(), c.error);
    // The loop is checked after the clips are built, so a refusal leaves them all in place, the
    // loop clip still in one piece.
    EXPECT_EQ(track->GetClipCount(), static_cast<int>(c.clips.size()));  // left as built
    EXPECT_NE(text.find(c.error.substr(0, 30)), std::string::npos) << text;
  }

  // A loop clip too short to fill anything would expand without end.
  auto clip = std::make_shared<FileClip>(tiny);
  // Building the clip alone first shows whether so short a clip is accepted at all. If it is, the
  // track's failure must come from the loop check; if not, ADD_FAILURE keeps the case from passing
  // untested.
  clip->Build("bgm", 0, 0, 0, 0);
  if (clip->IsValid()) {
    LogCapture log;
    auto track = Built(RenderTrackConfig::Bgm({tiny}, 0.5), VideoOf(25000));
    log.Stop();
    EXPECT_FALSE(track->IsValid());
    EXPECT_EQ(track->GetErrorDesc().rfind("bgm[0][FILE] loop clip has no duration, value: ", 0), 0u)
        << track->GetErrorDesc();
  } else {
    ADD_FAILURE() << "no clip of a near-zero length builds: " << clip->GetErrorText();
  }
}

TEST(BgmCompletionTest, PlacedMusicFillsTheTimelineWithGaps) {
  LogCapture log;
  // Position 5000 needs a leading gap. The second clip's -1 takes the previous end, 5000 + 4000 =
  // 9000, and the remaining 20000 - 13000 = 7000 ms becomes a trailing gap.
  auto track = Built(
      RenderTrackConfig::Bgm({MusicCfg(5000, 0, 0, 4000), MusicCfg(-1, 1, 0, 4000)}, 0.5),
      VideoOf(20000));
  const std::string text = log.Stop();
  ASSERT_TRUE(track->IsValid()) << track->GetErrorDesc();
  ExpectClips(*track, {{ClipType::EMPTY, 0, 5000}, {ClipType::FILE, 5000, 4000},
                       {ClipType::FILE, 9000, 4000}, {ClipType::EMPTY, 13000, 7000}});
  EXPECT_NE(text.find("bgm clip: 1 auto set position to 9000"), std::string::npos) << text;
  // Source ids grow with the position in the new list.
  EXPECT_EQ(AsFile(track->GetClip(1)).GetSourceId(), 10001);
  // Both configurations carry id 10000. The leading gap takes index 0, so the clips at 1 and 2 get
  // 10000 + 1 and 10000 + 2.
  EXPECT_EQ(AsFile(track->GetClip(2)).GetSourceId(), 10002);
}

TEST(BgmCompletionTest, PlacedMusicEdgeCases) {
  // Music beyond the video is no error: a clip at 20000 of 20000 is ignored, and one at 18000
  // keeps 2000 of its 4000 ms. A missing order or an overlap is an error, and the clips then stay
  // where the plain build put them: the second at 4000, not at its configured 5000 or 3000, with
  // no gaps.
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<ClipConfig>> clips;
    std::string log;    // a text the build logs
    std::string error;  // empty: the track stays valid
    std::vector<ClipTimes> clipsAfter;
  } cases[] = {
      {"at the end: ignored with its followers",
       {MusicCfg(20000, 0, 0, 4000), MusicCfg(-1, 1, 0, 4000)},
       "ignored bgm clip: 0, as pos: 20000 out of media duration: 20000", "",
       {{ClipType::EMPTY, 0, 20000}}},
      {"longer than the time left: cut", {MusicCfg(18000, 0, 0, 4000)},
       "adjust bgm clip: 0 endtime to 2000, as pos: 18000 + clip duration: 4000 out of media "
       "duration: 20000",
       "", {{ClipType::EMPTY, 0, 18000}, {ClipType::FILE, 18000, 2000}}},
      {"unordered among placed clips", {MusicCfg(0, 0, 0, 4000), MusicCfg(5000, -1, 0, 4000)},
       "bgm clip config invalid, start: 0end: 4000 total: 60000 order: -1",
       "bgm clip config invalid, start: 0end: 4000 total: 60000 order: -1",
       {{ClipType::FILE, 0, 4000}, {ClipType::FILE, 4000, 4000}}},
      {"overlapping the previous clip", {MusicCfg(0, 0, 0, 4000), MusicCfg(3000, 1, 0, 4000)},
       "bgm clip: 1 invalid,  pos: 3000 prev pos: 4000",
       "bgm clip: 1 invalid,  pos: 3000 prev pos: 4000",
       {{ClipType::FILE, 0, 4000}, {ClipType::FILE, 4000, 4000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto track = Built(RenderTrackConfig::Bgm(c.clips, 0.5), VideoOf(20000));
    const std::string text = log.Stop();
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    EXPECT_EQ(track->IsValid(), c.error.empty());
    // For the valid cases this demands an empty text, so ignored or shortened music is reported in
    // the log alone.
    EXPECT_EQ(track->GetErrorDesc(), c.error);
    if (!c.clipsAfter.empty()) ExpectClips(*track, c.clipsAfter);
  }
}

TEST(BgmCompletionTest, SlowedVideoMutesTheMusic) {
  // Source 0-2000 at 1.0, 2000-4000 at 0.5, 4000-10000 at 1.0: media 0-2000, 2000-3000, 3000-9000.
  auto slowed = [](double threshold, double factor, double from) {
    // A source range of 2000 ms starting at `from` plays with `factor`; 0.5 makes it last 2000 *
    // 0.5 = 1000 ms on the timeline.
    auto c = FileCfg("/m/v.mp4", 0, 10000, 10000, AVType::VIDEO, 0,
                     {TimeScale{from, from + 2000, factor}});
    c->muteFactorThreshold = threshold;
    return c;
  };
  auto music = [] {
    auto c = MusicCfg(0, 0, 0, 9000);
    c->audioFadeInMs = 1000;
    c->audioFadeOutMs = 1000;
    return c;
  };
  auto track = Built(RenderTrackConfig::Bgm({music()}, 0.5),
                     Built(RenderTrackConfig::Video({slowed(1.0, 0.5, 2000)})));
  ASSERT_TRUE(track->IsValid()) << track->GetErrorDesc();
  ASSERT_EQ(track->GetMuteRanges().size(), 1u);
  // Mute ranges are in media time: the video's source 2000-4000 appears as 2000-3000.
  EXPECT_DOUBLE_EQ(track->GetMuteRanges()[0].first, 2000);
  EXPECT_DOUBLE_EQ(track->GetMuteRanges()[0].second, 3000);
  ExpectClips(*track, {{ClipType::FILE, 0, 2000}, {ClipType::EMPTY, 2000, 1000},
                       {ClipType::FILE, 3000, 6000}});
  const FileClipConfig& first = AsFile(track->GetClip(0)).Config();
  const FileClipConfig& last = AsFile(track->GetClip(2)).Config();
  // Both pieces come from one clip with 1000 ms fades. The first keeps the fade-in and fades out
  // at the cut; the piece after the gap starts without a fade-in and keeps the fade-out at the
  // end.
  EXPECT_EQ(first.audioFadeInMs, 1000);
  EXPECT_EQ(first.audioFadeOutMs, 1000);
  EXPECT_EQ(last.audioFadeInMs, 0);
  EXPECT_EQ(last.audioFadeOutMs, 1000);
  // The music runs on unheard during the gap: the second piece resumes at source 3000, not 2000,
  // and so stays in step with the timeline.
  EXPECT_DOUBLE_EQ(last.startTimeMsInSrc, 3000);
  EXPECT_DOUBLE_EQ(last.endTimeMsInSrc, 9000);

  // No muting: threshold off, or a factor equal to the threshold.
  for (auto video : {slowed(0, 0.5, 2000), slowed(0.5, 0.5, 2000)}) {
    auto plain = Built(RenderTrackConfig::Bgm({music()}, 0.5),
                       Built(RenderTrackConfig::Video({video})));
    EXPECT_TRUE(plain->GetMuteRanges().empty());
    ExpectClips(*plain, {{ClipType::FILE, 0, 9000}});
  }

  // Muted from the music's start: no leading sound piece.
  auto atStart = Built(RenderTrackConfig::Bgm({music()}, 0.5),
                       Built(RenderTrackConfig::Video({slowed(1.0, 0.5, 0)})));
  // Source 0-2000 at 0.5 fills media 0-1000, so the music starts at 1000 with 9000 - 1000 = 8000
  // ms left. Its beginning was cut off, and the fade-in went with it.
  ExpectClips(*atStart, {{ClipType::EMPTY, 0, 1000}, {ClipType::FILE, 1000, 8000}});
  EXPECT_EQ(AsFile(atStart->GetClip(1)).Config().audioFadeInMs, 0);

  // The clips' own sound is never cut.
  auto own = Built(RenderTrackConfig::Audio({FileCfg("/m/v.mp4", 0, 9000, 9000, AVType::AUDIO)}, 1),
                   Built(RenderTrackConfig::Video({slowed(1.0, 0.5, 2000)})));
  // The video is the same as in the first case, yet no range is recorded, because the Audio
  // factory leaves muteAccordingHint false.
  EXPECT_TRUE(own->GetMuteRanges().empty());
  EXPECT_EQ(own->GetClipCount(), 1);
}

}  // namespace
}  // namespace vlm
