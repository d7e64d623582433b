// The CPU Metal device: devices, resources, compiling, dispatch, blits and MPS filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/metal/cpu_device.h"
#include "platform/metal/mps_image.h"
#include "platform/metal/mtl_command.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/process_info.h"

namespace {

// Records, per grid position, how often it ran and the ids it saw.
struct ThreadRecord {
  // Raised by one per run, so the buffer must start zero-filled for the count to mean anything.
  uint32_t runs;
  uint32_t group_x, group_y;
  uint32_t local_x, local_y;
  uint32_t index;
  uint32_t grid_w, grid_h;
};

// Registered while statics are initialised, so the name is known before a test compiles source
// that declares it. The kernel expects the records in buffer 0 and the row width in buffer 1, and
// it ignores z, so dispatches must be one group and one thread deep.
const bool kRecordIds = metal::register_kernel(
    "record_ids", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      auto* records = args.buffer<ThreadRecord>(0);
      const uint32_t width = *args.buffer<const uint32_t>(1);
      const metal::uint3 p = ids.thread_position_in_grid;
      ThreadRecord& r = records[p.y * width + p.x];
      // Atomic, so that two threads wrongly given the same position would still add up to 2
      // instead of hiding the duplicate.
      metal::atomic_fetch_add(&r.runs, 1u);
      r.group_x = ids.threadgroup_position_in_grid.x;
      r.group_y = ids.threadgroup_position_in_grid.y;
      r.local_x = ids.thread_position_in_threadgroup.x;
      r.local_y = ids.thread_position_in_threadgroup.y;
      r.index = ids.thread_index_in_threadgroup;
      r.grid_w = ids.threads_per_grid.x;
      r.grid_h = ids.threads_per_grid.y;
    });

// out = 2 * in (R8 to RG16Float, both channels), and the sum of all inputs in buffer 0.
const bool kDoubleAndSum = metal::register_kernel(
    "double_and_sum", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      const metal::texture2d<float> in = args.texture<float>(0);
      const metal::texture2d<metal::half> out = args.texture<metal::half>(1);
      const metal::uint2 gid = ids.gid();
      // Groups are whole, so a dispatch rounded up to cover the image also starts threads beyond
      // its edges; they must neither read nor write.
      if (gid.x >= in.get_width() || gid.y >= in.get_height()) return;
      const float v = in.read(gid).x * 2.0f;
      // The negated second channel reveals swapped or repeated channels. The last two components
      // have no place in an RG16Float texel.
      out.write(metal::vec<metal::half, 4>(v, -v, 0.0f, 1.0f), gid);
      // Read as unsigned integers, the texels arrive unscaled from 0 to 255, so the sum is exact,
      // unlike the normalized floats read above.
      const metal::uint4 raw = args.texture<uint32_t>(2).read(gid);
      // Threads share this one word, so a plain addition could lose updates when they run in
      // parallel.
      metal::atomic_fetch_add(args.buffer<uint32_t>(0), raw.x);
    });

const bool kThrows = metal::register_kernel(
    "throws", [](const metal::kernel_arguments&, const metal::thread_ids&) {
      throw std::runtime_error("kernel failed");
    });

// Sets up a default device and a queue for each test, with helpers that wrap new objects in owning
// references. Tests may therefore return early from a failed assertion without leaking what the
// helpers gave them.
class CpuDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    // Adopt takes over the reference that the create call hands out, so no release by hand
    // follows.
    device_ = NSRef<MTLDevice>::Adopt(MTLCreateSystemDefaultDevice());
    // A fatal failure in SetUp makes gtest skip the test body, so tests may use device_ unchecked.
    ASSERT_TRUE(device_);
    queue_ = NSRef<MTLCommandQueue>::Adopt(device_->newCommandQueue());
  }
  // Runs before the fixture's members are destroyed, so device_ and queue_ still hold their
  // objects when the devices are removed.
  void TearDown() override { MTLRemoveCPUDevices(); }

  // Compiles the source, looks up the named function and builds its pipeline. A compile error is
  // reported as a test failure with its message and gives a null reference.
  NSRef<MTLComputePipelineState> Pipeline(const std::string& source, const std::string& name) {
    NSError* error = nullptr;
    auto library = NSRef<MTLLibrary>::Adopt(device_->newLibraryWithSource(source.c_str(), nullptr, &error));
    if (error) {
      ADD_FAILURE() << error->localizedDescription();
      // The error comes back owned by the caller, so it is released after its text has been
      // printed.
      error->release();
      return nullptr;
    }
    auto function = NSRef<MTLFunction>::Adopt(library->newFunctionWithName(name));
    return NSRef<MTLComputePipelineState>::Adopt(
        device_->newComputePipelineStateWithFunction(function.get(), nullptr));
  }
  // Makes a texture without mipmaps. The reference is null when the device refuses the format or
  // size, which some tests check for.
  NSRef<MTLTexture> Texture(MTLPixelFormat format, NSUInteger w, NSUInteger h) {
    auto d = MTLTextureDescriptor::texture2DDescriptor(format, w, h, false);
    return NSRef<MTLTexture>::Adopt(device_->newTextureWithDescriptor(d));
  }
  // Gives a new buffer on each call, which tests need because a committed buffer hands out no more
  // encoders.
  NSRef<MTLCommandBuffer> CommandBuffer() {
    return NSRef<MTLCommandBuffer>::Adopt(queue_->commandBuffer());
  }

  NSRef<MTLDevice> device_;
  NSRef<MTLCommandQueue> queue_;
};

