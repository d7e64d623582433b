/*
 * Tests handles, names, the registry and the label stack without a graphics device: Ids are made
 * by hand from small stamps. The registry tests check both the returned Ids and their order, since
 * removal runs from the end of the list. The last test runs refused calls in child processes and
 * matches the assertion text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"
#include "Resource/Locator.h"
#include "Resource/ResourceContainerBase.h"
#include "Resource/ResourceRegistry.h"

namespace {

using namespace Oryol;

// The stamp doubles as the slot, so different small stamps give different Ids.
Id TextureId(uint32_t stamp) { return Id(stamp, static_cast<uint16_t>(stamp), GfxResourceType::Texture); }
Id ShaderId(uint32_t stamp) { return Id(stamp, static_cast<uint16_t>(stamp), GfxResourceType::Shader); }

// EXPECT_DEATH matches only what the child writes to stderr, so stdout is pointed there too. The
// flush comes first so that text already buffered goes to the old stdout.
void StdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

TEST(IdTest, ValidityAndOrder) {
  EXPECT_FALSE(Id().IsValid());
  EXPECT_EQ(Id().Value(), ~uint64_t(0));
  // Validity rests on the stamp alone: slot and type 0 do not help here, and the invalid slot and
  // type in the next check do no harm.
  EXPECT_FALSE(Id(0xFFFFFFFF, 0, 0).IsValid());
  EXPECT_TRUE(Id(0, 0xFFFF, 0xFFFF).IsValid());
  const Id a(1, 2, 3);
  EXPECT_EQ(a.Value(), (uint64_t(1) << 32) | (uint64_t(3) << 16) | 2u);
  // The stamp fills the top 32 bits of the value, so it decides the order first.
  EXPECT_TRUE(Id(1, 0, 0) < Id(2, 0, 0));
  EXPECT_EQ(a, Id(1, 2, 3));
  EXPECT_NE(a, Id(1, 2, 4));
}

TEST(LocatorTest, SharedAndNonShared) {
  const Locator a("EquiPlaneProgram");
  const Locator b(StringAtom("EquiPlaneProgram"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Signature, 0xFFFFFFFEu);
  const Locator none = Locator::NonShared();
  EXPECT_EQ(none.Signature, 0xFFFFFFFFu);
  EXPECT_TRUE(none.Location.Empty());
  EXPECT_NE(none, a);
  EXPECT_TRUE(a < none);  // by signature first
  // Named from an empty text: empty atoms compare without an entry.
  EXPECT_FALSE(Locator("") < Locator(""));
}

TEST(ResourceRegistryTest, RemovalOrderAndLookup) {
  ResourceRegistry reg;
  reg.Setup(4);
  const Id id1 = TextureId(1);
  const Id id2 = TextureId(2);
  reg.Add(Locator("x"), id1, 5);
  reg.Add(Locator::NonShared(), id2, 5);
  EXPECT_EQ(reg.Lookup(Locator("x")), id1);
  EXPECT_FALSE(reg.Lookup(Locator::NonShared()).IsValid());
  // id2 was added last and so comes out first.
  EXPECT_EQ(reg.Remove(5), (std::vector<Id>{id2, id1}));
  EXPECT_EQ(reg.GetNumResources(), 0);
  EXPECT_FALSE(reg.Lookup(Locator("x")).IsValid());
  EXPECT_TRUE(reg.Remove(5).empty());
}

TEST(ResourceRegistryTest, NamedShadersSurviveTheirLabel) {
  ResourceRegistry reg;
  reg.Setup(4);
  reg.Add(Locator("prog"), ShaderId(1), 7);
  reg.Add(Locator::NonShared(), ShaderId(2), 7);  // unnamed shaders go with their label
  EXPECT_EQ(reg.Remove(7), (std::vector<Id>{ShaderId(2)}));
  EXPECT_EQ(reg.Lookup(Locator("prog")), ShaderId(1));
  EXPECT_EQ(reg.Remove(ResourceLabel::All), (std::vector<Id>{ShaderId(1)}));
  EXPECT_EQ(reg.GetNumResources(), 0);
}

TEST(ResourceRegistryTest, NamedShadersGoWithTheirLabelWhenItsOwnerGivesThemUp) {
  ResourceRegistry reg;
  reg.Setup(4);
  reg.Add(Locator("prog"), ShaderId(1), 7);
  reg.Add(Locator("other"), ShaderId(2), 8);
  reg.Add(Locator("tex"), TextureId(3), 7);
  // The texture at position 2 leaves before the shader at position 0, and "other" stays under
  // label 8.
  EXPECT_EQ(reg.Remove(7, true), (std::vector<Id>{TextureId(3), ShaderId(1)}));
  EXPECT_FALSE(reg.Lookup(Locator("prog")).IsValid());
  EXPECT_EQ(reg.Lookup(Locator("other")), ShaderId(2));  // another label's stays
}

TEST(ResourceRegistryTest, IndexesFollowMovedEntries) {
  ResourceRegistry reg;
  reg.Setup(2);  // grows past its reserve
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  for (uint32_t i = 0; i < 6; i++) reg.Add(Locator(names[i]), TextureId(i), i % 2);
  EXPECT_EQ(reg.Remove(0), (std::vector<Id>{TextureId(4), TextureId(2), TextureId(0)}));
  for (uint32_t i = 0; i < 6; i++) {
    EXPECT_EQ(reg.Lookup(Locator(names[i])).IsValid(), i % 2 == 1) << names[i];
    EXPECT_EQ(reg.Contains(TextureId(i)), i % 2 == 1) << i;
  }
  // "f" is moved twice during the removal, from 5 to 4 and then to 2, so this lookup fails unless
  // both moves reach the locator index.
  EXPECT_EQ(reg.Lookup(Locator("f")), TextureId(5));
  EXPECT_EQ(reg.Remove(1).size(), 3u);
  reg.Discard();
  EXPECT_FALSE(reg.IsValid());
}

TEST(ResourceContainerBaseTest, LabelStack) {
  ResourceContainerBase container;
  container.Setup(256, 256);
  EXPECT_TRUE(container.IsValid());
  EXPECT_EQ(container.PeekLabel(), ResourceLabel(ResourceLabel::Default));
  EXPECT_EQ(container.PushLabel(), ResourceLabel(0));
  EXPECT_EQ(container.PushLabel(), ResourceLabel(1));
  // Pushing an existing label puts 0 on top again without using up a counter value.
  container.PushLabel(ResourceLabel(0));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(0));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(1));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(0));
  EXPECT_EQ(container.PeekLabel().Value, 0xFFFFFFFDu);
  container.Discard();
  EXPECT_FALSE(container.IsValid());
}

TEST(ResourceDeathTest, Refusals) {
  // The threadsafe style runs the test binary anew for each child instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        ResourceRegistry reg;
        reg.Setup(2);
        reg.Add(Locator("a"), TextureId(1), 0);
        reg.Add(Locator("b"), TextureId(1), 0);
      },
      "ORYOL ASSERT: !this->idIndexMap.Contains\\(id\\)");
  // Without Setup there is no default label, so the first pop already meets an empty stack.
  EXPECT_DEATH(
      {
        StdoutToStderr();
        ResourceContainerBase container;
        container.PopLabel();
      },
      "ORYOL ASSERT: \\(this->start != this->end\\) && this->buf");
}

}  // namespace
