/*
 * Turns readiness notices on a descriptor into newLine signals: readCommand takes the bytes that
 * are there, the splitter cuts them at line feeds, and each line that decodes as UTF-8 is emitted.
 * An unfinished line waits in the splitter for a later notice. The notifier's enabled flag is the
 * listening state: off while lines are handled, and off for good after end of input or a read
 * error.
 */
#include "console_listener.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QSocketNotifier>
#include <QTextCodec>

#include "kerfabase/logging/llog.h"

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes taken per readiness notice, so that a host that never stops writing cannot hold the
// GUI thread; the notifier fires again for the rest.
constexpr std::size_t kMaxBytesPerNotice = 4 * LineSplitter::kMaxLineBytes;

// The zero timeout makes this a check, not a wait. poll also reports a hang-up or error unasked,
// so a closed pipe counts as readable and the read that follows finds the end.
bool readable(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

// Feeding "ab\ncd" returns "ab" and keeps "cd"; feeding "e\n" next returns "cde". An empty line is
// returned as an empty array.
std::vector<QByteArray> LineSplitter::feed(const char* data, std::size_t size) {
  std::vector<QByteArray> lines;
  const char* end = data + size;
  while (data < end) {
    const char* feed = static_cast<const char*>(std::memchr(data, '\n', end - data));
    const char* stop = feed ? feed : end;
    const std::size_t piece = stop - data;
    if (!overlong_) {
      // The line feed is not counted, so a line of exactly kMaxLineBytes still passes. Once over,
      // overlong_ discards further pieces until the next line feed, and the error is logged once.
      if (static_cast<std::size_t>(partial_.size()) + piece > kMaxLineBytes) {
        LLOG(E) << "command line longer than " << kMaxLineBytes << " bytes dropped";
        overlong_ = true;
        partial_.clear();
        partial_.squeeze();
      } else {
        partial_.append(data, static_cast<int>(piece));
      }
    }
    if (!feed) break;
    if (!overlong_) lines.push_back(partial_);
    partial_.clear();
    overlong_ = false;
    data = feed + 1;
  }
  return lines;
}

std::vector<QByteArray> LineSplitter::finish() {
  std::vector<QByteArray> lines;
  if (!overlong_ && !partial_.isEmpty()) lines.push_back(partial_);
  partial_.clear();
  overlong_ = false;
  return lines;
}

bool decodeCommandLine(const QByteArray& line, QString* text) {
  static QTextCodec* const utf8 = QTextCodec::codecForMib(106);
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  QString decoded = utf8->toUnicode(line.constData(), line.size(), &state);
  // remainingChars catches a sequence cut off by the end of the line, which the codec holds as
  // unfinished instead of counting it as invalid.
  if (state.invalidChars > 0 || state.remainingChars > 0) {
    LLOG(E) << "command line of " << line.size() << " bytes is not valid UTF-8, dropped";
    return false;
  }
  *text = std::move(decoded);
  return true;
}

QConsoleListener::QConsoleListener(QObject* parent) : QConsoleListener(STDIN_FILENO, parent) {}

QConsoleListener::QConsoleListener(int descriptor, QObject* parent) : QObject(parent) {
  notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QConsoleListener::readCommand);
}

QConsoleListener::~QConsoleListener() {
  delete notifier_;
  notifier_ = nullptr;
}

// Also false while readCommand emits its lines, so a nested call to readCommand returns at once.
bool QConsoleListener::isWatching() const { return notifier_ != nullptr && notifier_->isEnabled(); }

void QConsoleListener::readCommand(int descriptor) {
  if (!isWatching()) return;
  // No notices while the lines are handled: a handler that runs a nested event loop must not
  // see later lines before earlier ones.
  notifier_->setEnabled(false);
  std::vector<QByteArray> lines;
  bool ended = false;
  char buffer[kReadChunk];
  std::size_t taken = 0;
  // Checking before each read keeps a blocking descriptor from stalling the GUI thread.
  while (taken < kMaxBytesPerNotice && readable(descriptor)) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      LLOG(E) << "standard input read error: " << std::strerror(errno);
      ended = true;
      break;
    }
    if (got == 0) {
      ended = true;
      break;
    }
    taken += static_cast<std::size_t>(got);
    for (QByteArray& line : splitter_.feed(buffer, static_cast<std::size_t>(got))) {
      lines.push_back(std::move(line));
    }
  }
  if (ended) {
    // A last line without a line feed is delivered only here.
    for (QByteArray& line : splitter_.finish()) lines.push_back(std::move(line));
  }
  for (const QByteArray& line : lines) {
    QString text;
    if (decodeCommandLine(line, &text)) Q_EMIT newLine(text);
  }
  // The notifier stays disabled: a descriptor at end of file is always readable and would fire
  // without pause.
  if (ended) {
    LLOG(I) << "standard input closed, no more commands are read";
    return;
  }
  if (notifier_ != nullptr) notifier_->setEnabled(true);
}
