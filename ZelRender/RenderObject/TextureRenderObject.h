// zelrender::TextureRenderObject: the base of every render object that draws the media
// textures of one frame record onto a mesh of its own. Subclasses supply one shader set-up per
// pixel layout ("RGB", "NV12", "YUV", "OES"); the base builds one pipeline per layout, binds a
// frame's textures to the samplers the set-ups declare, and draws only while every bound
// texture is still alive, signalling each one it held afterwards so the video texture can
// recycle it. Render thread only; no lock.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Render/RenderObjectGroup.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/VertexLayout.h"
#include "RenderObject/TexFormatParam.h"
#include "av_toolbox/MediaPosition.h"

namespace zelrender {

// Position (float3) then TexCoord0 (float2): the vertices of the textured meshes.
inline Oryol::VertexLayout PositionUVLayout() {
  Oryol::VertexLayout layout;
  layout.Add(Oryol::VertexAttr::Position, Oryol::VertexFormat::Float3)
      .Add(Oryol::VertexAttr::TexCoord0, Oryol::VertexFormat::Float2);
  return layout;
}

class FrameTextureData;
class Graphics;
class MediaTexture;

class TextureRenderObject : public Oryol::RenderObjectGroup {
 public:
  ~TextureRenderObject() override;

  // The group's Init, then a new Graphics drawing object for the context (not in the player's
  // build).
  int Init(Oryol::AppContext* ctx) override;
  void OnBeforeRender(Oryol::Camera* camera, const glm::vec4& viewport) override;
  void OnAfterRender(Oryol::Camera* camera) override;
  // Draws when every bound texture is alive and valid, then renders the children. Every
  // texture it locked is signalled consumed, whether or not it drew.
  int OnRender(Oryol::Camera* camera) override;
  bool IsScene() override { return false; }

 protected:
  int InitRenderResource() override { return 0; }

 public:
  virtual int RequiredTextureCount() { return 1; }
  virtual bool IsSphericalMapping() { return false; }
  // `samplerImage` (or "tex"), then with "Right" for a second texture; a set-up that declares
  // neither is a failed check.
  virtual std::vector<std::string> TextureNames();
  // Orthographic sizing: texels per viewport pixel, or a fixed size.
  virtual glm::vec2 GetFilteringBoxSize(int width, int height);
  virtual void UpdateParams(Oryol::Camera* camera, bool textureUpdated) = 0;
  virtual void Draw();
  // Binds the frame's textures and picks the pipeline of its layout; false (with an E record)
  // for a frame of mixed formats, an unsupported layout or too few textures.
  virtual bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                   const vlm::IdxTimed& idxTimed);
  virtual glm::mat4 GetUVTransformMatrix();
  virtual std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() = 0;
  virtual void ApplyTexParam(MediaTexture* mediaTexture) = 0;

  // Bind slots of the TextureNames samplers (with "_sub" + index for sub-planes) in the
  // set-up of `layout`; empty when the layout has no set-up or a name is not declared.
  std::vector<int> TextureIndices(const std::string& layout);
  std::vector<int> TextureIndicesSubPlane(const std::string& layout, int subPlane);
  bool BindTexture(Oryol::ShaderStage::Code stage, const std::string& samplerName,
                   Oryol::Id texture);
  // One pipeline per layout from `base` with each layout's shader; a layout whose shader or
  // pipeline cannot be made is skipped (its frames are refused later), as is "OES" where the
  // device has no external YUV textures.
  bool SetupPipelineGroup(const Oryol::PipelineSetup& base);

  Oryol::Camera* CurrentCamera() const { return currentCamera_; }
  void SetOutputSize(const std::pair<int, int>& size) { outputSize_ = size; }

  // Written directly by the render models and the fisheye objects.
  float fixedBoxFilteringSize_ = 0.0f;
  int preciseBoxFiltering_ = 0;
  bool ignorePictureRotation_ = false;

 protected:
  explicit TextureRenderObject(const std::string& name);

  // Fills `param` for `mediaTexture` as every ApplyTexParam does and applies it (fragment
  // slot 0). A null texture does nothing.
  void ApplyTexFormatParam(MediaTexture* mediaTexture, TexFormatParam& param);
  // Viewport height of the scene this object belongs to, 0 outside a scene.
  int SceneViewportHeight();

  bool textureUpdated_ = false;
  bool upsideDown_ = false;
  float rotation_ = 0.0f;
  glm::mat4 textureUVMatrix_{1.0f};
  vlm::IdxTimed idxTimed_{0, 0.0};
  std::string layoutFormat_;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  std::vector<std::weak_ptr<MediaTexture>> mediaTextures_;
  Oryol::DrawState drawState_;
  std::map<std::string, Oryol::Id> pipelineGroup_;
  std::pair<int, int> outputSize_{0, 0};
  Oryol::Camera* currentCamera_ = nullptr;
  std::unique_ptr<Graphics> graphics_;

 private:
  // GetShaderSetups, asked once: the set-ups are fixed per object, and building them (GLSL
  // text, names) on every frame would dominate the CPU cost of a draw.
  const std::map<std::string, Oryol::ShaderSetup>& ShaderSetups();

  bool pipelineSetupRan_ = false;
  bool shaderSetupsCached_ = false;
  std::map<std::string, Oryol::ShaderSetup> shaderSetups_;
};

}  // namespace zelrender
