/*
 * Keeps a display's set-up and tells subscribers when its framebuffer size changes. SetupDisplay
 * and DiscardDisplay must alternate, and the display must be discarded before destruction.
 * Subscribers are kept across a discard.
 */
#include "Gfx/private/displayMgrBase.h"

#include "Core/Assertion.h"

namespace Oryol {
namespace _priv {

displayMgrBase::~displayMgrBase() {
  o_assert_text(!this->displayValid, "!this->displayValid");
  handlers.clear();
}

void displayMgrBase::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  o_assert_text(!this->displayValid, "!this->displayValid");
  displayValid = true;
  gfxSetup = setup;
  displayAttrs = setup.GetDisplayAttrs();
  pointers = ptrs;
  // Starting from the current size keeps the first ProcessSystemEvents from reporting a change
  // that never happened.
  lastFramebufferWidth = displayAttrs.FramebufferWidth;
  lastFramebufferHeight = displayAttrs.FramebufferHeight;
}

void displayMgrBase::DiscardDisplay() {
  o_assert_text(this->displayValid, "this->displayValid");
  displayValid = false;
  pointers = gfxPointers();
}

unsigned displayMgrBase::Subscribe(GfxEventHandler handler) {
  // Ids start at 0, so 0 is a real subscription.
  const unsigned id = uniqueIdCounter++;
  handlers.emplace(id, std::move(handler));
  return id;
}

void displayMgrBase::ProcessSystemEvents() {
  if (displayAttrs.FramebufferWidth == lastFramebufferWidth &&
      displayAttrs.FramebufferHeight == lastFramebufferHeight) {
    return;
  }
  // Stored before the handlers run, so each size change is reported once.
  lastFramebufferWidth = displayAttrs.FramebufferWidth;
  lastFramebufferHeight = displayAttrs.FramebufferHeight;
  GfxEvent event;
  event.type = GfxEvent::DisplayModified;
  event.displayAttrs = displayAttrs;
  for (auto& entry : handlers) entry.second(event);
}

}  // namespace _priv
}  // namespace Oryol
