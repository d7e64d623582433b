// Small value types of the DNG layer: points, rectangles, rationals, digests, pixel types and
// the exception every DNG operation raises on failure.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Error codes carried by dng_exception; callers compare against these numbers.
enum dng_error_code : int {
  dng_error_none = 0,
  dng_error_unknown = 100000,
  dng_error_not_yet_implemented = 100001,
  dng_error_memory = 100005,
  dng_error_bad_format = 100006,
  dng_error_open_file = 100008,
  dng_error_read_file = 100009,
  dng_error_write_file = 100010,
  dng_error_end_of_file = 100011,
  dng_error_image_too_big_dng = 100014,
};

class dng_exception : public std::exception {
 public:
  explicit dng_exception(int code, std::string detail = std::string());
  int ErrorCode() const { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
};

// A tag the reader needs cannot be taken as the file gives it: its count, its type or the
// place of its value bytes is invalid. Carries dng_error_bad_format.
class dng_tag_exception : public dng_exception {
 public:
  dng_tag_exception(uint16_t tag, std::string problem);
  uint16_t Tag() const { return tag_; }
  // The tag's name and number with what is wrong, e.g. "BlackLevel (50714): count 0".
  const std::string& Description() const { return description_; }

 private:
  uint16_t tag_;
  std::string description_;
};

[[noreturn]] void ThrowBadFormat(const char* detail);
[[noreturn]] void ThrowBadTag(uint16_t tag, std::string problem);
[[noreturn]] void ThrowDngError(int code, const char* detail);

// TIFF sample types the image classes store.
enum : uint32_t {
  ttByte = 1,
  ttShort = 3,
  ttLong = 4,
  ttSShort = 8,
  ttFloat = 11,
};

// Bytes per sample of a pixel type; 0 for a type the image classes do not store.
uint32_t TagTypeSize(uint32_t pixel_type);

// Colour keys of the colour planes, as the CFAPlaneColor tag numbers them.
enum : uint8_t {
  colorKeyRed = 0,
  colorKeyGreen = 1,
  colorKeyBlue = 2,
  colorKeyCyan = 3,
  colorKeyMagenta = 4,
  colorKeyYellow = 5,
  colorKeyWhite = 6,
  colorKeyNone = 255,
};

struct dng_point {
  int32_t v = 0;
  int32_t h = 0;
  dng_point() = default;
  dng_point(int32_t vv, int32_t hh) : v(vv), h(hh) {}
  bool operator==(const dng_point& o) const { return v == o.v && h == o.h; }
};

struct dng_rect {
  int32_t t = 0;
  int32_t l = 0;
  int32_t b = 0;
  int32_t r = 0;
  dng_rect() = default;
  dng_rect(int32_t tt, int32_t ll, int32_t bb, int32_t rr) : t(tt), l(ll), b(bb), r(rr) {}
  // Rows and columns; an inverted extent counts as 0.
  uint32_t H() const { return b > t ? static_cast<uint32_t>(int64_t(b) - t) : 0; }
  uint32_t W() const { return r > l ? static_cast<uint32_t>(int64_t(r) - l) : 0; }
  bool IsEmpty() const { return H() == 0 || W() == 0; }
  bool operator==(const dng_rect& o) const {
    return t == o.t && l == o.l && b == o.b && r == o.r;
  }
  bool operator!=(const dng_rect& o) const { return !(*this == o); }
};

struct dng_urational {
  uint32_t n = 0;
  uint32_t d = 0;
  dng_urational() = default;
  dng_urational(uint32_t nn, uint32_t dd) : n(nn), d(dd) {}
  bool IsValid() const { return d != 0; }
  double As_real64() const { return d ? double(n) / double(d) : 0.0; }
};

struct dng_srational {
  int32_t n = 0;
  int32_t d = 0;
  dng_srational() = default;
  dng_srational(int32_t nn, int32_t dd) : n(nn), d(dd) {}
  bool IsValid() const { return d != 0; }
  double As_real64() const { return d ? double(n) / double(d) : 0.0; }
};

// A 16-byte MD5 digest; all zero means "none".
struct dng_fingerprint {
  uint8_t data[16] = {};
  bool IsNull() const;
  bool IsValid() const { return !IsNull(); }
  bool operator==(const dng_fingerprint& o) const;
  bool operator!=(const dng_fingerprint& o) const { return !(*this == o); }
};
