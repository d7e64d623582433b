// A local HTTP server on 127.0.0.1 (ephemeral port) serving one file under every name, with
// range requests, for the tests and benchmarks that open remote media.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vlm {
namespace test {

class ServedFile {
 public:
  ServedFile(const std::string& name, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    // Every path serves the file, so that callers can make as many distinct URLs as they need.
    server_.Get(R"(/[^/]+)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      // httplib answers range requests from the content itself.
      res.set_content(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(),
                      "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    url_ = base_ + name;
  }
  ~ServedFile() {
    if (thread_.joinable()) {
      while (!server_.is_running()) std::this_thread::yield();  // stop() before listen is lost
      server_.stop();
      thread_.join();
    }
  }
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& url() const { return url_; }
  std::string url(const std::string& name) const { return base_ + name; }
  int requests() const { return requests_; }

 private:
  std::vector<uint8_t> bytes_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::string base_;
  std::string url_;
  std::atomic<int> requests_{0};
};

}  // namespace test
}  // namespace vlm
