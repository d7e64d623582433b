/*
 * Checks how pointer velocity is estimated from timed positions, along with the id set and the
 * weighted least-squares solver underneath. Table cases feed a tracker built by strategy name and
 * compare its result, in pixels per second, with a value worked out by hand. Other tests call a
 * strategy or the solver directly, where the tracker's own rules would get in the way or a closer
 * comparison is wanted. Eigen's QR solution serves as the independent reference for the solver,
 * and death tests pin the messages of fatal errors.
 */
#include "Input/private/VelocityTracker.h"

#include "Core/test/test_util.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Oryol::TimePoint;
using Oryol::_priv::IdSet32;
using Oryol::_priv::LeastSquaresVelocityTrackerStrategy;
using Oryol::_priv::VelocityTracker;

// Times are in milliseconds; Feed multiplies by 1000 because TimePoint counts microseconds.
struct Sample {
  int64_t ms;
  float x;
  float y;
};

// Feeds pointer 0 through the general entry.
void Feed(VelocityTracker& t, const std::vector<Sample>& samples) {
  // The set holds one id, so a pointer to a single Position is enough for each movement.
  IdSet32 ids;
  ids.add(0);
  for (const Sample& s : samples) {
    VelocityTracker::Position p;
    p.x = s.x;
    p.y = s.y;
    t.addMovement(TimePoint(s.ms * 1000), ids, &p);
  }
}

struct VelocityCase {
  // Kept apart from the strategy because gtest allows only letters, digits and underscores in a
  // test name, and some strategy names contain a hyphen.
  const char* name;
  const char* strategy;
  std::vector<Sample> samples;
  bool hasVelocity;
  float vx;
  float vy;
};

class VelocityTable : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(VelocityTable, EstimatesFromSamples) {
  const VelocityCase& c = GetParam();
  VelocityTracker t(c.strategy);
  Feed(t, c.samples);
  // Starting from -1 shows that a call without a result still writes zeros, as the cases with
  // hasVelocity false expect.
  float vx = -1, vy = -1;
  EXPECT_EQ(t.getVelocity(0, &vx, &vy), c.hasVelocity);
  // The relative part allows 10 at 10000 px/s; the absolute part keeps an expected 0 from
  // demanding an exact match.
  EXPECT_NEAR(vx, c.vx, std::fabs(c.vx) * 1e-3 + 1e-3);
  EXPECT_NEAR(vy, c.vy, std::fabs(c.vy) * 1e-3 + 1e-3);
}

// A straight move of 100 px in x and 50 px in y per 10 ms.
const std::vector<Sample> kLine = {{0, 0, 0}, {10, 100, 50}, {20, 200, 100}, {30, 300, 150}};

// On kLine 100 px per 10 ms gives 10000 px/s. The short cases are chosen to match: 30 px in 3 ms
// and 390 px in 39 ms are also 10000, and the legacy case moves 5 px per 10 ms, which is 500.
INSTANTIATE_TEST_SUITE_P(
    Strategies, VelocityTable,
    ::testing::Values(
        VelocityCase{"int2", "int2", kLine, true, 10000, 5000},
        VelocityCase{"int1", "int1", kLine, true, 10000, 5000},
        VelocityCase{"lsq1", "lsq1", kLine, true, 10000, 5000},
        VelocityCase{"lsq2", "lsq2", kLine, true, 10000, 5000},
        VelocityCase{"lsq3", "lsq3", kLine, true, 10000, 5000},
        VelocityCase{"wlsq2_delta", "wlsq2-delta", kLine, true, 10000, 5000},
        VelocityCase{"wlsq2_central", "wlsq2-central", kLine, true, 10000, 5000},
        VelocityCase{"wlsq2_recent", "wlsq2-recent", kLine, true, 10000, 5000},
        VelocityCase{"legacy", "legacy", {{0, 0, 0}, {10, 5, 0}, {20, 10, 0}}, true, 500, 0},
        // Under 10 ms from the oldest sample nothing is measured.
        VelocityCase{"legacy_under_10ms", "legacy", {{0, 0, 0}, {5, 5, 0}, {9, 9, 0}}, false, 0,
                     0},
        // A second sample within 2 ms of the first is not used.
        VelocityCase{"int2_within_2ms", "int2", {{0, 0, 0}, {2, 100, 0}}, false, 0, 0},
        VelocityCase{"int2_just_over_2ms", "int2", {{0, 0, 0}, {3, 30, 0}}, true, 10000, 0},
        // 40 ms or more between movements: the pointer stopped, the history starts again.
        VelocityCase{"int2_stopped_40ms", "int2", {{0, 0, 0}, {10, 100, 0}, {50, 500, 0}},
                     false, 0, 0},
        VelocityCase{"lsq2_stopped_40ms", "lsq2", {{0, 0, 0}, {10, 100, 0}, {50, 900, 0}},
                     false, 0, 0},
        VelocityCase{"int2_39ms_kept", "int2", {{0, 0, 0}, {39, 390, 0}}, true, 10000, 0},
        VelocityCase{"single_sample", "lsq2", {{0, 7, 7}}, false, 0, 0}),
    [](const ::testing::TestParamInfo<VelocityCase>& i) { return std::string(i.param.name); });

