// The Metal back end on the CPU Metal device: the same maps as the CPU renderer, and the
// failures of a submission.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "platform/metal/cpu_device.h"
#include "stillvane/multi_stillvane_system.h"
#include "stillvane/stillvane_map_metal.h"
#include "stillvane/test/stillvane_fixture.h"

namespace {

using stillvane::FlowMap;
using stillvane::ModeVector;
using stillvane::MultiStillvaneSystem;
using stillvane::StabilizerVector;
using stillvane::StillvaneRender2;
using namespace stillvane_test;

// The CPU devices are installed before each test and removed after it, so a test outside this
// fixture that expects no Metal device still finds none when run in the same process.
class StillvaneMetal : public ::testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
  void TearDown() override { MTLRemoveCPUDevices(); }
};

// A back-to-back pair: the second lens is mirrored and turned by pi about y, which sends z to -z
// and x to -x.
VelmoraLens::CameraParamsVec TwoLenses(int model0, int model1) {
  VelmoraLens::CameraParamsVec v(2);
  v(0) = Lens(model0);
  v(1) = Lens(model1, true);
  v(1).rotation = Turn(Eigen::Vector3d(0, 1, 0), M_PI).toRotationMatrix();
  return v;
}

// Over the positions near the image (a pinhole lens also maps the rays behind it, far off).
double WorstDifference(const FlowMap& a, const FlowMap& b) {
  double worst = 0;
  for (Eigen::Index y = 0; y < a.rows(); ++y) {
    for (Eigen::Index x = 0; x < a.cols(); ++x) {
      // Only a decides what is skipped, so the reference map goes first, and b must be at least as
      // large. Pixels marked -1 stay in the comparison: if one map has -1 where the other has 0.4,
      // the difference is 1.4 and the test fails.
      if (a(y, x).cwiseAbs().maxCoeff() > 3) continue;
      worst = std::max(worst, static_cast<double>((a(y, x) - b(y, x)).cwiseAbs().maxCoeff()));
    }
  }
  return worst;
}

TEST_F(StillvaneMetal, MapsEqualTheCpuMaps) {
  EXPECT_TRUE(MultiStillvaneSystem::IsComputeTypeSupport(StillvaneRender2::METAL));
  // The track turns about two axes at different rates, so the row orientations differ when the
  // sweep time is not zero.
  const Orientation track = [](double t) {
    return Turn(Eigen::Vector3d(0.3, 1, 0.2), 0.1 + 0.6 * t) * Turn(Eigen::Vector3d::UnitZ(), 2 * t);
  };
  auto stab = Stabiliser(track);
  const Eigen::Vector2i mapSize(64, 32), source(1000, 1000);
  // The cases cover a sweep of 0, where all rows share one instant, both sweep directions, and
  // pairs with equal and with different camera models.
  struct Case {
    int model0, model1;
    double sweep;
    vlm::SweepMode mode;
  } cases[] = {{0, 3, 0.0, vlm::kSweepVertical}, {0, 3, 0.024, vlm::kSweepVertical},
               {3, 2, 0.03, vlm::kSweepHorizontal}, {0, 0, 0.03, vlm::kSweepVertical}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model0 << "/" << c.model1 << " sweep " << c.sweep);
    FlowMap maps[2];
    // The back end's value also indexes maps, so CPU and METAL have to be 0 and 1 in some order.
    for (int backend : {StillvaneRender2::CPU, StillvaneRender2::METAL}) {
      MultiStillvaneSystem sys;
      sys.computeType_ = backend;
      ASSERT_EQ(sys.init(TwoLenses(c.model0, c.model1), mapSize, mapSize, source, stab, true), 0);
      sys.sweepTime_ = c.sweep;
      sys.qbm_ = sys.GetProperQbm();
      FlowMap& map = maps[backend];
      // The lenses' maps are stacked, 32 rows for each of the two, giving 64 x 64. The fill of 7
      // makes a pixel that only the Metal map leaves unwritten stand out by at least 4 from any
      // compared CPU value.
      map = FlowMap::Constant(2 * mapSize.y(), mapSize.x(), Eigen::Vector2f(7, 7));
      Eigen::Quaterniond q;
      // There is one frame time and one sweep mode per lens; the 4 ms offset would expose a lens
      // rendered with the other's time.
      ASSERT_EQ(sys.getEquirectangleFlowMap({1.0, 1.004}, ModeVector(2, c.mode), map, q), 0);
    }
    // Float positions are normalised here, so 1e-4 is about a tenth of a pixel in a 1000 pixel
    // source.
    EXPECT_LT(WorstDifference(maps[0], maps[1]), 1e-4);
  }
}

