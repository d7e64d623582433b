/*
 * Renders a fisheye object into an off-screen pass and then draws that pass to the viewport
 * through a lookup map. The two object classes differ only in their base: both hand the work to a
 * PovRemapper, passing the base drawing as a callback. Init must come first, then each frame calls
 * BeforeRender, which fills the pass, and Render, which samples it. The pass stays checked out of
 * the pool between those two calls, and the map is rebuilt only when the computed sizes change.
 */
#include "RenderObject/Fisheye/PovFisheyeObjects.h"

#include <cmath>
#include <opencv2/core.hpp>

#include "Builder/MeshBuilders.h"
#include "Core/App/AppContext.h"
#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "isp/pov_compress_map.h"
#include "logging/llog.h"

namespace zelrender {

namespace {
constexpr float k16x9 = 1.7777778f;
// The free functions below use this pair, while PovRemapper's members see the class constants of
// the same names. Both pairs must stay equal, or the texel buffer no longer matches the texture it
// is uploaded to.
constexpr int kMapWidth = 160;
constexpr int kMapHeight = 90;
float Nearest(float x) { return std::round(x); }  // halves away from zero
}  // namespace

// Fits 16:9 inside the viewport, then sizes the pass for the camera. A 1920 x 1080 viewport is its
// own fit; at aspect 4:3 the pass keeps the width of 1920 and gets a height of 1920 / 1.3333 =
// 1440, taller than the viewport.
PovSizes ComputePovSizes(float w, float h, float aspect) {
  PovSizes s{};
  if (w / h >= k16x9) {
    s.fittedWidth = Nearest(k16x9 * h);
    s.fittedHeight = h;
  } else {
    s.fittedWidth = w;
    s.fittedHeight = Nearest(w / k16x9);
  }
  // A camera wider than the fit keeps the fitted height and grows in width; otherwise the height
  // follows from the viewport width.
  if (aspect > s.fittedWidth / s.fittedHeight) {
    s.renderWidth = Nearest(aspect * s.fittedHeight);
    s.renderHeight = s.fittedHeight;
  } else {
    s.renderWidth = w;
    s.renderHeight = Nearest(w / aspect);
  }
  return s;
}

// Dividing by the pass size turns pixel positions into texture coordinates: x = 960 in a pass 1920
// wide becomes 0.5. On failure the caller's vector is left as it was.
bool BuildPovCompressTexels(int width, int height, std::vector<float>* texels) {
  if (width <= 0 || height <= 0) return false;
  cv::Mat map(kMapHeight, kMapWidth, CV_32FC2);
  if (lumo::isp::GetPOVCompressMap(width, height, map).code != lumo::kErrOk) return false;
  // The rows are read below as pairs of floats at a fixed size, so the matrix is checked again
  // after the call that received it.
  if (map.rows != kMapHeight || map.cols != kMapWidth || map.type() != CV_32FC2) return false;
  texels->assign(static_cast<size_t>(kMapWidth) * kMapHeight * 4, 0.0f);
  for (int r = 0; r < kMapHeight; ++r) {
    const cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < kMapWidth; ++c) {
      // Texels are packed row by row, four floats each: row 1, column 2 starts at (160 + 2) * 4 =
      // 648.
      float* t = texels->data() + (static_cast<size_t>(r) * kMapWidth + c) * 4;
      t[0] = row[c][0] / static_cast<float>(width);
      t[1] = row[c][1] / static_cast<float>(height);
    }
  }
  return true;
}

}  // namespace zelrender

