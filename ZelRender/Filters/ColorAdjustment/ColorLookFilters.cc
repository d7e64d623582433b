/*
 * Recolours a picture by using its channels, its luma or the distance from the centre as
 * coordinates into small map textures. One table ties each program name to its fragment source and
 * sampler names, and one macro entry per map-based filter ties the filter to a program name and
 * its map images. At initialisation the maps go into slots 1 upwards in row order, while
 * ColorLookProgram numbers the samplers in table order with the input at slot 0, so the two orders
 * must agree. OriginFilter stands apart: it copies the input, has no maps and uploads a small
 * uniform block.
 */
#include "ColorAdjustment/ColorLookFilters.h"

#include <map>

#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// The 16 bytes are the single vec4 in FSParams. ColorLookProgram registers the block from this
// record and OriginFilter::ApplyParams finds it by the record's type name, so both change
// together.
constexpr programs::UniformBlockReg kOriginBlock{
    "FSParams", "_34", 16, 423394415u, Oryol::ShaderStage::FS, 0};

// M read at (u.channel, v.channel), one channel each; tc = 2 texcoord - 1, d = dot(tc, tc).
#define ZR_LOOK_HEAD                                                            \
  ZR_FILTER_FS_HEAD                                                             \
  "const vec3 L = vec3(0.3, 0.59, 0.11);\n"                                     \
  "vec3 readPairs(sampler2D m, vec3 u, vec3 v) {\n"                             \
  "  return vec3(texture(m, vec2(u.r, v.r)).r, texture(m, vec2(u.g, v.g)).g,\n" \
  "              texture(m, vec2(u.b, v.b)).b);\n"                              \
  "}\n"                                                                         \
  "vec3 threeRows(sampler2D m, vec3 c) {\n"                                     \
  "  return readPairs(m, c, vec3(0.16666, 0.5, 0.83333));\n"                    \
  "}\n"                                                                         \
  "float vignetteD() {\n"                                                       \
  "  vec2 tc = 2.0 * texcoord - 1.0;\n"                                         \
  "  return dot(tc, tc);\n"                                                     \
  "}\n"

// Each channel has its own curve, stored in its own row: 0.16666, 0.5 and 0.83333 are the row
// centres of a map three rows high. A colour (0.2, 0.5, 0.8) takes red at (0.2, 0.16666), green at
// (0.5, 0.5) and blue at (0.8, 0.83333). The input's alpha is dropped and 1 written, as in all the
// programs here except OriginProgram.
const char* const kThreeChannelFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  fragColor = vec4(threeRows(inputLookupTexture, c), 1.0);\n"
    "}\n";

// The blowout map is read at the pixel's own position, like a picture laid over the image. Its
// channels choose the column in the overlay map and the image's channels the row, so the overlay
// map acts as a table of blend results. Swapping u and v would exchange the two layers of the
// blend.
const char* const kBOLookupFS = ZR_LOOK_HEAD
    "uniform sampler2D inputBlowoutTexture;\n"
    "uniform sampler2D inputOverlayTexture;\n"
    "uniform sampler2D inputLookupTexture;\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  vec4 x = texture(inputBlowoutTexture, texcoord);\n"
    "  c = readPairs(inputOverlayTexture, x.rgb, c);\n"
    "  fragColor = vec4(threeRows(inputLookupTexture, c), 1.0);\n"
    "}\n";

// The curves here all sit in the row at 0.5. M1 is written column by column; its rows sum to 1.0,
// 1.0 and 0.9977, so greys hardly move while colours grow stronger. The blowout result counts
// fully in the centre, where d = 0, and fades out by d = 1, which is the middle of an edge; the
// corners, at d = 2, stay at the smoothstep limit. Then half of the colour is replaced by a tone
// picked by luma.
const char* const kBrannanFS = ZR_LOOK_HEAD
    "uniform sampler2D inputProcessTexture;\n"
    "uniform sampler2D inputBlowoutTexture;\n"
    "uniform sampler2D inputContrastTexture;\n"
    "uniform sampler2D inputLumaTexture;\n"
    "uniform sampler2D inputScreenTexture;\n"
    "const mat3 M1 = mat3(vec3(1.10515, -0.04485, -0.046), vec3(-0.08805, 1.06195, -0.0892),\n"
    "                     vec3(-0.0171, -0.0171, 1.1329));\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  c = readPairs(inputProcessTexture, c, vec3(0.5));\n"
    "  c = M1 * c;\n"
    "  vec3 s = readPairs(inputBlowoutTexture, c, vec3(0.5));\n"
    "  c = mix(s, c, smoothstep(0.0, 1.0, vignetteD()));\n"
    "  c = readPairs(inputContrastTexture, c, vec3(0.5));\n"
    "  float l = dot(c, L);\n"
    "  c = mix(texture(inputLumaTexture, vec2(l, 0.5)).rgb, c, 0.5);\n"
    "  fragColor = vec4(readPairs(inputScreenTexture, c, vec3(0.5)), 1.0);\n"
    "}\n";

