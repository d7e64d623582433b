/*
 * Draws pictures of a two-lens fisheye camera, either on a sphere seen through a perspective
 * camera or on a flat grid of directions, and corrects camera motion separately for each mesh
 * vertex. Setup builds the CPU lists and, when there is a graphics context, one mesh for the
 * geometry and a second with one rotation matrix per vertex. On each update a vertex gets the time
 * at which its picture row was read, the times are sorted and handed to the stabilizer, and the
 * returned quaternions become the matrices of the second mesh. Initialization must succeed before
 * anything is updated or drawn, which lensesValid_ records. If no sequence stabilizer is in use,
 * the per-vertex rotations are identity and one matrix for the whole frame does the work instead.
 */
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <opencv2/core.hpp>
#include <type_traits>
#include <utility>

#include "Builder/MeshBuilders.h"
#include "Engine/Base/Camera.h"
#include "Engine/Base/Frustum.h"
#include "Gfx/Gfx.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "logging/llog.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlender.h"

namespace zelrender {

using namespace Oryol;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Slack for the frustum test, so that vertices just outside the view still count as visible.
constexpr float kCullTolerance = 0.2f;
// Half width of the band around z = 0 where both lenses count, in the units of the vertex
// positions and not scaled by the sphere radius. The factor 10 in the blend weight of the sphere
// update is 1 / (2 * 0.05), so the two must change together.
constexpr float kSeamHalfBand = 0.05f;
constexpr char kSingleLensError[] =
    "render model setup error, single fisheye offset but use double fisheye model";

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);


std::vector<glm::quat> IdentityQuats(size_t n) { return std::vector<glm::quat>(n, kIdentity); }

// Does nothing for an invalid mesh or an empty list, which lets the updates run without a graphics
// context. The matrices go up as raw bytes, so their order must be the vertex order of the
// geometry mesh.
void Upload(Gfx& g, const Id& mesh, const std::vector<glm::mat3>& rotations) {
  if (!mesh.IsValid() || rotations.empty()) return;
  g.UpdateVertices(mesh, rotations.data(), static_cast<int>(rotations.size() * sizeof(glm::mat3)));
}

Id CreateRotationMesh(Gfx& g, const std::vector<glm::mat3>& rotations) {
  // Vertices are Stream because the updates rewrite the matrices; this mesh carries no indices of
  // its own.
  MeshSetup rot = MeshSetup::FromData(Usage::Stream, Usage::Static);
  rot.Layout = RowRotationInstanceLayout();
  rot.NumVertices = static_cast<int>(rotations.size());
  return g.CreateResource(rot, rotations.data(),
                          static_cast<int>(rotations.size() * sizeof(glm::mat3)));
}

// The one rule of both objects for a model of fewer than two lenses.
bool HasTwoLenses(const FisheyeObjectSetup& setup) {
  // Both setup methods dereference the fisheye model right after this check, so it has to stay
  // ahead of that access.
  if (setup.LensCount() >= 2) return true;
  LLOG(E) << kSingleLensError;
  return false;
}

}  // namespace

// Lens times are read from the stabilizer without a null check, so both update methods build this
// adapter only for a non-null pointer. It lives on the stack for a single update.
SequenceTwoLensVertexStabilization::SequenceTwoLensVertexStabilization(
    SequenceStabilizer* stabilizer)
    : s_(stabilizer), one_(stabilizer) {}

double SequenceTwoLensVertexStabilization::LensTimeMs(int lens, const vlm::IdxTimed& frame) {
  return s_->GetLensTimeMs(lens, frame);
}

DoubleFisheyeSeam SeamOf(const FisheyeModel& model) {
  DoubleFisheyeSeam seam;
  seam.blendAngle = static_cast<float>(model.blendAngle);
  seam.bottomBlendNarrowing = model.bottomBlendNarrowing;
  seam.leftLensMirrored = model.leftLensMirrored;
  return seam;
}

// Interpolates from a at w = 0 to b at w = 1 at constant angular speed. Halfway between no
// rotation and 90 degrees about z, c is 0.7071 and theta 45 degrees, both sines are 0.3827, and
// the result has w = 0.9239 and z = 0.3827, a turn of 45 degrees.
glm::quat SeamSlerp(const glm::quat& a, glm::quat b, float w) {
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negative are the same rotation. Flipping b when the dot product is
  // negative picks the shorter way round; otherwise the blend could swing through almost a full
  // turn.
  if (c < 0.0f) {
    b = -b;
    c = -c;
  }
  // For nearly equal inputs sin(theta) goes to zero and the division below would blow up, so a
  // straight line is used. This also catches a dot product rounded above 1, for which acos would
  // return NaN.
  if (c > 0.99999988f) {
    return glm::quat(a.w + w * (b.w - a.w), a.x + w * (b.x - a.x), a.y + w * (b.y - a.y),
                     a.z + w * (b.z - a.z));
  }
  const float theta = std::acos(c);
  const float sa = std::sin((1.0f - w) * theta), sb = std::sin(w * theta), s = std::sin(theta);
  return glm::quat((a.w * sa + b.w * sb) / s, (a.x * sa + b.x * sb) / s, (a.y * sa + b.y * sb) / s,
                   (a.z * sa + b.z * sb) / s);
}

