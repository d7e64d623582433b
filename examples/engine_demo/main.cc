// Runs the engine demo in a 640 x 480 window with a scripted left-button drag, for 3 s, and
// prints the fling the drag ended in and where the quad came to rest.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "Core/Log.h"
#include "Core/private/qt/OryolWidget.h"
#include "Core/private/qt/PlatformSetup.h"
#include "demo_app.h"

namespace {

class FlingPrinter : public Oryol::Logger {
 public:
  void VPrint(int, const char* fmt, va_list args) override {
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    if (std::strncmp(buf, "fling event", 11) == 0) std::fputs(buf, stdout);
  }
};

void SendMouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButton b,
               Qt::MouseButtons held) {
  const QPointF p(x, y);
  QMouseEvent e(type, p, w->mapToGlobal(p.toPoint()), b, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  Oryol::Log::AddLogger(Oryol::Ptr<Oryol::Logger>(new FlingPrinter));
  Oryol::PlatformSetupStage0();
  QApplication qapp(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  Oryol::PlatformSetupStage1(&qapp);

  engine_demo::DemoApp app(640, 480);
  Oryol::OryolWidget widget;
  widget.setRenderer(&app);
  widget.resize(640, 480);
  widget.show();

  bool started = false;
  int step = 0;
  QTimer script;
  // One step per 16 ms: press, 30 moves of 8 px to the right, release while still moving.
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (!started) {
      if (!app.AppContext()->PlatformData()->bridge->isGLInited()) return;
      app.StartMainLoop();
      started = true;
      return;
    }
    if (!app.Ready()) return;
    if (step == 0) {
      SendMouse(&widget, QEvent::MouseButtonPress, 100, 120, Qt::LeftButton, Qt::LeftButton);
    } else if (step <= 30) {
      SendMouse(&widget, QEvent::MouseMove, 100 + 8 * step, 120, Qt::NoButton, Qt::LeftButton);
    } else if (step == 31) {
      SendMouse(&widget, QEvent::MouseButtonRelease, 340, 120, Qt::LeftButton, Qt::NoButton);
      script.stop();
    }
    step++;
  });
  script.start(16);
  QTimer::singleShot(3000, [&] { qapp.quit(); });
  qapp.exec();

  widget.removeRenderer();
  if (started) app.Quit();
  std::printf("engine_demo: %d fling(s), quad at (%.1f, %.1f) after %d frames\n", app.Flings(),
              app.QuadX(), app.QuadY(), app.Frames());
  return app.Flings() == 1 ? 0 : 1;
}
