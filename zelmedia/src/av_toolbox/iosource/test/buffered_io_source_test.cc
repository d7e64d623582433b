#include "iosource/buffered_io_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <random>

#include "iosource/ffmpeg_util.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// An inner source that plays a script: its bytes in chunks of at most `max_chunk`, seek and read
// failures at given positions, reads that stall until interrupted, and counts of its seeks.
class ScriptedSource : public IOSource {
 public:
  explicit ScriptedSource(std::vector<uint8_t> bytes, int max_chunk = 4096)
      : bytes_(std::move(bytes)), max_chunk_(max_chunk), size_(static_cast<int64_t>(bytes_.size())) {}

  // Set before the source is handed to a BufferedIOSource.
  void ReportSize(int64_t size) { size_ = size; }
  void FailSeekTo(int64_t target, int error) { seek_failures_[target] = error; }
  void FailReadAt(int64_t position, int error) {
    read_failure_at_ = position;
    read_failure_ = error;
  }
  void StallReadsAt(int64_t position) { stall_at_ = position; }

  int seeks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seeks_;
  }
  // Blocks until a read has answered AVERROR_EOF.
  void WaitForEof() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return eof_answered_; });
  }
  // Blocks until a read has stalled.
  void WaitForStall() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return stalled_; });
  }

  bool Seekable() override { return true; }
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stall_at_ >= 0 && position_ >= stall_at_) {
      stalled_ = true;
      cond_.notify_all();
      cond_.wait(lock, [this] { return interrupted_; });
    }
    if (interrupted_) return AVERROR_EXIT;
    if (read_failure_at_ >= 0 && position_ >= read_failure_at_) return read_failure_;
    const int64_t limit =
        read_failure_at_ >= 0 ? std::min<int64_t>(read_failure_at_, bytes_.size()) : bytes_.size();
    const int64_t left = limit - position_;
    if (left <= 0 && position_ >= static_cast<int64_t>(bytes_.size())) {
      eof_answered_ = true;
      cond_.notify_all();
      return AVERROR_EOF;
    }
    const int n = static_cast<int>(std::min<int64_t>({left, size, max_chunk_}));
    std::copy(bytes_.begin() + position_, bytes_.begin() + position_ + n, buffer);
    position_ += n;
    return n;
  }
  int Write(uint8_t*, int) override { return AVERROR(EINVAL); }
  int64_t Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (whence & AVSEEK_SIZE) return size_;
    ++seeks_;
    const auto failure = seek_failures_.find(offset);
    if (failure != seek_failures_.end()) {
      const int error = failure->second;
      seek_failures_.erase(failure);
      return error;
    }
    if (whence != SEEK_SET || offset < 0) return AVERROR(EINVAL);
    position_ = offset;
    return offset;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    cond_.notify_all();
  }
  void Dispose() override {}
  IOSourceState GetIOSourceState() override { return IOSourceState(); }
  int64_t GetFileSize() override { return size_; }
  int GetError() override { return 0; }

 private:
  const std::vector<uint8_t> bytes_;
  const int max_chunk_;
  int64_t size_;
  std::map<int64_t, int> seek_failures_;
  int64_t read_failure_at_ = -1;
  int read_failure_ = 0;
  int64_t stall_at_ = -1;

  std::mutex mutex_;
  std::condition_variable cond_;
  int64_t position_ = 0;
  int seeks_ = 0;
  bool interrupted_ = false;
  bool eof_answered_ = false;
  bool stalled_ = false;
};

// Reads exactly n bytes (fewer only at the end of data or on an error).
std::vector<uint8_t> ReadN(IOSource& source, int n, int* last = nullptr) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  int got = 0;
  int ret = 0;
  while (got < n) {
    ret = source.Read(out.data() + got, n - got);
    if (ret <= 0) break;
    got += ret;
  }
  out.resize(static_cast<size_t>(got));
  if (last != nullptr) *last = ret;
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n);
}

TEST(CircleBuffer, WrapsAndKeepsTheBytesBehindTheReadPosition) {
  CircleBuffer ring(8, 2);
  const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ring.FreeBytes(), 7);
  EXPECT_EQ(ring.Write(in, 10), 7);  // one slot always stays empty
  EXPECT_EQ(ring.ReadableBytes(), 7);
  uint8_t out[8] = {};
  EXPECT_EQ(ring.Read(out, 5), 5);
  EXPECT_EQ(ring.BackReadableBytes(), 5);  // not wrapped yet: everything read so far
  EXPECT_EQ(ring.Write(in + 7, 3), 3);     // wraps
  EXPECT_EQ(ring.BackReadableBytes(), ring.FreeBytes());
  EXPECT_EQ(ring.BackReadableBytes(), 2);
  ring.ReadPosBack(2);
  EXPECT_EQ(ring.Read(out, 8), 7);
  const uint8_t expected[] = {4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(std::equal(expected, expected + 7, out));
  EXPECT_EQ(ring.Read(nullptr, 1), 0);
  ring.Reset();
  EXPECT_EQ(ring.ReadableBytes(), 0);
  EXPECT_EQ(ring.BackReadableBytes(), 0);
}

