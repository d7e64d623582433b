/*
 * Draws one fisheye lens on a sphere, with a separate stabilising rotation for each vertex.
 * InitRenderResource builds the CPU vertex, UV and face lists once, uploads them and sets up the
 * pipeline. After that, UpdateParams runs before each Draw: it rebuilds the list of visible
 * triangles and their vertex rotations when the view or stabiliser state calls for it, then
 * applies the draw state and uniforms. The CPU lists and both GPU meshes share one vertex
 * numbering, so their order and sizes must stay in step. lensValid_ gates the whole path: once
 * setup clears it, frames, updates and draws are turned away.
 */
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <stdexcept>
#include <utility>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Frustum.h"
#include "Gfx/Gfx.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/FisheyePrograms/SingleFisheyePrograms.h"
#include "RenderObject/IcoSphereMeshes.h"
#include "RenderObject/ModelImporter.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "kerfabase/buffer_ref.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

constexpr float kCullWidening = 0.17453292f;  // 10 degrees
// Compared with the acos of a quaternion dot product, which is half the rotation angle. The limit
// is therefore a turn of about 0.0055 rad (0.32 degrees) between samples 0.5 ms apart, roughly 630
// degrees per second.
constexpr double kMaxNeighbourAngle = 0.002762;
constexpr int kLensTypeFrontBack = 32;

glm::vec2 MapUV(const FisheyeImageModel& m, const glm::mat3& lens, const glm::vec3& p) {
  const glm::vec3 d = lens * p;
  float u = 0.0f, v = 0.0f;
  m.MapUV(glm::vec4(d, 0.0f), &u, &v);
  return {u, v};
}

}  // namespace

