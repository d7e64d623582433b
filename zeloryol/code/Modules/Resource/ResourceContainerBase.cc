/*
 * Keeps a stack of labels above a default one that Setup pushes and Discard pops, so pushes and
 * pops in between have to balance.
 */
#include "Resource/ResourceContainerBase.h"

#include "Core/Log.h"

namespace Oryol {

void ResourceContainerBase::Setup(int labelStackCapacity, int registryCapacity) {
  if (labelStackCapacity > 0) labelStack.reserve(static_cast<size_t>(labelStackCapacity));
  registry.Setup(registryCapacity);
  valid = true;
  labelStack.push_back(ResourceLabel(ResourceLabel::Default));
}

void ResourceContainerBase::Discard() {
  PopLabel();
  registry.Discard();
  valid = false;
}

ResourceLabel ResourceContainerBase::PushLabel() {
  // The first label is 0. Discard does not reset the counter, so a later Setup goes on with new
  // values.
  const ResourceLabel label(curLabelCount++);
  labelStack.push_back(label);
  return label;
}

void ResourceContainerBase::PushLabel(ResourceLabel label) { labelStack.push_back(label); }

ResourceLabel ResourceContainerBase::PopLabel() {
  // Calling back() on an empty vector is undefined, so this check comes first.
  o_assert_text(!labelStack.empty(), "(this->start != this->end) && this->buf");
  const ResourceLabel label = labelStack.back();
  labelStack.pop_back();
  return label;
}

ResourceLabel ResourceContainerBase::PeekLabel() const {
  o_assert_text(!labelStack.empty(), "(this->start != this->end) && this->buf");
  return labelStack.back();
}

}  // namespace Oryol
