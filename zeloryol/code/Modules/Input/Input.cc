/*
 * Ties an input manager to an application context and forwards event subscriptions and the mouse
 * position to it. Setup must come before these calls, which assert otherwise. A mutex guards only
 * the map from context to input, not the manager.
 */
#include "Input/Input.h"

#include <map>
#include <mutex>

#include "Core/Assertion.h"
#include "Core/Memory.h"
#include "Input/private/qt/qtInputMgr.h"

namespace Oryol {

namespace {
// The context cannot hold its input (the input library is built after it), so the link lives
// here.
std::mutex linksMutex;
std::map<const AppContext*, Input*>& links() {
  static std::map<const AppContext*, Input*> m;
  return m;
}
}  // namespace

// A later Input may have taken over the same context; its link must survive, hence the comparison
// with this.
Input::~Input() {
  if (mgr_ != nullptr) Discard();
  std::lock_guard<std::mutex> lock(linksMutex);
  auto it = links().find(ctx_);
  if (it != links().end() && it->second == this) links().erase(it);
}

Input* Input::ForContext(const AppContext* ctx) {
  std::lock_guard<std::mutex> lock(linksMutex);
  auto it = links().find(ctx);
  return it == links().end() ? nullptr : it->second;
}

void Input::Setup(AppContext* ctx, const InputSetup& setup) {
  o_assert_text(mgr_ == nullptr, "!this->IsValid()");
  o_assert_text(ctx != nullptr, "ctx");
  ctx_ = ctx;
  {
    std::lock_guard<std::mutex> lock(linksMutex);
    links()[ctx] = this;
  }
  mgr_ = Memory::New<_priv::inputMgr>();
  mgr_->setAppContext(ctx);
  mgr_->setup(setup);
}

// The link stays until destruction, so ForContext may return an input that is not valid.
void Input::Discard() {
  o_assert_text(mgr_ != nullptr, "this->IsValid()");
  mgr_->dispatcher.pointerLockHandler = nullptr;
  mgr_->discard();
  Memory::Delete(mgr_);
  mgr_ = nullptr;
}

int Input::SubscribeEvents(_priv::inputDispatcher::Handler handler) {
  o_assert_text(mgr_ != nullptr, "this->IsValid()");
  return mgr_->dispatcher.subscribeEvents(std::move(handler));
}

void Input::UnsubscribeEvents(int id) {
  o_assert_text(mgr_ != nullptr, "this->IsValid()");
  mgr_->dispatcher.unsubscribeEvents(id);
}

const Vec2f& Input::MousePosition() const {
  o_assert_text(mgr_ != nullptr, "this->IsValid()");
  return mgr_->mouse.position;
}

}  // namespace Oryol
