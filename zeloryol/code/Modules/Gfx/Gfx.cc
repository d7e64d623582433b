/*
 * Forwards graphics calls to the renderer, display manager and resource container, turning
 * resource ids into objects on the way. Setup has to succeed before those calls, which assert that
 * the state exists; Discard tears it down again. A frame runs from BeginFrame through passes, draw
 * states and draws to CommitFrame, which presents and then collects garbage. Shaders and pipelines
 * can also come from caches that return the existing id for an equal setup. A flag under a mutex
 * lets another thread wait until no frame is being recorded.
 */
#include "Gfx/Gfx.h"

#include <chrono>
#include <cmath>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Gfx/private/gfxState.h"
#include "Gfx/private/gl/glCaps.h"
#include "platform/system/autorelease_pool.h"

namespace Oryol {

using namespace _priv;

namespace {

bool layoutsEqual(const VertexLayout& a, const VertexLayout& b) {
  // Step function and rate decide per-vertex against per-instance data.
  if (a.NumComponents() != b.NumComponents() || a.ByteSize() != b.ByteSize() ||
      a.StepFunction != b.StepFunction || a.StepRate != b.StepRate) {
    return false;
  }
  // The counts are known to be equal here, so each index is valid in both layouts.
  for (int i = 0; i < a.NumComponents(); i++) {
    const VertexLayout::Component& ca = a.ComponentAt(i);
    const VertexLayout::Component& cb = b.ComponentAt(i);
    if (ca.Attr != cb.Attr || ca.Format != cb.Format ||
        a.ComponentByteOffset(i) != b.ComponentByteOffset(i)) {
      return false;
    }
  }
  // Equal component lists are not taken as enough: the lookup from attribute to component index
  // has to agree as well.
  for (int attr = 0; attr < VertexAttr::NumVertexAttrs; attr++) {
    if (a.ComponentIndexByVertexAttr(VertexAttr::Code(attr)) !=
        b.ComponentIndexByVertexAttr(VertexAttr::Code(attr))) {
      return false;
    }
  }
  return true;
}

bool pipelineSetupsEqual(const PipelineSetup& a, const PipelineSetup& b) {
  if (a.Shader != b.Shader || a.Locator != b.Locator || a.BlendState != b.BlendState) return false;
  for (int i = 0; i < 4; i++) {
    // Blend colours within 0.001 count as equal, so 0.5 and 0.5005 can share a pipeline while 0.5
    // and 0.502 can't. The negated comparison makes a NaN component unequal; a plain greater-than
    // test would let it pass as equal.
    if (!(std::fabs(a.BlendColor[i] - b.BlendColor[i]) <= 0.001f)) return false;
  }
  if (a.DepthStencilState != b.DepthStencilState || a.RasterizerState != b.RasterizerState ||
      a.PrimType != b.PrimType) {
    return false;
  }
  // Compares all input slots, including those a pipeline leaves unused, so a leftover layout in
  // one of them prevents a match.
  for (int i = 0; i < GfxConfig::MaxNumInputMeshes; i++) {
    if (!layoutsEqual(a.Layouts[i], b.Layouts[i])) return false;
  }
  return true;
}

// Shaders are matched by locator alone, so two setups with the same locator but different contents
// yield the first shader. Pipelines are compared by their whole setup.
bool keyEqual(const Locator& a, const ShaderSetup& setup) { return a == setup.Locator; }
bool keyEqual(const PipelineSetup& a, const PipelineSetup& setup) {
  return pipelineSetupsEqual(a, setup);
}
Locator keyOf(const ShaderSetup& setup) { return setup.Locator; }
const PipelineSetup& keyOf(const PipelineSetup& setup) { return setup; }

// Searches the entries in order and returns the first match; otherwise creates the resource and
// remembers it. Created entries go under the cache's own label, not the caller's, so destroying
// the caller's label leaves them alive until releaseCache runs.
template <class CACHE, class SETUP>
Id createOrGet(Gfx& gfx, gfxResourceContainer& container, CACHE& cache, const SETUP& setup,
               const char* what) {
  for (int i = 0; i < cache.numEntries; i++) {
    if (keyEqual(cache.entries[i].key, setup)) return cache.entries[i].id;
  }
  // A full cache evicts nothing. The new resource falls under the label the caller has on top, so
  // it lives and dies with that label, and an equal setup requested later creates yet another one.
  if (cache.numEntries >= CACHE::MaxEntries) {
    Log::Warn("Gfx: %s cache full (%d entries), resource created uncached\n", what,
              CACHE::MaxEntries);
    return gfx.CreateResource(setup);
  }
  // The first entry creates the label and later ones push it again, so a single label covers the
  // whole cache.
  if (!cache.cacheLabel.IsValid()) {
    cache.cacheLabel = container.PushLabel();
  } else {
    container.PushLabel(cache.cacheLabel);
  }
  const Id id = gfx.CreateResource(setup);
  cache.entries[cache.numEntries].key = keyOf(setup);
  cache.entries[cache.numEntries].id = id;
  cache.numEntries++;
  // Balances the push from either branch, so the caller's label is on top again.
  container.PopLabel();
  return id;
}

template <class CACHE>
void releaseCache(gfxResourceContainer& container, CACHE& cache) {
  // Searches stop at numEntries, so zeroing it is enough to make the old entries unreachable.
  cache.numEntries = 0;
  if (cache.cacheLabel.IsValid()) {
    container.DestroyDeferred(cache.cacheLabel);
    // Clearing the label makes the next cached creation push a fresh one instead of reusing one
    // already queued for destruction.
    cache.cacheLabel = ResourceLabel();
  }
}

}  // namespace

// Releases nothing explicitly: the state is a raw pointer that Discard deletes, so Discard has to
// run first.
Gfx::~Gfx() = default;

// Allocates the state, wires its parts together and brings up the display before the renderer and
// container. If the display is invalid, the state is deleted and null again, so the caller can
// detect the failure and may try again.
void Gfx::Setup(const Oryol::GfxSetup& setup) {
  // A second Setup needs a Discard in between, or the first state would be lost.
  o_assert(state == nullptr);
  state = Memory::New<gfxState>();
  state->gfxSetup = setup;
  state->displayManager.SetAppContext(appContext);
  state->resourceContainer.SetAppContext(appContext);
  state->shaderCache.appContext = appContext;
  state->pipelineCache.appContext = appContext;
  // These addresses point into the heap-allocated state, so they hold until Discard deletes it.
  gfxPointers ptrs;
  ptrs.renderer = &state->renderer;
  ptrs.displayMgr = &state->displayManager;
  ptrs.resContainer = &state->resourceContainer;
  ptrs.meshPool = &state->resourceContainer.meshes;
  ptrs.shaderPool = &state->resourceContainer.shaders;
  ptrs.texturePool = &state->resourceContainer.textures;
  ptrs.pipelinePool = &state->resourceContainer.pipelines;
  ptrs.renderPassPool = &state->resourceContainer.renderPasses;
  state->displayManager.SetupDisplay(setup, ptrs);
  if (state->displayManager.IsDisplayValid()) {
    state->renderer.setup(setup, ptrs);
    state->resourceContainer.setup(setup, ptrs);
    if (appContext != nullptr && appContext->core() != nullptr) {
      // The callback captures the state pointer itself, so it must be removed from the run loop
      // before the state is deleted.
      gfxState* s = state;
      state->preRunLoopId =
          appContext->core()->PreRunLoop()->Add([s] { s->displayManager.ProcessSystemEvents(); });
    }
    // Created only on success and reset by Discard, so the token exists just while this Gfx is set
    // up.
    life = std::make_shared<int>(0);
  } else {
    Memory::Delete(state);
    state = nullptr;
    Log::Info("Gfx::Setup failed. DisplayManager is invalid.\n");
  }
}

// Tears down in a fixed order and leaves the state null, so a repeated call, or one after a failed
// Setup, does nothing.
void Gfx::Discard() {
  if (state == nullptr) return;
  // Objects kept past this point free nothing on it.
  life.reset();
  gfxResourceContainer& container = state->resourceContainer;
  // Releasing a cache only queues its label, so both releases come before the garbage collection.
  // Whatever other labels still hold is then destroyed at once.
  releaseCache(container, state->pipelineCache);
  releaseCache(container, state->shaderCache);
  container.GarbageCollect();
  container.Destroy(ResourceLabel(ResourceLabel::All));
  // An id of zero means no callback was added, as when Setup ran without a core.
  if (state->preRunLoopId != 0 && appContext != nullptr && appContext->core() != nullptr) {
    appContext->core()->PreRunLoop()->Remove(state->preRunLoopId);
  }
  state->renderer.discard();
  container.discard();
  // The display was set up first and goes last, so the renderer and container are discarded while
  // it still exists.
  state->displayManager.DiscardDisplay();
  Memory::Delete(state);
  state = nullptr;
}

unsigned Gfx::Subscribe(GfxEventHandler handler) {
  o_assert(state);
  return state->displayManager.Subscribe(std::move(handler));
}

const GfxSetup& Gfx::GfxSetup() const {
  o_assert(state);
  return state->gfxSetup;
}

const DisplayAttrs& Gfx::DisplayAttrs() const {
  o_assert(state);
  return state->displayManager.GetDisplayAttrs();
}

const DisplayAttrs& Gfx::PassAttrs() const {
  o_assert(state);
  return state->renderer.renderTargetAttrs();
}

bool Gfx::QueryFeature(GfxFeature::Code feat) const {
  o_assert(state);
  return state->renderer.queryFeature(feat);
}

int Gfx::QueryGPULimit(int capabilityNumber) const {
  o_assert(state);
  return state->renderer.queryGPULimit(capabilityNumber);
}

void Gfx::WaitFinish() {
  o_assert(state);
  state->renderer.waitFinish();
}

Id Gfx::CreateResource(const TextureSetup& setup, const void* data, int size) {
  // On Apple platforms, objects autoreleased during the call are let go when this scope ends,
  // rather than piling up in an outer pool.
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateResource(const MeshSetup& setup, const void* data, int size) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return state->resourceContainer.Create(setup, data, size);
}
// Data and size are ignored here, as they are for pipelines and passes: the setup is all the
// container receives.
Id Gfx::CreateResource(const ShaderSetup& setup, const void*, int) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return state->resourceContainer.Create(setup);
}
Id Gfx::CreateResource(const PipelineSetup& setup, const void*, int) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return state->resourceContainer.Create(setup);
}
Id Gfx::CreateResource(const PassSetup& setup, const void*, int) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return state->resourceContainer.Create(setup);
}

