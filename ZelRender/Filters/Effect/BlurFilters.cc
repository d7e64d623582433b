/*
 * Blurs a texture through offscreen work passes, either along an axis with a nine-tap kernel or
 * around a centre point by zoom or spin. Both filters first shrink the input into a pooled pass,
 * blur between passes of that reduced size, then stretch the result into the caller's target. The
 * pool and the quad drawer are made in InitResources, so that must run before Draw. A setting
 * below one pass or sample skips the blur and copies the input.
 */
#include "Filters/Effect/BlurFilters.h"

#include <cmath>

#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/Graphics.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

const std::string GaussianFilter::name = "GaussianFilter";
const std::string GaussianFilter::nickname = "GaussianBlur";
const std::string RadialBlurFilter::name = "RadialBlurFilter";
const std::string RadialBlurFilter::nickname = "RadialBlur";

namespace {

// The 32 bytes are the two vec4 that the shader declares and that params_ holds. The shader array,
// this record and the byte count passed at draw time must change together.
constexpr programs::UniformBlockReg kGaussianBlock{"VSParams", "_31", 32, 907640511u,
                                                   ShaderStage::VS, 0};
constexpr programs::UniformBlockReg kRadialBlock0{"FSParams", "_232", 32, 2751025947u,
                                                  ShaderStage::FS, 0};
constexpr programs::UniformBlockReg kRadialBlock1{"FSParams", "_249", 32, 2751025947u,
                                                  ShaderStage::FS, 0};

// The offset o is direction times texel size times spread, in texture units: across a 100 px wide
// pass with spread 1 it is (0.01, 0). Index 0 is the pixel itself, and step k fills 2k - 1 on the
// minus side and 2k on the plus side, the pairs the fragment shader sums.
const char* kGaussianVs = ZR_GLSL_PRELUDE
    "uniform vec4 VSParams[2];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 uv[9];\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  vec2 o = VSParams[0].xy * VSParams[0].zw * VSParams[1].x;\n"
    "  uv[0] = texcoord0;\n"
    "  for (int k = 1; k <= 4; k++) {\n"
    "    uv[2 * k - 1] = texcoord0 - float(k) * o;\n"
    "    uv[2 * k] = texcoord0 + float(k) * o;\n"
    "  }\n"
    "}\n";

// The centre weight plus twice the four side weights is 1, so flat areas keep their brightness.
// Only rgb is blurred; alpha is written as 1, so the input's transparency does not survive.
const char* kGaussianFs = ZR_GLSL_PRELUDE
    "uniform sampler2D inputTexture;\n"
    "in vec2 uv[9];\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "vec3 T(int i) { return texture(inputTexture, uv[i]).rgb; }\n"
    "void main() {\n"
    "  vec3 c = 0.382928 * T(0) + 0.241732 * (T(1) + T(2)) + 0.060598 * (T(3) + T(4)) +\n"
    "           0.005977 * (T(5) + T(6)) + 0.000229 * (T(7) + T(8));\n"
    "  fragColor = vec4(c, 1.0);\n"
    "}\n";

// Interpolated coordinates miss a pixel centre by a little: within a thousandth of a pixel of
// the blur centre counts as the centre.
#define ZR_RADIAL_HEAD                                                  \
  ZR_GLSL_PRELUDE                                                       \
  "uniform vec4 FSParams[2];\n"                                         \
  "uniform sampler2D inputTexture;\n" ZR_FILTER_FS_OUT                  \
  "float inside(vec2 p) {\n"                                            \
  "  return (p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0) ? 1.0 : 0.0;\n" \
  "}\n"

// Samples along the ray from the centre outwards, starting at the pixel itself. Dividing by t
// turns the distance into pixels, so a step is FSParams[1].x pixels long: size 2 and amount 10
// give 11 samples reaching 20 px. A sample outside the picture is replaced by the pixel's own
// colour, so dividing by n stays right. At the centre there is no direction, and a single sample
// is taken.
const char* kRadialZoomFs = ZR_RADIAL_HEAD
    "void main() {\n"
    "  vec2 st = texcoord;\n"
    "  vec2 c = FSParams[0].xy;\n"
    "  vec2 t = FSParams[0].zw;\n"
    "  float n = FSParams[1].y + 1.0;\n"
    "  vec2 d = (st - c) / t;\n"
    "  float len = length(d);\n"
    "  if (len < 0.001) { len = 1.0; n = 1.0; d = vec2(0.0); }\n"
    "  d = d / len;\n"
    "  vec2 stepUv = d * t * FSParams[1].x;\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (float i = 0.0; i < n; i += 1.0) {\n"
    "    vec2 p = st + i * stepUv;\n"
    "    if (inside(p) == 0.0) p = st;\n"
    "    sum += texture(inputTexture, p);\n"
    "  }\n"
    "  fragColor = sum / n;\n"
    "}\n";

const char* kRadialSpinFs = ZR_RADIAL_HEAD
    "void main() {\n"
    "  vec2 st = texcoord;\n"
    "  vec2 c = FSParams[0].xy;\n"
    "  vec2 t = FSParams[0].zw;\n"
    "  float n = FSParams[1].y + 1.0;\n"
    "  vec2 d = (st - c) / t;\n"
    "  float len = length(d);\n"
    "  if (len < 0.001) { len = 1.0; n = 1.0; d = vec2(0.0); }\n"
    "  d = d / len;\n"
    "  float a = (d.x == 0.0 && d.y == 0.0) ? 0.0 : atan(d.y, d.x);\n"
    "  vec4 sum = vec4(0.0);\n"
    "  float count = 0.0;\n"
    "  for (float i = 0.0; i < n; i += 1.0) {\n"
    "    float ai = a + i * 0.01 * FSParams[1].x;\n"
    "    vec2 p = c + vec2(len * cos(ai), len * sin(ai)) * t;\n"
    "    float k = inside(p);\n"
    "    sum += k * texture(inputTexture, p);\n"
    "    count += k;\n"
    "  }\n"
    "  fragColor = sum / max(count, 1.0);\n"
    "}\n";

RenderPassItem FetchWorkPass(RenderPassPool& pool, int w, int h) {
  return pool.FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
}

void BeginTarget(Gfx& gfx, const std::vector<RenderPassItem*>& passes, const PassAction& action) {
  // Only the first pass is drawn to. With an empty list or a null first entry, the pass begins
  // without an id, on the default target.
  const RenderPassItem* target = passes.empty() ? nullptr : passes.front();
  if (target) {
    gfx.BeginPass(target->passId, action);
  } else {
    gfx.BeginPass(action);
  }
}

Id ColorOf(const RenderPassItem& pass) { return pass.passSetup.ColorAttachments[0].Texture; }

}  // namespace

