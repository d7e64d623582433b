#include "RenderModel/CompositeRenderModel.h"

#include <algorithm>

#include "MediaTexture/MediaTextureGroup.h"
#include "logging/llog.h"

namespace zelrender {

void CompositeRenderModel::AddSubModel(const std::shared_ptr<RenderModel>& model,
                                       const ModelLayout& layout,
                                       Oryol::TextureWrapMode::Code wrap, int textureCount) {
  LCHECK(model != nullptr);
  setup_.push_back({model, layout, wrap});
  if (appContext_) model->Init(appContext_);
  textureCounts_.push_back(std::clamp(textureCount, 1, 2));
}

void CompositeRenderModel::OnInit() {
  for (const Entry& entry : setup_) entry.model->Init(appContext_);
}

void CompositeRenderModel::UpdateSubModelsInputTextureGroup(
    const std::shared_ptr<MediaTextureGroup>& group) {
  if (!group) return;
  // The group's entries in record order, each with the record it came from.
  std::vector<std::pair<std::shared_ptr<FrameTextureData>, uint64_t>> entries;
  for (const auto& record : group->GetFrameTextures()) {
    if (!record) continue;
    for (uint64_t i = 0; i < record->GetTextureDataCount(); i++) {
      entries.emplace_back(record, i);
    }
  }
  const vlm::IdxTimed position = group->GetSrcIdxTimed();
  size_t next = 0;
  for (size_t m = 0; m < setup_.size(); m++) {
    std::vector<std::shared_ptr<FrameTextureData>> records;
    const size_t count = static_cast<size_t>(textureCounts_[m]);
    if (next + count <= entries.size()) {
      const auto& source = entries[next].first;
      std::vector<uint64_t> indices;
      for (size_t k = 0; k < count; k++) {
        // Both textures of a sub-model come from one record; a split pair falls back to one.
        if (entries[next + k].first != source) break;
        indices.push_back(entries[next + k].second);
      }
      records.push_back(FrameTextureData::MakeWithSubParts(source, indices));
      next += indices.size();
    } else {
      LLOG(E) << "sub model " << m << " has no input texture";
    }
    setup_[m].model->UpdateMediaTextures(records, position);
  }
}

}  // namespace zelrender
