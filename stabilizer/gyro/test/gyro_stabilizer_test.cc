/*
 * Tests the way from IMU samples to interpolated camera rotations, both through GyroStabilizer and
 * directly on GyroProcessImpl. Samples go in singly or as a batch, pass a filter and end up as
 * rotations and times in two caches of equal length, which the queries then search. Tests that
 * need exact cache contents push rotations by hand; the others feed synthetic samples with fixed
 * seeds. References obtained from GetAllRotations and GetAllTimestamps show the live caches, so
 * they follow later pushes.
 */
#include "stabilizer/gyro/gyro_stabilizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using vlm::Stabilizer::FILTERTYPE;
using vlm::Stabilizer::GyroData;
using vlm::Stabilizer::GyroDataVector;
using vlm::Stabilizer::GyroProcessImpl;
using vlm::Stabilizer::GyroStabilizer;
using vlm::Stabilizer::GYROTYPE;
using vlm::Stabilizer::TimestampVector;
using vlm::Stabilizer::VIDEOMODE;

// Neither copyable nor movable: initialised straight from the returned value.
GyroProcessImpl MakeImpl(int gyroType, int filterType, int videoMode) {
  return GyroProcessImpl(static_cast<GYROTYPE>(gyroType), static_cast<FILTERTYPE>(filterType),
                         static_cast<VIDEOMODE>(videoMode));
}

Eigen::Quaterniond AxisAngle(double angle, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// The distance ignores sign: q and -q are the same rotation and give 0.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b);
}

// Compares coefficients, so q and -q count as different. That is what lets the tests check which
// sign was cached.
void ExpectSameQuaternion(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                          double tol = 1e-12) {
  EXPECT_NEAR((a.coeffs() - b.coeffs()).norm(), 0, tol)
      << a.coeffs().transpose() << " vs " << b.coeffs().transpose();
}

// A smoothly turning camera at rest-level gravity; the samples are already aligned.
GyroDataVector Turning(int count, double dt, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 0.002);
  GyroDataVector samples(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    GyroData& s = samples[static_cast<size_t>(k)];
    // Times start at 5 s, so with dt 0.002 the second sample is stamped 5.002.
    s.time = 5.0 + k * dt;
    s.gyro = Eigen::Vector3d(0.3 * std::sin(0.9 * s.time), 0.2, -0.4 * std::cos(1.3 * s.time)) +
             Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    // The mean reading is about 0.995 long, close to one unit of gravity.
    s.acc = Eigen::Vector3d(0.1, -0.2, 0.97) + Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
  }
  return samples;
}

TEST(GyroCaches, TrimmingSignContinuityAndGrowth) {
  GyroProcessImpl impl = MakeImpl(24, 8, 1);
  auto& rotations = *impl.GetAllRotations();
  auto& times = *impl.GetAllTimestamps();
  EXPECT_EQ(impl.cacheLength(), 50);
  EXPECT_EQ(rotations.capacity(), 64u);
  for (int k = 0; k < 51; ++k) impl.pushGLMatrix(AxisAngle(0.01 * k, {0, 0, 1}), k);
  // The 51st removes the oldest; both caches stay equal.
  EXPECT_EQ(rotations.size(), 50u);
  EXPECT_EQ(times.size(), 50u);
  EXPECT_EQ(times.front(), 1.0);
  EXPECT_EQ(times.back(), 50.0);

  // A lower length trims one entry per append, so the count stays.
  impl.setCacheSize(10);
  // Nine pushes remove nine entries, which moves the oldest time from 1 to 10 while the count
  // stays at 50.
  for (int k = 51; k < 60; ++k) impl.pushGLMatrix(AxisAngle(0.01 * k, {0, 0, 1}), k);
  EXPECT_EQ(rotations.size(), 50u);
  EXPECT_EQ(times.front(), 10.0);

  // A larger length grows both caches to hold it, linearised.
  impl.setCacheSize(200);
  EXPECT_GE(rotations.capacity(), 202u);
  EXPECT_GE(times.capacity(), 202u);
  EXPECT_EQ(times.front(), 10.0);
  EXPECT_EQ(rotations.size(), 50u);

  // Close to the negation of the newest: cached negated.
  const Eigen::Quaterniond newest = rotations.back();
  // The next rotation in the series, negated. Its dot product with the newest entry is negative,
  // so the push has to flip it back for neighbouring entries to stay on the short arc.
  Eigen::Quaterniond flipped = AxisAngle(0.6, {0, 0, 1});
  flipped.coeffs() = -flipped.coeffs();
  EXPECT_EQ(impl.pushGLMatrix(flipped, 60), 0);
  EXPECT_GT(rotations.back().coeffs().dot(newest.coeffs()), 0);
  ExpectSameQuaternion(rotations.back(), AxisAngle(0.6, {0, 0, 1}));
}

