// The Metal back end on the CPU Metal device: its choreography (3 + 1 + 4) traced by frame
// content, the window sizes its kernels cover, the rounded mean, the clamped fetch, image
// groups, a pass that cannot be encoded, and its pictures beside the CPU back end's.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/metal/cpu_device.h"
#include "sequence_denoise_test_util.h"

namespace lumo {
namespace {

using denoise_test::CapturedLog;
using denoise_test::Contains;
using denoise_test::CpuProbe;
using denoise_test::Luma;
using denoise_test::MetalProbe;
using denoise_test::StreamRun;
using denoise_test::SameBytes;
using denoise_test::Stream;
using denoise_test::TracedYuv;

constexpr int kW = 64, kH = 48;

// The CPU device is installed before each test body and removed after it. The probes are locals of
// the test body, so they are destroyed while the device is still installed. Open takes the base
// class, which lets the comparison test prepare both back ends in the same way.
class MetalDenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
  void TearDown() override { MTLRemoveCPUDevices(); }
  static void Open(sequenceDenoiseBase& d, int w = kW, int h = kH) {
    ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
    ASSERT_EQ(d.init(w, h, kMediaVideo).code, 0);
  }
};

// The split is 3, then 1 for each further frame, then 4, where the CPU back end gives 4 and 3.
// Frame 3 thus arrives one call later here, but the ten frames and their order are the same.
TEST_F(MetalDenoiseTest, ThreeWhenTheWindowFillsThenOneEachThenFourAtTheEnd) {
  MetalProbe d;
  Open(d);
  const StreamRun run = Stream(d, 10, [](int k) { return TracedYuv(kW, kH, k); });
  EXPECT_EQ(run.codes, (std::vector<int>{-20, -20, -20, -20, -20, -20, 0, 0, 0, 0, 0}));
  EXPECT_EQ(run.counts, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 3, 1, 1, 1, 4}));
  ASSERT_EQ(run.out.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(SameBytes(run.out[k], TracedYuv(kW, kH, k))) << k;
  std::vector<cv::Mat> out;
  EXPECT_EQ(d.denoiseVideoFrame(TracedYuv(kW, kH, 0), out).code, kErrEof);
  EXPECT_TRUE(out.empty());
}

TEST_F(MetalDenoiseTest, WindowSizesOfTheKernels) {
  for (unsigned n : {5u, 7u, 8u, 9u}) {
    MetalProbe d(n);
    Open(d);
    // Two frames beyond the window make it slide twice. For n = 7 that is 3 + 1 + 1 + 4 = 9
    // outputs; for n = 8 it is 4 + 1 + 1 + 4 = 10.
    const int count = static_cast<int>(n) + 2;
    const StreamRun run = Stream(d, count, [](int k) { return TracedYuv(kW, kH, k); });
    // Call n - 1, counting from zero, is the one that fills the window. The division rounds down,
    // so an odd window gives the extra frame at the end: 2 and 3 for n = 5.
    EXPECT_EQ(run.counts[n - 1], n / 2) << n;
    EXPECT_EQ(run.counts.back(), n - n / 2) << n;
    ASSERT_EQ(run.out.size(), static_cast<size_t>(count)) << n;
    for (int k = 0; k < count; ++k) EXPECT_TRUE(SameBytes(run.out[k], TracedYuv(kW, kH, k))) << n << " " << k;
  }
  for (unsigned n : {4u, 6u, 10u}) {
    MetalProbe d(n);
    aError err;
    // An unsuitable window size is accepted by the constructor and reported by init, so the result
    // of init has to be checked before frames are sent.
    const std::string log = CapturedLog([&] { err = d.init(kW, kH, kMediaVideo); });
    EXPECT_EQ(err.code, kErrInvalidParam);
    EXPECT_TRUE(Contains(log, "lumo: no support refcount:" + std::to_string(n))) << log;
  }
}