// The blowout and final lookup rows follow b0, the blue after the colour matrix.
const char* const kEarlyBirdFS = ZR_LOOK_HEAD
    "uniform sampler2D inputCurvesTexture;\n"
    "uniform sampler2D inputOverlayTexture;\n"
    "uniform sampler2D inputVigTexture;\n"
    "uniform sampler2D inputBlowoutTexture;\n"
    "uniform sampler2D inputLookupTexture;\n"
    "const mat3 M2 = mat3(vec3(1.2103, -0.0897, -0.091), vec3(-0.1761, 1.1239, -0.1774),\n"
    "                     vec3(-0.0342, -0.0342, 1.2658));\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  float d = vignetteD();\n"
    "  c = readPairs(inputCurvesTexture, c, vec3(0.5));\n"
    "  float g = dot(L, c);\n"
    "  vec3 o = texture(inputOverlayTexture, vec2(g, 0.5)).rgb;\n"
    "  c = M2 * mix(c, o, 0.5);\n"
    "  float b0 = c.b;\n"
    "  c = readPairs(inputVigTexture, vec3(d), c);\n"
    "  float w = smoothstep(0.0, 1.25, pow(d, 1.35) / 1.65);\n"
    "  vec3 s = readPairs(inputBlowoutTexture, c, vec3(b0));\n"
    "  c = mix(s, c, w);\n"
    "  fragColor = vec4(readPairs(inputLookupTexture, c, vec3(b0)), 1.0);\n"
    "}\n";

// The gradient map is bound but not read.
const char* const kHefeFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "uniform sampler2D inputMetalTexture;\n"
    "uniform sampler2D inputSoftLightTexture;\n"
    "uniform sampler2D inputGradientTexture;\n"
    "void main() {\n"
    "  vec3 c = threeRows(inputLookupTexture, texture(inputTexture, texcoord).rgb);\n"
    "  vec3 m = texture(inputMetalTexture, texcoord).rgb;\n"
    "  fragColor = vec4(readPairs(inputSoftLightTexture, m, c), 1.0);\n"
    "}\n";

// The weights differ slightly from L: pure green gives 0.6 here and 0.59 with L. They sum to 1, so
// white reaches the right end of the map. Only the red channel of the first row is read, and the
// result is written to all three channels, which makes the picture monochrome.
const char* const kInkwellFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  float g = dot(vec3(0.3, 0.6, 0.1), c);\n"
    "  float v = texture(inputLookupTexture, vec2(g, 0.16666)).r;\n"
    "  fragColor = vec4(v, v, v, 1.0);\n"
    "}\n";

// After the three curves, the vignette map is read with the distance term as column and the colour
// as row. The term is 0 in the centre, 1 at the middle of an edge and 2 in a corner, so beyond the
// ellipse that touches the edges the column exceeds 1 and the sampler's wrap mode decides what is
// read.
const char* const kLookupVignetteFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "uniform sampler2D inputVignetteTexture;\n"
    "void main() {\n"
    "  vec3 c = threeRows(inputLookupTexture, texture(inputTexture, texcoord).rgb);\n"
    "  fragColor = vec4(readPairs(inputVignetteTexture, vec3(vignetteD()), c), 1.0);\n"
    "}\n";

// Unlike threeRows, all channels share the row at 0.5, and each takes its own channel of the texel
// found there.
const char* const kLordKelvinFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  fragColor = vec4(readPairs(inputLookupTexture, c, vec3(0.5)), 1.0);\n"
    "}\n";

