// Shared by the lumo Metal tests: a CPU Metal device per test, log capture, fresh processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pixel_buffer_planes.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "metal/metal_context.h"
#include "platform/system/core_foundation.h"
#include "vlm_test/log_capture.h"

namespace lumo {
namespace testing_util {

// Installs CPU devices and gives a context of its own on the first one.
class CpuMetalTest : public ::testing::Test {
 protected:
  void SetUp() override { Install({MTLCPUDeviceDescriptor()}); }
  void TearDown() override {
    ctx_.reset();
    MTLRemoveCPUDevices();
  }
  void Install(const std::vector<MTLCPUDeviceDescriptor>& devices) {
    MTLInstallCPUDevices(devices);
    ctx_ = std::make_shared<MetalContext>();
    ASSERT_EQ(ctx_->Init(-1).code, 0);
  }
  std::shared_ptr<MetalContext> ctx_;
};

inline MTLCPUDeviceDescriptor DiscreteDevice() {
  MTLCPUDeviceDescriptor d;
  d.name = "Discrete";
  d.hasUnifiedMemory = false;
  return d;
}

// What the code under test wrote to standard output and standard error.
class LogCapture {
 public:
  LogCapture() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  // Stops capturing; call once.
  std::string Text() {
    std::string out = ::testing::internal::GetCapturedStdout();
    out += ::testing::internal::GetCapturedStderr();
    return out;
  }
};

using vlm_test::Contains;

// A pixel buffer Metal can use, rows aligned to `alignment` bytes (0: the default).
inline CVPixelBufferRef MakePixelBuffer(size_t width, size_t height, OSType format,
                                        int64_t alignment = 0) {
  CVPixelBufferRef buffer = NewMetalPixelBuffer(width, height, format, alignment);
  EXPECT_NE(buffer, nullptr);
  return buffer;
}

[[noreturn]] inline void ExitWithProblem(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  std::exit(problem.empty() ? 0 : 1);
}

// Runs `body` (returning "" on success, else what went wrong) in a newly started copy of the
// test program, where process-wide state (devices, cached probes, the default context) is as
// at program start. Keep everything the scenario needs inside `body`.
template <typename Body>
void ExpectInFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithProblem(body()), ::testing::ExitedWithCode(0), "");
}

}  // namespace testing_util
}  // namespace lumo
