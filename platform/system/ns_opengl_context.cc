#include "platform/system/ns_opengl_context.h"

#include <GL/glx.h>

CGLContextObj CGLGetCurrentContext() {
  return reinterpret_cast<CGLContextObj>(glXGetCurrentContext());
}

CGLPixelFormatObj CGLGetPixelFormat(CGLContextObj context) {
  // Nothing here reads a pixel format: the context's token serves as its own.
  return reinterpret_cast<CGLPixelFormatObj>(context);
}

NSOpenGLContext::NSOpenGLContext(CGLContextObj context)
    : context_(context),
      pixelFormat_(NSRef<NSOpenGLPixelFormat>::Adopt(
          new NSOpenGLPixelFormat(CGLGetPixelFormat(context)))) {}

NSOpenGLContext* NSOpenGLContext::currentContext() {
  // One object per thread, replaced when another context becomes current here.
  thread_local NSRef<NSOpenGLContext> current;
  const CGLContextObj context = CGLGetCurrentContext();
  if (!context) return nullptr;
  if (!current || current->context_ != context) {
    current = NSRef<NSOpenGLContext>::Adopt(new NSOpenGLContext(context));
  }
  return current.get();
}
