// The sequence source on an offscreen graphics layer (llvmpipe) with its real video texture and
// loaders: what PutSample ignores, four groups before Init (both capacities), a group put while
// the front one loads, nothing after Destroy, and a producer twice as fast as the render side
// that never waits.
#include "Source/Sequence/SequenceSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "app_gfx_test.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;

namespace {

std::shared_ptr<vlm::VideoSampleGroup> Nv12Group(double ptsMs) {
  std::shared_ptr<AVFrame> f = vlm::NewAVFrame(16, 16, AV_PIX_FMT_NV12, 32);
  auto sample = std::make_shared<vlm::MediaSample>(f);
  sample->meta->pts_ms = ptsMs;
  auto g = std::make_shared<vlm::VideoSampleGroup>();
  g->samples.push_back(sample);
  return g;
}

double Pts(const std::shared_ptr<MediaTextureGroup>& g) {
  return g ? g->GetSampleGroup()->samples.front()->meta->pts_ms : -1.0;
}

// The NV12 loader with a hook that runs while a group loads (the queue is unlocked then).
class HookedNv12Loader : public Nv12TextureLoader {
 public:
  using Nv12TextureLoader::Nv12TextureLoader;
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& s, const std::shared_ptr<TextureFrame>& f,
                 int32_t index) override {
    if (onLoad) {
      auto hook = std::move(onLoad);
      onLoad = nullptr;
      hook();
    }
    return Nv12TextureLoader::LoadFrame(s, f, index);
  }
  std::function<void()> onLoad;
};

class HookedTexture : public GLVideoTexture {
 public:
  using GLVideoTexture::GLVideoTexture;
  HookedNv12Loader* loader = nullptr;

 protected:
  void InitTextureLoaders(Oryol::AppContext* context) override {
    auto l = std::make_shared<HookedNv12Loader>(context, false);
    loader = l.get();
    loaders_.push_back(l);
  }
};

// The source over a texture of the given capacity, as the player's build makes it with 2.
class TestSource : public SequenceSource {
 public:
  explicit TestSource(uint64_t capacity)
      : SequenceSource(std::make_shared<HookedTexture>(true, capacity),
                       GLVideoTexture::QueueMode::MAILBOX) {}
  HookedNv12Loader* Loader() {
    return static_cast<HookedTexture*>(GetVideoTexture().get())->loader;
  }
};

class SequenceSourceTest : public gfx_test::AppGfxTest {
 protected:
  void InitSource(SequenceSource& s) {
    s.appContext = &ctx;
    s.Init();
  }
  // Presents every loaded group in turn; the times of the groups shown.
  std::vector<double> PresentAll(SequenceSource& s) {
    std::vector<double> shown;
    while (s.PrepareAndCheckUpdate()) {
      s.Update();
      shown.push_back(Pts(s.GetPresentingFrameGroup()));
    }
    return shown;
  }
};

TEST_F(SequenceSourceTest, IgnoresEmptyInputAndPresentsNothingBeforeUpdate) {
  SequenceSource s(true);
  EXPECT_EQ(SequenceSource::kQueueCapacity, 3u);
  s.PutSample(nullptr);
  s.PutSample(std::make_shared<vlm::VideoSampleGroup>());
  EXPECT_EQ(s.GetVideoTexture()->QueueSize(), 0u);
  EXPECT_EQ(s.GetPresentingFrameGroup(), nullptr);
  s.SetAttached(true);
  EXPECT_TRUE(s.IsAttached());
  InitSource(s);
  EXPECT_FALSE(s.PrepareAndCheckUpdate());
  EXPECT_EQ(s.GetPresentingFrameGroup(), nullptr);
  s.Destroy();
}

