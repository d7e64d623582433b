// The window's stitch cycle over the driver seam: when stitches start, what a request during a
// stitch does, the overlay, the failure box and exit status, what comes back from the
// thread's copy of the job, and the raw preview files.
#include <sys/stat.h>

#include <QFileInfo>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include <filesystem>

#include <gtest/gtest.h>

#include "modal_answerer.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/waiting_spinner_widget.h"
#include "previewer_window_test_support.h"
#include "vlm_test/log_capture.h"

namespace {

using namespace previewer_test;

// Runs a real PreviewerWindow against a FakeDriver that counts its calls, so a stitch is observed
// as a change in that count. The tests install the job with WindowJob, create the driver and only
// then build the window, since showing it is what starts the first stitch. hold() and release()
// stop the driver in the middle of a stitch so that the GUI can act in between. Results are read
// from the view and from the CommandlineParser singleton's param, which window and test share.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after a hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PreviewerWindowCycle, OneStitchOnFirstShowOnly) {
  WindowJob(JobXml());
  FakeDriver driver;
  PreviewerWindow window;
  EXPECT_EQ(window.stitchThread(), nullptr);  // not at construction
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_EQ(driver.calls.load(), 1);
  // Restoring from minimised shows the window a second time. Events are processed before the count
  // is read, so that a start caused by this show would be noticed.
  window.showMinimized();
  window.showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  EXPECT_EQ(driver.calls.load(), 1);
}

// The first show is the process's: a window shown after another one starts no stitch itself.
TEST(PreviewerWindowCycle, ALaterWindowsFirstShowStitchesNothing) {
  WindowJob(JobXml());
  FakeDriver driver;
  {
    // The inner scope destroys the first window before the second exists, and the wait lets its
    // stitch end before that. The driver outlives both, so its count stays at 1 unless the second
    // window starts something.
    PreviewerWindow first;
    first.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    ASSERT_TRUE(WaitStitchDone(first));
  }
  PreviewerWindow second;
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  QCoreApplication::processEvents();
  EXPECT_EQ(second.stitchThread(), nullptr);
  EXPECT_EQ(driver.calls.load(), 1);
}

TEST(PreviewerWindowCycle, ReleasingTheSliderStitches) {
  WindowJob(JobXml());
  FakeDriver driver;
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(WaitStitchDone(window));
  QSlider* slider = window.form().timeSelectionSlider;
  // New driver calls expected per mouse event: only the release starts one, so moving the slider
  // does not stitch at every step.
  struct Case {
    QEvent::Type type;
    int stitches;
  } cases[] = {{QEvent::MouseButtonPress, 0}, {QEvent::MouseMove, 0},
               {QEvent::MouseButtonRelease, 1}};
  for (const Case& c : cases) {
    // The first show has already used one call, so each step is measured as a difference.
    const int before = driver.calls.load();
    // Qt's button() is the button that caused the event, none for a move; buttons() holds those
    // still down afterwards, none after the release.
    const Qt::MouseButton button = c.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        c.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(c.type, QPointF(2, 2), button, held, Qt::NoModifier);
    QApplication::sendEvent(slider, &event);
    if (c.stitches > 0) {
      ASSERT_TRUE(WaitStitchDone(window));
    }
    EXPECT_EQ(driver.calls.load() - before, c.stitches) << c.type;
  }
}

TEST(PreviewerWindowCycle, RequestDuringStitchIsDroppedAndOverlayShown) {
  WindowJob(JobXml());
  FakeDriver driver;
  // Held before the show, so the first stitch stays inside the driver until release() and the
  // second request is sure to meet it.
  driver.hold();
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(driver.waitEntered());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.overlay() != nullptr; }, 5000));
  SemiTransparentOverlay* overlay = window.overlay();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->size(), window.size());
  StitchThread* running = window.stitchThread();

  // The request logs its begin line but no start line, and the thread pointer stays the same: it
  // was turned away before a new thread was made.
  const std::string log = vlm_test::CapturedLog([&] { window.startStitchingThread(); });
  EXPECT_EQ(Count(log, "begin stitching thread"), 1) << log;
  EXPECT_EQ(Count(log, "start stitching thread"), 0) << log;
  EXPECT_EQ(window.stitchThread(), running);

  driver.release();
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_FALSE(overlay->isVisible());
  // Still one call after the finish: the request was dropped, not queued for later.
  EXPECT_EQ(driver.calls.load(), 1);

  // The next request after the finish starts a new thread and reuses the one overlay.
  window.startStitchingThread();
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_EQ(driver.calls.load(), 2);
  EXPECT_NE(window.stitchThread(), running);
  EXPECT_EQ(window.overlay(), overlay);
  EXPECT_EQ(window.findChildren<SemiTransparentOverlay*>().size(), 1);
}

