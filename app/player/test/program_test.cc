// The real player under the test command's X server, driven through its standard input like
// the host drives it; its window is read back with ImageMagick's `import` and the helper
// program (titles, closing with WM_DELETE_WINDOW). Clip a is red for 2 s then green for 2 s,
// clip b blue.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "container_test_clips.h"
#include "vlm_test/test_support.h"

namespace {

const char* const kPlayer = PLAYER_PROGRAM;
const char* const kHelper = X11_WINDOW_TOOL;
constexpr auto kTimeout = std::chrono::seconds(40);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The player as a child with a pipe on its standard input and its output in a file.
class Player {
 public:
  Player(const vlm_test::TempDir& dir, const std::vector<std::string>& args,
         const std::vector<std::string>& env = {})
      : log_(dir / ("player_" + std::to_string(++count_) + ".out")) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string home = dir.path();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("HOME", home.c_str(), 1);
      setenv("ALSOFT_DRIVERS", "null", 1);
      // No leak check: Mesa's GL driver, unloaded with the display before the check runs,
      // leaves blocks whose stacks then name no module or whichever library was mapped into
      // its place, so no suppression file can name them (and full stacks make the process
      // too slow to close). Every other sanitizer check stays on.
      setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0", 1);
      setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" VLM_UBSAN_SUPP, 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv = {const_cast<char*>(kPlayer)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kPlayer, argv.data());
      _exit(127);
    }
    close(fds[0]);
    stdin_ = fds[1];
  }
  ~Player() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  struct Window {
    std::string id;
    int width = 0;
    int height = 0;
    std::string title;
  };
  // The largest window of the process, when it has one.
  bool MainWindow(Window* found) {
    std::string out;
    if (vlm_test::RunProgram({kHelper, "list", std::to_string(pid_)}, &out) != 0) return false;
    std::istringstream lines(out);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      Window w;
      fields >> w.id >> w.width >> w.height;
      std::getline(fields, w.title);
      if (!w.title.empty() && w.title[0] == ' ') w.title.erase(0, 1);
      if (!any || w.width * w.height > found->width * found->height) *found = w;
      any = true;
    }
    return any;
  }

  // The colour in the middle of the render view: 'r', 'g', 'b', or '?'.
  char ViewColour(const vlm_test::TempDir& dir) {
    Window w;
    if (!MainWindow(&w)) return '?';
    const std::string png = dir / "shot.png";
    if (vlm_test::RunProgram({"/usr/bin/import", "-window", w.id, png}) != 0) return '?';
    QImage image(QString::fromStdString(png));
    if (image.isNull()) return '?';
    // The control bar takes the bottom 40 px.
    const QColor c = image.pixelColor(image.width() / 2, (image.height() - 40) / 2);
    if (c.red() > 150 && c.green() < 90 && c.blue() < 90) return 'r';
    if (c.green() > 90 && c.red() < 80 && c.blue() < 80) return 'g';
    if (c.blue() > 150 && c.red() < 90 && c.green() < 90) return 'b';
    return '?';
  }

  // Polls until the title ends with `suffix` and the view shows `colour`.
  bool WaitShowing(const vlm_test::TempDir& dir, const std::string& suffix, char colour) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline && Running()) {
      Window w;
      if (MainWindow(&w) && w.title.size() >= suffix.size() &&
          w.title.compare(w.title.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          ViewColour(dir) == colour) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool WaitWindow() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    Window w;
    while (std::chrono::steady_clock::now() < deadline && Running()) {
      if (MainWindow(&w)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // While the player sets up, its window may be unmapped for a moment (Qt makes the native
  // window again): a close that finds no window then tries again, as a user would.
  bool Close() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (true) {
      const int status = vlm_test::RunProgram({kHelper, "close", std::to_string(pid_)});
      if (status == 0) return true;
      if (status != 1 || !Running() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  // The exit status, or -1 when the player did not end in time.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exited_ ? status_ : -1;
  }

  std::string Output() const { return ReadFile(log_); }

 private:
  static int count_;
  std::string log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
  int status_ = -1;
};
int Player::count_ = 0;

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vlm_test::TempDir("player_program");
    ASSERT_TRUE(container_test::MakeClip(A(), {"red", "green"}, {2, 2}, true, 320, 240));
    ASSERT_TRUE(container_test::MakeClip(B(), {"blue"}, {3}, true, 320, 240));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string A() { return *dir_ / "a.mp4"; }
  static std::string B() { return *dir_ / "b.mp4"; }
  static std::string Line(const std::string& url, long long time) {
    return "{\"urls\":[\"" + url + "\"],\"time\":" + std::to_string(time) + "}\n";
  }
  static void ExpectCleanEnd(Player& p) {
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    const std::string out = p.Output();
    EXPECT_EQ(out.find("Check failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("MUST release"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
  }

  static vlm_test::TempDir* dir_;
};
vlm_test::TempDir* ProgramTest::dir_ = nullptr;

TEST_F(ProgramTest, PlaysTheHostsPlaylists) {
  Player p(*dir_, {A(), "en"});
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
  ASSERT_TRUE(p.Send(Line(B(), 1000)));
  ASSERT_TRUE(p.WaitShowing(*dir_, "b.mp4", 'b')) << p.Output();
  ASSERT_TRUE(p.Send(Line(A(), 2000)));
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'g')) << p.Output();

  // Lines the host should never send leave the player playing.
  const std::string hostile[] = {
      std::string(2 << 20, 'x') + "\n",
      "{\"urls\":[\"\xff\xfe.mp4\"],\"time\":0}\n",
      std::string("{\"urls\":[\"a\0b.mp4\"],\"time\":0}\n", 30),
      std::string(100000, '[') + "\n",
      "{\"urls\":[],\"time\":0}\n",
      "not json\n",
  };
  for (const std::string& line : hostile) ASSERT_TRUE(p.Send(line));
  ASSERT_TRUE(p.Send(Line(B(), 0)));
  ASSERT_TRUE(p.WaitShowing(*dir_, "b.mp4", 'b')) << p.Output();
  ASSERT_TRUE(p.Close());
  ExpectCleanEnd(p);
}

TEST_F(ProgramTest, PlaybackMovesOnFromTheFirstFrame) {
  Player p(*dir_, {A(), "en"});
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
  // Clip a turns green at 2 s without any seek.
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'g')) << p.Output();
  ASSERT_TRUE(p.Close());
  ExpectCleanEnd(p);
}

TEST_F(ProgramTest, ANonAsciiNamePlaysUnderTheCLocale) {
  const std::string name = *dir_ / "blå_クリップ.mp4";
  ASSERT_TRUE(container_test::MakeClip(name, {"blue"}, {2}, false, 320, 240));
  Player p(*dir_, {A(), "en"}, {"LC_ALL=C"});
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
  ASSERT_TRUE(p.Send(Line(name, 0)));
  ASSERT_TRUE(p.WaitShowing(*dir_, "blå_クリップ.mp4", 'b')) << p.Output();
  ASSERT_TRUE(p.Close());
  ExpectCleanEnd(p);
}

TEST_F(ProgramTest, APlaylistSentDuringARebuildPlaysAfterIt) {
  Player p(*dir_, {A(), "en"});
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
  // Both in one write: the second arrives while the first rebuild runs.
  ASSERT_TRUE(p.Send(Line(B(), 0) + Line(A(), 2000)));
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'g')) << p.Output();
  ASSERT_TRUE(p.Close()) << p.Output();
  ExpectCleanEnd(p);
}

