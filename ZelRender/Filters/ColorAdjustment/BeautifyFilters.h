// The five beautify levels: one program that smooths skin-like regions (a 21-point blur of
// green as a high-pass mask), brightens and saturates, with four constants per level
// compiled into `BeautifyLevel1Program` ... `BeautifyLevel5Program`. Nothing is uploaded per
// draw. Render thread only.
#pragma once

#include <string>

#include "Filters/FilterObject.h"

namespace zelrender {

// A level's exponents e1, e2 and mixing weights w1 (soft light), w2 (saturation).
struct BeautifyLevelConstants {
  float e1, e2, w1, w2;
};

// Levels 1 to 5; any other is a fatal check.
const BeautifyLevelConstants& BeautifyConstants(int level);
// The set-up of the level's program.
Oryol::ShaderSetup BeautifyProgramSetup(int level);

struct BeautifyLevel1Program {
  static Oryol::ShaderSetup Setup() { return BeautifyProgramSetup(1); }
};
struct BeautifyLevel2Program {
  static Oryol::ShaderSetup Setup() { return BeautifyProgramSetup(2); }
};
struct BeautifyLevel3Program {
  static Oryol::ShaderSetup Setup() { return BeautifyProgramSetup(3); }
};
struct BeautifyLevel4Program {
  static Oryol::ShaderSetup Setup() { return BeautifyProgramSetup(4); }
};
struct BeautifyLevel5Program {
  static Oryol::ShaderSetup Setup() { return BeautifyProgramSetup(5); }
};

#define ZR_DECLARE_BEAUTIFY_LEVEL(N)                                                               \
  class BeautifyLevel##N##Filter : public FilterObject {                                           \
   public:                                                                                         \
    static const std::string name;                                                                 \
    static const std::string nickname;                                                             \
    const std::string& GetName() override { return name; }                                         \
    const std::string& GetNickname() override { return nickname; }                                 \
    Oryol::ShaderSetup GetShaderSetup() override { return BeautifyLevel##N##Program::Setup(); }    \
    void SetInputTexture(const Oryol::Id& texture) override { drawState_.FSTexture[0] = texture; } \
  };

ZR_DECLARE_BEAUTIFY_LEVEL(1)
ZR_DECLARE_BEAUTIFY_LEVEL(2)
ZR_DECLARE_BEAUTIFY_LEVEL(3)
ZR_DECLARE_BEAUTIFY_LEVEL(4)
ZR_DECLARE_BEAUTIFY_LEVEL(5)

#undef ZR_DECLARE_BEAUTIFY_LEVEL

}  // namespace zelrender
