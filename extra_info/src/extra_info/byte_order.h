// Little-endian loads and stores for the fixed layouts of the trailer and its records.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace extra_info {

template <typename T>
T LoadLE(const uint8_t* p) {
  static_assert(std::is_integral<T>::value, "integers only");
  using U = typename std::make_unsigned<T>::type;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}

template <typename T>
void StoreLE(uint8_t* p, T value) {
  static_assert(std::is_integral<T>::value, "integers only");
  using U = typename std::make_unsigned<T>::type;
  const U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace extra_info
