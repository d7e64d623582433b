// The sphere reprojection residual and its closed-form root finders, on plain numbers and on the
// solver's dual numbers.
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/AutoCalib/optimizer/sphere_reproj_residual.h"

namespace {

constexpr double kPi = 3.141592653589793;
typedef ceres::Jet<double, 17> Jet17;

// Coefficients in ascending powers of the product of (t - r) over the given roots.
std::vector<double> FromRoots(const std::vector<double>& roots) {
  std::vector<double> c = {1.0};
  for (double r : roots) {
    std::vector<double> next(c.size() + 1, 0.0);
    for (size_t k = 0; k < c.size(); ++k) {
      // Multiplying by (t - r) moves every coefficient up one power and subtracts r times the old
      // one. For roots 1 and 2 the list goes from {1} to {-1, 1} to {2, -3, 1}, that is t^2 - 3t +
      // 2.
      next[k + 1] += c[k];
      next[k] -= r * c[k];
    }
    c = next;
  }
  return c;
}

double Quartic(const std::vector<double>& q, double lo, double hi) {
  return vlm::quarticRootInRange(q[0], q[1], q[2], q[3], q[4], lo, hi);
}
// Reads only the first four entries, so a list with a fifth coefficient is accepted and that
// coefficient ignored.
double Cubic(const std::vector<double>& q, double lo, double hi) {
  return vlm::cubicRootInRange(q[0], q[1], q[2], q[3], lo, hi);
}

struct RootCase {
  const char* name;
  std::vector<double> coeffs;  // ascending powers
  double lo;
  double hi;
  double expected;  // NaN: no admissible root
};

// The admissible interval is part of the contract: a real root outside it counts as no root, and
// zero is refused even when the interval contains it. The last case is the polynomial with roots 1
// to 4 times -1, which has the same roots, so the sign of the leading coefficient must not matter.
TEST(AutoCalibRoots, QuarticTakesAnAdmissibleRealRootOrNaN) {
  const double nan = std::nan("");
  const std::vector<RootCase> cases = {
      {"single root in range", FromRoots({1, 2, 3, 4}), 2.5, 3.5, 3},
      {"none in range", FromRoots({1, 2, 3, 4}), 5, 9, nan},
      {"complex roots only", {4, 0, 5, 0, 1}, -10, 10, nan},  // (t^2 + 1)(t^2 + 4)
      {"root zero never accepted", FromRoots({0, 1, 2, 3}), -0.5, 0.5, nan},
      {"negative leading coefficient", {-24, 50, -35, 10, -1}, 1.5, 2.5, 2},
  };
  for (const RootCase& c : cases) {
    const double t = Quartic(c.coeffs, c.lo, c.hi);
    // NaN is unequal to everything, itself included, so it needs its own check instead of a
    // comparison with the expected value.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(t)) << c.name << ": " << t;
    } else {
      EXPECT_NEAR(t, c.expected, 1e-6) << c.name;
    }
  }
}

TEST(AutoCalibRoots, QuarticFirstAdmissibleCandidateWins) {
  // All four roots admissible: one of them comes out, and it is the same one whatever other
  // roots the interval also admits, as long as it stays inside.
  const std::vector<double> q = FromRoots({1, 2, 3, 4});
  const double first = Quartic(q, 0, 5);
  ASSERT_FALSE(std::isnan(first));
  // The roots are whole numbers, so rounding tells which one came out, and half a unit to either
  // side separates it from its neighbours.
  const double nearest = std::round(first);
  EXPECT_NEAR(first, nearest, 1e-6);
  // The interval is expected only to filter candidates and not to enter their computation, so
  // narrowing it must reproduce the same value to within a few units in the last place.
  EXPECT_DOUBLE_EQ(Quartic(q, nearest - 0.5, 5), first);
  EXPECT_DOUBLE_EQ(Quartic(q, 0, nearest + 0.5), first);
  // Excluding it yields a different root.
  const double other = Quartic(q, nearest + 0.5, 5);
  // If the first root was 4, the interval from 4.5 to 5 holds none and NaN is the right answer, so
  // NaN is let through here.
  if (!std::isnan(other)) {
    EXPECT_GT(other, nearest);
  }
}

