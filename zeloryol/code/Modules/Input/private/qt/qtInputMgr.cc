/*
 * Carries widget input from the GUI thread to the input devices on the render thread. Setup fills
 * a process-wide key table, registers the manager as the bridge's listener and adds the device
 * reset to the core's post-run loop. The event handlers copy plain numbers out of a Qt event and
 * post a closure, which applies the pixel ratio or the key table where needed and calls the mouse
 * or keyboard device. A shared flag, set by setup and cleared by discard and the destructor, turns
 * closures that are still queued into no-ops.
 */
#include "Input/private/qt/qtInputMgr.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <mutex>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"

namespace Oryol {
namespace _priv {

namespace {

// One table serves all managers in the process, so both the fill and the lookup take this lock.
std::mutex keyTableMutex;
std::map<int, Key::Code> keyTable;

// Returns false and leaves *out untouched for any other button, so the caller presets it.
bool mapButton(Qt::MouseButton b, MouseButton::Code* out) {
  switch (b) {
    case Qt::LeftButton:
      *out = MouseButton::Left;
      return true;
    case Qt::MiddleButton:
      *out = MouseButton::Middle;
      return true;
    case Qt::RightButton:
      *out = MouseButton::Right;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Queued closures own a share of the flag, so they can still read it after the manager is gone.
qtInputMgr::~qtInputMgr() { alive_->store(false); }

// A later write to the same key wins, so the order of the rows is part of the mapping. Running
// this again for another manager ends with the same table.
void qtInputMgr::setupKeyTable() {
  std::lock_guard<std::mutex> lock(keyTableMutex);
  std::map<int, Key::Code>& t = keyTable;
  t[Qt::Key_Space] = 1;
  t[Qt::Key_Apostrophe] = 2;
  t[Qt::Key_Comma] = 3;
  t[Qt::Key_Minus] = 4;
  t[Qt::Key_Period] = 5;
  t[Qt::Key_Slash] = 6;
  for (int i = 0; i < 10; i++) t[Qt::Key_0 + i] = 7 + i;
  t[Qt::Key_Semicolon] = 17;
  t[Qt::Key_Equal] = 18;
  // Qt numbers the letters consecutively: A gets 19 and Z gets 44.
  for (int i = 0; i < 26; i++) t[Qt::Key_A + i] = 19 + i;
  t[Qt::Key_BracketLeft] = 45;
  t[Qt::Key_Backslash] = 46;
  t[Qt::Key_BracketRight] = 47;
  t[Qt::Key_QuoteLeft] = 48;
  t[Qt::Key_Escape] = 51;
  t[Qt::Key_Enter] = 52;
  t[Qt::Key_Return] = 52;
  t[Qt::Key_Tab] = 53;
  t[Qt::Key_Backspace] = 54;
  t[Qt::Key_Insert] = 55;
  t[Qt::Key_Delete] = 56;
  t[Qt::Key_Right] = 57;
  t[Qt::Key_Left] = 58;
  t[Qt::Key_Down] = 59;
  t[Qt::Key_Up] = 60;
  t[Qt::Key_PageUp] = 61;
  t[Qt::Key_PageDown] = 62;
  t[Qt::Key_Home] = 63;
  t[Qt::Key_End] = 64;
  t[Qt::Key_CapsLock] = 65;
  t[Qt::Key_ScrollLock] = 66;
  t[Qt::Key_NumLock] = 67;
  t[Qt::Key_Print] = 68;
  t[Qt::Key_Pause] = 69;
  // F1 gets 70, F13 gets 82 and F25 gets 94, just below the second digit row at 95.
  for (int i = 0; i < 25; i++) t[Qt::Key_F1 + i] = 70 + i;
  // Qt gives the keypad the main row's codes: these second rows replace the first ones.
  for (int i = 0; i < 10; i++) t[Qt::Key_0 + i] = 95 + i;
  t[Qt::Key_Period] = 105;
  t[Qt::Key_division] = 106;
  t[Qt::Key_Asterisk] = 107;
  t[Qt::Key_Multi_key] = 107;
  t[Qt::Key_Minus] = 108;
  t[Qt::Key_Plus] = 109;
  // Replaces 52 for Enter only; Return keeps it.
  t[Qt::Key_Enter] = 110;
  t[Qt::Key_Equal] = 111;
  t[Qt::Key_Shift] = 112;
  t[Qt::Key_Control] = 113;
  t[Qt::Key_Alt] = 114;
  t[Qt::Key_Super_L] = 115;
  // Qt reports one key value for the left and right modifier, so lookups give 116 to 118 for
  // either side.
  t[Qt::Key_Shift] = 116;
  t[Qt::Key_Control] = 117;
  t[Qt::Key_Alt] = 118;
  t[Qt::Key_Super_R] = 119;
  t[Qt::Key_Menu] = 120;
}

Key::Code qtInputMgr::mapKey(int qtKey) {
  std::lock_guard<std::mutex> lock(keyTableMutex);
  // find, unlike operator[], does not add a row for an unknown key.
  auto it = keyTable.find(qtKey);
  return it == keyTable.end() ? Key::InvalidKey : it->second;
}

glQtBridge* qtInputMgr::bridge() const {
  if (appContext == nullptr || appContext->PlatformData() == nullptr) return nullptr;
  return appContext->PlatformData()->bridge;
}

void qtInputMgr::setup(const InputSetup& setup) {
  inputMgrBase::setup(setup);
  setupKeyTable();
  keyboard.attached = true;
  mouse.attached = true;
  // Must precede the listener registration: post drops events while the flag is false.
  alive_->store(true);
  if (glQtBridge* b = bridge()) b->setInputEventListener(this);
  resetCallback_ = core()->PostRunLoop()->Add([this] { reset(); });
}

void qtInputMgr::discard() {
  // 0 means no callback is registered, so a repeated discard skips the removal.
  if (resetCallback_ != 0) {
    core()->PostRunLoop()->Remove(resetCallback_);
    resetCallback_ = 0;
  }
  // Waits for a GUI-thread call in progress; none can start afterwards.
  if (glQtBridge* b = bridge()) b->setInputEventListener(nullptr);
  alive_->store(false);
  inputMgrBase::discard();
}

void qtInputMgr::post(std::function<void(qtInputMgr*)> fn) {
  if (appContext == nullptr || appContext->core() == nullptr) return;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  if (!alive->load()) return;
  // The check and the call run as one step on the render thread, where discard runs too, so the
  // flag cannot be revoked between them.
  appContext->core()->Post([this, alive, fn] {
    if (alive->load()) fn(this);
  });
}

// The mouse closures call this on the render thread, so the display attributes are read there.
// Without a valid Gfx the ratio stays 1.
void qtInputMgr::devicePosition(int x, int y, float* outX, float* outY) const {
  double ratio = 1.0;
  Oryol::Gfx* g = appContext != nullptr ? appContext->gfx() : nullptr;
  if (g != nullptr && g->IsValid()) ratio = g->DisplayAttrs().DevicePixelRatio;
  scalePosition(x, y, ratio, outX, outY);
}

// For example, 3 at ratio 1.5 is 4.5 and becomes 5; -3 becomes -5.
void qtInputMgr::scalePosition(int x, int y, double ratio, float* outX, float* outY) {
  *outX = float(std::round(x * ratio));
  *outY = float(std::round(y * ratio));
}

void qtInputMgr::onMouseEvent(glQtBridge::MouseEventType type, QMouseEvent* event) {
  if (event == nullptr) return;
  if (type == glQtBridge::MouseEventType::Wheel) {
    // The widget hands the wheel event through the mouse-event pointer.
    const QWheelEvent* wheel = reinterpret_cast<const QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    if (delta.x() == 0 && delta.y() == 0) return;
    // Qt reports 120 units per standard wheel notch, so 240 becomes 2 and -60 becomes -0.5.
    const float sx = float(delta.x() / 120.0);
    const float sy = float(delta.y() / 120.0);
    post([sx, sy](qtInputMgr* m) { m->mouse.onScroll(sx, sy); });
    return;
  }
  MouseButton::Code btn = MouseButton::InvalidMouseButton;
  const bool hasButton = mapButton(event->button(), &btn);
  // A move carries no button of its own, so only the other types are dropped for an unmapped one.
  if (!hasButton && type != glQtBridge::MouseEventType::Move) return;
  const QPoint p = event->pos();
  // Copied by value because the event may be gone when the closure runs.
  const int x = p.x();
  const int y = p.y();
  switch (type) {
    case glQtBridge::MouseEventType::Press:
      post([btn, x, y](qtInputMgr* m) {
        float dx, dy;
        m->devicePosition(x, y, &dx, &dy);
        m->mouse.onButtonDown(btn, dx, dy);
      });
      break;
    case glQtBridge::MouseEventType::Release:
      post([btn, x, y](qtInputMgr* m) {
        float dx, dy;
        m->devicePosition(x, y, &dx, &dy);
        m->mouse.onButtonUp(btn, dx, dy);
      });
      break;
    case glQtBridge::MouseEventType::DoubleClick:
      post([btn](qtInputMgr* m) { m->mouse.onDoubleClick(btn); });
      break;
    case glQtBridge::MouseEventType::Move:
      post([x, y](qtInputMgr* m) {
        float dx, dy;
        m->devicePosition(x, y, &dx, &dy);
        m->mouse.onPosMov(dx, dy);
      });
      break;
    default:
      break;
  }
}

void qtInputMgr::onKeyEvent(glQtBridge::KeyEventType type, QKeyEvent* event) {
  if (event == nullptr) return;
  const int qtKey = event->key();
  post([qtKey, type](qtInputMgr* m) {
    // A key without a row still reaches the keyboard device, as code 0.
    const Key::Code key = mapKey(qtKey);
    if (type == glQtBridge::KeyEventType::Release) {
      m->keyboard.onKeyUp(key);
    } else if (type == glQtBridge::KeyEventType::Press) {
      m->keyboard.onKeyDown(key);
    }
  });
}

}  // namespace _priv
}  // namespace Oryol
