// The blend kernels on the CPU Metal device: the coordinate helpers, the remap kernel's
// nearest reads and byte truncation, the blend's weights, colour factors, transposed grid, the
// threads past the destination and the rotated big alpha lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "metal_template_test_util.h"
#include "multilens_stitcher/metal/template_blender/blend_kernels.h"

namespace {

using lumo::MetalPixelFormat;
using vlm::stitcher_ostra::stitch2_blend_kernel_srcs;
using vlm::stitcher_ostra::metal_blend::GetMapNormCoord10;
using vlm::stitcher_ostra::metal_blend::RegisterBlendKernels;
using vlm::stitcher_ostra::metal_blend::TransCoordSphere2Map;

TEST(MetalBlendCoords, MapCoordinateWrapsOnTheSignAndClampsRows) {
  struct Case {
    float fx, fy, w_ratio, h_ratio;
    float want_x, want_y;  // map position before the half-texel shift
  };
  const float map_w = 100, map_h = 50;
  const Case cases[] = {
      {-1.25f, 3, 1, 1, 98.75f, 3},  // wrapped from the left
      {-100, 3, 1, 1, 100, 3},       // a negative whole multiple lands on map_w
      {250, 3, 1, 1, 50, 3},         // wrapped from the right
      {40, 3, 0.5f, 2, 20, 6},       // ratios scale the position
      {10, -4, 1, 1, 10, 0},         // rows clamp at the top
      {10, 80, 1, 1, 10, 49},        // and at the bottom
  };
  for (const Case& c : cases) {
    const metal::float2 p = GetMapNormCoord10(c.fx, c.fy, c.w_ratio, c.h_ratio, map_w, map_h);
    EXPECT_FLOAT_EQ(p.x, (c.want_x + 0.5f) / map_w) << c.fx;
    EXPECT_FLOAT_EQ(p.y, (c.want_y + 0.5f) / map_h) << c.fy;
  }
}

TEST(MetalBlendCoords, DirectionsToEquirectangularCoordinates) {
  struct Case {
    metal::float3 v;
    float u, t;
  };
  const Case cases[] = {
      {{2, 0, 0}, 1.0f, 0.5f},    // φ = 0, not renormalised by the caller
      {{0, 1, 0}, 0.75f, 0.5f},   // φ = π/2
      {{0, -1, 0}, 0.25f, 0.5f},  // φ = 3π/2
      {{0, 0, 1}, 1.0f, 0.0f},    // +z
      {{0, 0, -3}, 1.0f, 1.0f},   // −z
  };
  for (const Case& c : cases) {
    const metal::float2 r = TransCoordSphere2Map(c.v);
    EXPECT_NEAR(r.x, c.u, 1e-6) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_NEAR(r.y, c.t, 1e-6) << c.v.x << " " << c.v.y << " " << c.v.z;
  }
}

class MetalBlendKernels : public metal_tb_test::CpuMetal {
 protected:
  void SetUp() override {
    CpuMetal::SetUp();
    ASSERT_TRUE(RegisterBlendKernels());
  }
  struct Bound {
    int index;
    std::shared_ptr<lumo::MetalTexture> texture;
  };
  struct BoundBuffer {
    int index;
    std::shared_ptr<lumo::MetalBuffer> buffer;
  };
  void Run(const std::string& kernel, const std::vector<Bound>& textures,
           const std::vector<BoundBuffer>& buffers, uint32_t grid_w, uint32_t grid_h) {
    auto pipeline =
        ctx_->NewPipelineState("stitch2_blend_kernel_srcs", stitch2_blend_kernel_srcs, kernel);
    ASSERT_TRUE(pipeline) << kernel;
    auto cmd = ctx_->NewCommandBuffer();
    auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
    ASSERT_EQ(encoder->CreateWithDispatchType(cmd, lumo::MetalDispatchType::kConcurrent).code, 0);
    ASSERT_EQ(encoder->SetComputePipelineSate(pipeline).code, 0);
    for (const Bound& b : textures)
      ASSERT_EQ(encoder->SetTexture(b.texture, b.index, true).code, 0);
    for (const BoundBuffer& b : buffers) {
      ASSERT_EQ(encoder->SetBuffer(b.buffer, b.index, 0, true).code, 0);
    }
    ASSERT_EQ(encoder->Dispatch(grid_w, grid_h).code, 0);
    ASSERT_EQ(encoder->EndEncoding().code, 0);
    ASSERT_EQ(cmd->Commit().code, 0);
    ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
  }
  std::shared_ptr<lumo::MetalBuffer> Buffer(const void* bytes, size_t length) {
    auto b = ctx_->NewBuffer(length, true);
    EXPECT_TRUE(b);
    b->Upload(bytes, length);
    return b;
  }
};

TEST_F(MetalBlendKernels, TheSourceDeclaresEveryKernelTheHostAsksFor) {
  for (const char* name :
       {"remap_src_f2s", "rotate_blend_6", "rotate_blend_8", "rotate_blend_color_6",
        "rotate_blend_color_8", "rotate_blend_flow_6", "rotate_blend_flow_8",
        "rotate_blend_flow_color_6", "rotate_blend_flow_color_8"}) {
    auto pipeline =
        ctx_->NewPipelineState("stitch2_blend_kernel_srcs", stitch2_blend_kernel_srcs, name);
    ASSERT_TRUE(pipeline) << name;
    EXPECT_EQ(pipeline->mtl_pipeline()->functionName(), name);
  }
  // No other lens count is expanded.
  metal_tb_test::LogOf([&] {
    EXPECT_FALSE(ctx_->NewPipelineState("stitch2_blend_kernel_srcs", stitch2_blend_kernel_srcs,
                                        "rotate_blend_7"));
  });
}

TEST_F(MetalBlendKernels, RemapReadsNearestPixelsAndTruncatesToBytes) {
  // Luma 5 x 3 of R32Float (values the bytes cannot hold), chroma 3 x 2 of RG32Float.
  cv::Mat y(3, 5, CV_32FC1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) y.at<float>(r, c) = static_cast<float>(10 * r + c) / 100.0f;
  }
  y.at<float>(1, 2) = 0.999f;  // 254.745 stores 254
  cv::Mat uv(2, 3, CV_32FC2);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c)
      uv.at<cv::Vec2f>(r, c) = cv::Vec2f(0.1f * c + 0.05f, 0.5f + 0.2f * r);
  }
  struct Case {
    float mx, my;
    int y_x, y_y;    // luma pixel read
    int uv_x, uv_y;  // chroma pixel read
  };
  const Case cases[] = {
      {0.5f, 0.5f, 2, 1, 1, 0},    // floor(0.5 × 4), floor(0.5 × 2)
      {1.0f, 1.0f, 4, 2, 2, 1},    // 1.0 reads the last pixel, not past it
      {-0.3f, 0.2f, 0, 0, 0, 0},   // left of the image: first pixel
      {1.7f, -2.0f, 4, 0, 2, 0},   // right of it: last pixel
      {0.74f, 0.99f, 2, 1, 1, 0},  // floor(2.96) = 2, floor(1.98) = 1
  };
  const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
  cv::Mat map(1, n, CV_32FC2);
  for (int i = 0; i < n; ++i) map.at<cv::Vec2f>(0, i) = cv::Vec2f(cases[i].mx, cases[i].my);
  // Past the map's bytes: the threads beyond the map (the grid is whole thread groups) must not
  // write there.
  const size_t spare = 64;
  std::vector<uint8_t> sentinel(n * 2 + spare, 0xA5);
  auto y_buf = Buffer(sentinel.data(), n + spare);
  auto uv_buf = Buffer(sentinel.data(), 2 * n + spare);
  Run("remap_src_f2s",
      {{0, Texture(map, MetalPixelFormat::kRG32Float)},
       {1, Texture(y, MetalPixelFormat::kR32Float)},
       {2, Texture(uv, MetalPixelFormat::kRG32Float)}},
      {{0, y_buf}, {1, uv_buf}}, static_cast<uint32_t>(n), 1);
  const uint8_t* got_y = static_cast<const uint8_t*>(y_buf->content());
  const uint8_t* got_uv = static_cast<const uint8_t*>(uv_buf->content());
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(got_y[i], static_cast<uint8_t>(y.at<float>(c.y_y, c.y_x) * 255.0f)) << "case " << i;
    const cv::Vec2f want = uv.at<cv::Vec2f>(c.uv_y, c.uv_x);
    EXPECT_EQ(got_uv[2 * i], static_cast<uint8_t>(want[0] * 255.0f)) << "case " << i;
    EXPECT_EQ(got_uv[2 * i + 1], static_cast<uint8_t>(want[1] * 255.0f)) << "case " << i;
  }
  EXPECT_EQ(got_y[0], 254);  // 0.999 × 255 = 254.7, truncated
  for (size_t k = n; k < n + spare; ++k) ASSERT_EQ(got_y[k], 0xA5) << k;
  for (size_t k = 2 * n; k < 2 * n + spare; ++k) ASSERT_EQ(got_uv[k], 0xA5) << k;
}