// The id may be shared with other callers that asked for the same locator, so it is not the
// caller's to destroy.
Id Gfx::CreateOrGetResourceFromCache(const ShaderSetup& setup) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return createOrGet(*this, state->resourceContainer, state->shaderCache, setup, "shader");
}

Id Gfx::CreateOrGetResourceFromCache(const PipelineSetup& setup) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  return createOrGet(*this, state->resourceContainer, state->pipelineCache, setup, "pipeline");
}

// Resources created until the matching pop belong to this label. Pushes and pops have to balance,
// or later resources end up under the wrong label and are destroyed with it.
ResourceLabel Gfx::PushResourceLabel() {
  o_assert(state);
  return state->resourceContainer.PushLabel();
}
void Gfx::PushResourceLabel(ResourceLabel label) {
  o_assert(state);
  state->resourceContainer.PushLabel(label);
}
ResourceLabel Gfx::PopResourceLabel() {
  o_assert(state);
  return state->resourceContainer.PopLabel();
}
// Only queues the label. The resources go at a later garbage collection, which CommitFrame runs
// after presenting, so they can stay in existence for the rest of the frame.
void Gfx::DestroyResources(ResourceLabel label) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->resourceContainer.DestroyDeferred(label);
}
void Gfx::DestroyResourcesWithNamedShaders(ResourceLabel label) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->resourceContainer.DestroyDeferred(label, true);
}
void Gfx::GarbageCollect() {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->resourceContainer.GarbageCollect();
}

