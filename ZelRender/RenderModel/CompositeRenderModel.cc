/*
 * Distributes the images of one or two input frame records among sub-models. Images are numbered
 * consecutively across the records, and a sub-model's textureIndices pick from that numbering; an
 * empty list means it takes everything. UpdateSubModelsInputTextureGroup unpacks a group and
 * passes its records to UpdateSubModelsInputFrames, which clones them, decides whether the clones
 * can be shared and serves the sub-models in the order they were added. Indices that no single
 * record can satisfy clear the input of all sub-models and make the update return false.
 */
#include "RenderModel/CompositeRenderModel.h"

#include <algorithm>
#include <numeric>
#include <sstream>

#include "MediaTexture/MediaTextureGroup.h"
#include "RenderModel/StabilizerFeature.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// The stabiliser a sub-model's objects use, for the sharing test; none for models without
// the stabiliser feature.
const Stabilizer* StabilizerOf(const RenderModel& model) {
  // The pointer serves only for comparing identity. Two models without a stabiliser both yield
  // null and therefore count as equal.
  const auto* feature = dynamic_cast<const StabilizerFeature*>(&model);
  return feature ? feature->GetStabilizerFeatureState().stabilizer.get() : nullptr;
}

// A record without entries has no source position.
vlm::IdxTimed SourcePosition(const FrameTextureData& record) {
  return record.GetTextureDataCount() > 0 ? record.GetSrcIdxTimed() : vlm::IdxTimed(0, 0.0);
}

}  // namespace

int CompositeRenderModel::RequiredTextureCount(VideoStream stream) const {
  (void)stream;
  return static_cast<int>(setup_.size());
}

void CompositeRenderModel::AddSubModel(SubModelSetup setup) {
  LCHECK(setup.renderModel != nullptr);
  setup.model = setup.renderModel;
  setup.wrap = setup.wrapMode;
  // Sub-models added before initialisation get their Init from OnInit; one added later would miss
  // it, so it is initialised here, before setup is moved away.
  if (IsInited()) setup.renderModel->Init(appContext_);
  setup_.push_back(std::move(setup));
}

void CompositeRenderModel::AddSubModel(const std::shared_ptr<RenderModel>& model,
                                       const ModelLayout& layout,
                                       Oryol::TextureWrapMode::Code wrap, int textureCount) {
  SubModelSetup setup;
  setup.renderModel = model;
  setup.layout = layout;
  setup.name = "sub model " + std::to_string(setup_.size());
  setup.wrapMode = wrap;
  // Each sub-model gets the next one or two free image numbers: a first call with textureCount 2
  // takes 0 and 1, a second with 1 takes 2. A count of 0 or less is treated as 1.
  const uint32_t count = static_cast<uint32_t>(std::clamp(textureCount, 1, 2));
  for (uint32_t i = 0; i < count; i++) setup.textureIndices.push_back(nextTextureIndex_ + i);
  nextTextureIndex_ += count;
  AddSubModel(std::move(setup));
}

void CompositeRenderModel::OnInit() {
  for (const SubModelSetup& setup : setup_) setup.renderModel->Init(appContext_);
}

// Sharing needs every sub-model to take all images and to agree with the first on both stabiliser
// and type offset. Comparing with the first alone is enough because equality carries over to the
// rest.
bool CompositeRenderModel::CanShareFrameAlgoData() const {
  if (setup_.empty()) return false;
  for (const SubModelSetup& setup : setup_) {
    if (!setup.textureIndices.empty()) return false;
  }
  const Stabilizer* stabilizer = StabilizerOf(*setup_.front().renderModel);
  const std::string offset = setup_.front().renderModel->GetRenderModelType().GetOffset();
  for (size_t i = 1; i < setup_.size(); i++) {
    const RenderModel& model = *setup_[i].renderModel;
    if (StabilizerOf(model) != stabilizer) return false;
    if (model.GetRenderModelType().GetOffset() != offset) return false;
  }
  return true;
}

void CompositeRenderModel::RemoveCurrentSubModelsInputTextureGroup() {
  for (const SubModelSetup& setup : setup_) {
    setup.renderModel->UpdateMediaTextures({}, vlm::IdxTimed(0, 0.0));
  }
}