// The product acts on a vertex from right to left: axis permutation, optional half turn, then the
// lens's rotate matrix. For example (0, 0, 1) is permuted to (1, 0, 0), and the half turn makes it
// (-1, 0, 0) before the lens rotation.
glm::mat3 SingleFisheyeLensMatrix(const FisheyeObjectSetup& setup, size_t index) {
  const FisheyeImageModel m = setup.SingleFisheyeImageModel(static_cast<int>(index));
  glm::mat3 l(m.RotateMatrix());
  const bool frontBack = setup.fisheyeModel->lensType == kLensTypeFrontBack;
  if (setup.fisheyeModel->lenses.empty()) throw std::out_of_range("fisheye model has no lens");
  if (!(frontBack && index == 1)) {
    const float c = std::cos(3.1415927f), s = std::sin(3.1415927f);
    l = l * glm::mat3(glm::vec3(c, s, 0.0f), glm::vec3(-s, c, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
  }
  // glm takes columns, so these are the images of x, y and z: x goes to the second component, y to
  // the third and z to the first.
  const glm::mat3 permute(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1), glm::vec3(1, 0, 0));
  return l * permute;
}

// Keeps the stack count and gives up slices only. For 400 slices and 200 stacks, 401 x 201 = 80601
// vertices are too many; 65536 / 201 = 326 columns fit, so the result is 325 slices and 65526
// vertices.
int FitSlicesTo16BitIndices(int slices, int stacks) {
  const int64_t limit = static_cast<int64_t>(DynamicVertexSingleFisheyeRenderObject::kMaxVertices);
  // Widened to 64 bits before adding and multiplying, so large settings cannot overflow int and
  // slip under the limit.
  const int64_t vertices = (static_cast<int64_t>(slices) + 1) * (static_cast<int64_t>(stacks) + 1);
  if (vertices <= limit) return slices;
  return static_cast<int>(limit / (stacks + 1)) - 1;
}

const VertexLayout DynamicVertexSingleFisheyeRenderObject::kVertexLayout = PositionUVLayout();
const VertexLayout DynamicVertexSingleFisheyeRenderObject::kInstanceLayout = RowRotationInstanceLayout();

// The index is only stored here; SetupDynamicSingleFisheyeSphere checks it against the lens list.
DynamicVertexSingleFisheyeRenderObject::DynamicVertexSingleFisheyeRenderObject(
    const FisheyeObjectSetup& setup, size_t fisheyeIndex, std::string name)
    : FisheyeRenderObject(setup, name), fisheyeIndex_(fisheyeIndex) {}

DynamicVertexSingleFisheyeRenderObject::~DynamicVertexSingleFisheyeRenderObject() = default;

// Fills the CPU lists from the icosphere or a generated UV sphere, then packs them for the GPU if
// there is a context. Without one it still succeeds, and the lists can be used on their own. A
// failure clears lensValid_, and nothing in this class sets it again.
bool DynamicVertexSingleFisheyeRenderObject::SetupDynamicSingleFisheyeSphere() {
  // The lens index comes from the camera file: check it before any lens lookup.
  const int lensCount = setup_.LensCount();
  if (fisheyeIndex_ >= static_cast<size_t>(lensCount)) {
    LLOG(E) << Name() << ": fisheye index " << fisheyeIndex_ << " outside the lens list of "
            << lensCount << " lenses, frames refused";
    lensValid_ = false;
    return false;
  }
  const FisheyeImageModel m = setup_.SingleFisheyeImageModel(static_cast<int>(fisheyeIndex_));
  const glm::mat3 lens = SingleFisheyeLensMatrix(setup_, fisheyeIndex_);
  const auto start = std::chrono::steady_clock::now();
  vertexPositions_.clear();
  vertexUVs_.clear();
  faces_.clear();
  if (setup_.useIcoSphere) {
    const bool small = setup_.icoSphereDivideLevel == 0;
    kerfa::ReadOnlyBufferRef buffer(small ? kSphere0MeshBuffer : kSphere1MeshBuffer,
                                    small ? kSphere0MeshBufferSize : kSphere1MeshBufferSize,
                                    kerfa::kBufferDeallocatorNull);
    auto importer = ModelImporter::CreateFromMeshBuffer(buffer);
    LCHECK(importer->Parse()) << "embedded icosphere";
    // Checked before the face indices are narrowed to uint16_t below, where larger ones would wrap
    // silently. Exactly 65536 vertices still fit, as the highest index is then 65535.
    if (importer->GetVertices().size() > kMaxVertices) {
      LLOG(E) << Name() << ": mesh of " << importer->GetVertices().size()
              << " vertices does not fit 16-bit indices";
      lensValid_ = false;
      return false;
    }
    // Positions are taken as the mesh has them; sphereRadius applies to the UV sphere only.
    for (const auto& v : importer->GetVertices()) {
      const glm::vec3 p(v[0], v[1], v[2]);
      vertexPositions_.push_back(p);
      vertexUVs_.push_back(MapUV(m, lens, p));
    }
    for (const auto& f : importer->GetFaces()) {
      faces_.push_back({static_cast<uint16_t>(f[0]), static_cast<uint16_t>(f[1]),
                        static_cast<uint16_t>(f[2])});
    }
    LLOG(I) << "use ico sphere, vertex count: " << vertexPositions_.size()
            << ", face count: " << faces_.size();
  } else {
    const int t = setup_.sphereStacks;
    int s = setup_.sphereSlices;
    const int fitted = FitSlicesTo16BitIndices(s, t);
    if (fitted != s) {
      LLOG(W) << Name() << ": " << s << " slices x " << t
              << " stacks do not fit 16-bit indices, using " << fitted << " slices";
      s = fitted;
    }
    const float r = setup_.sphereRadius;
    const float dTheta = 3.1415927f / static_cast<float>(t);
    const float dPhi = 6.2831855f / static_cast<float>(s);
    // Both loops include their end value, giving (t + 1) x (s + 1) vertices. The last column lies
    // on top of the first, so the seam has its own vertices; the first and last rings collapse to
    // the poles. Ring 0 is (0, r, 0), and halfway down at column 0 the point is (0, 0, r).
    for (int i = 0; i <= t; ++i) {
      for (int j = 0; j <= s; ++j) {
        const float a = static_cast<float>(i) * dTheta;
        const float b = static_cast<float>(j) * dPhi;
        const glm::vec3 p = r * glm::vec3(-std::sin(b) * std::sin(a), std::cos(a),
                                          std::cos(b) * std::sin(a));
        vertexPositions_.push_back(p);
        vertexUVs_.push_back(MapUV(m, lens, p));
      }
    }
    for (int i = 0; i < t; ++i) {
      for (int j = 0; j < s; ++j) {
        // Upper left corner of a grid cell, with s + 1 vertices per ring. For s = 4, i = 1, j = 2
        // it is 7, and the triangles are (7, 8, 12) and (8, 13, 12). Both run clockwise seen from
        // the sphere's centre; the pipeline culls back faces, so a changed winding would make them
        // vanish.
        const int a = i * (s + 1) + j;
        faces_.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(a + 1),
                          static_cast<uint16_t>(a + s + 1)});
        faces_.push_back({static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + s + 2),
                          static_cast<uint16_t>(a + s + 1)});
      }
    }
    LLOG(I) << "use uv sphere, vertex count: " << vertexPositions_.size()
            << ", face count: " << faces_.size();
  }
  // Identity for each vertex until the first rebuild. The size is fixed here and sets the size of
  // the rotation mesh.
  vertexRotations_.assign(vertexPositions_.size(), glm::mat3(1.0f));
  visibleIndices_.clear();
  // Nothing is drawn until UpdateWithSource has produced an index list.
  visibleIndexCount_ = 0;

  if (GetAppContext() != nullptr) {
    std::vector<float> vertices;
    vertices.reserve(vertexPositions_.size() * 5);
    for (size_t i = 0; i < vertexPositions_.size(); ++i) {
      const glm::vec3& p = vertexPositions_[i];
      vertices.insert(vertices.end(), {p.x, p.y, p.z, vertexUVs_[i].x, vertexUVs_[i].y});
    }
    const int numIndices = static_cast<int>(faces_.size() * 3);
    // Vertices never change after this, but the indices are rewritten on each rebuild. The index
    // buffer is sized for all faces, so a culled list always fits.
    MeshSetup mesh = MeshSetup::FromData(Usage::Static, Usage::Stream);
    mesh.Layout = kVertexLayout;
    mesh.NumVertices = static_cast<int>(vertexPositions_.size());
    mesh.NumIndices = numIndices;
    mesh.IndicesType = IndexType::Index16;
    mesh.AddPrimitiveGroup(PrimitiveGroup(0, numIndices));
    mesh.VertexDataOffset = 0;
    const int vertexBytes = static_cast<int>(vertices.size() * sizeof(float));
    // One block holds the vertices first and the indices after them. With 15 vertices of 20 bytes,
    // the indices start at byte 300.
    mesh.IndexDataOffset = vertexBytes;
    std::vector<uint8_t> data(static_cast<size_t>(vertexBytes) + numIndices * sizeof(uint16_t));
    std::memcpy(data.data(), vertices.data(), static_cast<size_t>(vertexBytes));
    std::memcpy(data.data() + vertexBytes, faces_.data(), numIndices * sizeof(uint16_t));
    drawState_.Mesh[0] = gfx().CreateResource(mesh, data.data(), static_cast<int>(data.size()));

    // A second vertex stream without indices: rotation i belongs to vertex i of Mesh[0]. It is a
    // Stream buffer because each rebuild uploads it again.
    MeshSetup rot = MeshSetup::FromData(Usage::Stream, Usage::Static);
    rot.Layout = kInstanceLayout;
    rot.NumVertices = static_cast<int>(vertexRotations_.size());
    drawState_.Mesh[1] = gfx().CreateResource(
        rot, vertexRotations_.data(), static_cast<int>(vertexRotations_.size() * sizeof(glm::mat3)));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  LLOG(I) << "mesh build cost: " << ms << "ms";
  return true;
}