// An id of the wrong type asserts, but a texture that no longer exists gives a default setup. The
// result is a copy and doesn't follow later changes.
TextureSetup Gfx::QueryTextureSetup(const Id& id) {
  o_assert(state);
  o_assert_text(id.Type == GfxResourceType::Texture, "id.Type == GfxResourceType::Texture");
  const texture* tex = state->resourceContainer.textures.Lookup(id);
  return tex != nullptr ? tex->Setup : TextureSetup();
}

PassSetup Gfx::QueryPassSetup(const Id& id) {
  o_assert(state);
  o_assert_text(id.Type == GfxResourceType::RenderPass, "id.Type == GfxResourceType::RenderPass");
  const renderPass* pass = state->resourceContainer.renderPasses.Lookup(id);
  return pass != nullptr ? pass->Setup : PassSetup();
}

ResourceNativeInfo Gfx::QueryResourceNativeInfo(const Id& id) {
  o_assert(state);
  o_assert_text(id.IsValid(), "id.IsValid()");
  o_assert_text(id.Type == GfxResourceType::Texture || id.Type == GfxResourceType::RenderPass,
                "id.Type == GfxResourceType::Texture || id.Type == GfxResourceType::RenderPass");
  ResourceNativeInfo info;
  info.Type = id.Type;
  if (id.Type == GfxResourceType::Texture) {
    const texture* tex = state->resourceContainer.textures.Lookup(id);
    // A texture can have several GL names; the one reported is that of the slot active now, so it
    // shouldn't be kept across updates.
    if (tex != nullptr) info.Texture = tex->glTextures[tex->activeSlot];
    return info;
  }
  const renderPass* pass = state->resourceContainer.renderPasses.Lookup(id);
  // A pass that no longer exists gives a result with only the type filled in.
  if (pass == nullptr) return info;
  info.Framebuffer = pass->glFramebuffer;
  for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
    const texture* tex = pass->colorTextures[i];
    // Empty slots are skipped but not closed up: with only slot 1 filled, NumAttachments is 1
    // while the names sit at index 1. Readers have to check the entries instead of stopping at the
    // count.
    if (tex == nullptr) continue;
    info.ColorAttachments[i].TextureName = tex->glTextures[tex->activeSlot];
    info.ColorAttachments[i].ResolveFramebuffer = pass->glMSAAResolveFramebuffers[i];
    info.NumAttachments++;
  }
  // Attachment 0 alone decides whether the pass counts as multisampled.
  info.IsMSAA = pass->colorTextures[0] != nullptr &&
                (pass->colorTextures[0]->glMSAARenderbuffer != 0 ||
                 pass->colorTextures[0]->glMSAATexture);
  return info;
}

