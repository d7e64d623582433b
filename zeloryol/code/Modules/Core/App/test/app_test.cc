// The application's render thread and state machine: Init held until a view has reported its
// context, blocked and switching lines, Quit while Running and while Blocked, a failing
// closure, the thread's name, and the most recent application.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "Core/App/App.h"
#include "Core/Memory.h"
#include "Core/private/qt/glQtBridge.h"
#include "app_test_env.h"

using namespace Oryol;
using app_test::Counter;

namespace {

class TestApp : public App {
 public:
  TestApp() : App(nullptr) {}
  _priv::glQtBridge* bridge() { return AppContext()->PlatformData()->bridge; }
  // What a widget does once its GL is ready.
  void ReportView() { bridge()->notifyGLInited(app_test::ViewContext(), 64, 64, 1.0); }

  void onFrame() override {
    App::onFrame();
    ticks.Add();
  }
  bool readyForInit() override {
    readyCalls.Add();
    if (released.Get() == 0) return false;
    return App::readyForInit();
  }
  AppState::Code OnInit() override {
    init.Add();
    return AppState::Running;
  }
  AppState::Code OnRunning() override {
    running.Add();
    return AppState::Running;
  }
  AppState::Code OnCleanup() override {
    cleanup.Add();
    return AppState::Destroy;
  }
  AppState::Code OnDestroy() override {
    destroy.Add();
    return AppState::InvalidAppState;
  }
  Counter ticks, readyCalls, released, init, running, cleanup, destroy;
};

TEST(App, InitWaitsForAViewContext) {
  TestApp app;
  app.StartMainLoop();
  app.ticks.WaitFor(3);
  EXPECT_EQ(app.readyCalls.Get(), 0);  // no view yet: readiness is not even asked
  app.released.Add();
  app.ReportView();
  app.running.WaitFor(1);
  app.Quit();
  EXPECT_EQ(app.readyCalls.Get(), 1);  // asked until it answered true once
}

TEST(App, BlockedInitThenRunningThenQuit) {
  app_test::Log().Clear();
  TestApp app;
  app.ReportView();
  app.StartMainLoop();
  app.readyCalls.WaitFor(3);  // at least two ticks ran while Init was blocked
  EXPECT_EQ(app_test::Log().Count("state 'Init' is blocked, switching to Blocked state!"), 1);
  EXPECT_EQ(app_test::Log().Count("Switching to app state"), 0);
  app.released.Add();
  app.running.WaitFor(3);
  app.Quit();
  EXPECT_EQ(app_test::Log().Count("Switching to app state 'Init'"), 1);
  EXPECT_EQ(app_test::Log().Count("Switching to app state 'Running'"), 1);  // staying: no line
  EXPECT_EQ(app_test::Log().Count("Switching to app state 'Cleanup'"), 1);
  EXPECT_EQ(app_test::Log().Count("Switching to app state 'Destroy'"), 1);
  EXPECT_EQ(app.init.Get(), 1);
  EXPECT_EQ(app.cleanup.Get(), 1);
  EXPECT_EQ(app.destroy.Get(), 1);
  EXPECT_EQ(app_test::Log().Count("<= App::StartMainLoopForWindowApp()"), 1);
}

TEST(App, QuitWhileBlockedSkipsInitAndCleanup) {
  TestApp app;
  app.ReportView();
  app.StartMainLoop();
  app.readyCalls.WaitFor(2);
  app.Quit();
  EXPECT_EQ(app.init.Get(), 0);
  EXPECT_EQ(app.cleanup.Get(), 0);
  EXPECT_EQ(app.destroy.Get(), 1);
}

// An application whose Running waits for a start that never comes (the render loop before its
// first Start): what Init set up must still be cleaned up when it quits.
class RunningBlockedApp : public TestApp {
 public:
  AppState::Code OnInit() override {
    addBlocker(AppState::Running);
    return TestApp::OnInit();
  }
};

TEST(App, QuitWhileRunningIsBlockedStillCleansUpWhatInitMade) {
  app_test::Log().Clear();
  RunningBlockedApp app;
  app.ReportView();
  app.released.Add();
  app.StartMainLoop();
  app.init.WaitFor(1);
  app.ticks.WaitFor(app.ticks.Get() + 2);  // in Blocked, waiting for Running
  app.Quit();
  EXPECT_EQ(app_test::Log().Count("state 'Running' is blocked, switching to Blocked state!"), 1);
  EXPECT_EQ(app.running.Get(), 0);
  EXPECT_EQ(app.cleanup.Get(), 1);
  EXPECT_EQ(app.destroy.Get(), 1);
}

TEST(App, FailingClosureEndsTheLoopAndQuitStillReturns) {
  app_test::Log().Clear();
  TestApp app;
  app.StartMainLoop();
  app.core()->Post([] { throw std::runtime_error("boom"); });
  app.Quit();
  EXPECT_EQ(app_test::Log().Count("closure failed: boom", Log::Level::Error), 1);
  EXPECT_EQ(app_test::Log().Count("<= App::StartMainLoopForWindowApp()"), 1);
}

TEST(App, RenderThreadIsNamed) {
  TestApp app;
  app.StartMainLoop();
  std::string name;
  Counter read;
  app.core()->Post([&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    name = buf;
    read.Add();
  });
  read.WaitFor(1);
  app.Quit();
  EXPECT_EQ(name, "OryolRender");
}

TEST(App, SelfNamesTheNewestApplication) {
  auto* older = new App(nullptr);
  EXPECT_EQ(App::Self(), older);
  auto* newer = new App(nullptr);
  EXPECT_EQ(App::Self(), newer);
  delete older;  // must not clear the newer one
  EXPECT_EQ(App::Self(), newer);
  delete newer;
  EXPECT_EQ(App::Self(), nullptr);
}

TEST(App, BridgeIsStoredInThePlatformData) {
  {
    App app(nullptr);  // no platform data given: the bridge makes one
    ASSERT_NE(app.AppContext()->PlatformData(), nullptr);
    EXPECT_NE(app.AppContext()->PlatformData()->bridge, nullptr);
  }
  Ptr<PlatformData> given(Memory::New<PlatformData>());
  {
    App app(given.get());
    EXPECT_EQ(app.AppContext()->PlatformData(), given.get());
    EXPECT_NE(given->bridge, nullptr);
    EXPECT_EQ(given->GetRefCount(), 2);
  }
  EXPECT_EQ(given->GetRefCount(), 1);
}

}  // namespace
