/*
 * Keeps two process-wide containers, a map from key to factory and a list of keys in the order
 * they came in, and defines the factories that fill them. The constructor of a factory's static
 * instance calls Register, which writes both containers during static initialisation. Later a
 * caller looks a key up, gets the factory and calls Create for a new filter it then has to
 * initialise itself. Nothing here takes a lock, so a Register call must not overlap with readers
 * on other threads.
 */
#include "Filters/Registry/FilterRegistry.h"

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

// Built on first use: factories of any translation unit may register before this one's
// statics would otherwise exist.
std::map<std::string, FilterObjectFactory*>& Factories() {
  // Construction finishes inside the first call, which is normally a factory's Register, so the
  // map is complete before that factory's constructor returns and is destroyed after that factory.
  static std::map<std::string, FilterObjectFactory*> factories;
  return factories;
}

// Kept beside the map because a map sorts its keys and holds a key once, so neither the order nor
// a repeated registration could be recovered from it.
std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// Stores the bare pointer without calling through it, which matters because the derived
// constructor is still running. The factory has to outlive its entry, as nothing removes it.
void FilterObjectFactory::Register(const std::string& key) {
  Factories()[key] = this;
  // Not guarded against repeats: registering one key twice leaves one map entry, holding the
  // second factory, but two names.
  Names().push_back(key);
}

// Hands out the live map, not a snapshot, so a later Register shows through a reference already
// held.
const std::map<std::string, FilterObjectFactory*>& FilterFactories() { return Factories(); }

// Also live; a later Register may reallocate the vector and invalidate iterators and element
// references taken from it.
const std::vector<std::string>& FilterNames() { return Names(); }

// Uses find rather than operator[], so a miss returns null without inserting a null entry into the
// map. Matching is exact, including case and spaces.
FilterObjectFactory* FindFilterFactory(const std::string& key) {
  const auto& factories = Factories();
  auto it = factories.find(key);
  return it == factories.end() ? nullptr : it->second;
}

// Definitions in registration order: one translation unit, so the instances are constructed
// (and register) in exactly this order.
#define ZR_DEFINE_FILTER_FACTORY(Filter, ...)                                                     \
  Filter##Factory::Filter##Factory() { Register(#Filter); }                                      \
  std::shared_ptr<FilterObject> Filter##Factory::Create() {                                      \
    return std::shared_ptr<FilterObject>(new Filter(__VA_ARGS__));                               \
  }                                                                                              \
  Filter##Factory Filter##Factory::global##Filter##Factory;

// The order of these lines is the order FilterNames reports. For CutFilter the macro yields a
// constructor that registers "CutFilter", a Create that returns new CutFilter(), and the instance
// globalCutFilterFactory. The key is the class name turned into a string, so renaming a class
// changes its key. Further macro arguments go to the filter's constructor.
ZR_DEFINE_FILTER_FACTORY(OriginFilter)
ZR_DEFINE_FILTER_FACTORY(AlphaBlendFilter)
ZR_DEFINE_FILTER_FACTORY(AlphaMaskBlendFilter)
ZR_DEFINE_FILTER_FACTORY(WatermarkFilter)
ZR_DEFINE_FILTER_FACTORY(MotionBlurProFilter)
ZR_DEFINE_FILTER_FACTORY(Transform3DFilter)
ZR_DEFINE_FILTER_FACTORY(RoundedRectangleFilter)
ZR_DEFINE_FILTER_FACTORY(CutFilter)
ZR_DEFINE_FILTER_FACTORY(CircleFilter)
// Drawn into a pass of its own: the in-pass route needs framebuffer fetch.
ZR_DEFINE_FILTER_FACTORY(LutFilter, false)
ZR_DEFINE_FILTER_FACTORY(TessvinFilter)
ZR_DEFINE_FILTER_FACTORY(HDRProFilter)
ZR_DEFINE_FILTER_FACTORY(CartoonFilter)
ZR_DEFINE_FILTER_FACTORY(ColorRestorationUnderWaterFilter)
ZR_DEFINE_FILTER_FACTORY(GaussianFilter)
ZR_DEFINE_FILTER_FACTORY(RadialBlurFilter)
ZR_DEFINE_FILTER_FACTORY(GrayScaleFilter)
ZR_DEFINE_FILTER_FACTORY(SharpenFilter)
ZR_DEFINE_FILTER_FACTORY(CorvennaFilter)
ZR_DEFINE_FILTER_FACTORY(SobelEdgeFilter)
ZR_DEFINE_FILTER_FACTORY(SketchFilter)
ZR_DEFINE_FILTER_FACTORY(AmaroFilter)
ZR_DEFINE_FILTER_FACTORY(BrannanFilter)
ZR_DEFINE_FILTER_FACTORY(EarlybirdFilter)
ZR_DEFINE_FILTER_FACTORY(F1977Filter)
ZR_DEFINE_FILTER_FACTORY(HefeFilter)
ZR_DEFINE_FILTER_FACTORY(HudsonFilter)
ZR_DEFINE_FILTER_FACTORY(InkwellFilter)
ZR_DEFINE_FILTER_FACTORY(LomoFilter)
ZR_DEFINE_FILTER_FACTORY(LordKelvinFilter)
ZR_DEFINE_FILTER_FACTORY(NashvilleFilter)
ZR_DEFINE_FILTER_FACTORY(RiseFilter)
ZR_DEFINE_FILTER_FACTORY(SierraFilter)
ZR_DEFINE_FILTER_FACTORY(SutroFilter)
ZR_DEFINE_FILTER_FACTORY(ToasterFilter)
ZR_DEFINE_FILTER_FACTORY(ValenciaFilter)
ZR_DEFINE_FILTER_FACTORY(WaldenFilter)
ZR_DEFINE_FILTER_FACTORY(XproIIFilter)
ZR_DEFINE_FILTER_FACTORY(BeautifyLevel1Filter)
ZR_DEFINE_FILTER_FACTORY(BeautifyLevel2Filter)
ZR_DEFINE_FILTER_FACTORY(BeautifyLevel3Filter)
ZR_DEFINE_FILTER_FACTORY(BeautifyLevel4Filter)
ZR_DEFINE_FILTER_FACTORY(BeautifyLevel5Filter)
ZR_DEFINE_FILTER_FACTORY(LottieFilter)

#undef ZR_DEFINE_FILTER_FACTORY

}  // namespace zelrender
