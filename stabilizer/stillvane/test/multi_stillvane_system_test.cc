/*
 * Checks a system of several lenses against results that can be worked out independently: the
 * rotations and return codes of a set-up, the lenses a request serves, the static map, and the
 * alignment and smoothing of several stabilisers' attitudes. The inputs are synthetic orientations
 * and small maps in which each lens's rows lie below those of the lens before. Maps start out at
 * (5, 5), which cannot be mistaken for the renderer's failure marker (-1, -1), so untouched pixels
 * show up.
 */
#include "stillvane/multi_stillvane_system.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lens/test/boundary_fixtures.h"
#include "stillvane/test/stillvane_fixture.h"

namespace {

using stillvane::FlowMap;
using stillvane::ModeVector;
using stillvane::MultiStillvaneSystem;
using stillvane::StabilizerVector;
using stillvane::StillvaneRender2;
using stillvane::TimeVector;
using namespace stillvane_test;

const Eigen::Vector2i kMap(40, 20);
const Eigen::Vector2i kSource(1000, 1000);
// Eigen's constructor takes w first, so this is z = 1; the coeffs() vectors compared below list x,
// y, z, w instead.
const Eigen::Quaterniond kHalfTurnZ(0, 0, 0, 1);

// Lens i is turned by i half-turns about y, so lens 0 keeps the identity and lens 1 looks the
// opposite way.
VelmoraLens::CameraParamsVec Lenses(std::initializer_list<int> models) {
  VelmoraLens::CameraParamsVec v(static_cast<Eigen::Index>(models.size()));
  Eigen::Index i = 0;
  for (int m : models) {
    v(i) = Lens(m);
    v(i).rotation = Turn(Eigen::Vector3d(0, 1, 0), M_PI * static_cast<double>(i)).toRotationMatrix();
    ++i;
  }
  return v;
}

// q and -q are the same rotation, hence the inner absolute value. The limit is on the dot product,
// the cosine of half the angle between the two: 1e-12 lets through about 2.8e-6 rad, 1e-9 about
// 9e-5 rad. Both arguments must be unit quaternions.
bool SameRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double tol = 1e-12) {
  return std::abs(std::abs(a.coeffs().dot(b.coeffs())) - 1) < tol;
}

TEST(MultiStillvaneSystem, SetUpLensRotationsAndProperQbm) {
  auto stab = Stabiliser([](double) { return Eigen::Quaterniond::Identity(); });
  MultiStillvaneSystem empty;
  EXPECT_EQ(empty.GetProperQbm().coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_EQ(empty.qbm_.coeffs(), Eigen::Vector4d(0, 0, 1, 0));
  EXPECT_EQ(empty.init(VelmoraLens::CameraParamsVec(), kMap, kMap, kSource, stab, true), -1);
  EXPECT_EQ(empty.init(std::string("not an offset"), kMap, kMap, kSource, stab, true), -1);

  // Lens 0 the identity: the quarter-turn about y.
  MultiStillvaneSystem one;
  VelmoraLens::CameraParamsVec single = Lenses({3});
  ASSERT_EQ(one.init(single, kMap, kMap, kSource, stab, true), 0);
  const double h = std::sqrt(0.5);
  // Comparing coefficients also pins the sign, which SameRotation would let pass; w and y are both
  // cos 45 degrees = sqrt(0.5).
  EXPECT_LT((one.GetProperQbm().coeffs() - Eigen::Vector4d(0, h, 0, h)).norm(), 1e-15);

  // Two lenses: lens 0 turned by the half-turn about z; three lenses: as parsed.
  lens_test::LensText a, b;
  a.yaw = 20;
  b.cx = 1499.5;
  b.yaw = 200;
  const std::string two = lens_test::TwoLensOffset(a, b);
  VelmoraLens::CameraParamsVec parsed;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(two, parsed), 0);
  MultiStillvaneSystem sys2;
  ASSERT_EQ(sys2.init(two, kMap, kMap, kSource, stab, true), 0);
  ASSERT_EQ(sys2.lensQuats().size(), 2u);
  // The half-turn stands on the right, so it acts first, in the lens's own frame, before the
  // parsed rotation.
  EXPECT_TRUE(SameRotation(sys2.lensQuats()[0], Eigen::Quaterniond(parsed(0).rotation) * kHalfTurnZ));
  EXPECT_TRUE(SameRotation(sys2.lensQuats()[1], Eigen::Quaterniond(parsed(1).rotation)));
  // The same quarter-turn about y as with one lens, followed by the inverse of lens 0's rotation,
  // which was the identity there.
  EXPECT_TRUE(SameRotation(sys2.GetProperQbm(),
                           sys2.lensQuats()[0].conjugate() * Eigen::Quaterniond(h, 0, h, 0)));
  const std::string three = lens_test::ThreeLensOffset();
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(three, parsed), 0);
  MultiStillvaneSystem sys3;
  ASSERT_EQ(sys3.init(three, kMap, kMap, kSource, stab, true), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SameRotation(sys3.lensQuats()[i], Eigen::Quaterniond(parsed(i).rotation)));
  }

  EXPECT_TRUE(MultiStillvaneSystem::IsComputeTypeSupport(StillvaneRender2::CPU));
  EXPECT_FALSE(MultiStillvaneSystem::IsComputeTypeSupport(StillvaneRender2::VULKAN));
  EXPECT_FALSE(MultiStillvaneSystem::IsComputeTypeSupport(7));
}

