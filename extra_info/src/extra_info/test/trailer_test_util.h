// Helpers shared by the trailer tests: hex fixtures, whole-source reads and temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "extra_info/extra_info_format.h"
#include "extra_info/io_source.h"
#include "kerfabase/file_util.h"
#include "vlm_test/test_support.h"

namespace extra_info {
namespace testing_util {

using Bytes = std::vector<uint8_t>;

// Hex digits; white space and "|" (used to show the layout's parts) are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '|') continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The two magics as hex, so fixtures spell out every byte of the layout.
inline std::string MagicHex() {
  return "3864623432643639346363633431383739306564666634333966653032366266";
}
inline std::string GyroMagicHex() {
  return "3963373932623161633535633430343138643336666662306431643136623538";
}

inline Bytes ReadAll(IOSource* source) {
  int64_t size = 0;
  EXPECT_EQ(source->GetSize(&size), 0);
  Bytes out(static_cast<size_t>(size));
  if (size > 0) {
    EXPECT_EQ(source->Read(out.data(), static_cast<int>(size), 0), 0);
  }
  return out;
}

using TempDir = vlm_test::TempDir;

}  // namespace testing_util
}  // namespace extra_info
