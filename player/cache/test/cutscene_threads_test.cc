// The threads of the cutscene cache under TSan: the group decoder's producers (one per URL,
// decoding ahead while the caller reads), its destruction in the middle of a stream, and an
// interrupt fired from another thread while a stretch is made.
#include <gtest/gtest.h>

#include <thread>

#include "cache/ClipFrameCacher.h"
#include "cache/SampleGroupDecoder.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::LogCapture;
using test::MediaFixtures;

std::string Mjpeg(int fps) {
  const std::string rate = std::to_string(fps);
  return MediaFixtures::Get().Make(
      "mjpeg" + rate + ".mkv",
      {"-f", "lavfi", "-i", "testsrc=size=160x128:rate=" + rate + ":duration=2", "-c:v", "mjpeg",
       "-pix_fmt", "yuvj420p"});
}

TEST(CutsceneThreads, GroupDecoderProducersAndEarlyDestruction) {
  for (size_t stopAfter : {size_t{3}, size_t{1000}}) {
    SCOPED_TRACE(stopAfter);
    LogCapture quiet;
    SampleGroupDecoder decoder({Mjpeg(30), Mjpeg(15)}, 0, std::make_shared<Interrupter>(), "group",
                               true, {}, 0, {});
    ASSERT_EQ(nullptr, decoder.status());
    std::vector<std::shared_ptr<MediaSample>> group;
    size_t groups = 0;
    while (groups < stopAfter) {
      ASSERT_EQ(nullptr, decoder.NextSamplegGroup(group));
      if (group.empty()) break;
      EXPECT_EQ(group[0]->frame_->pts, group[1]->frame_->pts);
      ++groups;
    }
    EXPECT_EQ(std::min<size_t>(stopAfter, 30), groups);
  }
}

TEST(CutsceneThreads, InterruptWhileMaking) {
  vlm_test::TempDir dir("cutscene_threads");
  auto interrupter = std::make_shared<Interrupter>();
  ClipFrameCacher cacher(Mjpeg(30), 0, 1900, false, dir.path(), interrupter, "cache_clip[0:0]", {},
                         {}, IOSourceParam{});
  std::thread firing([interrupter] { interrupter->Interrupt(); });
  LogCapture quiet;
  auto error = cacher.PrepareCache();
  firing.join();
  quiet.Stop();
  // Either outcome is fine; a made stretch plays back.
  if (!error) {
    size_t frames = 0;
    std::shared_ptr<MediaSample> frame;
    while (cacher.NextSample(frame) == nullptr && frame) ++frames;
    EXPECT_EQ(cacher.cacheItem()->sampleGroupList.size(), frames);
  }
}

TEST(CutsceneThreads, MakeAndPlayAStretch) {
  vlm_test::TempDir dir("cutscene_threads");
  ClipFrameCacher cacher(Mjpeg(30), 500, 1000, false, dir.path(), std::make_shared<Interrupter>(),
                         "cache_clip[0:0]", {}, {}, IOSourceParam{});
  LogCapture quiet;
  ASSERT_EQ(nullptr, cacher.PrepareCache());
  size_t frames = 0;
  std::shared_ptr<MediaSample> frame;
  while (cacher.NextSample(frame) == nullptr && frame) ++frames;
  EXPECT_EQ(16u, frames);
}

}  // namespace
}  // namespace vlm
