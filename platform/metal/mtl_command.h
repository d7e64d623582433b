// Command queues, command buffers and the compute and blit encoders that fill them.
//
// A command buffer runs when it is committed: commit() executes its commands in order on the
// calling thread, each kernel dispatch spread over TBB workers, and returns once all are done,
// so waitUntilCompleted() finds the buffer completed. Encoding mistakes (a dispatch without a
// pipeline or with too many threads per group, a copy outside a texture, committing with an
// encoder still open) put the buffer in the error state instead of running it.
//
// One encoder may be open on a command buffer at a time; asking for another answers nullptr, as
// does asking a committed buffer. Encoders keep their bound resources alive until the buffer
// has run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/ns_object.h"

class MTLCommandBuffer;
class MTLCommandEncoder;
class MTLComputeCommandEncoder;
class MTLBlitCommandEncoder;

class MTLCommandQueue : public NSObject {
 public:
  explicit MTLCommandQueue(MTLDevice* device) : device_(NSRef<MTLDevice>::Retain(device)) {}
  MTLDevice* device() const { return device_.get(); }
  MTLCommandBuffer* commandBuffer();

 private:
  NSRef<MTLDevice> device_;
};

class MTLCommandBuffer : public NSObject {
 public:
  MTLDevice* device() const { return queue_->device(); }
  MTLCommandQueue* commandQueue() const { return queue_.get(); }

  MTLComputeCommandEncoder* computeCommandEncoder();
  MTLComputeCommandEncoder* computeCommandEncoderWithDispatchType(MTLDispatchType type);
  MTLBlitCommandEncoder* blitCommandEncoder();

  void commit();
  // Returns at once: a committed buffer has run to its end (a buffer never committed, too).
  void waitUntilCompleted() {}
  MTLCommandBufferStatus status() const { return status_; }
  // Borrowed; nullptr unless the status is MTLCommandBufferStatusError.
  NSError* error() const { return error_.get(); }

 private:
  friend class MTLCommandQueue;
  friend class MTLCommandEncoder;
  explicit MTLCommandBuffer(MTLCommandQueue* queue) : queue_(NSRef<MTLCommandQueue>::Retain(queue)) {}
  ~MTLCommandBuffer() override;

  bool CanOpenEncoder() const;
  void Append(std::function<void()> command) { commands_.push_back(std::move(command)); }
  void Fail(const std::string& description);

  NSRef<MTLCommandQueue> queue_;
  std::vector<std::function<void()>> commands_;
  MTLCommandBufferStatus status_ = MTLCommandBufferStatusNotEnqueued;
  std::string encode_error_;
  NSRef<NSError> error_;
  const MTLCommandEncoder* open_encoder_ = nullptr;
};

class MTLCommandEncoder : public NSObject {
 public:
  MTLDevice* device() const { return buffer_->device(); }
  MTLCommandBuffer* commandBuffer() const { return buffer_.get(); }
  void endEncoding();

 protected:
  explicit MTLCommandEncoder(MTLCommandBuffer* buffer);
  ~MTLCommandEncoder() override;
  // False (and the buffer marked failed) once the encoder has ended.
  bool Usable(const char* call);
  void Append(std::function<void()> command) { buffer_->Append(std::move(command)); }
  void Fail(const std::string& description) { buffer_->Fail(description); }

 private:
  NSRef<MTLCommandBuffer> buffer_;
  bool ended_ = false;
};

class MTLComputeCommandEncoder : public MTLCommandEncoder {
 public:
  MTLDispatchType dispatchType() const { return type_; }

  void setComputePipelineState(MTLComputePipelineState* state);
  void setTexture(MTLTexture* texture, NSUInteger index);
  void setBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index);
  // Up to 4096 bytes, copied now.
  void setBytes(const void* bytes, NSUInteger length, NSUInteger index);
  // Runs the bound kernel for every thread of every group.
  void dispatchThreadgroups(MTLSize threadgroupsPerGrid, MTLSize threadsPerThreadgroup);

 private:
  friend class MTLCommandBuffer;
  MTLComputeCommandEncoder(MTLCommandBuffer* buffer, MTLDispatchType type)
      : MTLCommandEncoder(buffer), type_(type) {}

  struct BufferBinding {
    NSRef<MTLBuffer> buffer;
    NSUInteger offset = 0;
    std::shared_ptr<std::vector<uint8_t>> bytes;
  };

  MTLDispatchType type_;
  NSRef<MTLComputePipelineState> pipeline_;
  NSRef<MTLTexture> textures_[metal::kMaxTextureArguments];
  BufferBinding buffers_[metal::kMaxBufferArguments];
};

class MTLBlitCommandEncoder : public MTLCommandEncoder {
 public:
  void copyFromTexture(MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel,
                       MTLOrigin sourceOrigin, MTLSize sourceSize, MTLTexture* destination,
                       NSUInteger destinationSlice, NSUInteger destinationLevel,
                       MTLOrigin destinationOrigin);
  void copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset, MTLBuffer* destination,
                      NSUInteger destinationOffset, NSUInteger size);
  // Makes GPU writes of a managed resource visible to the CPU.
  void synchronizeResource(MTLResource* resource);

 private:
  friend class MTLCommandBuffer;
  explicit MTLBlitCommandEncoder(MTLCommandBuffer* buffer) : MTLCommandEncoder(buffer) {}
};
