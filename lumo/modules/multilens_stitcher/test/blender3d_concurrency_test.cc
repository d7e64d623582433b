// Two eyes blending at once on the same inputs and outputs, with a flow double: the frame is the
// one the two give in turn (each writes only its own half), also under ThreadSanitizer.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "blender3d_rig.h"
#include "kerfabase/parallel_rows.h"

namespace {

using b3d_test::FlowDouble;

struct FormatCase {
  const char* name;
  b3d_test::Planes (*planes)(const std::vector<cv::Mat>&);
  vlm::PANOTYPE pano;
};

// Two pairs of eyes get identical settings. One pair blends on the calling thread, eye 0 before
// eye 1, and gives the expected planes; the other blends through ParallelBands into planes of its
// own. Two frames go through each pair, so anything an eye carries over from the first frame is
// compared as well.
TEST(Blender3DConcurrency, TwoEyesOnTwoThreadsMatchTheEyesInTurn) {
  const std::string offset = b3d_test::ringOffset(4, 128);
  const std::vector<cv::Mat>& frames = b3d_test::ringFrames(4, 128);
  const FormatCase cases[] = {
      {"BGR side by side", &b3d_test::bgrPlanes, vlm::VR180_4LENS},
      {"NV12 top and bottom", &b3d_test::nv12Planes, vlm::STEREO_TOP_LEFT},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const b3d_test::Planes planes = c.planes(frames);
    FlowDouble inTurn[2], together[2];
    for (int e = 0; e < 2; ++e) {
      for (FlowDouble* eye : {&inTurn[e], &together[e]}) {
        eye->flow = cv::Vec2f(2.0f, 0.5f);
        b3d_test::setUpEye(*eye, e, c.pano, offset);
      }
    }
    // Both eyes write into this one set of planes. `got` starts from the same call, so pixels that
    // neither eye touches compare equal.
    std::vector<cv::Mat> expect = b3d_test::outputPlanes(planes, 400, 200, 0);
    for (int frame = 0; frame < 2; ++frame) {
      for (FlowDouble& eye : inTurn) {
        ASSERT_EQ(eye.blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(expect)), 1);
      }
    }
    std::vector<cv::Mat> got = b3d_test::outputPlanes(planes, 400, 200, 0);
    int results[2] = {0, 0};
    for (int frame = 0; frame < 2; ++frame) {
      // Each eye stores its result in its own element, so the lambda needs no lock; the checks
      // wait until ParallelBands has returned.
      kerfa::ParallelBands(2, [&](int e) {
        results[e] = together[e].blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(got));
      });
      EXPECT_EQ(results[0], 1);
      EXPECT_EQ(results[1], 1);
    }
    for (size_t p = 0; p < got.size(); ++p) {
      // countNonZero takes single-channel data only, hence reshape(1) for interleaved planes such
      // as BGR.
      EXPECT_EQ(cv::countNonZero(got[p].reshape(1) != expect[p].reshape(1)), 0) << p;
    }
  }
}

}  // namespace
