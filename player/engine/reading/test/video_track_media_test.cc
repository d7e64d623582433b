// The video track reader over ffmpeg-made files with the real clip readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/RenderTrackConfig.h"
#include "engine/test/project_test_util.h"
#include "reading/PreviewerSourceManager.h"
#include "reading/VideoTrackReader.h"

namespace vlm {
namespace {

using test::MediaFixtures;

// Two seconds at 30 fps make 60 frames. Without B-frames the decoding order equals the display
// order, and a key frame comes at least every 15 frames, or half a second.
std::string AvClip(const std::string& name, const std::string& pattern) {
  return MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i", pattern + "=size=320x240:rate=30:duration=2", "-f", "lavfi",
             "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
             "-bf", "0", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
}

// Part `i` of a 960x240 picture cut into three 320x240 files.
std::string GroupPart(int i) {
  // The crop's left edge is 320 * i, so part 2 starts at x = 640. Cutting every part from the same
  // generated picture gives them the same frame times.
  return MediaFixtures::Get().Make(
      "part" + std::to_string(i) + ".mp4",
      {"-f", "lavfi", "-i", "testsrc=size=960x240:rate=30:duration=1", "-vf",
       "crop=320:240:" + std::to_string(320 * i) + ":0", "-c:v", "libx264", "-preset",
       "ultrafast", "-bf", "0", "-g", "15", "-pix_fmt", "yuv420p"});
}

std::shared_ptr<FileClipConfig> FileClipOf(std::vector<std::string> uris, double durationMs,
                                           int sourceId) {
  // The first uri has to be read before the list is moved from below, and the list must not be
  // empty.
  auto c = test::FileCfg(uris.front(), 0, durationMs, durationMs);
  c->uriGroup = std::move(uris);
  c->videoKeep = true;
  c->sourceId = sourceId;
  c->fps = 30;
  return c;
}

// Runs in a folder of its own, so that any cache folder a reader made would show there.
class InFolder {
 public:
  // old_ is taken before the body changes the folder. The destructor changes back before dir_ is
  // destroyed, so the process does not sit in the temporary folder while that goes.
  InFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InFolder() { std::filesystem::current_path(old_); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  vlm_test::TempDir dir_;
  std::filesystem::path old_;
};

TEST(VideoTrackReaderMediaTest, ClipsImageAndGroupPlayInOrder) {
  const std::string a = AvClip("a.mp4", "testsrc");
  const std::string b = AvClip("b.mp4", "smptebars");
  const std::string still = MediaFixtures::Get().Make(
      "still.jpg", {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1"});
  std::vector<std::string> group = {GroupPart(0), GroupPart(1), GroupPart(2)};
  ASSERT_FALSE(a.empty() || b.empty() || still.empty() || group[2].empty());

  // Entered only after the fixtures are made. Being declared before the reader and the manager, it
  // also outlives them, so a folder made under a relative path would land here.
  InFolder folder;
  auto image = std::make_shared<ImageClipConfig>();
  image->uri = still;
  image->durationMs = 500;
  image->fps = 30;
  auto track = test::Built(RenderTrackConfig::Video(
      {FileClipOf({a}, 2000, 0), FileClipOf({b}, 2000, 1), image, FileClipOf(group, 1000, 2)}));
  ASSERT_TRUE(track->IsValid()) << track->GetErrorDesc();
  vlm_test::TempDir cache;
  auto session = std::make_shared<PreviewCacheSession>(cache.path());
  PreviewerOptions options;
  // Software decoding keeps the counts below independent of the machine's video hardware.
  options[PreviewerOptionKey::kEnableVideoHWAccel] = false;
  PreviewerSourceManager sources({track}, options, session);

  test::LogCapture log;
  std::vector<std::shared_ptr<VideoSampleGroup>> groups;
  {
    // The reader lives in its own scope, so the log also covers its teardown, and the groups
    // checked below have to keep their frames after it is gone.
    VideoTrackReader reader(&sources, track, options, session, PreviewerNotifier());
    ASSERT_FALSE(reader.PrepareCache(nullptr));
    reader.Seek(0);
    std::shared_ptr<VideoSampleGroup> g;
    // 165 groups are expected; the bound only stops a reader that never reports the end.
    for (int guard = 0; guard < 1000; ++guard) {
      std::shared_ptr<Error> error = reader.NextSampleGroup(&g);
      ASSERT_FALSE(error) << error->desc;
      // No error and no group means the end of the track.
      if (!g) break;
      groups.push_back(g);
    }
  }
  const std::string text = log.Stop();
  EXPECT_EQ(test::CountOf(text, "pre-connect next clip, index: 1"), 1u);

  // 60 + 60 frames, the image at 30 fps for 500 ms, then 30 frames of three parts each.
  std::vector<int> perClip(4, 0);
  // Below the first time of 0, so the strict comparison also holds for the first group.
  double last = -1;
  int lastClip = 0;
  for (const auto& g : groups) {
    ASSERT_FALSE(g->samples.empty());
    const int clip = g->samples.front()->meta->clip_index;
    // As lastClip starts at 0, this also rejects an index of -1 before it is used on perClip.
    ASSERT_GE(clip, lastClip);
    ASSERT_LT(clip, 4);
    EXPECT_GT(g->Time(), last);
    EXPECT_TRUE(g->secondSamples.empty());
    last = g->Time();
    lastClip = clip;
    ++perClip[clip];
    ASSERT_EQ(g->samples.size(), clip == 3 ? 3u : 1u);
    for (const auto& s : g->samples) {
      // The three parts of one group have to show the same moment of the source.
      EXPECT_NEAR(s->meta->source_time_ms, g->samples.front()->meta->source_time_ms, 1e-6);
      EXPECT_TRUE(s->GetFrame());
    }
  }
  EXPECT_EQ(perClip[0], 60);
  EXPECT_EQ(perClip[1], 60);
  EXPECT_EQ(perClip[2], 15);
  EXPECT_EQ(perClip[3], 30);
  // The session was given a cache folder of its own, so neither of these names may turn up in the
  // working folder.
  for (const std::string& name : folder.Entries()) {
    EXPECT_NE(name, "formatparse");
    EXPECT_NE(name, "defaultfilecache");
  }
}

}  // namespace
}  // namespace vlm
