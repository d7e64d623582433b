// The trailer tool: frame lookup and reads, its life cycle and the checks of its preconditions.
#include "extra_info/io_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "extra_info/memory_source.h"
#include "extra_info/reader.h"
#include "extra_info/writer.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::ReadAll;
using testing_util::Text;

FrameInfo Frame(uint8_t type, uint8_t version) {
  FrameInfo f;
  f.type = type;
  f.version = version;
  return f;
}

// media, then frames: metadata (empty), "first" and "second" of type 2 ('A' = 0x41 for the log),
// and "AAA" of type 0x41.
class IOToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes media = Text("0123456789");
    source_.reset(new MemorySource(media.data(), static_cast<int>(media.size())));
    // This tool is gone when SetUp returns, so the tests find the frames only by parsing the bytes
    // in source_.
    IOTool writer(source_.get());
    ASSERT_EQ(writer.SetupNewFrameInfo(3), 0);
    FrameInfo a = Frame(2, 0), b = Frame(2, 9), c = Frame('A', 0);
    ASSERT_EQ(writer.WriteFrame(a, Text("first").data(), 5), 0);
    ASSERT_EQ(writer.WriteFrame(b, Text("second").data(), 6), 0);
    ASSERT_EQ(writer.WriteFrame(c, Text("AAA").data(), 3), 0);
    // Copied after the writes, because WriteFrame fills in the offset of the frame it is given,
    // and the exact lookups need that offset.
    first_ = a;
    second_ = b;
  }

  std::unique_ptr<MemorySource> source_;
  FrameInfo first_, second_;
};