// Stands outside the fixture, whose SetUp would install devices. The threadsafe style runs the
// binary again for the child, so nothing installed by earlier tests is present, and the child
// reports its verdict through the exit code.
TEST(MetalDeviceDeathTest, ProcessStartsWithoutADeviceOrSystemInfo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(
      {
        NSArray<MTLDevice>* all = MTLCopyAllDevices();
        const bool none = MTLCreateSystemDefaultDevice() == nullptr && all->count() == 0 &&
                          NSProcessInfo::processInfo() == nullptr;
        all->release();
        std::exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MetalDeviceTest, InstallGivesDefaultFirstAndReportsANewEnoughSystem) {
  MTLCPUDeviceDescriptor second;
  second.name = "Second";
  second.hasUnifiedMemory = false;
  MTLInstallCPUDevices({MTLCPUDeviceDescriptor(), second});
  NSArray<MTLDevice>* all = MTLCopyAllDevices();
  ASSERT_EQ(all->count(), 2u);
  // This is the same object as element 0 of the array but a separate reference, hence the two
  // releases at the end.
  MTLDevice* device = MTLCreateSystemDefaultDevice();
  EXPECT_EQ(device, all->objectAtIndexedSubscript(0));
  EXPECT_TRUE(device->hasUnifiedMemory());
  EXPECT_EQ(all->objectAtIndexedSubscript(1)->name(), "Second");
  EXPECT_FALSE(all->objectAtIndexedSubscript(1)->hasUnifiedMemory());
  ASSERT_NE(NSProcessInfo::processInfo(), nullptr);
  EXPECT_EQ(NSProcessInfo::processInfo()->operatingSystemVersion().minorVersion, 15);

  // Removal comes while the test still holds references: new lookups must find nothing, yet the
  // device already handed out must go on answering.
  MTLRemoveCPUDevices();
  EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
  EXPECT_EQ(device->name(), "CPU Device");  // a device handed out stays valid
  device->release();
  all->release();
}

// Shared memory is reachable through contents, private memory gives null there, and the storage
// mode can be read back from the buffer.
TEST_F(CpuDeviceTest, BuffersFollowTheirStorageMode) {
  auto shared = NSRef<MTLBuffer>::Adopt(device_->newBufferWithLength(64, MTLResourceStorageModeShared));
  auto priv = NSRef<MTLBuffer>::Adopt(device_->newBufferWithLength(64, MTLResourceStorageModePrivate));
  auto managed = NSRef<MTLBuffer>::Adopt(device_->newBufferWithLength(64, MTLResourceStorageModeManaged));
  ASSERT_TRUE(shared && priv && managed);
  EXPECT_NE(shared->contents(), nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(shared->contents())[63], 0);  // zero-filled
  EXPECT_EQ(priv->contents(), nullptr);
  EXPECT_EQ(priv->storageMode(), MTLStorageModePrivate);
  EXPECT_EQ(managed->storageMode(), MTLStorageModeManaged);
  // A length of zero and a length one byte above the maximum are both refused with null, so there
  // is nothing to release here.
  EXPECT_EQ(device_->newBufferWithLength(0, MTLResourceStorageModeShared), nullptr);
  EXPECT_EQ(device_->newBufferWithLength(device_->maxBufferLength() + 1, MTLResourceStorageModeShared),
            nullptr);
}

TEST_F(CpuDeviceTest, NoCopyBufferAndItsTextureShareTheCallersMemory) {
  std::vector<uint8_t> memory(3 * 16, 0);  // 3 rows of 16 bytes: 2 RGBA pixels + padding
  int deallocated = 0;
  // The callback captures locals by reference, so the last reference to the buffer has to go
  // before this test returns.
  MTLBuffer* buffer = device_->newBufferWithBytesNoCopy(
      memory.data(), memory.size(), MTLResourceStorageModeShared,
      [&](void* pointer, NSUInteger length) {
        EXPECT_EQ(pointer, memory.data());
        EXPECT_EQ(length, memory.size());
        ++deallocated;
      });
  auto d = MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormatRGBA8Unorm, 2, 3, false);
  // Offset 0 and 16 bytes per row: the 2 pixels fill 8 bytes and the other 8 are padding that
  // copies must step over.
  MTLTexture* texture = buffer->newTextureWithDescriptor(d, 0, 16);
  ASSERT_NE(texture, nullptr);
  buffer->release();  // the texture keeps it
  EXPECT_EQ(deallocated, 0);

  const uint8_t pixel[4] = {1, 2, 3, 4};
  // Pixel (1, 2) starts at byte 2 * 16 + 1 * 4 = 36, so its four channels land in bytes 36 to 39,
  // the first and last of which are checked.
  texture->replaceRegion(MTLRegionMake2D(1, 2, 1, 1), 0, pixel, 4);
  EXPECT_EQ(memory[2 * 16 + 4], 1);
  EXPECT_EQ(memory[2 * 16 + 7], 4);
  memory[16] = 77;  // the caller's write is seen through the texture
  uint8_t back[4];
  texture->getBytes(back, 4, MTLRegionMake2D(0, 1, 1, 1), 0);
  EXPECT_EQ(back[0], 77);
  // The texture held the last reference to the buffer, so releasing it must run the callback,
  // exactly once.
  texture->release();
  EXPECT_EQ(deallocated, 1);

  // A texture that would not fit, or rows shorter than the width, are refused.
  // (The last row needs only its 8 bytes: 16 + 16 + 8 = 40 would fit.)
  MTLBuffer* small =
      device_->newBufferWithBytesNoCopy(memory.data(), 39, MTLResourceStorageModeShared, nullptr);
  // 39 bytes is one short of the 40 needed.
  EXPECT_EQ(small->newTextureWithDescriptor(d, 0, 16), nullptr);
  // Two RGBA pixels need 8 bytes, so a 4-byte row is too short. At that stride the data would fit
  // in 39 bytes (4 + 4 + 8 = 16), so it is the row length that causes the refusal.
  EXPECT_EQ(small->newTextureWithDescriptor(d, 0, 4), nullptr);
  small->release();
}

// Copies with impossible arguments must leave both sides unchanged without reporting anything, and
// textures that cannot be made come back null.
TEST_F(CpuDeviceTest, TextureCopiesIgnoreWhatTheyCannotDo) {
  auto texture = Texture(MTLPixelFormatR16Float, 3, 2);
  ASSERT_TRUE(texture);
  const uint16_t ones[6] = {0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00};
  // A row is 3 pixels of 2 bytes, hence 6 bytes per row.
  texture->replaceRegion(MTLRegionMake2D(0, 0, 3, 2), 0, ones, 6);
  uint16_t back[6] = {};
  texture->getBytes(back, 6, MTLRegionMake2D(0, 0, 3, 2), 0);
  EXPECT_EQ(back[5], 0x3c00);
  uint16_t untouched[4] = {7, 7, 7, 7};
  // Columns 2 and 3 are asked for, but a width of 3 ends at column 2. The whole copy is dropped,
  // not clipped to the part that exists.
  texture->getBytes(untouched, 4, MTLRegionMake2D(2, 0, 2, 1), 0);  // outside
  // Two pixels need 4 bytes and the row offers 2.
  texture->getBytes(untouched, 2, MTLRegionMake2D(0, 0, 2, 1), 0);  // row too short
  texture->getBytes(untouched, 4, MTLRegionMake2D(0, 0, 2, 1), 1);  // no such level
  // Had one of the three copies gone ahead, it would have written this first element, so checking
  // it covers them all.
  EXPECT_EQ(untouched[0], 7);

  auto d = MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormatR8Unorm, 4, 4, false);
  d.storageMode = MTLStorageModePrivate;
  auto priv = NSRef<MTLTexture>::Adopt(device_->newTextureWithDescriptor(d));
  const uint8_t bytes[16] = {9};
  priv->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, bytes, 4);
  // view() looks at the storage directly, where getBytes would be ignored for private memory. The
  // first byte is the only nonzero one in the source, so it shows whether the write got through.
  EXPECT_EQ(priv->view().base[0], 0);  // the CPU cannot reach private storage

  EXPECT_FALSE(Texture(MTLPixelFormatInvalid, 4, 4));
  EXPECT_FALSE(Texture(static_cast<MTLPixelFormat>(11 + 10), 4, 4));  // 21 is no format
  EXPECT_FALSE(Texture(MTLPixelFormatR8Unorm, 0, 4));
  // A descriptor asking for mipmaps is refused too.
  EXPECT_FALSE(NSRef<MTLTexture>::Adopt(device_->newTextureWithDescriptor(
      MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormatR8Unorm, 4, 4, true))));
}

