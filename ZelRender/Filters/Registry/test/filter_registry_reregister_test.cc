// Registrations beyond the table, in a program of their own since they change the registry:
// a factory of another translation unit registering during static initialisation, and a
// second factory under a key the table already holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "Filters/Effect/EffectFilters.h"
#include "Filters/FilterObject.h"
#include "Filters/Registry/FilterRegistry.h"

namespace zelrender {
namespace {

class GreyTwinFactory : public FilterObjectFactory {
 public:
  explicit GreyTwinFactory(const std::string& key) { Register(key); }
  std::shared_ptr<FilterObject> Create() override {
    created++;
    return std::shared_ptr<FilterObject>(new GrayScaleFilter());
  }
  int created = 0;
};

// Constructed with this unit's statics, whatever the order against the registry's own unit.
GreyTwinFactory earlyFactory("EarlyTestFilter");

size_t CountOf(const std::string& key) {
  const auto& names = FilterNames();
  return size_t(std::count(names.begin(), names.end(), key));
}

TEST(FilterRegistryReregisterTest, FactoryOfAnotherUnitRegistersDuringStaticInit) {
  EXPECT_EQ(FindFilterFactory("EarlyTestFilter"), &earlyFactory);
  EXPECT_EQ(CountOf("EarlyTestFilter"), 1u);
  // The table's own registrations are all there beside it.
  EXPECT_EQ(FilterFactories().size(), FilterNames().size());
  EXPECT_NE(FindFilterFactory("OriginFilter"), nullptr);
  EXPECT_NE(FindFilterFactory("LottieFilter"), nullptr);
}

TEST(FilterRegistryReregisterTest, SecondFactoryUnderAKeyReplacesTheFirstAndAppendsTheName) {
  FilterObjectFactory* const original = FindFilterFactory("GrayScaleFilter");
  ASSERT_EQ(original, &GrayScaleFilterFactory::globalGrayScaleFilterFactory);
  const size_t entries = FilterFactories().size();
  const size_t names = FilterNames().size();
  ASSERT_EQ(CountOf("GrayScaleFilter"), 1u);

  // Lives on: the registry keeps pointing at it.
  static GreyTwinFactory twin("GrayScaleFilter");
  EXPECT_EQ(FilterFactories().size(), entries);
  EXPECT_EQ(FindFilterFactory("GrayScaleFilter"), &twin);
  ASSERT_EQ(FilterNames().size(), names + 1);
  EXPECT_EQ(FilterNames().back(), "GrayScaleFilter");
  EXPECT_EQ(CountOf("GrayScaleFilter"), 2u);

  FilterObjectFactory* const found = FindFilterFactory("GrayScaleFilter");
  ASSERT_NE(found, nullptr);
  std::shared_ptr<FilterObject> made = found->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(twin.created, 1);
  EXPECT_EQ(made->GetName(), "GrayScaleFilter");
}

}  // namespace
}  // namespace zelrender