int DownSampledSide(int side, float scale) {
  // Written as a negated comparison so that NaN is caught along with zero and negative scales; all
  // of them mean no shrinking.
  if (!(scale > 0.0f)) scale = 1.0f;
  const float v = float(side) / scale;
  // A side never drops below one pixel: 5 / 8 gives 1. Otherwise the fraction is cut, so 1080 / 7
  // gives 154, and the cap at 2^30 keeps the conversion to int in range.
  if (!(v >= 1.0f)) return 1;
  return v >= float(1 << 30) ? (1 << 30) : int(v);
}

ShaderSetup GaussianProgram::Setup() {
  return programs::MakeSetup("GaussianProgram", 4, kGaussianVs, kGaussianFs, {kGaussianBlock},
                             {"inputTexture"});
}

ShaderSetup RadialBlurProgram0::Setup() {
  return programs::MakeSetup("RadialBlurProgram0", 4, ZR_FILTER_VS_TEXCOORD, kRadialZoomFs,
                             {kRadialBlock0}, {"inputTexture"});
}

ShaderSetup RadialBlurProgram1::Setup() {
  // Shares its vertex shader and block layout with the zoom program, so Draw can fill FSParams the
  // same way for either.
  return programs::MakeSetup("RadialBlurProgram1", 4, ZR_FILTER_VS_TEXCOORD, kRadialSpinFs,
                             {kRadialBlock1}, {"inputTexture"});
}

// GaussianFilter

GaussianFilter::GaussianFilter() : params_(new glm::vec4[2]()) {}

GaussianFilter::~GaussianFilter() {
  passPool_.reset();
  graphics_.reset();
}

ShaderSetup GaussianFilter::GetShaderSetup() { return GaussianProgram::Setup(); }

void GaussianFilter::InitResources() {
  FilterObject::InitResources();
  passPool_ = std::make_unique<RenderPassPool>(appContext_, 4);
  graphics_ = std::make_unique<Graphics>(appContext_);
}

void GaussianFilter::Draw(const glm::vec4&) {
  // The blur begins passes of its own, which cannot be done inside a pass the caller has open, so
  // this overload only logs.
  LLOG(E) << "GaussianFilter cannot draw in a outside pass";
}

