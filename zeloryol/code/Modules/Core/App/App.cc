/*
 * Runs an application's life cycle on a render thread of its own. StartMainLoop starts that thread
 * and waits until its event loop is about to run; an interval message then drives tick, which goes
 * through the GL bridge. onFrame is one step of the state machine: it takes up the pending state
 * unless that is blocked, then calls the handler, whose return value is the next pending state.
 * Quit posts the shutdown to the same loop and joins the thread, so it must be called from another
 * one.
 */
#include "Core/App/App.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <future>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Core/private/qt/glQtBridge.h"
#include "Gfx/Gfx.h"
#include "platform/system/autorelease_pool.h"

namespace Oryol {

std::atomic<App*> App::self{nullptr};

// States without a case, Unstarted among them, also print as InvalidAppState.
const char* AppState::ToString(Code c) {
  switch (c) {
    case Init: return "Init";
    case Running: return "Running";
    case Cleanup: return "Cleanup";
    case Destroy: return "Destroy";
    case Blocked: return "Blocked";
    default: return "InvalidAppState";
  }
}

App::App(PlatformData* platformData, bool) {
  appContext = Memory::New<Oryol::AppContext>();
  Log::Info("create App");
  self.store(this);
  appContext->gfx()->SetAppContext(appContext);
  appContext->AssignPlatformData(platformData);
  glBridge = Memory::New<_priv::glQtBridge>();
  glBridge->setup(this);
}

App::~App() {
  Log::Info("destruct App\n");
  // The bridge goes before the context, the reverse of the order in which the constructor made
  // them.
  glBridge->discard();
  Memory::Delete(glBridge);
  glBridge = nullptr;
  // A newer application keeps its place.
  App* expected = this;
  self.compare_exchange_strong(expected, nullptr);
  Memory::Delete(appContext);
  appContext = nullptr;
  frameMessage.reset();
  blockers.clear();
}

Core* App::core() const {
  o_assert_text(this->appContext, "this->appContext");
  return appContext->core();
}

Gfx* App::gfx() const {
  o_assert_text(this->appContext, "this->appContext");
  return appContext->gfx();
}

bool App::IsInsideRenderThread() const {
  return renderThreadId.load() == std::this_thread::get_id();
}

void App::addBlocker(AppState::Code state) { blockers.insert(state); }
void App::remBlocker(AppState::Code state) { blockers.erase(state); }

// Lifts the block that the render thread puts on Init at startup; until then onFrame parks in
// Blocked.
bool App::readyForInit() {
  remBlocker(AppState::Init);
  return true;
}

void App::StartMainLoop() {
  std::promise<void> started;
  std::future<void> running = started.get_future();
  renderThread = std::thread(&App::renderThreadBody, this, &started);
  // On return the core is set up and loopRunning has been set, so a Quit that follows can see the
  // loop.
  running.wait();
}

void App::tick() { glBridge->onFrame(); }

void App::renderThreadBody(std::promise<void>* started) {
  NSAutoreleasePoolScope pool;
  renderThreadId.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), "OryolRender");
  Core* c = core();
  c->Setup();
  Log::Info("=> App::StartMainLoopForWindowApp()\n");
  currentState = AppState::Unstarted;
  pendingState = AppState::Init;
  addBlocker(AppState::Init);
  frameMessage = c->PostInterval(
      [this, c] {
        tick();
        // The Destroy step leaves InvalidAppState behind, which is the signal to end the loop.
        if (currentState == AppState::InvalidAppState) c->QuitEventLoop();
      },
      1000.0 / frameRate);
  {
    std::lock_guard<std::mutex> lock(loopMutex);
    loopRunning = true;
  }
  started->set_value();
  // An exception leaving a thread's function would terminate the process, so it is logged here and
  // the thread goes on to its normal teardown.
  try {
    c->RunEventLoop();
  } catch (const std::exception& e) {
    Log::Error("render thread: closure failed: %s\n", e.what());
  } catch (...) {
    Log::Error("render thread: closure failed\n");
  }
  {
    // From here on Quit posts nothing and only joins.
    std::lock_guard<std::mutex> lock(loopMutex);
    loopRunning = false;
  }
  frameMessage.reset();
  c->Discard();
  Log::Info("<= App::StartMainLoopForWindowApp()\n");
}

void App::onFrame() {
  using namespace std::chrono_literals;
  // A pending InvalidAppState means no change was asked for. A handler that returns it, or its own
  // state, is simply called again next frame.
  if (pendingState != AppState::InvalidAppState && pendingState != currentState) {
    if (isBlocked(pendingState)) {
      if (currentState != AppState::Blocked) {
        Log::Info("App::onFrame(): state '%s' is blocked, switching to Blocked state!\n",
                  AppState::ToString(pendingState));
        // pendingState is kept, so the switch is tried again each frame until the blocker is gone.
        // Entering Blocked once also keeps the message from repeating.
        currentState = AppState::Blocked;
      }
      std::this_thread::sleep_for(10ms);
      return;
    }
    Log::Info("App::onFrame(): Switching to app state '%s'\n", AppState::ToString(pendingState));
    currentState = pendingState;
    pendingState = AppState::InvalidAppState;
    if (currentState == AppState::Blocked) {
      std::this_thread::sleep_for(10ms);
      return;
    }
  } else if (currentState == AppState::Blocked) {
    std::this_thread::sleep_for(10ms);
    return;
  }
  core()->PreRunLoop()->Run();
  switch (currentState) {
    case AppState::Init:
      pendingState = OnInit();
      // Records that Init led to Running, which Quit uses to decide whether a cleanup is due.
      initDone = pendingState == AppState::Running;
      break;
    case AppState::Running: pendingState = OnRunning(); break;
    case AppState::Cleanup:
      pendingState = OnCleanup();
      initDone = false;
      break;
    case AppState::Destroy:
      pendingState = OnDestroy();
      // Set after the handler, so the check following tick ends the loop.
      currentState = AppState::InvalidAppState;
      break;
    default:
      Log::Warn("App::onFrame(): UNHANDLED APP STATE '%s'!\n", AppState::ToString(currentState));
      break;
  }
  core()->PostRunLoop()->Run();
}

void App::Quit() {
  // Joining the render thread from itself could never finish.
  o_assert_text(!IsInsideRenderThread(), "!IsInsideRenderThread()");
  {
    std::lock_guard<std::mutex> lock(loopMutex);
    // A loop that already ended (a closure failed) has nothing left to walk through.
    if (loopRunning) {
      Core* c = core();
      // The state is changed in a closure on the render thread's loop, where the handlers run. An
      // application that is running or has finished Init goes through Cleanup; one still waiting
      // for Init goes straight to Destroy.
      c->Post([this, c] {
        pendingState = currentState == AppState::Running || initDone ? AppState::Cleanup
                                                                      : AppState::Destroy;
        quitRequested = true;
        remBlocker(AppState::Init);
        tick();
        if (currentState == AppState::InvalidAppState) c->QuitEventLoop();
      });
    }
  }
  // Joined after the lock is released, because the render thread takes loopMutex on its way out.
  if (renderThread.joinable()) renderThread.join();
}

}  // namespace Oryol
