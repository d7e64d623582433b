/*
 * Keeps a bounded list of template maps, newest first, and a single sphere grid, both behind one
 * mutex. Entries are handed out as shared pointers to const, so a caller can go on using one after
 * it has been replaced or dropped.
 */
#include "multilens_stitcher/TemplateBlender/template_map_store.h"

#include <algorithm>

#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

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
  // Dropping the same key first keeps keys unique. The resize then cuts from the old end; find
  // does not move an entry forward.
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

std::shared_ptr<const SphereGrid> TemplateMapStore::sphereGrid(int width, int height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!grid_ || grid_->sphereMap.cols != width || grid_->sphereMap.rows != height) return nullptr;
  return grid_;
}

void TemplateMapStore::prepareSphereGrid(int width, int height) {
  if (width < 1 || height < 1 || sphereGrid(width, height)) return;
  auto grid = std::make_shared<SphereGrid>();
  grid->sphereMap.create(height, width, CV_32FC3);
  Transform::getSphereMap(grid->sphereMap);
  // Reads the sphere map, so it must follow getSphereMap. The lock is taken only afterwards, so
  // lookups aren't held up; if two threads build at once, the later one stays.
  TemplateBlenderImpl::sphereLongitudes(grid->sphereMap, grid->longitudes, 6);
  std::lock_guard<std::mutex> lock(mutex_);
  grid_ = std::move(grid);
}

}  // namespace stitcher_ostra
}  // namespace vlm
