/*
 * Creates, shares and destroys graphics resources. A create call asks the registry for the setup's
 * locator, and only an unknown one gets a slot, has its setup copied in and goes through the
 * factory. Destruction runs the other way: the registry gives up the Ids under a label, then each
 * resource passes through the factory and its slot is released, at once or in the next
 * GarbageCollect. setup must come before any of this and discard after it.
 */
#include "Gfx/private/gfxResourceContainer.h"

#include "Core/App/AppContext.h"
#include "Core/Log.h"

namespace Oryol {
namespace _priv {

void gfxResourceContainer::setup(const GfxSetup& setup, const gfxPointers& ptrs) {
  o_assert_text(!this->IsValid(), "!this->IsValid()");
  pointers = ptrs;
  // Room for a typical batch of deferred destroys; GarbageCollect tries to keep this storage.
  pendingDestroys.reserve(pendingDestroys.size() + 128);
  textures.Setup(GfxResourceType::Texture, setup.ResourcePoolSize[GfxResourceType::Texture]);
  meshes.Setup(GfxResourceType::Mesh, setup.ResourcePoolSize[GfxResourceType::Mesh]);
  shaders.Setup(GfxResourceType::Shader, setup.ResourcePoolSize[GfxResourceType::Shader]);
  pipelines.Setup(GfxResourceType::Pipeline, setup.ResourcePoolSize[GfxResourceType::Pipeline]);
  renderPasses.Setup(GfxResourceType::RenderPass,
                     setup.ResourcePoolSize[GfxResourceType::RenderPass]);
  factory.setup(pointers);
  // Without an application context no callback is added, and postRunLoopId keeps its value.
  if (appContext != nullptr && appContext->core() != nullptr) {
    postRunLoopId = appContext->core()->PostRunLoop()->Add([this] {
      meshes.Update();
      shaders.Update();
      textures.Update();
      pipelines.Update();
    });
  }
  ResourceContainerBase::Setup(setup.ResourceLabelStackCapacity,
                               setup.ResourceRegistryCapacity);
}

void gfxResourceContainer::discard() {
  // Removed before the pools go, because the callback captures this and updates them.
  if (postRunLoopId != 0 && appContext != nullptr && appContext->core() != nullptr) {
    appContext->core()->PostRunLoop()->Remove(postRunLoopId);
  }
  postRunLoopId = 0;
  ResourceContainerBase::Discard();
  // Passes and pipelines go before the textures, shaders and meshes, and the factory only after
  // all the pools.
  renderPasses.Discard();
  pipelines.Discard();
  textures.Discard();
  shaders.Discard();
  meshes.Discard();
  factory.discard();
  pointers = gfxPointers();
}

template <class POOL, class SETUP>
Id gfxResourceContainer::createResource(POOL& pool, const SETUP& setup, const void* data,
                                        int size) {
  Id shared = registry.Lookup(setup.Locator);
  // The existing resource is returned as it is; the new setup and data are ignored.
  if (shared.IsValid()) return shared;
  const Id id = pool.AllocId();
  if (!id.IsValid()) return id;
  // Registered before the factory runs, so a resource that fails keeps its Id, label and slot. A
  // later Create with a shared locator then finds the Failed resource instead of trying again.
  registry.Add(setup.Locator, id, PeekLabel());
  auto& res = pool.Assign(id, ResourceState::Setup);
  res.Setup = setup;
  const ResourceState::Code newState = factory.init(res, data, size);
  o_assert_text((newState == ResourceState::Valid) || (newState == ResourceState::Failed),
                "(newState == ResourceState::Valid) || (newState == ResourceState::Failed)");
  pool.UpdateState(id, newState);
  return id;
}

Id gfxResourceContainer::Create(const MeshSetup& setup, const void* data, int size) {
  return createResource(meshes, setup, data, size);
}
Id gfxResourceContainer::Create(const TextureSetup& setup, const void* data, int size) {
  return createResource(textures, setup, data, size);
}
Id gfxResourceContainer::Create(const PipelineSetup& setup, const void* data, int size) {
  return createResource(pipelines, setup, data, size);
}
Id gfxResourceContainer::Create(const PassSetup& setup, const void* data, int size) {
  return createResource(renderPasses, setup, data, size);
}

// Shaders differ from the other types on failure: the slot is given back and the caller gets an
// invalid Id. Registration therefore waits for success, so no locator leads to a released slot and
// a later Create can try again.
Id gfxResourceContainer::Create(const ShaderSetup& setup, const void*, int) {
  Id shared = registry.Lookup(setup.Locator);
  if (shared.IsValid()) return shared;
  const Id id = shaders.AllocId();
  if (!id.IsValid()) return id;
  shader& res = shaders.Assign(id, ResourceState::Setup);
  res.Setup = setup;
  const ResourceState::Code newState = factory.initShader(res);
  o_assert_text((newState == ResourceState::Valid) || (newState == ResourceState::Failed),
                "(newState == ResourceState::Valid) || (newState == ResourceState::Failed)");
  if (newState == ResourceState::Failed) {
    Log::Warn("initShader failed..");
    shaders.Unassign(id);
    return Id::InvalidId();
  }
  registry.Add(setup.Locator, id, PeekLabel());
  shaders.UpdateState(id, newState);
  return id;
}

// One generic lambda serves all five types, taking the pool and the matching factory method as a
// member pointer. An Id whose slot has since been reused yields null from Get and destroys
// nothing.
void gfxResourceContainer::destroyResource(const Id& id) {
  auto destroyIn = [this, &id](auto& pool, auto destroy) {
    auto* res = pool.Get(id);
    if (res == nullptr) {
      pool.Unassign(id);  // logs that the slot no longer holds this Id
      return;
    }
    // A resource that never became Valid skips the factory, but its slot is still released.
    if (res->State == ResourceState::Valid) (factory.*destroy)(*res);
    pool.Release(id.SlotIndex);
  };
  switch (id.Type) {
    case GfxResourceType::Texture: destroyIn(textures, &glFactory::destroyTexture); break;
    case GfxResourceType::Mesh: destroyIn(meshes, &glFactory::destroyMesh); break;
    case GfxResourceType::Shader: destroyIn(shaders, &glFactory::destroyShader); break;
    case GfxResourceType::Pipeline: destroyIn(pipelines, &glFactory::destroyPipeline); break;
    case GfxResourceType::RenderPass:
      destroyIn(renderPasses, &glFactory::destroyRenderPass);
      break;
    default: o_assert_text(false, "false");
  }
}

// The Ids leave the registry at once, so the resources can no longer be shared, but they live on
// until GarbageCollect.
void gfxResourceContainer::DestroyDeferred(const ResourceLabel& label, bool withNamedShaders) {
  std::vector<Id> ids = registry.Remove(label, withNamedShaders);
  pendingDestroys.insert(pendingDestroys.end(), ids.begin(), ids.end());
}

void gfxResourceContainer::Destroy(const ResourceLabel& label) {
  for (const Id& id : registry.Remove(label)) destroyResource(id);
}

void gfxResourceContainer::GarbageCollect() {
  // Swapped out first: a destroy never schedules another, but keep the loop safe if one did.
  std::vector<Id> ids;
  ids.swap(pendingDestroys);
  for (const Id& id : ids) destroyResource(id);
  ids.clear();
  // ids is empty now but still owns its storage; swapping it back spares the next batch an
  // allocation. This is skipped if new entries have arrived, since they would be lost.
  if (pendingDestroys.empty()) pendingDestroys.swap(ids);
  factory.garbageCollect();
}

}  // namespace _priv
}  // namespace Oryol
