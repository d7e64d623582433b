/*
 * Lends converters out: a fetch takes the first compatible one off the idle list, so no one else
 * gets it until it is handed back.
 */
#include "MediaTexture/ColorConvertCache.h"

#include "ColorConvert/ColorConverter.h"
#include "MediaTexture/MediaTexture.h"

namespace zelrender {

std::shared_ptr<ColorConverter> ColorConvertCache::FetchColorConverter(
    const std::shared_ptr<MediaTexture>& texture) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (texture->IsCompatibleConverter(it->get())) {
      // Copied before the erase, which destroys the list's own pointer and could otherwise free
      // the converter.
      auto converter = *it;
      idle_.erase(it);
      return converter;
    }
  }
  auto factory = texture->GetConverterFactory();
  if (!factory) return nullptr;
  auto converter = factory->Create();
  converter->Init(context_);
  return converter;
}

void ColorConvertCache::ReturnColorConvert(const std::shared_ptr<ColorConverter>& converter) {
  idle_.push_back(converter);
}

}  // namespace zelrender
