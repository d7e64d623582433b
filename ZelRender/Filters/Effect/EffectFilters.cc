/*
 * Holds the shaders and parameter handling of a luminance filter, a blend of the current frame
 * with earlier output, and a two-image transition. The luminance filter has no parameters. The
 * frame blend keeps a history image: UpdateTextures makes it to match the input size, Draw blends
 * with it and then copies the drawn pass back into it for the next frame. The transition filter
 * takes its two images and a mask in texture slots 0 to 2 and sends its whole parameter block with
 * ApplyParams.
 */
#include "Filters/Effect/EffectFilters.h"

#include "Algo/AccelerationBuffer.h"
#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

const std::string LottieFilter::name = "LottieFilter";
const std::string LottieFilter::nickname = "Lottie";
const std::string MotionBlurProFilter::name = "MotionBlurProFilter";
const std::string MotionBlurProFilter::nickname = "MotionBlurPro";
const std::string GrayScaleFilter::name = "GrayScaleFilter";
const std::string GrayScaleFilter::nickname = "Gray";

namespace {

// 17 vec4 of 16 bytes make the 272. As the shader reads them, [0].xy is the picture size, the next
// eight floats are the bounds of the in and out images as min x, max x, min y, max y, and [3] to
// [6] and [8] to [11] are their matrices by column. [7].x is the weight of the in image. [15].w,
// [16].x and [16].y are switches, on at exactly 1, for the matrices, the blurs and the mask route.
constexpr programs::UniformBlockReg kLottieBlock{"FSParams", "_40", 272, 2456208269u,
                                                 ShaderStage::FS, 0};
constexpr programs::UniformBlockReg kMotionBlurBlock{"FSParams", "_12", 16, 57683234u,
                                                     ShaderStage::FS, 0};

// The weights add up to 1, so white stays at 1. The value goes to all three colour channels, which
// lets a later shader read just one of them, and alpha is forced to 1.
const char* kGrayScaleFs = ZR_GLSL_PRELUDE
    "uniform sampler2D inputTexture;\n" ZR_FILTER_FS_OUT
    "void main() {\n"
    "  vec4 c = texture(inputTexture, texcoord);\n"
    "  float l = 0.2125 * c.r + 0.7154 * c.g + 0.0721 * c.b;\n"
    "  fragColor = vec4(l, l, l, 1.0);\n"
    "}\n";

// f is the weight of the current frame: with f = 0.25, a previous 0.8 and a current 0.4 give 0.6 +
// 0.1 = 0.7. Alpha comes from the current frame alone, so old transparency does not build up.
const char* kMotionBlurFs = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[1];\n"
    "uniform sampler2D currentFrameTexture;\n"
    "uniform sampler2D previousFrameTexture;\n" ZR_FILTER_FS_OUT
    "void main() {\n"
    "  vec4 c = texture(currentFrameTexture, texcoord);\n"
    "  vec4 p = texture(previousFrameTexture, texcoord);\n"
    "  float f = FSParams[0].x;\n"
    "  fragColor = vec4(p.rgb * (1.0 - f) + c.rgb * f, c.a);\n"
    "}\n";

// Blurriness and amounts are 0 to 100; the loops stop there (41 taps, 20 samples) whatever the
// owner wrote, and a sample at the radial centre has no direction.
const char* kLottieFs = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[17];\n"
    "uniform sampler2D imageIn;\n"
    "uniform sampler2D imageOut;\n"
    "uniform sampler2D lottieMask;\n" ZR_FILTER_FS_OUT
    "vec4 gaussian(sampler2D image, vec2 p, float blurriness, float direction, vec4 b) {\n"
    "  vec2 axis = direction == 2.0 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);\n"
    "  int R = min(int(20.0 * blurriness / 100.0), 20);\n"
    "  int N = 2 * R + 1;\n"
    "  vec2 step = vec2(3.0 / FSParams[0].x, 3.0 / FSParams[0].y) * axis;\n"
    "  vec4 s0 = texture(image, p);\n"
    "  float sigma = float(R + 1) / 2.0;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  float wsum = 0.0;\n"
    "  float alpha = s0.a;\n"
    "  for (int i = 0; i < N; i++) {\n"
    "    float k = float(i - R);\n"
    "    vec2 pi = p + k * step;\n"
    "    vec4 s = (pi.x <= b.x || pi.x >= b.y || pi.y <= b.z || pi.y >= b.w) ? s0 : texture(image, pi);\n"
    "    float w = (1.0 / sigma) * exp(-(k * k) / (2.0 * sigma * sigma));\n"
    "    sum += w * s.rgb;\n"
    "    wsum += w;\n"
    "    alpha = s.a;\n"
    "  }\n"
    "  return vec4(sum / wsum, alpha);\n"
    "}\n"
    "vec4 radial(vec4 base, sampler2D image, vec2 p, vec2 centre, float amount, float kind, vec4 b) {\n"
    "  vec2 d = p - centre;\n"
    "  float rho = length(d);\n"
    "  d = rho > 0.0 ? d / rho : vec2(0.0);\n"
    "  float angle = rho > 0.0 ? atan(d.y, d.x) : 0.0;\n"
    "  int n = clamp(int(amount / 100.0 * 20.0), 0, 20);\n"
    "  vec4 sum = base;\n"
    "  for (int j = 0; j < n; j++) {\n"
    "    vec2 s;\n"
    "    if (kind == 1.0) {\n"
    "      angle += 0.01;\n"
    "      s = centre + rho * vec2(cos(angle), sin(angle));\n"
    "    } else {\n"
    "      s = p + d * (float(j) * 0.01 * 0.5);\n"
    "    }\n"
    "    if (s.x < b.x || s.x > b.y) s.x = p.x;\n"
    "    if (s.y < b.z || s.y > b.w) s.y = p.y;\n"
    "    sum += texture(image, s);\n"
    "  }\n"
    "  return sum / float(n + 1);\n"
    "}\n"
    "float e4(float s) { return s * s * s * s; }\n"
    "void main() {\n"
    "  vec2 t = texcoord;\n"
    "  if (FSParams[16].y == 1.0) {\n"
    "    vec4 ci = texture(imageIn, t);\n"
    "    vec4 co = texture(imageOut, t);\n"
    "    float m = texture(lottieMask, vec2(t.x, 1.0 - t.y)).a;\n"
    "    fragColor = ci * (1.0 - m) + co * m;\n"
    "    return;\n"
    "  }\n"
    "  vec2 tin = t;\n"
    "  vec2 tout = t;\n"
    "  if (FSParams[15].w == 1.0) {\n"
    "    float r = FSParams[0].y / FSParams[0].x;\n"
    "    vec4 q = vec4(t.x - 0.5, (t.y - 0.5) * r, 0.0, 1.0);\n"
    "    vec4 pin = mat4(FSParams[3], FSParams[4], FSParams[5], FSParams[6]) * q;\n"
    "    vec4 pout = mat4(FSParams[8], FSParams[9], FSParams[10], FSParams[11]) * q;\n"
    "    tin = vec2(pin.x, pin.y / r) + 0.5;\n"
    "    tout = vec2(pout.x, pout.y / r) + 0.5;\n"
    "  }\n"
    "  bool inUnbounded = FSParams[7].y == 1.0;\n"
    "  bool outUnbounded = FSParams[12].y == 1.0;\n"
    "  bool inArea = inUnbounded || (tin.x >= 0.0 && tin.x <= 1.0 && tin.y >= 0.0 && tin.y <= 1.0);\n"
    "  bool outArea = outUnbounded || (tout.x >= 0.0 && tout.x <= 1.0 && tout.y >= 0.0 && tout.y <= 1.0);\n"
    "  vec4 inRect = vec4(FSParams[0].z, FSParams[0].w, FSParams[1].x, FSParams[1].y);\n"
    "  vec4 outRect = vec4(FSParams[1].z, FSParams[1].w, FSParams[2].x, FSParams[2].y);\n"
    "  vec4 wide = vec4(-100.0, 100.0, -100.0, 100.0);\n"
    "  vec4 ci;\n"
    "  vec4 co;\n"
    "  if (FSParams[16].x == 1.0) {\n"
    "    vec4 gi = gaussian(imageIn, tin, FSParams[12].z, FSParams[12].w, inUnbounded ? wide : inRect);\n"
    "    ci = radial(gi, imageIn, tin, FSParams[13].zw, FSParams[13].x, FSParams[14].x, inRect);\n"
    "    vec4 go = gaussian(imageOut, tout, FSParams[14].y, FSParams[14].z, outUnbounded ? wide : outRect);\n"
    "    co = radial(go, imageOut, tout, FSParams[15].xy, FSParams[14].w, FSParams[15].z, outRect);\n"
    "  } else {\n"
    "    ci = texture(imageIn, tin);\n"
    "    co = texture(imageOut, tout);\n"
    "  }\n"
    "  vec4 B = vec4(198.0 / 255.0, 198.0 / 255.0, 198.0 / 255.0, 1.0);\n"
    "  vec4 color = B;\n"
    "  if (inArea && outArea) {\n"
    "    color = co * (1.0 - FSParams[7].x) + ci * FSParams[7].x;\n"
    "    if (!inUnbounded) {\n"
    "      float xp = 0.9 + 0.1 * e4(t.x);\n"
    "      float yp = 0.9 + 0.1 * e4(t.y);\n"
    "      float xm = 0.1 - 0.1 * e4(1.0 - t.x);\n"
    "      float ym = 0.1 - 0.1 * e4(1.0 - t.y);\n"
    "      if (tin.x >= xp) {\n"
    "        color = tin.x == xp ? co : mix(ci, co, (tin.x - xp) / (1.0 - xp));\n"
    "      } else if (tin.y >= yp) {\n"
    "        color = tin.y == yp ? co : mix(ci, co, (tin.y - yp) / (1.0 - yp));\n"
    "      } else if (tin.x <= xm) {\n"
    "        color = tin.x == xm ? co : mix(ci, co, abs(tin.x - xm) / xm);\n"
    "      } else if (tin.y <= ym) {\n"
    "        color = tin.y == ym ? co : mix(ci, co, abs(tin.y - ym) / abs(ym));\n"
    "      }\n"
    "    }\n"
    "  } else if (inArea) {\n"
    "    color = mix(B, ci, FSParams[7].x);\n"
    "  } else if (outArea) {\n"
    "    color = mix(B, co, FSParams[12].x);\n"
    "  }\n"
    "  fragColor = color;\n"
    "}\n";

}  // namespace

