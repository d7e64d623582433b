// Queues, libraries, functions, pipelines, command buffers and compute encoders, run on the CPU
// device: creation texts, the encoder's states, dispatch sizing and real kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "metal/metal_command.h"
#include "metal/metal_context.h"
#include "platform/metal/mtl_kernel.h"
#include "metal_test_util.h"

namespace lumo {
namespace {

using testing_util::Contains;
using testing_util::CpuMetalTest;
using testing_util::DiscreteDevice;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

// buffer 0: [0..1] threads per group, [2..3] groups per grid, [4] threads run, [5] threads
// inside the grid asked for; buffer 1: the grid asked for (width, height).
const bool kDispatchProbe = metal::register_kernel(
    "dispatch_probe", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      uint32_t* out = args.buffer<uint32_t>(0);
      const uint32_t* grid = args.buffer<const uint32_t>(1);
      const metal::uint2 gid = ids.gid();
      // One thread of the grid has position (0, 0), so these plain writes cannot race with another
      // thread.
      if (gid.x == 0 && gid.y == 0) {
        out[0] = ids.threads_per_threadgroup.x;
        out[1] = ids.threads_per_threadgroup.y;
        out[2] = ids.threadgroups_per_grid.x;
        out[3] = ids.threadgroups_per_grid.y;
      }
      // Many threads count into the same two words, so the additions must be atomic. The first
      // counter includes threads that whole groups place beyond the grid asked for, the second
      // leaves them out; their difference is the overshoot.
      metal::atomic_fetch_add(&out[4], 1u);
      if (gid.x < grid[0] && gid.y < grid[1]) metal::atomic_fetch_add(&out[5], 1u);
    });

// out = luma × gain (buffer 0), and the chroma plane inverted in place.
const bool kLumaGain = metal::register_kernel(
    "luma_gain_chroma_invert", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      const metal::texture2d<float> luma = args.texture<float>(0);
      const metal::texture2d<float> chroma = args.texture<float>(1);
      const metal::texture2d<float> out = args.texture<float>(2);
      const float gain = *args.buffer<const float>(0);
      const metal::uint2 gid = ids.gid();
      // Dispatch runs whole groups, so some positions lie outside the image and must leave before
      // the read. A 37 x 21 image in groups of 32 x 32 runs 64 x 32 threads.
      if (gid.x >= luma.get_width() || gid.y >= luma.get_height()) return;
      out.write(metal::float4(luma.read(gid).x * gain, 0.0f, 0.0f, 1.0f), gid);
      // The chroma plane is half as wide and high, so only the threads in its corner of the grid
      // touch it. Each of them reads and rewrites just the texel at its own position, which is why
      // inverting in place needs no ordering between threads.
      if (gid.x < chroma.get_width() && gid.y < chroma.get_height()) {
        const metal::float4 c = chroma.read(gid);
        chroma.write(metal::float4(1.0f - c.x, 1.0f - c.y, 0.0f, 1.0f), gid);
      }
    });

void Nothing(const metal::kernel_arguments&, const metal::thread_ids&) {}
const bool kNothing = metal::register_kernel("command_nothing", Nothing);

// The bodies can stay empty because the CPU device runs the C++ function registered under the same
// kernel name. The source still has to name each kernel, since function lookup goes through the
// library compiled from it.
constexpr const char* kSource = R"(
kernel void dispatch_probe(device uint* out [[buffer(0)]], constant uint2& grid [[buffer(1)]],
                           uint2 gid [[thread_position_in_grid]]) {}
kernel void luma_gain_chroma_invert(texture2d<float, access::read> luma [[texture(0)]],
                                    texture2d<float, access::read_write> chroma [[texture(1)]],
                                    texture2d<float, access::write> out [[texture(2)]],
                                    constant float& gain [[buffer(0)]],
                                    uint2 gid [[thread_position_in_grid]]) {}
kernel void command_nothing() {}
)";

