/*
 * Checks the CPU renderer's flow maps against positions worked out directly from a known
 * orientation track. Each rig fills a stabiliser from that track and gives the renderer the same
 * projection object the test uses for its expected values, so a mismatch points to the timing, the
 * rotations or the scaling and not to the lens model. Row times and row orientations are state
 * left by the latest getFlowMap call, so they are queried only after one. The remaining tests
 * cover failure returns, back ends that cannot start, shifted output and a full rolling-shutter
 * round trip.
 */
#include "stillvane/stillvane_render2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stillvane/test/stillvane_fixture.h"

namespace {

using stillvane::FlowMap;
using stillvane::StillvaneRender2;
using namespace stillvane_test;

constexpr int kW = 48, kH = 24;

// The constructor body reads lens and source, which are already initialised by then. With
// normalize set, positions are divided by the source size minus one; without it they stay in
// pixels.
struct Rig {
  VelmoraLens::CameraParams lens;
  Eigen::Vector2i source{1000, 1000};
  std::shared_ptr<vlm::GeometryWrapperBase> projection;
  StillvaneRender2 render;

  Rig(int model, bool normalize, const Orientation& track, bool mirrored = false)
      : lens(Lens(model, mirrored)) {
    projection = Projection(lens, source);
    const auto equirect = vlm::internal::EquirectangleProjection::ForSize(kW, kH);
    render.setPanoMappingFunction(projection, equirect, 3.3, source, Eigen::Vector2i(1, 1),
                                  normalize);
    render.stabilizer = Stabiliser(track);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(render.Init(StillvaneRender2::CPU, kW, kH), 0);
  }
};

// The tolerance is absolute up to a magnitude of 1 and relative beyond it, since float maps lose
// absolute precision far from the image. With tol 1e-5, an expected 0.5 allows 1e-5 and an
// expected 2000 allows 0.02.
bool Near(const Eigen::Vector2f& a, const Eigen::Vector2d& b, double tol) {
  return std::abs(a.x() - b.x()) <= tol * std::max(1.0, std::abs(b.x())) &&
         std::abs(a.y() - b.y()) <= tol * std::max(1.0, std::abs(b.y()));
}

TEST(StillvaneRender2, SweepZeroIsTheDirectProjectionOfEveryModel) {
  const Eigen::Quaterniond R = Turn(Eigen::Vector3d(0.2, 1, -0.3), 0.7);
  const Eigen::Quaterniond qwm = Turn(Eigen::Vector3d(1, 0, 0), -0.4);
  const Eigen::Quaterniond qci = Turn(Eigen::Vector3d(0, 0, 1), 2.0);
  struct Case {
    int model;
    bool mirrored;
  } cases[] = {{0, false}, {0, true}, {2, false}, {3, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << (c.mirrored ? " mirrored" : ""));
    // The orientation is the same at all times, so the expected map needs only one rotation.
    Rig rig(c.model, true, [&](double) { return R; }, c.mirrored);
    FlowMap map(kH, kW);
    ASSERT_EQ(rig.render.getFlowMap(map, qwm, qci, 1.0, 0.0, vlm::kSweepVertical,
                                    Eigen::Vector2d::Zero()),
              0);
    // Applied from right to left: qwm first, then the stabiliser's orientation, then qci. Swapping
    // any two changes the map, as the three axes differ.
    const Eigen::Quaterniond Q = qci * R * qwm;
    int outside = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        Eigen::Vector2d pos;
        const bool ok = rig.projection->project(Q * FlowDirection(x, y, kW, kH), pos);
        // Pixel 999 is the last of 1000, so it maps to 1. A ray the lens does not see is marked
        // (-1, -1), also in normalised maps.
        const Eigen::Vector2d expected =
            ok ? Eigen::Vector2d(pos.x() / 999, pos.y() / 999) : Eigen::Vector2d(-1, -1);
        outside += ok ? 0 : 1;
        Eigen::Vector2d viaFunction;
        EXPECT_EQ(rig.render.panoMappingFunction()(Eigen::Vector2d(x, y), Q, viaFunction), ok);
        EXPECT_TRUE(Near(map(y, x), expected, 1e-5))
            << x << "," << y << ": " << map(y, x).transpose() << " vs " << expected.transpose();
      }
    }
    // This makes sure the -1 branch was really exercised. The pinhole model is exempt because it
    // also maps rays behind the lens.
    if (c.model != 2) {
      EXPECT_GT(outside, 0);  // the fisheyes see half the sphere
    }
  }
}

