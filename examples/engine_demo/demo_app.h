// The engine demo: an application that draws a textured quad on a fixed clear colour, moves it
// with pans and lets a scroller carry it on after a fling.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Core/App/App.h"
#include "Engine/Control/InteractionDispatcher.h"
#include "Engine/Control/Scroller.h"
#include "Gfx/Gfx.h"
#include "Input/Input.h"

namespace engine_demo {

// The clear colour and the quad's texels (RGBA8, top row first), as drawn.
constexpr uint8_t kClear[3] = {51, 76, 102};
constexpr uint8_t kTexels[4][4] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
constexpr int kQuadSize = 128;
constexpr int kQuadStart = 64;

class DemoApp : public Oryol::App, public Oryol::InteractionArea {
 public:
  DemoApp(int width, int height);

  Oryol::AppState::Code OnInit() override;
  Oryol::AppState::Code OnRunning() override;
  Oryol::AppState::Code OnCleanup() override;

  void OnInputEvent(const Oryol::InputEvent& event) override;
  void Activate() override {}
  void DeActivate() override {}
  bool IsActivated() override { return true; }
  void OnFrame() override {}

  // Any thread: the quad's top-left corner in device pixels.
  float QuadX() const { return quadX_.load(); }
  float QuadY() const { return quadY_.load(); }
  int Frames() const { return frames_.load(); }
  int Flings() const { return flings_.load(); }
  bool Ready() const { return ready_.load(); }
  // Steady-clock nanoseconds of the latest commit, and of every commit since the last call.
  int64_t LastCommitNs() const { return lastCommitNs_.load(); }
  std::vector<int64_t> TakeCommitTimes();

 private:
  void makeResources();
  void draw();

  int width_, height_;
  Oryol::Input input_;
  Oryol::InteractionDispatcher dispatcher_;
  Oryol::Scroller scroller_;
  Oryol::Id pipeline_, mesh_, texture_;
  std::atomic<float> quadX_{float(kQuadStart)};
  std::atomic<float> quadY_{float(kQuadStart)};
  float panStartX_ = 0, panStartY_ = 0;  // render thread
  std::atomic<int> frames_{0};
  std::atomic<int> flings_{0};
  std::atomic<bool> ready_{false};
  std::atomic<int64_t> lastCommitNs_{0};
  std::mutex commitMutex_;
  std::vector<int64_t> commitTimes_;
};

}  // namespace engine_demo
