/*
 * Stabilises one fisheye lens by giving each vertex of a flat longitude/latitude grid its own
 * rotation, so parts of the picture captured at different moments are corrected separately. Setup
 * builds matching lists of directions and rotations plus the lens matrix, which FillLensParams
 * needs afterwards. For each frame UpdateParams chooses between per-vertex rotations and one
 * rotation for the whole frame, has UpdateWithSource refresh the rotation mesh when required, then
 * uploads the uniform blocks. A lens index out of range clears lensValid_, and frames are refused
 * from then on.
 */
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Builder/MeshBuilders.h"
#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/FisheyePrograms/SingleFisheyePrograms.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kLensMargin = 5.0f;  // degrees beyond half the field of view still queried

glm::vec3 Rotate(const glm::quat& q, const glm::vec3& v) { return q * v; }

}  // namespace

const VertexLayout DynamicVertexSingleFisheyeStitchObject::kVertexLayout = PositionUVLayout();
const VertexLayout DynamicVertexSingleFisheyeStitchObject::kInstanceLayout = RowRotationInstanceLayout();

DynamicVertexSingleFisheyeStitchObject::DynamicVertexSingleFisheyeStitchObject(
    const FisheyeObjectSetup& setup, float span, size_t fisheyeIndex, const std::string& name)
    : FisheyeRenderObject(setup, name), span_(span), fisheyeIndex_(fisheyeIndex) {
  // The block is uploaded whole, and 20.y to 20.w get no other value in this code, so everything
  // is cleared up front.
  for (auto& v : vsParam_) v = glm::vec4(0.0f);
}

DynamicVertexSingleFisheyeStitchObject::~DynamicVertexSingleFisheyeStitchObject() = default;

bool DynamicVertexSingleFisheyeStitchObject::SetupDynamicSingleFisheyePlane() {
  const int lensCount = setup_.LensCount();
  if (fisheyeIndex_ >= static_cast<size_t>(lensCount)) {
    LLOG(E) << Name() << ": fisheye index " << fisheyeIndex_ << " outside the lens list of "
            << lensCount << " lenses, frames refused";
    lensValid_ = false;
    return false;
  }
  lensMatrix_ = SingleFisheyeLensMatrix(setup_, fisheyeIndex_);
  rows_ = std::max(1, static_cast<int>(setup_.sphereStacks));
  columns_ = std::max(1, setup_.sphereSlices);
  // A 16-bit index reaches at most 65536 vertices; 400 columns by 200 rows would need 401 * 201 =
  // 80601. Only the columns give way, and they must be settled before the lists and the mesh are
  // sized from them.
  const int fitted = FitSlicesTo16BitIndices(columns_, rows_);
  if (fitted != columns_) {
    LLOG(W) << Name() << ": " << columns_ << " columns x " << rows_
            << " rows do not fit 16-bit indices, using " << fitted << " columns";
    columns_ = fitted;
  }
  // Both edges of the grid carry vertices: 4 columns by 2 rows make 5 * 3 = 15.
  const size_t count = static_cast<size_t>(columns_ + 1) * static_cast<size_t>(rows_ + 1);
  vertexRotations_.assign(count, glm::mat3(1.0f));
  vertexDirections_.clear();
  vertexDirections_.reserve(count);
  // The grid's vertex order: row by row, (i / columns, j / rows).
  for (int j = 0; j <= rows_; ++j) {
    for (int i = 0; i <= columns_; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(columns_);
      const float v = static_cast<float>(j) / static_cast<float>(rows_);
      // Row 0 has phi = pi and points to (0, -1, 0); the last row has phi = 0 and points to (0, 1,
      // 0).
      const float phi = (1.0f - v) * kPi;
      // Centred on pi: for whatever span, u = 0.5 on the middle row looks along (0, 0, -1). A span
      // of pi covers theta from pi/2 to 3 pi/2. FillLensParams sends the same span and start angle
      // to the GPU, so the two must change together.
      const float theta = u * span_ + (kPi - span_ / 2.0f);
      vertexDirections_.emplace_back(-std::sin(phi) * std::sin(theta), std::cos(phi),
                                     std::sin(phi) * std::cos(theta));
    }
  }
  if (GetAppContext() != nullptr) {
    const auto grid = BuildPlane(0.0f, static_cast<unsigned>(columns_),
                                 static_cast<unsigned>(rows_), kVertexLayout, glm::mat3(1.0f));
    drawState_.Mesh[0] = gfx().CreateResource(grid.Setup, grid.Data.Data(), grid.Data.Size());
    // Stream usage because UpdateWithSource rewrites these matrices, one per grid vertex in the
    // order of vertexDirections_; the indices never change.
    MeshSetup rot = MeshSetup::FromData(Usage::Stream, Usage::Static);
    rot.Layout = kInstanceLayout;
    rot.NumVertices = static_cast<int>(count);
    drawState_.Mesh[1] = gfx().CreateResource(
        rot, vertexRotations_.data(), static_cast<int>(count * sizeof(glm::mat3)));
  }
  return true;
}

