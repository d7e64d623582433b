// The geometric post filters: a disc of the input drawn elsewhere and at another size
// (`CircleFilter`), a crop stretched over the output (`CutFilter`), a rounded-rectangle mask
// (`RoundedRectangleFilter`) and the input quad through a 4 x 4 matrix (`Transform3DFilter`).
// Each draws into a pass of its own; what it does not cover keeps the pass action's colour.
// Render thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Assets/Gfx/SetupAndData.h"
#include "Filters/FilterObject.h"
#include "Gfx/GfxSetup.h"

namespace zelrender {

class CircleFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  // The "VSParams" block (uploaded whole) followed by the filter's parameters.
  struct Params {
    float vsParams[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    glm::vec2 targetCenter{0.0f};
    float targetRadius = 240.0f;
    glm::vec2 sourceCenter{0.0f};
    float sourceRadius = 240.0f;
    glm::vec2 inputSize{0.0f};
  };

  CircleFilter();
  ~CircleFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::Draw;
  void Draw(const glm::vec4& viewport) override;

  // Centres in viewport pixels from the lower-left corner; radii in pixels.
  void SetTargetCenter(const glm::vec2& center) { params_->targetCenter = center; }
  void SetTargetRadius(float radius) { params_->targetRadius = radius; }
  void SetSourceCenter(const glm::vec2& center) { params_->sourceCenter = center; }
  void SetSourceRadius(float radius) { params_->sourceRadius = radius; }
  const Params& GetParams() const { return *params_; }

  // The 64-segment disc: 65 vertices (centre first) of position and texture coordinate, then
  // the 192 indices of the closed fan, in one block.
  static Oryol::SetupAndData<Oryol::MeshSetup> BuildDiscMesh();

 protected:
  void InitResources() override;
  void ApplyParams() override;

 private:
  std::unique_ptr<Params> params_;
};

class CutFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  CutFilter();
  ~CutFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;

  // (x0, y0) of the input lands at output (0, 0), (x1, y1) at (1, 1); a reversed pair mirrors.
  void SetCutRect(const glm::vec4& rect) { *params_ = rect; }
  const glm::vec4& GetCutRect() const { return *params_; }

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::vec4> params_;
};

class RoundedRectangleFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  RoundedRectangleFilter();
  ~RoundedRectangleFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::Draw;
  void Draw(const glm::vec4& viewport) override;

  // Pixels.
  void SetCornerRadius(float radius) { params_->x = radius; }
  void SetInset(float inset) { params_->y = inset; }
  // (corner radius, inset, viewport width, viewport height).
  const glm::vec4& GetParams() const { return *params_; }

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::vec4> params_;
};

class Transform3DFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  Transform3DFilter();
  ~Transform3DFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;

  void SetTransform(const glm::mat4& transform) { *transform_ = transform; }
  const glm::mat4& GetTransform() const { return *transform_; }

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::mat4> transform_;
};

// The programs' set-ups, also for the shader cache and the tests.
struct CircleFilterProgram {
  static Oryol::ShaderSetup Setup();
};
struct CutFilterProgram {
  static Oryol::ShaderSetup Setup();
};
struct RoundedRectangleProgram {
  static Oryol::ShaderSetup Setup();
};
struct Transform3DProgram {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
