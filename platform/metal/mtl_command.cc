/*
 * Records compute dispatches and copies on a command buffer and runs them on the CPU at commit. An
 * encoder occupies its buffer until endEncoding; its calls check their arguments at once and
 * append closures that keep the resources they use alive. The buffer keeps the first error
 * reported to it, and commit then fails without running anything. Otherwise commit runs the
 * commands one after another and returns when they are done, with a dispatch spreading its
 * threadgroups over several CPU threads.
 */
#include "platform/metal/mtl_command.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer by this macro, Clang through __has_feature. That test is nested
// because a compiler without __has_feature could not parse it in the same condition.
#define VLM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VLM_THREAD_SANITIZER 1
#endif
#endif

namespace {

constexpr NSUInteger kMaxBytesArgument = 4096;
const char* kErrorDomain = "MTLCommandBufferErrorDomain";

// Thread positions are 32-bit. The product is formed in 128 bits, since a wrapped 64-bit product
// could look small enough.
bool FitsUint32(NSUInteger groups, NSUInteger threads) {
  return static_cast<unsigned __int128>(groups) * threads <= std::numeric_limits<uint32_t>::max();
}

// Narrows without a check; dispatchThreadgroups has already refused sizes that do not fit.
metal::uint3 ToUint3(const MTLSize& size) {
  return metal::uint3(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height),
                      static_cast<uint32_t>(size.depth));
}