// A failure midway keeps the renderers made before it: with models 3 and 1 the first lens succeeds
// and the second fails, leaving one.
TEST(MultiStillvaneSystem, FailedSetUpsReportMinusOne) {
  auto stab = Stabiliser([](double) { return Eigen::Quaterniond::Identity(); });
  struct Case {
    const char* name;
    VelmoraLens::CameraParamsVec lenses;
    int computeType;
    size_t renders;  // kept after the failure
  } cases[] = {
      {"model 1 has no projection", Lenses({3, 1}), StillvaneRender2::CPU, 1},
      {"model 4 has no projection", Lenses({4}), StillvaneRender2::CPU, 0},
      {"Vulkan cannot start", Lenses({0, 3}), StillvaneRender2::VULKAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiStillvaneSystem sys;
    sys.computeType_ = c.computeType;
    EXPECT_EQ(sys.init(c.lenses, kMap, kMap, kSource, stab, true), -1);
    EXPECT_EQ(sys.renderCount(), c.renders);
  }
  // The offset overload returns the set-up's result.
  MultiStillvaneSystem vulkan;
  vulkan.computeType_ = StillvaneRender2::VULKAN;
  EXPECT_EQ(vulkan.init(lens_test::OneLensOffset(), kMap, kMap, kSource, stab, true), -1);
  // Multi-IMU needs a stabiliser per lens.
  MultiStillvaneSystem multi;
  // Refused before a renderer is kept, hence the count of 0. The same object can then be set up
  // again with enough stabilisers, which may be one and the same.
  StabilizerVector one{stab};
  EXPECT_EQ(multi.initMultiImu(Lenses({0, 3}), kMap, kMap, kSource, one, true), -1);
  EXPECT_EQ(multi.renderCount(), 0u);
  StabilizerVector both{stab, stab};
  EXPECT_EQ(multi.initMultiImu(Lenses({0, 3}), kMap, kMap, kSource, both, true), 0);
}

// Runs the same requests through both set-ups. The stabiliser is built from a constant R, so the
// expected quaternion does not depend on the times asked for.
TEST(MultiStillvaneSystem, RequestsSizesAndServedLenses) {
  const Eigen::Quaterniond R = Turn(Eigen::Vector3d(1, 0.5, 0), 0.3);
  auto stab = Stabiliser([&](double) { return R; });
  const Eigen::Vector2f kOld(5, 5);
  for (bool multiImu : {false, true}) {
    SCOPED_TRACE(multiImu ? "multi-IMU" : "single IMU");
    MultiStillvaneSystem sys;
    StabilizerVector stabs{stab, stab};
    ASSERT_EQ(multiImu ? sys.initMultiImu(Lenses({0, 3}), kMap, kMap, kSource, stabs, true)
                       : sys.init(Lenses({0, 3}), kMap, kMap, kSource, stab, true),
              0);
    sys.sweepTime_ = 0.02;
    auto request = [&](const TimeVector& t, const ModeVector& m, FlowMap& map,
                       Eigen::Quaterniond& q) {
      return multiImu ? sys.getEquirectangleFlowMapMultiIMU(t, m, map, q)
                      : sys.getEquirectangleFlowMap(t, m, map, q);
    };
    const ModeVector modes(2, vlm::kSweepVertical);
    // One row too few: -2 and nothing written; the quaternion is set only for multi-IMU.
    FlowMap small = FlowMap::Constant(2 * kMap.y() - 1, kMap.x(), kOld);
    Eigen::Quaterniond q(2, 2, 2, 2);
    EXPECT_EQ(request({1.0, 1.0}, modes, small, q), -2);
    EXPECT_TRUE((small.array() == kOld).all());
    const Eigen::Quaterniond expected = (R.conjugate() * sys.qbm_).conjugate();
    if (multiImu) {
      EXPECT_TRUE(SameRotation(q, expected));
    } else {
      EXPECT_EQ(q.coeffs(), Eigen::Vector4d(2, 2, 2, 2));
    }
    // No times: 0, the quaternion set, no map written.
    FlowMap map = FlowMap::Constant(2 * kMap.y(), kMap.x(), kOld);
    q = Eigen::Quaterniond(2, 2, 2, 2);
    EXPECT_EQ(request({}, {}, map, q), 0);
    EXPECT_NE(q.coeffs(), Eigen::Vector4d(2, 2, 2, 2));
    EXPECT_TRUE((map.array() == kOld).all());
    // One time for two lenses: only lens 0 is served.
    EXPECT_EQ(request({1.0}, modes, map, q), 0);
    EXPECT_TRUE(SameRotation(q, expected));
    // Rows 0 to 19 belong to lens 0 and rows 20 to 39 to lens 1. One changed pixel is enough for
    // the first check, while the second wants every pixel old.
    EXPECT_FALSE((map.topRows(kMap.y()).array() == kOld).all());
    EXPECT_TRUE((map.bottomRows(kMap.y()).array() == kOld).all());
    // Two times and one mode: still lens 0 only. Both: both lenses.
    FlowMap fresh = FlowMap::Constant(2 * kMap.y(), kMap.x(), kOld);
    EXPECT_EQ(request({1.0, 1.0}, ModeVector(1, vlm::kSweepVertical), fresh, q), 0);
    EXPECT_TRUE((fresh.bottomRows(kMap.y()).array() == kOld).all());
    EXPECT_EQ(request({1.0, 1.0}, modes, fresh, q), 0);
    EXPECT_FALSE((fresh.bottomRows(kMap.y()).array() == kOld).all());
    EXPECT_EQ(sys.getEquirectangleFlowMap({1.0, 1.0}, modes, fresh).coeffs().size(), 4);
  }
}

TEST(MultiStillvaneSystem, ARendererWithoutSamplesStopsTheRequest) {
  auto good = Stabiliser([](double) { return Eigen::Quaterniond::Identity(); });
  auto empty = EmptyStabiliser();
  MultiStillvaneSystem sys;
  StabilizerVector stabs{good, empty, good};
  ASSERT_EQ(sys.initMultiImu(Lenses({0, 0, 0}), kMap, kMap, kSource, stabs, true), 0);
  FlowMap map = FlowMap::Constant(3 * kMap.y(), kMap.x(), Eigen::Vector2f(5, 5));
  Eigen::Quaterniond q;
  // getFlowMapNew never fails on an empty stabiliser; the single-IMU request does.
  EXPECT_EQ(sys.getEquirectangleFlowMapMultiIMU({1, 1, 1}, ModeVector(3, vlm::kSweepVertical), map, q), 0);
  MultiStillvaneSystem single;
  ASSERT_EQ(single.init(Lenses({0, 0}), kMap, kMap, kSource, empty, true), 0);
  FlowMap two = FlowMap::Constant(2 * kMap.y(), kMap.x(), Eigen::Vector2f(5, 5));
  // The batch query fails before the pixel loop starts, so lens 0 ends the request and neither
  // lens's rows change.
  EXPECT_EQ(single.getEquirectangleFlowMap({1, 1}, ModeVector(2, vlm::kSweepVertical), two, q), -1);
  EXPECT_TRUE((two.array() == Eigen::Vector2f(5, 5)).all());
}

// Compares the static map with a direct projection of each pixel's direction. 21 rows make
// latitude steps of 9 degrees, 32 columns longitude steps of 11.25 degrees.
TEST(MultiStillvaneSystem, StaticDewarpMap) {
  VelmoraLens::CameraParamsVec lenses = Lenses({0});
  lenses(0).rotation.setIdentity();
  const int rows = 21, cols = 32;
  FlowMap map = FlowMap::Constant(rows, cols, Eigen::Vector2f(5, 5));
  MultiStillvaneSystem::createStaticDewarpMap(lenses, {0, 0}, kSource, Eigen::Quaterniond::Identity(),
                                              map, false);
  const auto projection = Projection(lenses(0), kSource);
  const Eigen::Vector2d centre = projection->getCenter();
  // The cosine of the latitude is zero up to rounding in row 0, so the direction is (0, 0, 1) for
  // every column. Positions are divided by 1000 - 1 = 999.
  for (int j = 0; j < cols; ++j) {
    // Row 0 looks along the lens axis.
    EXPECT_NEAR(map(0, j).x(), centre.x() / 999, 1e-6);
    EXPECT_NEAR(map(0, j).y(), centre.y() / 999, 1e-6);
  }
  // Every pixel: longitude pi - j * 2 pi / W, the failures stored as (-1, -1) scaled.
  const Eigen::Quaterniond rotation(0, 0, -1, 0);
  MultiStillvaneSystem::createStaticDewarpMap(lenses, {0, 0}, kSource, rotation, map, false);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double theta = M_PI / 2 - i * M_PI / (rows - 1), phi = M_PI - j * 2 * M_PI / cols;
      const Eigen::Vector3d v(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
                              std::sin(theta));
      Eigen::Vector2d pos;
      // Failed directions are compared too: their (-1, -1) is scaled like any position, to about
      // -0.001, unlike the unscaled marker of StillvaneRender2.
      projection->project(rotation * v, pos);
      EXPECT_NEAR(map(i, j).x(), pos.x() / 999, 1e-6);
      EXPECT_NEAR(map(i, j).y(), pos.y() / 999, 1e-6);
    }
  }
  // Fewer than two rows per lens: nothing written. A lens without a projection is skipped.
  FlowMap thin = FlowMap::Constant(3, cols, Eigen::Vector2f(5, 5));
  MultiStillvaneSystem::createStaticDewarpMap(Lenses({0, 0}), {0, 0}, kSource, rotation, thin, false);
  EXPECT_TRUE((thin.array() == Eigen::Vector2f(5, 5)).all());
  FlowMap mixed = FlowMap::Constant(2 * rows, cols, Eigen::Vector2f(5, 5));
  MultiStillvaneSystem::createStaticDewarpMap(Lenses({1, 0}), {0, 0}, kSource, rotation, mixed, false);
  EXPECT_TRUE((mixed.topRows(rows).array() == Eigen::Vector2f(5, 5)).all());
  EXPECT_FALSE((mixed.bottomRows(rows).array() == Eigen::Vector2f(5, 5)).all());
  FlowMap untouched = FlowMap::Constant(rows, cols, Eigen::Vector2f(5, 5));
  MultiStillvaneSystem::createStaticDewarpMap(std::string("bad"), {0, 0}, kSource, rotation, untouched, false);
  EXPECT_TRUE((untouched.array() == Eigen::Vector2f(5, 5)).all());
}

