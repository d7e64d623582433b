// The display of one graphics state on Qt. Window mode: the widget's GL bridge, whose back
// frame buffer is the default framebuffer and which takes each presented frame. Offscreen: a
// surface from the process pool with a context of its own.
#pragma once

#include "Core/RunLoop.h"
#include "Gfx/private/displayMgrBase.h"
#include "Gfx/private/gl/glTable.h"

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;

namespace Oryol {
namespace _priv {

class glQtBridge;

class qtDisplayMgr : public displayMgrBase {
 public:
  ~qtDisplayMgr();
  void SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  void ProcessSystemEvents();
  void Present();
  void glBindDefaultFramebuffer(GLenum target);

  QOpenGLContext* OffscreenContext() const { return offscreenContext; }
  QOffscreenSurface* OffscreenSurface() const { return offscreenSurface; }

 private:
  bool setupOffscreen(const GfxSetup& setup);
  void setupWindow(const GfxSetup& setup);
  // The widget's framebuffer size into the display attributes.
  void pollFramebufferSize();

  glQtBridge* bridge_ = nullptr;
  RunLoop::Id runLoopId = 0;
  bool offscreen = false;
  QOpenGLContext* offscreenContext = nullptr;
  QOffscreenSurface* offscreenSurface = nullptr;
  QOpenGLFunctions_3_3_Core* glFunctions = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
