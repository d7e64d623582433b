// The input manager of the Qt platform. The GUI thread reduces each mouse, wheel and key event
// of the widget to a few numbers and posts a closure to the render thread, which feeds the
// keyboard and mouse devices. Also resets the devices after every frame.
#pragma once

#include <atomic>
#include <memory>

#include "Core/RunLoop.h"
#include "Core/private/qt/glQtBridge.h"
#include "Input/private/inputMgrBase.h"

namespace Oryol {
namespace _priv {

class qtInputMgr : public inputMgrBase, public glQtBridge::InputEventListener {
 public:
  qtInputMgr() = default;
  ~qtInputMgr() override;

  // Render thread.
  void setup(const InputSetup& setup) override;
  // Render thread. Once it returns no GUI-thread call is inside this manager and closures
  // still queued do nothing.
  void discard() override;

  static void setupKeyTable();
  // 0 for a Qt key without a row.
  static Key::Code mapKey(int qtKey);
  // Whole logical pixels times the ratio, halves rounded away from zero.
  static void scalePosition(int x, int y, double ratio, float* outX, float* outY);

  // GUI thread.
  void onMouseEvent(glQtBridge::MouseEventType type, QMouseEvent* event) override;
  void onKeyEvent(glQtBridge::KeyEventType type, QKeyEvent* event) override;

 private:
  glQtBridge* bridge() const;
  void post(std::function<void(qtInputMgr*)> fn);
  // Logical pixels to frame-buffer pixels at the display's current ratio.
  void devicePosition(int x, int y, float* outX, float* outY) const;

  RunLoop::Id resetCallback_ = 0;
  // Revoked by discard; every posted closure checks it before touching the manager.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(false);
};

class inputMgr : public qtInputMgr {};

}  // namespace _priv
}  // namespace Oryol
