#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "iosource/ffmpeg_util.h"
#include "iosource/io_source.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

std::vector<uint8_t> ReadAll(IOSource& source, int chunk) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  for (;;) {
    const int n = source.Read(buf.data(), chunk);
    if (n <= 0) {
      EXPECT_EQ(n, AVERROR_EOF);
      break;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Entries(AVDictionary* dict) {
  std::vector<std::pair<std::string, std::string>> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    out.emplace_back(e->key, e->value);
  }
  return out;
}

class AVIOSourceFile : public testing::Test {
 protected:
  void SetUp() override {
    InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.File("data.bin");
    ASSERT_TRUE(test::WriteBytes(path_, bytes_));
  }
  test::TempDir dir_;
  std::string path_;
  const std::vector<uint8_t> bytes_ = test::PatternBytes(100000);
};

TEST(AVIOSourceOptions, TimeoutReconnectAndNetworkId) {
  using Entry = std::pair<std::string, std::string>;
  AVDictionary* plain = NewAVIOOpenOptions(false, INT32_MIN);
  EXPECT_EQ(Entries(plain),
            (std::vector<Entry>{{"timeout", "8000000"}, {"network_id", "-2147483648"}}));
  av_dict_free(&plain);
  AVDictionary* reconnect = NewAVIOOpenOptions(true, 7);
  EXPECT_EQ(Entries(reconnect), (std::vector<Entry>{{"reconnect", "1"},
                                                    {"reconnect_delay_max", "1"},
                                                    {"timeout", "5000000"},
                                                    {"network_id", "7"}}));
  av_dict_free(&reconnect);
}

TEST_F(AVIOSourceFile, ReadsTheWholeFileInBothReadModes) {
  for (bool partial : {false, true}) {
    AVIOSource source(path_, partial);
    EXPECT_TRUE(source.Seekable());
    EXPECT_FALSE(source.Writable());
    EXPECT_EQ(source.GetFileSize(), static_cast<int64_t>(bytes_.size()));
    LogCapture capture;
    EXPECT_EQ(ReadAll(source, 7000), bytes_) << partial;
    EXPECT_EQ(source.GetError(), 0);
    EXPECT_EQ(CountOf(capture.Stop(), "unexpected EOF"), 0u);
  }
}

TEST_F(AVIOSourceFile, SeeksByEveryWhence) {
  AVIOSource source(path_, false);
  uint8_t b = 0;
  struct Case {
    int64_t offset;
    int whence;
    int64_t expected;
  };
  const Case cases[] = {
      {500, SEEK_SET, 500},
      {100, SEEK_CUR, 601},  // after one byte read at 500
      {-10, SEEK_END, 99990},
      {70000, SEEK_SET | AVSEEK_FORCE, 70000},
      {0, AVSEEK_SIZE, 100000},
  };
  for (const Case& c : cases) {
    const int64_t ret = source.Seek(c.offset, c.whence);
    EXPECT_EQ(ret, c.expected) << c.offset << "/" << c.whence;
    if (c.whence != AVSEEK_SIZE) {
      ASSERT_EQ(source.Read(&b, 1), 1);
      EXPECT_EQ(b, bytes_[static_cast<size_t>(ret)]);
    }
  }
  EXPECT_EQ(source.Seek(0, SEEK_END), 100000);
  EXPECT_EQ(source.Read(&b, 1), AVERROR_EOF);
  EXPECT_EQ(source.GetError(), 0);  // end of data is not an error
}

TEST_F(AVIOSourceFile, EarlyEndOfDataWarnsOncePerRead) {
  AVIOSource source(path_, false);
  ASSERT_EQ(source.GetFileSize(), 100000);
  ASSERT_EQ(truncate(path_.c_str(), 1000), 0);
  std::vector<uint8_t> buf(4000);
  ASSERT_EQ(source.Read(buf.data(), 4000), 1000);
  LogCapture capture;
  EXPECT_EQ(source.Read(buf.data(), 4000), AVERROR_EOF);
  EXPECT_EQ(source.Read(buf.data(), 4000), AVERROR_EOF);
  const std::string out = capture.Stop();
  EXPECT_EQ(CountOf(out, "!! avio maybe got unexpected EOF, avio->pos: 1000 filesize: 100000 uri:" +
                             path_ + "\n"),
            2u)
      << out;
}

TEST_F(AVIOSourceFile, OpenFailureIsReturnedByEveryOperationAndNeverRetried) {
  const std::string missing = dir_.File("missing.bin");
  AVIOSource source(missing, false);
  uint8_t b = 0;
  EXPECT_FALSE(source.Seekable());
  const int error = source.GetError();
  EXPECT_EQ(error, AVERROR(ENOENT));
  ASSERT_TRUE(test::WriteBytes(missing, {1, 2, 3}));  // appears too late: no second open
  EXPECT_EQ(source.Read(&b, 1), error);
  EXPECT_EQ(source.Seek(0, SEEK_SET), error);
  EXPECT_EQ(source.GetFileSize(), error);
  EXPECT_EQ(source.Write(&b, 1), error);
  EXPECT_EQ(source.GetError(), error);
}

TEST_F(AVIOSourceFile, WriteIsRefusedOnAReadSourceAndLeavesTheDataIntact) {
  AVIOSource source(path_, false);
  uint8_t b = 0;
  ASSERT_EQ(source.Read(&b, 1), 1);
  uint8_t junk[16] = {0};
  EXPECT_EQ(source.Write(junk, sizeof(junk)), AVERROR(EINVAL));
  std::vector<uint8_t> buf(16);
  ASSERT_EQ(source.Read(buf.data(), 16), 16);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes_.begin() + 1));
  const IOSourceState state = source.GetIOSourceState();
  EXPECT_EQ(state.buffered_bytes, -1);
  EXPECT_EQ(state.buffer_size, -1);
  EXPECT_EQ(state.buffered_percent, -1.0);
}

