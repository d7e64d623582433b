/*
 * Keeps a mutex-guarded, process-wide list of CPU devices and implements the factory calls that
 * make buffers, textures, queues and pipeline states on one of them. Installing swaps a whole new
 * list in, and the lookup calls read it under the same lock, the first entry serving as the
 * default. The factories check their arguments before allocating and hand the new object this
 * device as its owner, answering nullptr when a check or an allocation fails.
 */
#include "platform/metal/mtl_device.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/metal/cpu_device.h"
#include "platform/metal/mtl_command.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/process_info.h"

namespace {

struct DeviceRegistry {
  std::mutex mutex;
  std::vector<NSRef<MTLDevice>> devices;
};

// Allocated once on first use and never deleted, so the list stays usable while other static
// objects are being destroyed at exit.
DeviceRegistry& Registry() {
  static DeviceRegistry* registry = new DeviceRegistry();
  return *registry;
}

}  // namespace

MTLDevice::MTLDevice(const MTLCPUDeviceDescriptor& descriptor) : descriptor_(descriptor) {}

// The queue retains this device, so a caller may release the device first.
MTLCommandQueue* MTLDevice::newCommandQueue() { return new MTLCommandQueue(this); }

MTLBuffer* MTLDevice::newBufferWithLength(NSUInteger length, MTLResourceOptions options) {
  if (length == 0 || length > maxBufferLength()) return nullptr;
  auto* data = static_cast<uint8_t*>(std::calloc(length, 1));
  if (!data) return nullptr;
  return new MTLBuffer(this, options, data, length, nullptr);
}

MTLBuffer* MTLDevice::newBufferWithBytes(const void* bytes, NSUInteger length,
                                         MTLResourceOptions options) {
  MTLBuffer* buffer = newBufferWithLength(length, options);
  // With null bytes the buffer is still returned, holding zeros.
  if (buffer && bytes) std::memcpy(buffer->storage(), bytes, length);
  return buffer;
}

MTLBuffer* MTLDevice::newBufferWithBytesNoCopy(void* pointer, NSUInteger length,
                                               MTLResourceOptions options,
                                               Deallocator deallocator) {
  if (!pointer || length == 0 || length > maxBufferLength()) return nullptr;
  // Null is what newBufferWithLength passes for its calloc storage, so an empty deallocator
  // becomes a no-op here to keep the caller's memory distinct from it.
  if (!deallocator) deallocator = [](void*, NSUInteger) {};
  return new MTLBuffer(this, options, static_cast<uint8_t*>(pointer), length,
                       std::move(deallocator));
}

MTLTexture* MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) {
  const size_t bpp = MTLPixelFormatBytesPerPixel(descriptor.pixelFormat);
  if (bpp == 0 || descriptor.width == 0 || descriptor.height == 0 ||
      descriptor.width > maxTextureSize() || descriptor.height > maxTextureSize() ||
      descriptor.mipmapLevelCount != 1) {
    return nullptr;
  }
  // Rows are packed without padding: 100 texels of 4 bytes give 400 bytes per row, and 50 rows
  // take 20000. The size limits checked above keep the product from overflowing.
  const NSUInteger bytes_per_row = descriptor.width * bpp;
  auto* texels = static_cast<uint8_t*>(std::calloc(bytes_per_row * descriptor.height, 1));
  if (!texels) return nullptr;
  return new MTLTexture(this, descriptor, texels, bytes_per_row, nullptr, 0);
}

MTLComputePipelineState* MTLDevice::newComputePipelineStateWithFunction(
    const MTLFunction* function, NSError** error) {
  if (!function) {
    NSError::Report(error, "MTLLibraryErrorDomain", 1, "function is nil");
    return nullptr;
  }
  // Devices are compared by pointer, so a function from another device with an equal descriptor is
  // refused too.
  if (function->device() != this) {
    NSError::Report(error, "MTLLibraryErrorDomain", 1,
                    "function " + function->name() + " belongs to another device");
    return nullptr;
  }
  return new MTLComputePipelineState(this, function);
}

MTLDevice* MTLCreateSystemDefaultDevice() {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.devices.empty()) return nullptr;
  // The temporary takes its own reference under the lock and Detach passes it to the caller, so a
  // concurrent removal cannot destroy the device in between.
  return NSRef<MTLDevice>(registry.devices.front()).Detach();
}

NSArray<MTLDevice>* MTLCopyAllDevices() {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<MTLDevice*> devices;
  for (const auto& device : registry.devices) devices.push_back(device.get());
  // Built while the lock is held, since the raw pointers are kept valid by the registry's
  // references.
  return new NSArray<MTLDevice>(devices);
}

void MTLInstallCPUDevices(const std::vector<MTLCPUDeviceDescriptor>& descriptors) {
  std::vector<NSRef<MTLDevice>> devices;
  for (const auto& descriptor : descriptors) {
    devices.push_back(NSRef<MTLDevice>::Adopt(new MTLDevice(descriptor)));
  }
  {
    DeviceRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // After the swap the local vector holds the previous devices, which are released on return,
    // outside the lock. An empty descriptor list therefore leaves no device installed.
    registry.devices.swap(devices);
  }
  NSProcessInfoSetOperatingSystemVersion(NSOperatingSystemVersion{10, 15, 7});
}

void MTLRemoveCPUDevices() {
  // Declared before the lock so that it is destroyed after it: the old devices are released with
  // the mutex already free.
  std::vector<NSRef<MTLDevice>> devices;
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.devices.swap(devices);
}
