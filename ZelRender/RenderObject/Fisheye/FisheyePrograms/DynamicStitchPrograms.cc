/*
 * Builds the shader setups of twelve programs that blend two fisheye lenses into one picture: a
 * sphere and a plane form, each with one or two source textures, in three pixel formats. The
 * macros at the end define one Setup per program, and each calls Make, which assembles the stage
 * texts, then registers vertex layout, uniform blocks and samplers to match. The sphere form looks
 * up most maps per vertex, the plane form does so per pixel. Text and registration are written
 * separately, so a uniform or sampler changed in one must be changed in the other.
 */
#include "RenderObject/Fisheye/FisheyePrograms/DynamicStitchPrograms.h"

#include <string>
#include <vector>

#include "Programs/ProgramSetup.h"
#include "RenderObject/Fisheye/FisheyePrograms/DualFisheyeShaderChunks.h"

namespace zelrender {

namespace {

using dual_fisheye::PixelFormat;
using Oryol::ShaderStage;
using programs::UniformBlockReg;

// Selects the stage texts, the vertex format, the uniform blocks and whether the vertex stage has
// samplers.
enum class Kind { Sphere, Plane };
enum class Lenses { OneTexture, TwoTextures };

// The lens colours at side-by-side lens coordinates: both from the one picture, or each lens
// from its own texture with u stretched back to the whole of it.
const char* const kOneTextureLenses =
    "vec4 leftColor(vec2 c) { return texColor(c); }\n"
    "vec4 rightColor(vec2 c) { return texColor(c); }\n";
// The left lens occupies u from 0 to 0.5 and the right one from 0.5 to 1. So 0.2 on the left
// becomes 0.4 of its texture, and 0.75 on the right becomes 0.5.
const char* const kTwoTextureLenses =
    "vec4 leftColor(vec2 c) { return texColor(vec2(2.0 * c.x, c.y)); }\n"
    "vec4 rightColor(vec2 c) { return texColorRight(vec2(2.0 * (c.x - 0.5), c.y)); }\n";

// The seam weight: the left share corrected by each lens's feather, unchanged where both
// feathers are 0.
const char* const kFeatherBlend =
    "float featherBlend(float alpha, float fl, float fr) {\n"
    "  float l = alpha * fl;\n"
    "  float r = (1.0 - alpha) * fr;\n"
    "  if (l > 0.0 || r > 0.0) alpha = l / (l + r);\n"
    "  return alpha;\n"
    "}\n";

// The map reads move into the vertex stage; the map wraps horizontally, so the half turn of u
// needs no wrap of its own.
std::string SphereVS() {
  std::string s = dual_fisheye::kPrelude;
  // VSParam[0] to [3] are the columns of the position matrix; [8].xy is the map size and [8].z
  // switches the colour adjustment on. Locations 0 and 2 carry the Position and TexCoord0
  // attributes that Make puts in the layout.
  s += "uniform vec4 VSParam[9];\n"
       "uniform sampler2D leftFusionMap;\n"
       "uniform sampler2D rightFusionMap;\n"
       "uniform sampler2D leftUVLookupMap;\n"
       "uniform sampler2D colorAdjustMap;\n"
       "layout(location = 0) in vec4 position;\n"
       "layout(location = 2) in vec2 texcoord0;\n"
       "out vec2 v_uv;\n"
       "out vec4 v_lensUV;\n"
       "out vec3 v_leftScale;\n"
       "out vec3 v_rightScale;\n"
       "out vec2 v_adjust;\n";
  // Blends by distance to the texel centres. In a map 4 texels wide, u = 0.3 is position 1.2,
  // between the centres 0.5 and 1.5, so the second texel weighs 0.7.
  s += dual_fisheye::kTex2DBiLinearVS;
  // The fusion maps are read before uv is shifted, the other maps after it. The shift puts v = 0
  // and v = 1 on the centres of the first and last rows: with 256 rows, 0.5 / 256 and 255.5 / 256.
  // The adjustment map is indexed by lens coordinates, so its reads must follow the lens lookup.
  s += "void main() {\n"
       "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
       "  vec2 m = VSParam[8].xy;\n"
       "  vec2 uv = vec2(texcoord0.x + 0.5, texcoord0.y);\n"
       "  v_leftScale = tex2DBiLinear(leftFusionMap, uv, m).xyz;\n"
       "  v_rightScale = tex2DBiLinear(rightFusionMap, uv, m).xyz;\n"
       "  uv.x = uv.x + 0.5 / m.x;\n"
       "  uv.y = (uv.y * (m.y - 1.0) + 0.5) / m.y;\n"
       "  v_uv = uv;\n"
       "  vec4 lens = tex2DBiLinear(leftUVLookupMap, uv, m);\n"
       "  v_lensUV = lens;\n"
       "  if (VSParam[8].z == 1.0) {\n"
       "    v_adjust = vec2(tex2DBiLinear(colorAdjustMap, lens.xy, m).x,\n"
       "                    tex2DBiLinear(colorAdjustMap, lens.zw, m).x);\n"
       "  } else {\n"
       "    v_adjust = vec2(1.0);\n"
       "  }\n"
       "}\n";
  return s;
}

std::string SphereFS(Lenses lenses) {
  std::string s = dual_fisheye::kPrelude;
#if defined(ZELRENDER_PLAYER_BUILD)
  // The player build has no FSParam[1], so the check that reads it further down is left out under
  // the same condition. The registered block size has to fit the array chosen here.
  s += "uniform vec4 FSParam[1];\n";
#else
  s += "uniform vec4 FSParam[2];\n";
#endif
  s += "uniform sampler2D leftAlphaLookupMap;\n"
       "uniform sampler2D fisheyeAlphaMap;\n";
  // Must precede the lens functions, which call texColor and texColorRight; GLSL needs a function
  // declared before its use.
  s += dual_fisheye::kFetchMarker;
  s += lenses == Lenses::OneTexture ? kOneTextureLenses : kTwoTextureLenses;
  s += dual_fisheye::kTex2DBiLinearFS;
  s += dual_fisheye::kRecoverData3f;
  // Weights each share by its feather and normalises: alpha 0.6 with feathers 1 and 0.5 gives 0.6
  // / (0.6 + 0.2) = 0.75. Equal feathers leave alpha as it was, and the test avoids dividing by
  // zero.
  s += kFeatherBlend;
  // Each colour is first scaled by its adjustment and then recovered, in that order because the
  // recovery clamps. v_uv arrives already shifted, so the alpha map is read at the same place as
  // the lens map.
  s += "in vec2 v_uv;\n"
       "in vec4 v_lensUV;\n"
       "in vec3 v_leftScale;\n"
       "in vec3 v_rightScale;\n"
       "in vec2 v_adjust;\n"
       "layout(location = 0) out vec4 fragColor;\n"
       "void main() {\n"
       "  vec4 lc = leftColor(v_lensUV.xy) * v_adjust.x;\n"
       "  vec4 rc = rightColor(v_lensUV.zw) * v_adjust.y;\n"
       "  lc.rgb = recoverData3f(lc.rgb, v_leftScale, 1.0);\n"
       "  rc.rgb = recoverData3f(rc.rgb, v_rightScale, 1.0);\n"
       "  float alpha = tex2DBiLinear(leftAlphaLookupMap, v_uv, FSParam[0].xy).x;\n"
       "  float fl = tex2DBiLinear(fisheyeAlphaMap, v_lensUV.xy, FSParam[0].zw).x;\n"
       "  float fr = tex2DBiLinear(fisheyeAlphaMap, v_lensUV.zw, FSParam[0].zw).x;\n"
       "  alpha = featherBlend(alpha, fl, fr);\n";
#if !defined(ZELRENDER_PLAYER_BUILD)
  // When enabled, a negative v in a lens coordinate paints that lens black. It has to stand before
  // the mix, and it leaves the blend weight alone.
  s += "  if (FSParam[1].x > 0.0) {\n"
       "    if (v_lensUV.y < 0.0) lc = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "    if (v_lensUV.w < 0.0) rc = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  }\n";
#endif
  // Alpha is the left lens's share: 1 shows only the left colour, 0 only the right.
  s += "  fragColor = vec4(mix(rc, lc, alpha).rgb, 1.0);\n"
       "}\n";
  return s;
}

std::string PlaneVS() {
  std::string s = dual_fisheye::kPrelude;
  // The position matrix starts at the fifth vec4, byte 64 of the block. The texture coordinate
  // passes through unchanged, since the projection is done per pixel.
  s += "uniform vec4 VSParam[8];\n"
       "layout(location = 0) in vec3 position;\n"
       "layout(location = 2) in vec2 texcoord0;\n"
       "out vec2 v_texcoord;\n"
       "void main() {\n"
       "  gl_Position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) *\n"
       "                vec4(position, 1.0);\n"
       "  v_texcoord = texcoord0;\n"
       "}\n";
  return s;
}

std::string PlaneFS(Lenses lenses) {
  std::string s = dual_fisheye::kPrelude;
  // kMapPlaneUV uses PI and TWO_PI, so the constants must come before it.
  s += dual_fisheye::kConstants;
  s += "uniform vec4 FSParam[6];\n"
       "uniform sampler2D leftFusionMap;\n"
       "uniform sampler2D rightFusionMap;\n"
       "uniform sampler2D leftUVLookupMap;\n"
       "uniform sampler2D leftAlphaLookupMap;\n"
       "uniform sampler2D colorAdjustMap;\n"
       "uniform sampler2D fisheyeAlphaMap;\n";
  s += dual_fisheye::kFetchMarker;
  s += lenses == Lenses::OneTexture ? kOneTextureLenses : kTwoTextureLenses;
  s += dual_fisheye::kTex2DBiLinearFS;
  s += dual_fisheye::kRecoverData3f;
  s += dual_fisheye::kMapPlaneUV;
  s += kFeatherBlend;
  // The rotation is applied per pixel because the resulting longitude jumps at the wrap, which
  // interpolation between vertices would smear across the picture. As in the sphere form, the
  // fusion maps are read before the half-texel shift and the other maps after it. FSParam[4] holds
  // the map size and the adjustment switch, FSParam[5].xy the size of the feather map.
  s += "in vec2 v_texcoord;\n"
       "layout(location = 0) out vec4 fragColor;\n"
       "void main() {\n"
       "  vec2 uv = map_plane_uv(v_texcoord,\n"
       "                         mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]));\n"
       "  vec2 m = FSParam[4].xy;\n"
       "  vec3 ls = tex2DBiLinear(leftFusionMap, uv, m).xyz;\n"
       "  vec3 rs = tex2DBiLinear(rightFusionMap, uv, m).xyz;\n"
       "  uv.y = (uv.y * (m.y - 1.0) + 0.5) / m.y;\n"
       "  uv.x = uv.x + 0.5 / m.x;\n"
       "  vec4 lens = tex2DBiLinear(leftUVLookupMap, uv, m);\n"
       "  float alpha = tex2DBiLinear(leftAlphaLookupMap, uv, m).x;\n"
       "  vec4 lc = leftColor(lens.xy);\n"
       "  vec4 rc = rightColor(lens.zw);\n"
       "  if (FSParam[4].z == 1.0) {\n"
       "    lc.rgb = lc.rgb * tex2DBiLinear(colorAdjustMap, lens.xy, m).x;\n"
       "    rc.rgb = rc.rgb * tex2DBiLinear(colorAdjustMap, lens.zw, m).x;\n"
       "  }\n"
       "  lc.rgb = recoverData3f(lc.rgb, ls, 1.0);\n"
       "  rc.rgb = recoverData3f(rc.rgb, rs, 1.0);\n"
       "  float fl = tex2DBiLinear(fisheyeAlphaMap, lens.xy, FSParam[5].xy).x;\n"
       "  float fr = tex2DBiLinear(fisheyeAlphaMap, lens.zw, FSParam[5].xy).x;\n"
       "  alpha = featherBlend(alpha, fl, fr);\n"
       "  fragColor = vec4(mix(rc, lc, alpha).rgb, 1.0);\n"
       "}\n";
  return s;
}

// The sphere FSParam's type name differs per variant.
const char* SphereFSTypeName(PixelFormat format, Lenses lenses) {
  const bool one = lenses == Lenses::OneTexture;
  switch (format) {
    case PixelFormat::NV12:
      return one ? "_491" : "_509";
    case PixelFormat::YUV:
      return one ? "_510" : "_529";
    case PixelFormat::RGB:
      break;
  }
  return one ? "_462" : "_479";
}

// Takes the first list by value, so the caller's list stays intact and can be used again.
std::vector<const char*> Concat(std::vector<const char*> a, const std::vector<const char*>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The fragment samplers in slot order.
std::vector<const char*> FragmentSamplers(Kind kind, Lenses lenses, PixelFormat format) {
  const auto left = dual_fisheye::PictureSamplers(format, false);
  const auto right = dual_fisheye::PictureSamplers(format, true);
  std::vector<const char*> out;
  // A name's position is its slot, so textures must be bound in this same order. For NV12 with one
  // texture: maps at 0 to 3, picture at 4 and 5, adjustment and feather at 6 and 7, right-lens
  // samplers at 8 and 9. Those last two are listed because the fetch text declares them, although
  // the one-texture lens functions do not read them. The longest list, YUV on the plane, has 12
  // samplers.
  if (kind == Kind::Plane) {
    out = {"leftFusionMap", "rightFusionMap", "leftUVLookupMap", "leftAlphaLookupMap"};
    if (lenses == Lenses::OneTexture) {
      out = Concat(out, left);
      out = Concat(out, {"colorAdjustMap", "fisheyeAlphaMap"});
      return Concat(out, right);
    }
    out = Concat(out, left);
    out = Concat(out, right);
    return Concat(out, {"colorAdjustMap", "fisheyeAlphaMap"});
  }
  if (lenses == Lenses::OneTexture) {
    out = Concat(left, {"leftAlphaLookupMap", "fisheyeAlphaMap"});
    return Concat(out, right);
  }
  out = Concat(left, right);
  return Concat(out, {"leftAlphaLookupMap", "fisheyeAlphaMap"});
}

Oryol::ShaderSetup Make(const char* baseName, Kind kind, Lenses lenses, PixelFormat format) {
  using namespace Oryol;
  // Oryol shares resources by locator name, so the suffix keeps the three formats of one program
  // apart.
  const std::string name = std::string(baseName) + dual_fisheye::VariantSuffix(format);
  ShaderSetup setup{Locator(name.c_str())};
  VertexLayout layout;
  // Float4 or Float3 follows the vec4 or vec3 position input of the matching vertex text.
  layout.Add(VertexAttr::Position, kind == Kind::Sphere ? VertexFormat::Float4 : VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  setup.SetInputLayout(layout);
  const std::string vs = kind == Kind::Sphere ? SphereVS() : PlaneVS();
  const std::string fs =
      dual_fisheye::AssembleVariant(kind == Kind::Sphere ? SphereFS(lenses) : PlaneFS(lenses), format);
  setup.SetProgramFromSources(ShaderLang::GLSL330, vs.c_str(), fs.c_str());

  std::vector<UniformBlockReg> blocks;
  if (kind == Kind::Sphere) {
    // Slots count separately per stage, so both stages have a slot 0. The 160 bytes of
    // TexFormatParam are ten vec4, and the fetch code reads up to index 9.
    blocks = {{"VSParam", "_147", dynamic_stitch::kSphereVSParamSize,
               dynamic_stitch::kSphereVSParamHash, ShaderStage::VS, 0},
              {"TexFormatParam", "_55", 160, dynamic_stitch::kTexFormatParamHash,
               ShaderStage::FS, 0},
              {"FSParam", SphereFSTypeName(format, lenses), dynamic_stitch::kSphereFSParamSize,
               dynamic_stitch::kSphereFSParamHash, ShaderStage::FS, 1}};
  } else {
    blocks = {{"VSParam", "_19", dynamic_stitch::kPlaneVSParamSize,
               dynamic_stitch::kPlaneVSParamHash, ShaderStage::VS, 0},
              {"TexFormatParam", "_61", 160, dynamic_stitch::kTexFormatParamHash,
               ShaderStage::FS, 0},
              {"FSParam", "_449", dynamic_stitch::kPlaneFSParamSize,
               dynamic_stitch::kPlaneFSParamHash, ShaderStage::FS, 1}};
  }
  for (const UniformBlockReg& b : blocks) {
    setup.AddUniformBlock(b.name, b.typeName, b.layoutHash, b.byteSize, b.stage, b.slot);
  }
  if (kind == Kind::Sphere) {
    // Vertex samplers have their own numbering from 0, independent of the fragment slots below.
    int slot = 0;
    for (const char* sampler :
         {"leftFusionMap", "rightFusionMap", "leftUVLookupMap", "colorAdjustMap"}) {
      setup.AddTexture(sampler, TextureType::Texture2D, ShaderStage::VS, slot++);
    }
  }
  int slot = 0;
  for (const char* sampler : FragmentSamplers(kind, lenses, format)) {
    setup.AddTexture(sampler, TextureType::Texture2D, ShaderStage::FS, slot++);
  }
  return setup;
}

}  // namespace

// Defines the Setup of one class; its pixel format is the only thing that separates it from its
// two siblings.
#define ZR_DS_SETUP(cls, base, kind, lenses, format) \
  Oryol::ShaderSetup cls::Setup() { return Make(base, kind, lenses, format); }

// All three lines pass the same base name as a string, because Make appends the format suffix
// itself; the class names get theirs by token pasting.
#define ZR_DS_FAMILY(base, kind, lenses)                                   \
  ZR_DS_SETUP(base, #base, kind, lenses, PixelFormat::RGB)                 \
  ZR_DS_SETUP(base##_NV12, #base, kind, lenses, PixelFormat::NV12)         \
  ZR_DS_SETUP(base##_YUV, #base, kind, lenses, PixelFormat::YUV)

ZR_DS_FAMILY(DynamicStitchDoubleFisheyeRenderProgram, Kind::Sphere, Lenses::OneTexture)
ZR_DS_FAMILY(DynamicStitchDoubleFisheye2TextureRenderProgram, Kind::Sphere, Lenses::TwoTextures)
ZR_DS_FAMILY(DynamicStitchDoubleFisheyeStitchProgram, Kind::Plane, Lenses::OneTexture)
ZR_DS_FAMILY(DynamicStitchDoubleFisheye2TextureStitchProgram, Kind::Plane, Lenses::TwoTextures)

#undef ZR_DS_FAMILY
#undef ZR_DS_SETUP

}  // namespace zelrender
