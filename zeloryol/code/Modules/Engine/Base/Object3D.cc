/*
 * Keeps cached local and world matrices of a tree of transforms up to date on demand. Setters only
 * raise flags; UpdateWorldMatrix climbs to the root first, then on the way back each node rebuilds
 * what its own flags or its parent's result call for. A rebuilt node flags its children, which
 * pick up the change at their own next update.
 */
#include "Engine/Base/Object3D.h"

#include <algorithm>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <glm/gtx/string_cast.hpp>

#include "Core/Assertion.h"

namespace Oryol {

Object3D::Object3D(const std::string& name, const glm::vec3& upAxis)
    : name_(name), upAxis_(upAxis) {}

// parent_ is a raw pointer, so a child still held elsewhere must lose it here; the flag makes its
// next update drop the inherited transform.
Object3D::~Object3D() {
  for (const auto& child : children_) {
    if (child->parent_ == this) {
      child->parent_ = nullptr;
      child->parentChanged_ = true;
    }
  }
}

std::string Object3D::ToString() {
  return "[" + name_ + " position: " + glm::to_string(position_) +
         " quaternion: " + glm::to_string(rotation_) + " scale: " + glm::to_string(scale_) +
         " upAxis: " + glm::to_string(upAxis_) + "]";
}

void Object3D::AddChild(const std::shared_ptr<Object3D>& child) {
  o_assert(child->parent_ == nullptr);
  child->parent_ = this;
  child->parentChanged_ = true;
  children_.push_back(child);
  child->OnObjectAdded();
}

void Object3D::RemoveChild(const std::shared_ptr<Object3D>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  o_assert(child->parent_ == this);
  // The child is changed before the erase, which may release the last reference when the argument
  // is the entry in children_ itself.
  child->parent_ = nullptr;
  child->parentChanged_ = true;
  children_.erase(it);
}

// This node's own name is not tested, and a name found nowhere gives null.
std::shared_ptr<Object3D> Object3D::FindChild(const std::string& name) const {
  for (const auto& child : children_) {
    if (child->name_ == name) return child;
  }
  for (const auto& child : children_) {
    if (auto found = child->FindChild(name)) return found;
  }
  return nullptr;
}

void Object3D::SetPosition(const glm::vec3& position) {
  position_ = position;
  localDirty_ = true;
}

void Object3D::RotateZ(float radians) {
  // Multiplying on the right applies the new turn ahead of the rotation already there.
  rotation_ = rotation_ * glm::angleAxis(radians, glm::vec3(0.0f, 0.0f, 1.0f));
  localDirty_ = true;
}

void Object3D::ResetRotate() {
  rotation_ = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  localDirty_ = true;
}

void Object3D::SetTransformMatrix(const glm::mat4& m) {
  scale_ = glm::vec3(1.0f);
  rotation_ = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  position_ = glm::vec3(0.0f);
  glm::mat4 local(1.0f);
  // The call is virtual: with identity values in place, the result holds only what an override
  // adds, and is the identity for this class.
  PerformCalculateLocalMatrix(local);
  glm::vec3 scale, translation, skew;
  glm::quat rotation;
  glm::vec4 perspective;
  if (glm::decompose(m * local, scale, rotation, translation, skew, perspective)) {
    scale_ = scale;
    rotation_ = rotation;
    position_ = glm::vec3(0.0f) + translation;
  }
  localDirty_ = true;
}

void Object3D::recomputeLocal() {
  PerformCalculateLocalMatrix(localMatrix_);
  localDirty_ = false;
  worldDirty_ = true;
}

bool Object3D::UpdateWorldMatrix() {
  if (parent_ != nullptr) {
    const bool parentUpdated = parent_->UpdateWorldMatrix();
    if (parentUpdated || parentChanged_) {
      parentWorldMatrix_ = parent_->worldMatrix_;
      parentChanged_ = false;
      // A moved parent alone leaves the local matrix valid, so only the product below is redone.
      if (localDirty_) recomputeLocal();
    } else if (localDirty_) {
      recomputeLocal();
    } else if (!worldDirty_) {
      return false;
    }
  } else {
    // A node just detached drops its old parent's transform.
    const bool detached = parentChanged_;
    parentChanged_ = false;
    if (!localDirty_ && !worldDirty_ && !detached) return false;
    recomputeLocal();
  }
  PerformCalculateWorldMatrix(worldMatrix_);
  worldDirty_ = false;
  // Only the first caller sees this update return true. With two children, updating one consumes
  // that result, and the flag tells the other that its copy of the parent matrix is out of date.
  for (const auto& child : children_) child->parentChanged_ = true;
  return true;
}

glm::mat4 Object3D::GetWorldMatrix() {
  UpdateWorldMatrix();
  return worldMatrix_;
}

void Object3D::PerformCalculateLocalMatrix(glm::mat4& out) {
  const glm::mat4 t = glm::translate(glm::mat4(1.0f), position_);
  const glm::mat4 s = glm::scale(glm::mat4(1.0f), scale_);
  out = t * s * glm::mat4_cast(rotation_);
}

void Object3D::PerformCalculateWorldMatrix(glm::mat4& out) {
  // parentWorldMatrix_ keeps its last value after a detach, so parent_ decides whether it applies.
  out = parent_ != nullptr ? parentWorldMatrix_ * localMatrix_ : localMatrix_;
}

}  // namespace Oryol