TEST(CircleBufferDeathTest, RejectsABackSizeNotBelowTheCapacity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CircleBuffer(4096, 4096),
               "Check failed \\(CHECK_OP\\(read_back_size_ , size_, <\\)\\) "
               "buffered_io_source.cc:[0-9]+\\] \\(4096 , 4096\\)");
}

TEST(CircleBufferDeathTest, RejectsMovingBackFurtherThanTheReserve) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CircleBuffer ring(16, 4);
        const uint8_t in[6] = {};
        ring.Write(in, 6);
        ring.Read(nullptr, 3);
        ring.ReadPosBack(4);
      },
      "CHECK_OP\\(size , BackReadableBytes\\(\\), <=\\)\\) .*\\(4 , 3\\)");
}

class BufferedIOSourceTest : public testing::Test {
 protected:
  void SetUp() override { InitFFmpeg(); }
  const std::vector<uint8_t> bytes_ = test::PatternBytes(10000);
};

TEST_F(BufferedIOSourceTest, DeliversTheInnerBytesInOrderInBothReadModes) {
  struct Case {
    int buffer;
    int back;
    int chunk;
    bool partial;
  };
  const Case cases[] = {{4096, 1024, 4096, true}, {4096, 1024, 333, false},
                        {64, 16, 7, true},        {64, 16, 7, false},
                        {3, 1, 5, false}};
  for (const Case& c : cases) {
    auto inner = std::make_shared<ScriptedSource>(bytes_, c.chunk);
    BufferedIOSource source(inner, c.buffer, c.back, c.partial);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(1500);
    int ret = 0;
    for (int i = 0;; ++i) {
      const int ask = 1 + (i * 397) % 1500;
      ret = source.Read(buf.data(), ask);
      if (ret <= 0) break;
      if (!c.partial && got.size() + ask <= bytes_.size()) {
        EXPECT_EQ(ret, ask);
      }
      got.insert(got.end(), buf.begin(), buf.begin() + ret);
    }
    EXPECT_EQ(got, bytes_) << c.buffer << "/" << c.back << "/" << c.chunk;
    EXPECT_EQ(ret, c.partial ? AVERROR_EOF : 0);
    EXPECT_EQ(inner->seeks(), 0);
  }
}

TEST_F(BufferedIOSourceTest, FullReadMeetingTheEndReturnsWhatItGotThenZero) {
  auto inner = std::make_shared<ScriptedSource>(bytes_);
  BufferedIOSource source(inner, 4096, 1024, false);
  ASSERT_EQ(ReadN(source, 9000).size(), 9000u);
  std::vector<uint8_t> buf(5000);
  EXPECT_EQ(source.Read(buf.data(), 5000), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, bytes_.begin() + 9000));
  EXPECT_EQ(source.Read(buf.data(), 5000), 0);
}

// 10000 bytes through a 4096-byte ring with a 1024-byte reserve: once the reader has taken 7500
// bytes the thread has room for the rest, so at the inner end of data the ring holds
// [7500, 10000) and, having wrapped, 4095 - 2500 = 1595 bytes behind the read position.
TEST_F(BufferedIOSourceTest, SeeksInsideTheRingNeedNoInnerSeek) {
  constexpr int64_t kRead = 7500;
  constexpr int64_t kBehind = 1595;
  struct Case {
    int64_t target;
    int inner_seeks;
  };
  const Case cases[] = {
      {kRead - kBehind, 0},      // back by the whole reserve
      {kRead - kBehind - 1, 1},  // one byte further
      {kRead - 1, 0},
      {kRead + 2000, 0},  // forward inside the buffered bytes
      {kRead + 2499, 0},
      {kRead + 2500, 0},  // the end: no inner seek either
      {1000, 1},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<ScriptedSource>(bytes_, 4096);
    BufferedIOSource source(inner, 4096, 1024, true);
    ASSERT_EQ(ReadN(source, kRead), Slice(bytes_, 0, kRead));
    inner->WaitForEof();
    EXPECT_EQ(source.Seek(c.target, SEEK_SET), c.target);
    EXPECT_EQ(inner->seeks(), c.inner_seeks) << c.target;
    int last = 0;
    const std::vector<uint8_t> rest = ReadN(source, 100000, &last);
    EXPECT_EQ(rest, Slice(bytes_, c.target, bytes_.size() - c.target)) << c.target;
    EXPECT_EQ(last, AVERROR_EOF);
  }
}

