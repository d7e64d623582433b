// The dynamic-stitch dual-lens sphere and plane, which ask the render model for a dynamic
// stitcher unless the host hands its own maps over. Per frame they take the stitch map, the
// blend alpha and (optionally) the fusion, fisheye-alpha and colour-adjust maps from the frame
// record's side data or from the stitcher and fusion the model attached, upload them as float
// textures and attach what they made back to the record. Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitchFusion.h"
#include "RenderObject/Fisheye/DualFisheyeObjectBase.h"
#include "RenderObject/TexFormatParam.h"

namespace Oryol {
class Gfx;
}  // namespace Oryol

namespace zelrender {

class FrameTextureData;
class ImageCPUData;

// What the objects ask of the stitcher and the fusion. The default answers through the
// instances the model attached to the object; tests install a double.
class DynamicStitchBackend {
 public:
  virtual ~DynamicStitchBackend() = default;
  virtual bool HasStitcher() = 0;
  virtual bool Process(const std::shared_ptr<FrameTextureData>& frame, vlm::IdxTimed idxTimed,
                       DynamicStitcher::Result& result) = 0;
  virtual bool IsInited() = 0;
  virtual void SureInit(const std::shared_ptr<FrameTextureData>& frame) = 0;
  virtual std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(int width, int height,
                                                           float occlusionRate) = 0;
  virtual std::shared_ptr<ImageCPUData> GetColorAdjustMap(int width, int height) = 0;
  virtual bool HasFusion() = 0;
  virtual bool Fuse(const std::shared_ptr<FrameTextureData>& frame, const cv::Mat& leftMap,
                    const cv::Mat& rightMap, StitchFusion::Result& result) = 0;
};

// The six map textures of a dynamic-stitch object and the per-frame path that fills them.
class DynamicStitchMapSet {
 public:
  enum Map { StitchMap = 0, BlendAlphaMap, FisheyeAlphaMap, ColorAdjustMap, LeftFusionMap,
             RightFusionMap, kMapCount };

  explicit DynamicStitchMapSet(const FisheyeObjectSetup& setup);

  void SetImageFusionEnable(bool enable);
  void SetColorAdjustEnable(bool enable);

  // Creates the textures with their sizes and fills the placeholders of features that are off.
  void CreateTextures(Oryol::Gfx& gfx);
  // Everything of a frame after the media textures were bound: the maps from the record or
  // the backend, their uploads and sampler bindings (the map samplers on the vertex stage where
  // `vertexStageMaps`). False, with an E record where the cause is ours, when the frame's maps
  // were not all made or uploaded.
  bool Update(TextureRenderObject& object, Oryol::Gfx& gfx,
              const std::shared_ptr<FrameTextureData>& frame, vlm::IdxTimed idxTimed,
              DynamicStitchBackend& backend, bool vertexStageMaps);

  // Width and height the texture of `map` was (or will be) created with.
  glm::ivec2 TextureSize(Map map) const;
  Oryol::Id Texture(Map map) const { return textures_[map]; }

  int lensCount = 0;
  bool colorAdjustEnabled = false;
  bool fisheyeAlphaEnabled = false;
  bool useExternalMap = false;
  bool imageFusionEnabled = false;
  bool fisheyeAlphaLoaded = false;
  bool colorAdjustLoaded = false;
  bool stabQuatPresent = false;
  glm::quat stabQuat{1.0f, 0.0f, 0.0f, 0.0f};
  // No stitch map reached the GPU yet: the stitch texture holds nothing to draw through.
  bool stitchMapUploaded = false;

 private:
  bool Upload(Oryol::Gfx& gfx, Map map, const ImageCPUData& data);

  const FisheyeObjectSetup& setup_;
  std::array<Oryol::Id, kMapCount> textures_;
};

class DynamicStatichDoubleFisheyeRenderObject : public DualFisheyeObjectBase {
 public:
  // std140 VSParam of the sphere programs.
  struct VSParamBlock {
    glm::mat4 modelViewProjection{1.0f};
    glm::mat4 halfTurn{1.0f};
    glm::vec4 mapSize{0.0f};  // width, height, colour-adjust flag, unused
  };
  static_assert(sizeof(VSParamBlock) == 144, "the sphere programs read nine vec4");
  // FSParam: blend-alpha map size, fisheye-alpha size; black-out flag.
  using FSParamBlock = std::array<glm::vec4, 2>;

  DynamicStatichDoubleFisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name);
  ~DynamicStatichDoubleFisheyeRenderObject() override;

  // Refused (stored false, no record) unless the offset has two lenses.
  void SetImageFusionEnable(bool enable) { maps_.SetImageFusionEnable(enable); }
  void SetColorAdjustEnable(bool enable) { maps_.SetColorAdjustEnable(enable); }
  void SetUseExternalMap(bool use) { maps_.useExternalMap = use; }
  // The selfie and the bullet-time switch: either turns the black-out of lens coordinates
  // outside a lens on.
  void SetDualLensOptions(uint8_t first, uint8_t second) {
    dualLensOption0_ = first;
    dualLensOption1_ = second;
  }
  bool IsColorAdjustEnabled() const { return maps_.colorAdjustEnabled; }
  bool UsesExternalMap() const { return maps_.useExternalMap; }
  uint8_t DualLensOption(int i) const { return i == 0 ? dualLensOption0_ : dualLensOption1_; }

