// The single-texture programs: plain quads, edge padding, map resampling and the sticker.
#include "Programs/ProgramSetup.h"
#include "Programs/ShaderPrograms.h"

namespace zelrender {

namespace {

using Oryol::ShaderStage;
using programs::kVSParam4;
using programs::kVSParam8;
using programs::MakeSetup;
using programs::UniformBlockReg;

constexpr UniformBlockReg kPaddingFS{"FSParams", "_12", 16, 0x193C7C6F, ShaderStage::FS, 0};

#define ZR_FS_ONE_FETCH(sampler)               \
  ZR_GLSL_PRELUDE                              \
  "uniform sampler2D " sampler                 \
  ";\n"                                        \
  "in vec2 uv;\n"                              \
  "layout(location = 0) out vec4 fragColor;\n" \
  "void main() {\n"                            \
  "  fragColor = texture(" sampler             \
  ", uv);\n"                                   \
  "}\n"

// FSParams 0.x, 0.y: left and right padding as fractions of the image width. Inside the image
// span the sign term is 0; left of it +1 (the right end shows), right of it -1.
const char* const kRepeatPaddingFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[1];\n"
    "uniform sampler2D tex;\n"
    "in vec2 uv;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  float l = FSParams[0].x;\n"
    "  float r = FSParams[0].y;\n"
    "  float total = 1.0 + l + r;\n"
    "  float a = l / total;\n"
    "  float e = (l + 1.0) / total;\n"
    "  float xs = total * uv.x - l + sign(clamp(uv.x, a, e) - uv.x);\n"
    "  fragColor = texture(tex, vec2(xs, uv.y));\n"
    "}\n";

// FSParams 0.x, 0.y: padding as fractions of the image size; mirrored about the right and the
// high-v edge.
const char* const kMirrorPaddingFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[1];\n"
    "uniform sampler2D tex;\n"
    "in vec2 uv;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  float px = FSParams[0].x;\n"
    "  float py = FSParams[0].y;\n"
    "  float sx = sign(1.0 / (1.0 + px) - uv.x);\n"
    "  float sy = sign(1.0 / (1.0 + py) - uv.y);\n"
    "  float xs = sx * uv.x * (1.0 + px) + (1.0 - sx);\n"
    "  float ys = sy * uv.y * (1.0 + py) + (1.0 - sy);\n"
    "  fragColor = texture(tex, vec2(xs, ys));\n"
    "}\n";

const char* const kRemapVS = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[4];\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) *\n"
    "                vec4(position, 1.0);\n"
    "  uv = texcoord0;\n"
    "}\n";

// FSParams 0: map size (.xy), vertical flip 0 or 1 (.z). The unit square spans the map from
// its first to its last texel centre.
const char* const kRemapFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[1];\n"
    "uniform sampler2D map;\n"
    "uniform sampler2D tex;\n"
    "in vec2 uv;\n"
    "layout(location = 0) out vec4 fragColor;\n" ZR_GLSL_TEX2D_BILINEAR
    "void main() {\n"
    "  vec2 size = FSParams[0].xy;\n"
    "  float f = FSParams[0].z;\n"
    "  vec2 mapPos = (uv * (size - 1.0) + 0.5) / size;\n"
    "  vec2 st = tex2DBiLinear(map, mapPos, size).xy;\n"
    "  fragColor = texture(tex, vec2(st.x, (1.0 - 2.0 * f) * st.y + f));\n"
    "}\n";

// The sphere point of texcoord0 (polar angle from v, longitude from u), transformed by N.
const char* const kStickerVS = ZR_GLSL_PRELUDE ZR_GLSL_PI
    "uniform vec4 VSParam[8];\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec4 v_position;\n"
    "void main() {\n"
    "  vec4 p = vec4(position.x, -position.y, position.z, 1.0);\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * p;\n"
    "  float phi = texcoord0.y * PI;\n"
    "  float theta = texcoord0.x * 2.0 * PI + PI / 2.0;\n"
    "  vec4 s = vec4(sin(phi) * cos(theta), cos(phi), sin(phi) * sin(theta), 1.0);\n"
    "  v_position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * s;\n"
    "}\n";

// FSParam 0: the sticker's angular width and height in radians; it is centred where both
// angles are pi (the -y direction). Outside it: transparent white.
const char* const kStickerFS = ZR_GLSL_PRELUDE ZR_GLSL_PI
    "uniform vec4 FSParam[1];\n"
    "uniform sampler2D tex;\n"
    "in vec4 v_position;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  vec4 v = v_position;\n"
    "  float au = atan(v.x, v.y);\n"
    "  float av = atan(v.z, v.y);\n"
    "  if (au < 0.0) au += 2.0 * PI;\n"
    "  if (av < 0.0) av += 2.0 * PI;\n"
    "  float ax = FSParam[0].x;\n"
    "  float ay = FSParam[0].y;\n"
    "  float u = -au / ax + 0.5 + PI / ax;\n"
    "  float w = -av / ay + 0.5 + PI / ay;\n"
    "  if (u < 0.0 || u > 1.0 || w < 0.0 || w > 1.0) {\n"
    "    fragColor = vec4(1.0, 1.0, 1.0, 0.0);\n"
    "  } else {\n"
    "    fragColor = texture(tex, vec2(u, w));\n"
    "  }\n"
    "}\n";

}  // namespace

Oryol::ShaderSetup NormalProgram2::Setup() {
  return MakeSetup("NormalProgram2", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_ONE_FETCH("samplerImage"), {kVSParam8}, {"samplerImage"});
}

Oryol::ShaderSetup QuadProgram::Setup() {
  return MakeSetup("QuadProgram", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM, ZR_FS_ONE_FETCH("tex"),
                   {kVSParam8}, {"tex"});
}

Oryol::ShaderSetup RepeatPaddingProgram::Setup() {
  return MakeSetup("RepeatPaddingProgram", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM, kRepeatPaddingFS,
                   {kVSParam8, kPaddingFS}, {"tex"});
}

Oryol::ShaderSetup MirrorPaddingProgram::Setup() {
  return MakeSetup("MirrorPaddingProgram", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM, kMirrorPaddingFS,
                   {kVSParam8, kPaddingFS}, {"tex"});
}

Oryol::ShaderSetup Remap::Setup() {
  return MakeSetup("Remap", 3, kRemapVS, kRemapFS,
                   {kVSParam4, {"FSParams", "_144", 16, 0x547E2D6E, ShaderStage::FS, 0}},
                   {"map", "tex"});
}

Oryol::ShaderSetup StickerFlattenProgram::Setup() {
  return MakeSetup("StickerFlattenProgram", 3, kStickerVS, kStickerFS,
                   {{"VSParam", "_35", 128, 0x6CAFA8A9, ShaderStage::VS, 0},
                    {"FSParam", "_55", 16, 0x4A77C471, ShaderStage::FS, 0}},
                   {"tex"});
}

}  // namespace zelrender
