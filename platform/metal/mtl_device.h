// A Metal device and the calls that find one.
//
// The process starts without a device: MTLCreateSystemDefaultDevice answers nullptr and
// MTLCopyAllDevices an empty list until a device is installed (metal/cpu_device.h). The CPU
// device keeps all resources in host memory and runs kernels on the CPU (metal/mtl_kernel.h).
//
// Objects returned by new..., Create... and Copy... calls belong to the caller (release()).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/metal/mtl_types.h"
#include "platform/system/ns_object.h"

class MTLBuffer;
class MTLTexture;
class MTLCommandQueue;
class MTLLibrary;
class MTLFunction;
class MTLComputePipelineState;

struct MTLCompileOptions {};

// What a CPU device reports of itself.
struct MTLCPUDeviceDescriptor {
  std::string name = "CPU Device";
  bool hasUnifiedMemory = true;
  uint32_t threadExecutionWidth = 32;
  uint32_t maxTotalThreadsPerThreadgroup = 1024;
  uint64_t maxBufferLength = uint64_t(1) << 32;
};

// Work the device has been given, counted as it is encoded.
enum class MTLCPUDeviceEvent : int {
  kComputeDispatch,
  kBlitPass,
  kSynchronizeTexture,
  kSynchronizeBuffer,
  kTextureCopy,
  kCount,
};

class MTLDevice : public NSObject {
 public:
  explicit MTLDevice(const MTLCPUDeviceDescriptor& descriptor);

  const std::string& name() const { return descriptor_.name; }
  bool hasUnifiedMemory() const { return descriptor_.hasUnifiedMemory; }
  NSUInteger maxBufferLength() const { return descriptor_.maxBufferLength; }
  NSUInteger maxTextureSize() const { return 16384; }

  MTLCommandQueue* newCommandQueue();

  // Zero-filled. nullptr for a length of 0 or above maxBufferLength, or when memory runs out.
  MTLBuffer* newBufferWithLength(NSUInteger length, MTLResourceOptions options);
  MTLBuffer* newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options);
  // A buffer over the caller's memory; the deallocator runs when the buffer is destroyed.
  using Deallocator = std::function<void(void* pointer, NSUInteger length)>;
  MTLBuffer* newBufferWithBytesNoCopy(void* pointer, NSUInteger length,
                                      MTLResourceOptions options, Deallocator deallocator);

  // 2-D textures of one mipmap level; nullptr for another shape, a format without a size
  // (MTLPixelFormatBytesPerPixel 0), a size of 0 or above maxTextureSize.
  MTLTexture* newTextureWithDescriptor(const MTLTextureDescriptor& descriptor);

  // Compiles by binding each declared kernel function to its registered body; a failure
  // answers nullptr and, when error is not null, an NSError that describes it.
  MTLLibrary* newLibraryWithSource(const char* source, const MTLCompileOptions* options,
                                   NSError** error);
  MTLComputePipelineState* newComputePipelineStateWithFunction(const MTLFunction* function,
                                                               NSError** error);

  uint32_t threadExecutionWidth() const { return descriptor_.threadExecutionWidth; }
  uint32_t maxTotalThreadsPerThreadgroup() const {
    return descriptor_.maxTotalThreadsPerThreadgroup;
  }

  void recordEvent(MTLCPUDeviceEvent event) {
    events_[static_cast<int>(event)].fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t eventCount(MTLCPUDeviceEvent event) const {
    return events_[static_cast<int>(event)].load(std::memory_order_relaxed);
  }

 private:
  MTLCPUDeviceDescriptor descriptor_;
  std::atomic<uint64_t> events_[static_cast<int>(MTLCPUDeviceEvent::kCount)] = {};
};

// The system's default device, or nullptr when there is none.
MTLDevice* MTLCreateSystemDefaultDevice();
// Every device, the default first; an empty list when there is none.
NSArray<MTLDevice>* MTLCopyAllDevices();
