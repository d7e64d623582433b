// The flat render objects of the plane render model: a quad spanning -1 ... 1 that an
// orthographic camera fills the view with. PlaneRenderObject draws the frame's texture through
// the UV transform of the base; ReMapPlaneRenderObject looks each output position up in the
// frame's remap table (side data of usage 6: width x height pairs of floats, source texel
// positions, row 0 at the top) and draws like the plain plane without one. Render thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "MediaTexture/ImageLayout.h"
#include "RenderObject/TextureRenderObject.h"
#include "Resource/ResourceLabel.h"

namespace zelrender {

class PlaneRenderObject : public TextureRenderObject {
 public:
  PlaneRenderObject(float width, float height, ImageLayout imageLayout, const std::string& name);
  ~PlaneRenderObject() override;

  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;

  static const Oryol::VertexLayout kVertexLayout;

  // For the render models and the tests.
  const TexFormatParam& GetTexFormatParam() const { return texFormatParam_; }
  // The sizes given at construction; the quad always spans -1 ... 1.
  glm::vec2 GetNominalSize() const { return {width_, height_}; }
  // The pipeline of the last draw, and the RGB one for boxes of at most 2 x 2 texels.
  Oryol::Id GetDrawPipeline() const { return drawState_.Pipeline; }
  Oryol::Id GetSingleFetchPipeline() const { return singleFetchPipeline_; }
  Oryol::Id GetSingleFetchOpaquePipeline() const { return singleFetchOpaquePipeline_; }

 protected:
  int InitRenderResource() override;

 private:
  // The layout's pipeline, or the single-fetch one where an RGB frame needs no box filter.
  void SelectPipeline();

  Oryol::Id singleFetchPipeline_;
  Oryol::Id singleFetchOpaquePipeline_;
  float width_;
  float height_;
  ImageLayout imageLayout_;
  TexFormatParam texFormatParam_;
  glm::vec4 vsParam_[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

class ReMapPlaneRenderObject : public TextureRenderObject {
 public:
  ReMapPlaneRenderObject(float width, float height, ImageLayout imageLayout,
                         const std::string& name);
  ~ReMapPlaneRenderObject() override;

  void UpdateParams(Oryol::Camera* camera, bool textureUpdated) override;
  // The base's binding, then the remap table: its texture is made or resized and filled, or a
  // 2 x 2 placeholder is made when the frame has none. A table whose byte count is not
  // width x height x 8, or whose sides are 0 or past the GL limit, is not used (E record).
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const vlm::IdxTimed& idxTimed) override;
  // The identity, or the vertical flip for an upside-down picture: rotation is applied to the
  // texture coordinates in the vertex stage, and the texture's own UV matrix is not used.
  glm::mat4 GetUVTransformMatrix() override;
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override;
  void ApplyTexParam(MediaTexture* mediaTexture) override;

  static const Oryol::VertexLayout kVertexLayout;

  // For the render models and the tests.
  const TexFormatParam& GetTexFormatParam() const { return texFormatParam_; }
  const glm::vec4* GetVSParam() const { return vsParam_; }
  const glm::vec4* GetFSParams() const { return fsParams_; }
  Oryol::Id GetRemapTexture() const { return remapTexture_; }
  Oryol::ResourceLabel GetRemapLabel() const { return remapLabel_; }
  glm::vec2 GetNominalSize() const { return {width_, height_}; }

 protected:
  int InitRenderResource() override;

 private:
  void CreateRemapTexture(int width, int height);

  float width_;
  float height_;
  ImageLayout imageLayout_;
  TexFormatParam texFormatParam_;
  glm::vec4 vsParam_[8] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                           {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  glm::vec4 fsParams_[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  Oryol::Id remapTexture_;
  Oryol::ResourceLabel remapLabel_;
};

}  // namespace zelrender