// The interval matters only when there are three real roots. The polynomial -6 + 11t - 6t^2 + t^3
// then gives 2, 3 or NaN depending on the interval, while a single real root comes back
// unfiltered.
TEST(AutoCalibRoots, CubicRules) {
  const double nan = std::nan("");
  const std::vector<RootCase> cases = {
      // D >= 0: one real root (t - 5)(t^2 + 1), returned even outside the interval.
      {"single real root outside range", {-5, 1, -5, 1, 0}, 0, 1, 5},
      {"three real roots, middle one in range", FromRoots({1, 2, 3}), 1.5, 2.5, 2},
      {"three real roots, last one in range", FromRoots({1, 2, 3}), 2.5, 3.5, 3},
      {"three real roots, none in range", FromRoots({1, 2, 3}), 3.5, 4, nan},
  };
  for (const RootCase& c : cases) {
    const double t = Cubic(c.coeffs, c.lo, c.hi);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(t)) << c.name << ": " << t;
    } else {
      EXPECT_NEAR(t, c.expected, 1e-6) << c.name;
    }
  }
}

TEST(AutoCalibRoots, DualNumbersCarryTheRootsDerivative) {
  // d t / d q0 for a simple root is -1 / P'(t).
  const std::vector<double> q = FromRoots({1, 2, 3, 4});
  typedef ceres::Jet<double, 1> J;
  // The second argument seeds the derivative slot, so q0 is the variable and the other
  // coefficients and both bounds, built from plain numbers, are constants. After the call t.v[0]
  // holds dt/dq0.
  J q0(q[0], 0);
  const J t = vlm::quarticRootInRange(q0, J(q[1]), J(q[2]), J(q[3]), J(q[4]), J(2.5), J(3.5));
  // P'(3) for (t-1)(t-2)(t-3)(t-4) is (2)(1)(-1) = -2.
  EXPECT_NEAR(t.a, 3, 1e-9);
  // -1 / P'(3) = -1 / -2 = 0.5.
  EXPECT_NEAR(t.v[0], 0.5, 1e-6);
  const std::vector<double> c = FromRoots({1, 2, 3});
  J c0(c[0], 0);
  const J u = vlm::cubicRootInRange(c0, J(c[1]), J(c[2]), J(c[3]), J(1.5), J(2.5));
  EXPECT_NEAR(u.a, 2, 1e-9);
  EXPECT_NEAR(u.v[0], 1.0, 1e-6);  // P'(2) = (1)(-1) = -1
}

// A lens of the tables with its circle, and a point at incidence angle t0 (degrees) and azimuth
// phi, so that each solver path can be checked against the angle it must find.
struct PathCase {
  const char* name;
  double poly[5];
};

// Horner evaluation with t in degrees. It gives the forward direction, angle to radius, which the
// residual has to invert.
double PolyAt(const double* p, double t) {
  return p[0] + t * (p[1] + t * (p[2] + t * (p[3] + t * p[4])));
}

// A round trip: a known angle is turned into an image point through the polynomial, and
// pointToSphere must get it back. The cases differ in which high coefficients are zero, which
// lowers the degree of the equation to solve.
TEST(AutoCalibResidual, EverySolverPathFindsTheIncidenceAngle) {
  std::vector<double> lens40;
  getLensPolyCoeffs(lens40, 40);
  const std::vector<PathCase> cases = {
      {"quartic (lens table 40)", {lens40[0], lens40[1], lens40[2], lens40[3], lens40[4]}},
      {"cubic", {0, 0.0259398, -7.3377467e-05, 2.2925e-06, 0}},
      {"quadratic", {0, 0.0259398, -2.0e-05, 0, 0}},
      {"linear", {0, 0.0259398, 0, 0, 0}},
  };
  const double fov = 200.0;
  const double circle[3] = {480.5, 470.25, 455.0};
  const double rotation[3] = {0, 0, 0};
  for (const PathCase& c : cases) {
    // The last two angles press against half the field of view, 100 degrees, to show that roots
    // just inside the limit are still accepted.
    for (double t0 : {5.0, 47.0, 99.5, 99.99}) {
      const double phi = 0.7;
      // The polynomial is scaled so that half the field of view falls exactly on the image circle.
      // In the linear case 47 degrees lies at 455 * 47 / 100 = 213.85 pixels from the centre.
      const double r = circle[2] * PolyAt(c.poly, t0) / PolyAt(c.poly, fov / 2);
      const double point[2] = {circle[0] + r * std::cos(phi), circle[1] + r * std::sin(phi)};
      double ray[3];
      vlm::pointToSphere(point, c.poly, circle, rotation, fov, ray);
      // The rotation is zero, so the ray is still in the lens frame: z is the cosine of the
      // incidence angle, and x and y carry the azimuth of the image point.
      EXPECT_NEAR(std::acos(ray[2]) * 180 / kPi, t0, 1e-6) << c.name << " at " << t0;
      EXPECT_NEAR(std::atan2(ray[1], ray[0]), phi, 1e-9) << c.name;
      EXPECT_NEAR(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2], 1, 1e-12) << c.name;
    }
  }
}