TEST_F(ProgramTest, ClosingAtAnyStageEndsCleanly) {
  struct Case {
    const char* name;
    bool waitPlaying;
    bool rebuild;
  };
  for (const Case& c : {Case{"during the set-up", false, false},
                        Case{"during a rebuild", true, true},
                        Case{"during playback", true, false}}) {
    SCOPED_TRACE(c.name);
    Player p(*dir_, {A(), "en"});
    if (c.waitPlaying) {
      ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
    } else {
      ASSERT_TRUE(p.WaitWindow()) << p.Output();
    }
    if (c.rebuild) {
      ASSERT_TRUE(p.Send(Line(B(), 0) + Line(A(), 0)));
    }
    ASSERT_TRUE(p.Close()) << p.Output();
    ExpectCleanEnd(p);
  }
}

TEST_F(ProgramTest, ASecondStartLeavesTheFirstPlaying) {
  Player first(*dir_, {A(), "en"});
  ASSERT_TRUE(first.WaitShowing(*dir_, "a.mp4", 'r')) << first.Output();
  Player second(*dir_, {B(), "en"});
  EXPECT_EQ(second.Wait(), 0) << second.Output();
  EXPECT_TRUE(first.Running());
  Player::Window w;
  ASSERT_TRUE(first.MainWindow(&w));
  EXPECT_NE(w.title.find("a.mp4"), std::string::npos) << w.title;
  ASSERT_TRUE(first.Close());
  ExpectCleanEnd(first);
}

