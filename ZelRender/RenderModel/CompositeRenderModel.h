// A model made of sub-models, each drawn by the scene renderer into a pass of its own whose
// texture comes back to the composite as one of its inputs. Every incoming frame group is
// split among the sub-models by texture indices numbered across the group's streams. Render
// thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Gfx/GfxTypes.h"
#include "RenderModel/ModelLayout.h"
#include "RenderModel/RenderModel.h"

namespace zelrender {

class MediaTextureGroup;

struct SubModelSetup {
  std::shared_ptr<RenderModel> renderModel;
  ModelLayout layout;
  std::string name;
  // The textures the sub-model takes, numbered across the group; empty: the whole group.
  std::vector<uint32_t> textureIndices;
  Oryol::TextureWrapMode::Code wrapMode = Oryol::TextureWrapMode::ClampToEdge;

  // Former names the scene renderer still reads; AddSubModel keeps them equal to the above.
  std::shared_ptr<RenderModel> model;
  Oryol::TextureWrapMode::Code wrap = Oryol::TextureWrapMode::ClampToEdge;
};

class CompositeRenderModel : public RenderModel {
 public:
  using Entry = SubModelSetup;

  explicit CompositeRenderModel(const RenderModelType& type) : RenderModel(type) {}

  CompositeRenderModel* ToCompositeRenderModel() override { return this; }
  bool SupportModel(const RenderModelType& type) override { (void)type; return false; }
  // The composite draws the textures of its sub-models' passes, one per sub-model.
  int RequiredTextureCount(VideoStream stream) const override;

  // Appends a sub-model in drawing order; it shares the composite's context.
  void AddSubModel(SubModelSetup setup);
  // Sub-model that takes the next `textureCount` textures of the group after those of the
  // sub-models added before it.
  void AddSubModel(const std::shared_ptr<RenderModel>& model, const ModelLayout& layout,
                   Oryol::TextureWrapMode::Code wrap, int textureCount);
  const std::vector<SubModelSetup>& GetSetup() const { return setup_; }
  bool IsDownSampling() const { return downSampling_; }
  void SetDownSampling(bool on) { downSampling_ = on; }

  // Whether every sub-model takes the whole group with the same stabiliser and offset, so
  // that side data one sub-model's objects attach serves the others.
  bool CanShareFrameAlgoData() const;
  // False only when a sub-model's indices fit no single stream of the group.
  bool UpdateSubModelsInputTextureGroup(const std::shared_ptr<MediaTextureGroup>& group);
  // The same over the group's frame records (one per stream, the main first).
  bool UpdateSubModelsInputFrames(const std::vector<std::shared_ptr<FrameTextureData>>& frames,
                                  const std::shared_ptr<MediaTextureGroup>& group);
  void RemoveCurrentSubModelsInputTextureGroup();

 protected:
  void OnInit() override;

 private:
  std::vector<SubModelSetup> setup_;
  uint32_t nextTextureIndex_ = 0;
  bool downSampling_ = false;
};

}  // namespace zelrender
