/*
 * Carries frames from the render thread to the GUI thread through two frame buffer slots.
 * notifyGLInited, which needs an application set beforehand, makes a context sharing objects with
 * the first view's; createDisplay makes that context current and fills both slots. Drawing goes to
 * the back slot until commitFrame turns it into the front one and tells the listeners. The widget
 * holds frameMutex_ from a successful lockFrontFrameBuffer to unlockFrontFrameBuffer, so a flip or
 * a rebuild of the slots waits meanwhile. Update listeners and the input listener have mutexes of
 * their own, so input does not wait for frame work.
 */
#include "Core/private/qt/glQtBridge.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Oryol {
namespace _priv {

void glQtBridge::discard() {
  Log::Info("glQtBridge discard\n");
  app_ = nullptr;
  delete context_;
  context_ = nullptr;
  if (surface_ != nullptr) {
    surface_->destroy();
    delete surface_;
    surface_ = nullptr;
  }
}

void glQtBridge::notifyGLInited(QOpenGLContext* viewContext, int width, int height,
                                double ratio) {
  o_assert_text(app_ != nullptr, "app_ != nullptr");
  std::lock_guard<std::mutex> lock(frameMutex_);
  // The size is stored on every call, so a later view's size replaces the first one's.
  width_ = width;
  height_ = height;
  devicePixelRatio_ = ratio;
  // Only the first view leads to a new context; later views go on to the sharing check below.
  if (viewContext_ == nullptr) {
    viewContext_ = viewContext;
    surface_ = new QOffscreenSurface(nullptr);
    surface_->create();
    Log::Info("create shared context...\n");
    context_ = new QOpenGLContext();
    // The share context has to be set before create(), which is when Qt reads it.
    context_->setShareContext(viewContext);
    if (context_->create()) {
      Log::Info("create shared context OK\n");
    } else {
      Log::Info("create shared context FAIL\n");
    }
    return;
  }
  // One application is shown only in views that share objects with the first one.
  if (viewContext == nullptr || !viewContext->shareGroup()->shares().contains(viewContext_)) {
    o_error("can't set renderer app to a view which its parent is not the same window!");
  }
  Log::Info("reuse opengl context as it share in the same context group\n");
}

void glQtBridge::notifySizeChanged(int width, int height, double ratio) {
  std::lock_guard<std::mutex> lock(frameMutex_);
  width_ = width;
  height_ = height;
  devicePixelRatio_ = ratio;
}

bool glQtBridge::isGLInited() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return viewContext_ != nullptr;
}

void glQtBridge::getFrameBufferSize(int* width, int* height, double* ratio) {
  // One lock covers all three values, so a resize cannot mix an old width with a new height. Null
  // pointers are skipped.
  std::lock_guard<std::mutex> lock(frameMutex_);
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
  if (ratio != nullptr) *ratio = devicePixelRatio_;
}

bool glQtBridge::createDisplay(const DisplayParam& param) {
  Log::Info("createDisplay\n");
  std::lock_guard<std::mutex> lock(frameMutex_);
  o_assert_text(context_ != nullptr, "context_ != nullptr");
  // A context whose create() failed in notifyGLInited is caught here, before anything is drawn.
  if (!context_->isValid()) {
    Log::Info("createDisplay context_ is invaild");
    return false;
  }
  displayParam_ = param;
  if (!context_->makeCurrent(surface_)) {
    Log::Info("createDisplay makeCurrent failed");
    return false;
  }
  QOpenGLFunctions_3_3_Core* gl = context_->versionFunctions<QOpenGLFunctions_3_3_Core>();
  if (gl == nullptr || !gl->initializeOpenGLFunctions()) {
    Log::Info("createDisplay init opengl functions failed");
    return false;
  }
  // Set only after every check has passed, because the slot functions below use gl_ without
  // testing it.
  gl_ = gl;
  createFrameBuffer(fbos_[0], width_, height_);
  createFrameBuffer(fbos_[1], width_, height_);
  return true;
}

