/*
 * Draws a dual-lens fisheye picture through lookup maps, either on a sphere or on a flat plane.
 * Both objects own one map set: InitRenderResource sizes and creates its textures,
 * UpdateMediaTextures fills and binds them for a frame, UpdateParams sends matrices and flags, and
 * Draw does nothing until a stitch map has been uploaded. The feature switches decide the texture
 * sizes, so they must be settled before InitRenderResource runs. Uniform blocks come in pairs
 * indexed by Family(), which also picks the shader programs, so a block and its program stay
 * matched.
 */
#include "RenderObject/Fisheye/DynamicStitchDoubleFisheyeObjects.h"

#include <vector>

#include "Builder/MeshBuilders.h"
#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "Util/Image/ImageResource.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/FisheyePrograms/DynamicStitchPrograms.h"
#include "Util/OffsetUtil.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

// The half turn about y; -8.742278e-8 is the single-precision sine of pi, negated.
const glm::mat4 kHalfTurnY(glm::vec4(-1.0f, 0.0f, 8.742278e-8f, 0.0f), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f),
                           glm::vec4(-8.742278e-8f, 0.0f, -1.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));

// Indexed by the Map value, so the order must follow the enum; Upload uses the names in its error
// record.
const char* const kMapNames[DynamicStitchMapSet::kMapCount] = {
    "uv map", "alpha map", "fisheye alpha map", "color adjust map", "left fusion map",
    "right fusion map"};

// These maps take 16 bytes a texel (RGBA32F), the others 4 (R32F). CreateTextures and Upload both
// ask here, which keeps the texture format and the expected byte count in step.
bool FourFloatMap(DynamicStitchMapSet::Map map) {
  return map == DynamicStitchMapSet::StitchMap || map == DynamicStitchMapSet::LeftFusionMap ||
         map == DynamicStitchMapSet::RightFusionMap;
}

// Through the stitcher and the fusion that the model attached to the object.
class AttachedBackend final : public DynamicStitchBackend {
 public:
  // Keeps only a reference. UpdateMediaTextures builds one on the stack for each call, so it does
  // not outlive the object.
  explicit AttachedBackend(FisheyeRenderObject& object) : object_(object) {}
  bool HasStitcher() override { return object_.dynamicStitcher_ != nullptr; }
  // Needs an attached stitcher, as do the other stitcher calls below; DynamicStitchMapSet::Update
  // asks HasStitcher first.
  bool Process(const std::shared_ptr<FrameTextureData>& frame, vlm::IdxTimed idxTimed,
               DynamicStitcher::Result& result) override {
    return object_.dynamicStitcher_->Process(frame, idxTimed, result);
  }
  bool IsInited() override { return object_.dynamicStitcher_->IsInited(); }
  void SureInit(const std::shared_ptr<FrameTextureData>& frame) override {
    object_.dynamicStitcher_->SureInit(frame);
  }
  std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(int width, int height,
                                                   float occlusionRate) override {
    return object_.dynamicStitcher_->GetFisheyeAlphaMap(width, height, occlusionRate);
  }
  std::shared_ptr<ImageCPUData> GetColorAdjustMap(int width, int height) override {
    return object_.dynamicStitcher_->GetColorAdjustMap(width, height);
  }
  bool HasFusion() override { return object_.stitchFusion_ != nullptr; }
  // Needs an attached fusion; Update asks HasFusion before it comes here.
  bool Fuse(const std::shared_ptr<FrameTextureData>& frame, const cv::Mat& leftMap,
            const cv::Mat& rightMap, StitchFusion::Result& result) override {
    return object_.stitchFusion_->Process(frame, leftMap, rightMap, result);
  }

 private:
  FisheyeRenderObject& object_;
};

// Returns false so that a caller can log and leave in one statement.
bool Fail(const char* message) {
  LLOG(E) << message;
  return false;
}

