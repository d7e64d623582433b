// The real previewer under X on jobs the test makes: a video job whose time slider asks for
// another stitch, a raw job whose previews go to private temporary DNGs, and a drag of the
// sphere saved as a rotation. One previewer per user at a time: these tests hold a CTest
// resource lock.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tinyxml.h>

#include "program_harness.h"
#include "stitch/stitch_param.h"
#include "stitch/test/raw_dng_fixture.h"
#include "vlm_test/test_support.h"

namespace {

using namespace previewer_program;

// The saved document's elements, read back with the job's own readers.
struct Saved {
  bool ok = false;
  StitchParam param;
  std::string dst;
};

Saved ReadSaved(const std::string& path) {
  Saved s;
  TiXmlDocument document;
  if (!document.LoadFile(path.c_str())) return s;
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return s;
  const TiXmlElement* blend = root->FirstChildElement("blend");
  const TiXmlElement* gyro = root->FirstChildElement("gyro");
  const TiXmlElement* output = root->FirstChildElement("output");
  if (blend == nullptr || gyro == nullptr || output == nullptr) return s;
  s.ok = s.param.blend.read(blend);
  s.param.gyro.read(gyro);  // a job without gyro data says so after reading the angle
  const char* dst = output->Attribute("dst");
  s.dst = dst != nullptr ? dst : "";
  return s;
}

// Every offset line is whole: "[[offset:" ... "]]" and its line end.
void ExpectWholeOffsetLines(const std::string& output) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find("[[offset:") == std::string::npos) continue;
    EXPECT_EQ(line.rfind("[[offset:", 0), 0u) << line.substr(0, 80);
    EXPECT_TRUE(line.size() > 11 && line.compare(line.size() - 2, 2, "]]") == 0)
        << line.substr(0, 80);
  }
}

class ProgramJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Screen::display().empty()) << "no X server";
    ASSERT_TRUE(dir_.ok());
    home_ = dir_ / "home";
    tmp_ = dir_ / "tmp";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(tmp_);
  }

  std::string WriteJob(const std::string& xml) {
    const std::string path = dir_ / "job.xml";
    std::ofstream(path) << xml;
    return path;
  }

  std::unique_ptr<Previewer> Start(const std::string& job, const std::string& output) {
    return std::make_unique<Previewer>(PREVIEWER_PROGRAM, home_, job, output,
                                       std::vector<std::string>{"TMPDIR=" + tmp_},
                                       PROGRAM_LSAN_SUPP);
  }

  // Waits for the `n`th stitch's offset line and its preview; the main window in `window`.
  void WaitStitch(Previewer& p, int n, std::string* window) {
    ASSERT_TRUE(p.waitForCount("[[offset:", n, 180)) << p.output();
    ASSERT_TRUE(p.waitForCount("onStitchFinished", n, 180)) << p.output();
    ASSERT_TRUE(p.waitWindows(1, 30));
    *window = p.windows().front();
  }

  // The DNG files in the program's temporary folder.
  std::set<std::string> TempDngs() const {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      if (e.path().extension() == ".dng") found.insert(e.path().string());
    }
    return found;
  }

  vlm_test::TempDir dir_{"previewer_jobs"};
  std::string home_;
  std::string tmp_;
};

// Where the window's parts are, from its left or bottom edge: the columns are 240, 813 and 240
// wide; under the render view (9 pixels of margin around it) the control bar is 48 high, and
// under that a video job's time panel 150.
constexpr int kCentreX = 240;
constexpr int kCentreWidth = 813;
constexpr int kRenderViewWidth = kCentreWidth - 2 * 9;
constexpr int kControlBarHeight = 48;
constexpr int kTimePanelHeight = 150;