ShaderSetup GrayScaleProgram::Setup() {
  return programs::MakeSetup("GrayScaleProgram", 4, ZR_FILTER_VS_TEXCOORD, kGrayScaleFs, {},
                             {"inputTexture"});
}

// The names stand in the order of the slots the filter fills: the current frame in 0, the history
// in 1.
ShaderSetup MotionBlurProProgram::Setup() {
  return programs::MakeSetup("MotionBlurProProgram", 4, ZR_FILTER_VS_TEXCOORD, kMotionBlurFs,
                             {kMotionBlurBlock}, {"currentFrameTexture", "previousFrameTexture"});
}

// The mask route returns early, mixing both images by the mask's alpha, which is read with y
// flipped. Otherwise each image gets its own coordinates, with y scaled by height / width so that
// rotations are not skewed. A blurriness of 50 gives R = 10, so 21 taps three pixels apart, and
// taps out of bounds reuse the centre sample. A radial amount of 50 adds 10 samples and divides by
// 11. Where neither image covers the pixel, a flat grey shows.
ShaderSetup LottieProgram::Setup() {
  return programs::MakeSetup("LottieProgram", 4, ZR_FILTER_VS_TEXCOORD, kLottieFs, {kLottieBlock},
                             {"imageIn", "imageOut", "lottieMask"});
}

