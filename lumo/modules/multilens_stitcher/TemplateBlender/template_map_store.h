// The matrices a CPU template blender's init builds from one configuration (sphere map, lens
// maps, blend alphas and alpha index), kept for a later instance with the same configuration so
// that it takes them instead of building them again. The kept matrices are shared, never
// written: an instance that would write into them makes its own copy first.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vlm {
namespace stitcher_ostra {

struct TemplateMaps {
  // Every input of the build, byte for byte.
  std::string key;
  cv::Mat sphereMap, sphereAlpha, rampInAlpha, rampOutAlpha, sphereAlphaIndex;
  cv::Mat fisheye2SphereMap;
  std::vector<cv::Rect> mapROIs;

  // The matrices in one order, for every copy between a blender and the store.
  template <class Maps>
  static auto matsOf(Maps& m) {
    return std::array{&m.sphereMap,        &m.sphereAlpha,      &m.rampInAlpha,
                      &m.rampOutAlpha,     &m.sphereAlphaIndex, &m.fisheye2SphereMap};
  }
};

// The sphere map of one map size and the longitude of each of its directions, which depend on
// the size alone: a preview can have them built while its lens photos still decode.
struct SphereGrid {
  cv::Mat sphereMap, longitudes;
};

class TemplateMapStore {
 public:
  // Null when nothing with this key is kept.
  std::shared_ptr<const TemplateMaps> find(const std::string& key) const;
  // The newest few are kept (one per eye of a stereo layout and a little more).
  void keep(std::shared_ptr<const TemplateMaps> maps);
  size_t size() const;

  // The kept grid of this map size, or null.
  std::shared_ptr<const SphereGrid> sphereGrid(int width, int height) const;
  // Builds and keeps the grid of this map size unless it is kept already (the last size only).
  void prepareSphereGrid(int width, int height);

 private:
  static constexpr size_t kCapacity = 4;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const TemplateMaps>> kept_;  // newest first
  std::shared_ptr<const SphereGrid> grid_;
};

}  // namespace stitcher_ostra
}  // namespace vlm
