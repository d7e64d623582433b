// The filters that composite the frame with a second picture: `AlphaBlendFilter` (one constant
// weight over a background), `AlphaMaskBlendFilter` (the weight from a mask's alpha) and
// `WatermarkFilter` (the frame letterboxed in a screen-sized output, a watermark laid over a
// rectangle of it). Each second picture comes from an image asset, as a texture under a label of
// its own, or from a texture Id of `UpdateTextures`. Render thread only.
#pragma once

#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Filters/FilterObject.h"

namespace zelrender {

class AlphaBlendFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  AlphaBlendFilter();
  ~AlphaBlendFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  // A second id replaces the background (an asset's texture is freed).
  void UpdateTextures(const std::vector<Oryol::Id>& ids) override;

  // Bound filter: the background from the asset, replacing the previous one.
  void UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image);
  // Loaded by the next InitResources.
  void SetBackgroundImage(std::shared_ptr<ImageAsset> image) { backgroundImage_ = std::move(image); }
  // Weight of the frame: 0 shows the background, 1 the frame.
  void SetBlendFactor(float factor) { params_->x = factor; }
  float GetBlendFactor() const { return params_->x; }

 protected:
  void InitResources() override;
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::vec4> params_;
  Oryol::ResourceLabel backgroundLabel_;
  std::shared_ptr<ImageAsset> backgroundImage_;
};

class AlphaMaskBlendFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  AlphaMaskBlendFilter();
  ~AlphaMaskBlendFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  // Frame, then optionally the background; a third id is a fatal check (the mask never comes
  // from the list).
  void UpdateTextures(const std::vector<Oryol::Id>& ids) override;

  void UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image);
  void UpdateMaskImage(const std::shared_ptr<ImageAsset>& image);
  // An existing texture as background; a background asset is freed and forgotten.
  void SetInputBackgroundTexture(const Oryol::Id& texture);
  void SetBackgroundImage(std::shared_ptr<ImageAsset> image) { backgroundImage_ = std::move(image); }
  void SetMaskImage(std::shared_ptr<ImageAsset> image) { maskImage_ = std::move(image); }

 protected:
  void InitResources() override;

 private:
  Oryol::ResourceLabel backgroundLabel_;
  Oryol::ResourceLabel maskLabel_;
  std::shared_ptr<ImageAsset> backgroundImage_;
  std::shared_ptr<ImageAsset> maskImage_;
};

class WatermarkFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  // The FSParams block.
  struct Params {
    glm::vec4 contentRect{0.0f};    // min x, min y, max x, max y in output texture coordinates
    glm::vec4 watermarkRect{0.0f};  // left, bottom, right, top in output texture coordinates
    glm::vec4 outsideColor{0.0f};
    glm::vec4 hide{0.0f};  // x: 1 hides the watermark
  };

  WatermarkFilter();
  ~WatermarkFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  // Fills the block from the frame's aspect, the rectangle and the action, then draws with the
  // default pass action.
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;
  using FilterObject::Draw;

  void UpdateWatermarkImage(const std::shared_ptr<ImageAsset>& image);
  void SetWatermarkImage(std::shared_ptr<ImageAsset> image) { watermarkImage_ = std::move(image); }
  // x, y, width, height in output pixels, y from the bottom edge.
  void SetWatermarkRect(const glm::vec4& rect) { watermarkRect_ = rect; }
  void SetHideWatermark(bool hide) { params_->hide.x = hide ? 1.0f : 0.0f; }
  const Params& GetParams() const { return *params_; }

 protected:
  void InitResources() override;
  void ApplyParams() override;

 private:
  std::unique_ptr<Params> params_;
  Oryol::ResourceLabel watermarkLabel_;
  std::shared_ptr<ImageAsset> watermarkImage_;
  glm::vec4 watermarkRect_{0.0f};
};

struct AlphaBlendProgram {
  static Oryol::ShaderSetup Setup();
};
struct AlphaMaskBlendProgram {
  static Oryol::ShaderSetup Setup();
};
struct WatermarkProgram {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
