// The video texture on an offscreen graphics layer (llvmpipe) with real producer threads: the
// FIFO bound and its abort, MAILBOX replacement, the capacity-2 rule, dropped groups with their
// error codes and the warning limit, the retired-frame limit, frame recycling in a steady run,
// and nothing queued after Deinit.
#include "GL/GLVideoTexture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "TextureLoader/TextureLoader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
using namespace std::chrono_literals;

namespace {

// Takes every sample: one RGBA texture of the frame's size; counts what it is asked.
class StubLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;
  bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& s) const override {
    return s && s->frame_;
  }
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& s) override {
    creates++;
    GLuint name = 0;
    glGenTextures(1, &name);
    std::vector<std::unique_ptr<STex>> texs;
    texs.push_back(std::make_unique<STex>(name, TextureType::Texture2D));
    return std::make_shared<TextureFrame>(std::move(texs), s->frame_->width, s->frame_->height,
                                          ColorFormat::RGBA32, ColorSpace::Unspecified,
                                          TextureFrame::ContextShared::NotShared, false, true);
  }
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& f,
                             const std::shared_ptr<vlm::MediaSample>& s) const override {
    return f->GetWidth() == s->frame_->width && f->GetHeight() == s->frame_->height;
  }
  void SyncLoadingFrame() override {}
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>&, const std::shared_ptr<TextureFrame>&,
                 int32_t) override {
    loads++;
    return true;
  }
  int creates = 0;
  int loads = 0;
};

// The NV12 loader, counting the frames it creates.
class CountingNv12Loader : public Nv12TextureLoader {
 public:
  using Nv12TextureLoader::Nv12TextureLoader;
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& s) override {
    creates++;
    return Nv12TextureLoader::CreateTextureFrame(s);
  }
  int creates = 0;
};

template <typename Loader>
class TestVideoTexture : public GLVideoTexture {
 public:
  using GLVideoTexture::GLVideoTexture;
  Loader* loader = nullptr;

 protected:
  void InitTextureLoaders(AppContext* context) override {
    auto l = std::make_shared<Loader>(context, false);
    loader = l.get();
    loaders_.push_back(l);
  }
};

std::shared_ptr<vlm::VideoSampleGroup> Group(int w, int h, AVPixelFormat format = AV_PIX_FMT_RGBA) {
  std::shared_ptr<AVFrame> f = w > 0 && h > 0 ? vlm::NewAVFrame(w, h, format, 32) : vlm::NewAVFrame();
  f->format = format;
  f->width = w;
  f->height = h;
  auto g = std::make_shared<vlm::VideoSampleGroup>();
  g->samples.push_back(std::make_shared<vlm::MediaSample>(f));
  return g;
}

class GLVideoTextureTest : public gfx_test::AppGfxTest {
 protected:

  // Loads and presents one group.
  template <typename VT>
  std::shared_ptr<MediaTextureGroup> Present(VT& vt) {
    EXPECT_TRUE(vt.PrepareAndCheckUpdate());
    return vt.Update();
  }

};

}  // namespace

TEST_F(GLVideoTextureTest, FifoBlocksUntilUpdateOrAbort) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  const std::string log = vlm_test::CapturedLog([&] { vt.SetQueueMode(GLVideoTexture::QueueMode::FIFO); });
  EXPECT_TRUE(vlm_test::Contains(log, "set queue mode: FIFO"));
  vt.QueueFrame(Group(8, 8));
  Present(vt);  // one step in flight on screen
  vt.QueueFrame(Group(8, 8));
  vt.QueueFrame(Group(8, 8));
  EXPECT_EQ(vt.QueueSize(), 2u);

  // A producer thread blocks on the full queue until the render thread presents a step.
  auto third = std::async(std::launch::async, [&] { vt.QueueFrame(Group(8, 8)); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  Present(vt);
  third.get();
  EXPECT_EQ(vt.QueueSize(), 2u);

  // ... or until the queue aborts, and then it queues nothing.
  auto fourth = std::async(std::launch::async, [&] { vt.QueueFrame(Group(8, 8)); });
  EXPECT_EQ(fourth.wait_for(100ms), std::future_status::timeout);
  vt.AbortQueue();
  fourth.get();
  EXPECT_EQ(vt.QueueSize(), 2u);
  vt.QueueFrame(Group(8, 8));
  EXPECT_EQ(vt.QueueSize(), 2u);
}

TEST_F(GLVideoTextureTest, MailboxReplacesTheWaitingStep) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  vt.QueueFrame(Group(8, 8));
  Present(vt);
  auto loaded = std::make_shared<MediaTextureGroup>(Group(8, 8));
  auto victim = std::make_shared<MediaTextureGroup>(Group(8, 8));
  auto winner = std::make_shared<MediaTextureGroup>(Group(8, 8));
  vt.AddFrame(loaded);
  EXPECT_TRUE(vt.PrepareAndCheckUpdate());  // the front is LOADED
  vt.AddFrame(victim);                      // PENDING behind it: 3 in flight
  // A producer thread's group takes the pending one's place without blocking.
  std::async(std::launch::async, [&] { vt.AddFrame(winner); }).get();
  EXPECT_EQ(vt.QueueSize(), 2u);
  EXPECT_EQ(vt.Update(), loaded);
  EXPECT_TRUE(vt.PrepareAndCheckUpdate());
  EXPECT_EQ(vt.Update(), winner);
  EXPECT_EQ(vt.QueueSize(), 0u);
}

