/*
 * Draws a blended image at a direction of the view, with one of two mesh strategies chosen at
 * construction. The sphere strategy moves its patch by the model matrix, while the plane strategy
 * leaves its grid in place and hands the program the inverse mapping from view direction to
 * sticker. Setters mostly change CPU-side state, which OnRender turns into matrices and uploads;
 * SetAsset is the exception, as it creates a texture at once and so needs the object's gfx.
 */
#include "RenderObject/StickerRenderObject.h"

#include <cmath>

#include "Builder/MeshBuilders.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "RenderObject/TextureRenderObject.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "Util/Image/ImageResource.h"

namespace zelrender {

using namespace Oryol;

namespace {

constexpr uint32_t kVSParamHash = 0x6cafa8a9;
constexpr uint32_t kFSParamHash = 0x4a77c471;

Id CreateMeshFrom(Gfx& gfx, const SetupAndData<MeshSetup>& mesh) {
  return gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
}

}  // namespace

const VertexLayout StickerMesh::kVertexLayout = PositionUVLayout();

Id SphereStickerMesh::CreateShader(Gfx& gfx) { return gfx.CreateResource(NormalProgram2::Setup()); }

Id SphereStickerMesh::CreateMesh(Gfx& gfx, float radius, float width, float height) {
  return CreateMeshFrom(gfx, BuildSticker(radius, width, height, 20, 20, kVertexLayout,
                                          glm::mat4(1.0f)));
}

void SphereStickerMesh::SetupPipeline(PipelineSetup& setup) {
  setup.RasterizerState.CullFaceEnabled = 1;
  setup.RasterizerState.CullFace = Face::Front;
}

// Refreshes only the first four vectors; the last four keep the UV matrix from SetHorizontalFlip,
// and both halves are uploaded together.
void SphereStickerMesh::ApplyUniforms(Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) {
  const glm::mat4 m = mvp * model;
  for (int i = 0; i < 4; ++i) vsParam_[i] = m[i];
  gfx.applyUniformBlock(ShaderStage::VS, 0, kVSParamHash,
                        reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
}

// Builds u' = 1 - u, so 0.25 becomes 0.75. Without a flip it writes the identity, which undoes an
// earlier one. The change reaches the GPU with the next ApplyUniforms.
void SphereStickerMesh::SetHorizontalFlip(bool flip) {
  glm::mat4 uv(1.0f);
  if (flip) {
    uv[0][0] = -1.0f;
    uv[3][0] = 1.0f;
  }
  for (int i = 0; i < 4; ++i) vsParam_[4 + i] = uv[i];
}

Id PlaneStickerMesh::CreateShader(Gfx& gfx) {
  return gfx.CreateResource(StickerFlattenProgram::Setup());
}

Id PlaneStickerMesh::CreateMesh(Gfx& gfx, float radius, float width, float height) {
  // The sticker's size does not shape this grid; it travels to the fragment program as a uniform
  // instead.
  fsParam_ = glm::vec4(width, height, 0.0f, 0.0f);
  return CreateMeshFrom(gfx, BuildPlane(radius, 100, 50, kVertexLayout, glm::mat3(1.0f)));
}

void PlaneStickerMesh::ApplyUniforms(Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) {
  glm::mat4 m = model;
  if (flip_) m[0] = -m[0];
  // Equals the inverse of stabiliser * model: a direction first has the stabilisation undone, then
  // the sticker's placement, and ends in the sticker's own frame. The mirrored x axis must be in m
  // before the inversion to take effect here.
  const glm::mat4 toSticker = glm::inverse(m) * glm::inverse(stabilizer_);
  for (int i = 0; i < 4; ++i) {
    vsParam_[i] = mvp[i];
    vsParam_[4 + i] = toSticker[i];
  }
  gfx.applyUniformBlock(ShaderStage::VS, 0, kVSParamHash,
                        reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
  gfx.applyUniformBlock(ShaderStage::FS, 0, kFSParamHash,
                        reinterpret_cast<const uint8_t*>(&fsParam_), int(sizeof(fsParam_)));
}

StickerRenderObject::StickerRenderObject(float radius, const StickerSetup& setup,
                                         StickerMeshType meshType, const std::string& name)
    : RenderObject(name, glm::vec3(0.0f, 1.0f, 0.0f)),
      radius_(radius),
      setup_(setup),
      meshType_(meshType) {
  if (meshType_ == SphereMesh) {
    mesh_ = std::make_unique<SphereStickerMesh>();
  } else {
    mesh_ = std::make_unique<PlaneStickerMesh>();
  }
  mesh_->SetHorizontalFlip(setup_.horizontalFlip);
}

StickerRenderObject::~StickerRenderObject() {
  FreeLabel(&textureLabel_);
  mesh_.reset();
  setup_.image.reset();
}

int StickerRenderObject::InitRenderResource() {
  drawState_.Mesh[0] = mesh_->CreateMesh(gfx(), radius_, setup_.size, setup_.size);
  const Id shader = mesh_->CreateShader(gfx());
  if (!shader.IsValid()) return -1;
  PipelineSetup setup = PipelineSetup::FromLayoutAndShader(StickerMesh::kVertexLayout, shader);
  setup.RasterizerState.SampleCount = uint16_t(gfx().GfxSetup().SampleCount);
  BlendState& blend = setup.BlendState;
  blend.BlendEnabled = 1;
  // Ordinary alpha blending: a white texel with alpha 0.25 over black gives 0.25 in each colour
  // channel.
  blend.SrcFactorRGB = BlendFactor::SrcAlpha;
  blend.DstFactorRGB = BlendFactor::OneMinusSrcAlpha;
  blend.SrcFactorAlpha = BlendFactor::Zero;  // the destination's alpha stays
  blend.DstFactorAlpha = BlendFactor::One;
  blend.OpRGB = BlendOperation::Add;
  blend.OpAlpha = BlendOperation::Add;
  blend.ColorWriteMask = PixelChannel::Red | PixelChannel::Green | PixelChannel::Blue |
                         PixelChannel::Alpha;
  blend.DepthFormat = PixelFormat::DEPTH;
  setup.PrimType = PrimitiveType::Triangles;
  // Must precede CreateResource, which builds the pipeline from this set-up; the sphere mesh adds
  // its culling here.
  mesh_->SetupPipeline(setup);
  drawState_.Pipeline = gfx().CreateResource(setup);
  // A null image does not fail the initialisation. OnRender then returns -1 until SetAsset
  // supplies a texture.
  SetAsset(setup_.image);
  return 0;
}

uint64_t StickerRenderObject::SetAsset(const std::shared_ptr<ImageAsset>& image) {
  setup_.image = image;
  if (!image) return 0;
  // The label groups what is created between push and pop, so replacing an image releases the
  // earlier texture as one set.
  if (textureLabel_.IsValid()) gfx().DestroyResources(textureLabel_);
  gfx().PushResourceLabel();
  TextureSetup hint =
      TextureSetup::FromPixelData2D(1, 1, 1, PixelFormat::RGBA8, TextureSetup());
  // With linear filtering, clamping keeps the opposite edge of the image from bleeding into the
  // border.
  hint.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  hint.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  hint.Sampler.MinFilter = TextureFilterMode::Linear;
  hint.Sampler.MagFilter = TextureFilterMode::Linear;
  drawState_.FSTexture[0] =
      CreateTextureWithAsset(gfx(), image, hint, nullptr, ReverseUpsideDown::Reverse);
  textureLabel_ = gfx().PopResourceLabel();
  return drawState_.FSTexture[0].Value();
}

void StickerRenderObject::SetHorizontalFlip(bool flip) {
  setup_.horizontalFlip = flip;
  mesh_->SetHorizontalFlip(flip);
}

void StickerRenderObject::ApplyStabilizerMatrix(const glm::mat4& matrix) {
  if (meshType_ == SphereMesh) {
    SetTransformMatrix(matrix);
  } else {
    mesh_->ApplyStabilizerMatrix(matrix);
  }
}

glm::mat4 StickerRenderObject::Orientation(const glm::vec3& p, bool shortestArc) {
  if (shortestArc) {
    // Cosine between (0, -1, 0) and p, which holds only for a unit p. For p = (1, 0, 0), c is 0, s
    // is 1.414 and q is (0.707, 0, 0, 0.707), a quarter turn about z.
    const float c = -p.y;
    glm::quat q;
    // Near straight up s approaches 0 and the divisions below would blow up, and the axis is no
    // longer defined, so a fixed one is used.
    if (c < -0.9999999f) {
      q = glm::quat(-4.371139e-8f, 1.0f, 0.0f, 0.0f);  // the half turn about x
    } else {
      const float s = std::sqrt(2.0f * (1.0f + c));
      q = glm::quat(s / 2.0f, -p.z / s, 0.0f, p.x / s);
    }
    return glm::mat4_cast(q);
  }
  // t is the angle away from straight down and a the heading, with -z as heading 0. The first
  // column has no y part, which keeps the sticker's x axis level. For p = (0, 0, -1), t is 90
  // degrees, a is 0, and the rest direction lands on -z.
  const float t = std::atan2(std::sqrt(p.x * p.x + p.z * p.z), -p.y);
  const float a = std::atan2(p.x, -p.z);
  glm::mat4 r(1.0f);
  r[0] = glm::vec4(std::cos(a), 0.0f, std::sin(a), 0.0f);
  r[1] = glm::vec4(-std::sin(a) * std::sin(t), std::cos(t), std::cos(a) * std::sin(t), 0.0f);
  r[2] = glm::vec4(-std::sin(a) * std::cos(t), -std::sin(t), std::cos(a) * std::cos(t), 0.0f);
  return r;
}

int StickerRenderObject::OnRender(Camera* camera) {
  if (!drawState_.FSTexture[0].IsValid()) return -1;
  gfx().ApplyDrawState(drawState_);
  const glm::mat4 mvp =
      camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
  const float r = setup_.rotation;
  glm::mat4 ry(1.0f);
  ry[0] = glm::vec4(std::cos(r), 0.0f, -std::sin(r), 0.0f);
  ry[2] = glm::vec4(std::sin(r), 0.0f, std::cos(r), 0.0f);
  // The spin is applied first, about the y axis that the rest direction lies on, so it turns the
  // sticker in place without moving it.
  const glm::mat4 model = Orientation(setup_.position, setup_.shortestArc) * ry;
  mesh_->ApplyUniforms(gfx(), mvp, model);
  gfx().Draw(0, 1);
  return 0;
}

}  // namespace zelrender
