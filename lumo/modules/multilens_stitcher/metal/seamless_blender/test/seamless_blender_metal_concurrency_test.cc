// The Metal seamless blender's seam workers under ThreadSanitizer: strip downloads, flows and
// flow uploads run one seam per task, each writing only its own strips, flow bands, textures
// and error slot; a failing seam's error reaches the caller.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "metal/test/metal_test_util.h"
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"
#include "platform/metal/cpu_device.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::SeamlessBlenderMetal;

// A flow per seam from the strip it was given; one seam may be told to throw.
class SeamFlows : public SeamlessBlenderMetal {
 public:
  std::vector<double> means = std::vector<double>(8, -1.0);
  int throwAt = -1;

 protected:
  void calcSeamFlow(int seam, cv::Mat& left, cv::Mat&, cv::Mat& l2r, cv::Mat& r2l,
                    int motion) override {
    means[static_cast<size_t>(seam)] = cv::mean(left)[0];
    if (seam == throwAt) throw std::runtime_error("seam flow failed");
    l2r.setTo(cv::Scalar(1.5 + seam, motion));
    r2l.setTo(cv::Scalar(-1.5 - seam, -motion));
  }
};

TEST(MetalSeamlessConcurrency, SeamWorkersOwnTheirSeams) {
  MTLInstallCPUDevices();
  tb_test::RingLayout layout;
  layout.frameSize = 256;
  std::vector<CVPixelBufferRef> in;
  for (const cv::Mat& bgr : tb_test::renderRing(layout, 1200)) {
    cv::Mat green;
    cv::extractChannel(bgr, green, 1);
    CVPixelBufferRef b = lumo::testing_util::NewNv12PixelBuffer(
        green, cv::Mat(128, 128, CV_8UC2, cv::Scalar::all(128)));
    ASSERT_NE(b, nullptr);
    in.push_back(b);
  }
  CVPixelBufferRef out = lumo::testing_util::MakePixelBuffer(
      200, 100, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);

  SeamFlows b;
  b.setPanoType(vlm::PANO);
  b.setBlenderType(vlm::NV12_METAL);
  b.setMapSize(200, 100);
  b.setSpeed(vlm::FAST);
  b.output_w_ = 200;
  b.output_h_ = 100;
  ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
  EXPECT_EQ(b.blendImage(in, out).code, 0);
  EXPECT_EQ(b.blendFrame(in, out).code, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_GT(b.means[static_cast<size_t>(i)], 10.0) << i;
    cv::Mat f(b.mScaledLineHeight, b.mScaledLineWidth, CV_16FC2), f32;
    ASSERT_EQ(b.flow_l2r_texs_[static_cast<size_t>(i)]->Download(f).code, 0);
    f.convertTo(f32, CV_32F);
    EXPECT_EQ(f32.at<cv::Vec2f>(0, 0), cv::Vec2f(1.5f + static_cast<float>(i), 1.0f)) << i;
  }
  b.throwAt = 4;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const lumo::aError e = b.blendFrame(in, out);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.code, -4);
  EXPECT_EQ(e.message, "seam flow failed");

  for (CVPixelBufferRef p : in) CVPixelBufferRelease(p);
  CVPixelBufferRelease(out);
  MTLRemoveCPUDevices();
}

}  // namespace
