// The registry after start-up: every filter kind under its key in registration order, the
// same keys in string order in the map, and factories that make new, unbound filters of the
// right class.
#include "Filters/Registry/FilterRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeindex>
#include <typeinfo>

#include "Filters/ColorAdjustment/BeautifyFilters.h"
#include "Filters/ColorAdjustment/ColorLookFilters.h"
#include "Filters/ColorAdjustment/LookupFilter.h"
#include "Filters/ColorAdjustment/LutFilter.h"
#include "Filters/Composite/BlendFilters.h"
#include "Filters/Composite/ShapeFilters.h"
#include "Filters/Effect/BlurFilters.h"
#include "Filters/Effect/CartoonFilter.h"
#include "Filters/Effect/ColorRestorationUnderWaterFilter.h"
#include "Filters/Effect/EdgeFilters.h"
#include "Filters/Effect/EffectFilters.h"
#include "Filters/Effect/HDRProFilter.h"
#include "Filters/Effect/TessvinFilter.h"
#include "Filters/FilterObject.h"

namespace zelrender {
namespace {

// What is expected of one registered filter. Key and name are separate fields because they can
// differ: LomoFilter is registered as "LomoFilter" but calls itself "LomofiFilter".
struct Row {
  const char* key;
  // A type_index can be copied and compared, unlike type_info itself, so rows can live in a
  // vector. It has no default constructor, so a Row must be given its values at creation.
  std::type_index type;
  const char* name;
  const char* nickname;
  // The address of the factory's static instance; not owned, and compared by identity with what
  // the registry returns.
  FilterObjectFactory* global;
};

// Forms the key by stringizing the class, just as the registry's own macro does. ZR_ROW(CutFilter,
// ...) gives "CutFilter", typeid(CutFilter) and &CutFilterFactory::globalCutFilterFactory.
#define ZR_ROW(Class, name, nickname) \
  Row { #Class, typeid(Class), name, nickname, &Class##Factory::global##Class##Factory }

// The registration order, with what each filter calls itself.
std::vector<Row> Table() {
  // Row order is part of the expectation, since the first test compares the list element by
  // element with FilterNames.
  return {
      ZR_ROW(OriginFilter, "OriginFilter", "Origin"),
      ZR_ROW(AlphaBlendFilter, "AlphaBlendFilter", "AlphaBlend"),
      ZR_ROW(AlphaMaskBlendFilter, "AlphaMaskBlendFilter", "AlphaMaskBlend"),
      ZR_ROW(WatermarkFilter, "WatermarkFilter", "Watermark"),
      ZR_ROW(MotionBlurProFilter, "MotionBlurProFilter", "MotionBlurPro"),
      ZR_ROW(Transform3DFilter, "Transform3DFilter", "Transform3D"),
      ZR_ROW(RoundedRectangleFilter, "RoundedRectangleFilter", "RoundedRectangle"),
      ZR_ROW(CutFilter, "CutFilter", "Cut"),
      ZR_ROW(CircleFilter, "CircleFilter", "Circle"),
      ZR_ROW(LutFilter, "LutFilter", "Lut"),
      ZR_ROW(TessvinFilter, "TessvinFilter", "Tessvin"),
      ZR_ROW(HDRProFilter, "HDRProFilter", "HDRPro"),
      ZR_ROW(CartoonFilter, "CartoonFilter", "Cartoon"),
      ZR_ROW(ColorRestorationUnderWaterFilter, "ColorRestorationUnderWaterFilter",
             "ColorRestorationUnderWater"),
      ZR_ROW(GaussianFilter, "GaussianFilter", "GaussianBlur"),
      ZR_ROW(RadialBlurFilter, "RadialBlurFilter", "RadialBlur"),
      ZR_ROW(GrayScaleFilter, "GrayScaleFilter", "Gray"),
      ZR_ROW(SharpenFilter, "SharpenFilter", "Sharpen"),
      ZR_ROW(CorvennaFilter, "CorvennaFilter", "Corvenn"),
      ZR_ROW(SobelEdgeFilter, "SobelEdgeFilter", "SobelEdge"),
      ZR_ROW(SketchFilter, "SketchFilter", "Sketch"),
      ZR_ROW(AmaroFilter, "AmaroFilter", "Amaro"),
      ZR_ROW(BrannanFilter, "BrannanFilter", "Brannan"),
      ZR_ROW(EarlybirdFilter, "EarlybirdFilter", "Earlybird"),
      ZR_ROW(F1977Filter, "F1977Filter", "1977"),
      ZR_ROW(HefeFilter, "HefeFilter", "Hefe"),
      ZR_ROW(HudsonFilter, "HudsonFilter", "Hudson"),
      ZR_ROW(InkwellFilter, "InkwellFilter", "Inkwell"),
      ZR_ROW(LomoFilter, "LomofiFilter", "Lomofi"),
      ZR_ROW(LordKelvinFilter, "LordKelvinFilter", "LordKel"),
      ZR_ROW(NashvilleFilter, "NashvilleFilter", "Nashville"),
      ZR_ROW(RiseFilter, "RiseFilter", "Rise"),
      ZR_ROW(SierraFilter, "SierraFilter", "Sierra"),
      ZR_ROW(SutroFilter, "SutroFilter", "Sutro"),
      ZR_ROW(ToasterFilter, "ToasterFilter", "Toaster"),
      ZR_ROW(ValenciaFilter, "ValenciaFilter", "Valencia"),
      ZR_ROW(WaldenFilter, "WaldenFilter", "Walden"),
      ZR_ROW(XproIIFilter, "XproIIFilter", "XproII"),
      ZR_ROW(BeautifyLevel1Filter, "BeautifyLevel1Filter", "Beautify1"),
      ZR_ROW(BeautifyLevel2Filter, "BeautifyLevel2Filter", "Beautify2"),
      ZR_ROW(BeautifyLevel3Filter, "BeautifyLevel3Filter", "Beautify3"),
      ZR_ROW(BeautifyLevel4Filter, "BeautifyLevel4Filter", "Beautify4"),
      ZR_ROW(BeautifyLevel5Filter, "BeautifyLevel5Filter", "Beautify5"),
      ZR_ROW(LottieFilter, "LottieFilter", "Lottie"),
  };
}

#undef ZR_ROW

// Compares the whole registry with the table, so an extra registration in this program, a repeated
// one or a swapped pair fails here.
TEST(FilterRegistryTest, NamesFollowRegistrationOrderAndMapIsSorted) {
  const std::vector<Row> table = Table();
  // A new filter needs its declaration, its definition, a row in the table and this count raised.
  // It is an ASSERT because the comparisons below mean little with a wrong table.
  ASSERT_EQ(table.size(), 44u);
  std::vector<std::string> keys;
  for (const Row& row : table) keys.push_back(row.key);
  EXPECT_EQ(FilterNames(), keys);

  // Iterating the map gives keys in std::string order, so sorting the expected keys the same way
  // must reproduce it exactly.
  std::vector<std::string> mapKeys;
  for (const auto& entry : FilterFactories()) mapKeys.push_back(entry.first);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(mapKeys, sorted);
  // String order, not registration order.
  EXPECT_EQ(mapKeys.front(), "AlphaBlendFilter");
  // Registration runs from OriginFilter to LottieFilter, so neither end of the sorted map matches
  // an end of the name list.
  EXPECT_EQ(mapKeys.back(), "XproIIFilter");
}

// Compares pointers, so a second factory for the same class would not pass. It also checks that
// the lookup function and the exposed map agree.
TEST(FilterRegistryTest, EachKeyFindsItsGlobalFactory) {
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(FindFilterFactory(row.key), row.global);
    // Reads with at(), since the map is const; a missing key throws and gtest reports the test as
    // failed.
    EXPECT_EQ(FilterFactories().at(row.key), row.global);
  }
}

// Lookup is an exact string match: "originfilter" fails on case and "OriginFilter " on its
// trailing space. "Gray" is only the nickname of the filter keyed "GrayScaleFilter".
TEST(FilterRegistryTest, UnknownKeysFindNothing) {
  // The class's own name of the Lomo look is not its key; neither are nicknames.
  for (const char* key : {"", "LomofiFilter", "Lomofi", "Gray", "LookupFilter", "originfilter",
                          "OriginFilter "}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(FindFilterFactory(key), nullptr);
  }
}

// Runs without a graphics context, because Create only constructs the filter and the name
// accessors are called on it unbound.
TEST(FilterRegistryTest, CreateMakesNewUnboundFiltersOfTheRowsClass) {
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.key);
    FilterObjectFactory* factory = FindFilterFactory(row.key);
    ASSERT_NE(factory, nullptr);
    // Two filters from one factory, to show that Create does not hand out a shared instance.
    std::shared_ptr<FilterObject> a = factory->Create();
    std::shared_ptr<FilterObject> b = factory->Create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    // A count of one means the factory kept no reference, so the caller alone decides how long the
    // filter lives.
    EXPECT_EQ(a.use_count(), 1);
    // typeid gives the dynamic type only for an object of polymorphic class; applied to the
    // pointer it would give FilterObject*. The named references also keep the smart pointer's
    // operator* out of the typeid operand.
    const FilterObject& first = *a;
    const FilterObject& second = *b;
    EXPECT_EQ(std::type_index(typeid(first)), row.type);
    EXPECT_EQ(std::type_index(typeid(second)), row.type);
    EXPECT_FALSE(a->HasInited());
    EXPECT_FALSE(b->HasInited());
    EXPECT_EQ(a->GetAppContext(), nullptr);
    EXPECT_EQ(a->GetName(), row.name);
    EXPECT_EQ(a->GetNickname(), row.nickname);
  }
}

// The registry passes false to the LutFilter constructor. Going through the factory, instead of
// constructing the filter here, is what checks that argument.
TEST(FilterRegistryTest, LutFilterIsMadeForItsOwnPass) {
  FilterObjectFactory* factory = FindFilterFactory("LutFilter");
  ASSERT_NE(factory, nullptr);
  std::shared_ptr<FilterObject> lut = factory->Create();
  ASSERT_NE(lut, nullptr);
  EXPECT_FALSE(lut->InPass());
}

}  // namespace
}  // namespace zelrender
