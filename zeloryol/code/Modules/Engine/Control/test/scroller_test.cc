/*
 * Tests Scroller against a fake input clock: the spline table, the duration, distance and path of
 * a fling, and the cases of bounds, zero speed and speeds that are not finite. The clock moves
 * only when a test adds to nowUs, so each ComputeScrollOffset sees an exact elapsed time.
 */
#include "Engine/Control/Scroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Input/InputClock.h"

namespace {

using Oryol::Scroller;
using Oryol::TimePoint;

std::atomic<int64_t> nowUs{0};
TimePoint FakeNow() { return TimePoint(nowUs.load()); }

class ScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nowUs = 5000000;
    Oryol::SetInputClock(&FakeNow);
  }
  void TearDown() override { Oryol::SetInputClock(nullptr); }
};

TEST_F(ScrollerTest, SplineRisesFromZeroToOne) {
  // Concurrent first constructions fill the table once.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back([] { Scroller s; });
  for (auto& t : threads) t.join();
  const float* table = Scroller::SplinePositions();
  EXPECT_NEAR(table[0], 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(table[Scroller::SplineSamples], 1.0f);
  // Strictly rising entries keep the slope between neighbours positive, which the velocity check
  // in the next test relies on.
  for (int i = 1; i <= Scroller::SplineSamples; i++) EXPECT_GT(table[i], table[i - 1]) << i;
}

TEST_F(ScrollerTest, FlingDurationDistanceAndPath) {
  Scroller s;
  EXPECT_FALSE(s.IsRunning());
  s.Fling(10, 20, 1000, 0, -1e6f, 1e6f, -1e6f, 1e6f);
  EXPECT_TRUE(s.IsRunning());
  // Speed 1000 gives about 0.848 s and 296.8 units; the bounds are far enough away not to cut
  // that.
  EXPECT_NEAR(s.GetDuration(), 848000, 1000);
  EXPECT_NEAR(s.GetFinalX() - s.GetStartX(), 296.8f, 0.5f);
  EXPECT_FLOAT_EQ(s.GetFinalY(), 20);

  float last = s.GetStartX();
  // Nine steps of a tenth stay below the duration, so the scroller is still running after each
  // one.
  for (int step = 1; step < 10; step++) {
    nowUs += s.GetDuration() / 10;
    s.ComputeScrollOffset();
    EXPECT_GT(s.GetCurrentX(), last) << step;
    EXPECT_LT(s.GetCurrentX(), s.GetFinalX()) << step;
    EXPECT_GT(s.GetCurrentVelocity(), 0.0f);
    EXPECT_TRUE(s.IsRunning());
    last = s.GetCurrentX();
  }
  // Goes well past the end, where the current point is set to the final point itself.
  nowUs += s.GetDuration();
  s.ComputeScrollOffset();
  EXPECT_FLOAT_EQ(s.GetCurrentX(), s.GetFinalX());
  EXPECT_FALSE(s.IsRunning());
  const int64_t duration = s.GetDuration();
  s.Cancel();
  EXPECT_FLOAT_EQ(s.GetFinalX(), 0);
  EXPECT_EQ(s.GetDuration(), duration);  // Cancel keeps the duration
}

TEST_F(ScrollerTest, ClampsAndZeroVelocity) {
  Scroller s;
  // Unbounded, the end would be near 20 - 296.8 = -276.8, so the lower bound 0 takes over.
  s.Fling(10, 20, 0, -1000, 0, 100, 0, 100);
  EXPECT_FLOAT_EQ(s.GetFinalY(), 0);  // raised to the minimum
  nowUs += 100000;
  s.ComputeScrollOffset();
  EXPECT_GE(s.GetCurrentY(), 0.0f);

  s.Fling(10, 20, 0, 0, 0, 100, 0, 100);
  EXPECT_EQ(s.GetDuration(), 0);
  EXPECT_FLOAT_EQ(s.GetFinalX(), 10);
  EXPECT_FLOAT_EQ(s.GetFinalY(), 20);
  // The clock has not moved, yet an elapsed time of 0 is not below a duration of 0, so the fling
  // ends at once.
  s.ComputeScrollOffset();
  EXPECT_FALSE(s.IsRunning());
  EXPECT_FLOAT_EQ(s.GetCurrentX(), 10);

  // A speed that is not finite is taken as none.
  s.Fling(10, 20, INFINITY, 0, 0, 100, 0, 100);
  EXPECT_EQ(s.GetDuration(), 0);
  EXPECT_FLOAT_EQ(s.GetFinalX(), 10);
  s.Fling(10, 20, NAN, 0, 0, 100, 0, 100);
  EXPECT_EQ(s.GetDuration(), 0);
}

}  // namespace
