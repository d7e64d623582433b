// Something in a view that takes input events and a tick per loop iteration.
#pragma once

#include "Input/InputTypes.h"

namespace Oryol {

class InteractionArea {
 public:
  virtual void OnInputEvent(const InputEvent& event) = 0;
  virtual void Activate() = 0;
  virtual void DeActivate() = 0;
  virtual bool IsActivated() = 0;
  virtual void OnFrame() = 0;
  virtual ~InteractionArea() = default;
};

}  // namespace Oryol
