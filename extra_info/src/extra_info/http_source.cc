#include "extra_info/http_source.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace extra_info {

namespace {

struct ReadSink {
  CURL* curl = nullptr;
  uint8_t* buf = nullptr;
  int64_t pos = 0;       // the first wanted byte of the file
  int64_t capacity = 0;  // bytes wanted
  int64_t written = 0;   // bytes stored so far
  int64_t skip = -1;     // body bytes in front of the wanted range; -1 until the status is known
  int64_t seen = 0;      // body bytes seen
  bool content_range = false;  // the answer names the range it carries
  bool whole_file = false;     // a 200 answer without a range: the whole file
  bool complete = false;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReadSink*>(user);
  const size_t incoming = size * count;
  if (sink->skip < 0) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    // 206 (or a 200 naming its range) carries the range itself; any other 200 body is the whole
    // file, so the range starts at pos. Other bodies (error pages) are not data.
    if (status == 206 || (status == 200 && sink->content_range)) {
      sink->skip = 0;
    } else if (status == 200) {
      sink->skip = sink->pos;
      sink->whole_file = true;
    } else {
      sink->skip = INT64_MAX;
    }
  }
  int64_t offset = 0;  // into this chunk
  const int64_t chunk = static_cast<int64_t>(incoming);
  if (sink->seen < sink->skip) offset = std::min(chunk, sink->skip - sink->seen);
  sink->seen += chunk;
  const int64_t room = sink->capacity - sink->written;
  const int64_t take = std::min(chunk - offset, room);
  if (take > 0) {
    std::memcpy(sink->buf + sink->written, data + offset, static_cast<size_t>(take));
    sink->written += take;
  }
  if (sink->whole_file && sink->written == sink->capacity) {
    // A whole-file answer: stop once the range is in, rather than download the rest of the file.
    sink->complete = true;
    return 0;
  }
  // Take every byte of a longer answer so the transfer still succeeds.
  return incoming;
}

bool StartsWithNoCase(const char* line, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

size_t ReadHeaderLine(char* line, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReadSink*>(user);
  const size_t n = size * count;
  if (StartsWithNoCase(line, n, "http/")) sink->content_range = false;  // a new response
  if (StartsWithNoCase(line, n, "content-range:")) sink->content_range = true;
  return n;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Options every request shares: the URL, HTTP only, no signals (time-outs from worker threads).
void SetCommonOptions(CURL* curl, const std::string& url, int64_t timeout_ms) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
}

}  // namespace

HttpSource::HttpSource(std::string url, int64_t network_id, int64_t timeout_ms)
    : url_(std::move(url)),
      network_id_(network_id),
      timeout_ms_(std::max<int64_t>(1, timeout_ms)) {}

HttpSource::~HttpSource() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void* HttpSource::Handle() {
  if (curl_ == nullptr) {
    GlobalInit();
    curl_ = curl_easy_init();
  } else {
    // Reset keeps the connection cache, so the next request reuses the open connection.
    curl_easy_reset(static_cast<CURL*>(curl_));
  }
  return curl_;
}

int HttpSource::GetSize(int64_t* size) {
  CURL* curl = static_cast<CURL*>(Handle());
  if (curl == nullptr) return CURLE_FAILED_INIT;
  SetCommonOptions(curl, url_, timeout_ms_);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms_));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) return rc;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return static_cast<int>(status);
  curl_off_t length = -1;
  const CURLcode info = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (info == CURLE_OK) *size = static_cast<int64_t>(length);
  return info;
}

int HttpSource::Read(uint8_t* buf, int len, int64_t pos) {
  if (len < 0 || pos < 0 || (len > 0 && buf == nullptr)) return -1;
  if (len == 0) return 0;  // an empty range cannot be requested, and needs nothing
  CURL* curl = static_cast<CURL*>(Handle());
  if (curl == nullptr) return CURLE_FAILED_INIT;
  SetCommonOptions(curl, url_, timeout_ms_);
  // A read may be large: instead of a total time-out, give up when the transfer stalls.
  const long stall_seconds = static_cast<long>(std::max<int64_t>(1, (timeout_ms_ + 999) / 1000));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);

  const std::string range = "Range: bytes=" + std::to_string(pos) + "-" +
                            std::to_string(pos + static_cast<int64_t>(len) - 1);
  curl_slist* headers = curl_slist_append(nullptr, range.c_str());
  if (headers == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  ReadSink sink;
  sink.curl = curl;
  sink.buf = buf;
  sink.pos = pos;
  sink.capacity = len;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);

  CURLcode rc = curl_easy_perform(curl);
  // The list must outlive the transfer only; drop it from the handle before freeing it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (rc == CURLE_WRITE_ERROR && sink.complete) rc = CURLE_OK;
  if (rc != CURLE_OK) return rc;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return static_cast<int>(status);
  if (sink.written < sink.capacity) return CURLE_PARTIAL_FILE;
  return 0;
}

int HttpSource::Write(const uint8_t*, int, int64_t) { return -1; }

int HttpSource::Truncate(int64_t) { return -1; }

}  // namespace extra_info