// Shortcuts over the fixture's context. A test that calls Install must do so before using them,
// because whatever they make belongs to the device that is current at that moment.
class CommandTest : public CpuMetalTest {
 protected:
  // The library name is the same for all kernels here, so within one context the source is
  // compiled on the first call and later calls only look up another function in it.
  std::shared_ptr<MetalComputePipelineState> Pipeline(const char* name) {
    return ctx_->NewPipelineState("command_test", kSource, name);
  }
  std::shared_ptr<MetalComputeCommandEncoder> Encoder(std::shared_ptr<MetalCommandBuffer> cmd) {
    auto encoder = std::make_shared<MetalComputeCommandEncoder>();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a pointer cannot do.
    EXPECT_EQ(encoder->Create(std::move(cmd)).code, 0);
    return encoder;
  }
  std::shared_ptr<MetalTexture> Texture(int w, int h, MetalPixelFormat format) {
    return ctx_->NewTexture(w, h, format, MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  }
  uint64_t Events(MTLCPUDeviceEvent event) { return ctx_->device()->mtl_device()->eventCount(event); }
};

// Runs each creation twice on the same object. The first must succeed and the second must answer
// -30 with its own text, leaving what the first made in place, as the device and width checks
// after the loop confirm.
TEST_F(CommandTest, SecondCreateAnswersTheDuplicateTextAndKeepsTheFirst) {
  ASSERT_TRUE(kDispatchProbe && kLumaGain && kNothing);
  auto device = ctx_->device();
  auto queue = std::make_shared<MetalCommandQueue>();
  auto library = std::make_shared<MetalLibrary>();
  MetalFunction function;
  MetalComputePipelineState pipeline;
  auto cmd = std::make_shared<MetalCommandBuffer>();
  MetalComputeCommandEncoder encoder, typed;
  struct Case {
    std::function<aError()> create;
    const char* duplicate;
  };
  // The order of the rows matters: the function needs the library created two rows up, the
  // pipeline needs that function, and the encoder needs the command buffer from the row before it.
  const Case cases[] = {
      {[&] { return queue->Create(device); }, "Duplicate create MetalCommandQueue."},
      {[&] { return library->Create(device, kSource); }, "Duplicate create MetalLibrary."},
      {[&] { return function.Create(library, "command_nothing"); }, "Duplicate create MetalFunction."},
      {[&] { return pipeline.Create(device, function); },
       "Duplicate create MetalComputePipelineState."},
      {[&] { return cmd->Create(ctx_->command_queue()); }, "Duplicate create MetalCommandBuffer."},
      {[&] { return encoder.Create(cmd); }, "Duplicate create MetalComputeCommandEncoder."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.create().code, 0) << c.duplicate;
    const aError again = c.create();
    EXPECT_EQ(again.code, -30);
    EXPECT_EQ(again.message, c.duplicate);
  }
  EXPECT_EQ(function.device(), device);  // the library's device
  EXPECT_EQ(encoder.device(), device);
  EXPECT_EQ(pipeline.thread_execution_width(), 32u);
  // The duplicate guard is shared by both ways of creating an encoder, so a plain Create also
  // blocks a later CreateWithDispatchType.
  EXPECT_EQ(encoder.CreateWithDispatchType(cmd, MetalDispatchType::kConcurrent).message,
            "Duplicate create MetalComputeCommandEncoder.");
  // One encoder at a time: the second one cannot be made until the first has ended.
  EXPECT_EQ(typed.CreateWithDispatchType(cmd, MetalDispatchType::kConcurrent).message,
            "Create MetalComputeCommandEncoder failed.");
  ASSERT_EQ(encoder.EndEncoding().code, 0);
  // The failed attempt above left this wrapper empty, so it can be created now. A dispatch type
  // outside the enum, here 7, is accepted and comes out as concurrent.
  ASSERT_EQ(typed.CreateWithDispatchType(cmd, static_cast<MetalDispatchType>(7)).code, 0);
  EXPECT_EQ(typed.mtl_encoder()->dispatchType(), MTLDispatchTypeConcurrent);
  EXPECT_EQ(typed.EndEncoding().code, 0);
}

// Most failures are provoked by handing a wrapper a parent that was itself never created and so
// has no platform object to offer. The compile and pipeline cases also check that the platform's
// own explanation is appended to the text.
TEST_F(CommandTest, CreationFailuresCarryThePlatformsDescription) {
  auto uncreated_device = std::make_shared<MetalDevice>();
  MetalCommandQueue queue;
  EXPECT_EQ(queue.Create(uncreated_device).message, "Create commandqueue failed.");
  MetalLibrary library;
  // The syntax is the same as for command_nothing; what differs is that no kernel is registered
  // under this name, and the compile error quotes it.
  const aError compile = library.Create(ctx_->device(), "kernel void command_missing_body() {}");
  EXPECT_EQ(compile.code, -30);
  EXPECT_TRUE(Contains(compile.message, "Create MetalLibrary failed: Compilation failed")) << compile.message;
  EXPECT_TRUE(Contains(compile.message, "'command_missing_body'"));
  auto good = std::make_shared<MetalLibrary>();
  ASSERT_EQ(good->Create(ctx_->device(), kSource).code, 0);
  MetalFunction missing;
  EXPECT_EQ(missing.Create(good, "no_such_function").message, "Create MetalFunction failed.");
  // The same wrapper is tried a second time and reports a plain failure, not a duplicate: a failed
  // Create leaves it empty.
  EXPECT_EQ(missing.Create(nullptr, "command_nothing").message, "Create MetalFunction failed.");
  MetalComputePipelineState pipeline;
  EXPECT_EQ(pipeline.Create(ctx_->device(), missing).message,
            "Create MetalComputePipelineState failed: function is nil");
  MetalCommandBuffer cmd;
  EXPECT_EQ(cmd.Create(std::make_shared<MetalCommandQueue>()).message, "Create MetalCommandBuffer failed.");
  MetalComputeCommandEncoder encoder;
  EXPECT_EQ(encoder.Create(std::make_shared<MetalCommandBuffer>()).message,
            "Create MetalComputeCommandEncoder failed.");

  // Capturing starts only here, so the log check below covers Commit and WaitUntilCompleted and
  // not the failed creations above. The command buffer used is the one whose Create failed.
  LogCapture capture;
  EXPECT_EQ(cmd.Commit().message, "MetalCommandBuffer is not created.");
  EXPECT_EQ(cmd.WaitUntilCompleted().message, "MetalCommandBuffer is not created.");
  EXPECT_EQ(capture.Text(), "");  // none of these logs
}

// Walks the encoder's state machine. Binding a pipeline allows textures, buffers and one dispatch;
// the dispatch releases the pipeline; EndEncoding is refused while a pipeline is still bound and
// after the pass has ended. A call in the wrong state answers -30 and an empty argument -10, with
// the failed condition as the message.
TEST_F(CommandTest, EncoderStatesAnswerTheirGuards) {
  auto pipeline = Pipeline("command_nothing");
  ASSERT_TRUE(pipeline);
  auto texture = Texture(4, 4, MetalPixelFormat::kR8Unorm);
  auto buffer = ctx_->NewBuffer(16, true);
  struct Case {
    const char* what;
    std::function<aError(MetalComputeCommandEncoder&)> steps;
    int code;
    const char* message;
  };
  using E = MetalComputeCommandEncoder;
  // Only the result of the last call in a row is returned. The calls before it just bring the
  // encoder into the state under test, and their own results are dropped.
  const Case cases[] = {
      {"texture before a pipeline", [&](E& e) { return e.SetTexture(texture, 0, false); }, -30, "!cpls_"},
      {"native texture before a pipeline",
       [&](E& e) { return e.SetTexture(static_cast<void*>(texture->mtl_texture()), 0, false); }, -30, "!cpls_"},
      {"buffer before a pipeline", [&](E& e) { return e.SetBuffer(buffer, 0, 0, false); }, -30, "!cpls_"},
      {"dispatch before a pipeline", [&](E& e) { return e.Dispatch(4, 4); }, -30, "!cpls_"},
      {"empty pipeline", [&](E& e) { return e.SetComputePipelineSate(nullptr); }, -10, "!cpls"},
      {"pipeline twice",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         return e.SetComputePipelineSate(pipeline);
       },
       -30, "nullptr != cpls_"},
      {"empty texture",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         // The empty pointer is spelled out as a shared_ptr because a bare nullptr converts more
         // directly to void* and would choose the native overload, which answers with a different
         // message.
         return e.SetTexture(std::shared_ptr<MetalTexture>(), 0, false);
       },
       -10, "!texture"},
      {"texture never created",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         return e.SetTexture(std::make_shared<MetalTexture>(), 0, false);
       },
       -10, "!tex_id"},
      {"null native texture",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         return e.SetTexture(static_cast<void*>(nullptr), 0, false);
       },
       -10, "!native_id"},
      {"empty buffer",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         return e.SetBuffer(nullptr, 0, 0, false);
       },
       -10, "!buffer"},
      {"dispatch twice",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         e.Dispatch(4, 4);
         // The first dispatch has already released the pipeline, so this one gives the same answer
         // as a dispatch before any pipeline was bound.
         return e.Dispatch(4, 4);
       },
       -30, "!cpls_"},
      {"end with a pipeline bound",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         return e.EndEncoding();
       },
       -30, "nullptr != cpls_"},
      {"end twice",
       [&](E& e) {
         e.EndEncoding();
         return e.EndEncoding();
       },
       -30, "is_encoded_"},
      {"the full pass",
       [&](E& e) {
         e.SetComputePipelineSate(pipeline);
         e.SetTexture(texture, 0, false);
         e.SetBuffer(buffer, 0, 0, false);
         e.Dispatch(4, 4);
         e.SetComputePipelineSate(pipeline);  // a pipeline serves one dispatch
         e.Dispatch(4, 4);
         return e.EndEncoding();
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows leave their encoder in different states, some of them unfinished, and a command buffer
    // takes one open encoder at a time, so each row starts with a new pair.
    auto cmd = ctx_->NewCommandBuffer();
    auto encoder = Encoder(cmd);
    LogCapture capture;
    const aError result = c.steps(*encoder);
    const std::string log = capture.Text();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    if (c.code != 0) {
      // The log puts the name of the failing call and a colon before the condition, so the search
      // includes that separator.
      EXPECT_TRUE(Contains(log, std::string(": ") + c.message)) << log;
    }
  }

  // A failed EndEncoding leaves the pass open: dispatching then ends it.
  auto cmd = ctx_->NewCommandBuffer();
  auto encoder = Encoder(cmd);
  ASSERT_EQ(encoder->SetComputePipelineSate(pipeline).code, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(encoder->EndEncoding().message, "nullptr != cpls_");
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), "lumo: EndEncoding: nullptr != cpls_"));
  ASSERT_EQ(encoder->Dispatch(1, 1).code, 0);
  ASSERT_EQ(encoder->EndEncoding().code, 0);
  ASSERT_EQ(cmd->Commit().code, 0);
  // Read without waiting first: on the CPU device the work is already complete when Commit
  // returns.
  EXPECT_EQ(cmd->mtl_command_buffer()->status(), MTLCommandBufferStatusCompleted);
}

