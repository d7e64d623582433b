/*
 * Draws each frame through a grid of affine colour rows held in three 3-D textures, one per output
 * channel. The first valid UpdateTextures creates those planes and copies the guide parameters;
 * each valid update then initialises the handle for the input's size, runs it, and uploads its
 * coefficients before the base class update. SetInputTexture binds the handle's frame and the
 * planes, and ApplyParams uploads params_ as the uniform block the shader computes its guide from.
 * A failed step is logged, and the planes keep what they last held.
 */
#include "Filters/Effect/HDRProFilter.h"

#include <vector>

#include "Algo/HDRProHandle.h"
#include "Core/App/AppContext.h"
#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// 608 bytes are 38 vectors of 16 bytes, exactly the size of params_. This size, the array length
// in the shader and kParamVectors must change together.
constexpr programs::UniformBlockReg kHDRProFS{"FSParams", "_58", 608, 0x4D2F1A63u,
                                              Oryol::ShaderStage::FS, 0};

// The guide is the bias plus a weighted sum of three curves, one per channel of the
// matrix-transformed colour, each a sum of 16 hinges slope * max(n - shift, 0). With hinges at 0
// and 0.5, both of slope 1 and the rest of slope 0, n = 0.75 gives 0.75 + 0.25 = 1. Input alpha is
// replaced by 1, so the fourth coefficient of each sampled row acts as an offset, and the output
// is opaque.
const char* const kHDRProFSSource = ZR_GLSL_PRELUDE
    "uniform vec4 FSParams[38];\n"
    "uniform sampler2D inputTexture;\n"
    "uniform sampler3D redChannelTexture;\n"
    "uniform sampler3D greenChannelTexture;\n"
    "uniform sampler3D blueChannelTexture;\n"
    ZR_FILTER_FS_OUT
    "void main() {\n"
    "  vec4 c = vec4(texture(inputTexture, texcoord).rgb, 1.0);\n"
    "  vec3 n = (mat4(FSParams[0], FSParams[1], FSParams[2], FSParams[3]) * c).rgb;\n"
    "  float guide = FSParams[37].x;\n"
    // Zero mix weights null the sum whatever it holds: the per-pixel curve is skipped.
    "  if (FSParams[36].rgb != vec3(0.0)) {\n"
    "    vec3 g = vec3(0.0);\n"
    "    for (int i = 0; i < 16; i++) {\n"
    "      g += FSParams[20 + i].rgb * max(n - FSParams[4 + i].rgb, vec3(0.0));\n"
    "    }\n"
    "    guide += dot(g, FSParams[36].rgb);\n"
    "  }\n"
    "  vec3 p = vec3(texcoord, guide);\n"
    "  vec3 o = vec3(dot(c, textureLod(redChannelTexture, p, 0.0)),\n"
    "                dot(c, textureLod(greenChannelTexture, p, 0.0)),\n"
    "                dot(c, textureLod(blueChannelTexture, p, 0.0)));\n"
    "  fragColor = vec4(clamp(o, 0.0, 1.0), 1.0);\n"
    "}\n";

constexpr const char* kChannelSamplers[3] = {"redChannelTexture", "greenChannelTexture",
                                             "blueChannelTexture"};

Oryol::ImageDataAttrs OneLevel(int bytes) {
  Oryol::ImageDataAttrs attrs;
  attrs.NumFaces = 1;
  attrs.NumMipMaps = 1;
  attrs.Offsets[0][0] = 0;
  attrs.Sizes[0][0] = bytes;
  return attrs;
}

}  // namespace

Oryol::ShaderSetup HDRProShaderProgram::Setup() {
  Oryol::ShaderSetup setup =
      programs::MakeSetup("HDRProShaderProgram", 4, ZR_FILTER_VS_TEXCOORD, kHDRProFSSource,
                          {kHDRProFS}, {"inputTexture"});
  // The planes take slots 1 to 3 after the input in slot 0, the same order in which
  // SetInputTexture fills FSTexture.
  for (int k = 0; k < 3; k++) {
    setup.AddTexture(kChannelSamplers[k], Oryol::TextureType::Texture3D, Oryol::ShaderStage::FS,
                     k + 1);
  }
  return setup;
}

const std::string HDRProFilter::name = "HDRProFilter";
const std::string HDRProFilter::nickname = "HDRPro";

HDRProFilter::HDRProFilter() : HDRProFilter(CopyMode::DOUBLEBUFFER_COPY) {}

HDRProFilter::HDRProFilter(CopyMode copyMode)
    : handle_(std::make_shared<HDRProHandle>(copyMode)), copyMode_(copyMode) {}

HDRProFilter::~HDRProFilter() { FreeLabel(&label_); }

Oryol::ShaderSetup HDRProFilter::GetShaderSetup() { return HDRProShaderProgram::Setup(); }

bool HDRProFilter::LoadModel(const std::string& path) { return handle_->LoadModel(path); }

void HDRProFilter::SetInputTexture(const Oryol::Id& texture) {
  const Oryol::Id frame = handle_->GetRenderTexture();
  drawState_.FSTexture[0] = frame.IsValid() ? frame : texture;
  for (int k = 0; k < 3; k++) drawState_.FSTexture[k + 1] = channelTextures_[k];
}

