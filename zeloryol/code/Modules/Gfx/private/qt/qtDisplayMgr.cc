/*
 * Gives the renderer a GL context with its function table loaded and a default framebuffer, either
 * from a widget's bridge or from a pooled offscreen surface. SetupDisplay picks the mode, and the
 * offscreen flag then steers presenting, binding and discarding. In both modes the context must be
 * current before glLoad, because addresses are resolved through it, and glCaps is set up only once
 * the load has succeeded. In window mode a run-loop callback keeps the size attributes fresh, and
 * ProcessSystemEvents acts on a change. A refused set-up undoes its own steps and discards the
 * base display.
 */
#include "Gfx/private/qt/qtDisplayMgr.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Core/private/qt/glQtBridge.h"
#include "Gfx/private/gl/glCaps.h"
#include "Gfx/private/gl/glRenderer.h"

namespace Oryol {
namespace _priv {

namespace {
// The address comes from whichever context is current on this thread; with none, the lookup yields
// null.
glAnyFunction resolveFromCurrentContext(const char* name) {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  return ctx != nullptr ? reinterpret_cast<glAnyFunction>(ctx->getProcAddress(name)) : nullptr;
}

const char* profileName(QSurfaceFormat::OpenGLContextProfile p) {
  switch (p) {
    case QSurfaceFormat::CoreProfile: return "CoreProfile";
    case QSurfaceFormat::CompatibilityProfile: return "CompatibilityProfile";
    default: return "NoProfile";
  }
}

const char* glString(QOpenGLFunctions_3_3_Core* f, GLenum name) {
  // glGetString returns null on an error, and a null pointer must not reach a %s in the log.
  const GLubyte* s = f->glGetString(name);
  return s != nullptr ? reinterpret_cast<const char*>(s) : "";
}
}  // namespace

qtDisplayMgr::~qtDisplayMgr() {
  // The check skips a display that was already discarded or never came up, for which
  // DiscardDisplay would assert.
  if (IsDisplayValid()) DiscardDisplay();
}

void qtDisplayMgr::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  o_assert_text(!this->IsDisplayValid(), "!this->IsDisplayValid()");
  o_assert_text(this->bridge_ == nullptr, "this->bridge_ == nullptr");
  // The base goes first because the failure paths of both modes undo it with
  // displayMgrBase::DiscardDisplay.
  displayMgrBase::SetupDisplay(setup, ptrs);
  if (setup.IsOffscreen) {
    setupOffscreen(setup);
    return;
  }
  setupWindow(setup);
}

void qtDisplayMgr::setupWindow(const GfxSetup& setup) {
  Oryol::PlatformData* platformData = appContext != nullptr ? appContext->PlatformData() : nullptr;
  o_assert_text(platformData != nullptr, "platformData != nullptr");
  bridge_ = platformData->bridge;
  o_assert_text(bridge_ != nullptr, "bridge_ != nullptr");
  // The widget must have been shown and have reported its context first.
  o_assert_text(bridge_->isGLInited(), "bridge_->isGLInited()");
  glQtBridge::DisplayParam param;
  param.depthBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Depth);
  param.stencilBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Stencil);
  // One sample per pixel means no multisampling, so counts 0 and 1 both become 0, while 4 stays 4.
  param.samples = setup.SampleCount < 2 ? 0 : setup.SampleCount;
  if (!bridge_->createDisplay(param)) {
    // A null bridge keeps ProcessSystemEvents away from it and lets a later SetupDisplay pass its
    // assertion.
    bridge_ = nullptr;
    displayMgrBase::DiscardDisplay();
    return;
  }
  // Has to precede glLoad, whose resolver asks for the current context.
  bridge_->makeCurrent();
  bridge_->bindDefaultFrameBuffer(GL_FRAMEBUFFER);
  // A table with a missing function would fail at its first call; refuse the display as the
  // offscreen set-up does.
  if (!glLoad(&resolveFromCurrentContext)) {
    Log::Warn("opengl context init failed!\n");
    bridge_->destroyDisplay();
    bridge_ = nullptr;
    displayMgrBase::DiscardDisplay();
    return;
  }
  // The callback captures this, so DiscardDisplay must remove it by the stored id. It is added
  // after the last step that can fail, which spares the failure paths above a removal.
  runLoopId = appContext->core()->PreRunLoop()->Add([this] { pollFramebufferSize(); });
  // Fills in the size at once, for the log line and for use before the first run-loop pass.
  pollFramebufferSize();
  Log::Info("framebuffer size: %dx%d, devicePixelRatio: %.2f\n", displayAttrs.FramebufferWidth,
            displayAttrs.FramebufferHeight, displayAttrs.DevicePixelRatio);
  glCaps::Setup(glCaps::GL_CORE_3_3);
}

// The window attributes copy the framebuffer's pixel size without dividing by the ratio: 1600
// pixels at ratio 2 give a WindowWidth of 1600, not 800.
void qtDisplayMgr::pollFramebufferSize() {
  int width = 0;
  int height = 0;
  double ratio = 1.0;
  bridge_->getFrameBufferSize(&width, &height, &ratio);
  displayAttrs.FramebufferWidth = width;
  displayAttrs.FramebufferHeight = height;
  displayAttrs.DevicePixelRatio = ratio;
  displayAttrs.WindowPosX = 0;
  displayAttrs.WindowPosY = 0;
  displayAttrs.WindowWidth = width;
  displayAttrs.WindowHeight = height;
}