void DynamicVertexSingleFisheyeStitchObject::FillLensParams() {
  const FisheyeImageModel m = setup_.SingleFisheyeImageModel(static_cast<int>(fisheyeIndex_));
  for (int c = 0; c < 3; ++c) vsParam_[c] = glm::vec4(lensMatrix_[c], 0.0f);
  vsParam_[3] = glm::vec4(0, 0, 0, 1);
  vsParam_[4] = glm::vec4(m.a0, m.a1, m.a2, m.a3);
  vsParam_[5] = glm::vec4(m.a4, m.fov, 0.0f, static_cast<float>(m.width));
  vsParam_[6] = glm::vec4(static_cast<float>(m.height), m.centerX, m.centerY, m.radius);
  vsParam_[7] = glm::vec4(span_, kPi - span_ / 2.0f, 0.0f, 1.0f);
  const glm::mat4 rotation = GetSphereRotation();
  for (int c = 0; c < 4; ++c) {
    // Identity until UpdateParams writes the frame rotation here. Slots 16 to 19 also wait for
    // that call, since they depend on the camera.
    vsParam_[8 + c] = glm::mat4(1.0f)[c];
    vsParam_[12 + c] = rotation[c];
  }
  vsParam_[20].x = 1.0f;
  const auto z = setup_.SingleFisheyeZRange(static_cast<int>(fisheyeIndex_));
  fsParam_.x = z.first;
  fsParam_.y = z.second;
}

int DynamicVertexSingleFisheyeStitchObject::InitRenderResource() {
  // Must run before FillLensParams, which reads the lens matrix computed here.
  if (!SetupDynamicSingleFisheyePlane()) return -1;
  FillLensParams();
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = kVertexLayout;
  setup.Layouts[1] = kInstanceLayout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.RasterizerState.SampleCount = uint16_t(gfx().GfxSetup().SampleCount);
  if (!SetupPipelineGroup(setup)) return -1;
  return 0;
}

bool DynamicVertexSingleFisheyeStitchObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  if (!lensValid_) return false;
  return FisheyeRenderObject::UpdateMediaTextures(frame, idxTimed);
}

void DynamicVertexSingleFisheyeStitchObject::UpdateDynamicSingleFisheyePlane(
    SequenceStabilizer* stabilizer, vlm::IdxTimed frame, bool force) {
  if (stabilizer == nullptr) {
    UpdateWithSource(nullptr, frame, force);
    return;
  }
  // The adapter lives only for this call; UpdateWithSource does not keep the pointer.
  SequenceVertexStabilization source(stabilizer);
  UpdateWithSource(&source, frame, force);
}