// The vignette comes first, so the later steps work on the darkened or tinted colour. Then 32
// percent of a reddish grey is mixed in: for a grey of 0.5, m is 0.46942, red becomes 0.68 * 0.5 +
// 0.32 * 0.57132 = 0.5228 and green 0.4902. The metal picture then selects columns in the
// soft-light map, and the three curves finish the look.
const char* const kSutroFS = ZR_LOOK_HEAD
    "uniform sampler2D inputVignetteTexture;\n"
    "uniform sampler2D inputMetalTexture;\n"
    "uniform sampler2D inputSoftLightTexture;\n"
    "uniform sampler2D inputLookupTexture;\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  c = readPairs(inputVignetteTexture, vec3(vignetteD()), c);\n"
    "  float m = dot(L, c) - 0.03058;\n"
    "  c = mix(c, vec3(0.1019, 0.0, 0.0) + m, 0.32);\n"
    "  vec3 k = texture(inputMetalTexture, texcoord).rgb;\n"
    "  c = readPairs(inputSoftLightTexture, k, c);\n"
    "  fragColor = vec4(threeRows(inputLookupTexture, c), 1.0);\n"
    "}\n";

// Each lookup feeds the next, so the order is part of the look: metal picture through the
// soft-light map, curves, vignette, colour shift. The curves and colour-shift maps use one row per
// channel, at the same heights as threeRows.
const char* const kToasterFS = ZR_LOOK_HEAD
    "uniform sampler2D inputMetalTexture;\n"
    "uniform sampler2D inputSoftLightTexture;\n"
    "uniform sampler2D inputCurvesTexture;\n"
    "uniform sampler2D inputOverlayTexture;\n"
    "uniform sampler2D inputColorShiftTexture;\n"
    "const vec3 rows = vec3(0.16666, 0.5, 0.833333);\n"
    "void main() {\n"
    "  vec4 k = texture(inputMetalTexture, texcoord);\n"
    "  vec3 c = readPairs(inputSoftLightTexture, k.rgb, texture(inputTexture, texcoord).rgb);\n"
    "  c = readPairs(inputCurvesTexture, c, rows);\n"
    "  c = readPairs(inputOverlayTexture, vec3(vignetteD()), c);\n"
    "  fragColor = vec4(readPairs(inputColorShiftTexture, c, rows), 1.0);\n"
    "}\n";

// M3 works like M1: its rows sum to 1.0, 1.0 and 0.9976, so it strengthens colour and leaves greys
// almost alone. The luma is taken after the matrix and serves as the column for all three channels
// of the gradient map, while each channel supplies its own row.
const char* const kValenciaFS = ZR_LOOK_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "uniform sampler2D inputGradientTexture;\n"
    "const mat3 M3 = mat3(vec3(1.1402, -0.0598, -0.061), vec3(-0.1174, 1.0826, -0.1186),\n"
    "                     vec3(-0.0228, -0.0228, 1.1772));\n"
    "void main() {\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  c = readPairs(inputLookupTexture, c, vec3(0.1666666, 0.5, 0.8333333));\n"
    "  c = M3 * c;\n"
    "  float l = dot(L, c);\n"
    "  fragColor = vec4(readPairs(inputGradientTexture, vec3(l), c), 1.0);\n"
    "}\n";

// FSParams[0]: x > 0 replaces the alpha by y.
const char* const kOriginFS = ZR_FILTER_FS_HEAD
    "uniform vec4 FSParams[1];\n"
    "void main() {\n"
    "  vec4 o = texture(inputTexture, texcoord);\n"
    "  if (FSParams[0].x > 0.0) o.a = FSParams[0].y;\n"
    "  fragColor = o;\n"
    "}\n";

// The pointers refer to string literals, which live as long as the program runs, so nothing here
// owns memory.
struct ProgramText {
  const char* fs;
  std::vector<const char*> samplers;  // after "inputTexture"
};

// Built on first use and not changed afterwards, so references into it stay valid. The sampler
// lists are in slot order, and the map lists of the filters below must follow them.
const std::map<std::string, ProgramText>& Programs() {
  static const std::map<std::string, ProgramText> programs = {
      {"ThreeChannelLookupProgram", {kThreeChannelFS, {"inputLookupTexture"}}},
      {"BOLookupProgram",
       {kBOLookupFS, {"inputBlowoutTexture", "inputOverlayTexture", "inputLookupTexture"}}},
      {"BrannanProgram",
       {kBrannanFS,
        {"inputProcessTexture", "inputBlowoutTexture", "inputContrastTexture", "inputLumaTexture",
         "inputScreenTexture"}}},
      {"EarlyBirdProgram",
       {kEarlyBirdFS,
        {"inputCurvesTexture", "inputOverlayTexture", "inputVigTexture", "inputBlowoutTexture",
         "inputLookupTexture"}}},
      {"HefeProgram",
       {kHefeFS,
        {"inputLookupTexture", "inputMetalTexture", "inputSoftLightTexture",
         "inputGradientTexture"}}},
      {"InkwellProgram", {kInkwellFS, {"inputLookupTexture"}}},
      {"LookupVignetteProgram",
       {kLookupVignetteFS, {"inputLookupTexture", "inputVignetteTexture"}}},
      {"LordKelvinProgram", {kLordKelvinFS, {"inputLookupTexture"}}},
      {"SutroProgram",
       {kSutroFS,
        {"inputVignetteTexture", "inputMetalTexture", "inputSoftLightTexture",
         "inputLookupTexture"}}},
      {"ToasterProgram",
       {kToasterFS,
        {"inputMetalTexture", "inputSoftLightTexture", "inputCurvesTexture", "inputOverlayTexture",
         "inputColorShiftTexture"}}},
      {"ValenciaProgram", {kValenciaFS, {"inputLookupTexture", "inputGradientTexture"}}},
      {"OriginProgram", {kOriginFS, {}}},
  };
  return programs;
}

