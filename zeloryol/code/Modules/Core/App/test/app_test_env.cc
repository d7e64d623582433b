#include "app_test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "Core/private/qt/PlatformSetup.h"
#include "vlm_test/qt_sanitizer_defaults.h"

namespace app_test {

void Lines::VPrint(int level, const char* fmt, va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, args);
  std::lock_guard<std::mutex> lock(mutex);
  lines.push_back({level, buf});
}

int Lines::Count(const std::string& part, int level) {
  std::lock_guard<std::mutex> lock(mutex);
  int n = 0;
  for (const auto& l : lines) {
    n += l.second.find(part) != std::string::npos && (level == 0 || l.first == level);
  }
  return n;
}

void Lines::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  lines.clear();
}

namespace {
Lines* lines = nullptr;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // llvmpipe's rasteriser threads hand work over through futexes the sanitizer cannot see;
    // with none, Mesa draws on the calling thread and only our own hand-overs remain.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
    lines = new Lines;
    Oryol::Log::AddLogger(Oryol::Ptr<Oryol::Logger>(lines));
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "oryol_app_test";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(app);
  }
  // Lives until the process ends: the pool's surfaces belong to it.
  QApplication* app = nullptr;
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

Lines& Log() { return *lines; }

void Counter::Add() {
  {
    std::lock_guard<std::mutex> lock(m);
    n++;
  }
  cv.notify_all();
}

int Counter::Get() {
  std::lock_guard<std::mutex> lock(m);
  return n;
}

void Counter::WaitFor(int value) {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return n >= value; });
}

bool ProcessEventsUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The render thread posts at 60 Hz; yield the core between polls instead of spinning.
    QThread::msleep(1);
  }
  return true;
}

QOpenGLContext* ViewContext() {
  static QOpenGLContext* context = [] {
    auto* c = new QOpenGLContext;
    c->create();
    return c;
  }();
  return context;
}

}  // namespace app_test
