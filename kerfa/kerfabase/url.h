// Hand-written address parsers. Neither decodes percent escapes nor validates characters.
//
//   kerfa::Url url("https://example.com/a?b");  // url.valid, url.host, url.port (443), url.target
//   kerfa::Uri uri("http://h:8080/p?q=1");      // uri.BaseUrl() == "http://h:8080/p"
#pragma once

#include <cstdint>
#include <string>

namespace kerfa {

// An http or https address split for an HTTP client.
struct Url {
  explicit Url(const std::string& text);

  std::string host;
  uint16_t port = 0;     // 80 or 443 when the address gives none; above 65535: not valid
  std::string scheme;    // as written
  std::string userInfo;  // authority text before its first "@"
  std::string path;      // "/" when the address has none
  std::string query;
  std::string fragment;
  std::string target;  // path, query and fragment with separators: the request target
  std::string source;  // the input text
  bool valid = false;
};

// Any media address, local and Windows-style paths included.
class Uri {
 public:
  explicit Uri(const std::string& text);
  ~Uri();

  // For http and https: scheme://host[:port]path, without the query (the key of a remote
  // source in the media caches). Any other address: the source text.
  std::string BaseUrl() const;

  std::string source;
  std::string scheme;  // lower-cased
  std::string host;    // an IPv6 literal keeps its brackets; user info is not part of it
  int16_t port = -1;   // -1 when the address gives none
  std::string path;
  std::string query;  // after the first "?" of the path part
  char separator = '/';

 private:
  std::string portDigits_;  // the port as written, so that ports above 32767 stay distinct
};

}  // namespace kerfa
