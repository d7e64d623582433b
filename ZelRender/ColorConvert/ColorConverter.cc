/*
 * Draws video frames as RGB by running a full-target quad through a shader that is given the
 * frame's colour matrix. GetConverterFactory picks a factory from the frame's format and texture
 * type, and the factory makes a converter that needs Init, then UpdateTextures, then Draw. Init
 * builds the GPU resources under one label, which the destructor uses to release them.
 * IsCompatibleConverter tells whether an existing converter fits a frame, and UpdateConverter
 * hands it the new textures.
 */
#include "ColorConvert/ColorConverter.h"

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/GfxSetup.h"
#include "Programs/ShaderPrograms.h"
#include "Util/GPULimits.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

using Oryol::Id;
using Oryol::VertexAttr;
using Oryol::VertexFormat;
using Oryol::VertexLayout;

// Built once and used for both the mesh and the pipeline, so the two cannot disagree about the
// vertex format.
const VertexLayout& QuadLayout() {
  static const VertexLayout layout = [] {
    VertexLayout l;
    l.Add(VertexAttr::Position, VertexFormat::Float2)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
    return l;
  }();
  return layout;
}

// Each vertex is x, y, u, v, in triangle-strip order. Position (-1, -1) takes texture coordinate
// (0, 0) and (1, 1) takes (1, 1).
constexpr float kQuad[16] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};

// Quad, shader and pipeline of a converter, under the label already pushed.
void BuildResources(Oryol::Gfx& gfx, Oryol::Usage::Code vertexUsage,
                    const Oryol::ShaderSetup& program, Oryol::DrawState& drawState) {
  // The vertex usage is the caller's choice because a converter that rewrites its quad later needs
  // Dynamic.
  auto mesh = Oryol::MeshSetup::FromData(vertexUsage, Oryol::Usage::Static);
  mesh.Layout = QuadLayout();
  mesh.NumVertices = 4;
  mesh.AddPrimitiveGroup(Oryol::PrimitiveGroup(0, 4));
  const Id quad = gfx.CreateResource(mesh, kQuad, sizeof(kQuad));
  const Id shader = gfx.CreateResource(program);
  auto ps = Oryol::PipelineSetup::FromLayoutAndShader(QuadLayout(), shader);
  ps.BlendState.DepthFormat = Oryol::PixelFormat::None;
  ps.PrimType = Oryol::PrimitiveType::TriangleStrip;
  drawState.Pipeline = gfx.CreateResource(ps);
  drawState.Mesh[0] = quad;
}

void ApplyBlock(Oryol::Gfx& gfx, Oryol::ShaderStage::Code stage, uint32_t hash, const void* data,
                int size) {
  gfx.applyUniformBlock(stage, 0, hash, static_cast<const uint8_t*>(data), size);
}

constexpr uint32_t kVSHash = 0x9D16E7C6;
constexpr uint32_t kYuvFSHash = 0xDE8CE8A4;
constexpr uint32_t kOesVSHash = 0x3D8B13C2;
constexpr uint32_t kOesFSHash = 0x612FD2A7;

// GetConverterFactory and IsCompatibleConverter both rely on this test; a new two-plane format has
// to be listed here or both will treat it as having another layout.
bool IsTwoPlaneCode(ColorFormat format) {
  switch (format) {
    case ColorFormat::NV12_Video:
    case ColorFormat::NV12_Full:
    case ColorFormat::P010_Video:
    case ColorFormat::P010_Full:
      return true;
    default:
      return false;
  }
}

Oryol::TextureType::Code FirstTextureType(const TextureFrame& frame) {
  return frame.GetNativeTextures().empty() ? Oryol::TextureType::Texture2D
                                           : frame.GetNativeTextures()[0]->TextureType();
}

}  // namespace

// Valid only after ColorConverter::Init has been given the context, which is why the Init
// overrides call the base first.
Oryol::Gfx* ColorConverter::gfx() const {
  o_assert(this->appContext_);
  return appContext_->gfx();
}

// ---- YuvToRgbConverter ----

YuvToRgbConverter::YuvToRgbConverter(Oryol::TextureType::Code sampleType, bool nv12Layout,
                                     const glm::mat4& colorMatrix, float uvOffset)
    : ColorConverter(ColorFormat::RGBA32, ColorSpace::Unspecified, sampleType, nv12Layout,
                     colorMatrix, uvOffset) {}

YuvToRgbConverter::~YuvToRgbConverter() {
  // The label is set at the end of Init, so a converter that never got that far skips gfx(), whose
  // assertion would fail without a context.
  if (label_.IsValid()) gfx()->DestroyResources(label_);
}

