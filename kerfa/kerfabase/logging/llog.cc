#include "logging/llog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vlm {

bool warn_error_to_stderr = true;
bool log_to_stderr = false;

STLog Log(1);

namespace {

const char* LevelLetter(int level) {
  static const char* const kLetters[] = {"V", "I", "W", "E"};
  return (level >= 0 && level <= 3) ? kLetters[level] : "?";
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

Configuration& Configuration::GetInstance() {
  static Configuration instance;
  return instance;
}

LLog& LLog::Instance() {
  static LLog instance;
  return instance;
}

LLog::~LLog() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

bool LLog::DupLogToFile(const std::string& path, bool append) {
  // A second call replaces the first file.
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  file_ = std::fopen(path.c_str(), append ? "a+" : "w+");
  if (file_ == nullptr) {
    std::fputs(" open log file err........\n", stderr);
    return true;
  }
  return false;
}

void LLog::Write(const LLogMessage& record) {
  const int level = record.Level();
  if (level < Configuration::GetInstance().minLevel) return;
  const std::string text = record.Text();
  const bool to_stderr = (warn_error_to_stderr && (level == LOG_LEVEL_W || level == LOG_LEVEL_E)) ||
                         log_to_stderr;
  FILE* console = to_stderr ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), console);
  if (!to_stderr) std::fflush(stdout);
  if (file_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
  }
}

LLogMessage::LLogMessage(const char* file, const char* /*function*/, int line, int level)
    : level_(level) {
  stream_ << GetHead(file, line);
}

LLogMessage::LLogMessage(const char* condition, const char* file, const char* /*function*/,
                         int line)
    : fatal_(true), level_(LOG_LEVEL_E) {
  stream_ << GetHead(file, line) << "[Check failed (" << condition << ") " << BaseName(file) << ":"
          << line << "]";
}

LLogMessage::~LLogMessage() {
  stream_ << "\n";
  LLog::Instance().Write(*this);
  if (fatal_) std::abort();
}

std::string LLogMessage::GetHead(const char* file, int line) const {
  const std::string place = StringPrintf("%s:%04d", BaseName(file), line);
  return StringPrintf("%s  %lu %lu %s %s:  ", GetTimeStr().c_str(),
                      static_cast<unsigned long>(GetPid()), static_cast<unsigned long>(GetTid()),
                      LevelLetter(level_), place.c_str());
}

std::ostream& WriteCStringOrNull(std::ostream& os, const char* text) {
  return os << (text ? text : "null");
}

uint64_t GetPid() { return static_cast<uint64_t>(::getpid()); }

uint64_t GetTid() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::string GetTimeStr() {
  using namespace std::chrono;
  return FormatTimeStr(
      time_point_cast<milliseconds>(system_clock::now()).time_since_epoch().count());
}

std::string FormatTimeStr(int64_t epoch_ms) {
  const std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%m-%d %T", &local);
  return StringPrintf("[%s.%03d]", buf, static_cast<int>(epoch_ms % 1000));
}

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char space[1024];
  va_list copy;
  va_copy(copy, ap);
  const int len = std::vsnprintf(space, sizeof(space), format, copy);
  va_end(copy);
  if (len < 0) return;
  if (len < static_cast<int>(sizeof(space))) {
    dst->append(space, static_cast<size_t>(len));
    return;
  }
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
  if (buf == nullptr) return;
  va_copy(copy, ap);
  const int len2 = std::vsnprintf(buf, static_cast<size_t>(len) + 1, format, copy);
  va_end(copy);
  if (len2 >= 0 && len2 <= len) dst->append(buf, static_cast<size_t>(len2));
  std::free(buf);
}

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list ap;
  va_start(ap, format);
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

void STLog::output(const char* tag, const char* level, const char* text) {
  char buf[1024] = {0};
  int len = std::snprintf(buf, sizeof(buf), "%s  %lu %lu %s %s:  %s\n", GetTimeStr().c_str(),
                          static_cast<unsigned long>(GetPid()),
                          static_cast<unsigned long>(GetTid()), level, tag, text);
  if (len < 0) return;
  if (len > static_cast<int>(sizeof(buf)) - 1) len = static_cast<int>(sizeof(buf)) - 1;
  int fd = fd_;
  if (fd == 1 && warn_error_to_stderr && (level[0] == 'E' || level[0] == 'W')) fd = 2;
  const ssize_t written = ::write(fd, buf, static_cast<size_t>(len));
  if (written < len) {
    std::fprintf(stderr, "log write not complete, %d/%d(%s)\n", static_cast<int>(written), len,
                 std::strerror(errno));
  }
}

void STLog::w(const char* tag, const char* format, ...) {
  char buf[1024] = {0};
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  output(tag ? tag : "vlm", "W", buf);
}

}  // namespace vlm
