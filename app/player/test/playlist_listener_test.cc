// The standard-input listener: line splitting, UTF-8 checks, end of input, and hostile lines
// taken through the whole path from a pipe to the parser.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>

#include "console_listener.h"
#include "utilities.h"
#include "vlm_test/log_capture.h"

namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

// The longest line the splitter lets through, 1048576 bytes, as the drop record spells it out.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// QCoreApplication keeps references to argc and argv, so both are static and live as long as the
// application, which is made on the first call and shared by later ones.
QCoreApplication* application() {
  static int argc = 1;
  static char name[] = "player_playlist_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// The search goes on one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> asStrings(const std::vector<QByteArray>& lines) {
  std::vector<std::string> out;
  for (const QByteArray& line : lines) out.push_back(line.toStdString());
  return out;
}

// Limits are checked from both sides: 1048576 bytes before the line feed pass, one more byte drops
// the line. In the case "one byte over", the "z" that arrives after the limit was passed still
// belongs to the dropped line, so only "next" comes out, with a single record.
TEST(LineSplitter, PiecesToLines) {
  const std::string big(kMiB, 'x');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // from feed, then finish
    std::size_t dropRecords;
  } cases[] = {
      {"two pieces make one line", {"{\"urls\":", "[]}\n"}, {"{\"urls\":[]}"}, 0},
      {"three lines in one piece", {"a\nb\nc\n"}, {"a", "b", "c"}, 0},
      {"empty lines kept", {"\n\n"}, {"", ""}, 0},
      {"line feed alone ends the line", {"a", "\n", "b"}, {"a", "b"}, 0},
      {"carriage return kept", {"a\r\n"}, {"a\r"}, 0},
      {"NUL bytes kept", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}, 0},
      {"unfinished last line at the end", {"a\nbc"}, {"a", "bc"}, 0},
      {"exactly the limit", {big + "\n"}, {big}, 0},
      {"one byte over, then a line", {big, "y", "z\nnext\n"}, {"next"}, 1},
      {"over the limit at the end", {big + "yy"}, {}, 1},
      {"two overlong lines", {big + "a\n" + big + "b\nok\n"}, {"ok"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter;
    std::vector<std::string> lines;
    // Both feed and finish run inside the capture, so a drop is counted whichever of the two logs
    // it.
    const std::string log = CapturedLog([&] {
      for (const std::string& piece : c.pieces) {
        for (const std::string& line : asStrings(splitter.feed(piece.data(), piece.size()))) {
          lines.push_back(line);
        }
      }
      // Only finish can hand out a last line that has no line feed, such as "bc" after "a\nbc".
      for (const std::string& line : asStrings(splitter.finish())) lines.push_back(line);
    });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(countOf(log, "command line longer than 1048576 bytes dropped"), c.dropRecords);
  }
}

TEST(DecodeCommandLine, OnlyValidUtf8Passes) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ASCII", "{\"urls\":[]}", true},
      {"two-byte letter", "caf\xc3\xa9", true},
      {"four-byte sign", "\xf0\x9f\x8e\xa5", true},
      {"NUL byte", std::string("a\0b", 3), true},
      {"lone continuation", "a\x80", false},
      {"invalid byte", "\xff", false},
      {"truncated sequence", "caf\xc3", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate half", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"Latin-1 name", "/tmp/caf\xe9.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString text;
    bool valid = false;
    // The length is passed along because the NUL case would otherwise end at its first zero byte.
    const QByteArray bytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
    const std::string log = CapturedLog([&] { valid = decodeCommandLine(bytes, &text); });
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(countOf(log, "is not valid UTF-8, dropped"), c.valid ? 0u : 1u);
    if (c.valid) {
      // Converting back must give the same bytes, which shows that nothing was replaced or cut on
      // the way, the NUL byte included.
      EXPECT_EQ(text.toUtf8(), bytes);
    }
  }
}

