/*
 * Draws an equirectangular picture on the inside of a sphere, on a flat plane or on a Mercator
 * plane. CreateObject picks the class from the model type, InitRenderResource then builds the mesh
 * and pipelines, and UpdateParams binds the draw state and uploads the uniforms for a draw. The
 * sphere turns its geometry in the vertex stage, while the planes keep theirs fixed and hand the
 * inverse rotation to the fragment stage. For the sphere, UpdateMediaTextures can also leave an
 * orientation from the frame's side data, which a later UpdateParams uses up.
 */
#include "RenderObject/Equirectangular/EquiRenderObject.h"

#include <cmath>
#include <cstring>

#include "Builder/MeshBuilders.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "MediaTexture/MediaTexture.h"
#include "Programs/ShaderPrograms.h"
#include "RenderModel/QuaternionUtil.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

constexpr uint32_t kVSParam4Hash = 0x9d16e7c6;  // 64 bytes
constexpr uint32_t kVSParam8Hash = 0x6cafa8a9;  // 128 bytes
// Equal to kVSParam4Hash; both blocks hold a single 4x4 matrix.
constexpr uint32_t kEquiFSHash = 0x9d16e7c6;    // 64 bytes
// Five vec4: the four columns of a matrix and one more for the half height.
constexpr uint32_t kMercatorFSHash = 0xde8ce8a4;  // 80 bytes
// A 16-bit index reaches vertices 0 to 65535.
constexpr uint32_t kMaxIndexedVertices = 65536;

// Opaque, depth-tested pipelines; the sphere is seen from inside, the planes from the front
// side of their winding.
void SetupPipelines(Gfx& gfx, TextureRenderObject& object, const VertexLayout& layout,
                    Face::Code cull) {
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = layout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendColor = glm::vec4(1.0f);
  setup.BlendState.BlendEnabled = 0;
  setup.BlendState.DepthFormat = PixelFormat::DEPTH;
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  setup.RasterizerState.CullFaceEnabled = 1;
  setup.RasterizerState.CullFace = cull;
  // Has to agree with the render target, so it follows the Gfx setup instead of a constant.
  setup.RasterizerState.SampleCount = uint16_t(gfx.GfxSetup().SampleCount);
  object.SetupPipelineGroup(setup);
}

void CreatePlaneMesh(Gfx& gfx, DrawState& drawState, const EquiObjectSetup& setup,
                     const VertexLayout& layout) {
  // The identity leaves the texture coordinates unchanged; only the sphere works the image layout
  // into its mesh.
  const auto mesh = BuildPlane(setup.radius, setup.slices, setup.stacks, layout, glm::mat3(1.0f));
  drawState.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
}

// Read from right to left: object to world, world to camera, camera to clip space.
glm::mat4 ModelViewProjection(Camera* camera, Object3D& object) {
  return camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * object.GetWorldMatrix();
}

}  // namespace

const VertexLayout EquiPlaneRenderObject::kVertexLayout = PositionUVLayout();
const VertexLayout EquiSphereRenderObject::kVertexLayout = PositionUVLayout();
const VertexLayout MercatorPlaneRenderObject::kVertexLayout = PositionUVLayout();

// Only fills in the setup and constructs the object; the mesh and pipelines wait for
// InitRenderResource. The type must be one of the three cases, since the lines after the switch
// write through the pointer.
std::unique_ptr<EquiRenderObject> EquiRenderObject::CreateObject(const RenderModelType& type,
                                                                 VideoStream stream) {
  EquiObjectSetup setup;
  setup.radius = 1.0f;
  setup.slices = uint32_t(type.GetSphereSlices());
  setup.stacks = type.GetSphereStacks();
  setup.imageLayout = stream == VideoStream::BuiltinSecondary
                          ? type.GetSecondaryStreamImageLayout()
                          : type.GetImageLayout();
  setup.inputEquiType = type.GetInputEquiType();
  setup.maxVerticalAngle = type.GetMaxVerticalAngle();

  std::unique_ptr<EquiRenderObject> object;
  switch (type.GetType()) {
    case RenderModelType::SPHERE_EQUIRECTANGULAR:
      object = std::make_unique<EquiSphereRenderObject>(setup, "EquiSphereRenderObject");
      break;
    case RenderModelType::PLANE_EQUIRECTANGULAR:
      object = std::make_unique<EquiPlaneRenderObject>(setup, "EquiPlaneRenderObject");
      break;
    case RenderModelType::PLANE_MERCATOR:
      object = std::make_unique<MercatorPlaneRenderObject>(setup, "MercatorPlaneRenderObject");
      break;
    default:
      LCHECK(false) << "RenderModelType is not EquiRenderObject";
  }
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize;
  object->preciseBoxFiltering_ = type.fractionalFilteringBox;
  return object;
}

