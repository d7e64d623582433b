// Building offset texts in tests.
#pragma once

#include <string>

namespace lens_test {

inline std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

}  // namespace lens_test