// A blend of six lenses over a destination of `rows` x `cols` R32Float: every lens map points at
// the middle of its source, source i is flat at values[i], the big alpha texture (rows wide,
// cols high: x is the output row) is given per output pixel. The maps have the destination's
// size; the rotation kernels also get the sphere map of that grid and `rotation` (9 floats).
class SixLensBlend : public MetalBlendKernels {
 protected:
  static constexpr int kLenses = 6;
  cv::Mat Blend(const std::string& kernel, const cv::Mat& big /* rows x cols of CV_16UC2 */,
                const std::vector<float>& values, const std::vector<float>& factors,
                uint32_t extra_threads = 0, const std::vector<float>& rotation = {}) {
    const bool color = !factors.empty();
    const int rows = big.rows, cols = big.cols;
    cv::Mat big_t;
    cv::transpose(big, big_t);
    std::vector<Bound> textures;
    textures.push_back({0, Texture(big_t, MetalPixelFormat::kRG16Uint)});
    const cv::Mat map(rows, cols, CV_32FC2, cv::Scalar(0.5, 0.5));
    int k = 1;
    for (int i = 0; i < kLenses; ++i)
      textures.push_back({k++, Texture(map, MetalPixelFormat::kRG32Float)});
    if (color) {
      for (int i = 0; i < kLenses; ++i) {
        textures.push_back({k++, Texture(cv::Mat(rows, cols, CV_32FC1, cv::Scalar(factors[i])),
                                         MetalPixelFormat::kR32Float)});
      }
    }
    for (int i = 0; i < kLenses; ++i) {
      textures.push_back({k++, Texture(cv::Mat(6, 6, CV_32FC1, cv::Scalar(values[i])),
                                       MetalPixelFormat::kR32Float)});
    }
    auto dst = Texture(cv::Mat(rows, cols, CV_32FC1, cv::Scalar(-7)), MetalPixelFormat::kR32Float);
    textures.push_back({k, dst});
    std::vector<BoundBuffer> buffers;
    const float max_val = 1.0f;
    if (color) buffers.push_back({1, Buffer(&max_val, sizeof(max_val))});
    if (!rotation.empty()) {
      textures.push_back({k + 1, Texture(SphereMap(rows, cols), MetalPixelFormat::kRGBA32Float)});
      buffers.push_back({0, Buffer(rotation.data(), rotation.size() * sizeof(float))});
    }
    Run(kernel, textures, buffers, static_cast<uint32_t>(rows) + extra_threads,
        static_cast<uint32_t>(cols) + extra_threads);
    return Download(dst, CV_32FC1);
  }
  // The direction of each pixel of a rows x cols equirectangular grid: column x at longitude
  // 2π (1 − x / cols), row y at colatitude π y / (rows − 1).
  static cv::Mat SphereMap(int rows, int cols) {
    cv::Mat m(rows, cols, CV_32FC4);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const double theta = CV_PI * y / (rows - 1), phi = 2 * CV_PI * (1.0 - double(x) / cols);
        m.at<cv::Vec4f>(y, x) = cv::Vec4f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                          static_cast<float>(std::sin(theta) * std::sin(phi)),
                                          static_cast<float>(std::cos(theta)), 1.0f);
      }
    }
    return m;
  }
  static cv::Vec<uint16_t, 2> Pair(int weight, int first, int second) {
    return cv::Vec<uint16_t, 2>(static_cast<uint16_t>(weight),
                                static_cast<uint16_t>(first * 256 + second));
  }
};