void YuvToRgbConverter::Init(Oryol::AppContext* context) {
  ColorConverter::Init(context);
  params_ = std::make_unique<ParamSet[]>(2);
  // Slot 0 is for two-plane input and slot 1 for three-plane; Draw picks with the same expression,
  // so the filled slot is the one it sends.
  ParamSet& set = params_[srcNV12Layout_ ? 0 : 1];
  set.fsMatrix = colorMatrix_;
  set.fsOffset = glm::vec4(uvOffset_, 0.0f, 0.0f, 0.0f);
  Oryol::Gfx& g = *gfx();
  // Everything created between push and pop carries one label, so the destructor can free it with
  // a single call.
  g.PushResourceLabel();
  BuildResources(g, Oryol::Usage::Static,
                 srcNV12Layout_ ? NV12ToRGBProgram::Setup() : YUV420PToRGBProgram::Setup(),
                 drawState_);
  label_ = g.PopResourceLabel();
}

void YuvToRgbConverter::UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t,
                                       int32_t) {
  const size_t planes = srcNV12Layout_ ? 2 : 3;
  // Both bounds matter: extra textures are ignored, and a short list leaves the remaining slots as
  // they were.
  for (size_t i = 0; i < planes && i < textures.size(); ++i) drawState_.FSTexture[i] = textures[i];
}

void YuvToRgbConverter::Draw() {
  Oryol::Gfx& g = *gfx();
  const ParamSet& set = params_[srcNV12Layout_ ? 0 : 1];
  // The draw state goes first because uniform blocks are applied to the shader it selects.
  g.ApplyDrawState(drawState_);
  ApplyBlock(g, Oryol::ShaderStage::VS, kVSHash, &set.vsMatrix, 64);
  // The 80 bytes are the 64-byte matrix plus the 16-byte fsOffset, so fsOffset must directly
  // follow fsMatrix in ParamSet.
  ApplyBlock(g, Oryol::ShaderStage::FS, kYuvFSHash, &set.fsMatrix, 80);
  g.Draw(0, 1);
}

// ---- OpenGLTextureRectNV12ToRgbConverter ----

OpenGLTextureRectNV12ToRgbConverter::OpenGLTextureRectNV12ToRgbConverter(
    const glm::mat4& colorMatrix, float uvOffset)
    : ColorConverter(ColorFormat::RGBA32, ColorSpace::Unspecified,
                     Oryol::TextureType::TextureRectangle, true, colorMatrix, uvOffset),
      params_(std::make_unique<Params>()) {}

OpenGLTextureRectNV12ToRgbConverter::~OpenGLTextureRectNV12ToRgbConverter() {
  if (label_.IsValid()) gfx()->DestroyResources(label_);
}

void OpenGLTextureRectNV12ToRgbConverter::Init(Oryol::AppContext* context) {
  ColorConverter::Init(context);
  params_->fsMatrix = colorMatrix_;
  Oryol::Gfx& g = *gfx();
  g.PushResourceLabel();
  BuildResources(g, Oryol::Usage::Dynamic, OpenGLTextureRectNV12ToRgbProgram::Setup(),
                 drawState_);
  label_ = g.PopResourceLabel();
}

void OpenGLTextureRectNV12ToRgbConverter::UpdateTextures(const std::vector<Oryol::Id>& textures,
                                                         int32_t width, int32_t height) {
  // The vertex upload is repeated only when the size changes. UpdateTextures must run before the
  // first Draw, because the mesh starts with kQuad, whose 0..1 coordinates would span a single
  // texel of a rectangle texture.
  if (width != lastWidth_ || height != lastHeight_) {
    lastWidth_ = width;
    lastHeight_ = height;
    // Rectangle textures are addressed in texels.
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // For 1920 by 1080 the corner (1, 1) gets (1920, 1080); the positions are those of kQuad.
    const float quad[16] = {-1, -1, 0, 0, -1, 1, 0, h, 1, -1, w, 0, 1, 1, w, h};
    gfx()->UpdateVertices(drawState_.Mesh[0], quad, sizeof(quad));
    ++quadRewrites_;
  }
  for (size_t i = 0; i < 2 && i < textures.size(); ++i) drawState_.FSTexture[i] = textures[i];
}

void OpenGLTextureRectNV12ToRgbConverter::Draw() {
  Oryol::Gfx& g = *gfx();
  g.ApplyDrawState(drawState_);
  ApplyBlock(g, Oryol::ShaderStage::VS, kVSHash, &params_->vsMatrix, 64);
  ApplyBlock(g, Oryol::ShaderStage::FS, kVSHash, &params_->fsMatrix, 64);
  g.Draw(0, 1);
}

// ---- OpenGLOESToRgbConverter ----