// Takes a direction of the sphere into the frame of one lens. Matrices are column-major and act
// from right to left: permute turns (x, y, z) into (z, x, y), the right lens then gets a half turn
// about the new z axis, and the lens's own rotation comes last. For (0, 0, 1) the left lens
// rotates (1, 0, 0) and the right lens (-1, 0, 0), up to rounding.
glm::mat4 DoubleFisheyeLensMatrix(const FisheyeImageModel& lens, bool right) {
  const glm::mat4 permute(glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(1, 0, 0, 0),
                          glm::vec4(0, 0, 0, 1));
  if (!right) return lens.RotateMatrix() * permute;
  const float s0 = std::sin(kPi);  // -8.742278e-8
  const glm::mat4 halfTurn(glm::vec4(-1.0f, s0, 0, 0), glm::vec4(-s0, -1.0f, 0, 0),
                           glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));
  return lens.RotateMatrix() * halfTurn * permute;
}

// Falls back to identity when the rotation can't be read, is empty or isn't a single-channel 3 x 3
// matrix, so callers get a usable matrix in each case. The result is the transpose of R, which for
// a rotation is its inverse.
glm::mat4 BlendFrameMatrix(const std::string& offset) {
  cv::Mat r;
  try {
    vlm::stitcher::TemplateBlender::getRotationFromIMUToBody(offset, r);
  } catch (const std::exception& e) {
    LLOG(E) << "IMU-to-body rotation of the offset unreadable: " << e.what();
    // A throw may leave r partly filled; releasing it sends this case through the empty check
    // below.
    r.release();
  }
  glm::mat4 m(1.0f);
  if (r.empty()) return m;
  if (r.rows != 3 || r.cols != 3 || r.channels() != 1) {
    LLOG(E) << "IMU-to-body rotation of " << r.rows << " x " << r.cols << " ignored";
    return m;
  }
  cv::Mat f;
  // Converting first makes the at<float> reads valid whatever element type the matrix came with.
  r.convertTo(f, CV_32F);
  // Column c of the blend frame is row c of R.
  for (int c = 0; c < 3; ++c) {
    m[c] = glm::vec4(f.at<float>(c, 0), f.at<float>(c, 1), f.at<float>(c, 2), 0.0f);
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// The sphere.

const VertexLayout DynamicVertexDoubleFisheyeRenderObject::kVertexLayout = [] {
  VertexLayout layout;
  // Seven floats per vertex: position, left-lens UV, right-lens UV. The packing loop in the sphere
  // setup writes them in this order, and the two must stay in step.
  layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2)
      .Add(VertexAttr::TexCoord1, VertexFormat::Float2);
  return layout;
}();
// The same layout that CreateRotationMesh gives its mesh, so pipeline and rotation buffer agree.
const VertexLayout DynamicVertexDoubleFisheyeRenderObject::kInstanceLayout =
    RowRotationInstanceLayout();

// twoTextures_ is set here from the image layout and selects both the shader programs and the
// parameter slot, 1 for two textures and 0 for one. Mixing them would feed a program the block of
// the other variant.
DynamicVertexDoubleFisheyeRenderObject::DynamicVertexDoubleFisheyeRenderObject(
    const FisheyeObjectSetup& setup, const std::string& name)
    : DualFisheyeObjectBase(setup, name),
      twoTextures_(setup.imageLayout == ImageLayout::SideBySideFisheye) {
  if (setup_.fisheyeModel != nullptr) seam_ = SeamOf(*setup_.fisheyeModel);
}

DynamicVertexDoubleFisheyeRenderObject::~DynamicVertexDoubleFisheyeRenderObject() = default;

// Starts by clearing the lists and the valid flag, so a failed setup leaves nothing drawable from
// an earlier one. The flag goes up only once the CPU lists are complete. A sphere of s slices and
// t stacks has (s + 1) * (t + 1) vertices and 2 * s * t triangles.
bool DynamicVertexDoubleFisheyeRenderObject::SetupDynamicDoubleFisheyeSphere() {
  lensesValid_ = false;
  positions_.clear();
  leftUVs_.clear();
  rightUVs_.clear();
  triangles_.clear();
  rotations_.clear();
  indices_.clear();
  indexCount_ = 0;
  // Without a right lens there are no right UVs: nothing is built or drawn.
  if (!HasTwoLenses(setup_)) return false;
  const FisheyeModel& model = *setup_.fisheyeModel;

  const int t = setup_.sphereStacks;
  int s = setup_.sphereSlices;
  // Indices are uint16_t, so a larger vertex number would wrap around. Slices give way while the
  // stack count stays.
  const int fitted = FitSlicesTo16BitIndices(s, t);
  if (fitted != s) {
    LLOG(W) << Name() << ": " << s << " slices x " << t
            << " stacks do not fit 16-bit indices, using " << fitted << " slices";
    s = fitted;
  }
  // Counts come from the model type: a non-positive one would size the lists from a negative.
  if (s < 1 || t < 1) {
    LLOG(E) << Name() << ": a sphere of " << s << " slices x " << t << " stacks has no triangles";
    return false;
  }
  slices_ = s;
  const size_t count = static_cast<size_t>(s + 1) * static_cast<size_t>(t + 1);
  const float r = setup_.sphereRadius;
  const glm::mat4 left = DoubleFisheyeLensMatrix(model.lenses[0], false);
  const glm::mat4 right = DoubleFisheyeLensMatrix(model.lenses[1], true);
  // The layout transform is applied once here, so the stored UVs already point into the delivered
  // picture. Mirroring concerns the left lens alone.
  const glm::mat3 tl = setup_.imageLayout.ResolveFisheyeUVTransform(0, seam_.leftLensMirrored);
  const glm::mat3 tr = setup_.imageLayout.ResolveFisheyeUVTransform(1, false);
  // Affine map of (u, v, 1) with a column-major matrix: m[2] holds the shift.
  auto transformed = [](const glm::mat3& m, float u, float v) {
    return glm::vec2(m[0][0] * u + m[1][0] * v + m[2][0], m[0][1] * u + m[1][1] * v + m[2][1]);
  };
  positions_.reserve(count);
  leftUVs_.reserve(count);
  rightUVs_.reserve(count);
  const float dPhi = kPi / static_cast<float>(t);
  const float dTheta = kTwoPi / static_cast<float>(s);
  for (int i = 0; i <= t; ++i) {
    const float phi = static_cast<float>(i) * dPhi;
    for (int j = 0; j <= s; ++j) {
      const float theta = static_cast<float>(j) * dTheta;
      // phi runs down from the top and theta runs around. With radius 1, phi = 0 gives (0, 1, 0),
      // phi = 90 degrees with theta = 0 gives (0, 0, 1), and theta = 90 degrees there gives (-1,
      // 0, 0).
      const glm::vec3 p = r * glm::vec3(-std::sin(phi) * std::sin(theta), std::cos(phi),
                                        std::sin(phi) * std::cos(theta));
      positions_.push_back(p);
      float u = 0.0f, v = 0.0f;
      // The w of 0 makes this a direction, so a translation in the matrix would have no effect.
      model.MapLeftUV(left * glm::vec4(p, 0.0f), &u, &v);
      leftUVs_.push_back(transformed(tl, u, v));
      model.MapRightUV(right * glm::vec4(p, 0.0f), &u, &v);
      rightUVs_.push_back(transformed(tr, u, v));
    }
  }
  // Identity until the first update, so the mesh can be drawn before the stabilizer has delivered
  // anything.
  rotations_.assign(count, glm::mat3(1.0f));
  // The ring closes on column 0: column s is built but never indexed.
  triangles_.reserve(static_cast<size_t>(2 * s * t));
  // Two triangles per cell. With 4 slices a row has 5 vertices; the last cell of the first row has
  // a = 3, b = 0, c = 8, d = 5 and gives (3, 0, 8) and (0, 5, 8). Closing on column 0 is possible
  // because the UVs depend on the direction alone, and that is the same at angle 0 and after a
  // full turn.
  for (int k = 0; k < t; ++k) {
    const int row = k * (s + 1), next = (k + 1) * (s + 1);
    for (int j = 1; j <= s; ++j) {
      const int col = j == s ? 0 : j;
      const auto a = static_cast<uint16_t>(row + j - 1), b = static_cast<uint16_t>(row + col);
      const auto c = static_cast<uint16_t>(next + j - 1), d = static_cast<uint16_t>(next + col);
      triangles_.push_back({a, b, c});
      triangles_.push_back({b, d, c});
    }
  }
  lensesValid_ = true;

  // Without a graphics context the CPU lists are still complete, and the updates work on them
  // alone.
  if (GetAppContext() != nullptr) {
    const int numIndices = static_cast<int>(triangles_.size() * 3);
    // The geometry is written once, but the indices are rewritten whenever culling selects other
    // triangles, hence Static vertices and Stream indices.
    MeshSetup mesh = MeshSetup::FromData(Usage::Static, Usage::Stream);
    mesh.Layout = kVertexLayout;
    mesh.NumVertices = static_cast<int>(count);
    mesh.NumIndices = numIndices;
    mesh.IndicesType = IndexType::Index16;
    mesh.AddPrimitiveGroup(PrimitiveGroup(0, numIndices));
    mesh.VertexDataOffset = 0;
    // One block holds the vertices and, right behind them, the indices. With 4 slices and 2 stacks
    // that is 15 * 28 = 420 bytes of vertices and 48 * 2 = 96 bytes of indices, so IndexDataOffset
    // is 420.
    const size_t vertexBytes = count * 7 * sizeof(float);
    mesh.IndexDataOffset = static_cast<int>(vertexBytes);
    std::vector<uint8_t> data(vertexBytes + static_cast<size_t>(numIndices) * sizeof(uint16_t));
    float* out = reinterpret_cast<float*>(data.data());
    for (size_t i = 0; i < count; ++i) {
      const glm::vec3& p = positions_[i];
      const float v[7] = {p.x,           p.y, p.z, leftUVs_[i].x, leftUVs_[i].y, rightUVs_[i].x,
                          rightUVs_[i].y};
      std::memcpy(out + 7 * i, v, sizeof(v));
    }
    std::memcpy(data.data() + vertexBytes, triangles_.data(),
                static_cast<size_t>(numIndices) * sizeof(uint16_t));
    drawState_.Mesh[0] = gfx().CreateResource(mesh, data.data(), static_cast<int>(data.size()));
    drawState_.Mesh[1] = CreateRotationMesh(gfx(), rotations_);
  }
  // The first index list is the whole sphere, so a draw before the first culling pass shows it in
  // full.
  indexCount_ = static_cast<int>(triangles_.size() * 3);
  indices_.resize(static_cast<size_t>(indexCount_));
  std::memcpy(indices_.data(), triangles_.data(), indices_.size() * sizeof(uint16_t));
  return true;
}

// The two shader variants expect different vectors: with two textures the blend angle sits in y,
// with one texture y is the layout flag and the angle moves to z. The mvp of the vertex block is
// left for UpdateParams.
void DynamicVertexDoubleFisheyeRenderObject::FillParams() {
  const int a = twoTextures_ ? 1 : 0;
  glm::vec4& fs = fsParam_[a];
  const float narrowing = seam_.bottomBlendNarrowing ? 1.0f : 0.0f;
  if (twoTextures_) {
    fs.x = narrowing;
    fs.y = seam_.blendAngle;
  } else {
    fs.x = narrowing;
    fs.y = setup_.imageLayout == ImageLayout::Layout1 ? 1.0f : 0.0f;
    fs.z = seam_.blendAngle;
  }
  const std::string offset =
      setup_.fisheyeModel != nullptr ? setup_.fisheyeModel->GetOffset() : std::string();
  vsParam_[a].blendFrame = BlendFrameMatrix(offset);
}

// The order matters: the sphere must exist before parameters and pipeline are made, and a failed
// setup returns -1 without creating a pipeline.
int DynamicVertexDoubleFisheyeRenderObject::InitRenderResource() {
  if (!SetupDynamicDoubleFisheyeSphere()) return -1;
  FillParams();
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = kVertexLayout;
  setup.Layouts[1] = kInstanceLayout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendState.BlendEnabled = 0;
  setup.BlendColor = glm::vec4(1.0f);
  setup.BlendState.DepthFormat = PixelFormat::DEPTH;
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  setup.DepthStencilState.DepthWriteEnabled = 1;
  // With back faces dropped, the corner order of the triangles decides from which side the sphere
  // is visible. Swapping two indices in the setup would turn that around.
  setup.RasterizerState.CullFaceEnabled = 1;
  setup.RasterizerState.CullFace = Face::Back;
  setup.RasterizerState.SampleCount = uint16_t(gfx().GfxSetup().SampleCount);
  return SetupPipelineGroup(setup) ? 0 : -1;
}

bool DynamicVertexDoubleFisheyeRenderObject::CheckSyncViewState(const glm::mat4& view,
                                                                PerspectiveCamera* c) {
  return viewState_.Update(view, c);
}

// A null stabilizer still leads to an update: culling runs as usual and the visible vertices get
// identity rotations.
void DynamicVertexDoubleFisheyeRenderObject::UpdateDynamicDoubleFisheyeSphere(
    SequenceStabilizer* stabilizer, vlm::IdxTimed frame, const glm::mat4& view, Camera* camera,
    bool newFrame) {
  if (stabilizer == nullptr) {
    UpdateWithSource(nullptr, frame, view, camera, newFrame);
    return;
  }
  SequenceTwoLensVertexStabilization source(stabilizer);
  UpdateWithSource(&source, frame, view, camera, newFrame);
}

// Runs in three passes: cull triangles and give each visible vertex one or two times, query the
// quaternions in time order, then write the rotations and indices. Nothing stored or uploaded
// changes until the query has succeeded.
void DynamicVertexDoubleFisheyeRenderObject::UpdateWithSource(TwoLensVertexStabilization* s,
                                                              vlm::IdxTimed frame,
                                                              const glm::mat4& view, Camera* camera,
                                                              bool newFrame) {
  // Culling and timing need the perspective camera's projection values.
  auto* c = dynamic_cast<PerspectiveCamera*>(camera);
  if (c == nullptr || !lensesValid_) return;
  const bool changed = CheckAndSyncStabilizerState();
  // A new frame matters only with a stabilizer, since without one the rotations don't depend on
  // time. A moved view also forces an update because culling depends on it; it is consulted only
  // if the other two reasons fail.
  if (!((s != nullptr && newFrame) || changed) && !CheckSyncViewState(view, c)) return;
  ++updateCount_;

  // Without a source both lenses share the clip time and the sweep is 0, so each vertex gets the
  // same time.
  double t0 = frame.clip_time_ms, t1 = frame.clip_time_ms, sweep = 0.0;
  if (s != nullptr) {
    t0 = s->LensTimeMs(0, frame);
    t1 = s->LensTimeMs(1, frame);
    sweep = s->SweepTimeMs();
  }
  // The culling frustum comes from this local camera, while drawing uses the projection of the one
  // passed in. A further setting that changes the projection must be copied here too, or visible
  // triangles could be culled.
  PerspectiveCamera projection(c->GetFov(), c->GetAspect(), "PerspectiveCamera",
                               glm::vec3(0.0f, 1.0f, 0.0f));
  projection.SetFar(c->GetFar());
  projection.SetNear(c->GetNear());
  projection.SetZoom(c->GetZoom());
  // One rotation, taken at the left lens's time, stands in for the per-vertex ones while culling;
  // the tolerance gives room for the difference. Without a source, UpdateParams has already put
  // the stabilization into the view matrix.
  const glm::mat4 stabilization =
      s != nullptr ? RotationMatrixOf(s->StabilizationQuat(t0)) : glm::mat4(1.0f);
  // All transforms are folded into the frustum, so the untransformed positions_ can be tested
  // directly.
  const FrustumT<float> frustum(projection.GetProjectionMatrix() * view * stabilization);

  // One query for one vertex at one lens time. A seam vertex has two: the first, for the left
  // lens, keeps partner -1, and the second, for the right lens, points back to it and does the
  // blending.
  struct VertexTimeRecord {
    uint16_t index;
    double time;
    bool paired;
    int partner;  // record index, -1 for none
    float z;
    glm::quat q;
  };
  std::vector<VertexTimeRecord> records;
  records.reserve(positions_.size() + positions_.size() / 4);
  std::vector<uint16_t> indices;
  indices.reserve(triangles_.size() * 3);
  std::vector<char> seen(positions_.size(), 0);
  const double leftStart = t0 - sweep / 2.0, rightStart = t1 - sweep / 2.0;
  for (const auto& tri : triangles_) {
    // A triangle goes only if all three corners are outside, so those crossing the edge of the
    // view stay.
    if (frustumCullingEnabled_ &&
        !frustum.ContainsWithTolerance(positions_[tri[0]], kCullTolerance) &&
        !frustum.ContainsWithTolerance(positions_[tri[1]], kCullTolerance) &&
        !frustum.ContainsWithTolerance(positions_[tri[2]], kCullTolerance)) {
      continue;
    }
    for (uint16_t v : tri) {
      // The index is stored before the seen check: each kept triangle needs all its corners, but a
      // shared vertex is timed just once.
      indices.push_back(v);
      if (seen[v]) continue;
      seen[v] = 1;
      const float z = positions_[v].z;
      // The lens time is the middle of the sweep and v is the fraction of it that has passed. For
      // a lens time of 100 ms and a sweep of 20 ms the start is 90 ms, and v = 0.25 gives 95 ms.
      const double tL = static_cast<double>(leftUVs_[v].y) * sweep + leftStart;
      const double tR = static_cast<double>(rightUVs_[v].y) * sweep + rightStart;
      if (z > kSeamHalfBand) {
        records.push_back({v, tR, false, -1, z, kIdentity});
      } else if (z < -kSeamHalfBand) {
        records.push_back({v, tL, false, -1, z, kIdentity});
      } else {
        // The seam band (and a NaN z): both lens times, blended after the query.
        const int first = static_cast<int>(records.size());
        records.push_back({v, tL, true, -1, z, kIdentity});
        records.push_back({v, tR, true, first, z, kIdentity});
      }
    }
  }
  // Sorts a list of positions and leaves the records in place, because partner holds record
  // indices that a reordering would break.
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return records[a].time < records[b].time; });
  std::vector<double> times;
  times.reserve(order.size());
  for (size_t i : order) times.push_back(records[i].time);
  const std::vector<glm::quat> quats =
      s != nullptr ? s->Quaternions(times) : IdentityQuats(times.size());
  // Too short an answer ends the update with the previous rotations and indices still in use.
  // Surplus quaternions are ignored here, whereas the plane insists on an exact count.
  if (quats.size() < times.size()) {
    LLOG(E) << "expect quat list size: " << times.size() << ", got: " << quats.size();
    return;
  }
  for (size_t i = 0; i < order.size(); ++i) records[order[i]].q = quats[i];
  // Vertices of culled triangles have no record and keep their old rotation, which does no harm
  // because the new index list doesn't refer to them.
  for (const VertexTimeRecord& r : records) {
    if (!r.paired) {
      rotations_[r.index] = glm::mat3(RotationMatrixOf(r.q));
    } else if (r.partner >= 0) {
      // The weight runs from the left lens to the right across the band: z = -0.05 gives 0, z = 0
      // gives 0.5, z = 0.02 gives 0.7 and z = 0.05 gives 1.
      const float w = (r.z + kSeamHalfBand) * 10.0f;
      rotations_[r.index] =
          glm::mat3(RotationMatrixOf(SeamSlerp(records[static_cast<size_t>(r.partner)].q, r.q, w)));
    }
  }
  indices_ = std::move(indices);
  indexCount_ = static_cast<int>(indices_.size());
  if (drawState_.Mesh[0].IsValid()) {
    Upload(gfx(), drawState_.Mesh[1], rotations_);
    // Culling can only shorten the list, so it fits the index buffer made at setup. When
    // everything is culled the buffer keeps its old content, and Draw stops at the count of 0.
    if (!indices_.empty()) {
      gfx().UpdateIndices(drawState_.Mesh[0], indices_.data(),
                          static_cast<int>(indices_.size() * sizeof(uint16_t)));
    }
  }
}

