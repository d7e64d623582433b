// An application context's input: the platform input manager with its keyboard and mouse
// devices, and the subscriptions to their events. Render thread only, except ForContext.
#pragma once

#include "Input/InputTypes.h"
#include "Input/private/inputDispatcher.h"

namespace Oryol {

class AppContext;

namespace _priv {
class inputMgr;
}  // namespace _priv

class Input {
 public:
  Input() = default;
  // Discards a manager still set up and drops the context's link to this input.
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Builds and sets up the platform manager and links this input to the context.
  void Setup(AppContext* ctx, const InputSetup& setup = InputSetup());
  void Discard();
  bool IsValid() const { return mgr_ != nullptr; }

  int SubscribeEvents(_priv::inputDispatcher::Handler handler);
  void UnsubscribeEvents(int id);
  // Device pixels.
  const Vec2f& MousePosition() const;

  _priv::inputMgr* manager() const { return mgr_; }

  // The input last set up for the context and not yet destroyed, or null. Any thread.
  static Input* ForContext(const AppContext* ctx);

 private:
  AppContext* ctx_ = nullptr;
  _priv::inputMgr* mgr_ = nullptr;
};

}  // namespace Oryol