  bool RequiresDynamicStitcher() override { return !maps_.useExternalMap; }
  bool IsImageFusionEnabled() override { return maps_.imageFusionEnabled; }

  int RequiredTextureCount() override;
  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  // Nothing until a stitch map was uploaded once.
  void Draw() override;
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  glm::quat GetStablizationQuat() override;

  void SetupDynamicDoubleFisheyeSphere();
  // Null: the stitcher and fusion the model attached.
  void SetBackendForTest(std::unique_ptr<DynamicStitchBackend> backend) {
    backend_ = std::move(backend);
  }

  // For tests and diagnostics.
  const DynamicStitchMapSet& Maps() const { return maps_; }
  const VSParamBlock& ActiveVSParam() const { return vsParam_[Family()]; }
  const FSParamBlock& ActiveFSParam() const { return fsParam_[Family()]; }
  const glm::quat& GetRotationState() const { return rotationState_; }
  bool BlackOut() const;

 protected:
  int InitRenderResource() override;
  int Family() const;  // 1: one texture per lens

  DynamicStitchMapSet maps_;
  std::string lensOffset_;
  std::unique_ptr<DynamicStitchBackend> backend_;
  VSParamBlock vsParam_[2];
  FSParamBlock fsParam_[2] = {};
  TexFormatParam texFormatParam_[2];
  glm::quat rotationState_{1.0f, 0.0f, 0.0f, 0.0f};
  uint8_t dualLensOption0_ = 0;
  uint8_t dualLensOption1_ = 0;
};

class DynamicStitchDoubleFisheyeStitchObject : public DualFisheyeObjectBase {
 public:
  // FSParam of the plane programs: direction matrix R; map size and colour-adjust flag;
  // fisheye-alpha size.
  struct FSParamBlock {
    glm::mat4 direction{1.0f};
    glm::vec4 mapSize{0.0f};
    glm::vec4 fisheyeAlphaSize{0.0f};
  };
  static_assert(sizeof(FSParamBlock) == 96, "the plane programs read six vec4");

  DynamicStitchDoubleFisheyeStitchObject(const FisheyeObjectSetup& setup, const std::string& name);
  ~DynamicStitchDoubleFisheyeStitchObject() override;

  void SetImageFusionEnable(bool enable) { maps_.SetImageFusionEnable(enable); }
  void SetColorAdjustEnable(bool enable) { maps_.SetColorAdjustEnable(enable); }
  void SetUseExternalMap(bool use) { maps_.useExternalMap = use; }
  // Kept for the creator; the plane programs have no black-out.
  void SetDualLensOptions(uint8_t first, uint8_t second) {
    dualLensOption0_ = first;
    dualLensOption1_ = second;
  }
  bool IsColorAdjustEnabled() const { return maps_.colorAdjustEnabled; }
  bool UsesExternalMap() const { return maps_.useExternalMap; }
  uint8_t DualLensOption(int i) const { return i == 0 ? dualLensOption0_ : dualLensOption1_; }

  bool RequiresDynamicStitcher() override { return !maps_.useExternalMap; }
  bool IsImageFusionEnabled() override { return maps_.imageFusionEnabled; }

  int RequiredTextureCount() override;
  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  // Nothing until a stitch map was uploaded once.
  void Draw() override;
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;
  glm::quat GetStablizationQuat() override;

  void SetBackendForTest(std::unique_ptr<DynamicStitchBackend> backend) {
    backend_ = std::move(backend);
  }

  const DynamicStitchMapSet& Maps() const { return maps_; }
  const std::array<glm::mat4, 2>& ActiveVSParam() const { return vsParam_[Family()]; }
  const FSParamBlock& ActiveFSParam() const { return fsParam_[Family()]; }
  const glm::quat& GetRotationState() const { return rotationState_; }

 protected:
  int InitRenderResource() override;
  int Family() const;

  DynamicStitchMapSet maps_;
  std::string lensOffset_;
  std::unique_ptr<DynamicStitchBackend> backend_;
  std::array<glm::mat4, 2> vsParam_[2] = {{glm::mat4(1.0f), glm::mat4(1.0f)},
                                          {glm::mat4(1.0f), glm::mat4(1.0f)}};
  FSParamBlock fsParam_[2];
  TexFormatParam texFormatParam_[2];
  glm::quat rotationState_{1.0f, 0.0f, 0.0f, 0.0f};
  uint8_t dualLensOption0_ = 0;
  uint8_t dualLensOption1_ = 0;
};

}  // namespace zelrender
