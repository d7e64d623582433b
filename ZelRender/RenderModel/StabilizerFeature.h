// zelrender::StabilizerFeature: how a render model takes a footage's stabiliser, and
// StabilizerFeatureImpl, which hands it to the spherical objects of the model's group and
// answers the stabilisation matrices that keep the logo on the stabilised picture. Render
// thread; no lock.
#pragma once

#include <glm/mat4x4.hpp>
#include <memory>

#include "av_toolbox/MediaPosition.h"

namespace Oryol {
class RenderObjectGroup;
}

namespace zelrender {

class Stabilizer;

struct StabilizerFeatureState {
  bool enabled = true;
  std::shared_ptr<Stabilizer> stabilizer;
};

class StabilizerFeature {
 public:
  virtual void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) = 0;
  virtual const StabilizerFeatureState& GetStabilizerFeatureState() const = 0;
  virtual ~StabilizerFeature() = default;
};

class StabilizerFeatureImpl : public StabilizerFeature {
 public:
  explicit StabilizerFeatureImpl(bool enabled = true);
  ~StabilizerFeatureImpl() override;

  // The group whose spherical children get the stabiliser and the enabled flag; not owned,
  // null clears it.
  void SetStabObject(Oryol::RenderObjectGroup* group);
  // Reaches the spherical children of the stored group, then prepares a non-empty stabiliser.
  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) override;
  const StabilizerFeatureState& GetStabilizerFeatureState() const override { return state_; }

  // Identity when disabled or without a stabiliser.
  glm::mat4 GetStabRotateMatrix(const vlm::IdxTimed& t) const;
  glm::mat4 GetStabDirectionalMat(const vlm::IdxTimed& t) const;

 private:
  StabilizerFeatureState state_;
  Oryol::RenderObjectGroup* group_ = nullptr;
};

}  // namespace zelrender
