/*
 * Mixes the input frame with a second picture in three fragment programs: one constant weight, a
 * weight read per pixel from a mask's alpha, and a letterboxed frame with a picture laid over a
 * rectangle. Textures go into `drawState_.FSTexture` slots whose numbers follow the order of the
 * sampler names given to `MakeSetup`, so the two must change together. Numeric parameters sit in a
 * heap-held block that `ApplyParams` uploads under the name "FSParams"; the mask program has no
 * such block. Images stored by the setters become textures in `InitResources`, after the base
 * class has set itself up.
 */
#include "Filters/Composite/BlendFilters.h"

#include <cmath>

#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

const std::string AlphaBlendFilter::name = "AlphaBlendFilter";
const std::string AlphaBlendFilter::nickname = "AlphaBlend";
const std::string AlphaMaskBlendFilter::name = "AlphaMaskBlendFilter";
const std::string AlphaMaskBlendFilter::nickname = "AlphaMaskBlend";
const std::string WatermarkFilter::name = "WatermarkFilter";
const std::string WatermarkFilter::nickname = "Watermark";

namespace {

constexpr programs::UniformBlockReg kBlendBlock{"FSParams", "_12", 16, 57683234u,
                                                ShaderStage::FS, 0};
// 64 bytes are the four vec4 of `WatermarkFilter::Params`; a field added there needs this size and
// the `FSParams[4]` array in the shader to grow with it.
constexpr programs::UniformBlockReg kWatermarkBlock{"FSParams", "_22", 64, 697382469u,
                                                    ShaderStage::FS, 0};

// Alpha is mixed with the same weight as colour: f = 0.25 gives three quarters of the background
// and one quarter of the frame in all four channels.
const char* kAlphaBlendFs = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[1];\n"
    "uniform sampler2D inputTexture;\n"
    "uniform sampler2D inputBackgroundTexture;\n" ZR_FILTER_FS_OUT
    "void main() {\n"
    "  vec4 c = texture(inputTexture, texcoord);\n"
    "  vec4 b = texture(inputBackgroundTexture, texcoord);\n"
    "  float f = FSParams[0].x;\n"
    "  fragColor = b * (1.0 - f) + c * f;\n"
    "}\n";

// The mask is read at 1 - v and `UpdateMaskImage` passes true for the flip, so the two belong
// together: changing one alone turns the mask over against the frame.
const char* kAlphaMaskBlendFs = ZR_GLSL_PRELUDE
    "uniform sampler2D inputMaskTexture;\n"
    "uniform sampler2D inputTexture;\n"
    "uniform sampler2D inputBackgroundTexture;\n" ZR_FILTER_FS_OUT
    "void main() {\n"
    "  float m = texture(inputMaskTexture, vec2(texcoord.x, 1.0 - texcoord.y)).a;\n"
    "  vec4 c = texture(inputTexture, texcoord);\n"
    "  vec4 b = texture(inputBackgroundTexture, texcoord);\n"
    "  fragColor = b * (1.0 - m) + c * m;\n"
    "}\n";

const char* kWatermarkFs = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[4];\n"
    "uniform sampler2D inputTexture;\n"
    "uniform sampler2D inputWatermarkTexture;\n" ZR_FILTER_FS_OUT
    "void main() {\n"
    "  vec2 t = texcoord;\n"
    "  vec4 content = FSParams[0];\n"
    "  vec4 mark = FSParams[1];\n"
    "  vec4 color = FSParams[2];\n"
    "  if (t.x >= content.x && t.x <= content.z && t.y >= content.y && t.y <= content.w) {\n"
    "    color = texture(inputTexture, (t - 0.5) / (content.zw - content.xy) + 0.5);\n"
    "  }\n"
    "  if (FSParams[3].x == 1.0 || t.x < mark.x || t.x > mark.z || t.y < mark.y ||\n"
    "      t.y > mark.w) {\n"
    "    fragColor = color;\n"
    "    return;\n"
    "  }\n"
    "  vec4 w = texture(inputWatermarkTexture,\n"
    "                   vec2((t.x - mark.x) / (mark.z - mark.x), (mark.w - t.y) / (mark.w - mark.y)));\n"
    "  fragColor = vec4(color.rgb * (1.0 - w.a) + w.rgb * w.a, color.a);\n"
    "}\n";

// Halves away from zero.
double Nearest(double v) { return std::round(v); }

}  // namespace

