// A linear Metal buffer (parameters, tables, sums).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "Utils/aerror.h"
#include "metal/metal_resource.h"
#include "platform/metal/mtl_resource.h"

namespace lumo {

class MetalBuffer : public MetalResourceOnDevice {
 public:
  ~MetalBuffer() override;

  // Managed storage on a device with discrete memory; otherwise shared when `shared`, else
  // private (no CPU access).
  aError Create(std::shared_ptr<MetalDevice> device, uint64_t length, bool shared);

  // Copy the buffer's length, or `size` bytes when the caller's memory is shorter, from or to
  // the caller's memory. Nothing happens for a null pointer, an empty buffer or a buffer the
  // CPU cannot reach.
  void Upload(const void* src, uint64_t size = std::numeric_limits<uint64_t>::max());
  void Download(void* dst, uint64_t size = std::numeric_limits<uint64_t>::max());
  void Memset(uint8_t value);
  // The CPU's view of the bytes; nullptr before Create and for private storage.
  void* content();

  uint64_t length() const { return length_; }
  MTLBuffer* mtl_buffer() const { return static_cast<MTLBuffer*>(metal_id_); }

 private:
  uint64_t length_ = 0;
};

}  // namespace lumo
