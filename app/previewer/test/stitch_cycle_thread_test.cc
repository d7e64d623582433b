/*
 * Checks how a stitch runs on its own thread, which text belongs to each error code, and which
 * temporary preview files are kept or deleted. The thread tests replace the driver through a
 * static hook, so no real stitch takes place. Their order is fixed: install the driver, build the
 * thread from a host record, attach Ended, start, edit the host, wait, and only then read results
 * or take them back. The preview functions remember paths from call to call, so the sequence of
 * calls in those tests is part of what is tested.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <gtest/gtest.h>

#include "previewer/stitch_thread.h"
#include "previewer/utilities.h"
#include "stitch/stitch_error_code.h"
#include "stitch/stitch_strategy.h"
#include "vlm_test/test_support.h"

namespace {

// Restores the real driver when a test ends.
struct DriverScope {
  // Declare the scope before the thread, so that it is destroyed after it and the driver stays
  // installed while the thread lives. Scopes do not nest: the end of an inner one installs
  // nullptr, not the outer driver.
  explicit DriverScope(StitchThread::Driver d) { StitchThread::setDriverForTesting(std::move(d)); }
  ~DriverScope() { StitchThread::setDriverForTesting(nullptr); }
};

// The thread's end, handed over through a std::mutex as well: a QThread that has already ended
// answers wait() through Qt's own futex locks, which ThreadSanitizer cannot see, and the test's
// reads of the results would then count as races. Made before the thread starts.
class Ended {
 public:
  explicit Ended(QThread& thread) : thread_(thread) {
    // The direct connection runs the lambda on the thread that emits the signal. A queued call
    // would wait for an event loop on the test's thread, which is blocked in Wait and runs none.
    QObject::connect(
        &thread, &QThread::finished, &context_,
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          done_ = true;
          cv_.notify_all();
        },
        Qt::DirectConnection);
  }
  // Waits in two stages, because finished is emitted shortly before the thread has really ended.
  // Each stage gives up after 30 seconds, so a hanging driver makes the test fail instead of
  // blocking it forever.
  bool Wait() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers a thread that finished before this call as well as spurious wake-ups.
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return false;
    }
    return thread_.wait(30000);
  }

 private:
  QThread& thread_;
  QObject context_;  // ends the connection with this object
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_; set once and not reset, so each object serves a single run of its thread.
  bool done_ = false;
};

// Builds the host's record. The groups and the gyro data hang on shared pointers, so a plain
// member-by-member copy of the record would still share them with the host; the tests below rely
// on this to tell a deep copy from a shallow one.
StitchParam TwoGroupJob() {
  StitchParam p;
  p.input.type = 0;
  for (int i = 0; i < 2; ++i) {
    auto g = std::make_shared<SourceFileGroup>();
    g->files = {"/photos/" + std::to_string(i) + "_0.jpg", "/photos/" + std::to_string(i) + "_1.jpg"};
    p.input.fileGroups.push_back(g);
  }
  p.blend.panoOffset = "host offset";
  p.blend.captureTime = 5000;
  p.output.dst = "/host/out.dng";
  p.gyro.gyroData = std::make_shared<vlm::ostra::GyroData>();
  return p;
}

// What the driver of these tests writes into its record.
int WritingDriver(StitchParam& p, cv::Mat& preview, cv::Mat& rotation) {
  p.blend.panoOffset = "driver offset";
  p.blend.stereoLeftOffset = "driver left";
  p.blend.captureTime = 4500;
  p.input.fileGroups[0]->width = 640;
  p.input.fileGroups[0]->height = 480;
  p.output.dst = "/tmp/driver.dng";
  p.output.fpsNum = 30;
  p.output.fpsDen = 1;
  p.strategy = std::make_shared<DefaultStitchStrategy>();
  preview = cv::Mat(400, 800, CV_8UC3, cv::Scalar(1, 2, 3));
  rotation = cv::Mat::eye(3, 3, CV_32F);
  return 0;
}

// Two promises make the work overlap: the host starts editing once the driver runs, and the driver
// reads its values only after the last edit. If anything were shared, the edits would show in what
// the driver saw, and ThreadSanitizer could report the concurrent writes.
TEST(StitchThreadTest, DriverWorksOnACopyWhileTheGuiEdits) {
  std::promise<void> started, edited;
  std::shared_future<void> editedFuture = edited.get_future().share();
  std::string sawOffset;
  int sawGroups = 0;
  double sawGravity = 0;
  DriverScope scope([&](StitchParam& p, cv::Mat& preview, cv::Mat& rotation) {
    started.set_value();
    // Written while the GUI edits its own record.
    for (int i = 0; i < 100; ++i) {
      p.input.fileGroups[0]->width = i;
      p.blend.panoOffset += "x";
      p.gyro.gyroData->gravityX = i;
    }
    editedFuture.wait();
    // The first 11 characters are exactly "host offset"; the rest are the 100 letters appended in
    // the loop above.
    sawOffset = p.blend.panoOffset.substr(0, 11);
    sawGroups = static_cast<int>(p.input.fileGroups.size());
    sawGravity = p.gyro.gyroData->gravityZ;
    return WritingDriver(p, preview, rotation);
  });

  StitchParam host = TwoGroupJob();
  StitchThread thread(host);
  Ended ended(thread);
  thread.start();
  started.get_future().wait();
  for (int i = 0; i < 100; ++i) {
    host.blend.panoOffset = "gui " + std::to_string(i);
    host.input.fileGroups[0]->width = -i;
    // Growing the list may move its storage, which would break a driver reading the same group.
    host.input.fileGroups[0]->files.push_back("/more.jpg");
    host.gyro.gyroData->gravityZ = 7;
  }
  host.input.fileGroups.push_back(std::make_shared<SourceFileGroup>());
  // Releases the driver only after the new group has been added too, so a count of 2 on its side
  // proves that the list itself was copied.
  edited.set_value();
  ASSERT_TRUE(ended.Wait());

  EXPECT_EQ(sawOffset, "host offset");
  EXPECT_EQ(sawGroups, 2);
  // The job sets no gravity, so 1.0 is the record's initial value and not the 7 written by the
  // host. In the other direction, the host's gravityX stays 0 although the driver wrote up to 99.
  EXPECT_EQ(sawGravity, 1.0);
  // The last pass of the host's loop has i = 99. The driver wrote 99 and then 640 to its own
  // group, and neither may appear here.
  EXPECT_EQ(host.input.fileGroups[0]->width, -99);
  EXPECT_EQ(host.gyro.gyroData->gravityX, 0.0);
  EXPECT_EQ(thread.result(), 0);
  EXPECT_EQ(thread.preview().size(), cv::Size(800, 400));
  EXPECT_EQ(thread.rotation().size(), cv::Size(3, 3));
  EXPECT_EQ(thread.parameters().blend.panoOffset, "driver offset");
}

// The rule is applied to each value separately: what the host changed since the thread was made
// stays, and the rest comes from the driver. An edited pano offset stays "gui" while the left
// offset is still taken. If the list of groups changed, the sizes found for the old groups are
// dropped, but the output path still comes back.
TEST(StitchThreadTest, TakesBackWhatTheDriverWroteUnlessTheGuiChangedIt) {
  struct Case {
    const char* name;
    std::function<void(StitchParam&)> guiEdit;
    std::function<void(const StitchParam&)> expect;
  };
  const std::vector<Case> cases = {
      {"no edit", [](StitchParam&) {},
       [](const StitchParam& h) {
         EXPECT_EQ(h.blend.panoOffset, "driver offset");
         EXPECT_EQ(h.blend.stereoLeftOffset, "driver left");
         EXPECT_EQ(h.blend.captureTime, 4500);
         EXPECT_EQ(h.input.fileGroups[0]->width, 640);
         EXPECT_EQ(h.input.fileGroups[0]->height, 480);
         EXPECT_EQ(h.output.dst, "/tmp/driver.dng");
         EXPECT_EQ(h.output.fpsNum, 30);
         EXPECT_NE(h.strategy, nullptr);
       }},
      {"reference time set meanwhile", [](StitchParam& h) { h.blend.captureTime = 9000; },
       [](const StitchParam& h) {
         EXPECT_EQ(h.blend.captureTime, 9000);
         EXPECT_EQ(h.blend.panoOffset, "driver offset");
       }},
      {"offset edited meanwhile", [](StitchParam& h) { h.blend.panoOffset = "gui"; },
       [](const StitchParam& h) {
         EXPECT_EQ(h.blend.panoOffset, "gui");
         EXPECT_EQ(h.blend.stereoLeftOffset, "driver left");
       }},
      {"groups replaced meanwhile",
       [](StitchParam& h) { h.input.fileGroups.push_back(std::make_shared<SourceFileGroup>()); },
       [](const StitchParam& h) {
         ASSERT_EQ(h.input.fileGroups.size(), 3u);
         EXPECT_EQ(h.input.fileGroups[0]->width, 0);
         EXPECT_EQ(h.output.dst, "/tmp/driver.dng");
       }},
  };
  DriverScope scope(WritingDriver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam host = TwoGroupJob();
    StitchThread thread(host);
    Ended ended(thread);
    thread.start();
    // The edit may fall before, during or after the driver's run. The outcome must not depend on
    // that, since the results are merged only after the thread has ended.
    c.guiEdit(host);
    ASSERT_TRUE(ended.Wait());
    thread.takeBackResults(host);
    c.expect(host);
    // What came back is the host's own, not the thread's.
    EXPECT_NE(host.input.fileGroups[0], thread.parameters().input.fileGroups[0]);
  }
}

// A code returned by the driver passes through as it is, and whatever it throws becomes
// kUnknownError. The thrown int stands for types outside std::exception. An exception that left
// the thread's function would end the whole test program.
TEST(StitchThreadTest, DriverResultsAndExceptionsEndAsCodes) {
  struct Case {
    const char* name;
    StitchThread::Driver driver;
    int expected;
  };
  const std::vector<Case> cases = {
      {"image empty", [](StitchParam&, cv::Mat&, cv::Mat&) { return 1008; }, kImageIsEmpty},
      {"std exception",
       [](StitchParam&, cv::Mat&, cv::Mat&) -> int { throw std::runtime_error("boom"); },
       kUnknownError},
      {"other exception", [](StitchParam&, cv::Mat&, cv::Mat&) -> int { throw 3; }, kUnknownError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverScope scope(c.driver);
    // The job is a temporary that is gone before start, so the thread has to hold a record of its
    // own.
    StitchThread thread(TwoGroupJob());
    Ended ended(thread);
    thread.start();
    ASSERT_TRUE(ended.Wait());
    EXPECT_EQ(thread.result(), c.expected);
  }
}

TEST(StitchErrorTextTest, TextsOfTheCodes) {
  // Covers the whole range from 1000 to 1016 and the values just outside it. 1006 lies inside the
  // range but has no text, and 0, which the driver returns on success, has none either.
  const std::vector<std::pair<int, std::string>> cases = {
      {1000, "Invalid input params"},        {1001, "Invalid command line arguments"},
      {1002, "Insufficient memory"},         {1003, "Failed to open source file"},
      {1004, "Checkboard images not enough"}, {1005, "Invalid intrinsic params"},
      {1006, ""},                            {1007, "Failed to write to disk"},
      {1008, "Image is empty"},              {1009, "Matching point isn't enough"},
      {1010, "Invalid depth map params"},    {1011, "Invalid extrinsic params"},
      {1012, "Failed to init stitcher library"}, {1013, "Invalid preview source"},
      {1014, "Insufficient disk space"},     {1015, "Failed on frame blending"},
      {1016, "Unknown error"},               {0, ""},
      {999, ""},                             {1017, ""},
      {-1, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(StitchErrorText(code), text) << code;
}

// Temporary files land in a folder of the test's own.
class TempFilesTest : public ::testing::Test {
 protected:
  // The folder is a member, so it exists before TMPDIR points to it and is removed only after
  // TearDown has pointed TMPDIR elsewhere.
  void SetUp() override {
    saved_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(dir_.path()));
  }
  void TearDown() override { qputenv("TMPDIR", saved_); }
  vlm_test::TempDir dir_{"stitch_cycle_tmp"};
  QByteArray saved_;
};

// A file that cannot be examined gives 0, which cannot be mistaken for the expected 0600. The mask
// drops the file type and keeps the permission bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// Asking for a name also creates the file, which reserves the name: the second call finds the
// first one taken. Mode 0600 keeps the content from other users.
TEST_F(TempFilesTest, TempFileNamesAreNewPrivateFiles) {
  const QString a = Utilities::getTempFileName(".dng");
  const QString b = Utilities::getTempFileName(".dng");
  ASSERT_FALSE(a.isEmpty());
  EXPECT_NE(a, b);
  for (const QString& name : {a, b}) {
    EXPECT_TRUE(name.endsWith(".dng"));
    EXPECT_EQ(QFileInfo(name).absolutePath(), QString::fromStdString(dir_.path()));
    EXPECT_TRUE(Exists(name.toStdString()));
    EXPECT_EQ(ModeOf(name.toStdString()), 0600u);
  }
}

TEST_F(TempFilesTest, NoNameWhenNoFileCanBeMade) {
  // A regular file where the folder should be: no file can be made under it, even as root.
  const std::string notAFolder = dir_ / "file";
  std::FILE* f = std::fopen(notAFolder.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  qputenv("TMPDIR", QByteArray::fromStdString(notAFolder));
  // Failure shows as an empty name, so callers must test for that before they write.
  EXPECT_TRUE(Utilities::getTempFileName(".dng").isEmpty());
  EXPECT_TRUE(previewer::newRawPreviewPath().empty());
}

// Showing a preview deletes the ones made before it, but only those that came from
// newRawPreviewPath. Files made later stay, because a running stitch may still write to them.
TEST_F(TempFilesTest, SupersededPreviewsGoOwnFilesOnly) {
  const std::string host = dir_ / "host.dng";
  vlm_test::TempDir other("stitch_cycle_other");
  std::FILE* f = std::fopen(host.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  const std::string first = previewer::newRawPreviewPath();
  ASSERT_FALSE(first.empty());
  previewer::rawPreviewShown(first);
  EXPECT_TRUE(Exists(first));

  const std::string second = previewer::newRawPreviewPath();
  const std::string third = previewer::newRawPreviewPath();  // a stitch still to come
  // Of the three, only the first is older than the second and goes; the third is newer and stays.
  previewer::rawPreviewShown(second);
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));
  EXPECT_TRUE(Exists(third));

  // A foreign path also leaves the list as it was: the second file survives this call and goes
  // only when the third is shown.
  previewer::rawPreviewShown(host);  // not ours: nothing goes
  EXPECT_TRUE(Exists(host));
  EXPECT_TRUE(Exists(second));
  previewer::rawPreviewShown(third);
  EXPECT_FALSE(Exists(second));
  EXPECT_TRUE(Exists(third));
  EXPECT_TRUE(Exists(host));
}

// A failure removes just the file named in the call, whereas showing a preview removes the older
// ones. Nothing replaces the picture on screen after a failure, so its file has to stay readable.
TEST_F(TempFilesTest, AFailedStitchTakesItsOwnFileOnly) {
  const std::string host = dir_ / "host.dng";
  std::FILE* f = std::fopen(host.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string shown = previewer::newRawPreviewPath();
  previewer::rawPreviewShown(shown);
  const std::string failed = previewer::newRawPreviewPath();
  ASSERT_TRUE(Exists(failed));

  previewer::rawPreviewFailed(host);  // not ours: it stays
  EXPECT_TRUE(Exists(host));
  previewer::rawPreviewFailed(failed);
  EXPECT_FALSE(Exists(failed));
  EXPECT_TRUE(Exists(shown));  // the preview on screen stays

  // A later preview still retires the shown one: the failed file left the list.
  const std::string next = previewer::newRawPreviewPath();
  previewer::rawPreviewShown(next);
  EXPECT_FALSE(Exists(shown));
  EXPECT_TRUE(Exists(next));
}

}  // namespace
