#include "platform/dng/dng_core.h"

#include <cstring>

dng_exception::dng_exception(int code, std::string detail) : code_(code) {
  text_ = "dng error " + std::to_string(code);
  if (!detail.empty()) text_ += ": " + detail;
}

void ThrowBadFormat(const char* detail) { throw dng_exception(dng_error_bad_format, detail); }

void ThrowDngError(int code, const char* detail) { throw dng_exception(code, detail); }

uint32_t TagTypeSize(uint32_t pixel_type) {
  switch (pixel_type) {
    case ttByte: return 1;
    case ttShort:
    case ttSShort: return 2;
    case ttLong:
    case ttFloat: return 4;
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
