// The engine's application: a render thread running the core's looper, with a small state
// machine advanced once per frame tick at 60 frames per second. Derived classes supply the
// work of each state.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Core/App/AppContext.h"
#include "Core/Looper/Message.h"

namespace Oryol {
namespace _priv {
class glQtBridge;
}  // namespace _priv

struct AppState {
  enum Code {
    Unstarted = 0,
    Init = 1,
    Running = 2,
    Cleanup = 3,
    Destroy = 4,
    Blocked = 5,
    InvalidAppState = 7,
  };
  static const char* ToString(Code c);
};

class App {
 public:
  // The bool has no effect.
  App(PlatformData* platformData, bool unused = false);
  // Quit must have joined the render thread.
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Oryol::AppContext* AppContext() const { return appContext; }
  Oryol::Core* core() const;
  Oryol::Gfx* gfx() const;

  // Returns once the render thread runs its loop.
  void StartMainLoop();
  bool IsInsideRenderThread() const;
  void addBlocker(AppState::Code state);
  void remBlocker(AppState::Code state);

  virtual AppState::Code OnInit() { return AppState::Running; }
  virtual AppState::Code OnRunning() { return AppState::Cleanup; }
  virtual AppState::Code OnCleanup() { return AppState::Destroy; }
  virtual AppState::Code OnDestroy() { return AppState::InvalidAppState; }
  // One step of the state machine; render thread.
  virtual void onFrame();
  // Removes the Init blocker and answers true.
  virtual bool readyForInit();
  // Any thread but the render thread: walks through Cleanup and Destroy and joins the thread.
  virtual void Quit();

  // The application most recently constructed and not yet destroyed.
  static App* Self() { return self.load(); }

 protected:
  AppState::Code currentState = AppState::Init;
  AppState::Code pendingState = AppState::InvalidAppState;

 private:
  void renderThreadBody(std::promise<void>* started);
  // One tick through the bridge: Init is released once the widget has reported its GL.
  void tick();
  bool isBlocked(AppState::Code state) const { return blockers.count(state) != 0; }

  static std::atomic<App*> self;

  std::set<int> blockers;
  bool quitRequested = false;
  // OnInit answered Running and OnCleanup has not run yet: a quit must walk through Cleanup,
  // also while Running is still blocked. Render thread only.
  bool initDone = false;
  std::shared_ptr<Message> frameMessage;
  _priv::glQtBridge* glBridge = nullptr;
  std::thread renderThread;
  std::atomic<std::thread::id> renderThreadId{};
  double frameRate = 60.0;
  Oryol::AppContext* appContext = nullptr;
  // Guards posting to the core against the render thread ending its loop.
  std::mutex loopMutex;
  bool loopRunning = false;
};

}  // namespace Oryol
