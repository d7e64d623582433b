#include "singleapplication/singleapplication.h"

#include <unistd.h>

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const char kName[] = "sa-test";

// One application per test process, under a name no other process uses.
SingleApplication& App() {
  static SingleApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "minimal");
    QCoreApplication::setApplicationName(QString("%1-%2").arg(kName).arg(getpid()));
    static int argc = 1;
    static char arg0[] = "singleapplication_test";
    static char* argv[] = {arg0, nullptr};
    return new SingleApplication(argc, argv, false,
                                 SingleApplication::User | SingleApplication::ExcludeAppPath, 1000);
  }();
  return *app;
}

struct ProbeResult {
  int exitCode = -1;
  QByteArray output;  // standard output
  QByteArray errors;
};

// Runs the probe while this process's event loop serves the primary.
ProbeResult RunProbe(const QString& name) {
  QProcess probe;
  qRegisterMetaType<QProcess::ExitStatus>();
  QSignalSpy finished(&probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  probe.start(SA_PROBE, {name});
  ProbeResult r;
  if (!probe.waitForStarted(5000)) return r;
  if (finished.isEmpty() && !finished.wait(15000)) {
    probe.kill();
    probe.waitForFinished();
    return r;
  }
  r.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
  r.output = probe.readAllStandardOutput();
  r.errors = probe.readAllStandardError();
  return r;
}

TEST(SingleApplication, SecondStartEndsSilentlyAndWakesTheFirst) {
  SingleApplication& app = App();
  ASSERT_TRUE(app.isPrimary());
  QSignalSpy started(&app, &SingleApplication::instanceStarted);

  const ProbeResult second = RunProbe(QCoreApplication::applicationName());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, QByteArray()) << "a second start prints nothing";
  if (started.isEmpty()) started.wait(2000);
  EXPECT_EQ(started.size(), 1);

  // Another program (another key) runs as its own primary.
  const ProbeResult other = RunProbe(QCoreApplication::applicationName() + "-other");
  EXPECT_EQ(other.exitCode, 0) << other.errors.toStdString();
  EXPECT_EQ(other.output, QByteArray("primary\n"));
  EXPECT_EQ(started.size(), 1);
}

// A connection that does not send the exact greeting is closed and never reported.
TEST(SingleApplication, PeersWithoutTheGreetingAreDropped) {
  SingleApplication& app = App();
  QSignalSpy started(&app, &SingleApplication::instanceStarted);
  const QByteArray cases[] = {
      "hello",                               // another protocol
      QByteArray(4096, 'x'),                 // a flood
      "SingleApplication/1 started ",        // the start of the greeting, then silence
      "SingleApplication/1 started vlm-sa-"  // another key's prefix, never finished
  };
  for (const QByteArray& message : cases) {
    SCOPED_TRACE(message.left(40).toStdString());
    QLocalSocket socket;
    QSignalSpy closed(&socket, &QLocalSocket::disconnected);
    socket.connectToServer(app.instanceKey());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(message);
    socket.flush();
    EXPECT_TRUE(closed.wait(5000)) << "the primary closes the connection";
    EXPECT_EQ(socket.readAll(), QByteArray()) << "no answer";
  }
  EXPECT_EQ(started.size(), 0);
}

}  // namespace
