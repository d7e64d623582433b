// The project track list: the build of the tracks with its errors, the transition question and
// the reload search.
#include "engine/ProjectTrackList.h"

#include <gtest/gtest.h>

#include "cache/CutsceneCacheFile.h"
#include "engine/test/project_test_util.h"

namespace vlm {
namespace {

using test::FileCfg;
using test::GapCfg;
using test::LogCapture;
using test::MusicCfg;
using Configs = std::vector<std::shared_ptr<RenderTrackConfig>>;

// Checks how a ProjectTrackList turns track configurations into built tracks and what it answers
// afterwards. The tests hand configurations to SetSource, then read the outcome from the returned
// error, the project's fields and its queries. Captured log text is part of the checks, because a
// refused second source and a failed reload search give their reason there. The clips made by this
// helper last 3000 ms, so totals come out as multiples of that.
std::shared_ptr<RenderTrackConfig> VideoTrack(int clips) {
  std::vector<std::shared_ptr<ClipConfig>> configs;
  for (int i = 0; i < clips; ++i) {
    configs.push_back(FileCfg("/m/" + std::to_string(i) + ".mp4", 0, 3000, 3000));
  }
  return RenderTrackConfig::Video(configs);
}

TEST(ProjectTrackListTest, VideoAudioAndMusicBuildIntoOneProject) {
  auto project = std::make_shared<ProjectTrackList>(false);
  // GapCfg(-1) has no length of its own. It faces the second video clip and takes that clip's 3000
  // ms, so the audio track can be built only with the video track at hand.
  const Configs configs = {
      VideoTrack(2),
      RenderTrackConfig::Audio({FileCfg("/m/0.mp4", 0, 3000, 3000, AVType::AUDIO), GapCfg(-1)}, 0.5),
      RenderTrackConfig::Bgm({MusicCfg(0, 0, 0, 10000)}, 0.5)};
  EXPECT_EQ(project->SetSource(configs), nullptr);
  EXPECT_EQ(project->GetBuildError(), nullptr);
  EXPECT_EQ(project->allTracks_.size(), 3u);
  EXPECT_EQ(project->audioTracks_.size(), 2u);
  ASSERT_NE(project->videoRenderTrack_, nullptr);
  EXPECT_EQ(project->videoRenderTrack_->GetUniqueName(), "video");
  EXPECT_DOUBLE_EQ(project->GetDurationMs(), 6000);
  EXPECT_EQ(project->GetTrackConfigs(), configs);
  // The music was cut to the video's length.
  EXPECT_DOUBLE_EQ(project->audioTracks_[1]->GetAccurateTotalDurationMs(), 6000);
  // Clip 1 starts at media 3000, so its source time 1000 lands at 3000 + 1000 = 4000.
  double media = 0;
  EXPECT_TRUE(project->MapSrcTimeToMediaTime(1, 1000, &media));
  EXPECT_DOUBLE_EQ(media, 4000);

  // A project takes its source once. The null return of the second call does not mean the new
  // source was accepted: the first configurations and the three built tracks stay.
  LogCapture log;
  EXPECT_EQ(project->SetSource({}), nullptr);
  EXPECT_NE(log.Stop().find("set source after configured"), std::string::npos);
  EXPECT_EQ(project->GetTrackConfigs(), configs);
  EXPECT_EQ(project->allTracks_.size(), 3u);
}

TEST(ProjectTrackListTest, BuildErrorsAreReportedAndKept) {
  // The last gap sits at index 3, one past the three video clips it is later built against. The
  // gaps at 1 and 2 still find a facing clip.
  std::vector<std::shared_ptr<ClipConfig>> fourth = {
      FileCfg("/m/0.mp4", 0, 3000, 3000, AVType::AUDIO), GapCfg(-1), GapCfg(-1), GapCfg(-1)};
  // Descriptions are compared whole, newlines included. The project ends each track's reason with
  // one newline, and the text about the missing hint clip already carries its own, so that one
  // ends in two.
  struct Case {
    const char* what;
    Configs configs;
    std::string desc;
  } cases[] = {
      {"nothing", {}, "source empty"},
      {"audio only", {RenderTrackConfig::Audio({FileCfg("/m/a", 0, 1000, 1000, AVType::AUDIO)}, 1)},
       "invalid source. no video track."},
      {"two video tracks", {VideoTrack(1), VideoTrack(2)},
       "unsupported video render track count: 2"},
      {"video invalid",
       {RenderTrackConfig::Video({FileCfg("/m/a", 0, 1000, 1000, AVType::AUDIO)})},
       "track invalid [video]. reason: VIDEO track add AUDIO clip, index 0\n"},
      {"audio beyond the video",
       {VideoTrack(3), RenderTrackConfig::Audio(fourth, 0.5)},
       "track invalid [audio]. reason: bad clip config: empty clip missing hint clip\n\n"},
      {"every invalid track named",
       {VideoTrack(1), RenderTrackConfig::Audio({GapCfg(-1), GapCfg(-1)}, 0.5),
        RenderTrackConfig::Bgm({MusicCfg(0, 0, 0, 1000), MusicCfg(500, 1, 0, 1000)}, 0.5)},
       "track invalid [audio]. reason: bad clip config: empty clip missing hint clip\n\n"
       "track invalid [bgm]. reason: bgm clip: 1 invalid,  pos: 500 prev pos: 1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto project = std::make_shared<ProjectTrackList>(false);
    LogCapture log;
    std::shared_ptr<Error> error = project->SetSource(c.configs);
    const std::string text = log.Stop();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, -2);
    EXPECT_STREQ(error->domain, kCutsceneErrorDomain);
    EXPECT_EQ(error->desc, c.desc);
    // This compares pointers: the project keeps the very Error object it returned, not another
    // with equal text.
    EXPECT_EQ(project->GetBuildError(), error);
    EXPECT_NE(text.find(c.desc), std::string::npos) << text;
    // A failed build leaves no partial tracks, even where the video track itself was fine, as in
    // the last two cases. The queries below must therefore cope with a null video track and answer
    // 0 or false.
    EXPECT_TRUE(project->allTracks_.empty());
    EXPECT_EQ(project->videoRenderTrack_, nullptr);
    EXPECT_EQ(project->GetDurationMs(), 0);
    double media = 0;
    EXPECT_FALSE(project->MapSrcTimeToMediaTime(0, 0, &media));
    EXPECT_FALSE(project->HasEndCutscenesDuration());
  }
}

TEST(ProjectTrackListTest, TrackDescriptionsAreLoggedWhenAsked) {
  for (bool dump : {false, true}) {
    auto project = std::make_shared<ProjectTrackList>(dump);
    LogCapture log;
    ASSERT_EQ(project->SetSource({VideoTrack(2)}), nullptr);
    // The line has to appear with the flag set and be absent without it. Its duration is 2 * 3000
    // = 6000.
    EXPECT_EQ(log.Stop().find("[PRVW] video, duration: 6000, clip count: 2") != std::string::npos,
              dump);
  }
}

TEST(ProjectTrackListTest, EndCutscenesCountFromTheSecondFileClip) {
  auto file = [](double endCutscenes) {
    return FileCfg("/m/a.mp4", 0, 3000, 3000, AVType::VIDEO, endCutscenes);
  };
  auto image = [](double endCutscenes) {
    auto c = std::make_shared<ImageClipConfig>();
    c->uri = "/m/p.jpg";
    c->durationMs = 3000;
    c->endCutscenesDurationMs = endCutscenes;
    return c;
  };
  // What counts is the order among file clips, not the index in the track. With image(500),
  // file(500), file(0) the file at index 1 is the first file clip, so its 500 is skipped and the
  // answer is false.
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<ClipConfig>> clips;
    bool expected;
  } cases[] = {
      {"no transition", {file(0), file(0), file(0)}, false},
      {"only the first clip's", {file(500), file(0), file(0)}, false},
      {"the second clip's", {file(0), file(500), file(0)}, true},
      {"an image before: the first file clip is still skipped", {image(500), file(500), file(0)},
       false},
      {"an image's own transition is not examined", {file(0), image(500), file(0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectTrackList project(false);
    ASSERT_EQ(project.SetSource({RenderTrackConfig::Video(c.clips)}), nullptr);
    EXPECT_EQ(project.HasEndCutscenesDuration(), c.expected);
  }
}

TEST(ProjectTrackListTest, ReloadSearchFindsTheClipByUriAndSourceTime) {
  // The old clip covers source 0-9000, while the new project uses only 1000-6000 of the same uri,
  // at index 1. Some times valid in the old project thus have no clip in the new one.
  auto oldProject = std::make_shared<ProjectTrackList>(false);
  ASSERT_EQ(oldProject->SetSource({RenderTrackConfig::Video({FileCfg("/m/b.mp4", 0, 9000, 9000)})}),
            nullptr);
  ProjectTrackList project(false);
  ASSERT_EQ(project.SetSource({RenderTrackConfig::Video(
                {FileCfg("/m/a.mp4", 0, 5000, 5000), FileCfg("/m/b.mp4", 1000, 6000, 9000)})}),
            nullptr);
  // A failed lookup is repeated 100 ms earlier. Time 6150 is retried at 6050 and accepted although
  // the new clip ends at 6000, while 6250 is retried at 6150 and refused. The slack past the end
  // is therefore at least 50 ms and less than 150 ms.
  struct Case {
    const char* what;
    std::shared_ptr<ProjectTrackList> old;
    int oldIndex;
    double srcTimeMs;
    int expected;
    std::vector<std::string> logs;
  } cases[] = {
      {"inside the range", oldProject, 0, 3000, 1, {}},
      {"150 ms past: found on the retry", oldProject, 0, 6150, 1,
       {"FindNewClipIndex failed.  src:6050 retry with: 6050"}},
      {"250 ms past: not found", oldProject, 0, 6250, -1,
       {"FindNewClipIndex failed.  src:6150 retry with: 6150",
        "FindNewClipIndex failed. uri:/m/b.mp4 src:6150"}},
      {"near 0: the retry looks before the source", oldProject, 0, 50, -1,
       {"FindNewClipIndex failed.  src:0 retry with: 0"}},
      {"old index past its clips", oldProject, 1, 3000, -1, {"invalid oldClipIndex: 1 clipsize:1"}},
      {"negative old index", oldProject, -1, 3000, -1, {"invalid oldClipIndex: -1 clipsize:1"}},
      {"no old project", nullptr, 0, 3000, -1, {"old proj not set, index: 0 src:3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(project.SearchClipIndexFromOldProject(c.old, c.oldIndex, c.srcTimeMs), c.expected);
    const std::string text = log.Stop();
    // Logs are matched as fragments, so a case with an empty list checks the returned index alone
    // and does not prove silence.
    for (const std::string& expected : c.logs) {
      EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
  }
  // A signed URL keeps its query out of the log.
  auto signedOld = std::make_shared<ProjectTrackList>(false);
  ASSERT_EQ(signedOld->SetSource({RenderTrackConfig::Video(
                {FileCfg("https://cdn.example/v.mp4?token=secret", 0, 1000, 1000)})}),
            nullptr);
  LogCapture log;
  // No clip of the new project has this uri, so the retry fails too, and the final message shows
  // the retried time, 500 - 100 = 400.
  EXPECT_EQ(project.SearchClipIndexFromOldProject(signedOld, 0, 500), -1);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("FindNewClipIndex failed. uri:https://cdn.example/v.mp4 src:400"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace
}  // namespace vlm