void Gfx::BeginPass() {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  BeginPass(Id::InvalidId(), state->gfxSetup.DefaultPassAction);
}

void Gfx::BeginPass(const PassAction& action) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->inPass = true;
  state->renderer.beginPass(nullptr, &action);
}

void Gfx::BeginPass(const Id& passId) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  renderPass* pass = state->resourceContainer.renderPasses.Lookup(passId);
  // An id that doesn't resolve falls back to the default action with no pass object. The overload
  // that takes an action differs: it also passes null on, but keeps the caller's action.
  if (pass == nullptr) {
    BeginPass(state->gfxSetup.DefaultPassAction);
    return;
  }
  state->inPass = true;
  state->renderer.beginPass(pass, &pass->Setup.DefaultAction);
}

void Gfx::BeginPass(const Id& passId, const PassAction& action) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  // Blit asserts on this flag, so each way of beginning a pass has to set it.
  state->inPass = true;
  state->renderer.beginPass(state->resourceContainer.renderPasses.Lookup(passId), &action);
}

void Gfx::EndPass() {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->inPass = false;
  state->renderer.endPass();
}

void Gfx::ApplyViewPort(int x, int y, int width, int height, bool originTopLeft) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.applyViewPort(x, y, width, height, originTopLeft);
}

void Gfx::ApplyDrawState(const DrawState& ds) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  gfxResourceContainer& c = state->resourceContainer;
  pipeline* pip = c.pipelines.Lookup(ds.Pipeline);
  mesh* meshes[GfxConfig::MaxNumInputMeshes] = {};
  int numMeshes = 0;
  // The list ends at the first invalid id: with meshes in slots 0 and 2 only, one mesh is applied
  // and slot 2 is never read. A valid id whose mesh is gone still counts and leaves null in its
  // slot, so later meshes keep their positions. Both texture lists below work alike.
  for (; numMeshes < GfxConfig::MaxNumInputMeshes && ds.Mesh[numMeshes].IsValid(); numMeshes++) {
    meshes[numMeshes] = c.meshes.Lookup(ds.Mesh[numMeshes]);
  }
  state->renderer.applyDrawState(pip, meshes, numMeshes);
  texture* vsTex[GfxConfig::MaxNumVertexTextures] = {};
  int numVs = 0;
  for (; numVs < GfxConfig::MaxNumVertexTextures && ds.VSTexture[numVs].IsValid(); numVs++) {
    vsTex[numVs] = c.textures.Lookup(ds.VSTexture[numVs]);
  }
  // Also called with a count of zero, so the renderer is told when a draw state has no textures
  // for this stage.
  state->renderer.applyTextures(ShaderStage::VS, vsTex, numVs);
  texture* fsTex[GfxConfig::MaxNumFragmentTextures] = {};
  int numFs = 0;
  for (; numFs < GfxConfig::MaxNumFragmentTextures && ds.FSTexture[numFs].IsValid(); numFs++) {
    fsTex[numFs] = c.textures.Lookup(ds.FSTexture[numFs]);
  }
  state->renderer.applyTextures(ShaderStage::FS, fsTex, numFs);
}

