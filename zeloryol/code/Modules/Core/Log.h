// The engine's process-wide log: printf-style lines at three levels and assertion reports, to
// every registered Logger, or to standard output while none is registered.
#pragma once

#include <cstdarg>

#include "Core/Assertion.h"
#include "Core/Ptr.h"
#include "Core/RefCounted.h"

namespace Oryol {

class Logger;

class Log {
 public:
  struct Level {
    enum Code {
      Error = 1,
      Warn = 2,
      Info = 3,
      Dbg = 4,  // only the threshold and the loggers' level mappings see it
    };
  };

  // An empty pointer is ignored. Loggers are never removed.
  static void AddLogger(const Ptr<Logger>& logger);

  static void Info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void vprint(int level, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  // msg may be null.
  static void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                        const char* func);
};

class Logger : public RefCounted {
 public:
  virtual void VPrint(int level, const char* fmt, va_list args);
  virtual void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                         const char* func);
};

class StackTrace {
 public:
  // Up to 64 frames, one symbol line each with a line feed; never more than size - 1
  // characters, always terminated.
  static void Dump(char* buf, int size);
};

}  // namespace Oryol

// A programming error found by a helper: one Error line, then the process ends.
#define o_error(...)                  \
  do {                                \
    ::Oryol::Log::Error(__VA_ARGS__); \
    ::std::abort();                   \
  } while (false)