TEST(AutoCalibResidual, NoAdmissibleAngleGivesNaN) {
  std::vector<double> lens40;
  getLensPolyCoeffs(lens40, 40);
  const double quartic[5] = {lens40[0], lens40[1], lens40[2], lens40[3], lens40[4]};
  // Its peak, 27.8 at 55.6 degrees, lies below the radius asked for by a point far outside.
  const double negativeQuadratic[5] = {0, 1.0, -0.009, 0, 0};
  const double circle[3] = {500, 500, 450};
  const double rotation[3] = {0, 0, 0};
  // The first point lies 520 pixels out on a circle of 450. In the last case the polynomial is 100
  // - 90 = 10 at 100 degrees, so 2.9 radii ask for the value 29. That makes the discriminant 1 - 4
  // * 0.009 * 29 = -0.044.
  struct Case {
    const char* name;
    const double* poly;
    double point[2];
  } cases[] = {
      {"beyond the image circle", quartic, {500 + 520, 500}},
      {"on the circle centre", quartic, {500, 500}},
      {"negative quadratic discriminant", negativeQuadratic, {500 + 2.9 * 450, 500}},
  };
  for (const Case& c : cases) {
    double ray[3];
    vlm::pointToSphere(c.point, c.poly, circle, rotation, 200.0, ray);
    EXPECT_TRUE(std::isnan(ray[0]) || std::isnan(ray[2])) << c.name;
  }
}

// The rotation is applied after the lens ray has been found, as R * ray, so the ray computed with
// a zero rotation serves as the reference. The records of the test rig go the other way, from rig
// ray to lens ray.
TEST(AutoCalibResidual, RotationFormsAgreeWithRodrigues) {
  const double poly[5] = {0, 0.0259398, -7.3377467e-05, 2.2925e-06, -1.7776969e-08};
  const double circle[3] = {500, 500, 450};
  const double point[2] = {700, 410};
  const double none[3] = {0, 0, 0};
  double ray[3];
  vlm::pointToSphere(point, poly, circle, none, 200.0, ray);
  // The last vector has a length of about 5.2e-9. The second-order term dropped by a first-order
  // form is about 1.4e-17, below double precision for a unit ray, so the tolerance can be tighter
  // here.
  const struct {
    const char* name;
    double w[3];
    double tolerance;
  } cases[] = {
      {"large rotation", {0.3, -1.1, 0.5}, 1e-12},
      {"small rotation", {1e-4, 2e-4, -3e-4}, 1e-12},
      {"first-order form below epsilon", {1e-9, -1e-9, 5e-9}, 1e-15},
  };
  for (const auto& c : cases) {
    double rotated[3];
    vlm::pointToSphere(point, poly, circle, c.w, 200.0, rotated);
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(c.w[0], c.w[1], c.w[2]), R);
    const cv::Vec3d expected = R * cv::Vec3d(ray[0], ray[1], ray[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rotated[k], expected[k], c.tolerance) << c.name;
  }
}

// Blocks of one residual: two circles, two rotations, the lens 40 polynomial.
struct Blocks {
  // Both points lie well inside their circles, about 384 pixels out of 460 and 356 out of 458, so
  // each has a ray and the residual is finite.
  double circleA[3] = {480, 478, 460};
  double rotationA[3] = {0.01, -0.02, 0.03};
  double circleB[3] = {482, 481, 458};
  double rotationB[3] = {1.02, 0.01, -0.01};
  double poly[5];
  double pointA[2] = {820, 300};
  double pointB[2] = {150, 610};
  Blocks() {
    std::vector<double> c;
    getLensPolyCoeffs(c, 40);
    for (int k = 0; k < 5; ++k) poly[k] = c[k];
  }
  // In the order of the functor's arguments. The pointers lead into this object, so they are valid
  // only while it lives, and writing through them changes the members.
  std::vector<double*> Params() { return {circleA, rotationA, circleB, rotationB, poly}; }
};

