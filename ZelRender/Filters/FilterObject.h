// The post-filter base: one full-screen quad drawn with the filter's own program, reading one or
// more input textures, either into a pass of its own or inside the pass already open. The base
// owns the quad, the program and pipeline set-up, the draw state that carries the texture
// bindings, and one resource label per context under which the filter's GPU resources live.
// Subclasses supply the program, bind their textures and upload their parameters. Render
// thread only.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/GfxState.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class ImageAsset;

// How the scene renderer sizes a filter's output.
enum AspectMode : int32_t { EQUAL_CONTENT = 0, EQUAL_SCREEN = 1 };

class FilterObject {
 public:
  // Four vertices (x, y, z, u, v) and the six indices of two triangles: 92 bytes.
  struct MeshData {
    float vertices[4][5];
    uint16_t indices[6];
  };
  static_assert(sizeof(MeshData) == 92, "quad block is 92 bytes");

  // Folder `LoadAsset` reads from; a relative one is taken from the executable's folder.
  static std::string assetDir_;
  static const MeshData kMeshData;
  // Columns: the texture coordinates of the four quad corners as homogeneous points.
  static const glm::mat4 kFullRegion;
  // Asset files beyond this are refused before they are read.
  static constexpr int64_t kMaxAssetBytes = int64_t(64) << 20;

  FilterObject();
  FilterObject(const FilterObject&) = delete;
  FilterObject& operator=(const FilterObject&) = delete;

