// The graphics state's parts, handed by the facade to each of them.
#pragma once

namespace Oryol {
namespace _priv {

class glRenderer;
class qtDisplayMgr;
class gfxResourceContainer;
template <class T>
class gfxResourcePool;
struct mesh;
struct shader;
struct texture;
struct pipeline;
struct renderPass;

struct gfxPointers {
  glRenderer* renderer = nullptr;
  qtDisplayMgr* displayMgr = nullptr;
  gfxResourceContainer* resContainer = nullptr;
  gfxResourcePool<mesh>* meshPool = nullptr;
  gfxResourcePool<shader>* shaderPool = nullptr;
  gfxResourcePool<texture>* texturePool = nullptr;
  gfxResourcePool<pipeline>* pipelinePool = nullptr;
  gfxResourcePool<renderPass>* renderPassPool = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