// Six frames leave the window one short, so no averaging pass runs and the closing call returns
// the queued frames byte for byte.
TEST_F(MetalDenoiseTest, StreamsShorterThanTheWindowPassThrough) {
  for (int count : {1, 4, 6}) {
    MetalProbe d;
    Open(d);
    const StreamRun run = Stream(d, count, [](int k) { return denoise_test::TexturedYuv(kW, kH, k, 0, 9); });
    EXPECT_EQ(run.codes.back(), 0);
    ASSERT_EQ(run.out.size(), static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
      EXPECT_TRUE(SameBytes(run.out[k], denoise_test::TexturedYuv(kW, kH, k, 0, 9))) << k;
    std::vector<cv::Mat> out;
    EXPECT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
  }
}

TEST_F(MetalDenoiseTest, AFrameOfAnotherSizeIsRefused) {
  MetalProbe d;
  Open(d);
  std::vector<cv::Mat> out, all;
  for (int k = 0; k < 2; ++k) ASSERT_EQ(d.denoiseVideoFrame(TracedYuv(kW, kH, k), out).code, -20);
  EXPECT_EQ(d.denoiseVideoFrame(TracedYuv(kW * 2, kH * 2, 2), out).code, kErrInvalidParam);
  // This goes on with the stream begun above, numbering its frames from 2 so that the content
  // continues. The refused frame would show up as a gap or an extra entry in the comparison.
  const StreamRun run = Stream(d, 6, [](int k) { return TracedYuv(kW, kH, k + 2); });
  ASSERT_EQ(run.out.size(), 8u);  // the two queued before the refusal, then 2 .. 7
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(SameBytes(run.out[k], TracedYuv(kW, kH, k))) << k;
}

TEST_F(MetalDenoiseTest, SevenIdenticalFramesComeBackUnchanged) {
  MetalProbe d;
  Open(d);
  const cv::Mat frame = denoise_test::TexturedYuv(kW, kH, 0, 0, 21);
  const StreamRun run = Stream(d, 7, [&](int) { return frame; });
  ASSERT_EQ(run.out.size(), 7u);
  for (const cv::Mat& out : run.out) EXPECT_TRUE(SameBytes(out, frame));
}

// The groups are the ones the CPU test uses, with the reference again at index 3, but the expected
// level is the rounded one. A mean of 102.57 gives 103 here and 102 there.
TEST_F(MetalDenoiseTest, WeightedMeanOfUniformGroupsIsRounded) {
  for (const denoise_test::MeanCase& c : denoise_test::MeanCases()) {
    MetalProbe d;
    Open(d);
    std::vector<cv::Mat> images;
    for (int i = 0; i < 6; ++i) {
      if (i == 3) images.push_back(denoise_test::UniformYuv(kW, kH, c.ref));
      images.push_back(denoise_test::UniformYuv(kW, kH, c.neighbours[i]));
    }
    cv::Mat out;
    ASSERT_EQ(d.denoiseImage(images, 3, out).code, 0);
    EXPECT_TRUE(SameBytes(out, denoise_test::UniformYuv(kW, kH, c.rounded))) << c.ref << " " << c.rounded;
    for (const cv::Mat& image : images) EXPECT_TRUE(image.empty());
  }
}

TEST_F(MetalDenoiseTest, AFetchPastTheEdgeClampsToTheEdgePixel) {
  for (const float dx : {1000.0f, -1000.0f}) {
    MetalProbe d;
    Open(d);
    const int edge = dx > 0 ? kW - 1 : 0;
    // The first upload is the reference and the six after it are the neighbours, matching the
    // index 0 passed to ConfigWeightAverage below.
    d.UploadToRing(denoise_test::UniformYuv(kW, kH, 100));
    for (int i = 1; i < 7; ++i) {
      cv::Mat yuv = denoise_test::UniformYuv(kW, kH, 200);
      yuv(cv::Rect(edge, 0, 1, kH)).setTo(103);
      d.UploadToRing(yuv);
    }
    cv::Mat flow(d.small_height(), d.small_width(), CV_32FC2, cv::Scalar(dx, 0.0f));
    // Every flow texture gets the same constant field, so all six neighbours are fetched from far
    // beyond the same edge.
    for (const auto& texture : d.flow_textures()) ASSERT_EQ(texture->Upload(flow).code, 0);
    // This call just encodes the pass. It has to be committed and waited for before the download,
    // or the texture could be read before the kernel has written it.
    std::shared_ptr<MetalCommandBuffer> cmd = d.ConfigWeightAverage(0);
    ASSERT_TRUE(cmd);
    ASSERT_EQ(cmd->Commit().code, 0);
    cmd->WaitUntilCompleted();
    cv::Mat result(kH, kW, CV_8UC1);
    ASSERT_EQ(d.denoise_texture()->Download(result).code, 0);
    EXPECT_TRUE(SameBytes(result, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(103))));  // 718 / 7 rounded
  }
}

TEST_F(MetalDenoiseTest, ImageGroupErrors) {
  MetalProbe d;
  Open(d);
  auto group = [](int n) { return std::vector<cv::Mat>(n, denoise_test::UniformYuv(kW, kH, 90)); };
  cv::Mat out;
  {
    std::vector<cv::Mat> images = group(7);
    aError err;
    const std::string log = CapturedLog([&] { err = d.denoiseImage(images, 7, out); });
    EXPECT_EQ(err.code, kErrInvalidParam);
    EXPECT_TRUE(Contains(log, "lumo: refindex:7 >= image count:7")) << log;
  }
  // The kernel works on a full window, so a group must hold exactly seven images; the CPU back end
  // also takes smaller ones. A refused group keeps its images.
  for (int n : {1, 6, 8}) {
    std::vector<cv::Mat> images = group(n);
    EXPECT_EQ(d.denoiseImage(images, 0, out).code, kErrInvalidParam) << n;
    EXPECT_FALSE(images[0].empty());
  }
  std::vector<cv::Mat> images = group(6);
  // The mismatch is in the last of seven images, so the count is right and the size check is what
  // refuses the group.
  images.push_back(denoise_test::UniformYuv(kW, kH + 2, 90));
  EXPECT_EQ(d.denoiseImage(images, 0, out).code, kErrInvalidParam) << "another size";
  std::vector<cv::Mat> stream_out;
  ASSERT_EQ(d.denoiseVideoFrame(TracedYuv(kW, kH, 0), stream_out).code, -20);
  images = group(7);
  EXPECT_EQ(d.denoiseImage(images, 0, out).code, kErrInvalidParam) << "while a stream is queued";
}