// Compiling finds the kernels declared in the text and ties each name to a registered C++
// function. The body in the text is not what runs, which is why the sources in these tests can
// leave it empty.
TEST_F(CpuDeviceTest, CompilingBindsDeclaredKernelsAndRejectsUnknownOnes) {
  const char* source = R"(
#include <metal_stdlib>
using namespace metal;
// kernel void commented_out(uint2 gid [[thread_position_in_grid]]) {}
kernel void record_ids(device uint* out [[buffer(0)]]) {}
/* kernel void also_commented(); */
)";
  NSError* error = nullptr;
  auto library = NSRef<MTLLibrary>::Adopt(device_->newLibraryWithSource(source, nullptr, &error));
  ASSERT_TRUE(library);
  EXPECT_EQ(error, nullptr);
  // The list must match exactly, so a declaration picked up from either kind of comment would fail
  // here.
  EXPECT_EQ(library->functionNames(), std::vector<std::string>{"record_ids"});
  EXPECT_EQ(library->newFunctionWithName("double_and_sum"), nullptr);  // registered, not declared

  const char* unknown = "kernel void record_ids() {}\n\nkernel void no_such_kernel(uint2 gid) {}\n";
  EXPECT_EQ(device_->newLibraryWithSource(unknown, nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->localizedDescription().find("program_source:3:"), std::string::npos);
  EXPECT_NE(error->localizedDescription().find("'no_such_kernel'"), std::string::npos);
  error->release();

  // The old pointer was just released. Left in place, it would satisfy the non-null check below
  // even if no new error were set.
  error = nullptr;
  // The name is registered, so the failure can come only from declaring it twice.
  EXPECT_EQ(device_->newLibraryWithSource("kernel void throws(){}\nkernel void throws(){}", nullptr, &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->localizedDescription().find("redefinition of 'throws'"), std::string::npos);
  error->release();
  // Null source is refused, and the caller may pass null for the error when it does not want one.
  EXPECT_EQ(device_->newLibraryWithSource(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(CpuDeviceTest, KernelsDefinedThroughMacrosAreFound) {
  // A function-local static, so the four names are registered once per process. It has to come
  // before compiling, because a declared kernel without a registered function is an error.
  static const bool registered = [] {
    for (const char* name : {"blend_6", "blend_8", "blend_color_6", "blend_color_8"}) {
      metal::register_kernel(name, [](const metal::kernel_arguments&, const metal::thread_ids&) {});
    }
    return true;
  }();
  ASSERT_TRUE(registered);
  // Covers line continuations, token pasting with and without spaces around ##, and macros that
  // call macros. ALL(6) becomes BLEND(6) BLEND_COLOR(6), which declares blend_6 and blend_color_6.
  const char* source = R"(
#define BLEND(NUM) \
kernel void blend_##NUM(texture2d<float> src [[texture(0)]], \
                        uint2 gid [[thread_position_in_grid]]) { }
#define BLEND_COLOR(NUM) kernel void blend_color_ ## NUM (uint2 gid) { }
#define ALL(N) BLEND(N) BLEND_COLOR(N)
ALL(6)
ALL(8)
)";
  auto library = NSRef<MTLLibrary>::Adopt(device_->newLibraryWithSource(source, nullptr, nullptr));
  ASSERT_TRUE(library);
  // Names come in order of expansion: both kernels of ALL(6), then both of ALL(8). Sorted names
  // would put blend_8 second.
  EXPECT_EQ(library->functionNames(),
            (std::vector<std::string>{"blend_6", "blend_color_6", "blend_8", "blend_color_8"}));
}

TEST_F(CpuDeviceTest, DispatchRunsEveryThreadOfEveryGroupOnce) {
  auto pipeline = Pipeline("kernel void record_ids(){}", "record_ids");
  ASSERT_TRUE(pipeline);
  EXPECT_EQ(pipeline->threadExecutionWidth(), 32u);
  EXPECT_EQ(pipeline->maxTotalThreadsPerThreadgroup(), 1024u);
  // The four numbers differ, so swapped axes or mixed-up group and thread counts show. The grid is
  // 5 * 8 = 40 by 3 * 4 = 12, which makes 480 threads.
  const uint32_t groups_x = 5, groups_y = 3, tw = 8, th = 4;
  const uint32_t width = groups_x * tw, height = groups_y * th;
  auto records = NSRef<MTLBuffer>::Adopt(
      device_->newBufferWithLength(width * height * sizeof(ThreadRecord), MTLResourceStorageModeShared));
  auto cmd = CommandBuffer();
  auto encoder = NSRef<MTLComputeCommandEncoder>::Adopt(cmd->computeCommandEncoder());
  encoder->setComputePipelineState(pipeline.get());
  encoder->setBuffer(records.get(), 0, 0);
  // Index 1 is where the kernel looks for the row width.
  encoder->setBytes(&width, sizeof(width), 1);
  // The first size counts groups and the second the threads in one group; neither is the size of
  // the grid.
  encoder->dispatchThreadgroups(MTLSizeMake(groups_x, groups_y, 1), MTLSizeMake(tw, th, 1));
  encoder->endEncoding();
  cmd->commit();
  cmd->waitUntilCompleted();
  ASSERT_EQ(cmd->status(), MTLCommandBufferStatusCompleted);

  const auto* r = static_cast<const ThreadRecord*>(records->contents());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const ThreadRecord& t = r[y * width + x];
      ASSERT_EQ(t.runs, 1u) << x << "," << y;
      // Group and local position must rebuild the grid position: x = 13 is group 1, local 5, as 1
      // * 8 + 5 = 13.
      ASSERT_EQ(t.group_x * tw + t.local_x, x);
      ASSERT_EQ(t.group_y * th + t.local_y, y);
      // The index runs row by row inside the group: local (5, 2) has index 2 * 8 + 5 = 21.
      ASSERT_EQ(t.index, t.local_y * tw + t.local_x);
      ASSERT_EQ(t.grid_w, width);
      ASSERT_EQ(t.grid_h, height);
    }
  }
}

