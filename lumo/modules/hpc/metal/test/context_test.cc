// The device wrapper and the Metal context: device choice, the library cache, the factories.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/metal/cpu_device.h"
#include "metal/metal_context.h"
#include "platform/metal/mtl_kernel.h"
#include "metal_test_util.h"

namespace lumo {
namespace {

using testing_util::Contains;
using testing_util::CpuMetalTest;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

void NoOp(const metal::kernel_arguments&, const metal::thread_ids&) {}
// Registration happens during static initialisation, before any test runs; the flag lets a test
// confirm that both kernels were accepted.
const bool kRegistered = metal::register_kernel("ctx_first", NoOp) &&
                         metal::register_kernel("ctx_second", NoOp);

constexpr const char* kSource = R"(
#include <metal_stdlib>
using namespace metal;
kernel void ctx_first(uint2 gid [[thread_position_in_grid]]) {}
kernel void ctx_second(uint2 gid [[thread_position_in_grid]]) {}
)";

std::vector<MTLCPUDeviceDescriptor> TwoDevices() {
  MTLCPUDeviceDescriptor first, second;
  first.name = "First";
  second.name = "Second";
  return {first, second};
}

TEST(MetalDeviceTest, IndexPicksADeviceOrFallsBackToTheDefault) {
  ASSERT_TRUE(kRegistered);
  MTLInstallCPUDevices(TwoDevices());
  struct Case {
    int index;
    const char* name;
  };
  // Indexes 0 and 1 pick a device from the list. The others, negative or past its end, do not fail
  // but fall back to the default device, which is the first one installed.
  const Case cases[] = {{-1, "First"}, {0, "First"}, {1, "Second"}, {5, "First"}, {-2, "First"}};
  for (const Case& c : cases) {
    MetalDevice device;
    ASSERT_EQ(device.Create(c.index).code, 0);
    EXPECT_EQ(device.GetDeviceName(), c.name) << c.index;
    EXPECT_FALSE(device.IsDiscreteMemory());
  }
  // The accessors can be called before Create and answer with neutral values instead of failing.
  MetalDevice device;
  EXPECT_EQ(device.GetDeviceName(), "");
  EXPECT_FALSE(device.IsDiscreteMemory());
  ASSERT_EQ(device.Create(1).code, 0);
  const aError again = device.Create(0);
  EXPECT_EQ(again.code, -30);
  EXPECT_EQ(again.message, "Duplicate create device.");
  EXPECT_EQ(device.GetDeviceName(), "Second");  // the first device stays

  // The device list is shared by the whole process, so removing it sets up the failure below and
  // also keeps these two devices from reaching later tests.
  MTLRemoveCPUDevices();
  MetalDevice none;
  const aError failed = none.Create(-1);
  EXPECT_EQ(failed.code, -30);
  EXPECT_EQ(failed.message, "Create device failed.");
  EXPECT_EQ(none.metal_id(), nullptr);
}

TEST(MetalContextTest, InitUsesTheIndexedDeviceAndLogsItsName) {
  MTLInstallCPUDevices(TwoDevices());
  LogCapture capture;
  MetalContext ctx;
  ASSERT_EQ(ctx.Init(1).code, 0);
  EXPECT_TRUE(Contains(capture.Text(), "Metal GPU: Second"));
  EXPECT_TRUE(ctx.command_queue() && ctx.command_queue()->metal_id());
  MetalContext fallback;
  // The fallback for an index past the end holds through Init as well, so 5 succeeds with the
  // first device.
  ASSERT_EQ(fallback.Init(5).code, 0);
  EXPECT_EQ(fallback.device()->GetDeviceName(), "First");
  MTLRemoveCPUDevices();
  MetalContext none;
  EXPECT_EQ(none.Init(-1).message, "Create device failed.");
  // Init stops at the device, so no command queue exists after this failure.
  EXPECT_FALSE(none.command_queue());
}

using MetalContextCpuTest = CpuMetalTest;

TEST_F(MetalContextCpuTest, LibraryNameStandsForTheFirstSourceThatCompiled) {
  // A source that does not compile: logged, empty, and not cached.
  {
    LogCapture capture;
    EXPECT_FALSE(ctx_->NewPipelineState("lib", "kernel void ctx_unknown(uint2 gid) {}", "ctx_unknown"));
    const std::string log = capture.Text();
    EXPECT_TRUE(Contains(log, "lumo: -30:metal error Create MetalLibrary failed: Compilation failed"))
        << log;
    EXPECT_TRUE(Contains(log, "'ctx_unknown'")) << log;
  }
  // This succeeds under the name that has just failed, which shows that the failed compile did not
  // occupy it.
  auto first = ctx_->NewPipelineState("lib", kSource, "ctx_first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->thread_execution_width(), 32u);
  EXPECT_EQ(first->max_total_threads_per_threadgroup(), 1024u);
  // Later sources under the name are not looked at, compiling or not.
  EXPECT_TRUE(ctx_->NewPipelineState("lib", "this is not Metal", "ctx_second"));
  {
    LogCapture capture;
    // The name still stands for the first library, which has no ctx_third. The error therefore
    // comes from looking up the function and not from compiling this source.
    EXPECT_FALSE(ctx_->NewPipelineState("lib", "kernel void ctx_third() {}", "ctx_third"));
    EXPECT_TRUE(Contains(capture.Text(), "lumo: -30:metal error Create MetalFunction failed."));
  }
  // Every call makes a new pipeline state.
  auto again = ctx_->NewPipelineState("lib", kSource, "ctx_first");
  ASSERT_TRUE(again);
  EXPECT_NE(again, first);
  EXPECT_NE(again->metal_id(), first->metal_id());
}

// Eight threads ask for the same three library names at once, so first compiles and cache hits
// overlap. All 160 requests must yield a pipeline.
TEST_F(MetalContextCpuTest, PipelineStatesFromManyThreadsShareOneLibraryPerName) {
  constexpr int kThreads = 8;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Adding the thread number shifts the sequence: threads 0, 1 and 2 start on different
        // names while thread 3 starts on the same one as thread 0.
        const std::string name = "shared" + std::to_string((t + i) % 3);
        if (ctx_->NewPipelineState(name, kSource, i % 2 ? "ctx_first" : "ctx_second")) ++made;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made.load(), kThreads * 20);
}

TEST_F(MetalContextCpuTest, FactoriesMakeTheirWrappersAndLogFailures) {
  auto texture = ctx_->NewTexture(64, 32, MetalPixelFormat::kRG16Float, MetalTextureUsage::kShaderReadWrite,
                                  MetalStorageMode::kDefault);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width(), 64);
  // Two channels of 16 bits each make 4 bytes per pixel.
  EXPECT_EQ(texture->format_size(), 4);
  EXPECT_EQ(texture->mtl_texture()->storageMode(), MTLStorageModeManaged);  // the platform default
  auto buffer = ctx_->NewBuffer(256, true);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->length(), 256u);
  auto cmd = ctx_->NewCommandBuffer();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Commit().code, 0);

  // The capture begins after the successful calls, so the messages below belong to the three
  // refused ones: a zero width, a zero length and a null pixel buffer.
  LogCapture capture;
  EXPECT_FALSE(ctx_->NewTexture(0, 32, MetalPixelFormat::kR8Unorm, MetalTextureUsage::kShaderRead,
                                MetalStorageMode::kDefault));
  EXPECT_FALSE(ctx_->NewBuffer(0, true));
  EXPECT_FALSE(ctx_->NewTexture(nullptr, MetalPixelFormat::kR8Unorm));
  const std::string log = capture.Text();
  EXPECT_TRUE(Contains(log, "lumo: -30:metal error Create MetalTexture failed.")) << log;
  EXPECT_TRUE(Contains(log, "lumo: -30:metal error Create MetalBuffer failed.")) << log;
}