// Multiplies in the order UpdateParams uses for the matrices: camera inverse, sphere rotation,
// stabilization. The camera must not be null, which UpdateParams has checked.
glm::quat DynamicVertexDoubleFisheyeRenderObject::ComputeRotationState(Camera* camera) {
  return InverseOf(camera->rotation_) * QuatFromRotationMatrix(glm::mat3(GetSphereRotation())) *
         GetStablizationQuat();
}

// Updates the meshes, then binds them and sends the uniforms. Per-vertex stabilization needs all
// of these: the stabilizer enabled, preferDynamicVertex set and a sequence stabilizer behind the
// pointer.
void DynamicVertexDoubleFisheyeRenderObject::UpdateParams(Camera* camera, bool newFrame) {
  if (!lensesValid_ || camera == nullptr) return;
  glm::mat4 m = camera->GetInverseWorldMatrix() * GetWorldMatrix() * GetSphereRotation();
  SequenceStabilizer* s = nullptr;
  if (IsStabilizerEnabled() && setup_.preferDynamicVertex && stabilizer_ != nullptr) {
    s = stabilizer_->AsSequenceStabilizer();
  }
  // Stabilization enters in exactly one place, either here for the whole frame or through the
  // vertex rotations; doing both would apply it twice.
  if (s == nullptr) m = m * GetStablizationMatrix();
  UpdateDynamicDoubleFisheyeSphere(s, idxTimed_, m, camera, newFrame);
  // Oryol sends uniform blocks to the pipeline of the current draw state, so this has to precede
  // them.
  gfx().ApplyDrawState(drawState_);
  const int a = twoTextures_ ? 1 : 0;
  vsParam_[a].mvp = camera->GetProjectionMatrix() * m;
  gfx().applyUniformBlock(ShaderStage::VS, 0, double_fisheye::kSphereVSParamHash,
                          reinterpret_cast<const uint8_t*>(&vsParam_[a]),
                          static_cast<int>(double_fisheye::kSphereVSParamSize));
  gfx().applyUniformBlock(
      ShaderStage::FS, 1,
      twoTextures_ ? double_fisheye::kFSParam2TexturesHash : double_fisheye::kFSParamHash,
      reinterpret_cast<const uint8_t*>(&fsParam_[a]), static_cast<int>(sizeof(glm::vec4)));
  rotationState_ = ComputeRotationState(camera);
}

