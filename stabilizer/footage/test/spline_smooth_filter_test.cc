// The spline filter: continuous rotation vectors, the padded fit, the views it answers and the
// refit that keeps a shaky footage's view inside a real stereographic boundary.
#include "stabilizer/footage/spline_smooth_filter.h"

#include <gtest/gtest.h>

#include <Eigen/IterativeLinearSolvers>
#include <cmath>
#include <random>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/test/footage_test_util.h"
#include "stabilizer/footage/test/shaky_path.h"

namespace {

using namespace footage_test;
using vlm::SplineSmoothFilter;
using footage_test::ShakyPath;
using footage_test::Shaky;

std::shared_ptr<SplineSmoothFilter> NewSpline() {
  return std::static_pointer_cast<SplineSmoothFilter>(
      vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kSplineFilter));
}

TEST(SplineSmoothFilter, ASingleSampleIsPaddedToAConstantCurve) {
  auto f = NewSpline();
  EXPECT_EQ(f->commit(), -1);
  const Eigen::Quaterniond q = Turn(Eigen::Vector3d(1, -2, 0.5), 0.8);
  const Eigen::Quaterniond scaled(2 * q.w(), 2 * q.x(), 2 * q.y(), 2 * q.z());  // not unit
  f->feed(scaled, 5.0, -1);
  ASSERT_EQ(f->feedTimes_.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_NEAR(f->feedTimes_[i], 5.0 - 0.033 * (10 - i), 1e-12) << i;
    EXPECT_EQ(f->rotationVectors()[i], f->rotationVectors()[10]);
    EXPECT_EQ(f->feedOrients_[i].coeffs(), scaled.conjugate().coeffs());
  }
  EXPECT_TRUE(f->feedAngles_.empty());
  EXPECT_EQ(f->commit(), 0);
  ASSERT_EQ(f->feedTimes_.size(), 21u);
  EXPECT_NEAR(f->feedTimes_.back(), 5.33, 1e-12);
  for (double t : {4.0, 4.67, 5.0, 5.1, 5.33, 6.0}) {
    EXPECT_TRUE(SameRotation(f->getQuaternion(t), q.conjugate(), 1e-12)) << t;
    Eigen::Quaterniond view;
    EXPECT_EQ(f->getSmoothedFootageOrient(t, view), 0);
    EXPECT_TRUE(SameRotation(view, q.conjugate(), 1e-12)) << t;  // no lens: no render centre
  }
}

TEST(SplineSmoothFilter, RotationVectorsStayContinuousPastAHalfTurn) {
  auto f = NewSpline();
  for (int i = 0; i <= 60; ++i) f->feed(Turn(Eigen::Vector3d(0, 0.3, 1), 0.1 * i), 0.025 * i, -1);
  const vlm::Vector3dVector& r = f->rotationVectors();
  for (size_t i = 1; i < r.size(); ++i) EXPECT_LT((r[i] - r[i - 1]).norm(), 0.1 + 1e-9) << i;
  EXPECT_NEAR(r.back().norm(), 6.0, 1e-9);  // a turn of 6 rad, not 6 - 2 pi
  // The identity after it keeps the axis and takes the nearest whole turn.
  f->feed(Eigen::Quaterniond::Identity(), 2, -1);
  EXPECT_TRUE(f->rotationVectors().back().isApprox(r[r.size() - 2].normalized() * 2 * M_PI, 1e-12));
  // A new footage goes on from the last rotation vector.
  f->clear();
  EXPECT_TRUE(f->rotationVectors().empty() && f->feedTimes_.empty());
  f->feed(Turn(Eigen::Vector3d(0, 0.3, 1), 0.1), 0, -1);
  EXPECT_GT(f->rotationVectors().back().norm(), 2 * M_PI);
  // The very first identity has no axis: the zero vector.
  auto g = NewSpline();
  g->feed(Eigen::Quaterniond::Identity(), 0, 15);
  EXPECT_TRUE(g->rotationVectors().back().isZero(0));
  EXPECT_EQ(g->feedAngles_.size(), 1u);
}

TEST(SplineSmoothFilter, FullDirectionalGivesALevelViewAlongTheCentre) {
  auto f = NewSpline();
  for (int i = 0; i < 40; ++i) {
    f->feed(Turn(Eigen::Vector3d(0.2, 0.4, 1), 0.02 * i) * Turn(Eigen::Vector3d::UnitX(), 0.3),
            0.025 * i, -1);
  }
  f->commit();
  f->setCenterViewPort(Eigen::Vector3d(0.5, 1, 0));
  f->stabType_ = vlm::Stabilizer::kFullDirectional;
  for (double t : {0.1, 0.5, 0.9}) {
    Eigen::Quaterniond view;
    EXPECT_EQ(f->getSmoothedFootageOrient(t, view), 0);
    const Eigen::Vector3d c = f->getQuaternion(t) * Eigen::Vector3d(0.5, 1, 0);
    EXPECT_TRUE((view * Eigen::Vector3d::UnitX()).isApprox(c.normalized(), 1e-12));
    EXPECT_NEAR((view * Eigen::Vector3d::UnitY()).z(), 0, 1e-12);  // no roll
  }
}

// Peak angular acceleration (rad/s^2) of views sampled every dt.
double PeakAcceleration(const vlm::QuaternionVector& q, double dt) {
  double peak = 0;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    const Eigen::AngleAxisd a(q[i] * q[i - 1].conjugate()), b(q[i + 1] * q[i].conjugate());
    const Eigen::Vector3d wa = a.axis() * a.angle() / dt, wb = b.axis() * b.angle() / dt;
    peak = std::max(peak, (wb - wa).norm() / dt);
  }
  return peak;
}

