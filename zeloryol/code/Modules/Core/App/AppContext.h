// The context of one application (or one offscreen environment): its core, its graphics and
// its platform data. Every render object, filter and loader is handed one.
#pragma once

#include "Core/Assertion.h"
#include "Core/Core.h"
#include "Core/Ptr.h"
#include "Core/RefCounted.h"
#include "Core/private/qt/glQtPlatformData.h"

namespace Oryol {

class Gfx;

// The widget's share context and bridge of a windowed application.
class PlatformData : public _priv::glQtPlatformData {};

class AppContext {
 public:
  // The core is made empty; the caller sets it up on the thread that will run it.
  AppContext();
  // Frees core and gfx without discarding them: their owner discards them first.
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Oryol::Core* core() const { return core_; }
  Oryol::Gfx* gfx() const { return gfx_; }
  Oryol::PlatformData* PlatformData() const { return platformData_.get(); }
  // The same pointer changes nothing. Inline: the GL bridge below this library calls it.
  void AssignPlatformData(Oryol::PlatformData* data) {
    if (platformData_.get() == data) return;
    platformData_ = Ptr<Oryol::PlatformData>(data);
  }

 private:
  Ptr<Oryol::PlatformData> platformData_;
  Oryol::Core* core_ = nullptr;
  Oryol::Gfx* gfx_ = nullptr;
};

}  // namespace Oryol