TEST_F(CpuDeviceTest, KernelReadsTexturesAndWritesTextureAndBuffer) {
  auto pipeline = Pipeline("kernel void double_and_sum(){}", "double_and_sum");
  const NSUInteger w = 37, h = 19;  // not a multiple of the groups
  auto in = Texture(MTLPixelFormatR8Unorm, w, h);
  auto raw = Texture(MTLPixelFormatR8Uint, w, h);
  auto out = Texture(MTLPixelFormatRG16Float, w, h);
  std::vector<uint8_t> pixels(w * h);
  uint32_t expected_sum = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // 7 shares no factor with 256, so the 703 pixels pass through all 256 byte values before
    // repeating.
    pixels[i] = static_cast<uint8_t>((i * 7) % 256);
    expected_sum += pixels[i];
  }
  // Both input textures get the same bytes; the kernel sees them normalized through one and as
  // integers through the other.
  in->replaceRegion(MTLRegionMake2D(0, 0, w, h), 0, pixels.data(), w);
  raw->replaceRegion(MTLRegionMake2D(0, 0, w, h), 0, pixels.data(), w);
  // The kernel only adds to this word, so it relies on new buffers being zero-filled.
  auto sum = NSRef<MTLBuffer>::Adopt(device_->newBufferWithLength(4, MTLResourceStorageModeShared));

  auto cmd = CommandBuffer();
  auto encoder = NSRef<MTLComputeCommandEncoder>::Adopt(
      cmd->computeCommandEncoderWithDispatchType(MTLDispatchTypeConcurrent));
  EXPECT_EQ(encoder->dispatchType(), MTLDispatchTypeConcurrent);
  encoder->setComputePipelineState(pipeline.get());
  encoder->setTexture(in.get(), 0);
  encoder->setTexture(out.get(), 1);
  encoder->setTexture(raw.get(), 2);
  encoder->setBuffer(sum.get(), 0, 0);
  // Rounds up to whole groups: (37 + 15) / 16 = 3 and (19 + 15) / 16 = 2. That starts 48 x 32
  // threads for 37 x 19 pixels, and the kernel's bounds check drops the surplus.
  encoder->dispatchThreadgroups(MTLSizeMake((w + 15) / 16, (h + 15) / 16, 1), MTLSizeMake(16, 16, 1));
  encoder->endEncoding();
  in = nullptr;  // the command buffer keeps what it uses
  cmd->commit();
  // Read straight after commit without waiting, so this expects the work to be finished when
  // commit returns.
  ASSERT_EQ(cmd->status(), MTLCommandBufferStatusCompleted);

  EXPECT_EQ(*static_cast<uint32_t*>(sum->contents()), expected_sum);
  std::vector<uint16_t> halves(w * h * 2);
  // A pixel is two halves of 2 bytes, so a row takes w * 4 bytes.
  out->getBytes(halves.data(), w * 4, MTLRegionMake2D(0, 0, w, h), 0);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The kernel divides by 255 first and doubles afterwards. Doubling a float is exact here, so
    // both orders give the same value and the bits can be compared.
    const float v = 2.0f * pixels[i] / 255.0f;
    ASSERT_EQ(halves[2 * i], metal::float_to_half_bits(v)) << i;
    // Comparing bits also checks the sign of zero: a pixel of 0 must give negative zero here.
    ASSERT_EQ(halves[2 * i + 1], metal::float_to_half_bits(-v)) << i;
  }
}

