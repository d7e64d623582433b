/*
 * Recolours an image by using each pixel's colour as the coordinate into a 3-D table texture, then
 * blending with the input. The constructor's flag fixes one of two routes: a separate pass that
 * samples an input texture, or drawing in the open pass on the framebuffer's own colour. That flag
 * decides the program, the table's texture slot and the uniform block, and these must agree. A
 * table is first stored as bytes, then checked and uploaded by `UpdateLutTexture`, which empties
 * the store. Without a valid pipeline, drawing does nothing.
 */
#include "ColorAdjustment/LutFilter.h"

#include <cmath>
#include <glm/gtc/type_ptr.hpp>

#include "Filters/FilterProgram.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr programs::UniformBlockReg kLutFS{"FSParams", "_36", 16, 57683234u, Oryol::ShaderStage::FS,
                                           0};
// The type name differs from the other block's, so `ApplyParams` has to pick the name that belongs
// to the program in use.
constexpr programs::UniformBlockReg kLutGLFS{
    "FSParams", "_24", 16, 57683297u, Oryol::ShaderStage::FS, 0};

// The colour is the table coordinate as it is: no half-texel correction.
const char* const kLutFSSource = ZR_FILTER_FS_HEAD
    "uniform sampler3D lutTexture;\n"
    "uniform vec4 FSParams[1];\n"
    "void main() {\n"
    "  vec4 o = texture(inputTexture, texcoord);\n"
    "  float k = FSParams[0].x;\n"
    "  fragColor = vec4(texture(lutTexture, o.rgb).rgb, o.a) * k + o * (1.0 - k);\n"
    "}\n";

const char* const kLutGLVSSource =
    "#version 300 es\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  texcoord = texcoord0;\n"
    "}\n";

// With the EXT extension the output is declared inout and holds the framebuffer colour on entry;
// otherwise the colour comes from the ARM built-in, so one of the two must exist for this to
// compile. Alpha survives any k, as o.a * k + o.a * (1 - k) is o.a. With k = 0.25, a table value
// of 0.8 over an input of 0.4 gives 0.2 + 0.3 = 0.5.
const char* const kLutGLFSSource =
    "#version 300 es\n"
    "#ifdef GL_EXT_shader_framebuffer_fetch\n"
    "#extension GL_EXT_shader_framebuffer_fetch : require\n"
    "#define FETCH_INOUT inout\n"
    "#elif defined(GL_ARM_shader_framebuffer_fetch)\n"
    "#extension GL_ARM_shader_framebuffer_fetch : require\n"
    "#endif\n"
    "precision mediump float;\n"
    "precision highp int;\n"
    "uniform highp vec4 FSParams[1];\n"
    "uniform highp sampler3D lutTexture;\n"
    "in vec2 texcoord;\n"
    "#ifdef FETCH_INOUT\n"
    "layout(location = 0) inout vec4 fragColor;\n"
    "#else\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "#endif\n"
    "void main() {\n"
    "#ifdef FETCH_INOUT\n"
    "  vec4 o = fragColor;\n"
    "#else\n"
    "  vec4 o = gl_LastFragColorARM;\n"
    "#endif\n"
    "  float k = FSParams[0].x;\n"
    "  fragColor = vec4(texture(lutTexture, o.rgb).rgb, o.a) * k + o * (1.0 - k);\n"
    "}\n";

// A whole number of texels from kMinSide to kMaxSide.
bool ValidSide(float side) {
  // 33 and 256 pass; 1, 33.5, 257, NaN and infinity fail. The later casts to integers rely on
  // this.
  return std::isfinite(side) && side == std::floor(side) && side >= float(LutFilter::kMinSide) &&
         side <= float(LutFilter::kMaxSide);
}

}  // namespace

Oryol::ShaderSetup LutProgram::Setup() {
  Oryol::ShaderSetup setup = programs::MakeSetup("LutProgram", 4, ZR_FILTER_VS_TEXCOORD,
                                                 kLutFSSource, {kLutFS}, {"inputTexture"});
  // Added by hand as a 3-D texture, in slot 1 because the input holds slot 0.
  setup.AddTexture("lutTexture", Oryol::TextureType::Texture3D, Oryol::ShaderStage::FS, 1);
  return setup;
}

Oryol::ShaderSetup LutProgramGL::Setup() {
  using namespace Oryol;
  ShaderSetup setup{Locator("LutProgramGL")};
  VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float4)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  setup.SetInputLayout(layout);
  // Only the GLSL ES slot is filled, so the GLSL 330 source stays empty, which is what
  // `SetupPipeline` tests.
  setup.SetProgramFromSources(kShaderLangGLSLES3, kLutGLVSSource, kLutGLFSSource);
  setup.AddUniformBlock(kLutGLFS.name, kLutGLFS.typeName, kLutGLFS.layoutHash, kLutGLFS.byteSize,
                        kLutGLFS.stage, kLutGLFS.slot);
  // With no input texture in this program, the table takes slot 0.
  setup.AddTexture("lutTexture", TextureType::Texture3D, ShaderStage::FS, 0);
  return setup;
}

const std::string LutFilter::name = "LutFilter";
const std::string LutFilter::nickname = "Lut";

LutFilter::LutFilter(bool inPass) : inPass_(inPass) {}

LutFilter::~LutFilter() { FreeLabel(&lutResourceLabel_); }

