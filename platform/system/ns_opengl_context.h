// AppKit's current OpenGL context and the CGL handles behind it. The handles are tokens of the
// GL context current on the calling thread (GLX here): equal tokens name the same context, and
// nothing dereferences them. The context stands for its own pixel format.
#pragma once

#include "platform/system/ns_object.h"

typedef struct _CGLContextObject* CGLContextObj;
typedef struct _CGLPixelFormatObject* CGLPixelFormatObj;

// The GL context current on the calling thread, or null.
CGLContextObj CGLGetCurrentContext();
// Null for a null context.
CGLPixelFormatObj CGLGetPixelFormat(CGLContextObj context);

class NSOpenGLPixelFormat : public NSObject {
 public:
  explicit NSOpenGLPixelFormat(CGLPixelFormatObj format) : format_(format) {}
  CGLPixelFormatObj cglPixelFormatObj() const { return format_; }

 private:
  CGLPixelFormatObj format_;
};

class NSOpenGLContext : public NSObject {
 public:
  // The context current on the calling thread, or null without one. Borrowed: it stays valid
  // on this thread until another context is made current here or the thread ends.
  static NSOpenGLContext* currentContext();

  CGLContextObj cglContextObj() const { return context_; }
  NSOpenGLPixelFormat* pixelFormat() const { return pixelFormat_.get(); }

 private:
  explicit NSOpenGLContext(CGLContextObj context);
  ~NSOpenGLContext() override = default;

  CGLContextObj context_;
  NSRef<NSOpenGLPixelFormat> pixelFormat_;
};