// 1 when each lens has its own texture, 0 when one texture holds the whole picture. The value is
// used directly as an array index, so it must stay 0 or 1.
int FamilyOf(const FisheyeObjectSetup& setup) {
  return setup.imageLayout == ImageLayout::SideBySideFisheye ? 1 : 0;
}

// What sphere and plane have in common. The sample count is taken from the Gfx setup so that the
// pipeline agrees with the target it draws to. Depth test and culling are left at their defaults;
// the sphere adds its own.
PipelineSetup BasePipeline(Gfx& gfx, const VertexLayout& layout) {
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = layout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendColor = glm::vec4(1.0f);
  setup.BlendState.BlendEnabled = 0;
  setup.BlendState.DepthFormat = PixelFormat::DEPTH;
  setup.RasterizerState.SampleCount = uint16_t(gfx.GfxSetup().SampleCount);
  return setup;
}

}  // namespace

// Maps.

DynamicStitchMapSet::DynamicStitchMapSet(const FisheyeObjectSetup& setup) : setup_(setup) {
  // The set keeps a reference to the setup, not a copy, so the setup must outlive it.
  lensCount = OffsetUtil::GetLensCount(setup.offset);
  // Decided once, here: it takes both the stitchOptimize option and exactly two lenses, and there
  // is no setter for it.
  fisheyeAlphaEnabled = setup.stitchOptimize && lensCount == 2;
}

// Call before CreateTextures. TextureSize follows the flag, so a texture created as 1 x 1 while
// the feature was off would afterwards be measured against the full grid. The same holds for
// SetColorAdjustEnable.
void DynamicStitchMapSet::SetImageFusionEnable(bool enable) {
  if (lensCount != 2) {
    imageFusionEnabled = false;
    return;
  }
  LLOG(I) << "enable image fusion ?  " << (enable ? "YES" : "NO");
  imageFusionEnabled = enable;
}

void DynamicStitchMapSet::SetColorAdjustEnable(bool enable) {
  if (lensCount != 2) {
    colorAdjustEnabled = false;
    return;
  }
  LLOG(I) << "enable color adjust ?  " << (enable ? "YES" : "NO");
  colorAdjustEnabled = enable;
}

// A feature that is off gets a single texel instead of a full map. Creation, upload checks and the
// size uniforms all take their numbers from here, so they cannot drift apart.
glm::ivec2 DynamicStitchMapSet::TextureSize(Map map) const {
  const glm::ivec2 grid(setup_.mapWidth, setup_.mapHeight);
  const glm::ivec2 one(1, 1);
  switch (map) {
    case StitchMap:
      return grid;
    case BlendAlphaMap:
      return lensCount == 1 ? one : grid;
    // Twice as wide as the setup's alphaMapWidth, although the backend is asked for the plain
    // width: its answer has to cover both halves. With 512 x 512 in the setup the texture is 1024
    // x 512 and needs 2,097,152 bytes.
    case FisheyeAlphaMap:
      return fisheyeAlphaEnabled ? glm::ivec2(2 * setup_.alphaMapWidth, setup_.alphaMapHeight)
                                 : one;
    case ColorAdjustMap:
      return colorAdjustEnabled ? grid : one;
    // Both fusion maps leave the switch for the shared return below; kMapCount is listed only to
    // complete the enum.
    case LeftFusionMap:
    case RightFusionMap:
    case kMapCount:
      break;
  }
  return imageFusionEnabled ? grid : one;
}

