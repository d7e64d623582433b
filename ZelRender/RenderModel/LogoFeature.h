// zelrender::LogoFeature: one logo image on the 360-degree content, by default over the nadir,
// kept on the content as the view turns and stabilisation moves it; LogoFeatureImpl draws it as
// the sticker object "LogoObject" in the model's scene group. Render thread; no lock.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <memory>

#include "Base/VelmoraCamera.h"
#include "RenderObject/StickerRenderObject.h"

namespace Oryol {
class RenderObjectGroup;
}

namespace zelrender {

class ImageAsset;

struct LogoFeatureState {
  bool enabled = false;
  float size = 0.0f;                      // radians, as a sticker's size
  glm::vec3 position{0.0f, -1.0f, 0.0f};  // the nadir
  std::shared_ptr<ImageAsset> image;
};

class LogoFeature {
 public:
  virtual void EnableLogoFeature(bool enable) = 0;
  virtual void SetLogoSize(float size) = 0;
  virtual void SetLogoPosition(const glm::vec3& position) = 0;
  virtual void UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) = 0;
  virtual const LogoFeatureState& GetLogoFeatureState() const = 0;
  virtual ~LogoFeature() = default;
};

class LogoFeatureImpl : public LogoFeature {
 public:
  // Facing code 1 turns the logo half a turn about its own normal.
  LogoFeatureImpl(StickerMeshType meshType, VelmoraCamera::Facing facing);
  ~LogoFeatureImpl() override;

  // Not owned; rebuilds the logo (also for the same group again).
  void SetSphereObject(Oryol::RenderObjectGroup* group);
  void EnableLogoFeature(bool enable) override;
  void SetLogoSize(float size) override;
  void SetLogoPosition(const glm::vec3& position) override;
  void UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) override;
  const LogoFeatureState& GetLogoFeatureState() const override { return state_; }
  // Kept, and applied to the logo object now or when it is next built.
  void SetLogoTransform(const glm::mat4& transform);

  const std::shared_ptr<StickerRenderObject>& GetLogoObject() const { return logoObject_; }
  const glm::mat4& GetLogoTransform() const { return logoTransform_; }

  static const char* const kLogoObjectName;

 private:
  void RebuildLogo();

  LogoFeatureState state_;
  StickerMeshType meshType_;
  VelmoraCamera::Facing facing_;
  Oryol::RenderObjectGroup* group_ = nullptr;
  std::shared_ptr<StickerRenderObject> logoObject_;
  glm::mat4 logoTransform_{1.0f};
};

}  // namespace zelrender
