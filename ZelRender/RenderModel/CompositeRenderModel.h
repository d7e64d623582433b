// A model made of sub-models, each drawn by the scene renderer into a pass of its own whose
// texture comes back to the composite as one of its inputs. Render thread only.
#pragma once

#include <memory>
#include <vector>

#include "Gfx/GfxTypes.h"
#include "RenderModel/ModelLayout.h"
#include "RenderModel/RenderModel.h"

namespace zelrender {

class MediaTextureGroup;

class CompositeRenderModel : public RenderModel {
 public:
  struct Entry {
    std::shared_ptr<RenderModel> model;
    ModelLayout layout;
    Oryol::TextureWrapMode::Code wrap = Oryol::TextureWrapMode::ClampToEdge;
  };

  explicit CompositeRenderModel(const RenderModelType& type) : RenderModel(type) {}

  CompositeRenderModel* ToCompositeRenderModel() override { return this; }
  void AddSubModel(const std::shared_ptr<RenderModel>& model, const ModelLayout& layout,
                   Oryol::TextureWrapMode::Code wrap, int textureCount);
  const std::vector<Entry>& GetSetup() const { return setup_; }
  bool IsDownSampling() const { return downSampling_; }
  void SetDownSampling(bool on) { downSampling_ = on; }
  // Sub-model i takes the next textureCount (1 or 2) texture entries of the group's records.
  void UpdateSubModelsInputTextureGroup(const std::shared_ptr<MediaTextureGroup>& group);

 protected:
  // The sub-models share the composite's context.
  void OnInit() override;

 private:
  std::vector<Entry> setup_;
  std::vector<int> textureCounts_;
  bool downSampling_ = false;
};

}  // namespace zelrender
