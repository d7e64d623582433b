/*
 * Runs VideoTrackReader on scripted part and image readers, so that groups, connects and errors
 * can be checked at exact media times without decoding. A Rig builds the reader from a track, and
 * its World supplies the scripts and records the calls. Part and image readers copy their script
 * when built, so a test that changes one afterwards has to make the reader again before reading.
 * The tests then seek or read until a null group marks the end, and compare times, cutscene pairs,
 * the call list or the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/RenderTrackConfig.h"
#include "engine/test/project_test_util.h"
#include "reading/PreviewerSourceManager.h"
#include "reading/VideoTrackReader.h"
#include "reading/test/scripted_readers.h"

namespace vlm {
namespace {

using test::FileCfg;
using test::PartScript;
using test::World;

// 100 fps is one frame per 10 ms, the same as the default step of the scripted readers.
std::shared_ptr<ImageClipConfig> ImageCfg(double durationMs, double endCutscenes = 0) {
  auto c = std::make_shared<ImageClipConfig>();
  c->uri = "/m/still.jpg";
  c->durationMs = durationMs;
  c->fps = 100;
  c->endCutscenesDurationMs = endCutscenes;
  return c;
}

std::shared_ptr<FileClipConfig> GroupCfg(std::vector<std::string> uris, double durationMs) {
  // The first uri is read before the list is moved from on the next line; an empty list is not
  // allowed.
  auto c = FileCfg(uris.front(), 0, durationMs, durationMs);
  c->uriGroup = std::move(uris);
  return c;
}

std::shared_ptr<RenderTrack> Track(const RenderTrackConfig::ClipConfigs& configs) {
  return test::Built(RenderTrackConfig::Video(configs));
}

// Two file clips of 1000 ms with a 200 ms cutscene: clip 0 owns [0, 900) and plays to 1100,
// clip 1 owns [900, 2000) with its front cutscene [900, 1100).
std::shared_ptr<RenderTrack> TwoClips(const std::string& second = "/m/b.mp4") {
  // The 200 ms lie evenly about the joint at 1000 ms: 1000 - 100 = 900 and 1000 + 100 = 1100.
  return Track({FileCfg("/m/a.mp4", 0, 1000, 2000, AVType::VIDEO, 200),
                FileCfg(second, 500, 1500, 2000)});
}

// Order of the members matters: world, track and session are declared before reader and so are
// destroyed after it. The part readers write their disconnects into world while the reader goes.
// The source manager is null, which the scripted readers can bear because they only hand the
// source back.
struct Rig {
  explicit Rig(std::shared_ptr<RenderTrack> t, PreviewerOptions options = {})
      : track(std::move(t)), session(std::make_shared<PreviewCacheSession>()) {
    reader = std::make_unique<VideoTrackReader>(nullptr, track, options, session,
                                                PreviewerNotifier(),
                                                test::ScriptedFactory(&world));
  }
  // For reads that should succeed: an error is recorded as a test failure, and a null group means
  // the end of the track.
  std::shared_ptr<VideoSampleGroup> Next() {
    std::shared_ptr<VideoSampleGroup> group;
    EXPECT_FALSE(reader->NextSampleGroup(&group));
    return group;
  }
  std::vector<std::shared_ptr<VideoSampleGroup>> ReadAll() {
    std::vector<std::shared_ptr<VideoSampleGroup>> groups;
    // The bound ends the loop even if a reader never reports the end; the longest track read here
    // gives 200 groups.
    for (int guard = 0; guard < 100000; ++guard) {
      auto group = Next();
      if (!group) break;
      groups.push_back(std::move(group));
    }
    return groups;
  }
  World world;
  std::shared_ptr<RenderTrack> track;
  std::shared_ptr<PreviewCacheSession> session;
  std::unique_ptr<VideoTrackReader> reader;
};

// -1 stands for no cutscene frame; media times in these tests are not negative.
double SecondTime(const VideoSampleGroup& g) {
  return g.secondSamples.empty() ? -1 : g.secondSamples.front()->meta->media_time_ms;
}
// The group must hold at least one sample, as front() on an empty list is undefined.
int ClipOf(const VideoSampleGroup& g) { return g.samples.front()->meta->clip_index; }

TEST(VideoTrackReaderTest, GroupsInOrderAcrossACutscene) {
  Rig rig(TwoClips());
  test::LogCapture log;
  const auto groups = rig.ReadAll();
  const std::string text = log.Stop();
  // Through the cutscene both clips have a frame at each grid time, yet they come as one group, so
  // the count is 2000 / 10 and not 20 more.
  ASSERT_EQ(groups.size(), 200u);  // every 10 ms of [0, 2000) once
  for (size_t k = 0; k < groups.size(); ++k) {
    const VideoSampleGroup& g = *groups[k];
    const double t = 10.0 * static_cast<double>(k);
    SCOPED_TRACE(t);
    EXPECT_DOUBLE_EQ(g.Time(), t);
    EXPECT_EQ(g.flags, 0);
    EXPECT_EQ(g.engineNumber, -1);
    EXPECT_EQ(ClipOf(g), t < 900 ? 0 : 1);
    // Clip 0's frames beside clip 1's through the cutscene, at the same time.
    EXPECT_DOUBLE_EQ(SecondTime(g), t >= 900 && t < 1100 ? t : -1);
  }
  EXPECT_EQ(test::CountOf(text, "pre-connect next clip, index: 1"), 1u);
  // The last clip stays connected at the end of the track, until the reader goes.
  EXPECT_EQ(rig.world.calls,
            (std::vector<std::string>{"connect 0.0", "connect 1.0", "disconnect 0.0"}));
  // Destroying the reader has to disconnect the last part, which brings the count back to 0.
  rig.reader.reset();
  EXPECT_EQ(rig.world.calls.back(), "disconnect 1.0");
  EXPECT_EQ(rig.world.connected, 0);
}

TEST(VideoTrackReaderTest, APreviousClipGroupPairsWhileAtMostTwoMillisecondsOlder) {
  struct Case {
    double offset;       // clip 0's frames lie this much off clip 1's grid
    double pairedAt910;  // the time of the clip-0 frame beside clip 1's frame at 910
  };
  // With -2, clip 0 has frames at 898, 908 and 918; 908 is exactly 2 ms older than 910 and still
  // pairs. With -3 they lie at 897, 907 and 917; 907 is 3 ms older, so it is dropped and 917 takes
  // its place.
  for (const Case c : {Case{-2, 908}, Case{-3, 917}}) {
    SCOPED_TRACE(c.offset);
    Rig rig(TwoClips(), {});
    rig.world.scripts[{0, 0}].mediaOffsetMs = c.offset;
    // Rig already built a reader from the default script. A new one is needed for the offset to
    // reach the part reader.
    rig.reader = std::make_unique<VideoTrackReader>(nullptr, rig.track, PreviewerOptions(),
                                                    rig.session, PreviewerNotifier(),
                                                    test::ScriptedFactory(&rig.world));
    for (auto g = rig.Next(); g; g = rig.Next()) {
      if (g->Time() == 910) {
        EXPECT_DOUBLE_EQ(SecondTime(*g), c.pairedAt910);
        break;
      }
    }
  }
}

TEST(VideoTrackReaderTest, WhenThePreviousClipRunsOutTheCutsceneGoesOnAlone) {
  Rig rig(TwoClips());
  // Clip 0's last frame is now at 990 although its range goes on to 1100. Clip 1 must deliver the
  // rest of the cutscene, from 1000 to 1090, without waiting for a partner, so the total stays at
  // 200.
  rig.world.scripts[{0, 0}].endMs = 1000;
  rig.reader = std::make_unique<VideoTrackReader>(nullptr, rig.track, PreviewerOptions(),
                                                  rig.session, PreviewerNotifier(),
                                                  test::ScriptedFactory(&rig.world));
  const auto groups = rig.ReadAll();
  ASSERT_EQ(groups.size(), 200u);
  for (const auto& g : groups) {
    const double t = g->Time();
    EXPECT_DOUBLE_EQ(SecondTime(*g), t >= 900 && t < 1000 ? t : -1) << t;
  }
}

TEST(VideoTrackReaderTest, SeekFindsTheOwningClip) {
  struct Case {
    double t;
    int clip;          // -1: the track has ended
    double first;
    double second;     // -1: no cutscene frame
  };
  // At 900 the cutscene starts and clip 1 owns the time, so both clips must deliver a frame. At
  // 1500 the cutscene is over and clip 1 plays alone.
  const std::vector<Case> cases = {
      {0, 0, 0, -1},      {500, 0, 500, -1},   {899, 0, 900, -1},  // 900 lies beyond clip 0
      {900, 1, 900, 900}, {950, 1, 950, 950},  {1500, 1, 1500, -1},
      {2500, -1, 0, -1},  // past the end: the last clip at its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    Rig rig(TwoClips());
    rig.reader->Seek(c.t);
    auto g = rig.Next();
    if (c.clip < 0) {
      EXPECT_FALSE(g);
      continue;
    }
    ASSERT_TRUE(g);
    // Rounded up to the grid, 899 becomes 900, the first time that clip 1 owns. The clip and
    // second columns of this row are not used; the expected values stand in this branch.
    if (c.t == 899) {
      // Clip 0's frame at 900 is kept for the cutscene; clip 1 delivers it with its own.
      EXPECT_EQ(ClipOf(*g), 1);
      EXPECT_DOUBLE_EQ(SecondTime(*g), 900);
      continue;
    }
    EXPECT_EQ(ClipOf(*g), c.clip);
    EXPECT_DOUBLE_EQ(g->Time(), c.first);
    EXPECT_DOUBLE_EQ(SecondTime(*g), c.second);
    if (c.second >= 0) {
      EXPECT_EQ(g->secondSamples.front()->meta->clip_index, 0);
    }
  }
}

// A file clip sought past its end gives no group, but an image clip still shows its last frame.
// The image covers 1000 to 2000, so with a 10 ms step that frame is at 1990, and the read after it
// finds the end.
TEST(VideoTrackReaderTest, SeekPastTheEndStartsAnImageClipAtItsLastFrame) {
  Rig rig(Track({FileCfg("/m/a.mp4", 0, 1000, 1000), ImageCfg(1000)}));
  rig.reader->Seek(5000);
  auto g = rig.Next();
  ASSERT_TRUE(g);
  EXPECT_EQ(ClipOf(*g), 1);
  EXPECT_DOUBLE_EQ(g->Time(), 1990);
  EXPECT_FALSE(rig.Next());
  EXPECT_NE(std::find(rig.world.calls.begin(), rig.world.calls.end(), "image seek to end 1"),
            rig.world.calls.end());
}

TEST(VideoTrackReaderTest, APartThatJumpsAheadRealignsTheGroup) {
  Rig rig(Track({GroupCfg({"/m/p0.mp4", "/m/p1.mp4"}, 1000)}));
  // Part 1 has nothing at 100. The reader has to give up part 0's sample at 100 and read on to
  // 133, so that both parts of the first group show the same source time.
  rig.world.scripts[{0, 0}].explicitSamples = {{100, 100}, {133, 133}, {166, 166}};
  rig.world.scripts[{0, 1}].explicitSamples = {{133, 133}, {166, 166}};
  rig.reader = std::make_unique<VideoTrackReader>(nullptr, rig.track, PreviewerOptions(),
                                                  rig.session, PreviewerNotifier(),
                                                  test::ScriptedFactory(&rig.world));
  test::LogCapture log;
  auto g = rig.Next();
  EXPECT_NE(log.Stop().find("sample group, sample may lost, expect: 100, got: 133"),
            std::string::npos);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->samples.size(), 2u);
  EXPECT_DOUBLE_EQ(g->samples[0]->meta->source_time_ms, 133);
  EXPECT_DOUBLE_EQ(g->samples[1]->meta->source_time_ms, 133);
  EXPECT_EQ(g->samples[1]->meta->part_index, 1);
  g = rig.Next();
  ASSERT_TRUE(g);
  EXPECT_DOUBLE_EQ(g->samples[1]->meta->source_time_ms, 166);
  EXPECT_FALSE(rig.Next());  // part 1 ran out
}

TEST(VideoTrackReaderTest, AReadErrorIsNamedAndSticky) {
  Rig rig(TwoClips());
  // Counted from 0, so the fourth read of clip 1 fails, after three good ones.
  rig.world.scripts[{1, 0}].failOnRead = 3;
  rig.reader = std::make_unique<VideoTrackReader>(nullptr, rig.track, PreviewerOptions(),
                                                  rig.session, PreviewerNotifier(),
                                                  test::ScriptedFactory(&rig.world));
  std::shared_ptr<Error> error;
  std::shared_ptr<VideoSampleGroup> group;
  for (int i = 0; i < 1000 && !error; ++i) error = rig.reader->NextSampleGroup(&group);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -5);
  // The scripted text starts with a space because the reader puts the clip's name right before it.
  EXPECT_EQ(error->desc, rig.track->GetClip(1)->GetName() + " broken part");
  // Compares pointers: the very same error object has to come back, and the seek below must not
  // clear it.
  EXPECT_EQ(rig.reader->NextSampleGroup(&group), error);
  rig.reader->Seek(0);
  EXPECT_EQ(rig.reader->NextSampleGroup(&group), error);
}

// Progress is reported after a clip is prepared, as the share of clips done: 1/3, 2/3 and 1. When
// clip 2 fails, only clips 0 and 1 have been reported, and the error then also meets later reads.
TEST(VideoTrackReaderTest, PrepareCacheReportsProgressPerClipAndStopsAtAnError) {
  auto track = Track({FileCfg("/m/a.mp4", 0, 1000, 1000), ImageCfg(1000),
                      FileCfg("/m/c.mp4", 0, 1000, 1000)});
  {
    // The first reader works without scripts, so each file clip prepares without an error; the
    // image clip still gets its step in the progress.
    Rig rig(track);
    std::vector<std::pair<int, double>> progress;
    EXPECT_FALSE(rig.reader->PrepareCache(
        [&](int clip, double fraction) { progress.emplace_back(clip, fraction); }));
    EXPECT_EQ(progress,
              (std::vector<std::pair<int, double>>{{0, 1.0 / 3}, {1, 2.0 / 3}, {2, 1.0}}));
  }
  Rig rig(track);
  // Part readers return the prepareError they copied when built, so it is set before the reader is
  // made again.
  rig.world.scripts[{2, 0}].prepareError = NewErrorWithDescription(-7, "test.domain", "cache");
  rig.reader = std::make_unique<VideoTrackReader>(nullptr, rig.track, PreviewerOptions(),
                                                  rig.session, PreviewerNotifier(),
                                                  test::ScriptedFactory(&rig.world));
  std::vector<int> clips;
  std::shared_ptr<Error> error = rig.reader->PrepareCache([&](int clip, double) {
    clips.push_back(clip);
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -7);
  EXPECT_EQ(clips, (std::vector<int>{0, 1}));
  std::shared_ptr<VideoSampleGroup> group;
  EXPECT_EQ(rig.reader->NextSampleGroup(&group), error);
}

TEST(VideoTrackReaderTest, OneClipNeverPairsAndKeepsItsSwitchesOff) {
  Rig rig(Track({FileCfg("/m/a.mp4", 0, 500, 500)}));
  const auto groups = rig.ReadAll();
  // 500 ms at one frame per 10 ms.
  EXPECT_EQ(groups.size(), 50u);
  for (const auto& g : groups) EXPECT_TRUE(g->secondSamples.empty());
  const FileClip& clip = test::AsFile(rig.track->GetClip(0));
  EXPECT_FALSE(clip.backgroundDecoding);
  EXPECT_FALSE(clip.frontCacheEnabled);
}

// Background decoding is expected for every file clip but the first, whatever the options, and the
// front cache stays off in each row. The options change only what is logged. The logs column lists
// lines that have to appear; further lines do not fail the test.
TEST(VideoTrackReaderTest, SetupClipsConfigTable) {
  struct Case {
    int clips;
    bool share;         // option 1061
    bool disableCache;  // option 1062
    std::vector<bool> background;
    std::vector<bool> frontCache;
    std::vector<const char*> logs;
  };
  const std::vector<Case> cases = {
      {1, false, false, {false}, {false}, {}},
      {1, true, true, {false}, {false}, {}},
      {2, false, false, {false, true}, {false, false},
       {"video clip 1 enable background decoding", "video clip 1 disable front cache"}},
      {2, true, false, {false, true}, {false, false}, {"video clip 1 disable front cache"}},
      {2, false, true, {false, true}, {false, false}, {"cutscence cache disabled"}},
      {3, true, true, {false, true, true}, {false, false, false},
       {"video clip 2 enable background decoding", "cutscence cache disabled"}},
      {3, false, false, {false, true, true}, {false, false, false},
       {"video clip 2 disable front cache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clips) + " clips, 1061 " + std::to_string(c.share) +
                 ", 1062 " + std::to_string(c.disableCache));
    RenderTrackConfig::ClipConfigs configs;
    // One uri for all clips, so that decoder sharing could apply between neighbours.
    for (int i = 0; i < c.clips; ++i) configs.push_back(FileCfg("/m/same.mp4", 0, 500, 500));
    PreviewerOptions options;
    options[PreviewerOptionKey::kEnableShareDecoderInJumpcut] = c.share;
    options[PreviewerOptionKey::kDisableClipCache] = c.disableCache;
    // The switches are set and logged while the reader is built, so capture starts before the Rig
    // and no sample has to be read.
    test::LogCapture log;
    Rig rig(Track(configs), options);
    const std::string text = log.Stop();
    for (const char* line : c.logs) EXPECT_NE(text.find(line), std::string::npos) << line;
    for (int i = 0; i < c.clips; ++i) {
      const FileClip& clip = test::AsFile(rig.track->GetClip(i));
      EXPECT_EQ(clip.backgroundDecoding, c.background[i]) << i;
      EXPECT_EQ(clip.frontCacheEnabled, c.frontCache[i]) << i;
      // The reader's own copies carry the same switches.
      EXPECT_EQ(rig.reader->ClipStates()[i]->parts.front()->backgroundDecoding,
                c.background[i]);
    }
    // Every later file clip turns sharing back off.
    EXPECT_FALSE(rig.session->GetDecoderPool()->sharingActive_.load());
  }
}

// Sharing needs at least two file clips of one uri. Their source ranges may differ, and an image
// between them does not stop it.
TEST(VideoTrackReaderTest, IsDecoderCanbeSharedTable) {
  struct Case {
    const char* name;
    RenderTrackConfig::ClipConfigs clips;
    bool expect;
  };
  const std::vector<Case> cases = {
      {"one clip", {FileCfg("/m/a.mp4", 0, 500, 500)}, false},
      {"two of one uri", {FileCfg("/m/a.mp4", 0, 500, 500), FileCfg("/m/a.mp4", 500, 900, 1000)},
       true},
      {"two uris", {FileCfg("/m/a.mp4", 0, 500, 500), FileCfg("/m/b.mp4", 0, 500, 500)}, false},
      {"an image between", {FileCfg("/m/a.mp4", 0, 500, 500), ImageCfg(500),
                            FileCfg("/m/a.mp4", 0, 500, 500)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDecoderCanbeShared(Track(c.clips)), c.expect);
  }
}

TEST(VideoTrackReaderTest, FrontCacheFramesPreConnectTheNextClip) {
  // An image clip after a file clip, and a file clip after an image clip, are connected
  // ahead; so is the next clip once the current one plays from its front cache.
  Rig rig(Track({ImageCfg(300), FileCfg("/m/a.mp4", 0, 300, 300)}));
  test::LogCapture log;
  // One read is enough: the image is the current clip and the file clip after it is connected
  // already. Image readers record no connect, so the part's entry is the last call. No front cache
  // flag is scripted here.
  rig.Next();
  EXPECT_NE(log.Stop().find("pre-connect next clip, index: 1"), std::string::npos);
  EXPECT_EQ(rig.world.calls.back(), "connect 1.0");
}

TEST(VideoTrackReaderTest, ReadersGetTheManagersSourcesAndSeekSetsTheirKeyFrameSwitch) {
  auto first = FileCfg("/m/a.mp4", 0, 1000, 2000, AVType::VIDEO, 200);
  auto second = FileCfg("/m/b.mp4", 500, 1500, 2000);
  // A source id other than the first clip's gives this clip a source of its own.
  second->sourceId = 1;
  auto track = Track({first, second});
  auto session = std::make_shared<PreviewCacheSession>();
  PreviewerSourceManager sources({track}, {}, session);
  // Declared before the reader and so destroyed after it, as the part readers write their
  // disconnects here.
  World world;
  VideoTrackReader reader(&sources, track, {}, session, PreviewerNotifier(),
                          test::ScriptedFactory(&world));
  for (int i = 0; i < 2; ++i) {
    // The scripted part returns the source pointer it was built with, so this shows which one the
    // track reader passed to the factory.
    EXPECT_EQ(reader.ClipStates()[i]->readers.front()->GetSource(),
              sources.GetSource("video", i, 0));
    EXPECT_FALSE(sources.GetSource("video", i, 0)->seekForNextPacket);
  }
  reader.keyFrameOnly_ = true;
  reader.Seek(0);
  // The seek goes to clip 0, yet the switch has to reach the source of clip 1 too.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(sources.GetSource("video", i, 0)->seekForNextPacket);
}

TEST(VideoSampleGroupTest, DescriptionNamesBothClipsOfACutscene) {
  // av_frame_free takes the address of the pointer, hence the lambda. The frame has no picture
  // buffers; the description needs only its format.
  auto frame = std::shared_ptr<AVFrame>(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = AV_PIX_FMT_YUV420P;
  auto current = test::ScriptedSample(1000, 500.5, 1, 0, false);
  current->SetFrame(frame);
  // Left without a frame, so its format is described as null.
  auto previous = test::ScriptedSample(1000, 1900, 0, 0, false);
  VideoSampleGroup group;
  EXPECT_EQ(group.Description(),
            "sample time: 0.000000, clip: -1, src: 0.000000, format: null, part count: 0");
  // The same sample twice is enough, as the part count is the size of the list.
  group.samples = {current, current};
  group.secondSamples = {previous};
  EXPECT_EQ(group.Description(),
            "sample time: 1000.000000, clip: 1, src: 500.500000, format: yuv420p, part count: 2, "
            "cs sample time: 1000.000000, clip: 0, src: 1900.000000, format: null, part count: 1");
}

// Two clips make 0 and 1 the valid indices. 2 is the first above and -1 the first below, and each
// must stop at its own check.
TEST(VideoTrackReaderDeathTest, CutsceneQueryOutsideTheTrackIsFatal) {
  Rig rig(TwoClips());
  EXPECT_DEATH(rig.reader->IsSampleInFrontCutscenes(0, 2),
               "CHECK_OP\\(clipIndex , to_int\\(clipStates_.size\\(\\)\\), <\\)");
  EXPECT_DEATH(rig.reader->IsSampleInFrontCutscenes(0, -1), "CHECK_OP\\(clipIndex , 0, >=\\)");
}

}  // namespace
}  // namespace vlm