TEST_F(StillvaneMetal, PaddedMapsGoThroughACopy) {
  auto stab = Stabiliser([](double t) { return Turn(Eigen::Vector3d(1, 0, 0), t); });
  const Eigen::Vector2i mapSize(40, 20), source(1000, 1000);
  FlowMap maps[2];
  for (int backend : {StillvaneRender2::CPU, StillvaneRender2::METAL}) {
    MultiStillvaneSystem sys;
    sys.computeType_ = backend;
    ASSERT_EQ(sys.init(TwoLenses(3, 0), mapSize, mapSize, source, stab, true), 0);
    // Only the left 40 of 43 columns are handed over, so consecutive rows of the target are not
    // adjacent in memory.
    FlowMap wide = FlowMap::Constant(2 * mapSize.y(), mapSize.x() + 3, Eigen::Vector2f(7, 7));
    Eigen::Quaterniond q;
    ASSERT_EQ(sys.getEquirectangleFlowMap({1.0, 1.0}, ModeVector(2, vlm::kSweepVertical),
                                          wide.leftCols(mapSize.x()), q),
              0);
    // The three spare columns must keep their fill; writing the result as one contiguous block
    // would run into them.
    EXPECT_TRUE((wide.rightCols(3).array() == Eigen::Vector2f(7, 7)).all());
    maps[backend] = wide.leftCols(mapSize.x());
  }
  EXPECT_LT(WorstDifference(maps[0], maps[1]), 1e-4);
}

TEST_F(StillvaneMetal, SizeChangeAndFailedSubmissions) {
  stillvane::StillvaneMapMetal metal;
  ASSERT_EQ(metal.Init(640, 320), 0);
  EXPECT_EQ(metal.Wait(), -1);  // nothing submitted
  stillvane::StillvaneGpuParam param{};
  // Room for 51 row orientations of four components, matching the 51 row times of the renderer.
  double quats[51 * 4] = {};
  // cv::Mat takes rows first, so this matches Init(640, 320), which takes the width first.
  cv::Mat good(320, 640, CV_32FC2, cv::Scalar(3, 3));
  ASSERT_EQ(metal.Submit(param, quats, good), 0);
  ASSERT_EQ(metal.Wait(), 0);
  EXPECT_EQ(good.at<cv::Vec2f>(0, 0), cv::Vec2f(-1, -1));  // camera model 0, no field of view

  cv::Mat wrong(320, 641, CV_32FC2, cv::Scalar(5, 5));
  // Fresh fills in both maps reveal a late write: the earlier frame put (-1, -1) in good, which
  // would otherwise look unchanged.
  good.setTo(cv::Scalar(9, 9));
  // Both streams are captured because the message is looked for in their combined text, whichever
  // one carries it.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(metal.Submit(param, quats, wrong), -1);
  const std::string log =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("map size change:[641 x 320]"), std::string::npos) << log;
  // Neither the last frame's map nor this one is written by the Wait that follows.
  EXPECT_EQ(metal.Wait(), -1);
  EXPECT_EQ(good.at<cv::Vec2f>(5, 5), cv::Vec2f(9, 9));
  EXPECT_EQ(wrong.at<cv::Vec2f>(5, 5), cv::Vec2f(5, 5));
}

// The same failure seen through the renderer: getFlowMap has to return the -1 of a refused map,
// and the next Wait must fail too instead of finishing the earlier frame.
TEST_F(StillvaneMetal, RendererReportsAFailedSubmission) {
  auto stab = Stabiliser([](double) { return Eigen::Quaterniond::Identity(); });
  StillvaneRender2 render;
  const auto lens = Lens(3);
  const Eigen::Vector2i source(1000, 1000);
  render.setPanoMappingFunction(Projection(lens, source),
                                vlm::internal::EquirectangleProjection::ForSize(40, 20), 3.3,
                                source, source, true);
  render.stabilizer = stab;
  ASSERT_EQ(render.Init(StillvaneRender2::METAL, 40, 20), 0);
  EXPECT_EQ(render.computeType(), StillvaneRender2::METAL);
  const auto id = Eigen::Quaterniond::Identity();
  FlowMap ok(20, 40);
  ASSERT_EQ(render.getFlowMap(ok, id, id, 1.0, 0.02, vlm::kSweepVertical, Eigen::Vector2d::Zero()), 0);
  // On this back end the map is read only after Wait has returned 0.
  ASSERT_EQ(render.Wait(), 0);
  const FlowMap first = ok;
  // A map of the wrong size: -1, and Wait neither blocks nor writes the previous map.
  FlowMap other = FlowMap::Constant(21, 40, Eigen::Vector2f(4, 4));
  // The first result was copied above, so ok can be refilled to show whether the failed frame
  // touches it.
  ok.setConstant(Eigen::Vector2f(8, 8));
  testing::internal::CaptureStderr();
  EXPECT_EQ(render.getFlowMap(other, id, id, 1.0, 0.02, vlm::kSweepVertical, Eigen::Vector2d::Zero()), -1);
  // The captured text is dropped; capturing it only keeps the expected error out of the test
  // output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(render.Wait(), -1);
  EXPECT_TRUE((ok.array() == Eigen::Vector2f(8, 8)).all());
  EXPECT_TRUE((other.array() == Eigen::Vector2f(4, 4)).all());
  EXPECT_NE(first(10, 20), Eigen::Vector2f(8, 8));
}

}  // namespace