TEST(GyroCaches, BisectionOverCachedTimes) {
  GyroProcessImpl impl = MakeImpl(24, 8, 1);
  for (double t : {0.0, 0.1, 0.2, 0.3}) impl.pushGLMatrix(Eigen::Quaterniond::Identity(), t);
  // The search takes a half-open index range and returns the last entry whose time is not above x,
  // clamped to the range: 0.15 gives 1, and 0.05 in [1, 3) gives 1 although its time is 0.1. An
  // empty range, a negative low or a high beyond the four entries gives -1.
  struct Case {
    double x;
    int low, high, index;
  } cases[] = {{0.25, 0, 4, 2}, {0.3, 0, 4, 3},  {1.0, 0, 4, 3},   {-1.0, 0, 4, 0},
               {0.0, 0, 4, 0},  {0.15, 0, 4, 1}, {0.25, 1, 3, 2},  {0.05, 1, 3, 1},
               {0.2, 2, 3, 2},  {0.2, 3, 3, -1}, {0.2, -1, 4, -1}, {0.2, 0, 9, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " in [" << c.low << ", " << c.high << ")");
    EXPECT_EQ(impl.seachRecordIndexBisearch(c.x, c.low, c.high), c.index);
  }
}

TEST(GyroSingleSamples, LimitsHeldSamplesAndFilterDelay) {
  struct Case {
    int filterType;
    double delay;
  } cases[] = {{8, 0.0}, {6, 0.0}, {13, 0.0005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filterType);
    GyroStabilizer stab(static_cast<GYROTYPE>(3), static_cast<FILTERTYPE>(c.filterType),
                        static_cast<VIDEOMODE>(1));
    GyroDataVector samples = Turning(5, 0.002, 1);
    // Refused samples change nothing: the jitter filter still needs two more afterwards.
    GyroData tooFast = samples[0];
    // The limits apply to a sample as a whole: a turn rate of 35 or an acceleration of 20 on the
    // axes refuses it, and so does a single NaN component.
    tooFast.gyro = Eigen::Vector3d::Constant(35.0);
    GyroData tooHard = samples[0];
    tooHard.acc = Eigen::Vector3d::Constant(20.0);
    GyroData nan = samples[0];
    nan.acc.x() = std::numeric_limits<double>::quiet_NaN();
    for (const GyroData& bad : {tooFast, tooHard, nan}) EXPECT_EQ(stab.inputGyroData(bad), -1);
    // Code 1 means accepted but held, with nothing cached yet.
    EXPECT_EQ(stab.inputGyroData(samples[0]), 1);
    EXPECT_EQ(stab.inputGyroData(samples[1]), 1);
    EXPECT_EQ(stab.GetAllTimestamps()->size(), 0u);
    EXPECT_EQ(stab.inputGyroData(samples[2]), 0);
    ASSERT_EQ(stab.GetAllTimestamps()->size(), 1u);
    // The third sample releases the one before it, so the cached time is that of samples[1],
    // 5.002. Filter type 13 adds its delay, which makes 5.0025.
    EXPECT_DOUBLE_EQ(stab.getTailTimestamp(), samples[1].time + c.delay);
    EXPECT_EQ(stab.getAheadTimestamp(), stab.getTailTimestamp());
    EXPECT_NEAR(stab.GetAllRotations()->back().norm(), 1.0, 1e-12);
  }
}

// Filter type 4 leaves the processor without a filter. Single samples and predictions depend on
// one and return -1, while a batch without the backward pass still works.
TEST(GyroSingleSamples, WithoutAFilterEverySampleAndPredictionIsRefused) {
  GyroStabilizer stab(static_cast<GYROTYPE>(3), static_cast<FILTERTYPE>(4),
                      static_cast<VIDEOMODE>(1));
  for (const GyroData& s : Turning(5, 0.002, 2)) EXPECT_EQ(stab.inputGyroData(s), -1);
  // The fill value shows that a refused call leaves the caller's matrix as it was.
  Eigen::Matrix3d M = Eigen::Matrix3d::Constant(7.0);
  EXPECT_EQ(stab.getPredictedMatrix(&M, 0.0), -1);
  EXPECT_EQ(M, Eigen::Matrix3d::Constant(7.0));
  EXPECT_EQ(stab.getPredictedMatrix(nullptr, 0.0), -1);
  EXPECT_EQ(stab.getSmoothedMatrix(nullptr, 0.0), -1);
  EXPECT_EQ(stab.getAheadTimestamp(), 0.0);
  EXPECT_EQ(stab.getTailTimestamp(), 0.0);
  // Gravity batches need no filter.
  EXPECT_EQ(stab.inputGyroDataBatch(Turning(100, 0.002, 3), false, true), 0);
  // Two of the 100 samples yield no cached rotation.
  EXPECT_EQ(stab.GetAllTimestamps()->size(), 98u);
}

