// HttpSource against a local server started by the test on 127.0.0.1 and an ephemeral port.
#include "extra_info/http_source.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::ReadAll;
using testing_util::Text;

constexpr char kType[] = "application/octet-stream";

// Runs an HTTP server on its own thread for as long as the object lives. The handlers run outside
// the test's thread, so seen_ and released_ are guarded by mutex_, while body_ is const and read
// without it. A path without a handler is answered by the library with 404 and leaves no entry in
// seen_.
class LocalServer {
 public:
  explicit LocalServer(std::string body) : body_(std::move(body)) {
    // Honours Range (206) and answers HEAD with the length.
    server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(body_, kType);
    });
    // Ignores Range: streams the whole body with 200.
    server_.Get("/whole", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 200;
      // Chunked transfer announces no length, so the client learns where the body ends only from
      // the stream itself.
      res.set_chunked_content_provider(kType, [this](size_t, httplib::DataSink& sink) {
        sink.write(body_.data(), body_.size());
        sink.done();
        return true;
      });
    });
    // Answers 200 but with the range and its Content-Range.
    server_.Get("/range200", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 200;
      res.set_content(body_, kType);
    });
    // Claims the range but sends three bytes.
    server_.Get("/short", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 206;
      res.set_chunked_content_provider(kType, [](size_t, httplib::DataSink& sink) {
        // The chunked answer ends properly after three bytes, so the shortage can be noticed only
        // by counting them against the range.
        sink.write("abc", 3);
        sink.done();
        return true;
      });
    });
    // Answers nothing until the test ends.
    server_.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      // Record locks the same non-recursive mutex, so it has to finish before this lock is taken.
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting gives up the mutex, so other requests can still be recorded. The 30 seconds bound
      // the wait if nobody sets released_.
      released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      res.set_content("late", kType);
    });
    server_.set_keep_alive_timeout(1);
    // The system picks a free port, so runs side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens already; requests queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~LocalServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so a handler that has just tested the flag and is about to sleep
      // cannot miss the notification. Without the flag, a stalled handler would hold up the
      // shutdown until its 30 seconds were over.
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    // The thread uses server_, so it must have ended before the members are destroyed.
    thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  struct Seen {
    std::string method;
    std::string range;
    // The client's port: equal values in two entries mean that both requests came over one
    // connection.
    int remote_port;
  };
  // Hands out a copy made under the lock, because handlers may still append to the list.
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The range text is empty if the request carried no such header.
    seen_.push_back({req.method, req.get_header_value("Range"), req.remote_port});
  }

  const std::string body_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<Seen> seen_;
};

// Byte i is 'A' + i % 26, so a read from a wrong position shows unless it is off by a multiple of
// 26. Position 250 gives 250 % 26 = 16, the letter Q.
std::string Body() {
  std::string body;
  for (int i = 0; i < 300; ++i) body += static_cast<char>('A' + i % 26);
  return body;
}

TEST(HttpSource, SizeAndRangedReads) {
  const std::string body = Body();
  LocalServer server(body);
  ASSERT_GT(server.port(), 0);
  {
    HttpSource source(server.Url("/file"), 42);
    EXPECT_EQ(source.network_id(), 42);
    int64_t size = 0;
    ASSERT_EQ(source.GetSize(&size), 0);
    EXPECT_EQ(size, 300);

    uint8_t buf[64];
    ASSERT_EQ(source.Read(buf, 50, 100), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 50), body.substr(100, 50));
    ASSERT_EQ(source.Read(buf, 1, 299), 0);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(body[299]));
    EXPECT_EQ(source.Read(buf, 0, 5), 0);  // nothing to fetch
    EXPECT_EQ(source.Read(buf, 1, -1), -1);

    EXPECT_EQ(source.Write(buf, 1, 0), -1);
    EXPECT_EQ(source.Truncate(0), -1);
  }
  const auto seen = server.Requests();
  // Only the size query and the two reads of real ranges reach the server. The empty read, the
  // negative position, Write and Truncate are settled without a request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "HEAD");
  // HTTP ranges include both ends, so 50 bytes from 100 end at 149.
  EXPECT_EQ(seen[1].range, "bytes=100-149");
  EXPECT_EQ(seen[2].range, "bytes=299-299");
  // One connection serves all requests of a source.
  EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);
  EXPECT_EQ(seen[2].remote_port, seen[0].remote_port);
}

