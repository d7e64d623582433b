// The bridge's calls into its application. They are built with the application library,
// which the bridge's own library sits below.
#include "Core/App/App.h"
#include "Core/Memory.h"
#include "Core/private/qt/glQtBridge.h"

namespace Oryol {
namespace _priv {

void glQtBridge::setup(App* app) {
  app_ = app;
  Oryol::AppContext* ctx = app->AppContext();
  if (ctx->PlatformData() == nullptr) ctx->AssignPlatformData(Memory::New<PlatformData>());
  ctx->PlatformData()->bridge = this;
}

void glQtBridge::onFrame() {
  bool viewKnown = false;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    viewKnown = viewContext_ != nullptr;
  }
  if (viewKnown && !appReady_) appReady_ = app_->readyForInit();
  app_->onFrame();
}

}  // namespace _priv
}  // namespace Oryol
