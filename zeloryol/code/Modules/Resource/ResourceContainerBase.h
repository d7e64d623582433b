// The resource registry with its label stack; the graphics resource container derives from it.
#pragma once

#include <vector>

#include "Resource/ResourceLabel.h"
#include "Resource/ResourceRegistry.h"

namespace Oryol {

class ResourceContainerBase {
 public:
  // Reserves the stack and the registry and pushes the default label.
  void Setup(int labelStackCapacity, int registryCapacity);
  void Discard();
  bool IsValid() const { return valid; }

  // A fresh label from the counter, pushed.
  ResourceLabel PushLabel();
  // Pushes an existing label, to add resources to its group.
  void PushLabel(ResourceLabel label);
  ResourceLabel PopLabel();
  ResourceLabel PeekLabel() const;

 protected:
  std::vector<ResourceLabel> labelStack;
  ResourceRegistry registry;
  uint32_t curLabelCount = 0;
  bool valid = false;
};

}  // namespace Oryol
