// What the main-window tests share: a job in the parser, a window over it, and a stand-in for
// the preview driver that counts its calls, can hold a stitch until the test lets it go and
// returns a synthetic preview; the program's style sheet for a test's span.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <QApplication>
#include <clocale>

#include "Core/private/qt/PlatformSetup.h"
#include "previewer/commandline_parser.h"
#include "previewer/global_settings.h"
#include "previewer/previewer_startup.h"
#include "previewer_test_env.h"
#include "previewer/previewer_window.h"
#include "previewer/stitch_thread.h"

namespace previewer_test {

// The driver seam: every stitch calls `call` on the stitch thread.
class FakeDriver {
 public:
  FakeDriver() {
    StitchThread::setDriverForTesting(
        [this](StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
          return call(param, preview, rotation);
        });
  }
  ~FakeDriver() {
    release();
    StitchThread::setDriverForTesting(nullptr);
  }

  // Stitches wait in the driver until `release`.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cond_.notify_all();
  }
  // True once a stitch is waiting in the driver.
  bool waitEntered(int timeoutMs = 10000) {
    return QTest::qWaitFor([this] { return entered_.load() > 0; }, timeoutMs);
  }

  std::atomic<int> calls{0};
  std::atomic<int> entered_{0};
  int result = 0;  // set before a stitch starts
  cv::Mat image = cv::Mat(400, 800, CV_8UC3, cv::Scalar(10, 80, 200));
  std::string offsetWritten = "DRIVER_OFFSET";
  std::string dstSeen;  // the copy's destination, as the driver got it

 private:
  int call(StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
    ++calls;
    ++entered_;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return !held_; });
      dstSeen = param.output.dst;
    }
    param.blend.panoOffset = offsetWritten;
    preview = image.clone();
    rotation = cv::Mat::eye(3, 3, CV_64F);
    return result;
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  bool held_ = false;
};

// The one application of a window test program, set up as the program's start-up does for the
// engine's GL views.
inline QApplication& WindowApp() {
  static QApplication* app = [] {
    Home();
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char arg0[] = "previewer_window_test";
    static char* argv[] = {arg0, nullptr};
    auto* made = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(made);
    previewer::initResources();
    return made;
  }();
  return *app;
}

// The job of `xml` in the parser, the drag reminder switched off, the output XML at `savePath`,
// and no window shown yet: the next window's first show stitches, as in a fresh process.
inline StitchParam& WindowJob(const std::string& xml, const std::string& savePath = "") {
  WindowApp();
  PreviewerWindow::forgetFirstShowForTesting();
  CommandlineParser* parser = CommandlineParser::singleton();
  parser->param = StitchParam();
  parser->language = 0;
  parser->defaultLogoPath.clear();
  EXPECT_TRUE(parser->param.parseXmlText(xml, "job.xml"));
  StitchParam& param = parser->param;
  CommandlineParser::singleton()->savePath = savePath;
  GlobalSettings::singleton()->setDragSphereNoMoreRemind(true);
  return param;
}

// The program's style sheet on the whole application while the test runs, as its start-up
// sets it.
struct ProgramStyle {
  ProgramStyle() {
    QFile file(":/style/global");
    if (file.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
  }
  ~ProgramStyle() { qApp->setStyleSheet(QString()); }
};

// Waits until the window's stitch thread has finished and its result has been taken.
inline bool WaitStitchDone(PreviewerWindow& window, int timeoutMs = 20000) {
  const bool done = QTest::qWaitFor(
      [&] { return window.stitchThread() != nullptr && window.stitchThread()->isFinished(); },
      timeoutMs);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return done;
}

// The program's window on the job set up last, styled as the program styles it: `Show` shows it
// and waits for its first stitch; false when the style, the window or the stitch is missing.
struct StyledProgramWindow {
  ProgramStyle style;
  FakeDriver driver;
  PreviewerWindow window;

  bool Show() {
    if (qApp->styleSheet().isEmpty()) return false;
    window.show();
    return QTest::qWaitForWindowExposed(&window) && WaitStitchDone(window);
  }
};

inline std::string VideoJobXml(const std::string& file, const std::string& blendMode = "pano") {
  return "<stitchParam><input type=\"video\" lensCount=\"2\"><videoGroup><file src=\"" + file +
         "\"/><file src=\"" + file + "\"/></videoGroup></input><blend mode=\"" + blendMode +
         "\"><offset><pano>OFFSET</pano></offset></blend><output dst=\"/out/pano.mp4\"/>"
         "</stitchParam>";
}

}  // namespace previewer_test
