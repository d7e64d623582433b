// The stabiliser feature over a group of spherical and sticker objects with a test stabiliser.
#include "RenderModel/StabilizerFeature.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Render/RenderObjectGroup.h"
#include "RenderObject/SphericalRenderObject.h"
#include "RenderObject/StickerRenderObject.h"
#include "test_support/render_object_test_support.h"

namespace zelrender {
namespace {

using test::ScriptedStabilizer;

// The smallest concrete spherical object: the overrides do nothing, and Enabled() exposes the
// inherited flag that the feature is expected to set.
class SphereObject : public SphericalRenderObject {
 public:
  SphereObject() : SphericalRenderObject("sphere") {}
  bool IsFisheyeObject() override { return false; }
  void UpdateParams(Oryol::Camera*, bool) override {}
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override { return {}; }
  void ApplyTexParam(MediaTexture*) override {}
  bool Enabled() const { return stabilizerEnabled_; }
};

// Counts Prepare calls, to show that each stabiliser is prepared once when it is set and not again
// when it is handed to a group.
class PreparedStabilizer : public ScriptedStabilizer {
 public:
  void Prepare() override { prepared++; }
  int prepared = 0;
};

// Two spheres show that the feature reaches more than the first child, and the sticker shares the
// group so that the walk also meets a child of another kind. The features below get a raw pointer
// to the group, which the scene keeps alive.
struct Scene {
  Scene() : group(std::make_shared<Oryol::RenderObjectGroup>("group", glm::vec3(0, 1, 0))) {
    for (int i = 0; i < 2; ++i) {
      spheres.push_back(std::make_shared<SphereObject>());
      group->AddChild(spheres.back());
    }
    sticker = std::make_shared<StickerRenderObject>(1.0f, StickerSetup{}, SphereMesh, "sticker");
    group->AddChild(sticker);
  }
  std::shared_ptr<Oryol::RenderObjectGroup> group;
  std::vector<std::shared_ptr<SphereObject>> spheres;
  std::shared_ptr<StickerRenderObject> sticker;
};

TEST(StabilizerFeature, ReachesTheSphericalChildren) {
  Scene scene;
  StabilizerFeatureImpl feature;
  EXPECT_TRUE(feature.GetStabilizerFeatureState().enabled);
  EXPECT_EQ(feature.GetStabilizerFeatureState().stabilizer, nullptr);

  // Set before the group: the group gets it with the enabled flag.
  auto first = std::make_shared<PreparedStabilizer>();
  feature.SetStablizer(first);
  EXPECT_EQ(first->prepared, 1);
  EXPECT_EQ(scene.spheres[0]->GetStabilizer(), nullptr);
  feature.SetStabObject(scene.group.get());
  for (const auto& s : scene.spheres) {
    EXPECT_EQ(s->GetStabilizer(), first);
    EXPECT_TRUE(s->Enabled());
  }

  // A later one reaches the stored group without touching the flag.
  scene.spheres[1]->EnableStabilizer(false);
  auto second = std::make_shared<PreparedStabilizer>();
  feature.SetStablizer(second);
  EXPECT_EQ(second->prepared, 1);
  EXPECT_EQ(scene.spheres[0]->GetStabilizer(), second);
  EXPECT_EQ(scene.spheres[1]->GetStabilizer(), second);
  EXPECT_FALSE(scene.spheres[1]->Enabled());

  // Empty clears every child and prepares nothing.
  feature.SetStablizer(nullptr);
  for (const auto& s : scene.spheres) EXPECT_EQ(s->GetStabilizer(), nullptr);
  EXPECT_EQ(second->prepared, 1);

  // A cleared group is left alone.
  feature.SetStabObject(nullptr);
  // The spheres still hold the null from the step above, so a stabiliser showing up here would
  // mean that the old group pointer was still in use.
  feature.SetStablizer(first);
  EXPECT_EQ(scene.spheres[0]->GetStabilizer(), nullptr);

  // A disabled feature passes its flag on.
  StabilizerFeatureImpl off(false);
  off.SetStabObject(scene.group.get());
  // This sphere was enabled by the first feature, so false shows that the flag is written even
  // when no stabiliser has been set.
  EXPECT_FALSE(scene.spheres[0]->Enabled());
}

TEST(StabilizerFeature, StickerOnlyGroupReceivesNothing) {
  auto group = std::make_shared<Oryol::RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  group->AddChild(std::make_shared<StickerRenderObject>(1.0f, StickerSetup{}, PlaneMesh, "s"));
  StabilizerFeatureImpl feature;
  feature.SetStabObject(group.get());
  auto s = std::make_shared<PreparedStabilizer>();
  feature.SetStablizer(s);
  // A third owner would mean that the sticker had been given the stabiliser too.
  EXPECT_EQ(s.use_count(), 2);  // ours and the feature's
}

TEST(StabilizerFeature, MatricesAtTheLensTime) {
  StabilizerFeatureImpl feature;
  const vlm::IdxTimed t(0, 40.0);
  // Without a stabiliser both getters answer identity for whatever time is asked.
  EXPECT_EQ(feature.GetStabRotateMatrix(t), glm::mat4(1.0f));
  EXPECT_EQ(feature.GetStabDirectionalMat(vlm::IdxTimed(3, 1e9)), glm::mat4(1.0f));

  auto s = std::make_shared<ScriptedStabilizer>();
  // The offset is added to the frame time: 40 + 5 gives the 45 ms expected below.
  s->lensTimeOffsetMs = 5.0;
  // The two rotations differ in angle and axis, so mixing up the two getters would fail.
  s->stabilization = glm::angleAxis(0.5f, glm::vec3(1, 0, 0));
  s->directional = glm::angleAxis(0.25f, glm::vec3(0, 1, 0));
  feature.SetStablizer(s);
  EXPECT_EQ(feature.GetStabRotateMatrix(t), s->GetStabilizationMatrixAt(45.0));
  EXPECT_EQ(feature.GetStabDirectionalMat(t), s->GetDirectionalMatrixAt(45.0));
  EXPECT_EQ(s->askedTimesMs.front(), 45.0);

  // The same stabiliser in a disabled feature: the flag wins and both matrices are identity.
  StabilizerFeatureImpl off(false);
  off.SetStablizer(s);
  EXPECT_EQ(off.GetStabRotateMatrix(t), glm::mat4(1.0f));
  EXPECT_EQ(off.GetStabDirectionalMat(t), glm::mat4(1.0f));
}

}  // namespace
}  // namespace zelrender