TEST(MetalContextTest, FactoriesOfAContextWithoutDeviceAnswerEmptyQuietly) {
  MetalContext ctx;
  LogCapture capture;
  EXPECT_FALSE(ctx.NewCommandBuffer());
  EXPECT_FALSE(ctx.NewBuffer(16, true));
  EXPECT_FALSE(ctx.NewTexture(4, 4, MetalPixelFormat::kR8Unorm, MetalTextureUsage::kShaderRead,
                              MetalStorageMode::kDefault));
  EXPECT_FALSE(ctx.NewPipelineState("x", "kernel void ctx_first() {}", "ctx_first"));
  // Repeated under the same name because a failed compile is not kept: the second request has to
  // fail in the same orderly way as the first.
  EXPECT_FALSE(ctx.NewPipelineState("x", "kernel void ctx_first() {}", "ctx_first"));
  const std::string log = capture.Text();
  EXPECT_FALSE(Contains(log, "NewCommandBuffer"));
  EXPECT_TRUE(Contains(log, "Create MetalLibrary failed"));  // compiling needs a device
}

// Follows one slot through its possible states: holding an ordinary texture, already sharing the
// same pixel buffer, sharing another one, and empty. Object addresses show whether the wrapper was
// replaced or reused, and retain counts show which pixel buffers it still holds.
TEST_F(MetalContextCpuTest, SharedTextureSlotIsReusedAcrossPixelBuffers) {
  CVPixelBufferRef a = MakePixelBuffer(16, 8, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  CVPixelBufferRef b = MakePixelBuffer(16, 8, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);

  // A texture of its own is replaced by a new object.
  std::shared_ptr<MetalTexture> slot = ctx_->NewTexture(
      16, 8, MetalPixelFormat::kR8Unorm, MetalTextureUsage::kShaderRead, MetalStorageMode::kDefault);
  // Kept for comparing addresses only. The slot is the sole owner, so the object is gone after the
  // next call and this pointer must not be followed.
  MetalTexture* own = slot.get();
  ASSERT_EQ(ctx_->GetMetalSharedTextures(a, slot, MetalTextureUsage::kShaderRead).code, 0);
  EXPECT_NE(slot.get(), own);
  MetalTexture* shared = slot.get();
  MTLTexture* luma_a = slot->GetSharedTextureId(0);

  // The same buffer again: nothing new. Another buffer: the same object, re-pointed.
  ASSERT_EQ(ctx_->GetMetalSharedTextures(a, slot, MetalTextureUsage::kShaderRead).code, 0);
  EXPECT_EQ(slot.get(), shared);
  EXPECT_EQ(slot->GetSharedTextureId(0), luma_a);
  ASSERT_EQ(ctx_->GetMetalSharedTextures(b, slot, MetalTextureUsage::kShaderRead).code, 0);
  EXPECT_EQ(slot.get(), shared);
  EXPECT_NE(slot->GetSharedTextureId(0), luma_a);
  // The one reference left is the test's own, from making the buffer. The second buffer counts
  // more than one because the slot now holds it too.
  EXPECT_EQ(CFGetRetainCount(a), 1);  // the earlier buffer was let go
  EXPECT_GT(CFGetRetainCount(b), 1);

  std::shared_ptr<MetalTexture> empty;
  ASSERT_EQ(ctx_->GetMetalSharedTextures(b, empty, MetalTextureUsage::kShaderRead).code, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width(), 16);
  // Both textures share the second pixel buffer, so both must go before its count can return to
  // the test's single reference.
  slot.reset();
  empty.reset();
  EXPECT_EQ(CFGetRetainCount(b), 1);
  CVPixelBufferRelease(a);
  CVPixelBufferRelease(b);
}

// Needs a process of its own because the default context lasts for the whole process, and an
// earlier test could already have made it. The first request fails for lack of a device, and that
// failure must not be remembered: once a device is installed, the next request has to succeed.
TEST(MetalContextDeathTest, DefaultContextIsMadeOnceADeviceExists) {
  testing_util::ExpectInFreshProcess([]() -> std::string {
    if (MetalContext::GetDefaultContext()) return "a context without a device";
    MTLInstallCPUDevices();
    auto first = MetalContext::GetDefaultContext();
    if (!first) return "no context with a device";
    if (MetalContext::GetDefaultContext() != first) return "a second default context";
    return "";
  });
}

}  // namespace
}  // namespace lumo
