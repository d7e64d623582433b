// The node of the engine's scene tree: a named transform (position, rotation, scale) with a
// parent and shared children, whose local and world matrices are cached and recomputed
// lazily, ancestors first. Render thread of its context; no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Oryol {

class Object3D {
 public:
  Object3D(const std::string& name, const glm::vec3& upAxis);
  // Children that outlive this node are left detached, not pointing at it.
  virtual ~Object3D();
  Object3D(const Object3D&) = delete;
  Object3D& operator=(const Object3D&) = delete;

  // Called on a child once AddChild has attached it.
  virtual void OnObjectAdded() {}
  virtual bool IsCamera() { return false; }
  virtual bool IsRenderObject() { return false; }
  virtual std::string ToString();

  // The child must have no parent.
  void AddChild(const std::shared_ptr<Object3D>& child);
  // Not a child: nothing.
  void RemoveChild(const std::shared_ptr<Object3D>& child);
  // Direct children first, in order; then each child's subtree, in order.
  std::shared_ptr<Object3D> FindChild(const std::string& name) const;
  const std::vector<std::shared_ptr<Object3D>>& Children() const { return children_; }
  Object3D* Parent() const { return parent_; }
  const std::string& Name() const { return name_; }
  const glm::vec3& UpAxis() const { return upAxis_; }

  void SetPosition(const glm::vec3& position);
  // Turns the node about its own z axis.
  void RotateZ(float radians);
  void ResetRotate();
  // Takes scale, rotation and translation from m (as seen through this node's own local
  // step); a matrix that does not decompose leaves the identity transform.
  void SetTransformMatrix(const glm::mat4& m);

  // True when the world matrix was recomputed.
  bool UpdateWorldMatrix();
  glm::mat4 GetWorldMatrix();
  const glm::mat4& LocalMatrix() const { return localMatrix_; }

  // Written directly by subclasses and the render library, which then call SetLocalDirty.
  glm::vec3 scale_{1.0f, 1.0f, 1.0f};
  glm::quat rotation_{1.0f, 0.0f, 0.0f, 0.0f};  // (w, x, y, z): the identity
  glm::vec3 position_{0.0f, 0.0f, 0.0f};
  void SetLocalDirty() { localDirty_ = true; }

 protected:
  // out = T * S * R: rotated first, then scaled, then translated.
  virtual void PerformCalculateLocalMatrix(glm::mat4& out);
  // out = parent world (the copy taken at the last update) * local.
  virtual void PerformCalculateWorldMatrix(glm::mat4& out);

  const glm::mat4& ParentWorldMatrix() const { return parentWorldMatrix_; }

 private:
  void recomputeLocal();

  std::vector<std::shared_ptr<Object3D>> children_;
  std::string name_;
  glm::vec3 upAxis_;
  Object3D* parent_ = nullptr;
  glm::mat4 localMatrix_{1.0f};
  glm::mat4 worldMatrix_{1.0f};
  glm::mat4 parentWorldMatrix_{1.0f};
  bool parentChanged_ = true;
  bool localDirty_ = true;
  bool worldDirty_ = true;
};

}  // namespace Oryol
