/*
 * Exercises a ring of timestamped quaternion pairs: items are pushed in time order, read back at
 * fractional milliseconds and compared with a separate double-precision interpolation. The queue
 * remembers its last good answer and returns it when a lookup falls outside the stored range or is
 * no valid time. The order of lookups in a test therefore matters, since each failed one is
 * checked against the success before it. Captured log text tells the kinds of failure apart.
 */
#include "Stabilization/CircularQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

struct DQuat {
  double x, y, z, w;
};

// The reference: double-precision slerp along the shorter arc, linear for near-equal pairs.
DQuat Slerp(const glm::quat& qa, const glm::quat& qb, double r) {
  DQuat a{qa.x, qa.y, qa.z, qa.w};
  DQuat b{qb.x, qb.y, qb.z, qb.w};
  double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negation are the same rotation; flipping b when the dot product is
  // negative takes the shorter way round.
  if (c < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  // Near c = 1 the sine below approaches zero and the weights would divide by it. Two rotations
  // 0.0001 rad apart give 1 - c of about 1.25e-9 and take this branch.
  if (c > 1.0 - 1.1920928955078125e-07) {
    return {a.x + r * (b.x - a.x), a.y + r * (b.y - a.y), a.z + r * (b.z - a.z),
            a.w + r * (b.w - a.w)};
  }
  const double th = std::acos(c);
  const double s = std::sin(th);
  const double ka = std::sin((1 - r) * th) / s;
  const double kb = std::sin(r * th) / s;
  return {ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w};
}

void ExpectNear(const glm::quat& got, const DQuat& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.z, want.z, 1e-6);
  EXPECT_NEAR(got.w, want.w, 1e-6);
}

// The axis may have any length but zero, since it is divided by its norm; (0, 1, 1) is scaled by
// 1/√2.
glm::quat AxisAngle(float angle, float x, float y, float z) {
  const float n = std::sqrt(x * x + y * y + z * z);
  const float s = std::sin(angle / 2) / n;
  return glm::quat(std::cos(angle / 2), x * s, y * s, z * s);
}

GyroQueueItem Item(int64_t ts, glm::quat first, glm::quat second) {
  GyroQueueItem item;
  item.timestamp = ts;
  item.first = first;
  item.second = second;
  return item;
}

TEST(CircularQueue, EdgesAndExactHits) {
  CircularQueue queue("gyro", 8);
  LogCapture empty;
  // An empty queue answers with a default item, time 0 and identity, and logs on each lookup,
  // hence two lines for two calls.
  EXPECT_EQ(queue.GetGyroData(5).timestamp, 0);
  EXPECT_EQ(queue.GetGyroData(5).second.w, 1.0f);
  EXPECT_EQ(CountOf(empty.Stop(), "gyro dequeue is empty!!!"), 2u);

  const glm::quat a = AxisAngle(0.2f, 0, 0, 1);
  const glm::quat b = AxisAngle(0.8f, 0, 1, 1);
  queue.Push(Item(100, b, a));
  queue.Push(Item(200, a, b));
  // The fraction is (150.5 - 100) / (200 - 100) = 0.505, while the returned timestamp is cut to
  // 150. The two quaternions run in opposite directions, so mixing them up would fail.
  const GyroQueueItem mid = queue.GetGyroData(150.5);
  EXPECT_EQ(mid.timestamp, 150);
  ExpectNear(mid.second, Slerp(a, b, 0.505));
  ExpectNear(mid.first, Slerp(b, a, 0.505));

  LogCapture capture;
  // Times outside 100 to 200 are not clamped to the nearest item: both lookups repeat the answer
  // for 150.5.
  const GyroQueueItem early = queue.GetGyroData(99);
  const GyroQueueItem late = queue.GetGyroData(201);
  const std::string log = capture.Stop();
  EXPECT_EQ(early.timestamp, 150);
  EXPECT_EQ(late.timestamp, 150);
  EXPECT_NE(log.find("gyro Gyro timestamp ahead Frame timestamp! Frame timestamp is too late. "
                     "frame timestamp:99 earliest gyro timestamp:100"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gyro frame ahead gyro! Gyro Timestamp is too late. frame timestamp:201 "
                     "latest gyro timestamp:200"),
            std::string::npos)
      << log;
  EXPECT_EQ(queue.GetGyroData(100).timestamp, 100);
  EXPECT_EQ(queue.GetGyroData(200).second, b);

  // Times that are no milliseconds answer the previous result with an error.
  LogCapture hostile;
  // The last value is 2^63, one more than the largest int64_t. The expected 200 comes from the
  // exact hit just above.
  for (double t : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity(),
                   9223372036854775808.0}) {
    EXPECT_EQ(queue.GetGyroData(t).timestamp, 200) << t;
  }
  EXPECT_EQ(CountOf(hostile.Stop(), "gyro frame timestamp is not a time"), 5u);
}

TEST(CircularQueue, AcrossTheRingWrap) {
  // 5 slots keep 4 items; 13 pushes wrap the ring several times.
  CircularQueue queue("ring", 5);
  std::mt19937 rng(68);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<GyroQueueItem> pushed;
  for (int i = 0; i < 13; ++i) {
    // Adding 2 keeps the axis z between 1 and 3, so its length cannot be zero.
    glm::quat q = AxisAngle(u(rng) * 3.0f, u(rng), u(rng), u(rng) + 2.0f);
    if (i % 3 == 1) q = -pushed.back().second;  // negative dot with its neighbour
    if (i % 3 == 2) q = AxisAngle(1e-4f, 1, 0, 0) * pushed.back().second;  // near-equal pair
    pushed.push_back(Item(1000 + i * 10, q, q));
    queue.Push(pushed.back());
    // The ring is full after four pushes, but only the fifth drops an item, which the check at the
    // end of the loop needs.
    if (i < 4) continue;
    // Every interval held by the ring: pushed[i-3 .. i].
    for (int k = i - 3; k < i; ++k) {
      // Items are 10 ms apart, so 3.7 ms in gives the fraction 0.37 and a timestamp cut to 3 ms
      // past the earlier item.
      const double t = pushed[k].timestamp + 3.7;
      const GyroQueueItem got = queue.GetGyroData(t);
      EXPECT_EQ(got.timestamp, pushed[k].timestamp + 3);
      ExpectNear(got.second, Slerp(pushed[k].second, pushed[k + 1].second,
                                   static_cast<float>(3.7 / 10.0)));
    }
    LogCapture gone;
    // The dropped item's time gets the last answer of the loop above. At i = 4 the ring holds 1010
    // to 1040, so asking for 1000 returns 1033.
    EXPECT_EQ(queue.GetGyroData(pushed[i - 4].timestamp).timestamp,
              pushed[i - 1].timestamp + 3);
    EXPECT_EQ(CountOf(gone.Stop(), "earliest gyro timestamp:"), 1u);
  }
}

// Two items share time 150, and the later push, a, must win over b. Interpolating between the two
// would divide by a span of zero.
TEST(CircularQueue, RepeatedTimestamps) {
  CircularQueue queue("eq", 8);
  const glm::quat a = AxisAngle(0.3f, 1, 0, 0);
  const glm::quat b = AxisAngle(0.5f, 0, 1, 0);
  queue.Push(Item(100, a, a));
  queue.Push(Item(150, a, b));
  queue.Push(Item(150, a, a));
  queue.Push(Item(300, a, b));
  const GyroQueueItem got = queue.GetGyroData(150);
  EXPECT_EQ(got.timestamp, 150);
  ExpectNear(got.second, Slerp(a, a, 0.0));
}

}  // namespace
}  // namespace zelrender
