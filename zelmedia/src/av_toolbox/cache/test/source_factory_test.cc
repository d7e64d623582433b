/*
 * Checks how byte sources are stacked on top of each other and how each layer behaves when
 * reading, seeking, losing its connection or finding that the file has changed. IOSourceFactory
 * builds a stack from the flags in IOSourceParam: the rebuilding wrapper outermost, then the probe
 * cache, the disk cache, and at the bottom a plain or buffered FFmpeg source. The SourceFile tests
 * read a local file, while the CachedSourceHttp tests talk to a server in the same process, since
 * the disk cache needs http. In many tests one source fills a cache and is destroyed before a
 * second one is opened on the same cache.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "cache/CachedSource.h"
#include "cache/FormatMemcache.h"
#include "cache/IOSourceFactory.h"
#include "cache/RebuildSourceWrapper.h"
#include "iosource/buffered_io_source.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/media_error.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// FFERRTAG yields a negative number, as FFmpeg's own error codes are, so a Read can return it in
// place of a byte count.
constexpr int kSizeMismatch = FFERRTAG('C', 'M', 'I', 'S');

// Compares the exact dynamic type with typeid, so an object of a derived class would be reported
// as "other" and not under the name of its base.
std::string TypeOf(const std::shared_ptr<IOSource>& source) {
  if (!source) return "none";
  const IOSource& s = *source;
  if (typeid(s) == typeid(AVIOSource)) return "AVIOSource";
  if (typeid(s) == typeid(BufferedIOSource)) return "BufferedIOSource";
  if (typeid(s) == typeid(RebuildSourceWrapper)) return "RebuildSourceWrapper";
  if (typeid(s) == typeid(CachedSource)) return "CachedSource";
  if (typeid(s) == typeid(CachedSource2)) return "CachedSource2";
  return "other";
}

// The layers of a stack, outer to inner, as far as they can be seen (the read-ahead source
// hides its inner source, which is always the FFmpeg one).
std::vector<std::string> Layers(std::shared_ptr<IOSource> source) {
  std::vector<std::string> out;
  while (source) {
    out.push_back(TypeOf(source));
    // Stays null for a source that matches none of the branches below, which ends the loop at the
    // innermost visible layer.
    std::shared_ptr<IOSource> next;
    if (auto* w = dynamic_cast<RebuildSourceWrapper*>(source.get())) {
      w->Seekable();  // connects
      next = w->current_source();
    } else if (auto* c = dynamic_cast<CachedSource*>(source.get())) {
      c->Seekable();  // creates the inner source when nothing is cached
      next = c->inner_source();
    } else if (auto* c2 = dynamic_cast<CachedSource2*>(source.get())) {
      next = c2->inner_source();
    }
    source = next;
  }
  return out;
}

// Reads from the current position to the end. A short read is normal and only the bytes returned
// are kept; the loop stops at the first result of 0 or less, and anything but AVERROR_EOF is
// recorded as a failure without ending the test.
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

// Gives each test a fresh folder with a file of 50,000 known bytes, so that expected data can be
// compared by position.
class SourceFile : public testing::Test {
 protected:
  void SetUp() override {
    InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.File("data.bin");
    ASSERT_TRUE(test::WriteBytes(path_, bytes_));
  }
  // Leaves the optional layers to the test, which switches on the flags it needs in its own copy.
  IOSourceParam Param() const {
    IOSourceParam p;
    p.uri = path_;
    return p;
  }
  test::TempDir dir_;
  std::string path_;
  // Const because it records what was first written: one test overwrites the file on disk and
  // still compares cached data with these bytes.
  const std::vector<uint8_t> bytes_ = test::PatternBytes(50000, 3);
};

// Each case checks two things: that the layers are the expected ones in the expected order, and
// that the whole file comes through them unchanged.
TEST_F(SourceFile, FactoryBuildsTheStackTheFlagsAskFor) {
  // One probe cache serves the cases that pass it, so later cases may find data left by earlier
  // ones. That does no harm, as they all read the same file.
  auto probe = std::make_shared<MemcacheProxy>(std::make_shared<FormatMemcache>(path_, ""));
  struct Case {
    const char* name;
    bool buffering, dispose, file_cache, parse_cache;
    bool pass_cache;
    std::vector<std::string> layers;
  };
  // Two flags have no effect in certain combinations. Dispose adds no wrapper when the disk cache
  // is on and no probe cache is in use, and the parse cache flag needs a cache object passed to
  // the factory, or the stack stays plain.
  const std::vector<Case> cases = {
      {"plain", false, false, false, false, false, {"AVIOSource"}},
      {"buffering", true, false, false, false, false, {"BufferedIOSource"}},
      {"dispose", false, true, false, false, false, {"RebuildSourceWrapper", "AVIOSource"}},
      {"dispose+buffering", true, true, false, false, false,
       {"RebuildSourceWrapper", "BufferedIOSource"}},
      {"file cache", false, false, true, false, false, {"CachedSource", "AVIOSource"}},
      {"file cache ignores dispose", false, true, true, false, false,
       {"CachedSource", "AVIOSource"}},
      {"file cache+buffering", true, false, true, false, false,
       {"CachedSource", "BufferedIOSource"}},
      {"parse cache without a cache", false, false, false, true, false, {"AVIOSource"}},
      {"parse cache", false, false, false, true, true, {"CachedSource2", "AVIOSource"}},
      {"parse cache+dispose", false, true, false, true, true,
       {"RebuildSourceWrapper", "CachedSource2", "AVIOSource"}},
      {"parse cache+file cache+buffering", true, false, true, true, true,
       {"CachedSource2", "CachedSource", "BufferedIOSource"}},
      {"everything", true, true, true, true, true,
       {"RebuildSourceWrapper", "CachedSource2", "CachedSource", "BufferedIOSource"}},
  };
  LogCapture capture;  // the disk cache warns about local files
  for (const Case& c : cases) {
    IOSourceParam p = Param();
    p.enable_buffering = c.buffering;
    p.buffer_size = 1 << 16;
    p.back_read_size = 1 << 12;
    p.enable_dispose = c.dispose;
    p.enable_file_cache = c.file_cache;
    p.cache_setting = DiskCacheSetting(dir_.File("cache"), DiskCacheSetting::kDefaultFileCache);
    p.enable_format_parse_cache = c.parse_cache;
    auto source = IOSourceFactory::Create(p, c.pass_cache ? probe : nullptr);
    EXPECT_EQ(Layers(source), c.layers) << c.name;
    // Runs on the same source after Layers has made it connect, and still expects the file from
    // byte 0, so looking at the layers must not move the position.
    EXPECT_EQ(ReadAll(*source, 7000), bytes_) << c.name;
  }
}

// Follows one position through a series of seeks: 100, then 100 + 50 = 150, then 50000 - 10 =
// 49990. A seek beyond the end and an unknown whence return errors.
TEST_F(SourceFile, CachedSourceSeekRules) {
  IOSourceParam p = Param();
  p.enable_file_cache = true;
  p.cache_setting = DiskCacheSetting(dir_.File("cache"), DiskCacheSetting::kDefaultFileCache);
  LogCapture capture;
  CachedSource source(p);
  // AVSEEK_SIZE asks for the length and is not a move.
  EXPECT_EQ(source.Seek(0, AVSEEK_SIZE), 50000);
  EXPECT_EQ(source.Seek(100, SEEK_SET), 100);
  EXPECT_EQ(source.Seek(50, SEEK_CUR), 150);
  EXPECT_EQ(source.Seek(-10, SEEK_END), 49990);
  EXPECT_EQ(source.Seek(1, SEEK_END), AVERROR_EOF);
  EXPECT_EQ(source.Seek(0, 3), AVERROR(EINVAL));
  uint8_t buf[32];
  // The two failed seeks before this must have left the position alone, which is why 10 of the 32
  // bytes asked for remain.
  ASSERT_EQ(source.Read(buf, 32), 10);  // still at 49990
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10),
            std::vector<uint8_t>(bytes_.end() - 10, bytes_.end()));
  // The end itself is a valid position; only the read from there reports the end of the file.
  EXPECT_EQ(source.Seek(50000, SEEK_SET), 50000);
  EXPECT_EQ(source.Read(buf, 32), AVERROR_EOF);
  EXPECT_EQ(source.Write(buf, 1), AVERROR(ENOSYS));
  EXPECT_EQ(CountOf(capture.Stop(), " unknown seek whence: 3"), 1u);
}

// Once opening has failed, later calls return the same error code as the first read, so a caller
// sees the cause whichever call it makes next.
TEST_F(SourceFile, CachedSourceReportsAMissingFile) {
  IOSourceParam p = Param();
  p.uri = dir_.File("missing.bin");
  p.enable_file_cache = true;
  p.cache_setting = DiskCacheSetting(dir_.File("cache"), DiskCacheSetting::kDefaultFileCache);
  LogCapture capture;
  CachedSource source(p);
  uint8_t buf[16];
  const int err = source.Read(buf, 16);
  EXPECT_LT(err, 0);
  EXPECT_EQ(source.Seek(0, SEEK_SET), err);
  EXPECT_EQ(source.GetFileSize(), err);
  EXPECT_NE(capture.Stop().find(" get filesize failed, ret:"), std::string::npos);
}

// The probe cache lives in the FormatMemcache object, which outlasts the sources using it. Its
// contents are trusted until a read has to go to the file, and only then are the two sizes
// compared.
TEST_F(SourceFile, ProbeCacheServesWhatItHoldsAndReportsASizeMismatch) {
  auto memcache = std::make_shared<FormatMemcache>(path_, "");
  IOSourceParam p = Param();
  p.enable_format_parse_cache = true;
  {
    // Fills the cache with the first 20,000 bytes and the size of 50,000, then closes the source
    // at the end of the block.
    CachedSource2 source(p, std::make_shared<MemcacheProxy>(memcache));
    std::vector<uint8_t> buf(20000);
    ASSERT_EQ(source.Read(buf.data(), 20000), 20000);
  }
  // The file changes size: what is cached is served, the first read needing the file fails.
  const std::vector<uint8_t> longer = test::PatternBytes(80000, 3);
  ASSERT_TRUE(test::WriteBytes(path_, longer));
  LogCapture capture;
  CachedSource2 source(p, std::make_shared<MemcacheProxy>(memcache));
  // The file already has 80,000 bytes, so this answer comes from the cache and not from the disk.
  EXPECT_EQ(source.GetFileSize(), 50000);
  std::vector<uint8_t> buf(20000);
  ASSERT_EQ(source.Read(buf.data(), 20000), 20000);
  EXPECT_EQ(buf, std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 20000));
  // Position 20,000 is the first byte not held. The source must be opened for it, and 80,000
  // against 50,000 is the mismatch.
  EXPECT_EQ(source.Read(buf.data(), 100), kSizeMismatch);
  // The error is also stored in the shared cache object, where its owner can find it after the
  // read.
  EXPECT_EQ(memcache->GetSourceError(), kSizeMismatch);
  EXPECT_NE(capture.Stop().find(" filesize not match. filesize: 50000 sourceFileSize:80000"),
            std::string::npos);

  // Switched off, the cache is bypassed.
  auto proxy = std::make_shared<MemcacheProxy>(memcache);
  // The flag sits on the proxy, so one user can be switched off while the cache data stays in
  // place.
  proxy->enabled_ = false;
  CachedSource2 bypass(p, proxy);
  EXPECT_EQ(ReadAll(bypass, 9000), longer);
}

// Dispose drops the connection but not the logical position; the next call connects again and
// continues from there. Three wrappers cover reading without a seek, seeking around a dispose, and
// an interrupt before first use.
TEST_F(SourceFile, RebuildWrapperRestoresThePositionAfterDispose) {
  IOSourceParam p = Param();
  p.enable_dispose = true;
  {
    RebuildSourceWrapper wrapper(p, nullptr);
    wrapper.Dispose();  // nothing to drop
    EXPECT_EQ(wrapper.current_source(), nullptr);
    LogCapture capture;
    std::vector<uint8_t> out(3000);
    ASSERT_EQ(wrapper.Read(out.data(), 1000), 1000);
    wrapper.Dispose();
    EXPECT_EQ(wrapper.current_source(), nullptr);
    // No seek is made by the caller, so the new connection must be moved to byte 1000 by the
    // wrapper for the two parts to join up.
    ASSERT_EQ(wrapper.Read(out.data() + 1000, 2000), 2000);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 3000));
    const std::string log = capture.Stop();
    // One warning for the first read, which connects without a seek, and one for the read after
    // the dispose.
    EXPECT_EQ(CountOf(log, " warn!! Seek is not called first after reconnected"), 2u) << log;
    EXPECT_EQ(CountOf(log, " dispose connection, uri: "), 1u) << log;
  }
  {
    RebuildSourceWrapper wrapper(p, nullptr);
    LogCapture capture;
    // A seek as the first call on a connection raises no warning, so of the three connections made
    // here only the last, opened by a read, adds one.
    EXPECT_EQ(wrapper.Seek(500, SEEK_SET), 500);
    wrapper.Dispose();
    EXPECT_EQ(wrapper.Seek(40000, SEEK_SET), 40000);
    uint8_t buf[100];
    ASSERT_EQ(wrapper.Read(buf, 100), 100);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 100),
              std::vector<uint8_t>(bytes_.begin() + 40000, bytes_.begin() + 40100));
    // SEEK_CUR is followed through a dispose.
    EXPECT_EQ(wrapper.Seek(100, SEEK_CUR), 40200);
    wrapper.Dispose();
    ASSERT_EQ(wrapper.Read(buf, 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10),
              std::vector<uint8_t>(bytes_.begin() + 40200, bytes_.begin() + 40210));
    EXPECT_EQ(wrapper.GetFileSize(), 50000);
    const std::string log = capture.Stop();
    EXPECT_EQ(CountOf(log, "Seek is not called first"), 1u) << log;
  }
  {
    // An interrupt lasts: calls made after it do not connect but fail with AVERROR_EXIT, or answer
    // 0 for the file size and -1 for the buffer size. Write is refused with EINVAL.
    RebuildSourceWrapper wrapper(p, nullptr);
    wrapper.Interrupt();
    uint8_t buf[4];
    EXPECT_EQ(wrapper.Read(buf, 4), AVERROR_EXIT);
    EXPECT_EQ(wrapper.Seek(0, SEEK_SET), AVERROR_EXIT);
    EXPECT_EQ(wrapper.GetFileSize(), 0);
    EXPECT_EQ(wrapper.GetIOSourceState().buffer_size, -1);
    EXPECT_EQ(wrapper.Write(buf, 4), AVERROR(EINVAL));
  }
}

// The disk cache serves http URLs only: a local server with a body the test can change.
class CachedSourceHttp : public testing::Test {
 protected:
  void SetUp() override {
    InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
    body_ = test::PatternBytes(30000, 5);
    // The lock is held while the body is copied into the response, so SetBody can replace it
    // between requests. The counter lets a test prove that no request was made.
    server_.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      res.set_content(reinterpret_cast<const char*>(body_.data()), body_.size(),
                      "application/octet-stream");
    });
    // Promises the full 30,000 bytes but sends 1,000 and then waits, which leaves the client
    // blocked in the middle of a transfer. Waiting on the condition gives up the mutex, so the
    // test can see stalled_ and TearDown can set released_.
    server_.Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
              sink.write(reinterpret_cast<const char*>(body_.data()), 1000);
              std::unique_lock<std::mutex> lock(mutex_);
              stalled_ = true;
              cond_.notify_all();
              cond_.wait(lock, [this] { return released_; });
            }
            // Ends the transfer unfinished once the handler is released.
            return false;
          });
    });
    // Binding comes before the thread starts, so the port is known when Param builds a URL from
    // it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters. A stalled handler has to be released first, or the server thread would
  // never finish and the join would hang. The loop then waits until the server is running, because
  // a stop before that point would have no effect on a server that starts listening afterwards.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      cond_.notify_all();
    }
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  // Sources made from this share one cache folder for the length of a test, which is how a second
  // source finds what the first one stored.
  IOSourceParam Param(const std::string& path = "/file.bin") const {
    IOSourceParam p;
    p.uri = "http://127.0.0.1:" + std::to_string(port_) + path;
    p.enable_file_cache = true;
    p.cache_setting = DiskCacheSetting(dir_.File("cache"), DiskCacheSetting::kDefaultFileCache);
    return p;
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void SetBody(std::vector<uint8_t> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = std::move(body);
  }

  test::TempDir dir_;
  std::vector<uint8_t> body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards requests_, stalled_ and released_, which the server's threads and the test both use;
  // the handler for /file.bin also reads body_ under it.
  std::mutex mutex_;
  std::condition_variable cond_;
  int requests_ = 0;
  bool stalled_ = false;
  bool released_ = false;
};

// The first source reads to the end and is destroyed, which leaves the complete file on disk. The
// second must then deliver 30,000 bytes, and even the end of the file, without creating an inner
// source.
TEST_F(CachedSourceHttp, AFullyCachedFileIsReadWithoutTheNetwork) {
  const std::vector<uint8_t> body = body_;
  {
    CachedSource source(Param());
    EXPECT_EQ(ReadAll(source, 4096), body);
  }
  // Counted after the first source is done, as the number of requests it needs is not fixed here.
  const int before = Requests();
  CachedSource source(Param());
  int64_t from_cache = 0;
  std::vector<uint8_t> out(body.size());
  ASSERT_EQ(source.Read2(out.data(), static_cast<int>(out.size()), &from_cache), 30000);
  EXPECT_EQ(from_cache, 30000);
  EXPECT_EQ(out, body);
  EXPECT_EQ(source.Read(out.data(), 1), AVERROR_EOF);
  EXPECT_EQ(source.inner_source(), nullptr);
  EXPECT_EQ(Requests(), before);
}

// With 1,000 bytes cached and 4,096 asked for, a partial read returns just the cached 1,000, while
// a strict one goes on to the network for the other 3,096. The share taken from the cache is 1,000
// in both cases.
TEST_F(CachedSourceHttp, APartlyCachedReadFollowsThePartialFlag) {
  const std::vector<uint8_t> body = body_;
  {
    CachedSource source(Param());
    std::vector<uint8_t> buf(1000);
    ASSERT_EQ(source.Read(buf.data(), 1000), 1000);
  }
  // The partial pass goes first because it stops at the cached bytes. The strict pass fetches
  // more, which could leave over 1,000 bytes cached for a pass after it.
  for (bool partial : {true, false}) {
    IOSourceParam p = Param();
    p.allow_partial_read = partial;
    CachedSource source(p);
    std::vector<uint8_t> buf(4096);
    int64_t from_cache = 0;
    const int n = source.Read2(buf.data(), 4096, &from_cache);
    EXPECT_EQ(from_cache, 1000) << partial;
    ASSERT_EQ(n, partial ? 1000 : 4096) << partial;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n),
              std::vector<uint8_t>(body.begin(), body.begin() + n));
  }
}

// Leaves 400 bytes of the old file in the cache, then replaces the file on the server with one of
// another size and content.
TEST_F(CachedSourceHttp, ASizeMismatchDropsTheStaleCacheAndGoesOnFromTheSource) {
  {
    CachedSource source(Param());
    std::vector<uint8_t> buf(400);
    ASSERT_EQ(source.Read(buf.data(), 400), 400);
  }
  const std::vector<uint8_t> grown = test::PatternBytes(60000, 9);
  SetBody(grown);
  LogCapture capture;
  IOSourceParam strict = Param();
  // A partial read would be content with the 400 cached bytes. The strict one needs 400 more from
  // the server, and that is what brings the mismatch to light.
  strict.allow_partial_read = false;
  CachedSource source(strict);
  EXPECT_EQ(source.GetFileSize(), 30000);  // from the cache
  std::vector<uint8_t> buf(800);
  // The call fails as a whole although half of the data was at hand, so old and new bytes are
  // never mixed in one buffer.
  EXPECT_EQ(source.Read(buf.data(), 800), kSizeMismatch);
  // The same object now reads the new file from the start; the stale bytes are gone.
  EXPECT_EQ(source.GetFileSize(), 60000);
  EXPECT_EQ(ReadAll(source, 5000), grown);
  const std::string log = capture.Stop();
  // Exactly one report: after the stale entry is dropped, the reads that follow compare against
  // the new size.
  EXPECT_EQ(CountOf(log, " filesize not match. filesize: 30000 sourceFileSize:60000"), 1u)
      << log;
  // A new source does not find the old entry.
  CachedSource fresh(strict);
  EXPECT_EQ(fresh.GetFileSize(), 60000);
  EXPECT_EQ(ReadAll(fresh, 7000), grown);
}

// Proves that Interrupt, called from another thread, ends a read that waits for data which will
// not come.
TEST_F(CachedSourceHttp, InterruptEndsAReadBlockedUnderTheWrapper) {
  IOSourceParam p = Param("/stall.bin");
  p.enable_file_cache = false;
  p.enable_dispose = true;
  p.EnableBuffering(1 << 16, 1 << 10);
  RebuildSourceWrapper wrapper(p, nullptr);
  int last = 0;
  // The final result is left in last, a plain int. The main thread may look at it only after the
  // join, which orders the two accesses.
  std::thread reader([&] {
    uint8_t buf[4096];
    if ((last = static_cast<int>(wrapper.Seek(0, SEEK_SET))) < 0) return;
    while ((last = wrapper.Read(buf, sizeof buf)) > 0) {
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until the server has sent its 1,000 bytes and stopped, so the interrupt arrives during
    // the transfer and not before the connection.
    cond_.wait(lock, [this] { return stalled_; });
  }
  wrapper.Interrupt();
  // The handler is still held at this point, since only TearDown releases it. If the interrupt
  // failed to wake the reader, this join would not return.
  reader.join();
  EXPECT_EQ(last, AVERROR_EXIT) << FFmpegErrorToString(last);
  EXPECT_EQ(wrapper.GetFileSize(), 0);
}

}  // namespace
}  // namespace vlm