// The previewer's capacity and the player's (2, which the texture counts as 3) behave alike.
TEST_F(SequenceSourceTest, FourGroupsBeforeInitPresentTheLastThree) {
  for (uint64_t capacity : {3u, 2u}) {
    SCOPED_TRACE(capacity);
    TestSource s(capacity);
    for (int i = 1; i <= 4; i++) s.PutSample(Nv12Group(i));
    EXPECT_EQ(s.GetVideoTexture()->QueueSize(), 3u);

    std::vector<std::pair<double, double>> changes;
    s.SetFrameChangeCallback([&](const std::shared_ptr<vlm::VideoSampleGroup>& prev,
                                 const std::shared_ptr<vlm::VideoSampleGroup>& next) {
      changes.push_back({prev ? prev->samples.front()->meta->pts_ms : -1.0,
                         next ? next->samples.front()->meta->pts_ms : -1.0});
    });
    const std::string log = vlm_test::CapturedLog([&] { InitSource(s); });
    EXPECT_TRUE(vlm_test::Contains(log, "set queue mode: MAILBOX")) << log;
    EXPECT_EQ(PresentAll(s), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(changes, (std::vector<std::pair<double, double>>{{-1, 2}, {2, 3}, {3, 4}}));

    // No new group: the presenting one stays.
    EXPECT_FALSE(s.PrepareAndCheckUpdate());
    EXPECT_EQ(Pts(s.GetPresentingFrameGroup()), 4.0);
    s.Destroy();
  }
}

TEST_F(SequenceSourceTest, AGroupPutWhileTheFrontLoadsReplacesTheWaitingOne) {
  TestSource s(3);
  InitSource(s);
  s.PutSample(Nv12Group(1));
  EXPECT_EQ(PresentAll(s), (std::vector<double>{1}));
  s.PutSample(Nv12Group(2));
  s.PutSample(Nv12Group(3));
  // On screen 1, loading 2, waiting 3: the producer's 4 gives up 3, and 2 stays.
  bool put = false;
  s.Loader()->onLoad = [&] {
    s.PutSample(Nv12Group(4));
    put = true;
  };
  ASSERT_TRUE(s.PrepareAndCheckUpdate());
  EXPECT_TRUE(put);
  s.Update();
  EXPECT_EQ(Pts(s.GetPresentingFrameGroup()), 2.0);
  EXPECT_EQ(PresentAll(s), (std::vector<double>{4}));
  s.Destroy();
}

TEST_F(SequenceSourceTest, DestroyIsFinalEvenAfterAnotherInit) {
  SequenceSource s(true);
  InitSource(s);
  s.PutSample(Nv12Group(1));
  s.PutSample(Nv12Group(2));
  ASSERT_TRUE(s.PrepareAndCheckUpdate());
  s.Update();
  s.Destroy();
  EXPECT_EQ(s.GetPresentingFrameGroup(), nullptr);
  EXPECT_EQ(s.GetVideoTexture()->QueueSize(), 0u);
  s.PutSample(Nv12Group(3));
  InitSource(s);
  s.PutSample(Nv12Group(4));
  EXPECT_EQ(s.GetVideoTexture()->QueueSize(), 0u);
  EXPECT_FALSE(s.PrepareAndCheckUpdate());
  EXPECT_EQ(s.GetPresentingFrameGroup(), nullptr);
  s.Destroy();
}

// A producer at 120 groups/s against a render side at 60 frames/s. Half-way the render side
// stops taking groups until the producer has put all of its own: a producer that waited for
// room would never finish.
TEST_F(SequenceSourceTest, AProducerTwiceAsFastNeverWaits) {
  constexpr int kGroups = 120;
  SequenceSource s(true);
  InitSource(s);
  std::mutex m;
  std::condition_variable cv;
  bool producerDone = false;
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= kGroups; i++) {
      s.PutSample(Nv12Group(i));
      next += std::chrono::microseconds(1000000 / 120);
      std::this_thread::sleep_until(next);
    }
    std::lock_guard<std::mutex> lock(m);
    producerDone = true;
    cv.notify_all();
  });

  std::vector<double> shown;
  auto next = std::chrono::steady_clock::now();
  for (int frame = 0; shown.empty() || shown.back() < kGroups; frame++) {
    if (frame == 30) {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return producerDone; })) {
        ADD_FAILURE() << "the producer waited";
        break;
      }
    }
    if (s.PrepareAndCheckUpdate()) {
      s.Update();
      shown.push_back(Pts(s.GetPresentingFrameGroup()));
    }
    EXPECT_LE(s.GetVideoTexture()->QueueSize(), 3u);
    next += std::chrono::microseconds(1000000 / 60);
    std::this_thread::sleep_until(next);
    if (frame > 100000) {
      ADD_FAILURE() << "the last group never came";
      break;
    }
  }
  producer.join();
  for (size_t i = 1; i < shown.size(); i++) EXPECT_LT(shown[i - 1], shown[i]);
  EXPECT_EQ(shown.back(), double(kGroups));
  s.Destroy();
}

}  // namespace
