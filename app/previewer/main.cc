// The previewer: the start-up, then the main window until it closes. Status 0 on every path.
#include <memory>

#include "previewer/previewer_startup.h"
#include "previewer/previewer_window.h"

int main(int argc, char** argv) {
  previewer::Session session;
  // Kept to the end of the process: the engine's surface pool belongs to it.
  static std::unique_ptr<SingleApplication> app;
  app = previewer::startUp(argc, argv, &session);
  if (!app) return 0;
  {
    PreviewerWindow window;
    QObject::connect(app.get(), &SingleApplication::instanceStarted, &window, [&window] {
      window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
      window.raise();
      window.activateWindow();
    });
    window.show();
    app->exec();
  }
  app.release();
  return 0;
}
