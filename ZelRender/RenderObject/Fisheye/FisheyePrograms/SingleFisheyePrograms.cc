/*
 * Builds the shader set-ups of six one-lens programs: a sphere mesh that carries its lens UVs and
 * a flat grid that works them out per vertex, each in three pixel formats. The preprocessor joins
 * the GLSL from a vertex macro, a media macro that supplies texColor, and a shared fragment macro
 * that limits the polar range. Each Setup() passes the finished texts and a sampler list to Make,
 * which adds the vertex layout and uniform blocks of the kind. The media macro and sampler list in
 * one call must be for the same format, as nothing here compares them.
 */
#include "RenderObject/Fisheye/FisheyePrograms/SingleFisheyePrograms.h"

#include <initializer_list>

#include "Programs/MediaShaderText.h"
#include "Programs/ProgramSetup.h"

namespace zelrender {

namespace {

using Oryol::ShaderStage;
using programs::UniformBlockReg;

// The tiny terms keep the colour matrix and bias live in the RGB variant's block layout.
#define ZR_SF_MEDIA_RGB                                                        \
  "uniform sampler2D samplerImage;\n"                                          \
  "uniform sampler2D samplerImageRight;\n" ZR_FS_BOX_SAMPLING                  \
  "vec4 texColor(vec2 c) {\n"                                                  \
  "  return boxSampling(samplerImage, c, TexFormatParam[9].xy,\n"              \
  "                     TexFormatParam[8].zw) +\n"                             \
  "         vec4(TexFormatParam[4].x * 1.0000000116860974e-07 +\n"             \
  "              TexFormatParam[8].x * 9.9999999392252903e-09, 0.0, 0.0, 0.0);\n" \
  "}\n"

// NV12 keeps luma in one plane and interleaved chroma in a second one of half the width and
// height, hence size * 0.5: for a 1920x1080 picture the chroma read gets 960x540. The bias b is
// taken off the chroma before the matrix, and the constant 1.0 lets the matrix's fourth column add
// an offset. texColor reads the left-hand samplers only.
#define ZR_SF_MEDIA_NV12                                                              \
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

// Here the two chroma planes are separate, so each is read through its x component, again at half
// size. sub0 must be U and sub1 V; binding them the other way round would swap the chroma terms
// that enter the matrix.
#define ZR_SF_MEDIA_YUV                                                               \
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

// The sphere: the vertex's rotation (columns instance0..2) turns the mesh; the lens UV and the
// unturned position go to the fragment stage.
#define ZR_SF_RENDER_VS                                                                  \
  ZR_GLSL_PRELUDE                                                                        \
  "uniform vec4 VSParam[4];\n"                                                           \
  "layout(location = 0) in vec4 position;\n"                                             \
  "layout(location = 2) in vec2 texcoord0;\n"                                            \
  "layout(location = 12) in vec3 instance0;\n"                                           \
  "layout(location = 13) in vec3 instance1;\n"                                           \
  "layout(location = 14) in vec3 instance2;\n"                                           \
  "out vec4 pos;\n"                                                                      \
  "out vec2 texcoord;\n"                                                                 \
  "void main() {\n"                                                                      \
  "  mat3 m = mat3(instance0, instance1, instance2);\n"                                  \
  "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) *\n"             \
  "                vec4(m * position.xyz, position.w);\n"                                \
  "  pos = position;\n"                                                                  \
  "  texcoord = texcoord0;\n"                                                            \
  "}\n"

// The flat grid: each vertex's direction from its grid UV, un-rotated by the sphere rotation
// and the stabilisation, then through the lens polynomial to the fisheye picture.
#define ZR_SF_STITCH_VS                                                                   \
  ZR_GLSL_PRELUDE ZR_GLSL_PI                                                              \
  "uniform vec4 VSParam[21];\n"                                                           \
  "layout(location = 0) in vec4 position;\n"                                              \
  "layout(location = 2) in vec2 texcoord0;\n"                                             \
  "layout(location = 12) in vec3 instance0;\n"                                            \
  "layout(location = 13) in vec3 instance1;\n"                                            \
  "layout(location = 14) in vec3 instance2;\n"                                            \
  "out vec4 v_pos;\n"                                                                     \
  "out vec2 texcoord;\n"                                                                  \
  "float lensPoly(float a) {\n"                                                           \
  "  vec4 k = VSParam[4];\n"                                                              \
  "  return k.x + a * (k.y + a * (k.z + a * (k.w + a * VSParam[5].x)));\n"                \
  "}\n"                                                                                   \
  "void main() {\n"                                                                       \
  "  gl_Position = mat4(VSParam[16], VSParam[17], VSParam[18], VSParam[19]) * position;\n" \
  "  float phi = (1.0 - texcoord0.y) * PI;\n"                                             \
  "  float theta = texcoord0.x * VSParam[7].x + VSParam[7].y;\n"                          \
  "  vec3 p = vec3(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta));\n"           \
  "  mat3 s = VSParam[20].x == 1.0 ? mat3(instance0, instance1, instance2)\n"             \
  "                                : mat3(mat4(VSParam[8], VSParam[9], VSParam[10], VSParam[11]));\n" \
  "  mat3 r = mat3(mat4(VSParam[12], VSParam[13], VSParam[14], VSParam[15]));\n"          \
  "  p = inverse(r * s) * p;\n"                                                           \
  "  v_pos = vec4(p, 1.0);\n"                                                             \
  "  vec3 e = mat3(mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3])) * p;\n"          \
  "  float h = VSParam[5].y * 0.5;\n"                                                     \
  "  float alpha = min(degrees(atan(length(e.xy), e.z)), h);\n"                           \
  "  float psi = atan(e.y, e.x);\n"                                                       \
  "  float rho = lensPoly(alpha) / lensPoly(h) * VSParam[6].w;\n"                         \
  "  texcoord = vec2((rho * cos(psi) + VSParam[6].y) / VSParam[5].w,\n"                   \
  "                  (rho * sin(psi) + VSParam[6].z) / VSParam[6].x);\n"                  \
  "}\n"

// Outside the lens's polar range the fragment is opaque black.
#define ZR_SF_FS(media, in_pos)                                                \
  ZR_GLSL_PRELUDE media                                                        \
  "uniform vec4 FSParam[1];\n"                                                 \
  "in vec4 " in_pos ";\n"                                                      \
  "in vec2 texcoord;\n"                                                        \
  "layout(location = 0) out vec4 fragColor;\n"                                 \
  "void main() {\n"                                                            \
  "  vec3 p = " in_pos ".xyz;\n"                                               \
  "  float a = atan(sqrt(p.x * p.x + p.y * p.y), p.z);\n"                      \
  "  if (a > FSParam[0].y || a < FSParam[0].x) {\n"                            \
  "    fragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"                                \
  "  } else {\n"                                                               \
  "    fragColor = texColor(texcoord);\n"                                      \
  "  }\n"                                                                      \
  "}\n"

// This is a block record, not shader text. The 64 bytes are the four vec4 of ZR_SF_RENDER_VS, the
// columns of its clip matrix.
constexpr UniformBlockReg kRenderVS{"VSParam", "_36", 64, single_fisheye::kSphereVSParamHash,
                                    ShaderStage::VS, 0};
// 21 vec4 of 16 bytes make 336. Entries 0-3 turn a direction into the lens's frame, 4 and 5.x are
// the lens polynomial, 5.y its full angle in degrees, 5.w and 6.x the divisors that give UVs, and
// 6.yzw the circle's centre and radius. 7.xy scale and shift the azimuth, 8-15 hold two rotations
// and 16-19 the clip matrix. 20.x must be exactly 1.0 for the per-vertex rotation to replace the
// one in 8-11.
constexpr UniformBlockReg kStitchVS{"VSParam", "_28", 336, single_fisheye::kPlaneVSParamHash,
                                    ShaderStage::VS, 0};
// x and y are the lower and upper polar limit, measured from +z in radians, since the fragment
// code compares them with a bare atan; the lens angle in VSParam is in degrees. An upper limit of
// 1.5708 keeps the half towards +z, while 90 would cut nothing because the angle never exceeds PI.
// A fragment exactly on a limit is kept.
constexpr UniformBlockReg kFS{"FSParam", "_252", 16, single_fisheye::kFSParamHash,
                              ShaderStage::FS, 1};
// 160 bytes are ten vec4, and index 9 is the last that the media macros read. It shares the
// fragment stage with FSParam, so the two take slots 0 and 1.
constexpr UniformBlockReg kTexFormat{"TexFormatParam", "_41", 160,
                                     single_fisheye::kTexFormatParamHash, ShaderStage::FS, 0};

// The position in the list becomes the texture slot in Make, so reordering names moves the
// textures. For RGB the right picture is slot 1.
#define ZR_SF_SAMPLERS_RGB "samplerImage", "samplerImageRight"
// The left lens takes slots 0 and 1, the right one 2 and 3, with luma before chroma each time.
#define ZR_SF_SAMPLERS_NV12 \
  "samplerImage", "samplerImage_sub0", "samplerImageRight", "samplerImageRight_sub0"
// Three planes per lens: the left takes slots 0 to 2 and the right 3 to 5.
#define ZR_SF_SAMPLERS_YUV                                                       \
  "samplerImage", "samplerImage_sub0", "samplerImage_sub1", "samplerImageRight", \
      "samplerImageRight_sub0", "samplerImageRight_sub1"

// Decides the vertex layout and the VSParam block in Make. It does not pick the shader text, so
// the caller has to pass the vertex macro that fits.
enum class Kind { Render, Stitch };

// `name` is used as it stands, so the caller includes any format suffix. The samplers must be
// listed in slot order.
Oryol::ShaderSetup Make(const char* name, Kind kind, const char* vs, const char* fs,
                        std::initializer_list<const char*> samplers) {
  using namespace Oryol;
  ShaderSetup setup{Locator(name)};
  VertexLayout layout;
  if (kind == Kind::Render) {
    // Packed, the three rotation columns fill bytes 0 to 35, the position starts at 36 and the UV
    // at 52, 60 bytes in all.
    layout.Add(VertexAttr::Instance0, VertexFormat::Float3)
        .Add(VertexAttr::Instance1, VertexFormat::Float3)
        .Add(VertexAttr::Instance2, VertexFormat::Float3)
        .Add(VertexAttr::Position, VertexFormat::Float4)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  } else {
    // Also 60 bytes when packed, but with the position at 0, the UV at 16 and the rotation from 24
    // on, so a buffer made for the sphere would be misread without any difference in stride. The
    // rotation attributes are part of the layout even when VSParam[20].x selects the uniform
    // rotation.
    layout.Add(VertexAttr::Position, VertexFormat::Float4)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2)
        .Add(VertexAttr::Instance0, VertexFormat::Float3)
        .Add(VertexAttr::Instance1, VertexFormat::Float3)
        .Add(VertexAttr::Instance2, VertexFormat::Float3);
  }
  setup.SetInputLayout(layout);
  setup.SetProgramFromSources(ShaderLang::GLSL330, vs, fs);
  // Both operands are objects of the same type, so the reference binds to the record itself and no
  // copy is made here.
  const UniformBlockReg& vsBlock = kind == Kind::Render ? kRenderVS : kStitchVS;
  // The braces build a list of record copies that lives as long as the loop, so `b` stays valid
  // throughout. Block size and layout hash swap places between the record and the call.
  for (const UniformBlockReg& b : {vsBlock, kTexFormat, kFS}) {
    setup.AddUniformBlock(b.name, b.typeName, b.layoutHash, b.byteSize, b.stage, b.slot);
  }
  // Counts up across both lenses without a restart, giving each sampler in the list a slot of its
  // own.
  int slot = 0;
  for (const char* sampler : samplers) {
    setup.AddTexture(sampler, TextureType::Texture2D, ShaderStage::FS, slot++);
  }
  return setup;
}

}  // namespace

