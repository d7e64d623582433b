// The real previewer under X, driven as a user would with xdotool: the bundled photo job, its
// offset line, "Save And Apply", a failed save, the close question, a second start and a close
// during a stitch. One previewer per user at a time: these tests hold a CTest resource lock.
#include <cctype>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "previewer/commandline_parser.h"
#include "program_harness.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

using previewer_program::Clock;
using previewer_program::FileExists;
using previewer_program::Geometry;
using previewer_program::PressSaveAndApply;
using previewer_program::ReadAll;
using previewer_program::Rect;
using previewer_program::Screen;
using previewer_program::Xdotool;

// The real previewer with this build's leak suppressions.
class Previewer : public previewer_program::Previewer {
 public:
  Previewer(const std::string& home, const std::string& job, const std::string& output)
      : previewer_program::Previewer(PREVIEWER_PROGRAM, home, job, output, {},
                                     PROGRAM_LSAN_SUPP) {}
};

void ClickFromTop(const std::string& window, int dx, int dy) {
  const Rect g = Geometry(window);
  previewer_program::ClickAt(g.x + dx, g.y + dy);
}

void CloseWindow(const std::string& window) {
  vlm_test::RunProgram({X11_WINDOW_TOOL, "close-window", window});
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
    ASSERT_TRUE(p.waitWindows(2, 30)) << (p.running() ? "no box, still running\n" : "ended\n")
                                      << p.output();
    // Keys typed before the box holds the input focus go to the main window: wait for it.
    std::string box;
    for (const std::string& w : p.windows()) {
      if (w != window) box = w;
    }
    ASSERT_TRUE(p.waitFor(
        [&] {
          std::string focus = Xdotool({"getwindowfocus"});
          while (!focus.empty() && std::isspace(static_cast<unsigned char>(focus.back()))) {
            focus.pop_back();
          }
          return focus == box;
        },
        30));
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
