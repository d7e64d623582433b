// The dynamic-vertex dual-lens sphere and plane: an unstitched two-lens fisheye frame drawn on a
// sphere around the camera, or flat as an equirectangular panorama, each vertex turned by the
// stabiliser's orientation at the instant its own sensor row was read out. The seam between the
// lenses is blended in the fragment stage. Render thread only; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Gfx/VertexLayout.h"
#include "RenderObject/Fisheye/DualFisheyeObjectBase.h"
#include "RenderObject/Fisheye/FisheyePrograms/DynamicVertexDoublePrograms.h"
#include "RenderObject/Fisheye/VertexStabilization.h"

namespace Oryol {
class Camera;
class PerspectiveCamera;
}  // namespace Oryol

namespace zelrender {

class SequenceStabilizer;

// A per-vertex stabiliser that also answers the second lens's frame time.
class TwoLensVertexStabilization : public VertexStabilization {
 public:
  virtual double LensTimeMs(int lens, const vlm::IdxTimed& frame) = 0;
};

class SequenceTwoLensVertexStabilization : public TwoLensVertexStabilization {
 public:
  explicit SequenceTwoLensVertexStabilization(SequenceStabilizer* stabilizer);
  double LensTimeMs(int lens, const vlm::IdxTimed& frame) override;
  double GyroTimeMs(const vlm::IdxTimed& frame) override { return one_.GyroTimeMs(frame); }
  double SweepTimeMs() override { return one_.SweepTimeMs(); }
  bool OutOfBoundary(const vlm::IdxTimed& frame) override { return one_.OutOfBoundary(frame); }
  glm::quat StabilizationQuat(double t) override { return one_.StabilizationQuat(t); }
  glm::quat DirectionalQuat(double t) override { return one_.DirectionalQuat(t); }
  std::vector<glm::quat> Quaternions(const std::vector<double>& t) override {
    return one_.Quaternions(t);
  }

 private:
  SequenceStabilizer* s_;
  SequenceVertexStabilization one_;
};

// The seam values a two-lens model carries: blend angle (degrees), whether the blend band
// narrows towards the bottom, whether the left lens picture is mirrored. Zero and false for a
// model that carries none.
struct DoubleFisheyeSeam {
  float blendAngle = 0.0f;
  bool bottomBlendNarrowing = false;
  bool leftLensMirrored = false;
};
DoubleFisheyeSeam SeamOf(const FisheyeModel& model);

// slerp(a, b, w) with the sign flip towards the shorter arc and the unnormalised linear form
// for nearly equal quaternions.
glm::quat SeamSlerp(const glm::quat& a, glm::quat b, float w);
// (x, y, z) -> (z, x, y) after the lens rotation; the right lens also turns half about z.
glm::mat4 DoubleFisheyeLensMatrix(const FisheyeImageModel& lens, bool right);
// The transpose of the IMU-to-body rotation of `offset` as a 4x4 (identity without one).
glm::mat4 BlendFrameMatrix(const std::string& offset);

class DynamicVertexDoubleFisheyeRenderObject : public DualFisheyeObjectBase {
 public:
  static const Oryol::VertexLayout kVertexLayout;    // position, left UV, right UV: 28 bytes
  static const Oryol::VertexLayout kInstanceLayout;  // three rotation columns: 36 bytes

  // The previewer's vertex block: model-view-projection, then the blend frame.
  struct VSParamBlock {
    glm::mat4 mvp{1.0f};
    glm::mat4 blendFrame{1.0f};
  };

  DynamicVertexDoubleFisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name);
  ~DynamicVertexDoubleFisheyeRenderObject() override;

  void SetFrustumCullingEnable(bool enable) { frustumCullingEnabled_ = enable; }
  bool IsFrustumCullingEnabled() const { return frustumCullingEnabled_; }

  void UpdateParams(Oryol::Camera* camera, bool newFrame) override;
  void Draw() override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  // Refused for a model of fewer than two lenses, which has nothing to draw them on.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;

  // The CPU lists of both meshes (and the GPU meshes when a context is there); false, with an E
  // record, for a model of fewer than two lenses, which then builds and draws nothing.
  bool SetupDynamicDoubleFisheyeSphere();
  // The parameter blocks of the active family from the fisheye model.
  void FillParams();
  bool CheckSyncViewState(const glm::mat4& view, Oryol::PerspectiveCamera* camera);
  void UpdateDynamicDoubleFisheyeSphere(SequenceStabilizer* stabilizer, vlm::IdxTimed frame,
                                        const glm::mat4& view, Oryol::Camera* camera,
                                        bool newFrame);
  // The same with any source of per-vertex rotations (null: none).
  void UpdateWithSource(TwoLensVertexStabilization* source, vlm::IdxTimed frame,
                        const glm::mat4& view, Oryol::Camera* camera, bool newFrame);
  // inverse(camera rotation) x sphere rotation x stabilisation, as each draw stores it.
  glm::quat ComputeRotationState(Oryol::Camera* camera);

