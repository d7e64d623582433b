// The blur filters: `GaussianFilter`, a separable 9-tap Gaussian over a down-sampled copy of the
// input, repeated `iterations_` times, and `RadialBlurFilter`, a zoom or spin blur around a
// centre. Both draw through passes of their own (a pool each) and only by the pass route; the
// viewport-only draw logs an error. Render thread only.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Filters/FilterObject.h"

namespace zelrender {

class Graphics;

// Working pass size for an input side and a down-sample scale: a scale that is not positive (or
// NaN) counts as 1, and a side is at least one pixel.
int DownSampledSide(int side, float scale);

class GaussianFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  GaussianFilter();
  ~GaussianFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override { inputTexture_ = texture; }
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;
  void Draw(const glm::vec4& viewport) override;

  // 1: horizontal then vertical per iteration; 2: all horizontal; otherwise all vertical.
  void SetBlurMode(int32_t mode) { blurMode_ = mode; }
  void SetBlurSpread(float spread) { blurSpread_ = spread; }
  void SetDownSampleScale(float scale) { downSampleScale_ = scale; }
  void SetIterations(int32_t iterations) { iterations_ = iterations; }
  // Working passes in the pool (for tests and the steady-state check).
  const Oryol::RenderPassPool* PassPool() const { return passPool_.get(); }

 protected:
  void InitResources() override;

 private:
  std::unique_ptr<glm::vec4[]> params_;
  std::unique_ptr<Oryol::RenderPassPool> passPool_;
  int32_t blurMode_ = 1;
  float blurSpread_ = 1.0f;
  float downSampleScale_ = 1.0f;
  int32_t iterations_ = 1;
  Oryol::Id inputTexture_;
  std::unique_ptr<Graphics> graphics_;
};

class RadialBlurFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  RadialBlurFilter();
  ~RadialBlurFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override { inputTexture_ = texture; }
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;
  void Draw(const glm::vec4& viewport) override;

  // Step between samples: working-pass pixels (zoom) or hundredths of a radian (spin).
  void SetBlurSize(float size) { blurSize_ = size; }
  void SetDownSampleScale(float scale) { downSampleScale_ = scale; }
  // Samples per pixel minus one; below 1 the input is copied.
  void SetBlurAmount(int32_t amount) { blurAmount_ = amount; }
  // Texture coordinates of the input.
  void SetBlurCenter(const glm::vec2& center) { blurCenter_ = center; }
  // 2: zoom; otherwise spin.
  void SetBlurMode(int32_t mode) { blurMode_ = mode; }

 protected:
  void InitResources() override;
  void SetupPipeline(const Oryol::DisplayAttrs& attrs) override;

 private:
  std::unique_ptr<glm::vec4[]> params_;
  float blurSize_ = 1.0f;
  float downSampleScale_ = 1.0f;
  int32_t blurAmount_ = 5;
  glm::vec2 blurCenter_{0.0f};
  int32_t blurMode_ = 2;
  std::unique_ptr<Oryol::RenderPassPool> passPool_;
  std::unique_ptr<Graphics> graphics_;
  Oryol::Id inputTexture_;
};

struct GaussianProgram {
  static Oryol::ShaderSetup Setup();
};
struct RadialBlurProgram0 {
  static Oryol::ShaderSetup Setup();
};
struct RadialBlurProgram1 {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