// Presses the time slider at its start and lets it go `fraction` of the way along: the
// slider spans the control bar's left 400 pixels.
void DragTimeSlider(const std::string& window, double fraction) {
  const Rect g = Geometry(window);
  const int left = g.x + kCentreX + 10, right = g.x + kCentreX + 394;
  const int y = g.y + g.height - kTimePanelHeight - kControlBarHeight / 2;
  Xdotool({"mousemove", "--sync", std::to_string(left), std::to_string(y), "mousedown", "1",
           "mousemove", "--sync", std::to_string(left + static_cast<int>((right - left) * fraction)),
           std::to_string(y), "mouseup", "1"});
}

// The zenith switch: the control bar's fourth button from the right.
void ClickZenithSwitch(const std::string& window) {
  const Rect g = Geometry(window);
  ClickAt(g.x + kCentreX + 690, g.y + g.height - kControlBarHeight / 2);
}

// A drag along the middle row of a photo job's render view, `dx` to the right, held still
// before the release so that the view keeps no speed.
void DragRenderView(const std::string& window, int dx) {
  const Rect g = Geometry(window);
  const int x0 = g.x + kCentreX + kCentreWidth / 2 - dx / 2;
  const int y = g.y + (g.height - kControlBarHeight) / 2;
  std::vector<std::string> args = {"mousemove", "--sync", std::to_string(x0), std::to_string(y),
                                   "mousedown", "1"};
  for (int i = 1; i <= 10; ++i) {
    const std::vector<std::string> step = {"sleep", "0.02", "mousemove", "--sync",
                                           std::to_string(x0 + dx * i / 10), std::to_string(y)};
    args.insert(args.end(), step.begin(), step.end());
  }
  const std::vector<std::string> end = {"sleep", "0.3", "mouseup", "1"};
  args.insert(args.end(), end.begin(), end.end());
  Xdotool(args);
}

TEST_F(ProgramJobsTest, VideoSliderReleaseStitchesAgainWithOneOffsetLineEach) {
  const std::string clip = dir_ / "lens.mp4";
  ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi",
                                  "-i", "testsrc2=size=512x512:rate=25", "-t", "4", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", "-g", "25", clip}),
            0);
  const std::string job = WriteJob(Job("<input type=\"video\" lensCount=\"6\"><videoGroup>" +
                                           Files(std::vector<std::string>(6, clip)) +
                                           "</videoGroup></input>",
                                       dir_ / "pano.mp4"));
  const std::string output = dir_ / "output.xml";
  auto p = Start(job, output);
  std::string window;
  ASSERT_NO_FATAL_FAILURE(WaitStitch(*p, 1, &window));
  EXPECT_EQ(p->count("[[offset:"), 1);

  // The slider's release asks for a stitch of the moment it shows.
  DragTimeSlider(window, 0.5);
  ASSERT_NO_FATAL_FAILURE(WaitStitch(*p, 2, &window));
  EXPECT_EQ(p->count("[[offset:"), 2);
  EXPECT_EQ(p->count("onStitchFinished"), 2);
  ExpectWholeOffsetLines(p->output());

  // The moment the slider shows becomes the reference time, which is what is saved.
  const Rect g = Geometry(window);
  ClickAt(g.x + kCentreX + 680, g.y + g.height - kTimePanelHeight + 55);
  PressSaveAndApply(window);
  EXPECT_EQ(p->waitExit(60), 0);
  EXPECT_EQ(p->count("[[offset:"), 2);
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/xmllint", "--noout", output}), 0);
  const Saved saved = ReadSaved(output);
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.dst, dir_ / "pano.mp4");
  // Half of the 4 s clip, within a few pixels of the slider's travel.
  EXPECT_NEAR(static_cast<double>(saved.param.blend.captureTime), 2000.0, 200.0);
}

