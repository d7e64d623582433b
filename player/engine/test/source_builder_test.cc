// The source builder: tracks, source ids, audio twins and gaps, the origin-audio switch and the
// background-music entries; and a built project from it.
#include "engine/PreviewerSourceBuilder.h"

#include <gtest/gtest.h>

#include "engine/ProjectTrackList.h"
#include "engine/test/project_test_util.h"

namespace vlm {
namespace {

using test::LogCapture;

// The end in the source equals the source's total duration, so with the start left at its default
// the clip is not cut short at the end.
FileClipBuildConfig Media(const std::string& uri, bool keepAudio, double durationMs,
                          double endCutscenes = 0) {
  FileClipBuildConfig config({uri});
  config.hasAudio = keepAudio;
  config.endTimeMsInSrc = durationMs;
  config.totalSrcDurationMs = durationMs;
  config.endCutscenesDurationMs = endCutscenes;
  return config;
}

// The result can be null: the expectation records the wrong clip type but does not stop the test.
// An index past the end throws from at() instead.
std::shared_ptr<FileClipConfig> FileAt(const RenderTrackConfig& track, size_t i) {
  auto config = std::dynamic_pointer_cast<FileClipConfig>(track.clipConfigs.at(i));
  EXPECT_NE(config, nullptr) << "clip " << i << " of " << track.uniqueName;
  return config;
}

// One added file becomes two separate configurations, one per track. They share source id 0 and
// the same uri and differ in avType, which tells the two uses of one source apart.
TEST(SourceBuilderTest, FileWithAudioGetsATwinOnTheSameSource) {
  PreviewerSourceBuilder builder;
  auto tracks = builder.AddFileClip(Media("/m/a.mp4", true, 4000)).Build();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0]->uniqueName, "video");
  EXPECT_EQ(tracks[1]->uniqueName, "audio");
  EXPECT_DOUBLE_EQ(tracks[1]->audioWeight, 0.5);
  auto video = FileAt(*tracks[0], 0);
  auto audio = FileAt(*tracks[1], 0);
  ASSERT_TRUE(video && audio);
  EXPECT_NE(video, audio);
  EXPECT_EQ(video->avType, AVType::VIDEO);
  EXPECT_EQ(audio->avType, AVType::AUDIO);
  for (const auto& c : {video, audio}) {
    EXPECT_EQ(c->sourceId, 0);
    EXPECT_TRUE(c->audioKeep);
    EXPECT_TRUE(c->videoKeep);
    EXPECT_EQ(c->order, -1);
    EXPECT_EQ(c->mediaPosition, 0);
    EXPECT_FALSE(c->loop);
    EXPECT_FALSE(c->bgmDiskCache);
    EXPECT_EQ(c->uriGroup, std::vector<std::string>{"/m/a.mp4"});
    EXPECT_EQ(c->endTimeMsInSrc, 4000);
  }
}

// A file without audio still takes a place in the audio track, as an empty clip, so index 1 means
// the second file in both tracks. The 500 ms transition stays on the first clip and is cleared on
// the last, which has no clip after it.
TEST(SourceBuilderTest, SilentFilesGetGapsAndTheLastTransitionGoes) {
  PreviewerSourceBuilder builder;
  builder.AddFileClip(Media("/m/a.mp4", false, 4000, 500))
      .AddFileClip(Media("/m/b.mp4", true, 6000, 500));
  auto tracks = builder.Build();
  ASSERT_EQ(tracks.size(), 2u);
  auto gap = std::dynamic_pointer_cast<EmptyClipConfig>(tracks[1]->clipConfigs.at(0));
  ASSERT_NE(gap, nullptr);
  // The length is still open at this point, marked by -1. SetSource fills it in further down.
  EXPECT_EQ(gap->durationMs, -1);
  EXPECT_EQ(gap->endCutscenesDurationMs, 500);
  EXPECT_EQ(FileAt(*tracks[0], 0)->endCutscenesDurationMs, 500);
  EXPECT_EQ(FileAt(*tracks[0], 1)->endCutscenesDurationMs, 0);
  EXPECT_EQ(FileAt(*tracks[1], 1)->endCutscenesDurationMs, 0);
  EXPECT_EQ(FileAt(*tracks[0], 0)->sourceId, 0);
  EXPECT_EQ(FileAt(*tracks[0], 1)->sourceId, 1);
  EXPECT_EQ(FileAt(*tracks[1], 1)->sourceId, 1);
  EXPECT_FALSE(FileAt(*tracks[0], 0)->audioKeep);

  // A later build sees the same configurations and yields the same tracks.
  auto again = builder.Build();
  ASSERT_EQ(again.size(), 2u);
  // The clip lists hold shared pointers, so this compares addresses: the second build hands out
  // the same configuration objects, not equal copies.
  EXPECT_EQ(again[0]->clipConfigs, tracks[0]->clipConfigs);

  // The gap takes the facing video clip's slot once built.
  ProjectTrackList project(false);
  // A null result means the source was accepted. SetSource writes into the configurations it is
  // given, which is why the gap pointer held here shows the new duration.
  ASSERT_EQ(project.SetSource(tracks), nullptr);
  // The total is 4000 + 6000, with nothing taken off for the transition. The gap gets 4000 less
  // half of the 500 ms transition: 4000 - 250 = 3750.
  EXPECT_DOUBLE_EQ(project.GetDurationMs(), 10000);
  EXPECT_EQ(gap->durationMs, 3750);
}

