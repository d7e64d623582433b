/*
 * Sends log lines and assertion reports to the registered loggers, or to standard output while
 * there are none, and implements raw allocation and the destruction of counted objects. Output
 * goes through one shared state whose mutex is held until every logger has been called, so
 * concurrent lines do not mix. That mutex is not recursive, so a logger must not log from its own
 * callbacks.
 */
#include "Core/Log.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Core/Memory.h"

namespace Oryol {
namespace {

// Created on first use and never destroyed, so logging works in static constructors and
// destructors of any order.
struct LogState {
  std::mutex mutex;
  std::vector<Ptr<Logger>> loggers;
  int threshold = Log::Level::Dbg;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

}  // namespace

void RefCounted::destroy() {
  // The allocation starts at the most derived object.
  void* block = dynamic_cast<void*>(this);
  // The destructor is virtual, so the whole derived object is torn down. The block had to be found
  // before this, while the dynamic type still existed.
  this->~RefCounted();
  Memory::Free(block);
}

// Never returns null, because a failed allocation aborts. A zero or negative size still gets one
// byte.
void* Memory::Alloc(int numBytes) {
  void* p = std::malloc(numBytes > 0 ? static_cast<size_t>(numBytes) : 1);
  if (p == nullptr) std::abort();
  return p;
}

void Memory::Free(void* p) { std::free(p); }

void Memory::Copy(const void* src, void* dst, int numBytes) {
  if (numBytes > 0) std::memcpy(dst, src, static_cast<size_t>(numBytes));
}

void Log::AddLogger(const Ptr<Logger>& logger) {
  if (!logger) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loggers.push_back(logger);
}

void Log::vprint(int level, const char* fmt, va_list args) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.loggers.empty()) {
    std::vprintf(fmt, args);
    std::fflush(nullptr);
    return;
  }
  for (const Ptr<Logger>& logger : s.loggers) {
    Ptr<Logger> held = logger;
    va_list copy;
    // Each logger needs its own copy, since reading a va_list uses it up.
    va_copy(copy, args);
    held->VPrint(level, fmt, copy);
    va_end(copy);
  }
}

// The level is checked before the arguments are read. The default threshold of 4 lets all three
// levels through.
#define ORYOL_LOG_LEVEL(name, level)     \
  void Log::name(const char* fmt, ...) { \
    if (State().threshold < level) return; \
    va_list args;                        \
    va_start(args, fmt);                 \
    vprint(level, fmt, args);            \
    va_end(args);                        \
  }
ORYOL_LOG_LEVEL(Info, Log::Level::Info)
ORYOL_LOG_LEVEL(Warn, Log::Level::Warn)
ORYOL_LOG_LEVEL(Error, Log::Level::Error)
#undef ORYOL_LOG_LEVEL

void Log::AssertMsg(const char* cond, const char* msg, const char* file, int line,
                    const char* func) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.loggers.empty()) {
    // One buffer shared by all threads, guarded by the mutex held here.
    static char callstack[4096];
    StackTrace::Dump(callstack, sizeof(callstack));
    std::printf("\n\n*** ORYOL ASSERT: %s\n  msg=%s\n  file=%s\n  line=%d\n  func=%s\n  callstack:\n%s\n",
                cond, msg ? msg : "none", file, line, func, callstack);
    std::fflush(stdout);
    return;
  }
  for (const Ptr<Logger>& logger : s.loggers) {
    Ptr<Logger> held = logger;
    held->AssertMsg(cond, msg, file, line, func);
  }
}

void Logger::VPrint(int, const char*, va_list) {}
void Logger::AssertMsg(const char*, const char*, const char*, int, const char*) {}

// Joins the symbol lines until the buffer is full, keeping one byte for the zero. With size 10, a
// first line of 8 characters and its line feed fill 9 bytes and end the loop; a longer line is cut
// at 9 and gets no line feed.
void StackTrace::Dump(char* buf, int size) {
  if (buf == nullptr || size <= 0) return;
  buf[0] = 0;
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** lines = backtrace_symbols(frames, n);
  if (lines == nullptr) return;
  int used = 0;
  for (int i = 0; i < n && used < size - 1; i++) {
    const int len = static_cast<int>(std::strlen(lines[i]));
    const int room = size - 1 - used;
    const int take = len < room ? len : room;
    std::memcpy(buf + used, lines[i], static_cast<size_t>(take));
    used += take;
    if (used < size - 1) buf[used++] = '\n';
  }
  buf[used] = 0;
  // backtrace_symbols returns a single block for all the lines, so one free releases them.
  std::free(lines);
}

namespace _priv {
void assertFailed(const char* cond, const char* msg, const char* file, int line,
                  const char* func) {
  Log::AssertMsg(cond, msg, file, line, func);
  std::abort();
}
}  // namespace _priv

}  // namespace Oryol
