// Turns a pool record's setup into GL objects and deletes them again. Works on the context
// current on the calling thread and tells the renderer about every bind it makes.
#pragma once

#include "Gfx/private/gfxPointers.h"
#include "Gfx/private/gfxResources.h"

namespace Oryol {
namespace _priv {

class gfxFactoryBase {
 public:
  void setup(const gfxPointers& ptrs);
  void discard();
  bool isValid() const { return valid; }
  void garbageCollect() {}
  ResourceState::Code initPipeline(pipeline& pip);
  ResourceState::Code initRenderPass(renderPass& pass);
  void destroyRenderPass(renderPass& pass) { pass.Clear(); }

 protected:
  gfxPointers pointers;
  bool valid = false;
};

class glFactory : public gfxFactoryBase {
 public:
  ResourceState::Code initMesh(mesh& msh, const void* data, int size);
  ResourceState::Code initFullscreenQuad(mesh& msh);
  ResourceState::Code initStdMesh(mesh& msh, const void* data, int size);
  void destroyMesh(mesh& msh);
  ResourceState::Code initTexture(texture& tex, const void* data, int size);
  void destroyTexture(texture& tex);
  ResourceState::Code initRenderPass(renderPass& pass);
  void destroyRenderPass(renderPass& pass);
  ResourceState::Code initShader(shader& shd);
  void destroyShader(shader& shd);
  ResourceState::Code initPipeline(pipeline& pip);
  void destroyPipeline(pipeline& pip);

  // The container's one entry point per record type.
  ResourceState::Code init(mesh& r, const void* d, int s) { return initMesh(r, d, s); }
  ResourceState::Code init(texture& r, const void* d, int s) { return initTexture(r, d, s); }
  ResourceState::Code init(pipeline& r, const void*, int) { return initPipeline(r); }
  ResourceState::Code init(renderPass& r, const void*, int) { return initRenderPass(r); }

 private:
  GLuint createBuffer(GLenum target, const void* data, int size, int usage);
  GLuint compileShader(ShaderStage::Code stage, const char* src, int len);
};

}  // namespace _priv
}  // namespace Oryol
