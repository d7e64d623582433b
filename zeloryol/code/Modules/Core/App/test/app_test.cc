// The application's render thread and state machine: blocked Init, switching lines, Quit while
// Running and while Blocked, a failing closure, and the most recent application.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/App/App.h"
#include "Core/Log.h"

using namespace Oryol;

namespace {

class Lines : public Logger {
 public:
  void VPrint(int level, const char* fmt, va_list args) override {
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({level, buf});
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& l : lines) n += l.second.find(part) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

Lines& log() {
  static Lines* l = [] {
    auto* p = new Lines;
    Log::AddLogger(Ptr<Logger>(p));
    return p;
  }();
  return *l;
}

// Counts up under a mutex; waiters block until a value is reached.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(m);
      n++;
    }
    cv.notify_all();
  }
  int Get() {
    std::lock_guard<std::mutex> lock(m);
    return n;
  }
  void WaitFor(int value) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return n >= value; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  int n = 0;
};

class TestApp : public App {
 public:
  TestApp() : App(nullptr) {}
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
  Counter readyCalls, released, init, running, cleanup, destroy;
};

TEST(App, BlockedInitThenRunningThenQuit) {
  log().Clear();
  TestApp app;
  app.StartMainLoop();
  app.readyCalls.WaitFor(3);  // at least two ticks ran while Init was blocked
  EXPECT_EQ(log().Count("state 'Init' is blocked, switching to Blocked state!"), 1);
  EXPECT_EQ(log().Count("Switching to app state"), 0);
  app.released.Add();
  app.running.WaitFor(3);
  app.Quit();
  EXPECT_EQ(log().Count("Switching to app state 'Init'"), 1);
  EXPECT_EQ(log().Count("Switching to app state 'Running'"), 1);  // staying makes no line
  EXPECT_EQ(log().Count("Switching to app state 'Cleanup'"), 1);
  EXPECT_EQ(log().Count("Switching to app state 'Destroy'"), 1);
  EXPECT_EQ(app.init.Get(), 1);
  EXPECT_EQ(app.cleanup.Get(), 1);
  EXPECT_EQ(app.destroy.Get(), 1);
  EXPECT_EQ(log().Count("<= App::StartMainLoopForWindowApp()"), 1);
}

TEST(App, QuitWhileBlockedSkipsInitAndCleanup) {
  TestApp app;
  app.StartMainLoop();
  app.readyCalls.WaitFor(2);
  app.Quit();
  EXPECT_EQ(app.init.Get(), 0);
  EXPECT_EQ(app.cleanup.Get(), 0);
  EXPECT_EQ(app.destroy.Get(), 1);
}

TEST(App, FailingClosureEndsTheLoopAndQuitStillReturns) {
  log().Clear();
  TestApp app;
  app.StartMainLoop();
  app.core()->Post([] { throw std::runtime_error("boom"); });
  app.Quit();
  EXPECT_EQ(log().Count("closure failed: boom"), 1);
  EXPECT_EQ(log().Count("<= App::StartMainLoopForWindowApp()"), 1);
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

}  // namespace