bool CompositeRenderModel::UpdateSubModelsInputTextureGroup(
    const std::shared_ptr<MediaTextureGroup>& group) {
  // A null group leaves the sub-models' present input in place, whereas a group with no records
  // clears it.
  if (!group) return true;
  return UpdateSubModelsInputFrames(group->GetFrameTextures(), group);
}

bool CompositeRenderModel::UpdateSubModelsInputFrames(
    const std::vector<std::shared_ptr<FrameTextureData>>& originFrameTextures,
    const std::shared_ptr<MediaTextureGroup>& group) {
  if (originFrameTextures.empty()) {
    RemoveCurrentSubModelsInputTextureGroup();
    return true;
  }
  LCHECK(originFrameTextures.size() == 1 || originFrameTextures.size() == 2)
      << "currently only support one or two frame textures: " << originFrameTextures.size();
  std::vector<std::shared_ptr<FrameTextureData>> clones;
  std::vector<uint64_t> firstIndex, counts;
  uint64_t total = 0;
  for (const auto& record : originFrameTextures) {
    LCHECK(record != nullptr);
    clones.emplace_back(record->Clone());
    // Records with 2 and 1 images give firstIndex {0, 2} and total 3, so image number 2 is the
    // first image of the second record.
    firstIndex.push_back(total);
    counts.push_back(record->GetTextureDataCount());
    total += record->GetTextureDataCount();
  }
  const bool share = CanShareFrameAlgoData();
  // True only for exactly 0, 1, ... total - 1 in that order. A list such as {1, 0} fails and goes
  // through the part selection below, which keeps its order.
  auto isAll = [total](const std::vector<uint32_t>& indices) {
    if (indices.size() != total) return false;
    for (size_t i = 0; i < indices.size(); i++) {
      if (indices[i] != i) return false;
    }
    return true;
  };

  for (const SubModelSetup& setup : setup_) {
    RenderModel* model = setup.renderModel.get();
    if (setup.textureIndices.empty() || isAll(setup.textureIndices)) {
      if (CompositeRenderModel* composite = model->ToCompositeRenderModel()) {
        // A nested composite receives the original records, not the clones, and does its own
        // cloning and index lookup.
        if (group) {
          composite->UpdateSubModelsInputTextureGroup(group);
        } else {
          composite->UpdateSubModelsInputFrames(originFrameTextures, nullptr);
        }
      } else if (share) {
        // With two records, the position of the first stands for both.
        model->UpdateMediaTexturesWithoutClone(clones, SourcePosition(*clones.front()));
      } else {
        model->UpdateMediaTextures(clones, SourcePosition(*clones.front()));
      }
      continue;
    }
    LCHECK(dynamic_cast<CompositeRenderModel*>(model) == nullptr)
        << "When submodel is composite, the submodel setup field texture indices must be empty";
    bool served = false;
    for (size_t s = 0; s < clones.size() && !served; s++) {
      // All indices must lie in the same record. With image counts 2 and 1, the list {1, 2}
      // straddles both and is refused, while the full list {0, 1, 2} was already handled above.
      const bool inside = std::all_of(
          setup.textureIndices.begin(), setup.textureIndices.end(), [&](uint32_t index) {
            return index >= firstIndex[s] && index < firstIndex[s] + counts[s];
          });
      if (!inside) continue;
      std::vector<uint64_t> local;
      // Makes the numbers relative to the chosen record: image 2 in the example of counts 2 and 1
      // becomes 0 of the second.
      for (uint32_t index : setup.textureIndices) local.push_back(index - firstIndex[s]);
      std::shared_ptr<FrameTextureData> part = FrameTextureData::MakeWithSubParts(clones[s], local);
      model->UpdateMediaTextures({part}, part->GetSrcIdxTimed());
      served = true;
    }
    if (!served) {
      std::ostringstream indices;
      for (uint32_t index : setup.textureIndices) indices << index << " ";
      std::ostringstream message;
      message << setup.name << " has bad texture indices: " << indices.str()
              << ", current input frame group has " << clones.size()
              << " frames. Frame sub_image counts: " << counts[0];
      if (counts.size() == 2) message << ", " << counts[1];
      LLOG(E) << message.str();
      // Sub-models earlier in the list already hold the new frames, so all are cleared rather than
      // left with a mix of new and old input.
      RemoveCurrentSubModelsInputTextureGroup();
      return false;
    }
  }
  return true;
}

}  // namespace zelrender