TEST_F(AVIOSourceFile, InterruptEndsReadsWithExitAndNoErrorLine) {
  AVIOSource source(path_, false);
  EXPECT_EQ(AVIOSource::check_interrupt(&source), 0);
  uint8_t b = 0;
  ASSERT_EQ(source.Read(&b, 1), 1);
  source.Interrupt();
  EXPECT_EQ(AVIOSource::check_interrupt(&source), 1);
  std::vector<uint8_t> buf(bytes_.size());
  LogCapture capture;
  int ret = 0;
  while ((ret = source.Read(buf.data(), static_cast<int>(buf.size()))) > 0) {
  }
  EXPECT_EQ(ret, AVERROR_EXIT);
  EXPECT_EQ(source.GetError(), AVERROR_EXIT);
  EXPECT_EQ(CountOf(capture.Stop(), "avio read fail"), 0u);
}

TEST_F(AVIOSourceFile, SeekWrapForwardsToTheSource) {
  AVIOSource source(path_, false);
  EXPECT_EQ(IOSourceSeekWrap(&source, 0, AVSEEK_SIZE), 100000);
  EXPECT_EQ(IOSourceSeekWrap(&source, 123, SEEK_SET), 123);
}

// A FIFO reports size 0 and cannot seek back once its bytes have left FFmpeg's buffer.
TEST_F(AVIOSourceFile, FailedSeekToTheStoredSizeIsNotLogged) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that opening it for reading does not block; the pipe is made
  // large enough to hold every byte, more than FFmpeg's buffer keeps.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_GE(fcntl(writer, F_SETPIPE_SZ, 262144), 200000);
  ASSERT_EQ(write(writer, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
  AVIOSource source(fifo, false);
  EXPECT_FALSE(source.Seekable());
  EXPECT_EQ(source.GetFileSize(), 0);
  std::vector<uint8_t> buf(bytes_.size());
  EXPECT_EQ(source.Read(buf.data(), 90000), 90000);
  LogCapture capture;
  EXPECT_LT(source.Seek(0, SEEK_SET), 0);
  EXPECT_LT(source.Seek(1, SEEK_SET), 0);
  const std::string out = capture.Stop();
  EXPECT_EQ(CountOf(out, "avio seek fail"), 1u) << out;
  EXPECT_NE(out.find(" offset: 1 whence:0\n"), std::string::npos) << out;
  close(writer);
}

// A local HTTP server for the network path of the FFmpeg source.
class AVIOSourceHttp : public testing::Test {
 protected:
  void SetUp() override {
    InitFFmpeg();
    server_.Get("/media.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(),
                      "application/octet-stream");
    });
    server_.Get("/short.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(bytes_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(reinterpret_cast<const char*>(bytes_.data()), 1000);
                                 }
                                 return false;
                               });
    });
    server_.Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          bytes_.size(), "application/octet-stream",
          [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
              sink.write(reinterpret_cast<const char*>(bytes_.data()), 1000);
              std::unique_lock<std::mutex> lock(mutex_);
              stalled_ = true;
              cond_.notify_all();
              cond_.wait(lock, [this] { return released_; });
            }
            return false;  // drops the connection
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void TearDown() override {
    Release();
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cond_.notify_all();
  }

  void WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return stalled_; });
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  const std::vector<uint8_t> bytes_ = test::PatternBytes(100000, 11);
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stalled_ = false;
  bool released_ = false;
};