// Nearest filtering returns the stored floats unblended. OpenGL ES does not promise linear
// filtering of 32-bit float textures without an extension.
void DynamicStitchMapSet::CreateTextures(Gfx& gfx) {
  for (int i = 0; i < kMapCount; ++i) {
    const Map map = static_cast<Map>(i);
    const glm::ivec2 size = TextureSize(map);
    textures_[i] = ImageResource::CreateImageResource(
        gfx, size.x, size.y, FourFloatMap(map) ? PixelFormat::RGBA32F : PixelFormat::R32F,
        TextureFilterMode::Nearest, TextureFilterMode::Nearest);
  }
  // Update binds all six textures whether or not their feature is on, so a map that is off needs a
  // defined texel. One float is 4 bytes, exactly one R32F texel.
  const float one = 1.0f;
  if (lensCount == 1) ImageResource::UpdateImageResource(gfx, textures_[BlendAlphaMap], &one, 4);
  if (!fisheyeAlphaEnabled) {
    ImageResource::UpdateImageResource(gfx, textures_[FisheyeAlphaMap], &one, 4);
  }
  if (!colorAdjustEnabled) {
    ImageResource::UpdateImageResource(gfx, textures_[ColorAdjustMap], &one, 4);
  }
  if (!imageFusionEnabled) {
    // One RGBA32F texel, 16 bytes, shared by both fusion maps.
    const float unit[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    ImageResource::UpdateImageResource(gfx, textures_[LeftFusionMap], unit, sizeof(unit));
    ImageResource::UpdateImageResource(gfx, textures_[RightFusionMap], unit, sizeof(unit));
  }
}

// A map whose bytes do not fill its texture exactly would make GL read past them.
bool DynamicStitchMapSet::Upload(Gfx& gfx, Map map, const ImageCPUData& data) {
  const glm::ivec2 size = TextureSize(map);
  // The casts come before the multiplication so that it is done in size_t and not in int. A 64 x
  // 32 grid needs 32,768 bytes for a four-float map and 8,192 for a one-float map.
  const size_t expected =
      size_t(size.x) * size_t(size.y) * (FourFloatMap(map) ? 4 * sizeof(float) : sizeof(float));
  if (data.GetSize() != expected) {
    LLOG(E) << kMapNames[map] << " has " << data.GetSize() << " bytes, its " << size.x << " x "
            << size.y << " texture needs " << expected;
    return false;
  }
  ImageResource::UpdateImageResource(gfx, textures_[map], data.GetData(), uint32_t(expected));
  return true;
}

// Each map is looked for in the frame's side data first and made by the backend only if missing.
// What the backend makes is added to the frame, where a later update with the same frame can find
// it. Any failure returns at once: steps already done keep their effect, and the sampler bindings
// at the end are not reached.
bool DynamicStitchMapSet::Update(TextureRenderObject& object, Gfx& gfx,
                                 const std::shared_ptr<FrameTextureData>& frame,
                                 vlm::IdxTimed idxTimed, DynamicStitchBackend& backend,
                                 bool vertexStageMaps) {
  if (frame == nullptr) return false;
  using Usage = ImageCPUData::Usage;
  std::shared_ptr<ImageCPUData> fisheyeAlpha = frame->GetSideDataByUsage(Usage::FisheyeAlphaMap);
  std::shared_ptr<ImageCPUData> colorAdjust = frame->GetSideDataByUsage(Usage::ColorAdjustMap);
  StitchFusion::Result fusionInfo;
  fusionInfo.leftFusionMapData = frame->GetSideDataByUsage(Usage::FirstLensFusionMap);
  fusionInfo.rightFusionMapData = frame->GetSideDataByUsage(Usage::SecondLensFusionMap);
  DynamicStitcher::Result stitchInfo;
  stitchInfo.uvMap = frame->GetSideDataByUsage(Usage::StitchUVMap);
  stitchInfo.alphaMap = frame->GetSideDataByUsage(Usage::StitchAlphaMap);
  if (frame->extraValue.has_value()) {
    const auto& q = *frame->extraValue;
    // The record stores x, y, z, w, while the glm constructor takes w first. The identity is {0,
    // 0, 0, 1} in the record and becomes quat(1, 0, 0, 0).
    stitchInfo.stabQuat = glm::quat(q[3], q[0], q[1], q[2]);
  }

  if (stitchInfo.uvMap == nullptr) {
    // A blend alpha map belongs to the stitch map it was made with, so one arriving without the
    // other breaks the contract of the record.
    LCHECK(stitchInfo.alphaMap == nullptr);
    // With external maps the host must supply the stitch map; there is no fallback to the
    // stitcher.
    if (useExternalMap) return Fail("use external map perform dynamic stitch, but uv map is empty");
    if (!backend.HasStitcher()) return Fail("no stitcher set");
    if (!backend.Process(frame, idxTimed, stitchInfo)) return false;
    if (stitchInfo.uvMap != nullptr) frame->AddSideData(stitchInfo.uvMap);
    if (stitchInfo.alphaMap != nullptr) frame->AddSideData(stitchInfo.alphaMap);
    if (stitchInfo.stabQuat.has_value()) {
      const glm::quat& q = *stitchInfo.stabQuat;
      // Written back as x, y, z, w, the order read above.
      frame->extraValue = std::array<float, 4>{q.x, q.y, q.z, q.w};
    }
  }

  // Set anew for each frame that gets this far. When a frame has no quaternion the old value stays
  // in stabQuat, but GetStablizationQuat ignores it while the flag is false.
  stabQuatPresent = stitchInfo.stabQuat.has_value();
  if (stabQuatPresent) stabQuat = *stitchInfo.stabQuat;

  // Has zero bytes, so a missing map fails the size check in Upload and is logged there by name,
  // with no separate null branch.
  const ImageCPUData none(Usage::StitchUVMap, 0, 0, {});
  if (!Upload(gfx, StitchMap, stitchInfo.uvMap ? *stitchInfo.uvMap : none)) return false;
  // Never cleared again: if a later frame fails, Draw carries on with what the textures hold.
  stitchMapUploaded = true;
  // With one lens the blend alpha texture keeps the 1.0 from CreateTextures.
  if (lensCount == 2 &&
      !Upload(gfx, BlendAlphaMap, stitchInfo.alphaMap ? *stitchInfo.alphaMap : none)) {
    return false;
  }

  // True only while the map is enabled, not yet loaded and absent from this frame.
  const bool needFisheyeAlpha = fisheyeAlphaEnabled && !fisheyeAlphaLoaded && !fisheyeAlpha;
  const bool needColorAdjust = colorAdjustEnabled && !colorAdjustLoaded && !colorAdjust;
  if (needFisheyeAlpha || needColorAdjust) {
    if (!backend.HasStitcher()) return Fail("no stitcher set, but require it");
    // If the frame brought its own stitch map, Process was skipped and the stitcher may never have
    // been initialised, yet the maps below are requested from it.
    if (!backend.IsInited()) {
      LLOG(I) << "force init stitcher because we have no fisheye alpha map or color adjust map, "
              << "though we doesn't use it for stitching";
      backend.SureInit(frame);
    }
  }

  // Loaded once per object: the first frame to get here supplies the map, and side data of this
  // kind on later frames is ignored. A failure ends this update, but the next frame passes over
  // the block.
  if (fisheyeAlphaEnabled && !fisheyeAlphaLoaded) {
    fisheyeAlphaLoaded = true;  // never asked again, whatever follows
    if (fisheyeAlpha == nullptr) {
      if (useExternalMap) {
        return Fail("use external map perform dynamic stitch, but fisheye alpha map is empty");
      }
      fisheyeAlpha = backend.GetFisheyeAlphaMap(setup_.alphaMapWidth, setup_.alphaMapHeight,
                                                setup_.occlusionRate);
      if (fisheyeAlpha == nullptr || fisheyeAlpha->GetSize() == 0) {
        return Fail("fisheyeAlphaMapData is invalid.");
      }
      frame->AddSideData(fisheyeAlpha);
    }
    if (!Upload(gfx, FisheyeAlphaMap, *fisheyeAlpha)) return false;
  }

  // One attempt only, like the fisheye alpha map, but the backend is asked for the full stitch
  // grid size.
  if (colorAdjustEnabled && !colorAdjustLoaded) {
    colorAdjustLoaded = true;
    if (colorAdjust == nullptr) {
      if (useExternalMap) {
        return Fail("use external map perform dynamic stitch, but fisheye color adjust map is empty");
      }
      colorAdjust = backend.GetColorAdjustMap(setup_.mapWidth, setup_.mapHeight);
      if (colorAdjust == nullptr || colorAdjust->GetSize() == 0) {
        return Fail("colorAdjustData is invaild");
      }
      frame->AddSideData(colorAdjust);
    }
    if (!Upload(gfx, ColorAdjustMap, *colorAdjust)) return false;
  }

  // Has no loaded flag, so unlike the two maps above the fusion maps are renewed with each frame.
  if (imageFusionEnabled && lensCount >= 2) {
    if (fusionInfo.leftFusionMapData == nullptr) {
      // The fusion maps come as a pair; a right map without a left one is a broken record.
      LCHECK(fusionInfo.rightFusionMapData == nullptr);
      if (useExternalMap) {
        return Fail("use external map perform dynamic stitch, but fisheye fusion map is empty");
      }
      // Fusion switched on with no fusion attached would otherwise be a null call.
      if (!backend.HasFusion()) return Fail("no stitch fusion set");
      // Fusion wants one matrix per lens, so the stitch map is split first. uvMap is set by now,
      // since a missing one has already failed its upload. The flag tells the split whether the
      // frame carries at least two texture data entries.
      cv::Mat left, right;
      DynamicStitcher::StitchMapFromImageCPUData(stitchInfo.uvMap.get(),
                                                 frame->GetTextureDataCount() >= 2, left, right);
      if (!backend.Fuse(frame, left, right, fusionInfo)) return false;
      if (fusionInfo.leftFusionMapData != nullptr) frame->AddSideData(fusionInfo.leftFusionMapData);
      if (fusionInfo.rightFusionMapData != nullptr) {
        frame->AddSideData(fusionInfo.rightFusionMapData);
      }
    }
    const ImageCPUData noFusion(Usage::FirstLensFusionMap, 0, 0, {});
    if (!Upload(gfx, LeftFusionMap,
                fusionInfo.leftFusionMapData ? *fusionInfo.leftFusionMapData : noFusion) ||
        !Upload(gfx, RightFusionMap,
                fusionInfo.rightFusionMapData ? *fusionInfo.rightFusionMapData : noFusion)) {
      return false;
    }
  }

  // The sphere reads the stitch, fusion and colour-adjust maps per vertex, the plane per fragment.
  // The two alpha maps are read per fragment in both.
  const ShaderStage::Code mapStage = vertexStageMaps ? ShaderStage::VS : ShaderStage::FS;
  object.BindTexture(mapStage, "leftUVLookupMap", textures_[StitchMap]);
  object.BindTexture(ShaderStage::FS, "leftAlphaLookupMap", textures_[BlendAlphaMap]);
  object.BindTexture(mapStage, "leftFusionMap", textures_[LeftFusionMap]);
  object.BindTexture(mapStage, "rightFusionMap", textures_[RightFusionMap]);
  object.BindTexture(ShaderStage::FS, "fisheyeAlphaMap", textures_[FisheyeAlphaMap]);
  object.BindTexture(mapStage, "colorAdjustMap", textures_[ColorAdjustMap]);
  return true;
}

// Sphere.

DynamicStatichDoubleFisheyeRenderObject::DynamicStatichDoubleFisheyeRenderObject(
    const FisheyeObjectSetup& setup, const std::string& name)
    : DualFisheyeObjectBase(setup, name), maps_(setup_), lensOffset_(setup.offset) {}

DynamicStatichDoubleFisheyeRenderObject::~DynamicStatichDoubleFisheyeRenderObject() = default;

int DynamicStatichDoubleFisheyeRenderObject::Family() const { return FamilyOf(setup_); }

// A single lens turns it on whatever the options say. InitRenderResource reads it once into the
// uniform block, so SetDualLensOptions has to be called before that.
bool DynamicStatichDoubleFisheyeRenderObject::BlackOut() const {
  return dualLensOption0_ != 0 || dualLensOption1_ != 0 || maps_.lensCount == 1;
}

int DynamicStatichDoubleFisheyeRenderObject::RequiredTextureCount() {
  return Family() == 1 ? 2 : 1;
}

void DynamicStatichDoubleFisheyeRenderObject::SetupDynamicDoubleFisheyeSphere() {
  const VertexLayout layout = PositionUVLayout();
  // The layout's UV transform is built into the mesh, so a different image layout needs a new
  // mesh.
  const auto mesh = BuildSphere(setup_.sphereRadius, unsigned(setup_.sphereSlices),
                                setup_.sphereStacks, layout, EquirectangularType::FullSphere,
                                setup_.imageLayout.ResolvePlaneUVTransform(), glm::mat4(1.0f));
  drawState_.Mesh[0] = gfx().CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  // Only the active family's block gets the half turn; the other keeps the identity.
  vsParam_[Family()].halfTurn = kHalfTurnY;
}

int DynamicStatichDoubleFisheyeRenderObject::InitRenderResource() {
  SetupDynamicDoubleFisheyeSphere();
  PipelineSetup setup = BasePipeline(gfx(), PositionUVLayout());
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  setup.RasterizerState.CullFaceEnabled = 1;
  setup.RasterizerState.CullFace = Face::Back;
  SetupPipelineGroup(setup);
  maps_.CreateTextures(gfx());
  // The real texture size, 1 x 1 when the feature is off. A 64 x 32 grid without fisheye alpha
  // gives (64, 32, 1, 1) in the first vector.
  const glm::ivec2 fa = maps_.TextureSize(DynamicStitchMapSet::FisheyeAlphaMap);
  const glm::vec2 grid(float(setup_.mapWidth), float(setup_.mapHeight));
  vsParam_[Family()].mapSize = glm::vec4(grid, 0.0f, 0.0f);
  fsParam_[Family()][0] = glm::vec4(grid, float(fa.x), float(fa.y));
  fsParam_[Family()][1].x = BlackOut() ? 1.0f : 0.0f;
  return 0;
}

bool DynamicStatichDoubleFisheyeRenderObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  // The media textures go first; if they fail, the maps are left as they were.
  if (!DualFisheyeObjectBase::UpdateMediaTextures(frame, idxTimed)) return false;
  // Declared outside the choice below so that the chosen reference stays valid throughout Update.
  AttachedBackend attached(*this);
  DynamicStitchBackend& backend = backend_ ? *backend_ : attached;
  return maps_.Update(*this, gfx(), frame, idxTimed, backend, true);
}

