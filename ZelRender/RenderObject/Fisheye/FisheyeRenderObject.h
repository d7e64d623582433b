// zelrender::FisheyeRenderObject: the base of the render objects that draw unstitched fisheye
// content (one or two circular lens pictures in a frame), with FisheyeObjectSetup, the record
// of everything such an object takes from the model description, and CreateObject, the factory
// that picks the concrete object for a model. Objects are built on any thread and drawn on the
// render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Base/FisheyeModel.h"
#include "MediaTexture/ImageLayout.h"
#include "RenderModel/RenderModelType.h"
#include "RenderObject/SphericalRenderObject.h"

namespace zelrender {

// The per-instance rotation rows (three float3) of the dynamic-vertex objects' meshes.
inline Oryol::VertexLayout RowRotationInstanceLayout() {
  Oryol::VertexLayout layout;
  layout.Add(Oryol::VertexAttr::Instance0, Oryol::VertexFormat::Float3)
      .Add(Oryol::VertexAttr::Instance1, Oryol::VertexFormat::Float3)
      .Add(Oryol::VertexAttr::Instance2, Oryol::VertexFormat::Float3);
  return layout;
}

class DynamicStitcher;
class StitchFusion;

struct FisheyeObjectSetup {
  float sphereRadius = 1.0f;
  bool useIcoSphere = false;
  int32_t sphereSlices = 100;
  uint8_t sphereStacks = 50;
  int32_t icoSphereDivideLevel = 1;
  ImageLayout imageLayout{ImageLayout::Single};
  std::shared_ptr<FisheyeModel> fisheyeModel;
  std::string offset;
  bool preferDynamicVertex = true;
  int32_t mapWidth = 200;
  int32_t mapHeight = 100;
  bool stabilizerEnabled = true;
  bool blendAngleOptimize = false;
  float blendAngleRad = 0.10472f;
  int32_t hwAccelFlags = 15;
  int32_t povMode = 0;  // RenderModelType::PovMode
  int32_t alphaMapWidth = 800;
  int32_t alphaMapHeight = 800;
  bool stitchOptimize = false;
  float occlusionRate = 0.0f;
  bool useRotationMetaForFisheyeObjects = false;
  int32_t debug = 0;
  std::string debugString;
  bool oneSidedContentAngle = false;

  // Lens `lens`'s model with its width and centre made relative to its own part of a
  // side-by-side picture. std::out_of_range for a lens the model lacks.
  FisheyeImageModel SingleFisheyeImageModel(int lens) const;
  // Polar angles (radians from +z) that lens `lens` covers. std::out_of_range as above.
  std::pair<float, float> SingleFisheyeZRange(int lens) const;
  // Number of lenses of the model (0 without one).
  int LensCount() const;
};

class FisheyeRenderObject : public SphericalRenderObject {
 public:
  FisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name);
  ~FisheyeRenderObject() override;

  bool IsFisheyeObject() override { return true; }
  float GetContentMaxAngle() override;
  virtual bool RequiresDynamicStitcher() { return false; }
  virtual bool IsImageFusionEnabled() { return false; }

  const FisheyeObjectSetup& ObjectSetup() const { return setup_; }

  static std::unique_ptr<FisheyeRenderObject> CreateObject(const RenderModelType& type,
                                                           bool stabilizerEnabled,
                                                           VideoStream stream);
  // The set-up CreateObject hands to the object it builds (before any per-row change).
  static FisheyeObjectSetup BuildSetup(const RenderModelType& type, bool stabilizerEnabled,
                                       VideoStream stream);

  // Set by the render model right after creation.
  std::shared_ptr<DynamicStitcher> dynamicStitcher_;
  std::shared_ptr<StitchFusion> stitchFusion_;

 protected:
  FisheyeObjectSetup setup_;
};

// Degrees of the half angle that a lens of `lensType` covers within `length` pixels of its
// circle centre, for a circle of `circleRadius` pixels. Half the field of view when the circle
// fits, or when no angle in range reaches `length`.
double ContentHalfAngle(int lensType, float circleRadius, float length);

class DynamicStatichDoubleFisheyeRenderObject;
class DynamicStitchDoubleFisheyeStitchObject;
DynamicStatichDoubleFisheyeRenderObject* CreateDynamicStatichDoubleFisheyeRenderObject(
    const FisheyeObjectSetup& setup, const RenderModelType& type);
DynamicStitchDoubleFisheyeStitchObject* CreateDynamicStitchDoubleFisheyeStitchObject(
    const FisheyeObjectSetup& setup, const RenderModelType& type);

}  // namespace zelrender
