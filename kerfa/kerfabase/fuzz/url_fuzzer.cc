// Feeds arbitrary text to both address parsers: they must never crash, throw or hang, and
// what they report must hang together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kerfabase/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  kerfa::Url url(text);
  if (url.source != text) abort();
  if (url.valid) {
    if (url.host.empty() || url.target.empty() || url.target[0] != '/') abort();
    if (url.path.empty() || url.path[0] != '/') abort();
  }

  kerfa::Uri uri(text);
  if (uri.source != text) abort();
  const std::string base = uri.BaseUrl();
  if (uri.scheme == "http" || uri.scheme == "https") {
    const std::string head = uri.scheme + "://" + uri.host;
    if (base.compare(0, head.size(), head) != 0) abort();
    // The key ends with the path: the query never reaches it.
    if (base.size() < head.size() + uri.path.size() ||
        base.compare(base.size() - uri.path.size(), std::string::npos, uri.path) != 0) {
      abort();
    }
  } else if (base != text) {
    abort();
  }
  return 0;
}