TEST(StillvaneRender2, RowTimesAndTheirOrientations) {
  const double rate = 0.8;
  Rig rig(0, false, [&](double t) { return Turn(Eigen::Vector3d::UnitZ(), rate * t); });
  FlowMap map(kH, kW);
  ASSERT_EQ(rig.render.getFlowMap(map, Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity(),
                                  1.0, 0.024, vlm::kSweepVertical, Eigen::Vector2d::Zero()),
            0);
  const auto& times = rig.render.rowTimes();
  ASSERT_EQ(times.size(), 51u);
  // The sweep is centred on the frame time: 1.0 - 0.024 / 2 = 0.988 for the first sample, then
  // steps of 2 percent. The comparison is exact, so k * 0.02 has to be multiplied out first; for k
  // = 35 that product is 0.7000000000000001, as the next check spells out.
  for (int k = 0; k < 50; ++k) EXPECT_EQ(times[k], 0.988 + (k * 0.02) * 0.024);
  EXPECT_EQ(times[35], 0.988 + 0.7000000000000001 * 0.024);
  EXPECT_EQ(times[50], 0.988 + 0.024);

  // Reciprocal of the source size, which turns a pixel position into a fraction of the sweep.
  const Eigen::Vector2d inv(1.0 / 1000, 1.0 / 1000);
  auto angle = [&](const Eigen::Vector2d& pos, vlm::SweepMode mode) {
    const Eigen::Quaterniond q = rig.render.rowQuaternion(pos, mode, inv);
    // The track turns about z by rate * t, so z and w are the sine and cosine of half that angle,
    // and dividing the full angle by the rate gives back the time. This holds because qwm and qci
    // were identities in the call above.
    return 2 * std::atan2(q.z(), q.w()) / rate;  // the time of the orientation
  };
  // The sweep mode picks the coordinate: 700 / 1000 = 0.7 of a horizontal sweep is sample 0.7 * 50
  // = 35. Fractions outside 0 to 1 are clamped to the end samples. Neighbouring samples are
  // 0.00048 s apart, so the 1e-9 tolerance catches an error of one sample.
  struct Case {
    Eigen::Vector2d pos;
    vlm::SweepMode mode;
    int sample;
  } cases[] = {
      {{0, 500}, vlm::kSweepVertical, 25},   // row 500 of 1000
      {{700, 500}, vlm::kSweepHorizontal, 35},
      {{0, -3}, vlm::kSweepVertical, 0},     // negative fraction
      {{0, 1000}, vlm::kSweepVertical, 50},  // a fraction of 1
      {{0, 5000}, vlm::kSweepVertical, 50},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(angle(c.pos, c.mode), times[c.sample], 1e-9) << c.pos.transpose();
  }
  // Any non-zero mode sweeps vertically.
  EXPECT_NEAR(angle({0, 500}, static_cast<vlm::SweepMode>(7)), times[25], 1e-9);
  // Sweep time 0: every instant is the frame time.
  ASSERT_EQ(rig.render.getFlowMap(map, Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity(),
                                  1.5, 0.0, vlm::kSweepVertical, Eigen::Vector2d::Zero()),
            0);
  for (double t : rig.render.rowTimes()) EXPECT_EQ(t, 1.5);
}

TEST(StillvaneRender2, MissingStabiliserOrSamplesAndBackEnds) {
  Rig rig(3, true, [](double) { return Eigen::Quaterniond::Identity(); });
  // The fill of 7 shows whether a failed call has written anything.
  FlowMap map = FlowMap::Constant(kH, kW, Eigen::Vector2f(7, 7));
  const auto q = Eigen::Quaterniond::Identity();
  const Eigen::Vector2d zero = Eigen::Vector2d::Zero();
  rig.render.stabilizer = stillvane_test::EmptyStabiliser();
  EXPECT_EQ(rig.render.getFlowMap(map, q, q, 1.0, 0.02, vlm::kSweepVertical, zero), -1);
  rig.render.stabilizer.reset();
  EXPECT_EQ(rig.render.getFlowMap(map, q, q, 1.0, 0.02, vlm::kSweepVertical, zero), -1);
  EXPECT_EQ(rig.render.getFlowMapNew(map, q, q, 1.0, 0.02, vlm::kSweepVertical, zero), -1);
  // This must come before the getFlowMapNew call below, which succeeds and may therefore write the
  // map.
  EXPECT_TRUE((map.array() == Eigen::Vector2f(7, 7)).all());
  // The smoothed queries never fail: an empty stabiliser gives identities.
  rig.render.stabilizer = stillvane_test::EmptyStabiliser();
  EXPECT_EQ(rig.render.getFlowMapNew(map, q, q, 1.0, 0.02, vlm::kSweepVertical, zero), 0);

  // A back end that fails to start must leave the renderer on the CPU, where Wait has nothing
  // pending and returns 0.
  EXPECT_EQ(rig.render.Init(StillvaneRender2::VULKAN, kW, kH), -1);
  EXPECT_EQ(rig.render.computeType(), StillvaneRender2::CPU);
  EXPECT_EQ(rig.render.Wait(), 0);
  // Without a Metal device the Metal back end cannot start and the CPU stays.
  EXPECT_EQ(rig.render.Init(StillvaneRender2::METAL, kW, kH), -1);
  EXPECT_EQ(rig.render.computeType(), StillvaneRender2::CPU);
}