ShaderSetup AlphaBlendProgram::Setup() {
  return programs::MakeSetup("AlphaBlendProgram", 4, ZR_FILTER_VS_TEXCOORD, kAlphaBlendFs,
                             {kBlendBlock}, {"inputTexture", "inputBackgroundTexture"});
}

ShaderSetup AlphaMaskBlendProgram::Setup() {
  return programs::MakeSetup("AlphaMaskBlendProgram", 4, ZR_FILTER_VS_TEXCOORD, kAlphaMaskBlendFs,
                             {}, {"inputMaskTexture", "inputTexture", "inputBackgroundTexture"});
}

ShaderSetup WatermarkProgram::Setup() {
  return programs::MakeSetup("WatermarkProgram", 4, ZR_FILTER_VS_TEXCOORD, kWatermarkFs,
                             {kWatermarkBlock}, {"inputTexture", "inputWatermarkTexture"});
}

// AlphaBlendFilter

AlphaBlendFilter::AlphaBlendFilter() : params_(std::make_unique<glm::vec4>(0.0f)) {}

AlphaBlendFilter::~AlphaBlendFilter() {
  FreeLabel(&backgroundLabel_);
  backgroundImage_.reset();
}

ShaderSetup AlphaBlendFilter::GetShaderSetup() { return AlphaBlendProgram::Setup(); }

void AlphaBlendFilter::SetInputTexture(const Id& texture) { drawState_.FSTexture[0] = texture; }

// An empty list changes nothing and a single id leaves the background as it is. With two ids the
// label is freed before the slot is overwritten, since slot 1 may still hold the texture made from
// an image.
void AlphaBlendFilter::UpdateTextures(const std::vector<Id>& ids) {
  if (!ids.empty()) SetInputTexture(ids[0]);
  if (ids.size() >= 2) {
    FreeLabel(&backgroundLabel_);
    drawState_.FSTexture[1] = ids[1];
  }
}

void AlphaBlendFilter::UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  // The engine's texture origin is code 0, so backgrounds keep their row order.
  const bool flip = gfx().TextureCoordOrigin() == 1;
  // The texture is tied to `backgroundLabel_`, which is what lets `UpdateTextures` and the
  // destructor free it later. The image itself is not stored here; only `SetBackgroundImage` makes
  // `InitResources` load it.
  drawState_.FSTexture[1] = TextureFromImage(image, flip, &backgroundLabel_);
}

void AlphaBlendFilter::InitResources() {
  FilterObject::InitResources();
  if (backgroundImage_) UpdateBackgroundImage(backgroundImage_);
}

void AlphaBlendFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, "FSParams", params_.get(), int(sizeof(glm::vec4)));
}

// AlphaMaskBlendFilter

AlphaMaskBlendFilter::AlphaMaskBlendFilter() = default;

AlphaMaskBlendFilter::~AlphaMaskBlendFilter() {
  FreeLabel(&backgroundLabel_);
  FreeLabel(&maskLabel_);
  backgroundImage_.reset();
  maskImage_.reset();
}

ShaderSetup AlphaMaskBlendFilter::GetShaderSetup() { return AlphaMaskBlendProgram::Setup(); }

// The frame is in slot 1, not 0 as in the other two filters, because the mask sampler comes first
// in this program.
void AlphaMaskBlendFilter::SetInputTexture(const Id& texture) { drawState_.FSTexture[1] = texture; }

void AlphaMaskBlendFilter::UpdateTextures(const std::vector<Id>& ids) {
  if (!ids.empty()) SetInputTexture(ids[0]);
  if (ids.size() >= 2) SetInputBackgroundTexture(ids[1]);
  LCHECK(ids.size() <= 2) << "mask texture must load from asset or cpu image data";
}

void AlphaMaskBlendFilter::SetInputBackgroundTexture(const Id& texture) {
  FreeLabel(&backgroundLabel_);
  // Without forgetting the image, the next `InitResources` would load it again and overwrite the
  // texture set here.
  backgroundImage_.reset();
  drawState_.FSTexture[2] = texture;
}

