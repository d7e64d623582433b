/*
 * Allocates a Metal buffer in the storage mode that suits the device's memory and copies bytes
 * between it and the CPU. Create has to succeed first and can do so once per object; the copies
 * reach the memory through content() and are cut to the buffer's length.
 */
#include "metal/metal_buffer.h"

#include <algorithm>
#include <cstring>

namespace lumo {

MetalBuffer::~MetalBuffer() {
  if (metal_id_) {
    // Lets Metal discard the contents at once, so this must come before the release.
    mtl_buffer()->setPurgeableState(MTLPurgeableStateEmpty);
    metal_id_->release();
    metal_id_ = nullptr;
  }
}

aError MetalBuffer::Create(std::shared_ptr<MetalDevice> device, uint64_t length, bool shared) {
  if (metal_id_) return MetalError("Duplicate create MetalBuffer.");
  MTLDevice* platform = PlatformDevice(device);
  MTLResourceOptions options = MTLResourceStorageModePrivate;
  // Discrete memory is tested first and takes precedence over `shared`.
  if (device && device->IsDiscreteMemory()) {
    options = MTLResourceStorageModeManaged;
  } else if (shared) {
    options = MTLResourceStorageModeShared;
  }
  MTLBuffer* buffer = platform ? platform->newBufferWithLength(length, options) : nullptr;
  if (!buffer) return MetalError("Create MetalBuffer failed.");
  metal_id_ = buffer;
  length_ = length;
  device_ = std::move(device);
  return aError();
}

void MetalBuffer::Upload(const void* src, uint64_t size) {
  void* contents = content();
  if (!src || length_ == 0 || !contents) return;
  // With the default size, a 256-byte buffer reads 256 bytes from src.
  std::memcpy(contents, src, std::min(size, length_));
}

void MetalBuffer::Download(void* dst, uint64_t size) {
  const void* contents = content();
  if (!dst || length_ == 0 || !contents) return;
  std::memcpy(dst, contents, std::min(size, length_));
}

void MetalBuffer::Memset(uint8_t value) {
  void* contents = content();
  if (length_ == 0 || !contents) return;
  std::memset(contents, value, length_);
}

void* MetalBuffer::content() { return metal_id_ ? mtl_buffer()->contents() : nullptr; }

}  // namespace lumo