// The switch outranks the file's own setting: the clip was added with audio, yet its audioKeep
// ends up false and no second track is made.
TEST(SourceBuilderTest, OriginAudioDisabledDropsTheAudioTrack) {
  PreviewerSourceBuilder builder;
  auto tracks = builder.AddFileClip(Media("/m/a.mp4", true, 4000))
                    .SetOriginAudioDisable(true)
                    .Build();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->uniqueName, "video");
  EXPECT_FALSE(FileAt(*tracks[0], 0)->audioKeep);
}

TEST(SourceBuilderTest, FieldByFieldOverloadSetsEveryField) {
  PreviewerSourceBuilder builder;
  // Neighbouring numeric arguments have different values, so two that were swapped on the way into
  // the configuration would show up below.
  builder.AddFileClip({"/m/p0.mp4", "/m/p1.mp4"}, true, 100, 3100, 5000, 250,
                      {TimeScale{200, 400, 0.5}}, 0.7, 0.8, 300, 400, true, {11, 22}, 0.6f, 1.5f,
                      29.97, 3840, 1920, 3);
  // The built track list is a temporary that is gone after this statement. The shared pointer
  // keeps the clip configuration alive for the checks.
  auto c = FileAt(*builder.Build()[0], 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->uriGroup, (std::vector<std::string>{"/m/p0.mp4", "/m/p1.mp4"}));
  EXPECT_TRUE(c->hasAudio);
  EXPECT_EQ(c->startTimeMsInSrc, 100);
  EXPECT_EQ(c->endTimeMsInSrc, 3100);
  EXPECT_EQ(c->totalSrcDurationMs, 5000);
  EXPECT_EQ(c->endCutscenesDurationMs, 0);  // last clip
  ASSERT_EQ(c->timeScales.size(), 1u);
  EXPECT_EQ(c->timeScales[0].factor, 0.5);
  EXPECT_EQ(c->muteFactorThreshold, 0.7);
  EXPECT_EQ(c->volume, 0.8);
  EXPECT_EQ(c->audioFadeInMs, 300);
  EXPECT_EQ(c->audioFadeOutMs, 400);
  EXPECT_TRUE(c->enableDenoise);
  EXPECT_EQ(c->mediaPartSizes, (std::vector<int64_t>{11, 22}));
  EXPECT_EQ(c->denoiseBgmWeight, 0.6f);
  EXPECT_EQ(c->denoiseVoiceWeight, 1.5f);
  EXPECT_EQ(c->fps, 29.97);
  EXPECT_EQ(c->width, 3840);
  EXPECT_EQ(c->height, 1920);
  EXPECT_EQ(c->audioMode, 3);
  // Bit rate and buffering duration are not among the overload's arguments, so they stay at 0.
  EXPECT_EQ(c->bitRate, 0);
  EXPECT_EQ(c->bufferingDurationS, 0);
}

// Volume and both fades are fixed here, and the checks on the built music clips repeat the same
// three numbers.
BgmClipInfo Entry(const std::string& url, double position, double start, double end,
                  double srcDuration) {
  BgmClipInfo entry;
  entry.url = url;
  entry.mediaPositionMs = position;
  entry.startTimeMsInSrc = start;
  entry.endTimeMsInSrc = end;
  entry.srcDurationMs = srcDuration;
  entry.volume = 0.4;
  entry.audioFadeInMs = 200;
  entry.audioFadeOutMs = 300;
  return entry;
}