EquiRenderObject::EquiRenderObject(const EquiObjectSetup& setup, const std::string& name)
    : SphericalRenderObject(name), setup_(setup) {}

// Plane.

EquiPlaneRenderObject::EquiPlaneRenderObject(const EquiObjectSetup& setup,
                                             const std::string& name)
    : EquiRenderObject(setup, name) {}

int EquiPlaneRenderObject::InitRenderResource() {
  CreatePlaneMesh(gfx(), drawState_, setup_, kVertexLayout);
  SetupPipelines(gfx(), *this, kVertexLayout, Face::Front);
  return 0;
}

std::map<std::string, ShaderSetup> EquiPlaneRenderObject::GetShaderSetups() {
  return {{"RGB", EquiPlaneProgram::Setup()},
          {"NV12", EquiPlaneProgram_NV12::Setup()},
          {"YUV", EquiPlaneProgram_YUV::Setup()}};
}

void EquiPlaneRenderObject::UpdateParams(Camera* camera, bool) {
  // Comes before the uniform uploads, which go to the pipeline that is currently applied.
  gfx().ApplyDrawState(drawState_);
  const glm::mat4 stab = IsStabilizerEnabled() ? GetStablizationMatrix() : glm::mat4(1.0f);
  const glm::mat4& sphere = GetSphereRotation();
  vsParam_[0] = ModelViewProjection(camera, *this);
  vsParam_[1] = glm::mat4(1.0f);
  // On a column vector the stabilisation acts first and the inverse sphere rotation second. The
  // rotation is inverted because the fragment stage looks up the picture for a fixed plane instead
  // of moving the geometry.
  fsParam_ = glm::inverse(sphere) * stab;
  gfx().applyUniformBlock(ShaderStage::VS, 0, kVSParam8Hash,
                          reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
  gfx().applyUniformBlock(ShaderStage::FS, 1, kEquiFSHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_), int(sizeof(fsParam_)));
  rotationState_ = InverseOf(QuatFromRotationMatrix(sphere)) * GetStablizationQuat();
}

void EquiPlaneRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

// Sphere.

EquiSphereRenderObject::EquiSphereRenderObject(const EquiObjectSetup& setup,
                                               const std::string& name)
    : EquiRenderObject(setup, name) {}

// A grid has (slices + 1) * (stacks + 1) vertices. With 255 stacks, 512 slices would need 513 *
// 256 = 131328, so the result is 65536 / 256 - 1 = 255 slices, which fill the limit exactly.
// Stacks are kept as given, and the 64-bit product cannot wrap for large 32-bit counts.
uint32_t EquiSphereRenderObject::FittingSlices(uint32_t slices, uint32_t stacks) {
  const uint64_t rows = uint64_t(stacks) + 1;
  if ((uint64_t(slices) + 1) * rows <= kMaxIndexedVertices) return slices;
  return uint32_t(kMaxIndexedVertices / rows - 1);
}

int EquiSphereRenderObject::InitRenderResource() {
  // More vertices than 16-bit indices address would wrap into a torn mesh.
  meshSlices_ = FittingSlices(setup_.slices, setup_.stacks);
  if (meshSlices_ != setup_.slices) {
    LLOG(W) << "sphere of " << setup_.slices << " slices and " << unsigned(setup_.stacks)
            << " stacks exceeds 16-bit indices, using " << meshSlices_ << " slices";
  }
  // Only the value 1 selects the half sphere; any other value gives the full one.
  const auto type = setup_.inputEquiType == 1 ? EquirectangularType::HalfSphere
                                              : EquirectangularType::FullSphere;
  // The image layout is baked into the texture coordinates here, so a different layout needs a new
  // mesh.
  const auto mesh = BuildSphere(setup_.radius, meshSlices_, setup_.stacks, kVertexLayout, type,
                                setup_.imageLayout.ResolvePlaneUVTransform(), glm::mat4(1.0f));
  drawState_.Mesh[0] = gfx().CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  SetupPipelines(gfx(), *this, kVertexLayout, Face::Back);
  return 0;
}

std::map<std::string, ShaderSetup> EquiSphereRenderObject::GetShaderSetups() {
  return {{"RGB", NormalProgram::Setup()},
          {"NV12", NormalProgram_NV12::Setup()},
          {"YUV", NormalProgram_YUV::Setup()}};
}