void GaussianFilter::Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
                          const PassAction& action) {
  Gfx& g = gfx();
  const TextureSetup input = g.QueryTextureSetup(inputTexture_);
  Graphics::DrawOptions toTarget;
  toTarget.viewport = viewport;
  // With no iterations the input goes straight to the target and no work pass is fetched.
  if (iterations_ < 1) {
    BeginTarget(g, passes, action);
    graphics_->DrawQuad(inputTexture_, toTarget);
    g.EndPass();
    return;
  }
  const int w = DownSampledSide(input.Width, downSampleScale_);
  const int h = DownSampledSide(input.Height, downSampleScale_);
  RenderPassItem source = FetchWorkPass(*passPool_, w, h);
  g.BeginPass(source.passId, action);
  graphics_->DrawQuadWithBoxSampling(inputTexture_, Graphics::DrawOptions());
  g.EndPass();

  // One iteration is two passes, so that mode 1 can blur once along each axis.
  const int count = 2 * iterations_;
  for (int i = 0; i < count; i++) {
    glm::vec2 dir(0.0f, 1.0f);
    // Mode 1 alternates, starting horizontally: two iterations run x, y, x, y. Mode 2 stays
    // horizontal, and any other value stays vertical.
    if (blurMode_ == 2 || (blurMode_ == 1 && i % 2 == 0)) dir = glm::vec2(1.0f, 0.0f);
    // Fetched while source is still held, so the pool cannot hand back the texture that is being
    // read. At most two work passes are out at a time.
    RenderPassItem next = FetchWorkPass(*passPool_, w, h);
    g.BeginPass(next.passId, PassAction());
    // Takes the attributes of the pass just begun, so it has to come after BeginPass.
    SetupPipeline(g.PassAttrs());
    drawState_.FSTexture[0] = ColorOf(source);
    g.ApplyDrawState(drawState_);
    g.ApplyViewPort(0, 0, w, h);
    // Texel sizes are those of the work pass, so the spread counts reduced pixels: at a scale of
    // 4, one step covers about four input pixels.
    params_[0] = glm::vec4(dir.x, dir.y, 1.0f / float(w), 1.0f / float(h));
    params_[1] = glm::vec4(blurSpread_, 0.0f, 0.0f, 0.0f);
    // Uniforms go to the pipeline made current by ApplyDrawState, so this must stay between that
    // call and Draw.
    ApplyUniformBlockByName(g, shaderSetup_, "VSParams", params_.get(), 2 * int(sizeof(glm::vec4)));
    g.Draw(0, 1);
    g.EndPass();
    // The pass just read is free again and the one just written becomes the next input, so after
    // the loop source holds the final blur.
    passPool_->ReturnRenderPass(source);
    source = next;
  }
  BeginTarget(g, passes, action);
  graphics_->DrawQuad(ColorOf(source), toTarget);
  g.EndPass();
  passPool_->ReturnRenderPass(source);
}

// RadialBlurFilter

RadialBlurFilter::RadialBlurFilter() : params_(new glm::vec4[2]()) { fixedQuad_ = true; }

RadialBlurFilter::~RadialBlurFilter() {
  passPool_.reset();
  graphics_.reset();
}

ShaderSetup RadialBlurFilter::GetShaderSetup() { return RadialBlurProgram0::Setup(); }

void RadialBlurFilter::InitResources() {
  FilterObject::InitResources();
  passPool_ = std::make_unique<RenderPassPool>(appContext_, 2);
  graphics_ = std::make_unique<Graphics>(appContext_);
}

void RadialBlurFilter::SetupPipeline(const DisplayAttrs& attrs) {
  // Mode 2 is the zoom, any other value the spin. The choice is made again at each call, so a
  // changed mode takes effect with the next blurred draw, and Draw looks up FSParams through this
  // same setup.
  shaderSetup_ = blurMode_ == 2 ? RadialBlurProgram0::Setup() : RadialBlurProgram1::Setup();
  FilterObject::SetupPipeline(attrs);
}

void RadialBlurFilter::Draw(const glm::vec4&) {
  LLOG(E) << "RadialBlurFilter not support draw in outside pass";
}

void RadialBlurFilter::Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
                            const PassAction& action) {
  Gfx& g = gfx();
  const TextureSetup input = g.QueryTextureSetup(inputTexture_);
  // An amount below 1 leaves nothing to average, so the input is only copied.
  if (blurAmount_ < 1) {
    BeginTarget(g, passes, action);
    graphics_->DrawQuad(inputTexture_, Graphics::DrawOptions());
    g.EndPass();
    return;
  }
  const int w = DownSampledSide(input.Width, downSampleScale_);
  const int h = DownSampledSide(input.Height, downSampleScale_);
  RenderPassItem first = FetchWorkPass(*passPool_, w, h);
  g.BeginPass(first.passId, action);
  graphics_->DrawQuadWithBoxSampling(inputTexture_, Graphics::DrawOptions());
  g.EndPass();

  // The first pass is still held here, so this one is a different texture and can be written while
  // the first is read.
  RenderPassItem second = FetchWorkPass(*passPool_, w, h);
  g.BeginPass(second.passId, action);
  SetupPipeline(g.PassAttrs());
  drawState_.FSTexture[0] = ColorOf(first);
  g.ApplyDrawState(drawState_);
  g.ApplyViewPort(0, 0, w, h);
  // The centre is in 0 to 1 texture units, the texel size is that of the work pass, and so the
  // blur size counts reduced pixels.
  params_[0] = glm::vec4(blurCenter_.x, blurCenter_.y, 1.0f / float(w), 1.0f / float(h));
  // The shader adds one to the amount for the pixel itself, so 8 means 9 samples.
  params_[1] = glm::vec4(blurSize_, float(blurAmount_), 0.0f, 0.0f);
  ApplyUniformBlockByName(g, shaderSetup_, "FSParams", params_.get(), 2 * int(sizeof(glm::vec4)));
  g.Draw(0, 1);
  g.EndPass();
  passPool_->ReturnRenderPass(first);

  BeginTarget(g, passes, action);
  Graphics::DrawOptions toTarget;
  toTarget.viewport = viewport;
  graphics_->DrawQuad(ColorOf(second), toTarget);
  g.EndPass();
  // Returned only after the final quad has read it.
  passPool_->ReturnRenderPass(second);
}

}  // namespace zelrender
