// The device-independent input manager: the keyboard and mouse devices, the event dispatcher,
// the set-up and the per-frame reset. Render thread only.
#pragma once

#include <map>

#include "Input/InputTypes.h"
#include "Input/private/inputDevices.h"
#include "Input/private/inputDispatcher.h"

namespace Oryol {

class AppContext;
class Core;
class Gfx;

namespace _priv {

class inputMgrBase {
 public:
  inputMgrBase();
  virtual ~inputMgrBase() = default;
  inputMgrBase(const inputMgrBase&) = delete;
  inputMgrBase& operator=(const inputMgrBase&) = delete;

  void setAppContext(AppContext* ctx) { appContext = ctx; }
  virtual void setup(const InputSetup& setup);
  virtual void discard();
  bool isValid() const { return valid; }
  // "__default" replaces the default mapping.
  void addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping);
  // The per-frame reset of the attached devices.
  void reset();

  Oryol::Gfx* gfx() const;
  Oryol::Core* core() const;

  keyboardDevice keyboard;
  mouseDevice mouse;
  inputDispatcher dispatcher;

 protected:
  bool valid = false;
  InputSetup inputSetup;
  GamepadMapping defaultGamepadMapping;
  std::map<StringAtom, GamepadMapping> gamepadMappings;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
