// The logo feature over a plain group: when the logo object is rebuilt, what it is built from,
// and the transform kept for an object built later.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <memory>

#include "Engine/Render/RenderObjectGroup.h"
#include "RenderModel/LogoFeature.h"

namespace zelrender {
namespace {

// The tests declare the group before the feature and hand over group.get(), so the group is
// destroyed after the feature. Keep that order in new tests, as the feature is given a raw
// pointer.
std::shared_ptr<Oryol::RenderObjectGroup> Group() {
  return std::make_shared<Oryol::RenderObjectGroup>("g", glm::vec3(0, 1, 0));
}

// The cast gives null for a child of another type, so the ASSERT_NE on the result covers the
// object's type as well as its presence.
std::shared_ptr<StickerRenderObject> Logo(const Oryol::RenderObjectGroup& group) {
  return std::dynamic_pointer_cast<StickerRenderObject>(group.FindChild("LogoObject"));
}

TEST(LogoFeature, RebuildsOnEnableSizeAndGroupOnly) {
  auto group = Group();
  LogoFeatureImpl logo(PlaneMesh, VelmoraCamera::Facing(0));
  EXPECT_FALSE(logo.GetLogoFeatureState().enabled);
  EXPECT_EQ(logo.GetLogoFeatureState().position, glm::vec3(0, -1, 0));

  // Before a group every setter only stores.
  logo.EnableLogoFeature(true);
  logo.SetLogoPosition({1, 0, 0});
  EXPECT_EQ(logo.GetLogoObject(), nullptr);

  // The feature is already enabled, so handing over the group is what builds the object. The
  // position {1, 0, 0} stored above has to reappear in its setup, while the size is still the
  // default 0.
  logo.SetSphereObject(group.get());
  auto built = Logo(*group);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built, logo.GetLogoObject());
  EXPECT_EQ(built->Setup().size, 0.0f);
  EXPECT_EQ(built->Setup().position, glm::vec3(1, 0, 0));
  EXPECT_EQ(built->Setup().id, -1);
  EXPECT_TRUE(built->Setup().shortestArc);
  EXPECT_FALSE(built->Setup().horizontalFlip);

  // The steps run in order on one feature and one group, so each starts from what the previous one
  // left. The values set by the position and size steps are read back after the loop.
  struct Step {
    const char* what;
    void (*apply)(LogoFeatureImpl&, Oryol::RenderObjectGroup*);
    bool rebuilt;
  } steps[] = {
      {"position",
       [](LogoFeatureImpl& l, Oryol::RenderObjectGroup*) {
         l.SetLogoPosition({0, 1, 0});
       },
       false},
      {"image", [](LogoFeatureImpl& l, Oryol::RenderObjectGroup*) { l.UpdateLogoImage(nullptr); },
       false},
      {"transform",
       [](LogoFeatureImpl& l, Oryol::RenderObjectGroup*) { l.SetLogoTransform(glm::mat4(2.0f)); },
       false},
      {"size", [](LogoFeatureImpl& l, Oryol::RenderObjectGroup*) { l.SetLogoSize(0.5f); }, true},
      {"same group", [](LogoFeatureImpl& l, Oryol::RenderObjectGroup* g) { l.SetSphereObject(g); },
       true},
      {"enable again",
       [](LogoFeatureImpl& l, Oryol::RenderObjectGroup*) { l.EnableLogoFeature(true); }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Holding the old object keeps its address in use, so a rebuilt object can't land on the same
    // address and pass for the old one in the pointer comparison below.
    auto before = Logo(*group);
    s.apply(logo, group.get());
    auto after = Logo(*group);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, s.rebuilt);
    // A rebuild has to replace the child. If the old logo stayed in the group, the count would be
    // 2.
    EXPECT_EQ(group->Children().size(), 1u);
  }
  // The size comes from the step that rebuilt. The position was set without a rebuild, yet the
  // object built by the last step still carries it.
  EXPECT_EQ(Logo(*group)->Setup().size, 0.5f);
  EXPECT_EQ(Logo(*group)->Setup().position, glm::vec3(0, 1, 0));

  logo.EnableLogoFeature(false);
  EXPECT_TRUE(group->Children().empty());
  EXPECT_EQ(logo.GetLogoObject(), nullptr);
}

TEST(LogoFeature, FacingOneTurnsTheLogoHalfATurn) {
  struct Case {
    int facing;
    // In radians: half a turn is pi as a float, and the comparison below is exact.
    float rotation;
  } cases[] = {{0, 0.0f}, {1, 3.1415927f}, {2, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facing);
    auto group = Group();
    LogoFeatureImpl logo(SphereMesh, VelmoraCamera::Facing(c.facing));
    logo.EnableLogoFeature(true);
    logo.SetSphereObject(group.get());
    ASSERT_NE(Logo(*group), nullptr);
    EXPECT_EQ(Logo(*group)->Setup().rotation, c.rotation);
  }
}

TEST(LogoFeature, ATransformSetBeforeTheObjectIsAppliedWhenItIsBuilt) {
  auto group = Group();
  LogoFeatureImpl logo(SphereMesh, VelmoraCamera::Facing(0));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
  logo.SetLogoTransform(turn);
  logo.SetSphereObject(group.get());
  EXPECT_TRUE(group->Children().empty());  // not enabled
  // Here the group comes first and enabling builds the object, the reverse of the order in the
  // tests above.
  logo.EnableLogoFeature(true);
  auto built = Logo(*group);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(logo.GetLogoTransform(), turn);
  // The sphere mesh takes the transform as the object's own rotation.
  const glm::mat4 local = built->GetWorldMatrix();
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) EXPECT_NEAR(local[i][j], turn[i][j], 1e-6) << i << j;
  }
}

}  // namespace
}  // namespace zelrender