OpenGLOESToRgbConverter::OpenGLOESToRgbConverter(const glm::mat4& colorMatrix, float uvOffset)
    : ColorConverter(ColorFormat::RGBA32, ColorSpace::Unspecified,
                     Oryol::TextureType::TextureExternalOES, false, colorMatrix, uvOffset),
      params_(std::make_unique<Params>()) {}

OpenGLOESToRgbConverter::~OpenGLOESToRgbConverter() {
  if (label_.IsValid()) gfx()->DestroyResources(label_);
}

void OpenGLOESToRgbConverter::Init(Oryol::AppContext* context) {
  ColorConverter::Init(context);
  params_->fsMatrix = colorMatrix_;
  Oryol::Gfx& g = *gfx();
  g.PushResourceLabel();
  BuildResources(g, Oryol::Usage::Dynamic, OpenGLOESToRgbProgram::Setup(), drawState_);
  label_ = g.PopResourceLabel();
}

void OpenGLOESToRgbConverter::UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t,
                                             int32_t) {
  // Only one texture slot is used for external input; an empty list keeps the previous texture.
  if (!textures.empty()) drawState_.FSTexture[0] = textures[0];
}

void OpenGLOESToRgbConverter::Draw() {
  Oryol::Gfx& g = *gfx();
  g.ApplyDrawState(drawState_);
  ApplyBlock(g, Oryol::ShaderStage::VS, kOesVSHash, &params_->vsMatrix, 64);
  ApplyBlock(g, Oryol::ShaderStage::FS, kOesFSHash, &params_->fsMatrix, 64);
  g.Draw(0, 1);
}

// ---- factories ----

std::shared_ptr<ColorConverter> YuvToRgbConverterFactory::Create() {
  return std::make_shared<YuvToRgbConverter>(sampleType_, nv12Layout_, colorMatrix_, uvOffset_);
}

std::shared_ptr<ColorConverter> OpenGLTextureRectNV12ToRgbConverterFactory::Create() {
  return std::make_shared<OpenGLTextureRectNV12ToRgbConverter>(colorMatrix_, uvOffset_);
}

std::shared_ptr<ColorConverter> OpenGLOESToRgbConverterFactory::Create() {
  return std::make_shared<OpenGLOESToRgbConverter>(colorMatrix_, uvOffset_);
}

// ---- the frame's answers ----

std::shared_ptr<ColorConverterFactory> GetConverterFactory(const TextureFrame& frame) {
  const ColorFormat format = frame.GetColorFormat();
  const int code = static_cast<int>(format);
  if (IsRgbColorFormat(format)) return nullptr;
  // Comes before the code range because that branch also takes two-plane formats and would ask for
  // Texture2D sampling.
  if (IsTwoPlaneCode(format) &&
      FirstTextureType(frame) == Oryol::TextureType::TextureRectangle) {
    return std::make_shared<OpenGLTextureRectNV12ToRgbConverterFactory>(
        frame.GetColorConvertMatrix(), frame.GetUVOffset());
  }
  if (code >= 0 && code <= 11) {
    return std::make_shared<YuvToRgbConverterFactory>(Oryol::TextureType::Texture2D,
                                                      IsTwoPlaneCode(format),
                                                      frame.GetColorConvertMatrix(),
                                                      frame.GetUVOffset());
  }
  if (IsOESColorFormat(format)) {
    LCHECK(GPULimits::IsFeatureSupport(Oryol::GfxFeature::YUVTarget));
    return std::make_shared<OpenGLOESToRgbConverterFactory>(frame.GetColorConvertMatrix(),
                                                            frame.GetUVOffset());
  }
  // Null also stands for an unrecognised format, not just an RGB frame that needs no conversion.
  return nullptr;
}

bool IsCompatibleConverter(const TextureFrame& frame, const ColorConverter* converter) {
  if (frame.IsRgbTexture()) return converter == nullptr;
  // A frame that needs a converter never fits "none".
  if (!converter) return false;
  if (converter->IsSrcNV12Layout() != IsTwoPlaneCode(frame.GetColorFormat())) return false;
  // Separates three-plane from external-texture converters, which both report a layout that is not
  // NV12.
  if (converter->GetTextureSampleType() != FirstTextureType(frame)) return false;
  const glm::mat4& a = converter->GetColorMatrix();
  const glm::mat4& b = frame.GetColorConvertMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // Equality is exact, with no tolerance: a matrix that differs in one element makes the
      // converter unfit for the frame.
      if (!(a[c][r] == b[c][r])) return false;
    }
  }
  return true;
}

bool UpdateConverter(const TextureFrame& frame, ColorConverter* converter,
                     const std::vector<Oryol::Id>& textures) {
  // A null converter is the normal case for RGB frames and has nothing to update.
  if (converter) converter->UpdateTextures(textures, frame.GetWidth(), frame.GetHeight());
  return false;
}

}  // namespace zelrender
