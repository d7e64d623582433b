/*
 * Tests the filters that smooth a whole sequence of camera rotations, along with helpers that
 * constrain a rotation to a lens boundary, smooth directions on a sphere and extract angle pairs.
 * The plain box filter is compared with an independent eigenvector average. The filters that take
 * a boundary are wrapped in one signature by Filters, so that their common rules run in a loop.
 * Sequences come from Wobble with fixed seeds, and unchanged results are checked coefficient by
 * coefficient.
 */
#include "stabilizer/gyro/sequence_filters.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "lens/test/boundary_fixtures.h"

namespace {

using vlm::LimitVector;
using vlm::QuaternionVector;

Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// A camera wobbling by up to `amplitude` radians about random axes.
QuaternionVector Wobble(int n, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  QuaternionVector q;
  for (int i = 0; i < n; ++i) {
    // The random wobble is combined with a steady turn of 0.01 rad per frame about z, which
    // reaches 0.29 rad at frame 29.
    q.push_back(Turn(Eigen::Vector3d(u(rng), u(rng), u(rng)), amplitude * u(rng)) *
                Turn(Eigen::Vector3d::UnitZ(), 0.01 * i));
  }
  return q;
}

// Accepts q and -q alike. The dot product is the cosine of half the angle between the two, so a
// tolerance of 1e-12 still allows about 3e-6 rad.
bool SameRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double tol) {
  return std::abs(std::abs(a.coeffs().dot(b.coeffs())) - 1) < tol;
}

// Exact comparison, used to show that a call left its sequence untouched or kept its signs.
bool SameCoeffs(const QuaternionVector& a, const QuaternionVector& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].coeffs() != b[i].coeffs()) return false;
  }
  return true;
}

// Principal eigenvector of the sum of q q^T over [from, to].
Eigen::Quaterniond Average(const QuaternionVector& q, int from, int to) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  // The product is the same for q and -q, so mixed signs in the sequence do not disturb the
  // average.
  for (int i = from; i <= to; ++i) m += q[i].coeffs() * q[i].coeffs().transpose();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> es(m);
  Eigen::Quaterniond r;
  // The solver sorts eigenvalues in increasing order, so column 3 belongs to the largest. The sign
  // of the vector is arbitrary, which is why callers compare with SameRotation.
  r.coeffs() = es.eigenvectors().col(3);
  return r;
}

// Accepts every view within some 90 degrees of the lens axis: a 1-degree view, a 190-degree lens.
std::shared_ptr<vlm::ProjectBoundry> AcceptingBoundary() { return lens_test::StereoBoundary(1); }
// No lens: every view is out.
std::shared_ptr<vlm::ProjectBoundry> RejectingBoundary() {
  return vlm::ProjectBoundry::create(vlm::ProjectBoundry::kStereographic);
}

TEST(QuaternionBoxFilter, WindowRulesAndCentredAverages) {
  struct Case {
    int n, window;
    bool changes;
    int half;  // expected half-width in the middle
  } cases[] = {
      {10, 20, false, 0},  // half 4, 2 * 4 + 2 = 10
      {11, 20, true, 4},   // 9-frame windows
      {20, 3, false, 0},   // window 3 never averages
      {5, 8, false, 0},    // fewer than six frames
      {30, 7, true, 3},
      {9, 6, true, 3},     // an odd count: a window of n - 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " frames, window " + std::to_string(c.window));
    const QuaternionVector in = Wobble(c.n, 0.3, 11u + static_cast<uint32_t>(c.n));
    QuaternionVector out = in;
    vlm::QuaternionBoxFilter(in, out, c.window);
    // The half-width is limited by the window and by the sequence. For 11 frames and window 20 it
    // is min(10, 4) = 4, giving 9-frame windows.
    const int half = std::min(c.window / 2, c.n / 2 - 1);
    // Averaging needs 2 * half + 2 to stay below the frame count and a window of at least four
    // frames. Ten frames with window 20 fail the first test, since 2 * 4 + 2 = 10; window 3 fails
    // the second, since 2 * 1 + 1 = 3.
    const bool expectChange = !(2 * half + 2 >= c.n || 2 * half + 1 < 4);
    EXPECT_EQ(expectChange, c.changes);
    if (!expectChange) {
      EXPECT_TRUE(SameCoeffs(out, in));
      continue;
    }
    EXPECT_EQ(half, c.half);
    for (int k = 0; k < c.n; ++k) {
      // Near the ends the window shrinks on both sides at once, so it stays centred: frame 1
      // averages frames 0 to 2, and frame 0 stands alone.
      const int h = std::min({k, half, c.n - 1 - k});
      EXPECT_TRUE(SameRotation(out[k], Average(in, k - h, k + h), 1e-12)) << "frame " << k;
    }
    EXPECT_TRUE(SameRotation(out.front(), in.front(), 1e-14));
    EXPECT_TRUE(SameRotation(out.back(), in.back(), 1e-14));
  }
}

