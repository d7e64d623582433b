// The colour converters' programs: RGB to the luma and chroma planes of NV12, and NV12 or
// three-plane YUV to RGB.
#include "Programs/ProgramSetup.h"
#include "Programs/ShaderPrograms.h"

namespace zelrender {

namespace {

using Oryol::ShaderStage;
using programs::kVSParam4;
using programs::MakeSetup;
using programs::UniformBlockReg;

// VSParam 4.x: source width; entry 5: one horizontal offset in source texels per channel.
const char* const kYPlaneVS = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[6];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 coord0;\n"
    "out vec2 coord1;\n"
    "out vec2 coord2;\n"
    "out vec2 coord3;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
    "  float w = VSParam[4].x;\n"
    "  coord0 = vec2(texcoord0.x + VSParam[5].x / w, texcoord0.y);\n"
    "  coord1 = vec2(texcoord0.x + VSParam[5].y / w, texcoord0.y);\n"
    "  coord2 = vec2(texcoord0.x + VSParam[5].z / w, texcoord0.y);\n"
    "  coord3 = vec2(texcoord0.x + VSParam[5].w / w, texcoord0.y);\n"
    "}\n";

// FSParam 0 = (kr, kg, kb, o): four consecutive luma values in one output texel.
const char* const kYPlaneFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParam[1];\n"
    "uniform sampler2D tex;\n"
    "in vec2 coord0;\n"
    "in vec2 coord1;\n"
    "in vec2 coord2;\n"
    "in vec2 coord3;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "float luma(vec4 c) {\n"
    "  return FSParam[0].x * c.r + FSParam[0].y * c.g + FSParam[0].z * c.b + FSParam[0].w;\n"
    "}\n"
    "void main() {\n"
    "  fragColor = vec4(luma(texture(tex, coord0)), luma(texture(tex, coord1)),\n"
    "                   luma(texture(tex, coord2)), luma(texture(tex, coord3)));\n"
    "}\n";

// VSParam 4 = (W, H, dx0, dy0), 5 = (dx2, dy2, -, -), offsets in source texels.
const char* const kUVPlaneVS = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[6];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 coord0;\n"
    "out vec2 coord2;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
    "  vec2 size = VSParam[4].xy;\n"
    "  coord0 = texcoord0 + VSParam[4].zw / size;\n"
    "  coord2 = texcoord0 + VSParam[5].xy / size;\n"
    "}\n";

// FSParam 0: the U row, 1: the V row, 2.x: exactly 1.0 exchanges the two U values. Output
// (U0, V0, U2, V2), an NV12 chroma row's byte order.
const char* const kUVPlaneFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParam[3];\n"
    "uniform sampler2D tex;\n"
    "in vec2 coord0;\n"
    "in vec2 coord2;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "float row(vec4 k, vec4 c) { return k.x * c.r + k.y * c.g + k.z * c.b + k.w; }\n"
    "void main() {\n"
    "  vec4 c0 = texture(tex, coord0);\n"
    "  vec4 c2 = texture(tex, coord2);\n"
    "  vec4 o;\n"
    "  o.x = row(FSParam[0], c0);\n"
    "  o.z = row(FSParam[0], c2);\n"
    "  if (FSParam[2].x == 1.0) {\n"
    "    float t = o.x;\n"
    "    o.x = o.z;\n"
    "    o.z = t;\n"
    "  }\n"
    "  o.y = row(FSParam[1], c0);\n"
    "  o.w = row(FSParam[1], c2);\n"
    "  fragColor = o;\n"
    "}\n";

// FSParam 0-3: colour matrix C, 4.x: chroma bias. Not clamped.
const char* const kNV12ToRGBFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParam[5];\n"
    "uniform sampler2D yTexture;\n"
    "uniform sampler2D uvTexture;\n"
    "in vec2 texcoord;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  float b = FSParam[4].x;\n"
    "  vec4 yuv = vec4(texture(yTexture, texcoord).x,\n"
    "                  texture(uvTexture, texcoord).xy - vec2(b, b), 1.0);\n"
    "  fragColor = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;\n"
    "}\n";

// As NV12 with three planes; RGB clamped to [0, 1], alpha 1.
const char* const kYUV420PToRGBFS = ZR_GLSL_PRELUDE
    "uniform vec4 FSParam[5];\n"
    "uniform sampler2D yTexture;\n"
    "uniform sampler2D uTexture;\n"
    "uniform sampler2D vTexture;\n"
    "in vec2 texcoord;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  float b = FSParam[4].x;\n"
    "  vec4 yuv = vec4(texture(yTexture, texcoord).x, texture(uTexture, texcoord).x - b,\n"
    "                  texture(vTexture, texcoord).x - b, 1.0);\n"
    "  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;\n"
    "  fragColor = vec4(clamp(rgb.rgb, 0.0, 1.0), 1.0);\n"
    "}\n";

constexpr UniformBlockReg kConverterFS{"FSParam", "_47", 80, 0xDE8CE8A4, ShaderStage::FS, 0};

}  // namespace

Oryol::ShaderSetup RGBToYUV_YPlnaeProgram::Setup() {
  return MakeSetup("RGBToYUV_YPlnaeProgram", 4, kYPlaneVS, kYPlaneFS,
                   {{"VSParam", "_19", 96, 0x7DD53903, ShaderStage::VS, 0},
                    {"FSParam", "_74", 16, 0x1C2D63F7, ShaderStage::FS, 0}},
                   {"tex"});
}

Oryol::ShaderSetup RGBToYUV_UVPlnaeProgram::Setup() {
  return MakeSetup("RGBToYUV_UVPlnaeProgram", 4, kUVPlaneVS, kUVPlaneFS,
                   {{"VSParam", "_20", 96, 0x2F2F53D9, ShaderStage::VS, 0},
                    {"FSParam", "_50", 48, 0x5093A8E5, ShaderStage::FS, 0}},
                   {"tex"});
}

Oryol::ShaderSetup NV12ToRGBProgram::Setup() {
  return MakeSetup("NV12ToRGBProgram", 4, ZR_VS_MATRIX_ONLY("texcoord"), kNV12ToRGBFS,
                   {kVSParam4, kConverterFS}, {"yTexture", "uvTexture"});
}

Oryol::ShaderSetup YUV420PToRGBProgram::Setup() {
  return MakeSetup("YUV420PToRGBProgram", 4, ZR_VS_MATRIX_ONLY("texcoord"), kYUV420PToRGBFS,
                   {kVSParam4, kConverterFS}, {"yTexture", "uTexture", "vTexture"});
}

}  // namespace zelrender
