// A read-only byte source over a remote file, read with HTTP range requests (libcurl). The reads
// of one source share one connection. Every request has a time-out: GetSize bounds the whole
// request; a read bounds the connect and fails when no byte arrives for that long, so that large
// frames on slow links still arrive.
#pragma once

#include <cstdint>
#include <string>

#include "extra_info/io_source.h"

namespace extra_info {

class HttpSource : public IOSource {
 public:
  static constexpr int64_t kDefaultTimeoutMs = 7000;

  HttpSource(std::string url, int64_t network_id, int64_t timeout_ms = kDefaultTimeoutMs);
  ~HttpSource() override;

  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  // A header-only request: the Content-Length (-1 when the server gives none). A transfer failure
  // gives its CURLcode, a status outside 200..299 the status itself.
  int GetSize(int64_t* size) override;
  // Exactly len bytes from pos. A server that ignores the Range header and sends the whole body
  // (200) is served from that body; fewer than len bytes is CURLE_PARTIAL_FILE.
  int Read(uint8_t* buf, int len, int64_t pos) override;
  int Write(const uint8_t* data, int len, int64_t pos) override;  // always -1
  int Truncate(int64_t size) override;                            // always -1

  int64_t network_id() const { return network_id_; }

 private:
  // The curl easy handle, kept between calls so that its connection is reused.
  void* Handle();

  std::string url_;
  int64_t network_id_;
  int64_t timeout_ms_;
  void* curl_ = nullptr;
};

}  // namespace extra_info