// Draws just the indices the last update kept, since anything behind indexCount_ in the buffer is
// stale.
void DynamicVertexDoubleFisheyeRenderObject::Draw() {
  if (!lensesValid_ || indexCount_ == 0) return;
  gfx().Draw(PrimitiveGroup(0, indexCount_));
}

std::map<std::string, ShaderSetup> DynamicVertexDoubleFisheyeRenderObject::GetShaderSetups() {
  if (twoTextures_) {
    return {{"RGB", DynamicVertexDoubleFisheye2TexturesRenderProgram::Setup()},
            {"NV12", DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12::Setup()},
            {"YUV", DynamicVertexDoubleFisheye2TexturesRenderProgram_YUV::Setup()}};
  }
  return {{"RGB", DynamicVertexDoubleFisheyeRenderProgram::Setup()},
          {"NV12", DynamicVertexDoubleFisheyeRenderProgram_NV12::Setup()},
          {"YUV", DynamicVertexDoubleFisheyeRenderProgram_YUV::Setup()}};
}

void DynamicVertexDoubleFisheyeRenderObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texParam_[twoTextures_ ? 1 : 0]);
}

bool DynamicVertexDoubleFisheyeRenderObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  // Frames are refused before the base class sees them if the model has too few lenses, matching
  // the setup that would have failed.
  if (setup_.LensCount() < 2) return false;
  return DualFisheyeObjectBase::UpdateMediaTextures(frame, idxTimed);
}

