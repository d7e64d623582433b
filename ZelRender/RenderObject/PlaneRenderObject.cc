/*
 * Draws a textured quad in two ways, plainly or through a per-frame lookup table of source
 * positions. Both classes build the same mesh and pipeline state through one helper and differ in
 * shaders, uniforms and the choice of pipeline. For the plain quad, UpdateParams picks the
 * pipeline from the current texture just before applying the draw state. For the remapped quad,
 * UpdateMediaTextures prepares the table texture and fills the fragment parameters that
 * UpdateParams later uploads, so a frame's textures have to be updated before its parameters.
 */
#include "RenderObject/PlaneRenderObject.h"

#include "Builder/MeshBuilders.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "Programs/ShaderPrograms.h"
#include "Util/Image/ImageResource.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

// Each hash goes with one uniform block: the first with the 64-byte matrix of the plain plane, the
// second with the 128-byte matrix pair of the remap plane, the third with the remap plane's 32
// bytes of fragment parameters.
constexpr uint32_t kVSParam4Hash = 0x9d16e7c6;
constexpr uint32_t kVSParam8Hash = 0x6cafa8a9;
constexpr uint32_t kFSParamsHash = 0xc0d604df;

// The quad of both plane objects in mesh slot 0, and their pipelines: alpha blending over the
// target, depth less-or-equal with writes, the engine's sample count. With `singleFetch`, also
// the RGB pipeline for boxes of at most 2 x 2 texels and its twin without the blend, for
// opaque textures (both invalid when they cannot be made).
int InitPlaneResources(Gfx& gfx, TextureRenderObject& object, DrawState& drawState,
                       const VertexLayout& layout, ImageLayout imageLayout,
                       Id* singleFetch = nullptr, Id* singleFetchOpaque = nullptr) {
  // The image layout enters only here, through the UV transform handed to the mesh builder.
  // Changing it later would need a new mesh.
  const auto mesh = BuildPlane(1.0f, 1, 1, layout, imageLayout.ResolvePlaneUVTransform());
  drawState.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());

  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = layout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendColor = glm::vec4(1.0f);
  BlendState& blend = setup.BlendState;
  blend.BlendEnabled = 1;
  // The source is weighted by its alpha and the target by the rest: a source of 0.8 with alpha
  // 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
  blend.SrcFactorRGB = BlendFactor::SrcAlpha;
  blend.DstFactorRGB = BlendFactor::OneMinusSrcAlpha;
  blend.OpRGB = BlendOperation::Add;
  blend.SrcFactorAlpha = BlendFactor::SrcAlpha;
  blend.DstFactorAlpha = BlendFactor::OneMinusSrcAlpha;
  blend.OpAlpha = BlendOperation::Add;
  blend.ColorWriteMask = PixelChannel::Red | PixelChannel::Green | PixelChannel::Blue |
                         PixelChannel::Alpha;
  blend.DepthFormat = PixelFormat::DEPTH;
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  setup.DepthStencilState.StencilEnabled = 0;
  setup.RasterizerState.SampleCount = uint16_t(gfx.GfxSetup().SampleCount);
  // The per-format pipelines are made while blending is on and before a shader is put into setup;
  // the code below goes on to change the same setup object.
  object.SetupPipelineGroup(setup);
  if (singleFetch != nullptr) {
    *singleFetch = Id::InvalidId();
    if (singleFetchOpaque != nullptr) *singleFetchOpaque = Id::InvalidId();
    const Id shader = gfx.CreateResource(NormalProgramSingleFetch::Setup());
    if (shader.IsValid()) {
      // Only the shader differs from the setup used for the group, so switching to this pipeline
      // keeps the blend, depth and sample state.
      setup.Shader = shader;
      *singleFetch = gfx.CreateResource(setup);
      // The blending pipeline must already exist at this point, because the blend is switched off
      // in the setup both are made from.
      if (singleFetchOpaque != nullptr) {
        // An opaque source over any target blends to itself; llvmpipe then also drops the
        // clear under a quad that covers its tiles instead of reading it back.
        setup.BlendState.BlendEnabled = 0;
        *singleFetchOpaque = gfx.CreateResource(setup);
      }
    }
  }
  return 0;
}

glm::mat4 ModelViewProjection(Camera* camera, Object3D& object) {
  // Applied right to left: object to world, world to camera, camera to clip space.
  return camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * object.GetWorldMatrix();
}

}  // namespace

