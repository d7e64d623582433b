// What the logger writes while a test's call runs: its records go to standard output (V/I) and
// standard error (W/E).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vlm_test {

// Everything `body` wrote, standard output first, then standard error.
template <typename F>
std::string CapturedLog(F&& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::forward<F>(body)();
  std::string text = ::testing::internal::GetCapturedStdout();
  return text + ::testing::internal::GetCapturedStderr();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace vlm_test
