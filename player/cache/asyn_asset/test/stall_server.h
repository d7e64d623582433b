// A local HTTP server (127.0.0.1, ephemeral port) whose every request is held without an answer
// until the server is destroyed: the remote end of a stalled open.
#pragma once

#include <httplib.h>

#include <future>
#include <string>
#include <thread>

namespace vlm {
namespace test {

class StallServer {
 public:
  StallServer() : released_(release_.get_future().share()) {
    server_.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::call_once(arrivedOnce_, [this] { arrived_.set_value(); });
      released_.wait();
      res.status = 503;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StallServer() {
    release_.set_value();
    if (thread_.joinable()) {
      while (!server_.is_running()) std::this_thread::yield();  // stop() before listen is lost
      server_.stop();
      thread_.join();
    }
  }
  StallServer(const StallServer&) = delete;
  StallServer& operator=(const StallServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // Blocks until the first request has reached the server.
  void WaitForRequest() { arrivedFuture_.wait(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::promise<void> arrived_;
  std::future<void> arrivedFuture_ = arrived_.get_future();
  std::once_flag arrivedOnce_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace test
}  // namespace vlm