// The mesh and the pipelines are both built from this one layout, so the vertex data and the
// vertex stage agree.
const VertexLayout PlaneRenderObject::kVertexLayout = PositionUVLayout();
const VertexLayout ReMapPlaneRenderObject::kVertexLayout = PositionUVLayout();

PlaneRenderObject::PlaneRenderObject(float width, float height, ImageLayout imageLayout,
                                     const std::string& name)
    : TextureRenderObject(name), width_(width), height_(height), imageLayout_(imageLayout) {}

PlaneRenderObject::~PlaneRenderObject() = default;

int PlaneRenderObject::InitRenderResource() {
  return InitPlaneResources(gfx(), *this, drawState_, kVertexLayout, imageLayout_,
                            &singleFetchPipeline_, &singleFetchOpaquePipeline_);
}

// Starts from the pipeline of the frame's format and replaces it only when every condition for the
// single-fetch variant holds; each early return after the assignment keeps the format's own
// pipeline. An unknown format leaves the pipeline of the previous draw in place.
void PlaneRenderObject::SelectPipeline() {
  const auto it = pipelineGroup_.find(layoutFormat_);
  if (it == pipelineGroup_.end()) return;
  drawState_.Pipeline = it->second;
  if (layoutFormat_ != "RGB" || !singleFetchPipeline_.IsValid() || mediaTextures_.empty()) return;
  const std::shared_ptr<MediaTexture> texture = mediaTextures_.front().lock();
  if (!texture) return;
  // The box ApplyTexParam gives the program next; the same test as the program's own.
  const glm::vec2 box = GetFilteringBoxSize(texture->GetWidth(), texture->GetHeight());
  // A box of exactly 2 x 2 still qualifies, while 2.5 x 1 does not, since one side past the bound
  // is enough.
  if (box.x > 2.0f || box.y > 2.0f) return;
  // The variant without blending is taken only for a texture that reports itself opaque; with any
  // other, transparent texels would overwrite the target.
  drawState_.Pipeline = texture->IsOpaque() && singleFetchOpaquePipeline_.IsValid()
                            ? singleFetchOpaquePipeline_
                            : singleFetchPipeline_;
}

std::map<std::string, ShaderSetup> PlaneRenderObject::GetShaderSetups() {
  return {{"RGB", NormalProgram::Setup()},
          {"NV12", NormalProgram_NV12::Setup()},
          {"YUV", NormalProgram_YUV::Setup()}};
}