TEST(AutoCalibResidual, WeightScalesTheChordBetweenRays) {
  Blocks b;
  for (double weight : {0.0, 1.0, 500.0}) {
    vlm::SphereReprojResidual functor(b.pointA, b.pointB, 200.0, weight);
    double residual[3];
    ASSERT_TRUE(functor(b.circleA, b.rotationA, b.circleB, b.rotationB, b.poly, residual));
    double rayA[3];
    double rayB[3];
    vlm::pointToSphere(b.pointA, b.poly, b.circleA, b.rotationA, 200.0, rayA);
    vlm::pointToSphere(b.pointB, b.poly, b.circleB, b.rotationB, 200.0, rayB);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(residual[k], weight * (rayA[k] - rayB[k]));
  }
  // The same point through the same lens twice: zero.
  vlm::SphereReprojResidual same(b.pointA, b.pointA, 200.0, 500.0);
  double residual[3];
  same(b.circleA, b.rotationA, b.circleA, b.rotationA, b.poly, residual);
  // Both sides run through identical arithmetic, so the difference is exactly zero and no
  // tolerance is needed.
  for (double r : residual) EXPECT_EQ(r, 0.0);
}

TEST(AutoCalibResidual, DualNumbersMatchPlainEvaluationAndCentralDifferences) {
  Blocks b;
  vlm::SphereReprojResidual functor(b.pointA, b.pointB, 200.0, 500.0);
  // The template numbers are the residual count, 3, followed by the sizes of the five blocks in
  // argument order; they have to agree with sizes below.
  auto* cost = new ceres::AutoDiffCostFunction<vlm::SphereReprojResidual, 3, 3, 3, 3, 3, 5>(
      new vlm::SphereReprojResidual(functor));
  // No ceres::Problem takes this cost function over, so it has to be freed here.
  std::unique_ptr<ceres::CostFunction> owner(cost);
  std::vector<double*> params = b.Params();
  const int sizes[5] = {3, 3, 3, 3, 5};
  double residual[3];
  std::vector<std::vector<double>> jac(5);
  std::vector<double*> jacPtr;
  for (int k = 0; k < 5; ++k) {
    jac[k].assign(static_cast<size_t>(3 * sizes[k]), 0.0);
    jacPtr.push_back(jac[k].data());
  }
  ASSERT_TRUE(cost->Evaluate(params.data(), residual, jacPtr.data()));
  double plain[3];
  functor(b.circleA, b.rotationA, b.circleB, b.rotationB, b.poly, plain);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(residual[k], plain[k], 1e-12);

  for (int block = 0; block < 5; ++block) {
    for (int e = 0; e < sizes[block]; ++e) {
      // A reference into the blocks, so the functor calls below see the shifted value. It must be
      // restored before the next entry, or the shifts would add up.
      double& x = params[block][e];
      const double saved = x;
      // Polynomial coefficients can be many orders of magnitude smaller than the other parameters,
      // so their step is a millionth of the value itself, with 1e-8 for a zero coefficient. A
      // fixed 1e-6 could exceed a coefficient altogether.
      const double h = block == 4 ? (saved != 0 ? std::abs(saved) * 1e-6 : 1e-8) : 1e-6;
      double up[3];
      double down[3];
      x = saved + h;
      functor(b.circleA, b.rotationA, b.circleB, b.rotationB, b.poly, up);
      x = saved - h;
      functor(b.circleA, b.rotationA, b.circleB, b.rotationB, b.poly, down);
      x = saved;
      for (int r = 0; r < 3; ++r) {
        const double numeric = (up[r] - down[r]) / (2 * h);
        // Ceres stores each block's Jacobian row by row, one row per residual: residual 2, entry 4
        // of the polynomial block is at 2 * 5 + 4 = 14.
        const double analytic = jac[block][static_cast<size_t>(r * sizes[block] + e)];
        // The tolerance is relative for derivatives above 1 and absolute below, so values near
        // zero are not held to an impossible precision.
        EXPECT_NEAR(analytic, numeric, 1e-4 * std::max(1.0, std::abs(numeric)))
            << "block " << block << " entry " << e << " residual " << r;
      }
    }
  }
}

}  // namespace
