// zelrender::StickerRenderObject: an image pinned to a direction of the 360-degree view, drawn
// as a child of a render model's sphere object. On the sphere view it is a patch of the sphere
// facing the centre (SphereStickerMesh); on the flattened view a program maps every point of
// the plane back to its direction and shows the sticker there (PlaneStickerMesh). Render
// thread; the features call the setters between passes.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Engine/Render/RenderObject.h"
#include "Gfx/GfxSetup.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {
class Gfx;
}

namespace zelrender {

class ImageAsset;

// What the sticker and logo features hand a sticker.
struct StickerSetup {
  float size = 0.0f;                     // radians, across and up
  glm::vec3 position{0.0f, -1.0f, 0.0f};  // a unit direction; not normalised here
  std::shared_ptr<ImageAsset> image;
  float rotation = 0.0f;  // radians about the sticker's own axis
  bool horizontalFlip = false;
  bool shortestArc = false;
  int id = 0;
};

// 1: the sphere mesh; any other value the plane mesh.
enum StickerMeshType : int32_t { PlaneMesh = 0, SphereMesh = 1 };

class StickerMesh {
 public:
  virtual ~StickerMesh() = default;
  virtual Oryol::Id CreateShader(Oryol::Gfx& gfx) = 0;
  virtual Oryol::Id CreateMesh(Oryol::Gfx& gfx, float radius, float width, float height) = 0;
  virtual void SetupPipeline(Oryol::PipelineSetup& setup) = 0;
  virtual void ApplyUniforms(Oryol::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) = 0;
  virtual void ApplyStabilizerMatrix(const glm::mat4& matrix) = 0;
  virtual void SetHorizontalFlip(bool flip) = 0;

  // Position float3, then texcoord0 float2.
  static const Oryol::VertexLayout kVertexLayout;
};

class SphereStickerMesh : public StickerMesh {
 public:
  Oryol::Id CreateShader(Oryol::Gfx& gfx) override;
  // A 20 x 20 patch of the sphere around -y.
  Oryol::Id CreateMesh(Oryol::Gfx& gfx, float radius, float width, float height) override;
  // Culls front faces: the camera at the centre sees the patch's inside.
  void SetupPipeline(Oryol::PipelineSetup& setup) override;
  void ApplyUniforms(Oryol::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) override;
  void ApplyStabilizerMatrix(const glm::mat4&) override {}
  // Mirrors u.
  void SetHorizontalFlip(bool flip) override;

  const glm::vec4* VSParam() const { return vsParam_; }

 private:
  glm::vec4 vsParam_[8] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                           {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

class PlaneStickerMesh : public StickerMesh {
 public:
  Oryol::Id CreateShader(Oryol::Gfx& gfx) override;
  // A 100 x 50 grid over the flat view; the program finds the sticker per fragment.
  Oryol::Id CreateMesh(Oryol::Gfx& gfx, float radius, float width, float height) override;
  void SetupPipeline(Oryol::PipelineSetup&) override {}
  void ApplyUniforms(Oryol::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) override;
  void ApplyStabilizerMatrix(const glm::mat4& matrix) override { stabilizer_ = matrix; }
  // Mirrors the model's x axis.
  void SetHorizontalFlip(bool flip) override { flip_ = flip; }

  const glm::vec4* VSParam() const { return vsParam_; }
  const glm::vec4& FSParam() const { return fsParam_; }

 private:
  glm::vec4 vsParam_[8] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                           {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  glm::vec4 fsParam_{0.0f};
  glm::mat4 stabilizer_{1.0f};
  bool flip_ = false;
};

class StickerRenderObject : public Oryol::RenderObject {
 public:
  StickerRenderObject(float radius, const StickerSetup& setup, StickerMeshType meshType,
                      const std::string& name);
  ~StickerRenderObject() override;

  // Nothing drawn (-1) until an image texture exists.
  int OnRender(Oryol::Camera* camera) override;
  bool IsScene() override { return false; }

  // The new texture's Id as a number, or 0 for a null image (the earlier texture stays).
  uint64_t SetAsset(const std::shared_ptr<ImageAsset>& image);
  void SetStickerPosition(const glm::vec3& position) { setup_.position = position; }
  void SetStickerRotation(float radians) { setup_.rotation = radians; }
  void SetHorizontalFlip(bool flip);
  // Sphere mesh: the object's transform; plane mesh: handed to the mesh.
  void ApplyStabilizerMatrix(const glm::mat4& matrix);

  // The rotation taking the rest direction (0, -1, 0) onto `position`: the shortest arc, or
  // one that keeps the sticker upright relative to the horizon.
  static glm::mat4 Orientation(const glm::vec3& position, bool shortestArc);

  const StickerSetup& Setup() const { return setup_; }
  StickerMesh* Mesh() const { return mesh_.get(); }

 protected:
  int InitRenderResource() override;

 private:
  float radius_;
  StickerSetup setup_;
  StickerMeshType meshType_;
  std::unique_ptr<StickerMesh> mesh_;
  Oryol::DrawState drawState_;
  Oryol::ResourceLabel textureLabel_;
};

}  // namespace zelrender