// ---------------------------------------------------------------------------------------------
// The plane.

const VertexLayout DynamicVertexDoubleFisheyeStitchObject::kVertexLayout = PositionUVLayout();
const VertexLayout DynamicVertexDoubleFisheyeStitchObject::kInstanceLayout =
    RowRotationInstanceLayout();

DynamicVertexDoubleFisheyeStitchObject::DynamicVertexDoubleFisheyeStitchObject(
    const FisheyeObjectSetup& setup, const std::string& name)
    : DualFisheyeObjectBase(setup, name),
      twoTextures_(setup.imageLayout == ImageLayout::SideBySideFisheye) {
  if (setup_.fisheyeModel != nullptr) seam_ = SeamOf(*setup_.fisheyeModel);
  for (auto& block : vsParam_) {
    // Sets each group of four vectors to an identity matrix, as i % 4 walks through its columns:
    // vectors 0 to 3 form the first, 4 to 7 the next. Slots not yet filled therefore hold a
    // neutral transform.
    for (int i = 0; i < kVSParamVec4; ++i) block[i] = glm::mat4(1.0f)[i % 4];
  }
}

DynamicVertexDoubleFisheyeStitchObject::~DynamicVertexDoubleFisheyeStitchObject() = default;

// Keeps a direction per grid vertex instead of a position, because the update needs to know where
// a vertex looks, not where it lies on the plane. The lens matrices are kept too, for the later
// row lookup.
bool DynamicVertexDoubleFisheyeStitchObject::SetupDynamicDoubleFisheyePlane() {
  lensesValid_ = false;
  directions_.clear();
  rotations_.clear();
  if (!HasTwoLenses(setup_)) return false;
  const FisheyeModel& model = *setup_.fisheyeModel;
  leftLens_ = glm::mat3(DoubleFisheyeLensMatrix(model.lenses[0], false));
  rightLens_ = glm::mat3(DoubleFisheyeLensMatrix(model.lenses[1], true));
  // Counts below 1 are raised to 1, unlike the sphere, which rejects them.
  rows_ = std::max(1, static_cast<int>(setup_.sphereStacks));
  columns_ = std::max(1, setup_.sphereSlices);
  const int fitted = FitSlicesTo16BitIndices(columns_, rows_);
  if (fitted != columns_) {
    LLOG(W) << Name() << ": " << columns_ << " columns x " << rows_
            << " rows do not fit 16-bit indices, using " << fitted << " columns";
    columns_ = fitted;
  }
  const size_t count = static_cast<size_t>(columns_ + 1) * static_cast<size_t>(rows_ + 1);
  rotations_.assign(count, glm::mat3(1.0f));
  directions_.reserve(count);
  // The grid's vertex order: row by row, (i / columns, j / rows).
  for (int j = 0; j <= rows_; ++j) {
    for (int i = 0; i <= columns_; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(columns_);
      const float v = static_cast<float>(j) / static_cast<float>(rows_);
      const float theta = u * kTwoPi;
      const float phi = (1.0f - v) * kPi;
      directions_.emplace_back(-std::sin(phi) * std::sin(theta), std::cos(phi),
                               std::sin(phi) * std::cos(theta));
    }
  }
  lensesValid_ = true;
  if (GetAppContext() != nullptr) {
    const auto grid = BuildPlane(0.0f, static_cast<unsigned>(columns_),
                                 static_cast<unsigned>(rows_), kVertexLayout, glm::mat3(1.0f));
    drawState_.Mesh[0] = gfx().CreateResource(grid.Setup, grid.Data.Data(), grid.Data.Size());
    drawState_.Mesh[1] = CreateRotationMesh(gfx(), rotations_);
  }
  return true;
}

