// The MPS filters against OpenCV's filters on the CPU device.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "metal/metal_context.h"
#include "metal/mps_filter.h"
#include "metal_test_util.h"

namespace lumo {
namespace {

using testing_util::CpuMetalTest;

// Each comparison test here builds one filter, pushes a RandomImage through it with Run on the CPU
// device, and holds the result against OpenCV's in the largest single-pixel difference. The other
// tests check only texts and settings. All of them work on ctx_, which the base fixture makes anew
// for every test.
class MpsFilterTest : public CpuMetalTest {
 protected:
  // Filters `image` with `filter` through textures of `format` and returns the result.
  cv::Mat Run(MPSImageBase& filter, const cv::Mat& image, MetalPixelFormat format) {
    auto src = ctx_->NewTexture(image.cols, image.rows, format, MetalTextureUsage::kShaderRead,
                                MetalStorageMode::kDefault);
    auto dst = ctx_->NewTexture(image.cols, image.rows, format, MetalTextureUsage::kShaderWrite,
                                MetalStorageMode::kDefault);
    // EXPECT is used rather than ASSERT because ASSERT can only leave a void function, and this
    // one returns a matrix.
    EXPECT_EQ(src->Upload(image).code, 0);
    auto cmd = ctx_->NewCommandBuffer();
    EXPECT_EQ(filter.Encode2CommandBuffer(cmd, src, dst).code, 0);
    EXPECT_EQ(cmd->Commit().code, 0);
    // Commit only hands the work over, so dst must not be read before this wait ends.
    EXPECT_EQ(cmd->WaitUntilCompleted().code, 0);
    // Download fills a matrix of matching size and element size and refuses an empty one, so out
    // is allocated first.
    cv::Mat out(image.size(), image.type());
    EXPECT_EQ(dst->Download(out).code, 0);
    return out;
  }
  static cv::Mat RandomImage(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    // The seed depends on the size alone, so every run sees the same image: 23 rows by 31 columns
    // give 23 * 131 + 31 = 3044.
    cv::RNG rng(rows * 131 + cols);
    if (CV_MAT_DEPTH(type) == CV_8U) {
      // The upper bound is exclusive for integers, so 256 lets 255 occur.
      rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    } else {
      rng.fill(image, cv::RNG::UNIFORM, -1.0, 1.0);
    }
    return image;
  }
};

TEST_F(MpsFilterTest, CreateTexts) {
  const float weights[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  MPSConvolution conv;
  ASSERT_EQ(conv.Create(ctx_->device(), 3, 3, weights).code, 0);
  EXPECT_EQ(conv.Create(ctx_->device(), 3, 3, weights).message, "Duplicate create MPSConvolution.");
  MPSBoxFilter box;
  ASSERT_EQ(box.Create(ctx_->device(), 5, 3).code, 0);
  EXPECT_EQ(box.Create(ctx_->device(), 5, 3).message, "Duplicate create MPSBoxFilter.");
  EXPECT_EQ(box.kernel()->kernelWidth(), 5u);  // the first kernel stays

  // Each object gets one bad argument, so its failure can be put down to that: an even width, null
  // weights or a null device.
  MPSConvolution even, unweighted, no_device;
  EXPECT_EQ(even.Create(ctx_->device(), 2, 3, weights).message, "Create MPSConvolution failed.");
  EXPECT_EQ(unweighted.Create(ctx_->device(), 3, 3, nullptr).message, "Create MPSConvolution failed.");
  EXPECT_EQ(no_device.Create(nullptr, 3, 3, weights).message, "Create MPSConvolution failed.");
  MPSBoxFilter negative;
  EXPECT_EQ(negative.Create(ctx_->device(), -1, 3).message, "Create MPSBoxFilter failed.");
}

TEST_F(MpsFilterTest, SettingsReachTheKernelAndAFilterNeverCreatedIsAnError) {
  MPSBoxFilter box;
  box.SetEdgeMode(MetalEdgeMode::kClamp);  // nothing to set yet
  box.AllowReducedPrecision();
  testing::internal::CaptureStderr();
  const aError never = box.Encode2CommandBuffer(ctx_->NewCommandBuffer(), nullptr, nullptr);
  EXPECT_TRUE(testing_util::Contains(testing::internal::GetCapturedStderr(),
                                     "lumo: Encode2CommandBuffer: !kernel_"));
  EXPECT_EQ(never.code, -11);
  EXPECT_EQ(never.message, "!kernel_");

  ASSERT_EQ(box.Create(ctx_->device(), 3, 3).code, 0);
  // The clamp mode set before Create was not kept; the new kernel starts in zero mode.
  EXPECT_EQ(box.kernel()->edgeMode(), MPSImageEdgeModeZero);
  box.SetEdgeMode(static_cast<MetalEdgeMode>(7));
  EXPECT_EQ(box.kernel()->edgeMode(), MPSImageEdgeModeClamp);
  box.SetEdgeMode(MetalEdgeMode::kZero);
  EXPECT_EQ(box.kernel()->edgeMode(), MPSImageEdgeModeZero);
  box.AllowReducedPrecision();
  EXPECT_EQ(box.kernel()->options(), MPSKernelOptionsAllowReducedPrecision);
}

TEST_F(MpsFilterTest, ConvolutionMatchesFilter2D) {
  // An asymmetric 5 x 3 kernel shows that weights apply as written (no flip).
  std::vector<float> weights(15);
  // The five weights of a row are -0.1, 0.1, 0.3, 0 and 0.2, and all three rows are alike, so the
  // asymmetry runs across.
  for (int i = 0; i < 15; ++i) weights[i] = static_cast<float>((i * 7) % 5 - 1) / 10.0f;
  // cv::Mat takes rows before columns, while Create takes the width first. The matrix borrows the
  // vector's memory, so weights must outlive it.
  const cv::Mat kernel(3, 5, CV_32F, weights.data());
  struct Case {
    int type;
    MetalPixelFormat format;
    MetalEdgeMode edge;
    int border;
    double tolerance;
  };
  // Zero edges pair with a constant border of 0 and clamped edges with a replicated one. Eight-bit
  // results may differ by one rounding step.
  const Case cases[] = {
      {CV_8UC1, MetalPixelFormat::kR8Unorm, MetalEdgeMode::kZero, cv::BORDER_CONSTANT, 1.0},
      {CV_8UC1, MetalPixelFormat::kR8Unorm, MetalEdgeMode::kClamp, cv::BORDER_REPLICATE, 1.0},
      {CV_8UC4, MetalPixelFormat::kRGBA8Unorm, MetalEdgeMode::kClamp, cv::BORDER_REPLICATE, 1.0},
      {CV_32FC1, MetalPixelFormat::kR32Float, MetalEdgeMode::kZero, cv::BORDER_CONSTANT, 1e-5},
      {CV_32FC2, MetalPixelFormat::kRG32Float, MetalEdgeMode::kClamp, cv::BORDER_REPLICATE, 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " edge " << static_cast<int>(c.edge));
    MPSConvolution conv;
    ASSERT_EQ(conv.Create(ctx_->device(), 5, 3, weights.data()).code, 0);
    conv.SetEdgeMode(c.edge);
    const cv::Mat image = RandomImage(23, 31, c.type);
    cv::Mat expected;
    // filter2D computes a correlation, so it does not flip the kernel either.
    cv::filter2D(image, expected, -1, kernel, cv::Point(-1, -1), 0, c.border);
    const cv::Mat got = Run(conv, image, c.format);
    EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), c.tolerance);
  }
}

TEST_F(MpsFilterTest, BoxFilterMatchesBoxFilter) {
  struct Case {
    int w, h;
    MetalEdgeMode edge;
    int border;
  };
  const Case cases[] = {
      {11, 11, MetalEdgeMode::kClamp, cv::BORDER_REPLICATE},
      {11, 11, MetalEdgeMode::kZero, cv::BORDER_CONSTANT},
      {1, 7, MetalEdgeMode::kClamp, cv::BORDER_REPLICATE},
  };
  const cv::Mat image = RandomImage(40, 33, CV_8UC1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    MPSBoxFilter box;
    ASSERT_EQ(box.Create(ctx_->device(), c.w, c.h).code, 0);
    box.SetEdgeMode(c.edge);
    cv::Mat expected;
    // The sum is divided by the full window even at the border. With zero edges, an 11 x 11 window
    // on a corner pixel covers 36 real pixels but still divides by 121.
    cv::boxFilter(image, expected, -1, cv::Size(c.w, c.h), cv::Point(-1, -1), true, c.border);
    EXPECT_LE(cv::norm(Run(box, image, MetalPixelFormat::kR8Unorm), expected, cv::NORM_INF), 1.0);
  }
}

TEST_F(MpsFilterTest, SeparableBlurAsTwoConvolutions) {
  const int n = 9;
  const cv::Mat gauss = cv::getGaussianKernel(n, 2.0, CV_32F);
  std::vector<float> weights(gauss.begin<float>(), gauss.end<float>());
  MPSConvolution across, down;
  ASSERT_EQ(across.Create(ctx_->device(), n, 1, weights.data()).code, 0);
  ASSERT_EQ(down.Create(ctx_->device(), 1, n, weights.data()).code, 0);
  across.SetEdgeMode(MetalEdgeMode::kClamp);
  down.SetEdgeMode(MetalEdgeMode::kClamp);
  const cv::Mat image = RandomImage(30, 45, CV_32FC1);
  // The inner Run goes first. Its result stays in floats, so nothing is rounded between the two
  // passes.
  const cv::Mat got = Run(down, Run(across, image, MetalPixelFormat::kR32Float), MetalPixelFormat::kR32Float);
  cv::Mat expected;
  cv::sepFilter2D(image, expected, -1, gauss, gauss, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-5);
}

}  // namespace
}  // namespace lumo
