/*
 * Owns the device, its command queue and a cache of compiled libraries, and builds pipeline
 * states, command buffers, textures and buffers on them. The shared context is made under a static
 * lock and handed out only once Init has succeeded. A factory makes an empty wrapper, lets its
 * Create fill it and passes object and result to Made, which turns an error into an empty pointer.
 * The library cache has a lock of its own, while Init sets device and queue without one, so it
 * must finish before other threads use the context.
 */
#include "metal/metal_context.h"

#include "logging/llog.h"

namespace lumo {

std::mutex MetalContext::mtx_;
std::shared_ptr<MetalContext> MetalContext::default_context_;

namespace {

// A factory's failure: logged once, answered with an empty pointer.
template <typename T>
std::shared_ptr<T> Made(std::shared_ptr<T> object, const aError& err, const char* file, int line) {
  // File and line come from the calling factory, so the error is forwarded with that place and not
  // with this helper's.
  if (err.code != kErrOk) {
    ForwardError(err, file, line);
    return nullptr;
  }
  return object;
}

}  // namespace

MetalContext::~MetalContext() {
  // Libraries and queue were made on the device, so they are let go before it.
  library_cache_.clear();
  command_queue_.reset();
  device_.reset();
}

std::shared_ptr<MetalContext> MetalContext::GetDefaultContext() {
  std::lock_guard<std::mutex> lock(mtx_);
  if (!default_context_) {
    default_context_ = std::make_shared<MetalContext>();
    // The lock is held through Init, so a second thread waits here and never sees a half-made
    // context.
    if (default_context_->Init(-1).code != kErrOk) default_context_.reset();
  }
  return default_context_;
}

aError MetalContext::Init(int device_index) {
  device_ = std::make_shared<MetalDevice>();
  aError err = device_->Create(device_index);
  if (err.code != kErrOk) return err;
  LLOG(I) << "Metal GPU: " << device_->GetDeviceName();
  command_queue_ = std::make_shared<MetalCommandQueue>();
  err = command_queue_->Create(device_);
  if (err.code != kErrOk) return err;
  return aError();
}

std::shared_ptr<MetalComputePipelineState> MetalContext::NewPipelineState(
    std::string library_name, const char* source, std::string function_name) {
  std::shared_ptr<MetalLibrary> library;
  {
    std::lock_guard<std::mutex> lock(library_mutex_);
    // operator[] adds an empty entry for a new name. A failed compile leaves it empty, so the next
    // call with that name compiles again.
    std::shared_ptr<MetalLibrary>& entry = library_cache_[library_name];
    if (!entry) {
      auto compiled = std::make_shared<MetalLibrary>();
      const aError err = compiled->Create(device_, source);
      if (err.code != kErrOk) {
        ForwardError(err, __FILE__, __LINE__);
        return nullptr;
      }
      entry = compiled;
    }
    // Copied while locked, because entry refers into the shared map. The function lookup and
    // pipeline build below then run without holding up other threads.
    library = entry;
  }
  MetalFunction function;
  aError err = function.Create(library, function_name.c_str());
  if (err.code != kErrOk) {
    ForwardError(err, __FILE__, __LINE__);
    return nullptr;
  }
  auto state = std::make_shared<MetalComputePipelineState>();
  err = state->Create(device_, function);
  return Made(state, err, __FILE__, __LINE__);
}

std::shared_ptr<MetalCommandBuffer> MetalContext::NewCommandBuffer() {
  if (!command_queue_) return nullptr;
  auto buffer = std::make_shared<MetalCommandBuffer>();
  // Both arguments refer to the same object, so it does not matter which of them is evaluated
  // first.
  return Made(buffer, buffer->Create(command_queue_), __FILE__, __LINE__);
}

std::shared_ptr<MetalTexture> MetalContext::NewTexture(int width, int height,
                                                       MetalPixelFormat format,
                                                       MetalTextureUsage usage,
                                                       MetalStorageMode storage_mode) {
  if (!device_) return nullptr;
  auto texture = std::make_shared<MetalTexture>();
  return Made(texture,
              texture->Create(device_, width, height, format, usage, storage_mode,
                              MetalCPUCacheMode::kDefault),
              __FILE__, __LINE__);
}

std::shared_ptr<MetalTexture> MetalContext::NewTexture(CVPixelBufferRef pixel_buffer,
                                                       MetalPixelFormat format) {
  if (!device_) return nullptr;
  auto texture = std::make_shared<MetalTexture>();
  return Made(texture, texture->CreatePixelBufferTexture(device_, pixel_buffer, format), __FILE__,
              __LINE__);
}

std::shared_ptr<MetalBuffer> MetalContext::NewBuffer(uint64_t length, bool shared) {
  if (!device_) return nullptr;
  auto buffer = std::make_shared<MetalBuffer>();
  return Made(buffer, buffer->Create(device_, length, shared), __FILE__, __LINE__);
}

aError MetalContext::GetMetalSharedTextures(CVPixelBufferRef pixel_buffer,
                                            std::shared_ptr<MetalTexture>& texture,
                                            MetalTextureUsage usage) {
  // metal_id() is set for a texture of its own, which CreateSharedTexture refuses. The replacement
  // goes into the caller's pointer, and other holders keep the old texture.
  if (!texture || texture->metal_id()) texture = std::make_shared<MetalTexture>();
  return texture->CreateSharedTexture(device_, pixel_buffer, usage);
}

}  // namespace lumo