TEST_F(SixLensBlend, WeightsAndColourFactors) {
  const std::vector<float> values = {0.5f, 0.5f, 0.5f, 0.2f, 1.0f, 1.5f};
  struct Case {
    const char* what;
    cv::Vec<uint16_t, 2> big;
    bool color;
    float want;
  };
  const Case cases[] = {
      {"full weight, no second", Pair(65535, 4, 255), false, 65535.0f / 65536.0f},
      {"no lens", Pair(0, 255, 255), false, 0.0f},
      {"indices past the lens count", Pair(30000, 6, 7), false, 0.0f},
      {"the second takes the rest", Pair(16384, 3, 4), false, 0.2f * 0.25f + 0.75f},
      {"samples past 1 are limited to 1", Pair(0, 255, 5), false, 1.0f},
      {"factor 1 keeps 0.5", Pair(65535, 0, 255), true, 0.5f * 65535.0f / 65536.0f},
      {"factor 0.8 on 0.5", Pair(65535, 1, 255), true, 0.2f * 65535.0f / 65536.0f},
      {"factor 0.5 on 0.5", Pair(65535, 2, 255), true, 0.0f},
      {"factors on both lenses", Pair(32768, 1, 0), true,
       0.2f * (32768.0f / 65536.0f) + 0.5f * (1 - 32768.0f / 65536.0f)},
  };
  const std::vector<float> factors = {1.0f, 0.8f, 0.5f, 1.0f, 1.0f, 1.0f};
  for (const Case& c : cases) {
    const cv::Mat big(2, 3, CV_16UC2, cv::Scalar(c.big[0], c.big[1]));
    const cv::Mat out = Blend(c.color ? "rotate_blend_color_6" : "rotate_blend_6", big, values,
                              c.color ? factors : std::vector<float>());
    for (int r = 0; r < out.rows; ++r) {
      for (int col = 0; col < out.cols; ++col) {
        EXPECT_NEAR(out.at<float>(r, col), c.want, 2e-6) << c.what << " at " << r << "," << col;
      }
    }
  }
}