// Each case adds one file with audio, so two tracks are there before any music counts. A third
// appears when music is enabled and has usable entries. Looping uses just the first entry, so two
// entries still give one clip, while without looping there is one clip per entry.
TEST(SourceBuilderTest, BackgroundMusicEntries) {
  struct Case {
    const char* what;
    bool loop, disable;
    std::vector<BgmClipInfo> entries;
    size_t tracks;
    std::string log;
  } cases[] = {
      {"loop without a url", true, false, {Entry("", 0, 0, 0, 9000)}, 2, "loop bgm url is empty"},
      {"disabled", false, true, {Entry("/m/m.m4a", 0, 0, 0, 9000)}, 2, ""},
      {"no entries", false, false, {}, 2, ""},
      {"loop", true, false, {Entry("/m/m.m4a", 0, 3000, 0, 9000), Entry("/m/x", 0, 0, 0, 1)}, 3,
       ""},
      {"entries", false, false,
       {Entry("/m/m.m4a", 500, 1000, 0.000005, 9000), Entry("/m/n.m4a", -1, 0, 2000, 9000)}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewerSourceBuilder builder;
    builder.AddFileClip(Media("/m/a.mp4", true, 4000));
    builder.loopBgm = c.loop;
    builder.bgmDisable = c.disable;
    builder.bgmClips = c.entries;
    builder.bgmWeight = 0.25;
    builder.bgmDiskCache = true;
    LogCapture log;
    auto tracks = builder.Build();
    const std::string text = log.Stop();
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    ASSERT_EQ(tracks.size(), c.tracks);
    // The file's audio gets what the music weight leaves, 1 - 0.25 = 0.75, even in the cases that
    // build no music track.
    EXPECT_DOUBLE_EQ(tracks[1]->audioWeight, 0.75);
    if (c.tracks < 3) continue;
    const RenderTrackConfig& bgm = *tracks[2];
    EXPECT_EQ(bgm.uniqueName, "bgm");
    EXPECT_TRUE(bgm.isBgm);
    EXPECT_TRUE(bgm.muteAccordingHint);
    EXPECT_DOUBLE_EQ(bgm.audioWeight, 0.25);
    ASSERT_EQ(bgm.clipConfigs.size(), c.loop ? 1u : c.entries.size());
    for (size_t i = 0; i < bgm.clipConfigs.size(); ++i) {
      auto m = FileAt(bgm, i);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->uriGroup, std::vector<std::string>{c.entries[i].url});
      EXPECT_EQ(m->avType, AVType::AUDIO);
      EXPECT_TRUE(m->audioKeep);
      EXPECT_FALSE(m->videoKeep);
      EXPECT_TRUE(m->bgmDiskCache);
      EXPECT_EQ(m->volume, 0.4);
      EXPECT_EQ(m->audioFadeInMs, 200);
      EXPECT_EQ(m->audioFadeOutMs, 300);
      EXPECT_EQ(m->totalSrcDurationMs, 9000);
      // Music ids count up from 10000, apart from those of the files, which count from 0. The
      // first entry gets 10000 and the second 10001.
      EXPECT_EQ(m->sourceId, 10000 + static_cast<int>(i));
      EXPECT_EQ(m->loop, c.loop);
      if (c.loop) {
        // A looped clip spans the whole source, 0 to 9000. The entry's start of 3000 becomes the
        // loop offset instead of trimming the source, so later passes can begin at 0.
        EXPECT_EQ(m->startTimeMsInSrc, 0);
        EXPECT_EQ(m->endTimeMsInSrc, 9000);
        EXPECT_EQ(m->loopStartOffsetMs, 3000);
        EXPECT_EQ(m->order, -1);
        EXPECT_EQ(m->mediaPosition, 0);
      } else {
        EXPECT_EQ(m->order, static_cast<int>(i));
        // The position is passed through unchanged, a negative one included: 500 for the first
        // entry and -1 for the second.
        EXPECT_EQ(m->mediaPosition, c.entries[i].mediaPositionMs);
        EXPECT_EQ(m->startTimeMsInSrc, c.entries[i].startTimeMsInSrc);
        EXPECT_EQ(m->loopStartOffsetMs, 0);
      }
    }
    if (!c.loop) {
      EXPECT_EQ(FileAt(bgm, 0)->endTimeMsInSrc, 9000);  // 0.000005 stands for the source's end
      EXPECT_EQ(FileAt(bgm, 1)->endTimeMsInSrc, 2000);
    }
  }
}

TEST(SourceBuilderTest, LoopedMusicCoversAPlaylist) {
  PreviewerSourceBuilder builder;
  builder.AddFileClip(Media("/m/a.mp4", true, 15000)).AddFileClip(Media("/m/b.mp4", false, 10000));
  builder.loopBgm = true;
  // The playlist lasts 15000 + 10000 = 25000 ms. The first pass starts at 3000 and gives 7000, a
  // full pass gives 10000, and the third is cut to the remaining 25000 - 17000 = 8000.
  builder.bgmClips = {Entry("/m/m.m4a", 0, 3000, 0, 10000)};
  ProjectTrackList project(false);
  ASSERT_EQ(project.SetSource(builder.Build()), nullptr);
  ASSERT_EQ(project.audioTracks_.size(), 2u);
  // Index 0 is the files' own audio, which exists because the first file has sound. The music
  // track comes after it.
  RenderTrack& bgm = *project.audioTracks_[1];
  EXPECT_TRUE(bgm.IsBgm());
  EXPECT_EQ(bgm.GetClipCount(), 3);  // 7000 + 10000 + 8000
  EXPECT_DOUBLE_EQ(bgm.GetAccurateTotalDurationMs(), 25000);
}

}  // namespace
}  // namespace vlm
