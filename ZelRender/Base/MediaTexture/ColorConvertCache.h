// Idle colour converters kept for reuse: a converter made for one frame serves every later frame
// with the same layout, sample type and colour matrix, whatever its size. Render thread only;
// the scene renderer alone uses it, so it has no lock.
#pragma once

#include <list>
#include <memory>

namespace Oryol {
class AppContext;
}

namespace zelrender {

class ColorConverter;
class MediaTexture;

class ColorConvertCache {
 public:
  explicit ColorConvertCache(Oryol::AppContext* context) : context_(context) {}

  // An idle converter that fits, else a new initialised one; null when the texture needs none.
  std::shared_ptr<ColorConverter> FetchColorConverter(const std::shared_ptr<MediaTexture>& texture);
  void ReturnColorConvert(const std::shared_ptr<ColorConverter>& converter);
  void PurgeUnusedColorConverts() { idle_.clear(); }
  size_t IdleCount() const { return idle_.size(); }

 private:
  std::list<std::shared_ptr<ColorConverter>> idle_;  // oldest first
  Oryol::AppContext* context_;
};

}  // namespace zelrender
