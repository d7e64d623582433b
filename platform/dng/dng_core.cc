/*
 * Builds the messages of DNG failures, raises them, and answers basic questions about sample types
 * and digests. A tag failure derives from the general exception, so one handler for dng_exception
 * catches both kinds.
 */
#include "platform/dng/dng_core.h"

#include <cstring>
#include <utility>

#include "platform/dng/dng_tags.h"

dng_exception::dng_exception(int code, std::string detail) : code_(code) {
  text_ = "dng error " + std::to_string(code);
  if (!detail.empty()) text_ += ": " + detail;
}

// The base text gets the error prefix, while the description stays bare: what() gives "dng error
// 100006: BlackLevel (50714): count 0" where Description() starts at "BlackLevel".
dng_tag_exception::dng_tag_exception(uint16_t tag, std::string problem)
    : dng_exception(dng_error_bad_format, DngTagLabel(tag) + ": " + problem),
      tag_(tag),
      description_(DngTagLabel(tag) + ": " + problem) {}

void ThrowBadFormat(const char* detail) { throw dng_exception(dng_error_bad_format, detail); }

void ThrowBadTag(uint16_t tag, std::string problem) {
  throw dng_tag_exception(tag, std::move(problem));
}

void ThrowDngError(int code, const char* detail) { throw dng_exception(code, detail); }

uint32_t TagTypeSize(uint32_t pixel_type) {
  switch (pixel_type) {
    case ttByte: return 1;
    case ttShort:
    case ttSShort: return 2;
    case ttLong:
    case ttFloat: return 4;
    // The pixel buffer and image constructors turn this 0 into a bad-format error.
    default: return 0;
  }
}

bool dng_fingerprint::IsNull() const {
  for (uint8_t b : data) {
    if (b != 0) return false;
  }
  return true;
}

bool dng_fingerprint::operator==(const dng_fingerprint& o) const {
  return std::memcmp(data, o.data, sizeof(data)) == 0;
}