// The second attitude is the first times a fixed C on the right, which alignment has to remove. q0
// does not in general commute with C, and its axis moves with time, so an offset taken on the
// wrong side would vary from sample to sample.
TEST(AlignAttitudeToWn, TwoStabilisersAConstantRotationApart) {
  const Eigen::Quaterniond C = Turn(Eigen::Vector3d(0.3, -1, 0.2), 0.25);
  const Orientation q0 = [](double t) {
    return Turn(Eigen::Vector3d(std::sin(t), 1, 0.5), 0.4 * t + 0.1);
  };
  auto first = Stabiliser(q0, 0, 2, 0.004);
  auto second = Stabiliser([&](double t) { return q0(t) * C; }, 0, 2, 0.004);
  StabilizerVector stabs{first, second};
  const vlm::QuaternionVector identities(2, Eigen::Quaterniond::Identity());
  MultiStillvaneSystem::AlignAttitudeToWn(stabs, identities);
  const auto& a = *first->GetAllRotations();
  const auto& b = *second->GetAllRotations();
  ASSERT_EQ(a.size(), b.size());
  double worst = 0;
  for (uint64_t l = 0; l < a.size(); ++l) worst = std::max(worst, a[l].angularDistance(b[l]));
  EXPECT_LT(worst, 1e-9);
  // The first stabiliser is the reference and stays as it was.
  EXPECT_TRUE(SameRotation(a[10], q0((*first->GetAllTimestamps())[10])));
}

