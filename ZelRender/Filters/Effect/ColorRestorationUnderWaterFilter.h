// The underwater colour-restoration post filter: pads the input to a size the correction
// accepts (multiples of 8, at least 64 on each side, mirrored border), runs its handle on it
// and draws the handle's result cropped back to the input's region. Until the handle has a
// result it draws the input unchanged. Render thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Algo/AlgoTypes.h"
#include "Filters/FilterObject.h"
#include "TextureLoader/Graphics.h"  // PaddingType

namespace zelrender {

class ColorRestorationUnderWaterHandle;

class ColorRestorationUnderWaterFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  // The size the handle runs at for an input of width x height, and its padding.
  struct PaddedSize {
    int32_t width;
    int32_t height;
    PaddingType padding;
  };
  static PaddedSize PadToCorrectionSize(int32_t width, int32_t height);

  ColorRestorationUnderWaterFilter();
  ColorRestorationUnderWaterFilter(CopyMode copyMode, ImageTransferType transferType,
                                   AlgoAccelType accelType, const std::string& lutPath);
  ~ColorRestorationUnderWaterFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  void UpdateTextures(const std::vector<Oryol::Id>& ids,
                      const std::vector<Oryol::RenderPassItem*>& passes) override;
  using FilterObject::Draw;
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;

  const std::shared_ptr<ColorRestorationUnderWaterHandle>& GetHandle() const { return handle_; }

 private:
  // Whether the draw shows the handle's result (else the input, uncropped).
  bool ShowsResult() const;

  std::shared_ptr<ColorRestorationUnderWaterHandle> handle_;
  std::string lutPath_;
  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  int32_t paddedWidth_ = 0;
  int32_t paddedHeight_ = 0;
  PaddingType padding_ = PaddingType::None;
};

}  // namespace zelrender
