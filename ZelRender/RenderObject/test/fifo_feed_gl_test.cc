// A FIFO video texture of capacity 3 feeding a plane object 300 groups on the render thread
// while a producer thread queues them; one group carries a texture that could not be made.
// The producer must never block, and every texture the object locks is signalled once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "GL/GLVideoTexture.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "RenderObject/PlaneRenderObject.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "app_gfx_test.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

// A plane object with two samplers (samplerImage, samplerImageRight).
class TwoTexturePlane : public PlaneRenderObject {
 public:
  TwoTexturePlane() : PlaneRenderObject(1, 1, ImageLayout(), "TwoTexturePlane") {}
  int RequiredTextureCount() override { return 2; }
};

class FifoFeedGLTest : public gfx_test::AppGfxTest {
 protected:
  FifoFeedGLTest() : AppGfxTest(64) {}
};

template <typename Loader>
class TestVideoTexture : public GLVideoTexture {
 public:
  using GLVideoTexture::GLVideoTexture;

 protected:
  void InitTextureLoaders(AppContext* context) override {
    loaders_.push_back(std::make_shared<Loader>(context, false));
  }
};

std::shared_ptr<vlm::VideoSampleGroup> Nv12Group(int w, int h) {
  std::shared_ptr<AVFrame> f = vlm::NewAVFrame(w, h, AV_PIX_FMT_NV12, 32);
  auto g = std::make_shared<vlm::VideoSampleGroup>();
  g->samples.push_back(std::make_shared<vlm::MediaSample>(f));
  return g;
}

}  // namespace

TEST_F(FifoFeedGLTest, EveryLockedTextureIsSignalledAndTheProducerNeverBlocks) {
  TestVideoTexture<Nv12TextureLoader> vt(false, 3);
  vt.Init(&ctx);
  vt.SetQueueMode(GLVideoTexture::QueueMode::FIFO);
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<TwoTexturePlane>();
  ASSERT_EQ(scene.Add(plane), 0);
  zt::FenceCounter fences;

  constexpr int kGroups = 300, kInvalidAt = 150;
  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (int i = 0; i < kGroups; i++) {
      vt.QueueFrame(Nv12Group(64, 32));
      queued++;
    }
  });
  int presented = 0, drawnWithOneFence = 0;
  // Bounded: a producer blocked for ever would stop the groups, not the test.
  for (int spins = 0; presented < kGroups && spins < 2000000; spins++) {
    if (!vt.PrepareAndCheckUpdate()) {
      std::this_thread::yield();
      continue;
    }
    const auto group = vt.Update();
    const auto texture = group->GetFrameTexture(0)->GetTextureData(0).mediaTexture;
    ASSERT_NE(texture, nullptr);
    // The second sampler: the same picture, or, once, a texture that could not be made.
    const auto second = presented == kInvalidAt
                            ? zt::InvalidMediaTexture(gfx(), texture->BackendFrame())
                            : texture;
    ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture, second}),
                                           vlm::IdxTimed(0, double(presented))));
    fences.Reset();
    vlm_test::CapturedLog([&] { scene.Render(64, 32); });
    // Each locked texture once: both entries lock the same texture, the invalid one none.
    const uint64_t expected = presented == kInvalidAt ? 1u : 2u;
    if (fences.Count() == expected) drawnWithOneFence++;
    presented++;
  }
  vt.AbortQueue();
  producer.join();
  EXPECT_EQ(presented, kGroups);
  EXPECT_EQ(queued.load(), kGroups);
  EXPECT_EQ(drawnWithOneFence, kGroups);
  EXPECT_LE(vt.RetiredCount(), 6u);
}