void HDRProFilter::CreateChannelTextures() {
  const int w = handle_->GetChannelWidth();
  const int h = handle_->GetChannelHeight();
  const int d = handle_->GetChannelDepth();
  // Each cell holds one row of four floats: a 16 x 16 x 8 grid has 2048 cells, so one plane takes
  // 32768 bytes.
  const int bytes = w * h * d * 4 * int(sizeof(float));
  // Until the network has answered, every plane holds the identity row of its channel, so the
  // frame is drawn unchanged.
  std::vector<float> identity(size_t(w) * h * d * 4);
  Oryol::TextureSetup blueprint;
  blueprint.TextureUsage = Oryol::Usage::Dynamic;
  blueprint.Sampler.MinFilter = Oryol::TextureFilterMode::Linear;
  blueprint.Sampler.MagFilter = Oryol::TextureFilterMode::Linear;
  // Clamping in W keeps a guide below 0 or above 1 on the first or last slice; wrapping would
  // blend in coefficients from the opposite end of the range.
  blueprint.Sampler.WrapU = Oryol::TextureWrapMode::ClampToEdge;
  blueprint.Sampler.WrapV = Oryol::TextureWrapMode::ClampToEdge;
  blueprint.Sampler.WrapW = Oryol::TextureWrapMode::ClampToEdge;
  // One label covers all three textures. Its validity is also what UpdateTextures tests, so they
  // are created once.
  gfx().PushResourceLabel();
  for (int k = 0; k < 3; k++) {
    // In the red plane each texel is (1, 0, 0, 0), whose dot product with (r, g, b, 1) is r.
    for (size_t i = 0; i < identity.size(); i++) identity[i] = (i % 4 == size_t(k)) ? 1.0f : 0.0f;
    Oryol::TextureSetup ts = Oryol::TextureSetup::FromPixelData3D(
        w, h, d, 1, Oryol::PixelFormat::RGBA32F, blueprint);
    ts.TextureUsage = Oryol::Usage::Dynamic;
    ts.ImageData = OneLevel(bytes);
    channelTextures_[k] = gfx().CreateResource(ts, identity.data(), bytes);
  }
  label_ = gfx().PopResourceLabel();
}

void HDRProFilter::FillParams() {
  const HDRProGuideParams* guide = handle_->GuideData();
  // Without guide data the defaults stay: an identity matrix and zeros, which make the guide 0 for
  // every pixel.
  if (guide == nullptr) return;
  // The source is read column by column, as the shader's mat4 constructor takes its vectors, so
  // elements 12 to 14 land in params_[3] and are added as an offset.
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) params_[c][r] = guide->colorMatrix[c * 4 + r];
  }
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 3; j++) {
      params_[4 + i][j] = guide->shifts[i][j];
      params_[20 + i][j] = guide->slopes[i][j];
    }
    params_[4 + i][3] = 0.0f;
    params_[20 + i][3] = 0.0f;
  }
  for (int j = 0; j < 3; j++) params_[36][j] = guide->mixWeights[j];
  params_[36][3] = 0.0f;
  params_[37][0] = guide->bias;
  params_[37][1] = params_[37][2] = params_[37][3] = 0.0f;
}

void HDRProFilter::UpdateTextures(const std::vector<Oryol::Id>& ids,
                                  const std::vector<Oryol::RenderPassItem*>& passes) {
  if (passes.empty() || ids.empty() || passes.front() == nullptr) {
    LLOG(E) << "Invalid RenderPassItems.";
    return;
  }
  // The planes exist from the first update on, so that even a handle that never runs draws
  // its input through the identity grid rather than through unbound textures.
  if (!label_.IsValid()) {
    CreateChannelTextures();
    FillParams();
  }
  const Oryol::TextureSetup input = gfx().QueryTextureSetup(ids.front());
  // Both calls must succeed before the coefficient pointers are read. After a failure the planes
  // keep their earlier coefficients, or the identity rows if nothing was uploaded yet.
  if (!handle_->InitGPUResource(appContext_, input.Width, input.Height)) {
    LLOG(E) << "Init GPU Resource failed.";
  } else if (!handle_->Process(gfx(), ids.front(), passes.front()->passId)) {
    LLOG(E) << "HDRProHandle Init failed.";
  } else {
    const int bytes = handle_->ChannelDataBytes();
    const int planeBytes = handle_->GetChannelWidth() * handle_->GetChannelHeight() *
                           handle_->GetChannelDepth() * 4 * int(sizeof(float));
    // The upload reads a whole plane from each third.
    if (bytes == planeBytes) {
      const float* thirds[3] = {handle_->RedChannelDataPtr(), handle_->GreenChannelDataPtr(),
                                handle_->BlueChannelDataPtr()};
      for (int k = 0; k < 3; k++) gfx().UpdateTexture(channelTextures_[k], thirds[k], OneLevel(bytes));
    } else {
      LLOG(E) << "HDRProFilter: " << bytes << " coefficient bytes do not fill a grid plane";
    }
  }
  // Reached after failures too, and placed after Process because SetInputTexture asks the handle
  // for its current frame.
  FilterObject::UpdateTextures(ids);
}

void HDRProFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, kHDRProFS.typeName, &params_[0][0],
                          int(sizeof(params_)));
}

}  // namespace zelrender
