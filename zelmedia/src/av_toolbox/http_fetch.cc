/*
 * Performs one blocking GET and turns whatever happens into a single result code. The URL is
 * checked first, then a client is built, made stoppable from another thread, and run with two
 * callbacks: one judges the headers, the other collects the body. Either callback refuses by
 * returning false, which makes the request itself fail, so the reason is kept in local variables
 * and sorted out after the request ends.
 */
#include "http_fetch.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "kerfabase/string_util.h"
#include "kerfabase/url.h"

namespace vlm {

HttpFetchResult FetchHttpBody(const std::string& url, int64_t maxBytes, int timeoutMs,
                              const HttpFetchCancel* cancel, std::string* body, int* status) {
  if (status) *status = 0;
  const kerfa::Url parsed(url);
  const std::string scheme = kerfa::StringToLowerCase(parsed.scheme);
  if (!parsed.valid || parsed.host.empty() || (scheme != "http" && scheme != "https")) {
    return HttpFetchResult::kInvalidUrl;
  }
  const bool tls = scheme == "https";
  std::unique_ptr<httplib::ClientImpl> client;
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLClient>(parsed.host, parsed.port);
    ssl->enable_server_certificate_verification(true);
    client = std::move(ssl);
  } else {
    client = std::make_unique<httplib::ClientImpl>(parsed.host, parsed.port);
  }
  // Zero or a negative value becomes 1 ms. The limit applies to connecting, reading and writing
  // separately, so a whole fetch can last longer than timeoutMs.
  const auto timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
  client->set_connection_timeout(timeout);
  client->set_read_timeout(timeout);
  client->set_write_timeout(timeout);
  // A redirect could lead an https fetch to plain http.
  client->set_follow_location(false);

  httplib::ClientImpl* raw = client.get();
  if (cancel && cancel->registerStop && !cancel->registerStop([raw] { raw->stop(); })) {
    return HttpFetchResult::kCancelled;
  }
  auto keepGoing = [cancel] { return !cancel || !cancel->isCancelled || !cancel->isCancelled(); };

  std::string received;
  bool tooLarge = false;
  int answered = 0;
  const uint64_t cap = maxBytes > 0 ? static_cast<uint64_t>(maxBytes) : 0;
  // The query is part of the resource (signed addresses); the fragment never leaves the client.
  const std::string target = parsed.query.empty() ? parsed.path : parsed.path + "?" + parsed.query;
  auto result = client->Get(
      target, httplib::Headers(),
      [&](const httplib::Response& response) {
        answered = response.status;
        if (response.status < 200 || response.status > 299) return false;
        const std::string length = response.get_header_value("Content-Length");
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > cap) {
          tooLarge = true;
          return false;
        }
        return keepGoing();
      },
      [&](const char* data, size_t size) {
        // With a cap of 10 and 8 bytes held, a chunk of 2 still fits, while one of 3 would make 11
        // and ends the fetch. This also bounds answers that carry no Content-Length.
        if (received.size() + size > cap) {
          tooLarge = true;
          return false;
        }
        received.append(data, size);
        return keepGoing();
      });
  // The registered callable holds a raw pointer to the client, so it is withdrawn before the
  // client is destroyed on return.
  if (cancel && cancel->unregisterStop) cancel->unregisterStop();

  if (result) answered = result->status;
  if (status) *status = answered;
  // Cancellation is tested first because a stopped client also looks like a failed request. The
  // refusals precede kFailed for the same reason: a 404 leaves result empty but answered at 404,
  // and so gives kHttpStatus.
  if (!keepGoing()) return HttpFetchResult::kCancelled;
  if (tooLarge) return HttpFetchResult::kTooLarge;
  if (answered != 0 && (answered < 200 || answered > 299)) return HttpFetchResult::kHttpStatus;
  if (!result) return HttpFetchResult::kFailed;
  *body = std::move(received);
  return HttpFetchResult::kOk;
}

const char* HttpFetchResultName(HttpFetchResult result) {
  switch (result) {
    case HttpFetchResult::kOk: return "ok";
    case HttpFetchResult::kInvalidUrl: return "invalid url";
    case HttpFetchResult::kFailed: return "request failed";
    case HttpFetchResult::kHttpStatus: return "http status";
    case HttpFetchResult::kTooLarge: return "body too large";
    case HttpFetchResult::kCancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace vlm
