// One GET of an http(s) URL for the media library and its callers: an https URL goes over TLS
// with the peer's certificate and host name verified (port 443 unless given), never in the
// clear; redirects are not followed; the body is capped; another thread may cancel it.
//
//   std::string body; int status = 0;
//   if (FetchHttpBody(url, 8 << 20, 30000, nullptr, &body, &status) == HttpFetchResult::kOk) ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vlm {

enum class HttpFetchResult {
  kOk,          // a 2xx answer, its body in *body
  kInvalidUrl,  // not an http(s) URL with a host
  kFailed,      // no answer: connection, TLS verification or time-out
  kHttpStatus,  // an answer outside 2xx, its code in *status
  kTooLarge,    // the body (or its Content-Length) passes maxBytes
  kCancelled,
};

// How a caller cancels a fetch under way. registerStop gets a callable that ends the fetch from
// any thread and answers false when the caller is already cancelled (nothing is sent then);
// unregisterStop is called once the fetch is over. isCancelled is polled between chunks.
struct HttpFetchCancel {
  std::function<bool(std::function<void()>)> registerStop;
  std::function<void()> unregisterStop;
  std::function<bool()> isCancelled;
};

// *status is the HTTP status of the answer, 0 when there was none.
HttpFetchResult FetchHttpBody(const std::string& url, int64_t maxBytes, int timeoutMs,
                              const HttpFetchCancel* cancel, std::string* body, int* status);

const char* HttpFetchResultName(HttpFetchResult result);

}  // namespace vlm