// "pos" has to be the name of the vec4 that ZR_SF_RENDER_VS writes, or the stages would not link.
// That value is the mesh position before the per-vertex rotation, so the polar limits stay fixed
// to the lens picture while the sphere turns.
Oryol::ShaderSetup DynamicVertexSingleFisheyeRenderProgram::Setup() {
  return Make("DynamicVertexSingleFisheyeRenderProgram", Kind::Render, ZR_SF_RENDER_VS,
              ZR_SF_FS(ZR_SF_MEDIA_RGB, "pos"), {ZR_SF_SAMPLERS_RGB});
}
// Only the media macro and the sampler list differ from the RGB program; the vertex text and the
// range test are the same.
Oryol::ShaderSetup DynamicVertexSingleFisheyeRenderProgram_NV12::Setup() {
  return Make("DynamicVertexSingleFisheyeRenderProgram_NV12", Kind::Render, ZR_SF_RENDER_VS,
              ZR_SF_FS(ZR_SF_MEDIA_NV12, "pos"), {ZR_SF_SAMPLERS_NV12});
}
Oryol::ShaderSetup DynamicVertexSingleFisheyeRenderProgram_YUV::Setup() {
  return Make("DynamicVertexSingleFisheyeRenderProgram_YUV", Kind::Render, ZR_SF_RENDER_VS,
              ZR_SF_FS(ZR_SF_MEDIA_YUV, "pos"), {ZR_SF_SAMPLERS_YUV});
}
// The flat grid's output is called "v_pos" and holds the direction after the rotations have been
// undone, so the range test works as on the sphere. With VSParam[7].xy at 2 PI and 0 and identity
// rotations, grid UV (0.5, 0.5) gives direction (0, 0, -1), a polar angle of PI. An upper limit
// below PI therefore blackens the grid's centre, while the left and right edges look towards +z.
Oryol::ShaderSetup DynamicVertexSingleFisheyeStitchProgram::Setup() {
  return Make("DynamicVertexSingleFisheyeStitchProgram", Kind::Stitch, ZR_SF_STITCH_VS,
              ZR_SF_FS(ZR_SF_MEDIA_RGB, "v_pos"), {ZR_SF_SAMPLERS_RGB});
}
Oryol::ShaderSetup DynamicVertexSingleFisheyeStitchProgram_NV12::Setup() {
  return Make("DynamicVertexSingleFisheyeStitchProgram_NV12", Kind::Stitch, ZR_SF_STITCH_VS,
              ZR_SF_FS(ZR_SF_MEDIA_NV12, "v_pos"), {ZR_SF_SAMPLERS_NV12});
}
// Six samplers go with the three-plane media text. Past half the lens's angle the vertex stage
// holds the radius at the circle's rim, so what lies beyond repeats the rim unless the limits in
// FSParam cut it off.
Oryol::ShaderSetup DynamicVertexSingleFisheyeStitchProgram_YUV::Setup() {
  return Make("DynamicVertexSingleFisheyeStitchProgram_YUV", Kind::Stitch, ZR_SF_STITCH_VS,
              ZR_SF_FS(ZR_SF_MEDIA_YUV, "v_pos"), {ZR_SF_SAMPLERS_YUV});
}

}  // namespace zelrender