TEST(QuaternionBoxFilter, ConstantSequenceAndShortOutput) {
  const Eigen::Quaterniond r = Turn(Eigen::Vector3d(1, -2, 0.5), 0.8);
  QuaternionVector q(15, r);
  // Input and output are the same vector here, so this also covers filtering in place.
  vlm::QuaternionBoxFilter(q, q, 9);
  for (const auto& x : q) EXPECT_TRUE(SameRotation(x, r, 1e-14));
  // An output shorter than the input is refused.
  const QuaternionVector in = Wobble(15, 0.3, 5);
  // Identity as filling would reveal a partial write into the first ten entries.
  QuaternionVector shortOut(10, Eigen::Quaterniond::Identity());
  vlm::QuaternionBoxFilter(in, shortOut, 9);
  for (const auto& x : shortOut) EXPECT_EQ(x.coeffs(), Eigen::Quaterniond::Identity().coeffs());
}

// The per-frame filters, each run through one signature.
struct Filter {
  const char* name;
  std::function<void(QuaternionVector&, const QuaternionVector&,
                     const std::shared_ptr<vlm::ProjectBoundry>&, int)>
      run;  // q, reference, boundary, passes or window
  // True when the last argument counts passes and not a window width. Such filters keep both end
  // frames and do nothing for 0 passes.
  bool iterated;
};

std::vector<Filter> Filters() {
  // The closures outlive this function, so they must hold their own copy of the limits; capturing
  // by reference would leave them dangling.
  const LimitVector limits = {0.05, 0.5};
  return {
      {"box with boundary",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         vlm::QuaternionBoxFilterWithBoundry(q, r, limits, b, n);
       },
       false},
      {"constrained box",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         vlm::QuaternionConstrainedBoxFilter(q, r, limits, b, n);
       },
       false},
      {"horizon box",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         // The reference fills two parameters, because the common signature carries a single one.
         vlm::QuatConstrainedBoxFilterWithHorizonRectification(q, r, r, b, n);
       },
       false},
      {"iterated",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         vlm::QuaternionIteratorWindowFilterWithBoundry(q, r, limits, b, n);
       },
       true},
      {"iterated 2",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         // The final false switches off early stopping, so the requested number of passes runs.
         vlm::QuaternionIteratorWindowFilterWithBoundry2(q, r, limits, b, n, false);
       },
       true},
      {"iterated horizon",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         vlm::QuatConstrainedIterWindowFilterWithHorizonRectification(q, r, r, b, n, false);
       },
       true},
      {"window with boundary",
       [=](QuaternionVector& q, const QuaternionVector& r, const auto& b, int n) {
         vlm::QuaternionWindowFilterWithBoundry(q, r, r, limits, b, n);
       },
       true},
  };
}

TEST(SequenceFilters, EndpointsZeroPassesShortReferencesAndNoBoundary) {
  const auto boundary = lens_test::StereoBoundary(60);
  const QuaternionVector raw = Wobble(40, 0.2, 3);
  for (const Filter& f : Filters()) {
    SCOPED_TRACE(f.name);
    QuaternionVector q = raw;
    // The 9 serves as window width or as pass count, depending on the filter.
    f.run(q, raw, boundary, 9);
    EXPECT_FALSE(SameCoeffs(q, raw));
    if (f.iterated) {
      EXPECT_EQ(q.front().coeffs(), raw.front().coeffs());
      EXPECT_EQ(q.back().coeffs(), raw.back().coeffs());
      QuaternionVector untouched = raw;
      f.run(untouched, raw, boundary, 0);
      EXPECT_TRUE(SameCoeffs(untouched, raw));
    }
    // Unsafe inputs leave q as it was.
    const QuaternionVector shorter(raw.begin(), raw.end() - 1);
    // The reference is one frame too short, so reading it for the last frame would run past its
    // end.
    QuaternionVector a = raw;
    f.run(a, shorter, boundary, 9);
    EXPECT_TRUE(SameCoeffs(a, raw));
    QuaternionVector b = raw;
    f.run(b, raw, nullptr, 9);
    EXPECT_TRUE(SameCoeffs(b, raw));
  }
}

