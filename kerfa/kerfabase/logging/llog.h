// The logging facility every piece of our code writes to.
//
//   LLOG(I) << "opened " << path;          // a record at level I
//   LLOG_IF_ON(V) << expensive();          // builds nothing below the configured threshold
//   LCHECK(ptr != nullptr) << "context";   // logs "[Check failed (...)]" and aborts
//   LCHECK_NE(output, nullptr);            // also prints both values
//
// Records of levels V and I go to standard output, W and E to standard error, and every record
// is copied to the log file once the application has opened one with LLog::DupLogToFile.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace vlm {

enum LogLevel : int {
  LOG_LEVEL_V = 0,
  LOG_LEVEL_I = 1,
  LOG_LEVEL_W = 2,
  LOG_LEVEL_E = 3,
};

// Fixed for the life of the process; nothing in the system changes them.
extern bool warn_error_to_stderr;  // true: levels W and E go to standard error
extern bool log_to_stderr;         // true: every level goes to standard error

struct Configuration {
  int minLevel = 0;  // records below this level are dropped
  static Configuration& GetInstance();
};

class LLogMessage;

// The process-wide sink: the console streams and the optional duplicate log file.
class LLog {
 public:
  static LLog& Instance();

  // Opens the duplicate log file ("a+" when append, "w+" otherwise). Returns true when the
  // open FAILED and false when the file is open; the start-up code ignores the result.
  bool DupLogToFile(const std::string& path, bool append);

  void Write(const LLogMessage& record);

  ~LLog();
  LLog(const LLog&) = delete;
  LLog& operator=(const LLog&) = delete;

 private:
  LLog() = default;
  FILE* file_ = nullptr;
};

// One log record; written by its destructor.
class LLogMessage {
 public:
  LLogMessage(const char* file, const char* function, int line, int level);
  // A failed check: level E, and the process aborts once the record is written.
  LLogMessage(const char* condition, const char* file, const char* function, int line);
  ~LLogMessage();

  LLogMessage(const LLogMessage&) = delete;
  LLogMessage& operator=(const LLogMessage&) = delete;

  std::ostream& stream() { return stream_; }
  std::string Text() const { return stream_.str(); }
  int Level() const { return level_; }
  bool Fatal() const { return fatal_; }

  std::string GetHead(const char* file, int line) const;

 private:
  std::ostringstream stream_;
  bool fatal_ = false;
  int level_ = 0;
};

uint64_t GetPid();
uint64_t GetTid();  // system-wide id of the calling thread
std::string GetTimeStr();
// The bracketed local time of `epoch_ms` milliseconds since the epoch, as GetTimeStr shows it.
std::string FormatTimeStr(int64_t epoch_ms);

// Writes `text`, or the word "null" for a null pointer (an exception's what() may be one).
std::ostream& WriteCStringOrNull(std::ostream& os, const char* text);

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// printf-style lines straight to a file descriptor; never copied to the log file.
class STLog {
 public:
  explicit STLog(int fd) : fd_(fd) {}
  void output(const char* tag, const char* level, const char* text);
  void w(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  int fd_;
};
extern STLog Log;  // writes to standard output (W and E lines to standard error)

namespace log_detail {

// Lets the ?: of the macros swallow a stream expression.
struct Voidify {
  void operator&(std::ostream&) {}
};

// Values printed by the comparison checks; null pointers print as "null".
template <typename T>
void PrintCheckValue(std::ostream& os, const T& v) {
  os << v;
}
template <typename T>
void PrintCheckValue(std::ostream& os, T* v) {
  if (v == nullptr) {
    os << "null";
  } else {
    os << static_cast<const void*>(v);
  }
}
inline void PrintCheckValue(std::ostream& os, std::nullptr_t) { os << "null"; }

template <typename A, typename B>
struct CheckValues {
  A lhs;
  B rhs;
};
template <typename A, typename B>
CheckValues<A, B> MakeCheckValues(const A& a, const B& b) {
  return CheckValues<A, B>{a, b};
}
template <typename A, typename B>
std::string CheckOpText(const A& a, const B& b) {
  std::ostringstream os;
  os << " (";
  PrintCheckValue(os, a);
  os << " , ";
  PrintCheckValue(os, b);
  os << ")";
  return os.str();
}

}  // namespace log_detail
}  // namespace vlm

#define LLOG(lvl) ::vlm::LLogMessage(__FILE__, __func__, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

#define LLOG_IF_ON(lvl)                                                   \
  (::vlm::LOG_LEVEL_##lvl < ::vlm::Configuration::GetInstance().minLevel) \
      ? (void)0                                                           \
      : ::vlm::log_detail::Voidify() & LLOG(lvl)

#define LCHECK(cond)                        \
  (cond) ? (void)0                          \
         : ::vlm::log_detail::Voidify() &   \
               ::vlm::LLogMessage(#cond, __FILE__, __func__, __LINE__).stream()

// A comparison check whose condition reads as `text`; both values follow as " (a , b)".
// The loop body runs at most once: the record aborts the process.
#define LCHECK_OP_TEXT(text, x, y, op)                                                 \
  for (auto vlm_check_values_ = ::vlm::log_detail::MakeCheckValues((x), (y));          \
       !(vlm_check_values_.lhs op vlm_check_values_.rhs);)                             \
  ::vlm::LLogMessage(text, __FILE__, __func__, __LINE__).stream()                      \
      << ::vlm::log_detail::CheckOpText(vlm_check_values_.lhs, vlm_check_values_.rhs)

#define LCHECK_OP(a, b, op) LCHECK_OP_TEXT("CHECK_OP(" #a " , " #b ", " #op ")", a, b, op)
#define LCHECK_EQ(a, b) LCHECK_OP_TEXT("CHECK_EQ(" #a " , " #b ")", a, b, ==)
#define LCHECK_NE(a, b) LCHECK_OP_TEXT("CHECK_NE(" #a " , " #b ")", a, b, !=)
#define LCHECK_LT(a, b) LCHECK_OP_TEXT("CHECK_LT(" #a " , " #b ")", a, b, <)
#define LCHECK_LE(a, b) LCHECK_OP_TEXT("CHECK_LE(" #a " , " #b ")", a, b, <=)
#define LCHECK_GT(a, b) LCHECK_OP_TEXT("CHECK_GT(" #a " , " #b ")", a, b, >)
#define LCHECK_GE(a, b) LCHECK_OP_TEXT("CHECK_GE(" #a " , " #b ")", a, b, >=)