// Checks how Dispatch turns an image size into a group size and a group count, by letting the
// probe kernel report what it was actually run with.
TEST_F(CommandTest, DispatchSizesGroupsFromThePipeline) {
  struct Case {
    uint32_t width, height;
    uint32_t execution_width, max_threads;
    uint32_t group_w, group_h, groups_x, groups_y;
  };
  // The group is the execution width wide and max threads / execution width high, and the counts
  // round up: 1080 rows in groups of 32 need 34, and 50 rows in groups of 512 / 64 = 8 need 7. An
  // image one pixel wide gets groups one thread wide, and one a single pixel high gets groups one
  // thread high. For 1 x 1 the width rule wins, giving 1 x 32.
  const Case cases[] = {
      {1920, 1080, 32, 1024, 32, 32, 60, 34},
      {1, 100, 32, 1024, 1, 32, 1, 4},
      {100, 1, 32, 1024, 32, 1, 4, 1},
      {1, 1, 32, 1024, 1, 32, 1, 1},
      {100, 50, 64, 512, 64, 8, 2, 7},
      {33, 17, 16, 256, 16, 16, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " on " << c.execution_width
                                    << "/" << c.max_threads);
    MTLCPUDeviceDescriptor gpu;
    gpu.threadExecutionWidth = c.execution_width;
    gpu.maxTotalThreadsPerThreadgroup = c.max_threads;
    // The limits belong to the device and reach Dispatch through the pipeline, so the device has
    // to be replaced before the pipeline is made.
    Install({gpu});
    auto pipeline = Pipeline("dispatch_probe");
    ASSERT_TRUE(pipeline);
    auto out = ctx_->NewBuffer(6 * sizeof(uint32_t), true);
    auto grid = ctx_->NewBuffer(2 * sizeof(uint32_t), true);
    // The kernel only adds to its two counters, so they must start from zero.
    out->Memset(0);
    const uint32_t asked[2] = {c.width, c.height};
    grid->Upload(asked);
    auto cmd = ctx_->NewCommandBuffer();
    auto encoder = Encoder(cmd);
    ASSERT_EQ(encoder->SetComputePipelineSate(pipeline).code, 0);
    // The last argument marks the buffer for synchronisation after the pass. The results are read
    // back by the CPU and so are marked; the grid is only read by the kernel and is not.
    ASSERT_EQ(encoder->SetBuffer(out, 0, 0, true).code, 0);
    ASSERT_EQ(encoder->SetBuffer(grid, 1, 0, false).code, 0);
    ASSERT_EQ(encoder->Dispatch(c.width, c.height).code, 0);
    ASSERT_EQ(encoder->EndEncoding().code, 0);
    ASSERT_EQ(cmd->Commit().code, 0);
    ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
    uint32_t seen[6];
    out->Download(seen);
    EXPECT_EQ(seen[0], c.group_w);
    EXPECT_EQ(seen[1], c.group_h);
    EXPECT_EQ(seen[2], c.groups_x);
    EXPECT_EQ(seen[3], c.groups_y);
    // For 1920 x 1080 this is 32 x 32 x 60 x 34 = 2088960 threads run, of which the next check
    // expects 2073600 inside the image, so no pixel is left out.
    EXPECT_EQ(seen[4], c.group_w * c.group_h * c.groups_x * c.groups_y);  // whole groups
    EXPECT_EQ(seen[5], c.width * c.height);
  }
}