// The neighbours differ from the reference by 140 in the first round and by 60 in the second. Both
// are past the cut-off at 18, so the output is the reference alone. The level changes between
// rounds, so a result left over from the first group would be noticed.
TEST_F(MetalDenoiseTest, ImageGroupsMayFollowOneAnother) {
  MetalProbe d;
  Open(d);
  for (int level : {60, 140}) {
    std::vector<cv::Mat> images(7, denoise_test::UniformYuv(kW, kH, 200));
    images[2] = denoise_test::UniformYuv(kW, kH, level);
    cv::Mat out;
    ASSERT_EQ(d.denoiseImage(images, 2, out).code, 0);
    EXPECT_TRUE(SameBytes(out, denoise_test::UniformYuv(kW, kH, level))) << level;
  }
}

TEST_F(MetalDenoiseTest, APassThatCannotBeEncodedOutputsNothing) {
  MetalProbe d;
  Open(d);
  std::vector<cv::Mat> out;
  // The list is kept across these calls and the back end appends to it, so it holds three frames
  // after the window fills and eight at the end: 3 + 1 + 4.
  for (int k = 0; k < 7; ++k) ASSERT_GE(d.denoiseVideoFrame(TracedYuv(kW, kH, k), out).code, -20);
  ASSERT_EQ(out.size(), 3u);
  std::shared_ptr<MetalComputePipelineState> pipeline = d.pipeline();
  // pipeline() gives access to the probe's own pointer, so resetting it leaves the next pass
  // without a pipeline. The copy taken above keeps the object alive to be put back.
  d.pipeline().reset();
  std::vector<cv::Mat> failed;
  aError err;
  CapturedLog([&] { err = d.denoiseVideoFrame(TracedYuv(kW, kH, 7), failed); });
  EXPECT_EQ(err.code, kErrMetal);
  EXPECT_TRUE(failed.empty());
  // The window is as it was: the same frame again gives the next output.
  d.pipeline() = pipeline;
  // The failed call must not have kept frame 7. If it had, sending the frame again would put it in
  // the stream twice and the total would be nine.
  ASSERT_EQ(d.denoiseVideoFrame(TracedYuv(kW, kH, 7), out).code, 0);
  ASSERT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, 0);
  ASSERT_EQ(out.size(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(SameBytes(out[k], TracedYuv(kW, kH, k))) << k;
}

// Still and globally shifted noisy clips through both back ends: the same flows, so the luma
// agrees within one level (rounding against truncation, nearest fetches) almost everywhere.
TEST_F(MetalDenoiseTest, AgreesWithTheCpuBackEnd) {
  const int w = 192, h = 160;
  // A step of 0 keeps the clip still, so flow should matter little; a step of 2 moves it by 2
  // pixels across and 1 down per frame.
  for (const double step : {0.0, 2.0}) {
    cv::RNG rng(31);
    std::vector<cv::Mat> clip;
    for (int k = 0; k < 9; ++k) {
      cv::Mat yuv = denoise_test::TexturedYuv(w, h, step * k, 0.5 * step * k, 6), noise(h, w, CV_16SC1), luma;
      rng.fill(noise, cv::RNG::NORMAL, 0, 5);
      Luma(yuv).convertTo(luma, CV_16SC1);
      luma += noise;
      luma.convertTo(Luma(yuv), CV_8UC1);
      clip.push_back(yuv);
    }
    CpuProbe cpu;
    MetalProbe metal;
    Open(cpu, w, h);
    Open(metal, w, h);
    const StreamRun a = Stream(cpu, 9, [&](int k) { return clip[k]; });
    const StreamRun b = Stream(metal, 9, [&](int k) { return clip[k]; });
    ASSERT_EQ(a.out.size(), 9u);
    ASSERT_EQ(b.out.size(), 9u);
    for (int k = 0; k < 9; ++k) {
      cv::Mat diff;
      cv::absdiff(Luma(a.out[k]), Luma(b.out[k]), diff);
      // The frame has 192 * 160 = 30720 luma pixels, so at most 307 of them may differ by more
      // than one level.
      const double within = cv::countNonZero(diff <= 1) / static_cast<double>(w * h);
      EXPECT_GE(within, 0.99) << "step " << step << " frame " << k;
      // Both back ends carry the chroma over from the reference frame without averaging it, so
      // rows 160 to 239 have to match exactly.
      EXPECT_TRUE(SameBytes(a.out[k].rowRange(h, h * 3 / 2), b.out[k].rowRange(h, h * 3 / 2)));
    }
  }
}

}  // namespace
}  // namespace lumo