TEST_F(AVIOSourceHttp, ReadsAndSeeksOverHttp) {
  AVIOSource source(Url("/media.bin"), true);
  EXPECT_TRUE(source.Seekable());
  EXPECT_EQ(source.GetFileSize(), 100000);
  EXPECT_EQ(ReadAll(source, 4096), bytes_);

  EXPECT_EQ(source.Seek(54321, SEEK_SET), 54321);
  std::vector<uint8_t> buf(100);
  int got = 0;
  while (got < 100) {
    const int n = source.Read(buf.data() + got, 100 - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes_.begin() + 54321));
  EXPECT_EQ(source.Seek(0, SEEK_END), 100000);
}

TEST_F(AVIOSourceHttp, MissingResourceFailsEveryOperation) {
  AVIOSource source(Url("/nothing-here"), false);
  uint8_t b = 0;
  EXPECT_FALSE(source.Seekable());
  EXPECT_EQ(source.GetError(), AVERROR_HTTP_NOT_FOUND);
  EXPECT_EQ(source.Read(&b, 1), AVERROR_HTTP_NOT_FOUND);
  EXPECT_EQ(source.Seek(10, SEEK_SET), AVERROR_HTTP_NOT_FOUND);
  EXPECT_EQ(source.GetFileSize(), AVERROR_HTTP_NOT_FOUND);
}

TEST_F(AVIOSourceHttp, LogLinesShowTheUrlWithoutUserInfoOrQuery) {
  const std::string secrets = "http://viewer:s3cret@127.0.0.1:" + std::to_string(port_);
  AVIOSource seeker(secrets + "/media.bin?token=abc#frag", false);
  ASSERT_EQ(seeker.GetFileSize(), 100000);
  LogCapture capture;
  EXPECT_EQ(seeker.Seek(-5, SEEK_SET), AVERROR(EINVAL));
  std::string out = capture.Stop();
  EXPECT_NE(out.find("avio seek fail, uri:" + Url("/media.bin") +
                     " error: Invalid argument offset: -5 whence:0\n"),
            std::string::npos)
      << out;

  // The body ends long before its length: a read error or an early end, logged either way.
  AVIOSource reader(secrets + "/short.bin?token=abc", false);
  ASSERT_EQ(reader.GetFileSize(), 100000);
  LogCapture read_capture;
  std::vector<uint8_t> buf(4096);
  int ret = 0;
  while ((ret = reader.Read(buf.data(), static_cast<int>(buf.size()))) > 0) {
  }
  out += read_capture.Stop();
  EXPECT_NE(out.find("uri:" + Url("/short.bin")), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_EQ(out.find("token"), std::string::npos) << out;
}

TEST_F(AVIOSourceHttp, InterruptUnblocksAStalledRead) {
  AVIOSource source(Url("/stall.bin"), false);
  auto reader = std::async(std::launch::async, [&source] {
    std::vector<uint8_t> buf(8192);
    int ret = 0;
    while ((ret = source.Read(buf.data(), static_cast<int>(buf.size()))) > 0) {
    }
    return ret;
  });
  WaitUntilStalled();
  LogCapture capture;
  source.Interrupt();
  EXPECT_EQ(reader.get(), AVERROR_EXIT);
  Release();
  EXPECT_EQ(CountOf(capture.Stop(), "avio read fail"), 0u);
  EXPECT_EQ(source.GetError(), AVERROR_EXIT);
}

}  // namespace
}  // namespace vlm
