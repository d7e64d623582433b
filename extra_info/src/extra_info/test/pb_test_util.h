// Hex helpers for tests that pin wire bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace extra_info {
namespace testing_util {

// "0A 03 61" -> the three bytes.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

inline std::string Hex(const void* data, size_t size) {
  return Hex(std::string(static_cast<const char*>(data), size));
}

}  // namespace testing_util
}  // namespace extra_info
