// The template blender's workers (one per lens in init, row bands in the blends) under
// ThreadSanitizer: they share the maps read-only and write disjoint rows.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>

#include <vector>

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderNV12;

// Runs the template blenders on small ring layouts so that their worker threads overlap, and
// checks the resulting pixels as well. The fixture first limits OpenCV to one thread and turns
// OpenCL off, which leaves the blender's own workers as the threads under test. Each test sets the
// map size or flags before init, and blends only after init has returned code 0.
class Concurrency : public testing::Test {
 protected:
  void SetUp() override {
    // OpenCV's own pool and OpenCL are not what is checked here.
    cv::setNumThreads(1);
    cv::ocl::setUseOpenCL(false);
  }
};

TEST_F(Concurrency, InitAndBlendsGiveTheSameBytesEveryRun) {
  tb_test::RingLayout layout;
  layout.frameSize = 128;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 600);
  cv::Mat first[2];
  for (int run = 0; run < 2; ++run) {
    TemplateBlenderBGR b;
    b.setMapSize(400, 200);
    b.setTopFixer(true);
    // The runs differ in the VR180 flag, so only transform type 1 is compared between them; its
    // bytes must not depend on the flag.
    b.setVR180Flag(run == 1);
    ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
    for (int t : {0, 1}) {
      b.setTransformType(static_cast<vlm::TRANSFORMTYPE>(t));
      // Type 0 fills a picture of the map's size, type 1 a 192 by 128 one.
      cv::Mat out(t == 0 ? cv::Size(400, 200) : cv::Size(192, 128), CV_8UC3);
      b.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
      if (run == 0) {
        first[t] = out;
      } else if (t == 1) {
        EXPECT_EQ(cv::norm(first[t], out, cv::NORM_INF), 0);
      }
    }
  }
}

TEST_F(Concurrency, NV12PlanesAndOverlap) {
  TemplateBlenderNV12 b;
  b.setMapSize(400, 200);
  tb_test::RingLayout layout;
  layout.frameSize = 64;
  ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
  std::vector<cv::Mat> luma = tb_test::flatFrames(6, 64, CV_8UC1, {10, 20, 30, 40, 50, 60});
  std::vector<cv::Mat> chroma = tb_test::flatFrames(6, 32, CV_8UC2, std::vector<double>(6, 128));
  cv::Mat y(200, 400, CV_8UC1), uv(100, 200, CV_8UC2);
  b.blendImage({cv::_InputArray(luma), cv::_InputArray(chroma)},
               {cv::_InputOutputArray(y), cv::_InputOutputArray(uv)});
  // Flat chroma of 128 may come out one lower after weighting and rounding. The reshape makes both
  // channels plain samples for the count.
  EXPECT_EQ(cv::countNonZero((uv.reshape(1) != 128) & (uv.reshape(1) != 127)), 0);

  TemplateBlenderBGR bgr;
  ASSERT_EQ(bgr.init(tb_test::ringOffset(layout)).code, 0);
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 9));
  cv::Mat left(100, 600, CV_8UC3), right(100, 600, CV_8UC3);
  EXPECT_EQ(bgr.renderOverlap(frames, left, right), 0);
  EXPECT_EQ(cv::countNonZero((left.reshape(1) != 9) & (left.reshape(1) != 8)), 0);
}

}  // namespace