TEST_F(SixLensBlend, GridRunsAlongTheRowsAndSurplusThreadsWriteNothing) {
  // A destination wider than high, each pixel naming its own lens, with a grid that overshoots
  // the destination in both directions.
  const std::vector<float> values = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const int rows = 3, cols = 7;
  cv::Mat big(rows, cols, CV_16UC2);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      big.at<cv::Vec<uint16_t, 2>>(r, c) = Pair(65535, (r * cols + c) % 6, 255);
  }
  const cv::Mat out = Blend("rotate_blend_6", big, values, {}, 40);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      EXPECT_NEAR(out.at<float>(r, c), values[(r * cols + c) % 6] * 65535.0f / 65536.0f, 2e-6)
          << r << "," << c;
    }
  }
}

TEST_F(SixLensBlend, RotatedLookupReadsTheTexelOfTheTurnedPixel) {
  // Every pixel names its own lens (neighbours differ each way); the poles, one point each, name
  // one lens per pole row, and the two poles different ones. Output pixel (r, c) turned by the
  // rotation lands on pixel (row(r), col(c)) and must show that pixel's lens.
  const std::vector<float> values = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const int rows = 9, cols = 16;
  auto lens = [&](int r, int c) { return r == 0 ? 4 : r == rows - 1 ? 5 : (r * 7 + c) % 4; };
  cv::Mat big(rows, cols, CV_16UC2);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      big.at<cv::Vec<uint16_t, 2>>(r, c) = Pair(65535, lens(r, c), 255);
    }
  }
  struct Case {
    const char* what;
    std::vector<float> rotation;
    int (*row)(int r);
    int (*col)(int c);
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1},
       [](int r) { return r; }, [](int c) { return c; }},
      {"a quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1},
       [](int r) { return r; }, [](int c) { return (c + cols - cols / 4) % cols; }},
      {"a half turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1},
       [](int r) { return r; }, [](int c) { return (c + cols / 2) % cols; }},
      {"a half turn about x: the poles swap", {1, 0, 0, 0, -1, 0, 0, 0, -1},
       [](int r) { return rows - 1 - r; }, [](int c) { return (cols - c) % cols; }},
  };
  for (const Case& k : cases) {
    for (const char* kernel : {"rotate_blend_flow_6", "rotate_blend_flow_color_6"}) {
      const bool color = std::string(kernel) == "rotate_blend_flow_color_6";
      const std::vector<float> factors =
          color ? std::vector<float>(kLenses, 1.0f) : std::vector<float>();
      const cv::Mat out = Blend(kernel, big, values, factors, 0, k.rotation);
      int wrong = 0;
      std::string first;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const float want = values[lens(k.row(r), k.col(c))] * 65535.0f / 65536.0f;
          if (std::fabs(out.at<float>(r, c) - want) <= 2e-6f) continue;
          if (wrong++ == 0) {
            first = std::to_string(r) + "," + std::to_string(c) + ": " +
                    std::to_string(out.at<float>(r, c)) + " for " + std::to_string(want);
          }
        }
      }
      EXPECT_EQ(wrong, 0) << k.what << ", " << kernel << ", first at " << first;
    }
  }
}

}  // namespace
