// The ceiling and floor distance search: candidate orders under a scripted loss, its guards,
// and a synthetic room whose ceiling and floor it must find.
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "top_btm_fixer_rig.h"

namespace {

using tbf_test::Rig;
using vlm::TopBtmFixer;
using vlm::TopBtmFixerTestPeer;

enum Kind { kTop = 0, kBottom = 1, kLens = 2 };

struct Call {
  int kind, lens;
  float candidate;
};

// A fixer on a six-lens ring whose losses come from a script; every call is recorded.
class ScriptedSearch : public ::testing::Test {
 protected:
  void build(float ringRadius) {
    rig = tbf_test::makeRig(6, 300, ringRadius);
    tbf_test::configure(fixer, rig);
    frames.assign(6, cv::Mat(300, 300, CV_8U, cv::Scalar(90)));
  }
  void script(std::function<float(int, int, float)> loss) {
    TopBtmFixerTestPeer::scriptLoss(fixer, [this, loss](int kind, int lens, float c) {
      calls.push_back({kind, lens, c});
      return loss(kind, lens, c);
    });
  }
  std::vector<float> candidates(int kind) const {
    std::vector<float> out;
    for (const Call& c : calls) {
      if (c.kind == kind) out.push_back(c.candidate);
    }
    return out;
  }
  void SetUp() override { build(0.1f); }

  Rig rig;
  TopBtmFixer fixer;
  std::vector<cv::Mat> frames;
  std::vector<Call> calls;
};

TEST_F(ScriptedSearch, CoarseScansTryThirteenCeilingsAndTenFloors) {
  // A loss that falls with the distance makes every coarse candidate an improvement.
  script([](int, int, float c) { return c; });
  fixer.setImage(frames, 1);
  const double r0 = 0.1;
  const std::vector<float> ceilings = candidates(kTop), floors = candidates(kBottom);
  const double wantCeiling[] = {100302, 124.8, 62.5, 41.6, 31.2, 25.0, 20.8,
                                17.8,   15.6,  13.9, 12.5, 11.3, 10.4};
  const double wantFloor[] = {100302, 99.9, 50.0, 33.3, 25.0, 20.0, 16.6, 14.3, 12.5, 11.1};
  ASSERT_GT(ceilings.size(), 13u);
  ASSERT_GT(floors.size(), 10u);
  for (int k = 0; k < 13; ++k) {
    EXPECT_NEAR(ceilings[k] / r0, wantCeiling[k], wantCeiling[k] * 0.004) << k;
  }
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(floors[k] / r0, wantFloor[k], wantFloor[k] * 0.004) << k;
  }
  // The fine searches start at the last coarse candidates.
  EXPECT_FLOAT_EQ(ceilings[13], ceilings[12]);
  EXPECT_FLOAT_EQ(floors[10], floors[9]);
  ASSERT_EQ(fixer.ceilingDistances.size(), 6u);
  ASSERT_EQ(fixer.floorDistances.size(), 6u);
  EXPECT_LT(fixer.floorDistances[0], floors[9]);
}

TEST_F(ScriptedSearch, CoarseScanStopsAfterTenCandidatesWithoutGain) {
  script([](int, int, float) { return 0.5f; });
  fixer.setImage(frames, 1);
  // One improvement, ten without. The fine search around the first candidate, about
  // 10030 here, finds every step outside 0 .. 10000 and applies none.
  const std::vector<float> ceilings = candidates(kTop);
  ASSERT_EQ(ceilings.size(), 11u);
  EXPECT_NEAR(ceilings[0] / 0.1, 100302, 400);
  EXPECT_NEAR(ceilings[10] / 0.1, 12.5, 0.1);
  EXPECT_EQ(fixer.ceilingDistances[0], ceilings[0]);
}

TEST_F(ScriptedSearch, RangedCeilingSearchOrder) {
  fixer.topBandRows = 60;
  script([](int, int, float) { return 0.5f; });
  const float best = fixer.searchToCeilingAround(frames, 1, 1.0f, 0.3f);
  EXPECT_EQ(best, 1.0f);
  const std::vector<float> want = {1.0f, 1.0f, 1.06f, 0.94f, 1.12f, 0.88f,
                                   1.18f, 0.82f, 1.24f, 0.76f, 1.3f};
  const std::vector<float> got = candidates(kTop);
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << k;
}

