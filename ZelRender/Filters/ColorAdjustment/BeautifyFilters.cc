/*
 * Builds the beautify programs by pasting a level's four constants, as GLSL text, between the
 * common fragment head and one shared body. The body subtracts blurred green from green, sharpens
 * the difference in five contrast rounds into a mask, and uses it with the luma to brighten, blend
 * and saturate. BeautifyConstants guards the table, BeautifyProgramSetup assembles the source, and
 * the closing macro defines the filters' names.
 */
#include "ColorAdjustment/BeautifyFilters.h"

#include <cstdio>
#include <string>

#include "Filters/FilterProgram.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// From level 1 to 5 the exponents fall and the weights rise. Since colours lie between 0 and 1, a
// smaller exponent brightens: a luma of 0.5 gives 0.5 at level 1 (e1 = 1) but about 0.80 at level
// 5 (e1 = 0.33).
const BeautifyLevelConstants kLevels[5] = {
    {1.0f, 1.0f, 0.15f, 0.15f}, {0.8f, 0.9f, 0.2f, 0.2f},    {0.6f, 0.8f, 0.25f, 0.25f},
    {0.4f, 0.7f, 0.38f, 0.3f},  {0.33f, 0.63f, 0.4f, 0.35f},
};

// The steps are fixed (they do not follow the texture's size). Blurred green: centre 22,
// twelve outer points 1, eight inner points 2; the weights add up to 50.
const char* const kBeautifyBody =
    "const vec2 stepSize = vec2(2.0 / 720.0, 2.0 / 1280.0);\n"
    "const vec2 outer[12] = vec2[12](vec2(0.0, -10.0), vec2(5.0, -8.0), vec2(8.0, -5.0),\n"
    "    vec2(10.0, 0.0), vec2(8.0, 5.0), vec2(5.0, 8.0), vec2(0.0, 10.0), vec2(-5.0, 8.0),\n"
    "    vec2(-8.0, 5.0), vec2(-10.0, 0.0), vec2(-8.0, -5.0), vec2(-5.0, -8.0));\n"
    "const vec2 inner[8] = vec2[8](vec2(0.0, -6.0), vec2(-4.0, -4.0), vec2(-6.0, 0.0),\n"
    "    vec2(-4.0, 4.0), vec2(0.0, 6.0), vec2(4.0, 4.0), vec2(6.0, 0.0), vec2(4.0, -4.0));\n"
    "float G(vec2 o) { return texture(inputTexture, texcoord + o * stepSize).g; }\n"
    "void main() {\n"
    "  float s = 22.0 * G(vec2(0.0));\n"
    "  for (int i = 0; i < 12; i++) s += G(outer[i]);\n"
    "  for (int i = 0; i < 8; i++) s += 2.0 * G(inner[i]);\n"
    "  s = s / 50.0;\n"
    "  vec3 c = texture(inputTexture, texcoord).rgb;\n"
    "  float d = c.g - s + 0.5;\n"
    "  for (int i = 0; i < 5; i++) {\n"
    "    d = d <= 0.5 ? 2.0 * d * d : 1.0 - 2.0 * (1.0 - d) * (1.0 - d);\n"
    "  }\n"
    "  float a = 1.03;\n"
    "  vec3 m = c * a - vec3(d) * (a - 1.0);\n"
    "  float h = dot(m, vec3(0.299, 0.587, 0.114));\n"
    // Near black and beside a greener centre the luma and the channels dip below 0, where pow
    // has no defined value: they count as 0, as the later clamp to 0 ... 1 intends.
    "  float he = pow(max(h, 0.0), e1);\n"
    "  a = 1.0 + he * 0.1;\n"
    "  m = c * a - vec3(d) * (a - 1.0);\n"
    "  m = clamp(pow(max(m, vec3(0.0)), vec3(e2)), 0.0, 1.0);\n"
    "  vec3 screen = 1.0 - (1.0 - m) * (1.0 - c);\n"
    "  vec3 lighten = max(m, c);\n"
    "  vec3 soft = 2.0 * c * m + c * c - 2.0 * c * c * m;\n"
    "  vec3 o = mix(c, screen, he);\n"
    "  o = mix(o, lighten, he);\n"
    "  o = mix(o, soft, w1);\n"
    "  vec3 t = vec3(1.1102 * o.r - 0.0598 * o.g - 0.0610 * o.b,\n"
    "                -0.0774 * o.r + 1.0826 * o.g - 0.1186 * o.b,\n"
    "                -0.0228 * o.r - 0.0228 * o.g + 1.1772 * o.b);\n"
    "  o = mix(o, t, w2);\n"
    "  fragColor = vec4(o, 1.0);\n"
    "}\n";

}  // namespace

const BeautifyLevelConstants& BeautifyConstants(int level) {
  // The check must come before the lookup, because level 0 or 6 would index outside the table.
  LCHECK(level >= 1 && level <= 5) << "beautify level " << level;
  return kLevels[level - 1];
}

Oryol::ShaderSetup BeautifyProgramSetup(int level) {
  const BeautifyLevelConstants& k = BeautifyConstants(level);
  char constants[256];
  // Nine significant digits bring a float back exactly: 0.15f is written as 0.150000006.
  std::snprintf(constants, sizeof(constants),
                "const float e1 = %.9g;\nconst float e2 = %.9g;\nconst float w1 = %.9g;\n"
                "const float w2 = %.9g;\n",
                double(k.e1), double(k.e2), double(k.w1), double(k.w2));
  // The constants must precede the body, which uses e1, e2, w1 and w2 without declaring them.
  const std::string fs = std::string(ZR_FILTER_FS_HEAD) + constants + kBeautifyBody;
  const std::string programName = "BeautifyLevel" + std::to_string(level) + "Program";
  // The empty braces mean no uniform block, so changing a constant means building another program.
  return programs::MakeSetup(programName.c_str(), 4, ZR_FILTER_VS_TEXCOORD, fs.c_str(), {},
                             {"inputTexture"});
}

#define ZR_DEFINE_BEAUTIFY_LEVEL(N)                                               \
  const std::string BeautifyLevel##N##Filter::name = "BeautifyLevel" #N "Filter"; \
  const std::string BeautifyLevel##N##Filter::nickname = "Beautify" #N;

// Level 3 becomes "BeautifyLevel3Filter" with nickname "Beautify3". A further level also needs a
// row in kLevels, a wider range check and its declarations in the header.
ZR_DEFINE_BEAUTIFY_LEVEL(1)
ZR_DEFINE_BEAUTIFY_LEVEL(2)
ZR_DEFINE_BEAUTIFY_LEVEL(3)
ZR_DEFINE_BEAUTIFY_LEVEL(4)
ZR_DEFINE_BEAUTIFY_LEVEL(5)

#undef ZR_DEFINE_BEAUTIFY_LEVEL

}  // namespace zelrender