TEST(VelocityTrackerTest, StrategyNamesAreExact) {
  for (const char* n : {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent",
                        "int1", "int2", "legacy"}) {
    EXPECT_NE(VelocityTracker::createStrategy(n), nullptr) << n;
  }
  // Names are neither trimmed nor folded to one case, and a degree outside the list is refused.
  for (const char* n : {"INT2", "", "lsq4", "int2 "}) {
    EXPECT_EQ(VelocityTracker::createStrategy(n), nullptr) << n;
  }
  EXPECT_STREQ(VelocityTracker::DEFAULT_STRATEGY, "int2");
  // This style starts the test program afresh for the dying child, which matters when other
  // threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An unknown name is fatal in the constructor, while createStrategy only returns null.
  // EXPECT_DEATH matches stderr alone, hence the redirect inside the child.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        VelocityTracker t("INT2");
      },
      "configure stragegy failed: INT2");
}

TEST(VelocityTrackerTest, LeastSquaresDropsSamplesOlderThan300ms) {
  // Through the strategy itself, so that the tracker's 40 ms rule does not clear it.
  LeastSquaresVelocityTrackerStrategy s(2);
  IdSet32 ids;
  ids.add(0);
  auto add = [&](int64_t ms, float x) {
    VelocityTracker::Position p;
    p.x = x;
    s.addMovement(TimePoint(ms * 1000), ids, &p);
  };
  add(0, 5000);  // far off the line, 301 ms before the newest
  // The remaining samples are 50 ms apart, a gap at which the tracker would restart its history.
  add(201, 0);
  add(251, 50);
  add(301, 100);
  VelocityTracker::Estimator e;
  ASSERT_TRUE(s.getEstimator(0, &e));
  // Three samples are left, just enough for a quadratic.
  EXPECT_EQ(e.degree, 2u);
  // 50 px per 50 ms is 1000 px/s. Coefficient 1 is the velocity and coefficient 0 the position,
  // both at the newest sample; the value 5000 would pull them far off if it were kept.
  EXPECT_NEAR(e.xCoeff[1], 1000.0f, 1.0f);
  EXPECT_NEAR(e.xCoeff[0], 100.0f, 0.01f);
  EXPECT_EQ(e.time.getRaw(), 301000);
  EXPECT_FALSE(s.getEstimator(1, &e));
}

TEST(VelocityTrackerTest, PanEventsFeedPointerZero) {
  VelocityTracker t(VelocityTracker::DEFAULT_STRATEGY);
  Oryol::InputEvent e;
  const int types[] = {Oryol::InputEvent::PanBegin, Oryol::InputEvent::PanMove,
                       Oryol::InputEvent::PanCancel, Oryol::InputEvent::MouseMove,
                       Oryol::InputEvent::PanEnd};
  // The two 9999 values belong to PanCancel and MouseMove, which must not enter the history.
  const float xs[] = {0, 100, 9999, 9999, 200};
  for (int i = 0; i < 5; i++) {
    e.Type = types[i];
    e.Time = TimePoint(i * 10000);
    e.TouchPosition[0].x = xs[i];
    t.addMovement(e);
  }
  // PanEnd 30 ms after the last PanMove at 100: the filter sees (0, 100@10ms, 200@40ms).
  float vx, vy;
  ASSERT_TRUE(t.getVelocity(0, &vx, &vy));
  EXPECT_GT(vx, 0.0f);
  // A new PanBegin clears the history.
  e.Type = Oryol::InputEvent::PanBegin;
  // Only 5 ms after PanEnd, so the 40 ms stop rule cannot be what clears the history.
  e.Time = TimePoint(45000);
  t.addMovement(e);
  EXPECT_FALSE(t.getVelocity(0, &vx, &vy));
}