TEST(HttpSource, ServerIgnoringRangeStillGivesTheAskedBytes) {
  const std::string body = Body();
  LocalServer server(body);
  HttpSource source(server.Url("/whole"), 0);
  uint8_t buf[64];
  ASSERT_EQ(source.Read(buf, 40, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 40), body.substr(0, 40));
  // The body arrives from byte 0, so the source has to drop 250 bytes before it keeps 20.
  ASSERT_EQ(source.Read(buf, 20, 250), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 20), body.substr(250, 20));
  // A range past the end of what arrives is short, not a success.
  EXPECT_EQ(source.Read(buf, 20, 290), CURLE_PARTIAL_FILE);

  // A 200 that names its range carries just that range.
  HttpSource ranged(server.Url("/range200"), 0);
  // This body holds just the 20 asked bytes, so dropping 250 as above would leave nothing.
  // Content-Range is what tells the two kinds of 200 apart.
  ASSERT_EQ(ranged.Read(buf, 20, 250), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 20), body.substr(250, 20));
}

TEST(HttpSource, RefusedAndShortAnswersAreErrors) {
  LocalServer server(Body());
  uint8_t buf[16];
  {
    HttpSource missing(server.Url("/missing"), 0);
    // A value the server never gives, to show that a failed GetSize leaves the output alone.
    int64_t size = 1234;
    EXPECT_EQ(missing.GetSize(&size), 404);
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(missing.Read(buf, 4, 0), 404);
  }
  {
    HttpSource shorter(server.Url("/short"), 0);
    EXPECT_EQ(shorter.Read(buf, 10, 0), CURLE_PARTIAL_FILE);
    // The same three-byte answer is enough when only three bytes were asked for.
    EXPECT_EQ(shorter.Read(buf, 3, 0), 0);
  }
  {
    // Only HTTP and HTTPS are fetched.
    HttpSource local_file("file:///etc/hostname", 0);
    int64_t size = 0;
    EXPECT_EQ(local_file.GetSize(&size), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(local_file.Read(buf, 1, 0), CURLE_UNSUPPORTED_PROTOCOL);
  }
}

TEST(HttpSource, StallingServerTimesOut) {
  LocalServer server(Body());
  HttpSource source(server.Url("/stall"), 0, /*timeout_ms=*/200);
  int64_t size = 0;
  EXPECT_EQ(source.GetSize(&size), CURLE_OPERATION_TIMEDOUT);
  uint8_t buf[4];
  // The limit holds for each call anew: the read after a timed-out size query times out too.
  EXPECT_EQ(source.Read(buf, 4, 0), CURLE_OPERATION_TIMEDOUT);
}

TEST(HttpSource, TrailerToolOverHttp) {
  // A camera file made with our writers, served over HTTP and read with a fresh tool.
  const Bytes media = Text("remote-media-bytes");
  MemorySource made(media.data(), static_cast<int>(media.size()));
  {
    IOTool writer(&made);
    ASSERT_EQ(writer.SetupNewFrameInfo(3), 0);
    FrameInfo meta;
    meta.type = 1;
    meta.version = 1;
    // Set-up has already made an empty frame of type 1, so the content goes in through an update.
    ASSERT_EQ(writer.UpdateFrame(meta, Text("metadata!").data(), 9), 0);
  }
  const Bytes file = ReadAll(&made);
  LocalServer server(std::string(file.begin(), file.end()));
  HttpSource source(server.Url("/file"), 7);
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(tool.Version(), 3);
  EXPECT_EQ(tool.ExtraInfoStartPos(), static_cast<int64_t>(media.size()));
  FrameInfo info;
  ASSERT_EQ(tool.ReadFrameInfo(1, info), 0);
  Bytes content(static_cast<size_t>(info.length));
  ASSERT_EQ(tool.ReadFrame(info, content.data(), info.length, 0), 0);
  EXPECT_EQ(content, Text("metadata!"));
  // The trailer cannot be written over HTTP.
  EXPECT_EQ(tool.UpdateFrame(info, Text("x").data(), 1), -1);
}

}  // namespace
}  // namespace extra_info
