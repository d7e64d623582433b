/*
 * Joins the keyboard and mouse to one dispatcher, stores the set-up and its gamepad mappings, and
 * gives access to the app context.
 */
#include "Input/private/inputMgrBase.h"

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"

namespace Oryol {
namespace _priv {

inputMgrBase::inputMgrBase() {
  // The devices point into this object, so the pointers would be wrong in a copy.
  keyboard.dispatcher = &dispatcher;
  mouse.dispatcher = &dispatcher;
}

void inputMgrBase::setup(const InputSetup& setup) {
  valid = true;
  // The caller may pass the stored set-up itself, which needs no copying.
  if (&setup != &inputSetup) inputSetup = setup;
  for (const auto& m : inputSetup.GamepadMappings) addGamepadMapping(m.first, m.second);
}

void inputMgrBase::discard() { valid = false; }

void inputMgrBase::addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping) {
  // This reserved id sets the fallback mapping; another id replaces its earlier entry.
  if (id == "__default") {
    defaultGamepadMapping = mapping;
  } else {
    gamepadMappings[id] = mapping;
  }
}

void inputMgrBase::reset() {
  if (keyboard.attached) keyboard.reset();
  if (mouse.attached) mouse.reset();
}

Oryol::Gfx* inputMgrBase::gfx() const {
  // appContext must be set before this call.
  o_assert_text(this->appContext, "this->appContext");
  return appContext->gfx();
}

Oryol::Core* inputMgrBase::core() const {
  o_assert_text(this->appContext, "this->appContext");
  return appContext->core();
}

}  // namespace _priv
}  // namespace Oryol