int OutCount(SplineSmoothFilter& f, const ShakyPath& p) {
  int out = 0;
  for (double t : p.times) out += f.checkBoundry(t);
  return out;
}

TEST(SplineSmoothFilter, AShakyPathIsSmoothedInsideAStereographicBoundary) {
  const ShakyPath path = Shaky(240, 0.1, 31);
  const auto boundary = lens_test::StereoBoundary(145);
  const auto setUp = [&](SplineSmoothFilter& f, bool withCamera) {
    f.projectBoundry_ = boundary;
    if (withCamera) f.rsCameraOrientAt_ = [&](double t) { return path.at(t); };
    for (size_t i = 0; i < path.times.size(); ++i) f.feed(path.camera[i], path.times[i], -1);
    ASSERT_EQ(f.commit(), 0);
  };
  // The camera's own view stays inside; the first fit alone (no camera function, so no
  // refit) leaves the image somewhere.
  for (double t : path.times) {
    ASSERT_FALSE(boundary->checkIfOutOfBoundry(t, 0.0167, vlm::kSweepVertical,
                                               [&](double s) { return path.at(s); },
                                               [&](double s) { return path.at(s).conjugate(); }));
  }
  SplineSmoothFilter first;
  setUp(first, false);
  first.rsCameraOrientAt_ = [&](double t) { return path.at(t); };
  const int firstOut = OutCount(first, path);
  ASSERT_GT(firstOut, 0) << "the fixture should make the plain fit leave the image";

  SplineSmoothFilter f;
  setUp(f, true);
  EXPECT_EQ(OutCount(f, path), 0) << "first fit: " << firstOut << " samples out";

  vlm::QuaternionVector raw, smooth;
  for (size_t i = 0; i < path.times.size(); ++i) {
    raw.push_back(path.camera[i].conjugate());
    smooth.push_back(f.getQuaternion(path.times[i]));
  }
  const double rawPeak = PeakAcceleration(raw, 0.025), smoothPeak = PeakAcceleration(smooth, 0.025);
  EXPECT_LT(smoothPeak, 0.5 * rawPeak) << rawPeak << " -> " << smoothPeak;

  // The strict solve of the system behind this fit: whether it reached machine precision.
  // The solve is lazy: only assigning its result runs it and sets error() and info().
  const auto& s = *f.spline();
  const Eigen::SparseMatrix<double> k(s.normalMatrix() + s.penaltyMatrix());
  const Eigen::VectorXd b(s.rightHandSide().toDense());
  Eigen::BiCGSTAB<Eigen::SparseMatrix<double>, Eigen::IncompleteLUT<double>> solver;
  solver.compute(k);
  ASSERT_EQ(solver.info(), Eigen::Success);
  const Eigen::VectorXd x = solver.solve(b);
  RecordProperty("strict_solve_converged", solver.info() == Eigen::Success ? "yes" : "no");
  RecordProperty("strict_solve_error", std::to_string(solver.error()));
  ASSERT_GT(b.norm(), 0);
  EXPECT_LT(solver.error(), 1e-10);
  EXPECT_LT((k * x - b).norm() / b.norm(), 1e-10);
}

TEST(SplineSmoothFilter, NoRefitWithoutAUsableBoundary) {
  const ShakyPath path = Shaky(240, 0.1, 31);
  const auto coefficients = [&](const std::shared_ptr<vlm::ProjectBoundry>& boundary) {
    SplineSmoothFilter f;
    f.projectBoundry_ = boundary;
    f.rsCameraOrientAt_ = [&](double t) { return path.at(t); };
    for (size_t i = 0; i < path.times.size(); ++i) f.feed(path.camera[i], path.times[i], -1);
    f.commit();
    std::vector<Eigen::Vector3d> c;
    for (const auto& k : f.spline()->knots()) c.push_back(k.coefficient);
    return c;
  };
  const auto plain = coefficients(nullptr);
  const auto kind2 = lens_test::StereoBoundary(145);
  kind2->cameraKind = 2;
  EXPECT_EQ(coefficients(kind2), plain);
  EXPECT_EQ(coefficients(vlm::ProjectBoundry::create(vlm::ProjectBoundry::kStereographic)), plain);
  EXPECT_NE(coefficients(lens_test::StereoBoundary(145)), plain);
}

TEST(SplineSmoothFilter, KnotSpacingTakesPositiveStepsOnly) {
  auto f = NewSpline();
  for (double bad : {0.0, -0.1, std::nan("")}) {
    f->setMaxTimeStep(bad);
    EXPECT_EQ(f->maxTimeStep, 0.066);
  }
  for (int i = 0; i < 20; ++i) f->feed(Turn(Eigen::Vector3d::UnitZ(), 0.05 * i), 0.025 * i, -1);
  // Too coarse for six knots: no segment, the identity everywhere.
  f->setMaxTimeStep(10);
  EXPECT_EQ(f->commit(), 0);
  EXPECT_EQ(f->getQuaternion(0.2).coeffs(), Eigen::Quaterniond::Identity().coeffs());
  // A step below the resolution of the times still ends.
  f->setMaxTimeStep(1e-300);
  f->buildInitPoseSpline();
  EXPECT_EQ(f->spline()->knots().size(), 2u);
  f->setMaxTimeStep(0.1);
  f->buildInitPoseSpline();
  EXPECT_TRUE(SameRotation(f->getQuaternion(0.2), Turn(Eigen::Vector3d::UnitZ(), -0.4), 1e-2));
}

}  // namespace