TEST(GyroBatch, DispatchAndThePermanentSwitchToTheFilterBatch) {
  GyroProcessImpl impl = MakeImpl(3, 0, 0);
  EXPECT_EQ(impl.inputGyroDataBatch(GyroDataVector(), false, true), -1);
  EXPECT_EQ(static_cast<int>(impl.filterType()), 0);
  // The second argument asks for a backward pass, and that request turns filter type 0 into 6. The
  // change outlasts the call, so the next batch uses the filter although it asks for no backward
  // pass.
  EXPECT_EQ(impl.inputGyroDataBatch(Turning(2, 0.002, 4), true, true), 0);
  EXPECT_EQ(static_cast<int>(impl.filterType()), 6);
  EXPECT_EQ(impl.GetAllTimestamps()->size(), 0u);  // both held by the jitter filter
  // The filter batch continues the jitter filter's history: every one of the 100 is cached,
  // where a gravity batch would have cached 98.
  const GyroDataVector next = Turning(100, 0.004, 5);
  EXPECT_EQ(impl.inputGyroDataBatch(next, false, true), 0);
  EXPECT_EQ(impl.GetAllTimestamps()->size(), 100u);
  // The cache length now covers the whole batch; with 50 entries, half of the rotations would have
  // been trimmed.
  EXPECT_EQ(impl.cacheLength(), 100);
  // The interval follows the new batch, 0.004 s, and not the 0.002 s of the first one.
  EXPECT_NEAR(impl.sampleInterval(), 0.004, 1e-12);
}

TEST(GyroBatch, BackwardPassOverNothingCachedIsRefused) {
  // Every forward sample refused: the backward pass finds an empty cache.
  GyroProcessImpl impl = MakeImpl(3, 6, 1);
  GyroDataVector samples = Turning(20, 0.002, 6);
  // The y rate alone rises from about 0.2 to 200, far beyond what the filter accepts. The batch as
  // a whole still returns 0.
  for (GyroData& s : samples) s.gyro *= 1000.0;
  EXPECT_EQ(impl.inputGyroDataBatch(samples, true, false), 0);
  EXPECT_EQ(impl.GetAllTimestamps()->size(), 0u);
  EXPECT_EQ(impl.inputGyroDataBackWard(Turning(1, 0.002, 7)[0], false), -1);
  GyroProcessImpl noFilter = MakeImpl(3, 4, 1);
  // One cached rotation rules out the empty cache as the cause, so the -1 below comes from the
  // missing filter.
  noFilter.pushGLMatrix(Eigen::Quaterniond::Identity(), 1.0);
  EXPECT_EQ(noFilter.inputGyroDataBackWard(Turning(1, 0.002, 7)[0], false), -1);
}