void DynamicVertexSingleFisheyeStitchObject::UpdateWithSource(VertexStabilization* s,
                                                              vlm::IdxTimed frame, bool force) {
  if (vertexDirections_.empty()) return;
  // Called ahead of the test so that it runs even when force alone would decide. Without a source,
  // force is not enough: only a state change triggers a rebuild, which then sets all rotations
  // back to identity.
  const bool changed = CheckAndSyncStabilizerState();
  if (!((s != nullptr && force) || changed)) return;
  ++rebuildCount_;
  const FisheyeImageModel m = setup_.SingleFisheyeImageModel(static_cast<int>(fisheyeIndex_));
  double t = 0.0, sweep = 0.0;
  if (s != nullptr) {
    t = s->GyroTimeMs(frame);
    // Outside the gyro data the sweep is zero, which gives all vertices the single time t.
    sweep = s->OutOfBoundary(frame) ? 0.0 : s->SweepTimeMs();
  }
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::quat qL = QuatFromRotationMatrix(lensMatrix_);
  const glm::quat qd = s != nullptr ? s->DirectionalQuat(t) : identity;
  const glm::quat qc = s != nullptr ? qd * s->StabilizationQuat(t) : identity;
  const glm::quat qs = QuatFromRotationMatrix(glm::mat3(GetSphereRotation()));
  const glm::quat qcInv = glm::inverse(qc);
  const glm::quat qsInv = glm::inverse(qs);
  const glm::mat3 centre = glm::mat3(RotationMatrixOf(qc));
  // The sweep is centred on t. With t = 1000 ms and a sweep of 20 ms, v = 0 is captured at 990, v
  // = 0.25 at 995 and v = 1 at 1010.
  const double t0 = t - 0.5 * sweep;
  std::vector<std::pair<double, uint32_t>> records;
  records.reserve(vertexDirections_.size());
  for (size_t i = 0; i < vertexDirections_.size(); ++i) {
    // A vertex's time depends on where it lands in the lens image, which itself depends on the
    // rotation at that time. The rotation at the frame's centre breaks the circle: it is undone
    // here to estimate v, and the exact rotation is fetched afterwards.
    const glm::vec3 e = Rotate(qL, Rotate(qcInv, Rotate(qsInv, vertexDirections_[i])));
    float u = 0.0f, v = 0.0f;
    if (m.ClampMapUV(glm::vec4(e, 0.0f), kLensMargin, &u, &v)) {
      records.emplace_back(t0 + static_cast<double>(v) * sweep, static_cast<uint32_t>(i));
    } else {
      // Vertices the lens does not see get no time of their own and take the centre rotation.
      vertexRotations_[i] = centre;
    }
  }
  // Quaternions receives its times in ascending order; the index kept in each record leads the
  // result back to its vertex.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<glm::quat> quats;
  if (s != nullptr) {
    std::vector<double> times;
    times.reserve(records.size());
    for (const auto& r : records) times.push_back(r.first);
    quats = s->Quaternions(times);
  } else {
    quats.assign(records.size(), identity);
  }
  if (quats.size() != records.size()) {
    LLOG(E) << "failed get quat list from stabilizer, expect: " << records.size()
            << ", got: " << quats.size();
    // Leaves before the upload, so the GPU mesh keeps the matrices it already had.
    return;
  }
  for (size_t j = 0; j < records.size(); ++j) {
    // Composed like qc, with the rotation at the vertex's own time in place of the one at t.
    vertexRotations_[records[j].second] = glm::mat3(RotationMatrixOf(qd * quats[j]));
  }
  if (drawState_.Mesh[1].IsValid()) {
    gfx().UpdateVertices(drawState_.Mesh[1], vertexRotations_.data(),
                         static_cast<int>(vertexRotations_.size() * sizeof(glm::mat3)));
  }
}

void DynamicVertexSingleFisheyeStitchObject::UpdateParams(Camera* camera, bool force) {
  if (!lensValid_) return;
  SequenceStabilizer* s = nullptr;
  if (IsStabilizerEnabled() && setup_.preferDynamicVertex && stabilizer_ != nullptr) {
    s = stabilizer_->AsSequenceStabilizer();
  }
  glm::mat4 frame(1.0f);
  // With a sequence stabilizer the rotation sits in the vertex matrices and this one stays
  // identity; otherwise the whole frame turns by it. Filling both would rotate the picture twice.
  if (s == nullptr) frame = RotationMatrixOf(GetDirectionalQuat() * GetStablizationQuat());
  for (int c = 0; c < 4; ++c) vsParam_[8 + c] = frame[c];
  vsParam_[20].x = s != nullptr ? 1.0f : 0.0f;
  UpdateDynamicSingleFisheyePlane(s, idxTimed_, force);
  // Comes after the mesh update and before the uniform blocks, which Oryol applies to the program
  // of the current draw state.
  gfx().ApplyDrawState(drawState_);
  const glm::mat4 mvp =
      camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
  const glm::mat4 rotation = GetSphereRotation();
  for (int c = 0; c < 4; ++c) {
    vsParam_[16 + c] = mvp[c];
    vsParam_[12 + c] = rotation[c];
  }
  gfx().applyUniformBlock(ShaderStage::VS, 0, single_fisheye::kPlaneVSParamHash,
                          reinterpret_cast<const uint8_t*>(vsParam_), int(sizeof(vsParam_)));
  gfx().applyUniformBlock(ShaderStage::FS, 1, single_fisheye::kFSParamHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_), int(sizeof(fsParam_)));
}

std::map<std::string, ShaderSetup> DynamicVertexSingleFisheyeStitchObject::GetShaderSetups() {
  return {{"RGB", DynamicVertexSingleFisheyeStitchProgram::Setup()},
          {"NV12", DynamicVertexSingleFisheyeStitchProgram_NV12::Setup()},
          {"YUV", DynamicVertexSingleFisheyeStitchProgram_YUV::Setup()}};
}

void DynamicVertexSingleFisheyeStitchObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

}  // namespace zelrender
