// Shared helpers of the footage-filter tests.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "lens/mem_stream.h"

namespace footage_test {

using Bytes = std::vector<char>;

// The bytes are in host memory order, and T must be trivially copyable for memcpy to be defined.
template <class T>
Bytes Raw(T value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline void ExpectPrematureEnd(const std::function<void()>& read) {
  try {
    read();
    // ADD_FAILURE records the failure without throwing, so the catch below is not entered; an
    // exception of another type leaves the helper.
    ADD_FAILURE() << "a short record did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Premature end of array!");
  }
}

inline Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// Same rotation (either sign) within `tol`.
inline bool SameRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                         double tol = 1e-12) {
  // q and -q are the same rotation, hence the inner abs. Both arguments must have unit length.
  return std::abs(std::abs(a.coeffs().dot(b.coeffs())) - 1) < tol;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with equal bits.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace footage_test