// The quaternion that came with the frame's stitch result wins over the base's own, but only while
// the stabilizer is on.
glm::quat DynamicStatichDoubleFisheyeRenderObject::GetStablizationQuat() {
  if (IsStabilizerEnabled() && maps_.stabQuatPresent) return maps_.stabQuat;
  return DualFisheyeObjectBase::GetStablizationQuat();
}

void DynamicStatichDoubleFisheyeRenderObject::UpdateParams(Camera* camera, bool) {
  // Must come before the uniform blocks: Oryol applies them to the program of the current draw
  // state.
  gfx().ApplyDrawState(drawState_);
  const glm::mat4 m = GetStablizationMatrix();
  const glm::mat4& s = GetSphereRotation();
  VSParamBlock& vs = vsParam_[Family()];
  // Read from the right: stabilization turns the sphere first, then the sphere rotation, the world
  // matrix, the inverse camera and the projection.
  vs.modelViewProjection = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() *
                           GetWorldMatrix() * s * m;
  // The grid size in x and y stays from InitRenderResource; only the flag is refreshed.
  vs.mapSize.z = maps_.colorAdjustEnabled ? 1.0f : 0.0f;
  gfx().applyUniformBlock(ShaderStage::VS, 0, dynamic_stitch::kSphereVSParamHash,
                          reinterpret_cast<const uint8_t*>(&vs), int(sizeof(vs)));
  FSParamBlock& fs = fsParam_[Family()];
  fs[0].x = float(setup_.mapWidth);
  fs[0].y = float(setup_.mapHeight);
  gfx().applyUniformBlock(ShaderStage::FS, 1, dynamic_stitch::kSphereFSParamHash,
                          reinterpret_cast<const uint8_t*>(fs.data()),
                          int(dynamic_stitch::kSphereFSParamSize));
  // The same chain as the matrix above, reduced to its rotations: without the projection and the
  // world matrix.
  rotationState_ = InverseOf(camera->rotation_) * QuatFromRotationMatrix(s) *
                   QuatFromRotationMatrix(m);
}