// The base class takes the textures first, and if it fails the orientation stays untouched. A null
// frame or one without rotation data still succeeds. Side data of the wrong size returns false
// after the textures were updated, with the earlier pending orientation kept.
bool EquiSphereRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                                 const vlm::IdxTimed& idxTimed) {
  if (!TextureRenderObject::UpdateMediaTextures(frame, idxTimed)) return false;
  if (frame == nullptr) return true;
  const auto side = frame->GetSideDataByUsage(ImageCPUData::Usage::RotationQuaternion);
  if (side == nullptr) return true;
  if (side->GetSize() != 16 || side->GetData() == nullptr) {
    LLOG(W) << "please check data size.expect 4 float data, which contains glm::quat<float>.";
    return false;
  }
  float wxyz[4];
  // Copied because a byte buffer need not be aligned for floats.
  std::memcpy(wxyz, side->GetData(), sizeof(wxyz));
  // The buffer holds w first, which is also the argument order of this glm constructor.
  pendingOrientation_ = glm::quat(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
  return true;
}

void EquiSphereRenderObject::UpdateParams(Camera* camera, bool) {
  gfx().ApplyDrawState(drawState_);
  glm::mat4 x(1.0f);
  // The stabiliser takes precedence: while it is enabled a pending orientation is neither applied
  // nor cleared.
  if (IsStabilizerEnabled()) {
    x = glm::inverse(GetStablizationMatrix());
  } else {
    const glm::quat& q = pendingOrientation_;
    // A NaN compares unequal, so it counts as an orientation.
    if (!(q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f)) {
      x = RotationMatrixOf(q);
      // Back to identity, so one frame's orientation serves a single call; the next call without
      // new side data applies no extra turn.
      pendingOrientation_ = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    }
  }
  const glm::mat4& sphere = GetSphereRotation();
  // The vertex is turned by x first, then by the sphere rotation, and only then placed by the
  // object and camera matrices.
  vsParam_ = ModelViewProjection(camera, *this) * sphere * x;
  gfx().applyUniformBlock(ShaderStage::VS, 0, kVSParam4Hash,
                          reinterpret_cast<const uint8_t*>(&vsParam_), int(sizeof(vsParam_)));
  // Unlike the plane's state, this one includes the inverse camera rotation. An orientation from
  // side data is not part of it.
  rotationState_ = InverseOf(camera->rotation_) * QuatFromRotationMatrix(sphere) *
                   InverseOf(GetStablizationQuat());
}

void EquiSphereRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

// Mercator.

MercatorPlaneRenderObject::MercatorPlaneRenderObject(const EquiObjectSetup& setup,
                                                     const std::string& name)
    : EquiRenderObject(setup, name) {}

// The Mercator height of latitude angle, ln(sec + tan), doubled to cover both sides of the
// equator. For pi/4 it is 2 * ln(1.4142 + 1), about 1.763, and for 0 it is 0. The angle must stay
// below pi/2, where the height grows without bound.
float MercatorPlaneRenderObject::GetYSize(float angle) {
  return 2.0f * std::log(1.0f / std::cos(angle) + std::tan(angle));
}

int MercatorPlaneRenderObject::InitRenderResource() {
  CreatePlaneMesh(gfx(), drawState_, setup_, kVertexLayout);
  SetupPipelines(gfx(), *this, kVertexLayout, Face::Front);
  return 0;
}

std::map<std::string, ShaderSetup> MercatorPlaneRenderObject::GetShaderSetups() {
  return {{"RGB", MercatorPlaneProgram::Setup()},
          {"NV12", MercatorPlaneProgram_NV12::Setup()},
          {"YUV", MercatorPlaneProgram_YUV::Setup()}};
}

// Uses the sphere rotation alone: no stabilisation enters here, and rotationState_ is not written.
void MercatorPlaneRenderObject::UpdateParams(Camera* camera, bool) {
  gfx().ApplyDrawState(drawState_);
  vsParam_[0] = ModelViewProjection(camera, *this);
  vsParam_[1] = glm::mat4(1.0f);
  const glm::mat4 inv = glm::inverse(GetSphereRotation());
  // glm indexes a matrix by column, so the first four vectors hold the columns in order.
  for (int i = 0; i < 4; ++i) fsParam_[i] = inv[i];
  // Halving undoes the doubling in GetYSize, leaving the height from the equator to the largest
  // angle: about 0.881 for pi/4.
  fsParam_[4].x = 0.5f * GetYSize(setup_.maxVerticalAngle);
  gfx().applyUniformBlock(ShaderStage::VS, 0, kVSParam8Hash,
                          reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
  gfx().applyUniformBlock(ShaderStage::FS, 1, kMercatorFSHash,
                          reinterpret_cast<const uint8_t*>(fsParam_), int(sizeof(fsParam_)));
}

void MercatorPlaneRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

}  // namespace zelrender