TEST(AlignAttitudeToWn, NothingChangesWithoutACommonGrid) {
  const Orientation q0 = [](double t) { return Turn(Eigen::Vector3d(0, 0, 1), t); };
  struct Case {
    const char* name;
    // The second stabiliser's time range, against 0 to 2 s for the first: 1.97 to 3 shares only
    // 0.03 s with it. With one stabiliser these are not used.
    double start2, end2;
    size_t stabilisers, imus;
  } cases[] = {
      {"one stabiliser", 0, 2, 1, 1},
      {"disjoint ranges", 3, 4, 2, 2},
      {"overlap below one grid step", 1.97, 3, 2, 2},
      {"fewer IMU rotations", 0, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StabilizerVector stabs{Stabiliser(q0, 0, 2, 0.01)};
    if (c.stabilisers > 1) {
      stabs.push_back(Stabiliser([](double t) { return Turn(Eigen::Vector3d(1, 0, 0), t); },
                                 c.start2, c.end2, 0.01));
    }
    // Alignment works in place, so copies are taken first. The coefficients must match exactly
    // afterwards: even a switch from q to -q counts as a change.
    std::vector<vlm::QuaternionVector> before;
    for (const auto& s : stabs) {
      const auto& r = *s->GetAllRotations();
      vlm::QuaternionVector copy;
      for (uint64_t l = 0; l < r.size(); ++l) copy.push_back(r[l]);
      before.push_back(copy);
    }
    MultiStillvaneSystem::AlignAttitudeToWn(
        stabs, vlm::QuaternionVector(c.imus, Eigen::Quaterniond::Identity()));
    for (size_t k = 0; k < stabs.size(); ++k) {
      const auto& r = *stabs[k]->GetAllRotations();
      for (uint64_t l = 0; l < r.size(); ++l) ASSERT_EQ(r[l].coeffs(), before[k][l].coeffs());
    }
  }
}

// The first stabiliser never turns, so a raw delta is just the conjugate of the second's
// orientation. Two times have no interior sample, so both must come back raw; of five, only the
// middle three may be smoothed.
TEST(GetSmoothDeltaQuat, ShortRowsAndEndpointsAreNotSmoothed) {
  const Orientation wobble = [](double t) { return Turn(Eigen::Vector3d(1, 0, 0), 0.2 * std::sin(9 * t)); };
  StabilizerVector stabs{Stabiliser([](double) { return Eigen::Quaterniond::Identity(); }),
                         Stabiliser(wobble)};
  const vlm::QuaternionVector imus(2, Eigen::Quaterniond::Identity());
  for (const TimeVector& times : {TimeVector{0.3, 0.9}, TimeVector{0.1, 0.5, 0.8, 1.2, 1.5}}) {
    std::vector<vlm::QuaternionVector> deltas;
    MultiStillvaneSystem::GetSmoothDeltaQuat(stabs, times, imus, deltas);
    ASSERT_EQ(deltas.size(), 1u);
    ASSERT_EQ(deltas[0].size(), times.size());
    EXPECT_TRUE(SameRotation(deltas[0].front(), wobble(times.front()).conjugate(), 1e-9));
    EXPECT_TRUE(SameRotation(deltas[0].back(), wobble(times.back()).conjugate(), 1e-9));
    if (times.size() == 2) continue;
    // Interior samples are smoothed but never more than about a degree from the raw delta.
    for (size_t l = 1; l + 1 < times.size(); ++l) {
      // At 0.1, 0.5 and 0.8 s the wobble is about 9, -11 and 9 degrees, so plainly averaging
      // neighbours would stray far past 2.1 degrees; the limit holds only if the smoothing is
      // bounded.
      EXPECT_LT(deltas[0][l].angularDistance(wobble(times[l]).conjugate()), 2.1 * M_PI / 180);
    }
  }
}

}  // namespace