// Runs one kernel over three textures of two kinds: both planes of a pixel buffer, used in place,
// and a float texture of its own. The chroma result is therefore read straight from the pixel
// buffer's memory, while the luma result has to be downloaded.
TEST_F(CommandTest, KernelRunsOverSharedPlanesAndAnOwnTexture) {
  const int w = 37, h = 21;  // odd: whole groups reach past the image
  CVPixelBufferRef nv12 = MakePixelBuffer(w, h, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  auto* y_plane = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(nv12, 0));
  auto* uv_plane = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(nv12, 1));
  const size_t y_stride = CVPixelBufferGetBytesPerRowOfPlane(nv12, 0);
  const size_t uv_stride = CVPixelBufferGetBytesPerRowOfPlane(nv12, 1);
  // Chroma sizes round up so that the last odd column and row keep a sample: 37 x 21 gives 19 x
  // 11.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The cast wraps modulo 256, which keeps the pattern varied to the far corner: x = 36, y = 20
  // gives 312, stored as 56. Rows are stepped by the plane's stride, which may exceed the width.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) y_plane[y * y_stride + x] = static_cast<uint8_t>(x * 7 + y * 3);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < 2 * cw; ++x) uv_plane[y * uv_stride + x] = static_cast<uint8_t>(x * 11 + y);
  // The kernel overwrites the chroma plane, so the expected values need a copy taken beforehand.
  // It spans whole strides so that the same index works on both.
  std::vector<uint8_t> uv_before(uv_plane, uv_plane + uv_stride * ch);

  std::shared_ptr<MetalTexture> shared;
  ASSERT_EQ(ctx_->GetMetalSharedTextures(nv12, shared, MetalTextureUsage::kShaderReadWrite).code, 0);
  auto out = Texture(w, h, MetalPixelFormat::kR32Float);
  auto gain = ctx_->NewBuffer(sizeof(float), true);
  const float two = 2.0f;
  gain->Upload(&two);

  auto cmd = ctx_->NewCommandBuffer();
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  ASSERT_EQ(encoder->CreateWithDispatchType(cmd, MetalDispatchType::kConcurrent).code, 0);
  ASSERT_EQ(encoder->SetComputePipelineSate(Pipeline("luma_gain_chroma_invert")).code, 0);
  ASSERT_EQ(encoder->SetTexture(shared, 0, false).code, 0);  // plane 0: luma
  // Binding the wrapper gives the kernel plane 0 only, so the chroma plane is passed as its native
  // texture. It is marked for synchronisation because the kernel writes it.
  ASSERT_EQ(encoder->SetTexture(static_cast<void*>(shared->GetSharedTextureId(1)), 1, true).code, 0);
  ASSERT_EQ(encoder->SetTexture(out, 2, true).code, 0);
  ASSERT_EQ(encoder->SetBuffer(gain, 0, 0, false).code, 0);
  ASSERT_EQ(encoder->Dispatch(w, h).code, 0);
  ASSERT_EQ(encoder->EndEncoding().code, 0);
  ASSERT_EQ(cmd->Commit().code, 0);
  ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
  ASSERT_EQ(cmd->mtl_command_buffer()->status(), MTLCommandBufferStatusCompleted);

  cv::Mat result(h, w, CV_32F);
  ASSERT_EQ(out->Download(result).code, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A byte is read as a fraction of 255 and then doubled. The output format is floating point,
      // so results above 1 are kept: a byte of 255 comes out as 2.0, where a normalised format
      // would clamp it.
      ASSERT_FLOAT_EQ(result.at<float>(y, x), 2.0f * y_plane[y * y_stride + x] / 255.0f) << x << "," << y;
    }
  }
  for (int y = 0; y < ch; ++y) {
    // Each chroma texel is two interleaved bytes, so a row of 19 texels has 38 bytes to compare.
    // The inversion is exact in bytes: 11 becomes 244.
    for (int x = 0; x < 2 * cw; ++x) {
      ASSERT_EQ(uv_plane[y * uv_stride + x], 255 - uv_before[y * uv_stride + x]) << x << "," << y;
    }
  }
  // The shared texture keeps its own hold on the pixel buffer, so both have to be let go. The
  // plane pointers above must not be used from here on.
  shared.reset();
  CVPixelBufferRelease(nv12);
}