  // For tests and diagnostics.
  bool TwoTextures() const { return twoTextures_; }
  bool LensesValid() const { return lensesValid_; }
  int IndexCount() const { return indexCount_; }
  int UpdateCount() const { return updateCount_; }
  const std::vector<uint16_t>& Indices() const { return indices_; }
  const std::vector<std::array<uint16_t, 3>>& Triangles() const { return triangles_; }
  const std::vector<glm::vec3>& Positions() const { return positions_; }
  const std::vector<glm::vec2>& LeftUVs() const { return leftUVs_; }
  const std::vector<glm::vec2>& RightUVs() const { return rightUVs_; }
  const std::vector<glm::mat3>& VertexRotations() const { return rotations_; }
  const VSParamBlock& VSParam() const { return vsParam_[twoTextures_]; }
  const glm::vec4& FSParam() const { return fsParam_[twoTextures_]; }
  const TexFormatParam& TexParam() const { return texParam_[twoTextures_]; }
  const glm::quat& GetRotationState() const { return rotationState_; }

 protected:
  int InitRenderResource() override;

  bool frustumCullingEnabled_ = true;
  DoubleFisheyeSeam seam_;
  bool twoTextures_ = false;
  bool lensesValid_ = false;
  int slices_ = 0;
  std::vector<glm::mat3> rotations_;
  std::vector<glm::vec3> positions_;
  std::vector<glm::vec2> leftUVs_;
  std::vector<glm::vec2> rightUVs_;
  std::vector<std::array<uint16_t, 3>> triangles_;
  std::vector<uint16_t> indices_;
  int indexCount_ = 0;
  int updateCount_ = 0;
  SyncedViewState viewState_;
  VSParamBlock vsParam_[2];
  glm::vec4 fsParam_[2] = {glm::vec4(0.0f), glm::vec4(0.0f)};
  TexFormatParam texParam_[2];
  glm::quat rotationState_{1.0f, 0.0f, 0.0f, 0.0f};
};

class DynamicVertexDoubleFisheyeStitchObject : public DualFisheyeObjectBase {
 public:
  static const Oryol::VertexLayout kVertexLayout;    // position, grid UV: 20 bytes
  static const Oryol::VertexLayout kInstanceLayout;  // three rotation columns: 36 bytes
  static constexpr int kVSParamVec4 = 28;

  DynamicVertexDoubleFisheyeStitchObject(const FisheyeObjectSetup& setup, const std::string& name);
  ~DynamicVertexDoubleFisheyeStitchObject() override;

  void UpdateParams(Oryol::Camera* camera, bool newFrame) override;
  void Draw() override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  // Refused for a model of fewer than two lenses, which has nothing to draw them on.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;

  // CPU lists (and the GPU meshes when a context is there); false, with an E record, for a
  // model of fewer than two lenses, which then builds and draws nothing.
  bool SetupDynamicDoubleFisheyePlane();
  // The lens, blend-frame and fragment parameters of the active family.
  void FillParams();
  void UpdateDynamicDoubleFisheyePlane(SequenceStabilizer* stabilizer, vlm::IdxTimed frame,
                                       bool newFrame);
  void UpdateWithSource(TwoLensVertexStabilization* source, vlm::IdxTimed frame, bool newFrame);
  // Sphere rotation x directional x stabilisation, as each draw stores it.
  glm::quat ComputeRotationState();
  // The whole-frame stabilisation B of the vertex block: identity while per-vertex rotations
  // are in use.
  glm::mat4 FrameStabilization(bool perVertex);

  bool TwoTextures() const { return twoTextures_; }
  bool LensesValid() const { return lensesValid_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int UpdateCount() const { return updateCount_; }
  const std::vector<glm::vec3>& VertexDirections() const { return directions_; }
  const std::vector<glm::mat3>& VertexRotations() const { return rotations_; }
  const glm::mat3& LeftLensMatrix() const { return leftLens_; }
  const glm::mat3& RightLensMatrix() const { return rightLens_; }
  const glm::vec4* VSParam() const { return vsParam_[twoTextures_]; }
  const glm::vec4& FSParam() const { return fsParam_[twoTextures_]; }
  const TexFormatParam& TexParam() const { return texParam_[twoTextures_]; }
  const glm::quat& GetRotationState() const { return rotationState_; }

 protected:
  int InitRenderResource() override;

  DoubleFisheyeSeam seam_;
  bool twoTextures_ = false;
  bool lensesValid_ = false;
  int columns_ = 0;
  int rows_ = 0;
  int updateCount_ = 0;
  std::vector<glm::mat3> rotations_;
  std::vector<glm::vec3> directions_;
  glm::mat3 leftLens_{1.0f};
  glm::mat3 rightLens_{1.0f};
  glm::vec4 vsParam_[2][kVSParamVec4];
  glm::vec4 fsParam_[2] = {glm::vec4(0.0f), glm::vec4(0.0f)};
  TexFormatParam texParam_[2];
  glm::quat rotationState_{1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace zelrender
