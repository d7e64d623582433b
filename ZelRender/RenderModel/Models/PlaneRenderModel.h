// zelrender::PlaneRenderModel: flat, non-spherical content as one textured plane under an
// orthographic camera (type 20; type 21 draws through the frame's remap table). No interaction
// and no features. Built on any thread, then render thread only; no lock.
#pragma once

#include <memory>

#include "Engine/Base/Camera.h"
#include "RenderModel/RenderModel.h"
#include "RenderObject/TextureRenderObject.h"

namespace zelrender {

class PlaneRenderModel : public RenderModel {
 public:
  explicit PlaneRenderModel(const RenderModelType& type);
  ~PlaneRenderModel() override;

  // Camera rotation and filtering box from `type`; the object is not made again. An
  // unsupported type is a failed check.
  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  // The plane object's count; after OnInit.
  int RequiredTextureCount(VideoStream stream) const override;
  std::shared_ptr<Oryol::Camera> GetCamera() override { return camera_; }
  // The first texture's width / height, turned by the texture and plane rotations and scaled by
  // a changed camera box; 0 without a frame or with an empty texture.
  float PreferredContentAspectRatio() const override;

  const std::shared_ptr<TextureRenderObject>& GetPlaneObject() const { return planeObject_; }
  const std::shared_ptr<Oryol::OrthographicCamera>& GetOrthographicCamera() const {
    return camera_;
  }

 protected:
  bool OnUpdateMediaTexture(const std::vector<std::shared_ptr<FrameTextureData>>& textures,
                            const vlm::IdxTimed& position) override;
  void OnInit() override;
  void OnBeforeRender(const glm::vec4& viewport) override;

 private:
  void ApplyTypeToObject();

  std::shared_ptr<TextureRenderObject> planeObject_;
  std::shared_ptr<Oryol::OrthographicCamera> camera_;
};

}  // namespace zelrender
