// zelrender::DynamicVertexSingleFisheyeRenderObject: one lens of an unstitched fisheye frame on
// a sphere around the camera, stabilised per vertex: each vertex turns by the stabiliser's
// rotation at the time its picture row was read out. Triangles outside a slightly widened view
// frustum are left out of the index buffer. Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <string>
#include <vector>

#include "Gfx/VertexLayout.h"
#include "RenderObject/Fisheye/FisheyeRenderObject.h"
#include "RenderObject/Fisheye/VertexStabilization.h"

namespace Oryol {
class Camera;
class PerspectiveCamera;
}  // namespace Oryol

namespace zelrender {

class SequenceStabilizer;

// The lens matrix L of lens `index`: rotate matrix, a half turn about the lens axis (unless lens
// 0 is of type 32 and the index is 1), then (x, y, z) -> (z, x, y). std::out_of_range without
// the lens.
glm::mat3 SingleFisheyeLensMatrix(const FisheyeObjectSetup& setup, size_t index);
// The largest slice count whose (slices + 1) x (stacks + 1) vertices fit 16-bit indices.
int FitSlicesTo16BitIndices(int slices, int stacks);

class DynamicVertexSingleFisheyeRenderObject : public FisheyeRenderObject {
 public:
  static const Oryol::VertexLayout kVertexLayout;
  static const Oryol::VertexLayout kInstanceLayout;
  static constexpr size_t kMaxVertices = 65536;

  DynamicVertexSingleFisheyeRenderObject(const FisheyeObjectSetup& setup, size_t fisheyeIndex,
                                         std::string name);
  ~DynamicVertexSingleFisheyeRenderObject() override;

  int RequiredTextureCount() override { return 1; }
  void UpdateParams(Oryol::Camera* camera, bool force) override;
  void Draw() override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  // Refused while the lens index is not in the lens list.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;

  // The CPU lists of the mesh; false (with an E record) for a lens the model lacks or a mesh
  // too large for 16-bit indices. Creates the GPU meshes when a context is there.
  bool SetupDynamicSingleFisheyeSphere();
  bool CheckSyncViewState(const glm::mat4& view, Oryol::PerspectiveCamera* camera);
  void UpdateDynamicSingleFisheyeSphere(SequenceStabilizer* stabilizer, vlm::IdxTimed frame,
                                        const glm::mat4& view, Oryol::Camera* camera, bool force);
  // The same with any source of per-vertex rotations (null: none).
  void UpdateWithSource(VertexStabilization* source, vlm::IdxTimed frame, const glm::mat4& view,
                        Oryol::Camera* camera, bool force);

  // For tests and diagnostics.
  const std::vector<glm::mat3>& VertexRotations() const { return vertexRotations_; }
  const std::vector<glm::vec2>& VertexUVs() const { return vertexUVs_; }
  const std::vector<glm::vec3>& VertexPositions() const { return vertexPositions_; }
  const std::vector<std::array<uint16_t, 3>>& Faces() const { return faces_; }
  const std::vector<uint16_t>& VisibleIndices() const { return visibleIndices_; }
  int VisibleIndexCount() const { return visibleIndexCount_; }
  int RebuildCount() const { return rebuildCount_; }
  bool LensValid() const { return lensValid_; }
  const glm::vec4& FSParam() const { return fsParam_; }
  const glm::mat4& VSParam() const { return vsParam_; }

 protected:
  int InitRenderResource() override;

  TexFormatParam texFormatParam_;
  glm::mat4 vsParam_{1.0f};
  glm::vec4 fsParam_{0.0f};
  std::vector<glm::mat3> vertexRotations_;
  std::vector<glm::vec2> vertexUVs_;
  std::vector<glm::vec3> vertexPositions_;
  std::vector<std::array<uint16_t, 3>> faces_;
  std::vector<uint16_t> visibleIndices_;
  size_t fisheyeIndex_;
  int visibleIndexCount_ = 0;
  SyncedViewState viewState_;
  bool lensValid_ = true;
  int rebuildCount_ = 0;
};

}  // namespace zelrender
