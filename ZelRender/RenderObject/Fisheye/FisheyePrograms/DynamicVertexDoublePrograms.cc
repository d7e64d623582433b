/*
 * Builds the shader set-ups of twelve two-lens programs: a sphere or a flat grid, one texture or
 * two, in three pixel formats. Each Setup() at the end hands a base name, a Kind and a PixelFormat
 * to Make, which picks the vertex layout, joins the GLSL pieces and registers uniform blocks and
 * samplers. The vertex texts yield both lens UVs and a position for the seam; the fragment texts
 * turn that position into the weight of the left lens and mix the two reads. Array lengths in the
 * GLSL must agree with the registered block sizes, and attribute types with the layouts.
 */
#include "RenderObject/Fisheye/FisheyePrograms/DynamicVertexDoublePrograms.h"

#include <string>

#include "Programs/ProgramSetup.h"
#include "RenderObject/Fisheye/FisheyePrograms/DualFisheyeShaderChunks.h"

namespace zelrender {

namespace {

using dual_fisheye::PixelFormat;
using Oryol::ShaderStage;
using programs::UniformBlockReg;

// The sphere: the vertex's rotation (columns instance0..2) turns the mesh; both lens UVs and
// the unturned position in the blend frame go to the fragment stage.
#if defined(ZELRENDER_PLAYER_BUILD)
#define ZR_DV_RENDER_VS_BLOCK "uniform vec4 VSParam[4];\n"
// In this build the mesh's own space serves as the blend frame, so no second matrix is read and
// the block stays at four vec4, the 64 bytes that kSphereVSParamSize gives under the same switch.
#define ZR_DV_RENDER_BLEND_POSITION "  v_position = position;\n"
#else
// Eight vec4 make 128 bytes, the kSphereVSParamSize of this build, so the length and that constant
// have to change together. The first four are the columns of the clip matrix, the last four those
// of the blend frame.
#define ZR_DV_RENDER_VS_BLOCK "uniform vec4 VSParam[8];\n"
// The result is not normalised. RenderFS can take it so, because it gets its angles from ratios
// through atan and normalises P itself before using the height.
#define ZR_DV_RENDER_BLEND_POSITION \
  "  v_position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * position;\n"
#endif

// The rotation touches xyz only and w passes through, so with w = 1 the translation of the clip
// matrix still applies. v_position is taken before the rotation because the lens UVs belong to the
// vertex: with the turned position the seam would slide across the pictures whenever the rotation
// changes.
const char* const kRenderVS =
    ZR_DV_RENDER_VS_BLOCK
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "layout(location = 3) in vec2 texcoord1;\n"
    "layout(location = 12) in vec3 instance0;\n"
    "layout(location = 13) in vec3 instance1;\n"
    "layout(location = 14) in vec3 instance2;\n"
    "out vec2 vTextureCoord;\n"
    "out vec2 v_TextureCoord2;\n"
    "out vec4 v_position;\n"
    "void main() {\n"
    "  mat3 m = mat3(instance0, instance1, instance2);\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) *\n"
    "                vec4(m * position.xyz, position.w);\n"
    "  vTextureCoord = texcoord0;\n"
    "  v_TextureCoord2 = texcoord1;\n"
    ZR_DV_RENDER_BLEND_POSITION
    "}\n";

// The seam: the left lens wins towards -z of the blend frame. Above the horizon the band is
// measured from -z, below it either narrows towards the nadir or follows the azimuth.
// `blend` is the FSParam component holding the angle, `right` the right lens's fetch.
std::string RenderFS(const char* blend, const char* right, bool crop) {
  // Angles are degrees away from -z. With B = 10, edge returns 1 up to 85 degrees, passes 0.5 to
  // alphaNormalized at 90 and 0 at 95; beyond that the ratio goes negative, as edge itself sets no
  // lower bound. Narrowing turns B = 20 into 18.75 at ny = 0.5 and into 5 at the nadir, while B =
  // 3 stays 3.
  std::string fs = std::string(dual_fisheye::kConstants) + "uniform vec4 FSParam[1];\n" +
                   dual_fisheye::kFetchMarker + dual_fisheye::kAlphaNormalizedClamped +
                   "in vec2 vTextureCoord;\n"
                   "in vec2 v_TextureCoord2;\n"
                   "in vec4 v_position;\n"
                   "layout(location = 0) out vec4 fragColor;\n"
                   "float toDegrees(float a) { return a * (180.0 / PI); }\n"
                   "float edge(float b, float a) {\n"
                   "  float d = (b / 2.0 + 90.0) - a;\n"
                   "  if (d < b) return alphaNormalized(d / b);\n"
                   "  return 1.0;\n"
                   "}\n"
                   "void main() {\n"
                   "  float B = FSParam[0]." +
                   blend +
                   ";\n"
                   "  vec3 P = v_position.xyz;\n"
                   "  float phi = toDegrees(atan(sqrt(P.x * P.x + P.y * P.y), -P.z));\n"
                   "  float alpha;\n"
                   "  if (P.y > 0.0) {\n"
                   "    alpha = edge(B, phi);\n"
                   "  } else if (FSParam[0].x > 0.0) {\n"
                   "    float ny = -normalize(P).y;\n"
                   // min(max()) rather than clamp: a blend angle under 5 degrees stays as set.
                   "    float narrowed = min(max((1.0 - ny * ny * ny * ny) * B, 5.0), B);\n"
                   "    alpha = edge(narrowed, phi);\n"
                   "  } else {\n"
                   "    alpha = edge(B, abs(toDegrees(atan(P.x, -P.z))));\n"
                   "  }\n"
                   // A lens of weight 0 is not read: one read outside the band.
                   "  vec4 color1 = vec4(0.0);\n"
                   "  vec4 color2 = vec4(0.0);\n"
                   "  if (alpha > 0.0) color1 = texColor(vTextureCoord);\n"
                   "  if (alpha < 1.0) color2 = " +
                   right + "(v_TextureCoord2);\n";
  // The crop switch is FSParam[0].y, the same component in which the two-texture sphere holds its
  // blend angle. Passing crop = true for that kind would make any positive angle act as the
  // switch.
  if (crop) {
    // This has to stand between the reads and the mix, so that a lens whose v lies outside 0..1
    // adds black by its weight. At alpha = 0.3 with the left lens out of range, 0.7 of the right
    // lens's colour remains. Only v is tested, not u.
    fs +=
        "  if (FSParam[0].y > 0.0) {\n"
        "    if (vTextureCoord.y < 0.0 || vTextureCoord.y > 1.0) {\n"
        "      color1 = vec4(0.0, 0.0, 0.0, 1.0);\n"
        "    }\n"
        "    if (v_TextureCoord2.y < 0.0 || v_TextureCoord2.y > 1.0) {\n"
        "      color2 = vec4(0.0, 0.0, 0.0, 1.0);\n"
        "    }\n"
        "  }\n";
  }
  // mix returns its second argument at alpha = 1, so the left lens must be that argument. Alpha is
  // overwritten last, which keeps the pictures' own alpha out of the target.
  fs +=
      "  fragColor = mix(color2, color1, alpha);\n"
      "  fragColor.w = 1.0;\n"
      "}\n";
  return fs;
}

// The flat grid: each vertex's direction from its grid UV, un-turned by the sphere rotation
// and the stabilisation, then through both lens curves to the fisheye pictures.
const char* const kStitchVS =
    "uniform vec4 VSParam[28];\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "layout(location = 12) in vec3 instance0;\n"
    "layout(location = 13) in vec3 instance1;\n"
    "layout(location = 14) in vec3 instance2;\n"
    "out vec4 v_pos;\n"
    "out float v_alpha;\n"
    "out vec2 v_texcoord1;\n"
    "out vec2 v_texcoord2;\n"
    "float toDegrees(float a) { return a * (180.0 / PI); }\n"
    "float lensPoly(float a) {\n"
    "  vec4 k = VSParam[16];\n"
    "  return k.x + a * (k.y + a * (k.z + a * (k.w + a * VSParam[17].x)));\n"
    "}\n"
    // c: centre x, centre y, radius of the lens circle in the whole picture.
    "vec2 lensUV(vec3 q, vec3 c) {\n"
    "  float h = VSParam[17].y / 2.0;\n"
    "  float psi = min(toDegrees(atan(length(q.xy), q.z)), h);\n"
    "  float beta = atan(q.y, q.x);\n"
    "  float r = lensPoly(psi) / lensPoly(h) * c.z;\n"
    "  return vec2((r * cos(beta) + c.x) / VSParam[17].w, (r * sin(beta) + c.y) / VSParam[18].x);\n"
    "}\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[20], VSParam[21], VSParam[22], VSParam[23]) *\n"
    "                vec4(position, 1.0);\n"
    "  float phi = PI * (1.0 - texcoord0.y);\n"
    "  float theta = TWO_PI * texcoord0.x;\n"
    "  vec3 p = vec3(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta));\n"
    "  mat3 S = mat3(instance0, instance1, instance2);\n"
    "  mat3 A = mat3(mat4(VSParam[8], VSParam[9], VSParam[10], VSParam[11]));\n"
    "  mat3 W = mat3(mat4(VSParam[12], VSParam[13], VSParam[14], VSParam[15]));\n"
    "  p = normalize(inverse(A * S) * W * p);\n"
    "  v_pos = mat4(VSParam[24], VSParam[25], VSParam[26], VSParam[27]) * vec4(p, 1.0);\n"
    "  float b = VSParam[17].z;\n"
    "  v_alpha = clamp(((90.0 - toDegrees(atan(length(p.xy), -p.z))) + b / 2.0) / b, 0.0, 1.0);\n"
    "  v_texcoord1 = lensUV(mat3(mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3])) * p,\n"
    "                       VSParam[18].yzw);\n"
    "  v_texcoord2 = lensUV(mat3(mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7])) * p,\n"
    "                       VSParam[19].xyz);\n"
    "}\n";

// The seam weight of the left lens: exactly 1 or 0 where every vertex of the triangle sees one
// lens, else the curve of the fragment's own angle (narrowed below the horizon when `narrow`).
// Each lens is read only where its weight is not 0, so a fragment outside the band makes one
// read.
#define ZR_DV_STITCH_WEIGHT(narrow)                                                  \
  "float seamWeight() {\n"                                                           \
  "  if (v_alpha == 1.0 || v_alpha == 0.0) return v_alpha;\n"                        \
  "  float phi = atan(length(v_pos.yx), -v_pos.z);\n"                                \
  "  float B = FSParam[0].z;\n"                                                      \
  "  if (" narrow " && v_pos.y < 0.0) {\n"                                          \
  "    float ny = -v_pos.y;\n"                                                       \
  "    B = min(max((1.0 - ny * ny * ny * ny) * FSParam[0].z, 5.0), FSParam[0].z);\n" \
  "  }\n"                                                                            \
  "  return alphaNormalized(clamp(((90.0 - toDegrees(phi)) + B / 2.0) / B, 0.0, 1.0));\n" \
  "}\n"

// Has to be expanded before ZR_DV_STITCH_WEIGHT, because seamWeight calls toDegrees and reads
// v_alpha and v_pos, and GLSL wants them declared first. With B = 10, a fragment 88 degrees from
// -z gets (90 - 88 + 5) / 10 = 0.7 before alphaNormalized shapes it.
#define ZR_DV_STITCH_INPUTS              \
  "in vec4 v_pos;\n"                     \
  "in float v_alpha;\n"                  \
  "in vec2 v_texcoord1;\n"               \
  "in vec2 v_texcoord2;\n"               \
  "layout(location = 0) out vec4 fragColor;\n" \
  "float toDegrees(float a) { return a * (180.0 / PI); }\n"

// One texture: both lenses side by side, the left one mirrored when FSParam.x is set; the
// result is opaque.
const char* const kStitchFSMain =
    ZR_DV_STITCH_INPUTS ZR_DV_STITCH_WEIGHT("FSParam[0].y > 0.0")
    "vec2 leftCoord() {\n"
    "  vec2 t = v_texcoord1;\n"
    "  if (FSParam[0].x > 0.0) t.x = 0.5 - t.x;\n"
    "  return t;\n"
    "}\n"
    // Both lenses share the texture: the first read takes the lens of weight, the second is
    // made only inside the band.
    "void main() {\n"
    "  float a = seamWeight();\n"
    "  vec4 color = texColor(a > 0.0 ? leftCoord() : v_texcoord2);\n"
    "  if (a > 0.0 && a < 1.0) color = mix(texColor(v_texcoord2), color, a);\n"
    "  fragColor = vec4(color.xyz, 1.0);\n"
    "}\n";

// One texture per lens: the left lens fills the left texture, the right lens the right one;
// only the blend band forces an opaque alpha.
const char* const kStitch2TexturesFSMain =
    ZR_DV_STITCH_INPUTS ZR_DV_STITCH_WEIGHT("true")
    "vec2 leftCoord() {\n"
    "  vec2 t = v_texcoord1;\n"
    "  if (FSParam[0].x > 0.0) t.x = 0.5 - t.x;\n"
    "  return vec2(t.x * 2.0, t.y);\n"
    "}\n"
    "vec2 rightCoord() { return vec2((v_texcoord2.x - 0.5) * 2.0, v_texcoord2.y); }\n"
    "void main() {\n"
    "  float a = seamWeight();\n"
    "  vec4 left = vec4(0.0);\n"
    "  vec4 right = vec4(0.0);\n"
    "  if (a > 0.0) left = texColor(leftCoord());\n"
    "  if (a < 1.0) right = texColorRight(rightCoord());\n"
    "  fragColor = mix(right, left, a);\n"
    "  if (v_alpha != 1.0 && v_alpha != 0.0) fragColor.w = 1.0;\n"
    "}\n";

#undef ZR_DV_STITCH_INPUTS
#undef ZR_DV_STITCH_WEIGHT

// Joins the pieces in order of dependency: constants first, then the FSParam block, the fetch
// marker and the weight curve, and last the main text that uses them. The main text brings its own
// inputs and output, whereas RenderFS writes them itself.
std::string StitchFS(const char* main) {
  return std::string(dual_fisheye::kConstants) + "uniform vec4 FSParam[1];\n" +
         dual_fisheye::kFetchMarker + dual_fisheye::kAlphaNormalized + main;
}

// The two Render kinds share the vertex layout and vertex text and differ in the fragment text and
// the hash of the FSParam block. The two Stitch kinds share everything but the fragment main.
enum class Kind { Render, Render2Textures, Stitch, Stitch2Textures };

// These records give the size before the hash, while AddUniformBlock takes the hash before the
// size; both are integers, so a mix-up would still compile. VS slot 0 and FS slot 0 are both in
// use at once, but the two fragment blocks need different slots.
constexpr UniformBlockReg kRenderVSBlock{"VSParam", "_36", double_fisheye::kSphereVSParamSize,
                                         double_fisheye::kSphereVSParamHash, ShaderStage::VS, 0};
constexpr UniformBlockReg kRenderFSBlock{"FSParam", "_419", 16, double_fisheye::kFSParamHash,
                                         ShaderStage::FS, 1};
// Differs from kRenderFSBlock in the layout hash alone, so Make has to choose between the two even
// though name, size and slot agree.
constexpr UniformBlockReg kRender2FSBlock{"FSParam", "_419", 16,
                                          double_fisheye::kFSParam2TexturesHash, ShaderStage::FS,
                                          1};
constexpr UniformBlockReg kRenderTexBlock{"TexFormatParam", "_59", 160,
                                          double_fisheye::kTexFormatParamHash, ShaderStage::FS, 0};
// 28 vec4 of 16 bytes make the 448 registered here. kStitchVS reads them as the left and right
// lens rotations (0-3, 4-7), two further rotations (8-15), the lens curve, angles, picture size
// and both lens circles (16-19), the clip matrix (20-23) and the blend frame (24-27).
constexpr UniformBlockReg kStitchVSBlock{"VSParam", "_69", double_fisheye::kPlaneVSParamSize,
                                         double_fisheye::kPlaneVSParamHash, ShaderStage::VS, 0};
// The plane kinds read the vec4 differently from the sphere, although the hash is that of the
// one-texture sphere: x mirrors the left lens, y allows narrowing in the one-texture kind only,
// and z is the blend angle. On the sphere x allows narrowing.
constexpr UniformBlockReg kStitchFSBlock{"FSParam", "_275", 16, double_fisheye::kFSParamHash,
                                         ShaderStage::FS, 1};
constexpr UniformBlockReg kStitchTexBlock{"TexFormatParam", "_45", 160,
                                          double_fisheye::kTexFormatParamHash, ShaderStage::FS, 0};

// `base` must come without a format suffix, as VariantSuffix adds it. The kind settles the layout,
// shader texts and blocks; the format affects only the name, the fetch code and the samplers.
Oryol::ShaderSetup Make(const char* base, Kind kind, PixelFormat format) {
  using namespace Oryol;
  const std::string name = std::string(base) + dual_fisheye::VariantSuffix(format);
  ShaderSetup setup{Locator(name.c_str())};
  VertexLayout layout;
  std::string vs = dual_fisheye::kPrelude;
  std::string fs = dual_fisheye::kPrelude;
  const bool render = kind == Kind::Render || kind == Kind::Render2Textures;
  if (render) {
    // The rotation columns come first here and last in the plane layout, so the two kinds can't
    // share vertex data. Packed, the position starts at byte 36 and a vertex takes 68 bytes.
    layout.Add(VertexAttr::Instance0, VertexFormat::Float3)
        .Add(VertexAttr::Instance1, VertexFormat::Float3)
        .Add(VertexAttr::Instance2, VertexFormat::Float3)
        .Add(VertexAttr::Position, VertexFormat::Float4)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2)
        .Add(VertexAttr::TexCoord1, VertexFormat::Float2);
    vs += kRenderVS;
    // The first argument names the FSParam component that holds the blend angle: z with one
    // texture, y with two.
    fs += kind == Kind::Render ? RenderFS("z", "texColor", true)
                               : RenderFS("y", "texColorRight", false);
  } else {
    // The position has three components here, matching the vec3 in kStitchVS, which supplies w = 1
    // itself. Packed, a vertex takes 56 bytes.
    layout.Add(VertexAttr::Position, VertexFormat::Float3)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2)
        .Add(VertexAttr::Instance0, VertexFormat::Float3)
        .Add(VertexAttr::Instance1, VertexFormat::Float3)
        .Add(VertexAttr::Instance2, VertexFormat::Float3);
    // Unlike kRenderVS, this text uses PI and TWO_PI, so the constants go in front. With identity
    // rotations, grid UV (0.5, 0.5) gives phi = PI / 2 and theta = PI, hence direction (0, 0, -1)
    // and v_alpha = 1: the grid's centre shows the left lens. Angles past half the lens's field
    // are held there, so the UV stays on the rim of the lens circle.
    vs += std::string(dual_fisheye::kConstants) + kStitchVS;
    // Both mains start from UVs for the side-by-side picture. The two-texture one stretches each
    // half to a full texture: left 0.25 and right 0.75 both become 0.5. Mirroring comes before the
    // stretch, so 0.1 turns into 0.4 and then 0.8.
    fs += StitchFS(kind == Kind::Stitch ? kStitchFSMain : kStitch2TexturesFSMain);
  }
  setup.SetInputLayout(layout);
  // The string made by AssembleVariant is a temporary that lives until the end of this statement,
  // so its pointer holds for the whole call.
  setup.SetProgramFromSources(ShaderLang::GLSL330, vs.c_str(),
                              dual_fisheye::AssembleVariant(fs, format).c_str());
  // Each case has to fill all three entries, since the loop below reads them without a check. The
  // default serves both Stitch kinds.
  const UniformBlockReg* blocks[3];
  switch (kind) {
    case Kind::Render:
      blocks[0] = &kRenderVSBlock, blocks[1] = &kRenderTexBlock, blocks[2] = &kRenderFSBlock;
      break;
    case Kind::Render2Textures:
      blocks[0] = &kRenderVSBlock, blocks[1] = &kRenderTexBlock, blocks[2] = &kRender2FSBlock;
      break;
    default:
      blocks[0] = &kStitchVSBlock, blocks[1] = &kStitchTexBlock, blocks[2] = &kStitchFSBlock;
      break;
  }
  for (const UniformBlockReg* b : blocks) {
    setup.AddUniformBlock(b->name, b->typeName, b->layoutHash, b->byteSize, b->stage, b->slot);
  }
  int slot = 0;
  // The slot runs on from the left lens to the right, so the right lens's samplers follow directly
  // after the left's. They are registered for the one-texture kinds as well, which keeps the slot
  // numbers of a format the same for every kind.
  for (bool right : {false, true}) {
    for (const char* sampler : dual_fisheye::PictureSamplers(format, right)) {
      setup.AddTexture(sampler, TextureType::Texture2D, ShaderStage::FS, slot++);
    }
  }
  return setup;
}

}  // namespace