// Three processors get the same samples. One runs forward only, one adds the backward pass, and
// the third repeats the forward pass so that its filter can be stepped once by hand to rebuild the
// first backward output.
TEST(GyroBatch, BackwardPassBlendsFromTheNewestTowardsTheOldest) {
  constexpr int kCount = 40;
  constexpr double kDt = 0.002;
  const GyroDataVector samples = Turning(kCount, kDt, 8);
  GyroProcessImpl forward = MakeImpl(3, 6, 1);
  GyroProcessImpl both = MakeImpl(3, 6, 1);
  GyroProcessImpl replay = MakeImpl(3, 6, 1);
  ASSERT_EQ(forward.inputGyroDataBatch(samples, false, true), 0);
  ASSERT_EQ(both.inputGyroDataBatch(samples, true, true), 0);
  ASSERT_EQ(replay.inputGyroDataBatch(samples, false, true), 0);

  const auto& f = *forward.GetAllRotations();
  const auto& b = *both.GetAllRotations();
  const auto& t = *forward.GetAllTimestamps();
  // The jitter filter needs a neighbour on both sides, so 40 samples give 38 rotations, running
  // from samples[1] to samples[38].
  ASSERT_EQ(f.size(), static_cast<uint64_t>(kCount - 2));
  ASSERT_EQ(b.size(), f.size());
  EXPECT_DOUBLE_EQ(t.front(), samples[1].time);
  EXPECT_DOUBLE_EQ(t.back(), samples[kCount - 2].time);

  // The first backward output is the newest forward sample again, run on from the forward state.
  replay.filter()->processMain(samples[kCount - 2]);
  Eigen::Quaterniond qb(replay.filter()->rotation());
  // Matching signs first makes the blend below take the short arc.
  if (qb.coeffs().dot(f.back().coeffs()) < 0) qb.coeffs() = -qb.coeffs();
  // The weight of the backward result is one sample step over the cached span: 0.002 / 0.074,
  // about 0.027. The newest entry therefore stays almost wholly the forward result.
  const double a = kDt / (t.back() - t.front());
  const double d = qb.coeffs().dot(f.back().coeffs());
  Eigen::Quaterniond expected;
  // Rounding can bring the dot product to 1 or above, where acos gives 0 or NaN and the division
  // by sin(theta) fails. A linear blend covers that case.
  if (std::abs(d) >= 1) {
    expected.coeffs() = a * qb.coeffs() + (1 - a) * f.back().coeffs();
  } else {
    const double theta = std::acos(d);
    expected.coeffs() = std::sin(a * theta) / std::sin(theta) * qb.coeffs() +
                        std::sin((1 - a) * theta) / std::sin(theta) * f.back().coeffs();
  }
  ExpectSameQuaternion(b.back(), expected, 1e-12);
  // The oldest sample's input lies beyond the span: left as the forward pass cached it.
  ExpectSameQuaternion(b.front(), f.front(), 0);
  // In between the blend takes more of the backward result towards the old end, staying close.
  for (uint64_t i = 0; i < b.size(); ++i) {
    EXPECT_LT(AngleBetween(b[i].normalized(), f[i]), 0.01) << i;
  }
  EXPECT_EQ(both.backwardCursor(), -1);  // every output moved it down once
}

TEST(GyroQueries, SmoothedLookUpTable) {
  const Eigen::Quaterniond A = AxisAngle(0.2, {1, 0, 0});
  const Eigen::Quaterniond B = AxisAngle(0.7, {0, 1, 1});
  const Eigen::Quaterniond C = AxisAngle(-0.4, {1, 2, 3});
  GyroProcessImpl impl = MakeImpl(24, 8, 1);
  Eigen::Quaterniond q;
  // Code 2 marks a cache with fewer than two entries. An empty one yields identity, and a single
  // entry is returned whatever the time, here 7.0 against a cached 1.0.
  EXPECT_EQ(impl.getSmoothedQuaternion(1.0, q), 2);
  ExpectSameQuaternion(q, Eigen::Quaterniond::Identity());
  impl.pushGLMatrix(A, 1.0);
  EXPECT_EQ(impl.getSmoothedQuaternion(7.0, q), 2);
  ExpectSameQuaternion(q, A);
  impl.pushGLMatrix(B, 2.0);
  impl.pushGLMatrix(C, 3.0);
  const auto& cached = *impl.GetAllRotations();
  const Eigen::Quaterniond b = cached[1], c = cached[2];  // sign-matched as cached
  // With more entries, a time before the oldest gives the oldest rotation and code 0. A time at or
  // after the newest gives the newest and code 3, so 3.0 itself already falls under that rule.
  // Times in between are interpolated: 1.5 lies halfway from the first to the second.
  struct Case {
    double time;
    Eigen::Quaterniond expected;
    int code;
  } cases[] = {
      {1.5, A.slerp(0.5, b).normalized(), 0},
      {0.5, A, 0},
      {1.0, A, 0},
      {2.5, b.slerp(0.5, c).normalized(), 0},
      {2.0, b, 0},
      {3.0, c, 3},
      {4.0, c, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time);
    EXPECT_EQ(impl.getSmoothedQuaternion(k.time, q), k.code);
    ExpectSameQuaternion(q, k.expected, 1e-12);
  }

  // A list is not answered like a series of single queries near the newest entry. 2.5 is
  // interpolated when 1.5 precedes it, but yields the newest rotation when it opens the list, and
  // 2.9 yields the newest in both lists. Times before the oldest entry clamp to it as they do for
  // single queries.
  struct ListCase {
    TimestampVector times;
    std::vector<Eigen::Quaterniond> expected;
  } lists[] = {
      {{1.5, 2.5, 2.9}, {A.slerp(0.5, b).normalized(), b.slerp(0.5, c).normalized(), c}},
      {{2.5, 2.9}, {c, c}},
      {{0.5, 1.0, 1.25, 9.0}, {A, A, A.slerp(0.25, b).normalized(), c}},
      {{}, {}},
  };
  for (const ListCase& l : lists) {
    // Starting with three elements shows that the output is resized to the number of times, also
    // down to zero for an empty list.
    vlm::QuaternionVector out(3);
    ASSERT_EQ(impl.getMultipleQuaternions(l.times, out), 0);
    ASSERT_EQ(out.size(), l.expected.size());
    for (size_t i = 0; i < out.size(); ++i) ExpectSameQuaternion(out[i], l.expected[i], 1e-12);
  }
  GyroProcessImpl empty = MakeImpl(24, 8, 1);
  vlm::QuaternionVector out(2);
  EXPECT_EQ(empty.getMultipleQuaternions({1.0, 2.0}, out), -1);
  EXPECT_TRUE(out.empty());
}

