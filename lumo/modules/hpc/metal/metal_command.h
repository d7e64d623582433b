// From kernel source to a finished pass: libraries, functions, compute pipeline states,
// command queues, command buffers and compute encoders.
//
// One compute pass: NewCommandBuffer on the context; an encoder's Create; per kernel
// SetComputePipelineSate, SetTexture / SetBuffer (synchronise every output the CPU reads),
// Dispatch; then EndEncoding, Commit, WaitUntilCompleted and the downloads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/aerror.h"
#include "metal/metal_buffer.h"
#include "metal/metal_format.h"
#include "metal/metal_resource.h"
#include "metal/metal_texture.h"
#include "platform/metal/mtl_command.h"
#include "platform/metal/mtl_library.h"

namespace lumo {

class MetalCommandQueue : public MetalResourceOnDevice {
 public:
  aError Create(std::shared_ptr<MetalDevice> device);
  MTLCommandQueue* mtl_queue() const { return static_cast<MTLCommandQueue*>(metal_id_); }
};

class MetalLibrary : public MetalResourceOnDevice {
 public:
  aError Create(std::shared_ptr<MetalDevice> device, const char* source);
  MTLLibrary* mtl_library() const { return static_cast<MTLLibrary*>(metal_id_); }
};

class MetalFunction : public MetalResourceOnDevice {
 public:
  aError Create(std::shared_ptr<MetalLibrary> library, const char* function_name);
  MTLFunction* mtl_function() const { return static_cast<MTLFunction*>(metal_id_); }
};

class MetalComputePipelineState : public MetalResourceOnDevice {
 public:
  aError Create(std::shared_ptr<MetalDevice> device, const MetalFunction& function);
  uint32_t thread_execution_width() const { return thread_execution_width_; }
  uint32_t max_total_threads_per_threadgroup() const { return max_total_threads_; }
  MTLComputePipelineState* mtl_pipeline() const {
    return static_cast<MTLComputePipelineState*>(metal_id_);
  }

 private:
  uint32_t thread_execution_width_ = 0;
  uint32_t max_total_threads_ = 0;
};

class MetalCommandBuffer : public MetalResourceOnDevice {
 public:
  ~MetalCommandBuffer() override;
  aError Create(std::shared_ptr<MetalCommandQueue> queue);
  aError Commit();
  // Blocks until the committed buffer has run.
  aError WaitUntilCompleted();
  // Encodes a blit of the whole source into the destination's top-left corner.
  void CopyTexture(std::shared_ptr<MetalTexture> src, std::shared_ptr<MetalTexture> dst);

  MTLCommandBuffer* mtl_command_buffer() const { return static_cast<MTLCommandBuffer*>(metal_id_); }

 private:
  std::shared_ptr<MetalCommandQueue> queue_;
};

class MetalComputeCommandEncoder : public MetalResourceOnDevice {
 public:
  ~MetalComputeCommandEncoder() override;
  aError Create(std::shared_ptr<MetalCommandBuffer> cmd_buf);
  aError CreateWithDispatchType(std::shared_ptr<MetalCommandBuffer> cmd_buf,
                                MetalDispatchType type);

  // Binds the pipeline of the next Dispatch (the name is spelled so).
  aError SetComputePipelineSate(std::shared_ptr<MetalComputePipelineState> cpls);
  // Binds the texture (plane 0 of a texture over a pixel buffer). With `sync`, EndEncoding
  // makes the GPU's writes visible to the CPU. Keep the texture alive until EndEncoding.
  aError SetTexture(std::shared_ptr<MetalTexture> texture, int index, bool sync);
  aError SetTexture(void* native_id, int index, bool sync);
  aError SetBuffer(std::shared_ptr<MetalBuffer> buffer, int index, int offset, bool sync);
  // A width × height grid in whole thread groups; kernels test their position against the
  // image. Unbinds the pipeline.
  aError Dispatch(uint32_t width, uint32_t height);
  aError EndEncoding();

  MTLComputeCommandEncoder* mtl_encoder() const {
    return static_cast<MTLComputeCommandEncoder*>(metal_id_);
  }

 private:
  aError CreateEncoder(std::shared_ptr<MetalCommandBuffer> cmd_buf, MTLDispatchType type);

  std::shared_ptr<MetalCommandBuffer> cmd_buf_;
  std::shared_ptr<MetalComputePipelineState> cpls_;
  std::vector<MTLBuffer*> sync_buffers_;    // not owned
  std::vector<MTLTexture*> sync_textures_;  // not owned
  bool is_encoded_ = false;
};

}  // namespace lumo