void DynamicStatichDoubleFisheyeRenderObject::Draw() {
  // CreateTextures puts no default texel into the stitch map, so before the first upload there are
  // no coordinates to look up.
  if (!maps_.stitchMapUploaded) return;
  gfx().Draw(0);
}

// The keys name the pixel formats of the media texture. Family 1 needs programs that sample one
// texture per lens, in line with RequiredTextureCount.
std::map<std::string, ShaderSetup> DynamicStatichDoubleFisheyeRenderObject::GetShaderSetups() {
  if (Family() == 1) {
    return {{"RGB", DynamicStitchDoubleFisheye2TextureRenderProgram::Setup()},
            {"NV12", DynamicStitchDoubleFisheye2TextureRenderProgram_NV12::Setup()},
            {"YUV", DynamicStitchDoubleFisheye2TextureRenderProgram_YUV::Setup()}};
  }
  return {{"RGB", DynamicStitchDoubleFisheyeRenderProgram::Setup()},
          {"NV12", DynamicStitchDoubleFisheyeRenderProgram_NV12::Setup()},
          {"YUV", DynamicStitchDoubleFisheyeRenderProgram_YUV::Setup()}};
}

void DynamicStatichDoubleFisheyeRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_[Family()]);
}

// Plane.

DynamicStitchDoubleFisheyeStitchObject::DynamicStitchDoubleFisheyeStitchObject(
    const FisheyeObjectSetup& setup, const std::string& name)
    : DualFisheyeObjectBase(setup, name), maps_(setup_), lensOffset_(setup.offset) {}

