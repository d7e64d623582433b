/*
 * Converts RGB to NV12 with two draws of one quad, luma and chroma, each into its own viewport of
 * the same target. The constructor only stores settings and neutral uniform values. Init computes
 * the uniform blocks from format, colour space, flip and backend, and creates the quad, programs
 * and pipelines under one label that the destructor releases. UpdateTexture gives both draws the
 * same source, and Draw uploads the blocks with the layout hashes kept by Init, so both calls must
 * come before Draw.
 */
#include "ColorConvert/RgbToYuvConverter.h"

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"

namespace zelrender {
namespace {

// glm indexes column first, so the indices are swapped: rows[0][1], 0.587 for BT.601, lands in
// m[1][0].
glm::mat4 RowsToMatrix(const float rows[3][3]) {
  glm::mat4 m(1.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[c][r] = rows[r][c];
  }
  return m;
}

// The Y row sums to 1 and the chroma rows to 0, so a grey input keeps its level and has no chroma.
const float kBT601Rows[3][3] = {
    {0.299f, 0.587f, 0.114f}, {-0.16874f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}};
const float kBT709Rows[3][3] = {
    {0.2126f, 0.7152f, 0.0722f}, {-0.1146f, -0.3854f, 0.5f}, {0.5f, -0.4542f, -0.0458f}};

glm::vec3 Row(const glm::mat4& m, int r) { return glm::vec3(m[0][r], m[1][r], m[2][r]); }

const Oryol::VertexLayout& QuadLayout() {
  static const Oryol::VertexLayout layout = [] {
    Oryol::VertexLayout l;
    l.Add(Oryol::VertexAttr::Position, Oryol::VertexFormat::Float2)
        .Add(Oryol::VertexAttr::TexCoord0, Oryol::VertexFormat::Float2);
    return l;
  }();
  return layout;
}

}  // namespace

// These are filled during static initialisation, so static initialisers in other source files must
// not read them.
const glm::mat4 kRGBToYUVMatrix_BT601 = RowsToMatrix(kBT601Rows);
const glm::mat4 kRGBToYUVMatrix_BT709 = RowsToMatrix(kBT709Rows);

RgbToYuvConverter::RgbToYuvConverter(ColorFormat format, ColorSpace colorSpace, int32_t width,
                                     int32_t height, bool flip, bool lumaFirst)
    : format_(format),
      colorSpace_(colorSpace),
      width_(width),
      height_(height),
      flip_(flip),
      lumaFirst_(lumaFirst) {
  // Identity matrix in the first four vectors, zero in the last two. Formats other than the two
  // NV12 ones keep these values.
  for (int i = 0; i < 6; ++i) {
    lumaVS_[i] = chromaVS_[i] = glm::vec4(0.0f);
    if (i < 4) lumaVS_[i][i] = chromaVS_[i][i] = 1.0f;
  }
  for (auto& v : chromaFS_) v = glm::vec4(0.0f);
}

RgbToYuvConverter::~RgbToYuvConverter() {
  // The label is valid only after Init; without this test, destroying an uninitialised converter
  // would hit the assertion in gfx().
  if (label_.IsValid()) gfx()->DestroyResources(label_);
}

Oryol::Gfx* RgbToYuvConverter::gfx() const {
  o_assert(this->appContext_);
  return appContext_->gfx();
}

void RgbToYuvConverter::Init(Oryol::AppContext* context) {
  appContext_ = context;
  Oryol::Gfx& g = *gfx();
  const int backend = g.Backend();
  // This toggles the member, and both the sign below and the order in Draw use the result, so Init
  // may run only once per converter.
  if (backend == 1) lumaFirst_ = !lumaFirst_;

  const glm::mat4& m =
      colorSpace_ == ColorSpace::BT601 ? kRGBToYUVMatrix_BT601 : kRGBToYUVMatrix_BT709;
  glm::vec3 y = Row(m, 0), u = Row(m, 1), v = Row(m, 2);
  float oY = 0.0f, oC = 0.5f;
  // Video range squeezes luma into 16 to 235 and chroma into 224 steps around 128: white gives
  // 0.85882354 + 0.0627451 = 0.92157, which is 235/255.
  if (format_ == ColorFormat::NV12_Video) {
    y *= 0.85882354f;
    u *= 0.8784314f;
    v *= 0.8784314f;
    oY = 0.0627451f;
    oC = 0.50196081f;
  }
  // Equal flags mirror y: flip false with luma second gives -1, flip false with luma first gives
  // 1.
  const float s = flip_ == lumaFirst_ ? -1.0f : 1.0f;

  if (format_ == ColorFormat::NV12_Video || format_ == ColorFormat::NV12_Full) {
    for (int i = 0; i < 4; ++i) {
      lumaVS_[i] = chromaVS_[i] = glm::vec4(0.0f);
      lumaVS_[i][i] = chromaVS_[i][i] = 1.0f;
    }
    lumaVS_[1][1] = chromaVS_[1][1] = s;
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    const float e = backend == 1 ? 0.5f : -0.5f;
    // One output texel holds four luma samples. Texel 0 is centred on source x = 2, and the
    // offsets -1.5 to 1.5 reach 0.5, 1.5, 2.5 and 3.5, the centres of four pixels. Backend 1 swaps
    // the first and third.
    lumaVS_[4] = glm::vec4(w, 0.0f, 0.0f, 0.0f);
    lumaVS_[5] = backend == 1 ? glm::vec4(0.5f, -0.5f, -1.5f, 1.5f)
                              : glm::vec4(-1.5f, -0.5f, 0.5f, 1.5f);
    // A chroma texel holds two UV pairs and spans 4 x 2 source pixels, so its two x offsets, -1.5
    // and 0.5, lie two pixels apart.
    chromaVS_[4] = glm::vec4(w, h, -1.5f, e);
    chromaVS_[5] = glm::vec4(0.5f, e, 0.0f, 0.0f);
    lumaFS_ = glm::vec4(y, oY);
    chromaFS_[0] = glm::vec4(u, oC);
    chromaFS_[1] = glm::vec4(v, oC);
    chromaFS_[2] = glm::vec4(backend == 1 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
  }

  g.PushResourceLabel();
  static const float kQuad[16] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, 1, 1, 1};
  auto mesh = Oryol::MeshSetup::FromData(Oryol::Usage::Static, Oryol::Usage::Static);
  mesh.Layout = QuadLayout();
  mesh.NumVertices = 4;
  mesh.AddPrimitiveGroup(Oryol::PrimitiveGroup(0, 4));
  const Oryol::Id quad = g.CreateResource(mesh, kQuad, sizeof(kQuad));
  const Oryol::ShaderSetup lumaProgram = RGBToYUV_YPlnaeProgram::Setup();
  const Oryol::ShaderSetup chromaProgram = RGBToYUV_UVPlnaeProgram::Setup();
  // Draw has to pass these with each upload; block 0 is the vertex stage, block 1 the fragment
  // stage.
  hashes_[0] = lumaProgram.UniformBlockLayoutHash(0);
  hashes_[1] = lumaProgram.UniformBlockLayoutHash(1);
  hashes_[2] = chromaProgram.UniformBlockLayoutHash(0);
  hashes_[3] = chromaProgram.UniformBlockLayoutHash(1);
  auto pipeline = [&](const Oryol::ShaderSetup& program) {
    auto ps = Oryol::PipelineSetup::FromLayoutAndShader(QuadLayout(), g.CreateResource(program));
    // The pipelines expect a target pass with no depth buffer and no multisampling.
    ps.BlendState.DepthFormat = Oryol::PixelFormat::None;
    ps.RasterizerState.SampleCount = 1;
    ps.PrimType = Oryol::PrimitiveType::TriangleStrip;
    return g.CreateResource(ps);
  };
  lumaDraw_.Pipeline = pipeline(lumaProgram);
  chromaDraw_.Pipeline = pipeline(chromaProgram);
  lumaDraw_.Mesh[0] = chromaDraw_.Mesh[0] = quad;
  label_ = g.PopResourceLabel();
}

void RgbToYuvConverter::UpdateTexture(Oryol::Id rgbTexture) {
  lumaDraw_.FSTexture[0] = rgbTexture;
  chromaDraw_.FSTexture[0] = rgbTexture;
}

void RgbToYuvConverter::Draw() {
  Oryol::Gfx& g = *gfx();
  // Integer division drops remainders, so the width should be a multiple of 4 and the height even.
  const int w4 = width_ / 4;
  const int h2 = height_ / 2;
  auto luma = [&] {
    g.ApplyDrawState(lumaDraw_);
    g.applyUniformBlock(Oryol::ShaderStage::VS, 0, hashes_[0],
                        reinterpret_cast<const uint8_t*>(lumaVS_), 96);
    g.applyUniformBlock(Oryol::ShaderStage::FS, 0, hashes_[1],
                        reinterpret_cast<const uint8_t*>(&lumaFS_), 16);
    g.Draw(0, 1);
  };
  auto chroma = [&] {
    g.ApplyDrawState(chromaDraw_);
    g.applyUniformBlock(Oryol::ShaderStage::VS, 0, hashes_[2],
                        reinterpret_cast<const uint8_t*>(chromaVS_), 96);
    g.applyUniformBlock(Oryol::ShaderStage::FS, 0, hashes_[3],
                        reinterpret_cast<const uint8_t*>(chromaFS_), 48);
    g.Draw(0, 1);
  };
  // The viewports tile the target. At 1280 x 720, luma first puts luma in rows 0 to 719 and chroma
  // in 720 to 1079; otherwise chroma takes 0 to 359 and luma 360 to 1079.
  if (lumaFirst_) {
    g.ApplyViewPort(0, 0, w4, height_);
    luma();
    g.ApplyViewPort(0, height_, w4, h2);
    chroma();
  } else {
    g.ApplyViewPort(0, 0, w4, h2);
    chroma();
    g.ApplyViewPort(0, h2, w4, height_);
    luma();
  }
}

}  // namespace zelrender