// Gives each test a fresh pipe in place of standard input: the listener reads fds_[0], the test
// writes to fds_[1]. Most tests call readCommand themselves, so they need no event loop to see the
// lines.
class ConsoleListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application has to exist before a test makes a listener or runs the event loop.
    application();
    ASSERT_EQ(::pipe(fds_), 0);
  }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    closeWriter();
  }
  // Meant for short texts that fit into the pipe at once, as nobody reads while this runs. A
  // failed assertion leaves only this helper; the test itself carries on.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // The mark keeps TearDown from closing the descriptor again after a test has closed it to
    // signal the end of input.
    fds_[1] = -1;
  }
  static std::vector<std::string> lines(const QSignalSpy& spy) {
    std::vector<std::string> out;
    for (const QList<QVariant>& call : spy) out.push_back(call.at(0).toString().toStdString());
    return out;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(ConsoleListenerTest, PartialLineWaitsWithoutBlocking) {
  QConsoleListener listener(fds_[0], nullptr);
  QSignalSpy spy(&listener, &QConsoleListener::newLine);
  write("{\"urls\":[\"a.mp4\"],");
  // Returns with what is there: a read that waited for the line feed would never come back.
  listener.readCommand(fds_[0]);
  EXPECT_EQ(spy.count(), 0);
  // The rest of the line must be joined to the part kept from the first read, giving one signal
  // for the two writes.
  write("\"time\":0}\n");
  listener.readCommand(fds_[0]);
  EXPECT_EQ(lines(spy), std::vector<std::string>{"{\"urls\":[\"a.mp4\"],\"time\":0}"});
  EXPECT_TRUE(listener.isWatching());
}

TEST_F(ConsoleListenerTest, LinesOfOneWriteAreHandledAtOnce) {
  QConsoleListener listener(fds_[0], nullptr);
  QSignalSpy spy(&listener, &QConsoleListener::newLine);
  write("one\ntwo\nthree\n");
  listener.readCommand(fds_[0]);
  EXPECT_EQ(lines(spy), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ConsoleListenerTest, NotifierDeliversLinesInTheEventLoop) {
  QConsoleListener listener(fds_[0], nullptr);
  QSignalSpy spy(&listener, &QConsoleListener::newLine);
  write("caf\xc3\xa9\n");
  // Nothing calls readCommand here: wait runs the event loop for up to 10 seconds, and the line
  // has to arrive through it.
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromUtf8("caf\xc3\xa9"));
}

TEST_F(ConsoleListenerTest, EndOfInputStopsWatchingWithOneRecord) {
  auto listener = std::make_unique<QConsoleListener>(fds_[0], nullptr);
  QSignalSpy spy(listener.get(), &QConsoleListener::newLine);
  write("last\nunfinished");
  // With the writer closed, a read first returns the buffered bytes and then reports the end,
  // which is what releases "unfinished" without a line feed.
  closeWriter();
  std::string log = CapturedLog([&] {
    listener->readCommand(fds_[0]);
    // The descriptor stays readable at its end; nothing more may come of it.
    for (int i = 0; i < 50; ++i) {
      // Each round tries both ways in, the event loop and a direct call, so a repeated line or a
      // second record would show up in the counts below.
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      listener->readCommand(fds_[0]);
    }
  });
  EXPECT_EQ(lines(spy), (std::vector<std::string>{"last", "unfinished"}));
  EXPECT_FALSE(listener->isWatching());
  EXPECT_EQ(countOf(log, "standard input closed"), 1u) << log;
  listener.reset();  // deleting a listener that stopped watching is fine
}

// What the window's handler gets to see of hostile input: every bad line dropped with a record,
// the good line after it still taken.
TEST_F(ConsoleListenerTest, HostileLinesAreDroppedAndTheNextOneTaken) {
  // 200000 bytes of brackets stay below the line limit, so this input gets past the splitter and
  // it is the parser that must refuse the depth.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += '[';
  for (int i = 0; i < 100000; ++i) nested += ']';
  std::string nestedUrl = "{\"urls\":[" + nested + "],\"time\":0}";
  std::string manyUrls = "{\"urls\":[";
  // About 400 KB in total, again short enough for the splitter, so the limit on the number of URLs
  // is what drops it.
  for (int i = 0; i < 100000; ++i) manyUrls += (i ? ",\"u\"" : "\"u\"");
  manyUrls += "],\"time\":0}";
  const struct {
    const char* name;
    std::string line;
    const char* record;  // the one error record that drops it
  } cases[] = {
      {"a 2 MiB line", "{\"urls\":[\"" + std::string(2 * kMiB, 'a') + "\"],\"time\":0}",
       "command line longer than 1048576 bytes dropped"},
      {"invalid UTF-8", "{\"urls\":[\"/tmp/\xff\xfe.mp4\"],\"time\":0}", "is not valid UTF-8"},
      {"100 000 URLs", manyUrls, "playlist of 100000 URLs dropped"},
      {"100 000 nested arrays", nested, "json parse exception: "},
      {"nested arrays as a URL", nestedUrl, "json parse exception: "},
      {"NUL bytes", std::string("{\"urls\":[\"a\0.mp4\"],\"time\":0}", 27), "parse json error: "},
      {"NUL bytes only", std::string(1000, '\0'), "parse json error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The good command follows in the same stream, so a drop that swallowed too much would lose it
    // and one that stopped too early would add records.
    const std::string input = c.line + "\n{\"urls\":[\"good.mp4\"],\"time\":0}\n";
    // The pipe holds far less than the longest line: a writer feeds it while the test reads.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < input.size()) {
        // A write may take only part of the input, so the loop goes on from the count written so
        // far.
        const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    std::vector<Playlist> accepted;
    const std::string log = CapturedLog([&] {
      QConsoleListener listener(fds[0], nullptr);
      // Without a receiver object the slot runs directly inside readCommand, so accepted is
      // complete once the loop below ends.
      QObject::connect(&listener, &QConsoleListener::newLine, [&](const QString& line) {
        Playlist playlist;
        if (Utilities::readPlaylistCommand(line, playlist)) accepted.push_back(playlist);
      });
      // Ends when the listener has seen the end of input, which comes after the writer closes its
      // end. The poll gives up after 30 seconds without data.
      while (listener.isWatching()) {
        pollfd entry{fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 30000), 1);
        listener.readCommand(fds[0]);
      }
    });
    // The writer must be done before the read end is closed, since writing to a pipe without a
    // reader raises SIGPIPE.
    writer.join();
    ::close(fds[0]);
    ASSERT_EQ(accepted.size(), 1u) << log.substr(0, 2000);
    EXPECT_EQ(accepted[0].urls, QStringList{"good.mp4"});
    EXPECT_EQ(countOf(log, c.record), 1u) << log.substr(0, 2000);
  }
}

}  // namespace