// The pass, map and quad of the point-of-view objects.
namespace zelrender {

using namespace Oryol;

namespace {
constexpr uint32_t kRemapVSHash = 0x9d16e7c6;
constexpr uint32_t kRemapFSHash = 0x547e2d6e;
constexpr float k4x3 = 1.3333334f;

// Init uses this one layout for both the quad mesh and the pipeline, which have to agree on it.
VertexLayout QuadLayout() {
  VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  return layout;
}
}  // namespace

PovRemapper::PovRemapper() = default;
PovRemapper::~PovRemapper() = default;

int PovRemapper::Init(AppContext* context) {
  Gfx& gfx = *context->gfx();
  renderPassPool_ = std::make_unique<RenderPassPool>(context, 2);
  const VertexLayout layout = QuadLayout();
  const auto quad = BuildPlane(1.0f, 1, 1, layout, glm::mat3(1.0f));
  remapDrawState_.Mesh[0] = gfx.CreateResource(quad.Setup, quad.Data.Data(), quad.Data.Size());
  const Id shader = gfx.CreateResource(Remap::Setup());
  if (!shader.IsValid()) {
    LLOG(E) << "failed create remap shader";
    return -1;
  }
  PipelineSetup setup = PipelineSetup::FromLayoutAndShader(layout, shader);
  setup.PrimType = PrimitiveType::Triangles;
  BlendState& blend = setup.BlendState;
  blend.BlendEnabled = 1;
  blend.SrcFactorRGB = BlendFactor::SrcAlpha;
  blend.DstFactorRGB = BlendFactor::OneMinusSrcAlpha;
  blend.SrcFactorAlpha = BlendFactor::SrcAlpha;
  blend.DstFactorAlpha = BlendFactor::OneMinusSrcAlpha;
  // The quad has to cover the viewport whatever depth is already there, so the test passes for
  // every pixel.
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::Always;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  setup.RasterizerState.SampleCount = uint16_t(gfx.GfxSetup().SampleCount);
  remapDrawState_.Pipeline = gfx.CreateResource(setup);
  // Created without texels; BeforeRender uploads them once the pass size is known.
  const Id texID = gfx.CreateResource(
      TextureSetup::FromPixelData2D(kMapWidth, kMapHeight, 1, PixelFormat::RGBA32F, TextureSetup()));
  LCHECK(texID.IsValid());
  compressMapTexture_ = texID;
  return 0;
}

// Replaces the previous pass, draws the base object into the new one, and refreshes the map if
// needed. Render depends on the pass and map left here.
void PovRemapper::BeforeRender(Camera* camera, const glm::vec4& viewport, int povMode,
                               AppContext* context, const std::function<void()>& drawBase) {
  auto* perspectiveCam = dynamic_cast<PerspectiveCamera*>(camera);
  LCHECK(perspectiveCam != nullptr);
  const float a = perspectiveCam->GetAspect();
  // Only mode 1 with an aspect within 0.001 of 4:3 is accepted. A rejected call leaves the earlier
  // pass in place, so Render goes on showing that picture.
  if (std::fabs(a - k4x3) > 0.001f || povMode != 1) {
    LLOG(E) << "pov mode: " << povMode << " not support camera aspect: " << a;
    return;
  }
  if (renderPassPool_ == nullptr) return;  // not initialised
  Gfx& gfx = *context->gfx();
  const PovSizes sizes = ComputePovSizes(viewport.z, viewport.w, a);
  // Last frame's pass is returned only now because Render sampled it after the previous
  // BeforeRender; returning it earlier could let the pool reuse it too soon.
  if (offscreenPass_.passId.IsValid()) {
    renderPassPool_->ReturnRenderPass(offscreenPass_);
    offscreenPass_ = RenderPassItem();
  }
  offscreenPass_ = renderPassPool_->FetchRenderPass(
      static_cast<int>(sizes.renderWidth), static_cast<int>(sizes.renderHeight), true,
      gfx.GfxSetup().SampleCount >= 2, TextureWrapMode::ClampToEdge);
  // The invalid id also makes Render draw nothing this frame.
  if (!offscreenPass_.passId.IsValid()) return;
  gfx.BeginPass(offscreenPass_.passId, PassAction::Clear(glm::vec4(0, 0, 0, 1), 1.0f, 0));
  gfx.ApplyViewPort(0, 0, static_cast<int>(sizes.renderWidth), static_cast<int>(sizes.renderHeight));
  drawBase();
  gfx.EndPass();
  passRendered_ = true;
  // The map depends on the pass size alone, so a steady viewport builds and uploads it once.
  if (sizes == cachedSizes_) return;
  cachedSizes_ = sizes;
  const bool built = BuildPovCompressTexels(static_cast<int>(sizes.renderWidth),
                                            static_cast<int>(sizes.renderHeight),
                                            &compressMapBuffer_);
  LCHECK(built) << "err.ok()";
  ++mapBuilds_;
  ImageDataAttrs attrs;
  attrs.NumFaces = 1;
  attrs.NumMipMaps = 1;
  attrs.Offsets[0][0] = 0;
  // Four 32-bit floats make 16 bytes a texel, 230400 bytes in all.
  attrs.Sizes[0][0] = kMapWidth * kMapHeight * 16;
  gfx.UpdateTexture(compressMapTexture_, compressMapBuffer_.data(), attrs);
}

int PovRemapper::Render(AppContext* context) {
  // Until a pass exists there is no picture to widen (and no texture to bind).
  if (!passRendered_ || !offscreenPass_.passId.IsValid()) return 0;
  Gfx& gfx = *context->gfx();
  // Slot 0 holds the lookup map and slot 1 the colour picture it is applied to; the order must
  // match the remap shader.
  remapDrawState_.FSTexture[0] = compressMapTexture_;
  remapDrawState_.FSTexture[1] = offscreenPass_.passSetup.ColorAttachments[0].Texture;
  gfx.ApplyDrawState(remapDrawState_);
  gfx.applyUniformBlock(ShaderStage::VS, 0, kRemapVSHash,
                        reinterpret_cast<const uint8_t*>(&vsParam_), int(sizeof(vsParam_)));
  // Passes the map size, plus a flag that is 1 when Gfx reports a non-zero texture origin.
  fsParams_ = glm::vec4(float(kMapWidth), float(kMapHeight),
                        gfx.TextureCoordOrigin() != 0 ? 1.0f : 0.0f, 0.0f);
  gfx.applyUniformBlock(ShaderStage::FS, 0, kRemapFSHash,
                        reinterpret_cast<const uint8_t*>(&fsParams_), int(sizeof(fsParams_)));
  gfx.Draw(0);
  return 0;
}

// The base resources come first, since the callback in OnBeforeRender draws with them.
int PovDynamicStitchSingleFisheyeRenderObject::InitRenderResource() {
  DynamicStatichDoubleFisheyeRenderObject::InitRenderResource();
  return remapper_.Init(GetAppContext());
}

// The callback names TextureRenderObject::OnRender explicitly: a virtual call would land in this
// class's OnRender, which draws the remapped quad instead of the sphere.
void PovDynamicStitchSingleFisheyeRenderObject::OnBeforeRender(Camera* camera,
                                                               const glm::vec4& viewport) {
  TextureRenderObject::OnBeforeRender(camera, viewport);
  remapper_.BeforeRender(camera, viewport, setup_.povMode, GetAppContext(),
                         [&] { TextureRenderObject::OnRender(camera); });
}

// The camera goes unused because the scene was already projected into the pass.
int PovDynamicStitchSingleFisheyeRenderObject::OnRender(Camera*) {
  return remapper_.Render(GetAppContext());
}

// Same order as the dual-lens class: base mesh and programs, then the remapper.
int PovDynamicVertexSingleFisheyeRenderObject::InitRenderResource() {
  DynamicVertexSingleFisheyeRenderObject::InitRenderResource();
  return remapper_.Init(GetAppContext());
}

// Follows the dual-lens version, with the single-lens sphere drawn by the callback.
void PovDynamicVertexSingleFisheyeRenderObject::OnBeforeRender(Camera* camera,
                                                               const glm::vec4& viewport) {
  TextureRenderObject::OnBeforeRender(camera, viewport);
  remapper_.BeforeRender(camera, viewport, setup_.povMode, GetAppContext(),
                         [&] { TextureRenderObject::OnRender(camera); });
}

int PovDynamicVertexSingleFisheyeRenderObject::OnRender(Camera*) {
  return remapper_.Render(GetAppContext());
}

}  // namespace zelrender
