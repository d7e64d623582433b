#include "singleapplication/singleapplication.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

// The whole message a starting instance sends; anything else is dropped unread.
QByteArray Greeting(const QString& key) { return "SingleApplication/1 started " + key.toUtf8(); }

// The uid of the process at the other end of a connected local socket, or -1.
long PeerUid(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (fd < 0 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof(cred)) {
    return -1;
  }
  return static_cast<long>(cred.uid);
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary,
                                     Options options, int timeout)
    : QApplication(argc, argv), options_(options), timeout_(timeout < 0 ? 0 : timeout) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData("SingleApplication");
  hash.addData(applicationName().toUtf8());
  hash.addData(organizationName().toUtf8());
  hash.addData(organizationDomain().toUtf8());
  if (!options_.testFlag(ExcludeAppVersion)) hash.addData(applicationVersion().toUtf8());
  if (!options_.testFlag(ExcludeAppPath)) hash.addData(applicationFilePath().toUtf8());
  if (options_.testFlag(User)) hash.addData(QByteArray::number(static_cast<qulonglong>(getuid())));
  key_ = QStringLiteral("vlm-sa-") + QString::fromLatin1(hash.result().toHex().left(32));

  lock_ = new QLockFile(QDir::tempPath() + "/" + key_ + ".lock");
  lock_->setStaleLockTime(0);  // only a holder that no longer runs makes the lock stale
  // The first instance may still be between taking the lock and listening: keep trying until
  // the time-out.
  const QDeadlineTimer deadline(timeout_);
  for (;;) {
    if (lock_->tryLock(0)) {
      becomePrimary();
      return;
    }
    if (notifyPrimary(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired()) break;
    QThread::msleep(10);
  }
  // Another instance holds the lock (answering or not): this one is a secondary.
  if (!allowSecondary) ::exit(0);
}

SingleApplication::~SingleApplication() {
  if (server_ != nullptr) server_->close();
  delete lock_;  // unlocks
}

void SingleApplication::becomePrimary() {
  primary_ = true;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(options_.testFlag(User) ? QLocalServer::UserAccessOption
                                                    : QLocalServer::WorldAccessOption);
  // Holding the lock, any socket file of this key was left by an instance that died.
  QLocalServer::removeServer(key_);
  if (!server_->listen(key_)) {
    qWarning("SingleApplication: cannot listen on %s: %s", qPrintable(key_),
             qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleApplication::onConnection);
}

bool SingleApplication::notifyPrimary(int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(Greeting(key_));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The answer says the running instance took the notice.
  QByteArray answer;
  const QDeadlineTimer deadline(timeoutMs);
  while (answer.size() < 2 && !deadline.hasExpired()) {
    if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      break;
    }
    answer += socket.read(2 - answer.size());
  }
  socket.disconnectFromServer();
  return answer == "ok";
}

void SingleApplication::onConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    if (options_.testFlag(User) && PeerUid(socket->socketDescriptor()) != static_cast<long>(getuid())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    const QByteArray expected = Greeting(key_);
    auto received = std::make_shared<QByteArray>();
    // A peer that never completes its greeting is dropped after the time-out.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    timer->start(qMax(timeout_, 100));
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto readGreeting = [this, socket, received, expected] {
      if (socket->property("vlm_sa_done").toBool()) return;
      *received += socket->read(expected.size() - received->size());
      if (!expected.startsWith(*received)) {
        socket->abort();
        socket->deleteLater();
        return;
      }
      if (received->size() < expected.size()) return;
      socket->setProperty("vlm_sa_done", true);
      socket->write("ok");
      socket->flush();
      socket->disconnectFromServer();
      Q_EMIT instanceStarted();
    };
    connect(socket, &QLocalSocket::readyRead, socket, readGreeting);
    if (socket->bytesAvailable() > 0) readGreeting();
  }
}