Oryol::ShaderSetup LutFilter::GetShaderSetup() {
  return inPass_ ? LutProgramGL::Setup() : LutProgram::Setup();
}

void LutFilter::SetInputTexture(const Oryol::Id& texture) {
  if (!inPass_) drawState_.FSTexture[0] = texture;
}

void LutFilter::SetIntensity(float intensity) {
  // Both blocks are kept equal, so `GetIntensity` can read just one of them on either route.
  ownPassParams_.x = intensity;
  inPassParams_.x = intensity;
}

// Only stores the table. After initialisation, `UpdateLutTexture` must be called for it to take
// effect.
void LutFilter::SetLutTable(const glm::vec3& size, std::vector<uint8_t> data) {
  lutSize_ = size;
  lutData_ = std::move(data);
}

void LutFilter::InitResources() {
  FilterObject::InitResources();
  if (!lutData_.empty()) UpdateLutTexture();
  LLOG(I) << "filter in pass: " << (inPass_ ? 1 : 0);
}

bool LutFilter::UpdateLutTexture() {
  // The table is outside input: its sides and byte count decide how much GL reads.
  const bool sidesOk = ValidSide(lutSize_.x) && ValidSide(lutSize_.y) && ValidSide(lutSize_.z);
  // A table of 33 x 33 x 33 needs 143748 bytes. The largest, 256 on each side, needs 67108864,
  // which still fits the int casts below. Bad sides are never converted, since casting NaN or a
  // negative float to an unsigned integer is undefined.
  const uint64_t expected =
      sidesOk ? uint64_t(lutSize_.x) * uint64_t(lutSize_.y) * uint64_t(lutSize_.z) * 4u : 0u;
  // This runs before anything is destroyed, which is how the previous table survives a refusal. A
  // second call without new data also ends here, because the store is empty after an upload.
  if (!sidesOk || uint64_t(lutData_.size()) != expected) {
    LLOG(E) << "LutFilter: refused a table of " << lutSize_.x << " x " << lutSize_.y << " x "
            << lutSize_.z << " texels with " << lutData_.size() << " bytes (sides must be whole "
            << "numbers from " << kMinSide << " to " << kMaxSide
            << " and the bytes width x height x depth x 4); the previous table is kept";
    lutData_.clear();
    return false;
  }
  if (lutResourceLabel_.IsValid()) {
    gfx().DestroyResources(lutResourceLabel_);
    lutResourceLabel_ = Oryol::ResourceLabel();
  }
  const int w = int(lutSize_.x), h = int(lutSize_.y), d = int(lutSize_.z);
  Oryol::TextureSetup blueprint;
  blueprint.Sampler.MinFilter = Oryol::TextureFilterMode::Linear;
  blueprint.Sampler.MagFilter = Oryol::TextureFilterMode::Linear;
  // Colours 0 and 1 fall on the outer faces of the table, half a texel beyond the last centres.
  // Clamping repeats the edge texel there, while wrapping would blend in the opposite end, mixing
  // black's entry with white's.
  blueprint.Sampler.WrapU = Oryol::TextureWrapMode::ClampToEdge;
  blueprint.Sampler.WrapV = Oryol::TextureWrapMode::ClampToEdge;
  blueprint.Sampler.WrapW = Oryol::TextureWrapMode::ClampToEdge;
  Oryol::TextureSetup ts =
      Oryol::TextureSetup::FromPixelData3D(w, h, d, 1, Oryol::PixelFormat::RGBA8, blueprint);
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Offsets[0][0] = 0;
  // One mip level of one face, covering the whole buffer from offset 0.
  ts.ImageData.Sizes[0][0] = int(lutData_.size());
  gfx().PushResourceLabel();
  const Oryol::Id texture = gfx().CreateResource(ts, lutData_.data(), int(lutData_.size()));
  lutResourceLabel_ = gfx().PopResourceLabel();
  // The index must match the slot given to `lutTexture` in the chosen program, and the one
  // `GetLutTexture` reads.
  drawState_.FSTexture[inPass_ ? 0 : 1] = texture;
  lutData_.clear();  // consumed; the storage stays reserved
  // False here differs from a refusal: the previous texture has already been destroyed.
  return texture.IsValid();
}

void LutFilter::SetupPipeline(const Oryol::DisplayAttrs& attrs) {
  if (inPass_) {
    // Framebuffer fetch exists only in GLSL ES renderers; the desktop back end has no source
    // to compile, so the in-pass route stays without a pipeline.
    if (shaderSetup_.VertexShaderSource(Oryol::ShaderLang::GLSL330).Empty()) {
      LLOG(E) << "LutFilter: this renderer cannot draw the in-pass LUT filter (it needs "
              << "framebuffer fetch); nothing will be drawn";
      // Returning before the base call leaves the pipeline unset, and `Draw` checks for that.
      return;
    }
  }
  FilterObject::SetupPipeline(attrs);
}

void LutFilter::Draw(const glm::vec4& viewport) {
  if (!drawState_.Pipeline.IsValid()) return;
  FilterObject::Draw(viewport);
}

void LutFilter::ApplyParams() {
  if (inPass_) {
    ApplyUniformBlockByName(gfx(), shaderSetup_, kLutGLFS.typeName, glm::value_ptr(inPassParams_),
                            16);
  } else {
    ApplyUniformBlockByName(gfx(), shaderSetup_, kLutFS.typeName, glm::value_ptr(ownPassParams_),
                            16);
  }
}

}  // namespace zelrender
