/*
 * Wraps the Metal objects of a compute pass; each is created once from its parent and filled in
 * only after the platform call succeeded. Command buffers and encoders hold a shared reference to
 * the queue or command buffer they came from, which keeps it alive while they are in use. An
 * encoder collects the outputs marked for synchronising, and EndEncoding turns that list into a
 * blit pass on the same command buffer. Dispatch drops the bound pipeline, so each kernel has to
 * set its pipeline before its arguments.
 */
#include "metal/metal_command.h"

#include <algorithm>
#include <string>

#include "logging/llog.h"

namespace lumo {

namespace {

// The description of a platform error the caller owns, which is released here.
std::string TakeDescription(NSError* error) {
  if (!error) return std::string();
  // Take the text first, as the error must not be used after its release.
  std::string text = error->localizedDescription();
  error->release();
  return text;
}

// Prefers the wrapper's own Metal texture and falls back to plane 0 of the shared one. Callers get
// a raw pointer and have to keep the wrapper alive; null means there is nothing to bind.
MTLTexture* PlatformTexture(const std::shared_ptr<MetalTexture>& texture) {
  if (!texture) return nullptr;
  return texture->mtl_texture() ? texture->mtl_texture() : texture->GetSharedTextureId(0);
}

}  // namespace

aError MetalCommandQueue::Create(std::shared_ptr<MetalDevice> device) {
  if (metal_id_) return MetalError("Duplicate create MetalCommandQueue.");
  MTLDevice* platform = PlatformDevice(device);
  MTLCommandQueue* queue = platform ? platform->newCommandQueue() : nullptr;
  if (!queue) return MetalError("Create commandqueue failed.");
  metal_id_ = queue;
  device_ = std::move(device);
  return aError();
}

aError MetalLibrary::Create(std::shared_ptr<MetalDevice> device, const char* source) {
  if (metal_id_) return MetalError("Duplicate create MetalLibrary.");
  MTLDevice* platform = PlatformDevice(device);
  NSError* error = nullptr;
  MTLLibrary* library = platform ? platform->newLibraryWithSource(source, nullptr, &error) : nullptr;
  // Taken before the result is checked, because Metal can return a library together with an error
  // that holds only warnings. The error is released on both paths.
  const std::string description = TakeDescription(error);
  if (!library) return MetalError("Create MetalLibrary failed: " + description);
  metal_id_ = library;
  device_ = std::move(device);
  return aError();
}

aError MetalFunction::Create(std::shared_ptr<MetalLibrary> library, const char* function_name) {
  if (metal_id_) return MetalError("Duplicate create MetalFunction.");
  MTLLibrary* platform = library ? library->mtl_library() : nullptr;
  MTLFunction* function =
      platform && function_name ? platform->newFunctionWithName(function_name) : nullptr;
  if (!function) return MetalError("Create MetalFunction failed.");
  metal_id_ = function;
  // library cannot be null here, since a function was made from it.
  device_ = library->device();
  return aError();
}

aError MetalComputePipelineState::Create(std::shared_ptr<MetalDevice> device,
                                         const MetalFunction& function) {
  if (metal_id_) return MetalError("Duplicate create MetalComputePipelineState.");
  MTLDevice* platform = PlatformDevice(device);
  NSError* error = nullptr;
  MTLComputePipelineState* state =
      platform ? platform->newComputePipelineStateWithFunction(function.mtl_function(), &error)
               : nullptr;
  const std::string description = TakeDescription(error);
  if (!state) return MetalError("Create MetalComputePipelineState failed: " + description);
  metal_id_ = state;
  // Both limits are read once and kept for Dispatch, which sizes its thread groups from them.
  thread_execution_width_ = static_cast<uint32_t>(state->threadExecutionWidth());
  max_total_threads_ = static_cast<uint32_t>(state->maxTotalThreadsPerThreadgroup());
  device_ = std::move(device);
  return aError();
}

MetalCommandBuffer::~MetalCommandBuffer() { queue_.reset(); }

aError MetalCommandBuffer::Create(std::shared_ptr<MetalCommandQueue> queue) {
  if (metal_id_) return MetalError("Duplicate create MetalCommandBuffer.");
  MTLCommandQueue* platform = queue ? queue->mtl_queue() : nullptr;
  MTLCommandBuffer* buffer = platform ? platform->commandBuffer() : nullptr;
  if (!buffer) return MetalError("Create MetalCommandBuffer failed.");
  metal_id_ = buffer;
  // Has to be read before the move below, which leaves queue null.
  device_ = queue->device();
  queue_ = std::move(queue);
  return aError();
}

aError MetalCommandBuffer::Commit() {
  if (!metal_id_) return MetalError("MetalCommandBuffer is not created.");
  // Metal requires all encoders of the buffer to have ended by now, and accepts one commit per
  // buffer.
  mtl_command_buffer()->commit();
  return aError();
}

aError MetalCommandBuffer::WaitUntilCompleted() {
  if (!metal_id_) return MetalError("MetalCommandBuffer is not created.");
  mtl_command_buffer()->waitUntilCompleted();
  return aError();
}

// Returns no error: a missing texture is reported through GuardFailed and the copy is dropped.
// Metal allows one open encoder per command buffer, so a compute encoder on this buffer must have
// ended before the call.
void MetalCommandBuffer::CopyTexture(std::shared_ptr<MetalTexture> src,
                                     std::shared_ptr<MetalTexture> dst) {
  MTLTexture* src_id = PlatformTexture(src);
  if (!src_id) {
    GuardFailed(kErrMetal, __func__, "!src_id", __FILE__, __LINE__);
    return;
  }
  MTLTexture* dst_id = PlatformTexture(dst);
  if (!dst_id) {
    GuardFailed(kErrMetal, __func__, "!dst_id", __FILE__, __LINE__);
    return;
  }
  if (!metal_id_) return;
  auto blit = NSRef<MTLBlitCommandEncoder>::Adopt(mtl_command_buffer()->blitCommandEncoder());
  if (!blit) return;
  // Copies slice 0, level 0 at the source's size, so the destination must be at least that large.
  // A 64 × 32 source fills the top-left 64 × 32 of a 128 × 128 destination.
  blit->copyFromTexture(src_id, 0, 0, MTLOriginMake(0, 0, 0),
                        MTLSizeMake(static_cast<NSUInteger>(src->width()),
                                    static_cast<NSUInteger>(src->height()), 1),
                        dst_id, 0, 0, MTLOriginMake(0, 0, 0));
  blit->endEncoding();
}

MetalComputeCommandEncoder::~MetalComputeCommandEncoder() {
  // These lists hold raw pointers, so clearing them releases no texture or buffer.
  sync_buffers_.clear();
  sync_textures_.clear();
  cpls_.reset();
  cmd_buf_.reset();
}

// Shared by both public create methods, which differ only in the dispatch type. Serial dispatches
// run in order; concurrent ones may overlap, so dependent kernels then need barriers.
aError MetalComputeCommandEncoder::CreateEncoder(std::shared_ptr<MetalCommandBuffer> cmd_buf,
                                                 MTLDispatchType type) {
  if (metal_id_) return MetalError("Duplicate create MetalComputeCommandEncoder.");
  MTLCommandBuffer* platform = cmd_buf ? cmd_buf->mtl_command_buffer() : nullptr;
  MTLComputeCommandEncoder* encoder =
      platform ? platform->computeCommandEncoderWithDispatchType(type) : nullptr;
  if (!encoder) return MetalError("Create MetalComputeCommandEncoder failed.");
  metal_id_ = encoder;
  device_ = cmd_buf->device();
  cmd_buf_ = std::move(cmd_buf);
  return aError();
}

aError MetalComputeCommandEncoder::Create(std::shared_ptr<MetalCommandBuffer> cmd_buf) {
  return CreateEncoder(std::move(cmd_buf), MTLDispatchTypeSerial);
}

aError MetalComputeCommandEncoder::CreateWithDispatchType(std::shared_ptr<MetalCommandBuffer> cmd_buf,
                                                          MetalDispatchType type) {
  return CreateEncoder(std::move(cmd_buf), type == MetalDispatchType::kSerial
                                               ? MTLDispatchTypeSerial
                                               : MTLDispatchTypeConcurrent);
}

aError MetalComputeCommandEncoder::SetComputePipelineSate(
    std::shared_ptr<MetalComputePipelineState> cpls) {
  LUMO_GUARD(!cpls, kErrInvalidParam);
  // A pipeline still bound means its Dispatch has not happened yet, so a second one is refused.
  LUMO_GUARD(nullptr != cpls_, kErrMetal);
  if (metal_id_) mtl_encoder()->setComputePipelineState(cpls->mtl_pipeline());
  cpls_ = std::move(cpls);
  return aError();
}

aError MetalComputeCommandEncoder::SetTexture(std::shared_ptr<MetalTexture> texture, int index,
                                              bool sync) {
  LUMO_GUARD(!texture, kErrInvalidParam);
  // Arguments are accepted only between SetComputePipelineSate and Dispatch.
  LUMO_GUARD(!cpls_, kErrMetal);
  MTLTexture* tex_id = PlatformTexture(texture);
  LUMO_GUARD(!tex_id, kErrInvalidParam);
  if (metal_id_) mtl_encoder()->setTexture(tex_id, static_cast<NSUInteger>(index));
  if (sync) sync_textures_.push_back(tex_id);
  return aError();
}

// native_id must point to an MTLTexture, because the cast below cannot check it.
aError MetalComputeCommandEncoder::SetTexture(void* native_id, int index, bool sync) {
  LUMO_GUARD(!native_id, kErrInvalidParam);
  LUMO_GUARD(!cpls_, kErrMetal);
  auto* tex_id = static_cast<MTLTexture*>(native_id);
  if (metal_id_) mtl_encoder()->setTexture(tex_id, static_cast<NSUInteger>(index));
  if (sync) sync_textures_.push_back(tex_id);
  return aError();
}

aError MetalComputeCommandEncoder::SetBuffer(std::shared_ptr<MetalBuffer> buffer, int index,
                                             int offset, bool sync) {
  LUMO_GUARD(!buffer, kErrInvalidParam);
  LUMO_GUARD(!cpls_, kErrMetal);
  MTLBuffer* buf_id = buffer->mtl_buffer();
  if (metal_id_) {
    // Metal takes the offset before the index, the reverse of this method's own parameters.
    mtl_encoder()->setBuffer(buf_id, static_cast<NSUInteger>(offset), static_cast<NSUInteger>(index));
  }
  if (sync) sync_buffers_.push_back(buf_id);
  return aError();
}

// Sizes the groups from the pipeline's limits and rounds their number up to cover the grid. With
// an execution width of 32 and 1024 threads per group, groups are 32 × 32; a 1920 × 1080 grid
// takes 60 × 34 of them and so runs 1088 rows, 8 beyond the image.
aError MetalComputeCommandEncoder::Dispatch(uint32_t width, uint32_t height) {
  LUMO_GUARD(!cpls_, kErrMetal);
  // A pipeline that was never created reports no widths; one thread keeps the sums defined.
  const uint32_t w = std::max<uint32_t>(1, cpls_->thread_execution_width());
  const uint32_t m = cpls_->max_total_threads_per_threadgroup();
  uint32_t group_w = w;
  // The lower bound of 1 covers a thread limit below the execution width, where the division gives
  // 0.
  uint32_t group_h = std::max<uint32_t>(1, m / w);
  // A one-pixel-wide grid turns the group into a column, so its threads are not spent beside the
  // image. A 1 × 100 grid with a width of 32 takes 4 groups of 1 × 32.
  if (width == 1) {
    group_w = 1;
    group_h = w;
  } else if (height == 1) {
    group_w = w;
    group_h = 1;
  }
  const uint32_t groups_x = (width + group_w - 1) / group_w;
  const uint32_t groups_y = (height + group_h - 1) / group_h;
  if (metal_id_) {
    mtl_encoder()->dispatchThreadgroups(MTLSizeMake(groups_x, groups_y, 1),
                                        MTLSizeMake(group_w, group_h, 1));
  }
  // Makes the next kernel bind its own pipeline, and lets EndEncoding tell that no kernel is left
  // undispatched.
  cpls_.reset();
  return aError();
}

// Refuses a second call, and also a pipeline that was bound but never dispatched.
aError MetalComputeCommandEncoder::EndEncoding() {
  LUMO_GUARD(is_encoded_, kErrMetal);
  LUMO_GUARD(nullptr != cpls_, kErrMetal);
  if (metal_id_) mtl_encoder()->endEncoding();
  // Set before the synchronising starts, so a failure below cannot lead to a second endEncoding on
  // the same encoder.
  is_encoded_ = true;
  if (sync_textures_.empty() && sync_buffers_.empty()) return aError();

  MTLCommandBuffer* platform = cmd_buf_ ? cmd_buf_->mtl_command_buffer() : nullptr;
  // Can be opened only now that the compute encoder has ended. Being later in the same command
  // buffer, the blit runs after the kernels have written their outputs.
  auto blit_comand_encoder =
      NSRef<MTLBlitCommandEncoder>::Adopt(platform ? platform->blitCommandEncoder() : nullptr);
  LUMO_GUARD(!blit_comand_encoder, kErrMetal);
  for (MTLTexture* tex_id : sync_textures_) {
    // The guard below returns early, and Metal does not allow an encoder to be released before its
    // encoding has ended.
    if (!tex_id) blit_comand_encoder->endEncoding();
    LUMO_GUARD(!tex_id, kErrMetal);
    blit_comand_encoder->synchronizeResource(tex_id);
  }
  // Unified memory needs no buffer synchronisation; textures are synchronised always.
  if (device_ && device_->IsDiscreteMemory()) {
    for (MTLBuffer* buf_id : sync_buffers_) {
      if (!buf_id) blit_comand_encoder->endEncoding();
      LUMO_GUARD(!buf_id, kErrMetal);
      blit_comand_encoder->synchronizeResource(buf_id);
    }
  }
  blit_comand_encoder->endEncoding();
  return aError();
}

}  // namespace lumo
