// The renderer's row loop and the alignment's parallel passes, run again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "stillvane/multi_stillvane_system.h"
#include "stillvane/test/stillvane_fixture.h"

namespace {

using namespace stillvane_test;

// The map is rendered twice through one system and the runs must match bit for bit, so no pixel
// may depend on how the rows were shared among workers.
TEST(StillvaneThreads, RowsAndAlignmentOnWorkers) {
  const Orientation track = [](double t) { return Turn(Eigen::Vector3d(1, 2, 0), 0.5 * t); };
  auto stab = Stabiliser(track, 0, 1, 0.004);
  VelmoraLens::CameraParamsVec lenses(1);
  lenses(0) = Lens(3);
  stillvane::MultiStillvaneSystem sys;
  const Eigen::Vector2i mapSize(32, 16), source(1000, 1000);
  ASSERT_EQ(sys.init(lenses, mapSize, mapSize, source, stab, true), 0);
  // Eigen takes rows before columns, so a mapSize of (32, 16) needs a 16 x 32 map.
  stillvane::FlowMap first, map(16, 32);
  for (int run = 0; run < 2; ++run) {
    Eigen::Quaterniond q;
    ASSERT_EQ(sys.getEquirectangleFlowMap({0.5}, {vlm::kSweepVertical}, map, q), 0);
    if (run == 0) first = map;
  }
  EXPECT_TRUE((first.array() == map.array()).all());

  // The second track differs from the first by a fixed 0.2 rad turn, which the alignment has to
  // remove.
  auto second = Stabiliser([&](double t) { return track(t) * Turn(Eigen::Vector3d::UnitX(), 0.2); },
                           0, 1, 0.004);
  stillvane::StabilizerVector stabs{stab, second};
  stillvane::MultiStillvaneSystem::AlignAttitudeToWn(
      stabs, vlm::QuaternionVector(2, Eigen::Quaterniond::Identity()));
  // Sample 100 lies at 100 * 0.004 = 0.4 s in both caches.
  EXPECT_LT((*stab->GetAllRotations())[100].angularDistance((*second->GetAllRotations())[100]), 1e-9);
}

}  // namespace
