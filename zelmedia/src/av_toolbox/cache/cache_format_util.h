// Checked reads shared by the cache file formats: little-endian integers, CRC-32, and integer
// members of JSON objects read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace vlm {
namespace cache_format {

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// zlib's CRC-32 (initial value 0) of any number of bytes.
uint32_t Crc32(const uint8_t* data, size_t size);

// The integer member `key` of `object` as T. A missing member, a value that is not an integer
// (a fraction, a string, null) or one outside T's range throws the JSON library's exception,
// as reading a wrong type does.
template <typename T>
T JsonInt(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = object.at(key);
  if (!value.is_number_integer()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be an integer, but is ") + value.type_name() + " at " + key,
        nullptr);
  }
  bool fits;
  if (value.is_number_unsigned()) {
    fits = value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  } else {
    const int64_t v = value.get<int64_t>();
    fits = std::numeric_limits<T>::is_signed
               ? (v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                  static_cast<uint64_t>(v < 0 ? 0 : v) <=
                      static_cast<uint64_t>(std::numeric_limits<T>::max()))
               : v >= 0;
  }
  if (!fits) {
    throw nlohmann::json::out_of_range::create(
        406, std::string("integer out of range at ") + key, nullptr);
  }
  return value.get<T>();
}

}  // namespace cache_format
}  // namespace vlm