TEST(SequenceFilters, IteratedFiltersSmoothAndStayNearTheRawTrack) {
  const auto boundary = lens_test::StereoBoundary(60);
  const QuaternionVector raw = Wobble(60, 0.05, 8);
  // Sums how far each inner frame lies from the midpoint of its two neighbours. A turn at constant
  // rate scores 0, so the measure sees jitter and not the motion itself.
  auto roughness = [](const QuaternionVector& q) {
    double s = 0;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
      const Eigen::Quaterniond mid = q[i - 1].slerp(0.5, q[i + 1]);
      s += mid.angularDistance(q[i]);
    }
    return s;
  };
  for (const Filter& f : Filters()) {
    if (!f.iterated) continue;
    SCOPED_TRACE(f.name);
    QuaternionVector q = raw;
    f.run(q, raw, boundary, 20);
    EXPECT_LT(roughness(q), 0.5 * roughness(raw));
  }
  // The three-point average keeps a constant track (the sign is kept too).
  const Eigen::Quaterniond r = Turn(Eigen::Vector3d(0, 1, 1), 0.4);
  QuaternionVector constant(12, r);
  // The track is its own reference, and the coefficients are compared afterwards, so a flipped
  // sign would fail although the rotation is the same.
  vlm::QuaternionIteratorWindowFilterWithBoundry(constant, constant, {}, boundary, 5);
  for (const auto& x : constant) EXPECT_TRUE((x.coeffs() - r.coeffs()).norm() < 1e-12);
}

