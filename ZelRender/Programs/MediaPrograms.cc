// The media-texture triples: equirectangular and Mercator plane projections, the normal
// (box-sampled) draw and the plane remap, each for RGB, NV12 and three-plane YUV textures.
#include "Programs/MediaShaderText.h"
#include "Programs/ProgramSetup.h"
#include "Programs/ShaderPrograms.h"

namespace zelrender {

namespace {

using Oryol::ShaderStage;
using programs::kVSParam4;
using programs::kVSParam8;
using programs::MakeSetup;
using programs::UniformBlockReg;

// The red term keeps the colour matrix and bias live in the RGB variant's block layout.
#define ZR_FS_MEDIA_RGB_TEX_COLOR(fetch)                          \
  "vec4 texColor(vec2 c) {\n"                                     \
  "  vec4 color = " fetch ";\n"                                   \
  "  color.r += TexFormatParam[4].x * 1.0000000116860974e-07 +\n" \
  "             TexFormatParam[8].x * 9.9999999392252903e-09;\n"  \
  "  return color;\n"                                             \
  "}\n"

// Supplies texColor for a single RGB texture: boxSampling gets the source size from
// TexFormatParam[9].xy and the box from TexFormatParam[8].zw. ZR_FS_BOX_SAMPLING has to come
// before the texColor text, because GLSL needs a function declared before it is called, and it
// also brings in the TexFormatParam uniform. The single-fetch variant leaves that piece out and so
// declares the uniform itself.
#define ZR_FS_MEDIA_RGB                                                               \
  "uniform sampler2D samplerImage;\n"                                                 \
  "uniform sampler2D samplerImageRight;\n" ZR_FS_BOX_SAMPLING ZR_FS_MEDIA_RGB_TEX_COLOR( \
      "boxSampling(samplerImage, c, TexFormatParam[9].xy,\n"                          \
      "                           TexFormatParam[8].zw)")

// What ZR_FS_MEDIA_RGB computes for a box of at most 2 x 2 texels, without the box loop, which
// llvmpipe pays for on every fragment even when it is skipped. The UV transform is affine, so
// the vertex stage applies it (ZR_VS_MATRIX_AND_TEX_FORMAT_TRANSFORM) and the fragments fetch
// at the interpolated result instead of multiplying a matrix each.
#define ZR_FS_MEDIA_RGB_SINGLE_FETCH                  \
  "uniform sampler2D samplerImage;\n"                 \
  "uniform sampler2D samplerImageRight;\n"            \
  "uniform vec4 TexFormatParam[10];\n"                \
  ZR_FS_MEDIA_RGB_TEX_COLOR("texture(samplerImage, c)")

// Clip position = M * position; uv = (T * (texcoord0, 0, 1)).xy with T from the fragment
// stage's TexFormatParam block (one uniform of the program, whichever stage reads it).
#define ZR_VS_MATRIX_AND_TEX_FORMAT_TRANSFORM                                          \
  ZR_GLSL_PRELUDE                                                                      \
  "uniform vec4 VSParam[4];\n"                                                         \
  "uniform vec4 TexFormatParam[10];\n"                                                 \
  "layout(location = 0) in vec4 position;\n"                                           \
  "layout(location = 2) in vec2 texcoord0;\n"                                          \
  "out vec2 uv;\n"                                                                     \
  "void main() {\n"                                                                    \
  "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n" \
  "  uv = (mat4(TexFormatParam[0], TexFormatParam[1], TexFormatParam[2],\n"            \
  "             TexFormatParam[3]) * vec4(texcoord0.x, texcoord0.y, 0.0, 1.0)).xy;\n"  \
  "}\n"

// Luma and chroma are read at the same normalized coordinate, but the chroma plane gets half the
// size: a 1920 x 1080 picture has 960 x 540 chroma texels. The bias must come off both chroma
// values before the matrix is applied; with b = 0.5, a stored 0.5 becomes 0 and adds no colour.
// The constant 1.0 in w lets the matrix's fourth column add an offset.
#define ZR_FS_MEDIA_NV12                                                              \
  "uniform sampler2D samplerImage;\n"                                                 \
  "uniform sampler2D samplerImage_sub0;\n"                                            \
  "uniform sampler2D samplerImageRight;\n"                                            \
  "uniform sampler2D samplerImageRight_sub0;\n" ZR_FS_BOX_SAMPLING ZR_FS_COLOR_MATRIX \
  "vec4 texColor(vec2 c) {\n"                                                         \
  "  vec2 size = TexFormatParam[9].xy;\n"                                             \
  "  vec2 box = TexFormatParam[8].zw;\n"                                              \
  "  float b = TexFormatParam[8].x;\n"                                                \
  "  float y = boxSampling(samplerImage, c, size, box).x;\n"                          \
  "  vec2 uv2 = boxSampling(samplerImage_sub0, c, size * 0.5, box).xy;\n"             \
  "  return colorMatrix() * vec4(y, uv2.x - b, uv2.y - b, 1.0);\n"                    \
  "}\n"

// Here U and V are the .x channels of two separate half-size planes, sub0 for U and sub1 for V.
// They are put in the same (y, u, v, 1) order as in the NV12 text, so one colour matrix and bias
// serve both layouts. Exchanging the two samplers would exchange the chroma axes.
#define ZR_FS_MEDIA_YUV                                                               \
  "uniform sampler2D samplerImage;\n"                                                 \
  "uniform sampler2D samplerImage_sub0;\n"                                            \
  "uniform sampler2D samplerImage_sub1;\n"                                            \
  "uniform sampler2D samplerImageRight;\n"                                            \
  "uniform sampler2D samplerImageRight_sub0;\n"                                       \
  "uniform sampler2D samplerImageRight_sub1;\n" ZR_FS_BOX_SAMPLING ZR_FS_COLOR_MATRIX \
  "vec4 texColor(vec2 c) {\n"                                                         \
  "  vec2 size = TexFormatParam[9].xy;\n"                                             \
  "  vec2 box = TexFormatParam[8].zw;\n"                                              \
  "  float b = TexFormatParam[8].x;\n"                                                \
  "  float y = boxSampling(samplerImage, c, size, box).x;\n"                          \
  "  float u = boxSampling(samplerImage_sub0, c, size * 0.5, box).x;\n"               \
  "  float v = boxSampling(samplerImage_sub1, c, size * 0.5, box).x;\n"               \
  "  return colorMatrix() * vec4(y, u - b, v - b, 1.0);\n"                            \
  "}\n"

// From a polar angle phi (0 at +y) and a longitude theta (0 on +z, growing towards -x):
// rotate by R = FSParam 0-3 and read the source where the rotated direction points.
#define ZR_FS_SPHERE_LOOKUP                                                          \
  "vec4 sphereLookup(float phi, float theta) {\n"                                    \
  "  vec4 d = vec4(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta), 1.0);\n" \
  "  vec4 r = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * d;\n"           \
  "  float phi2 = atan(length(vec2(r.x, r.z)), r.y);\n"                              \
  "  float theta2 = atan(-r.x, r.z);\n"                                              \
  "  if (theta2 <= 0.0) theta2 += 2.0 * PI;\n"                                       \
  "  return texColor(vec2(theta2 / (2.0 * PI), phi2 / PI));\n"                       \
  "}\n"

// The order of the pieces matters: sphereLookup uses PI, FSParam and the texColor from the media
// text, so all three precede it. The top edge, uv.y = 1, gives phi = 0, which is +y, and with an
// identity rotation reads source row coordinate 0. The centre (0.5, 0.5) gives phi = PI / 2 and
// theta = PI, direction (0, 0, -1), and comes back as (0.5, 0.5).
#define ZR_FS_EQUI(media)                                                 \
  ZR_GLSL_PRELUDE ZR_GLSL_PI media                                        \
      "uniform vec4 FSParam[4];\n"                                        \
      "in vec2 uv;\n"                                                     \
      "layout(location = 0) out vec4 fragColor;\n" ZR_FS_SPHERE_LOOKUP    \
      "void main() {\n"                                                   \
      "  fragColor = sphereLookup((1.0 - uv.y) * PI, uv.x * 2.0 * PI);\n" \
      "}\n"

// FSParam 4.x is the largest Mercator ordinate, reached at the top and bottom edges.
#define ZR_FS_MERCATOR(media)                                          \
  ZR_GLSL_PRELUDE ZR_GLSL_PI media                                     \
      "uniform vec4 FSParam[5];\n"                                     \
      "in vec2 uv;\n"                                                  \
      "layout(location = 0) out vec4 fragColor;\n" ZR_FS_SPHERE_LOOKUP \
      "void main() {\n"                                                \
      "  float y = (uv.y - 0.5) * 2.0 * FSParam[4].x;\n"               \
      "  float theta = uv.x * PI * 2.0;\n"                             \
      "  float phi = PI / 2.0 - atan(sinh(y));\n"                      \
      "  fragColor = sphereLookup(phi, theta);\n"                      \
      "}\n"

// The media text must define texColor(vec2) and is the only part that differs between formats. PI
// is not included here, so a media text used with this macro cannot rely on it.
#define ZR_FS_NORMAL(media)                        \
  ZR_GLSL_PRELUDE media                            \
      "in vec2 uv;\n"                              \
      "layout(location = 0) out vec4 fragColor;\n" \
      "void main() {\n"                            \
      "  fragColor = texColor(uv);\n"              \
      "}\n"

// FSParams 0: map size (.xy) and divisor (.zw); 1.x > 0 switches the map on. The map's rows
// run opposite to uv, and its vertical values count from the opposite edge of the source.
#define ZR_FS_PLANE_REMAP(media)                                                       \
  ZR_GLSL_PRELUDE "uniform sampler2D uvReMapTexture;\n" media                          \
                  "uniform vec4 FSParams[2];\n"                                        \
                  "in vec2 uv;\n"                                                      \
                  "layout(location = 0) out vec4 fragColor;\n" ZR_GLSL_TEX2D_BILINEAR  \
                  "void main() {\n"                                                    \
                  "  vec2 c = uv;\n"                                                   \
                  "  if (FSParams[1].x > 0.0) {\n"                                     \
                  "    vec2 size = FSParams[0].xy;\n"                                  \
                  "    vec2 mapPos = uv * (size - 1.0) / size + 0.5 / size;\n"         \
                  "    mapPos.y = 1.0 - mapPos.y;\n"                                   \
                  "    vec2 value = tex2DBiLinear(uvReMapTexture, mapPos, size).xy;\n" \
                  "    c = value / vec2(FSParams[0].z, FSParams[0].w);\n"              \
                  "    c.y = 1.0 - c.y;\n"                                             \
                  "  }\n"                                                              \
                  "  fragColor = texColor(c);\n"                                       \
                  "}\n"

// 160 bytes are the ten vec4 of TexFormatParam at 16 bytes each. A change to the array length in
// the shader text has to be matched here.
constexpr UniformBlockReg kTexFormat41{"TexFormatParam", "_41",           160,
                                       0x9AD44A8D,       ShaderStage::FS, 0};

// These lists expand inside the braces of a MakeSetup call, so they carry no braces of their own.
// The names must be spelled as the sampler uniforms in the media text, and they keep its
// declaration order.
#define ZR_SAMPLERS_RGB "samplerImage", "samplerImageRight"
// Each luma texture is followed by its interleaved chroma texture, first for the plain set and
// then for the Right set.
#define ZR_SAMPLERS_NV12 \
  "samplerImage", "samplerImage_sub0", "samplerImageRight", "samplerImageRight_sub0"
// Three planes per set, in the order Y, U, V, as texColor reads them.
#define ZR_SAMPLERS_YUV                                                          \
  "samplerImage", "samplerImage_sub0", "samplerImage_sub1", "samplerImageRight", \
      "samplerImageRight_sub0", "samplerImageRight_sub1"

// 64 bytes hold the four vec4 of the rotation. The final 1 sets it apart from TexFormatParam,
// which has 0 in the same stage.
constexpr UniformBlockReg kEquiFS{"FSParam", "_263", 64, 0x9D16E7C6, ShaderStage::FS, 1};
// One vec4 longer than the equirectangular block, 5 x 16 = 80 bytes, because the Mercator shader
// also reads its largest ordinate from FSParam[4].x.
constexpr UniformBlockReg kMercatorFS{"FSParam", "_241", 80, 0xDE8CE8A4, ShaderStage::FS, 1};
// Differs from kTexFormat41 only in the second string; the uniform name, size and remaining values
// must stay in step with it, since both describe the block used by the same media texts.
constexpr UniformBlockReg kPlaneRemapTex{"TexFormatParam", "_161",          160,
                                         0x9AD44A8D,       ShaderStage::FS, 0};
// Two vec4, 32 bytes: map size with divisor, then the switch. The uniform is spelled FSParams
// here, with a final s, unlike the FSParam of the projection shaders.
constexpr UniformBlockReg kPlaneRemapFS{"FSParams", "_346", 32, 0xC0D604DF, ShaderStage::FS, 1};

}  // namespace

// kVSParam8 goes with the vertex text that also applies a texture transform; programs with a
// matrix-only vertex text register kVSParam4 instead. Text and block have to be changed together.
Oryol::ShaderSetup EquiPlaneProgram::Setup() {
  return MakeSetup("EquiPlaneProgram", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_EQUI(ZR_FS_MEDIA_RGB), {kVSParam8, kTexFormat41, kEquiFS},
                   {ZR_SAMPLERS_RGB});
}
// Only the media text and the sampler list differ from the RGB program, as the projection works on
// coordinates before any colour is read. For example, a rotated direction (1, 0, 0) gives theta2 =
// -PI / 2, which wraps to 3 PI / 2, so every plane is read at (0.75, 0.5).
Oryol::ShaderSetup EquiPlaneProgram_NV12::Setup() {
  return MakeSetup("EquiPlaneProgram_NV12", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_EQUI(ZR_FS_MEDIA_NV12), {kVSParam8, kTexFormat41, kEquiFS},
                   {ZR_SAMPLERS_NV12});
}
// A theta2 of exactly 0 also wraps, to 2 PI, so the horizontal source coordinate lies above 0 and
// reaches 1 on the seam. All three planes share that coordinate, so they meet the seam at the same
// place.
Oryol::ShaderSetup EquiPlaneProgram_YUV::Setup() {
  return MakeSetup("EquiPlaneProgram_YUV", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_EQUI(ZR_FS_MEDIA_YUV), {kVSParam8, kTexFormat41, kEquiFS},
                   {ZR_SAMPLERS_YUV});
}

// The middle row, uv.y = 0.5, gives y = 0 and phi = PI / 2, the equator. With FSParam[4].x = PI
// the top edge gives y = PI, atan(sinh(PI)) is about 1.484, and phi is about 0.086, or 5 degrees
// from the pole. A finite ordinate therefore never shows the poles themselves.
Oryol::ShaderSetup MercatorPlaneProgram::Setup() {
  return MakeSetup("MercatorPlaneProgram", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_MERCATOR(ZR_FS_MEDIA_RGB), {kVSParam8, kTexFormat41, kMercatorFS},
                   {ZR_SAMPLERS_RGB});
}
// The block must be kMercatorFS and not kEquiFS, whose 64 bytes would end before the ordinate in
// FSParam[4].
Oryol::ShaderSetup MercatorPlaneProgram_NV12::Setup() {
  return MakeSetup("MercatorPlaneProgram_NV12", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_MERCATOR(ZR_FS_MEDIA_NV12), {kVSParam8, kTexFormat41, kMercatorFS},
                   {ZR_SAMPLERS_NV12});
}
Oryol::ShaderSetup MercatorPlaneProgram_YUV::Setup() {
  return MakeSetup("MercatorPlaneProgram_YUV", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_MERCATOR(ZR_FS_MEDIA_YUV), {kVSParam8, kTexFormat41, kMercatorFS},
                   {ZR_SAMPLERS_YUV});
}

// There is no projection, so the matrix-only vertex text passes uv on and the fragment stage needs
// no FSParam block, just TexFormatParam.
Oryol::ShaderSetup NormalProgram::Setup() {
  return MakeSetup("NormalProgram", 4, ZR_VS_MATRIX_ONLY("uv"), ZR_FS_NORMAL(ZR_FS_MEDIA_RGB),
                   {kVSParam4, kTexFormat41}, {ZR_SAMPLERS_RGB});
}
// Registers the same blocks and samplers as NormalProgram, so both take the same parameters. The
// two shader texts must stay paired: this texColor applies no transform itself and expects uv
// already transformed. With a scale of 0.5 and an offset of 0.25 in T, a texcoord0.x of 1 arrives
// as 0.75. TexFormatParam is registered once, under FS, although the vertex text reads it too.
Oryol::ShaderSetup NormalProgramSingleFetch::Setup() {
  return MakeSetup("NormalProgramSingleFetch", 4, ZR_VS_MATRIX_AND_TEX_FORMAT_TRANSFORM,
                   ZR_FS_NORMAL(ZR_FS_MEDIA_RGB_SINGLE_FETCH), {kVSParam4, kTexFormat41},
                   {ZR_SAMPLERS_RGB});
}
Oryol::ShaderSetup NormalProgram_NV12::Setup() {
  return MakeSetup("NormalProgram_NV12", 4, ZR_VS_MATRIX_ONLY("uv"), ZR_FS_NORMAL(ZR_FS_MEDIA_NV12),
                   {kVSParam4, kTexFormat41}, {ZR_SAMPLERS_NV12});
}
Oryol::ShaderSetup NormalProgram_YUV::Setup() {
  return MakeSetup("NormalProgram_YUV", 4, ZR_VS_MATRIX_ONLY("uv"), ZR_FS_NORMAL(ZR_FS_MEDIA_YUV),
                   {kVSParam4, kTexFormat41}, {ZR_SAMPLERS_YUV});
}

Oryol::ShaderSetup PlaneRemap::Setup() {
  return MakeSetup("PlaneRemap", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_PLANE_REMAP(ZR_FS_MEDIA_RGB), {kVSParam8, kPlaneRemapTex, kPlaneRemapFS},
                   {"uvReMapTexture", ZR_SAMPLERS_RGB});
}
// The map sampler comes first in the list, as in the shader text, ahead of the media samplers.
Oryol::ShaderSetup PlaneRemap_NV12::Setup() {
  return MakeSetup("PlaneRemap_NV12", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_PLANE_REMAP(ZR_FS_MEDIA_NV12), {kVSParam8, kPlaneRemapTex, kPlaneRemapFS},
                   {"uvReMapTexture", ZR_SAMPLERS_NV12});
}
// The map is looked up once per fragment and the resulting coordinate serves all three planes, so
// luma and chroma are displaced alike.
Oryol::ShaderSetup PlaneRemap_YUV::Setup() {
  return MakeSetup("PlaneRemap_YUV", 4, ZR_VS_MATRIX_AND_TEXTURE_TRANSFORM,
                   ZR_FS_PLANE_REMAP(ZR_FS_MEDIA_YUV), {kVSParam8, kPlaneRemapTex, kPlaneRemapFS},
                   {"uvReMapTexture", ZR_SAMPLERS_YUV});
}

}  // namespace zelrender
