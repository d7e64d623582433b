// The seam-map kernels on the CPU Metal device: texel-centre sampling, the strip wrap and
// clamps, the zone test on the alpha, the flow shift, and the grid bounds.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "metal/test/metal_test_util.h"
#include "multilens_stitcher/metal/seamless_blender/stitch2_calcu_map_kernel.h"

namespace {

using lumo::MetalPixelFormat;
using lumo::MetalTextureUsage;
using vlm::stitcher_ostra::stitch2_calcu_map_kernel_srcs;

class SeamMapKernels : public lumo::testing_util::CpuMetalTest {
 protected:
  void SetUp() override {
    CpuMetalTest::SetUp();
    ASSERT_TRUE(vlm::stitcher_ostra::RegisterStitch2CalcuMapKernels());
  }

  std::shared_ptr<lumo::MetalTexture> texture(const cv::Mat& m, MetalPixelFormat format) {
    auto t = ctx_->NewTexture(m.cols, m.rows, format, MetalTextureUsage::kShaderReadWrite,
                              lumo::MetalStorageMode::kDefault);
    EXPECT_TRUE(t);
    if (t) {
      EXPECT_EQ(t->Upload(m).code, 0);
    }
    return t;
  }

  // One dispatch of `kernel` over a grid of gw x gh with textures 0, 1, ... bound.
  void run(const char* kernel, const std::vector<std::shared_ptr<lumo::MetalTexture>>& textures,
           uint32_t gw, uint32_t gh) {
    auto pipeline = ctx_->NewPipelineState("stitch2_calcu_map_kernel_srcs",
                                           stitch2_calcu_map_kernel_srcs, kernel);
    ASSERT_TRUE(pipeline);
    auto cmd = ctx_->NewCommandBuffer();
    ASSERT_TRUE(cmd);
    auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
    ASSERT_EQ(encoder->Create(cmd).code, 0);
    ASSERT_EQ(encoder->SetComputePipelineSate(pipeline).code, 0);
    for (size_t i = 0; i < textures.size(); ++i) {
      encoder->SetTexture(textures[i], static_cast<int>(i), true);
    }
    ASSERT_EQ(encoder->Dispatch(gw, gh).code, 0);
    ASSERT_EQ(encoder->EndEncoding().code, 0);
    ASSERT_EQ(cmd->Commit().code, 0);
    ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
  }
};

// A strip map whose texel (i, j) holds (i, j): a bilinear read at strip position (x, y) gives
// back (x, y) inside the strip, so the kernel's final read shows where it looked.
cv::Mat rampMap(int w, int h) {
  cv::Mat m(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x), float(y));
  cv::Mat half;
  m.convertTo(half, CV_16F);
  return half;
}

cv::Mat halfOf(const cv::Mat& m) {
  cv::Mat h;
  m.convertTo(h, CV_16F);
  return h;
}

