// The render loop in a real window (an OryolWidget under the test command's Xvfb) with a
// sequence source fed NV12 test cards and a plane model: frame intake in both queue modes, the
// notifications and their order on Quit, the window's picture, the player's loop, replacing
// the root model, drawing only on a change, the slow-frame warning on an injected clock, a failed graphics set-up, a
// capturer's frames, and an edge filter drawing the last step into the window.
#include "Renderer/HybridRender.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/private/qt/OryolWidget.h"
#include "Filters/Effect/EdgeFilters.h"
#include "Filters/Effect/test/sobel_reference.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "Renderer/RenderCapturer.h"
#include "Renderer/SceneRenderer.h"
#include "Source/Sequence/SequenceSource.h"
#include "app_test_env.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace zelrender {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kBlock = 16;

using Rgb = std::array<int, 3>;

// Card k: 16 x 16 blocks of one colour each, full-range BT.709.
std::array<int, 3> CardYuv(int k, int bx, int by) {
  return {40 + (bx * 23 + by * 37 + k * 11) % 180, 128 + (bx * 13 + k * 7) % 80 - 40,
          128 + (by * 17 + k * 5) % 80 - 40};
}

Rgb CardRgb(int k, int x, int y) {
  const auto yuv = CardYuv(k, x / kBlock, y / kBlock);
  const double Y = yuv[0], U = yuv[1] - 128.0, V = yuv[2] - 128.0;
  const auto c = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
  return {c(Y + 1.5748 * V), c(Y - 0.1873 * U - 0.4681 * V), c(Y + 1.8556 * U)};
}

// With `grey` the chroma is neutral, so every pixel's RGB is its luma.
std::shared_ptr<vlm::VideoSampleGroup> CardGroup(int k, bool grey = false) {
  std::shared_ptr<AVFrame> f = vlm::NewAVFrame(kW, kH, AV_PIX_FMT_NV12, 32);
  f->color_range = AVCOL_RANGE_JPEG;
  f->colorspace = AVCOL_SPC_BT709;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      f->data[0][y * f->linesize[0] + x] = uint8_t(CardYuv(k, x / kBlock, y / kBlock)[0]);
  for (int y = 0; y < kH / 2; y++) {
    for (int x = 0; x < kW / 2; x++) {
      const auto yuv = CardYuv(k, 2 * x / kBlock, 2 * y / kBlock);
      f->data[1][y * f->linesize[1] + 2 * x] = grey ? 128 : uint8_t(yuv[1]);
      f->data[1][y * f->linesize[1] + 2 * x + 1] = grey ? 128 : uint8_t(yuv[2]);
    }
  }
  auto sample = std::make_shared<vlm::MediaSample>(f);
  sample->meta->pts_ms = k;
  auto g = std::make_shared<vlm::VideoSampleGroup>();
  g->samples.push_back(sample);
  return g;
}

// Pixels away from the block edges (where chroma is interpolated) that differ from card k by
// more than 2; `at(x, y)` reads the picture.
int CardMismatches(int k, const std::function<Rgb(int, int)>& at) {
  int n = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      if (x % kBlock < 2 || x % kBlock >= kBlock - 2 || y % kBlock < 2 || y % kBlock >= kBlock - 2)
        continue;
      const Rgb want = CardRgb(k, x, y);
      const Rgb got = at(x, y);
      for (int c = 0; c < 3; c++) n += std::abs(want[c] - got[c]) > 2 ? 1 : 0;
    }
  }
  return n;
}

// What the widget paints (the newest committed frame), read from its own framebuffer so that
// other windows on the shared X server cannot cover it.
QImage GrabWindow(Oryol::OryolWidget& w) {
  return w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

// Grey card k as RGBA.
cv::Mat GreyCardRgba(int k) {
  cv::Mat rgba(kH, kW, CV_8UC4);
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      const auto luma = uint8_t(CardYuv(k, x / kBlock, y / kBlock)[0]);
      rgba.at<cv::Vec4b>(y, x) = cv::Vec4b(luma, luma, luma, 255);
    }
  }
  return rgba;
}

// Channel values of the picture more than 2 away from `want` (RGBA of the picture's size).
int PictureMismatches(const cv::Mat& want, const QImage& img) {
  if (img.width() != want.cols || img.height() != want.rows) return want.cols * want.rows * 3;
  int n = 0;
  for (int y = 0; y < want.rows; y++) {
    for (int x = 0; x < want.cols; x++) {
      const QRgb p = img.pixel(x, y);
      const cv::Vec4b w = want.at<cv::Vec4b>(y, x);
      n += (std::abs(qRed(p) - w[0]) > 2) + (std::abs(qGreen(p) - w[1]) > 2) +
           (std::abs(qBlue(p) - w[2]) > 2);
    }
  }
  return n;
}

