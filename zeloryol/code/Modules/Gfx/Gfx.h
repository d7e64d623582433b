// The single entry point of GPU work of one AppContext: resources, passes, draw state, draws,
// read-back, blits and the per-frame commit. Render thread only, except WaitFrameIdle and
// IsValid.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Gfx/GfxEvent.h"
#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {

class AppContext;
namespace _priv {
struct gfxState;
class glFence;
}  // namespace _priv

struct ResourceNativeInfo {
  int Type = 0;
  struct {
    uint32_t TextureName = 0;
    uint32_t ResolveFramebuffer = 0;
  } ColorAttachments[GfxConfig::MaxNumColorAttachments];
  uint32_t Framebuffer = 0;
  int NumAttachments = 0;
  bool IsMSAA = false;
  uint32_t Texture = 0;
};

class Gfx {
 public:
  Gfx() = default;
  ~Gfx();
  Gfx(const Gfx&) = delete;
  Gfx& operator=(const Gfx&) = delete;

  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  void Setup(const GfxSetup& setup);
  void Discard();
  bool IsValid() const { return state != nullptr; }
  int Backend() const { return 0; }
  int TextureCoordOrigin() const { return 0; }
  unsigned Subscribe(GfxEventHandler handler);
  const Oryol::GfxSetup& GfxSetup() const;
  const Oryol::DisplayAttrs& DisplayAttrs() const;
  const Oryol::DisplayAttrs& PassAttrs() const;
  bool QueryFeature(GfxFeature::Code feat) const;
  int QueryGPULimit(int capabilityNumber) const;
  void WaitFinish();

  Id CreateResource(const TextureSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const MeshSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const ShaderSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const PipelineSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateResource(const PassSetup& setup, const void* data = nullptr, int size = 0);
  Id CreateOrGetResourceFromCache(const ShaderSetup& setup);
  Id CreateOrGetResourceFromCache(const PipelineSetup& setup);
  ResourceLabel PushResourceLabel();
  void PushResourceLabel(ResourceLabel label);
  ResourceLabel PopResourceLabel();
  void DestroyResources(ResourceLabel label);
  // DestroyResources with the label's named shaders too, for an owner that made them for others
  // to find: later requests compile them again, and Ids still held of them are gone.
  void DestroyResourcesWithNamedShaders(ResourceLabel label);
  void GarbageCollect();
  TextureSetup QueryTextureSetup(const Id& id);
  PassSetup QueryPassSetup(const Id& id);
  ResourceNativeInfo QueryResourceNativeInfo(const Id& id);

  void BeginPass();
  void BeginPass(const PassAction& action);
  void BeginPass(const Id& passId);
  void BeginPass(const Id& passId, const PassAction& action);
  void EndPass();
  void ApplyViewPort(int x, int y, int width, int height, bool originTopLeft = false);
  void ApplyDrawState(const DrawState& drawState);
  void applyUniformBlock(ShaderStage::Code stage, int blockIndex, uint32_t layoutHash,
                         const uint8_t* ptr, int byteSize);
  void Draw(int primGroupIndex = 0, int numInstances = 1);
  void Draw(const PrimitiveGroup& primGroup, int numInstances = 1);
  void UpdateVertices(const Id& id, const void* data, int numBytes);
  void UpdateIndices(const Id& id, const void* data, int numBytes);
  void UpdateTexture(const Id& id, const void* data, const ImageDataAttrs& offsetsAndSizes);
  // Rows bottom first, tightly packed; dst holds width * height * the format's byte size.
  void ReadFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                 const Id& passId = Id::InvalidId(), int attachmentIndex = 0);
  // Corners, x1 and y1 exclusive; a destination with y0 > y1 flips the copy.
  void Blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1,
            int dstY1, const Id& srcPass, const Id& dstPass);
  void ResetStateCache();

  void BeginFrame();
  void CommitFrame();
  // Any thread: true once the frame is idle (between CommitFrame and BeginFrame); a negative
  // time-out waits ten hours.
  bool WaitFrameIdle(int timeoutMs);

  // The graphics state, for the engine's own tests and tools.
  _priv::gfxState* privState() const { return state; }

 private:
  friend class GfxWeakRef;

  _priv::gfxState* state = nullptr;
  // Lives from a successful Setup to Discard (or destruction).
  std::shared_ptr<void> life;
  AppContext* appContext = nullptr;
  bool inFrame = false;
  std::mutex frameMutex;
  std::condition_variable frameCondition;
};

// The Gfx of an object that may outlive its context (the caller of a render loop keeps a model
// past Quit). Get answers null once that Gfx has been discarded or destroyed, on any thread and
// without reading it; what it returns is used on the render thread only, as the Gfx itself.
class GfxWeakRef {
 public:
  GfxWeakRef() = default;
  // Empty unless the Gfx is set up.
  explicit GfxWeakRef(Gfx* gfx) : gfx_(gfx), life_(gfx != nullptr ? gfx->life : nullptr) {}

  Gfx* Get() const { return life_.expired() ? nullptr : gfx_; }
  // Frees what the label holds on a live Gfx (a discarded one has freed it all already) and sets
  // the label back to none.
  void FreeLabel(ResourceLabel* label) const {
    if (!label->IsValid()) return;
    if (Gfx* g = Get()) g->DestroyResources(*label);
    *label = ResourceLabel();
  }

 private:
  Gfx* gfx_ = nullptr;
  std::weak_ptr<void> life_;
};

class FenceSync {
 public:
  FenceSync();
  ~FenceSync();
  FenceSync(const FenceSync&) = delete;
  FenceSync& operator=(const FenceSync&) = delete;
  void Singal(Gfx* gfx);
  // Only while IsSubmited.
  SyncWaitState::Code CpuWait(int64_t timeoutNs);
  bool IsSubmited() const;

 private:
  _priv::glFence* fence;
};

}  // namespace Oryol
