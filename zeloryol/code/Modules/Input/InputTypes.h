// The engine's input records: key and mouse button codes, one input event, and the options
// handed to Input::Setup.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Core/Clock.h"
#include "Core/String/StringAtom.h"

namespace Oryol {

struct Key {
  // 0 is no known key; 1 to 120 the engine's key list.
  typedef int32_t Code;
  static constexpr Code InvalidKey = 0;
  static constexpr int NumKeys = 121;
};

struct MouseButton {
  enum Code : int32_t { Left = 0, Middle = 1, Right = 2, NumMouseButtons = 3, InvalidMouseButton = 4 };
};

struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

struct InputEvent {
  enum Code : int32_t {
    KeyDown = 0,
    KeyUp = 1,
    MouseMove = 4,
    MouseButtonDown = 5,
    MouseButtonUp = 6,
    MouseScroll = 7,
    MouseDoubleClick = 8,
    PanBegin = 12,
    PanMove = 13,
    PanEnd = 14,
    PanCancel = 15,
    Fling = 20,
    // The largest code; consumers treat larger ones as unknown.
    LastType = 22,
  };
  int32_t Type = 0;
  int32_t KeyCode = 0;
  uint32_t WChar = 0;
  Vec2f Movement;
  Vec2f Position;
  Vec2f Scroll;
  int32_t Button = MouseButton::InvalidMouseButton;
  Vec2f TouchPosition[2];
  Vec2f TouchStartPosition[2];
  Vec2f TouchMovement[2];
  Vec2f FlingEndPosition[2];
  Vec2f FlingStartPosition[2];
  Vec2f Velocity;
  TimePoint Time;
  float Scale = 1.0f;
  int32_t Reserved0 = 0;
  int32_t Reserved1 = 0;
};

// Not read on this platform; kept so that set-ups carry their mappings through.
struct GamepadMapping {
  std::vector<std::pair<int, int>> Buttons;
  std::vector<std::pair<int, int>> Axes;
};

struct InputSetup {
  std::vector<std::pair<StringAtom, GamepadMapping>> GamepadMappings;
  bool AccelerometerEnabled = true;
  bool GyrometerEnabled = true;
  bool TouchEnabled = true;
  bool GesturesEnabled = true;
  bool GamepadsEnabled = true;
  bool PointerLockEnabled = true;
};

}  // namespace Oryol