TEST(IdSet32Test, SlotsOrderAndLimits) {
  IdSet32 s;
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.first(), -1);
  s.add(7);
  s.add(3);
  // Adding an id twice changes neither its slot nor its place in the order.
  s.add(7);
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s.indexOf(7), 0);
  EXPECT_EQ(s.indexOf(3), 1);
  EXPECT_EQ(s.first(), 7);
  s.remove(7);
  // Removing an absent id does nothing.
  s.remove(42);
  EXPECT_FALSE(s.contains(7));
  EXPECT_EQ(s.first(), 3);
  s.add(9);  // lowest free slot, newest insertion
  EXPECT_EQ(s.indexOf(9), 0);
  // first() follows insertion order, not slots: 3 sits in slot 1 but is older than 9 in slot 0.
  EXPECT_EQ(s.first(), 3);
  s.clear();
  EXPECT_EQ(s.count(), 0);
  s.add(1);
  // Numbers start at 0, and 7, 3 and 9 took 0 to 2; the repeated 7 used none.
  EXPECT_EQ(s.insertionAt(0), 3);  // numbers keep counting after a clear
  // 1 is already present, so ids 1 to 32 fill the set exactly and the next new id is fatal.
  for (int i = 2; i <= 32; i++) s.add(i);
  EXPECT_EQ(s.count(), 32);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        s.add(100);
      },
      "failed add id: 100, id set full");
  // Asking for the slot of an absent id is fatal, so callers that are unsure need contains first.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        s.indexOf(100);
      },
      "id: 100 not found in set");
}

TEST(LeastSquaresTest, MatchesEigenWeightedSolve) {
  // The fixed seed repeats the same samples on each run.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
  std::uniform_real_distribution<float> weight(0.5f, 1.0f);
  // Degrees 1 and 2, as the fits of the tracker use them.
  for (uint32_t n = 2; n <= 3; n++) {
    const uint32_t m = 12;
    std::vector<float> t(m), v(m), w(m);
    for (uint32_t h = 0; h < m; h++) {
      // Times run backwards from the newest sample at 0 to -0.11 s.
      t[h] = -0.01f * float(h);
      // The samples follow a parabola, so for n = 2 no line fits them well; the test compares the
      // two solvers, not the curve's own coefficients.
      v[h] = 100 + 3000 * t[h] + 20000 * t[h] * t[h] + noise(rng);
      w[h] = weight(rng);
    }
    float b[5] = {0, 0, 0, 0, 0};
    float det = 0;
    ASSERT_TRUE(Oryol::_priv::SolveWeightedLeastSquares(t.data(), v.data(), w.data(), m, n, b,
                                                        &det));
    Eigen::MatrixXd a(m, n);
    Eigen::VectorXd rhs(m);
    for (uint32_t h = 0; h < m; h++) {
      // Each row is the weight times 1, t, t squared, and the right side is scaled alike, so the
      // plain solve minimises squared residuals times the squared weight.
      double p = w[h];
      for (uint32_t i = 0; i < n; i++) {
        a(h, i) = p;
        p *= t[h];
      }
      rhs(h) = double(w[h]) * v[h];
    }
    const Eigen::VectorXd ref = a.colPivHouseholderQr().solve(rhs);
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_NEAR(b[i], ref(i), std::fabs(ref(i)) * 1e-3) << "n " << n << " coefficient " << i;
    }
    // Determination of the same fit, in double.
    double mean = 0, sserr = 0, sstot = 0;
    // The mean is unweighted, although both sums below use the squared weights.
    for (uint32_t h = 0; h < m; h++) mean += v[h];
    mean /= m;
    for (uint32_t h = 0; h < m; h++) {
      double fit = 0, p = 1;
      for (uint32_t i = 0; i < n; i++, p *= t[h]) fit += ref(i) * p;
      const double w2 = double(w[h]) * w[h];
      sserr += w2 * (v[h] - fit) * (v[h] - fit);
      sstot += w2 * (v[h] - mean) * (v[h] - mean);
    }
    // 1 would be a perfect fit; 0 is no better than the mean.
    EXPECT_NEAR(det, 1.0 - sserr / sstot, 1e-3);
  }
  // Samples that cannot determine the coefficients: all at one time.
  const float t[3] = {0, 0, 0}, v[3] = {1, 2, 3}, w[3] = {1, 1, 1};
  float b[5], det;
  // With each t at 0 the slope's column vanishes, leaving one usable column for two coefficients.
  EXPECT_FALSE(Oryol::_priv::SolveWeightedLeastSquares(t, v, w, 3, 2, b, &det));
}

}  // namespace
