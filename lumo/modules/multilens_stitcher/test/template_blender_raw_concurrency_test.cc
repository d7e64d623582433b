// The raw template blender's row loops (development of each lens, the blend) under
// ThreadSanitizer: the loops share the parameters and tables read-only and write disjoint rows.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>

#include <vector>

#include "isp/white_balance.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderRaw;

TEST(RawConcurrency, DevelopmentAndBlendGiveTheSameBytesEveryRun) {
  // OpenCL is not what is checked here.
  cv::ocl::setUseOpenCL(false);
  tb_test::RingLayout layout;
  layout.frameSize = 96;
  std::vector<cv::Mat> raws;
  cv::RNG rng(11);
  for (int i = 0; i < layout.lenses; ++i) {
    cv::Mat raw(layout.frameSize, layout.frameSize, CV_16UC1);
    rng.fill(raw, cv::RNG::UNIFORM, 256, 4096);
    raws.push_back(raw);
  }
  lumo::DngImageParams p;
  p.rawType = vlm::RAW_GRBG;
  p.blackLevels = cv::Matx22f(256, 256, 256, 256);
  p.whiteLevel = 4095;
  cv::Mat first;
  for (int run = 0; run < 2; ++run) {
    TemplateBlenderRaw b;
    b.setMapSize(200, 100);
    b.setDngParams(p);
    ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
    cv::Mat out(100, 200, CV_16UC3, cv::Scalar::all(0));
    ASSERT_EQ(b.blendImage({cv::_InputArray(raws)}, {cv::_InputOutputArray(out)}), 0);
    double hi;
    cv::minMaxLoc(out.reshape(1), nullptr, &hi);
    EXPECT_LE(hi, 4095);
    EXPECT_GT(hi, 0);
    if (run == 0) {
      first = out;
    } else {
      EXPECT_EQ(cv::norm(first, out, cv::NORM_INF), 0);
    }
  }
}

}  // namespace