void AlphaMaskBlendFilter::UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image) {
  const bool flip = gfx().TextureCoordOrigin() == 1;
  drawState_.FSTexture[2] = TextureFromImage(image, flip, &backgroundLabel_);
}

void AlphaMaskBlendFilter::UpdateMaskImage(const std::shared_ptr<ImageAsset>& image) {
  drawState_.FSTexture[0] = TextureFromImage(image, true, &maskLabel_);
}

void AlphaMaskBlendFilter::InitResources() {
  FilterObject::InitResources();
  if (backgroundImage_) UpdateBackgroundImage(backgroundImage_);
  if (maskImage_) UpdateMaskImage(maskImage_);
}

// WatermarkFilter

WatermarkFilter::WatermarkFilter() : params_(std::make_unique<Params>()) {
  aspectMode_ = EQUAL_SCREEN;
}

WatermarkFilter::~WatermarkFilter() {
  FreeLabel(&watermarkLabel_);
  watermarkImage_.reset();
}

ShaderSetup WatermarkFilter::GetShaderSetup() { return WatermarkProgram::Setup(); }

void WatermarkFilter::SetInputTexture(const Id& texture) { drawState_.FSTexture[0] = texture; }

void WatermarkFilter::UpdateWatermarkImage(const std::shared_ptr<ImageAsset>& image) {
  drawState_.FSTexture[1] = TextureFromImage(image, true, &watermarkLabel_);
}

void WatermarkFilter::InitResources() {
  FilterObject::InitResources();
  if (watermarkImage_) UpdateWatermarkImage(watermarkImage_);
}

// Fits the frame into the viewport by its aspect ratio and turns both rectangles into fractions of
// the output. A 1600 x 800 frame in a 1000 x 1000 viewport has a = 2, so fh = 500, sy = 0.5 and
// the content rectangle is (0, 0.25, 1, 0.75).
void WatermarkFilter::Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
                           const PassAction& action) {
  // A missing frame, or one that reports a zero size, is laid out as a square.
  double a = 1.0;
  const Id& frame = drawState_.FSTexture[0];
  if (frame.IsValid()) {
    const TextureSetup ts = gfx().QueryTextureSetup(frame);
    if (ts.Width > 0 && ts.Height > 0) a = double(ts.Width) / double(ts.Height);
  }
  const double vw = viewport.z, vh = viewport.w;
  double fw = vw, fh = vh;
  // vh * a is the width the frame would need at full height. If that is too wide the height
  // shrinks, otherwise the width does; equality fills the viewport. The shrunk side is rounded to
  // whole pixels, so a = 1.5 at a width of 1000 gives 667.
  if (vh * a > vw) {
    fh = Nearest(vw / a);
  } else if (vh * a < vw) {
    fw = Nearest(vh * a);
  }
  // With an empty viewport both rectangles keep their earlier values, which avoids dividing by
  // zero.
  if (vw > 0.0 && vh > 0.0) {
    const double sx = fw / vw, sy = fh / vh;
    const double x0 = (1.0 - sx) / 2.0, y0 = (1.0 - sy) / 2.0;
    params_->contentRect = glm::vec4(float(x0), float(y0), float(x0 + sx), float(y0 + sy));
    // Position and size become two corners: (100, 50, 200, 100) in a 1000 x 500 viewport gives
    // (0.1, 0.1, 0.3, 0.3).
    const glm::vec4& r = watermarkRect_;
    params_->watermarkRect =
        glm::vec4(float(r.x / vw), float(r.y / vh), float((r.x + r.z) / vw), float((r.y + r.w) / vh));
  }
  // The shader paints the bars itself, so the caller's clear colour moves into the block and the
  // base `Draw` gets a default action. Without the clear flag the bars are opaque black.
  params_->outsideColor =
      (action.Flags & PassAction::ClearC0) ? action.Color[0] : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  FilterObject::Draw(viewport, passes, PassAction());
}

void WatermarkFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, "FSParams", params_.get(), int(sizeof(Params)));
}

}  // namespace zelrender