int ScreenMismatches(int k, const QImage& img) {
  return CardMismatches(k, [&](int x, int y) {
    const QRgb p = img.pixel(x, y);
    return Rgb{qRed(p), qGreen(p), qBlue(p)};
  });
}

// Waits until the window's picture has no mismatches; the last picture is kept as `saveAs`
// when named.
testing::AssertionResult ShowsPicture(Oryol::OryolWidget& w,
                                      const std::function<int(const QImage&)>& mismatches,
                                      const QString& saveAs = QString()) {
  QImage shot;
  const bool shown = app_test::ProcessEventsUntil([&] {
    shot = GrabWindow(w);
    return mismatches(shot) == 0;
  });
  if (!saveAs.isEmpty()) shot.save(saveAs);
  if (shown) return testing::AssertionSuccess();
  return testing::AssertionFailure() << mismatches(shot) << " channel values differ";
}

// The source with a queue mode of the test's choice.
class TestSource : public SequenceSource {
 public:
  explicit TestSource(GLVideoTexture::QueueMode mode)
      : SequenceSource(std::make_shared<GLVideoTexture>(true, kQueueCapacity), mode) {
    // From the first group on, not only from Init.
    GetVideoTexture()->SetQueueMode(mode);
  }
};

// What a model saw, kept outside it: models are released on the render thread.
struct ModelLog {
  std::atomic<int> renders{0};
  std::atomic<int> firstRenderTick{-1};
  std::atomic<int> texturesAtFirstRender{-1};
  std::atomic<int>* tick = nullptr;
};

class LoggingPlaneModel : public PlaneRenderModel {
 public:
  explicit LoggingPlaneModel(std::shared_ptr<ModelLog> log)
      : PlaneRenderModel(RenderModelType(RenderModelType::PLANE)), log_(std::move(log)) {}

 protected:
  void OnBeforeRender() override {
    if (log_->renders++ == 0) {
      log_->firstRenderTick = log_->tick ? log_->tick->load() : -1;
      log_->texturesAtFirstRender = int(GetCurrentTextures().size());
    }
  }

 private:
  std::shared_ptr<ModelLog> log_;
};

// The plane model draws the first plane it is given: let the renderer convert NV12 to RGB.
void ConvertNv12(SceneRenderer& renderer) { renderer.SetConvertSubPlaneTextures(true); }

class TestRender : public HybridRender {
 public:
  TestRender() : HybridRender(nullptr, true, false) { ConvertNv12(*GetSceneRenderer()); }

  void FailGraphics() { failGraphics_ = true; }
  void UseTestClock() { frameClock_ = &TestNow; }
  void HandCapturer(std::unique_ptr<HybridRenderCapturer> c) { capturer = std::move(c); }

  static std::atomic<int64_t> testNowNs;

 protected:
  void SetupGraphics(const Oryol::GfxSetup& setup) override {
    if (!failGraphics_) HybridRender::SetupGraphics(setup);
  }

 private:
  static std::chrono::steady_clock::time_point TestNow() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(testNowNs.load()));
  }
  bool failGraphics_ = false;
};
std::atomic<int64_t> TestRender::testNowNs{1000000000};

class TestPlayerRender : public HybridRender {
 public:
  TestPlayerRender() : HybridRender(nullptr) { ConvertNv12(*GetSceneRenderer()); }
};

// The notifications in arrival order.
class Notes {
 public:
  HybridRender::Notifier Notifier() {
    return [this](HybridRender::NotifyType t, int a, int b, const HybridRender::State&) {
      std::lock_guard<std::mutex> lock(m_);
      types_.push_back(int(t));
      EXPECT_EQ(a, 0);
      EXPECT_EQ(b, 0);
    };
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(m_);
    return types_;
  }
  int Count(int t) {
    const auto v = Get();
    return int(std::count(v.begin(), v.end(), t));
  }

 private:
  std::mutex m_;
  std::vector<int> types_;
};

