/*
 * Updates key and button state from device callbacks and sends matching events through the
 * dispatcher, if one is set. Down and up bits last until reset(), while the pressed bit follows
 * the physical hold. A mouse move with the left button held starts or continues a pan, whose
 * positions also go to the velocity tracker; releasing the button ends the pan and may add a
 * fling. State is changed before the event goes out, so a subscriber reads the new values.
 */
#include "Input/private/inputDevices.h"

#include "Core/Log.h"
#include "Input/InputClock.h"

namespace Oryol {
namespace _priv {

void keyboardDevice::onKeyDown(Key::Code key) {
  // A code outside the table is not stored, but its event is still sent.
  if (valid(key)) {
    down_.set(key);
    pressed_.set(key);
  }
  InputEvent e;
  e.Type = InputEvent::KeyDown;
  e.KeyCode = key;
  e.Time = InputNow();
  if (dispatcher != nullptr) dispatcher->notifyEvent(e);
}

void keyboardDevice::onKeyUp(Key::Code key) {
  if (valid(key)) {
    up_.set(key);
    // The down bit stays set, so a key tapped between two resets reads as both down and up.
    pressed_.reset(key);
  }
  InputEvent e;
  e.Type = InputEvent::KeyUp;
  e.KeyCode = key;
  e.Time = InputNow();
  if (dispatcher != nullptr) dispatcher->notifyEvent(e);
}

void keyboardDevice::reset() {
  down_.reset();
  up_.reset();
}

mouseDevice::mouseDevice() : tracker_(VelocityTracker::DEFAULT_STRATEGY) {}

InputEvent mouseDevice::newEvent(int32_t type) const {
  InputEvent e;
  e.Type = type;
  e.Time = InputNow();
  return e;
}

void mouseDevice::send(const InputEvent& e) const {
  if (dispatcher != nullptr) dispatcher->notifyEvent(e);
}

uint8_t mouseDevice::buttonState(MouseButton::Code btn) const {
  return (btn >= 0 && btn < MouseButton::NumMouseButtons) ? buttons_[btn] : 0;
}

void mouseDevice::onButtonDown(MouseButton::Code btn, float x, float y) {
  // The position is set first because the other overload copies it as the start of a possible pan.
  // No move event is sent for it.
  position.x = x;
  position.y = y;
  onButtonDown(btn);
}

void mouseDevice::onButtonDown(MouseButton::Code btn) {
  if (btn < 0 || btn >= MouseButton::NumMouseButtons) return;
  if (btn == MouseButton::Left) {
    // A second left press without a release closes the running pan for subscribers before a new
    // one can begin.
    if (panning) {
      const InputEvent cancel = newEvent(InputEvent::PanCancel);
      send(cancel);
      tracker_.addMovement(cancel);
      panning = false;
    }
    panStartPosition = position;
  }
  buttons_[btn] |= Down | Pressed;
  InputEvent e = newEvent(InputEvent::MouseButtonDown);
  e.Button = btn;
  send(e);
  if (dispatcher != nullptr) dispatcher->notifyPointerLock(e);
}

void mouseDevice::onButtonUp(MouseButton::Code btn, float x, float y) {
  position.x = x;
  position.y = y;
  onButtonUp(btn);
}

void mouseDevice::onButtonUp(MouseButton::Code btn) {
  if (btn < 0 || btn >= MouseButton::NumMouseButtons) return;
  // Down is kept, so a quick click is still visible until reset().
  buttons_[btn] = uint8_t((buttons_[btn] & ~(Up | Pressed)) | Up);
  InputEvent e = newEvent(InputEvent::MouseButtonUp);
  e.Button = btn;
  send(e);
  if (dispatcher != nullptr) dispatcher->notifyPointerLock(e);
  if (btn != MouseButton::Left || !panning) return;

  panning = false;
  InputEvent pan = newEvent(InputEvent::PanEnd);
  pan.TouchPosition[0] = position;
  pan.TouchStartPosition[0] = panStartPosition;
  send(pan);
  // The release must be recorded before the velocity is read. If it comes 40 ms or more after the
  // last move, the tracker starts over, getVelocity fails and no fling follows.
  tracker_.addMovement(pan);
  float vx = 0.0f, vy = 0.0f;
  if (tracker_.getVelocity(0, &vx, &vy)) {
    // The fling reuses the pan's event, so it carries the same time and touch positions, and
    // arrives after PanEnd.
    pan.Type = InputEvent::Fling;
    pan.FlingEndPosition[0] = position;
    pan.FlingStartPosition[0] = panStartPosition;
    pan.Velocity.x = vx;
    pan.Velocity.y = vy;
    Log::Info("fling event, down position: %.2f,%.2f, up position: %.2f,%.2f, vx: %.2f, vy: %.2f\n",
              panStartPosition.x, panStartPosition.y, position.x, position.y, vx, vy);
    send(pan);
  }
}

void mouseDevice::onDoubleClick(MouseButton::Code btn) {
  InputEvent e = newEvent(InputEvent::MouseDoubleClick);
  e.Button = btn;
  send(e);
  if (dispatcher != nullptr) dispatcher->notifyPointerLock(e);
}

void mouseDevice::onPosMov(float x, float y) {
  // Must be computed before position is overwritten. It holds the last step, not a sum since
  // reset().
  movement.x = x - position.x;
  movement.y = y - position.y;
  position.x = x;
  position.y = y;
  InputEvent e = newEvent(InputEvent::MouseMove);
  e.Movement = movement;
  e.Position = position;
  send(e);
  detectPanning();
}

void mouseDevice::detectPanning() {
  if (panning) {
    InputEvent e = newEvent(InputEvent::PanMove);
    e.TouchPosition[0] = position;
    e.TouchMovement[0] = movement;
    e.TouchStartPosition[0] = panStartPosition;
    send(e);
    tracker_.addMovement(e);
  } else if (buttons_[MouseButton::Left] & Pressed) {
    panning = true;
    InputEvent e = newEvent(InputEvent::PanBegin);
    e.TouchPosition[0] = position;
    e.TouchStartPosition[0] = panStartPosition;
    send(e);
    tracker_.addMovement(e);
  }
}

void mouseDevice::onScroll(float x, float y) {
  scroll.x = x;
  scroll.y = y;
  InputEvent e = newEvent(InputEvent::MouseScroll);
  e.Scroll = scroll;
  send(e);
}

// The pressed bits, position and pan state survive, so a drag continues across resets.
void mouseDevice::reset() {
  for (uint8_t& b : buttons_) b = uint8_t(b & ~(Down | Up));
  movement = Vec2f();
  scroll = Vec2f();
}

}  // namespace _priv
}  // namespace Oryol