// Maps into slots 1, 2, ... under the filter's label, then the quad, program and pipeline.
void LoadMaps(Oryol::AppContext* context, const ColorLookRow& row, Oryol::DrawState& state) {
  // Slot 0 belongs to the input image, which changes from draw to draw; the maps are set once,
  // from slot 1.
  int slot = 1;
  for (const char* map : row.maps) state.FSTexture[slot++] = FilterObject::LoadAsset(context, map);
}

}  // namespace

Oryol::ShaderSetup ColorLookProgram(const std::string& program) {
  const auto it = Programs().find(program);
  // An unknown name must stop here, because the code below reads the entry through the iterator.
  LCHECK(it != Programs().end()) << "no colour-look program " << program;
  // The input goes in front so that it gets slot 0 and the maps follow from 1.
  std::vector<const char*> samplers{"inputTexture"};
  samplers.insert(samplers.end(), it->second.samplers.begin(), it->second.samplers.end());
  // Only OriginProgram has a uniform block. The last argument, the sampler list, is left empty
  // because the names come from the table at run time; the loop below adds them.
  Oryol::ShaderSetup setup = programs::MakeSetup(
      program.c_str(), 4, ZR_FILTER_VS_TEXCOORD, it->second.fs,
      program == "OriginProgram" ? std::initializer_list<programs::UniformBlockReg>{kOriginBlock}
                                 : std::initializer_list<programs::UniformBlockReg>{},
      {});
  // For BrannanProgram this gives inputTexture slot 0, inputProcessTexture slot 1 and so on up to
  // inputScreenTexture in slot 5.
  int slot = 0;
  for (const char* s : samplers) {
    setup.AddTexture(s, Oryol::TextureType::Texture2D, Oryol::ShaderStage::FS, slot++);
  }
  return setup;
}

// The names come out in the map's sorted order, starting with BOLookupProgram, but with
// OriginProgram moved to the end.
const std::vector<std::string>& ColorLookProgramNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& p : Programs()) {
      // Sorting alone would place OriginProgram between LordKelvinProgram and SutroProgram, so it
      // is skipped here and appended after the loop.
      if (p.first != "OriginProgram") n.push_back(p.first);
    }
    n.push_back("OriginProgram");
    return n;
  }();
  return names;
}

// The row travels as variable arguments because the commas inside the braced map list would
// otherwise split it into several macro arguments. Row() holds a local static, made on the first
// call, so it does not depend on the order of static initialisation. InitResources reads
// appContext_, which must be set before it runs.
#define ZR_DEFINE_COLOR_LOOK(Class, Name, Nickname, ...)                                 \
  const std::string Class::name = Name;                                                  \
  const std::string Class::nickname = Nickname;                                          \
  const ColorLookRow& Class::Row() {                                                     \
    static const ColorLookRow row{__VA_ARGS__};                                          \
    return row;                                                                          \
  }                                                                                      \
  Oryol::ShaderSetup Class::GetShaderSetup() { return ColorLookProgram(Row().program); } \
  void Class::InitResources() {                                                          \
    LoadMaps(appContext_, Row(), drawState_);                                            \
    FilterObject::InitResources();                                                       \
  }

// Map names must stand in the sampler order of the chosen program; a wrong order still compiles
// but feeds a sampler the wrong map. Here blackboard1024.png serves inputBlowoutTexture,
// overlayMap.png inputOverlayTexture and amaroMap.png inputLookupTexture. Filters with the same
// program, such as Amaro, Hudson, Rise and Sierra, differ only in their maps. The name strings are
// written by hand and need not match the class: LomoFilter answers to "LomofiFilter".
ZR_DEFINE_COLOR_LOOK(AmaroFilter, "AmaroFilter", "Amaro", "BOLookupProgram",
                     {"blackboard1024.png", "overlayMap.png", "amaroMap.png"})
