// The sticker feature over a fake scene feature (the identity equirectangular mapping) and a
// plain group: ids, objects by name, the update rules, the hit test and the view rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Engine/Render/RenderObjectGroup.h"
#include "RenderModel/StickerFeature.h"

namespace zelrender {
namespace {

constexpr float kPi = 3.14159265358979f;

// u across from the back, v down from the zenith, as the flat panorama maps them.
class FakeScene : public SphereSceneFeature {
 public:
  bool ViewPointToSpherePos(const glm::vec2& p, glm::vec3& d) override {
    if (failView) return false;
    if (direct) {
      d = *direct;
      return true;
    }
    const float phi = 2 * kPi * p.x, theta = kPi * p.y;
    d = glm::vec3(-std::sin(theta) * std::sin(phi), std::cos(theta),
                  std::sin(theta) * std::cos(phi));
    return true;
  }
  bool SpherePosToViewPoint(const glm::vec3& q, glm::vec2& p) override {
    if (failSphere) return false;
    float a = std::atan2(-q.x, q.z);
    if (a < 0) a += 2 * kPi;
    p = glm::vec2(a / (2 * kPi), std::atan2(std::sqrt(q.x * q.x + q.z * q.z), q.y) / kPi);
    return true;
  }
  bool failView = false;
  bool failSphere = false;
  const glm::vec3* direct = nullptr;  // the direction answered for every view point
};

StickerSetup Sticker(float size, glm::vec3 position = {0, 0, -1}) {
  StickerSetup s;
  s.size = size;
  s.position = position;
  return s;
}

struct Fixture {
  Fixture() : group(std::make_shared<Oryol::RenderObjectGroup>("g", glm::vec3(0, 1, 0))) {}
  std::shared_ptr<StickerRenderObject> Object(int id) const {
    return std::dynamic_pointer_cast<StickerRenderObject>(
        group->FindChild(StickerFeatureImpl::ObjectName(id)));
  }
  FakeScene scene;
  std::shared_ptr<Oryol::RenderObjectGroup> group;
  StickerFeatureImpl feature{&scene, PlaneMesh};
};

TEST(StickerFeature, IdsCountFromOneAndAreNeverReused) {
  Fixture f;
  f.feature.SetSphereObject(f.group.get());
  EXPECT_EQ(f.feature.AddSticker(Sticker(0.2f)), 1);
  EXPECT_EQ(f.feature.AddSticker(Sticker(0.2f)), 2);
  f.feature.RemoveSticker(1);
  StickerSetup asked = Sticker(0.3f);
  asked.id = 42;  // ignored
  EXPECT_EQ(f.feature.AddSticker(asked), 3);

  const StickerFeatureState& state = f.feature.GetStickerFeatureState();
  EXPECT_EQ(state.nextStickerId, 4);
  ASSERT_EQ(state.stickers.size(), 2u);
  EXPECT_EQ(state.stickers[0].id, 2);
  EXPECT_EQ(state.stickers[1].id, 3);
  EXPECT_EQ(f.Object(1), nullptr);
  ASSERT_NE(f.Object(3), nullptr);
  EXPECT_EQ(f.Object(3)->Name(), "sticker3");
  EXPECT_EQ(f.Object(3)->Setup().id, 3);
  EXPECT_EQ(f.Object(3)->Setup().size, 0.3f);
  EXPECT_EQ(f.Object(42), nullptr);
  EXPECT_EQ(f.group->Children().size(), 2u);

  // Unknown ids change nothing.
  f.feature.RemoveSticker(7);
  StickerSetup unknown = Sticker(1.0f);
  unknown.id = 9;
  f.feature.UpdateSticker(unknown);
  EXPECT_EQ(state.stickers.size(), 2u);
  EXPECT_EQ(f.group->Children().size(), 2u);
}

TEST(StickerFeature, UpdateReplacesTheObjectOnlyForANewSize) {
  struct Case {
    const char* what;
    void (*change)(StickerSetup&);
    bool replaced;
  } cases[] = {
      {"size", [](StickerSetup& s) { s.size = 0.5f; }, true},
      {"size NaN", [](StickerSetup& s) { s.size = std::nanf(""); }, true},
      {"rotation", [](StickerSetup& s) { s.rotation = 1.0f; }, false},
      {"position",
       [](StickerSetup& s) {
         s.position = {1, 0, 0};
       },
       false},
      {"flip", [](StickerSetup& s) { s.horizontalFlip = true; }, false},
      {"orientation rule only", [](StickerSetup& s) { s.shortestArc = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.feature.SetSphereObject(f.group.get());
    const int other = f.feature.AddSticker(Sticker(0.1f, {0, 1, 0}));
    const int id = f.feature.AddSticker(Sticker(0.2f));
    const auto before = f.Object(id);
    StickerSetup changed = f.feature.GetStickerFeatureState().stickers[1];
    c.change(changed);
    f.feature.UpdateSticker(changed);

    const auto after = f.Object(id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, c.replaced);
    EXPECT_EQ(f.group->Children().size(), 2u);
    EXPECT_NE(f.Object(other), nullptr);
    const StickerSetup& listed = f.feature.GetStickerFeatureState().stickers[1];
    EXPECT_EQ(listed.rotation, changed.rotation);
    EXPECT_EQ(listed.shortestArc, changed.shortestArc);
    EXPECT_EQ(after->Setup().rotation, changed.rotation);
    EXPECT_EQ(after->Setup().position, changed.position);
    // A replaced object starts from the new record; a kept one keeps its orientation rule.
    EXPECT_EQ(after->Setup().shortestArc, c.replaced && changed.shortestArc);
  }
}

TEST(StickerFeature, CallsBeforeAGroupOnlyChangeTheList) {
  Fixture f;
  const int a = f.feature.AddSticker(Sticker(0.2f));
  const int b = f.feature.AddSticker(Sticker(0.3f));
  StickerSetup bigger = Sticker(0.4f);
  bigger.id = a;
  f.feature.UpdateSticker(bigger);
  f.feature.RemoveSticker(b);
  EXPECT_TRUE(f.group->Children().empty());

  // The group gives the listed sticker its object from the latest record.
  f.feature.SetSphereObject(f.group.get());
  ASSERT_EQ(f.group->Children().size(), 1u);
  ASSERT_NE(f.Object(a), nullptr);
  EXPECT_EQ(f.Object(a)->Setup().size, 0.4f);
  // A second group gets its own object; the first keeps the one it had.
  auto second = std::make_shared<Oryol::RenderObjectGroup>("g2", glm::vec3(0, 1, 0));
  f.feature.SetSphereObject(second.get());
  EXPECT_EQ(f.group->Children().size(), 1u);
  EXPECT_EQ(second->Children().size(), 1u);
  f.feature.SetSphereObject(second.get());
  EXPECT_EQ(second->Children().size(), 1u);

  // An object missing from the group is made again on update.
  second->RemoveChild(second->Children().front());
  StickerSetup turned = f.feature.GetStickerFeatureState().stickers[0];
  turned.rotation = 0.5f;
  f.feature.UpdateSticker(turned);
  ASSERT_EQ(second->Children().size(), 1u);
  EXPECT_EQ(std::static_pointer_cast<StickerRenderObject>(second->Children()[0])->Setup().rotation,
            0.5f);
}

TEST(StickerFeature, HitTestTakesTheNearestDiscInclusivelyAndTheEarlierOnATie) {
  const glm::vec3 right(1, 0, 0);
  struct Case {
    const char* what;
    std::vector<StickerSetup> stickers;
    bool hit;
    int id;
  } cases[] = {
      // acos(0) is exactly half of pi in single precision.
      {"on the rim", {Sticker(kPi, {0, 0, -1})}, true, 1},
      {"just outside", {Sticker(3.1415923f, {0, 0, -1})}, false, 0},
      {"tie: the earlier", {Sticker(kPi, {0, 0, -1}), Sticker(kPi, {0, 0, 1})}, true, 1},
      {"the nearer", {Sticker(kPi, {0, 0, -1}), Sticker(0.2f, {1, 0, 0})}, true, 2},
      {"none", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.scene.direct = &right;
    f.feature.SetSphereObject(f.group.get());
    for (const auto& s : c.stickers) f.feature.AddSticker(s);
    StickerSetup out = Sticker(-1.0f);
    EXPECT_EQ(f.feature.HitTest({0.3f, 0.3f}, out), c.hit);
    if (c.hit) {
      EXPECT_EQ(out.id, c.id);
      EXPECT_EQ(out.size, c.stickers[c.id - 1].size);
    } else {
      EXPECT_EQ(out.size, -1.0f);
    }
  }
  Fixture f;
  f.feature.AddSticker(Sticker(7.0f));
  f.scene.failView = true;
  StickerSetup out;
  EXPECT_FALSE(f.feature.HitTest({0.5f, 0.5f}, out));
}

TEST(StickerFeature, ViewRectangleOfAStickerAtTheViewCentre) {
  Fixture f;
  const float size = 0.4f, h = size / 2;
  glm::vec4 rect(-1);
  ASSERT_TRUE(f.feature.MapStickerToViewFrame(Sticker(size), rect));
  // Corner (h, h) lands at u = 0.5 + h / 2pi, v = 0.5 - atan(sin h) / pi.
  const float w = h / kPi, hgt = 2 * std::atan(std::sin(h)) / kPi;
  EXPECT_NEAR(rect.x, 0.5f - w / 2, 1e-6);
  EXPECT_NEAR(rect.y, 0.5f - hgt / 2, 1e-6);
  EXPECT_NEAR(rect.z, w, 1e-6);
  EXPECT_NEAR(rect.w, hgt, 1e-6);

  // Off centre, to the right: the rectangle is centred on the sticker's view point.
  ASSERT_TRUE(f.feature.MapStickerToViewFrame(Sticker(size, {1, 0, 0}), rect));
  EXPECT_NEAR(rect.x + rect.z / 2, 0.75f, 1e-6);
  EXPECT_NEAR(rect.y + rect.w / 2, 0.5f, 1e-6);
  EXPECT_NEAR(rect.z, w, 1e-5);

  f.scene.failSphere = true;
  rect = glm::vec4(-1);
  EXPECT_FALSE(f.feature.MapStickerToViewFrame(Sticker(size), rect));
  EXPECT_EQ(rect, glm::vec4(-1));
}

}  // namespace
}  // namespace zelrender
