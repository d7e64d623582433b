// The render thread's input, frames and mode switches against a GUI thread that turns the
// camera under LockAuto.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "RenderModel/CameraController.h"
#include "test_clock.h"

namespace zelrender {
namespace {

TEST(CameraControllerThreads, GuiTurnsWhileRenderThreadSwitchesModes) {
  constexpr int kFrames = 400;
  CameraController c(SphereViewMode::Fisheye(false));
  std::atomic<bool> done{false};
  std::atomic<int> guiSteps{0};
  std::thread gui([&] {
    while (!done.load()) {
      BaseCameraController::Lock lock = c.LockAuto();
      // A group of changes that must stay together.
      const float yaw = c.GetYaw();
      c.SetYaw(yaw + 0.001f);
      c.SetPitch(c.GetPitch() * 0.5f);
      guiSteps.fetch_add(1);
      lock.unlock();
      std::this_thread::yield();
    }
  });
  // The frames start once the GUI thread is running: on a loaded machine it may otherwise not
  // be scheduled before the last frame.
  while (guiSteps.load() == 0) std::this_thread::yield();
  for (int i = 0; i < kFrames; ++i) {
    test::AdvanceClockUs(16667);
    if (i % 50 == 0) {
      c.SetViewMode(i % 100 == 0 ? SphereViewMode::MagicBall(true) : SphereViewMode::Fisheye(true),
                    false);
    }
    Oryol::InputEvent e;
    e.Type = (i % 3 == 0) ? 7 : 13;
    e.Scroll.y = 0.5f;
    e.TouchMovement[0] = {2.0f, 1.0f};
    c.OnInputEvent(e);
    if (i == 100) {
      Oryol::InputEvent f;
      f.Type = 20;
      f.Velocity = {1500.0f, 0.0f};
      c.OnInputEvent(f);
    }
    c.OnFrame();
    (void)c.GetLimits();
  }
  done.store(true);
  gui.join();
  EXPECT_GT(guiSteps.load(), 0);
  EXPECT_TRUE(std::isfinite(c.GetYaw()));
  EXPECT_TRUE(std::isfinite(c.GetFov()));
}

}  // namespace
}  // namespace zelrender