// Surface and context stay in locals until every step has worked, and only then move to the
// members. The shared tail can therefore release them while the members are still null.
bool qtDisplayMgr::setupOffscreen(const GfxSetup& setup) {
  QOffscreenSurface* surface = OffscreenSurfacePoolAcquire(setup.SampleCount >= 2);
  if (surface == nullptr) {
    if (setup.TolerateNoSurface) {
      Log::Warn("Offscreen surface resource insufficient!\n");
      // With TolerateNoSurface an empty pool is an accepted outcome and the display is simply
      // given up. Otherwise o_error must not return, since the surface is used right below.
      displayMgrBase::DiscardDisplay();
      return false;
    }
    o_error("Offscreen surface resource insufficient!\n");
  }
  auto* context = new QOpenGLContext();
  if (setup.SharedContext != nullptr) {
    Log::Info("offscreen context create with shared context: %p\n", setup.SharedContext);
    // Qt applies the share context and the format at create(), so both must be set before it.
    context->setShareContext(static_cast<QOpenGLContext*>(setup.SharedContext));
  }
  context->setFormat(surface->format());
  bool created = context->create();
  if (!created) {
    Log::Info("offscreen context create failed, recreate with default format: %p\n",
              static_cast<void*>(context));
    delete context;
    context = new QOpenGLContext();
    created = context->create();
  }
  Log::Info("is offscreen context valid: %s, surface valid: %s\n",
            context->isValid() ? "yes" : "no", surface->isValid() ? "yes" : "no");
  QOpenGLFunctions_3_3_Core* funcs = nullptr;
  if (created) {
    if (!context->makeCurrent(surface)) {
      Log::Warn("context make current failed\n");
    } else {
      // The context owns this functions object, so it is never deleted here; glFunctions is just
      // cleared when the context goes.
      funcs = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
      if (funcs == nullptr) {
        Log::Warn("context not support opengl 3.3\n");
      } else if (funcs->initializeOpenGLFunctions() && glLoad(&resolveFromCurrentContext)) {
        glFunctions = funcs;
        offscreenSurface = surface;
        offscreenContext = context;
        glCaps::Setup(glCaps::GL_CORE_3_3);
        offscreen = true;
        return true;
      }
    }
  }
  // A non-null funcs means the context is current but initialising the functions or glLoad failed,
  // so the driver's strings can still be logged.
  if (funcs != nullptr) {
    Log::Info("opengl vendor: %s, version: %s, profile: %s, renderer: %s\n",
              glString(funcs, GL_VENDOR), glString(funcs, GL_VERSION),
              profileName(context->format().profile()), glString(funcs, GL_RENDERER));
  }
  Log::Warn("opengl context init failed!\n");
  // The context is released and deleted first, so the surface returns to the pool with nothing
  // using it.
  if (QOpenGLContext::currentContext() == context) context->doneCurrent();
  delete context;
  OffscreenSurfacePoolRelease(surface);
  displayMgrBase::DiscardDisplay();
  return false;
}

void qtDisplayMgr::ProcessSystemEvents() {
  // The poll merely records the size; the rebuild waits until here, where the renderer's cache is
  // reset along with it. Offscreen there is no bridge, so this is skipped.
  if (bridge_ != nullptr && (displayAttrs.FramebufferWidth != lastFramebufferWidth ||
                             displayAttrs.FramebufferHeight != lastFramebufferHeight)) {
    Log::Info("size changed, %dx%d => %dx%d\n", lastFramebufferWidth, lastFramebufferHeight,
              displayAttrs.FramebufferWidth, displayAttrs.FramebufferHeight);
    bridge_->recreateFrameBuffer(displayAttrs.FramebufferWidth, displayAttrs.FramebufferHeight);
    // The rebuild bound GL objects behind the renderer's back.
    pointers.renderer->resetStateCache();
  }
  displayMgrBase::ProcessSystemEvents();
}

void qtDisplayMgr::Present() {
  if (offscreen) {
    // Offscreen has no frame to hand over; the flush submits the queued commands without waiting
    // for them to finish.
    glFunctions->glFlush();
    return;
  }
  o_assert_text(this->IsDisplayValid(), "this->IsDisplayValid()");
  bridge_->commitFrame();
  displayMgrBase::Present();
}

void qtDisplayMgr::glBindDefaultFramebuffer(GLenum target) {
  if (offscreen) {
    // Name 0 is right for the pooled surface alone; in window mode the default framebuffer is the
    // bridge's back frame buffer.
    glFunctions->glBindFramebuffer(target, 0);
    return;
  }
  o_assert_text(this->IsDisplayValid(), "this->IsDisplayValid()");
  bridge_->bindDefaultFrameBuffer(target);
}

void qtDisplayMgr::DiscardDisplay() {
  if (offscreen) {
    OffscreenSurfacePoolRelease(offscreenSurface);
    offscreenSurface = nullptr;
    if (QOpenGLContext::currentContext() == offscreenContext) offscreenContext->doneCurrent();
    delete offscreenContext;
    offscreenContext = nullptr;
    glFunctions = nullptr;
    offscreen = false;
  } else {
    // Discarding twice ends at this assertion in either mode, because the first offscreen discard
    // clears the flag.
    o_assert_text(this->IsDisplayValid(), "this->IsDisplayValid()");
    o_assert_text(nullptr != this->bridge_, "nullptr != this->bridge_");
    // The callback dereferences bridge_, so it must be gone before the bridge is destroyed and
    // cleared.
    appContext->core()->PreRunLoop()->Remove(runLoopId);
    runLoopId = 0;
    bridge_->destroyDisplay();
    bridge_ = nullptr;
  }
  glCaps::Discard();
  displayMgrBase::DiscardDisplay();
}

}  // namespace _priv
}  // namespace Oryol