TEST_F(BufferedIOSourceTest, SeekingToTheSizeEndsTheDataWithoutAnInnerSeek) {
  auto inner = std::make_shared<ScriptedSource>(bytes_);
  BufferedIOSource source(inner, 4096, 1024, true);
  EXPECT_EQ(source.Seek(0, SEEK_END), 10000);
  uint8_t b = 0;
  EXPECT_EQ(source.Read(&b, 1), AVERROR_EOF);
  EXPECT_EQ(inner->seeks(), 0);
  const IOSourceState state = source.GetIOSourceState();
  EXPECT_EQ(state.buffered_bytes, 4096);
  EXPECT_EQ(state.buffer_size, 4096);
  EXPECT_EQ(state.buffered_percent, 100.0);
}

TEST_F(BufferedIOSourceTest, SeekArgumentsAndSizeQueries) {
  auto inner = std::make_shared<ScriptedSource>(bytes_);
  BufferedIOSource source(inner, 4096, 1024, true);
  EXPECT_TRUE(source.Seekable());
  EXPECT_EQ(source.GetFileSize(), 10000);
  EXPECT_EQ(source.Seek(0, AVSEEK_SIZE), 10000);
  EXPECT_EQ(source.Seek(0, AVSEEK_SIZE | AVSEEK_FORCE), 10000);
  EXPECT_EQ(source.Seek(5000, SEEK_SET | AVSEEK_FORCE), 5000);
  EXPECT_EQ(source.Seek(-1000, SEEK_CUR), 4000);
  EXPECT_EQ(source.Seek(-10, SEEK_END), 9990);
  errno = 0;
  EXPECT_EQ(source.Seek(0, 7), -1);
  EXPECT_EQ(errno, AVERROR(EINVAL));
  EXPECT_EQ(ReadN(source, 10), Slice(bytes_, 9990, 10));
  EXPECT_FALSE(source.Writable());
  uint8_t b = 0;
  EXPECT_EQ(source.Write(&b, 1), AVERROR(EINVAL));

  auto unsized = std::make_shared<ScriptedSource>(bytes_);
  unsized->ReportSize(AVERROR(ENOSYS));
  BufferedIOSource no_size(unsized, 4096, 1024, true);
  EXPECT_EQ(no_size.Seek(0, SEEK_END), AVERROR(ENOSYS));
  EXPECT_EQ(no_size.GetFileSize(), AVERROR(ENOSYS));
}

TEST_F(BufferedIOSourceTest, InterruptEndsABlockedReadAndEverythingAfter) {
  auto inner = std::make_shared<ScriptedSource>(bytes_);
  inner->StallReadsAt(0);
  inner->ReportSize(AVERROR(ENOSYS));
  BufferedIOSource source(inner, 4096, 1024, true);
  auto reader = std::async(std::launch::async, [&source] {
    uint8_t b = 0;
    return source.Read(&b, 1);
  });
  inner->WaitForStall();
  source.Interrupt();
  EXPECT_EQ(reader.get(), AVERROR_EXIT);
  uint8_t b = 0;
  EXPECT_EQ(source.Read(&b, 1), AVERROR_EXIT);
  EXPECT_EQ(source.Seek(10, SEEK_SET), AVERROR_EXIT);
  EXPECT_EQ(source.GetFileSize(), AVERROR_EXIT);
  EXPECT_FALSE(source.Seekable());
  EXPECT_EQ(source.GetIOSourceState().buffered_bytes, -1);
}

TEST_F(BufferedIOSourceTest, ReportsTheFillOfTheReadAheadPart) {
  auto inner = std::make_shared<ScriptedSource>(bytes_, 1000);
  inner->StallReadsAt(1536);
  BufferedIOSource source(inner, 4096, 1024, true);
  inner->WaitForStall();
  const IOSourceState state = source.GetIOSourceState();
  EXPECT_EQ(state.buffer_size, 4096);
  EXPECT_EQ(state.buffered_bytes, 2000);
  EXPECT_DOUBLE_EQ(state.buffered_percent, 2000 * 100.0 / 3072);
}

