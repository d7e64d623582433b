// The real previewer under X, driven as a user would with xdotool: the bundled photo job, its
// offset line, "Save And Apply", a failed save, the close question, a second start and a close
// during a stitch. One previewer per user at a time: these tests hold a CTest resource lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "previewer/commandline_parser.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

std::string Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  vlm_test::RunProgram(argv, &out);
  return out;
}

// The previewer as a child process; its standard output comes through a pipe.
class Previewer {
 public:
  Previewer(const std::string& home, const std::string& job, const std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> env = {"HOME=" + home, "DISPLAY=" + Screen::display(),
                                    "ASAN_OPTIONS=use_sigaltstack=0",
                                    std::string("LSAN_OPTIONS=suppressions=") + PROGRAM_LSAN_SUPP,
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {PREVIEWER_PROGRAM, job, output};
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
    std::istringstream in(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_), ""}));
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

// Geometry of a window: x, y, width, height.
std::vector<int> Geometry(const std::string& window) {
  const std::string out = Xdotool({"getwindowgeometry", "--shell", window});
  std::vector<int> g(4, 0);
  const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  for (int i = 0; i < 4; ++i) {
    const size_t at = out.find(std::string("\n") + keys[i]);
    const size_t start = at == std::string::npos ? out.find(keys[i]) : at + 1;
    if (start != std::string::npos) g[i] = std::atoi(out.c_str() + start + std::strlen(keys[i]));
  }
  return g;
}

void ClickAt(const std::string& window, int dx, int dyFromBottom) {
  const std::vector<int> g = Geometry(window);
  Xdotool({"mousemove", "--sync", std::to_string(g[0] + dx),
           std::to_string(g[1] + g[3] - dyFromBottom)});
  Xdotool({"click", "1"});
}

void ClickFromTop(const std::string& window, int dx, int dy) {
  const std::vector<int> g = Geometry(window);
  Xdotool({"mousemove", "--sync", std::to_string(g[0] + dx), std::to_string(g[1] + dy)});
  Xdotool({"click", "1"});
}

// "Save And Apply": the bottom of the right column (x 1053, 240 wide).
void PressSaveAndApply(const std::string& window) { ClickAt(window, 1053 + 120, 21); }

void CloseWindow(const std::string& window) {
  vlm_test::RunProgram({CLOSE_WINDOW_PROGRAM, window});
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Screen::display().empty()) << "no X server";
    home_ = dir_ / "home";
    vlm_test::RunProgram({"/bin/mkdir", "-p", home_});
    std::string job = ReadAll(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
    job = std::regex_replace(job, std::regex("@JOB_DIR@"),
                             std::string(VLM_SOURCE_DIR) + "/examples/previewer_job");
    job = std::regex_replace(job, std::regex("@OUT_DIR@"), dir_.path());
    job_ = dir_ / "job.xml";
    std::ofstream(job_) << job;
  }

  // A started previewer whose first preview is on screen; its main window in `window`.
  void StartAndShow(Previewer& p, std::string* window) {
    ASSERT_TRUE(p.waitForText("[[offset:", 120)) << p.output();
    ASSERT_TRUE(p.waitForText("onStitchFinished", 120));
    ASSERT_TRUE(p.waitWindows(1, 30));
    *window = p.windows().front();
  }

  vlm_test::TempDir dir_{"previewer_program"};
  std::string home_;
  std::string job_;
};