// Slots of the vertex block: 0-3 left lens, 4-7 right lens, 8-11 sphere rotation, 12-15 frame
// stabilization, 16-19 lens values, 20-23 mvp, 24-27 blend frame. Groups 12-15 and 20-23 are left
// to UpdateParams, which also refreshes 8-11.
void DynamicVertexDoubleFisheyeStitchObject::FillParams() {
  if (!lensesValid_) return;
  const FisheyeImageModel& l = setup_.fisheyeModel->lenses[0];
  const FisheyeImageModel& r = setup_.fisheyeModel->lenses[1];
  glm::vec4* p = vsParam_[twoTextures_ ? 1 : 0];
  const glm::mat4 left(leftLens_), right(rightLens_);
  const glm::mat4 sphere = GetSphereRotation();
  const glm::mat4 blend = BlendFrameMatrix(setup_.fisheyeModel->GetOffset());
  for (int c = 0; c < 4; ++c) {
    p[c] = left[c];
    p[4 + c] = right[c];
    p[8 + c] = sphere[c];
    p[24 + c] = blend[c];
  }
  // The left lens's curve, field of view and picture size serve both lenses.
  p[16] = glm::vec4(l.a0, l.a1, l.a2, l.a3);
  p[17] = glm::vec4(l.a4, l.fov, seam_.blendAngle, static_cast<float>(l.width));
  p[18] = glm::vec4(static_cast<float>(l.height), l.centerX, l.centerY, l.radius);
  p[19] = glm::vec4(r.centerX, r.centerY, r.radius, 1.0f);
  // Unlike on the sphere, this vector has the same arrangement for one and for two textures.
  glm::vec4& fs = fsParam_[twoTextures_ ? 1 : 0];
  fs.x = seam_.leftLensMirrored ? 1.0f : 0.0f;
  fs.y = 1.0f;
  fs.z = seam_.blendAngle;
}