int DynamicVertexSingleFisheyeRenderObject::InitRenderResource() {
  // Comes first because it validates the lens index, which the depth range lookup at the end
  // relies on.
  if (!SetupDynamicSingleFisheyeSphere()) return -1;
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = kVertexLayout;
  setup.Layouts[1] = kInstanceLayout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendState.BlendEnabled = 0;
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  setup.RasterizerState.CullFaceEnabled = 1;
  setup.RasterizerState.CullFace = Face::Back;
  setup.RasterizerState.SampleCount = uint16_t(gfx().GfxSetup().SampleCount);
  if (!SetupPipelineGroup(setup)) return -1;
  const auto z = setup_.SingleFisheyeZRange(static_cast<int>(fisheyeIndex_));
  fsParam_.x = z.first;
  fsParam_.y = z.second;
  return 0;
}

bool DynamicVertexSingleFisheyeRenderObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  if (!lensValid_) return false;
  return FisheyeRenderObject::UpdateMediaTextures(frame, idxTimed);
}

bool DynamicVertexSingleFisheyeRenderObject::CheckSyncViewState(const glm::mat4& view,
                                                                PerspectiveCamera* c) {
  return viewState_.Update(view, c);
}

void DynamicVertexSingleFisheyeRenderObject::UpdateDynamicSingleFisheyeSphere(
    SequenceStabilizer* stabilizer, vlm::IdxTimed frame, const glm::mat4& view, Camera* camera,
    bool force) {
  // A null stabiliser must not be wrapped; passing null on makes the rotations identity.
  if (stabilizer == nullptr) {
    UpdateWithSource(nullptr, frame, view, camera, force);
    return;
  }
  SequenceVertexStabilization source(stabilizer);
  UpdateWithSource(&source, frame, view, camera, force);
}

