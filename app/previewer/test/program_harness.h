// Running the real previewer under X as a user would: an X server wide enough for the window,
// the program as a child process with its standard output through a pipe, xdotool for the
// mouse and keys, and a window-manager close for a server without a window manager.
// Tests that use it hold the CTest resource lock "previewer_instance" (one previewer per user).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace previewer_program {

using Clock = std::chrono::steady_clock;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  vlm_test::RunProgram(argv, &out);
  return out;
}

// An X server at least 1920 x 1080: the shared one when it is wide enough, else one of ours.
class Screen {
 public:
  static const std::string& display() {
    static Screen screen;
    return screen.display_;
  }

 private:
  Screen() {
    const char* shared = std::getenv("DISPLAY");
    if (shared != nullptr && *shared != '\0' && WideEnough()) {
      display_ = shared;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0",
                                     "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // It ends with the test process (which may leave through _exit) and its output must not
    // hold the test's output pipe open.
    xvfb_ = fork();
    if (xvfb_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      close(fds[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (xvfb_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~Screen() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  static bool WideEnough() {
    std::string out;
    if (vlm_test::RunProgram({"/usr/bin/xdotool", "getdisplaygeometry"}, &out) != 0) return false;
    int width = 0, height = 0;
    if (std::sscanf(out.c_str(), "%d %d", &width, &height) != 2) return false;
    return width >= 1920 && height >= 1080;
  }

  std::string display_;
  pid_t xvfb_ = -1;
};

// AddressSanitizer's options for the previewer under test. intercept_tls_get_addr=0: the leak
// check at exit otherwise reads LeakSanitizer's record of dynamic TLS blocks, which goes stale
// under PoCL's threads, and faults ("Tracer caught signal 11") after the run went well.
inline constexpr char kChildAsanOptions[] =
    "ASAN_OPTIONS=use_sigaltstack=0:intercept_tls_get_addr=0";

// The previewer as a child process; its standard output comes through a pipe, its standard
// error goes to `home`/stderr.txt. `extraEnv` adds "NAME=value" entries (an "ASAN_OPTIONS=" one
// replaces the default); `launcher` runs the program (as "prlimit ... --").
class Previewer {
 public:
  Previewer(const std::string& program, const std::string& home, const std::string& job,
            const std::string& output, const std::vector<std::string>& extraEnv = {},
            const std::string& lsanSuppressions = "",
            const std::vector<std::string>& launcher = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> env = {"HOME=" + home, "DISPLAY=" + Screen::display(),
                                    "PATH=/usr/bin:/bin"};
    if (std::none_of(extraEnv.begin(), extraEnv.end(),
                     [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; })) {
      env.push_back(kChildAsanOptions);
    }
    if (!lsanSuppressions.empty()) env.push_back("LSAN_OPTIONS=suppressions=" + lsanSuppressions);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launcher;
    args.insert(args.end(), {program, job, output});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (home + "/stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Previewer() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Previewer(const Previewer&) = delete;
  Previewer& operator=(const Previewer&) = delete;

  // Reads output until `done` holds or the time is up.
  bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, std::min(left, 100)) > 0) drain();
      if (!running() && !done()) {
        drain();
        return done();
      }
    }
    return true;
  }
  bool waitForText(const std::string& text, int seconds) {
    return waitFor([&] { return output_.find(text) != std::string::npos; }, seconds);
  }
  // Waits until `text` is in the output `n` times.
  bool waitForCount(const std::string& text, int n, int seconds) {
    return waitFor([&] { return count(text) >= n; }, seconds);
  }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
    return n;
  }
  // The exit status, or -1 when it did not end in time.
  int waitExit(int seconds) {
    waitFor([&] { return !running(); }, seconds);
    if (status_ == kRunning) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  bool running() {
    if (status_ != kRunning) return false;
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_ == kRunning;
  }
  // The visible top-level windows of the process, oldest first (a search by pid also names
  // the root window, which no process owns).
  std::vector<std::string> windows() {
    // A search that meets a window another client is destroying stops with an X error: ask
    // again.
    std::string found;
    for (int attempt = 0; attempt < 10; ++attempt) {
      found = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_), ""});
      if (found.find("X Error") == std::string::npos) break;
    }
    std::istringstream in(found);
    std::vector<std::string> ids;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      std::string owner = Xdotool({"getwindowpid", line});
      while (!owner.empty() && std::isspace(static_cast<unsigned char>(owner.back()))) owner.pop_back();
      if (owner == std::to_string(pid_)) ids.push_back(line);
    }
    return ids;
  }
  // Waits for `n` visible windows (the main window, then a box over it).
  bool waitWindows(size_t n, int seconds) {
    return waitFor([&] { return windows().size() >= n; }, seconds);
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  static constexpr int kRunning = -1;
  void drain() {
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof(buffer))) > 0;) output_.append(buffer, n);
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = kRunning;
  std::string output_;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Rect Geometry(const std::string& window) {
  const std::string out = Xdotool({"getwindowgeometry", "--shell", window});
  int g[4] = {0, 0, 0, 0};
  const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  for (int i = 0; i < 4; ++i) {
    const size_t at = out.find(std::string("\n") + keys[i]);
    const size_t start = at == std::string::npos ? out.find(keys[i]) : at + 1;
    if (start != std::string::npos) g[i] = std::atoi(out.c_str() + start + std::strlen(keys[i]));
  }
  return {g[0], g[1], g[2], g[3]};
}

inline void ClickAt(int x, int y) {
  Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  Xdotool({"click", "1"});
}

// "Save And Apply": the bottom of the right column (x 1053, 240 wide).
inline void PressSaveAndApply(const std::string& window) {
  const Rect g = Geometry(window);
  ClickAt(g.x + 1053 + 120, g.y + g.height - 21);
}

// The bundled six-lens rig: one fisheye of 512 x 512 every 60 degrees.
inline std::string SampleOffset() {
  const std::string job = ReadAll(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
  const size_t begin = job.find("<pano>") + 6;
  return job.substr(begin, job.find("</pano>") - begin);
}

inline std::string Files(const std::vector<std::string>& paths) {
  std::string xml;
  for (const std::string& p : paths) xml += "<file src=\"" + p + "\"/>";
  return xml;
}

// A job of `input` over the bundled rig's offset, without optical flow.
inline std::string Job(const std::string& input, const std::string& dst, int width = 800) {
  return "<stitchParam>" + input + "<blend useOpticalFlow=\"0\"><offset><pano>" + SampleOffset() +
         "</pano></offset></blend><output dst=\"" + dst + "\" width=\"" + std::to_string(width) +
         "\" height=\"400\"/></stitchParam>";
}

}  // namespace previewer_program