DynamicStitchDoubleFisheyeStitchObject::~DynamicStitchDoubleFisheyeStitchObject() = default;

int DynamicStitchDoubleFisheyeStitchObject::Family() const { return FamilyOf(setup_); }

int DynamicStitchDoubleFisheyeStitchObject::RequiredTextureCount() {
  return Family() == 1 ? 2 : 1;
}

int DynamicStitchDoubleFisheyeStitchObject::InitRenderResource() {
  const VertexLayout layout = PositionUVLayout();
  const auto mesh = BuildPlane(0.0f, unsigned(setup_.sphereSlices), setup_.sphereStacks, layout,
                               glm::mat3(1.0f));
  drawState_.Mesh[0] = gfx().CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  // The base pipeline is used as it is: a flat plane gets no depth test or culling settings of its
  // own.
  SetupPipelineGroup(BasePipeline(gfx(), layout));
  maps_.CreateTextures(gfx());
  const glm::ivec2 fa = maps_.TextureSize(DynamicStitchMapSet::FisheyeAlphaMap);
  FSParamBlock& fs = fsParam_[Family()];
  fs.mapSize.x = float(setup_.mapWidth);
  fs.mapSize.y = float(setup_.mapHeight);
  fs.fisheyeAlphaSize.x = float(fa.x);
  fs.fisheyeAlphaSize.y = float(fa.y);
  return 0;
}

