// What a render model draws and how: the type code, the lens layout of a frame, content fitting,
// the lens model and offset of fisheye content, the mesh resolution and the options of the
// render-side dynamic stitcher. A plain value copied into every model and factory; no lock.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <memory>
#include <optional>
#include <string>

#include "Algo/AlgoTypes.h"
#include "Base/FisheyeModel.h"
#include "Base/VelmoraCamera.h"
#include "MediaTexture/ImageLayout.h"

namespace zelrender {

// 0 the main stream, 1 the built-in secondary stream.
enum class VideoStream : int32_t { Main = 0, BuiltinSecondary = 1 };

class RenderModelType {
 public:
  enum Type : int32_t {
    AUTO = 0,
    SPHERE_AUTO = 1,
    SPHERE_STITCHING = 2,
    SPHERE_EQUIRECTANGULAR = 3,
    SPHERE_FISHEYE_DEWARP = 4,
    PLANE_AUTO = 10,
    PLANE_STITCHING = 11,
    PLANE_EQUIRECTANGULAR = 12,
    PLANE_FISHEYE_DEWARP = 13,
    PLANE_MERCATOR = 15,
    PLANE = 20,
    PLANE_REMAP = 21,
    // Former name of 12, still used by the render capturer's tests.
    PLANE_FLAT = PLANE_EQUIRECTANGULAR,
  };

  enum ContentMode : int32_t {
    DEFAULT = 0,
    ASPECT_FIT = 1,
    STRETCH = 2,
    ASPECT_FILL = 3,
    SPHERE_FULL_VIEW = 10,
    SPHERE_ASPECT_FIT = 11,
  };

  enum PovMode : int32_t { NONE = 0, ASPECT_4x3_TO_16x9 = 1 };

  RenderModelType() = default;
  explicit RenderModelType(Type type) : type(type) {}
  // Any code, resolved or not: the record only names and checks it.
  explicit RenderModelType(int code) : type(static_cast<Type>(code)) {}

  Type GetType() const { return type; }
  ImageLayout GetImageLayout() const { return imageLayout; }
  ImageLayout GetSecondaryStreamImageLayout() const;
  bool IsBuiltinSecondaryStreamSupportEnabled() const;
  ContentMode GetContentMode() const { return contentMode; }
  void SetContentMode(ContentMode mode) { contentMode = mode; }
  std::shared_ptr<FisheyeModel> GetFisheyeModel() const { return fisheyeModel; }
  void SetFisheyeModel(const std::shared_ptr<FisheyeModel>& model) { fisheyeModel = model; }
  int32_t GetFisheyeIndex() const { return fisheyeIndex; }
  bool GetPreferDynamicVertex() const { return preferDynamicVertex; }
  void SetPreferDynamicVertex(bool prefer) { preferDynamicVertex = prefer; }
  int32_t GetDynamicStitchType() const { return dynamicStitchType; }
  int32_t GetDynamicStitchAccuracyLevel() const { return dynamicStitchAccuracyLevel; }
  bool GetDynamicStitchDroneFlag() const { return dynamicStitchDroneFlag; }
  bool GetImageFusionEnable() const { return imageFusionEnable; }
  bool GetColorAdjustEnable() const { return colorAdjustEnable; }
  bool GetBlendAngleOptimize() const { return blendAngleOptimize; }
  bool GetBlendRealTimeRunning() const { return blendRealTimeRunning; }
  int32_t GetStitchModeOfDIS() const { return stitchModeOfDIS; }
  bool GetBeltImgIntensityAdjustFlag() const { return beltImgIntensityAdjustFlag; }
  OpticalFlowType GetOpticalFlowType() const { return opticalFlowType; }
  float GetBlendAngleRad() const { return blendAngleRad; }
  int32_t GetHWAccelFlags() const { return hwAccelFlags; }
  int32_t GetOutputEquiType() const { return outputEquiType; }
  int32_t GetInputEquiType() const { return inputEquiType; }
  int32_t GetSphereSlices() const { return sphereSlices; }
  uint8_t GetSphereStacks() const { return sphereStacks; }
  float GetMaxVerticalAngle() const { return maxVerticalAngle; }
  PovMode GetPovMode() const { return povMode; }
  // Copies debugText into `text` when it is not null.
  int32_t GetDebug(std::string* text) const;

