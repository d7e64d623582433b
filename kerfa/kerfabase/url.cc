#include "kerfabase/url.h"

#include <algorithm>

#include "kerfabase/string_util.h"

namespace kerfa {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of `text` without leading zeros ("0" for a zero value, "" when
// the text does not start with a digit). Never overflows: the caller reads the length.
std::string LeadingDigits(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && IsDigit(text[end])) ++end;
  if (end == 0) return std::string();
  size_t start = 0;
  while (start + 1 < end && text[start] == '0') ++start;
  return text.substr(start, end - start);
}

// Value of a digit string from LeadingDigits, saturated at `limit`.
long DigitsValue(const std::string& digits, long limit) {
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

}  // namespace

Url::Url(const std::string& text) : source(text), valid(true) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    valid = false;
    return;
  }
  scheme = text.substr(0, colon);
  if (text.compare(colon + 1, 2, "//") != 0) {
    valid = false;
    return;
  }
  const std::string lowerScheme = StringToLowerCase(scheme);
  if (lowerScheme != "http" && lowerScheme != "https") {
    valid = false;
    return;
  }

  const size_t authStart = colon + 3;
  const size_t slash = text.find('/', authStart);
  std::string authority;
  if (slash == std::string::npos) {
    authority = text.substr(authStart);
    path = "/";
    target = "/";
  } else {
    authority = text.substr(authStart, slash - authStart);
    target = text.substr(slash);
    const size_t pathEnd = text.find_first_of("?#", slash);
    path = text.substr(slash, pathEnd == std::string::npos ? std::string::npos : pathEnd - slash);
    if (pathEnd != std::string::npos) {
      if (text[pathEnd] == '#') {
        fragment = text.substr(pathEnd + 1);
      } else {
        const size_t hash = text.find('#', pathEnd + 1);
        if (hash == std::string::npos) {
          query = text.substr(pathEnd + 1);
        } else {
          query = text.substr(pathEnd + 1, hash - pathEnd - 1);
          fragment = text.substr(hash + 1);
        }
      }
    }
  }

  std::string rest = authority;
  const size_t at = authority.find('@');
  if (at != std::string::npos) {
    userInfo = authority.substr(0, at);
    rest = authority.substr(at + 1);
  }

  std::string portText;
  const size_t portColon = rest.find(':');
  if (portColon == std::string::npos) {
    host = rest;
  } else {
    host = rest.substr(0, portColon);
    portText = rest.substr(portColon + 1);
  }

  if (portText.empty()) {
    port = lowerScheme == "http" ? 80 : 443;
  } else {
    // A port must be a decimal number that fits a TCP port.
    const std::string digits = LeadingDigits(portText);
    const long value = DigitsValue(digits, 65535);
    if (digits.empty() || value > 65535) {
      valid = false;
    } else {
      port = static_cast<uint16_t>(value);
    }
  }

  if (host.empty()) valid = false;
}

Uri::Uri(const std::string& text) : source(text) {
  if (text.size() < 2) {
    path = text;
    return;
  }
  if (text.find(":\\") != std::string::npos || text.compare(0, 2, "\\\\") == 0) {
    path = text;
    separator = '\\';
    return;
  }
  const size_t sep = text.size() >= 3 ? text.find("://") : std::string::npos;
  if (sep == std::string::npos) {
    path = text;
    return;
  }

  scheme = StringToLowerCase(text.substr(0, sep));
  const size_t authStart = sep + 3;
  if (authStart >= text.size()) return;
  const size_t slash = text.find('/', authStart);
  const std::string authority =
      text.substr(authStart, slash == std::string::npos ? std::string::npos : slash - authStart);

  // User info never becomes part of the host, so that it cannot make two servers look alike
  // (nor put a password into a cache key).
  const size_t at = authority.find('@');
  const std::string rest = at == std::string::npos ? authority : authority.substr(at + 1);

  std::string portText;
  bool hasPort = false;
  if (!rest.empty() && rest[0] == '[') {
    // A bracketed IPv6 literal keeps its brackets; anything malformed stays whole in the host.
    const size_t close = rest.find(']');
    host = rest;
    if (close != std::string::npos) {
      const std::string after = rest.substr(close + 1);
      if (after.empty()) {
        host = rest.substr(0, close + 1);
      } else if (after[0] == ':') {
        host = rest.substr(0, close + 1);
        portText = after.substr(1);
        hasPort = true;
      }
    }
  } else {
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      host = rest;
    } else {
      host = rest.substr(0, colon);
      portText = rest.substr(colon + 1);
      hasPort = true;
    }
  }

  if (hasPort && !portText.empty()) {
    portDigits_ = LeadingDigits(portText);
    port = static_cast<int16_t>(std::min(DigitsValue(portDigits_, 32767), 32767L));
  }

  if (slash != std::string::npos) {
    const size_t question = text.find('?', slash);
    if (question == std::string::npos) {
      path = text.substr(slash);
    } else {
      path = text.substr(slash, question - slash);
      query = text.substr(question + 1);
    }
  }
}

Uri::~Uri() = default;

std::string Uri::BaseUrl() const {
  if (scheme != "http" && scheme != "https") return source;
  std::string base = scheme + "://" + host;
  if (port >= 0) base += ":" + (portDigits_.empty() ? std::to_string(port) : portDigits_);
  return base + path;
}

}  // namespace kerfa
