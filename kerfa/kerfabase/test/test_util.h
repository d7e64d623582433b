// Fixtures shared by the kerfabase tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include "vlm_test/test_support.h"

namespace kerfa_test {

using TempDir = vlm_test::TempDir;

inline void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int CountEntries(const char* dirPath) {
  int n = 0;
  if (DIR* dir = opendir(dirPath)) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

// Live threads of this process (each test runs in a process of its own).
inline int ThreadCount() { return CountEntries("/proc/self/task"); }

inline int OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }

// The scheduler state letter of one of our threads ('S' while it sleeps in a wait).
inline char ThreadState(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Polls an observable condition that no latch can show (thread exits, blocked threads).
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The count before a test starts threads of its own: ThreadSanitizer starts a helper thread
// with the first thread of the process, so one thread is made and joined first; a joined
// thread can stay listed for a moment, so the count is taken once it has gone.
inline int BaselineThreadCount() {
  long tid = 0;
  std::thread([&tid] { tid = static_cast<long>(syscall(SYS_gettid)); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  Eventually([&] { return access(entry.c_str(), F_OK) != 0; });
  return ThreadCount();
}

// True once thread `tid` sleeps in the kernel: for a thread whose only blocking call is the
// one under test, that call is waiting.
inline bool WaitUntilBlocked(long tid) {
  return Eventually([tid] { return ThreadState(tid) == 'S'; });
}

// A one-shot gate: tasks wait on it until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

}  // namespace kerfa_test