TEST(SequenceFilters, EarlyStopAfterAPassThatChangesNothing) {
  const auto boundary = lens_test::StereoBoundary(60);
  const QuaternionVector constant(10, Turn(Eigen::Vector3d(1, 0, 0), 0.2));
  // The first pass, index 0, changes nothing in a constant track. With two frames there are only
  // end frames, which stay fixed. Both therefore stop at once and print that index.
  struct Case {
    int frames;
    bool earlyStop;
    std::string printed;
  } cases[] = {{10, true, "Iter time is:0\n"}, {2, true, "Iter time is:0\n"}, {10, false, ""}};
  for (const Case& c : cases) {
    QuaternionVector q(constant.begin(), constant.begin() + c.frames);
    // The rotations look the same whether 1 or 50 passes ran, so the printed text is what tells an
    // early stop apart.
    testing::internal::CaptureStdout();
    vlm::QuatConstrainedIterWindowFilterWithHorizonRectification(q, q, q, boundary, 50,
                                                                 c.earlyStop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    testing::internal::CaptureStdout();
    // This filter takes the same early-stop flag but must stay silent either way.
    vlm::QuaternionIteratorWindowFilterWithBoundry2(q, q, {}, boundary, 50, c.earlyStop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // A track that keeps moving runs every pass and prints nothing.
  QuaternionVector moving = Wobble(30, 0.3, 4);
  const QuaternionVector raw = moving;
  testing::internal::CaptureStdout();
  vlm::QuatConstrainedIterWindowFilterWithHorizonRectification(moving, raw, raw, boundary, 2, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BoundaryConstrainOrient, BisectionAgainstAcceptAllAndRejectAll) {
  const Eigen::Quaterniond camera = Turn(Eigen::Vector3d(0, 1, 0), 0.1);
  const Eigen::Quaterniond fallback = Turn(Eigen::Vector3d(1, 0, 0), 0.3);
  const Eigen::Quaterniond s = Turn(Eigen::Vector3d(0, 0, 1), 0.4);
  // The function searches between the given orientation and the fallback. 1/128 is what seven
  // halvings of the full distance leave, so even a boundary that accepts everything does not
  // return s itself. If nothing is accepted the fallback comes back, and without a boundary s is
  // kept.
  struct Case {
    const char* name;
    std::shared_ptr<vlm::ProjectBoundry> boundary;
    Eigen::Quaterniond expected;
  } cases[] = {
      {"accepts all", AcceptingBoundary(), s.slerp(1.0 / 128, fallback)},
      {"rejects all", RejectingBoundary(), fallback},
      {"no boundary", nullptr, s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::Quaterniond q = s;
    vlm::BoundaryConstrainOrient(camera, fallback, q, c.boundary);
    EXPECT_LT((q.coeffs() - c.expected.coeffs()).norm(), 1e-15);
  }
}

TEST(SpherePositionFilter, MidpointsAnchorsAndShortLists) {
  auto dir = [](double lon) { return Eigen::Vector3d(std::cos(lon), std::sin(lon), 0); };
  // Neighbours 0.2 apart, the middle one 0.03 off their midpoint: within 5 degrees.
  vlm::Vector3dVector p = {dir(0), Eigen::Vector3d(std::cos(0.1), 0, std::sin(0.03)).normalized(),
                           dir(0.2)};
  // Replaces the middle direction by one at longitude 0.1 and exactly 0.03 rad, or 1.7 degrees,
  // out of the plane. The midpoint of its neighbours is then dir(0.1), at a known distance.
  p[1] = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()) *
         Eigen::Vector3d(1, 0, std::tan(0.03)).normalized();
  vlm::Vector3dVector q = p;
  // The arguments after the list are the allowed deviation in degrees and the number of passes.
  vlm::SpherePositionFilter(q, 5, 1);
  EXPECT_LT((q[1] - dir(0.1)).norm(), 1e-12);
  EXPECT_EQ(q[0], p[0]);
  EXPECT_EQ(q[2], p[2]);
  // With 1 degree the midpoint (1.7 degrees away) is pulled toward the anchor.
  vlm::Vector3dVector r = p;
  vlm::SpherePositionFilter(r, 1, 1);
  const double cosDev = dir(0.1).dot(p[1]);
  // The pull is half the gap between the two cosines: (0.99985 - 0.99955) / 2, about 0.00015. This
  // is a small step toward the anchor, and the result still lies more than 1 degree away.
  const double t = (std::cos(1 * M_PI / 180) - cosDev) / 2;
  Eigen::Vector3d expected;
  vlm::slerp(dir(0.1), p[1], expected, t);
  EXPECT_LT((r[1] - expected).norm(), 1e-12);
  EXPECT_GT(r[1].dot(p[1]), cosDev);
  // Two directions come back unchanged, also with 0 passes on longer lists (one pass runs).
  vlm::Vector3dVector two = {dir(0), dir(1)};
  // Without an inner direction there is nothing to average, whatever the number of passes.
  vlm::SpherePositionFilter(two, 5, 3);
  EXPECT_EQ(two[1], dir(1));
  vlm::Vector3dVector zero = p;
  vlm::SpherePositionFilter(zero, 5, 0);
  EXPECT_EQ(zero[1], q[1]);
}

TEST(ToEulerAngle, PairsNearThePreviousOne) {
  const double deg = M_PI / 180;
  // The second angle is reported from 0 to 2 pi, so -30 degrees about z becomes 330 degrees, or
  // 5.7596. Two pairs can describe the same rotation, and the one near the previous pair is
  // returned: 60 degrees about z gives (0, 60 degrees) after (0, 0), but (pi, 240 degrees) after
  // (0, 240 degrees). This keeps the angles of a track from jumping.
  struct Case {
    Eigen::Quaterniond q;
    Eigen::Vector2d previous, expected;
  } cases[] = {
      {Eigen::Quaterniond::Identity(), {0, 0}, {0, 0}},
      {Turn(Eigen::Vector3d::UnitY(), 40 * deg), {0, 0}, {0.6981317007977318, 0}},
      {Turn(Eigen::Vector3d::UnitZ(), 60 * deg), {0, 0}, {0, 1.0471975511965976}},
      {Turn(Eigen::Vector3d::UnitZ(), -30 * deg), {0, 0}, {0, 5.759586531581288}},
      {Turn(Eigen::Vector3d::UnitZ(), 60 * deg), {0, 240 * deg}, {M_PI, 4.1887902047863905}},
      // Negative zeros in the axis give the same pair.
      {Eigen::Quaterniond(std::cos(M_PI / 12), -0.0, -0.0, -std::sin(M_PI / 12)), {0, 0},
       {0, 5.759586531581288}},
  };
  for (const Case& c : cases) {
    const Eigen::Vector2d e = vlm::ToEulerAngle(c.q, c.previous);
    EXPECT_NEAR(e.x(), c.expected.x(), 1e-12) << c.q.coeffs().transpose();
    EXPECT_NEAR(e.y(), c.expected.y(), 1e-12) << c.q.coeffs().transpose();
  }
}

}  // namespace