// Counts what EndEncoding adds to the command buffer for resources marked during the pass. The
// counters rise while encoding, so nothing has to be committed here.
TEST_F(CommandTest, EndEncodingSynchronisesTexturesAndOnDiscreteMemoryBuffers) {
  struct Case {
    bool discrete;
    bool sync_texture;
    bool sync_buffer;
    uint64_t blits, textures, buffers;
  };
  // Any mark opens the blit pass; whether a buffer is then synchronised depends on the memory
  // kind. That is why the third row, a marked buffer on unified memory, expects one pass with
  // nothing in it.
  const Case cases[] = {
      {false, false, false, 0, 0, 0},  // nothing marked: no blit pass
      {false, true, true, 1, 1, 0},    // unified memory: buffers need nothing
      {false, false, true, 1, 0, 0},
      {true, true, true, 1, 1, 1},
      {true, false, true, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.discrete << c.sync_texture << c.sync_buffer);
    // A new device for each row keeps the events of earlier rows out of the exact counts below.
    Install({c.discrete ? DiscreteDevice() : MTLCPUDeviceDescriptor()});
    auto texture = Texture(4, 4, MetalPixelFormat::kR8Unorm);
    auto buffer = ctx_->NewBuffer(16, true);
    auto cmd = ctx_->NewCommandBuffer();
    auto encoder = Encoder(cmd);
    ASSERT_EQ(encoder->SetComputePipelineSate(Pipeline("command_nothing")).code, 0);
    ASSERT_EQ(encoder->SetTexture(texture, 0, c.sync_texture).code, 0);
    ASSERT_EQ(encoder->SetBuffer(buffer, 0, 0, c.sync_buffer).code, 0);
    ASSERT_EQ(encoder->Dispatch(4, 4).code, 0);
    ASSERT_EQ(encoder->EndEncoding().code, 0);
    EXPECT_EQ(Events(MTLCPUDeviceEvent::kBlitPass), c.blits);
    EXPECT_EQ(Events(MTLCPUDeviceEvent::kSynchronizeTexture), c.textures);
    EXPECT_EQ(Events(MTLCPUDeviceEvent::kSynchronizeBuffer), c.buffers);
  }
}