TEST(GyroQueries, EqualTimesAndOppositeSignsInterpolateSafely) {
  GyroProcessImpl impl = MakeImpl(24, 8, 1);
  const Eigen::Quaterniond A = AxisAngle(0.1, {0, 0, 1});
  const Eigen::Quaterniond B = AxisAngle(0.5, {0, 0, 1});
  impl.pushGLMatrix(A, 1.0);
  // The second push at time 1.0 creates an interval of zero length, where an interpolation weight
  // would be 0 / 0.
  impl.pushGLMatrix(B, 1.0);
  impl.pushGLMatrix(B, 2.0);
  Eigen::Quaterniond q;
  EXPECT_EQ(impl.getSmoothedQuaternion(0.5, q), 0);
  ExpectSameQuaternion(q, A);
  vlm::QuaternionVector out;
  ASSERT_EQ(impl.getMultipleQuaternions({0.5, 1.0, 1.5}, out), 0);
  // A division by the zero interval would show up here as NaN coefficients.
  for (const Eigen::Quaterniond& r : out) {
    EXPECT_TRUE(r.coeffs().allFinite());
    EXPECT_NEAR(r.norm(), 1.0, 1e-12);
  }

  // Caller-rewritten cache with a sign flip: still the short arc.
  auto& rotations = *impl.GetAllRotations();
  // Pushing matches signs, but writing through the cache pointer bypasses that, so the query has
  // to handle the flip itself. Halfway between 0.5 rad at time 1 and 0.9 rad at time 2 it must
  // find 0.7 rad.
  rotations[2].coeffs() = -AxisAngle(0.9, {0, 0, 1}).coeffs();
  EXPECT_EQ(impl.getSmoothedQuaternion(1.5, q), 0);
  EXPECT_NEAR(AngleBetween(q, AxisAngle(0.7, {0, 0, 1})), 0, 1e-9);
}

TEST(GyroQueries, MatricesTurnByThirtyDegreesOfYawForGyroType3Only) {
  for (int type : {3, 24}) {
    SCOPED_TRACE(type);
    GyroStabilizer stab(static_cast<GYROTYPE>(type), static_cast<FILTERTYPE>(8),
                        static_cast<VIDEOMODE>(1));
    for (const GyroData& s : Turning(30, 0.002, 9)) stab.inputGyroData(s);
    // The middle of the cached span keeps the query away from the newest entry, where the code
    // would be 3 instead of 0.
    const double t = 0.5 * (stab.getAheadTimestamp() + stab.getTailTimestamp());
    Eigen::Quaterniond q;
    Eigen::Matrix3d M;
    ASSERT_EQ(stab.getSmoothedQuaternion(q, t), 0);
    ASSERT_EQ(stab.getSmoothedMatrix(&M, t), 0);
    Eigen::Matrix3d expected = q.toRotationMatrix();
    // The yaw is applied to matrices alone; the quaternion query returns the cached orientation
    // without it.
    if (type == 3) vlm::rotYaw(-30, expected);
    EXPECT_LT((M - expected).norm(), 1e-12);
    // For type 3 the matrix must differ clearly from the plain quaternion. For type 24 the bound
    // of -1 holds for every norm, so the line asks nothing there.
    EXPECT_GT((M - q.toRotationMatrix()).norm(), type == 3 ? 0.1 : -1.0);

    Eigen::Matrix3d P;
    ASSERT_EQ(stab.getPredictedMatrix(&P, 0.0), 0);
    // 0 s ahead: the filter's current rotation, which the newest cache entry holds.
    Eigen::Matrix3d newest = stab.GetAllRotations()->back().toRotationMatrix();
    if (type == 3) vlm::rotYaw(-30, newest);
    EXPECT_LT((P - newest).norm(), 1e-9);
  }
}

}  // namespace