// The groups a source presented, in order (recorded on the render thread).
class Shown {
 public:
  void Attach(SequenceSource& s) {
    s.SetFrameChangeCallback([this](const std::shared_ptr<vlm::VideoSampleGroup>&,
                                    const std::shared_ptr<vlm::VideoSampleGroup>& next) {
      std::lock_guard<std::mutex> lock(m_);
      pts_.push_back(next ? int(next->samples.front()->meta->pts_ms) : -1);
    });
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(m_);
    return pts_;
  }
  int Last() {
    const auto v = Get();
    return v.empty() ? -1 : v.back();
  }

 private:
  std::mutex m_;
  std::vector<int> pts_;
};

// An engine widget showing the loop at (0, 0).
class Window {
 public:
  explicit Window(HybridRender& render, QSize size = QSize(kW, kH))
      : widget_(nullptr, Qt::FramelessWindowHint) {
    widget_.setRenderer(&render);
    widget_.resize(size);
    widget_.move(0, 0);
    widget_.show();
    EXPECT_TRUE(app_test::ProcessEventsUntil(
        [&] { return render.AppContext()->PlatformData()->bridge->isGLInited(); }));
  }
  Oryol::OryolWidget& widget() { return widget_; }
  void Close(HybridRender& render) {
    widget_.removeRenderer();
    render.Quit();
  }

 private:
  Oryol::OryolWidget widget_;
};

// Ticks of the per-frame callback, to wait on.
class Ticks {
 public:
  void Attach(HybridRender& r, std::function<void()> more = {}) {
    r.SetOnRenderCallback([this, more = std::move(more)] {
      n++;
      if (more) more();
    });
  }
  bool WaitFor(int more) {
    const int target = n.load() + more;
    return app_test::ProcessEventsUntil([&] { return n.load() >= target; });
  }
  std::atomic<int> n{0};
};

struct ModeCase {
  const char* name;
  GLVideoTexture::QueueMode mode;
};

TEST(HybridRenderTest, ShowsThreeHundredGroupsInBothQueueModes) {
  for (const ModeCase& mc : {ModeCase{"MAILBOX", GLVideoTexture::QueueMode::MAILBOX},
                             ModeCase{"FIFO", GLVideoTexture::QueueMode::FIFO}}) {
    SCOPED_TRACE(mc.name);
    constexpr int kGroups = 300;
    Notes notes;
    Shown shown;
    Ticks ticks;
    auto modelLog = std::make_shared<ModelLog>();
    std::vector<int> notified;
    std::unique_ptr<TestRender> made;
    const std::string constructing = vlm_test::CapturedLog([&] { made = std::make_unique<TestRender>(); });
    TestRender& render = *made;
    EXPECT_FALSE(render.IsPlayerLoop());
    EXPECT_EQ(render.GetRenderState(), HybridRender::Stopped);
    auto source = std::make_shared<TestSource>(mc.mode);
    shown.Attach(*source);
    render.SetNotifier(notes.Notifier());
    ticks.Attach(render);
    render.SetSource(source);
    EXPECT_TRUE(source->IsAttached());
    render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(modelLog));
    Window window(render);
    const std::string starting = vlm_test::CapturedLog([&] { render.Start(); });
    EXPECT_TRUE(vlm_test::Contains(starting, "Start render: ")) << starting;
    EXPECT_EQ(render.GetRenderState(), HybridRender::Started);

    std::thread producer([&] {
      auto next = std::chrono::steady_clock::now();
      for (int k = 1; k <= kGroups; k++) {
        source->PutSample(CardGroup(k));
        // MAILBOX at twice the render rate; FIFO as fast as the queue lets it.
        if (mc.mode == GLVideoTexture::QueueMode::MAILBOX) {
          next += std::chrono::microseconds(1000000 / 120);
          std::this_thread::sleep_until(next);
        }
      }
    });
    EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return shown.Last() == kGroups; }));
    producer.join();
    // Ticks that only redraw the last group notify nothing.
    EXPECT_TRUE(ticks.WaitFor(10));
    EXPECT_TRUE(ShowsPicture(
        window.widget(), [&](const QImage& shot) { return ScreenMismatches(kGroups, shot); },
        QString("hybrid_render_%1.png").arg(mc.name)));
    notified = notes.Get();
    const std::string stopping = vlm_test::CapturedLog([&] { window.Close(render); });
    EXPECT_TRUE(vlm_test::Contains(stopping, "complete. ")) << stopping;
    EXPECT_EQ(render.GetRenderState(), HybridRender::Stopped);
    made.reset();

    const std::vector<int> order = shown.Get();
    ASSERT_FALSE(order.empty());
    for (size_t i = 1; i < order.size(); i++) EXPECT_LT(order[i - 1], order[i]);
    if (mc.mode == GLVideoTexture::QueueMode::FIFO) {
      EXPECT_EQ(order.size(), size_t(kGroups));
    }
    EXPECT_EQ(std::count(notified.begin(), notified.end(), int(HybridRender::FRAME_UPDATED)),
              int(order.size()));
    EXPECT_GT(modelLog->renders.load(), 0);

    const std::vector<int> all = notes.Get();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], HybridRender::RENDER_INITED);
    EXPECT_EQ(all[1], HybridRender::SOURCE_INITED);
    EXPECT_EQ(std::vector<int>(all.end() - 3, all.end()),
              (std::vector<int>{HybridRender::MODEL_DESTROYED, HybridRender::SOURCE_DESTROYED,
                                HybridRender::RENDER_CLEANUP}));
    EXPECT_EQ(all.size(), notified.size() + 3);

    // Construction pauses a stopped loop: one line and nothing else.
    size_t pauses = 0;
    for (size_t at = constructing.find("Pause render: "); at != std::string::npos;
         at = constructing.find("Pause render: ", at + 1))
      pauses++;
    EXPECT_EQ(pauses, 1u) << constructing;
  }
}

