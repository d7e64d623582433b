/*
 * Cuts an offset text at its underscores and turns single tokens into range-checked numbers.
 * TokenReader walks tokens the caller has already cut and rests on ReadInt, ReadFloat and
 * ReadDouble; ReadFloat in turn goes through ReadDouble. A refused number, a failed Check or a
 * read past the last token clears ok_, which nothing here sets again, so a caller can read a whole
 * record and test ok() once at the end.
 */
#include "lens/offset_text.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <limits>

#include "logging/llog.h"

namespace vlm {
namespace offset_text {

size_t CountTokens(std::string_view text) {
  size_t count = 1;
  for (char c : text) {
    if (c == '_') ++count;
  }
  return count;
}

std::string_view FirstToken(std::string_view text) {
  return text.substr(0, text.find('_'));
}

std::string_view LastToken(std::string_view text) {
  const size_t last = text.rfind('_');
  return last == std::string_view::npos ? text : text.substr(last + 1);
}

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> tokens;
  tokens.reserve(CountTokens(text));
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find('_', begin);
    if (end == std::string_view::npos) {
      tokens.emplace_back(text.substr(begin));
      return tokens;
    }
    tokens.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

bool ReadInt(std::string_view token, int* value) {
  // A copy: the C readers need a terminator, and must not read on past the token.
  const std::string s(token);
  // strtol sets errno only on failure, so a stale ERANGE would refuse a good number.
  errno = 0;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  // A 64-bit long holds 3000000000 without ERANGE, so the int limits are tested as well.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ReadDouble(std::string_view token, double* value) {
  const std::string s(token);
  // Overflow gives an infinity; underflow a tiny or zero value, which is kept.
  const double v = std::strtod(s.c_str(), nullptr);
  // strtod also reads texts such as "inf" and "nan"; this refuses them along with overflow.
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ReadFloat(std::string_view token, float* value) {
  double v = 0;
  // Tested while still a double, since an out-of-range conversion would already be undefined.
  if (!ReadDouble(token, &v) || std::fabs(v) > FLT_MAX) return false;
  *value = static_cast<float>(v);
  return true;
}

float NarrowToFloat(double value) {
  if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // also carries NaN through
}

void Appendf(std::string* text, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(text, format, ap);
  va_end(ap);
}

const std::string* TokenReader::Next() {
  if (!ok_ || next_ >= tokens_.size()) {
    ok_ = false;
    return nullptr;
  }
  return &tokens_[next_++];
}

int TokenReader::Int() {
  int v = 0;
  const std::string* t = Next();
  if (t != nullptr && !ReadInt(*t, &v)) ok_ = false;
  return ok_ ? v : 0;
}

float TokenReader::Float() {
  float v = 0;
  const std::string* t = Next();
  if (t != nullptr && !ReadFloat(*t, &v)) ok_ = false;
  return ok_ ? v : 0;
}

double TokenReader::Double() {
  double v = 0;
  const std::string* t = Next();
  if (t != nullptr && !ReadDouble(*t, &v)) ok_ = false;
  return ok_ ? v : 0;
}

int TokenReader::PositiveInt() {
  // A refused value is still returned: "-5" gives -5 with ok() false, so test ok() before using
  // it.
  const int v = Int();
  Check(v > 0);
  return v;
}

float TokenReader::PositiveFloat() {
  const float v = Float();
  Check(v > 0);
  return v;
}

double TokenReader::PositiveDouble() {
  const double v = Double();
  Check(v > 0);
  return v;
}

}  // namespace offset_text
}  // namespace vlm