// Fills one slot; the caller holds frameMutex_ and has the context current. A single-sampled slot
// draws straight into its texture. A multisampled one draws into a colour renderbuffer and has a
// second frame buffer around the texture, into which commitFrame resolves. hasFrame and locked are
// left as the caller set them.
void glQtBridge::createFrameBuffer(FBO& fbo, int width, int height) {
  QOpenGLFunctions_3_3_Core* gl = gl_;
  const DisplayParam& p = displayParam_;
  // A collapsed view reports an empty size; GL cannot complete an empty frame buffer.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Sample counts of 0 and 1 both give a single-sampled slot.
  const bool multisampled = p.samples >= 2;
  gl->glGenTextures(1, &fbo.texture);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, fbo.texture);
  // The default minifying filter expects mipmaps; with only level 0 present the texture would be
  // incomplete when sampled.
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
  fbo.depthRenderbuffer = 0;
  if (p.depthBits > 0) {
    gl->glGenRenderbuffers(1, &fbo.depthRenderbuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, fbo.depthRenderbuffer);
    // The requested bits choose a format and not an exact size: depth 16 with stencil 8 gives the
    // packed 24/8 format. With no depth bits there is no stencil either.
    const GLenum format = p.stencilBits > 0 ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
    // The depth storage needs the same sample count as the colour storage, or the frame buffer is
    // incomplete.
    if (multisampled) {
      gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, p.samples, format, width, height);
    } else {
      gl->glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    }
  }
  // Zero marks a single-sampled slot for commitFrame, deleteFrameBuffer and textureFramebuffer.
  fbo.colorRenderbuffer = 0;
  fbo.resolveFramebuffer = 0;
  if (multisampled) {
    gl->glGenRenderbuffers(1, &fbo.colorRenderbuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, fbo.colorRenderbuffer);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, p.samples, GL_RGBA8, width, height);
    gl->glGenFramebuffers(1, &fbo.resolveFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.resolveFramebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fbo.texture,
                               0);
    o_assert_text(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE,
                  "gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE");
    gl->glGenFramebuffers(1, &fbo.framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.framebuffer);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  fbo.colorRenderbuffer);
  } else {
    gl->glGenFramebuffers(1, &fbo.framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fbo.texture,
                               0);
  }
  if (p.depthBits > 0) {
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  fbo.depthRenderbuffer);
    if (p.stencilBits > 0) {
      // The packed format lets the same renderbuffer serve as the stencil attachment.
      gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                    fbo.depthRenderbuffer);
    }
  }
  Log::Info("before check framebuffer, check glGetError = %d", int(gl->glGetError()));
  const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Info("assert failed,check FramebufferStatus code is: %d", int(status));
    Log::Info("after check framebuffer, check glGetError = %d", int(gl->glGetError()));
  }
  o_assert_text(status == GL_FRAMEBUFFER_COMPLETE, "status == GL_FRAMEBUFFER_COMPLETE");
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Records the clamped size, so that later blits match the real storage: a 0 by 600 view is
  // stored as 1 by 600.
  fbo.width = width;
  fbo.height = height;
  fbo.valid = true;
}

void glQtBridge::deleteFrameBuffer(const FBO& fbo) {
  QOpenGLFunctions_3_3_Core* gl = gl_;
  gl->glDeleteFramebuffers(1, &fbo.framebuffer);
  // A colour renderbuffer exists only together with a resolve frame buffer, so one test covers
  // both.
  if (fbo.colorRenderbuffer != 0) {
    gl->glDeleteFramebuffers(1, &fbo.resolveFramebuffer);
    gl->glDeleteRenderbuffers(1, &fbo.colorRenderbuffer);
  }
  if (fbo.depthRenderbuffer != 0) gl->glDeleteRenderbuffers(1, &fbo.depthRenderbuffer);
  gl->glDeleteTextures(1, &fbo.texture);
}

void glQtBridge::destroyDisplay() {
  // The widget may be looking at the slots.
  std::lock_guard<std::mutex> lock(frameMutex_);
  for (FBO& fbo : fbos_) {
    if (!fbo.valid) continue;
    deleteFrameBuffer(fbo);
    // Clearing the slot also clears valid, so a second call deletes nothing.
    fbo = FBO();
  }
  gl_ = nullptr;
}

namespace {
// The frame buffer with the texture as its colour image.
GLuint textureFramebuffer(const glQtBridge::FBO& fbo) {
  // In a multisampled slot the drawing frame buffer holds the renderbuffer, and only the resolve
  // one holds the texture.
  return fbo.resolveFramebuffer != 0 ? fbo.resolveFramebuffer : fbo.framebuffer;
}
}  // namespace

// Rebuilds both slots at a new size while keeping the last image for the widget to paint. The old
// back slot goes first and the old front one before the new back is made, so at most two sets of
// buffers exist at a time. The mutex is held throughout, so the widget never sees a half-built
// slot.
void glQtBridge::recreateFrameBuffer(int width, int height) {
  std::lock_guard<std::mutex> lock(frameMutex_);
  QOpenGLFunctions_3_3_Core* gl = gl_;
  const int front = front_.load(std::memory_order_relaxed);
  // Copied by value, because the slot is overwritten below while the old GL names are still needed
  // for the blit and the deletion.
  const FBO oldFront = fbos_[front];
  const FBO oldBack = fbos_[1 - front];
  if (oldBack.valid) deleteFrameBuffer(oldBack);
  FBO& newFront = fbos_[front];
  newFront = FBO();
  newFront.hasFrame = oldFront.hasFrame;
  newFront.locked = oldFront.locked;
  createFrameBuffer(newFront, width, height);
  if (oldFront.hasFrame) {
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer(oldFront));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, textureFramebuffer(newFront));
    // Stretches the old image to the new size, hence the linear filter; from 800 by 600 to 400 by
    // 300 it is halved each way.
    gl->glBlitFramebuffer(0, 0, oldFront.width, oldFront.height, 0, 0, newFront.width,
                          newFront.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, newFront.framebuffer);
    // Waits for the copy to finish before the widget's context can sample the new texture.
    gl->glFinish();
    newFront.hasFrame = true;
  }
  if (oldFront.valid) deleteFrameBuffer(oldFront);
  FBO& newBack = fbos_[1 - front];
  newBack = FBO();
  createFrameBuffer(newBack, width, height);
}

