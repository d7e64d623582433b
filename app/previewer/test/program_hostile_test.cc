// The real previewer under X on jobs a careless or hostile host could send: each row ends with
// a clear message (or the right preview), status 0, the host's files as they were and nothing
// stray left, each step within 30 s and the whole row within 90 s. Rows whose sizes would take
// memory without bound run under an 8 GB limit, so a regression fails the row instead of the
// machine.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "program_harness.h"
#include "stitch/test/hostile_images.h"
#include "stitch/test/raw_dng_fixture.h"
#include "vlm_test/test_support.h"

namespace {

using namespace previewer_program;
namespace fs = std::filesystem;

// A step that hangs fails at once; the row's whole time is looser, as the rows that stitch take
// close to 30 s under AddressSanitizer beside a full test run, while one that worked through an
// oversize picture would take minutes.
constexpr int kStepSeconds = 30;
constexpr int kRowSeconds = 90;
constexpr long long kAddressSpaceBytes = 8LL << 30;

// How a row ends: a box at start-up (no main window), a box after the stitch, or a preview
// that "Save And Apply" ends.
enum class End { kStartupBox, kStitchBox, kPreview };

std::string SampleDir() { return std::string(VLM_SOURCE_DIR) + "/examples/previewer_job"; }

std::string ImageInput(const std::vector<std::string>& files, int lensCount = 6) {
  return "<input type=\"image\" lensCount=\"" + std::to_string(lensCount) +
         "\"><imageGroup type=\"jpeg\">" + Files(files) + "</imageGroup></input>";
}

// The sample's six lenses copied into `dir`.
std::vector<std::string> Lenses(const std::string& dir) {
  std::vector<std::string> files;
  for (int lens = 0; lens < 6; ++lens) {
    const std::string name = "lens" + std::to_string(lens) + ".jpg";
    fs::copy_file(SampleDir() + "/" + name, dir + "/" + name);
    files.push_back(dir + "/" + name);
  }
  return files;
}

// Writes `xml` as the job in `dir`; answers its path.
std::string WriteJob(const std::string& dir, const std::string& xml) {
  std::ofstream(dir + "/job.xml") << xml;
  return dir + "/job.xml";
}

// A photo job of `files` in `dir`.
std::string ImageJob(const std::string& dir, const std::vector<std::string>& files,
                     int lensCount = 6, int width = 800) {
  return WriteJob(dir, Job(ImageInput(files, lensCount), dir + "/pano.jpg", width));
}

// Every regular file under `dir` outside the program's home and temporary folders, with a hash
// of its bytes.
std::map<std::string, size_t> HostFiles(const std::string& dir) {
  std::map<std::string, size_t> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "home" || name == "tmp")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[it->path().string()] = std::hash<std::string>()(ReadAll(it->path()));
  }
  return files;
}

struct Row {
  const char* name;
  // Writes the row's files into the folder and answers the job's path.
  std::function<std::string(const std::string& dir)> make;
  bool bounded;  // run under the 8 GB limit
  End end;
  const char* message;  // in the program's output or log
  bool outputWritten;
};

class ProgramHostileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Screen::display().empty()) << "no X server"; }

  void Run(const Row& row, int index) {
    SCOPED_TRACE(row.name);
    const std::string dir = dir_ / ("row" + std::to_string(index));
    const std::string home = dir + "/home", tmp = dir + "/tmp";
    fs::create_directories(home);
    fs::create_directories(tmp);
    const std::string output = dir + "/output.xml";
    const std::string job = row.make(dir);
    const std::map<std::string, size_t> before = HostFiles(dir);

    // Qt's runtime folder would otherwise go to the temporary folder the row checks.
    const std::string runtime = home + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> env = {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime};
    std::vector<std::string> launcher;
    if (row.bounded) {
#if defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer reserves its shadow beyond any address-space limit; its own bound on
      // resident memory stands in for it.
      env.push_back(std::string(kChildAsanOptions) + ":hard_rss_limit_mb=" +
                    std::to_string(kAddressSpaceBytes >> 20));
#else
      launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(kAddressSpaceBytes), "--"};
#endif
    }
    const auto start = Clock::now();
    Previewer p(PREVIEWER_PROGRAM, home, job, output, env, PROGRAM_LSAN_SUPP, launcher);
    const std::string log = home + "/stderr.txt";
    auto said = [&](const std::string& text) {
      return p.output().find(text) != std::string::npos || ReadAll(log).find(text) != std::string::npos;
    };
    ASSERT_TRUE(p.waitFor([&] { return said(row.message); }, kStepSeconds))
        << p.output() << ReadAll(log);
    switch (row.end) {
      case End::kStartupBox:
        ASSERT_TRUE(p.waitWindows(1, kStepSeconds));
        EXPECT_EQ(p.windows().size(), 1u) << "the box only, no main window";
        vlm_test::RunProgram({X11_WINDOW_TOOL, "close-window", p.windows().back()});
        break;
      case End::kStitchBox:
        ASSERT_TRUE(p.waitWindows(2, kStepSeconds));
        vlm_test::RunProgram({X11_WINDOW_TOOL, "close-window", p.windows().back()});
        break;
      case End::kPreview:
        ASSERT_TRUE(p.waitForText("onStitchFinished", kStepSeconds)) << p.output();
        ASSERT_TRUE(p.waitWindows(1, kStepSeconds));
        PressSaveAndApply(p.windows().front());
        break;
    }
    EXPECT_EQ(p.waitExit(kStepSeconds), 0) << p.output() << ReadAll(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took, std::chrono::seconds(kRowSeconds)) << took.count() << " ms";
    EXPECT_EQ(ReadAll(log).find("Sanitizer"), std::string::npos) << ReadAll(log);

    std::map<std::string, size_t> after = HostFiles(dir);
    EXPECT_EQ(after.erase(output) == 1, row.outputWritten);
    EXPECT_EQ(after, before) << "a host file changed or a stray file was left";
    for (const auto& e : fs::directory_iterator(tmp)) {
      // The single-instance lock and socket are per user, shared by every start.
      if (e.path().filename().string().rfind("vlm-sa-", 0) == 0) continue;
      ADD_FAILURE() << "left behind: " << e.path();
    }
  }

  vlm_test::TempDir dir_{"previewer_hostile"};
};

