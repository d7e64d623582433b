// The one QApplication of a widget test program, made on first use with the process's own
// HOME.
#pragma once

#include <QApplication>

#include "previewer/previewer_startup.h"
#include "previewer_test_env.h"

namespace previewer_test {

inline QApplication& WidgetApp() {
  static QApplication* app = [] {
    Home();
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