TEST(StillvaneRender2, ShiftAndMapWithPaddedRows) {
  const Eigen::Quaterniond R = Turn(Eigen::Vector3d(1, 1, 0), 0.3);
  // With a constant orientation, a shifted position cannot pick a different row orientation, so
  // the two maps may differ only by the shift.
  Rig rig(3, false, [&](double) { return R; });
  const auto q = Eigen::Quaterniond::Identity();
  FlowMap plain(kH, kW);
  ASSERT_EQ(rig.render.getFlowMap(plain, q, q, 1.0, 0.02, vlm::kSweepVertical, Eigen::Vector2d::Zero()), 0);
  // The rows of a larger map, shifted.
  FlowMap big = FlowMap::Constant(kH, kW + 5, Eigen::Vector2f(9, 9));
  ASSERT_EQ(rig.render.getFlowMap(big.leftCols(kW), q, q, 1.0, 0.02, vlm::kSweepVertical,
                                  Eigen::Vector2d(10, -20)),
            0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The outside mark is not a position and must not be shifted; otherwise (-1, -1) would
      // become (9, -21) and look like a real one.
      if (plain(y, x).x() == -1) {
        EXPECT_EQ(big(y, x), Eigen::Vector2f(-1, -1));
      } else {
        EXPECT_NEAR(big(y, x).x(), plain(y, x).x() + 10, 1e-3);
        EXPECT_NEAR(big(y, x).y(), plain(y, x).y() - 20, 1e-3);
      }
    }
    // The five columns beyond the map belong to the larger one and must keep their fill.
    for (int x = kW; x < kW + 5; ++x) EXPECT_EQ(big(y, x), Eigen::Vector2f(9, 9));
  }
}

// A camera turning at a constant rate about the lens axis during a vertical readout: each
// position in the map is where its direction was imaged when that row was read.
TEST(StillvaneRender2, RollingShutterMapUndoesThePerRowTurn) {
  const double rate = 3.0;  // rad/s about the lens axis
  const double sweep = 0.03;
  const Orientation track = [&](double t) { return Turn(Eigen::Vector3d::UnitZ(), rate * t); };
  Rig rig(0, false, track);
  const auto id = Eigen::Quaterniond::Identity();
  // The inverse of the orientation at mid-frame, so a row read at exactly 1.0 s gets no turn and
  // rows above and below it get opposite ones.
  const Eigen::Quaterniond qwm = track(1.0).conjugate();
  FlowMap rolling(kH, kW), still(kH, kW);
  ASSERT_EQ(rig.render.getFlowMap(rolling, qwm, id, 1.0, sweep, vlm::kSweepVertical, Eigen::Vector2d::Zero()), 0);
  const Eigen::Vector2d inv(1.0 / 1000, 1.0 / 1000);
  double worstResidual = 0, largestCorrection = 0;
  int checked = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Eigen::Vector2d pos = rolling(y, x).cast<double>();
      // Rows outside the image take the first or last orientation.
      if (pos.x() == -1 || pos.y() < 0 || pos.y() > 999) continue;
      // The row read at pos saw the world turned by the orientation of its readout time.
      const double rowTime = 1.0 - sweep / 2 + sweep * pos.y() / 1000;
      // For a position in row 250 the readout time is 1.0 - 0.015 + 0.0075 = 0.9925 s, and the
      // remaining turn is 3 * -0.0075 = -0.0225 rad. Projecting with that turn has to land on the
      // same position again.
      const Eigen::Quaterniond turn = track(rowTime) * qwm;
      Eigen::Vector2d seen;
      if (!rig.projection->project(turn * FlowDirection(x, y, kW, kH), seen)) continue;
      worstResidual = std::max(worstResidual, (seen - pos).norm());
      Eigen::Vector2d centre;
      // Where the ray would land with the mid-frame orientation alone, so the distance to pos is
      // the size of the row correction.
      rig.projection->project(FlowDirection(x, y, kW, kH), centre);
      largestCorrection = std::max(largestCorrection, (centre - pos).norm());
      ++checked;
    }
  }
  // At least a third of the 1152 pixels must pass the filters, or the two bounds below would prove
  // little.
  EXPECT_GT(checked, kW * kH / 3);
  EXPECT_LT(worstResidual, 0.05);    // pixels
  // The largest turn is 3 * 0.015 = 0.045 rad, which moves a point some 496 pixels from the centre
  // by about 22 pixels, well above this bound.
  EXPECT_GT(largestCorrection, 5.0);  // the turn is visible at the top and bottom rows
  // Sweep 0 at the same time: the mean orientation is taken out everywhere.
  ASSERT_EQ(rig.render.getFlowMap(still, qwm, id, 1.0, 0.0, vlm::kSweepVertical, Eigen::Vector2d::Zero()), 0);
  Eigen::Vector2d c;
  rig.projection->project(FlowDirection(7, kH / 2, kW, kH), c);
  // Without this check an outside mark would be compared as if it were a position.
  ASSERT_NE(still(kH / 2, 7).x(), -1);
  EXPECT_LT((still(kH / 2, 7).cast<double>() - c).norm(), 1e-3);
}

}  // namespace
