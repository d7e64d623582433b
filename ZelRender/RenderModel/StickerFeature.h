// zelrender::StickerFeature: the stickers of a render model, images pinned to directions of the
// 360-degree content, and StickerFeatureImpl, which keeps their list and one sticker object per
// sticker (named "sticker" + id) in the model's scene group. The view mapping comes from the
// model through SphereSceneFeature. Render thread; no lock.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <vector>

#include "RenderObject/StickerRenderObject.h"

namespace Oryol {
class Object3D;
}

namespace zelrender {

// View points are normalised to the model's view (0 to 1 across and down); directions are unit
// vectors. False when the point or direction cannot be mapped.
class SphereSceneFeature {
 public:
  virtual bool ViewPointToSpherePos(const glm::vec2& point, glm::vec3& direction) = 0;
  virtual bool SpherePosToViewPoint(const glm::vec3& direction, glm::vec2& point) = 0;
  virtual ~SphereSceneFeature() = default;
};

struct StickerFeatureState {
  int nextStickerId = 1;
  std::vector<StickerSetup> stickers;  // in the order they were added
};

class StickerFeature {
 public:
  using StickerSetup = zelrender::StickerSetup;

  // The caller's id is ignored: answers the new one. Ids are never reused.
  virtual int AddSticker(const StickerSetup& setup) = 0;
  virtual void UpdateSticker(const StickerSetup& setup) = 0;
  virtual void RemoveSticker(int id) = 0;
  // The sticker whose disc (half its size) holds the point and whose centre is nearest.
  virtual bool HitTest(const glm::vec2& point, StickerSetup& out) = 0;
  // (x, y, width, height) in view units; `rect` is untouched when the centre does not map.
  virtual bool MapStickerToViewFrame(const StickerSetup& setup, glm::vec4& rect) = 0;
  virtual const StickerFeatureState& GetStickerFeatureState() const = 0;
  virtual ~StickerFeature() = default;
};

class StickerFeatureImpl : public StickerFeature {
 public:
  // The scene feature is the owning model, not owned.
  StickerFeatureImpl(SphereSceneFeature* sceneFeature, StickerMeshType meshType);
  ~StickerFeatureImpl() override;

  // Not owned. Stickers listed without an object in the group get one; objects made in an
  // earlier group stay there.
  void SetSphereObject(Oryol::Object3D* group);

  int AddSticker(const StickerSetup& setup) override;
  void UpdateSticker(const StickerSetup& setup) override;
  void RemoveSticker(int id) override;
  bool HitTest(const glm::vec2& point, StickerSetup& out) override;
  bool MapStickerToViewFrame(const StickerSetup& setup, glm::vec4& rect) override;
  const StickerFeatureState& GetStickerFeatureState() const override { return state_; }

  static std::string ObjectName(int id) { return "sticker" + std::to_string(id); }

 private:
  std::shared_ptr<StickerRenderObject> CreateObject(const StickerSetup& setup);

  SphereSceneFeature* sceneFeature_;
  StickerMeshType meshType_;
  StickerFeatureState state_;
  Oryol::Object3D* group_ = nullptr;
};

}  // namespace zelrender
