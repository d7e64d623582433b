/*
 * Checks how PreviewerSourceManager turns the clips of built tracks into FileSource objects,
 * looked up by track name, clip index and part index. The tests build tracks from clip configs,
 * hand them to a manager and compare the sources it gives back, their urls and their cache
 * settings. Clips with one source id are expected to share a source, while a grouped clip gets one
 * per part and music clips have a list of their own. Bad lookups are expected to end the process,
 * and an interrupt to make a later Prepare fail.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/RenderTrackConfig.h"
#include "engine/test/project_test_util.h"
#include "reading/PreviewerSourceManager.h"

namespace vlm {
namespace {

using test::Built;
using test::FileCfg;

// A clip of the first 1000 ms of its file. Both types keep audio, but only a video clip keeps
// video, so a video and an audio clip of one file differ in that flag.
std::shared_ptr<FileClipConfig> Twin(const std::string& uri, int sourceId, AVType type) {
  auto c = FileCfg(uri, 0, 1000, 1000, type);
  c->sourceId = sourceId;
  c->audioKeep = true;
  c->videoKeep = type == AVType::VIDEO;
  return c;
}

// Three clips with only two source ids: id 0 is used by the first video clip and by the audio
// clip, id 1 by the three-part group. The video track is built first because the audio track is
// built against it.
struct Project {
  Project() {
    auto group = Twin("/m/p0.mp4", 1, AVType::VIDEO);
    group->uriGroup = {"/m/p0.mp4", "/m/p1.mp4", "/m/p2.mp4"};
    video = Built(RenderTrackConfig::Video({Twin("/m/a.mp4", 0, AVType::VIDEO), group}));
    audio = Built(RenderTrackConfig::Audio({Twin("/m/a.mp4", 0, AVType::AUDIO)}, 0.5), video);
    tracks = {video, audio};
  }
  std::shared_ptr<RenderTrack> video;
  std::shared_ptr<RenderTrack> audio;
  std::vector<std::shared_ptr<RenderTrack>> tracks;
};

TEST(PreviewerSourceManagerTest, TwinsShareOneSetAndGroupsHaveOneSourcePerPart) {
  Project p;
  PreviewerSourceManager sources(p.tracks, {}, std::make_shared<PreviewCacheSession>("/tmp/c"));
  ASSERT_EQ(sources.SourceItems().size(), 2u);
  FileSource* twin = sources.GetSource("video", 0, 0);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(sources.GetSource("audio", 0, 0), twin);
  EXPECT_EQ(twin->GetUrl(), "/m/a.mp4");
  const auto& parts = sources.SourceItems().at(1).parts;
  ASSERT_EQ(parts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sources.GetSource("video", 1, i), parts[i].get());
    EXPECT_EQ(parts[i]->GetUrl(), "/m/p" + std::to_string(i) + ".mp4");
    EXPECT_EQ(parts[i]->clipIndex, 1);
    EXPECT_EQ(parts[i]->partIndex, i);
  }
}

// Each EXPECT_DEATH runs its statement in a child process, so the manager here can still be used
// for the second lookup. Part 3 is the first index past the group's three parts.
TEST(PreviewerSourceManagerDeathTest, FailedLookupsEndTheProcess) {
  Project p;
  PreviewerSourceManager sources(p.tracks, {}, nullptr);
  EXPECT_DEATH(sources.GetSource("nope", 0, 0), "track not found: nope");
  EXPECT_DEATH(sources.GetSource("video", 1, 3),
               "CHECK_OP\\(partIndex , to_int\\(sourceItem.parts.size\\(\\)\\), <\\).* \\(3 , 3\\)");
}

// The file cache needs both the clip's request and a folder. The warning belongs only to a request
// without a folder, not to a clip that never asked.
TEST(PreviewerSourceManagerTest, MusicSourcesAndTheirFileCache) {
  struct Case {
    const char* name;
    bool diskCache;
    std::string cacheDir;
    bool expectFileCache;
    bool expectWarning;
  };
  const std::vector<Case> cases = {
      {"cache asked", true, "/tmp/vlm_cache", true, false},
      {"cache asked, no folder", true, "", false, true},
      {"not asked", false, "/tmp/vlm_cache", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = test::VideoOf(10000);
    auto music = test::MusicCfg(2000, 0, 0, 3000);
    music->bgmDiskCache = c.diskCache;
    auto bgm = Built(RenderTrackConfig::Bgm({music}, 0.5), video);
    // The music placed at 2000 ms leaves a gap clip before it.
    int musicIndex = -1, gapIndex = -1;
    // The conditional picks which of the two variables is assigned. gapIndex stays -1 if the track
    // has no gap, and the death check below is then skipped.
    for (int i = 0; i < bgm->GetClipCount(); ++i) {
      (bgm->GetClip(i)->GetClipType() == ClipType::FILE ? musicIndex : gapIndex) = i;
    }
    ASSERT_GE(musicIndex, 0);
    // Capture has to begin before the manager is built, since the warning is expected from its
    // constructor.
    test::LogCapture log;
    PreviewerSourceManager sources({video, bgm}, {},
                                   std::make_shared<PreviewCacheSession>(c.cacheDir));
    const std::string text = log.Stop();
    // Gap clips take a slot as well, so a clip index can be used on this list directly.
    ASSERT_EQ(sources.BgmSources().size(), static_cast<size_t>(bgm->GetClipCount()));
    FileSource* source = sources.GetSource("bgm", musicIndex, 0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetUrl(), "/m/music.m4a");
    const IOSourceParam param = source->GetIOSourceParam();
    EXPECT_EQ(param.enable_file_cache, c.expectFileCache);
    if (c.expectFileCache) {
      EXPECT_EQ(param.cache_setting.category, DiskCacheSetting::kBgmCache);
      EXPECT_EQ(param.cache_setting.root_dir, c.cacheDir);
      EXPECT_FALSE(param.enable_format_parse_cache);
    }
    EXPECT_EQ(text.find("empty cache dir:") != std::string::npos, c.expectWarning);
    if (gapIndex >= 0) {
      EXPECT_DEATH(sources.GetSource("bgm", gapIndex, 0),
                   "this bgm clip is not file clip: " + std::to_string(gapIndex));
    }
  }
}

// The second call must fire the callback again although the interrupter is already set; the state
// then stays set and turns a later Prepare away with -11.
TEST(PreviewerSourceManagerTest, InterruptAllIOFiresTheInterrupterEachTimeAndStopsPrepares) {
  Project p;
  PreviewerSourceManager sources(p.tracks, {}, nullptr);
  int fired = 0;
  sources.GetInterrupter()->AddCallback([&fired] { ++fired; });
  sources.InterruptAllIO();
  sources.InterruptAllIO();
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(sources.GetInterrupter()->IsInterrupted());
  std::shared_ptr<Error> error = sources.GetSource("video", 1, 2)->Prepare();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -11);
  EXPECT_EQ(error->desc, "prepare interrupted");
}

}  // namespace
}  // namespace vlm