// Runs body(begin, end) over ranges that together cover [0, count), on TBB's workers and the
// calling thread, and returns when all are done. ThreadSanitizer cannot see the
// synchronisation inside the prebuilt TBB library, so its build spreads the ranges over
// threads of its own that it can follow; the kernels run the same either way.
template <typename Body>
void ForEachGroupRange(NSUInteger count, const Body& body) {
#if defined(VLM_THREAD_SANITIZER)
  // No more threads than groups. hardware_concurrency may return 0, hence the lower bound of one.
  const NSUInteger workers =
      std::min<NSUInteger>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<NSUInteger> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    try {
      // Relaxed: claiming a group must not order the groups, or the sanitizer would miss
      // kernels that race between them.
      for (NSUInteger g = next.fetch_add(1, std::memory_order_relaxed); g < count;
           g = next.fetch_add(1, std::memory_order_relaxed)) {
        body(g, g + 1);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      // Only the first exception is kept. Moving the counter to the end then makes the other
      // threads stop after the group they are in.
      if (!failure) failure = std::current_exception();
      next.store(count, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  try {
    // Counts from 1 because the calling thread does a share of the work itself.
    for (NSUInteger i = 1; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still cover every group.
  }
  work();
  // The threads use this function's locals, so all must be joined before it returns or throws.
  // After the joins, failure can be read without the lock.
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
#else
  // TBB passes an exception from a kernel on to the caller, so both builds report failures alike.
  tbb::parallel_for(tbb::blocked_range<NSUInteger>(0, count),
                    [&](const tbb::blocked_range<NSUInteger>& r) { body(r.begin(), r.end()); });
#endif
}

// A snapshot of the encoder's bindings at the time of the dispatch; binding something else
// afterwards does not change it. arguments holds plain views of memory that resources and bytes
// keep alive.
struct Dispatch {
  NSRef<MTLComputePipelineState> pipeline;
  std::vector<NSRef<NSObject>> resources;  // kept alive until the buffer has run
  std::vector<std::shared_ptr<std::vector<uint8_t>>> bytes;
  metal::kernel_arguments arguments;
  MTLSize groups;
  MTLSize threads;
};

// Calls the kernel once per thread of the grid. The threads of one group run one after another on
// the same CPU thread, while different groups may run at the same time and in any order.
void Run(const Dispatch& dispatch) {
  const metal::kernel_function& body = dispatch.pipeline->body();
  const MTLSize groups = dispatch.groups;
  const metal::uint3 per_group = ToUint3(dispatch.threads);
  const metal::uint3 per_grid = ToUint3(groups);
  // These products fit 32 bits because the dispatch was checked with FitsUint32.
  const metal::uint3 grid(per_group.x * per_grid.x, per_group.y * per_grid.y,
                          per_group.z * per_grid.z);
  ForEachGroupRange(groups.width * groups.height * groups.depth, [&](NSUInteger begin,
                                                                     NSUInteger end) {
    // One set of ids per range, so that CPU threads working on different ranges share nothing they
    // write.
    metal::thread_ids ids;
    ids.threads_per_threadgroup = per_group;
    ids.threadgroups_per_grid = per_grid;
    ids.threads_per_grid = grid;
    for (NSUInteger g = begin; g != end; ++g) {
      // Turns the running number back into a position, x fastest: in a grid of 4 x 3 x 1 groups,
      // number 6 is (2, 1, 0).
      const metal::uint3 group(static_cast<uint32_t>(g % groups.width),
                               static_cast<uint32_t>((g / groups.width) % groups.height),
                               static_cast<uint32_t>(g / (groups.width * groups.height)));
      ids.threadgroup_position_in_grid = group;
      uint32_t index = 0;
      for (uint32_t z = 0; z < per_group.z; ++z) {
        for (uint32_t y = 0; y < per_group.y; ++y) {
          for (uint32_t x = 0; x < per_group.x; ++x, ++index) {
            ids.thread_position_in_threadgroup = metal::uint3(x, y, z);
            ids.thread_index_in_threadgroup = index;
            // With groups 32 wide, x 5 in group 2 is grid position 69.
            ids.thread_position_in_grid = metal::uint3(
                group.x * per_group.x + x, group.y * per_group.y + y, group.z * per_group.z + z);
            body(dispatch.arguments, ids);
          }
        }
      }
    }
  });
}

}  // namespace

MTLCommandBuffer* MTLCommandQueue::commandBuffer() { return new MTLCommandBuffer(this); }

MTLCommandBuffer::~MTLCommandBuffer() = default;

// A buffer takes one encoder at a time, and none once it has been committed. Callers get nullptr
// otherwise and have to check for it.
bool MTLCommandBuffer::CanOpenEncoder() const {
  return status_ == MTLCommandBufferStatusNotEnqueued && open_encoder_ == nullptr;
}

MTLComputeCommandEncoder* MTLCommandBuffer::computeCommandEncoder() {
  return computeCommandEncoderWithDispatchType(MTLDispatchTypeSerial);
}

MTLComputeCommandEncoder* MTLCommandBuffer::computeCommandEncoderWithDispatchType(
    MTLDispatchType type) {
  if (!CanOpenEncoder()) return nullptr;
  return new MTLComputeCommandEncoder(this, type);
}

MTLBlitCommandEncoder* MTLCommandBuffer::blitCommandEncoder() {
  if (!CanOpenEncoder()) return nullptr;
  // Counted when the pass opens, even if no copy is encoded in it.
  device()->recordEvent(MTLCPUDeviceEvent::kBlitPass);
  return new MTLBlitCommandEncoder(this);
}

// Later errors are often consequences of the first, so only that one is reported.
void MTLCommandBuffer::Fail(const std::string& description) {
  if (encode_error_.empty()) encode_error_ = description;
}

// Runs synchronously: the status is final on return. A second commit does nothing.
void MTLCommandBuffer::commit() {
  if (status_ != MTLCommandBufferStatusNotEnqueued) return;
  status_ = MTLCommandBufferStatusCommitted;
  if (open_encoder_) Fail("commit with an encoder still open");
  if (!encode_error_.empty()) {
    error_ = NSRef<NSError>::Adopt(new NSError(kErrorDomain, 1, encode_error_));
    status_ = MTLCommandBufferStatusError;
    // Nothing will run, but the closures still hold references to resources, which are let go
    // here.
    commands_.clear();
    return;
  }
  try {
    // An exception ends the loop: later commands do not run, while the results of earlier ones
    // stay in memory.
    for (const auto& command : commands_) command();
    status_ = MTLCommandBufferStatusCompleted;
  } catch (const std::exception& e) {
    error_ = NSRef<NSError>::Adopt(new NSError(kErrorDomain, 1, e.what()));
    status_ = MTLCommandBufferStatusError;
  } catch (...) {
    error_ = NSRef<NSError>::Adopt(new NSError(kErrorDomain, 1, "a command failed"));
    status_ = MTLCommandBufferStatusError;
  }
  commands_.clear();
}

MTLCommandEncoder::MTLCommandEncoder(MTLCommandBuffer* buffer)
    : buffer_(NSRef<MTLCommandBuffer>::Retain(buffer)) {
  // The encoder holds a reference to the buffer, but the buffer only points back. The destructor
  // therefore has to clear this pointer if endEncoding was not called.
  buffer_->open_encoder_ = this;
}

MTLCommandEncoder::~MTLCommandEncoder() {
  if (!ended_) {
    // An unfinished pass makes the later commit fail instead of running what was recorded so far.
    buffer_->Fail("an encoder was released without endEncoding");
    if (buffer_->open_encoder_ == this) buffer_->open_encoder_ = nullptr;
  }
}

// Ending twice counts as an error, because Usable refuses an encoder that has ended.
void MTLCommandEncoder::endEncoding() {
  if (!Usable("endEncoding")) return;
  ended_ = true;
  if (buffer_->open_encoder_ == this) buffer_->open_encoder_ = nullptr;
}

// Every encoding call goes through this first. Misuse is recorded as a failure and the call has no
// effect.
bool MTLCommandEncoder::Usable(const char* call) {
  if (!ended_) return true;
  Fail(std::string(call) + " on an encoder that has ended");
  return false;
}

void MTLComputeCommandEncoder::setComputePipelineState(MTLComputePipelineState* state) {
  if (!Usable("setComputePipelineState")) return;
  pipeline_ = NSRef<MTLComputePipelineState>::Retain(state);
}

void MTLComputeCommandEncoder::setTexture(MTLTexture* texture, NSUInteger index) {
  if (!Usable("setTexture")) return;
  // A refused call leaves the earlier binding in place, though the recorded failure keeps the
  // buffer from running.
  if (index >= metal::kMaxTextureArguments) {
    Fail("texture index " + std::to_string(index) + " out of range");
    return;
  }
  textures_[index] = NSRef<MTLTexture>::Retain(texture);
}

void MTLComputeCommandEncoder::setBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index) {
  if (!Usable("setBuffer")) return;
  if (index >= metal::kMaxBufferArguments) {
    Fail("buffer index " + std::to_string(index) + " out of range");
    return;
  }
  // An offset equal to the length is accepted and gives the kernel an empty view.
  if (buffer && offset > buffer->length()) {
    Fail("buffer offset " + std::to_string(offset) + " past the end of the buffer");
    return;
  }
  // Replaces the whole binding, so bytes set earlier at this index are dropped; setBytes does the
  // same to a buffer.
  buffers_[index] = BufferBinding{NSRef<MTLBuffer>::Retain(buffer), offset, nullptr};
}

void MTLComputeCommandEncoder::setBytes(const void* bytes, NSUInteger length, NSUInteger index) {
  if (!Usable("setBytes")) return;
  // A null pointer is accepted only with length 0.
  if (index >= metal::kMaxBufferArguments || length > kMaxBytesArgument || (!bytes && length)) {
    Fail("setBytes with index " + std::to_string(index) + " and length " + std::to_string(length));
    return;
  }
  const auto* begin = static_cast<const uint8_t*>(bytes);
  // Copied now, so the caller may reuse or free its memory before the commit.
  auto copy = std::make_shared<std::vector<uint8_t>>(begin, begin + length);
  buffers_[index] = BufferBinding{nullptr, 0, std::move(copy)};
}

void MTLComputeCommandEncoder::dispatchThreadgroups(MTLSize threadgroupsPerGrid,
                                                    MTLSize threadsPerThreadgroup) {
  if (!Usable("dispatchThreadgroups")) return;
  if (!pipeline_) {
    Fail("dispatch without a compute pipeline state");
    return;
  }
  const MTLSize& t = threadsPerThreadgroup;
  const MTLSize& g = threadgroupsPerGrid;
  const unsigned __int128 per_group = static_cast<unsigned __int128>(t.width) * t.height * t.depth;
  // The product is zero if any dimension is, so an empty threadgroup is refused here as well.
  if (per_group == 0 || per_group > pipeline_->maxTotalThreadsPerThreadgroup()) {
    Fail("threads per threadgroup (" + std::to_string(t.width) + ", " + std::to_string(t.height) +
         ", " + std::to_string(t.depth) + ") exceed the pipeline's maximum of " +
         std::to_string(pipeline_->maxTotalThreadsPerThreadgroup()));
    return;
  }
  if (!FitsUint32(g.width, t.width) || !FitsUint32(g.height, t.height) ||
      !FitsUint32(g.depth, t.depth)) {
    Fail("dispatch grid too large");
    return;
  }
  // Recorded before the test for an empty grid: a dispatch of zero groups is valid and counted,
  // but adds no command.
  device()->recordEvent(MTLCPUDeviceEvent::kComputeDispatch);
  if (g.width == 0 || g.height == 0 || g.depth == 0) return;

  auto dispatch = std::make_shared<Dispatch>();
  dispatch->pipeline = pipeline_;
  dispatch->groups = g;
  dispatch->threads = t;
  for (unsigned i = 0; i < metal::kMaxTextureArguments; ++i) {
    if (!textures_[i]) continue;
    dispatch->resources.push_back(NSRef<NSObject>::Retain(textures_[i].get()));
    dispatch->arguments.set_texture(i, textures_[i]->view());
  }
  for (unsigned i = 0; i < metal::kMaxBufferArguments; ++i) {
    const BufferBinding& binding = buffers_[i];
    if (binding.buffer) {
      dispatch->resources.push_back(NSRef<NSObject>::Retain(binding.buffer.get()));
      // The view starts at the offset and is shortened by it: 256 bytes bound at offset 64 leave
      // 192.
      dispatch->arguments.set_buffer(
          i, metal::buffer_view{binding.buffer->storage() + binding.offset,
                                binding.buffer->length() - binding.offset});
    } else if (binding.bytes) {
      dispatch->bytes.push_back(binding.bytes);
      dispatch->arguments.set_buffer(
          i, metal::buffer_view{binding.bytes->data(), binding.bytes->size()});
    }
  }
  // The closure shares the Dispatch instead of copying its argument tables.
  Append([dispatch] { Run(*dispatch); });
}

void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, NSUInteger sourceSlice,
                                            NSUInteger sourceLevel, MTLOrigin sourceOrigin,
                                            MTLSize sourceSize, MTLTexture* destination,
                                            NSUInteger destinationSlice,
                                            NSUInteger destinationLevel,
                                            MTLOrigin destinationOrigin) {
  if (!Usable("copyFromTexture")) return;
  // Only slice 0 and level 0 are supported. Rows are copied as raw bytes without conversion, so
  // both formats must have the same pixel size; they need not be the same format.
  if (!source || !destination || sourceSlice != 0 || sourceLevel != 0 || destinationSlice != 0 ||
      destinationLevel != 0 || !source->containsRegion(sourceOrigin, sourceSize) ||
      !destination->containsRegion(destinationOrigin, sourceSize) ||
      MTLPixelFormatBytesPerPixel(source->pixelFormat()) !=
          MTLPixelFormatBytesPerPixel(destination->pixelFormat())) {
    Fail("copyFromTexture outside a texture or between formats of different sizes");
    return;
  }
  device()->recordEvent(MTLCPUDeviceEvent::kTextureCopy);
  // The copy runs at commit, when the caller may have released its own references.
  auto src = NSRef<MTLTexture>::Retain(source);
  auto dst = NSRef<MTLTexture>::Retain(destination);
  Append([src, dst, sourceOrigin, sourceSize, destinationOrigin] {
    const metal::texture_view from = src->view();
    const metal::texture_view to = dst->view();
    const size_t row = sourceSize.width * from.bytes_per_pixel;
    for (NSUInteger y = 0; y < sourceSize.height; ++y) {
      // Row strides may differ between the two textures, so each row is copied on its own. memmove
      // permits a row to overlap its target when both are the same texture.
      std::memmove(to.base + (destinationOrigin.y + y) * to.bytes_per_row +
                       destinationOrigin.x * to.bytes_per_pixel,
                   from.base + (sourceOrigin.y + y) * from.bytes_per_row +
                       sourceOrigin.x * from.bytes_per_pixel,
                   row);
    }
  });
}

void MTLBlitCommandEncoder::copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset,
                                           MTLBuffer* destination, NSUInteger destinationOffset,
                                           NSUInteger size) {
  if (!Usable("copyFromBuffer")) return;
  // The sums are formed in 128 bits so that a huge offset cannot wrap around and pass the test.
  if (!source || !destination ||
      static_cast<unsigned __int128>(sourceOffset) + size > source->length() ||
      static_cast<unsigned __int128>(destinationOffset) + size > destination->length()) {
    Fail("copyFromBuffer outside a buffer");
    return;
  }
  auto src = NSRef<MTLBuffer>::Retain(source);
  auto dst = NSRef<MTLBuffer>::Retain(destination);
  Append([src, dst, sourceOffset, destinationOffset, size] {
    // The ranges may overlap when source and destination are the same buffer.
    std::memmove(dst->storage() + destinationOffset, src->storage() + sourceOffset, size);
  });
}

void MTLBlitCommandEncoder::synchronizeResource(MTLResource* resource) {
  // A null resource is ignored and does not fail the buffer.
  if (!Usable("synchronizeResource") || !resource) return;
  // Only the recorded event depends on the kind of resource; whatever is not a texture counts as a
  // buffer.
  if (dynamic_cast<MTLTexture*>(resource)) {
    device()->recordEvent(MTLCPUDeviceEvent::kSynchronizeTexture);
  } else {
    device()->recordEvent(MTLCPUDeviceEvent::kSynchronizeBuffer);
  }
  // The CPU and the kernels share one copy of the memory: nothing to move.
}