ShaderSetup GrayScaleFilter::GetShaderSetup() { return GrayScaleProgram::Setup(); }

// LottieFilter

LottieFilter::LottieFilter() : params_(std::make_unique<Block>()) {
  params_->fill(glm::vec4(0.0f));
  // Sets both matrices to identity, one column per vec4, so that switching the transform on before
  // any matrix is written leaves the coordinates unchanged. With the other values at zero the in
  // image has weight 0 and the out image is shown.
  for (int i = 0; i < 4; i++) {
    (*params_)[3 + i][i] = 1.0f;
    (*params_)[8 + i][i] = 1.0f;
  }
  LLOG(I) << " LottieFilter construct " << static_cast<const void*>(this);
}

LottieFilter::~LottieFilter() {
  LLOG(I) << " LottieFilter destruct " << static_cast<const void*>(this);
  FreeLabel(&maskLabel_);
}

ShaderSetup LottieFilter::GetShaderSetup() { return LottieProgram::Setup(); }

void LottieFilter::SetInputTexture(const Id& texture) { drawState_.FSTexture[0] = texture; }

// Needs exactly two images, the in image first and the out image second. It fills the slots itself
// and does not call the base class version.
void LottieFilter::UpdateTextures(const std::vector<Id>& ids) {
  LCHECK(ids.size() == 2) << " lottie input texture size error " << ids.size();
  SetInputTexture(ids[0]);
  drawState_.FSTexture[1] = ids[1];
}

