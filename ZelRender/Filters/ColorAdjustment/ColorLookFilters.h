// The seventeen fixed colour looks and the plain copy. A look has no parameters: its program
// combines the input with one to five map images of the filter asset folder (tone curves,
// three-band maps, vignettes, overlays), loaded once into texture slots 1 and up at `Init`;
// every look writes alpha 1. `OriginFilter` copies its input, alpha included.
// Render thread only.
#pragma once

#include <string>
#include <vector>

#include "Filters/FilterObject.h"

namespace zelrender {

// One look's program name and the maps of its slots 1, 2, ...
struct ColorLookRow {
  const char* program;
  std::vector<const char*> maps;
};

#define ZR_DECLARE_COLOR_LOOK(Class)                                                               \
  class Class : public FilterObject {                                                              \
   public:                                                                                         \
    static const std::string name;                                                                 \
    static const std::string nickname;                                                             \
    static const ColorLookRow& Row();                                                              \
    const std::string& GetName() override { return name; }                                         \
    const std::string& GetNickname() override { return nickname; }                                 \
    Oryol::ShaderSetup GetShaderSetup() override;                                                  \
    void SetInputTexture(const Oryol::Id& texture) override { drawState_.FSTexture[0] = texture; } \
                                                                                                   \
   protected:                                                                                      \
    void InitResources() override;                                                                 \
  };

ZR_DECLARE_COLOR_LOOK(AmaroFilter)
ZR_DECLARE_COLOR_LOOK(BrannanFilter)
ZR_DECLARE_COLOR_LOOK(EarlybirdFilter)
ZR_DECLARE_COLOR_LOOK(F1977Filter)
ZR_DECLARE_COLOR_LOOK(HefeFilter)
ZR_DECLARE_COLOR_LOOK(HudsonFilter)
ZR_DECLARE_COLOR_LOOK(InkwellFilter)
ZR_DECLARE_COLOR_LOOK(LomoFilter)
ZR_DECLARE_COLOR_LOOK(LordKelvinFilter)
ZR_DECLARE_COLOR_LOOK(NashvilleFilter)
ZR_DECLARE_COLOR_LOOK(RiseFilter)
ZR_DECLARE_COLOR_LOOK(SierraFilter)
ZR_DECLARE_COLOR_LOOK(SutroFilter)
ZR_DECLARE_COLOR_LOOK(ToasterFilter)
ZR_DECLARE_COLOR_LOOK(ValenciaFilter)
ZR_DECLARE_COLOR_LOOK(WaldenFilter)
ZR_DECLARE_COLOR_LOOK(XproIIFilter)

#undef ZR_DECLARE_COLOR_LOOK

class OriginFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override { drawState_.FSTexture[0] = texture; }

 protected:
  void ApplyParams() override;
};

// The looks' programs by name ("BOLookupProgram", "OriginProgram", ...); an unknown name is
// a fatal check.
Oryol::ShaderSetup ColorLookProgram(const std::string& program);
// Every program name of the family, "OriginProgram" last.
const std::vector<std::string>& ColorLookProgramNames();

}  // namespace zelrender