TEST(HybridRenderTest, ThePlayersLoopSendsNoFrameUpdates) {
  Notes notes;
  Shown shown;
  Ticks ticks;
  TestPlayerRender render;
  EXPECT_TRUE(render.IsPlayerLoop());
  auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::FIFO);
  shown.Attach(*source);
  render.SetNotifier(notes.Notifier());
  ticks.Attach(render);
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>()));
  Window window(render);
  render.Start();
  EXPECT_TRUE(ticks.WaitFor(3));  // ticks without a group
  for (int k = 1; k <= 5; k++) source->PutSample(CardGroup(k));
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return shown.Last() == 5; }));
  EXPECT_TRUE(ShowsPicture(window.widget(),
                           [](const QImage& shot) { return ScreenMismatches(5, shot); }));
  window.Close(render);
  EXPECT_EQ(notes.Count(HybridRender::FRAME_UPDATED), 0);
  EXPECT_EQ(notes.Count(HybridRender::RENDER_CLEANUP), 1);
}

// With the option a tick draws only for a new group or a new window size; without it every
// tick draws. Either way the window keeps showing the newest group.
TEST(HybridRenderTest, DrawsOnlyOnAChangeWhenAsked) {
  struct DrawCase {
    bool onlyOnChange;
    bool drawsOnIdleTicks;
  };
  for (const DrawCase& dc : {DrawCase{false, true}, DrawCase{true, false}}) {
    SCOPED_TRACE(dc.onlyOnChange ? "only on a change" : "every tick");
    Shown shown;
    Ticks ticks;
    TestPlayerRender render;
    render.SetDrawOnlyOnChange(dc.onlyOnChange);
    auto log = std::make_shared<ModelLog>();
    auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::FIFO);
    shown.Attach(*source);
    ticks.Attach(render);
    render.SetSource(source);
    render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(log));
    Window window(render);
    render.Start();
    source->PutSample(CardGroup(1));
    EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return shown.Last() == 1; }));
    EXPECT_TRUE(ShowsPicture(window.widget(),
                             [](const QImage& shot) { return ScreenMismatches(1, shot); }));

    const int drawn = log->renders.load();
    EXPECT_TRUE(ticks.WaitFor(10));
    if (dc.drawsOnIdleTicks) {
      EXPECT_GE(log->renders.load(), drawn + 8);
    } else {
      EXPECT_EQ(log->renders.load(), drawn);
    }
    EXPECT_TRUE(ShowsPicture(window.widget(),
                             [](const QImage& shot) { return ScreenMismatches(1, shot); }));

    source->PutSample(CardGroup(2));
    EXPECT_TRUE(ShowsPicture(window.widget(),
                             [](const QImage& shot) { return ScreenMismatches(2, shot); }));
    const int beforeResize = log->renders.load();
    window.widget().resize(kW + 40, kH + 20);
    EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return log->renders.load() > beforeResize; }));
    window.Close(render);
  }
}