// The regular files of `folder` (not the players' own output) with a hash of their bytes.
std::map<std::string, size_t> HostFiles(const std::string& folder) {
  std::map<std::string, size_t> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.rfind("player_", 0) == 0 || name == "shot.png") continue;
    files[name] = std::hash<std::string>()(ReadFile(e.path().string()));
  }
  return files;
}

TEST_F(ProgramTest, CarelessMediaGiveABoxNamingTheCause) {
  const std::string cut = *dir_ / "cut.mp4";
  const std::string bytes = ReadFile(A());
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 5);
  std::ofstream(*dir_ / "empty.mp4");
  std::ofstream(*dir_ / "text.mp4") << "this is not a video\n";
  const std::map<std::string, size_t> before = HostFiles(dir_->path());
  const std::string kInvalidData = "Invalid data found when processing input (" +
                                   std::to_string(AVERROR_INVALIDDATA) + ").";
  const struct {
    const char* name;
    std::string url;
    std::string text;  // FFmpeg's text for the code, followed by the code
  } cases[] = {
      {"missing", *dir_ / "missing.mp4", "No such file or directory (-2)."},
      {"zero bytes", *dir_ / "empty.mp4", kInvalidData},
      {"text", *dir_ / "text.mp4", kInvalidData},
      // The clip's index is at its end: what is left is unreadable.
      {"truncated", cut, kInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    Player p(*dir_, {c.url, "en"});
    ASSERT_TRUE(p.WaitWindow()) << p.Output();
    const std::string shown = std::string("Failed to initialize player: ") + c.text;
    const auto deadline = start + std::chrono::seconds(30);
    while (p.Output().find(shown) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(p.Output().find(shown), std::string::npos) << p.Output();
    // The text is logged just before the box opens: close until the box and the window are gone.
    while (p.Running() && std::chrono::steady_clock::now() < deadline) {
      p.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ExpectCleanEnd(p);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(HostFiles(dir_->path()), before) << "host files changed or a stray file was left";
  }
}

TEST_F(ProgramTest, APlaylistOfTheWrongShapeIsRefusedAndPlayingGoesOn) {
  Player p(*dir_, {A(), "en"});
  ASSERT_TRUE(p.WaitShowing(*dir_, "a.mp4", 'r')) << p.Output();
  ASSERT_TRUE(p.Send("{\"urls\":{\"0\":\"" + B() + "\"},\"time\":0}\n"));
  ASSERT_TRUE(p.Send("{\"urls\":\"" + B() + "\",\"time\":0}\n"));
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (p.Output().find("is string, not an array") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string out = p.Output();
  EXPECT_NE(out.find("parse json error: \"urls\" is object, not an array"), std::string::npos) << out;
  EXPECT_NE(out.find("parse json error: \"urls\" is string, not an array"), std::string::npos) << out;
  Player::Window w;
  ASSERT_TRUE(p.MainWindow(&w));
  EXPECT_NE(w.title.find("a.mp4"), std::string::npos) << w.title;
  ASSERT_TRUE(p.Close());
  ExpectCleanEnd(p);
}

TEST_F(ProgramTest, OneArgumentShowsTheWarningAndNoWindow) {
  Player p(*dir_, {A()});
  ASSERT_TRUE(p.WaitWindow()) << p.Output();
  Player::Window box;
  ASSERT_TRUE(p.MainWindow(&box));
  EXPECT_LT(box.width, 800) << "only the warning box, no player window";
  ASSERT_TRUE(p.Close());
  ExpectCleanEnd(p);
}

}  // namespace
