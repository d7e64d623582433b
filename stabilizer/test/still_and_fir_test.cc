/*
 * Exercises three stages of gyro processing through their public calls: a still detector that
 * yields a bias, a three-sample spike filter, and a windowed low-pass filter with its coefficient
 * design. Small helpers build synthetic streams whose results can be worked out by hand. The three
 * filters keep state between calls, so the tests also pin down on which sample an answer first
 * appears and how far it lags the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stabilizer/gyro_filter_fir.h"
#include "stabilizer/inertial_statistic.h"

namespace {

using vlm::Stabilizer::GyroData;

// Feeds `count` rates from `rate(i)` and returns the bias after each sample.
template <typename Rate>
std::vector<Eigen::Vector3d> BiasTrack(vlm::InertialStatistic& stat, int count, Rate rate) {
  std::vector<Eigen::Vector3d> out;
  for (int i = 0; i < count; ++i) {
    stat.Process(rate(i), i * 0.002);
    out.push_back(stat.GetLastStillMeanValue());
  }
  return out;
}

TEST(InertialStatistic, ConstantSmallRateBecomesTheBiasAtSample502) {
  const Eigen::Vector3d still(0.01, -0.02, 0.005);
  vlm::InertialStatistic stat(501, 50);
  const auto track = BiasTrack(stat, 600, [&](int) { return still; });
  EXPECT_EQ(track[500], Eigen::Vector3d::Zero());  // 501st sample: no decision yet
  for (int i = 501; i < 600; ++i) ASSERT_TRUE(track[i].isApprox(still, 1e-9)) << i;
}

TEST(InertialStatistic, MovingOrWobblingStreamsNeverBecomeTheBias) {
  struct Case {
    const char* name;
    Eigen::Vector3d (*rate)(int);
  } cases[] = {
      {"0.04 rad/s on one axis", [](int) { return Eigen::Vector3d(0.01, 0.04, 0.0); }},
      {"-0.04 rad/s on one axis", [](int) { return Eigen::Vector3d(0.0, 0.0, -0.04); }},
      {"+-0.02 every 50 samples",
       [](int i) { return Eigen::Vector3d((i / 50) % 2 ? 0.02 : -0.02, 0, 0); }},
      {"NaN rate", [](int) { return Eigen::Vector3d(std::nan(""), 0, 0); }},
  };
  // The wobble stays at 0.02, a size the first test accepts, so its changes of sign have to rule
  // it out. A NaN that reached the bias would fail too, since NaN equals nothing.
  for (const Case& c : cases) {
    vlm::InertialStatistic stat(501, 50);
    const auto track = BiasTrack(stat, 1500, c.rate);
    EXPECT_EQ(track.back(), Eigen::Vector3d::Zero()) << c.name;
  }
}

TEST(InertialStatistic, ShortWindowIsRaisedAndABiasOutlivesMotionAndClear) {
  const Eigen::Vector3d still(0.001, 0.002, 0.003);
  // Equal tracks from 10 and 101 show that the shorter window is treated as 101. The 200 still
  // samples cover the decision at index 101, and 100 moving ones follow it.
  vlm::InertialStatistic raised(10, 50), exact(101, 50);
  const auto a = BiasTrack(raised, 300, [&](int i) { return i < 200 ? still : Eigen::Vector3d(1, 0, 0); });
  const auto b = BiasTrack(exact, 300, [&](int i) { return i < 200 ? still : Eigen::Vector3d(1, 0, 0); });
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[100], Eigen::Vector3d::Zero());
  EXPECT_TRUE(a[101].isApprox(still, 1e-9));  // the 102nd sample decides
  EXPECT_TRUE(a.back().isApprox(still, 1e-9));  // motion keeps the last still mean
  raised.Clear();
  EXPECT_TRUE(raised.GetLastStillMeanValue().isApprox(still, 1e-9));
}

// acc and mag are linear in t, so the mean of the records at t = 1 and t = 3 is acc (0, 0, -2) and
// mag (2, 4, 0).
GyroData Rate(double gx, double t) {
  GyroData s;
  s.gyro << gx, 0, 0;
  s.acc << 0, 0, -t;
  s.mag << t, 2 * t, 0;
  s.time = t;
  return s;
}

TEST(JitterFilter, ReplacesASpikeByTheMeanOfItsNeighbours) {
  struct Case {
    double middle;
    bool spike;
  } cases[] = {{40, true}, {30, false}, {-40, true}, {35.35, false}, {35.36, true}};
  // Both neighbours have rate 0, so a replaced middle becomes 0. The cases put the limit between
  // 35.35 and 35.36, and -40 shows that it applies to negative jumps too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle);
    vlm::JitterFilter f;
    GyroData out;
    EXPECT_FALSE(f.filterGyrodata(Rate(0, 1), out));
    EXPECT_EQ(out.time, 1);  // copied through
    EXPECT_FALSE(f.filterGyrodata(Rate(c.middle, 2), out));
    ASSERT_TRUE(f.filterGyrodata(Rate(0, 3), out));
    EXPECT_EQ(out.time, 2);
    if (c.spike) {
      EXPECT_EQ(out.gyro, Eigen::Vector3d(0, 0, 0));
      EXPECT_EQ(out.acc, Eigen::Vector3d(0, 0, -2));
      EXPECT_EQ(out.mag, Eigen::Vector3d(2, 4, 0));
    } else {
      EXPECT_EQ(out.gyro, Eigen::Vector3d(c.middle, 0, 0));
    }
  }
}

TEST(JitterFilter, RunsOneSampleLateAndStartsOverAfterReset) {
  vlm::JitterFilter f;
  GyroData out;
  f.filterGyrodata(Rate(1, 0), out);
  f.filterGyrodata(Rate(2, 1), out);
  // From the third sample on, each call yields the sample before the newest. Sharing one record
  // works only if the filter takes its input before writing its output.
  for (int i = 2; i < 10; ++i) {
    GyroData in = Rate(i + 1.0, i);
    ASSERT_TRUE(f.filterGyrodata(in, in));  // in and out may be the same record
    EXPECT_EQ(in.time, i - 1);
  }
  f.reset();
  EXPECT_FALSE(f.filterGyrodata(Rate(0, 20), out));
  EXPECT_FALSE(f.filterGyrodata(Rate(0, 21), out));
  EXPECT_TRUE(f.filterGyrodata(Rate(0, 22), out));
  EXPECT_EQ(out.time, 21);
}

TEST(FIRCoefficients, HannWindowedSincDesigns) {
  struct Case {
    double cutoff, rate;
    int taps;
    std::vector<double> expected;
  } cases[] = {
      {20, 300, 13,
       {0, 0.003320301245878508, 0.019584249574752976, 0.053611567747288695, 0.10066945860905652,
        0.14699081721650886, 0.1758236056065144, 0.1758236056065144, 0.1469908172165089,
        0.10066945860905656, 0.05361156774728869, 0.019584249574753024, 0.003320301245878505}},
      {1, 10, 4, {0, 0.2416673891258798, 0.5166652217482403, 0.2416673891258799}},
      {5, 100, 0, {}},
  };
  // For 4 taps the window is 0, 0.5, 1, 0.5 and the sinc is 0.9355 either side of its centre at
  // index 2. The products 0.4677, 1, 0.4677 sum to 1.9355, and dividing by that gives 0.2417,
  // 0.5167, 0.2417. Zero taps must give an empty list.
  for (const Case& c : cases) {
    vlm::FIRCoefficients h;
    vlm::createFIRCoefs(h, c.cutoff, c.rate, c.taps);
    ASSERT_EQ(h.size(), c.expected.size());
    double sum = 0;
    for (size_t i = 0; i < h.size(); ++i) {
      EXPECT_NEAR(h[i], c.expected[i], 1e-15) << c.taps << " taps, h[" << i << "]";
      sum += h[i];
    }
    if (!h.empty()) {
      EXPECT_NEAR(sum, 1.0, 1e-15);
    }
  }
}

TEST(GyroFilterFIR, WarmsUpOnTheLastCoefficientsThenPassesAConstant) {
  vlm::GyroFilterFIR f;
  ASSERT_EQ(f.coefficients().size(), 13u);
  GyroData s;
  s.acc << 1, 2, 3;
  s.gyro << 4, 5, 6;
  s.mag << 7, 8, 9;
  GyroData out;
  for (int i = 0; i < 20; ++i) {
    s.time = i;
    out = f.filter(s);
    // A lone first sample meets only the last coefficient and is not rescaled, so the output
    // starts near zero and reaches the constant once thirteen samples meet all the weights.
    if (i == 0) {
      EXPECT_NEAR(out.gyro.x(), 4 * 0.003320301245878505, 1e-15);
      EXPECT_NEAR(out.mag.z(), 9 * 0.003320301245878505, 1e-15);
      EXPECT_EQ(out.time, 0);
    }
    if (i == 12) {
      EXPECT_TRUE(out.acc.isApprox(s.acc, 1e-14));
      EXPECT_TRUE(out.gyro.isApprox(s.gyro, 1e-14));
      EXPECT_TRUE(out.mag.isApprox(s.mag, 1e-14));
      EXPECT_EQ(out.time, 6);  // the seventh sample
    }
  }
  EXPECT_EQ(out.time, 19 - 6);  // the history stayed at 13
}

TEST(GyroFilterFIR, FullHistoryIsTheWeightedSumOldestFirst) {
  vlm::GyroFilterFIR f;
  GyroData out;
  for (int i = 0; i < 16; ++i) {
    GyroData s;
    s.gyro << i * i, 0, 0;
    s.time = i;
    out = f.filter(s);
  }
  // After samples 0 to 15 the history holds 3 to 15, so coefficient k meets (k + 3) squared and
  // the middle time is 9.
  double expected = 0;
  for (int k = 0; k < 13; ++k) expected += f.coefficients()[k] * (k + 3) * (k + 3);
  EXPECT_NEAR(out.gyro.x(), expected, 1e-12);
  EXPECT_EQ(out.time, 9);
}

}  // namespace