// Encoding calls return no error, so a mistake has to surface as the buffer's status and message.
// Each case makes one mistake and names a part of the message it expects.
TEST_F(CpuDeviceTest, EncodingMistakesFailTheCommandBufferInsteadOfRunningIt) {
  auto pipeline = Pipeline("kernel void record_ids(){}", "record_ids");
  struct Case {
    const char* what;
    std::function<void(MTLCommandBuffer*)> encode;
    const char* error;
  };
  const Case cases[] = {
      {"no pipeline",
       [](MTLCommandBuffer* cmd) {
         auto e = NSRef<MTLComputeCommandEncoder>::Adopt(cmd->computeCommandEncoder());
         e->dispatchThreadgroups(MTLSizeMake(1, 1, 1), MTLSizeMake(1, 1, 1));
         e->endEncoding();
       },
       "without a compute pipeline"},
      {"too many threads",
       [&](MTLCommandBuffer* cmd) {
         auto e = NSRef<MTLComputeCommandEncoder>::Adopt(cmd->computeCommandEncoder());
         e->setComputePipelineState(pipeline.get());
         // 64 * 32 = 2048 threads in a group, twice the pipeline's maximum.
         e->dispatchThreadgroups(MTLSizeMake(1, 1, 1), MTLSizeMake(64, 32, 1));
         e->endEncoding();
       },
       "exceed the pipeline's maximum of 1024"},
      {"encoder left open",
       [](MTLCommandBuffer* cmd) { cmd->computeCommandEncoder()->release(); },
       "released without endEncoding"},
      {"commit while open",
       [](MTLCommandBuffer* cmd) {
         MTLComputeCommandEncoder* e = cmd->computeCommandEncoder();
         cmd->commit();
         // Encoder e is still held here. It must survive the commit so that ending and releasing
         // it afterwards remains valid.
         EXPECT_EQ(cmd->blitCommandEncoder(), nullptr);  // committed: no more encoders
         e->endEncoding();
         e->release();
       },
       "encoder still open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cmd = CommandBuffer();
    c.encode(cmd.get());
    // The last case has already committed its buffer. This second commit must leave the recorded
    // error in place.
    cmd->commit();
    ASSERT_EQ(cmd->status(), MTLCommandBufferStatusError);
    ASSERT_NE(cmd->error(), nullptr);
    EXPECT_NE(cmd->error()->localizedDescription().find(c.error), std::string::npos)
        << cmd->error()->localizedDescription();
  }
}

// A buffer has at most one open encoder, and asking for another gives null until the first is
// ended. An exception thrown in a kernel must not escape commit but become the buffer's error.
TEST_F(CpuDeviceTest, OneEncoderAtATimeAndAThrowingKernelFailsTheBuffer) {
  auto cmd = CommandBuffer();
  auto compute = NSRef<MTLComputeCommandEncoder>::Adopt(cmd->computeCommandEncoder());
  EXPECT_EQ(cmd->computeCommandEncoder(), nullptr);
  EXPECT_EQ(cmd->blitCommandEncoder(), nullptr);
  // The pipeline reference is a temporary that ends with this statement, so the encoder has to
  // keep the pipeline for the dispatch that follows.
  compute->setComputePipelineState(Pipeline("kernel void throws(){}", "throws").get());
  compute->dispatchThreadgroups(MTLSizeMake(4, 1, 1), MTLSizeMake(32, 1, 1));
  compute->endEncoding();
  // Works now because the compute encoder has ended. The throwing dispatch has not yet stopped the
  // encoding.
  auto blit = NSRef<MTLBlitCommandEncoder>::Adopt(cmd->blitCommandEncoder());
  ASSERT_TRUE(blit);
  blit->endEncoding();
  cmd->commit();
  EXPECT_EQ(cmd->status(), MTLCommandBufferStatusError);
  // Compared in full: the message is the exception's own text with nothing added.
  EXPECT_EQ(cmd->error()->localizedDescription(), "kernel failed");
}

TEST_F(CpuDeviceTest, BlitCopiesTexturesAndCountsSynchronisations) {
  auto src = Texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  auto dst = Texture(MTLPixelFormatRGBA8Uint, 6, 5);  // same texel size
  auto small = Texture(MTLPixelFormatRGBA8Unorm, 2, 2);
  std::vector<uint32_t> pixels(16);
  // All four bytes of pixel i equal i, so a copied texel shows which source pixel it came from.
  for (uint32_t i = 0; i < 16; ++i) pixels[i] = 0x01010101u * i;
  src->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, pixels.data(), 16);
  auto buffer = NSRef<MTLBuffer>::Adopt(device_->newBufferWithLength(16, MTLResourceStorageModeManaged));

  auto cmd = CommandBuffer();
  auto blit = NSRef<MTLBlitCommandEncoder>::Adopt(cmd->blitCommandEncoder());
  // Takes 3 x 2 pixels from (1, 1) and puts them at (0, 3), filling rows 3 and 4 of a texture 5
  // rows high, so the copy just fits.
  blit->copyFromTexture(src.get(), 0, 0, MTLOriginMake(1, 1, 0), MTLSizeMake(3, 2, 1), dst.get(), 0, 0,
                        MTLOriginMake(0, 3, 0));
  blit->synchronizeResource(dst.get());
  blit->synchronizeResource(buffer.get());
  // Repeated on purpose: the counter counts requests, not distinct buffers, and so reaches 2
  // below.
  blit->synchronizeResource(buffer.get());
  blit->endEncoding();
  cmd->commit();
  ASSERT_EQ(cmd->status(), MTLCommandBufferStatusCompleted);
  uint32_t row[3];
  dst->getBytes(row, 12, MTLRegionMake2D(0, 4, 3, 1), 0);
  // Row 4 of the target is the second copied row, which is source row 2. Its columns 1 to 3 are
  // pixels 9 to 11.
  EXPECT_EQ(row[0], pixels[2 * 4 + 1]);
  EXPECT_EQ(row[2], pixels[2 * 4 + 3]);
  // The totals are exact, so they are checked before the failing copy below can affect them.
  EXPECT_EQ(device_->eventCount(MTLCPUDeviceEvent::kBlitPass), 1u);
  EXPECT_EQ(device_->eventCount(MTLCPUDeviceEvent::kTextureCopy), 1u);
  EXPECT_EQ(device_->eventCount(MTLCPUDeviceEvent::kSynchronizeTexture), 1u);
  EXPECT_EQ(device_->eventCount(MTLCPUDeviceEvent::kSynchronizeBuffer), 2u);

  auto bad = CommandBuffer();
  auto overflow = NSRef<MTLBlitCommandEncoder>::Adopt(bad->blitCommandEncoder());
  // 4 x 4 pixels do not fit a 2 x 2 texture; the buffer must fail instead of copying the part that
  // fits.
  overflow->copyFromTexture(src.get(), 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(4, 4, 1), small.get(), 0,
                            0, MTLOriginMake(0, 0, 0));
  overflow->endEncoding();
  bad->commit();
  EXPECT_EQ(bad->status(), MTLCommandBufferStatusError);
}

