// The keyboard and mouse devices: they keep per-frame key and button state and turn device
// activity into input events. The mouse also recognises left-button drags as pans and asks its
// velocity tracker whether a pan ends in a fling. Render thread only.
#pragma once

#include <bitset>
#include <cstdint>

#include "Input/InputTypes.h"
#include "Input/private/VelocityTracker.h"
#include "Input/private/inputDispatcher.h"

namespace Oryol {
namespace _priv {

class keyboardDevice {
 public:
  void onKeyDown(Key::Code key);
  void onKeyUp(Key::Code key);
  // Everything but the held keys.
  void reset();

  bool keyPressed(Key::Code key) const { return valid(key) && pressed_[key]; }
  bool keyDown(Key::Code key) const { return valid(key) && down_[key]; }
  bool keyUp(Key::Code key) const { return valid(key) && up_[key]; }

  bool attached = false;
  inputDispatcher* dispatcher = nullptr;

 private:
  static bool valid(Key::Code key) { return key >= 0 && key < Key::NumKeys; }
  std::bitset<Key::NumKeys> down_;
  std::bitset<Key::NumKeys> up_;
  std::bitset<Key::NumKeys> pressed_;
};

class mouseDevice {
 public:
  enum StateBits : uint8_t { Down = 1, Up = 2, Pressed = 4 };
  mouseDevice();

  void onButtonDown(MouseButton::Code btn);
  void onButtonDown(MouseButton::Code btn, float x, float y);
  void onButtonUp(MouseButton::Code btn);
  void onButtonUp(MouseButton::Code btn, float x, float y);
  void onDoubleClick(MouseButton::Code btn);
  void onPosMov(float x, float y);
  void onScroll(float x, float y);
  void detectPanning();
  // Clears the down and up bits, movement and scroll.
  void reset();

  uint8_t buttonState(MouseButton::Code btn) const;

  bool attached = false;
  Vec2f position;
  Vec2f movement;
  Vec2f scroll;
  Vec2f panStartPosition;
  bool panning = false;
  inputDispatcher* dispatcher = nullptr;

 private:
  InputEvent newEvent(int32_t type) const;
  void send(const InputEvent& e) const;

  uint8_t buttons_[MouseButton::NumMouseButtons] = {0, 0, 0};
  VelocityTracker tracker_;
};

}  // namespace _priv
}  // namespace Oryol
