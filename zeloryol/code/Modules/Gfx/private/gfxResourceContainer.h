// Every GPU resource of one Gfx: five pools, the registry and label stack, the GL factory and
// the destroys deferred to the next garbage collection.
#pragma once

#include <vector>

#include "Core/RunLoop.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gfxResourcePool.h"
#include "Gfx/private/gfxResources.h"
#include "Gfx/private/gl/glFactory.h"
#include "Resource/ResourceContainerBase.h"

namespace Oryol {
class AppContext;
namespace _priv {

// An Id resolves only in the pool whose type value it carries, so the five pools must be set up
// with distinct types to keep, say, a mesh Id out of the texture pool.
typedef gfxResourcePool<mesh> meshPool;
typedef gfxResourcePool<shader> shaderPool;
typedef gfxResourcePool<texture> texturePool;
typedef gfxResourcePool<pipeline> pipelinePool;
typedef gfxResourcePool<renderPass> renderPassPool;

class gfxResourceContainer : public ResourceContainerBase {
 public:
  // Stores the raw pointer only, so the context has to outlive its use here.
  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();

  Id Create(const MeshSetup& setup, const void* data, int size);
  Id Create(const TextureSetup& setup, const void* data, int size);
  Id Create(const ShaderSetup& setup, const void* data = nullptr, int size = 0);
  Id Create(const PipelineSetup& setup, const void* data = nullptr, int size = 0);
  Id Create(const PassSetup& setup, const void* data = nullptr, int size = 0);

  void DestroyDeferred(const ResourceLabel& label, bool withNamedShaders = false);
  void Destroy(const ResourceLabel& label);
  void GarbageCollect();
  void destroyResource(const Id& id);

  // Records stay at fixed addresses from Setup to Discard because allocation never grows the
  // array, which lets pipelines and passes point straight at shader and texture records.
  meshPool meshes;
  shaderPool shaders;
  texturePool textures;
  pipelinePool pipelines;
  renderPassPool renderPasses;

 private:
  template <class POOL, class SETUP>
  Id createResource(POOL& pool, const SETUP& setup, const void* data, int size);

  gfxPointers pointers;
  glFactory factory;
  RunLoop::Id postRunLoopId = 0;
  // Ids rather than record pointers: if a slot has been reused by then, its stamp no longer
  // matches and the new holder is left alone.
  std::vector<Id> pendingDestroys;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
