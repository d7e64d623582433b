/*
 * Draws filters that compare each pixel with its neighbours, one viewport pixel away. Each Draw
 * first writes the step into params_[0], and ApplyParams uploads it to the vertex shader together
 * with the strength in params_[1] for the fragment shader. Sharpening is a single draw over the
 * input. The Sobel pair takes two: the inner grey filter draws into one pass, then the edge shader
 * samples that pass's texture while drawing into another. The two Sobel programs share their
 * vertex shader and most of the fragment source, and differ in the final colour expression.
 */
#include "Filters/Effect/EdgeFilters.h"

#include <cmath>

#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"

namespace zelrender {

using namespace Oryol;

const std::string SharpenFilter::name = "SharpenFilter";
const std::string SharpenFilter::nickname = "Sharpen";
const std::string SobelEdgeFilter::name = "SobelEdgeFilter";
const std::string SobelEdgeFilter::nickname = "SobelEdge";
const std::string SketchFilter::name = "SketchFilter";
const std::string SketchFilter::nickname = "Sketch";

namespace {

// Each block here is one vec4 of 16 bytes, the size ApplyStepAndStrength uploads; a block that
// grows needs its size changed in both places and in the GLSL array.
constexpr programs::UniformBlockReg kStepBlock{"VSParam", "_26", 16, 423394415u,
                                               ShaderStage::VS, 0};
constexpr programs::UniformBlockReg kSharpnessBlock{"FSParam", "_87", 16, 57683234u,
                                                    ShaderStage::FS, 0};
constexpr programs::UniformBlockReg kStrengthBlock{"FSParam", "_155", 16, 57683234u,
                                                   ShaderStage::FS, 0};

// The neighbour coordinates are worked out per vertex. They are linear in texcoord0, so
// interpolation gives the right value at each pixel and the fragment shader has no offsets to add.
const char* kSharpenVs = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[1];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "out vec2 left;\n"
    "out vec2 right;\n"
    "out vec2 top;\n"
    "out vec2 bottom;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  vec2 w = vec2(VSParam[0].x, 0.0);\n"
    "  vec2 h = vec2(0.0, VSParam[0].y);\n"
    "  texcoord = texcoord0;\n"
    "  left = texcoord0 - w;\n"
    "  right = texcoord0 + w;\n"
    "  top = texcoord0 + h;\n"
    "  bottom = texcoord0 - h;\n"
    "}\n";

// The weights, 1 + 4s for the centre and -s for each of four neighbours, add up to 1, so flat
// areas keep their colour. With s = 1, a centre of 0.5 among neighbours of 0.4 gives 2.5 - 1.6 =
// 0.9.
const char* kSharpenFs = ZR_GLSL_PRELUDE
    "uniform vec4 FSParam[1];\n"
    "uniform sampler2D inputTexture;\n"
    "in vec2 texcoord;\n"
    "in vec2 left;\n"
    "in vec2 right;\n"
    "in vec2 top;\n"
    "in vec2 bottom;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  vec4 c = texture(inputTexture, texcoord);\n"
    "  vec3 n = texture(inputTexture, left).rgb + texture(inputTexture, right).rgb +\n"
    "           texture(inputTexture, top).rgb + texture(inputTexture, bottom).rgb;\n"
    "  float s = FSParam[0].x;\n"
    "  fragColor = vec4(c.rgb * (1.0 + 4.0 * s) - s * n, c.a);\n"
    "}\n";

const char* kSobelVs = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[1];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "out vec2 left;\n"
    "out vec2 right;\n"
    "out vec2 top;\n"
    "out vec2 bottom;\n"
    "out vec2 topLeft;\n"
    "out vec2 topRight;\n"
    "out vec2 bottomLeft;\n"
    "out vec2 bottomRight;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  vec2 w = vec2(VSParam[0].x, 0.0);\n"
    "  vec2 h = vec2(0.0, VSParam[0].y);\n"
    "  texcoord = texcoord0;\n"
    "  left = texcoord0 - w;\n"
    "  right = texcoord0 + w;\n"
    "  top = texcoord0 + h;\n"
    "  bottom = texcoord0 - h;\n"
    "  topLeft = top - w;\n"
    "  topRight = top + w;\n"
    "  bottomLeft = bottom - w;\n"
    "  bottomRight = bottom + w;\n"
    "}\n";

// Builds the Sobel fragment source around `result`, a string literal with a GLSL expression that
// may use the magnitude m. Only red is sampled, because the grey pass writes the same value to all
// three colour channels. h is the bottom row minus the top row and v the right column minus the
// left, with the middle samples counted twice. A step from 0 on the left to 1 on the right gives v
// = 4 and h = 0, so m is 4 times the strength.
#define ZR_SOBEL_FS(result)                                                   \
  ZR_GLSL_PRELUDE                                                             \
  "uniform vec4 FSParam[1];\n"                                                \
  "uniform sampler2D inputTexture;\n"                                         \
  "in vec2 texcoord;\n"                                                       \
  "in vec2 left;\n"                                                           \
  "in vec2 right;\n"                                                          \
  "in vec2 top;\n"                                                            \
  "in vec2 bottom;\n"                                                         \
  "in vec2 topLeft;\n"                                                        \
  "in vec2 topRight;\n"                                                       \
  "in vec2 bottomLeft;\n"                                                     \
  "in vec2 bottomRight;\n"                                                    \
  "layout(location = 0) out vec4 fragColor;\n"                                \
  "void main() {\n"                                                           \
  "  float tl = texture(inputTexture, topLeft).r;\n"                          \
  "  float t = texture(inputTexture, top).r;\n"                               \
  "  float tr = texture(inputTexture, topRight).r;\n"                         \
  "  float l = texture(inputTexture, left).r;\n"                              \
  "  float r = texture(inputTexture, right).r;\n"                             \
  "  float bl = texture(inputTexture, bottomLeft).r;\n"                       \
  "  float b = texture(inputTexture, bottom).r;\n"                            \
  "  float br = texture(inputTexture, bottomRight).r;\n"                      \
  "  float h = -tl - 2.0 * t - tr + bl + 2.0 * b + br;\n"                     \
  "  float v = -bl - 2.0 * l - tl + br + 2.0 * r + tr;\n"                     \
  "  float m = length(vec2(h, v)) * FSParam[0].x;\n"                          \
  "  fragColor = " result ";\n"                                               \
  "}\n"

const char* kSobelFs = ZR_SOBEL_FS("vec4(m, m, m, 1.0)");
// Flat areas have m = 0 and come out white, and edges darken towards black.
const char* kSketchFs = ZR_SOBEL_FS("vec4(1.0 - m, 1.0 - m, 1.0 - m, 1.0)");

// Turns the viewport size into texture-coordinate steps: 1920 x 1080 gives 1/1920 and 1/1080. That
// equals one texel only when the sampled texture has the viewport's size. Both sides must be
// non-zero.
void WriteStep(glm::vec4* params, const glm::vec4& viewport) {
  params[0].x = 1.0f / viewport.z;
  params[0].y = 1.0f / viewport.w;
}

void ApplyStepAndStrength(Gfx& gfx, const ShaderSetup& setup, const glm::vec4* params) {
  ApplyUniformBlockByName(gfx, setup, "VSParam", &params[0], int(sizeof(glm::vec4)));
  ApplyUniformBlockByName(gfx, setup, "FSParam", &params[1], int(sizeof(glm::vec4)));
}

}  // namespace

ShaderSetup SharpenProgram::Setup() {
  return programs::MakeSetup("SharpenProgram", 4, kSharpenVs, kSharpenFs,
                             {kStepBlock, kSharpnessBlock}, {"inputTexture"});
}

ShaderSetup SobelEdgeProgram::Setup() {
  return programs::MakeSetup("SobelEdgeProgram", 4, kSobelVs, kSobelFs,
                             {kStepBlock, kStrengthBlock}, {"inputTexture"});
}

ShaderSetup SketchProgram::Setup() {
  return programs::MakeSetup("SketchProgram", 4, kSobelVs, kSketchFs, {kStepBlock, kStrengthBlock},
                             {"inputTexture"});
}

// SharpenFilter

SharpenFilter::SharpenFilter() : params_(new glm::vec4[2]()) { params_[1].x = 1.0f; }

SharpenFilter::~SharpenFilter() = default;

ShaderSetup SharpenFilter::GetShaderSetup() { return SharpenProgram::Setup(); }

// The step is written before the base class draw so that the upload in ApplyParams carries this
// viewport's values.
void SharpenFilter::Draw(const glm::vec4& viewport) {
  WriteStep(params_.get(), viewport);
  FilterObject::Draw(viewport);
}

void SharpenFilter::ApplyParams() { ApplyStepAndStrength(gfx(), shaderSetup_, params_.get()); }

// SobelEdgeBase

SobelEdgeBase::SobelEdgeBase()
    : params_(new glm::vec4[2]()), grayScaleFilter_(std::make_unique<GrayScaleFilter>()) {
  params_[1].x = 1.0f;
}

SobelEdgeBase::~SobelEdgeBase() {
  ownPasses_.reset();
  grayScaleFilter_.reset();
}

// The input goes to the grey filter alone. This filter's own slot 0 is reserved for the grey
// picture, which the pass route binds between its two draws.
void SobelEdgeBase::SetInputTexture(const Id& texture) { grayScaleFilter_->SetInputTexture(texture); }

void SobelEdgeBase::UpdateTextures(const std::vector<Id>& ids) {
  grayScaleFilter_->UpdateTextures(ids);
}

// The pool is made here and not in the constructor because it needs appContext_. The pass route
// uses both the pool and the grey filter, so it must not run before this.
void SobelEdgeBase::InitResources() {
  grayScaleFilter_->Init(appContext_);
  FilterObject::InitResources();
  ownPasses_ = std::make_unique<RenderPassPool>(appContext_, 1);
}

// The edge half of the route: it samples whatever slot 0 holds, so the grey picture must already
// be bound and a pass must be open.
void SobelEdgeBase::Draw(const glm::vec4& viewport) {
  WriteStep(params_.get(), viewport);
  FilterObject::Draw(viewport);
}

// Opens and closes its own passes with a default action, so the caller must not have one open, and
// the caller's action has no effect.
void SobelEdgeBase::Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
                         const PassAction& action) {
  (void)action;
  Gfx& g = gfx();
  // With passes A and B, grey goes to A and edges to B; with A alone, grey goes to a pooled pass
  // and edges to A; with none, edges go to the default framebuffer. Passes between the first and
  // the last are not used.
  RenderPassItem* target = passes.empty() ? nullptr : passes.back();
  RenderPassItem* given = passes.size() >= 2 ? passes.front() : nullptr;
  // The scene renderer hands one pass: drawing the grey picture there and then reading it
  // while drawing into it would be a feedback loop, and a null one the default framebuffer.
  const bool distinct =
      given && given != target && given->passId.IsValid() &&
      (!target || given->passId != target->passId);
  // Its passId stays invalid unless the pool fills it, which is how the end of the method knows
  // whether there is something to return.
  RenderPassItem own;
  glm::vec4 grayViewport = viewport;
  if (!distinct) {
    // Rounded to whole pixels and kept at 1 or more, so a viewport 0.4 wide still gets a valid
    // pass. The grey viewport then starts at 0, 0, because the pooled pass holds just the picture;
    // the caller's offset applies only to the edge draw.
    const int w = std::max(1, int(std::round(viewport.z)));
    const int h = std::max(1, int(std::round(viewport.w)));
    own = ownPasses_->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
    given = &own;
    grayViewport = glm::vec4(0.0f, 0.0f, float(w), float(h));
  }
  // The grey pass has to end before its colour texture is bound and sampled below.
  g.BeginPass(given->passId, PassAction());
  grayScaleFilter_->Draw(grayViewport);
  g.EndPass();
  drawState_.FSTexture[0] = given->passSetup.ColorAttachments[0].Texture;
  if (target) {
    g.BeginPass(target->passId, PassAction());
  } else {
    g.BeginPass(PassAction());
  }
  Draw(viewport);
  g.EndPass();
  // Returned only after the draw that samples it has ended, since the pool may then hand it out
  // again.
  if (own.passId.IsValid()) ownPasses_->ReturnRenderPass(own);
}

void SobelEdgeBase::ApplyParams() { ApplyStepAndStrength(gfx(), shaderSetup_, params_.get()); }

ShaderSetup SobelEdgeFilter::GetShaderSetup() { return SobelEdgeProgram::Setup(); }
ShaderSetup SketchFilter::GetShaderSetup() { return SketchProgram::Setup(); }

}  // namespace zelrender