TEST(HybridRenderTest, TheRootModelChangesOnlyOnTheRenderThread) {
  Notes notes;
  Ticks ticks;
  auto first = std::make_shared<ModelLog>();
  auto second = std::make_shared<ModelLog>();
  second->tick = &ticks.n;
  std::atomic<bool> swap{false};
  std::atomic<int> swapTick{-1};
  TestRender render;
  auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::MAILBOX);
  render.SetNotifier(notes.Notifier());
  ticks.Attach(render, [&] {
    if (swap.exchange(false)) {
      swapTick = ticks.n.load();
      render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(second));
    }
  });
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(first));
  Window window(render);
  render.Start();
  source->PutSample(CardGroup(1));
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return first->renders.load() > 0; }));

  // From this thread after Start: refused, the first model keeps drawing.
  const std::string log = vlm_test::CapturedLog([&] {
    render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(second));
  });
  EXPECT_TRUE(vlm_test::Contains(log, "can't set render model in non-render thread after started"))
      << log;
  const int before = first->renders.load();
  EXPECT_TRUE(ticks.WaitFor(3));
  EXPECT_GT(first->renders.load(), before);
  EXPECT_EQ(second->renders.load(), 0);
  EXPECT_EQ(notes.Count(HybridRender::MODEL_DESTROYED), 0);

  // From the per-frame callback: drawn in that tick, with the presenting group.
  swap = true;
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return second->renders.load() > 0; }));
  EXPECT_EQ(second->firstRenderTick.load(), swapTick.load());
  EXPECT_EQ(second->texturesAtFirstRender.load(), 1);
  EXPECT_EQ(notes.Count(HybridRender::MODEL_DESTROYED), 1);
  const int firstFinal = first->renders.load();
  EXPECT_TRUE(ticks.WaitFor(3));
  EXPECT_EQ(first->renders.load(), firstFinal);
  window.Close(render);
}

// Closures run on the render thread in the order posted: one right after the pause and one
// 100 ms later see the same tick count.
TEST(HybridRenderTest, PauseStopsTheTicksAndStartResumesThem) {
  Ticks ticks;
  TestRender render;
  auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::MAILBOX);
  ticks.Attach(render);
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>()));
  Window window(render);
  render.Start();
  source->PutSample(CardGroup(1));
  EXPECT_TRUE(ticks.WaitFor(3));
  render.Pause();
  EXPECT_EQ(render.GetRenderState(), HybridRender::Paused);
  std::atomic<int> atPause{-1}, later{-1};
  render.core()->Post([&] { atPause = ticks.n.load(); });
  render.core()->Post([&] { later = ticks.n.load(); }, 100);
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return later.load() >= 0; }));
  EXPECT_EQ(later.load(), atPause.load());
  render.Start();
  EXPECT_TRUE(ticks.WaitFor(3));
  window.Close(render);
}

struct SlowCase {
  int frameMs;
  bool warned;
};

TEST(HybridRenderTest, WarnsOfFramesOf71MsOrMore) {
  for (const SlowCase& sc : {SlowCase{80, true}, SlowCase{70, false}}) {
    SCOPED_TRACE(sc.frameMs);
    Ticks ticks;
    const std::string log = vlm_test::CapturedLog([&] {
      TestRender render;
      render.UseTestClock();
      auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::MAILBOX);
      // The callback runs between the frame's start and its commit.
      ticks.Attach(render, [&] {
        TestRender::testNowNs += int64_t(sc.frameMs) * 1000000;
      });
      render.SetSource(source);
      render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>()));
      Window window(render);
      render.Start();
      source->PutSample(CardGroup(1));
      EXPECT_TRUE(ticks.WaitFor(5));
      window.Close(render);
    });
    const std::string warning = "render slow, cost: " + std::to_string(sc.frameMs) + " ms";
    EXPECT_EQ(vlm_test::Contains(log, warning), sc.warned) << log;
    EXPECT_EQ(vlm_test::Contains(log, "render slow"), sc.warned);
  }
}

// Without graphics the render thread ends by itself; Quit must not wait for it, and a producer
// waiting in a full FIFO queue is let go.
TEST(HybridRenderTest, QuitReturnsAfterTheGraphicsSetUpFailed) {
  Notes notes;
  const char* const loopEnded = "<= App::StartMainLoopForWindowApp()";
  const int endedBefore = app_test::Log().Count(loopEnded);
  TestRender render;
  render.FailGraphics();
  auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::FIFO);
  render.SetNotifier(notes.Notifier());
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>()));
  Window window(render);
  render.Start();
  EXPECT_TRUE(app_test::ProcessEventsUntil(
      [&] { return notes.Count(HybridRender::RENDER_INIT_FAILED) == 1; }));
  EXPECT_TRUE(app_test::ProcessEventsUntil(
      [&] { return app_test::Log().Count(loopEnded) > endedBefore; }));
  // The FIFO source is never initialised: its queue takes three, the fourth waits.
  auto producer = std::async(std::launch::async, [&] {
    for (int k = 1; k <= 4; k++) source->PutSample(CardGroup(k));
  });
  EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  render.Pause();
  render.Start();
  window.Close(render);
  producer.get();
  EXPECT_EQ(notes.Get(), (std::vector<int>{HybridRender::RENDER_INIT_FAILED}));
  EXPECT_EQ(render.GetRenderState(), HybridRender::Stopped);
  render.StopAndReset();  // again: returns at once
}

