// The one QApplication of a widget test program, made on first use with the process's own
// HOME. A program built with PREVIEWER_TEST_QPA runs on that platform instead of the shared X
// server: tests that need the active window and keyboard focus cannot share an X server with
// other programs, which take the focus whenever they activate a window of their own.
#pragma once

#include <QApplication>

#include "previewer/previewer_startup.h"
#include "previewer_test_env.h"

namespace previewer_test {

inline QApplication& WidgetApp() {
  static QApplication* app = [] {
    Home();
#ifdef PREVIEWER_TEST_QPA
    qputenv("QT_QPA_PLATFORM", PREVIEWER_TEST_QPA);
#endif
    static int argc = 1;
    static char arg0[] = "previewer_widgets_test";
    static char* argv[] = {arg0, nullptr};
    auto* made = new QApplication(argc, argv);
    previewer::initResources();
    return made;
  }();
  return *app;
}

}  // namespace previewer_test
