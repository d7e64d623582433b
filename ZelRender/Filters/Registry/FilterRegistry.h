// The process-wide filter registry: every post filter's factory under the filter's name, and
// the names in the order they were registered. The factories register themselves while the
// program starts; afterwards the registry is only read, from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelrender {

class FilterObject;

class FilterObjectFactory {
 public:
  // A new filter, constructed only: `Init` is the caller's.
  virtual std::shared_ptr<FilterObject> Create() = 0;
  virtual ~FilterObjectFactory() = default;

 protected:
  FilterObjectFactory() = default;
  // Enters this factory under `key`: a key registered before now points here, and the key is
  // appended to the name list in every case.
  void Register(const std::string& key);
};

// Registry key -> factory (not owned), in string order. Reached through functions so that a
// factory constructed during static initialisation never finds the containers unbuilt.
const std::map<std::string, FilterObjectFactory*>& FilterFactories();
// The registry keys in registration order.
const std::vector<std::string>& FilterNames();
// The factory registered under `key`, or null for a key nobody registered.
FilterObjectFactory* FindFilterFactory(const std::string& key);

// One factory per filter class, with its one process-wide instance.
#define ZR_DECLARE_FILTER_FACTORY(Filter)                   \
  class Filter##Factory : public FilterObjectFactory {      \
   public:                                                  \
    Filter##Factory();                                      \
    std::shared_ptr<FilterObject> Create() override;        \
    static Filter##Factory global##Filter##Factory;         \
  };

ZR_DECLARE_FILTER_FACTORY(OriginFilter)
ZR_DECLARE_FILTER_FACTORY(AlphaBlendFilter)
ZR_DECLARE_FILTER_FACTORY(AlphaMaskBlendFilter)
ZR_DECLARE_FILTER_FACTORY(WatermarkFilter)
ZR_DECLARE_FILTER_FACTORY(MotionBlurProFilter)
ZR_DECLARE_FILTER_FACTORY(Transform3DFilter)
ZR_DECLARE_FILTER_FACTORY(RoundedRectangleFilter)
ZR_DECLARE_FILTER_FACTORY(CutFilter)
ZR_DECLARE_FILTER_FACTORY(CircleFilter)
ZR_DECLARE_FILTER_FACTORY(LutFilter)
ZR_DECLARE_FILTER_FACTORY(TessvinFilter)
ZR_DECLARE_FILTER_FACTORY(HDRProFilter)
ZR_DECLARE_FILTER_FACTORY(CartoonFilter)
ZR_DECLARE_FILTER_FACTORY(ColorRestorationUnderWaterFilter)
ZR_DECLARE_FILTER_FACTORY(GaussianFilter)
ZR_DECLARE_FILTER_FACTORY(RadialBlurFilter)
ZR_DECLARE_FILTER_FACTORY(GrayScaleFilter)
ZR_DECLARE_FILTER_FACTORY(SharpenFilter)
ZR_DECLARE_FILTER_FACTORY(CorvennaFilter)
ZR_DECLARE_FILTER_FACTORY(SobelEdgeFilter)
ZR_DECLARE_FILTER_FACTORY(SketchFilter)
ZR_DECLARE_FILTER_FACTORY(AmaroFilter)
ZR_DECLARE_FILTER_FACTORY(BrannanFilter)
ZR_DECLARE_FILTER_FACTORY(EarlybirdFilter)
ZR_DECLARE_FILTER_FACTORY(F1977Filter)
ZR_DECLARE_FILTER_FACTORY(HefeFilter)
ZR_DECLARE_FILTER_FACTORY(HudsonFilter)
ZR_DECLARE_FILTER_FACTORY(InkwellFilter)
ZR_DECLARE_FILTER_FACTORY(LomoFilter)
ZR_DECLARE_FILTER_FACTORY(LordKelvinFilter)
ZR_DECLARE_FILTER_FACTORY(NashvilleFilter)
ZR_DECLARE_FILTER_FACTORY(RiseFilter)
ZR_DECLARE_FILTER_FACTORY(SierraFilter)
ZR_DECLARE_FILTER_FACTORY(SutroFilter)
ZR_DECLARE_FILTER_FACTORY(ToasterFilter)
ZR_DECLARE_FILTER_FACTORY(ValenciaFilter)
ZR_DECLARE_FILTER_FACTORY(WaldenFilter)
ZR_DECLARE_FILTER_FACTORY(XproIIFilter)
ZR_DECLARE_FILTER_FACTORY(BeautifyLevel1Filter)
ZR_DECLARE_FILTER_FACTORY(BeautifyLevel2Filter)
ZR_DECLARE_FILTER_FACTORY(BeautifyLevel3Filter)
ZR_DECLARE_FILTER_FACTORY(BeautifyLevel4Filter)
ZR_DECLARE_FILTER_FACTORY(BeautifyLevel5Filter)
ZR_DECLARE_FILTER_FACTORY(LottieFilter)

#undef ZR_DECLARE_FILTER_FACTORY

}  // namespace zelrender
