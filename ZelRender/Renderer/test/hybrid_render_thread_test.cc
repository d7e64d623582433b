// The render loop's threads under ThreadSanitizer too: the loop on a bridge that a GL context
// (standing for the widget's) has reported, a producer feeding its source at twice the tick
// rate, Quit right after a failed graphics set-up, whichever of the render thread and the
// caller then resets the loop, and a drawn model that its caller lets go of only after Quit.
#include "Renderer/HybridRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/private/qt/glQtBridge.h"
#include "Filters/Effect/ColorRestorationUnderWaterFilter.h"
#include "Filters/Effect/EdgeFilters.h"
#include "MediaTexture/MediaTexture.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "Source/Sequence/SequenceSource.h"
#include "app_test_env.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"

namespace zelrender {
namespace {

std::shared_ptr<vlm::VideoSampleGroup> Nv12Group(int k) {
  auto sample = std::make_shared<vlm::MediaSample>(vlm::NewAVFrame(64, 32, AV_PIX_FMT_NV12, 32));
  sample->meta->pts_ms = k;
  auto g = std::make_shared<vlm::VideoSampleGroup>();
  g->samples.push_back(sample);
  return g;
}

// The view a widget would report: a GL context of the GUI thread.
void ReportView(HybridRender& render) {
  render.AppContext()->PlatformData()->bridge->notifyGLInited(app_test::ViewContext(), 64, 32,
                                                              1.0);
}

// Its graphics set-up fails. The loop's thread starts in the base constructor and already calls
// the (not overridden) frame step while this constructor writes its vtable pointer; the only
// override runs after Start, so that write is not instrumented.
class FailingRender : public HybridRender {
 public:
  __attribute__((no_sanitize("thread"))) FailingRender() : HybridRender(nullptr, true, false) {}

 protected:
  void SetupGraphics(const Oryol::GfxSetup&) override {}
};

class Notes {
 public:
  HybridRender::Notifier Notifier() {
    return [this](HybridRender::NotifyType t, int, int, const HybridRender::State&) {
      std::lock_guard<std::mutex> lock(m_);
      types_.push_back(int(t));
    };
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(m_);
    return types_;
  }

 private:
  std::mutex m_;
  std::vector<int> types_;
};

TEST(HybridRenderThreadTest, AProducerAtTwiceTheTickRateAndQuit) {
  constexpr int kGroups = 120;
  Notes notes;
  std::atomic<int> last{-1};
  HybridRender render(nullptr, true, false);
  auto source = std::make_shared<SequenceSource>(true);
  source->SetFrameChangeCallback([&](const std::shared_ptr<vlm::VideoSampleGroup>&,
                                     const std::shared_ptr<vlm::VideoSampleGroup>& next) {
    if (next) last = int(next->samples.front()->meta->pts_ms);
  });
  render.SetNotifier(notes.Notifier());
  render.SetSource(source);
  render.SetRootRenderModel(
      std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));
  ReportView(render);
  render.Start();
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int k = 1; k <= kGroups; k++) {
      source->PutSample(Nv12Group(k));
      next += std::chrono::microseconds(1000000 / 120);
      std::this_thread::sleep_until(next);
    }
  });
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return last.load() == kGroups; }));
  producer.join();
  render.Quit();
  const std::vector<int> all = notes.Get();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 2),
            (std::vector<int>{HybridRender::RENDER_INITED, HybridRender::SOURCE_INITED}));
  EXPECT_EQ(std::vector<int>(all.end() - 3, all.end()),
            (std::vector<int>{HybridRender::MODEL_DESTROYED, HybridRender::SOURCE_DESTROYED,
                              HybridRender::RENDER_CLEANUP}));
  EXPECT_GT(std::count(all.begin(), all.end(), int(HybridRender::FRAME_UPDATED)), 0);
}

TEST(HybridRenderThreadTest, QuitRightAfterAFailedGraphicsSetUpReturns) {
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    Notes notes;
    FailingRender render;
    auto source = std::make_shared<SequenceSource>(true);
    render.SetNotifier(notes.Notifier());
    render.SetSource(source);
    render.SetRootRenderModel(
        std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE)));
    ReportView(render);
    render.Start();
    EXPECT_TRUE(app_test::ProcessEventsUntil([&] {
      const auto v = notes.Get();
      return std::count(v.begin(), v.end(), int(HybridRender::RENDER_INIT_FAILED)) == 1;
    }));
    render.Quit();
    EXPECT_EQ(render.GetRenderState(), HybridRender::Stopped);
    source->PutSample(Nv12Group(1));  // the source was destroyed either way
    EXPECT_EQ(source->GetVideoTexture()->QueueSize(), 0u);
  }
}

// The caller keeps the root model (its plane object, the textures of its last frame and a post
// filter, all drawn) past Quit and lets go of it later, on its own thread or another: before
// the loop is destroyed (its Gfx discarded) or after (its context freed). The frame's textures
// go at the loop's cleanup, and the late release touches nothing of the engine.
TEST(HybridRenderThreadTest, ADrawnModelMayBeReleasedAfterQuit) {
  const struct {
    const char* name;
    bool afterTheLoop;
    bool onAnotherThread;
  } cases[] = {
      {"between Quit and the loop's end, this thread", false, false},
      {"between Quit and the loop's end, another thread", false, true},
      {"after the loop's end, this thread", true, false},
      {"after the loop's end, another thread", true, true},
  };
  // A plain filter, and one whose handle holds buffers of its own.
  const struct {
    const char* name;
    std::function<std::shared_ptr<FilterObject>()> make;
  } filters[] = {
      {"edge filter", [] { return std::make_shared<SobelEdgeFilter>(); }},
      {"underwater correction",
       [] { return std::make_shared<ColorRestorationUnderWaterFilter>(); }},
  };
  for (const auto& f : filters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.name);
      Notes notes;
      auto render = std::make_unique<HybridRender>(nullptr, true, false);
      auto source = std::make_shared<SequenceSource>(true);
      auto model = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
      model->GetPostFilters().push_back(f.make());
      std::mutex m;
      bool sawTexture = false;
      std::weak_ptr<MediaTexture> lastTexture;
      const PlaneRenderModel* drawn = model.get();
      render->SetOnRenderCallback([&, drawn] {
        const auto& records = drawn->GetCurrentMediaTextures();
        if (records.empty() || !records.front() || records.front()->GetTextureDataCount() == 0)
          return;
        std::lock_guard<std::mutex> lock(m);
        lastTexture = records.front()->GetTextureData(0).mediaTexture;
        sawTexture = true;
      });
      render->SetNotifier(notes.Notifier());
      render->SetSource(source);
      render->SetRootRenderModel(model);
      ReportView(*render);
      render->Start();
      for (int k = 1; k <= 2; k++) {
        source->PutSample(Nv12Group(k));
        EXPECT_TRUE(app_test::ProcessEventsUntil([&] {
          const auto v = notes.Get();
          return std::count(v.begin(), v.end(), int(HybridRender::FRAME_UPDATED)) >= k;
        }));
      }
      render->Quit();
      {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(sawTexture);
        EXPECT_TRUE(lastTexture.expired());
      }
      EXPECT_TRUE(model->GetCurrentMediaTextures().empty());

      auto release = [&] {
        if (c.onAnotherThread) {
          std::thread([held = std::move(model)]() mutable { held.reset(); }).join();
        } else {
          model.reset();
        }
      };
      if (!c.afterTheLoop) release();
      render.reset();
      if (c.afterTheLoop) release();
    }
  }
}

}  // namespace
}  // namespace zelrender
