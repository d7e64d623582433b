// The point-of-view fisheye objects: in mode ASPECT_4x3_TO_16x9 the picture is rendered through
// a 4:3 perspective camera into an off-screen pass, then drawn onto the 16:9 viewport through
// a compression map that squeezes the horizontal field of view. One mechanism over two bases:
// the dual-lens dynamic-stitch sphere and the single-lens dynamic-vertex sphere. Render thread.
#pragma once

#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/GfxSetup.h"
#include "RenderObject/Fisheye/DualFisheyeObjects.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"

namespace zelrender {

struct PovSizes {
  float renderWidth, renderHeight, fittedWidth, fittedHeight;
  bool operator==(const PovSizes& o) const {
    return renderWidth == o.renderWidth && renderHeight == o.renderHeight &&
           fittedWidth == o.fittedWidth && fittedHeight == o.fittedHeight;
  }
};

// The 16:9 fit of a W x H viewport and the size of the pass rendered at camera aspect `aspect`.
PovSizes ComputePovSizes(float viewportWidth, float viewportHeight, float aspect);
// The compression map of a pass of `width` x `height`, 160 x 90 texels of four floats: the map
// position normalised to the pass, then 0, 0. False when the map cannot be computed.
bool BuildPovCompressTexels(int width, int height, std::vector<float>* texels);

// The mechanism both objects share: a pooled off-screen pass per frame, the 160 x 90 map
// texture, and the quad that draws the pass through the map.
class PovRemapper {
 public:
  static constexpr int kMapWidth = 160;
  static constexpr int kMapHeight = 90;

  PovRemapper();
  ~PovRemapper();
  // 0, or -1 when the remap shader cannot be made.
  int Init(Oryol::AppContext* context);
  // Renders the base object (`drawBase`) into this frame's pass and refreshes the map.
  void BeforeRender(Oryol::Camera* camera, const glm::vec4& viewport, int povMode,
                    Oryol::AppContext* context, const std::function<void()>& drawBase);
  // Draws the widened picture; nothing until one pass has been rendered.
  int Render(Oryol::AppContext* context);

  bool HasRenderedPass() const { return passRendered_; }
  const PovSizes& CachedSizes() const { return cachedSizes_; }
  int MapBuilds() const { return mapBuilds_; }
  const Oryol::RenderPassItem& Pass() const { return offscreenPass_; }

 private:
  std::unique_ptr<Oryol::RenderPassPool> renderPassPool_;
  Oryol::RenderPassItem offscreenPass_;
  Oryol::DrawState remapDrawState_;
  glm::mat4 vsParam_{1.0f};
  glm::vec4 fsParams_{0.0f};
  Oryol::Id compressMapTexture_;
  std::vector<float> compressMapBuffer_;
  PovSizes cachedSizes_{0, 0, 0, 0};
  bool passRendered_ = false;
  int mapBuilds_ = 0;
};

class PovDynamicStitchSingleFisheyeRenderObject : public DynamicStatichDoubleFisheyeRenderObject {
 public:
  PovDynamicStitchSingleFisheyeRenderObject(const FisheyeObjectSetup& setup, std::string name)
      : DynamicStatichDoubleFisheyeRenderObject(setup, name) {}
  void OnBeforeRender(Oryol::Camera* camera, const glm::vec4& viewport) override;
  int OnRender(Oryol::Camera* camera) override;
  const PovRemapper& Remapper() const { return remapper_; }

 protected:
  int InitRenderResource() override;

 private:
  PovRemapper remapper_;
};

class PovDynamicVertexSingleFisheyeRenderObject : public DynamicVertexSingleFisheyeRenderObject {
 public:
  PovDynamicVertexSingleFisheyeRenderObject(const FisheyeObjectSetup& setup, size_t fisheyeIndex,
                                            std::string name)
      : DynamicVertexSingleFisheyeRenderObject(setup, fisheyeIndex, std::move(name)) {}
  void OnBeforeRender(Oryol::Camera* camera, const glm::vec4& viewport) override;
  int OnRender(Oryol::Camera* camera) override;
  const PovRemapper& Remapper() const { return remapper_; }

 protected:
  int InitRenderResource() override;

 private:
  PovRemapper remapper_;
};

}  // namespace zelrender