TEST_F(ProgramTest, SaveAndApplyWritesTheJobAndEndsWithStatusZero) {
  const std::string output = dir_ / "output.xml";
  Previewer p(home_, job_, output);
  std::string window;
  StartAndShow(p, &window);
  EXPECT_EQ(p.count("[[offset:"), 1);  // one stitch, one offset line
  PressSaveAndApply(window);
  EXPECT_EQ(p.waitExit(60), 0);
  EXPECT_EQ(p.count("[[offset:"), 1);

  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/xmllint", "--noout", output}), 0);
  // The host's document holds what changed, not a whole job: read it element by element.
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile(output.c_str()));
  const TiXmlElement* root = document.RootElement();
  ASSERT_NE(root, nullptr);
  StitchParam saved;
  ASSERT_NE(root->FirstChildElement("blend"), nullptr);
  ASSERT_NE(root->FirstChildElement("gyro"), nullptr);
  EXPECT_TRUE(saved.blend.read(root->FirstChildElement("blend")));
  // No gyro data in a photo job: the reader says so after reading the angle.
  saved.gyro.read(root->FirstChildElement("gyro"));
  EXPECT_EQ(saved.blend.captureTime, 0);
  EXPECT_DOUBLE_EQ(saved.gyro.diffQuatX, 0);
  EXPECT_DOUBLE_EQ(saved.gyro.diffQuatY, 0);
  EXPECT_DOUBLE_EQ(saved.gyro.diffQuatZ, 0);
  EXPECT_DOUBLE_EQ(saved.gyro.diffQuatW, 1);
  EXPECT_FALSE(saved.blend.panoOffset.empty());
}

TEST_F(ProgramTest, FailedSaveKeepsTheWindowOpen) {
  const std::string output = dir_ / "missing/output.xml";
  Previewer p(home_, job_, output);
  std::string window;
  StartAndShow(p, &window);
  PressSaveAndApply(window);
  // A critical box over the window; the window stays.
  ASSERT_TRUE(p.waitWindows(2, 30));
  std::vector<std::string> windows = p.windows();
  ASSERT_TRUE(p.running());
  CloseWindow(windows.back());
  ASSERT_TRUE(p.waitFor([&] { return p.windows().size() == 1; }, 30));
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(FileExists(output));
  // Nothing was edited: closing asks nothing and ends with status 0.
  CloseWindow(window);
  EXPECT_EQ(p.waitExit(60), 0);
  EXPECT_FALSE(FileExists(output));
}

TEST_F(ProgramTest, CloseQuestionAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // the focus starts on "Save and Quit"; "Quit" is next
    bool ends;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"save and quit", {"Return"}, true, true},
      {"quit", {"Tab", "space"}, true, false},
      {"cancel", {"Escape"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir_ / (std::to_string(&c - cases.data()) + ".xml");
    Previewer p(home_, job_, output);
    std::string window;
    StartAndShow(p, &window);
    // The brightness step button of the colour panel: an edit that asks at close.
    ClickFromTop(window, 1276, 150);
    CloseWindow(window);
    ASSERT_TRUE(p.waitWindows(2, 30));
    std::vector<std::string> args = {"key"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    Xdotool(args);
    if (c.ends) {
      EXPECT_EQ(p.waitExit(60), 0);
    } else {
      ASSERT_TRUE(p.waitFor([&] { return p.windows().size() == 1; }, 30));
      EXPECT_TRUE(p.running());
    }
    EXPECT_EQ(FileExists(output), c.saved);
  }
}

TEST_F(ProgramTest, SecondStartLeavesAtOnceAndTheFirstRuns) {
  const std::string output = dir_ / "output.xml";
  Previewer first(home_, job_, output);
  std::string window;
  StartAndShow(first, &window);
  Previewer second(home_, job_, dir_ / "second.xml");
  EXPECT_EQ(second.waitExit(30), 0);
  EXPECT_EQ(second.count("[[offset:"), 0);
  EXPECT_TRUE(second.windows().empty());
  EXPECT_TRUE(first.running());
  EXPECT_EQ(first.windows().size(), 1u);
  PressSaveAndApply(window);
  EXPECT_EQ(first.waitExit(60), 0);
  EXPECT_TRUE(FileExists(output));
  EXPECT_FALSE(FileExists(dir_ / "second.xml"));
}

TEST_F(ProgramTest, CloseDuringAStitchEndsWithinTheBound) {
  Previewer p(home_, job_, dir_ / "output.xml");
  ASSERT_TRUE(p.waitForText("onStitchStarted", 120)) << p.output();
  ASSERT_TRUE(p.waitWindows(1, 30));
  const auto start = Clock::now();
  CloseWindow(p.windows().front());
  // Ten seconds for the stitch, then the process leaves without it.
  EXPECT_EQ(p.waitExit(20), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
