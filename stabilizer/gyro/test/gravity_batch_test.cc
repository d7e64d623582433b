/*
 * Runs whole batches of motion samples through the stabilizer and compares the cached orientations
 * with a known track or gravity direction, then tests two helpers of the gravity estimator alone.
 * Two orientations fewer are cached than samples were fed in, and entry l belongs to sample l + 1;
 * the index mappings below rest on that. Errors are judged by the worst entry, so a single bad
 * frame fails a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "stabilizer/gyro/gravity_estimator2.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stabilizer/gyro/test/imu_fixture.h"

namespace {

using vlm::GravityEstimator2;
using vlm::Vector3dVector;
using vlm::Stabilizer::FILTERTYPE;
using vlm::Stabilizer::GyroData;
using vlm::Stabilizer::GyroDataVector;
using vlm::Stabilizer::GyroStabilizer;
using vlm::Stabilizer::GYROTYPE;
using vlm::Stabilizer::VIDEOMODE;

constexpr double kDeg = M_PI / 180.0;
// Relative orientations are compared over 5 s (2500 samples at 500 Hz).
constexpr uint64_t kLag = 2500;

GyroStabilizer Make(int filterType, int gyroType = vlm_test::ImuTrack::kGyroType) {
  return GyroStabilizer(static_cast<GYROTYPE>(gyroType), static_cast<FILTERTYPE>(filterType),
                        static_cast<VIDEOMODE>(1));
}

// Unlike acos of a dot product, which cannot resolve angles below about 1e-8, this stays accurate
// near zero, as the 1e-9 bounds need. Lengths cancel, so the vectors need not be normalised.
double Angle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

const vlm_test::ImuTrack& Track() {
  // Built on the first call and then shared, as 60 s at 500 Hz make 30000 samples; tests copy what
  // they change.
  static const vlm_test::ImuTrack track = vlm_test::MakeImuTrack(60.0, 500.0, 2024);
  return track;
}

struct Errors {
  double gravity = 0, relative = 0;
  bool finite = true;
};

// Compares cached orientation l with the truth at sample truthIndex(l): its down axis against
// the measured gravity, and its turn from the entry `lag` before against the true turn.
template <typename Index>
Errors Measure(GyroStabilizer& stab, const vlm_test::ImuTrack& track, Index truthIndex,
               uint64_t lag) {
  const auto& rotations = *stab.GetAllRotations();
  Errors e;
  for (uint64_t l = 0; l < rotations.size(); ++l) {
    const Eigen::Quaterniond q = rotations[l];
    // std::max drops a NaN given as its second argument, so a bad entry would vanish from the
    // maxima without this flag.
    if (!q.coeffs().allFinite()) {
      e.finite = false;
      continue;
    }
    const size_t k = truthIndex(l);
    e.gravity = std::max(e.gravity, Angle(q * Eigen::Vector3d(0, 0, -1), track.Up(k)));
    // Avoids unsigned underflow: with lag 2500, entry 3000 is compared with 500, while entry 100
    // falls back to 0.
    const uint64_t from = l > lag ? l - lag : 0;
    // A constant turn C on the right cancels, (T C)(S C)^-1 = T S^-1, so a differing start heading
    // does not count as an error.
    const Eigen::Quaterniond estimated = q.normalized() * rotations[from].normalized().conjugate();
    const Eigen::Quaterniond truth(track.truth[k] * track.truth[truthIndex(from)].transpose());
    e.relative = std::max(e.relative, estimated.angularDistance(truth));
  }
  return e;
}

// Checks the fixture itself: if its raw axes did not map back, the comparisons with the truth
// would fail for reasons outside the stabilizer.
TEST(ImuFixture, RawAxesAlignBackToTheTrack) {
  const auto& track = Track();
  ASSERT_EQ(track.samples.size(), 30000u);
  GyroData s = track.samples[1234];
  vlm::AlignAxes(s, static_cast<GYROTYPE>(vlm_test::ImuTrack::kGyroType));
  EXPECT_LT(Angle(s.acc, track.Up(1234)), 3 * kDeg);
}

TEST(GravityBatch, SixtySecondsAt500HzFollowTheTruth) {
  const auto& track = Track();
  for (int filterType : {8, 10, 0}) {
    SCOPED_TRACE(filterType);
    GyroStabilizer stab = Make(filterType);
    ASSERT_EQ(stab.inputGyroDataBatch(track.samples, true, false), 0);
    // Must hold before Measure runs, which maps every entry to a truth index; a longer list would
    // read past the track.
    ASSERT_EQ(stab.GetAllRotations()->size(), track.samples.size() - 2);
    // Entry l holds the integration up to sample l + 1.
    const Errors e = Measure(
        stab, track, [](uint64_t l) { return static_cast<size_t>(l + 1); }, kLag);
    EXPECT_TRUE(e.finite);
    EXPECT_LT(e.gravity, 1 * kDeg);
    EXPECT_LT(e.relative, 2 * kDeg);
  }
}

TEST(GravityBatch, ThresholdLengthsAndTimeReversalStayLevelled) {
  const auto& track = Track();
  // A reversed batch has falling time stamps and takes the one constant correction, which
  // cannot follow the integration's drift over the minute: a looser gravity bound.
  struct Case {
    std::string name;
    size_t count;
    bool reversed;
    double gravityBound;
  } cases[] = {{"5000 samples", 5000, false, 1 * kDeg},
               {"5002 samples", 5002, false, 1 * kDeg},
               {"5003 samples", 5003, false, 1 * kDeg},
               {"time-reversed", 30000, true, 2 * kDeg}};
  // 5000, 5002 and 5003 samples cache 4998, 5000 and 5001 orientations, so the cases lie below, on
  // and above 5000.
  for (const Case& c : cases) {
    for (int filterType : {8, 10}) {
      SCOPED_TRACE(c.name + ", FILTERTYPE " + std::to_string(filterType));
      GyroDataVector samples(track.samples.begin(),
                             track.samples.begin() + static_cast<std::ptrdiff_t>(c.count));
      if (c.reversed) std::reverse(samples.begin(), samples.end());
      GyroStabilizer stab = Make(filterType);
      ASSERT_EQ(stab.inputGyroDataBatch(samples, false, false), 0);
      ASSERT_EQ(stab.GetAllRotations()->size(), c.count - 2);
      const size_t n = c.count;
      const bool reversed = c.reversed;
      const Errors e = Measure(
          stab, track,
          [n, reversed](uint64_t l) {
            // Reversed sample j is original sample n - 1 - j, and entry l belongs to j = l + 1,
            // hence n - 2 - l: for n = 30000, entry 0 maps to 29998.
            return reversed ? n - 2 - static_cast<size_t>(l) : static_cast<size_t>(l + 1);
          },
          kLag);
      EXPECT_TRUE(e.finite);
      EXPECT_LT(e.gravity, c.gravityBound);
      EXPECT_LT(e.relative, 2 * kDeg);
    }
  }
}

// Sets only acc and time. dt may be 0 or negative, which gives stamps that stand still or fall.
GyroDataVector Still(size_t count, const Eigen::Vector3d& acc, double dt) {
  GyroDataVector samples(count);
  for (size_t k = 0; k < count; ++k) {
    samples[k].acc = acc;
    samples[k].time = 2.0 + static_cast<double>(k) * dt;
  }
  return samples;
}

TEST(GravityBatch, StillCameraIsLevelledOntoItsGravity) {
  const Eigen::Vector3d acc(0.3, -0.5, 0.8);
  struct Case {
    int filterType;
    size_t count;
    // FILTERTYPE 12 gets no levelling, so its orientations must stay at the identity.
    bool levelled;
  } cases[] = {{8, 1000, true},  {8, 6000, true},   {10, 1000, true},
               {10, 6000, true}, {12, 1000, false}, {12, 6000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FILTERTYPE " << c.filterType << ", " << c.count);
    const GyroDataVector samples = Still(c.count, acc, 0.002);
    GyroStabilizer stab = Make(c.filterType, 24);
    ASSERT_EQ(stab.inputGyroDataBatch(samples, false, true), 0);
    const auto& rotations = *stab.GetAllRotations();
    const auto& times = *stab.GetAllTimestamps();
    ASSERT_EQ(rotations.size(), c.count - 2);
    EXPECT_EQ(times[0], samples[1].time);
    for (uint64_t l = 1; l < times.size(); l += 97) {
      // With a step of 0.002 this is the stamp of sample l + 1: for l = 1 the mean of 2.002 and
      // 2.004 plus 0.001 is 2.004.
      EXPECT_DOUBLE_EQ(times[l], (samples[l].time + samples[l + 1].time) / 2 + 0.001);
    }
    double worst = 0;
    for (uint64_t l = 0; l < rotations.size(); ++l) {
      if (c.levelled) {
        // A levelled orientation carries (0, 0, -1) onto the measured acc, whose length of about
        // 0.99 does not matter to Angle.
        worst = std::max(worst, Angle(rotations[l] * Eigen::Vector3d(0, 0, -1), acc));
      } else {
        worst = std::max(worst, rotations[l].angularDistance(Eigen::Quaterniond::Identity()));
      }
    }
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(GravityBatch, ShortBatchesTakeOneCorrectionLongOnesFollowGravity) {
  // No rotation, while the accelerometer's reading slowly turns by 30 degrees: each cached
  // orientation is its levelling correction alone.
  struct Case {
    int filterType;
    size_t count;
    bool varying;
  } cases[] = {{10, 4000, false}, {10, 8000, true}, {8, 4000, false}, {8, 8000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FILTERTYPE " << c.filterType << ", " << c.count);
    GyroDataVector samples = Still(c.count, Eigen::Vector3d::Zero(), 0.002);
    for (size_t k = 0; k < c.count; ++k) {
      // The angle runs from 0 to just under 30 degrees whatever the count, so short and long
      // batches see the same sweep.
      const double a = 30 * kDeg * static_cast<double>(k) / static_cast<double>(c.count);
      samples[k].acc = Eigen::Vector3d(0, std::sin(a), std::cos(a));
    }
    GyroStabilizer stab = Make(c.filterType, 24);
    ASSERT_EQ(stab.inputGyroDataBatch(samples, false, true), 0);
    const auto& rotations = *stab.GetAllRotations();
    double spread = 0;
    for (uint64_t l = 0; l < rotations.size(); ++l) {
      // A single correction makes every entry equal to the first, so any spread shows a correction
      // that varies along the batch.
      spread = std::max(spread, rotations[l].angularDistance(rotations[0]));
    }
    if (c.varying) {
      EXPECT_GT(spread, 0.3 * kDeg);
    } else {
      EXPECT_LT(spread, 1e-9);
    }
  }
}

TEST(GravityBatch, TimeStampsThatDoNotRiseGetTheConstantCorrection) {
  const Eigen::Vector3d acc(-0.2, 0.1, 0.97);
  for (double dt : {0.0, -0.002}) {
    for (int filterType : {8, 10}) {
      SCOPED_TRACE(testing::Message() << "step " << dt << ", FILTERTYPE " << filterType);
      const GyroDataVector samples = Still(6000, acc, dt);
      GyroStabilizer stab = Make(filterType, 24);
      ASSERT_EQ(stab.inputGyroDataBatch(samples, false, true), 0);
      const auto& rotations = *stab.GetAllRotations();
      ASSERT_EQ(rotations.size(), 5998u);
      double worst = 0;
      for (uint64_t l = 0; l < rotations.size(); ++l) {
        // Checked before the maximum is taken, which would pass over a NaN such as a division by a
        // zero time step can give.
        ASSERT_TRUE(rotations[l].coeffs().allFinite()) << l;
        worst = std::max(worst, Angle(rotations[l] * Eigen::Vector3d(0, 0, -1), acc));
      }
      EXPECT_LT(worst, 1e-9);
    }
  }
}

TEST(GravityEstimator2, DownSampleBlocks) {
  Vector3dVector v;
  for (int i = 0; i < 7; ++i) v.emplace_back(i, 2 * i, 1);
  // Blocks of 3 average entries 0..2 and 3..5 to 1 and 4 in x; the seventh entry fills no block
  // and is dropped.
  ASSERT_TRUE(GravityEstimator2::DownSample(v, 3));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_LT((v[0] - Eigen::Vector3d(1, 2, 1)).norm(), 1e-12);
  EXPECT_LT((v[1] - Eigen::Vector3d(4, 8, 1)).norm(), 1e-12);

  Vector3dVector five(5, Eigen::Vector3d(1, 2, 3));
  // Five entries hold only one full block of 3, which is refused just like a block length of 0,
  // and the list must keep its size.
  EXPECT_FALSE(GravityEstimator2::DownSample(five, 3));
  EXPECT_EQ(five.size(), 5u);
  EXPECT_FALSE(GravityEstimator2::DownSample(five, 0));
}

TEST(GravityEstimator2, RefineGravityCases) {
  struct Case {
    const char* name;
    Vector3dVector input;
    int halfWindow;
    bool ok;
    Eigen::Vector3d expected;  // every output entry, when ok
  } cases[] = {
      {"constant", Vector3dVector(20, Eigen::Vector3d(0, 0, 1)), 2, true, {0, 0, 1}},
      // No full window: the box means are the mean of the list.
      {"window longer than the list",
       Vector3dVector(12, Eigen::Vector3d(0, 0.6, 0.8)),
       6,
       true,
       {0, 0.6, 0.8}},
      {"no direction", Vector3dVector(20, Eigen::Vector3d::Zero()), 2, false, {}},
      {"negative window", Vector3dVector(20, Eigen::Vector3d(0, 0, 1)), -1, false, {}},
      {"empty", Vector3dVector(), 2, false, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vector3dVector before = c.input;
    Vector3dVector v = c.input;
    ASSERT_EQ(GravityEstimator2::RefineGravity(v, c.halfWindow), c.ok);
    ASSERT_EQ(v.size(), before.size());
    // The low pass at a twentieth of Nyquist leaves rounding of a few 1e-9.
    double worst = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      // A refused call must leave the list as it was, so failures are compared with the input, and
      // exactly.
      worst = std::max(worst, (v[i] - (c.ok ? c.expected : before[i])).norm());
    }
    if (c.ok) {
      EXPECT_LT(worst, 1e-8);
    } else {
      EXPECT_EQ(worst, 0.0);
    }
  }

  // Alternating entries of a window longer than the list: all of them become its mean direction.
  Vector3dVector mixed;
  // Six entries at -0.1 and six at 0.1 average to 0 in x, which leaves the direction (0, 0, 1).
  for (int i = 0; i < 12; ++i) mixed.emplace_back(i % 2 ? 0.1 : -0.1, 0, 1);
  ASSERT_TRUE(GravityEstimator2::RefineGravity(mixed, 8));
  for (const Eigen::Vector3d& g : mixed) EXPECT_LT((g - Eigen::Vector3d(0, 0, 1)).norm(), 1e-8);
}

}  // namespace
