// Process-wide Qt set-up for the engine's GL contexts and the pool of offscreen surfaces that
// offscreen displays draw on. The surfaces are made on the GUI thread and used on render threads.
#pragma once

class QCoreApplication;
class QOffscreenSurface;

namespace Oryol {

// Before the Qt application exists: the default surface format becomes GL 3.3 core.
void PlatformSetupStage0();
// Right after: contexts may be made current on other threads; builds the surface pool.
void PlatformSetupStage1(QCoreApplication* handle);

namespace _priv {
// The first free surface of the class, or null when none is left.
QOffscreenSurface* OffscreenSurfacePoolAcquire(bool multisampleClass);
void OffscreenSurfacePoolRelease(QOffscreenSurface* surface);
}  // namespace _priv

}  // namespace Oryol