TEST(PreviewerWindowCycle, ResultsComeBackFromTheThreadsCopy) {
  WindowJob(JobXml());
  FakeDriver driver;
  driver.hold();
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(driver.waitEntered());
  // The GUI edits the job while the driver works on its copy.
  StitchParam& param = CommandlineParser::singleton()->param;
  param.blend.captureTime = 4321;
  param.logo.src = "/gui/logo.png";
  // The driver is still held, so the job has the offset from JobXml; the driver's value arrives
  // only with the finish.
  EXPECT_EQ(param.blend.panoOffset, "OFFSET");
  driver.release();
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_EQ(param.blend.panoOffset, "DRIVER_OFFSET");  // the driver's field came back
  EXPECT_EQ(param.logo.src, "/gui/logo.png");         // the GUI's edits stayed
  EXPECT_EQ(param.blend.captureTime, 4321);
  // The unadjusted frame is a copy of the preview.
  const cv::Mat& original = window.renderView()->originalFrame;
  // Sizes are asserted first because cv::norm throws on matrices of different sizes. A NORM_INF of
  // 0 then means that every value is equal.
  ASSERT_EQ(original.size(), driver.image.size());
  EXPECT_EQ(cv::norm(original, driver.image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(window.previewRotation(), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0);
}

TEST(PreviewerWindowCycle, EmptyPreviewChangesNothing) {
  WindowJob(JobXml());
  FakeDriver driver;
  // The stitch finishes but delivers no image, so the view must keep its empty original frame.
  driver.image = cv::Mat();
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_TRUE(window.renderView()->originalFrame.empty());
}

// A code returned by the driver and the text the box must show for it, empty for a code without
// one.
struct FailureCase {
  int code;
  const char* text;
};

// GoogleTest finds this overload by its name and prints the code in its messages instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.code; }

class PreviewerWindowFailure : public testing::TestWithParam<FailureCase> {};

// A failed stitch: the box, then the event loop ends with status 0 and no XML is written.
TEST_P(PreviewerWindowFailure, BoxThenStatusZeroWithoutXml) {
  vlm_test::TempDir dir;
  const std::string out = dir / "out.xml";
  WindowJob(JobXml(), out);
  FakeDriver driver;
  driver.result = GetParam().code;
  // Must exist before the event loop runs, because the modal box waits for an answer.
  ModalAnswerer answerer;
  PreviewerWindow window;
  window.show();
  // Returns only once the failure path ends the event loop. For code 1008 the box reads "Stitch
  // thread failed: Image is empty"; for 42 nothing follows the colon and space.
  const int status = QApplication::exec();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answerer.answered().size(), 1);
  const AnsweredDialog& box = answerer.answered().front();
  EXPECT_EQ(box.text, QString("Stitch thread failed: %1").arg(GetParam().text));
  EXPECT_EQ(box.buttons, QStringList({"OK"}));
  EXPECT_FALSE(box.escapeButtonSet);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(window.renderView()->originalFrame.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, PreviewerWindowFailure,
                         testing::Values(FailureCase{1008, "Image is empty"},
                                         FailureCase{1006, ""},
                                         FailureCase{1003, "Failed to open source file"},
                                         FailureCase{1016, "Unknown error"},
                                         FailureCase{42, ""}));

TEST(PreviewerWindowCycle, RawStitchesUseNewPrivateFilesNeverTheHostsDestination) {
  vlm_test::TempDir dir;
  std::string xml = JobXml("pano", "", "raw");
  const std::string hostDst = dir / "host.dng";
  // 13 is the length of "/out/pano.jpg", the destination that JobXml writes, so the two must
  // change together.
  xml.replace(xml.find("/out/pano.jpg"), 13, hostDst);
  WindowJob(xml);
  // The host's file exists beforehand with known content, which lets the last check tell whether a
  // stitch wrote to it.
  WriteFile(hostDst, "host's own file");
  FakeDriver driver;
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(WaitStitchDone(window));
  StitchParam& param = CommandlineParser::singleton()->param;
  // A copy, not a reference, since the second stitch puts another path into param.output.dst.
  const std::string first = param.output.dst;
  EXPECT_NE(first, hostDst);
  EXPECT_EQ(driver.dstSeen, first);
  EXPECT_EQ(QFileInfo(QString::fromStdString(first)).suffix(), "dng");
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The mask keeps the nine permission bits; 0600 lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  window.startStitchingThread();
  ASSERT_TRUE(WaitStitchDone(window));
  EXPECT_NE(param.output.dst, first);
  EXPECT_EQ(driver.dstSeen, param.output.dst);
  EXPECT_EQ(ReadFile(hostDst), "host's own file");
  std::filesystem::remove(param.output.dst);
  std::filesystem::remove(first);
}

TEST(PreviewerWindowCycle, UnreadableRawPreviewKeepsTheScreenAndLogs) {
  WindowJob(JobXml("pano", "", "raw"));
  FakeDriver driver;  // writes no DNG: the read-back fails
  PreviewerWindow window;
  std::string log;
  window.show();
  // The capture spans the finish, where the read-back is tried. A failed ASSERT leaves only the
  // lambda, so the log check below still runs.
  log = vlm_test::CapturedLog([&] { ASSERT_TRUE(WaitStitchDone(window)); });
  EXPECT_TRUE(vlm_test::Contains(log, "Failed to load raw file to stitch")) << log;
  std::filesystem::remove(CommandlineParser::singleton()->param.output.dst);
}

}  // namespace