ZR_DEFINE_COLOR_LOOK(BrannanFilter, "BrannanFilter", "Brannan", "BrannanProgram",
                     {"brannanProcess.png", "brannanBlowout.png", "brannanContrast.png",
                      "brannanLuma.png", "brannanScreen.png"})
ZR_DEFINE_COLOR_LOOK(EarlybirdFilter, "EarlybirdFilter", "Earlybird", "EarlyBirdProgram",
                     {"earlyBirdCurves.png", "earlybirdOverlayMap.png", "vignetteMap.png",
                      "earlybirdBlowout.png", "earlybirdMap.png"})
ZR_DEFINE_COLOR_LOOK(F1977Filter, "F1977Filter", "1977", "ThreeChannelLookupProgram",
                     {"1977map.png"})
ZR_DEFINE_COLOR_LOOK(HefeFilter, "HefeFilter", "Hefe", "HefeProgram",
                     {"hefeMap.png", "hefeMetal.png", "hefeSoftLight.png", "hefeGradientMap.png"})
ZR_DEFINE_COLOR_LOOK(HudsonFilter, "HudsonFilter", "Hudson", "BOLookupProgram",
                     {"hudsonBackground.png", "overlayMap.png", "hudsonMap.png"})
ZR_DEFINE_COLOR_LOOK(InkwellFilter, "InkwellFilter", "Inkwell", "InkwellProgram",
                     {"inkwellMap.png"})
ZR_DEFINE_COLOR_LOOK(LomoFilter, "LomofiFilter", "Lomofi", "LookupVignetteProgram",
                     {"lomoMap.png", "vignetteMap.png"})
ZR_DEFINE_COLOR_LOOK(LordKelvinFilter, "LordKelvinFilter", "LordKel", "LordKelvinProgram",
                     {"kelvinMap.png"})
ZR_DEFINE_COLOR_LOOK(NashvilleFilter, "NashvilleFilter", "Nashville", "ThreeChannelLookupProgram",
                     {"nashvilleMap.png"})
ZR_DEFINE_COLOR_LOOK(RiseFilter, "RiseFilter", "Rise", "BOLookupProgram",
                     {"blackboard1024.png", "overlayMap.png", "riseMap.png"})
ZR_DEFINE_COLOR_LOOK(SierraFilter, "SierraFilter", "Sierra", "BOLookupProgram",
                     {"sierraVignette.png", "overlayMap.png", "sierraMap.png"})
ZR_DEFINE_COLOR_LOOK(SutroFilter, "SutroFilter", "Sutro", "SutroProgram",
                     {"vignetteMap.png", "sutroMetal.png", "softLight.png", "sutroCurves.png"})
ZR_DEFINE_COLOR_LOOK(ToasterFilter, "ToasterFilter", "Toaster", "ToasterProgram",
                     {"toasterMetal.png", "toasterSoftLight.png", "toasterCurves.png",
                      "toasterOverlayMapWarm.png", "toasterColorShift.png"})
ZR_DEFINE_COLOR_LOOK(ValenciaFilter, "ValenciaFilter", "Valencia", "ValenciaProgram",
                     {"valenciaMap.png", "valenciaGradientMap.png"})
ZR_DEFINE_COLOR_LOOK(WaldenFilter, "WaldenFilter", "Walden", "LookupVignetteProgram",
                     {"waldenMap.png", "vignetteMap.png"})
ZR_DEFINE_COLOR_LOOK(XproIIFilter, "XproIIFilter", "XproII", "LookupVignetteProgram",
                     {"xproMap.png", "vignetteMap.png"})

#undef ZR_DEFINE_COLOR_LOOK

const std::string OriginFilter::name = "OriginFilter";
const std::string OriginFilter::nickname = "Origin";

// With no map row to consult, the program is named directly, and slot 0 is its only texture.
Oryol::ShaderSetup OriginFilter::GetShaderSetup() { return ColorLookProgram("OriginProgram"); }

// The shader tests x > 0, so y, here 1, has no effect while x is 0; an x of 1 would make every
// pixel opaque.
void OriginFilter::ApplyParams() {
  // x = 0: the alpha override is off, so the copy keeps the input's alpha.
  const float params[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  // The size must equal the 16 bytes registered in kOriginBlock, four floats for one vec4.
  ApplyUniformBlockByName(gfx(), shaderSetup_, kOriginBlock.typeName, params, 16);
}

}  // namespace zelrender
