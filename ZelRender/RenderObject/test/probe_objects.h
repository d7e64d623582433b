// Render objects that open the base's state to the tests: the plane set-ups without a mesh,
// with setters for what a bound frame would write.
#pragma once

#include <map>
#include <string>

#include "Programs/ShaderPrograms.h"
#include "RenderObject/SphericalRenderObject.h"
#include "RenderObject/TextureRenderObject.h"

namespace zelrender {
namespace test {

template <typename Base>
class Probe : public Base {
 public:
  explicit Probe(const std::string& name = "probe") : Base(name) {}
  void UpdateParams(Oryol::Camera*, bool) override {}
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override {
    return {{"RGB", NormalProgram::Setup()},
            {"NV12", NormalProgram_NV12::Setup()},
            {"YUV", NormalProgram_YUV::Setup()}};
  }
  void ApplyTexParam(MediaTexture*) override {}

  void SetPicture(float rotation, bool upsideDown, const glm::mat4& uv = glm::mat4(1.0f)) {
    this->rotation_ = rotation;
    this->upsideDown_ = upsideDown;
    this->textureUVMatrix_ = uv;
  }
  void SetCamera(Oryol::Camera* camera) { this->currentCamera_ = camera; }
  void SetLayout(const std::string& layout) { this->layoutFormat_ = layout; }
  void SetIdxTimed(const vlm::IdxTimed& t) { this->idxTimed_ = t; }
  const Oryol::DrawState& State() const { return this->drawState_; }
};

class SphereProbe : public Probe<SphericalRenderObject> {
 public:
  using Probe<SphericalRenderObject>::Probe;
  bool IsFisheyeObject() override { return false; }
};

using PlaneProbe = Probe<TextureRenderObject>;

}  // namespace test
}  // namespace zelrender