TEST_F(ScriptedSearch, AngleStepsFollowTheBetterDirection) {
  fixer.topBandRows = 60;
  // Lower is better: the upward direction gives up after five tries, the downward one runs to
  // its fourteenth step.
  script([](int, int, float c) { return c; });
  const float centre = 1.5f;
  const float best = fixer.searchToCeilingAround(frames, 1, centre, 0);
  const float theta0 = std::atan2(centre, 0.1f);
  auto at = [&](double steps) {
    return static_cast<float>(static_cast<double>(std::tan(static_cast<float>(steps * 0.001 + theta0))) * 0.1);
  };
  EXPECT_FLOAT_EQ(best, at(-14));
  const std::vector<float> got = candidates(kTop);
  ASSERT_EQ(got.size(), 6u + 15u);
  EXPECT_FLOAT_EQ(got[0], at(0));
  EXPECT_FLOAT_EQ(got[1], at(0));
  EXPECT_FLOAT_EQ(got[2], at(1));
  EXPECT_FLOAT_EQ(got[3], at(-1));
  EXPECT_FLOAT_EQ(got.back(), at(-14));
}

TEST_F(ScriptedSearch, CandidatesPastTheLimitEndTheirDirection) {
  fixer.topBandRows = 60;
  script([](int, int, float) { return 0.5f; });
  fixer.searchToCeilingAround(frames, 1, 9000, 0);
  const std::vector<float> got = candidates(kTop);
  // The centre twice, then four steps down; no step up lies below 10000.
  ASSERT_EQ(got.size(), 6u);
  for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k], got[0]) << k;
  for (float c : got) EXPECT_GE(c, 0);
}

TEST_F(ScriptedSearch, FloorSearchAndItsMaskAngle) {
  fixer.btmBandStart = 340;
  fixer.sphereHeight = 400;
  struct Case {
    float loss;
    float maskAngle;
  };
  const Case cases[] = {{0.001f, 5}, {0.5f, 20}, {0.001f, 20}};
  for (const Case& c : cases) {
    calls.clear();
    script([&](int, int, float) { return c.loss; });
    const float best = fixer.searchToFloorAround(frames, 1, 2.0f, 0.3f);
    EXPECT_EQ(best, 2.0f);
    EXPECT_EQ(fixer.btmMaskAngle, c.maskAngle);
    const std::vector<float> want = {2.0f, 2.0f, 2.15f, 1.85f, 2.3f};
    const std::vector<float> got = candidates(kBottom);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << k;
  }
}

TEST_F(ScriptedSearch, PerLensRefinementWorstLensFirst) {
  // Coarse and fine searches settle near 10 r0; each lens keeps a loss of its own.
  script([](int kind, int lens, float c) {
    static const float perLens[] = {0.1f, 0.5f, 0.3f, 0.5f, 0.2f, 0.4f};
    return kind == kLens ? perLens[lens] : c;
  });
  testing::internal::CaptureStdout();
  fixer.setImage(frames, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream lines(out);
  std::string line;
  std::vector<int> order;
  int tries = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("lens #", 0) == 0) {
      order.push_back(std::stoi(line.substr(6)));
      EXPECT_NE(line.find("Loss\t"), std::string::npos) << line;
    } else if (line.rfind("To ceiling: ", 0) == 0) {
      EXPECT_NE(line.find(" Loss: "), std::string::npos) << line;
      ++tries;
    }
  }
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 2, 4, 0}));
  // No try improves: four each way per lens.
  EXPECT_EQ(tries, 6 * 8);
  for (float c : fixer.ceilingDistances) EXPECT_EQ(c, fixer.ceilingDistances[0]);
}

TEST_F(ScriptedSearch, FarCeilingSkipsThePerLensRefinement) {
  build(0.5f);
  // Closer candidates only get worse: the first, about 100302 r0, stays the best.
  script([](int kind, int, float c) { return kind == kTop ? -c : 0.5f; });
  testing::internal::CaptureStdout();
  fixer.setImage(frames, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("lens #"), std::string::npos);
  ASSERT_EQ(fixer.ceilingDistances.size(), 6u);
  EXPECT_GE(fixer.ceilingDistances[0], 30000);
}

TEST_F(ScriptedSearch, SetImageNeedsOneCameraPointPerLens) {
  const cv::Mat before = rig.stacked.clone();
  std::vector<cv::Vec3f> fewer(rig.points.begin(), rig.points.end() - 1);
  fixer.setCameraPoint(fewer);
  script([](int, int, float) { return 0.5f; });
  fixer.setImage(frames, 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fixer.ceilingDistances.empty());
  EXPECT_EQ(cv::norm(rig.stacked, before, cv::NORM_INF), 0);
}

TEST_F(ScriptedSearch, UpdateHeightBeforeTheFirstSearchChangesNothing) {
  const cv::Mat before = rig.stacked.clone();
  script([](int, int, float) { return 0.5f; });
  fixer.updateHeight(frames, 1, true, true);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(cv::norm(rig.stacked, before, cv::NORM_INF), 0);
}

