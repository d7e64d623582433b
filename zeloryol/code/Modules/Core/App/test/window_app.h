// An application with a window display on its bridge: Gfx set up in Init and discarded in
// Cleanup, and on request one frame of a two-colour picture (the left half red over a blue
// clear) drawn through Gfx and committed to the bridge.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Core/App/App.h"
#include "Core/private/qt/glQtBridge.h"
#include "Gfx/Gfx.h"
#include "app_test_env.h"

namespace app_test {

class WindowApp : public Oryol::App {
 public:
  explicit WindowApp(const Oryol::GfxSetup& setup) : App(nullptr), setup_(setup) {}
  Oryol::_priv::glQtBridge* bridge() { return AppContext()->PlatformData()->bridge; }

  Oryol::AppState::Code OnInit() override;
  Oryol::AppState::Code OnRunning() override;
  Oryol::AppState::Code OnCleanup() override;

  // Render thread: one frame of the picture; the probe runs inside the pass.
  void DrawHalves(const std::function<void()>& probe = nullptr);
  // Any thread: runs the frame on the render thread and waits for its commit.
  void DrawHalvesAndWait(const std::function<void()>& probe = nullptr);
  int EventCount();
  Oryol::GfxEvent LastEvent();

  Counter inited, running, commits;

 private:
  void makeResources();

  Oryol::GfxSetup setup_;
  Oryol::Id pipeline_, mesh_;
  std::mutex mutex;
  std::vector<Oryol::GfxEvent> events;
};

}  // namespace app_test
