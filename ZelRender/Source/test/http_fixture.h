// A loopback HTTP server made by each test: one body served with range support, a path whose
// answer stalls after its first `stallAt` bytes until the test releases it, and a request count.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelrender {
namespace test {

// Handlers run on the server's own threads, so the counter and flags they share with the test are
// guarded by mutex_; body_ and stallAt_ are fixed after construction and read without it. The
// handlers capture this, which is why copying is deleted.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<uint8_t> body, size_t stallAt = 4096)
      : body_(std::move(body)), stallAt_(std::min(stallAt, body_.size())) {
    server_.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      res.set_content(reinterpret_cast<const char*>(body_.data()), body_.size(),
                      "application/octet-stream");
    });
    server_.Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < stallAt_) {
              // Sends at most 64 KiB a call; a stall at 3 MiB is reached after 48 such calls from
              // offset 0.
              const size_t n = std::min<size_t>(65536, stallAt_ - offset);
              return sink.write(reinterpret_cast<const char*>(body_.data() + offset), n);
            }
            std::unique_lock<std::mutex> lock(mutex_);
            stalled_ = true;
            cond_.notify_all();
            // The wait gives up mutex_, so Release and Requests can still take it. Returning false
            // then breaks the answer off short of its stated length.
            cond_.wait(lock, [this] { return released_; });
            return false;
          });
    });
    // Binding before the thread starts makes the port known to Url() when the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    // A handler still held in its wait would keep the join below from finishing.
    Release();
    // stop() has no effect before the listen loop runs, so wait for it; after a failed bind it
    // would never run.
    if (port_ > 0) {
      while (!server_.is_running()) std::this_thread::yield();
    }
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string Url(const std::string& path = "/file.bin") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Blocks until a stalled answer has sent its first bytes.
  void WaitStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return stalled_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cond_.notify_all();
  }

 private:
  std::vector<uint8_t> body_;
  size_t stallAt_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  int requests_ = 0;
  bool stalled_ = false;
  bool released_ = false;
};

}  // namespace test
}  // namespace zelrender
