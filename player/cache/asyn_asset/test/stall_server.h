// Local HTTP servers for the asset's tests: one that never answers, and the base of others.
#pragma once

#include <httplib.h>

#include <future>
#include <string>
#include <thread>

namespace vlm {
namespace test {

// A local HTTP server on 127.0.0.1 at an ephemeral port: a derived class adds its handlers to
// `server_`, then calls Start, and calls Stop first thing in its destructor, while the members its
// handlers use still exist.
class LocalHttpServer {
 public:
  LocalHttpServer() = default;
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer() { Stop(); }

  bool ok() const { return port_ > 0; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 protected:
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    while (!server_.is_running()) std::this_thread::yield();  // stop() before listen is lost
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;

 private:
  int port_ = -1;
  std::thread thread_;
};

// Every request is held without an answer until the server is destroyed: the remote end of a
// stalled open.
class StallServer : public LocalHttpServer {
 public:
  StallServer() : released_(release_.get_future().share()) {
    server_.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::call_once(arrivedOnce_, [this] { arrived_.set_value(); });
      released_.wait();
      res.status = 503;
    });
    Start();
  }
  ~StallServer() {
    release_.set_value();
    Stop();
  }

  // Blocks until the first request has reached the server.
  void WaitForRequest() { arrivedFuture_.wait(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::promise<void> arrived_;
  std::future<void> arrivedFuture_ = arrived_.get_future();
  std::once_flag arrivedOnce_;
};

}  // namespace test
}  // namespace vlm
