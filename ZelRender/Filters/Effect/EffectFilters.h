// Three post filters: `LottieFilter` composes an incoming and an outgoing frame (each moved by a
// transform, blurred, faded against grey and feathered at the incoming frame's edges, or mixed
// by a mask's alpha): the compositing stage of a transition. `MotionBlurProFilter` blends each
// frame with its own previous output, an exponential moving average over time.
// `GrayScaleFilter` replaces the colour by its luminance. Render thread only.
#pragma once

#include <array>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Filters/FilterObject.h"
#include "Gfx/GfxSetup.h"

namespace zelrender {

class AccelerationBuffer;

class LottieFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  // The FSParams block: vector i at bytes 16 i.
  using Block = std::array<glm::vec4, 17>;

  LottieFilter();
  ~LottieFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  // Exactly two ids, the incoming frame and the outgoing one; another count is a fatal check.
  void UpdateTextures(const std::vector<Oryol::Id>& ids) override;

  // The transition parameters, uploaded whole before each draw.
  Block& Params() { return *params_; }
  // Bound filter: the mask of mask mode from an image, replacing the previous one.
  void UpdateMaskImage(const std::shared_ptr<ImageAsset>& image);

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<Block> params_;
  Oryol::ResourceLabel maskLabel_;
  Oryol::TextureSetup maskSetup_;
};

class MotionBlurProFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  struct State {
    std::shared_ptr<AccelerationBuffer> history;
    int32_t width = 0;
    int32_t height = 0;
    float factor = 0.5f;
    bool firstFrame = true;
    glm::vec4 fsParams{0.0f};
  };

  MotionBlurProFilter();
  ~MotionBlurProFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  // Makes the history for the input's size when that changed; the next draw is then a first
  // frame.
  void UpdateTextures(const std::vector<Oryol::Id>& ids,
                      const std::vector<Oryol::RenderPassItem*>& passes) override;
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;
  using FilterObject::Draw;

  // Weight of the current frame.
  void SetFactor(float factor) { state_->factor = factor; }
  const State& GetState() const { return *state_; }

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<State> state_;
};

class GrayScaleFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override { drawState_.FSTexture[0] = texture; }
};

struct LottieProgram {
  static Oryol::ShaderSetup Setup();
};
struct MotionBlurProProgram {
  static Oryol::ShaderSetup Setup();
};
struct GrayScaleProgram {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