#define ZR_DV_PROGRAM(cls, base, kind, format) \
  Oryol::ShaderSetup cls::Setup() { return Make(base, Kind::kind, PixelFormat::format); }

// The NV12 and YUV entries pass the same base string as the RGB one; a suffix written here would
// appear twice in the name.
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram, "DynamicVertexDoubleFisheyeRenderProgram",
              Render, RGB)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram_NV12,
              "DynamicVertexDoubleFisheyeRenderProgram", Render, NV12)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram_YUV,
              "DynamicVertexDoubleFisheyeRenderProgram", Render, YUV)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram,
              "DynamicVertexDoubleFisheye2TexturesRenderProgram", Render2Textures, RGB)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12,
              "DynamicVertexDoubleFisheye2TexturesRenderProgram", Render2Textures, NV12)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram_YUV,
              "DynamicVertexDoubleFisheye2TexturesRenderProgram", Render2Textures, YUV)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram, "DynamicVertexDoubleFisheyeStitchProgram",
              Stitch, RGB)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram_NV12,
              "DynamicVertexDoubleFisheyeStitchProgram", Stitch, NV12)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram_YUV,
              "DynamicVertexDoubleFisheyeStitchProgram", Stitch, YUV)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram,
              "DynamicVertexDoubleFisheye2TexturesStitchProgram", Stitch2Textures, RGB)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram_NV12,
              "DynamicVertexDoubleFisheye2TexturesStitchProgram", Stitch2Textures, NV12)
ZR_DV_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram_YUV,
              "DynamicVertexDoubleFisheye2TexturesStitchProgram", Stitch2Textures, YUV)

#undef ZR_DV_PROGRAM

}  // namespace zelrender
