/*
 * Prepares Qt for the engine's GL contexts in two run-once stages and lends out offscreen surfaces
 * from a fixed pool. Stage 0 sets the default surface format and stage 1 fills the pool, which
 * must happen before the first acquire. After that, acquiring and releasing only flip an item's
 * in-use flag under poolMutex, so no surface is created or destroyed per display.
 */
#include "Core/private/qt/PlatformSetup.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QSurfaceFormat>

#include <mutex>
#include <vector>

#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Oryol {

namespace {
constexpr int poolSize = 15;

struct poolItem {
  QOffscreenSurface* surface = nullptr;
  bool multisampleClass = false;
  bool isUsing = false;
};

std::mutex poolMutex;
std::vector<poolItem> pool;
bool poolInitialized = false;
std::once_flag stage0Once;
std::once_flag stage1Once;

void buildPool() {
  std::lock_guard<std::mutex> lock(poolMutex);
  for (int i = 0; i < poolSize; i++) {
    auto* surface = new QOffscreenSurface(nullptr);
    surface->create();
    if (!surface->isValid()) {
      surface->destroy();
      delete surface;
      o_error("failed create offscreen surface, %d/%d\n", i, poolSize);
    }
    poolItem item;
    item.surface = surface;
    // With poolSize 15 the bound is 5, so surfaces 0 to 4 form the multisample class and 5 to 14
    // the other.
    item.multisampleClass = i < poolSize / 3;
    pool.push_back(item);
  }
  poolInitialized = true;
}

void checkInitialized() {
  // Callers hold poolMutex, under which buildPool sets the flag.
  if (!poolInitialized) o_error("Platform resource not initialized, need call PlatformSetup in main\n");
}
}  // namespace

void PlatformSetupStage0() {
  std::call_once(stage0Once, [] {
    // No effect on xcb, kept for the platforms where it picks desktop GL.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
    // Starting from the current default keeps the settings that are not changed here.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QSurfaceFormat::setDefaultFormat(format);
  });
}

void PlatformSetupStage1(QCoreApplication* handle) {
  o_assert_text(handle != nullptr, "handle != nullptr");
  std::call_once(stage1Once, [] {
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity, true);
    buildPool();
  });
}

namespace _priv {

QOffscreenSurface* OffscreenSurfacePoolAcquire(bool multisampleClass) {
  std::lock_guard<std::mutex> lock(poolMutex);
  checkInitialized();
  for (poolItem& item : pool) {
    // One class never stands in for the other: a sixth multisample request gets null even while
    // plain surfaces are free.
    if (!item.isUsing && item.multisampleClass == multisampleClass) {
      item.isUsing = true;
      return item.surface;
    }
  }
  return nullptr;
}

void OffscreenSurfacePoolRelease(QOffscreenSurface* surface) {
  if (surface == nullptr) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  checkInitialized();
  for (poolItem& item : pool) {
    if (item.surface == surface) {
      // Releasing the same surface twice trips this assertion.
      o_assert_text(item.isUsing, "item.isUsing");
      item.isUsing = false;
      return;
    }
  }
  o_error("Surface not alloc by pool: %p\n", static_cast<void*>(surface));
}

}  // namespace _priv
}  // namespace Oryol