TEST_F(SeamMapKernels, BendTable) {
  constexpr int kLw = 100, kLh = 10;
  constexpr float kUntouched = -7.0f;
  struct Case {
    float alpha;
    float x, y;  // line-to-sphere coordinates
    bool written;
    float mx, my;
  };
  struct Run {
    cv::Vec2f flow;
    std::vector<Case> cases;
  };
  const std::vector<Run> runs = {
      {{0, 0},
       {
           {0.0f, 10, 3, false, 0, 0},        // outside the zone
           {1.0f, 10, 3, false, 0, 0},        // the lens alone
           {0.5f, -1.25f, 3, true, 98.75f, 3},  // wraps into the strip
           {0.5f, -100.0f, 3, true, 99, 3},     // a negative whole multiple lands on Lw
           {0.5f, -0.0f, 3, true, 99, 3},       // so does negative zero
           {0.5f, 250.5f, 3, true, 50.5f, 3},
           {0.5f, 10, -5, true, 10, 0},         // rows clamp
           {0.5f, 10, 50, true, 10, 9},
       }},
      {{4, 2},
       {
           {0.5f, 10, 3, true, 12, 4},      // half the flow at weight 0.5
           {0.25f, 10, 3, true, 13, 4.5f},  // three quarters at 0.25
           {0.5f, 98, 8, true, 99, 9},      // carried past the strip: clamped
           {0.5f, -100.0f, 3, true, 99, 4},  // flow read at the clamped last column
       }},
  };
  for (const Run& r : runs) {
    const int n = static_cast<int>(r.cases.size());
    cv::Mat alpha(1, n, CV_32F), coords(1, n, CV_32FC2);
    for (int k = 0; k < n; ++k) {
      alpha.at<float>(0, k) = r.cases[k].alpha;
      coords.at<cv::Vec2f>(0, k) = cv::Vec2f(r.cases[k].x, r.cases[k].y);
    }
    cv::Mat flow(kLh, kLw, CV_32FC2, cv::Scalar(r.flow[0], r.flow[1]));
    cv::Mat out(1, n, CV_32FC2, cv::Scalar::all(kUntouched));
    auto outTex = texture(out, MetalPixelFormat::kRG32Float);
    run("get_fisheye2sphere_map",
        {texture(rampMap(kLw, kLh), MetalPixelFormat::kRG16Float),
         texture(halfOf(flow), MetalPixelFormat::kRG16Float),
         texture(halfOf(alpha), MetalPixelFormat::kR16Float),
         texture(halfOf(coords), MetalPixelFormat::kRG16Float), outTex},
        static_cast<uint32_t>(n), 1);
    ASSERT_EQ(outTex->Download(out).code, 0);
    for (int k = 0; k < n; ++k) {
      const Case& c = r.cases[k];
      const cv::Vec2f v = out.at<cv::Vec2f>(0, k);
      SCOPED_TRACE(testing::Message() << "flow " << r.flow << " case " << k);
      if (!c.written) {
        EXPECT_EQ(v, cv::Vec2f(kUntouched, kUntouched));
      } else {
        EXPECT_FLOAT_EQ(v[0], c.mx);
        EXPECT_FLOAT_EQ(v[1], c.my);
      }
    }
  }
}

TEST_F(SeamMapKernels, StripsSampleTheLumaAtTheMappedTexelCentres) {
  // Two lenses of 4 x 4 luma; the strips are 5 x 1 (left) and 8 x 1 (right, wider than the
  // left, whose size bounds the grid and the sampling: columns 5 .. 7 stay as they were).
  cv::Mat leftY(4, 4, CV_8U), rightY(4, 4, CV_8U);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      leftY.at<uchar>(y, x) = static_cast<uchar>(50 * x);
      rightY.at<uchar>(y, x) = static_cast<uchar>(200 - 50 * y);
    }
  struct Case {
    float u, v;          // normalised lens position
    uchar left, right;  // expected strip values
  };
  const std::vector<Case> cases = {
      {0.125f, 0.125f, 0, 200},   // texel (0, 0)
      {0.375f, 0.625f, 50, 100},  // texel (1, 2)
      {0.5f, 0.5f, 75, 125},      // between texels: the mean of the four
      {-0.5f, 1.5f, 0, 50},       // outside: the edge
      {0.875f, 0.875f, 150, 50},  // texel (3, 3)
  };
  cv::Mat map(1, 5, CV_32FC2);
  for (int k = 0; k < 5; ++k) map.at<cv::Vec2f>(0, k) = cv::Vec2f(cases[k].u, cases[k].v);
  cv::Mat left(1, 5, CV_8U, cv::Scalar(7)), right(1, 8, CV_8U, cv::Scalar(7));
  auto leftTex = texture(left, MetalPixelFormat::kR8Unorm);
  auto rightTex = texture(right, MetalPixelFormat::kR8Unorm);
  run("remap_fisheye_to_line",
      {texture(leftY, MetalPixelFormat::kR8Unorm), texture(rightY, MetalPixelFormat::kR8Unorm),
       texture(halfOf(map), MetalPixelFormat::kRG16Float),
       texture(halfOf(map), MetalPixelFormat::kRG16Float), leftTex, rightTex},
      64, 16);  // a grid far larger than either strip
  ASSERT_EQ(leftTex->Download(left).code, 0);
  ASSERT_EQ(rightTex->Download(right).code, 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(left.at<uchar>(0, k), cases[k].left) << k;
    EXPECT_EQ(right.at<uchar>(0, k), cases[k].right) << k;
  }
  for (int k = 5; k < 8; ++k) EXPECT_EQ(right.at<uchar>(0, k), 7) << k;
}

}  // namespace
