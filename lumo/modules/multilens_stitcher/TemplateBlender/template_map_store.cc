#include "multilens_stitcher/TemplateBlender/template_map_store.h"

#include <algorithm>

namespace vlm {
namespace stitcher_ostra {

std::shared_ptr<const TemplateMaps> TemplateMapStore::find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& maps : kept_) {
    if (maps->key == key) return maps;
  }
  return nullptr;
}

void TemplateMapStore::keep(std::shared_ptr<const TemplateMaps> maps) {
  if (!maps) return;
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [&](const auto& m) { return m->key == maps->key; }),
              kept_.end());
  kept_.insert(kept_.begin(), std::move(maps));
  if (kept_.size() > kCapacity) kept_.resize(kCapacity);
}

size_t TemplateMapStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

}  // namespace stitcher_ostra
}  // namespace vlm