TEST_F(ProgramHostileTest, EveryRowEndsClearlyAndLeavesNothingBehind) {
  const std::vector<Row> rows = {
      {"the bundled job",
       [](const std::string& d) {
         return ImageJob(d, Lenses(d));
       },
       false, End::kPreview, "[[offset:", true},
      {"output width 100000",
       [](const std::string& d) {
         return ImageJob(d, Lenses(d), 6, 100000);
       },
       true, End::kStartupBox, "output size 100000 x 400 is outside 0 x 0 to 16384 x 8192", false},
      {"1000 lenses with a six-lens offset",
       [](const std::string& d) {
         const std::vector<std::string> lenses = Lenses(d);
         std::vector<std::string> files(1000, lenses[0]);
         return ImageJob(d, files, 1000);
       },
       true, End::kStartupBox, "lens count 1000 is outside 1 to 8", false},
      {"seven lenses with a six-lens offset",
       [](const std::string& d) {
         std::vector<std::string> files = Lenses(d);
         files.push_back(files[0]);
         return ImageJob(d, files, 7);
       },
       false, End::kStartupBox, "lens count 7 differs from the offset's 6 lenses", false},
      {"truncated JPEG lenses",
       [](const std::string& d) {
         std::vector<std::string> files = Lenses(d);
         for (int lens : {1, 4}) {
           const std::string bytes = ReadAll(files[lens]);
           std::ofstream(files[lens], std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
         }
         return ImageJob(d, files);
       },
       false, End::kPreview, "decoded only in part: Premature end of JPEG file", true},
      {"a PNG lens claiming 60000 x 60000",
       [](const std::string& d) {
         std::vector<std::string> files = Lenses(d);
         files[0] = d + "/huge.png";
         stitch_test::WriteOversizePng(files[0], 60000, 60000);
         return ImageJob(d, files);
       },
       true, End::kStitchBox, "60000 x 60000 pixels is over the limit of 268435456 pixels", false},
      {"a JPEG lens claiming 60000 x 60000",
       [](const std::string& d) {
         std::vector<std::string> files = Lenses(d);
         stitch_test::WriteOversizeJpeg(files[2], 60000, 60000);
         return ImageJob(d, files);
       },
       true, End::kStitchBox, "60000 x 60000 pixels is over the limit of 268435456 pixels", false},
      {"a zero-byte first lens",
       [](const std::string& d) {
         std::vector<std::string> files = Lenses(d);
         std::ofstream(files[0], std::ios::trunc);
         return ImageJob(d, files);
       },
       false, End::kStitchBox, "Stitch thread failed: Failed to open source file", false},
      {"a raw job without stitching enable",
       [](const std::string& d) {
         std::vector<std::string> raws;
         for (int lens = 0; lens < 6; ++lens) {
           raws.push_back(d + "/lens" + std::to_string(lens) + ".dng");
           stitch_test::WriteRawDng(raws.back(), cv::Mat(64, 64, CV_16UC1, cv::Scalar(900)));
         }
         return WriteJob(d, Job("<input type=\"raw\" lensCount=\"6\"><imageGroup type=\"raw\">" +
                                    Files(raws) + "</imageGroup></input>",
                                d + "/host.dng"));
       },
       false, End::kStitchBox, "NO JPEG file groups", false},
      {"a missing job file",
       [](const std::string& d) { return d + "/none.xml"; }, false,
       End::kStartupBox, "Commandline arguments file doesn't exist at all!", false},
      {"an empty job file",
       [](const std::string& d) {
         return WriteJob(d, "");
       },
       false, End::kStartupBox, "Commandline arguments are organized abnormally!", false},
      {"a truncated job file",
       [](const std::string& d) {
         const std::string xml = Job(ImageInput(Lenses(d)), d + "/pano.jpg");
         return WriteJob(d, xml.substr(0, xml.size() / 2));
       },
       false, End::kStartupBox, "Commandline arguments are organized abnormally!", false},
      {"a folder with a non-ASCII name",
       [](const std::string& d) {
         const std::string folder = d + "/\xc3\xb1" "and\xc3\xba \xe6\x9d\xb1\xe4\xba\xac";
         fs::create_directories(folder);
         return ImageJob(folder, Lenses(folder));
       },
       false, End::kPreview, "[[offset:", true},
  };
  // Each row has its own home and temporary folder, so its own single instance. Rows that end
  // on a box are closed by window, and run four at a time; rows that press "Save And Apply"
  // click the screen, and run alone.
  std::atomic<size_t> next{0};
  const auto boxRows = [&] {
    for (size_t i = next++; i < rows.size(); i = next++) {
      if (rows[i].end != End::kPreview) Run(rows[i], static_cast<int>(i));
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back(boxRows);
  for (std::thread& w : workers) w.join();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].end == End::kPreview) Run(rows[i], static_cast<int>(i));
  }
}

}  // namespace