// The pipeline is chosen before the draw state is applied, and the uniforms follow because they
// are set for the state then current.
void PlaneRenderObject::UpdateParams(Camera* camera, bool) {
  const glm::mat4 mvp = ModelViewProjection(camera, *this);
  for (int i = 0; i < 4; ++i) vsParam_[i] = mvp[i];
  SelectPipeline();
  gfx().ApplyDrawState(drawState_);
  gfx().applyUniformBlock(ShaderStage::VS, 0, kVSParam4Hash,
                          reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
}

void PlaneRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

ReMapPlaneRenderObject::ReMapPlaneRenderObject(float width, float height,
                                               ImageLayout imageLayout, const std::string& name)
    : TextureRenderObject(name), width_(width), height_(height), imageLayout_(imageLayout) {}

// The texture was created under remapLabel_, so it is released through that label and the id is
// merely reset.
ReMapPlaneRenderObject::~ReMapPlaneRenderObject() {
  FreeLabel(&remapLabel_);
  remapTexture_ = Id::InvalidId();
}

// No single-fetch ids are passed, so this object keeps to the pipelines of its format group.
int ReMapPlaneRenderObject::InitRenderResource() {
  return InitPlaneResources(gfx(), *this, drawState_, kVertexLayout, imageLayout_);
}

std::map<std::string, ShaderSetup> ReMapPlaneRenderObject::GetShaderSetups() {
  return {{"RGB", PlaneRemap::Setup()},
          {"NV12", PlaneRemap_NV12::Setup()},
          {"YUV", PlaneRemap_YUV::Setup()}};
}

void ReMapPlaneRenderObject::UpdateParams(Camera* camera, bool) {
  const glm::mat4 mvp = ModelViewProjection(camera, *this);
  glm::mat4 uv(1.0f);
  if (!ignorePictureRotation_ && rotation_ != 0.0f) {
    // rotation_ is in degrees and the factor is pi / 180: 90 becomes about 1.5708 radians. With no
    // rotation, or when it is to be ignored, the identity is sent.
    uv = uvmath::RotationAboutCentre(rotation_ * 0.017453292f);
  }
  // glm indexes matrices by column, so entries 0 to 3 hold the columns of the position matrix and
  // 4 to 7 those of the UV matrix.
  for (int i = 0; i < 4; ++i) {
    vsParam_[i] = mvp[i];
    vsParam_[4 + i] = uv[i];
  }
  gfx().ApplyDrawState(drawState_);
  gfx().applyUniformBlock(ShaderStage::VS, 0, kVSParam8Hash,
                          reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
  gfx().applyUniformBlock(ShaderStage::FS, 1, kFSParamsHash,
                          reinterpret_cast<const uint8_t*>(fsParams_), int(sizeof(fsParams_)));
}

glm::mat4 ReMapPlaneRenderObject::GetUVTransformMatrix() {
  return upsideDown_ ? uvmath::VerticalFlip() : glm::mat4(1.0f);
}

void ReMapPlaneRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

void ReMapPlaneRenderObject::CreateRemapTexture(int width, int height) {
  // The label gives the texture a group of its own that can be destroyed on a size change. The pop
  // below must match this push, or resources made afterwards would fall under the label and go
  // with it.
  remapLabel_ = gfx().PushResourceLabel();
  // RG32F is two floats, 8 bytes per texel, the same figure the table's size check uses. Nearest
  // filtering returns stored pairs without mixing neighbours.
  remapTexture_ = ImageResource::CreateImageResource(gfx(), width, height, PixelFormat::RG32F,
                                                     TextureFilterMode::Nearest,
                                                     TextureFilterMode::Nearest);
  gfx().PopResourceLabel();
}

bool ReMapPlaneRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                                 const vlm::IdxTimed& idxTimed) {
  TextureRenderObject::UpdateMediaTextures(frame, idxTimed);

  std::shared_ptr<ImageCPUData> table = frame->GetSideDataByUsage(ImageCPUData::Usage::RemapMap);
  if (table != nullptr) {
    // The upload reads width x height x 8 bytes: a table of any other size would make GL read
    // past its bytes, so it is not used.
    const int64_t w = table->GetWidth(), h = table->GetHeight();
    const int64_t limit = gfx().QueryGPULimit(GPUCapability::MaxTextureSize);
    // The sides are tested for being positive before the unsigned casts, and the product is taken
    // in 64 bits. A 640 x 480 table needs 2,457,600 bytes.
    const uint64_t expected = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 8u : 0u;
    if (w <= 0 || h <= 0 || w > limit || h > limit || table->GetSize() != expected) {
      LLOG(E) << "remap table not used: " << w << " x " << h << " needs " << expected
              << " bytes, has " << table->GetSize() << " (max side " << limit << ")";
      // From here on a rejected table is treated exactly like a missing one.
      table.reset();
    }
  }

  int w = 2, h = 2;
  if (table != nullptr) {
    w = table->GetWidth();
    h = table->GetHeight();
    // A table of unchanged size reuses the texture and costs only the upload. On a new size the
    // label and the id are both cleared, so that the creation step below runs again.
    if (remapTexture_.IsValid()) {
      const TextureSetup current = gfx().QueryTextureSetup(remapTexture_);
      if (current.Width != w || current.Height != h) {
        gfx().DestroyResources(remapLabel_);
        remapLabel_ = ResourceLabel();
        remapTexture_ = Id::InvalidId();
      }
    }
    if (!remapTexture_.IsValid()) CreateRemapTexture(w, h);
    ImageResource::UpdateImageResource(gfx(), remapTexture_, table->GetData(),
                                       uint32_t(table->GetSize()));
    // The first component tells the fragment stage whether a table is present: 1 here, 0 in the
    // other branch.
    fsParams_[1] = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
  } else {
    // The shader's texture slot needs something bound even without a table. A texture left from an
    // earlier frame serves as well, since the flag is 0.
    if (!remapTexture_.IsValid()) CreateRemapTexture(2, 2);
    fsParams_[1] = glm::vec4(0.0f);
  }
  BindTexture(ShaderStage::FS, "uvReMapTexture", remapTexture_);
  // Table size first, then picture size: a 640 x 480 table over a 1920 x 1080 picture gives (640,
  // 480, 1920, 1080).
  fsParams_[0] = glm::vec4(float(w), float(h), float(textureWidth_), float(textureHeight_));
  return true;
}

}  // namespace zelrender
