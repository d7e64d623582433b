// zelrender::DynamicVertexSingleFisheyeStitchObject: one lens of an unstitched fisheye frame
// dewarped onto a flat equirectangular grid (longitude across, latitude down), stabilised per
// vertex; the vertex program turns each grid direction into a lens coordinate. Render thread.
#pragma once

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <string>
#include <vector>

#include "Gfx/VertexLayout.h"
#include "RenderObject/Fisheye/FisheyeRenderObject.h"
#include "RenderObject/Fisheye/VertexStabilization.h"

namespace zelrender {

class SequenceStabilizer;

class DynamicVertexSingleFisheyeStitchObject : public FisheyeRenderObject {
 public:
  static const Oryol::VertexLayout kVertexLayout;
  static const Oryol::VertexLayout kInstanceLayout;

  DynamicVertexSingleFisheyeStitchObject(const FisheyeObjectSetup& setup, float span,
                                         size_t fisheyeIndex, const std::string& name);
  ~DynamicVertexSingleFisheyeStitchObject() override;

  int RequiredTextureCount() override { return 1; }
  void UpdateParams(Oryol::Camera* camera, bool force) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;

  // CPU lists (and the GPU meshes when a context is there); false for a missing lens.
  bool SetupDynamicSingleFisheyePlane();
  void UpdateDynamicSingleFisheyePlane(SequenceStabilizer* stabilizer, vlm::IdxTimed frame,
                                       bool force);
  void UpdateWithSource(VertexStabilization* source, vlm::IdxTimed frame, bool force);
  // vec4 0-7 and 12-15, 20.x of the vertex block from the lens and the sphere rotation.
  void FillLensParams();

  const std::vector<glm::mat3>& VertexRotations() const { return vertexRotations_; }
  const std::vector<glm::vec3>& VertexDirections() const { return vertexDirections_; }
  const glm::mat3& LensMatrix() const { return lensMatrix_; }
  const glm::vec4* VSParam() const { return vsParam_; }
  const glm::vec4& FSParam() const { return fsParam_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int RebuildCount() const { return rebuildCount_; }
  bool LensValid() const { return lensValid_; }

 protected:
  int InitRenderResource() override;

  TexFormatParam texFormatParam_;
  float span_;
  size_t fisheyeIndex_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<glm::mat3> vertexRotations_;
  glm::mat3 lensMatrix_{1.0f};
  std::vector<glm::vec3> vertexDirections_;
  glm::vec4 vsParam_[21];
  glm::vec4 fsParam_{0.0f};
  bool lensValid_ = true;
  int rebuildCount_ = 0;
};

}  // namespace zelrender