// Picks the triangles in view, works out the readout time of each vertex they use, and asks the
// source for the rotations at those times. Does nothing for a camera that is not a perspective
// camera or before the mesh exists.
void DynamicVertexSingleFisheyeRenderObject::UpdateWithSource(VertexStabilization* s,
                                                              vlm::IdxTimed frame,
                                                              const glm::mat4& view,
                                                              Camera* camera, bool force) {
  auto* c = dynamic_cast<PerspectiveCamera*>(camera);
  if (c == nullptr || vertexPositions_.empty()) return;
  // Called outside the condition below so that the stabiliser state is synced on each call, even
  // when a forced update would short-circuit it.
  const bool changed = CheckAndSyncStabilizerState();
  // force counts only with a source: without one the rotations are identity, and a new frame alone
  // changes neither them nor the visible set.
  if (!((s != nullptr && force) || changed) && !CheckSyncViewState(view, c)) return;
  ++rebuildCount_;

  double t = 0.0, sweep = 0.0;
  if (s != nullptr) {
    t = s->GyroTimeMs(frame);
    // Outside the stabiliser's range the sweep is zero, so all vertices share the rotation at t.
    sweep = s->OutOfBoundary(frame) ? 0.0 : s->SweepTimeMs();
  }
  // A separate camera takes the widened field of view, leaving the one used for drawing untouched.
  PerspectiveCamera cull(c->GetFov(), c->GetAspect(), "cull", glm::vec3(0, 1, 0));
  c->CopyProjectionTo(cull);
  cull.SetFov(cull.GetFov() + kCullWidening);
  // Culling uses the single rotation at t for the whole sphere. With it in the matrix, the frustum
  // can be tested against the unrotated vertex positions.
  const glm::mat4 q = s != nullptr ? RotationMatrixOf(s->StabilizationQuat(t)) : glm::mat4(1.0f);
  const FrustumT<float> frustum(cull.GetProjectionMatrix() * view * q);

  bool cullOn = true;
  const double absSweep = std::fabs(sweep);
  if (s != nullptr && absSweep > 1e-6) {
    // Samples the readout every 0.5 ms: a sweep of 16 ms gives 32 times from t - 8 to t + 7.5. A
    // sweep of 0.5 ms or less gives a single sample, nothing to compare, and culling stays on.
    const int n = static_cast<int>(std::ceil(2.0 * absSweep));
    std::vector<double> times;
    times.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) times.push_back((t - absSweep / 2.0) + 0.5 * i);
    const std::vector<glm::quat> qs = s->Quaternions(times);
    if (qs.size() >= 2) {
      double largest = 0.0;
      for (size_t i = 1; i < qs.size(); ++i) {
        const glm::quat& a = qs[i - 1];
        const glm::quat& b = qs[i];
        const double n2 = static_cast<double>(glm::dot(a, a));
        // Dividing by a's squared length allows for slightly unnormalised quaternions, and the
        // clamp keeps rounding from turning acos into NaN. A sign flip between neighbours reads as
        // a large angle, which merely switches culling off.
        double d = static_cast<double>(glm::dot(a, b)) / n2;
        d = std::min(1.0, std::max(-1.0, d));
        largest = std::max(largest, std::fabs(std::acos(d)));
      }
      // A fast turn within the frame moves vertices past the culled edge.
      cullOn = largest <= kMaxNeighbourAngle;
    }
  }

  // Time of the picture's top row, v = 0; the middle row falls on t. With t = 1000 and sweep = 16,
  // v = 0.25 is read out at 992 + 4 = 996. A negative sweep reverses the row order, which is why
  // the sign is kept here.
  const double t0 = t - 0.5 * sweep;
  std::vector<uint16_t> indices;
  indices.reserve(faces_.size() * 3);
  std::vector<char> seen(vertexPositions_.size(), 0);
  std::vector<std::pair<double, uint16_t>> records;
  for (const auto& f : faces_) {
    // One corner inside is enough to keep the triangle.
    if (cullOn && !frustum.Contains(vertexPositions_[f[0]]) &&
        !frustum.Contains(vertexPositions_[f[1]]) && !frustum.Contains(vertexPositions_[f[2]])) {
      continue;
    }
    for (uint16_t v : f) {
      indices.push_back(v);
      // Neighbouring triangles share corners, so each vertex is recorded once, however many
      // indices refer to it.
      if (!seen[v]) {
        seen[v] = 1;
        records.emplace_back(t0 + static_cast<double>(vertexUVs_[v].y) * sweep, v);
      }
    }
  }
  // The source receives its times in ascending order. The vertex number travels with each time, so
  // the answers can be put back in place.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<glm::quat> quats;
  if (s != nullptr) {
    std::vector<double> times;
    times.reserve(records.size());
    for (const auto& r : records) times.push_back(r.first);
    quats = s->Quaternions(times);
  } else {
    quats.assign(records.size(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  }
  // Leaves before anything is stored, so the previous rotations and index list stay in use
  // together.
  if (quats.size() < records.size()) {
    LLOG(E) << "expect quat list size: " << records.size() << ", got: " << quats.size();
    return;
  }
  // Culled vertices keep an older rotation, which does no harm because no index in the new list
  // refers to them.
  for (size_t j = 0; j < records.size(); ++j) {
    vertexRotations_[records[j].second] = glm::mat3(RotationMatrixOf(quats[j]));
  }
  visibleIndices_ = std::move(indices);
  visibleIndexCount_ = static_cast<int>(visibleIndices_.size());
  if (drawState_.Mesh[0].IsValid()) {
    gfx().UpdateVertices(drawState_.Mesh[1], vertexRotations_.data(),
                         static_cast<int>(vertexRotations_.size() * sizeof(glm::mat3)));
    gfx().UpdateIndices(drawState_.Mesh[0], visibleIndices_.data(),
                        static_cast<int>(visibleIndices_.size() * sizeof(uint16_t)));
  }
}

// Stabilisation enters exactly once: per vertex through the rotation mesh when a sequence
// stabiliser is in use, otherwise as one matrix for the whole frame with identity vertex
// rotations. The camera must not be null.
void DynamicVertexSingleFisheyeRenderObject::UpdateParams(Camera* camera, bool force) {
  if (!lensValid_) return;
  glm::mat4 w = camera->GetInverseWorldMatrix() * GetWorldMatrix() * GetSphereRotation();
  SequenceStabilizer* s = nullptr;
  if (IsStabilizerEnabled() && setup_.preferDynamicVertex && stabilizer_ != nullptr) {
    s = stabilizer_->AsSequenceStabilizer();
  }
  if (s == nullptr) w = w * GetStablizationMatrix();
  UpdateDynamicSingleFisheyeSphere(s, idxTimed_, w, camera, force);
  // The meshes are updated before this call, and the uniform blocks come after it because Oryol
  // applies them to the current draw state.
  gfx().ApplyDrawState(drawState_);
  vsParam_ = camera->GetProjectionMatrix() * w;
  gfx().applyUniformBlock(ShaderStage::VS, 0, single_fisheye::kSphereVSParamHash,
                          reinterpret_cast<const uint8_t*>(&vsParam_), int(sizeof(vsParam_)));
  gfx().applyUniformBlock(ShaderStage::FS, 1, single_fisheye::kFSParamHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_), int(sizeof(fsParam_)));
}

// Relies on the state UpdateParams has just applied. Visible indices are packed at the front of
// the buffer, so the count cuts off leftovers from a longer list.
void DynamicVertexSingleFisheyeRenderObject::Draw() {
  if (!lensValid_ || visibleIndexCount_ == 0) return;
  gfx().Draw(PrimitiveGroup(0, visibleIndexCount_));
}

// UpdateParams uploads the same two uniform blocks whichever program is active, so the variants
// must agree on their layout.
std::map<std::string, ShaderSetup> DynamicVertexSingleFisheyeRenderObject::GetShaderSetups() {
  return {{"RGB", DynamicVertexSingleFisheyeRenderProgram::Setup()},
          {"NV12", DynamicVertexSingleFisheyeRenderProgram_NV12::Setup()},
          {"YUV", DynamicVertexSingleFisheyeRenderProgram_YUV::Setup()}};
}

void DynamicVertexSingleFisheyeRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texFormatParam_);
}

}  // namespace zelrender
