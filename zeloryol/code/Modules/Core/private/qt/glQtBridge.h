// Joins the engine's render thread to the Qt widget that shows its frames: a GL context of its
// own sharing objects with the widget's, two frame buffers (the render thread draws into the
// back one, the widget paints the front one), the widget's size, and its input events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace Oryol {
class App;
namespace _priv {

class glQtBridge {
 public:
  struct DisplayParam {
    int32_t redBits = 8;
    int32_t greenBits = 8;
    int32_t blueBits = 8;
    int32_t alphaBits = 8;
    int32_t depthBits = 16;
    int32_t stencilBits = 8;
    int32_t samples = 0;
    int32_t majorVersion = 3;
    int32_t minorVersion = 3;
  };
  struct FBO {
    uint32_t texture = 0;
    uint32_t depthRenderbuffer = 0;
    uint32_t colorRenderbuffer = 0;
    uint32_t framebuffer = 0;
    uint32_t resolveFramebuffer = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool valid = false;
    bool hasFrame = false;
    bool locked = false;
  };
  // The frame buffer whose colour attachment is the texture, the texture and its size.
  struct FBOAttribute {
    uint32_t framebuffer = 0;
    uint32_t texture = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  enum class MouseEventType { Press = 0, Release = 1, DoubleClick = 2, Move = 3, Wheel = 4 };
  enum class KeyEventType { Press = 0, Release = 1 };

  // Never owned by the bridge.
  class UpdateListener {
   public:
    virtual void onUpdate() = 0;

   protected:
    ~UpdateListener() = default;
  };
  class InputEventListener {
   public:
    virtual void onMouseEvent(MouseEventType type, QMouseEvent* event) = 0;
    virtual void onKeyEvent(KeyEventType type, QKeyEvent* event) = 0;

   protected:
    ~InputEventListener() = default;
  };

  glQtBridge() = default;
  glQtBridge(const glQtBridge&) = delete;
  glQtBridge& operator=(const glQtBridge&) = delete;

  // The thread that builds the application. (setup and onFrame are built with the
  // application library.)
  void setup(App* app);
  // The application's destructor: frees the context and surface, not the frame buffers.
  void discard();

  // GUI thread.
  void notifyGLInited(QOpenGLContext* viewContext, int width, int height, double ratio);
  void notifySizeChanged(int width, int height, double ratio);
  // True with the frame mutex held; the caller copies the front texture, then unlocks.
  bool lockFrontFrameBuffer(FBOAttribute& attr);
  void unlockFrontFrameBuffer();
  void addUpdateListener(UpdateListener* listener);
  void removeUpdateListener(UpdateListener* listener);
  void notifyMouseEvent(MouseEventType type, QMouseEvent* event);
  void notifyKeyEvent(KeyEventType type, QKeyEvent* event);

  // Any thread.
  bool isGLInited();
  // Returns once no call of the old listener is running.
  void setInputEventListener(InputEventListener* listener);

  // Render thread.
  void onFrame();
  bool createDisplay(const DisplayParam& param);
  void destroyDisplay();
  void recreateFrameBuffer(int width, int height);
  void makeCurrent();
  void bindDefaultFrameBuffer(unsigned int target);
  void getFrameBufferSize(int* width, int* height, double* ratio);
  void commitFrame();

  // For the engine's own tests.
  QOpenGLContext* context() const { return context_; }
  const DisplayParam& displayParam() const { return displayParam_; }

 private:
  void createFrameBuffer(FBO& fbo, int width, int height);
  void deleteFrameBuffer(const FBO& fbo);

  App* app_ = nullptr;
  QOpenGLContext* viewContext_ = nullptr;
  QOpenGLContext* context_ = nullptr;
  QOffscreenSurface* surface_ = nullptr;
  DisplayParam displayParam_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double devicePixelRatio_ = 1.0;
  std::mutex frameMutex_;
  FBO fbos_[2];
  // Written by the render thread under the frame mutex; read there without it.
  std::atomic<int> front_{0};
  // The GUI thread's own record of a held front buffer, so that a stray unlock never reads
  // slots the render thread may be rebuilding.
  std::atomic<bool> frontLocked_{false};
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  bool appReady_ = false;
  std::mutex listenerMutex_;
  std::vector<UpdateListener*> updateListeners_;
  // Held around every call into the input listener and while it is replaced.
  std::mutex inputMutex_;
  InputEventListener* inputListener_ = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