bool DynamicStitchDoubleFisheyeStitchObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  if (!DualFisheyeObjectBase::UpdateMediaTextures(frame, idxTimed)) return false;
  AttachedBackend attached(*this);
  DynamicStitchBackend& backend = backend_ ? *backend_ : attached;
  // False binds the lookup maps to the fragment stage, where the plane's direction matrix is used
  // as well.
  return maps_.Update(*this, gfx(), frame, idxTimed, backend, false);
}

glm::quat DynamicStitchDoubleFisheyeStitchObject::GetStablizationQuat() {
  if (IsStabilizerEnabled() && maps_.stabQuatPresent) return maps_.stabQuat;
  return DualFisheyeObjectBase::GetStablizationQuat();
}

void DynamicStitchDoubleFisheyeStitchObject::UpdateParams(Camera* camera, bool) {
  const glm::mat4 m = GetStablizationMatrix();
  const glm::mat4 d = RotationMatrixOf(GetDirectionalQuat());
  gfx().ApplyDrawState(drawState_);
  std::array<glm::mat4, 2>& vs = vsParam_[Family()];
  // Only the second matrix is rewritten; the first keeps its initial identity.
  vs[1] = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
  gfx().applyUniformBlock(ShaderStage::VS, 0, dynamic_stitch::kPlaneVSParamHash,
                          reinterpret_cast<const uint8_t*>(vs.data()), int(sizeof(vs)));
  const glm::mat4& s = GetSphereRotation();
  FSParamBlock& fs = fsParam_[Family()];
  // The sphere turns its mesh, whereas the plane stays still and turns the lookup direction, hence
  // the inverse. With d and m at identity and s a turn of 30 degrees about y, the inverse gives
  // -30 and the half turn brings it to 150 degrees.
  fs.direction = kHalfTurnY * glm::inverse(s * d * m);
  fs.mapSize.z = maps_.colorAdjustEnabled ? 1.0f : 0.0f;
  gfx().applyUniformBlock(ShaderStage::FS, 1, dynamic_stitch::kPlaneFSParamHash,
                          reinterpret_cast<const uint8_t*>(&fs), int(sizeof(fs)));
  // Leaves the camera out, unlike the sphere's state, and includes the directional rotation.
  rotationState_ = QuatFromRotationMatrix(s) * QuatFromRotationMatrix(d) * QuatFromRotationMatrix(m);
}

void DynamicStitchDoubleFisheyeStitchObject::Draw() {
  if (!maps_.stitchMapUploaded) return;
  // Names TextureRenderObject explicitly because Draw of the direct base, DualFisheyeObjectBase,
  // is empty.
  TextureRenderObject::Draw();
}

std::map<std::string, ShaderSetup> DynamicStitchDoubleFisheyeStitchObject::GetShaderSetups() {
  if (Family() == 1) {
    return {{"RGB", DynamicStitchDoubleFisheye2TextureStitchProgram::Setup()},
            {"NV12", DynamicStitchDoubleFisheye2TextureStitchProgram_NV12::Setup()},
            {"YUV", DynamicStitchDoubleFisheye2TextureStitchProgram_YUV::Setup()}};
  }
  return {{"RGB", DynamicStitchDoubleFisheyeStitchProgram::Setup()},
          {"NV12", DynamicStitchDoubleFisheyeStitchProgram_NV12::Setup()},
          {"YUV", DynamicStitchDoubleFisheyeStitchProgram_YUV::Setup()}};
}

// Fills the format block of the active family, the one whose programs GetShaderSetups returned.
void DynamicStitchDoubleFisheyeStitchObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_[Family()]);
}

}  // namespace zelrender