TEST_F(ScriptedSearch, UpdateHeightSearchesAroundTheCurrentDistances) {
  script([](int, int, float) { return 0.5f; });
  fixer.setImage(frames, 1);
  fixer.ceilingDistances = {1.0f, 1.2f, 1.1f, 0.9f, 1.0f, 0.8f};
  fixer.floorDistances.assign(6, 2.0f);
  struct Case {
    bool ceiling, floor;
    size_t topCalls, btmCalls;
  };
  const Case cases[] = {{true, false, 11, 0}, {false, true, 0, 5}, {false, false, 0, 0}};
  for (const Case& c : cases) {
    calls.clear();
    fixer.updateHeight(frames, 1, c.ceiling, c.floor);
    EXPECT_EQ(candidates(kTop).size(), c.topCalls);
    EXPECT_EQ(candidates(kBottom).size(), c.btmCalls);
  }
  // The ceiling search started at the mean and left one common value.
  for (float d : fixer.ceilingDistances) EXPECT_NEAR(d, 1.0f, 1e-6);
  for (float d : fixer.floorDistances) EXPECT_EQ(d, 2.0f);
}

TEST_F(ScriptedSearch, SearchWritesIntoTheOwnersMap) {
  const cv::Mat before = rig.stacked.clone();
  script([](int, int, float c) { return c; });
  fixer.setImage(frames, 1);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(fixer.fisheye2SphereMaps[k].data, rig.maps[k].data);
  EXPECT_GT(cv::norm(rig.stacked, before, cv::NORM_INF), 1e-3);
  EXPECT_FALSE(fixer.hasTopHole);
  fixer.reset();
  EXPECT_EQ(cv::norm(rig.stacked, before, cv::NORM_INF), 0);
}

// A room: textured ceiling 11 r0 above and floor 13 r0 below the rig centre, drawn from each
// lens's own position.
class SyntheticRoom : public ::testing::Test {
 protected:
  static constexpr float kRing = 0.1f, kCeiling = 1.1f, kFloor = 1.3f;
  // The rig is made once; each fixer gets a copy of its own, since the search writes its maps.
  static const Rig& baseRig() {
    static const Rig rig = tbf_test::makeRig(6, 800, kRing);
    return rig;
  }
  static Rig freshRig() {
    const Rig& base = baseRig();
    Rig copy = base;
    copy.sphere = base.sphere.clone();
    copy.stacked = base.stacked.clone();
    copy.maps.clear();
    for (const cv::Rect& roi : copy.rois) copy.maps.push_back(copy.stacked(roi));
    for (cv::Mat& r : copy.rotations) r = r.clone();
    return copy;
  }
  // Two table entries per frame pixel each way (the default's three cost over twice as much):
  // the textures' finest cells still span several pixels, so the search sees the same room.
  static const std::vector<cv::Mat>& frames() {
    static const std::vector<cv::Mat> f = tbf_test::renderScene(baseRig(), kCeiling, kFloor, 1,
                                                                2024, 2);
    return f;
  }
};

struct CapLosses {
  float top, bottom;
};

// Seam losses of both caps for the fixer's current maps, in the loss discs of the true planes.
CapLosses capLosses(TopBtmFixer& f, const std::vector<cv::Mat>& frames, float ring,
                    float ceiling, float floor) {
  f.sphereMap2TopMap();
  f.sphereMap2BtmMap();
  const float far = 9 * ring;
  f.getValidLossMask(f.topLossMask, f.topLossRadius, ceiling, far, ring);
  f.getValidLossMask(f.btmLossMask, f.btmLossRadius, floor, far, ring);
  return {f.computeTopLoss(frames, 1), f.computeBtmLoss(frames, 1)};
}

TEST_F(SyntheticRoom, FindsCeilingAndFloorAndLowersTheCapLoss) {
  Rig plainRig = freshRig();
  TopBtmFixer plain;
  tbf_test::configure(plain, plainRig);
  const CapLosses before = capLosses(plain, frames(), kRing, kCeiling, kFloor);

  Rig rig = freshRig();
  TopBtmFixer fixer;
  tbf_test::configure(fixer, rig);
  testing::internal::CaptureStdout();
  fixer.setImage(frames(), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(fixer.ceilingDistances.size(), 6u);
  ASSERT_EQ(fixer.floorDistances.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(fixer.ceilingDistances[k], kCeiling, 0.1 * kCeiling) << k;
    EXPECT_NEAR(fixer.floorDistances[k], kFloor, 0.1 * kFloor) << k;
  }
  EXPECT_FALSE(fixer.hasTopHole);
  const CapLosses after = capLosses(fixer, frames(), kRing, kCeiling, kFloor);
  EXPECT_LT(after.top, before.top);
  EXPECT_LT(after.bottom, before.bottom);
  std::cout << "ceiling " << fixer.ceilingDistances[0] << " floor " << fixer.floorDistances[0]
            << " top loss " << before.top << " -> " << after.top << ", bottom loss "
            << before.bottom << " -> " << after.bottom << std::endl;
}

}  // namespace