  // 1 sphere (2, 3, 4), 2 plane (11, 12, 13), 3 flat picture (20, 21); any other code is a
  // fatal check: auto codes are resolved before a model is built.
  int GetCategory() const;
  std::string ToString() const;
  // The override text, the offset text and the fisheye model's offset, in that order of
  // preference (the model's first when preferOffsetStrings is cleared); empty when none.
  std::string GetOffsetInUsed() const;
  std::string GetOffset() const { return GetOffsetInUsed(); }
  // Whether a model built from `other` draws the same as one built from this record.
  bool IsSameModel(const RenderModelType& other) const;
  void PrintInfo() const;
  // The text PrintInfo logs.
  std::string InfoText() const;

  VelmoraCamera::Facing GetDefaultFacing() const;
  glm::mat4 GetFacingRoationOf(VelmoraCamera::Facing facing) const;
  glm::quat GetFacingRoationQuatOf(VelmoraCamera::Facing facing) const;

  Type type = AUTO;
  ImageLayout imageLayout{ImageLayout::Single};
  std::optional<ImageLayout> secondaryStreamImageLayout;
  bool builtinSecondaryStreamSupportEnabled = false;
  ContentMode contentMode = DEFAULT;
  std::shared_ptr<FisheyeModel> fisheyeModel;
  int32_t fisheyeIndex = 0;
  bool preferDynamicVertex = false;
  bool frustomCullingEnable_ = true;
  bool useExternalMap_ = false;
  int32_t dynamicStitchType = 0;
  int32_t dynamicStitchAccuracyLevel = 0;
  bool dynamicStitchDroneFlag = false;
  bool imageFusionEnable = false;
  bool colorAdjustEnable = false;
  bool blendAngleOptimize = false;
  bool blendRealTimeRunning = false;
  int32_t stitchModeOfDIS = 1;
  bool beltImgIntensityAdjustFlag = false;
  OpticalFlowType opticalFlowType = OpticalFlowType::DYNAMICSTITCH;
  float blendAngleRad = 0.10472f;
  float customTemplateBlendAngle = -1.0f;  // degrees; negative: not set
  int32_t hwAccelFlags = 15;
  bool asyncStitch = false;
  int32_t stitchInterval = 0;
  int32_t coldShoeMode = 0;
  int32_t outputEquiType = 0;
  int32_t inputEquiType = 0;
  bool useIcoSphere = false;
  int32_t sphereSlices = 100;
  uint8_t sphereStacks = 50;
  int32_t icoSphereDivideLevel = 1;
  int32_t planeRotationDegree = 0;
  float maxVerticalAngle = 1.04719755f;  // 60 degrees
  uint32_t mapWidth = 200;
  uint32_t mapHeight = 100;
  int32_t alphaMapWidth = 800;
  int32_t alphaMapHeight = 800;
  float fixedBoxFilteringSize = 0.0f;
  int32_t fractionalFilteringBox = 0;
  PovMode povMode = NONE;
  bool stitchOptimize = false;
  float occlusionRate = 0.0f;
  std::string offsetString;
  std::string overrideOffsetString;
  bool preferOffsetStrings = true;
  bool useRotationMetaForFisheyeObjects = false;
  int32_t debug = 0;
  std::string debugText;
  int32_t opticalFlowResolutionLevel = 0;
  bool fisheyeCircleCut = false;
  bool isTarnSelfie = false;
  bool isTarnBulletTime = false;
};

std::string RenderModelTypeName(int32_t type);

}  // namespace zelrender
