// What an application context knows of its platform: the widget's share context and the GL
// bridge of a windowed application. Offscreen environments share objects with the context.
#pragma once

#include "Core/RefCounted.h"

class QOpenGLContext;

namespace Oryol {
namespace _priv {

class glQtBridge;

class platformDataBase : public RefCounted {};

class glQtPlatformData : public platformDataBase {
 public:
  // Written by the widget; not owned.
  QOpenGLContext* shareContext = nullptr;
  // Set by glQtBridge::setup; not owned.
  glQtBridge* bridge = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
