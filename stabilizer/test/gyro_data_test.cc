/*
 * Pins three things the rest of the program builds on: the raw memory layout of a sample, the
 * limits beyond which a sample is refused, and the ring buffer behind Deque. The sample tests
 * build values by hand and call IsPlausibleSample directly. The Deque tests go from order under
 * steady traffic, to exact capacities, to access when empty and independence of copies.
 */
#include "stabilizer/gyro_data.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using vlm::Stabilizer::GyroData;

GyroData Sample(const Eigen::Vector3d& acc, const Eigen::Vector3d& gyro) {
  GyroData s;
  s.acc = acc;
  s.gyro = gyro;
  return s;
}

TEST(GyroData, IsTenPackedDoublesInFieldOrder) {
  GyroData s;
  s.acc << 1, 2, 3;
  s.gyro << 4, 5, 6;
  s.mag << 7, 8, 9;
  s.time = 10;
  // Reading the struct as an array works only without padding between the members: acc sits at 0
  // to 2, gyro at 3 to 5, mag at 6 to 8 and time at 9.
  const double* d = reinterpret_cast<const double*>(&s);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d[i], i + 1.0);
}

TEST(GyroData, PlausibilityLimitsAreStrictAndRefuseNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double g = 35.0, a = 20.0;
  // Scaling by this puts a length of about 60.6 some 6e-8 under the limit, far more than rounding
  // error, so the strict comparison still accepts it.
  const double below = 1.0 - 1e-9;
  struct Case {
    const char* name;
    Eigen::Vector3d acc, gyro;
    bool plausible;
  } cases[] = {
      {"at rest", {0, 0, -1}, {0, 0, 0}, true},
      {"gyro 35 rad/s on every axis", {0, 0, -1}, {g, g, g}, false},
      {"gyro just below", {0, 0, -1}, Eigen::Vector3d(g, g, g) * below, true},
      {"gyro length exactly at the limit", {0, 0, -1}, {vlm::Stabilizer::kMaxGyroNorm, 0, 0}, false},
      {"acc 20 g on every axis", {a, a, a}, {0, 0, 0}, false},
      {"acc length exactly at the limit", {vlm::Stabilizer::kMaxAccNorm, 0, 0}, {0, 0, 0}, false},
      {"acc just below", Eigen::Vector3d(a, a, a) * below, {0, 0, 0}, true},
      {"NaN in acc", {nan, 0, -1}, {0, 0, 0}, false},
      {"NaN in gyro", {0, 0, -1}, {0, nan, 0}, false},
      {"infinite gyro", {0, 0, -1}, {0, 0, std::numeric_limits<double>::infinity()}, false},
  };
  // Three equal axes of 35 have length 35 * sqrt(3), about 60.62, so the limits apply to the
  // vector length and not to single axes.
  EXPECT_DOUBLE_EQ(vlm::Stabilizer::kMaxGyroNorm, 35.0 * std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(vlm::Stabilizer::kMaxAccNorm, 20.0 * std::sqrt(3.0));
  for (const Case& c : cases) {
    EXPECT_EQ(vlm::Stabilizer::IsPlausibleSample(Sample(c.acc, c.gyro)), c.plausible) << c.name;
  }
}

TEST(Deque, KeepsOrderAcrossWrapAndGrowth) {
  vlm::Deque<int> d(4);
  EXPECT_EQ(d.capacity(), 4u);
  int next = 0, oldest = 0;
  // Append three, drop two, repeatedly: the storage wraps many times before it grows.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) d.push_back(next++);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(d.front(), oldest);
      d.pop_front();
      ++oldest;
    }
    // Three in and two out leave one more element per round, 50 after the last. A wrong size stops
    // here, before the loop indexes by it.
    ASSERT_EQ(d.size(), static_cast<uint64_t>(next - oldest));
    for (uint64_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], oldest + static_cast<int>(i));
    EXPECT_EQ(d.back(), next - 1);
    EXPECT_LT(d.size(), d.capacity());  // never full after an append
  }
}

TEST(Deque, DoublesWhenAnAppendFillsIt) {
  vlm::Deque<double> d(2);
  d.push_back(1);
  EXPECT_EQ(d.capacity(), 2u);
  d.push_back(2);
  EXPECT_EQ(d.capacity(), 4u);  // the count reached the capacity
  d.push_back(3);
  EXPECT_EQ(d.capacity(), 4u);
  d.push_back(4);
  EXPECT_EQ(d.capacity(), 8u);
  d.reserve(3);  // smaller: nothing
  EXPECT_EQ(d.capacity(), 8u);
  d.pop_front();
  // The oldest element is now 2, so growing has to carry 2, 3, 4 over in order. An explicit
  // reserve gives exactly 20, not the next doubling.
  d.reserve(20);
  EXPECT_EQ(d.capacity(), 20u);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[2], 4);
}

TEST(Deque, EmptyAccessThrowsAndCopiesAreIndependent) {
  vlm::Deque<Eigen::Quaterniond> d;
  try {
    d.front();
    // Reached only if front() returns. The try block is used because the message is compared too.
    ADD_FAILURE() << "front of an empty deque";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Deque: cannot access element in empty deque");
  }
  EXPECT_THROW(d.back(), std::out_of_range);
  d.pop_front();  // harmless on an empty buffer
  d.push_back(Eigen::Quaterniond::Identity());
  vlm::Deque<Eigen::Quaterniond> copy = d;
  // Eigen's constructor takes w first, so this quaternion has x = 1.
  copy.push_back(Eigen::Quaterniond(0, 1, 0, 0));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.back().x(), 1.0);
  vlm::Deque<Eigen::Quaterniond> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 2u);
  d.clear();
  EXPECT_TRUE(d.empty());
}

}  // namespace
