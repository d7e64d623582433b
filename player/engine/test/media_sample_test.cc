/*
 * Checks what a MediaSample takes from its AVFrame and when that frame may be exchanged. The
 * sample copies the key-frame flag into its metadata when it is given a frame. A replacement must
 * carry the same surface pointer in data[4]; a different one ends the process.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/MediaSample.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {
namespace {

// A video frame (no samples) whose fifth plane slot holds `surface`; the slot is not owned.
std::shared_ptr<AVFrame> VideoFrame(uint8_t* surface, int keyFrame) {
  // av_frame_free drops reference-counted buffers, not bare data pointers, so the address of a
  // local variable can be used as a surface.
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->data[4] = surface;
  frame->key_frame = keyFrame;
  return frame;
}

TEST(MediaSampleTest, FrameSampleStartsWithTheRecordDefaults) {
  MediaSample sample(VideoFrame(nullptr, 1));
  ASSERT_NE(sample.GetMeta(), nullptr);
  const MediaSampleMeta& meta = *sample.GetMeta();
  EXPECT_EQ(sample.GetPacket(), nullptr);
  EXPECT_EQ(sample.companion, nullptr);
  EXPECT_NE(sample.GetFrame(), nullptr);
  EXPECT_TRUE(meta.track_name.empty());
  EXPECT_EQ(meta.clip_index, -1);
  EXPECT_EQ(meta.frame_time_ms, -1.0);
  EXPECT_EQ(meta.source_time_ms, 0.0);
  EXPECT_EQ(meta.media_time_ms, -1.0);
  EXPECT_EQ(meta.repeat_offset_ms, -1.0);
  EXPECT_EQ(meta.limited_play_duration_ms, -1.0);
  EXPECT_EQ(meta.serial, 0);
  EXPECT_TRUE(meta.metadata.empty());
  // The one value here that comes from the frame and not from the defaults.
  EXPECT_EQ(meta.key_frame, 1);
}

TEST(MediaSampleTest, SetFrameKeepsOrReplaces) {
  uint8_t surface = 0;
  struct Case {
    const char* name;
    uint8_t* first;
    uint8_t* second;
  };
  const Case cases[] = {{"both null", nullptr, nullptr}, {"same surface", &surface, &surface}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AVFrame> first = VideoFrame(c.first, 0);
    MediaSample sample(first);
    // Changed behind the sample's back: the copied flag stays 0, which shows that setting the same
    // frame again copies nothing.
    first->key_frame = 1;
    sample.SetFrame(first);  // that very frame: nothing changes
    EXPECT_EQ(sample.GetMeta()->key_frame, 0);
    std::shared_ptr<AVFrame> second = VideoFrame(c.second, 1);
    sample.SetFrame(second);
    EXPECT_EQ(sample.GetFrame(), second);
    EXPECT_EQ(sample.GetMeta()->key_frame, 1);
    EXPECT_EQ(first.use_count(), 1);  // the old frame was dropped
  }
}

TEST(MediaSampleDeathTest, ReplacingWithAnotherSurfaceEndsTheProcess) {
  uint8_t a = 0;
  uint8_t b = 0;
  // The statement runs in a child process, and the pattern is matched against its error output,
  // hence the escaped parentheses.
  EXPECT_DEATH(
      {
        MediaSample sample(VideoFrame(&a, 0));
        sample.SetFrame(VideoFrame(&b, 0));
      },
      "Check failed \\(CHECK_EQ\\(frame_->data\\[4\\] , frame->data\\[4\\]\\)\\).*\\(0x[0-9a-f]+ , "
      "0x[0-9a-f]+\\)");
  // A null surface also counts as different from a set one, and is printed as a word instead of an
  // address.
  EXPECT_DEATH(
      {
        MediaSample sample(VideoFrame(&a, 0));
        sample.SetFrame(VideoFrame(nullptr, 0));
      },
      "\\(0x[0-9a-f]+ , null\\)");
}

}  // namespace
}  // namespace vlm