int DynamicVertexDoubleFisheyeStitchObject::InitRenderResource() {
  if (!SetupDynamicDoubleFisheyePlane()) return -1;
  FillParams();
  PipelineSetup setup;
  setup.Locator = Locator::NonShared();
  setup.Layouts[0] = kVertexLayout;
  setup.Layouts[1] = kInstanceLayout;
  setup.PrimType = PrimitiveType::Triangles;
  setup.BlendState.BlendEnabled = 0;
  setup.BlendColor = glm::vec4(1.0f);
  setup.BlendState.DepthFormat = PixelFormat::DEPTH;
  // The flat picture neither tests nor writes depth and shows both faces, so it covers whatever
  // was drawn before it and leaves the depth buffer as it was.
  setup.DepthStencilState.DepthCmpFunc = CompareFunc::Always;
  setup.DepthStencilState.DepthWriteEnabled = 0;
  setup.RasterizerState.CullFaceEnabled = 0;
  setup.RasterizerState.SampleCount = uint16_t(gfx().GfxSetup().SampleCount);
  return SetupPipelineGroup(setup) ? 0 : -1;
}

void DynamicVertexDoubleFisheyeStitchObject::UpdateDynamicDoubleFisheyePlane(
    SequenceStabilizer* stabilizer, vlm::IdxTimed frame, bool newFrame) {
  if (stabilizer == nullptr) {
    UpdateWithSource(nullptr, frame, newFrame);
    return;
  }
  SequenceTwoLensVertexStabilization source(stabilizer);
  UpdateWithSource(&source, frame, newFrame);
}

// There is no culling here, so the view plays no part: all vertices are timed, and only a new
// frame with a stabilizer or a change of stabilizer state triggers the work. A state change
// without a source writes identity rotations, which clears those of an earlier stabilizer.
void DynamicVertexDoubleFisheyeStitchObject::UpdateWithSource(TwoLensVertexStabilization* s,
                                                              vlm::IdxTimed frame, bool newFrame) {
  if (!lensesValid_) return;
  const bool changed = CheckAndSyncStabilizerState();
  if (!((s != nullptr && newFrame) || changed)) return;
  ++updateCount_;
  const FisheyeModel& model = *setup_.fisheyeModel;

  float sweep = 0.0f;
  double t0 = frame.clip_time_ms, t1 = frame.clip_time_ms;
  glm::quat reference = kIdentity, directional = kIdentity;
  if (s != nullptr) {
    sweep = static_cast<float>(s->SweepTimeMs());
    t0 = s->LensTimeMs(0, frame);
    t1 = s->LensTimeMs(1, frame);
    directional = s->DirectionalQuat(t0);
    // Undoes the output rotation to find where a vertex looked in the camera's own frame. The
    // exact rotation depends on the row time, which depends on the rotation, so the one at the
    // left lens's time serves as the estimate for picking lens and row.
    reference = InverseOf(directional * s->StabilizationQuat(t0));
  }
  const glm::quat qL = QuatFromRotationMatrix(leftLens_);
  const glm::quat qQ = QuatFromRotationMatrix(rightLens_);
  const glm::quat sInv = InverseOf(QuatFromRotationMatrix(glm::mat3(GetSphereRotation())));
  const float blendAngle = seam_.blendAngle;
  const double leftStart = t0 - static_cast<double>(sweep) / 2.0;
  const double rightStart = t1 - static_cast<double>(sweep) / 2.0;

  std::vector<std::pair<double, uint16_t>> records;
  records.reserve(directions_.size() + directions_.size() / 4);
  for (size_t k = 0; k < directions_.size(); ++k) {
    // The sphere rotation is undone first, then the direction and stabilization.
    const glm::vec3 w = reference * (sInv * directions_[k]);
    // Angle in degrees from the -z axis, the middle of the left lens's half: 0 along -z, 90 at the
    // seam, 180 along +z.
    const float a = std::atan2(std::sqrt(w.x * w.x + w.y * w.y), -w.z) * 57.29578f;
    // Share of the left lens, used here only to choose which lenses are queried. With a blend
    // angle of 10, a = 88 gives (5 + 2) / 10 = 0.7 and both lenses count; from 85 down it is 1,
    // from 95 up 0. A blend angle of 0 gives plus or minus infinity, clamped to 1 or 0, and NaN
    // exactly at 90.
    float alpha = (blendAngle * 0.5f + (90.0f - a)) / blendAngle;
    // NaN stays NaN through both comparisons, and then takes both lenses.
    alpha = alpha < 0.0f ? 0.0f : alpha;
    alpha = alpha > 1.0f ? 1.0f : alpha;
    const auto index = static_cast<uint16_t>(k);
    float row = 0.0f;
    if (!(alpha == 0.0f)) {
      // Only the row is wanted, so no u is requested. This is the lens's own v, without the layout
      // transform that the sphere's stored UVs include.
      model.MapLeftUV(glm::vec4(qL * w, 0.0f), nullptr, &row);
      records.emplace_back(static_cast<double>(row * sweep) + leftStart, index);
    }
    if (!(alpha == 1.0f)) {
      model.MapRightUV(glm::vec4(qQ * w, 0.0f), nullptr, &row);
      records.emplace_back(static_cast<double>(row * sweep) + rightStart, index);
    }
  }
  // The vertex index travels with its time, so the records themselves can be sorted. Being stable,
  // the sort keeps left before right for a vertex whose two times are equal.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<double> times;
  times.reserve(records.size());
  for (const auto& r : records) times.push_back(r.first);
  const std::vector<glm::quat> quats =
      s != nullptr ? s->Quaternions(times) : IdentityQuats(times.size());
  // Checked before any rotation is written, so a failed query leaves the previous set whole.
  if (quats.size() != times.size()) {
    LLOG(E) << "failed get quat list from stabilizer, expect: " << times.size()
            << ", got: " << quats.size();
    return;
  }
  // A vertex in the blend zone has two records and the later write stays: that of the later time,
  // or of the right lens if the times are equal.
  for (size_t i = 0; i < records.size(); ++i) {
    rotations_[records[i].second] = glm::mat3(RotationMatrixOf(directional * quats[i]));
  }
  if (drawState_.Mesh[1].IsValid()) Upload(gfx(), drawState_.Mesh[1], rotations_);
}