TEST_F(CommandTest, EndEncodingFailsWhenTheSynchronisationCannotBeEncoded) {
  // A buffer bound before it was created leaves an empty entry; only discrete memory looks.
  Install({DiscreteDevice()});
  auto cmd = ctx_->NewCommandBuffer();
  auto encoder = Encoder(cmd);
  ASSERT_EQ(encoder->SetComputePipelineSate(Pipeline("command_nothing")).code, 0);
  ASSERT_EQ(encoder->SetBuffer(std::make_shared<MetalBuffer>(), 0, 0, true).code, 0);
  ASSERT_EQ(encoder->Dispatch(1, 1).code, 0);
  LogCapture capture;
  const aError buffer = encoder->EndEncoding();
  EXPECT_EQ(buffer.code, -30);
  EXPECT_EQ(buffer.message, "!buf_id");
  EXPECT_TRUE(Contains(capture.Text(), "lumo: EndEncoding: !buf_id"));

  // A committed command buffer takes no blit pass.
  auto committed = ctx_->NewCommandBuffer();
  auto late = Encoder(committed);
  ASSERT_EQ(late->SetComputePipelineSate(Pipeline("command_nothing")).code, 0);
  // The mark is what matters here: without it EndEncoding would not ask for a blit pass, and the
  // failure under test could not occur.
  ASSERT_EQ(late->SetTexture(Texture(4, 4, MetalPixelFormat::kR8Unorm), 0, true).code, 0);
  ASSERT_EQ(late->Dispatch(1, 1).code, 0);
  // The commit falls between the dispatch and EndEncoding on purpose. The compute encoder already
  // exists by then, so the blit encoder is the first thing that can no longer be made.
  ASSERT_EQ(committed->Commit().code, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(late->EndEncoding().message, "!blit_comand_encoder");
  testing::internal::GetCapturedStderr();
}

// Copies between textures of different sizes: the 3 x 2 source must land unscaled in the top-left
// corner of the 5 x 4 destination.
TEST_F(CommandTest, CopyTextureBlitsTheSourceIntoTheDestination) {
  auto src = Texture(3, 2, MetalPixelFormat::kRGBA8Unorm);
  auto dst = Texture(5, 4, MetalPixelFormat::kRGBA8Unorm);
  cv::Mat pixels(2, 3, CV_8UC4);
  cv::randu(pixels, 0, 256);
  ASSERT_EQ(src->Upload(pixels).code, 0);
  auto cmd = ctx_->NewCommandBuffer();
  cmd->CopyTexture(src, dst);
  ASSERT_EQ(cmd->Commit().code, 0);
  // The download takes the whole destination, so this image has its size, 4 rows by 5 columns.
  // Only the corner that was copied is compared, since nothing was written to the rest.
  cv::Mat back(4, 5, CV_8UC4, cv::Scalar::all(0));
  ASSERT_EQ(dst->Download(back).code, 0);
  EXPECT_EQ(cv::norm(back(cv::Rect(0, 0, 3, 2)), pixels, cv::NORM_INF), 0.0);
  EXPECT_EQ(Events(MTLCPUDeviceEvent::kTextureCopy), 1u);

  LogCapture capture;
  auto other = ctx_->NewCommandBuffer();
  // The calls are checked through the log and the copy count. A wrapper without a platform texture
  // and a null pointer are both caught before anything is encoded.
  other->CopyTexture(std::make_shared<MetalTexture>(), dst);
  other->CopyTexture(src, nullptr);
  const std::string log = capture.Text();
  EXPECT_TRUE(Contains(log, "lumo: CopyTexture: !src_id")) << log;
  EXPECT_TRUE(Contains(log, "lumo: CopyTexture: !dst_id")) << log;
  EXPECT_EQ(Events(MTLCPUDeviceEvent::kTextureCopy), 1u);  // nothing encoded
}

}  // namespace
}  // namespace lumo
