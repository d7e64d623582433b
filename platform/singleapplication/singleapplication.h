// The single-instance guard of the desktop programs: a QApplication that lets one process per
// user (or per machine) run. A later start connects to the running one over a local socket,
// tells it that an instance started, and ends with status 0 inside the constructor.
#pragma once

#include <QApplication>
#include <QFlags>
#include <QString>

class QLocalServer;
class QLockFile;

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  enum Mode {
    User = 1 << 0,    // one instance per user
    System = 1 << 1,  // one instance per machine
    SecondaryNotification = 1 << 2,
    ExcludeAppVersion = 1 << 3,
    ExcludeAppPath = 1 << 4,
  };
  Q_DECLARE_FLAGS(Options, Mode)

  // The key is made from the application name, the organisation, the version and the path of
  // the executable (unless excluded) and, in User mode, the user. With `allowSecondary` false a
  // second process never returns from here.
  SingleApplication(int& argc, char** argv, bool allowSecondary = false,
                    Options options = Mode::User, int timeout = 1000);
  ~SingleApplication() override;

  bool isPrimary() const { return primary_; }
  bool isSecondary() const { return !isPrimary(); }
  // The name of the local socket and lock file the instances share.
  const QString& instanceKey() const { return key_; }

 Q_SIGNALS:
  void instanceStarted();

 private:
  void becomePrimary();
  bool notifyPrimary(int timeoutMs) const;
  void onConnection();

  Options options_;
  int timeout_;
  bool primary_ = false;
  QString key_;
  QLockFile* lock_ = nullptr;
  QLocalServer* server_ = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