TEST(HybridRenderTest, ACapturerDeliversFramesEqualToTheInput) {
  Ticks ticks;
  std::mutex m;
  std::vector<std::shared_ptr<AVFrame>> frames;
  TestRender render;
  auto capturer = std::make_unique<HybridRenderCapturer>();
  capturer->pixelFormats_ = {AV_PIX_FMT_RGBA};
  capturer->width_ = kW;
  capturer->height_ = kH;
  capturer->maxFrames_ = 3;
  capturer->onFrame_ = [&](std::shared_ptr<AVFrame> f) {
    std::lock_guard<std::mutex> lock(m);
    frames.push_back(std::move(f));
  };
  render.HandCapturer(std::move(capturer));
  auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::MAILBOX);
  ticks.Attach(render);
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>()));
  Window window(render);
  render.Start();
  source->PutSample(CardGroup(7));
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return frames.size() >= 3;
  }));
  // Dropped after its third frame: the window renderer draws on.
  EXPECT_TRUE(ticks.WaitFor(5));
  EXPECT_TRUE(ShowsPicture(window.widget(),
                           [](const QImage& shot) { return ScreenMismatches(7, shot); }));
  window.Close(render);

  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& f : frames) {
    ASSERT_TRUE(f);
    ASSERT_EQ(f->format, AV_PIX_FMT_RGBA);
    ASSERT_EQ(f->width, kW);
    ASSERT_EQ(f->height, kH);
    EXPECT_EQ(CardMismatches(7, [&](int x, int y) {
                const uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
                return Rgb{p[0], p[1], p[2]};
              }),
              0);
  }
}

// The model's only post filter is the last one of the chain: with no target pass of the
// renderer's own, it draws straight into the window's framebuffer, the card at its own scale
// in the middle and the rest cleared.
TEST(HybridRenderTest, AnEdgeFilterAloneDrawsIntoTheWindow) {
  constexpr int kCard = 9;
  constexpr float kStrength = 0.25f;
  const struct {
    const char* name;
    bool sketch;
    QSize window;
  } cases[] = {
      {"SobelEdge", false, {kW, kH}},
      {"Sketch", true, {kW, kH}},
      {"SobelEdge_letterbox", false, {kW, kH + 60}},
      {"Sketch_letterbox", true, {kW, kH + 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ticks ticks;
    TestRender render;
    auto source = std::make_shared<TestSource>(GLVideoTexture::QueueMode::MAILBOX);
    ticks.Attach(render);
    render.SetSource(source);
    {
      // Only the model holds the filter: both are released on the render thread.
      auto model = std::make_shared<LoggingPlaneModel>(std::make_shared<ModelLog>());
      std::shared_ptr<SobelEdgeBase> edges;
      if (c.sketch) {
        edges = std::make_shared<SketchFilter>();
      } else {
        edges = std::make_shared<SobelEdgeFilter>();
      }
      edges->SetEdgeStrength(kStrength);
      model->GetPostFilters().push_back(std::move(edges));
      render.SetRootRenderModel(std::move(model));
    }
    Window window(render, c.window);
    render.Start();
    source->PutSample(CardGroup(kCard, true));
    EXPECT_TRUE(ticks.WaitFor(3));
    cv::Mat want(c.window.height(), c.window.width(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
    filter_test::SobelReference(GreyCardRgba(kCard), kStrength, c.sketch)
        .copyTo(want(cv::Rect((want.cols - kW) / 2, (want.rows - kH) / 2, kW, kH)));
    EXPECT_TRUE(ShowsPicture(
        window.widget(), [&](const QImage& shot) { return PictureMismatches(want, shot); },
        QString("hybrid_render_%1.png").arg(c.name)));
    window.Close(render);
  }
}

}  // namespace
}  // namespace zelrender