TEST_F(GLVideoTextureTest, MailboxCapacityTwoCountsAsThree) {
  // No frame of this platform holds a limited hardware buffer, p410le included.
  TestVideoTexture<StubLoader> vt(false, 2);
  vt.Init(&ctx);
  vt.QueueFrame(Group(8, 8, AV_PIX_FMT_P410LE));
  Present(vt);
  vt.QueueFrame(Group(8, 8, AV_PIX_FMT_P410LE));
  vt.QueueFrame(Group(8, 8, AV_PIX_FMT_P410LE));
  EXPECT_EQ(vt.QueueSize(), 2u);
  EXPECT_TRUE(vt.AllSampleAreLimitedHwBufferInQueue() == false);
}

TEST_F(GLVideoTextureTest, RefusedGroups) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  vt.QueueFrame(nullptr);
  vt.AddFrame(nullptr);
  vt.QueueFrame(std::make_shared<vlm::VideoSampleGroup>());  // no main sample
  EXPECT_EQ(vt.QueueSize(), 0u);
  vt.SetQueueMode(static_cast<GLVideoTexture::QueueMode>(7));
  vt.QueueFrame(Group(8, 8));
  EXPECT_EQ(vt.QueueSize(), 0u);
}

TEST_F(GLVideoTextureTest, InvalidFramesAreDroppedWithTheirCode) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  int32_t code = -5;
  vt.QueueFrame(Group(0, 8));
  std::string log = vlm_test::CapturedLog([&] { EXPECT_FALSE(vt.PrepareAndCheckUpdate(&code)); });
  EXPECT_EQ(code, 4);
  EXPECT_TRUE(vlm_test::Contains(log, "Drop one sample group because texture frames is invalid. ErrorCode is4"));
  EXPECT_TRUE(vlm_test::Contains(log, "Warning: current texture frame's size is zero or negative."));
  EXPECT_EQ(vt.QueueSize(), 0u);
  // 49 more warnings are logged, the 51st is not.
  for (int i = 0; i < 49; i++) {
    vt.QueueFrame(Group(8, 0));
    vt.PrepareAndCheckUpdate(&code);
  }
  vt.QueueFrame(Group(0, 0));
  log = vlm_test::CapturedLog([&] { vt.PrepareAndCheckUpdate(&code); });
  EXPECT_EQ(code, 4);
  EXPECT_FALSE(vlm_test::Contains(log, "Warning:"));
  EXPECT_TRUE(vlm_test::Contains(log, "ErrorCode is4"));
  // A valid group after the drops loads, and the code is back to 0.
  vt.QueueFrame(Group(8, 8));
  EXPECT_TRUE(vt.PrepareAndCheckUpdate(&code));
  EXPECT_EQ(code, 0);
}

TEST_F(GLVideoTextureTest, StreamsTheRecordsCannotHoldAreDropped) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  auto g = Group(8, 8);
  for (int i = 0; i < 2; i++) g->samples.push_back(Group(8, 8)->samples[0]);  // three samples
  vt.QueueFrame(g);
  int32_t code = -5;
  EXPECT_FALSE(vt.PrepareAndCheckUpdate(&code));
  EXPECT_EQ(vt.QueueSize(), 0u);
}

TEST_F(GLVideoTextureTest, RetiredFramesStayWithinTwiceTheCapacity) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  for (int i = 0; i < 20; i++) {
    vt.QueueFrame(Group(8 + i, 8));  // every size new: nothing can be recycled
    ASSERT_TRUE(vt.PrepareAndCheckUpdate());  // trims at its end
    EXPECT_LE(vt.RetiredCount(), 6u);
    vt.Update();
    vt.Gc();
    EXPECT_LE(vt.RetiredCount(), 6u);
  }
  EXPECT_EQ(vt.loader->creates, 20);
}

TEST_F(GLVideoTextureTest, SteadyRunRecyclesItsFrames) {
  TestVideoTexture<CountingNv12Loader> vt(false, 3);
  vt.Init(&ctx);
  vt.SetQueueMode(GLVideoTexture::QueueMode::FIFO);
  constexpr int kGroups = 300;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kGroups; i++) vt.QueueFrame(Group(64, 32, AV_PIX_FMT_NV12));
    done = true;
  });
  int presented = 0, createdAfterWarmUp = 0;
  while (presented < kGroups) {
    if (!vt.PrepareAndCheckUpdate()) continue;
    auto g = vt.Update();
    for (const auto& t : g->GetMediaTextures()) t->SignalConsumed();
    presented++;
    if (presented == 10) createdAfterWarmUp = vt.loader->creates;
  }
  producer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(vt.loader->creates, createdAfterWarmUp);
  EXPECT_LE(vt.loader->creates, 4);
}

TEST_F(GLVideoTextureTest, NothingAfterDeinit) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  vt.QueueFrame(Group(8, 8));
  vt.Deinit();
  EXPECT_EQ(vt.QueueSize(), 0u);
  vt.QueueFrame(Group(8, 8));
  EXPECT_EQ(vt.QueueSize(), 0u);
  EXPECT_FALSE(vt.PrepareAndCheckUpdate());
}

TEST_F(GLVideoTextureTest, UpdateWithoutLoadedStepIsFatal) {
  TestVideoTexture<StubLoader> vt(false, 3);
  vt.Init(&ctx);
  EXPECT_DEATH(vt.Update(), "queue_.empty");
}