void Gfx::applyUniformBlock(ShaderStage::Code stage, int blockIndex, uint32_t layoutHash,
                            const uint8_t* ptr, int byteSize) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.applyUniformBlock(stage, blockIndex, layoutHash, ptr, byteSize);
}

void Gfx::Draw(int primGroupIndex, int numInstances) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.draw(primGroupIndex, numInstances);
}

// Takes an explicit element range, where the overload above leaves the renderer to find a group by
// its index.
void Gfx::Draw(const PrimitiveGroup& primGroup, int numInstances) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.draw(primGroup.BaseElement, primGroup.NumElements, numInstances);
}

void Gfx::UpdateVertices(const Id& id, const void* data, int numBytes) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.updateVertices(state->resourceContainer.meshes.Lookup(id), data, numBytes);
}

void Gfx::UpdateIndices(const Id& id, const void* data, int numBytes) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.updateIndices(state->resourceContainer.meshes.Lookup(id), data, numBytes);
}

void Gfx::UpdateTexture(const Id& id, const void* data, const ImageDataAttrs& attrs) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.updateTexture(state->resourceContainer.textures.Lookup(id), data, attrs);
}

void Gfx::ReadFrame(int x, int y, int width, int height, PixelFormat::Code fmt, void* dst,
                    const Id& passId, int attachmentIndex) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.readFrame(x, y, width, height, fmt, dst,
                            state->resourceContainer.renderPasses.Lookup(passId),
                            attachmentIndex);
}

// Has to run between passes, after EndPass, since the state tracks whether one is open. Source and
// destination are looked up separately, and an id that doesn't resolve reaches the renderer as
// null.
void Gfx::Blit(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1,
               int dstY1, const Id& srcPass, const Id& dstPass) {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  o_assert_text(!state->inPass, "!state->inPass");
  gfxResourceContainer& c = state->resourceContainer;
  state->renderer.blit(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1,
                       c.renderPasses.Lookup(srcPass), c.renderPasses.Lookup(dstPass));
}

void Gfx::ResetStateCache() {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  state->renderer.resetStateCache();
}

// Needs no Setup, since it touches only the frame flag. The lock is released before the
// notification, so a woken thread can take the mutex at once; waiters see a frame in progress and
// go on sleeping.
void Gfx::BeginFrame() {
  {
    std::lock_guard<std::mutex> lock(frameMutex);
    inFrame = true;
  }
  frameCondition.notify_all();
}

void Gfx::CommitFrame() {
  NSAutoreleasePoolScope pool;
  o_assert(state);
  {
    std::lock_guard<std::mutex> lock(frameMutex);
    // Cleared before the commit and the present, so a waiter is released when recording ends. A
    // true result from WaitFrameIdle doesn't mean the frame is on screen.
    inFrame = false;
  }
  frameCondition.notify_all();
  state->renderer.commitFrame();
  state->displayManager.Present();
  // Collecting last keeps resources queued during the frame alive until it has been committed and
  // presented.
  state->resourceContainer.GarbageCollect();
}

bool Gfx::WaitFrameIdle(int timeoutMs) {
  // A negative timeout isn't endless: 36000000 ms is ten hours. Zero just polls the flag.
  const int64_t ms = timeoutMs < 0 ? int64_t(36000000) : int64_t(timeoutMs);
  // Taken before the lock, so time spent waiting for the mutex counts too; the steady clock is
  // unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(frameMutex);
  frameCondition.wait_until(lock, deadline, [this] { return !inFrame; });
  // False means the deadline passed during a frame. True holds only for the moment, as a new frame
  // may begin once the lock is gone.
  return !inFrame;
}

// The wrapper allocates its fence on construction and deletes it with itself, so the fence lives
// exactly as long as the wrapper.
FenceSync::FenceSync() : fence(Memory::New<glFence>()) {}
FenceSync::~FenceSync() { Memory::Delete(fence); }
void FenceSync::Singal(Gfx* gfx) { fence->Singal(gfx); }
// This timeout is in nanoseconds, unlike the milliseconds of WaitFrameIdle.
SyncWaitState::Code FenceSync::CpuWait(int64_t timeoutNs) { return fence->CpuWait(timeoutNs); }
bool FenceSync::IsSubmited() const { return fence->IsPending(); }

}  // namespace Oryol