void glQtBridge::makeCurrent() {
  o_assert_text(context_ != nullptr && surface_ != nullptr,
                "context_ != nullptr && surface_ != nullptr");
  context_->makeCurrent(surface_);
}

void glQtBridge::bindDefaultFrameBuffer(unsigned int target) {
  // The back slot changes with each commitFrame, so the binding has to be renewed for every frame.
  gl_->glBindFramebuffer(target, fbos_[1 - front_.load(std::memory_order_relaxed)].framebuffer);
}

// Publishes the frame just drawn. With front_ at 0 the frame is in slot 1; afterwards front_ is 1
// and the next frame is drawn into slot 0.
void glQtBridge::commitFrame() {
  QOpenGLFunctions_3_3_Core* gl = gl_;
  const int back = 1 - front_.load(std::memory_order_relaxed);
  FBO& fbo = fbos_[back];
  if (fbo.colorRenderbuffer != 0) {
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.framebuffer);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo.resolveFramebuffer);
    // Resolves the samples into the texture. Source and target have the same size, as GL requires
    // of a multisample blit.
    gl->glBlitFramebuffer(0, 0, fbo.width, fbo.height, 0, 0, fbo.width, fbo.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit left different read and draw bindings, so the drawing frame buffer is bound to both
    // again.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.framebuffer);
  }
  // No lock is needed yet, since the widget looks only at the front slot.
  fbo.hasFrame = true;
  // Hands the queued commands to GL before the slot becomes visible to another context.
  gl->glFlush();
  {
    // Released before the listeners run, so a listener can call methods that take frameMutex_.
    std::lock_guard<std::mutex> lock(frameMutex_);
    front_.store(back, std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Runs under listenerMutex_, which is not recursive: a listener that adds or removes one from
  // onUpdate would deadlock.
  for (UpdateListener* listener : updateListeners_) listener->onUpdate();
}

bool glQtBridge::lockFrontFrameBuffer(FBOAttribute& attr) {
  // Stays locked on success, so the same thread must unlock it, and commitFrame blocks at its flip
  // until then.
  frameMutex_.lock();
  FBO& fbo = fbos_[front_.load(std::memory_order_relaxed)];
  if (!fbo.hasFrame) {
    frameMutex_.unlock();
    return false;
  }
  // Frame buffer names are not shared between GL contexts, so another context can use only the
  // texture.
  attr.framebuffer = textureFramebuffer(fbo);
  attr.texture = fbo.texture;
  attr.width = uint32_t(fbo.width);
  attr.height = uint32_t(fbo.height);
  fbo.locked = true;
  frontLocked_.store(true);
  return true;
}

void glQtBridge::unlockFrontFrameBuffer() {
  if (!frontLocked_.load()) {
    Log::Warn("front framebuffer not locked, no need unlock!\n");
    return;
  }
  // front_ still names the slot that was locked, because changing it takes the mutex held here.
  fbos_[front_.load(std::memory_order_relaxed)].locked = false;
  // Cleared before the mutex is released, so it cannot wipe the mark of a later holder.
  frontLocked_.store(false);
  frameMutex_.unlock();
}

void glQtBridge::addUpdateListener(UpdateListener* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // A listener registered twice is still called once per frame, and one removal is enough.
  if (std::find(updateListeners_.begin(), updateListeners_.end(), listener) ==
      updateListeners_.end()) {
    updateListeners_.push_back(listener);
  }
}

void glQtBridge::removeUpdateListener(UpdateListener* listener) {
  // Waits for a notification in progress, so the listener is no longer being called once this
  // returns.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  auto it = std::find(updateListeners_.begin(), updateListeners_.end(), listener);
  if (it != updateListeners_.end()) updateListeners_.erase(it);
}

void glQtBridge::notifyMouseEvent(MouseEventType type, QMouseEvent* event) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  // The listener runs with inputMutex_ held and must not replace itself from inside the call.
  // Without a listener the event is dropped.
  if (inputListener_ != nullptr) inputListener_->onMouseEvent(type, event);
}

void glQtBridge::notifyKeyEvent(KeyEventType type, QKeyEvent* event) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (inputListener_ != nullptr) inputListener_->onKeyEvent(type, event);
}

void glQtBridge::setInputEventListener(InputEventListener* listener) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  inputListener_ = listener;
}

}  // namespace _priv
}  // namespace Oryol
