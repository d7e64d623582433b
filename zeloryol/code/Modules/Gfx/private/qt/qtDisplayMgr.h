// The display of one graphics state on Qt: an offscreen surface from the process pool with a
// context of its own. (Window mode shows frames through the widget's GL bridge.)
#pragma once

#include "Gfx/private/displayMgrBase.h"
#include "Gfx/private/gl/glTable.h"

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;

namespace Oryol {
namespace _priv {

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

  bool offscreen = false;
  QOpenGLContext* offscreenContext = nullptr;
  QOffscreenSurface* offscreenSurface = nullptr;
  QOpenGLFunctions_3_3_Core* glFunctions = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