TEST_F(ProgramJobsTest, RawPreviewsGoToPrivateFilesAndOnlyTheShownOneStays) {
  // The sample job's lens pictures as 12-bit RGGB mosaics.
  std::vector<std::string> raws;
  for (int lens = 0; lens < 6; ++lens) {
    const cv::Mat bgr = cv::imread(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/lens" +
                                   std::to_string(lens) + ".jpg");
    ASSERT_FALSE(bgr.empty());
    cv::Mat bayer(bgr.size(), CV_16UC1);
    for (int y = 0; y < bgr.rows; ++y) {
      for (int x = 0; x < bgr.cols; ++x) {
        const int channel = (y % 2 == 0 && x % 2 == 0) ? 2 : (y % 2 == 1 && x % 2 == 1) ? 0 : 1;
        bayer.at<uint16_t>(y, x) = static_cast<uint16_t>(64 + bgr.at<cv::Vec3b>(y, x)[channel] * 15);
      }
    }
    raws.push_back(dir_ / ("lens" + std::to_string(lens) + ".dng"));
    stitch_test::WriteRawDng(raws.back(), bayer);
  }
  const std::string host = dir_ / "host.dng";
  std::ofstream(host) << "host's own file";
  const std::string job = WriteJob(Job(
      "<input type=\"raw\" lensCount=\"6\"><stitching enable=\"raw\"/><imageGroup type=\"raw\">" + Files(raws) +
          "</imageGroup></input>",
      host));
  const std::string output = dir_ / "output.xml";
  auto p = Start(job, output);
  std::string window;
  ASSERT_NO_FATAL_FAILURE(WaitStitch(*p, 1, &window));
  std::set<std::string> files;
  ASSERT_TRUE(p->waitFor([&] { return (files = TempDngs()).size() == 1; }, 30));
  const std::string first = *files.begin();
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The zenith switch asks for another stitch; its preview replaces the first file.
  ClickZenithSwitch(window);
  ASSERT_NO_FATAL_FAILURE(WaitStitch(*p, 2, &window));
  ASSERT_TRUE(p->waitFor([&] { return (files = TempDngs()).size() == 1 && !files.count(first); },
                         30))
      << files.size();
  const std::string second = *files.begin();
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PressSaveAndApply(window);
  EXPECT_EQ(p->waitExit(60), 0) << ReadAll(home_ + "/stderr.txt");
  EXPECT_EQ(ReadAll(host), "host's own file");
  const Saved saved = ReadSaved(output);
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.dst, second);
  EXPECT_EQ(TempDngs(), std::set<std::string>{second});
  std::string info;
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/tiffinfo", saved.dst}, &info), 0) << info;
}

TEST_F(ProgramJobsTest, QuarterWidthDragToTheRightSavesAQuarterTurnAboutY) {
  std::string job = ReadAll(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
  job = std::regex_replace(job, std::regex("@JOB_DIR@"),
                           std::string(VLM_SOURCE_DIR) + "/examples/previewer_job");
  job = std::regex_replace(job, std::regex("@OUT_DIR@"), dir_.path());
  const std::string output = dir_ / "output.xml";
  auto p = Start(WriteJob(job), output);
  std::string window;
  ASSERT_NO_FATAL_FAILURE(WaitStitch(*p, 1, &window));
  DragRenderView(window, kRenderViewWidth / 4);
  // The first drag shows the street-view notice; its close answers it.
  ASSERT_TRUE(p->waitWindows(2, 30));
  vlm_test::RunProgram({X11_WINDOW_TOOL, "close-window", p->windows().back()});
  ASSERT_TRUE(p->waitFor([&] { return p->windows().size() == 1; }, 30));
  PressSaveAndApply(window);
  EXPECT_EQ(p->waitExit(60), 0);
  const Saved saved = ReadSaved(output);
  ASSERT_TRUE(saved.ok);
  double y = saved.param.gyro.diffQuatY, w = saved.param.gyro.diffQuatW;
  if (w < 0) {  // q and -q are one rotation
    y = -y;
    w = -w;
  }
  EXPECT_NEAR(saved.param.gyro.diffQuatX, 0, 0.01);
  EXPECT_NEAR(y, -std::sqrt(0.5), 0.01);
  EXPECT_NEAR(saved.param.gyro.diffQuatZ, 0, 0.01);
  EXPECT_NEAR(w, std::sqrt(0.5), 0.01);
}

}  // namespace
