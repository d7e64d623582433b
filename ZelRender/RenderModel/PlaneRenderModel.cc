/*
 * Draws the first texture of a model's current frame as a single quad. The model adds one object
 * to its scene on construction, and that object looks up the model's records again at each render,
 * so a new frame needs no call to it. A frame without a usable texture draws nothing and still
 * returns 0.
 */
#include "RenderModel/PlaneRenderModel.h"

#include <memory>

#include "Core/App/AppContext.h"
#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/Graphics.h"

namespace zelrender {

namespace {

class PlaneObject : public Oryol::RenderObject {
 public:
  explicit PlaneObject(const RenderModel* model)
      : Oryol::RenderObject("PlaneObject", glm::vec3(0.0f, 1.0f, 0.0f)), model_(model) {}

  int OnRender(Oryol::Camera* camera) override {
    (void)camera;
    const auto& records = model_->GetCurrentMediaTextures();
    if (records.empty() || !records.front() || records.front()->GetTextureDataCount() == 0) {
      return 0;
    }
    const std::shared_ptr<MediaTexture>& texture =
        records.front()->GetTextureData(0).mediaTexture;
    if (!texture || !graphics_) return 0;
    Graphics::DrawOptions options;
    options.viewport = GetViewport();
    options.flipY = texture->IsUpsideDown();
    graphics_->DrawQuad(texture->GetTexture(), options);
    return 0;
  }

 protected:
  int InitRenderResource() override {
    graphics_ = std::make_unique<Graphics>(appContext_);
    return 0;
  }

 private:
  // Not owned: the model holds the scene that holds this object, so a shared pointer back would
  // form a cycle.
  const RenderModel* model_;
  std::unique_ptr<Graphics> graphics_;
};

}  // namespace

PlaneRenderModel::PlaneRenderModel(const RenderModelType& type) : RenderModel(type) {
  scene_->AddChild(std::make_shared<PlaneObject>(this));
}

}  // namespace zelrender