// Identity when the vertex rotations already contain direction and stabilization, so that they
// aren't applied a second time.
glm::mat4 DynamicVertexDoubleFisheyeStitchObject::FrameStabilization(bool perVertex) {
  if (perVertex) return glm::mat4(1.0f);
  return RotationMatrixOf(GetDirectionalQuat() * GetStablizationQuat());
}

// Has no camera part, unlike the sphere's version: the picture's orientation here comes from the
// sphere rotation, direction and stabilization.
glm::quat DynamicVertexDoubleFisheyeStitchObject::ComputeRotationState() {
  return QuatFromRotationMatrix(glm::mat3(GetSphereRotation())) * GetDirectionalQuat() *
         GetStablizationQuat();
}

void DynamicVertexDoubleFisheyeStitchObject::UpdateParams(Camera* camera, bool newFrame) {
  if (!lensesValid_ || camera == nullptr) return;
  SequenceStabilizer* s = nullptr;
  if (IsStabilizerEnabled() && setup_.preferDynamicVertex && stabilizer_ != nullptr) {
    s = stabilizer_->AsSequenceStabilizer();
  }
  const glm::mat4 frame = FrameStabilization(s != nullptr);
  UpdateDynamicDoubleFisheyePlane(s, idxTimed_, newFrame);
  gfx().ApplyDrawState(drawState_);
  glm::vec4* p = vsParam_[twoTextures_ ? 1 : 0];
  // Leaves out the sphere rotation and the stabilization, which go to the shader in slots of their
  // own.
  const glm::mat4 mvp =
      camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
  const glm::mat4 sphere = GetSphereRotation();
  for (int c = 0; c < 4; ++c) {
    p[12 + c] = frame[c];
    p[20 + c] = mvp[c];
    p[8 + c] = sphere[c];
  }
  gfx().applyUniformBlock(ShaderStage::VS, 0, double_fisheye::kPlaneVSParamHash,
                          reinterpret_cast<const uint8_t*>(p),
                          static_cast<int>(double_fisheye::kPlaneVSParamSize));
  // Both texture variants use the same fragment block here, so the hash doesn't depend on
  // twoTextures_ while the data slot does.
  gfx().applyUniformBlock(ShaderStage::FS, 1, double_fisheye::kFSParamHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_[twoTextures_ ? 1 : 0]),
                          static_cast<int>(sizeof(glm::vec4)));
  rotationState_ = ComputeRotationState();
}

void DynamicVertexDoubleFisheyeStitchObject::Draw() {
  if (!lensesValid_) return;
  // The index buffer never changes, so the base class can draw the full grid.
  TextureRenderObject::Draw();
}

std::map<std::string, ShaderSetup> DynamicVertexDoubleFisheyeStitchObject::GetShaderSetups() {
  if (twoTextures_) {
    return {{"RGB", DynamicVertexDoubleFisheye2TexturesStitchProgram::Setup()},
            {"NV12", DynamicVertexDoubleFisheye2TexturesStitchProgram_NV12::Setup()},
            {"YUV", DynamicVertexDoubleFisheye2TexturesStitchProgram_YUV::Setup()}};
  }
  return {{"RGB", DynamicVertexDoubleFisheyeStitchProgram::Setup()},
          {"NV12", DynamicVertexDoubleFisheyeStitchProgram_NV12::Setup()},
          {"YUV", DynamicVertexDoubleFisheyeStitchProgram_YUV::Setup()}};
}

void DynamicVertexDoubleFisheyeStitchObject::ApplyTexParam(MediaTexture* mediaTexture) {
  ApplyTexFormatParam(mediaTexture, texParam_[twoTextures_ ? 1 : 0]);
}

bool DynamicVertexDoubleFisheyeStitchObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const vlm::IdxTimed& idxTimed) {
  if (setup_.LensCount() < 2) return false;
  return DualFisheyeObjectBase::UpdateMediaTextures(frame, idxTimed);
}

}  // namespace zelrender