TEST_F(BufferedIOSourceTest, RecoversFromAFailedSeekAtTheNextSeek) {
  const std::vector<uint8_t> bytes = test::PatternBytes(100000, 3);
  auto inner = std::make_shared<ScriptedSource>(bytes);
  inner->FailSeekTo(50000, AVERROR(EIO));
  BufferedIOSource source(inner, 4096, 1024, true);
  ASSERT_EQ(ReadN(source, 100), Slice(bytes, 0, 100));

  {
    LogCapture capture;
    EXPECT_EQ(source.Seek(50000, SEEK_SET), AVERROR(EIO));
    EXPECT_NE(capture.Stop().find("seek fail, pos: 50000, ret: Input/output error\n"),
              std::string::npos);
  }
  EXPECT_EQ(source.GetError(), AVERROR(EIO));
  uint8_t b = 0;
  EXPECT_EQ(source.Read(&b, 1), AVERROR(EIO));  // no bytes from an unknown position
  EXPECT_EQ(source.GetIOSourceState().buffered_bytes, -1);

  LogCapture capture;
  EXPECT_EQ(source.Seek(60000, SEEK_SET), 60000);
  const std::string out = capture.Stop();
  EXPECT_NE(out.find("recover source last error: " + std::to_string(AVERROR(EIO)) +
                     " Input/output error\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(source.GetError(), 0);
  EXPECT_EQ(ReadN(source, 5000), Slice(bytes, 60000, 5000));
}

TEST_F(BufferedIOSourceTest, InnerReadErrorEndsTheDataAfterTheBufferedBytes) {
  auto inner = std::make_shared<ScriptedSource>(bytes_, 700);
  inner->FailReadAt(6000, AVERROR(EIO));
  BufferedIOSource source(inner, 4096, 1024, true);
  int last = 0;
  EXPECT_EQ(ReadN(source, 10000, &last), Slice(bytes_, 0, 6000));
  EXPECT_EQ(last, AVERROR(EIO));
  EXPECT_EQ(source.GetError(), AVERROR(EIO));
  EXPECT_EQ(source.Seek(100, SEEK_SET), AVERROR(EIO));
  EXPECT_EQ(inner->seeks(), 0);
  EXPECT_EQ(source.GetIOSourceState().buffered_bytes, -1);
}

// Random reads and seeks of every kind must always see the inner bytes at the position.
TEST_F(BufferedIOSourceTest, RandomReadsAndSeeksSeeTheRightBytes) {
  const std::vector<uint8_t> bytes = test::PatternBytes(200000, 5);
  for (bool partial : {true, false}) {
    auto inner = std::make_shared<ScriptedSource>(bytes, 2999);
    BufferedIOSource source(inner, 8192, 2048, partial);
    std::mt19937 rng(partial ? 1 : 2);
    int64_t position = 0;
    std::vector<uint8_t> buf(6000);
    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(rng() % 4);
      if (op == 0) {
        const int64_t target = static_cast<int64_t>(rng() % bytes.size());
        ASSERT_EQ(source.Seek(target, SEEK_SET), target);
        position = target;
      } else if (op == 1) {
        const int64_t delta = static_cast<int64_t>(rng() % 6000) - 4000;
        const int64_t target = std::clamp<int64_t>(position + delta, 0, bytes.size());
        ASSERT_EQ(source.Seek(target - position, SEEK_CUR), target);
        position = target;
      } else {
        const int ask = 1 + static_cast<int>(rng() % buf.size());
        const int got = source.Read(buf.data(), ask);
        const int64_t left = static_cast<int64_t>(bytes.size()) - position;
        if (left == 0) {
          ASSERT_EQ(got, partial ? AVERROR_EOF : 0);
          continue;
        }
        ASSERT_GT(got, 0);
        if (!partial) {
          ASSERT_EQ(got, std::min<int64_t>(ask, left));
        }
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, bytes.begin() + position))
            << "step " << step << " at " << position;
        position += got;
      }
    }
  }
}

TEST_F(BufferedIOSourceTest, ReadsAFileThroughTheFFmpegSource) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<uint8_t> bytes = test::PatternBytes(300000, 9);
  ASSERT_TRUE(test::WriteBytes(dir.File("f.bin"), bytes));
  BufferedIOSource source(std::make_shared<AVIOSource>(dir.File("f.bin"), false), 65536, 16384,
                          false);
  EXPECT_EQ(source.GetFileSize(), 300000);
  EXPECT_TRUE(source.Seekable());
  EXPECT_EQ(ReadN(source, 400000), bytes);
  EXPECT_EQ(source.Seek(123456, SEEK_SET), 123456);
  EXPECT_EQ(ReadN(source, 1000), Slice(bytes, 123456, 1000));
}

}  // namespace
}  // namespace vlm