  // The virtual operations, in table order.
  virtual ~FilterObject();
  virtual bool InPass() const { return false; }
  virtual const std::string& GetName() = 0;
  virtual const std::string& GetNickname() = 0;
  virtual int RequiredPassCount() { return 1; }
  // Into the first pass (the default framebuffer when the list is empty or its first entry is
  // null); an in-pass filter draws into the open pass instead.
  virtual void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
                    const Oryol::PassAction& action);
  // Into whatever pass is open; the viewport is rounded to whole pixels.
  virtual void Draw(const glm::vec4& viewport);
  virtual void SetInputTexture(const Oryol::Id& texture) = 0;
  // The first id becomes the input; an empty list changes nothing.
  virtual void UpdateTextures(const std::vector<Oryol::Id>& ids);
  virtual void UpdateTextures(const std::vector<Oryol::Id>& ids,
                              const std::vector<Oryol::RenderPassItem*>& passes);
  // Ignored by the player's form of the base.
  virtual void SetInscribedRect(const glm::vec4& rect);

 protected:
  // Builds the quad, takes the program and sets up the pipeline; overrides call it first.
  virtual void InitResources();
  virtual void ApplyParams() {}

 public:
  virtual Oryol::ShaderSetup GetShaderSetup() = 0;

 protected:
  // Creates or fetches from the engine cache the pipeline for a framebuffer of these attributes.
  virtual void SetupPipeline(const Oryol::DisplayAttrs& attrs);

 public:
  // Binds to the context and builds the resources under a fresh label; the bound context again
  // changes nothing, another one frees the previous label's resources first.
  void Init(Oryol::AppContext* context);
  bool HasInited() const { return inited_; }
  Oryol::AppContext* GetAppContext() const { return appContext_; }
  // Maps the full texture region onto the quad's texture coordinates; rewrites the quad's
  // vertices at once when bound (not in the player, whose quad is fixed).
  void SetTextureMeshRegion(const glm::mat4& region);
  const glm::mat4& GetTextureMeshRegion() const { return textureMeshRegion_; }

  // LoadAsset, ResolvedAssetDir, CheckAssetFile and TextureFromImage live in the target
  // zelrender_filter_images (image assets need the program's trailer serializer).
  // An image of `assetDir_` as an RGBA8 texture under the label pushed now. Names that are
  // absolute or hold "/" or "..", files over kMaxAssetBytes and images beyond the GL texture
  // limit are refused with an E record: the invalid Id, as for an unreadable file.
  static Oryol::Id LoadAsset(Oryol::AppContext* context, const std::string& fileName);
  // The folder `LoadAsset` reads: `assetDir_`, a relative one under the executable's folder.
  static std::string ResolvedAssetDir();
  // The checks `LoadAsset` and the image updates apply to a file before reading it; false
  // (after an E record naming the file) when it must not be read.
  static bool CheckAssetFile(const std::string& path);

  glm::vec2 GetFixedOutputSize() const;
  void SetFixedOutputSize(const glm::vec2& size) {
    hasFixedOutputSize_ = true;
    fixedOutputSize_ = size;
  }
  void ClearFixedOutputSize() { hasFixedOutputSize_ = false; }
  bool HasFixedOutputSize() const { return hasFixedOutputSize_; }
  void SetAspectMode(AspectMode mode) { aspectMode_ = mode; }
  AspectMode GetAspectMode() const { return aspectMode_; }
  void SetKeepInputResolution(int32_t keep) { keepInputResolution_ = keep; }
  int32_t GetKeepInputResolution() const { return keepInputResolution_; }
  const glm::vec4& GetInscribedRect() const { return inscribedRect_; }

  // Written by the scene renderer before each out-of-pass draw; the base never reads them.
  void SetMediaTimeMs(double ms) { mediaTimeMs_ = ms; }
  void SetGroupMediaTimeMs(double ms) { groupMediaTimeMs_ = ms; }
  // The previous id moves to lastSrcSerialId_.
  void SetSrcSerialId(int32_t id) {
    lastSrcSerialId_ = srcSerialId_;
    srcSerialId_ = id;
  }
  double GetMediaTimeMs() const { return mediaTimeMs_; }
  double GetGroupMediaTimeMs() const { return groupMediaTimeMs_; }
  int32_t GetSrcSerialId() const { return srcSerialId_; }
  int32_t GetLastSrcSerialId() const { return lastSrcSerialId_; }

  // The bound context's graphics object; unbound is a fatal assertion.
  Oryol::Gfx& gfx() const;

 protected:
  // vertices_ from kMeshData's positions and the region's corner texture coordinates.
  void ComputeVertices();
  // An RGBA8 texture (linear, clamp-to-edge) of the image under a fresh label kept in *label,
  // after freeing what that label held; rows reversed when `flip`. The asset bounds of
  // `LoadAsset` apply; a refused or unreadable image gives the invalid Id (label then empty).
  Oryol::Id TextureFromImage(const std::shared_ptr<ImageAsset>& image, bool flip,
                             Oryol::ResourceLabel* label);
  // Destroys what the label holds on the bound context and sets it back to none; a context
  // discarded or freed since (a filter kept past its render loop) is left alone.
  void FreeLabel(Oryol::ResourceLabel* label);

  Oryol::MeshSetup meshSetup_;
  Oryol::ShaderSetup shaderSetup_;
  Oryol::DrawState drawState_;
  AspectMode aspectMode_ = EQUAL_CONTENT;
  int32_t keepInputResolution_ = 0;
  Oryol::ResourceLabel resourceLabel_;
  glm::vec2 fixedOutputSize_{0.0f};
  glm::vec4 inscribedRect_{0.0f};
  glm::mat4 textureMeshRegion_{1.0f};
  float vertices_[4][5] = {};
  bool hasFixedOutputSize_ = false;
  double mediaTimeMs_ = 0.0;
  double groupMediaTimeMs_ = 0.0;
  int32_t srcSerialId_ = 0;
  int32_t lastSrcSerialId_ = 0;
  bool algoReady_ = false;
  bool inited_ = false;
  Oryol::AppContext* appContext_ = nullptr;
  // Set by subclasses whose quad always spans the whole texture (kMeshData, immutable).
  bool fixedQuad_ = false;

 private:
  bool FixedQuad() const;

  Oryol::GfxWeakRef gfxRef_;
};

// Applies one uniform block of the program's set-up, found by its GLSL array name, with the
// stage, slot and layout hash the set-up declares; a block the program lacks is skipped.
void ApplyUniformBlockByName(Oryol::Gfx& gfx, const Oryol::ShaderSetup& setup, const char* name,
                             const void* data, int byteSize);

}  // namespace zelrender
