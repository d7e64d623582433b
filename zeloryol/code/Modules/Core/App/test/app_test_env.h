// Shared pieces of the application tests: one Qt widget application for the whole program
// (with the engine's platform set-up around it), a recording logger, counters to wait on, and
// a way to wait for the render thread while the GUI thread keeps handling Qt events.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Log.h"

class QOpenGLContext;

namespace app_test {

class Lines : public Oryol::Logger {
 public:
  void VPrint(int level, const char* fmt, va_list args) override;
  // Lines holding the text (at the level, 0: any).
  int Count(const std::string& part, int level = 0);
  void Clear();

 private:
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};
Lines& Log();

// Counts up under a mutex; waiters block until a value is reached.
class Counter {
 public:
  void Add();
  int Get();
  void WaitFor(int value);

 private:
  std::mutex m;
  std::condition_variable cv;
  int n = 0;
};

// Handles Qt events on the calling (GUI) thread until the predicate holds; false after 20 s.
bool ProcessEventsUntil(const std::function<bool()>& done);

// A created context on the GUI thread, standing for a widget's view context.
QOpenGLContext* ViewContext();

}  // namespace app_test
