// What every program set-up shares: the source prelude, the common vertex stages and GLSL
// helpers as constant text, and the one routine that assembles a ShaderSetup from tables.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Gfx/GfxSetup.h"

namespace zelrender {
namespace programs {

struct UniformBlockReg {
  const char* typeName;  // the GLSL uniform array, which the factory looks up
  const char* name;
  uint32_t byteSize;
  uint32_t layoutHash;
  Oryol::ShaderStage::Code stage;
  int slot;
};

// The vertex blocks that several programs share.
constexpr UniformBlockReg kVSParam8{"VSParam", "_19", 128, 0x6CAFA8A9, Oryol::ShaderStage::VS, 0};
constexpr UniformBlockReg kVSParam4{"VSParam", "_19", 64, 0x9D16E7C6, Oryol::ShaderStage::VS, 0};

// Builds the setup named `name`: position as `positionFloats` floats plus texcoord0 as two,
// both stages as GLSL 330, then the blocks and the samplers (fragment stage, slots 0, 1, ...)
// in the given order.
Oryol::ShaderSetup MakeSetup(const char* name, int positionFloats, const char* vs, const char* fs,
                             std::initializer_list<UniformBlockReg> blocks,
                             std::initializer_list<const char*> samplers);

}  // namespace programs
}  // namespace zelrender

// Every stage begins with these lines and an empty one.
#define ZR_GLSL_PRELUDE                                    \
  "#version 330\n"                                         \
  "#ifdef GL_ARB_shading_language_420pack\n"               \
  "#extension GL_ARB_shading_language_420pack : require\n" \
  "#endif\n"                                               \
  "\n"

#define ZR_GLSL_PI "const float PI = 3.1415927410125732;\n"

// Clip position = M * position; uv = (T * (texcoord0, 0, 1)).xy.
#define ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM                                             \
  ZR_GLSL_PRELUDE                                                                      \
  "uniform vec4 VSParam[8];\n"                                                         \
  "layout(location = 0) in vec4 position;\n"                                           \
  "layout(location = 2) in vec2 texcoord0;\n"                                          \
  "out vec2 uv;\n"                                                                     \
  "void main() {\n"                                                                    \
  "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n" \
  "  uv = (mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) *\n"                   \
  "        vec4(texcoord0.x, texcoord0.y, 0.0, 1.0)).xy;\n"                            \
  "}\n"

// Clip position = M * position; `out_name` = texcoord0.
#define ZR_VS_MATRIX_ONLY(out_name)                                                    \
  ZR_GLSL_PRELUDE                                                                      \
  "uniform vec4 VSParam[4];\n"                                                         \
  "layout(location = 0) in vec4 position;\n"                                           \
  "layout(location = 2) in vec2 texcoord0;\n"                                          \
  "out vec2 " out_name                                                                 \
  ";\n"                                                                                \
  "void main() {\n"                                                                    \
  "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n" \
  "  " out_name                                                                        \
  " = texcoord0;\n"                                                                    \
  "}\n"

// The exact bilinear lookup between the four nearest texel centres, whatever the filter.
#define ZR_GLSL_TEX2D_BILINEAR                                                         \
  "vec4 tex2DBiLinear(sampler2D s, vec2 c, vec2 size) {\n"                             \
  "  vec2 texel = 1.0 / size;\n"                                                       \
  "  vec2 p = c * size;\n"                                                             \
  "  vec2 f = fract(p);\n"                                                             \
  "  vec2 i = p - f;\n"                                                                \
  "  vec2 w;\n"                                                                        \
  "  if (f.x < 0.5) { i.x = i.x - 1.0; w.x = 0.5 + f.x; } else { w.x = f.x - 0.5; }\n" \
  "  if (f.y < 0.5) { i.y = i.y - 1.0; w.y = 0.5 + f.y; } else { w.y = f.y - 0.5; }\n" \
  "  vec2 base = (i + 0.5) * texel;\n"                                                 \
  "  vec4 a = texture(s, base);\n"                                                     \
  "  vec4 b = texture(s, base + vec2(texel.x, 0.0));\n"                                \
  "  vec4 c0 = texture(s, base + vec2(0.0, texel.y));\n"                               \
  "  vec4 d = texture(s, base + texel);\n"                                             \
  "  return mix(mix(a, b, w.x), mix(c0, d, w.x), w.y);\n"                              \
  "}\n"
