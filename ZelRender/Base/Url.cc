/*
 * Splits a location string entirely in the constructor, filling the public fields from left to
 * right: scheme, authority, then path and query. Each early return leaves the fields not yet
 * reached at their defaults, and no input is rejected with an error.
 */
#include "Base/Url.h"

#include <cctype>
#include <sstream>

namespace zelrender {

Url::Url(const std::string& text) : url(text) {
  if (text.find(":\\") != std::string::npos || text.rfind("\\\\", 0) == 0) {
    path = text;
    separator = '\\';
    return;
  }
  const size_t p = text.find("://");
  if (p == std::string::npos) {
    path = text;
    return;
  }
  scheme = text.substr(0, p);
  // The unsigned cast keeps std::tolower defined for bytes above 127.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t a = p + 3;
  if (a >= text.size()) return;

  const size_t slash = text.find('/', a);
  const size_t e = slash == std::string::npos ? text.size() : slash;
  const std::string authority = text.substr(a, e - a);
  const size_t c = authority.find(':');
  const bool endsWithColon = !authority.empty() && c == authority.size() - 1;
  if (c == std::string::npos) {
    host = authority;
  } else if (c + 1 < authority.size()) {
    host = authority.substr(0, c);
    std::istringstream in(authority.substr(c + 1));
    in >> port;  // out of range saturates, no digits give 0
  }

  size_t start = std::string::npos;
  if (endsWithColon) {
    start = a;
  } else if (slash != std::string::npos) {
    start = slash;
  }
  if (start == std::string::npos) return;
  const size_t q = text.find('?', start);
  if (q == std::string::npos) {
    path = text.substr(start);
  } else {
    path = text.substr(start, q - start);
    query = text.substr(q + 1);
  }
}

}  // namespace zelrender
