// The render objects of equirectangular content: EquiSphereRenderObject wraps the panorama
// around a sphere centred on the camera, EquiPlaneRenderObject draws it flat and re-projects
// each fragment through the inverse sphere rotation (dragging the flat view turns the sphere
// behind it), MercatorPlaneRenderObject draws it in Mercator projection cut at a maximum
// latitude. EquiRenderObject::CreateObject picks one by model type. Render thread only.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <map>
#include <memory>
#include <string>

#include "MediaTexture/ImageLayout.h"
#include "RenderModel/RenderModelType.h"
#include "RenderObject/SphericalRenderObject.h"
#include "RenderObject/TexFormatParam.h"

namespace zelrender {

struct EquiObjectSetup {
  float radius = 1.0f;
  uint32_t slices = 100;
  uint8_t stacks = 50;
  ImageLayout imageLayout;
  int32_t inputEquiType = 0;  // 1: the panorama covers half a sphere, 180 degrees across
  float maxVerticalAngle = 1.0471976f;
};

class EquiRenderObject : public SphericalRenderObject {
 public:
  // Type 3 (sphere), 12 (plane) or 15 (Mercator); any other type is a failed check.
  static std::unique_ptr<EquiRenderObject> CreateObject(const RenderModelType& type,
                                                        VideoStream stream);

  EquiRenderObject(const EquiObjectSetup& setup, const std::string& name);

  const EquiObjectSetup& ObjectSetup() const { return setup_; }
  int RequiredTextureCount() override { return 1; }
  bool IsSphericalMapping() override { return true; }
  bool IsFisheyeObject() override { return false; }

  // What the render model reports as the main object's rotation; (0, 0, 0, 1) until drawn.
  const glm::quat& GetRotationState() const { return rotationState_; }

 protected:
  EquiObjectSetup setup_;
  glm::quat rotationState_{1.0f, 0.0f, 0.0f, 0.0f};
};

class EquiPlaneRenderObject : public EquiRenderObject {
 public:
  EquiPlaneRenderObject(const EquiObjectSetup& setup, const std::string& name);

  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;

  static const Oryol::VertexLayout kVertexLayout;

  const TexFormatParam& GetTexFormatParam() const { return texFormatParam_; }
  const glm::mat4& GetFSParam() const { return fsParam_; }

 protected:
  int InitRenderResource() override;

 private:
  TexFormatParam texFormatParam_;
  glm::mat4 vsParam_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  glm::mat4 fsParam_{1.0f};
};

class EquiSphereRenderObject : public EquiRenderObject {
 public:
  EquiSphereRenderObject(const EquiObjectSetup& setup, const std::string& name);

  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  // The base's binding, then the frame's orientation (side data of usage 8: four floats
  // w, x, y, z) for the next draw; data of another size is refused with a W record.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;

  static const Oryol::VertexLayout kVertexLayout;

  const TexFormatParam& GetTexFormatParam() const { return texFormatParam_; }
  const glm::quat& GetPendingOrientation() const { return pendingOrientation_; }
  const glm::mat4& GetVSParam() const { return vsParam_; }
  // The slice count the mesh was built with: fewer than asked when the grid would not fit
  // 16-bit indices.
  uint32_t MeshSlices() const { return meshSlices_; }

  // The largest slice count, at most `slices`, whose (slices + 1) x (stacks + 1) grid fits
  // 16-bit indices.
  static uint32_t FittingSlices(uint32_t slices, uint32_t stacks);

 protected:
  int InitRenderResource() override;

 private:
  TexFormatParam texFormatParam_;
  glm::mat4 vsParam_{1.0f};
  glm::quat pendingOrientation_{1.0f, 0.0f, 0.0f, 0.0f};
  uint32_t meshSlices_ = 0;
};

class MercatorPlaneRenderObject : public EquiRenderObject {
 public:
  MercatorPlaneRenderObject(const EquiObjectSetup& setup, const std::string& name);

  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;

  // Mercator height of latitudes -a ... a: 2 ln(1 / cos a + tan a), in single precision.
  static float GetYSize(float angle);
  static float GetXSize(float width) { return width; }

  static const Oryol::VertexLayout kVertexLayout;

  const TexFormatParam& GetTexFormatParam() const { return texFormatParam_; }
  const glm::vec4* GetFSParam() const { return fsParam_; }

 protected:
  int InitRenderResource() override;

 private:
  TexFormatParam texFormatParam_;
  glm::mat4 vsParam_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  glm::vec4 fsParam_[5] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
};

}  // namespace zelrender