TEST_F(CpuDeviceTest, ImageFiltersAverageWithZeroOrClampedEdges) {
  // 5 x 1 row 10, 20, 30, 40, 50 in an R32Float texture, 3 x 1 and 1 x 3 kernels.
  auto src = Texture(MTLPixelFormatR32Float, 5, 1);
  auto dst = Texture(MTLPixelFormatR32Float, 5, 1);
  const float row[5] = {10, 20, 30, 40, 50};
  src->replaceRegion(MTLRegionMake2D(0, 0, 5, 1), 0, row, sizeof(row));
  // The weights are not divided by their sum. With zero edges, pixel 1 is 1 * 10 + 0 * 20 + 2 * 30
  // = 70, where flipped weights would give 50. At pixel 0 the missing neighbour counts as 0,
  // giving 2 * 20 = 40, or with clamping as 10, giving 50.
  const float weights[3] = {1, 0, 2};  // not symmetric: applied as written, not flipped
  struct Case {
    // Borrowed: the references below own the filters and outlive the table.
    MPSUnaryImageKernel* filter;
    MPSImageEdgeMode edge;
    float expected[5];
  };
  auto box = NSRef<MPSImageBox>::Adopt(MPSImageBox::newWithDevice(device_.get(), 3, 1));
  auto conv = NSRef<MPSImageConvolution>::Adopt(
      MPSImageConvolution::newWithDevice(device_.get(), 3, 1, weights));
  // In an image one row high, both vertical neighbours lie outside. Zero edges leave a third of
  // the pixel, 10 / 3, while clamping averages three copies of it and gives 10 back.
  auto column = NSRef<MPSImageBox>::Adopt(MPSImageBox::newWithDevice(device_.get(), 1, 3));
  ASSERT_TRUE(box && conv && column);
  // The box divides by 3 even at the ends. With zero edges the last pixel is (40 + 50 + 0) / 3 =
  // 30, and with clamping it is (40 + 50 + 50) / 3 = 140 / 3.
  const Case cases[] = {
      {box.get(), MPSImageEdgeModeZero, {10, 20, 30, 40, 30}},
      {box.get(), MPSImageEdgeModeClamp, {40 / 3.0f, 20, 30, 40, 140 / 3.0f}},
      {conv.get(), MPSImageEdgeModeZero, {40, 70, 100, 130, 40}},
      {conv.get(), MPSImageEdgeModeClamp, {50, 70, 100, 130, 140}},
      {column.get(), MPSImageEdgeModeZero, {10 / 3.0f, 20 / 3.0f, 10, 40 / 3.0f, 50 / 3.0f}},
      {column.get(), MPSImageEdgeModeClamp, {10, 20, 30, 40, 50}},
  };
  for (const Case& c : cases) {
    // The edge mode stays in the filter, and each filter serves two cases, so it is set before
    // every encode.
    c.filter->setEdgeMode(c.edge);
    auto cmd = CommandBuffer();
    // The filter encodes itself into the buffer; the caller opens no encoder for it.
    c.filter->encodeToCommandBuffer(cmd.get(), src.get(), dst.get());
    cmd->commit();
    ASSERT_EQ(cmd->status(), MTLCommandBufferStatusCompleted);
    float out[5];
    dst->getBytes(out, sizeof(out), MTLRegionMake2D(0, 0, 5, 1), 0);
    // Compared with a small tolerance, since thirds are not exact in binary.
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "pixel " << i;
  }
  // An even width has no centre pixel, so one even side is enough for a refusal. Missing weights
  // and a null device are refused in the same way, with null.
  EXPECT_EQ(MPSImageBox::newWithDevice(device_.get(), 2, 3), nullptr);  // sizes are odd
  EXPECT_EQ(MPSImageConvolution::newWithDevice(device_.get(), 3, 3, nullptr), nullptr);
  EXPECT_EQ(MPSImageBox::newWithDevice(nullptr, 3, 3), nullptr);
}

}  // namespace
