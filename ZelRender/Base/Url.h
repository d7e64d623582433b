// A media location split into scheme, host, port, path and query. Local Windows paths (a drive
// with ":\" or a share beginning with two backslashes) are kept whole as the path.
#pragma once

#include <cstdint>
#include <string>

namespace zelrender {

class Url {
 public:
  explicit Url(const std::string& text);

  std::string url;     // the text as given
  std::string scheme;  // before "://", lower-cased; empty for paths
  std::string host;
  int16_t port = 0;
  std::string path;   // the whole text for local paths
  std::string query;  // after the first "?" of the path
  char separator = '/';
};

}  // namespace zelrender