// An image that yields no valid texture still replaces the one in slot 2, but maskSetup_ then
// keeps describing the last valid mask.
void LottieFilter::UpdateMaskImage(const std::shared_ptr<ImageAsset>& image) {
  drawState_.FSTexture[2] = TextureFromImage(image, true, &maskLabel_);
  if (drawState_.FSTexture[2].IsValid()) maskSetup_ = gfx().QueryTextureSetup(drawState_.FSTexture[2]);
}

void LottieFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, "FSParams", params_->data(), int(sizeof(Block)));
}

// MotionBlurProFilter

MotionBlurProFilter::MotionBlurProFilter() : state_(std::make_unique<State>()) {}

MotionBlurProFilter::~MotionBlurProFilter() = default;

ShaderSetup MotionBlurProFilter::GetShaderSetup() { return MotionBlurProProgram::Setup(); }

// The history is bound again on each call because UpdateTextures may have replaced the buffer;
// before the first one exists, slot 1 is left alone.
void MotionBlurProFilter::SetInputTexture(const Id& texture) {
  drawState_.FSTexture[0] = texture;
  if (state_->history) drawState_.FSTexture[1] = state_->history->GetOryolID();
}

void MotionBlurProFilter::UpdateTextures(const std::vector<Id>& ids,
                                         const std::vector<RenderPassItem*>& passes) {
  (void)passes;
  if (ids.empty()) return;
  const TextureSetup ts = gfx().QueryTextureSetup(ids[0]);
  // The history must match the input's size, so going from 1280 x 720 to 1920 x 1080 makes a new
  // buffer and drops this filter's hold on the old one.
  if (ts.Width != state_->width || ts.Height != state_->height || !state_->history) {
    state_->width = ts.Width;
    state_->height = ts.Height;
    constexpr uint32_t kRenderTarget = 9;
    auto history = std::make_shared<AccelerationBuffer>(ts.Width, ts.Height, kRenderTarget,
                                                        ColorFormat::RGBA32,
                                                        AccelerationBuffer::Type::OPENGL);
    // Initialised before it is stored, because the other methods treat a non-null history as ready
    // to use.
    history->Init(appContext_);
    state_->history = std::move(history);
    // The new image holds no earlier output: blend nothing into the next frame.
    state_->firstFrame = true;
  }
  // Comes after the history is in place, so that a SetInputTexture reached from here binds the new
  // buffer and not the replaced one.
  FilterObject::UpdateTextures(ids);
}

void MotionBlurProFilter::Draw(const glm::vec4& viewport,
                               const std::vector<RenderPassItem*>& passes,
                               const PassAction& action) {
  const bool first = state_->firstFrame;
  // A weight of 1 multiplies the history by 0, so the contents of a fresh buffer cannot show in
  // the first frame.
  state_->fsParams.x = first ? 1.0f : state_->factor;
  FilterObject::Draw(viewport, passes, action);
  state_->firstFrame = false;
  if (!state_->history) return;
  const RenderPassItem* pass = passes.empty() ? nullptr : passes.front();
  // The history takes the blended output, not the raw input, so older frames fade step by step:
  // with a factor of 0.25 a frame counts 0.25 when drawn, then 0.1875, then about 0.14. The copy
  // must follow the draw, which still samples the previous content.
  state_->history->CopyFromTexture(Id::InvalidId(), pass ? pass->passId : Id::InvalidId(), false);
}

void MotionBlurProFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, "FSParams", &state_->fsParams,
                          int(sizeof(glm::vec4)));
}

}  // namespace zelrender
