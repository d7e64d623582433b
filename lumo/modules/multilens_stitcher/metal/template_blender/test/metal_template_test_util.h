// Shared by the Metal template blender's tests: the CPU Metal device on a system that allows
// the Metal blenders, textures filled from images, NV12 pixel buffers and the log of a call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "metal/metal_context.h"
#include "metal/test/pixel_buffer_planes.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"
#include "vlm_test/log_capture.h"

namespace metal_tb_test {

// The default context lives for the process; every test installs the same CPU device, on a
// system version (10.15.7) at which the Metal blenders run.
class CpuMetal : public ::testing::Test {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
    ctx_ = lumo::MetalContext::GetDefaultContext();
    ASSERT_TRUE(ctx_);
  }
  void TearDown() override {
    for (CVPixelBufferRef b : buffers_) CVPixelBufferRelease(b);
    buffers_.clear();
  }

  std::shared_ptr<lumo::MetalTexture> Texture(
      const cv::Mat& image, lumo::MetalPixelFormat format,
      lumo::MetalTextureUsage usage = lumo::MetalTextureUsage::kShaderReadWrite) {
    auto t =
        ctx_->NewTexture(image.cols, image.rows, format, usage, lumo::MetalStorageMode::kDefault);
    EXPECT_TRUE(t);
    if (t) {
      EXPECT_EQ(t->Upload(image).code, 0);
    }
    return t;
  }
  static cv::Mat Download(const std::shared_ptr<lumo::MetalTexture>& t, int type) {
    cv::Mat m(t->height(), t->width(), type);
    EXPECT_EQ(t->Download(m).code, 0);
    return m;
  }

  // A full-range NV12 pixel buffer holding the planes (y: CV_8UC1, uv: CV_8UC2 of half size).
  CVPixelBufferRef Nv12(const cv::Mat& y, const cv::Mat& uv) {
    CVPixelBufferRef buffer = lumo::testing_util::NewNv12PixelBuffer(y, uv);
    EXPECT_NE(buffer, nullptr);
    if (buffer) buffers_.push_back(buffer);
    return buffer;
  }
  static cv::Mat Plane(CVPixelBufferRef buffer, size_t p) {
    CVPixelBufferLockBaseAddress(buffer, 1);
    cv::Mat copy = lumo::testing_util::PlaneOf(buffer, p, p == 0 ? CV_8UC1 : CV_8UC2).clone();
    CVPixelBufferUnlockBaseAddress(buffer, 1);
    return copy;
  }
  std::shared_ptr<lumo::MetalTexture> Wrap(CVPixelBufferRef buffer) {
    std::shared_ptr<lumo::MetalTexture> t;
    EXPECT_EQ(
        ctx_->GetMetalSharedTextures(buffer, t, lumo::MetalTextureUsage::kShaderReadWrite).code, 0);
    return t;
  }

  std::shared_ptr<lumo::MetalContext> ctx_;
  std::vector<CVPixelBufferRef> buffers_;
};

// Everything the logger wrote while fn ran.
inline std::string LogOf(const std::function<void()>& fn) { return vlm_test::CapturedLog(fn); }

using vlm_test::Contains;

}  // namespace metal_tb_test
