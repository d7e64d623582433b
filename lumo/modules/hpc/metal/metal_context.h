// The one process-wide Metal context: the device, one command queue on it, the compiled
// libraries by name, and the factories of everything the image code needs per frame.
//
//   auto ctx = lumo::MetalContext::GetDefaultContext();
//   if (!ctx) { ... CPU path ... }
//   auto pipeline = ctx->NewPipelineState("my_kernels", kMyKernelSource, "my_kernel");
//
// The factories answer an empty pointer on failure and log the wrapper's error.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Utils/aerror.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command.h"
#include "metal/metal_format.h"
#include "metal/metal_resource.h"
#include "metal/metal_texture.h"

namespace lumo {

class MetalContext {
 public:
  MetalContext() = default;
  MetalContext(const MetalContext&) = delete;
  MetalContext& operator=(const MetalContext&) = delete;
  ~MetalContext();

  // The shared context, made and initialised on first use; empty when the machine has no
  // usable Metal device (every call then tries again). Safe from any thread.
  static std::shared_ptr<MetalContext> GetDefaultContext();

  // -1 asks for the system default device.
  aError Init(int device_index);

  // Compiles `source` once per library name for the life of the context (a name stands for
  // the source first compiled under it) and makes a new pipeline state of the function.
  // Safe from several threads at once.
  std::shared_ptr<MetalComputePipelineState> NewPipelineState(std::string library_name,
                                                               const char* source,
                                                               std::string function_name);
  std::shared_ptr<MetalCommandBuffer> NewCommandBuffer();
  std::shared_ptr<MetalTexture> NewTexture(int width, int height, MetalPixelFormat format,
                                           MetalTextureUsage usage, MetalStorageMode storage_mode);
  // A texture over a one-plane pixel buffer's memory.
  std::shared_ptr<MetalTexture> NewTexture(CVPixelBufferRef pixel_buffer, MetalPixelFormat format);
  // CPU-visible when `shared` (managed storage on a device with discrete memory).
  std::shared_ptr<MetalBuffer> NewBuffer(uint64_t length, bool shared);

  // Makes `texture` share the pixel buffer's planes. A texture that already shares planes is
  // re-pointed (keeping its texture cache); an empty pointer or a texture of its own is
  // replaced by a new texture first.
  aError GetMetalSharedTextures(CVPixelBufferRef pixel_buffer, std::shared_ptr<MetalTexture>& texture,
                                MetalTextureUsage usage);

  const std::shared_ptr<MetalDevice>& device() const { return device_; }
  const std::shared_ptr<MetalCommandQueue>& command_queue() const { return command_queue_; }

 private:
  static std::mutex mtx_;
  static std::shared_ptr<MetalContext> default_context_;

  std::shared_ptr<MetalDevice> device_;
  std::shared_ptr<MetalCommandQueue> command_queue_;
  std::mutex library_mutex_;  // guards library_cache_
  std::map<std::string, std::shared_ptr<MetalLibrary>> library_cache_;
};

}  // namespace lumo
