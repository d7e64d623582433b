// Reads the host's commands from standard input inside the Qt event loop, one line at a time,
// without ever blocking the GUI thread on a line that has not fully arrived.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <vector>

class QSocketNotifier;

// Cuts a byte stream into lines. A line is complete at its line feed (dropped); an unfinished
// line is kept for the next piece. A line longer than kMaxLineBytes is dropped whole, with one
// error record.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  // The lines completed by `data`, in order.
  std::vector<QByteArray> feed(const char* data, std::size_t size);
  // At end of input: the unfinished last line, if there is one (not an overlong one).
  std::vector<QByteArray> finish();

 private:
  QByteArray partial_;
  bool overlong_ = false;  // inside a line that has outgrown the limit
};

// The line as text when it is valid UTF-8; otherwise false, with one error record.
bool decodeCommandLine(const QByteArray& line, QString* text);

class QConsoleListener : public QObject {
  Q_OBJECT

 public:
  // Watches standard input.
  explicit QConsoleListener(QObject* parent = nullptr);
  // Watches `descriptor` (a pipe in tests); it is not closed here.
  QConsoleListener(int descriptor, QObject* parent);
  ~QConsoleListener() override;

  // False once end of input has been seen.
  bool isWatching() const;

 Q_SIGNALS:
  // A complete line as UTF-8 text, without its line feed.
  void newLine(const QString& line);

 public Q_SLOTS:
  // Reads what the descriptor holds now and emits every line it completes.
  void readCommand(int descriptor);

 private:
  QSocketNotifier* notifier_ = nullptr;
  LineSplitter splitter_;
};
