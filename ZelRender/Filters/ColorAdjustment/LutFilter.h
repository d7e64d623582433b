// Recolouring through a 3-D lookup table held in a 3-D texture, blended with the unchanged
// input by an intensity. Drawn into a pass of its own (`LutProgram`) or inside the open pass,
// reading the framebuffer's colour (`LutProgramGL`, GLSL ES 3.00 with framebuffer fetch, which
// desktop GL lacks: an in-pass filter is set up but draws nothing here). Render thread only.
#pragma once

#include <cstdint>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <vector>

#include "Filters/FilterObject.h"

namespace zelrender {

// The program slot of GLSL ES 3.00 sources; the desktop GL back end reads only GLSL 330.
constexpr Oryol::ShaderLang::Code kShaderLangGLSLES3 = static_cast<Oryol::ShaderLang::Code>(2);

struct LutProgram {
  static Oryol::ShaderSetup Setup();
};
struct LutProgramGL {
  static Oryol::ShaderSetup Setup();
};

class LutFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  // Sides a table may have, in texels.
  static constexpr int kMinSide = 2;
  static constexpr int kMaxSide = 256;

  explicit LutFilter(bool inPass);
  ~LutFilter() override;

  bool InPass() const override { return inPass_; }
  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  // In pass the program reads the framebuffer instead, so the texture is ignored.
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::Draw;
  // Nothing is drawn without a pipeline (an in-pass filter on this renderer).
  void Draw(const glm::vec4& viewport) override;

  // 0: the input unchanged; 1: the table's colour. Both parameter blocks.
  void SetIntensity(float intensity);
  float GetIntensity() const { return ownPassParams_.x; }
  // Width, height, depth in texels and RGBA8 texels row by row, slice by slice; uploaded by
  // the next `InitResources` or `UpdateLutTexture`.
  void SetLutTable(const glm::vec3& size, std::vector<uint8_t> data);
  const glm::vec3& GetLutSize() const { return lutSize_; }
  const std::vector<uint8_t>& GetLutData() const { return lutData_; }

  // Replaces the table texture with the table data, which it consumes. A table whose sides
  // are not whole numbers from kMinSide to kMaxSide, or whose byte count is not
  // width x height x depth x 4, is refused with an E record: false, the previous table kept.
  bool UpdateLutTexture();
  Oryol::Id GetLutTexture() const { return drawState_.FSTexture[inPass_ ? 0 : 1]; }

 protected:
  void InitResources() override;
  void ApplyParams() override;
  void SetupPipeline(const Oryol::DisplayAttrs& attrs) override;

 private:
  glm::vec4 ownPassParams_{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec4 inPassParams_{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 lutSize_{0.0f};
  std::vector<uint8_t> lutData_;
  bool inPass_;
  Oryol::ResourceLabel lutResourceLabel_;
};

}  // namespace zelrender
