// The real program's start-up as the host meets it, under the test command's X server: a short
// command line, a second start, a refused media address and the end of standard input. HOME is a folder of the test's
// own; the tests of the program are serialised because the single-instance key is per user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "vlm_test/test_support.h"

namespace {

constexpr int kStartMs = 60000;

QCoreApplication* application() {
  static int argc = 1;
  static char name[] = "player_startup_program_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// The mapped top-level windows of `pid`, one "0xID WIDTH HEIGHT TITLE" line each.
QStringList windowsOf(qint64 pid) {
  std::string out;
  vlm_test::RunProgram({X11_HELPER, "list", std::to_string(pid)}, &out);
  return QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
}

bool closeWindowsOf(qint64 pid) {
  return vlm_test::RunProgram({X11_HELPER, "close", std::to_string(pid)}) == 0;
}

// Waits, while the process runs, until it shows a window whose title ends with `title` (any
// window for an empty title).
QStringList waitForWindow(QProcess* process, const QString& title) {
  for (int waited = 0; waited < kStartMs; waited += 100) {
    const QStringList windows = windowsOf(process->processId());
    for (const QString& line : windows) {
      if (title.isEmpty() || line.endsWith(" " + title)) return windows;
    }
    if (process->waitForFinished(100)) break;
  }
  return {};
}

class PlayerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_TRUE(home_.ok());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", QString::fromStdString(home_.path()));
    env_.remove("XDG_CONFIG_HOME");
    env_.insert("ALSOFT_DRIVERS", "null");
    // The program is an ASan build without the tests' defaults: Qt's and fontconfig's
    // process-long allocations are not ours to report.
    env_.insert("LSAN_OPTIONS", "detect_leaks=0");
    logFolder_ = QString::fromStdString(home_.path()) + "/Documents/velmora/velmorastitcher/log";
  }

  void start(QProcess* process, const QStringList& args) {
    process->setProcessEnvironment(env_);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(PLAYER_PROGRAM, args);
    ASSERT_TRUE(process->waitForStarted(kStartMs));
  }

  static void expectCleanExit(QProcess* process) {
    ASSERT_TRUE(process->waitForFinished(kStartMs)) << process->readAll().toStdString();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
  }

  QString logFile() const {
    return logFolder_ + "/player_" + QDate::currentDate().toString("yyyy_MM_dd") + ".log";
  }

  std::string clip() {
    const std::string path = home_ / "clip.mp4";
    const int status = vlm_test::RunProgram(
        {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
         "color=c=red:s=320x240:r=20:d=2", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-t", "2", path});
    EXPECT_EQ(status, 0);
    return path;
  }

  vlm_test::TempDir home_{"player_home"};
  QProcessEnvironment env_;
  QString logFolder_;
};

TEST_F(PlayerProgram, OneArgumentShowsTheWarningBoxAndNoWindow) {
  ASSERT_TRUE(QDir().mkpath(logFolder_));
  QProcess player;
  start(&player, {"a.mp4"});
  const QStringList windows = waitForWindow(&player, "Error");
  ASSERT_EQ(windows.size(), 1) << windows.join("|").toStdString()
                               << player.readAll().toStdString();
  EXPECT_TRUE(closeWindowsOf(player.processId()));
  expectCleanExit(&player);
  // The day's log file is opened before the command line is looked at.
  EXPECT_TRUE(QFileInfo::exists(logFile())) << logFile().toStdString();
}

TEST_F(PlayerProgram, SecondStartExitsZeroAndTheFirstRunsOn) {
  const std::string media = clip();
  QProcess first;
  // FFmpeg's pipe protocol would read the host's commands as media: skipped.
  start(&first, {"pipe:0", QString::fromStdString(media), "en"});
  ASSERT_FALSE(waitForWindow(&first, "").isEmpty()) << first.readAll().toStdString();

  QProcess second;
  start(&second, {QString::fromStdString(media), "en"});
  expectCleanExit(&second);
  EXPECT_FALSE(second.readAll().contains("read command"));

  // The host closes standard input: the first player stops reading it and plays on.
  first.closeWriteChannel();
  QByteArray output;
  for (int waited = 0; waited < kStartMs && !output.contains("standard input closed");
       waited += 100) {
    first.waitForReadyRead(100);
    output += first.readAll();
  }
  EXPECT_TRUE(output.contains("standard input closed")) << output.toStdString();
  EXPECT_TRUE(output.contains("unsupported media address skipped: pipe:0"));
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_FALSE(windowsOf(first.processId()).isEmpty());

  EXPECT_TRUE(closeWindowsOf(first.processId()));
  expectCleanExit(&first);
  output += first.readAll();
  EXPECT_EQ(output.count("standard input closed"), 1) << output.toStdString();
}

}  // namespace