TEST_F(IOToolTest, LastFrameOfATypeWinsExactFrameByOffset) {
  IOTool tool(source_.get());
  ASSERT_EQ(tool.ReadHeader(), 0);
  FrameInfo info;
  ASSERT_EQ(tool.ReadFrameInfo(2, info), 0);
  EXPECT_EQ(info.offset, second_.offset);
  EXPECT_EQ(info.version, 9);

  char buf[8] = {};
  ASSERT_EQ(tool.ReadFrame(2, reinterpret_cast<uint8_t*>(buf), 6, 0), 0);
  EXPECT_EQ(std::string(buf, 6), "second");
  // A lookup by type finds only the later frame of type 2, so the earlier one is reached through
  // its own FrameInfo.
  ASSERT_EQ(tool.ReadFrame(first_, reinterpret_cast<uint8_t*>(buf), 5, 0), 0);
  EXPECT_EQ(std::string(buf, 5), "first");
  // The offset counts from the start of the frame: three bytes from 3 in "second" are "ond".
  ASSERT_EQ(tool.ReadFrame(second_, reinterpret_cast<uint8_t*>(buf), 3, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "ond");
}

TEST_F(IOToolTest, ReadsOutsideAFrameOrOfAMissingFrameFail) {
  IOTool tool(source_.get());
  ASSERT_EQ(tool.ReadHeader(), 0);
  uint8_t buf[16];
  struct Case {
    const char* what;
    int len;
    int offset;
    int rc;
  };
  // All cases read the last frame of type 2, which has 6 bytes. Length and offset must not be
  // negative, and their sum may reach 6 but not pass it. In the last case 2 + 2147483647 does not
  // fit an int, so a plain int sum could not be relied on to reject it.
  const Case cases[] = {
      {"empty read at the end", 0, 6, 0},
      {"one byte past the end", 1, 6, -1},
      {"whole frame", 6, 0, 0},
      {"longer than the frame", 7, 0, -1},
      {"negative offset", 1, -1, -1},
      {"negative length", -1, 0, -1},
      {"offset plus length overflowing int", 2, 2147483647, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tool.ReadFrame(2, buf, c.len, c.offset), c.rc);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Ties the log line to the result: it must appear on each failure and be absent on each
    // success.
    EXPECT_EQ(log.find("read frame out of range.") != std::string::npos, c.rc != 0) << log;
  }

  ::testing::internal::CaptureStderr();
  // The log prints the type as a character, so 'Z' shows as itself, while type 2 further down
  // shows as the control byte \x02.
  EXPECT_EQ(tool.ReadFrame('Z', buf, 1, 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no frame found. type: Z"),
            std::string::npos);

  // One byte past the start of a real frame matches no frame, since the offset must be equal and
  // not merely fall inside.
  FrameInfo wrong = first_;
  wrong.offset += 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tool.ReadFrame(wrong, buf, 1, 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no frame found. type: \x02 offset: " +
                                                          std::to_string(wrong.offset)),
            std::string::npos);

  FrameInfo none;
  EXPECT_EQ(tool.ReadFrameInfo(7, none), -1);
}

TEST_F(IOToolTest, StreamAndTrailerStartReads) {
  ExtraInfo info;
  V3Reader reader(source_.get(), &info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  EXPECT_EQ(reader.Version(), 3);

  const Bytes all = ReadAll(source_.get());
  // The stream holds the media as well as the trailer, so positions in it are the same as in the
  // source.
  std::istringstream stream(std::string(all.begin(), all.end()));
  // No buffer is passed: the call leaves the stream at the first byte of the frame, and the caller
  // reads the content from there.
  ASSERT_EQ(reader.ReadFrame('A', &stream), 0);
  char got[3];
  stream.read(got, 3);
  EXPECT_EQ(std::string(got, 3), "AAA");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reader.ReadFrame(99, &stream), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no frame found. type: "),
            std::string::npos);

  // The trailer starts with the empty metadata frame's record.
  uint8_t head[6];
  ASSERT_EQ(reader.ReadExtraInfo(head, 6), 0);
  // The two ones are the type and version of the metadata frame, and the rest is zero for a frame
  // without content.
  EXPECT_EQ(Bytes(head, head + 6), (Bytes{1, 1, 0, 0, 0, 0}));
}

TEST_F(IOToolTest, LifeCycle) {
  IOTool tool(source_.get());
  EXPECT_EQ(tool.Version(), 0);
  EXPECT_EQ(tool.ExtraInfoStartPos(), 0);
  FrameInfo info;
  EXPECT_EQ(tool.ReadFrameInfo(1, info), -1);
  FrameInfo meta = Frame(1, 1);
  // Before ReadHeader or a set-up, a lookup and a write return -1, whereas reading content stops
  // the program, as the death test shows.
  EXPECT_EQ(tool.WriteFrame(meta, Text("x").data(), 1), -1);  // nothing to write into yet

  // The refused calls above do not spoil the tool; reading the header makes it usable.
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(tool.Version(), 3);
  EXPECT_EQ(tool.ExtraInfoStartPos(), 10);

  // A source without a trailer: -5000, and the trailer read before stays.
  MemorySource plain(reinterpret_cast<const uint8_t*>("no trailer here"), 15);
  IOTool other(&plain);
  EXPECT_EQ(other.ReadHeader(), kErrNoTrailer);
  EXPECT_EQ(other.Version(), 0);
  EXPECT_EQ(tool.ReadFrameInfo(2, info), 0);
}

TEST(IOToolSetup, NewTrailerOnAThousandByteSource) {
  const Bytes media(1000, 7);
  MemorySource source(media.data(), 1000);
  IOTool tool(&source);
  ASSERT_EQ(tool.SetupNewFrameInfo(3), 0);
  EXPECT_EQ(tool.Version(), 3);
  EXPECT_EQ(tool.ExtraInfoStartPos(), 1000);
  FrameInfo info;
  ASSERT_EQ(tool.ReadFrameInfo(1, info), 0);
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.offset, 0);
  EXPECT_EQ(info.length, 0);
  int64_t size = 0;
  source.GetSize(&size);
  // 1000 bytes of media and 78 for a version 3 trailer with one empty frame.
  EXPECT_EQ(size, 1078);
  uint8_t none[1];
  // An empty read is in range even for a frame of length 0, as its end does not pass the length.
  EXPECT_EQ(tool.ReadFrame(1, none, 0, 0), 0);

  // A second set-up replaces the first: a version-2 trailer behind it.
  ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
  EXPECT_EQ(tool.Version(), 2);
  // The new trailer begins where the source ended, at 1078, so the first trailer now counts as
  // part of what lies before it.
  EXPECT_EQ(tool.ExtraInfoStartPos(), 1078);
  // A version 2 set-up makes no metadata frame, unlike the version 3 set-up above.
  EXPECT_EQ(tool.ReadFrameInfo(1, info), -1);
}

// A broken precondition ends the process instead of returning a code, so each statement runs in a
// child process.
TEST(IOToolDeathTest, PreconditionsStopTheProgram) {
  // In this style the child starts the test binary afresh and runs only this test, which avoids
  // forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MemorySource source(nullptr, 0);
  // The pattern is a regular expression, hence the escaped brackets and bars. It quotes the
  // condition of the check word for word, so rewording the condition there means changing it here.
  EXPECT_DEATH(
      {
        IOTool tool(&source);
        tool.SetupWriter(4);
      },
      "Check failed \\(version == \\(int\\)extra_info::EExtraInfoVersion::Version2 \\|\\| version "
      "== \\(int\\)extra_info::EExtraInfoVersion::Version3\\)");
  EXPECT_DEATH(
      {
        IOTool tool(&source);
        tool.SetupReader(1);
      },
      "Check failed \\(version == \\(int\\)extra_info::EExtraInfoVersion::Version2 \\|\\| "
      "\\(int\\)version == extra_info::EExtraInfoVersion::Version3\\)");
  // The reader exists only after ReadHeader or a set-up, and this tool has had neither.
  EXPECT_DEATH(
      {
        IOTool tool(&source);
        uint8_t buf[1];
        tool.ReadFrame(1, buf, 1, 0);
      },
      "Check failed \\(!!reader_\\)");
}

}  // namespace
}  // namespace extra_info
